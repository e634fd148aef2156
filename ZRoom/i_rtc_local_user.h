// The room's local participant as the room object sees it, and the observer through which it reports the
// publish states of its camera (or application-fed) video, screen and audio. Both live on sdk_thread.
#ifndef ZROOM_I_RTC_LOCAL_USER_H_
#define ZROOM_I_RTC_LOCAL_USER_H_

#include <nlohmann/json_fwd.hpp>

#include "ZEngine/rtc_engine_defines.h"

namespace webrtc {
class MediaStreamTrackInterface;
}  // namespace webrtc

namespace ZRtcEngine {

class IRtcLocalUserObserver {
 public:
  // The video reports carry the source type of the last camera or application-fed request.
  virtual void onVideoPushStateChanged(VideoSourceType sourceType, StreamPublishState oldState,
                                       StreamPublishState newState, int elapsed) = 0;
  virtual void onScreenPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) = 0;
  virtual void onAudioPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) = 0;

 protected:
  ~IRtcLocalUserObserver() = default;
};

class IRtcLocalUser {
 public:
  virtual ~IRtcLocalUser() = default;
  virtual void setObserver(IRtcLocalUserObserver* observer) = 0;
  // Adds, replaces (same view) or, with a null view, removes every local render target.
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  // mute false publishes, true unpublishes.
  virtual int muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int muteLocalScreenStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int muteLocalAudioStream(bool mute) = 0;
  // Stored, and applied at once to a stream already published.
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  // A publish-success document of the local user: {"streamInfos": [{"kind", "streamId"}, ...]}.
  virtual void handleLocalUserPublishSuccess(const nlohmann::json& document) = 0;
  // Every second: the 10 s publish time-outs.
  virtual void onTimerTick() = 0;
  // The published camera track, which then replaces the capture source in the local preview.
  virtual void setVideoTrack(webrtc::MediaStreamTrackInterface* track) = 0;
  virtual int startPreview(VideoSourceType sourceType) = 0;
  virtual int stopPreview(VideoSourceType sourceType) = 0;
  virtual int pushEncodedVideoFrame(const VideoFrame& frame) = 0;
};

}  // namespace ZRtcEngine

#endif  // ZROOM_I_RTC_LOCAL_USER_H_
