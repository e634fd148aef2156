// A test double of the engine for the binding's Node suites: every operation becomes one line of its name
// and the arguments the binding handed over ("joinRoom room=r1 user=u1 ..."), results come from a table the
// test sets, and the handler and observers the binding registered can be called from threads of the
// double's own, as the engine's threads call them.
#ifndef SRC_MAIN_CPP_NAPI_TESTING_FAKE_RTC_ENGINE_H_
#define SRC_MAIN_CPP_NAPI_TESTING_FAKE_RTC_ENGINE_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZEngine/i_rtc_engine.h"

namespace brisvel_napi {
namespace testing {

// Has two sides: the test drives the first few methods, and the overrides are what code holding an
// IRtcEngine pointer calls. Both may be used from different threads at once.
class FakeRtcEngine : public ZRtcEngine::IRtcEngine {
 public:
  // The shared object; do not delete it. Its state lasts for the whole process, so a test that
  // needs a fresh start must take the old calls and set back the results it changed.
  static FakeRtcEngine* Instance();

  // Returns the lines recorded since the previous call, oldest first, and empties the list. The
  // vector is empty if nothing was recorded.
  std::vector<std::string> TakeCalls();
  // Public, so code outside the class can add its own lines to the same ordered list, for example
  // to show when a callback ran relative to the engine calls. The line is stored as given, without
  // being checked as JSON.
  void Record(const std::string& line);
  // The result of the operation `name` from now on (0, false or "" until set).
  void SetResult(const std::string& name, int value);
  // Of the overrides, only getVersion reads this table.
  void SetTextResult(const std::string& name, const std::string& value);

  // Null until a handler is registered, and again after null is registered. The pointer is
  // borrowed: loading it does not keep the handler alive, so whoever registered it must keep it
  // valid while other threads may call it.
  ZRtcEngine::IRtcEngineEventHandler* handler() const { return handler_.load(); }
  // Load once into a local variable, check it for null and call through that copy; a second load
  // may return a different value if registration changes in between.
  ZRtcEngine::IRtcAudioFrameObserver* audioObserver() const { return audio_observer_.load(); }
  ZRtcEngine::IRtcRoomAudioFrameObserver* roomAudioObserver() const { return room_audio_observer_.load(); }

  using RtcConnection = ZRtcEngine::RtcConnection;
  using VideoSourceType = ZRtcEngine::VideoSourceType;

