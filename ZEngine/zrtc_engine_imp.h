// ZRtcEngineImp: the process's one engine behind IRtcEngine. It owns sdk_thread, on which the whole room
// facade runs (the room object, its 1000 ms timer, the posted operations), the engine context, the event
// forwarder, the room object and the video capture manager.
//
// Threads: public operations check their arguments on the caller's thread and post to sdk_thread (a few wait
// for it); capture and external-media operations run on the caller's thread; room events arrive on sdk_thread
// (remote audio frames on the audio thread) and are forwarded synchronously. room_ and the three handler
// pointers are written on sdk_thread and read elsewhere, so they are atomic.
#ifndef ZENGINE_ZRTC_ENGINE_IMP_H_
#define ZENGINE_ZRTC_ENGINE_IMP_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "ZContext/i_rtc_context.h"
#include "ZEngine/i_rtc_engine.h"
#include "ZEngine/zrtc_engine_event_handler_imp.h"
#include "ZRoom/i_rtc_room.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace zrtc {
class PlatformContext;
}  // namespace zrtc

namespace ZRtcEngine {

class ZCameraCapturer;
class ZRtcVideoCaptureManager;

class ZRtcEngineImp : public IRtcEngine, public IRtcRoomObserver {
 public:
  // Concurrent first calls make one engine.
  static ZRtcEngineImp* getInstance();
  // Leaves the room, runs the clean-up on sdk_thread and stops it; a later getInstance makes a new engine.
  static void destroyInstance();

  // What the next engine is built with; empty functions restore the engine context and the room object.
  using ContextFactory = std::function<std::unique_ptr<IRtcContext>()>;
  using RoomFactory = std::function<std::unique_ptr<IRtcRoom>(IRtcContext*)>;
  static void setFactoriesForTesting(ContextFactory context_factory, RoomFactory room_factory);

