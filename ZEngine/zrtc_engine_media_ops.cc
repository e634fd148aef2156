// The engine's local and remote media operations (posted to the room on sdk_thread), the handler and observer
// registration, and the camera and screen capture operations on the caller's thread.
#include <string>
#include <utility>

#include "ZEngine/zrtc_engine_imp.h"
#include "ZEngine/zrtc_engine_text.h"
#include "ZMedia/platform_context.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

// A canvas whose view text belongs to the posted work, not to the caller.
class CanvasCopy {
 public:
  // The text is copied while the caller's pointer is still valid. A null view stays null and does
  // not become an empty text, and copies of the task share one string instead of copying it again.
  explicit CanvasCopy(const VideoCanvas& canvas)
      : canvas_(canvas), view_(canvas.view ? std::make_shared<std::string>(canvas.view) : nullptr) {}
  // Puts the owned text in place of the caller's pointer, which may be dead by now. The result is
  // valid only while this object lives, so use it inside the task and do not store it.
  VideoCanvas get() const {
    VideoCanvas canvas = canvas_;
    canvas.view = view_ ? view_->c_str() : nullptr;
    return canvas;
  }

 private:
  VideoCanvas canvas_;
  std::shared_ptr<const std::string> view_;
};

}  // namespace

// Queues two separate tasks: the first starts the capturer, the second tells the room. The
// capturer can therefore start even when no room exists. 0 means only that both were queued.
int ZRtcEngineImp::startPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::startPreview [CAPTURE] sourceType=" << sourceType;
  post("ZRtcEngineImp::startPreview [CAPTURE]", [this, sourceType] {
    // Only the capturer of the requested source starts: a screen preview must not open the camera.
    createVideoCaptureManagerIfNeeded();
    // Not null here, because the call before it has made and published the manager.
    ZRtcVideoCaptureManager* manager = captureManager_.load();
    switch (sourceType) {
      // The preview starts with a default configuration, and the start result is dropped because
      // the caller has long been answered.
      case kVideoSourceCamera: manager->StartCameraCapture(CapturerConfiguration()); break;
      case kVideoSourceScreen: manager->StartScreenCapture(CapturerConfiguration()); break;
      case kVideoSourceCustom:
      // Both custom sources share the manager's one custom capture.
      case kVideoSourceCustomSecond: manager->StartCustomCapture(CapturerConfiguration()); break;
      case kVideoSourceCustomScreen: break;  // the application feeds it; nothing to open
    }
  });
  postToRoom("ZRtcEngineImp::startPreview [CAPTURE]",
             [sourceType](IRtcRoom* room) { return room->startPreview(sourceType); });
  return 0;
}

// Ends the room's preview only. The capturer that startPreview opened is not touched;
// stopCameraCapture and stopScreenCapture are the calls for that.
int ZRtcEngineImp::stopPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopPreview [CAPTURE] sourceType=" << sourceType;
  if (!hasRoom("ZRtcEngineImp::stopPreview [CAPTURE]")) return -1;
  postToRoom("ZRtcEngineImp::stopPreview [CAPTURE]",
             [sourceType](IRtcRoom* room) { return room->stopPreview(sourceType); });
  return 0;
}

int ZRtcEngineImp::setupLocalVideo(const VideoCanvas& canvas) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setupLocalVideo [RENDER]"
                   << ", sourceType=" << canvas.sourceType << ", view=" << orNull(canvas.view)
                   << ", renderMode=" << canvas.renderMode << ", mirrorMode=" << canvas.mirrorMode;
  // The canvas is copied into the task because the caller may free its view text as soon as this
  // method returns.
  postToRoom("ZRtcEngineImp::setupLocalVideo [RENDER]",
             [copy = CanvasCopy(canvas)](IRtcRoom* room) { return room->setupLocalVideo(copy.get()); });
  return 0;
}

