/*
 * Builds and owns a PeerConnectionFactory with its threads and audio module, and runs the camera
 * and screen capturers. Frames go from a capturer through a source wrapper bound as its sink into
 * an OHOSVideoSource, and from there to the track the factory made for it. The factory, sources
 * and tracks are cached until released. One recursive mutex guards this state, so methods can call
 * each other under it; names ending in Locked expect it held. Teardown stops the capturers first,
 * then drops tracks and sources, then the factory, and the threads last.
 */
#include "src/main/cpp/ohos/OhosDeviceManager.h"

#include <utility>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "pc/video_track_source_proxy.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "sdk/ohos/ohos_video_source_adapter.h"
#include "src/main/cpp/ohos/ohos_video_source_wrapper.h"

namespace zrtc {
namespace ohos {
namespace {

// Created once and never destroyed: platform audio devices made with it may outlive a factory.
webrtc::TaskQueueFactory* DefaultTaskQueueFactory() {
  static webrtc::TaskQueueFactory* factory = webrtc::CreateDefaultTaskQueueFactory().release();
  return factory;
}

std::unique_ptr<rtc::Thread> StartThread(std::unique_ptr<rtc::Thread> thread, const char* name) {
  thread->SetName(name, nullptr);
  if (!thread->Start()) {
    RTC_LOG(LS_ERROR) << "Failed to start " << name;
    return nullptr;
  }
  return thread;
}

}  // namespace

// Wraps played-out samples in an AudioFrame for the room observer. The frame carries the caller's
// pointer without a copy, so the observer should use the data only during the call.
void AudioFrameObserver::OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel,
                                              uint64_t /*bytes_per_sample*/, uint64_t channels, uint32_t sample_rate) {
  if (!data) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!room_audio_frame_observer_) return;
  ZRtcEngine::AudioFrame frame;
  frame.codecType = 0;
  frame.data = data;
  frame.samples = samples_per_channel;
  frame.channels = channels;
  frame.sampleRate = static_cast<int32_t>(sample_rate);
  // Counts two bytes for a sample: 160 samples in 2 channels give 640.
  frame.dataSize = samples_per_channel * channels * 2;
  // Called with the mutex held, so once SetRoomAudioFrameObserver(nullptr) returns on another
  // thread, no call is running and none will follow. The mutex is recursive, so the observer may
  // change the registration from inside this call.
  room_audio_frame_observer_->onRoomAudioFrame(frame);
}

void AudioFrameObserver::SetRoomAudioFrameObserver(ZRtcEngine::IRtcRoomAudioFrameObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  room_audio_frame_observer_ = observer;
}

ZRtcEngine::IRtcRoomAudioFrameObserver* AudioFrameObserver::RoomAudioFrameObserver() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return room_audio_frame_observer_;
}

OhosDeviceManager* OhosDeviceManager::Inst() {
  // The initializer runs once even when threads race here, and the object is never deleted, so the
  // pointer stays valid until the process ends.
  static OhosDeviceManager* manager = [] {
    RTC_LOG(LS_INFO) << "OhosDeviceManager created";
    return new OhosDeviceManager();
  }();
  return manager;
}

OhosDeviceManager::OhosDeviceManager() = default;

OhosDeviceManager::~OhosDeviceManager() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (camera_capture_) {
    camera_capture_->StopCapture();
    camera_capture_.reset();
  }
  stopScreenCapture();
  ReleaseSourcesAndTracksLocked();
  ReleaseLocked();
  RTC_LOG(LS_INFO) << "OhosDeviceManager destroyed";
}

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> OhosDeviceManager::GetPeerConnectionFactory() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SetMediaOptions(publish_encoded_video_, enable_custom_audio_capture_);
  return CreatePeerConnectionFactory();
}

