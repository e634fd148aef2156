/*
 * Opens one camera chosen by id and runs it through an OpenHarmony capture session into a surface,
 * either one backed by a GL texture or one belonging to an image receiver. Open looks up the
 * camera, its output profiles and its sensor angle; StartCapture then builds input, output and
 * session in that order, and ReleaseCapture takes them down so that the next start builds them
 * again. In texture mode the native image signals each new picture, which is latched into the
 * texture, wrapped as a rotated VideoFrame and delivered. Camera status changes reach the module
 * through a registry shared across the process and guarded by its mutex.
 */
#include "modules/video_capture/ohos/video_capture_ohos.h"

#define GL_GLEXT_PROTOTYPES
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "api/video/video_frame.h"
#include "common_video/ohos/egl_render_context.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "modules/video_capture/ohos/display_manager_ohos.h"
#include "modules/video_capture/ohos/image_receiver_registry.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

// Frame rotation for the display's rotation index 0..3 when the rotation follows the display.
constexpr int32_t kDisplayRotationDegrees[4] = {0, 270, 180, 90};

// This and the five callbacks after it only log. They touch no module state, so an output error
// reported here does not clear running_ or stop the session. OutputCreate registers the set that
// matches the output it made.
void PreviewOutputOnFrameStart(Camera_PreviewOutput* output) {
  RTC_LOG(LS_INFO) << "PreviewOutputOnFrameStart previewOutput: " << output;
}
void PreviewOutputOnFrameEnd(Camera_PreviewOutput* output, int32_t frameCount) {
  RTC_LOG(LS_INFO) << "PreviewOutputOnFrameEnd previewOutput: " << output << " ,frameCount: " << frameCount;
}
void PreviewOutputOnError(Camera_PreviewOutput* output, Camera_ErrorCode code) {
  RTC_LOG(LS_ERROR) << "PreviewOutputOnError previewOutput: " << output << " ,errorCode: " << code;
}
void VideoOutputOnFrameStart(Camera_VideoOutput* output) {
  RTC_LOG(LS_INFO) << "VideoOutputOnFrameStart videoOutput: " << output;
}
void VideoOutputOnFrameEnd(Camera_VideoOutput* output, int32_t frameCount) {
  RTC_LOG(LS_INFO) << "VideoOutputOnFrameEnd videoOutput: " << output << " ,frameCount: " << frameCount;
}
void VideoOutputOnError(Camera_VideoOutput* output, Camera_ErrorCode code) {
  RTC_LOG(LS_ERROR) << "VideoOutputOnError videoOutput: " << output << " ,errorCode: " << code;
}

// Closest format-1003 profile by the rule both output kinds share; the first of the list when none covers
// the request.
template <typename Profile>
const Profile* ClosestProfile(Profile* const* profiles, uint32_t count, uint32_t width, uint32_t height) {
  // An empty list yields null, which OutputCreate turns into a failed start.
  if (!profiles || count == 0) return nullptr;
  const Profile* best = nullptr;
  double best_aspect = std::numeric_limits<double>::max();
  uint32_t best_area = std::numeric_limits<uint32_t>::max();
  // A requested height of 0 would divide by zero, so the wanted aspect becomes 0 and the narrowest
  // covering profile wins.
  const double asked_aspect = height ? static_cast<double>(width) / height : 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const Profile* p = profiles[i];
    // Profiles in another pixel format are passed over here, even when their size would match
    // exactly.
    if (!p || p->format != CAMERA_FORMAT_YUV_420_SP) continue;
    if (p->size.width == width && p->size.height == height) return p;
    // A candidate must be at least as large as the request in both directions, so the choice never
    // scales up. The zero-height test protects the division below, since a request of height 0
    // would let such a profile through.
    if (p->size.width < width || p->size.height < height || p->size.height == 0) continue;
    const double aspect = std::fabs(asked_aspect - static_cast<double>(p->size.width) / p->size.height);
    const uint32_t a = p->size.width * p->size.height;
    const uint32_t b = width * height;
    // The areas are unsigned, so the smaller is taken from the larger; a plain difference could
    // wrap round to a huge value.
    const uint32_t area = a > b ? a - b : b - a;
    // Aspect ratio decides first and area only breaks ties. For 1280x720 with 1440x1080, 2560x1440
    // and 1920x1080 on offer, the first is 0.44 off in aspect, the other two are 0 off, and
    // 1920x1080 wins because its area is nearer.
    if (aspect < best_aspect || (aspect == best_aspect && area < best_area)) {
      best = p;
      best_aspect = aspect;
      best_area = area;
    }
  }
  // The fallback entry is taken unchecked: it can be smaller than the request or in another
  // format. It can also be a null entry, so callers still test the result.
  return best ? best : profiles[0];
}

}  // namespace

// Builds a module in texture mode without automatic rotation and opens the camera at once. When
// Open fails, the scoped reference drops the half-opened module, and its destructor releases
// whatever Open had acquired by then.
rtc::scoped_refptr<VideoCaptureModule> VideoCaptureImpl::Create(const char* deviceUniqueIdUTF8) {
  if (!deviceUniqueIdUTF8) return nullptr;
  rtc::scoped_refptr<VideoCaptureOhos> module(
      new rtc::RefCountedObject<VideoCaptureOhos>(kCaptureModeTexture, false));
  if (module->Open(deviceUniqueIdUTF8) != 0) return nullptr;
  return module;
}