// The order of the checks decides the code: connection room -1, connection user -2, no room -3,
// null userId -4. With no room and a null userId the answer is therefore -3. The engine's tests
// depend on this order.
int ZRtcEngineImp::setupRemoteVideo(const VideoCanvas& canvas, const char* userId, const RtcConnection& connection) {
  if (isEmpty(connection.roomId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setupRemoteVideo [RENDER] invalid connection roomId, userId="
                      << orNull(userId);
    return -1;
  }
  if (isEmpty(connection.userId)) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setupRemoteVideo [RENDER] invalid connection userId, userId="
                      << orNull(userId);
    return -2;
  }
  // Looks at room_ itself, so the answer is -3 for as long as the room has not been made, even if
  // a start-up is already under way.
  if (!room_.load()) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setupRemoteVideo [RENDER] not joined, userId=" << orNull(userId);
    return -3;
  }
  if (!userId) {
    RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setupRemoteVideo [RENDER] invalid userId";
    return -4;
  }
  postToRoom("ZRtcEngineImp::setupRemoteVideo [RENDER]",
             [user = std::string(userId), copy = CanvasCopy(canvas)](IRtcRoom* room) {
               // Kept in a local for the whole task, since the log line below still reads its view
               // after the room's call.
               const VideoCanvas target = copy.get();
               // The caller already has its 0, so a failure in the room can only be logged.
               const int ret = room->setupRemoteVideo(user, target);
               if (ret != 0)
                 RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setupRemoteVideo [RENDER] failed: ret=" << ret
                                   << ", userId=" << user << ", canvas.view=" << orNull(target.view);
             });
  return 0;
}

// The room is checked on the caller's thread to give an immediate -1; a 0 says the mute was
// queued, not that it has been applied.
int ZRtcEngineImp::muteLocalAudioStream(bool mute) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteLocalAudioStream [PUBLISH]";
  if (!hasRoom("ZRtcEngineImp::muteLocalAudioStream [PUBLISH]")) return -1;
  postToRoom("ZRtcEngineImp::muteLocalAudioStream [PUBLISH]",
             [mute](IRtcRoom* room) { return room->muteLocalAudioStream(mute); });
  return 0;
}

// The connection is ignored because the engine drives a single room.
int ZRtcEngineImp::muteLocalAudioStream(bool mute, const RtcConnection& /*connection*/) {
  return muteLocalAudioStream(mute);
}

int ZRtcEngineImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteLocalVideoStream [PUBLISH]";
  if (!hasRoom("ZRtcEngineImp::muteLocalVideoStream [PUBLISH]")) return -1;
  postToRoom("ZRtcEngineImp::muteLocalVideoStream [PUBLISH]",
             [mute, sourceType](IRtcRoom* room) { return room->muteLocalVideoStream(mute, sourceType); });
  return 0;
}

// Unlike the audio overload above, this one does not pass the inner result on: it answers 0 even
// when there is no room.
int ZRtcEngineImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType, const RtcConnection& /*connection*/) {
  muteLocalVideoStream(mute, sourceType);
  return 0;
}

int ZRtcEngineImp::muteRemoteAudioStream(bool mute, const char* userId, const RtcConnection& /*connection*/) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteRemoteAudioStream [SUBSCRIBE]";
  if (!hasRoom("ZRtcEngineImp::muteRemoteAudioStream [SUBSCRIBE]")) return -1;
  // textOf runs while the capture is built, on the caller's thread, so the task owns its text and
  // never reads the caller's pointer. The room takes the user first and the flag second, the
  // reverse of this method.
  postToRoom("ZRtcEngineImp::muteRemoteAudioStream [SUBSCRIBE]",
             [mute, user = textOf(userId)](IRtcRoom* room) { return room->muteRemoteAudioStream(user, mute); });
  return 0;
}

int ZRtcEngineImp::muteRemoteVideoStream(bool mute, const char* userId, VideoSourceType sourceType,
                                         const RtcConnection& /*connection*/) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteRemoteVideoStream [SUBSCRIBE]";
  if (!hasRoom("ZRtcEngineImp::muteRemoteVideoStream [SUBSCRIBE]")) return -1;
  postToRoom("ZRtcEngineImp::muteRemoteVideoStream [SUBSCRIBE]",
             [mute, sourceType, user = textOf(userId)](IRtcRoom* room) {
               // The order differs from this method's own: user, source, then flag.
               return room->muteRemoteVideoStream(user, sourceType, mute);
             });
  return 0;
}

