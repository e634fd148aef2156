// The public engine interface and the library's plain-named entry points.
//
// One engine per process (createBrisvelRtcEngine). Most operations check their arguments on the caller's
// thread, post the work to the engine's sdk_thread and return 0 at once; setEventHandler,
// registerRoomAudioFrameObserver and the three message operations wait for sdk_thread; capture, external
// media, getVersion and setSDKConfig run on the caller's thread. Results: 0 success, negative failure.
#ifndef ZENGINE_I_RTC_ENGINE_H_
#define ZENGINE_I_RTC_ENGINE_H_

#include <cstdint>

#include "ZEngine/i_rtc_engine_event_handler.h"
#include "ZEngine/rtc_engine_defines.h"

namespace ZRtcEngine {

// Forms the abstract surface through which an application drives rooms, capture, rendering and its
// own media. Calls that take an RtcConnection name the room and user they act on. Because much of
// the work is posted and runs after the call has returned, an implementation has to copy borrowed
// texts and arrays before posting. For such calls a result of 0 means the work was accepted; the
// outcome comes later through the event handler.
class IRtcEngine {
 public:
  virtual ~IRtcEngine() = default;

  virtual int initialize(const EngineContext& context) = 0;
  // Room events are called on sdk_thread, so waiting for that thread puts a change of handler in
  // order with them.
  virtual void setEventHandler(IRtcEngineEventHandler* handler) = 0;

