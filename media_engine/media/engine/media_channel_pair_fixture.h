// Test fixture both media channel kinds use: two channels on two calls, each sending straight into the
// other's call.
#ifndef MEDIA_ENGINE_MEDIA_CHANNEL_PAIR_FIXTURE_H_
#define MEDIA_ENGINE_MEDIA_CHANNEL_PAIR_FIXTURE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
    const int n = ++rtp;
    if (const int every = drop_one_in.load(); every > 0 && n % every == 0) return true;
    Deliver(data, length);
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    Deliver(data, length);
    return true;
  }
  std::atomic<int> rtp{0};
  // When set, every n-th RTP packet is lost on the way.
  std::atomic<int> drop_one_in{0};
  // When set, packets wait for Flush() instead of arriving inside the send call, as over a network: a
  // NACK answered by a retransmission then does not come back into the stream that sent it.
  std::atomic<bool> deferred{false};
  void Flush() {
    std::vector<rtc::CopyOnWriteBuffer> queued;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queued.swap(queue_);
    }
    for (const auto& packet : queued) DeliverNow(packet);
  }

 private:
  void Deliver(const uint8_t* data, size_t length) {
    if (deferred.load()) {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.emplace_back(data, length);
      return;
    }
    DeliverNow(rtc::CopyOnWriteBuffer(data, length));
  }
  void DeliverNow(const rtc::CopyOnWriteBuffer& packet) {
    if (webrtc::Call* call = target_.load()) call->Receiver()->DeliverPacket(webrtc::MediaType::ANY, packet, -1);
  }
  std::atomic<webrtc::Call*> target_{nullptr};
  std::mutex queue_mutex_;
  std::vector<rtc::CopyOnWriteBuffer> queue_;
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
