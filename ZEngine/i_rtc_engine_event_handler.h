// The application's side of the engine: one handler receives every event, observers receive audio frames.
// Texts are valid only while the operation runs; a handler copies what it keeps. Room events are called on
// the engine's sdk_thread, in the order they happened; frames on the media engine's threads (the audio
// thread for remote PCM, the capture thread for captured video). Operations must not block.
#ifndef ZENGINE_I_RTC_ENGINE_EVENT_HANDLER_H_
#define ZENGINE_I_RTC_ENGINE_EVENT_HANDLER_H_

#include <string>

#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {

class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() = default;

  virtual void onJoinRoomSuccess(const RtcConnection& /*connection*/, int /*elapsed*/) {}
  virtual void onLeaveRoom(const RtcConnection& /*connection*/) {}
  virtual void onUserJoined(const RtcConnection& /*connection*/, const char* /*userId*/, const char* /*nickName*/,
                            int /*elapsed*/) {}
  virtual void onUserOffline(const RtcConnection& /*connection*/, const char* /*userId*/) {}
  virtual void onAudioStreamPublishStateChanged(const RtcConnection& /*connection*/, StreamPublishState /*oldState*/,
                                                StreamPublishState /*newState*/, int /*elapsed*/) {}
  virtual void onVideoStreamPublishStateChanged(const RtcConnection& /*connection*/, VideoSourceType /*sourceType*/,
                                                StreamPublishState /*oldState*/, StreamPublishState /*newState*/,
                                                int /*elapsed*/) {}
  virtual void onUserMuteAudio(const RtcConnection& /*connection*/, const char* /*userId*/, bool /*muted*/) {}
  virtual void onUserMuteVideo(const RtcConnection& /*connection*/, const char* /*userId*/,
                               VideoSourceType /*sourceType*/, bool /*muted*/) {}
  virtual void onAudioSubscribeStateChanged(const RtcConnection& /*connection*/, const char* /*userId*/,
                                            StreamSubscribeState /*oldState*/, StreamSubscribeState /*newState*/,
                                            int /*elapsed*/) {}
  virtual void onVideoSubscribeStateChanged(const RtcConnection& /*connection*/, const char* /*userId*/,
                                            VideoSourceType /*sourceType*/, StreamSubscribeState /*oldState*/,
                                            StreamSubscribeState /*newState*/, int /*elapsed*/) {}
  virtual void onAudioVolumeIndication(const RtcConnection& /*connection*/, const AudioVolumeInfo* /*speakers*/,
                                       unsigned int /*speakerCount*/, int /*totalVolume*/) {}
  virtual void onVideoSizeChanged(const RtcConnection& /*connection*/, VideoSourceType /*sourceType*/,
                                  const char* /*userId*/, int /*width*/, int /*height*/, int /*rotation*/) {}
  virtual void onKeyFrameRequested(const RtcConnection& /*connection*/, VideoSourceType /*sourceType*/,
                                   const char* /*userId*/) {}
  virtual void onTargetBitrateUpdated(const RtcConnection& /*connection*/, VideoSourceType /*sourceType*/,
                                      int /*bitrateKbps*/) {}
  virtual void onConnectOtherRoom(const RtcConnection& /*connection*/, const char* /*userId*/, int /*code*/,
                                  const char* /*message*/) {}
  virtual void onDisconnectOtherRoom(const RtcConnection& /*connection*/, const char* /*userId*/, int /*code*/,
                                     const char* /*message*/) {}
  virtual void onEventReportCallback(const char* /*text*/) {}
  virtual void onLogMessage(const char* /*message*/, int /*level*/, const std::string& /*tag*/) {}
  virtual void onSEIMessageReceived(const RtcConnection& /*connection*/, const char* /*userId*/,
                                    const char* /*message*/) {}
  virtual void onCustomRoomMessage(const RtcConnection& /*connection*/, const char* /*userId*/,
                                   const char* /*nickName*/, const char* /*eventName*/, const char* /*data*/) {}
  virtual void onCustomMessage(const RtcConnection& /*connection*/, const char* /*userId*/, const char* /*nickName*/,
                               const char* /*eventName*/, const char* /*data*/) {}
  virtual void onFirstRemoteVideoFrameReceived(const RtcConnection& /*connection*/, const char* /*userId*/,
                                               VideoSourceType /*sourceType*/, int /*width*/, int /*height*/,
                                               int /*elapsed*/) {}
  virtual void onError(const RtcConnection& /*connection*/, int /*code*/, const char* /*message*/) {}
  virtual void onWarning(const RtcConnection& /*connection*/, int /*code*/, const char* /*message*/) {}
  virtual void onNetworkTypeChanged(const RtcConnection& /*connection*/, NetworkType /*type*/) {}
  virtual void onConnectionLost(const RtcConnection& /*connection*/) {}
  virtual void onConnectionStateChanged(const RtcConnection& /*connection*/, ConnectionStateType /*state*/,
                                        ConnectionChangedReasonType /*reason*/) {}
  virtual void onRtcStats(const RtcConnection& /*connection*/, const RtcStats& /*stats*/) {}
};

// Decoded PCM of each remote user, on the media engine's audio thread.
class IRtcAudioFrameObserver {
 public:
  virtual ~IRtcAudioFrameObserver() = default;
  virtual void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) = 0;
};

// The mixed playout audio of the room, on the custom audio device's playout thread.
class IRtcRoomAudioFrameObserver {
 public:
  virtual ~IRtcRoomAudioFrameObserver() = default;
  virtual void onRoomAudioFrame(const AudioFrame& frame) = 0;
};

// Captured camera frames, on the capture thread. Return true when the frame was consumed.
class IRtcVideoFrameEventHandler {
 public:
  virtual ~IRtcVideoFrameEventHandler() = default;
  virtual bool onCaptureVideoFrame(VideoFrameData& frame) = 0;
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_I_RTC_ENGINE_EVENT_HANDLER_H_
