// What a call's send and receive streams tell the sender or receiver that owns them while media flows, and
// the forwarders a media channel keeps per stream so a stream rebuilt with new parameters still reaches its
// owner. Called on the engine's threads (network, process, encoder, audio device): implementations are quick.
#ifndef CALL_MEDIA_STREAM_OBSERVERS_H_
#define CALL_MEDIA_STREAM_OBSERVERS_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "api/rtp_media_feedback.h"

namespace webrtc {

class SendStreamObserver {
 public:
  virtual ~SendStreamObserver() = default;
  // Video: the receiver asked for a key frame (PLI or FIR).
  virtual void OnKeyFrameRequested() {}
  // Video: the rate the stream now gets for its encoder (changes only).
  virtual void OnTargetBitrateUpdated(uint32_t bitrate_bps) { (void)bitrate_bps; }
  // Audio: the level of the audio sent, about every 100 ms.
  virtual void OnAudioLevel(ZRTCAudioLevel level) { (void)level; }
};

class ReceiveStreamObserver {
 public:
  virtual ~ReceiveStreamObserver() = default;
  // Once per stream.
  virtual void OnFirstPacketReceived() {}
  virtual void OnFirstFrameDecoded() {}
  // Video: an application message read from an H.264 frame as it was assembled (decoded or not).
  virtual void OnSeiMessage(const std::string& message) { (void)message; }
  // Audio: the level of the audio received (as the sender measured it), with each packet that carries one.
  virtual void OnAudioLevel(ZRTCAudioLevel level) { (void)level; }
};

// Hands every call to the current target. Once set_target returns, the target it replaced is never called
// again; a target may replace itself from inside a call.
template <typename ObserverT>
class ObserverForwarderBase : public ObserverT {
 public:
  void set_target(ObserverT* target) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    target_ = target;
  }

 protected:
  template <typename F>
  void Forward(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (target_) f(target_);
  }

 private:
  std::recursive_mutex mutex_;
  ObserverT* target_ = nullptr;
};

class SendStreamObserverForwarder final : public ObserverForwarderBase<SendStreamObserver> {
 public:
  void OnKeyFrameRequested() override {
    Forward([](SendStreamObserver* o) { o->OnKeyFrameRequested(); });
  }
  void OnTargetBitrateUpdated(uint32_t bitrate_bps) override {
    Forward([&](SendStreamObserver* o) { o->OnTargetBitrateUpdated(bitrate_bps); });
  }
  void OnAudioLevel(ZRTCAudioLevel level) override {
    Forward([&](SendStreamObserver* o) { o->OnAudioLevel(level); });
  }
};

class ReceiveStreamObserverForwarder final : public ObserverForwarderBase<ReceiveStreamObserver> {
 public:
  void OnFirstPacketReceived() override {
    Forward([](ReceiveStreamObserver* o) { o->OnFirstPacketReceived(); });
  }
  void OnFirstFrameDecoded() override {
    Forward([](ReceiveStreamObserver* o) { o->OnFirstFrameDecoded(); });
  }
  void OnSeiMessage(const std::string& message) override {
    Forward([&](ReceiveStreamObserver* o) { o->OnSeiMessage(message); });
  }
  void OnAudioLevel(ZRTCAudioLevel level) override {
    Forward([&](ReceiveStreamObserver* o) { o->OnAudioLevel(level); });
  }
};

}  // namespace webrtc

#endif  // CALL_MEDIA_STREAM_OBSERVERS_H_
