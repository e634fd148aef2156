// In-memory packet transports and DTLS key sources for the RTP/SRTP transport tests.
#ifndef PC_SRTP_TRANSPORT_TEST_UTIL_H_
#define PC_SRTP_TRANSPORT_TEST_UTIL_H_

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "p2p/base/packet_transport_internal.h"
#include "pc/dtls_srtp_transport.h"

namespace webrtc {
namespace test {

inline rtc::CopyOnWriteBuffer ToBuffer(const std::vector<uint8_t>& bytes) {
  return rtc::CopyOnWriteBuffer(bytes.data(), bytes.size());
}

// Delivers what it sends to its peer, synchronously, with the same flags. Records every packet sent.
class LoopbackPacketTransport : public rtc::PacketTransportInternal {
 public:
  struct Sent {
    std::vector<uint8_t> data;
    int flags;
  };
  explicit LoopbackPacketTransport(const std::string& name) : name_(name) {}

  // Links both directions, so one call per pair is enough. The peers are plain pointers, not
  // owned: neither end may send after the other is gone.
  void ConnectTo(LoopbackPacketTransport* peer) {
    peer_ = peer;
    peer->peer_ = this;
  }
  void SetWritable(bool writable) {
    // Setting the same state again emits nothing. On a change the field is stored first, because
    // the slots run inside the signal call and may ask writable().
    if (writable_ == writable) return;
    writable_ = writable;
    SignalWritableState(this);
    if (writable) SignalReadyToSend(this);
  }
  // Hands a datagram up as if it had arrived.
  void Deliver(const std::vector<uint8_t>& data, int flags) {
    // Reaches this transport's own listeners without passing through `sent`, so a test can inject
    // forged or replayed packets and leave the record of real sends alone.
    SignalReadPacket(this, reinterpret_cast<const char*>(data.data()), data.size(), 1234, flags);
  }
  void set_block(bool block) { block_ = block; }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return true; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int flags) override {
    // A blocked send is neither recorded nor delivered; the caller sees -1 and finds EWOULDBLOCK
    // through GetError().
    if (block_) {
      error_ = EWOULDBLOCK;
      return -1;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    sent.push_back({std::vector<uint8_t>(p, p + len), flags});
    SignalSentPacket(this, rtc::SentPacket(options.packet_id, 0));
    // The peer's handlers finish before this returns, so a test can check what arrived right after
    // sending, without waiting.
    if (peer_) peer_->Deliver(sent.back().data, flags);
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return error_; }

  std::vector<Sent> sent;

 private:
  std::string name_;
  LoopbackPacketTransport* peer_ = nullptr;
  bool writable_ = false;
  bool block_ = false;
  int error_ = 0;
};

// A DTLS transport as DTLS-SRTP sees it, with the handshake result set by the test.
class FakeDtlsKeySource : public DtlsSrtpKeySource {
 public:
  FakeDtlsKeySource(const std::string& name, rtc::SSLRole role) : transport_(name), role_(role) {}

  LoopbackPacketTransport* loopback() { return &transport_; }
  // Completes the "handshake" with this profile and material (the same on both peers).
  void Connect(int crypto_suite, const std::vector<uint8_t>& material) {
    // Everything the getters report is set before the two signals, since a listener may fetch the
    // suite and export keys from inside them. If the transport is already writable, only the DTLS
    // signal fires.
    suite_ = crypto_suite;
    material_ = material;
    connected_ = true;
    transport_.SetWritable(true);
    SignalDtlsStateChanged(this);
  }
  void Close() {
    // Cleared first, so listeners to either signal already see the connection as down. The suite
    // and material stay stored, but their getters refuse while it is down.
    connected_ = false;
    transport_.SetWritable(false);
    SignalDtlsStateChanged(this);
  }
  void set_export_fails(bool fails) { export_fails_ = fails; }
  void set_no_profile(bool none) { no_profile_ = none; }
  std::string last_label;

  rtc::PacketTransportInternal* packet_transport() override { return &transport_; }
  bool IsDtlsActive() const override { return true; }
  bool IsDtlsConnected() const override { return connected_; }
  bool GetDtlsRole(rtc::SSLRole* role) const override {
    *role = role_;
    return true;
  }
  bool GetSrtpCryptoSuite(int* crypto_suite) override {
    if (!connected_ || no_profile_) return false;
    *crypto_suite = suite_;
    return true;
  }
  bool ExportKeyingMaterial(const std::string& label, const uint8_t*, size_t, bool, uint8_t* result,
                            size_t result_len) override {
    // Recorded before the checks, so a test can read the label even when the export fails.
    last_label = label;
    // The result is a prefix of the material: of 60 bytes, a request for 56 gets the first 56 and
    // one for 61 fails. Label and context do not affect it, so two sources given the same material
    // export the same keys.
    if (!connected_ || export_fails_ || result_len > material_.size()) return false;
    memcpy(result, material_.data(), result_len);
    return true;
  }

 private:
  LoopbackPacketTransport transport_;
  rtc::SSLRole role_;
  int suite_ = 0;
  std::vector<uint8_t> material_;
  bool connected_ = false;
  bool export_fails_ = false;
  bool no_profile_ = false;
};

// Records what a transport hands up.
class PacketSink : public sigslot::has_slots<> {
 public:
  explicit PacketSink(RtpTransport* transport) {
    transport->SignalRtpPacketReceived.connect(this, &PacketSink::OnRtp);
    transport->SignalRtcpPacketReceived.connect(this, &PacketSink::OnRtcp);
  }
  // The bytes are copied, so tests can compare them after the packet's buffer is gone.
  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t) { rtp.emplace_back(packet->cdata(), packet->cdata() + packet->size()); }
  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t) {
    rtcp.emplace_back(packet->cdata(), packet->cdata() + packet->size());
  }
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
};

}  // namespace test
}  // namespace webrtc

#endif  // PC_SRTP_TRANSPORT_TEST_UTIL_H_