  int initialize(const ZRtcEngine::EngineContext& context) override;
  void setEventHandler(ZRtcEngine::IRtcEngineEventHandler* handler) override;
  void setVideoFrameEventHandler(ZRtcEngine::IRtcVideoFrameEventHandler* handler) override;
  void registerAudioFrameObserver(ZRtcEngine::IRtcAudioFrameObserver* observer) override;
  void registerRoomAudioFrameObserver(ZRtcEngine::IRtcRoomAudioFrameObserver* observer) override;
  int setSDKConfig(const char* config) override;
  // The returned pointer is good until the next getVersion call, which rewrites the string behind
  // it.
  const char* getVersion() override;
  const char* getErrorDescription(int code) override;
  int queryDeviceScore() override;
  void setDeviceId(const char* deviceId) override;
  void setEnv(bool isGray) override;
  int joinRoom(const RtcConnection& connection, const ZRtcEngine::RtcAuthInfo& authInfo,
               const ZRtcEngine::RtcRoomConfigInfo& roomConfig, const ZRtcEngine::RoomMediaOptions& mediaOptions) override;
  int leaveRoom(const RtcConnection& connection) override;
  int connectOtherRoom(bool isMutual, const char* remoteUserId, const char* remoteRoomId,
                       const RtcConnection& connection) override;
  int disconnectOtherRoom(const char* remoteUserId, const char* remoteRoomId, const RtcConnection& connection) override;
  // Reports only a status; nothing is filled in through info.
  int getUserInfoByUserId(const char* userId, ZRtcEngine::UserInfo* info) override;
  int registerLocalUserInfo(const char* appId, const char* userId, const char* nickName) override;
  int setupLocalVideo(const ZRtcEngine::VideoCanvas& canvas) override;
  int startPreview(VideoSourceType sourceType) override;
  int stopPreview(VideoSourceType sourceType) override;
  int muteLocalAudioStream(bool mute) override;
  // An overload with a connection has the same result entry as the one without it, so a test can't
  // give the two different results.
  int muteLocalAudioStream(bool mute, const RtcConnection& connection) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& connection) override;
  int setupRemoteVideo(const ZRtcEngine::VideoCanvas& canvas, const char* userId,
                       const RtcConnection& connection) override;
  int muteRemoteAudioStream(bool mute, const char* userId, const RtcConnection& connection) override;
  int muteRemoteVideoStream(bool mute, const char* userId, VideoSourceType sourceType,
                            const RtcConnection& connection) override;
  int muteAllRemoteAudioStreams(bool mute, const char* text) override;
  int muteAllRemoteVideoStreams(bool mute, const char* text) override;
  int subscribeMillionAudio(const RtcConnection& connection) override;
  int unSubscribeMillionAudio(const RtcConnection& connection) override;
  int setVideoEncoderConfiguration(const ZRtcEngine::VideoEncoderConfiguration& config) override;
  int setVideoEncoderConfiguration(const ZRtcEngine::VideoEncoderConfiguration& config,
                                   const RtcConnection& connection) override;
  int setLocalRenderMode(VideoSourceType sourceType, int renderMode, int mirrorMode) override;
  int setLocalRenderTargetFps(VideoSourceType sourceType, int targetFps) override;
  int setRemoteRenderTargetFps(VideoSourceType sourceType, int targetFps) override;
  int setRemoteRenderMode(const char* userId, VideoSourceType sourceType, int renderMode, int mirrorMode,
                          const RtcConnection& connection) override;
  int startCameraCapture(const ZRtcEngine::CapturerConfiguration& config) override;
  int stopCameraCapture() override;
  int setCameraDeviceOrientation(int type, int orientation) override;
  int startScreenCapture(const ZRtcEngine::CapturerConfiguration& config) override;
  int stopScreenCapture() override;
  int setScreenCaptureOrientation(int type, int orientation) override;
  int switchCamera(bool front) override;
  int setCameraZoomRatio(float ratio) override;
  int enableCameraTorch(bool on) override;
  int setCameraFocusPosition(float x, float y) override;
  int enableCameraAutoFocus(bool on) override;
  bool isFrontCamera() override;
  // Fixed answers for a camera without zoom or torch, the maximum ratio being 1.0.
  bool isCameraZoomSupported() override;
  float getCameraZoomMaxRatio() override;
  bool isCameraTorchSupported() override;
  int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) override;
  int enableInEarMonitoring(bool enabled) override;
  int enableLoopbackRecording(bool enabled, const char* deviceName) override;
  int adjustLoopbackSignalVolume(int volume) override;
  int getLoopbackRecordingVolume() override;
  void setAudioCaptureVolume(int channel, int volume) override;
  // The four list methods look at count and connection but not at userIds.
  int setSubscribeAudioBlocklist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeAudioAllowlist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeVideoBlocklist(const char** userIds, int count, const RtcConnection& connection) override;
  int setSubscribeVideoAllowlist(const char** userIds, int count, const RtcConnection& connection) override;
  int setRemoteVideoSubscriptionOptions(const char* userId, const ZRtcEngine::VideoSubscriptionOptions& options,
                                        const RtcConnection& connection) override;
  int changeSubscribeVideoStream(const char* remoteUserId, ZRtcEngine::VideoStreamModelType modelType,
                                 ZRtcEngine::VideoStreamType streamType, VideoSourceType sourceType,
                                 const RtcConnection& connection) override;
  // Either pointer may be null. The structs are read only during the call.
  int startPublishMixStream(const ZRtcEngine::StreamEncoderParam* encoderParam,
                            const ZRtcEngine::StreamMixingConfig* mixingConfig) override;
  int stopPublishMixStream() override;
  bool sendSEIMsg(const char* message, const RtcConnection& connection) override;
  bool sendCustomRoomMessage(const char* eventName, const char* content, const RtcConnection& connection) override;
  bool sendCustomMessage(const char* userId, const char* eventName, const char* content,
                         const RtcConnection& connection) override;
  void mixExternalAudioData(const ZRtcEngine::AudioFrame& frame, const RtcConnection& connection) override;
  void mixShareAudioData(const ZRtcEngine::AudioFrame& frame, const RtcConnection& connection) override;
  // The data pointer is not kept, so the buffer stays entirely the caller's.
  int externalVideoBuffer(int sourceType, void* data, int64_t size, ZRtcEngine::VideoRotation rotation) override;
  void pushExternalVideoFrame(int sourceType, const ZRtcEngine::VideoFrame& frame) override;
  void pushExternalAudioFrame(const ZRtcEngine::AudioFrame& frame) override;
  void cleanSendBuffer(float seconds) override;
  int setLogLevel(int level) override;
  // Being variadic, it can't check its arguments: they must fit the format string.
  int writeLog(int level, const char* format, ...) override;

 private:
  // Returns 0 for a name that was never set. It locks mutex_ itself, so it must not be called with
  // the lock held.
  int Result(const std::string& name);

  // Guards calls_, both result tables and version_. It is not recursive, so a method holding it
  // must not call Record, Result or the setters.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Keyed by the method's name as passed to Result, which is not in every case the recorded "op".
  std::map<std::string, int> results_;
  std::map<std::string, std::string> text_results_;
  // Keeps the characters behind the pointer that getVersion returns.
  std::string version_;
  // The registered pointers are atomic instead of guarded by the mutex, so a callback thread can
  // load them without waiting for a call being recorded. The default memory order also makes a
  // handler set up before registration fully visible to the thread that loads it.
  std::atomic<ZRtcEngine::IRtcEngineEventHandler*> handler_{nullptr};
  std::atomic<ZRtcEngine::IRtcAudioFrameObserver*> audio_observer_{nullptr};
  std::atomic<ZRtcEngine::IRtcRoomAudioFrameObserver*> room_audio_observer_{nullptr};
};

}  // namespace testing
}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_TESTING_FAKE_RTC_ENGINE_H_