// The second argument has no effect; the mute applies to all remote audio.
int ZRtcEngineImp::muteAllRemoteAudioStreams(bool mute, const char* /*text*/) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE]";
  if (!hasRoom("ZRtcEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE]")) return -1;
  postToRoom("ZRtcEngineImp::muteAllRemoteAudioStreams [SUBSCRIBE]",
             [mute](IRtcRoom* room) { return room->muteAllRemoteAudioStreams(mute); });
  return 0;
}

int ZRtcEngineImp::muteAllRemoteVideoStreams(bool mute, const char* /*text*/) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE]";
  if (!hasRoom("ZRtcEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE]")) return -1;
  postToRoom("ZRtcEngineImp::muteAllRemoteVideoStreams [SUBSCRIBE]",
             [mute](IRtcRoom* room) { return room->muteAllRemoteVideoStreams(mute); });
  return 0;
}

int ZRtcEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  // Uses post and looks up the room itself, unlike the methods above, so that a configuration set
  // before the room exists is dropped without a log line. The configuration is captured by value,
  // as the caller's object may be gone by then.
  post("ZRtcEngineImp::setVideoEncoderConfiguration [RENDER]", [this, config] {
    IRtcRoom* room = room_.load();
    if (!room) return;  // no log without a room
    const int ret = room->setVideoEncoderConfiguration(config);
    if (ret != 0) RTC_LOG(LS_ERROR) << "ZRtcEngineImp::setVideoEncoderConfiguration [RENDER] failed: ret=" << ret;
  });
  return 0;
}

int ZRtcEngineImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                const RtcConnection& /*connection*/) {
  setVideoEncoderConfiguration(config);
  return 0;
}

// Answers -2 without a room, where the mute methods answer -1; the engine's tests fix this value.
int ZRtcEngineImp::enableInEarMonitoring(bool enabled) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::enableInEarMonitoring [AUDIO] enabled=" << (enabled ? 1 : 0);
  if (!hasRoom("ZRtcEngineImp::enableInEarMonitoring [AUDIO]")) return -2;
  postToRoom("ZRtcEngineImp::enableInEarMonitoring [AUDIO]", [enabled](IRtcRoom* room) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::enableInEarMonitoring [AUDIO] setting: " << (enabled ? "enabled" : "disabled");
    return room->enableInEarMonitoring(enabled);
  });
  return 0;
}

void ZRtcEngineImp::setAudioCaptureVolume(int channel, int volume) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setAudioCaptureVolume [AUDIO] channel=" << channel << ", volume=" << volume;
  // With no return value to carry a refusal, a call without a room simply ends here.
  if (!hasRoom("ZRtcEngineImp::setAudioCaptureVolume [AUDIO]")) return;
  postToRoom("ZRtcEngineImp::setAudioCaptureVolume [AUDIO]", [channel, volume](IRtcRoom* room) {
    RTC_LOG(LS_INFO) << "ZRtcEngineImp::setAudioCaptureVolume [AUDIO] setting";
    room->setAudioCaptureVolume(channel, volume);
  });
}

// The engine keeps the plain pointer, so the handler must outlive its use. Passing null takes
// effect only once the queued task has run; until then captured frames may still go to the old
// handler.
void ZRtcEngineImp::setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setVideoFrameEventHandler [VIDEO][CAPTURE] handler="
                   << (handler ? "set" : "null");
  post("ZRtcEngineImp::setVideoFrameEventHandler [VIDEO][CAPTURE]", [this, handler] {
    // Stored before the lock is taken. If the manager is being made at the same time, either its
    // creation sees this handler or this task finds the finished manager, so the external callback
    // is switched on in both orders.
    videoFrameEventHandler_.store(handler);
    std::lock_guard<std::mutex> lock(captureManagerMutex_);
    if (videoCaptureManager_) videoCaptureManager_->EnableExternalCallback(handler != nullptr);
  });
}

