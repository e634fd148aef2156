// An ICE transport reduced to one UDP socket and one peer address, for DTLS against peers that speak no
// ICE (openssl s_client/s_server). Without a peer address it learns it from the first datagram and becomes
// writable right after delivering that datagram, as ICE does when the peer's checks arrive first.
#ifndef TEST_DTLS_UDP_ICE_TRANSPORT_H_
#define TEST_DTLS_UDP_ICE_TRANSPORT_H_

#include <memory>
#include <optional>
#include <string>

#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/socket_factory.h"

namespace cricket {

// Passes packets between the DTLS layer above and one socket: SendPacket writes to the socket, and
// the socket's signals return through OnReadPacket and OnSentPacket to be raised again as this
// transport's own. Both directions share remote_, the destination of sends and the filter for
// receives. When the constructor gets a peer address, nothing in the class makes the transport
// writable, so its owner must call SetWritable. ICE roles, parameters and candidates are ignored,
// and the reported ICE states follow writable_ alone.
class UdpIceTransport : public IceTransportInternal {
 public:
  // Bound to 127.0.0.1 on an ephemeral port; null socket (and never writable) when binding fails.
  UdpIceTransport(rtc::SocketFactory* factory, const rtc::SocketAddress& remote)
      : socket_(rtc::AsyncUDPSocket::Create(factory, rtc::SocketAddress("127.0.0.1", 0))), remote_(remote) {
    // The null socket_ stays for the object's lifetime, so the methods that use it check it first.
    if (!socket_) return;
    socket_->SignalReadPacket.connect(this, &UdpIceTransport::OnReadPacket);
    socket_->SignalSentPacket.connect(this, &UdpIceTransport::OnSentPacket);
  }

  rtc::SocketAddress local_address() const { return socket_ ? socket_->GetLocalAddress() : rtc::SocketAddress(); }
  bool bound() const { return socket_ != nullptr; }
  void SetWritable(bool writable) {
    if (writable_ == writable) return;
    // Set before the signal, so a listener that calls writable() sees the new value.
    writable_ = writable;
    SignalWritableState(this);
  }

  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return receiving_; }
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options, int /*flags*/) override {
    // Tests the address and not writable_: a reply sent from inside the first datagram's
    // SignalReadPacket goes out, though writable_ is still false then.
    if (!socket_ || remote_.IsNil()) {
      error_ = ENOTCONN;
      return -1;
    }
    const int sent = socket_->SendTo(data, len, remote_, options);
    // A later successful send does not clear error_, so GetError tells of the last failure, not
    // the last send.
    if (sent < 0) error_ = socket_->GetError();
    return sent;
  }
  int SetOption(rtc::Socket::Option opt, int value) override { return socket_ ? socket_->SetOption(opt, value) : -1; }
  int GetError() override { return error_; }

  IceTransportState GetState() const override {
    return writable_ ? IceTransportState::STATE_COMPLETED : IceTransportState::STATE_CONNECTING;
  }
  IceTransportStateStd GetIceTransportState() const override {
    return writable_ ? IceTransportStateStd::kConnected : IceTransportStateStd::kChecking;
  }
  int component() const override { return 1; }
  IceRole GetIceRole() const override { return ICEROLE_UNKNOWN; }
  void SetIceRole(IceRole) override {}
  void SetIceTiebreaker(uint64_t) override {}
  void SetIceParameters(const IceParameters&) override {}
  void SetRemoteIceParameters(const IceParameters&) override {}
  void SetRemoteIceMode(IceMode) override {}
  void MaybeStartGathering() override {}
  IceGatheringState gathering_state() const override { return kIceGatheringComplete; }
  void AddRemoteCandidate(const Candidate&) override {}
  void RemoveRemoteCandidate(const Candidate&) override {}

 private:
  void OnReadPacket(rtc::AsyncPacketSocket*, const char* data, size_t len, const rtc::SocketAddress& from,
                    const int64_t& packet_time_us) {
    // Read before the assignment below, after which remote_ is no longer nil.
    const bool learned = remote_.IsNil();
    if (learned) remote_ = from;
    if (!(from == remote_)) return;
    // Signals once, as receiving_ never goes back to false.
    if (!receiving_) {
      receiving_ = true;
      SignalReceivingState(this);
    }
    SignalReadPacket(this, data, len, packet_time_us, 0);
    if (learned) SetWritable(true);
  }
  void OnSentPacket(rtc::AsyncPacketSocket*, const rtc::SentPacket& sent) { SignalSentPacket(this, sent); }

  const std::string name_ = "udp";
  std::unique_ptr<rtc::AsyncUDPSocket> socket_;
  // Nil until learned, then fixed.
  rtc::SocketAddress remote_;
  bool writable_ = false;
  bool receiving_ = false;
  int error_ = 0;
};

}  // namespace cricket

#endif  // TEST_DTLS_UDP_ICE_TRANSPORT_H_