// Builds the factory on first use and returns the same one until it is released. A failed step
// runs ReleaseLocked, which clears the half-built parts, so the next call starts from nothing.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> OhosDeviceManager::CreatePeerConnectionFactory() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (peer_connection_factory_) return peer_connection_factory_;
  RTC_LOG(LS_INFO) << "Creating PeerConnectionFactory";

  // A thread that does not start leaves no factory: the callers log their own failure and go on.
  network_thread_ = StartThread(rtc::Thread::CreateWithSocketServer(), "network_thread");
  // Each start depends on the one before, so a null passes down the chain and testing the
  // signaling thread covers all three.
  worker_thread_ = network_thread_ ? StartThread(rtc::Thread::Create(), "worker_thread") : nullptr;
  signaling_thread_ = worker_thread_ ? StartThread(rtc::Thread::Create(), "signaling_thread") : nullptr;
  if (!signaling_thread_) {
    ReleaseLocked();
    return nullptr;
  }

  webrtc::PeerConnectionFactoryDependencies deps;
  // The factory gets plain pointers; the threads stay owned here and must outlive it, so
  // ReleaseLocked has to drop them after it.
  deps.network_thread = network_thread_.get();
  deps.worker_thread = worker_thread_.get();
  deps.signaling_thread = signaling_thread_.get();
  if (enable_custom_audio_capture_) {
    // Made before the module, which gets a plain pointer to it.
    audio_frame_observer_ = std::make_unique<AudioFrameObserver>();
    custom_audio_device_module_ =
        webrtc::ios_adm::CustomAudioDeviceModule::Create(16000, 1, 16000, 1, audio_frame_observer_.get());
    deps.adm = custom_audio_device_module_;
    RTC_LOG(LS_INFO) << "Using CustomAudioDeviceModule (enableCustomAudioCapture=true)";
  } else {
    custom_audio_device_module_ = nullptr;
    deps.adm =
        webrtc::AudioDeviceModule::Create(webrtc::AudioDeviceModule::kPlatformDefaultAudio, DefaultTaskQueueFactory());
    if (!deps.adm) {
      RTC_LOG(LS_ERROR) << "Failed to create OHOS AudioDeviceModule";
      ReleaseLocked();
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "Using OHOS AudioDeviceModule (enableCustomAudioCapture=false)";
  }
  if (publish_encoded_video_) {
    deps.video_encoder_factory = webrtc::CreateExternalVideoEncoderFactory();
    RTC_LOG(LS_INFO) << "Using ExternalVideoEncoderFactory (publishEncodedVideo=true)";
  } else {
    deps.video_encoder_factory = makeVideoEncoderFactory();
    RTC_LOG(LS_INFO) << "Using default video encoder factory (publishEncodedVideo=false)";
  }
  deps.video_decoder_factory = makeVideoDecoderFactory();

  // Echo cancellation, noise suppression, gain control and the high-pass filter; the factory applies the
  // voice engine's options to it as it starts and as the sent track or the SDK configuration changes.
  deps.audio_processing = webrtc::AudioProcessingBuilder().Create();
  deps.allow_loopback_networks = allow_loopback_networks_;
  peer_connection_factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  if (!peer_connection_factory_) {
    RTC_LOG(LS_ERROR) << "PeerConnectionFactory could not be built";
    ReleaseLocked();
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "PeerConnectionFactory created: " << peer_connection_factory_.get();
  return peer_connection_factory_;
}

// Stores the choices that pick the audio module and the video encoder factory. Both are fixed when
// a factory is built, so a real change releases the present one with its capturers, sources and
// tracks, and the next CreatePeerConnectionFactory uses the new values. Setting the same values
// again keeps everything.
void OhosDeviceManager::SetMediaOptions(bool publishEncodedVideo, bool enableCustomAudioCapture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool changed =
      publishEncodedVideo != publish_encoded_video_ || enableCustomAudioCapture != enable_custom_audio_capture_;
  publish_encoded_video_ = publishEncodedVideo;
  enable_custom_audio_capture_ = enableCustomAudioCapture;
  if (peer_connection_factory_ && changed) {
    RTC_LOG(LS_WARNING) << "OhosDeviceManager: media options changed after PCF created; "
                        << "publishEncodedVideo=" << publishEncodedVideo
                        << ", enableCustomAudioCapture=" << enableCustomAudioCapture;
    ReleasePeerConnectionFactory();
  }
}

// Tears down the factory and what depends on it, and leaves the manager ready to build again.
// Callers must give up their references to the factory and its tracks before this, since the
// threads end here.
void OhosDeviceManager::ReleasePeerConnectionFactory() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "OhosDeviceManager: releasing PeerConnectionFactory=" << peer_connection_factory_.get();
  // The camera frame source goes with the factory; the next start makes a new one.
  if (camera_capture_) {
    camera_capture_->StopCapture();
    camera_capture_.reset();
  }
  stopScreenCapture();
  ReleaseSourcesAndTracksLocked();
  ReleaseLocked();
  RTC_LOG(LS_INFO) << "OhosDeviceManager: PeerConnectionFactory released";
}

