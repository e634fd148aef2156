// The data channel's packets of an SDES session, SRTP-protected. SDES keys only the media; without this the
// SCTP (or tmx-sctp) datagrams would travel in the clear beside it. Each datagram gets a fixed RTP-like
// header (payload type 127, timestamp 87 65 43 21, SSRC 12 34 56 78) so that SRTP can protect it and the
// transport below passes it as SRTP; arriving datagrams with those eight bytes are ours, all others (the
// media) are left to their receivers. Network thread only: one scratch buffer serves both directions.
#ifndef PC_CRYPTO_TRANSPORT_H_
#define PC_CRYPTO_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/packet_transport_internal.h"
#include "pc/srtp_session.h"

namespace cricket {

// The SSRC of every crypto transport datagram; no media stream of ours may take it (the keystream of a
// suite depends on SSRC and sequence number, so media under it would reuse the data's keystream).
constexpr uint32_t kCryptoTransportSsrc = 0x12345678;
constexpr size_t kCryptoHeaderSize = 12;

// Whether `data` is a crypto transport datagram: at least one byte behind the header, and its eight fixed
// bytes.
bool IsCryptoTransportPacket(const uint8_t* data, size_t len);

class CryptoSession {
 public:
  virtual ~CryptoSession() = default;
  // Keys one direction; `key` is the suite's master key and salt. False (the old key stays) on failure.
  virtual bool SetCryptoParamters(bool send, int crypto_suite, const uint8_t* key, size_t key_len) = 0;
  // Header and data into `out` (room `out_room`), protected there.
  virtual bool ProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room, size_t* out_len) = 0;
  // A copy of the datagram into `out`, unprotected there; the data starts at out + kCryptoHeaderSize.
  virtual bool UnProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room, size_t* out_len) = 0;
  // Both directions keyed.
  virtual bool IsReady() const = 0;
};

namespace internal {

class CryptoSessionImpl : public CryptoSession {
 public:
  CryptoSessionImpl();
  bool SetCryptoParamters(bool send, int crypto_suite, const uint8_t* key, size_t key_len) override;
  bool ProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room, size_t* out_len) override;
  bool UnProtectData(const uint8_t* data, size_t len, uint8_t* out, size_t out_room, size_t* out_len) override;
  bool IsReady() const override { return send_ && recv_; }

 private:
  std::unique_ptr<SrtpSession> send_;
  std::unique_ptr<SrtpSession> recv_;
  uint8_t header_[kCryptoHeaderSize];
  uint16_t sequence_;
};

}  // namespace internal

class CryptoTransport : public rtc::PacketTransportInternal {
 public:
  // Largest datagram the scratch buffer holds, protected.
  static constexpr size_t kBufferSize = 65535;
  // SendPacket's codes.
  static constexpr int kNoSessionOrTransport = -11;
  static constexpr int kProtectFailed = -10;

  // `wrapped` (the content's DTLS transport, a pass-through in SDES mode) must outlive this transport.
  explicit CryptoTransport(rtc::PacketTransportInternal* wrapped);
  ~CryptoTransport() override;

  // The SDES key of one direction, as the SRTP transport got it. Once both are set the transport is
  // writable.
  bool SetCryptoParamters(bool send, int crypto_suite, const uint8_t* key, size_t key_len);

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags = 0) override;
  int SetOption(rtc::Socket::Option opt, int value) override { return wrapped_->SetOption(opt, value); }
  bool GetOption(rtc::Socket::Option opt, int* value) override { return wrapped_->GetOption(opt, value); }
  int GetError() override { return wrapped_->GetError(); }
  std::optional<rtc::NetworkRoute> network_route() const override { return wrapped_->network_route(); }

  rtc::PacketTransportInternal* internal() const { return wrapped_; }
  // "CryptoTransport:<id>:<name>[RW]", the form of its log lines.
  std::string ToString() const;

 private:
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnReceivingState(rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t len, const int64_t& time_us,
                    int flags);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& packet);
  void OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> route);

  rtc::PacketTransportInternal* const wrapped_;
  std::string name_ = "crypto";
  bool writable_ = false;
  bool receiving_ = false;
  internal::CryptoSessionImpl session_;
  // Room for the largest datagram and a tag.
  std::vector<uint8_t> buffer_;
};

}  // namespace cricket

#endif  // PC_CRYPTO_TRANSPORT_H_
