// One other participant as the room object sees it, and the observer through which it reports its
// subscribe states, its published streams, its decoded audio and its first decoded video frame. Requests
// come on sdk_thread; audio frames and the first frame are reported on the media engine's threads.
#ifndef ZROOM_I_RTC_REMOTE_USER_H_
#define ZROOM_I_RTC_REMOTE_USER_H_

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {

class IRtcRemoteUserObserver {
 public:
  virtual void onVideoSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                            StreamSubscribeState newState, int elapsed) = 0;
  virtual void onAudioSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                            StreamSubscribeState newState, int elapsed) = 0;
  // muted: the user has no stream of that kind (any more).
  virtual void onUserMuteAudio(const std::string& userId, bool muted) = 0;
  virtual void onUserMuteVideo(const std::string& userId, bool muted) = 0;
  // On the audio thread; the frame is valid for the call only.
  virtual void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) = 0;
  // On the decoding thread, once per received video track.
  virtual void onFirstRemoteVideoFrame(const std::string& userId, int width, int height) = 0;

 protected:
  ~IRtcRemoteUserObserver() = default;
};

using RemoteAudioFrameCallback = std::function<void(const std::string& userId, const AudioFrame& frame)>;

class IRtcRemoteUser {
 public:
  virtual ~IRtcRemoteUser() = default;
  virtual void setObserver(IRtcRemoteUserObserver* observer) = 0;
  virtual int setupRemoteVideo(const VideoCanvas& canvas) = 0;
  // mute true unsubscribes, false subscribes (at once, or when the stream's id is known).
  virtual int muteRemoteAudioStream(bool mute) = 0;
  virtual int muteRemoteVideoStream(bool mute) = 0;
  // A publish document of this user: {"streamInfos": [{"kind", "streamId"}, ...]}.
  virtual void handleRemoteUserPublishSuccess(const nlohmann::json& document) = 0;
  // Every second: the 10 s subscribe time-outs.
  virtual void onTimerTick() = 0;
  // Called on the audio thread with every decoded block, after the observer.
  virtual void registerAudioFrameObserver(RemoteAudioFrameCallback callback) = 0;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_I_RTC_REMOTE_USER_H_