// Fills in the callback tables before Open registers them, and publishes this object as the
// registry's current module, replacing any module constructed earlier. The display manager is
// initialised only when rotation is to follow the display.
VideoCaptureOhos::VideoCaptureOhos(int32_t capture_mode, bool enable_auto_rotation)
    : capture_mode_(capture_mode), enable_auto_rotation_(enable_auto_rotation) {
  if (enable_auto_rotation_) DisplayManagerOhos::GetInstance()->Init();
  RTC_LOG(LS_INFO) << "Ctor enable_auto_rotation:" << enable_auto_rotation_;
  manager_callbacks_.onCameraStatus = &VideoCaptureOhos::CameraManagerStatusCallback;
  input_callbacks_.onError = &VideoCaptureOhos::OnCameraInputError;
  ImageReceiverRegistry& registry = ImageReceiverRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.current_module = this;
}

// Tears down in dependency order: first out of the registry, then the capture, then the lists
// obtained from the camera manager, and last the manager's callback. The manager pointer has to
// stay set until the end, because the delete calls and the unregistering all need it.
VideoCaptureOhos::~VideoCaptureOhos() {
  RTC_LOG(LS_INFO) << "~VideoCaptureOhos " << this;
  {
    // The status callback reads the current module under this mutex, so it never sees a freed one.
    ImageReceiverRegistry& registry = ImageReceiverRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A module constructed later may have taken the slot; clearing it without this test would cut
    // that one off from status changes.
    if (registry.current_module == this) registry.current_module = nullptr;
  }
  // Runs after the registry lock is released, so the mutex is not held across the calls that stop
  // the camera. StopCapture returns early when a stop call fails, which is why the release is
  // repeated below.
  StopCapture();
  // A stop that failed still leaves nothing behind.
  ReleaseCapture();
  ReleaseImageReceiver();
  if (output_capability_ && camera_manager_)
    OH_CameraManager_DeleteSupportedCameraOutputCapability(camera_manager_, output_capability_);
  // The two profile pointers point into this capability's lists, so they are cleared along with
  // it.
  output_capability_ = nullptr;
  preview_profile_ = nullptr;
  video_profile_ = nullptr;
  if (cameras_ && camera_manager_) OH_CameraManager_DeleteSupportedCameras(camera_manager_, cameras_, camera_count_);
  cameras_ = nullptr;
  camera_count_ = 0;
  if (camera_manager_) OH_CameraManager_UnregisterCallback(camera_manager_, &manager_callbacks_);
  camera_manager_ = nullptr;
  camera_index_ = 0;
  render_context_.reset();
}

// Prepares everything that does not depend on the requested size and returns 0 on success. A
// failure part way leaves the acquired pieces in the members, where the destructor finds them.
int32_t VideoCaptureOhos::Open(const char* deviceUniqueId) {
  RTC_LOG(LS_INFO) << "Open device: " << (deviceUniqueId ? deviceUniqueId : "");
  if (!deviceUniqueId) return -1;
  device_unique_id_ = deviceUniqueId;
  Camera_ErrorCode ret = OH_Camera_GetCameraManager(&camera_manager_);
  if (ret != CAMERA_OK || !camera_manager_) {
    RTC_LOG(LS_ERROR) << "Open OH_Camera_GetCameraManager failed! ret: " << ret;
    camera_manager_ = nullptr;
    return -1;
  }
  // The manager is given the address of a member, so the table must stay in place until the
  // destructor unregisters it with the same pointer.
  OH_CameraManager_RegisterCallback(camera_manager_, &manager_callbacks_);
  ret = OH_CameraManager_GetSupportedCameras(camera_manager_, &cameras_, &camera_count_);
  if (ret != CAMERA_OK || !cameras_ || camera_count_ == 0) {
    RTC_LOG(LS_ERROR) << "Open OH_CameraManager_GetSupportedCameras failed! ret: " << ret;
    return -1;
  }
  bool found = false;
  for (uint32_t i = 0; i < camera_count_; ++i) {
    // Entries without an id are skipped, since strcmp must not be given null.
    if (cameras_[i].cameraId && std::strcmp(cameras_[i].cameraId, deviceUniqueId) == 0) {
      camera_index_ = i;
      found = true;
      break;
    }
  }
  // Opening some other camera than the one asked for would publish the wrong picture.
  if (!found) {
    RTC_LOG(LS_ERROR) << "Open no camera with id " << deviceUniqueId;
    return -1;
  }
  const Camera_Device& camera = cameras_[camera_index_];
  RTC_LOG(LS_INFO) << "cameraId: " << camera.cameraId << " ,cameraPosition: " << camera.cameraPosition
                   << " ,cameraType: " << camera.cameraType << " ,connectionType: " << camera.connectionType;
  ret = OH_CameraManager_GetSupportedCameraOutputCapability(camera_manager_, &cameras_[camera_index_],
                                                            &output_capability_);
  if (ret != CAMERA_OK || !output_capability_) {
    RTC_LOG(LS_ERROR) << "Open OH_CameraManager_GetSupportedCameraOutputCapability failed! ret: " << ret;
    output_capability_ = nullptr;
    return -1;
  }
  // Only the list that matches the chosen output kind matters. An empty one is refused here,
  // before any input is opened, because no profile could be picked from it later.
  if (use_video_output_ ? output_capability_->videoProfilesSize == 0
                        : output_capability_->previewProfilesSize == 0) {
    RTC_LOG(LS_ERROR) << (use_video_output_ ? "CameraVideoCapturer::Open videoProfilesSize <= 0"
                                            : "Open previewProfilesSize <= 0");
    return -1;
  }
  // A failure here is only logged and does not stop the opening; frames are then rotated with
  // whatever angle sensor_orientation_ already holds.
  UpdateSensorOrientation();
  // The input is opened already at this point, so the first StartCapture finds camera_input_ set
  // and goes straight on to the output.
  return CameraInputCreateAndOpen();
}

