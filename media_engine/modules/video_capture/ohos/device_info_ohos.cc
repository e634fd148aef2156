/*
 * Lists the platform's cameras and turns their preview profiles into capture capabilities. Open
 * obtains the camera manager, which the other platform calls need; RefreshCameras then reads the
 * camera list that naming, orientation and capability lookups search by camera id. The manager and
 * the camera list are owned here and released through the platform's delete calls. The public
 * calls take the API lock, and the helpers and CreateCapabilityMap rely on it being held.
 */
#include "modules/video_capture/ohos/device_info_ohos.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "modules/video_capture/video_capture_impl.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

constexpr size_t kMaxDeviceIdLength = 1023;

void LogCamera(const Camera_Device& camera) {
  RTC_LOG(LS_INFO) << "cameraId: " << camera.cameraId << " ,cameraPosition: " << camera.cameraPosition
                   << " ,cameraType: " << camera.cameraType << " ,connectionType: " << camera.connectionType;
}

// Copies `text` cut to the buffer, always terminated; nothing for a missing or empty buffer.
void CopyCut(const char* text, char* buffer, uint32_t length) {
  if (!buffer || length == 0) return;
  // One byte is kept for the terminator: a 12-character id in an 8-byte buffer is cut to 7
  // characters. `text` must not be null, which callers check first.
  const size_t n = std::min<size_t>(std::strlen(text), length - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

// The caller owns the returned object. When no camera manager can be had, the half-made object is
// destroyed and the result is null.
VideoCaptureModule::DeviceInfo* VideoCaptureImpl::CreateDeviceInfo() {
  auto info = std::make_unique<DeviceInfoOhos>();
  if (!info->Open()) return nullptr;
  return info.release();
}

DeviceInfoOhos::~DeviceInfoOhos() {
  // The camera list is deleted through the manager, so it has to go before the manager does.
  ForgetCameras();
  if (camera_manager_) OH_Camera_DeleteCameraManager(camera_manager_);
}

bool DeviceInfoOhos::Open() {
  MutexLock lock(&api_lock_);
  // A manager already held is kept, so Init() after CreateDeviceInfo() does not fetch a second
  // one.
  if (!camera_manager_) {
    Camera_Manager* manager = nullptr;
    const Camera_ErrorCode ret = OH_Camera_GetCameraManager(&manager);
    if (ret != CAMERA_OK || !manager) {
      RTC_LOG(LS_ERROR) << "Open OH_Camera_GetCameraManager failed! ret: " << ret;
      return false;
    }
    camera_manager_ = manager;
  }
  initialised_ = true;
  return true;
}

int32_t DeviceInfoOhos::Init() { return Open() ? 0 : -1; }

void DeviceInfoOhos::ForgetCameras() {
  // The platform needs the same count it returned with the list, so pointer and count are reset
  // together, and only afterwards.
  if (cameras_) OH_CameraManager_DeleteSupportedCameras(camera_manager_, cameras_, camera_count_);
  cameras_ = nullptr;
  camera_count_ = 0;
}

uint32_t DeviceInfoOhos::RefreshCameras() {
  // The old list goes first: a failed read leaves no cameras rather than stale ones, and pointers
  // into the old list become invalid.
  ForgetCameras();
  Camera_Device* cameras = nullptr;
  uint32_t count = 0;
  const Camera_ErrorCode ret = OH_CameraManager_GetSupportedCameras(camera_manager_, &cameras, &count);
  if (ret != CAMERA_OK || !cameras || count == 0) {
    RTC_LOG(LS_ERROR) << "OH_CameraManager_GetSupportedCameras failed! ret: " << ret;
    // A list that came with an error or a zero count is still handed back to the platform.
    if (cameras) OH_CameraManager_DeleteSupportedCameras(camera_manager_, cameras, count);
    return 0;
  }
  cameras_ = cameras;
  camera_count_ = count;
  for (uint32_t i = 0; i < count; ++i) LogCamera(cameras_[i]);
  return count;
}

uint32_t DeviceInfoOhos::NumberOfDevices() {
  MutexLock lock(&api_lock_);
  if (!initialised_) return 0;
  return RefreshCameras();
}

int32_t DeviceInfoOhos::GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                      char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length, char*, uint32_t) {
  MutexLock lock(&api_lock_);
  if (!initialised_) return -1;
  // Uses the list already read and reads it now if there is none, so NumberOfDevices() need not be
  // called first.
  if (camera_count_ == 0 && RefreshCameras() == 0) return -1;
  const Camera_Position wanted = deviceNumber == 0 ? CAMERA_POSITION_BACK : CAMERA_POSITION_FRONT;
  for (uint32_t i = 0; i < camera_count_; ++i) {
    if (cameras_[i].cameraPosition != wanted || !cameras_[i].cameraId) continue;
    CopyCut(cameras_[i].cameraId, deviceNameUTF8, deviceNameLength);
    CopyCut(cameras_[i].cameraId, deviceUniqueIdUTF8, deviceUniqueIdUTF8Length);
    LogCamera(cameras_[i]);
    // The first camera in that position wins; further ones are not reported.
    break;
  }
  return -1;
}

int32_t DeviceInfoOhos::GetOrientation(const char* deviceUniqueIdUTF8, VideoRotation& orientation) {
  MutexLock lock(&api_lock_);
  // Set before any check, so the caller has a defined rotation on failure too. An id that matches
  // no camera leaves it at 0 degrees and returns 0.
  orientation = kVideoRotation_0;
  if (!deviceUniqueIdUTF8) return -1;
  if (std::strlen(deviceUniqueIdUTF8) > kMaxDeviceIdLength) {
    RTC_LOG(LS_INFO) << "GetOrientation Device name too long";
    return -1;
  }
  for (uint32_t i = 0; i < camera_count_; ++i) {
    if (!cameras_[i].cameraId || std::strcmp(cameras_[i].cameraId, deviceUniqueIdUTF8) != 0) continue;
    uint32_t degrees = 0;
    const Camera_ErrorCode ret = OH_CameraDevice_GetCameraOrientation(&cameras_[i], &degrees);
    if (ret != CAMERA_OK) {
      RTC_LOG(LS_ERROR) << "GetOrientation OH_CameraDevice_GetCameraOrientation failed! ret: " << ret;
      return -1;
    }
    // VideoRotation's values are the degrees themselves, so these four convert directly; another
    // angle keeps rotation 0.
    if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270)
      orientation = static_cast<VideoRotation>(degrees);
  }
  return 0;
}

