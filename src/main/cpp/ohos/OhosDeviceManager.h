// The process-wide owner of the media engine's peer-connection factory: it builds the factory on first use
// with its network, worker and signaling threads, its audio device (the application-fed one in custom-audio
// mode, else the platform's) and its video codec factories (the pass-through encoder when the application
// publishes encoded video), and releases all of it after a leave or when a media option changes. Its state is
// guarded by one mutex; callers are sdk_thread (through the engine's platform wrapper) and the JavaScript
// thread. It also owns a camera and a screen video source with their tracks, an audio track and the camera and
// screen frame sources that feed the video sources; these go with the factory. The screen's state shares the
// one lock with the camera's: the JS thread, the binding's clean-up thread and sdk_thread all stop it.
#ifndef SRC_MAIN_CPP_OHOS_OHOSDEVICEMANAGER_H_
#define SRC_MAIN_CPP_OHOS_OHOSDEVICEMANAGER_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "ZEngine/i_rtc_engine_event_handler.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "sdk/ohos/ohos_video_source.h"
#include "src/main/cpp/ohos/njs_camera_capture.h"
#include "src/main/cpp/ohos/njs_screen_capture.h"
#include "src/main/cpp/ohos/ohos_video_source_wrapper.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {
class TaskQueueFactory;
class VideoDecoderFactory;
class VideoEncoderFactory;
namespace ios_adm {
class CustomAudioDeviceModule;
}  // namespace ios_adm
}  // namespace webrtc

namespace zrtc {
namespace ohos {

// Hands each mixed playout buffer of the custom audio device to the engine's room audio observer. Runs on
// the device's playout thread; the observer is swapped under the same lock, so it never changes mid-frame.
class AudioFrameObserver : public webrtc::RemoteAudioDataObserver {
 public:
  void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                            uint64_t channels, uint32_t sample_rate) override;

  void SetRoomAudioFrameObserver(ZRtcEngine::IRtcRoomAudioFrameObserver* observer);
  ZRtcEngine::IRtcRoomAudioFrameObserver* RoomAudioFrameObserver();

 private:
  std::recursive_mutex mutex_;
  ZRtcEngine::IRtcRoomAudioFrameObserver* room_audio_frame_observer_ = nullptr;
};

class OhosDeviceManager {
 public:
  static OhosDeviceManager* Inst();

  OhosDeviceManager();
  virtual ~OhosDeviceManager();
  OhosDeviceManager(const OhosDeviceManager&) = delete;
  OhosDeviceManager& operator=(const OhosDeviceManager&) = delete;

  // Applies the recorded media options, then returns the factory, building it when there is none. Null when
  // the factory cannot be built.
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> GetPeerConnectionFactory();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> CreatePeerConnectionFactory();
  // Records the options; a change while a factory exists releases it, so the next one is built with them.
  void SetMediaOptions(bool publishEncodedVideo, bool enableCustomAudioCapture);
  // Drops the factory, its audio device, the playout observer and the three threads.
  void ReleasePeerConnectionFactory();

  // The factory's audio device (building the factory first when there is none).
  rtc::scoped_refptr<webrtc::AudioDeviceModule> GetAudioDeviceModule();
  // The running factory's processing module; null while there is no factory (none is built for it).
  rtc::scoped_refptr<webrtc::AudioProcessing> RunningAudioProcessing();
  // The application-fed audio device of a factory built in custom-audio mode; null otherwise.
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> GetCustomAudioDeviceModule();
  // The playout observer of a factory built in custom-audio mode; null otherwise. Owned by the manager.
  AudioFrameObserver* GetAudioFrameObserver();

  // Whether the factories' connections also gather on loopback interfaces (off by default, as in a browser;
  // a room on a service of the same host needs it). Applies to factories built afterwards.
  void SetAllowLoopbackNetworks(bool allow);