// Reads the mounting angle of the selected camera, so camera_index_ must be settled first.
// GetFrameRotation adds the stored value to the rotation of every frame.
void VideoCaptureOhos::UpdateSensorOrientation() {
  if (!cameras_) {
    RTC_LOG(LS_ERROR) << "UpdateSensorOrientation cameras_ null";
    return;
  }
  uint32_t degrees = 0;
  const Camera_ErrorCode ret = OH_CameraDevice_GetCameraOrientation(&cameras_[camera_index_], &degrees);
  if (ret != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "UpdateSensorOrientation OH_CameraDevice_GetCameraOrientation failed! ret: " << ret;
    return;
  }
  sensor_orientation_ = degrees;
  RTC_LOG(LS_INFO) << "UpdateSensorOrientation " << sensor_orientation_;
}

// Creates the input for the selected camera, hooks up the error callback and opens it. Called by
// Open, and by StartCapture when an earlier release has dropped the input.
int32_t VideoCaptureOhos::CameraInputCreateAndOpen() {
  RTC_LOG(LS_INFO) << "CameraInputCreateAndOpen";
  Camera_ErrorCode ret = OH_CameraManager_CreateCameraInput(camera_manager_, &cameras_[camera_index_], &camera_input_);
  if (ret != CAMERA_OK || !camera_input_) {
    RTC_LOG(LS_ERROR) << "CameraInputCreateAndOpen OH_CameraManager_CreateCameraInput failed! ret: " << ret;
    camera_input_ = nullptr;
    // A call that reports success but yields no input must not come back as 0, or the caller would
    // carry on without one.
    return ret != CAMERA_OK ? ret : -1;
  }
  OH_CameraInput_RegisterCallback(camera_input_, &input_callbacks_);
  ret = OH_CameraInput_Open(camera_input_);
  if (ret != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "CameraInputCreateAndOpen OH_CameraInput_Open failed! ret: " << ret;
    return ret;
  }
  return 0;
}

// Undoes CameraInputCreateAndOpen in reverse: callback off, close, release. A failing step is
// logged and the next one still runs, and the pointer is cleared in any case so that the next
// start creates a new input.
void VideoCaptureOhos::CameraInputRelease() {
  RTC_LOG(LS_INFO) << "CameraInputRelease";
  if (!camera_input_) return;
  OH_CameraInput_UnregisterCallback(camera_input_, &input_callbacks_);
  Camera_ErrorCode ret = OH_CameraInput_Close(camera_input_);
  if (ret != CAMERA_OK) RTC_LOG(LS_ERROR) << "CameraInputRelease OH_CameraInput_Close failed! ret: " << ret;
  ret = OH_CameraInput_Release(camera_input_);
  if (ret != CAMERA_OK) RTC_LOG(LS_ERROR) << "CameraInputRelease OH_CameraInput_Release failed! ret: " << ret;
  camera_input_ = nullptr;
}

// Builds whatever is still missing and starts the stream. The null tests let it reuse the input
// that Open prepared. running_ is set only after the last start call has succeeded.
int32_t VideoCaptureOhos::StartCapture(const VideoCaptureCapability& capability) {
  // Stored even when the camera is already running. In that case only the frame logging interval
  // follows the new maxFPS; the output keeps its size until a stop and a new start.
  requested_capability_ = capability;
  RTC_LOG(LS_INFO) << "StartCapture width: " << capability.width << " , height: " << capability.height
                   << " , fps: " << capability.maxFPS;
  if (running_) {
    RTC_LOG(LS_WARNING) << "StartCapture camera is already running ";
    return 0;
  }
  // Reads and clears the flag in one step, so a system stop is handled by exactly one start.
  if (stopped_by_system_.exchange(false)) {
    // The session the system stopped is stale; start from a fresh input, output and session.
    ReleaseCapture();
  }
  // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295, which no
  // profile could cover. With 0 every profile is large enough.
  const uint32_t width = capability.width > 0 ? static_cast<uint32_t>(capability.width) : 0;
  const uint32_t height = capability.height > 0 ? static_cast<uint32_t>(capability.height) : 0;
  // Buffer mode needs its receiver before the output is created, because OutputCreate reads
  // receiver_surface_id_. ReleaseCapture drops the receiver, so this step is repeated on each
  // start.
  if (capture_mode_ == kCaptureModeBuffer && GetImageReceiverSurfaceID(width, height) != 0) return -1;
  if (!camera_input_) {
    const int32_t ret = CameraInputCreateAndOpen();
    if (ret != 0) return ret;
  }
  int32_t ret = 0;
  if (use_video_output_) {
    if (!video_output_) ret = VideoOutputCreate(width, height);
  } else if (!preview_output_) {
    ret = PreviewOutputCreate(width, height);
  }
  if (ret != 0) return ret;
  // Comes after input and output, since the session is configured with both.
  if (!capture_session_) {
    ret = CaptureSessionCreate();
    if (ret != 0) return ret;
  }
  RTC_LOG(LS_INFO) << "StartCapture OH_CaptureSession_Start";
  Camera_ErrorCode code = OH_CaptureSession_Start(capture_session_);
  if (code != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "StartCapture OH_CaptureSession_Start failed! ret: " << code;
    return code;
  }
  // A video output has a start call of its own, made once the session runs; a preview output needs
  // none.
  if (video_output_) {
    code = OH_VideoOutput_Start(video_output_);
    if (code != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "Start OH_VideoOutput_Start failed! ret: " << code;
      return code;
    }
  }
  RTC_LOG(LS_INFO) << "StartCapture success";
  running_ = true;
  return 0;
}