void ZRtcEngineImp::registerAudioFrameObserver(IRtcAudioFrameObserver* observer) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::registerAudioFrameObserver observer=" << (observer ? "set" : "null");
  // Queued, not waited for: the previous observer may still be in use when this method returns.
  post("ZRtcEngineImp::registerAudioFrameObserver", [this, observer] { audioFrameObserver_.store(observer); });
}

void ZRtcEngineImp::registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::registerRoomAudioFrameObserver observer=" << (observer ? "set" : "null");
  // Waits for sdk_thread, unlike registerAudioFrameObserver, so the engine's pointer and the
  // playout's have both been replaced when the caller goes on.
  invokeOnSdkThread<void>("ZRtcEngineImp::registerRoomAudioFrameObserver", [this, observer] {
    roomAudioFrameObserver_.store(observer);
    IRtcContextWrapper* wrapper = context_ ? context_->getWrapper() : nullptr;
    // The context, its wrapper and its audio observer may each be absent; in that case only the
    // engine's own pointer is set.
    if (zrtc::ohos::AudioFrameObserver* playout = wrapper ? wrapper->getAudioFrameObserver() : nullptr)
      playout->SetRoomAudioFrameObserver(observer);
  });
}

// Can be called from any thread: the lock lets just one caller build the manager, and later
// callers return at once.
void ZRtcEngineImp::createVideoCaptureManagerIfNeeded() {
  std::lock_guard<std::mutex> lock(captureManagerMutex_);
  if (videoCaptureManager_) return;
  videoCaptureManager_ = std::make_unique<ZRtcVideoCaptureManager>();
  // The handler is read anew for each frame, so changing it needs no new registration. Without a
  // handler the callback answers false. Capturing this is possible because the engine owns the
  // manager.
  videoCaptureManager_->SetOnCaptureFrameCallback([this](VideoFrameData& frame) {
    IRtcVideoFrameEventHandler* handler = videoFrameEventHandler_.load();
    return handler ? handler->onCaptureVideoFrame(frame) : false;
  });
  // Catches up with a handler that was set before the manager existed.
  if (videoFrameEventHandler_.load()) videoCaptureManager_->EnableExternalCallback(true);
  // Published last. Other methods read this pointer without the lock, so they see either null or a
  // manager whose callbacks are already in place.
  captureManager_.store(videoCaptureManager_.get());
}

// Makes the manager on demand, so the result is not null; the engine keeps ownership.
ZRtcVideoCaptureManager* ZRtcEngineImp::videoCaptureManagerForExt() {
  createVideoCaptureManagerIfNeeded();
  return captureManager_.load();
}

// The wrapper is given a copy before the pointer is moved into the capture manager. The other way
// round, the wrapper would receive an empty pointer.
void ZRtcEngineImp::setPlatformContextForCapture(std::shared_ptr<zrtc::PlatformContext> platformContext) {
  if (IRtcContextWrapper* wrapper = context_ ? context_->getWrapper() : nullptr)
    wrapper->setPlatformContext(platformContext);
  createVideoCaptureManagerIfNeeded();
  captureManager_.load()->SetPlatformContext(std::move(platformContext));
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setPlatformContextForCapture [ENGINE] done";
}

// Runs on the caller's thread and returns the manager's own answer, unlike startPreview, which
// starts the same capture on sdk_thread and drops the result.
int ZRtcEngineImp::startCameraCapture(const CapturerConfiguration& config) {
  createVideoCaptureManagerIfNeeded();
  const int ret = captureManager_.load()->StartCameraCapture(config);
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::startCameraCapture [CAPTURE]"
                   << " resolution=" << config.resolution << " frameRate=" << config.frameRate
                   << " bitrate=" << config.bitrate << " ret=" << ret;
  return ret;
}

int ZRtcEngineImp::stopCameraCapture() {
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  // Stopping must not make a manager; with none there is nothing to stop, which counts as success.
  if (!manager) return 0;
  const int ret = manager->StopCameraCapture();
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopCameraCapture [CAPTURE] ret=" << ret;
  return ret;
}

