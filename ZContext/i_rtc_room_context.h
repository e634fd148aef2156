// The per-room object between the room facade and the room client, and the observer through which it
// reports to the room. Its operations turn room requests into room-client calls; its reports are delivered on
// the room's own thread (sdk_thread), in the order the room client made them.
#ifndef ZCONTEXT_I_RTC_ROOM_CONTEXT_H_
#define ZCONTEXT_I_RTC_ROOM_CONTEXT_H_

#include <functional>
#include <string>
#include <vector>

#include "ZEngine/rtc_engine_defines.h"

namespace webrtc {
class MediaStreamTrackInterface;
class VideoTrackSourceInterface;
}  // namespace webrtc

namespace ZRtcEngine {

class IRtcContext;
class IRtcLocalUser;
class ZRtcVideoCaptureManager;

// Where the room reaches the engine's capture manager (its camera, screen and application-fed sources); it
// may answer null.
using VideoCaptureManagerGetter = std::function<ZRtcVideoCaptureManager*()>;

class IRtcRoomContextObserver {
 public:
  virtual ~IRtcRoomContextObserver() = default;
  // `message` is the room client's own text of the error.
  virtual void onRoomError(int code, const std::string& message) = 0;
  virtual void onJoinRoomSuccess(const std::string& info) = 0;
  // `peerId` is the service's id of the user, so messages to the user can be addressed.
  virtual void onUserJoinRoom(const std::string& userId, const std::string& nickName, const std::string& peerId) = 0;
  virtual void onUserLeaveRoom(const std::string& userId) = 0;
  virtual void onPublishStreamSuccess(const std::string& info) = 0;
  virtual void onUserAudioVolumes(const std::string& info) = 0;
  virtual void onSubscrbeStream(webrtc::MediaStreamTrackInterface* track, const std::string& streamId,
                                bool producerPaused) = 0;
  virtual void onProducerClosed(const std::string& kind, const std::string& streamId) = 0;
  virtual void onConsumerClosed(const std::string& kind, const std::string& streamId) = 0;
  virtual void onSEIMessageReceived(const std::string& streamId, const std::string& message) = 0;
  virtual void onCustomRoomMessage(const std::string& userId, const std::string& nickName, const std::string& eventName,
                                   const std::string& data) = 0;
  virtual void onCustomMessage(const std::string& userId, const std::string& nickName, const std::string& eventName,
                               const std::string& data) = 0;
  virtual void onSDKStatsReceived(const std::string& json) = 0;
  virtual void onKeyFrameRequested(const std::string& streamId) = 0;
  virtual void onTargetBitrateUpdated(const std::string& streamId, unsigned int bitrate) = 0;
  // The signalling link went away (`type` the room client's event: 73 dropped, 74 closed, 78 closed by the
  // service); the room client does not join again by itself.
  virtual void onLinkLost(int code, int type) = 0;
};

class IRtcRoomContext {
 public:
  virtual ~IRtcRoomContext() = default;
  virtual IRtcContext* getRtcContext() = 0;
  virtual int joinRoom(const std::string& joinJson) = 0;
  virtual int leaveRoom() = 0;
  virtual void setObserver(IRtcRoomContextObserver* observer) = 0;
  // index 0 camera, 1 screen.
  virtual int startPublishVideoStream(int index, const VideoEncoderConfiguration& config, IRtcLocalUser* localUser) = 0;
  virtual int startPublishAudioStream() = 0;
  virtual int stopPushStream(const std::string& streamId) = 0;
  virtual int subscribeAudioStream(const std::string& streamId) = 0;
  virtual int unSubscribeStream(const std::string& streamId) = 0;
  virtual int subscribeVideoStream(const std::string& streamId, int spatialLayer, int subModel) = 0;
  virtual int renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view,
                                const std::string& renderJson) = 0;
  virtual int renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view,
                                const std::string& renderJson) = 0;
  virtual int startPublishMixStream(const std::string& paramJson) = 0;
  virtual int stopPublishMixStream() = 0;
  virtual int sendSEIMsg(const std::string& message, const std::string& streamId) = 0;
  virtual int customSignalToRoom(const std::string& eventName, const std::string& data) = 0;
  virtual int customSignalToPeer(int targetPeerId, const std::string& eventName, const std::string& data) = 0;
  virtual int pushEncodedVideoFrame(const std::string& streamId, const VideoFrame& frame) = 0;
  virtual int setAudioCaptureVolume(int channel, int volume) = 0;
  virtual int enableInEarMonitoring(bool enabled) = 0;
  virtual int connectOtherRoom(const std::string& paramJson) = 0;
  virtual int disconnectOtherRoom(const std::string& paramJson) = 0;
  virtual int subscribeMillionAudio() = 0;
  virtual int unSubscribeMillionAudio() = 0;
  virtual void changeVideoStream(std::string streamId, int modelType, int streamType) = 0;
  virtual int mixExternalAudioData(const AudioFrame& frame) = 0;
  virtual int mixShareAudioData(const AudioFrame& frame) = 0;
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, const std::string& streamId) = 0;
  virtual int getSDKStats() = 0;
  virtual void onTimerTick() = 0;
  virtual void sendEventReport(const std::string& name, int level, std::vector<std::string>& args) = 0;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_I_RTC_ROOM_CONTEXT_H_