// Stops the stream in the reverse order of the start, the video output before the session, and
// then releases everything. If a stop call fails, its code is returned at once, and running_ and
// all resources stay as they were. With nothing built it simply returns 0.
int32_t VideoCaptureOhos::StopCapture() {
  RTC_LOG(LS_INFO) << "StopCapture";
  if (video_output_) {
    const Camera_ErrorCode ret = OH_VideoOutput_Stop(video_output_);
    if (ret != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "Stop OH_VideoOutput_Stop failed! ret: " << ret;
      return ret;
    }
  }
  if (capture_session_) {
    const Camera_ErrorCode ret = OH_CaptureSession_Stop(capture_session_);
    if (ret != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "StopCapture failed! ret: " << ret;
      return ret;
    }
  }
  running_ = false;
  ReleaseCapture();
  return 0;
}

// Drops output, input, session and receiver without stopping them first, and logs errors instead
// of returning them. Each part copes with having nothing to release, so repeated calls are
// harmless; the destructor relies on that.
void VideoCaptureOhos::ReleaseCapture() {
  running_ = false;
  if (use_video_output_)
    VideoOutputRelease();
  else
    PreviewOutputRelease();
  CameraInputRelease();
  CaptureSessionRelease();
  // No receiver outlives the capture that fed it.
  ReleaseImageReceiver();
}

// Clearing the pointer is what makes the next StartCapture configure a new session around the new
// input and output.
void VideoCaptureOhos::CaptureSessionRelease() {
  if (!capture_session_) return;
  RTC_LOG(LS_INFO) << "CaptureSessionRelease";
  const Camera_ErrorCode ret = OH_CaptureSession_Release(capture_session_);
  if (ret != CAMERA_OK) RTC_LOG(LS_ERROR) << "CaptureSessionRelease OH_CaptureSession_Release failed! ret: " << ret;
  capture_session_ = nullptr;
}

// Accepts only the four right angles and keeps the old value otherwise. The angle takes effect
// with the next frame, but with automatic rotation on, a valid display rotation takes its place.
int32_t VideoCaptureOhos::SetCaptureRotation(int32_t degrees) {
  RTC_LOG(LS_INFO) << "SetCaptureRotation " << degrees;
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return -1;
  capture_rotation_ = degrees;
  return 0;
}

// Picks the supported frame rate range that suits fps best and applies it to the current output.
// An output must exist, so this works only after StartCapture has created one, and a release loses
// the setting. Returns 0 or -1.
int32_t VideoCaptureOhos::SetCaptureFps(uint32_t fps) {
  if (!video_output_ && !preview_output_) return -1;
  const bool video = use_video_output_ && video_output_;
  Camera_FrameRateRange* ranges = nullptr;
  uint32_t size = 0;
  const Camera_ErrorCode ret = video ? OH_VideoOutput_GetSupportedFrameRates(video_output_, &ranges, &size)
                                     : OH_PreviewOutput_GetSupportedFrameRates(preview_output_, &ranges, &size);
  if (ret != CAMERA_OK || !ranges || size == 0) {
    RTC_LOG(LS_ERROR) << "VideoCaptureOhos::SetCaptureFps OH_VideoOutput_GetSupportedFrameRates failed! ret: " << ret
                      << ", size: " << size << ", frameRateRanges: " << ranges;
    // A list can be present even though the call failed or reported size 0, and it still has to be
    // given back.
    if (ranges) {
      if (video)
        OH_VideoOutput_DeleteFrameRates(video_output_, ranges);
      else
        OH_PreviewOutput_DeleteFrameRates(preview_output_, ranges);
    }
    return -1;
  }
  bool found = false;
  uint32_t best_diff = std::numeric_limits<uint32_t>::max();
  Camera_FrameRateRange best{0, 0};
  for (uint32_t i = 0; i < size; ++i) {
    const Camera_FrameRateRange& r = ranges[i];
    // Once a range reaching fps has been found, ranges that end below it are out of the running.
    if (found && r.max < fps) continue;
    // Distance is the sum of both ends' gaps to fps, each taken larger minus smaller because the
    // values are unsigned. For fps 20, the range 15 to 30 scores 5 + 10 = 15.
    const uint32_t diff = (r.min > fps ? r.min - fps : fps - r.min) + (r.max > fps ? r.max - fps : fps - r.max);
    // The first range that reaches fps replaces the best so far even at a larger distance. For fps
    // 20, the range 15 to 15 scores 10, yet 15 to 30 with 15 takes over. If none reaches fps, the
    // nearest range stays.
    if (!found && r.max >= fps) {
      found = true;
      best = r;
      best_diff = diff;
    } else if (diff < best_diff) {
      best = r;
      best_diff = diff;
    }
  }
  // best is a copy, so it stays valid after the list is freed. Each output kind frees its list
  // with its own function.
  if (video)
    OH_VideoOutput_DeleteFrameRates(video_output_, ranges);
  else
    OH_PreviewOutput_DeleteFrameRates(preview_output_, ranges);
  RTC_LOG(LS_INFO) << "VideoCaptureOhos::SetCaptureFps get best fps range [" << best.min << ", " << best.max << "]";
  // A rate inside the range is pinned by using it for both ends: 20 within 15 to 30 is set as 20
  // to 20. A rate outside falls back to the whole range, so 60 against 30 to 30 becomes 30 to 30.
  const bool within = fps >= best.min && fps <= best.max;
  const int32_t min_fps = static_cast<int32_t>(within ? fps : best.min);
  const int32_t max_fps = static_cast<int32_t>(within ? fps : best.max);
  if (video) {
    const Camera_ErrorCode set = OH_VideoOutput_SetFrameRate(video_output_, min_fps, max_fps);
    if (set != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "VideoCaptureOhos::SetCaptureFps OH_VideoOutput_SetFrameRate failed! ret: " << set;
      return -1;
    }
  } else {
    const Camera_ErrorCode set = OH_PreviewOutput_SetFrameRate(preview_output_, min_fps, max_fps);
    if (set != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "VideoCaptureOhos::SetCaptureFps OH_PreviewOutput_SetFrameRate failed! ret: " << set;
      return -1;
    }
  }
  return 0;
}