// Makes the manager when needed and starts on the caller's thread, while the matching stop goes
// through sdk_thread.
int ZRtcEngineImp::startScreenCapture(const CapturerConfiguration& config) {
  createVideoCaptureManagerIfNeeded();
  const int ret = captureManager_.load()->StartScreenCapture(config);
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::startScreenCapture [CAPTURE]"
                   << " resolution=" << config.resolution << " frameRate=" << config.frameRate << " ret=" << ret;
  return ret;
}

int ZRtcEngineImp::stopScreenCapture() {
  // Answers at once when nothing was ever captured, which saves waiting for sdk_thread.
  if (!captureManager_.load()) return 0;
  // On sdk_thread, where the screen capture started by a preview or a publish runs its operations: a caller
  // that held the capture manager while it waited for them would deadlock against sdk_thread work waiting for
  // the manager.
  const int ret = invokeOnSdkThread<int>("ZRtcEngineImp::stopScreenCapture [CAPTURE]", [this] {
    // Read again here, because time has passed between the check on the caller's thread and this
    // task.
    ZRtcVideoCaptureManager* manager = captureManager_.load();
    return manager ? manager->StopScreenCapture() : 0;
  });
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::stopScreenCapture [CAPTURE] ret=" << ret;
  return ret;
}

// type is only logged. Without a camera the answer is 0, not the -1 of the camera controls below.
int ZRtcEngineImp::setCameraDeviceOrientation(int type, int orientation) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setCameraDeviceOrientation [CAPTURE] type=" << type
                   << " orientation=" << orientation;
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->SetDeviceOrientation(orientation) : 0;
}

// 0 without a manager; once one exists its answer is passed on, for example -7 while no screen
// capturer has been made.
int ZRtcEngineImp::setScreenCaptureOrientation(int type, int orientation) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::setScreenCaptureOrientation [CAPTURE] type=" << type
                   << " orientation=" << orientation;
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  return manager ? manager->SetScreenOrientation(orientation) : 0;
}

ZCameraCapturer* ZRtcEngineImp::existingCameraCapturer() {
  // The camera controls never make the capture manager: before the first capture start there is no camera.
  ZRtcVideoCaptureManager* manager = captureManager_.load();
  // Null has two causes: no manager yet, or a manager that has no camera capturer. The callers
  // below check for it and answer their own default.
  return manager ? manager->CameraCapturer() : nullptr;
}

// -1 means there is no capturer. Once a start has made one, even a start that failed, the call
// reaches it and only picks the camera for the next start.
int ZRtcEngineImp::switchCamera(bool front) {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->SwitchCamera(front) : -1;
}

// A 0 does not prove that the zoom changed: on a platform without zoom the capturer accepts the
// ratio and isCameraZoomSupported still answers false.
int ZRtcEngineImp::setCameraZoomRatio(float ratio) {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->SetZoomRatio(ratio) : -1;
}

// As with the zoom, ask isCameraTorchSupported whether there is a torch; the result here does not
// tell.
int ZRtcEngineImp::enableCameraTorch(bool on) {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->EnableTorch(on) : -1;
}

// The coordinates go on unchanged, so their range is for the capturer to decide.
int ZRtcEngineImp::setCameraFocusPosition(float x, float y) {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->SetFocusPosition(x, y) : -1;
}

int ZRtcEngineImp::enableCameraAutoFocus(bool on) {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->EnableAutoFocus(on) : -1;
}

// False covers two cases, a back camera and no camera capturer at all.
bool ZRtcEngineImp::isFrontCamera() {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera && camera->IsFrontCamera();
}

// Without a capturer the answer is false, so ask again after the camera has started.
bool ZRtcEngineImp::isCameraZoomSupported() {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera && camera->IsZoomSupported();
}

bool ZRtcEngineImp::isCameraTorchSupported() {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera && camera->IsTorchSupported();
}

// 1.0 is the factor that leaves the picture unchanged, so a caller that builds a zoom range from
// it gets no zoom instead of an invalid range.
float ZRtcEngineImp::getCameraZoomMaxRatio() {
  ZCameraCapturer* camera = existingCameraCapturer();
  return camera ? camera->GetMaxZoomRatio() : 1.0f;
}

}  // namespace ZRtcEngine
