// Test hooks of the stand-in camera: the camera list with each camera's orientation, profiles and frame-rate
// ranges, failures of single calls, status changes fired from a platform thread, and the picture a camera
// renders. A running session renders one picture per frame interval on the engine clock
// (rtc::SleepUntilMs), so with a fake clock installed frames come on virtual time.
#ifndef PLATFORM_OHOS_TESTING_CAMERA_TESTING_H
#define PLATFORM_OHOS_TESTING_CAMERA_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "ohcamera/camera.h"

namespace rtc {
class FakeClock;
}  // namespace rtc

namespace ohos_stub {

struct FakeCamera {
  std::string id;
  Camera_Position position = CAMERA_POSITION_BACK;
  Camera_Type type = CAMERA_TYPE_DEFAULT;
  Camera_Connection connection = CAMERA_CONNECTION_BUILT_IN;
  uint32_t orientation = 90;
  std::vector<Camera_Profile> preview_profiles;
  std::vector<Camera_VideoProfile> video_profiles;
  std::vector<Camera_FrameRateRange> frame_rates;
};

// The default list: "camera_back" (back, 90 degrees) and "camera_front" (front, 270), both with format-1003
// profiles 640x480, 1280x720 and 1920x1080 and the ranges [15, 30] and [30, 60].
std::vector<FakeCamera> DefaultCameras();
void CameraSetDevices(const std::vector<FakeCamera>& cameras);

enum class CameraCall {
  kGetManager,
  kGetCameras,
  kGetCapability,
  kGetOrientation,
  kCreateInput,
  kInputOpen,
  kInputClose,
  kCreatePreviewOutput,
  kCreateVideoOutput,
  kGetFrameRates,
  kSetFrameRate,
  kCreateSession,
  kBeginConfig,
  kAddInput,
  kAddPreviewOutput,
  kAddVideoOutput,
  kCommitConfig,
  kSessionStart,
  kSessionStop,
  kVideoOutputStart,
  kVideoOutputStop,
};
// The next `times` calls of `call` fail with `code`.
void CameraFailNext(CameraCall call, int times = 1, Camera_ErrorCode code = CAMERA_SERVICE_FATAL_ERROR);
// Undoes every failure, the camera list and the frame counts; no session may be running.
void CameraReset();

// Runs the registered status callbacks on a platform thread for the camera `id` and stops a running session of
// that camera as the system does when it takes a camera away (`stop_session`); returns once they ran.
void CameraFireStatus(const std::string& id, Camera_Status status, bool stop_session = false);

struct CameraStats {
  int open_inputs = 0;
  int outputs = 0;
  int sessions = 0;
  int running_sessions = 0;
  int32_t min_fps = 0;  // the last frame rate set on an output
  int32_t max_fps = 0;
  uint64_t frames = 0;  // pictures rendered since the reset
};
CameraStats CameraGetStats();

// With a fake clock installed: waits until every running session's thread has done what is due, and moves the
// clock on by `ms` in 5 ms steps, waiting so at each step. False when a thread does not settle.
bool CameraSettle();
bool CameraAdvance(rtc::FakeClock* clock, int ms);

// Renders picture `counter` of a camera: a moving bar over a ramp, and the counter's 16 bits as black or
// white cells across the top eighth. RGBA, tightly packed, top row first.
void RenderCameraPicture(uint32_t counter, int width, int height, std::vector<uint8_t>* rgba);
// Reads the counter back from a luminance plane of the picture (any scale); -1 when the cells are unreadable.
int32_t ReadCameraCounter(const uint8_t* luma, int stride, int width, int height);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_CAMERA_TESTING_H