// The result points into output_capability_ and is not a copy, so it lives only as long as that
// capability. The caller must have checked that the capability exists.
void VideoCaptureOhos::GetClosestSupportedPreviewProfile(uint32_t width, uint32_t height) {
  preview_profile_ =
      ClosestProfile(output_capability_->previewProfiles, output_capability_->previewProfilesSize, width, height);
  if (preview_profile_)
    RTC_LOG(LS_INFO) << "GetClosestSupportedPreviewProfile size: " << preview_profile_->size.width << "x"
                     << preview_profile_->size.height << " ,format: " << preview_profile_->format;
}

void VideoCaptureOhos::GetClosestSupportedVideoProfile(uint32_t width, uint32_t height) {
  video_profile_ =
      ClosestProfile(output_capability_->videoProfiles, output_capability_->videoProfilesSize, width, height);
  if (video_profile_)
    RTC_LOG(LS_INFO) << "GetClosestSupportedVideoProfile size: " << video_profile_->size.width << "x"
                     << video_profile_->size.height << " ,format: " << video_profile_->format;
}

// Width of the profile in use, not of the request, and 0 until an output has been created. The
// pbuffer, the native window and the delivered frames all take their size from here, which keeps
// them in step.
uint32_t VideoCaptureOhos::ProfileWidth() const {
  if (use_video_output_) return video_profile_ ? video_profile_->size.width : 0;
  return preview_profile_ ? preview_profile_->size.width : 0;
}

uint32_t VideoCaptureOhos::ProfileHeight() const {
  if (use_video_output_) return video_profile_ ? video_profile_->size.height : 0;
  return preview_profile_ ? preview_profile_->size.height : 0;
}

int32_t VideoCaptureOhos::PreviewOutputCreate(uint32_t width, uint32_t height) {
  return OutputCreate(false, width, height);
}

int32_t VideoCaptureOhos::VideoOutputCreate(uint32_t width, uint32_t height) {
  return OutputCreate(true, width, height);
}

// Shared path for both output kinds: choose the profile, obtain a surface id, then create the
// output on that surface. The profile comes first because the texture resources are sized by it.
// Any result other than 0 makes StartCapture give up.
int32_t VideoCaptureOhos::OutputCreate(bool video, uint32_t width, uint32_t height) {
  const char* name = video ? "VideoOutputCreate" : "PreviewOutputCreate";
  RTC_LOG(LS_INFO) << name;
  if (!output_capability_) return -1;
  if (video)
    GetClosestSupportedVideoProfile(width, height);
  else
    GetClosestSupportedPreviewProfile(width, height);
  if (video ? !video_profile_ : !preview_profile_) return -1;
  uint64_t surface_id = 0;
  if (capture_mode_ == kCaptureModeTexture) {
    // What an earlier, failed creation left is replaced, not leaked.
    ReleaseTextureResources();
    // The next three steps depend on each other: the image needs a current GL context, and the
    // window is acquired from the image.
    if (!InitRenderContext()) {
      RTC_LOG(LS_ERROR) << name << " InitRenderContext failed";
      return -1;
    }
    if (!CreateNativeImage()) {
      RTC_LOG(LS_ERROR) << name << " CreateNativeImage failed";
      return -1;
    }
    if (!CreateNativeWindow()) {
      RTC_LOG(LS_ERROR) << name << " CreateNativeWindow failed";
      return -1;
    }
    const int32_t ret = OH_NativeImage_GetSurfaceId(native_image_, &surface_id);
    if (ret != 0) {
      RTC_LOG(LS_ERROR) << name << " OH_NativeImage_GetSurfaceId failed " << ret;
      return -1;
    }
    RTC_LOG(LS_INFO) << name << " id for texture capture: " << surface_id;
  } else {
    surface_id = receiver_surface_id_;
    RTC_LOG(LS_INFO) << name << " id for buffer capture: " << surface_id;
  }
  // The camera API takes the surface id as decimal text. The largest 64-bit value has 20 digits,
  // so 24 bytes hold it with its terminator.
  char surface_text[24];
  std::snprintf(surface_text, sizeof(surface_text), "%" PRIu64, surface_id);
  Camera_ErrorCode ret;
  if (video) {
    ret = OH_CameraManager_CreateVideoOutput(camera_manager_, video_profile_, surface_text, &video_output_);
    if (ret == CAMERA_OK) {
      VideoOutput_Callbacks callbacks{&VideoOutputOnFrameStart, &VideoOutputOnFrameEnd, &VideoOutputOnError};
      OH_VideoOutput_RegisterCallback(video_output_, &callbacks);
    } else {
      video_output_ = nullptr;
      RTC_LOG(LS_ERROR) << "VideoOutputCreate OH_CameraManager_CreateVideoOutput failed! ret: " << ret;
    }
  } else {
    ret = OH_CameraManager_CreatePreviewOutput(camera_manager_, preview_profile_, surface_text, &preview_output_);
    if (ret == CAMERA_OK) {
      PreviewOutput_Callbacks callbacks{&PreviewOutputOnFrameStart, &PreviewOutputOnFrameEnd, &PreviewOutputOnError};
      OH_PreviewOutput_RegisterCallback(preview_output_, &callbacks);
    } else {
      preview_output_ = nullptr;
      RTC_LOG(LS_ERROR) << "PreviewOutputCreate OH_CameraManager_CreatePreviewOutput failed! ret: " << ret;
    }
  }
  return ret;
}