void OhosDeviceManager::ReleaseSourcesAndTracksLocked() {
  // Before the threads go: a source's proxy is bound to them. The next request makes new ones.
  camera_sink_wrapper_.reset();
  camera_video_track_ = nullptr;
  custom_video_track_ = nullptr;
  audio_track_ = nullptr;
  camera_video_source_ = nullptr;
  custom_video_source_ = nullptr;
}

void OhosDeviceManager::ReleaseLocked() {
  // The module is reference counted and can outlive this release, so its plain pointer to the
  // observer is cleared before the observer is destroyed.
  if (custom_audio_device_module_ && audio_frame_observer_) custom_audio_device_module_->setObserver(nullptr);
  custom_audio_device_module_ = nullptr;
  peer_connection_factory_ = nullptr;
  audio_frame_observer_.reset();
  // Reverse order of start; the factory that used them is gone.
  signaling_thread_.reset();
  worker_thread_.reset();
  network_thread_.reset();
}

// Only looks: without a factory it returns null and builds nothing, unlike GetAudioDeviceModule,
// which builds the factory when needed.
rtc::scoped_refptr<webrtc::AudioProcessing> OhosDeviceManager::RunningAudioProcessing() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return peer_connection_factory_ ? peer_connection_factory_->GetAudioProcessing() : nullptr;
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> OhosDeviceManager::GetAudioDeviceModule() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CreatePeerConnectionFactory();
  return peer_connection_factory_ ? peer_connection_factory_->GetAudioDeviceModule() : nullptr;
}

rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> OhosDeviceManager::GetCustomAudioDeviceModule() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return custom_audio_device_module_;
}

AudioFrameObserver* OhosDeviceManager::GetAudioFrameObserver() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return audio_frame_observer_.get();
}

// Read while a factory is built, so a change reaches only the next one; unlike SetMediaOptions,
// this does not release the present factory.
void OhosDeviceManager::SetAllowLoopbackNetworks(bool allow) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  allow_loopback_networks_ = allow;
}

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> OhosDeviceManager::createVideoSource() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without a factory there are no threads yet: the proxy then runs its calls on the caller's thread.
  return webrtc::VideoTrackSourceProxy::Create(signaling_thread_.get(), worker_thread_.get(),
                                               ohoswebrtc::OHOSVideoTrackSourceAdapter::Create(false));
}

// Stacks three layers: an adapter, a proxy that moves calls onto the factory's threads, and the
// OHOSVideoSource that callers hold.
rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> OhosDeviceManager::MakeSourceLocked(bool is_screencast) {
  // Without a factory there are no threads yet: the proxy then runs its calls on the caller's thread.
  return rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource>(new rtc::RefCountedObject<ohoswebrtc::OHOSVideoSource>(
      webrtc::VideoTrackSourceProxy::Create(signaling_thread_.get(), worker_thread_.get(),
                                            ohoswebrtc::OHOSVideoTrackSourceAdapter::Create(is_screencast))));
}

// Makes the camera source and its sink wrapper together, once. If a camera capturer exists, the
// wrapper is bound at once; otherwise startCameraCapture binds it, so either order works.
rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> OhosDeviceManager::createOHOSVideoSource() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (camera_video_source_) return camera_video_source_;
  camera_video_source_ = MakeSourceLocked(false);
  camera_sink_wrapper_ = std::make_shared<ohosrtc::OHOSVideoSourceWrapper>(camera_video_source_);
  BindCameraSinkWrapperLocked();
  return camera_video_source_;
}

// The label counts only when the track is made; later calls return the cached track whatever label
// they pass. Without a factory the result is null, but the source stays cached and a later call
// can add the track.
rtc::scoped_refptr<webrtc::VideoTrackInterface> OhosDeviceManager::createVideoTrack(const std::string& label) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (camera_video_track_) return camera_video_track_;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> source = createOHOSVideoSource();
  if (peer_connection_factory_) {
    camera_video_track_ = peer_connection_factory_->CreateVideoTrack(label, source->GetSource().get());
    RTC_LOG(LS_INFO) << "VideoTrack created: " << label;
  }
  return camera_video_track_;
}

