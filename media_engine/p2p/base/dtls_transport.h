// DTLS over an ICE transport. Packets from ICE are told apart by their first byte (RFC 7983): DTLS records
// feed the handshake and the application data, SRTP/SRTCP is passed up as is once the handshake is done.
// Without a local certificate the transport passes every packet through unchanged (SDES or no encryption).
// Everything runs on the thread of the ICE transport, which also carries the DTLS retransmission timer.
#ifndef P2P_BASE_DTLS_TRANSPORT_H_
#define P2P_BASE_DTLS_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/dtls_transport_internal.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/buffer.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/stream.h"

namespace cricket {

// The packet stream the SSL adapter reads and writes: writes go out on ICE as one packet each, reads return
// the DTLS packets DtlsTransport pushed in, one per read.
class StreamInterfaceChannel : public rtc::StreamInterface {
 public:
  explicit StreamInterfaceChannel(IceTransportInternal* ice_transport);

  // Queues a received DTLS packet and signals SE_READ; false (dropped) when the queue is full.
  bool OnPacketReceived(const char* data, size_t size);

  rtc::StreamState GetState() const override { return state_; }
  void Close() override;
  rtc::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  rtc::StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;

  // Bounds the packets waiting for the adapter; a flood beyond it is dropped.
  static constexpr size_t kMaxQueuedPackets = 64;

  // The traffic type of what is written now: DTLS's own records (handshake, alerts) unless a sender's
  // application data is being written.
  void set_traffic_type(int type) { traffic_type_ = type; }
  int traffic_type() const { return traffic_type_; }

 private:
  IceTransportInternal* const ice_transport_;
  int traffic_type_;
  rtc::StreamState state_ = rtc::SS_OPEN;
  std::deque<rtc::Buffer> packets_;
};

class DtlsTransport : public DtlsTransportInternal {
 public:
  // The SRTP profiles offered when none are given: AES-256-GCM, AES-128-GCM, AES-128-CM-SHA1-80.
  static std::vector<int> DefaultSrtpCryptoSuites();

  // `ice_transport` is not owned and must outlive this transport. `srtp_crypto_suites` are the DTLS-SRTP
  // profiles to offer, most preferred first; ones the DTLS library does not know are left out with a log.
  explicit DtlsTransport(IceTransportInternal* ice_transport,
                         std::vector<int> srtp_crypto_suites = DefaultSrtpCryptoSuites());
  ~DtlsTransport() override;

  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return transport_name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  // With DTLS on: SRTP/SRTCP (PF_SRTP_BYPASS, first byte 128-191) goes straight to ICE, anything else is
  // DTLS application data; both only once the handshake is done. -1 with GetError() otherwise.
  int SendPacket(const char* data, size_t size, const rtc::PacketOptions& options, int flags) override;
  int SetOption(rtc::Socket::Option opt, int value) override;
  bool GetOption(rtc::Socket::Option opt, int* value) override;
  int GetError() override { return error_; }
  std::optional<rtc::NetworkRoute> network_route() const override;

  // DtlsTransportInternal.
  DtlsTransportState dtls_state() const override { return dtls_state_; }
  int component() const override { return component_; }
  bool IsDtlsActive() const override { return dtls_active_; }
  bool GetDtlsRole(rtc::SSLRole* role) const override;
  bool SetDtlsRole(rtc::SSLRole role) override;
  bool GetSslCipherSuite(int* cipher) override;
  bool GetSrtpCryptoSuite(int* cipher) override;
  bool GetSslVersionBytes(int* version) const override;
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const override { return local_certificate_; }
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const override;
  bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len, bool use_context,
                            uint8_t* result, size_t result_len) override;
  bool SetRemoteFingerprint(const std::string& digest_alg, const uint8_t* digest, size_t digest_len) override;
  bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion version) override;
  IceTransportInternal* ice_transport() override { return ice_transport_; }

  // Largest DTLS application datagram (a single record's plaintext).
  static constexpr size_t kMaxDtlsPacketLen = 16384;
  // DTLS packets kept while the handshake has not started (a client's first flight, possibly fragmented).
  static constexpr size_t kMaxEarlyDtlsPackets = 16;
  static constexpr size_t kMaxEarlyDtlsBytes = 64 * 1024;

  // The handshake's first retransmission time-out: twice the round trip ICE measured, within these bounds, or
  // the default while ICE has no measure. A lost first flight then costs a round trip or two, not a second.
  static constexpr int kMinHandshakeTimeoutMs = 50;
  static constexpr int kMaxHandshakeTimeoutMs = 3000;
  static constexpr int kDefaultHandshakeTimeoutMs = 1000;
  // Fixes that time-out whatever ICE measures; nullopt goes back to the measure.
  void SetInitialRetransmissionTimeoutForTesting(std::optional<int> timeout_ms) {
    retransmission_timeout_for_testing_ = timeout_ms;
  }
  size_t early_dtls_packets_for_testing() const { return early_dtls_packets_.size(); }

  std::string ToString() const;

 private:
  void ConnectToIceTransport();
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReceivingState(rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t size,
                    const int64_t& packet_time_us, int flags);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& sent_packet);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> network_route);
  void OnDtlsEvent(rtc::StreamInterface* stream, int events, int err);

  // Starts the handshake once DTLS is on, the role and the peer's fingerprint are known and ICE is writable.
  void MaybeStartDtls();
  bool SetupDtls();
  int InitialRetransmissionTimeout() const;
  void BufferEarlyDtlsPacket(const char* data, size_t size);
  void ReadApplicationData();
  void set_writable(bool writable);
  void set_receiving(bool receiving);
  void set_dtls_state(DtlsTransportState state);
  void Fail(const char* reason);
  void LogDrop(const char* what, size_t size);

  IceTransportInternal* const ice_transport_;
  const int component_;
  const std::string transport_name_;
  std::vector<int> srtp_crypto_suites_;

  bool writable_ = false;
  bool receiving_ = false;
  int error_ = 0;

  bool dtls_active_ = false;
  DtlsTransportState dtls_state_ = DTLS_TRANSPORT_NEW;
  rtc::scoped_refptr<rtc::RTCCertificate> local_certificate_;
  std::optional<rtc::SSLRole> dtls_role_;
  rtc::SSLProtocolVersion ssl_max_version_ = rtc::SSL_PROTOCOL_DTLS_12;
  std::unique_ptr<rtc::SSLFingerprint> remote_fingerprint_;
  std::optional<int> retransmission_timeout_for_testing_;

  // Owned by `dtls_`.
  StreamInterfaceChannel* downward_ = nullptr;
  std::unique_ptr<rtc::SSLStreamAdapter> dtls_;
  std::deque<rtc::Buffer> early_dtls_packets_;
  size_t early_dtls_bytes_ = 0;
  int64_t last_packet_time_us_ = -1;
  int dropped_packets_ = 0;
  rtc::Buffer read_buffer_;
};

}  // namespace cricket

#endif  // P2P_BASE_DTLS_TRANSPORT_H_