// Releases the output before the texture resources, so that the camera lets go of the surface
// before the native image behind it is destroyed. The texture resources are freed even when there
// is no output, which covers a creation that failed half way.
int32_t VideoCaptureOhos::PreviewOutputRelease() {
  RTC_LOG(LS_INFO) << "PreviewOutputRelease";
  Camera_ErrorCode ret = CAMERA_OK;
  if (preview_output_) {
    ret = OH_PreviewOutput_Release(preview_output_);
    if (ret != CAMERA_OK) RTC_LOG(LS_ERROR) << "PreviewOutputRelease OH_PreviewOutput_Release failed! ret: " << ret;
  }
  ReleaseTextureResources();
  preview_output_ = nullptr;
  return ret;
}

int32_t VideoCaptureOhos::VideoOutputRelease() {
  RTC_LOG(LS_INFO) << "VideoOutputRelease";
  Camera_ErrorCode ret = CAMERA_OK;
  if (video_output_) {
    ret = OH_VideoOutput_Release(video_output_);
    if (ret != CAMERA_OK) RTC_LOG(LS_ERROR) << "VideoOutputRelease OH_VideoOutput_Release failed! ret: " << ret;
  }
  ReleaseTextureResources();
  video_output_ = nullptr;
  return ret;
}

// Frees what OutputCreate set up for texture mode; buffer mode owns none of it. The order matters:
// DestroyNativeImage needs the context and the pbuffer to delete the texture, so those two go
// last.
void VideoCaptureOhos::ReleaseTextureResources() {
  if (capture_mode_ != kCaptureModeTexture) return;
  if (native_window_) {
    // The window was acquired from the native image, which owns it and frees it with itself: destroying it
    // here as well would free it twice.
    RTC_LOG(LS_INFO) << "DestroyNativeWindow started";
    native_window_ = nullptr;
    RTC_LOG(LS_INFO) << "DestroyNativeWindow end";
  }
  DestroyNativeImage();
  if (render_context_ && pbuffer_surface_ != EGL_NO_SURFACE) render_context_->DestroyEglWindowSurface(pbuffer_surface_);
  pbuffer_surface_ = EGL_NO_SURFACE;
  render_context_.reset();
}

// Configures a new session: begin, add the input, add the one output in use, commit. The input and
// that output must exist already. Returns 0 or the camera error code.
int32_t VideoCaptureOhos::CaptureSessionCreate() {
  RTC_LOG(LS_INFO) << "CaptureSessionCreate";
  Camera_ErrorCode ret = OH_CameraManager_CreateCaptureSession(camera_manager_, &capture_session_);
  if (ret != CAMERA_OK || !capture_session_) {
    RTC_LOG(LS_ERROR) << "CaptureSessionCreate failed! ret: " << ret;
    capture_session_ = nullptr;
    // Success without a session is reported as an error, so that the caller does not go on to
    // start a null session.
    return ret != CAMERA_OK ? ret : CAMERA_SERVICE_FATAL_ERROR;
  }
  RTC_LOG(LS_INFO) << "CaptureSessionCreate OH_CaptureSession_BeginConfig";
  ret = OH_CaptureSession_BeginConfig(capture_session_);
  if (ret != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "CaptureSessionCreate OH_CaptureSession_BeginConfig failed! ret: " << ret;
    return ret;
  }
  ret = OH_CaptureSession_AddInput(capture_session_, camera_input_);
  if (ret != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "CaptureSessionCreate OH_CaptureSession_AddInput failed! ret: " << ret;
    return ret;
  }
  if (use_video_output_) {
    ret = OH_CaptureSession_AddVideoOutput(capture_session_, video_output_);
    if (ret != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "CaptureSessionCreate OH_CaptureSession_AddVideoOutput failed! ret: " << ret;
      return ret;
    }
  } else {
    ret = OH_CaptureSession_AddPreviewOutput(capture_session_, preview_output_);
    if (ret != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "CaptureSessionCreate OH_CaptureSession_AddPreviewOutput failed! ret: " << ret;
      return ret;
    }
  }
  ret = OH_CaptureSession_CommitConfig(capture_session_);
  if (ret != CAMERA_OK) {
    RTC_LOG(LS_ERROR) << "CaptureSessionCreate OH_CaptureSession_CommitConfig failed! ret: " << ret;
    return ret;
  }
  return 0;
}