cricket::AudioOptions OhosDeviceManager::AudioSourceOptions() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cricket::AudioOptions options;
  // The application's own PCM (custom capture) has no microphone or speaker of ours behind it: it is sent
  // as pushed, without the echo canceller, noise suppression, gain control or filter.
  if (enable_custom_audio_capture_) {
    options.echo_cancellation = options.noise_suppression = options.auto_gain_control = options.highpass_filter =
        options.typing_detection = options.noise_suppression_ex = false;
  }
  return options;
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> OhosDeviceManager::createAudioTrack(const std::string& label) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (audio_track_) return audio_track_;
  // Does not build a factory itself. The null is not cached, so a later call can succeed once a
  // factory exists.
  if (!peer_connection_factory_) return nullptr;
  rtc::scoped_refptr<webrtc::AudioSourceInterface> source =
      peer_connection_factory_->CreateAudioSource(AudioSourceOptions());
  audio_track_ = peer_connection_factory_->CreateAudioTrack(label, source.get());
  RTC_LOG(LS_INFO) << "AudioTrack created: " << label;
  return audio_track_;
}

rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> OhosDeviceManager::createCustomVideoSource() {
  RTC_LOG(LS_INFO) << "createCustomVideoSource called";
  return nullptr;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> OhosDeviceManager::createCustomVideoTrack(
    const std::string& /*label*/) {
  RTC_LOG(LS_INFO) << "createCustomVideoSource called";
  return nullptr;
}

// Makes the screen source together with the capturer that feeds it. This method does not start the
// capture; startScreenCapture does.
rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> OhosDeviceManager::createOHOSScreenVideoSource() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (screen_video_source_) return screen_video_source_;
  screen_video_source_ = MakeSourceLocked(true);
  // The wrapper is kept by the frame source alone.
  auto wrapper = std::make_shared<ohosrtc::OHOSVideoSourceWrapper>(screen_video_source_);
  // The capturer gets plain pointers to the factory and the worker thread, so it has to go before
  // they do; ReleasePeerConnectionFactory keeps that order.
  screen_capture_ = std::make_shared<ohosrtc::NJSScreenCapture>(1920, 1080, 15, peer_connection_factory_.get(),
                                                                worker_thread_.get());
  // Marks this capturer as a new one, so stopScreenCaptureIf can tell it from an earlier one.
  ++screen_capture_id_;
  screen_capture_->BindSink(wrapper);
  // Set before the capture starts; from here switchCamera refuses until stopScreenCapture or
  // startCameraCapture clears the flag.
  is_screen_capturing_ = true;
  return screen_video_source_;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> OhosDeviceManager::createScreenVideoTrack(const std::string& label) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (screen_video_track_) return screen_video_track_;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> source = createOHOSScreenVideoSource();
  if (peer_connection_factory_) {
    screen_video_track_ = peer_connection_factory_->CreateVideoTrack(label, source->GetSource().get());
    RTC_LOG(LS_INFO) << "VideoTrack created: " << label;
  }
  return screen_video_track_;
}

rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> OhosDeviceManager::createCustomScreenSource() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "createCustomScreenSource called";
  // The earlier frame source is dropped; its capturer stops itself as it goes.
  screen_capture_ = std::make_shared<ohosrtc::NJSScreenCapture>(1920, 1080, 15, peer_connection_factory_.get(),
                                                                worker_thread_.get());
  ++screen_capture_id_;
  return nullptr;
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> OhosDeviceManager::createCustomScreenTrack(
    const std::string& /*label*/) {
  createCustomScreenSource();
  return nullptr;
}

// The callback goes to the present capturer and is not carried over to a new one, so it has to be
// registered again after the capturer is replaced.
bool OhosDeviceManager::registerScreenCaptureStateCallback(std::function<void(webrtc::CaptureState)> callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!screen_capture_) return false;
  screen_capture_->RegisterStateCallback(std::move(callback));
  return true;
}

bool OhosDeviceManager::startScreenCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return screen_capture_ && screen_capture_->StartCapture();
}

bool OhosDeviceManager::hasScreenCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return screen_capture_ != nullptr;
}

uint64_t OhosDeviceManager::screenCaptureId() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return screen_capture_ ? screen_capture_id_ : 0;
}