  virtual void setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) = 0;
  virtual void registerAudioFrameObserver(IRtcAudioFrameObserver* observer) = 0;
  // This observer receives the room's mixed audio; the one above receives each remote user's PCM
  // together with the user id.
  virtual void registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) = 0;

  // Settings and rooms.
  virtual int setSDKConfig(const char* config) = 0;
  virtual const char* getVersion() = 0;
  virtual const char* getErrorDescription(int code) = 0;
  virtual int queryDeviceScore() = 0;
  virtual void setDeviceId(const char* deviceId) = 0;
  virtual void setEnv(bool isGray) = 0;
  // The outcome arrives through the handler, for example as onJoinRoomSuccess.
  virtual int joinRoom(const RtcConnection& connection, const RtcAuthInfo& authInfo,
                       const RtcRoomConfigInfo& roomConfig, const RoomMediaOptions& mediaOptions) = 0;
  virtual int leaveRoom(const RtcConnection& connection) = 0;
  // The remote user comes before the remote room, the reverse of RtcConnection's order. Both are
  // plain texts, so swapped arguments still compile. The result is reported by onConnectOtherRoom
  // with a code and a message.
  virtual int connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId,
                               const RtcConnection& connection) = 0;
  virtual int disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId,
                                  const RtcConnection& connection) = 0;
  // The caller owns `info`. Its texts are 256-byte arrays, which leaves 255 bytes besides the
  // terminator.
  virtual int getUserInfoByUserId(const char* userId, UserInfo* info) = 0;
  virtual int registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) = 0;

  // Local and remote media.
  virtual int setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int startPreview(VideoSourceType sourceType) = 0;
  virtual int stopPreview(VideoSourceType sourceType) = 0;
  virtual int muteLocalAudioStream(bool mute) = 0;
  virtual int muteLocalAudioStream(bool mute, const RtcConnection& connection) = 0;
  virtual int muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& connection) = 0;
  virtual int setupRemoteVideo(const VideoCanvas& canvas, const char* userId, const RtcConnection& connection) = 0;
  virtual int muteRemoteAudioStream(bool mute, const char* userId, const RtcConnection& connection) = 0;
  virtual int muteRemoteVideoStream(bool mute, const char* userId, VideoSourceType sourceType,
                                    const RtcConnection& connection) = 0;
  virtual int muteAllRemoteAudioStreams(bool mute, const char* text) = 0;
  virtual int muteAllRemoteVideoStreams(bool mute, const char* text) = 0;

  virtual int subscribeMillionAudio(const RtcConnection& connection) = 0;
  virtual int unSubscribeMillionAudio(const RtcConnection& connection) = 0;

  // Publishing reads this record differently by source: a camera takes its rates from the
  // resolution level, while a screen uses maxBitrate and minBitrate when both are positive.
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                           const RtcConnection& connection) = 0;

  // The two modes are the ones VideoCanvas also carries.
  virtual int setLocalRenderMode(VideoSourceType sourceType, int renderMode, int mirrorMode) = 0;
  virtual int setLocalRenderTargetFps(VideoSourceType sourceType, int targetFps) = 0;
  // Takes no user id or connection, unlike setRemoteRenderMode, so it cannot single out one remote
  // user.
  virtual int setRemoteRenderTargetFps(VideoSourceType sourceType, int targetFps) = 0;
  virtual int setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int renderMode, int mirrorMode,
                                  const RtcConnection& connection) = 0;

  // Camera and screen capture, on the caller's thread.
  virtual int startCameraCapture(const CapturerConfiguration& config) = 0;
  virtual int stopCameraCapture() = 0;
  virtual int setCameraDeviceOrientation(int type, int orientation) = 0;
  // Capturing and publishing are separate steps: publishing a screen uses the capture manager's
  // screen source and fails with -1 when there is none.
  virtual int startScreenCapture(const CapturerConfiguration& config) = 0;
  virtual int stopScreenCapture() = 0;
  virtual int setScreenCaptureOrientation(int type, int orientation) = 0;
  virtual int switchCamera(bool front) = 0;
  virtual int setCameraZoomRatio(float ratio) = 0;
  virtual int enableCameraTorch(bool on) = 0;
  virtual int setCameraFocusPosition(float x, float y) = 0;
  virtual int enableCameraAutoFocus(bool on) = 0;
  virtual bool isFrontCamera() = 0;
  // Capture calls run on the caller's thread, so these queries can hand back their answer
  // directly.
  virtual bool isCameraZoomSupported() = 0;
  virtual float getCameraZoomMaxRatio() = 0;
  virtual bool isCameraTorchSupported() = 0;

  // Audio.
  virtual int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) = 0;
  virtual int enableInEarMonitoring(bool enabled) = 0;
  virtual int enableLoopbackRecording(bool enabled, const char* deviceName) = 0;
  virtual int adjustLoopbackSignalVolume(int volume) = 0;
  virtual int getLoopbackRecordingVolume() = 0;
  // With no return value, a refused channel or volume cannot be seen by the caller.
  virtual void setAudioCaptureVolume(int channel, int volume) = 0;

  // Subscription lists.
  virtual int setSubscribeAudioBlocklist(const char** userIds, int count, const RtcConnection& connection) = 0;
  // `userIds` points to `count` pointers. Work that runs later needs copies of the texts too, not
  // just of the pointer array.
  virtual int setSubscribeAudioAllowlist(const char** userIds, int count, const RtcConnection& connection) = 0;
  virtual int setSubscribeVideoBlocklist(const char** userIds, int count, const RtcConnection& connection) = 0;
  virtual int setSubscribeVideoAllowlist(const char** userIds, int count, const RtcConnection& connection) = 0;
  virtual int setRemoteVideoSubscriptionOptions(const char* userId, const VideoSubscriptionOptions& options,
                                                const RtcConnection& connection) = 0;

  // Streams, mixing and messages.
  virtual int changeSubscribeVideoStream(const char* remoteUserId, VideoStreamModelType modelType,
                                         VideoStreamType streamType, VideoSourceType sourceType,
                                         const RtcConnection& connection) = 0;
  // Both records are nested: `layouts` holds layoutCount entries, each with texts of its own, so a
  // plain struct copy still points into the caller's memory.
  virtual int startPublishMixStream(const StreamEncoderParam* encoderParam, const StreamMixingConfig* mixingConfig) = 0;
  virtual int stopPublishMixStream() = 0;
  // The three message calls return bool, so a `< 0` test written for the int operations never
  // fires on them.
  virtual bool sendSEIMsg(const char* message, const RtcConnection& connection) = 0;
  virtual bool sendCustomRoomMessage(const char* eventName, const char* content, const RtcConnection& connection) = 0;
  virtual bool sendCustomMessage(const char* userId, const char* eventName, const char* content,
                                 const RtcConnection& connection) = 0;

  // Media the application produces.
  virtual void mixExternalAudioData(const AudioFrame& frame, const RtcConnection& connection) = 0;
  // `samples` counts per channel: 480 stereo samples take 480 × 2 × 2 = 1920 bytes of 16-bit PCM.
  virtual void mixShareAudioData(const AudioFrame& frame, const RtcConnection& connection) = 0;
  // Carries no width, height or strides, which pushExternalVideoFrame gets from its frame record.
  virtual int externalVideoBuffer(int sourceType, void* data, int64_t size, VideoRotation rotation) = 0;
  // A packed 640x360 I420 frame needs 230400 + 57600 + 57600 = 345600 bytes. Its time stamp has to
  // come from the clock of generateCustomPts().
  virtual void pushExternalVideoFrame(int sourceType, const VideoFrame& frame) = 0;
  // With codecType 1 the data is encoded Opus, so the PCM size arithmetic does not apply to it.
  virtual void pushExternalAudioFrame(const AudioFrame& frame) = 0;
  virtual void cleanSendBuffer(float seconds) = 0;

  virtual int setLogLevel(int level) = 0;
  // The variable arguments are not type-checked against `format`; a std::string has to be passed
  // as c_str(). Text from outside belongs in an argument, since a percent sign inside `format`
  // would ask for values that were not passed.
  virtual int writeLog(int level, const char* format, ...) = 0;
};

}  // namespace ZRtcEngine

extern "C" {

// The process's engine, created on first call.
ZRtcEngine::IRtcEngine* createBrisvelRtcEngine();

// A room token signed locally with `signingKey`. Null texts count as empty. The result is allocated with
// new[]; the caller releases it with delete[].
char* generateRtcEngineToken(const char* appId, const char* appKey, const char* roomId, const char* userId,
                             const char* signingKey, int64_t timestamp);

// Nanoseconds on the media engine's clock: the time base of VideoFrame::timestampNs.
int64_t generateCustomPts();
}

#endif  // ZENGINE_I_RTC_ENGINE_H_