// Creates the GL context for this capture from the one the context manager provides, plus an
// off-screen pbuffer to make it current with. Profile width and height must be known by now.
bool VideoCaptureOhos::InitRenderContext() {
  render_context_.reset();
  pbuffer_surface_ = EGL_NO_SURFACE;
  std::shared_ptr<EGLContextResource> resource = OhosEGLContextManager::Instance().GetEGLContextResource();
  if (!resource) {
    RTC_LOG(LS_INFO) << "InitRenderContext GetEGLContextResource failed";
    return false;
  }
  render_context_ = std::make_unique<EGLRenderContext>();
  if (!render_context_->Init(resource->GetEGLContext())) {
    RTC_LOG(LS_ERROR) << "InitRenderContext init EGL failed!";
    render_context_.reset();
    return false;
  }
  // EGL reads this as name and value pairs up to EGL_NONE.
  const EGLint attributes[] = {EGL_WIDTH, static_cast<EGLint>(ProfileWidth()), EGL_HEIGHT,
                               static_cast<EGLint>(ProfileHeight()), EGL_NONE};
  pbuffer_surface_ = render_context_->CreatePBufferEglSurface(attributes);
  if (pbuffer_surface_ == EGL_NO_SURFACE) {
    RTC_LOG(LS_INFO) << "InitRenderContext CreateEglSurface " << GetEGLErrorString();
    return false;
  }
  return true;
}

// Creates the external texture and the native image that feeds it, then registers for new frames.
// Whatever exists when a step fails is left in the members for ReleaseTextureResources.
bool VideoCaptureOhos::CreateNativeImage() {
  RTC_LOG(LS_INFO) << "CreateNativeImage started";
  // GL calls act on the current context, so the texture cannot be generated before this.
  if (!render_context_->MakeCurrent(pbuffer_surface_)) {
    RTC_LOG(LS_INFO) << "CreateNativeImage MakeCurrent " << GetEGLErrorString();
    return false;
  }
  glGenTextures(1, &texture_id_);
  RTC_LOG(LS_INFO) << "CreateNativeImage textureID = " << texture_id_;
  RTC_LOG(LS_INFO) << "CreateNativeImage glGenTextures " << GetGLErrorString();
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture_id_);
  RTC_LOG(LS_INFO) << "CreateNativeImage glBindTexture " << GetGLErrorString();
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  RTC_LOG(LS_INFO) << "CreateNativeImage glTexParameteri " << GetGLErrorString();
  native_image_ = OH_NativeImage_Create(texture_id_, GL_TEXTURE_EXTERNAL_OES);
  RTC_LOG(LS_INFO) << "CreateNativeImage OH_NativeImage_Create " << GetGLErrorString();
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  // The pbuffer stays current only for the GL work; the frame callback and the teardown each make
  // it current again for themselves.
  if (!render_context_->MakeCurrent(EGL_NO_SURFACE))
    RTC_LOG(LS_INFO) << "CreateNativeImage MakeEmptyCurrent " << GetEGLErrorString();
  // Checked only now, so that a failed creation also leaves the texture unbound and the pbuffer
  // detached.
  if (!native_image_) {
    RTC_LOG(LS_ERROR) << "CreateNativeImage OH_NativeImage_Create failed.";
    return false;
  }
  // The listener carries a plain pointer to this object, so it has to be unset before the object
  // goes away; DestroyNativeImage does that.
  frame_listener_.context = this;
  frame_listener_.onFrameAvailable = &VideoCaptureOhos::OnNativeImageFrameAvailable;
  int32_t ret = OH_NativeImage_SetOnFrameAvailableListener(native_image_, frame_listener_);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "CreateNativeImage OH_NativeImage_SetOnFrameAvailableListener failed, ret is " << ret;
    return false;
  }
  // Each delivered buffer is created from this record, which tells the receiver of a frame which
  // texture to sample and that it is an external one.
  texture_info_.textureId = texture_id_;
  texture_info_.type = kOES;
  ret = OH_NativeImage_GetTransformMatrix(native_image_, texture_info_.matrix);
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "CreateNativeImage OH_NativeImage_GetTransformMatrix failed, ret is " << ret;
    return false;
  }
  RTC_LOG(LS_INFO) << "CreateNativeImage end";
  return true;
}

// Acquires the producer side of the native image and sets its buffer size to the chosen profile,
// the same size the delivered frames report.
bool VideoCaptureOhos::CreateNativeWindow() {
  native_window_ = OH_NativeImage_AcquireNativeWindow(native_image_);
  if (!native_window_) {
    RTC_LOG(LS_ERROR) << "CreateNativeWindow OH_NativeImage_AcquireNativeWindow failed";
    return false;
  }
  const int32_t ret = OH_NativeWindow_NativeWindowHandleOpt(native_window_, SET_BUFFER_GEOMETRY,
                                                            static_cast<int32_t>(ProfileWidth()),
                                                            static_cast<int32_t>(ProfileHeight()));
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "CreateNativeWindow OH_NativeWindow_NativeWindowHandleOpt failed";
    return false;
  }
  return true;
}

// Unhooks the listener before destroying the image, so that no further frame is announced for an
// image on its way out. The texture goes after the image that used it.
void VideoCaptureOhos::DestroyNativeImage() {
  RTC_LOG(LS_INFO) << "DestroyNativeImage start";
  if (native_image_) {
    OH_NativeImage_UnsetOnFrameAvailableListener(native_image_);
    native_window_ = nullptr;
    OH_NativeImage_Destroy(&native_image_);
  }
  if (texture_id_ && render_context_) {
    // A texture can be deleted only with its context current, hence the detour through the
    // pbuffer.
    render_context_->MakeCurrent(pbuffer_surface_);
    {
      // The same per-texture mutex guards the update in OnNativeFrameAvailable, so a texture is
      // not deleted while a picture is being latched into it.
      std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_id_);
      std::lock_guard<std::mutex> lock(*mutex);
      glDeleteTextures(1, &texture_id_);
    }
    texture_id_ = 0;
    render_context_->MakeCurrent(EGL_NO_SURFACE);
  }
  RTC_LOG(LS_INFO) << "DestroyNativeImage end";
}