// Lets a caller stop only the capture it knows. With id 4 in hand and capturer 5 in place, it
// returns false and leaves 5 alone. The comparison and the stop share one lock, so the capturer
// cannot be replaced in between.
bool OhosDeviceManager::stopScreenCaptureIf(uint64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!screen_capture_ || id != screen_capture_id_) {
    RTC_LOG(LS_INFO) << "stopScreenCaptureIf: capture " << id << " is gone, the current one stays";
    return false;
  }
  return stopScreenCapture();
}

// May be called with no capturer, and then only clears the cached state; the result is true either
// way. The track and source are dropped, so the next createScreenVideoTrack makes a new source
// with a new capturer.
bool OhosDeviceManager::stopScreenCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "stopScreenCapture called";
  if (screen_capture_) {
    screen_capture_->StopCapture();
    screen_capture_.reset();
    RTC_LOG(LS_INFO) << "Screen capture stopped";
  }
  screen_video_track_ = nullptr;
  screen_video_source_ = nullptr;
  custom_screen_track_ = nullptr;
  custom_screen_source_ = nullptr;
  is_screen_capturing_ = false;
  return true;
}

std::shared_ptr<ohosrtc::NJSScreenCapture> OhosDeviceManager::ScreenCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return screen_capture_;
}

// Called when the camera starts and when the source is made, so whichever comes second joins the
// two; before that it does nothing.
void OhosDeviceManager::BindCameraSinkWrapperLocked() {
  if (!camera_capture_ || !camera_sink_wrapper_) return;
  // Bound once: a restart of a running camera keeps its sinks, and a second binding would hand the source
  // every frame twice.
  for (const auto& sink : camera_capture_->Sinks())
    if (sink == camera_sink_wrapper_) return;
  camera_capture_->BindSink(camera_sink_wrapper_);
}

std::unique_ptr<webrtc::VideoEncoderFactory> OhosDeviceManager::makeVideoEncoderFactory() {
  return webrtc::CreateBuiltinVideoEncoderFactory();
}

std::unique_ptr<webrtc::VideoDecoderFactory> OhosDeviceManager::makeVideoDecoderFactory() {
  return webrtc::CreateBuiltinVideoDecoderFactory();
}

}  // namespace ohos
}  // namespace zrtc

namespace zrtc {
namespace ohos {

// Starts the camera and joins it to the camera source if there is one. True means that a camera id
// was found and a start was requested.
bool OhosDeviceManager::startCameraCapture(const std::string& deviceId, int width, int height, int fps) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "startCameraCapture: deviceId=" << deviceId << ", width=" << width << ", height=" << height
                   << ", fps=" << fps;
  width_ = width;
  height_ = height;
  fps_ = fps;
  // Only the exact text front selects the front camera; another id, such as back, selects the
  // other.
  const bool front = deviceId == "front";
  is_screen_capturing_ = false;
  const std::string camera_id = ohosrtc::NJSCameraCapture::GetCameraDeviceId(front);
  RTC_LOG(LS_INFO) << "GetCameraDeviceId: " << camera_id;
  if (camera_id.empty()) {
    // The camera that runs stays the one the flag names, so a later switch is judged right.
    RTC_LOG(LS_INFO) << "startCameraCapture: camera_id is empty, abort";
    return false;
  }
  is_front_camera_ = front;
  if (camera_capture_) {
    camera_capture_->StartCapture();
    RTC_LOG(LS_INFO) << "startCameraCapture: restarted existing capturer";
  } else {
    camera_capture_ = std::make_shared<ohosrtc::NJSCameraCapture>(width_, height_, fps_, camera_id);
    camera_capture_->StartCapture();
    RTC_LOG(LS_INFO) << "startCameraCapture: created new capturer and started";
  }
  BindCameraSinkWrapperLocked();
  return true;
}

// Unlike stopCapture, this unbinds the sinks and drops the capturer. The source, its wrapper and
// the track stay, so the next startCameraCapture feeds the same source again. Without a capturer
// it returns true, as there is nothing to stop.
bool OhosDeviceManager::stopCameraCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!camera_capture_) return true;
  camera_capture_->ClearSinks();
  camera_capture_->StopCapture();
  camera_capture_.reset();
  RTC_LOG(LS_INFO) << "Camera capture stopped";
  return true;
}