  // A fresh camera source (an adapter behind a proxy on the factory's threads); nothing is kept.
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> createVideoSource();
  // The camera source, made once; its sink wrapper is bound to the camera frame source, now and at every start.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> createOHOSVideoSource();
  // A source of `is_screencast` kind: an adapter behind a proxy on the factory's threads, in a platform source.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> MakeSourceLocked(bool is_screencast);
  // The camera track and the audio track, each made once with the factory; null without a factory.
  rtc::scoped_refptr<webrtc::VideoTrackInterface> createVideoTrack(const std::string& label);
  rtc::scoped_refptr<webrtc::AudioTrackInterface> createAudioTrack(const std::string& label);
  // The processing options of a new audio source: the engine's defaults, or none of the processing while
  // the application feeds the audio (custom capture).
  cricket::AudioOptions AudioSourceOptions();
  // The manager makes no custom video source: both only log and give null.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> createCustomVideoSource();
  rtc::scoped_refptr<webrtc::VideoTrackInterface> createCustomVideoTrack(const std::string& label);

  // The screen source, made once with a new screen frame source bound to it (not started; see
  // startScreenCapture); the screen track made once with the factory; both go with stopScreenCapture.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> createOHOSScreenVideoSource();
  rtc::scoped_refptr<webrtc::VideoTrackInterface> createScreenVideoTrack(const std::string& label);
  // Replaces the screen frame source with a new one of 1920x1080 at 15 fps; no custom source is made.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> createCustomScreenSource();
  rtc::scoped_refptr<webrtc::VideoTrackInterface> createCustomScreenTrack(const std::string& label);
  // The screen frame source's state callback and start, under the manager's lock; false without a screen
  // frame source or when it does not start.
  bool registerScreenCaptureStateCallback(std::function<void(webrtc::CaptureState)> callback);
  bool startScreenCapture();
  bool hasScreenCapture();
  // Stops and drops the screen frame source, its source and track. Always true.
  bool stopScreenCapture();
  // The current platform screen capture (0: none), and a stop of that one only: a clean-up that comes late
  // must not stop a share started since.
  uint64_t screenCaptureId();
  bool stopScreenCaptureIf(uint64_t id);
  std::shared_ptr<ohosrtc::NJSScreenCapture> ScreenCapture();

  // The manager's own camera frame source. JS-thread calls and the factory's release on the SDK thread share
  // the manager's one lock. `deviceId` "front" picks the front camera, anything else the back one.
  bool startCameraCapture(const std::string& deviceId, int width, int height, int fps);
  bool stopCameraCapture();
  // 0 done or nothing to do, -1 refused or failed. The sinks of the old camera move to the new one in order.
  int switchCamera(bool isFront);
  bool startCapture();
  bool stopCapture();
  void destroyCapture();
  void onAppBackground();
  void onAppForeground();
  void pushExternalVideoFrame(int index, const webrtc::VideoFrame& frame);
  // The camera frame source, or null (tests bind sinks to it).
  std::shared_ptr<ohosrtc::NJSCameraCapture> CameraCapture();

  std::unique_ptr<webrtc::VideoEncoderFactory> makeVideoEncoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> makeVideoDecoderFactory();

 private:
  void ReleaseLocked();
  void ReleaseSourcesAndTracksLocked();
  void BindCameraSinkWrapperLocked();

  std::recursive_mutex mutex_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
  std::unique_ptr<rtc::Thread> network_thread_;
  std::unique_ptr<rtc::Thread> worker_thread_;
  std::unique_ptr<rtc::Thread> signaling_thread_;
  bool publish_encoded_video_ = false;
  bool enable_custom_audio_capture_ = false;
  std::unique_ptr<AudioFrameObserver> audio_frame_observer_;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> custom_audio_device_module_;
  bool allow_loopback_networks_ = false;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> camera_video_track_;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> camera_video_source_;
  // Never filled: the manager makes no custom source.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> custom_video_source_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> custom_video_track_;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> audio_track_;
  std::shared_ptr<ohosrtc::NJSCameraCapture> camera_capture_;
  // Bound to every new camera frame source; set by the video-source maker.
  std::shared_ptr<ohosrtc::OHOSVideoSourceWrapper> camera_sink_wrapper_;
  int width_ = 640;
  int height_ = 480;
  int fps_ = 30;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> screen_video_track_;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> screen_video_source_;
  // Never filled: the manager makes no custom screen source.
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> custom_screen_source_;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> custom_screen_track_;
  std::shared_ptr<ohosrtc::NJSScreenCapture> screen_capture_;
  uint64_t screen_capture_id_ = 0;
  bool is_front_camera_ = true;
  bool is_screen_capturing_ = false;
};

}  // namespace ohos
}  // namespace zrtc

#endif  // SRC_MAIN_CPP_OHOS_OHOSDEVICEMANAGER_H_