// Turns the plain context pointer set in CreateNativeImage back into the module and forwards the
// call.
void VideoCaptureOhos::OnNativeImageFrameAvailable(void* context) {
  static_cast<VideoCaptureOhos*>(context)->OnNativeFrameAvailable();
  RTC_LOG(LS_VERBOSE) << "OnNativeImageFrameAvailable called";
}

// Latches the newest picture into the texture, wraps that texture as a video buffer and delivers
// the frame. No pixels are read back here; the buffer is built from the size and texture_info_.
void VideoCaptureOhos::OnNativeFrameAvailable() {
  if (!render_context_ || !native_image_) return;
  render_context_->MakeCurrent(pbuffer_surface_);
  int32_t ret;
  {
    // Holding the texture's mutex keeps others that take it from using the texture halfway through
    // the update.
    std::shared_ptr<std::mutex> mutex = OhosEGLContextManager::Instance().GetTextureMutex(texture_id_);
    std::lock_guard<std::mutex> lock(*mutex);
    ret = OH_NativeImage_UpdateSurfaceImage(native_image_);
  }
  render_context_->MakeCurrent(EGL_NO_SURFACE);
  // Tested after the pbuffer is detached, so a failed update skips the frame but leaves no surface
  // current.
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "OnNativeFrameAvailable OH_NativeImage_UpdateSurfaceImage failed, ret: " << ret;
    return;
  }
  rtc::scoped_refptr<OhosVideoBuffer> buffer = OhosVideoBuffer::Create(
      static_cast<int>(ProfileWidth()), static_cast<int>(ProfileHeight()), texture_info_);
  if (!buffer) return;
  // The time is the moment the frame is handled here, not one reported by the camera, and the RTP
  // timestamp is left at 0.
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_timestamp_rtp(0)
                         .set_timestamp_ms(rtc::TimeMillis())
                         .set_rotation(GetFrameRotation())
                         .build();
  ++frame_counter_;
  // Logs about once a second: at 30 fps, frames 1, 31, 61 and so on. Below 2 every frame is
  // logged, because a remainder by 1 is never 1 and a remainder by 0 is undefined.
  if (requested_capability_.maxFPS < 2 || frame_counter_ % requested_capability_.maxFPS == 1)
    RTC_LOG(LS_INFO) << "OnNativeFrameAvailable, videoframe, w:" << frame.width() << ", h:" << frame.height()
                     << ", rotation:" << frame.rotation() << ", cnt:" << frame_counter_;
  DeliverCapturedFrame(frame);
}

// Combines the sensor's mounting angle with the rotation set by the caller or taken from the
// display.
VideoRotation VideoCaptureOhos::GetFrameRotation() {
  if (!cameras_ || camera_count_ == 0) {
    RTC_LOG(LS_ERROR) << "GetFrameRotation cameras_ null";
    return kVideoRotation_0;
  }
  int32_t r = capture_rotation_;
  if (enable_auto_rotation_) {
    const uint32_t index = DisplayManagerOhos::GetInstance()->GetDefaultDisplayRotation();
    // An index outside the table is ignored, and the rotation set by the caller stays in force.
    if (index < 4) r = kDisplayRotationDegrees[index];
  }
  const bool back = cameras_[camera_index_].cameraPosition == CAMERA_POSITION_BACK;
  // A back camera subtracts the rotation, any other adds it; 360 - r keeps the sum from going
  // negative. Sensor 90 on the back with r = 90 gives 90 + 270 = 360, so 0. Sensor 90 on the front
  // with r = 90 gives 180.
  const int32_t degrees = (static_cast<int32_t>(sensor_orientation_) + (back ? 360 - r : r)) % 360;
  switch (degrees) {
    case 90:
      return kVideoRotation_90;
    case 180:
      return kVideoRotation_180;
    case 270:
      return kVideoRotation_270;
    default:
      return kVideoRotation_0;
  }
}

// Notices when the system takes the camera away. A camera that turns AVAILABLE while this module
// believes it is running is no longer held by it. Only flags are changed here; releasing the stale
// objects is left to the next StartCapture.
void VideoCaptureOhos::CameraManagerStatusCallback(Camera_Manager* manager, Camera_StatusInfo* status) {
  if (!status) return;
  RTC_LOG(LS_INFO) << "CameraManagerStatusCallback is called status: " << status->status
                   << " ,cameraManager: " << manager;
  // The callback is given no context pointer, so the module is looked up in the registry. The lock
  // is held to the end, which makes a destructor on another thread wait until the flags are
  // written.
  ImageReceiverRegistry& registry = ImageReceiverRegistry::Get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  VideoCaptureOhos* module = registry.current_module;
  if (!module || module->camera_manager_ != manager || status->status != CAMERA_STATUS_AVAILABLE ||
      !module->running_)
    return;
  RTC_LOG(LS_ERROR) << "OnCameraStatusChange The camera has been activated, and now the camera status has changed "
                       "to AVAILABLE, which must have been stopped by the system";
  // The session no longer runs: say so, and let the next start rebuild it.
  module->stopped_by_system_ = true;
  module->running_ = false;
}

// Only logs; running_ and the session are left as they are.
void VideoCaptureOhos::OnCameraInputError(const Camera_Input* input, Camera_ErrorCode code) {
  RTC_LOG(LS_ERROR) << "OnCameraInputError errorCode: " << code << " ,cameraInput: " << input;
}

}  // namespace videocapturemodule
}  // namespace webrtc
