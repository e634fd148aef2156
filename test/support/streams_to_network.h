// Between a call and the SRTP transport of the interop peers, both ways and counted for their statistics:
// RTP and RTCP that the call's streams send (from any thread) handed to the transport on its network thread,
// and what the transport receives delivered to the call.
#ifndef TEST_SUPPORT_STREAMS_TO_NETWORK_H_
#define TEST_SUPPORT_STREAMS_TO_NETWORK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "api/call/transport.h"
#include "call/call.h"
#include "pc/rtp_transport.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/thread.h"

namespace brisvel_test {

class StreamsToNetwork : public webrtc::Transport {
 public:
  explicit StreamsToNetwork(rtc::Thread* network) : network_(network) {}
  // Null detaches: packets still queued for the network thread are then dropped.
  void set_transport(webrtc::RtpTransport* transport) {
    std::lock_guard<std::mutex> lock(mu_);
    transport_ = transport;
  }

  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    ++rtp_;
    Post(rtc::CopyOnWriteBuffer(data, length), false);
    return true;
  }
  // Sees every RTCP packet the streams send, on their threads, before it leaves. Set before the first one.
  void set_rtcp_tap(std::function<void(const uint8_t*, size_t)> tap) { rtcp_tap_ = std::move(tap); }

  bool SendRtcp(const uint8_t* data, size_t length) override {
    ++rtcp_;
    if (rtcp_tap_) rtcp_tap_(data, length);
    Post(rtc::CopyOnWriteBuffer(data, length), true);
    return true;
  }
  int rtp() const { return rtp_.load(); }
  int rtcp() const { return rtcp_.load(); }

 private:
  void Post(rtc::CopyOnWriteBuffer packet, bool rtcp) {
    network_->PostTask([this, packet, rtcp]() mutable {
      std::lock_guard<std::mutex> lock(mu_);
      if (!transport_) return;
      if (rtcp) {
        transport_->SendRtcpPacket(&packet, rtc::PacketOptions(), 0);
      } else {
        transport_->SendRtpPacket(&packet, rtc::PacketOptions(), 0);
      }
    });
  }

  rtc::Thread* const network_;
  std::function<void(const uint8_t*, size_t)> rtcp_tap_;
  std::mutex mu_;
  webrtc::RtpTransport* transport_ = nullptr;
  std::atomic<int> rtp_{0};
  std::atomic<int> rtcp_{0};
};

// On the transport's network thread.
class NetworkToCall : public sigslot::has_slots<> {
 public:
  // Packets `rtp` receives go to `call` as `type` from now on (and no longer those of an earlier transport;
  // the signals know their live transports, so one already gone is skipped).
  void Attach(webrtc::RtpTransport* rtp, webrtc::Call* call, webrtc::MediaType type) {
    disconnect_all();
    call_ = call;
    type_ = type;
    rtp->SignalRtpPacketReceived.connect(this, &NetworkToCall::OnRtp);
    rtp->SignalRtcpPacketReceived.connect(this, &NetworkToCall::OnRtcp);
  }
  // Before the call goes: later packets are only counted.
  void Detach() { call_ = nullptr; }
  // Sees every RTCP packet received (unprotected) before the call does, on the network thread.
  void set_rtcp_tap(std::function<void(const uint8_t*, size_t)> tap) { rtcp_tap_ = std::move(tap); }
  int rtp() const { return rtp_; }
  int rtcp() const { return rtcp_; }

 private:
  void OnRtp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtp_;
    if (call_) call_->Receiver()->DeliverPacket(type_, *packet, packet_time_us);
  }
  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t packet_time_us) {
    ++rtcp_;
    if (rtcp_tap_) rtcp_tap_(packet->cdata(), packet->size());
    if (call_) call_->Receiver()->DeliverPacket(type_, *packet, packet_time_us);
  }

  webrtc::Call* call_ = nullptr;
  std::function<void(const uint8_t*, size_t)> rtcp_tap_;
  webrtc::MediaType type_ = webrtc::MediaType::ANY;
  int rtp_ = 0;
  int rtcp_ = 0;
};

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_STREAMS_TO_NETWORK_H_
