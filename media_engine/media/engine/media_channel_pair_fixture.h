// Test fixture both media channel kinds use: two channels on two calls, each sending straight into the
// other's call.
#ifndef MEDIA_ENGINE_MEDIA_CHANNEL_PAIR_FIXTURE_H_
#define MEDIA_ENGINE_MEDIA_CHANNEL_PAIR_FIXTURE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/call/transport.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "media/base/stream_params.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace cricket {

// Hands one call's packets straight to another call, counting the RTP ones.
class CallLink : public webrtc::Transport {
 public:
  void set_target(webrtc::Call* call) { target_.store(call); }
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    ++rtp;
    Deliver(data, length);
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    Deliver(data, length);
    return true;
  }
  std::atomic<int> rtp{0};

 private:
  void Deliver(const uint8_t* data, size_t length) {
    if (webrtc::Call* call = target_.load())
      call->Receiver()->DeliverPacket(webrtc::MediaType::ANY, rtc::CopyOnWriteBuffer(data, length), -1);
  }
  std::atomic<webrtc::Call*> target_{nullptr};
};

// The derived fixture owns the calls and makes `sender_` (on `to_receiver_`) and `receiver_` (on
// `to_sender_`), after LinkCalls; it calls Unlink before its calls go.
template <typename ChannelT>
class MediaChannelPairTest : public ::testing::Test {
 protected:
  void LinkCalls(webrtc::Call* send_call, webrtc::Call* recv_call) {
    to_receiver_.set_target(recv_call);
    to_sender_.set_target(send_call);
  }
  void Unlink() {
    sender_.reset();
    receiver_.reset();
    to_receiver_.set_target(nullptr);
    to_sender_.set_target(nullptr);
  }

  CallLink to_receiver_;
  CallLink to_sender_;
  std::unique_ptr<ChannelT> sender_;
  std::unique_ptr<ChannelT> receiver_;
  StreamParams sp_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE_MEDIA_CHANNEL_PAIR_FIXTURE_H_