// Replaces the capturer with one for the requested camera and moves the sinks over, so the track
// goes on with the same source. Returns 0 on success or when nothing had to change, and -1 on
// failure.
int OhosDeviceManager::switchCamera(bool isFront) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "switchCamera: isFront=" << isFront;
  if (is_screen_capturing_) {
    RTC_LOG(LS_INFO) << "Cannot switch camera during screen capture";
    return -1;
  }
  // The capturer test matters after a failed start: the flag already names the wanted camera but
  // no capturer exists, so a second call must go on instead of returning 0.
  if (is_front_camera_ == isFront && camera_capture_) {
    RTC_LOG(LS_INFO) << "switchCamera: already in the requested camera, skip";
    return 0;
  }
  // Looked up before the old capturer is stopped, so a missing camera leaves the running one as it
  // is.
  const std::string camera_id = ohosrtc::NJSCameraCapture::GetCameraDeviceId(isFront);
  if (camera_id.empty()) {
    RTC_LOG(LS_INFO) << "switchCamera: target camera_id is empty, abort";
    return -1;
  }
  ohosrtc::NJSCameraCapture::SinkList sinks;
  if (camera_capture_) {
    sinks = camera_capture_->Sinks();
    RTC_LOG(LS_INFO) << "switchCamera: saved " << sinks.size() << " sinks from old capturer";
    camera_capture_->StopCapture();
    camera_capture_.reset();
    RTC_LOG(LS_INFO) << "switchCamera: old cameraCapturer destroyed";
  }
  is_front_camera_ = isFront;
  camera_capture_ = std::make_shared<ohosrtc::NJSCameraCapture>(width_, height_, fps_, camera_id);
  // The sinks go in before the start so that the first frames have somewhere to go. Without old
  // sinks, the camera source's wrapper is bound if it exists.
  if (!sinks.empty()) {
    camera_capture_->SetSinks(sinks);
    RTC_LOG(LS_INFO) << "switchCamera: re-used " << sinks.size() << " sinks from old capturer";
  } else if (camera_sink_wrapper_) {
    camera_capture_->BindSink(camera_sink_wrapper_);
    RTC_LOG(LS_INFO) << "switchCamera: bind video source sink (fallback)";
  }
  if (!camera_capture_->StartCapture()) {
    RTC_LOG(LS_INFO) << "switchCamera: StartCapture failed";
    camera_capture_.reset();
    return -1;
  }
  RTC_LOG(LS_INFO) << "switchCamera: success, switched to " << (isFront ? "front" : "back");
  return 0;
}

bool OhosDeviceManager::startCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!camera_capture_) {
    RTC_LOG(LS_INFO) << "No camera capturer available";
    return false;
  }
  if (!camera_capture_->StartCapture()) return false;
  RTC_LOG(LS_INFO) << "Capture started";
  return true;
}

// Keeps the capturer, so startCapture can start it again. Without one it returns false, where
// stopCameraCapture returns true.
bool OhosDeviceManager::stopCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!camera_capture_) return false;
  camera_capture_->StopCapture();
  RTC_LOG(LS_INFO) << "Capture stopped";
  return true;
}

void OhosDeviceManager::destroyCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!camera_capture_) return;
  camera_capture_->StopCapture();
  camera_capture_.reset();
}

void OhosDeviceManager::onAppBackground() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "onAppBackground: pause camera capture (keep sinks)";
  // Pausing leaves camera_capture_ in place, so onAppForeground resumes the same capturer; without
  // one, both calls do nothing.
  if (camera_capture_) camera_capture_->PauseCapture();
}

void OhosDeviceManager::onAppForeground() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "onAppForeground: resume camera capture";
  if (camera_capture_) camera_capture_->ResumeCapture();
}

void OhosDeviceManager::pushExternalVideoFrame(int index, const webrtc::VideoFrame& /*frame*/) {
  RTC_LOG(LS_INFO) << "pushExternalVideoFrame: index=" << index;
}

// Null when no camera capturer exists. Otherwise the caller shares ownership, so a switch or stop
// here does not destroy the object while the caller holds it.
std::shared_ptr<ohosrtc::NJSCameraCapture> OhosDeviceManager::CameraCapture() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return camera_capture_;
}

}  // namespace ohos
}  // namespace zrtc