int32_t DeviceInfoOhos::CreateCapabilityMap(const char* deviceUniqueIdUTF8) {
  capabilities_.clear();
  if (std::strlen(deviceUniqueIdUTF8) > kMaxDeviceIdLength) {
    RTC_LOG(LS_INFO) << "Device name too long";
    return -1;
  }
  RTC_LOG(LS_INFO) << "CreateCapabilityMap called for device " << deviceUniqueIdUTF8;
  for (uint32_t i = 0; i < camera_count_; ++i) {
    if (!cameras_[i].cameraId || std::strcmp(cameras_[i].cameraId, deviceUniqueIdUTF8) != 0) continue;
    Camera_OutputCapability* capability = nullptr;
    const Camera_ErrorCode ret =
        OH_CameraManager_GetSupportedCameraOutputCapability(camera_manager_, &cameras_[i], &capability);
    if (ret != CAMERA_OK || !capability) {
      RTC_LOG(LS_ERROR) << "OH_CameraManager_GetSupportedCameraOutputCapability failed! ret: " << ret;
      continue;
    }
    if (capability->previewProfilesSize == 0 || !capability->previewProfiles) {
      RTC_LOG(LS_ERROR) << "previewProfilesSize <= 0";
    } else {
      // Declared outside the loop because a format not listed below takes over the type of the
      // profile before it; with none before it, the type is kUnknown.
      VideoType type = VideoType::kUnknown;
      for (uint32_t p = 0; p < capability->previewProfilesSize; ++p) {
        const Camera_Profile* profile = capability->previewProfiles[p];
        if (!profile) continue;
        switch (profile->format) {
          case CAMERA_FORMAT_YUV_420_SP:
          case CAMERA_FORMAT_JPEG:
            type = VideoType::kI420;
            break;
          case CAMERA_FORMAT_RGBA_8888:
            type = VideoType::kARGB;
            break;
          default:
            break;  // the previous profile's type
        }
        VideoCaptureCapability entry;
        entry.width = static_cast<int32_t>(profile->size.width);
        entry.height = static_cast<int32_t>(profile->size.height);
        // The same rate for each entry makes the rate difference equal in
        // GetBestMatchedCapability, so there size decides first and then the video type.
        entry.maxFPS = 0;
        entry.videoType = type;
        capabilities_.push_back(entry);
      }
    }
    // The entries hold copies of the sizes, so the platform's structure can go, whether or not it
    // had profiles.
    OH_CameraManager_DeleteSupportedCameraOutputCapability(camera_manager_, capability);
  }
  // Marks which device the list belongs to; EnsureCapabilities then reuses it until another id is
  // asked for.
  last_used_device_name_ = deviceUniqueIdUTF8;
  RTC_LOG(LS_INFO) << "CreateCapabilityMap " << capabilities_.size();
  return static_cast<int32_t>(capabilities_.size());
}

}  // namespace videocapturemodule
}  // namespace webrtc