  // IRtcEngine.
  int initialize(const EngineContext& context) override;
  void setEventHandler(IRtcEngineEventHandler* handler) override;
  void setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) override;
  void registerAudioFrameObserver(IRtcAudioFrameObserver* observer) override;
  void registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) override;
  int setSDKConfig(const char* config) override;
  const char* getVersion() override;
  const char* getErrorDescription(int code) override;
  int queryDeviceScore() override;
  void setDeviceId(const char* deviceId) override;
  void setEnv(bool isGray) override;
  int joinRoom(const RtcConnection& connection, const RtcAuthInfo& authInfo, const RtcRoomConfigInfo& roomConfig,
               const RoomMediaOptions& mediaOptions) override;
  int leaveRoom(const RtcConnection& connection) override;
  int connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId,
                       const RtcConnection& connection) override;
  int disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override;
  int getUserInfoByUserId(const char* userId, UserInfo* info) override;
  int registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int startPreview(VideoSourceType sourceType) override;
  int stopPreview(VideoSourceType sourceType) override;
  int muteLocalAudioStream(bool mute) override;
  int muteLocalAudioStream(bool mute, const RtcConnection& connection) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& connection) override;
  int setupRemoteVideo(const VideoCanvas& canvas, const char* userId, const RtcConnection& connection) override;
  int muteRemoteAudioStream(bool mute, const char* userId, const RtcConnection& connection) override;
  int muteRemoteVideoStream(bool mute, const char* userId, VideoSourceType sourceType,
                            const RtcConnection& connection) override;
  int muteAllRemoteAudioStreams(bool mute, const char* text) override;
  int muteAllRemoteVideoStreams(bool mute, const char* text) override;
  int subscribeMillionAudio(const RtcConnection& connection) override;
  int unSubscribeMillionAudio(const RtcConnection& connection) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, const RtcConnection& connection) override;
  int setLocalRenderMode(VideoSourceType sourceType, int renderMode, int mirrorMode) override;
  int setLocalRenderTargetFps(VideoSourceType sourceType, int targetFps) override;
  int setRemoteRenderTargetFps(VideoSourceType sourceType, int targetFps) override;
  int setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int renderMode, int mirrorMode,
                          const RtcConnection& connection) override;
  int startCameraCapture(const CapturerConfiguration& config) override;
  int stopCameraCapture() override;
  int setCameraDeviceOrientation(int type, int orientation) override;
  int startScreenCapture(const CapturerConfiguration& config) override;
  int stopScreenCapture() override;
  int setScreenCaptureOrientation(int type, int orientation) override;
  int switchCamera(bool front) override;
  int setCameraZoomRatio(float ratio) override;
  int enableCameraTorch(bool on) override;
  int setCameraFocusPosition(float x, float y) override;
  int enableCameraAutoFocus(bool on) override;
  bool isFrontCamera() override;
  bool isCameraZoomSupported() override;
  float getCameraZoomMaxRatio() override;
  bool isCameraTorchSupported() override;
  int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) override;
  int enableInEarMonitoring(bool enabled) override;
  int enableLoopbackRecording(bool enabled, const char* deviceName) override;
  int adjustLoopbackSignalVolume(int volume) override;
  int getLoopbackRecordingVolume() override;
  void setAudioCaptureVolume(int channel, int volume) override;
  int setSubscribeAudioBlocklist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeAudioAllowlist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeVideoBlocklist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeVideoAllowlist(const char** userIds, int count, const RtcConnection& connection) override;
  int setRemoteVideoSubscriptionOptions(const char* userId, const VideoSubscriptionOptions& options,
                                        const RtcConnection& connection) override;
  int changeSubscribeVideoStream(const char* remoteUserId, VideoStreamModelType modelType, VideoStreamType streamType,
                                 VideoSourceType sourceType, const RtcConnection& connection) override;
  int startPublishMixStream(const StreamEncoderParam* encoderParam, const StreamMixingConfig* mixingConfig) override;
  int stopPublishMixStream() override;
  bool sendSEIMsg(const char* message, const RtcConnection& connection) override;
  bool sendCustomRoomMessage(const char* eventName, const char* content, const RtcConnection& connection) override;
  bool sendCustomMessage(const char* userId, const char* eventName, const char* content,
                         const RtcConnection& connection) override;
  void mixExternalAudioData(const AudioFrame& frame, const RtcConnection& connection) override;
  void mixShareAudioData(const AudioFrame& frame, const RtcConnection& connection) override;
  int externalVideoBuffer(int sourceType, void* data, int64_t size, VideoRotation rotation) override;
  void pushExternalVideoFrame(int sourceType, const VideoFrame& frame) override;
  void pushExternalAudioFrame(const AudioFrame& frame) override;
  void cleanSendBuffer(float seconds) override;
  int setLogLevel(int level) override;
  int writeLog(int level, const char* format, ...) override;

  // IRtcRoomObserver.
  void onJoinRoomSuccess(IRtcRoom* room, int elapsed) override;
  void onConnectionLost(IRtcRoom* room) override;
  void onUserJoined(IRtcRoom* room, const std::string& userId, const std::string& nickName, int elapsed) override;
  void onUserOffline(IRtcRoom* room, const std::string& userId) override;
  void onConnectionStateChanged(IRtcRoom* room, ConnectionStateType state, ConnectionChangedReasonType reason) override;
  void onLeaveRoom(IRtcRoom* room) override;
  void onSEIMessageReceived(IRtcRoom* room, const std::string& userId, const std::string& message) override;
  void onCustomRoomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                           const std::string& eventName, const std::string& data) override;
  void onCustomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                       const std::string& eventName, const std::string& data) override;
  void onAudioStreamPublishStateChanged(IRtcRoom* room, StreamPublishState oldState, StreamPublishState newState,
                                        int elapsed) override;
  void onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType, StreamPublishState oldState,
                                        StreamPublishState newState, int elapsed) override;
  void onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int code, const std::string& message) override;
  void onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int code, const std::string& message) override;
  void onError(IRtcRoom* room, int code, const std::string& message) override;
  void onWarning(IRtcRoom* room, int code, const std::string& message) override;
  void onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override;
  void onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId, StreamSubscribeState oldState,
                                    StreamSubscribeState newState, int elapsed) override;
  void onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) override;
  void onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) override;
  void onSDKStatsReceived(IRtcRoom* room, const std::string& json) override;
  void onRemoteAudioFrame(IRtcRoom* room, const std::string& userId, const AudioFrame& frame) override;
  void onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) override;
  void onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId, unsigned int bitrateBps) override;
  void onFirstRemoteVideoFrame(IRtcRoom* room, const std::string& userId, int width, int height) override;

  // The platform wrapper's first-frame report: (user id, unused, room id, width, height).
  void onFirstVideoFrameReceived(const std::string& text1, const std::string& text2, const std::string& text3,
                                 float width, float height);

  void startTimerService();
  void stopTimerService();
  void onTimerTick();

  void createVideoCaptureManagerIfNeeded();
  ZRtcVideoCaptureManager* videoCaptureManagerForExt();
  void setPlatformContextForCapture(std::shared_ptr<zrtc::PlatformContext> platformContext);
  void pushEncodedOpusAudioFrame(const AudioFrame& frame);

  // The statistics document of the room client as the application's record. The arrays are malloc-ed;
  // FreeRtcStats releases them.
  RtcStats parseStatsFromJSON(const std::string& json);

  // Opus frames posted to sdk_thread and not yet handled; beyond this many new ones are dropped.
  static constexpr int kMaxPendingOpusFrames = 200;

  IRtcContext* contextForTesting() { return context_.get(); }
  rtc::Thread* sdkThreadForTesting() { return sdkThread_.get(); }
  IRtcRoom* roomForTesting() { return room_.load(); }
  int pendingOpusFramesForTesting() const { return pendingOpusFrames_.load(); }

 private:
  struct EventReportBridge;

  ZRtcEngineImp(ContextFactory context_factory, RoomFactory room_factory);
  ~ZRtcEngineImp() override;

  void startUp(void* platformContext);
  ZCameraCapturer* existingCameraCapturer();
  void cleanUp();

  // Runs `work` on sdk_thread later; an error it raises is logged with `prefix` and dropped.
  template <class F>
  void post(const char* prefix, F&& work) {
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, sdkThread_.get(),
                               [prefix, work = std::forward<F>(work)]() mutable { guarded(prefix, work); });
  }
  // Runs `work` on sdk_thread and waits (directly when already there).
  template <class R, class F>
  R invokeOnSdkThread(const char* prefix, F&& work) {
    auto call = [&]() -> R {
      if constexpr (std::is_void<R>::value) {
        guarded(prefix, work);
      } else {
        R result{};
        guarded(prefix, [&] { result = work(); });
        return result;
      }
    };
    if (sdkThread_->IsCurrent()) return call();
    return sdkThread_->Invoke<R>(RTC_FROM_HERE, call);
  }
  // Room work for sdk_thread: `work(room)` runs there when a room exists, else "<prefix> not joined" is
  // logged. An int result is logged as "<prefix> failed: ret=" when non-zero and, with `logSuccess`, as
  // "<prefix> success" when zero. `prefix` is a literal.
  template <class F>
  void postToRoom(const char* prefix, F&& work, bool logSuccess = true) {
    post(prefix, [this, prefix, logSuccess, work = std::forward<F>(work)]() mutable {
      IRtcRoom* room = room_.load();
      if (!room) {
        RTC_LOG(LS_ERROR) << prefix << " not joined";
        return;
      }
      if constexpr (std::is_void<decltype(work(room))>::value) {
        work(room);
      } else {
        const int ret = work(room);
        if (ret != 0)
          RTC_LOG(LS_ERROR) << prefix << " failed: ret=" << ret;
        else if (logSuccess)
          RTC_LOG(LS_INFO) << prefix << " success";
      }
    });
  }
  // The caller's-thread check of room operations: false, with "<prefix> not joined", without a room.
  bool hasRoom(const char* prefix) {
    // A start-up still on its way makes the room before any operation posted after it runs.
    if (room_.load() || startingUp_.load()) return true;
    RTC_LOG(LS_ERROR) << prefix << " not joined";
    return false;
  }
  template <class F>
  static void guarded(const char* prefix, F&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << prefix << " exception: " << e.what();
    } catch (...) {
      RTC_LOG(LS_ERROR) << prefix << " unknown exception";
    }
  }

  static std::atomic<ZRtcEngineImp*> instance;
  static std::mutex mutex_;

  RoomFactory roomFactory_;
  std::unique_ptr<IRtcContext> context_;
  std::unique_ptr<ZRtcEngineEventHandlerImp> eventHandler_;
  std::unique_ptr<IRtcRoom> roomOwner_;
  std::atomic<IRtcRoom*> room_{nullptr};
  // From initialize until its start-up ran on sdk_thread.
  std::atomic<bool> startingUp_{false};
  std::unique_ptr<rtc::Thread> sdkThread_;
  rtc::AsyncInvoker invoker_;
  bool timerRunning_ = false;
  bool initialized_ = false;  // sdk_thread only
  std::unique_ptr<ZRtcVideoCaptureManager> videoCaptureManager_;
  std::atomic<ZRtcVideoCaptureManager*> captureManager_{nullptr};
  std::mutex captureManagerMutex_;
  std::atomic<IRtcVideoFrameEventHandler*> videoFrameEventHandler_{nullptr};
  std::atomic<IRtcAudioFrameObserver*> audioFrameObserver_{nullptr};
  std::atomic<IRtcRoomAudioFrameObserver*> roomAudioFrameObserver_{nullptr};
  std::shared_ptr<EventReportBridge> eventReportBridge_;
  std::atomic<int> pendingOpusFrames_{0};
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_ZRTC_ENGINE_IMP_H_
