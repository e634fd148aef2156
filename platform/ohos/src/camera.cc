// The stand-in camera. One manager lists the configured cameras; a started session whose input is open and
// whose output is bound to a surface renders a picture per frame interval on the engine clock into that
// surface's buffer queue, on a thread of its own (the platform's camera thread).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ohcamera/camera.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/time_utils.h"
#include "src/buffer_queue.h"
#include "src/image_receiver_internal.h"
#include "testing/camera_testing.h"
#include "testing/y4m_reader.h"

// One instance lives inside CameraState, and every entry point that uses a manager compares the
// handle with its address. The set holds the callers' own pointers, so a registered callback
// struct has to stay alive until it is unregistered.
struct Camera_Manager {
  std::set<CameraManager_Callbacks*> callbacks;
};

// Created by OH_CameraManager_CreateCameraInput and freed by OH_CameraInput_Release. The open flag
// is checked when a session starts, not for each frame.
struct Camera_Input {
  std::string camera_id;
  CameraInput_Callbacks callbacks{nullptr};
  bool open = false;
};

// The part preview and video outputs share, so a session and the helpers below can handle either
// through one pointer. It has no virtual destructor, so an output must be deleted through its own
// type.
struct CameraOutput {
  bool video = false;
  uint64_t surface_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Preview outputs keep this 30 to 30 range; video outputs take the range of their profile
  // instead.
  Camera_FrameRateRange default_range{30, 30};
  // Zero in these two means no rate was set, and RenderLoop then uses the maximum of
  // default_range.
  int32_t min_fps = 0;
  int32_t max_fps = 0;
  std::string camera_id;  // of the session it joined
};

struct Camera_PreviewOutput : CameraOutput {
  PreviewOutput_Callbacks callbacks{nullptr, nullptr, nullptr};
};
struct Camera_VideoOutput : CameraOutput {
  VideoOutput_Callbacks callbacks{nullptr, nullptr, nullptr};
  bool started = false;
};

// A session goes from configuring to committed to running. It only points at its input and output;
// releasing either one clears the pointer here.
struct Camera_CaptureSession {
  bool configuring = false;
  bool committed = false;
  Camera_Input* input = nullptr;
  CameraOutput* output = nullptr;
  // Atomic because the render thread polls it without the mutex, also while it sleeps.
  std::atomic<bool> running{false};
  std::thread thread;
};

namespace {

using ohos_stub::CameraCall;

// State shared by the whole process. The mutex is not recursive and also guards the configuration
// fields of inputs, outputs and sessions. It must not be held while joining a render thread or
// running a callback, since both may need it.
struct CameraState {
  std::mutex mutex;
  std::vector<ohos_stub::FakeCamera> cameras = ohos_stub::DefaultCameras();
  // For each call, how many more times it is to fail and the code it then returns.
  std::map<CameraCall, std::pair<int, Camera_ErrorCode>> failures;
  Camera_Manager manager;
  // Every session not yet released, so a released input or output can be detached from all of
  // them.
  std::set<Camera_CaptureSession*> sessions;
  ohos_stub::CameraStats stats;
  // Null selects the drawn test picture. Shared ownership lets a render thread finish its frame
  // from a file that is being replaced.
  std::shared_ptr<const ohos_stub::Y4mVideo> video;
};

// Allocated on first use and never deleted, so a thread still running at process exit does not
// meet a destroyed object.
CameraState& S() {
  static CameraState* state = new CameraState();
  return *state;
}

// The failure to return for `call`, CAMERA_OK when it is to succeed; the caller holds the mutex.
Camera_ErrorCode Fail(CameraCall call) {
  auto it = S().failures.find(call);
  // A used-up entry stays in the map with count 0 and means success. With {2, code}, two calls
  // return the code and the third returns CAMERA_OK.
  if (it == S().failures.end() || it->second.first <= 0) return CAMERA_OK;
  --it->second.first;
  return it->second.second;
}

// For callers that do not hold the mutex; calling it with the mutex held would deadlock.
Camera_ErrorCode FailLocked(CameraCall call) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return Fail(call);
}

// The caller holds the mutex and uses the result only while holding it, because the pointer goes
// into the camera vector, which CameraSetDevices and CameraReset replace. With duplicate ids the
// first camera wins.
const ohos_stub::FakeCamera* FindCamera(const std::string& id) {
  for (const auto& camera : S().cameras)
    if (camera.id == id) return &camera;
  return nullptr;
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Frame `index` of the file, scaled (nearest sample) to `width` x `height`, as RGBA.
void RenderY4mPicture(const ohos_stub::Y4mVideo& video, uint32_t index, int width, int height,
                      std::vector<uint8_t>* rgba) {
  // The file repeats: with 10 frames, index 23 shows frame 3. The frame list must not be empty.
  const std::vector<uint8_t>& frame = video.frames[index % video.frames.size()];
  // Chroma planes have half the size, rounded up, so a picture 5 pixels wide has 3 chroma columns.
  const int cw = (video.width + 1) / 2;
  const int ch = (video.height + 1) / 2;
  const uint8_t* y_plane = frame.data();
  // The planes lie one after another without padding: all of Y, then U, then V.
  const uint8_t* u_plane = y_plane + static_cast<size_t>(video.width) * video.height;
  const uint8_t* v_plane = u_plane + static_cast<size_t>(cw) * ch;
  rgba->resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Maps a target row to a source row. Scaling 240 rows to 480, row 479 reads 479 * 240 / 480 =
    // 239, the last one. The 64-bit product cannot overflow for large sizes.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * video.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * video.width / width);
      // Limited-range YUV to RGB in fixed point, scaled by 256. Luma 16 gives 0, and luma 235
      // gives 298 * 219 = 65262, which rounds to 255 below. Chroma 128 is neutral, so d and e are
      // then 0 and the pixel is grey.
      const int c = 298 * (y_plane[static_cast<size_t>(sy) * video.width + sx] - 16);
      const int d = u_plane[static_cast<size_t>(sy / 2) * cw + sx / 2] - 128;
      const int e = v_plane[static_cast<size_t>(sy / 2) * cw + sx / 2] - 128;
      uint8_t* p = rgba->data() + (static_cast<size_t>(y) * width + x) * 4;
      // Adding 128 rounds before the shift drops the 8 fraction bits. Strong colours can land
      // outside 0 to 255, hence the clamp.
      p[0] = Clamp((c + 409 * e + 128) >> 8);
      p[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
      p[2] = Clamp((c + 516 * d + 128) >> 8);
      p[3] = 255;
    }
  }
}

// Takes its own reference to the video under the lock and draws after releasing it, so a slow
// picture does not block the other calls. The caller must not hold the mutex.
void RenderPicture(uint32_t counter, int width, int height, std::vector<uint8_t>* rgba) {
  std::shared_ptr<const ohos_stub::Y4mVideo> video;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    video = S().video;
  }
  if (video)
    RenderY4mPicture(*video, counter, width, height, rgba);
  else
    ohos_stub::RenderCameraPicture(counter, width, height, rgba);
}

// Body of a session's render thread, from OH_CaptureSession_Start until StopSession clears the
// running flag. It reads the output pointer once, so the session has to be stopped before its
// output is released.
void RenderLoop(Camera_CaptureSession* session) {
  CameraOutput* output = session->output;
  int32_t fps;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // The rate is read once: a rate set while the session runs takes effect at its next start.
    fps = output->max_fps > 0 ? output->max_fps : static_cast<int32_t>(output->default_range.max);
  }
  if (fps <= 0) fps = 30;
  const int64_t start_ms = rtc::TimeMillis();
  uint32_t counter = 0;
  std::vector<uint8_t> rgba;
  while (session->running) {
    // Each deadline is counted from the start, so rounding does not add up: at 30 fps the pictures
    // are due after 33, 66 and 100 ms. The first one comes a full interval after the start.
    rtc::SleepUntilMs(start_ms + static_cast<int64_t>(counter + 1) * 1000 / fps, &session->running);
    // The sleep also ends when the session is stopped; no picture is delivered then.
    if (!session->running) break;
    // Looked up again for every frame, because a surface disappears with its last holder. Without
    // it the frame is skipped and the loop goes on; when found, the reference keeps the queue
    // alive for this frame.
    std::shared_ptr<ohos_stub::BufferQueue> queue = ohos_stub::BufferQueue::Find(output->surface_id);
    if (queue) {
      const int32_t width = static_cast<int32_t>(output->width);
      const int32_t height = static_cast<int32_t>(output->height);
      int32_t stride = 0;
      std::shared_ptr<ohos_stub::PixelBuffer> buffer;
      if (ohos_stub::ReceiverSurfaceStride(output->surface_id, width, &stride)) {
        // An image receiver gets NV21 rows wider than the picture, as camera hardware delivers them.
        buffer = std::make_shared<ohos_stub::PixelBuffer>();
        buffer->width = width;
        buffer->height = height;
        buffer->stride = stride;
        buffer->format = NATIVEBUFFER_PIXEL_FMT_YCRCB_420_SP;
        RenderPicture(counter, width, height, &rgba);
        // The picture is always drawn as RGBA first and then converted, with rows `stride` bytes
        // apart.
        ohos_stub::RgbaToNv21(rgba, width, height, stride, &buffer->data);
      } else {
        // Null for a size the allocator refuses; this frame is then dropped.
        buffer = ohos_stub::AllocateBuffer(NATIVEBUFFER_PIXEL_FMT_RGBA_8888, width, height, 0);
        if (buffer) {
          RenderPicture(counter, width, height, &rgba);
          // Copied rather than moved, so `rgba` keeps its storage for the next frame.
          buffer->data = rgba;
        }
      }
      if (buffer) {
        buffer->timestamp_ns = rtc::TimeNanos();
        {
          // Counted before the flush, so a consumer woken by it already sees the frame in the
          // stats. The lock ends first because the queue's listener runs on this thread and may
          // call back into the camera.
          std::lock_guard<std::mutex> lock(S().mutex);
          ++S().stats.frames;
        }
        queue->Flush(std::move(buffer));
      }
    }
    // Advances for skipped frames too, so the schedule and the number drawn in the picture stay in
    // step with time.
    ++counter;
  }
}

// Ends the render thread and waits for it, unless called on that thread itself. Call it without
// the mutex: RenderLoop takes the mutex for each frame, so joining with it held would deadlock. A
// session without a joinable thread is left alone and not counted down again.
void StopSession(Camera_CaptureSession* session) {
  if (!session->thread.joinable()) return;
  session->running = false;
  // Must follow the clearing of the flag, or a woken thread would find it still set and could go
  // back to sleep.
  rtc::WakeClockSleepers();
  // A queue listener can stop the session from inside Flush. A thread cannot join itself, so it is
  // detached and leaves the loop when it next checks the flag.
  if (session->thread.get_id() == std::this_thread::get_id())
    session->thread.detach();
  else
    session->thread.join();
  std::lock_guard<std::mutex> lock(S().mutex);
  --S().stats.running_sessions;
}

// Common part of creating an output: checks the surface, applies a planned failure and counts the
// output. On any error the output is not counted, and the caller still owns it.
Camera_ErrorCode CreateOutput(CameraCall call, const char* surfaceId, CameraOutput* output) {
  if (!surfaceId || !*surfaceId) return CAMERA_INVALID_ARGUMENT;
  char* end = nullptr;
  const unsigned long long id = std::strtoull(surfaceId, &end, 10);
  // The whole text must parse as a decimal id, so "12x" is refused, and a queue with that id must
  // exist now.
  if (*end != '\0' || !ohos_stub::BufferQueue::Find(id)) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  // Comes after the argument checks, so a bad surface id does not use up a planned failure.
  if (Camera_ErrorCode code = Fail(call)) return code;
  output->surface_id = id;
  ++S().stats.outputs;
  return CAMERA_OK;
}

// Returns a copy the caller owns and frees through the matching DeleteFrameRates call.
Camera_ErrorCode FrameRates(CameraOutput* output, Camera_FrameRateRange** ranges, uint32_t* size) {
  if (!output || !ranges || !size) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kGetFrameRates)) return code;
  // The camera id is set when the output joins a session. If no camera matches, the result is an
  // empty list with CAMERA_OK, not an error.
  const ohos_stub::FakeCamera* camera = FindCamera(output->camera_id);
  *size = 0;
  *ranges = nullptr;
  if (!camera || camera->frame_rates.empty()) return CAMERA_OK;
  *ranges = static_cast<Camera_FrameRateRange*>(std::calloc(camera->frame_rates.size(), sizeof(Camera_FrameRateRange)));
  std::memcpy(*ranges, camera->frame_rates.data(), camera->frame_rates.size() * sizeof(Camera_FrameRateRange));
  *size = static_cast<uint32_t>(camera->frame_rates.size());
  return CAMERA_OK;
}

// Needs 0 < min_fps <= max_fps: 15 to 30 and 30 to 30 pass, 30 to 15 does not. The stats keep the
// last range set on any output.
Camera_ErrorCode SetFrameRate(CameraOutput* output, int32_t min_fps, int32_t max_fps) {
  if (!output || min_fps <= 0 || max_fps < min_fps) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kSetFrameRate)) return code;
  output->min_fps = min_fps;
  output->max_fps = max_fps;
  S().stats.min_fps = min_fps;
  S().stats.max_fps = max_fps;
  return CAMERA_OK;
}

// Detaches the output from every session, so a later start returns CAMERA_SESSION_NOT_CONFIG
// instead of using a freed output. The caller deletes it afterwards.
Camera_ErrorCode ReleaseOutput(CameraOutput* output) {
  std::lock_guard<std::mutex> lock(S().mutex);
  for (Camera_CaptureSession* session : S().sessions)
    if (session->output == output) session->output = nullptr;
  --S().stats.outputs;
  return CAMERA_OK;
}

}  // namespace

namespace ohos_stub {

// Two cameras that differ in id, position and orientation only. Each size is offered for both
// preview and video.
std::vector<FakeCamera> DefaultCameras() {
  FakeCamera back;
  back.id = "camera_back";
  back.position = CAMERA_POSITION_BACK;
  back.orientation = 90;
  for (Camera_Size size : {Camera_Size{640, 480}, Camera_Size{1280, 720}, Camera_Size{1920, 1080}}) {
    back.preview_profiles.push_back({CAMERA_FORMAT_YUV_420_SP, size});
    back.video_profiles.push_back({CAMERA_FORMAT_YUV_420_SP, size, {15, 30}});
  }
  back.frame_rates = {{15, 30}, {30, 60}};
  // Copied after the profiles and frame rates are filled in, so the front camera gets the same
  // lists.
  FakeCamera front = back;
  front.id = "camera_front";
  front.position = CAMERA_POSITION_FRONT;
  front.orientation = 270;
  return {back, front};
}

// Replaces the list for later lookups only. Running sessions go on, since the render loop does not
// consult it.
void CameraSetDevices(const std::vector<FakeCamera>& cameras) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().cameras = cameras;
}

// Replaces what was planned for this call rather than adding to it; a count of 0 cancels it.
void CameraFailNext(CameraCall call, int times, Camera_ErrorCode code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().failures[call] = {times, code};
}

// An empty path goes back to the drawn picture and returns true. An unreadable file returns false
// and also drops the file used before.
bool CameraSetY4mFile(const std::string& path) {
  std::shared_ptr<Y4mVideo> video;
  bool ok = true;
  if (!path.empty()) {
    video = std::make_shared<Y4mVideo>();
    std::string error;
    // Read before the mutex is taken, so render threads are not held up by file access.
    ok = ReadY4mFile(path, video.get(), &error);
    if (!ok) video.reset();
  }
  std::lock_guard<std::mutex> lock(S().mutex);
  S().video = std::move(video);
  return ok;
}

void CameraReset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().video.reset();
  S().cameras = DefaultCameras();
  S().failures.clear();
  // Sessions, inputs and outputs survive a reset, and their later release counts down. Clearing
  // these four would make them negative, so only the remaining stats start over.
  const int running = S().stats.running_sessions;
  const int open = S().stats.open_inputs;
  const int outputs = S().stats.outputs;
  const int sessions = S().stats.sessions;
  S().stats = CameraStats();
  S().stats.running_sessions = running;
  S().stats.open_inputs = open;
  S().stats.outputs = outputs;
  S().stats.sessions = sessions;
}

// Delivers the status on a separate thread, as a foreign caller would, but returns only when all
// callbacks have. The caller must not hold a lock that a callback needs.
void CameraFireStatus(const std::string& id, Camera_Status status, bool stop_session) {
  std::thread([&] {
    std::vector<Camera_CaptureSession*> to_stop;
    std::set<CameraManager_Callbacks*> callbacks;
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      // Copied so the callbacks run without the mutex and may call camera functions themselves.
      callbacks = S().manager.callbacks;
      if (stop_session)
        for (Camera_CaptureSession* session : S().sessions)
          if (session->input && session->input->camera_id == id && session->running) to_stop.push_back(session);
    }
    // Sessions are stopped before the callbacks run, so a callback finds them no longer running.
    for (Camera_CaptureSession* session : to_stop) StopSession(session);
    std::vector<char> id_text(id.begin(), id.end());
    id_text.push_back('\0');
    // The device, its id text and the info live on this thread's stack; a callback must copy what
    // it wants to keep.
    Camera_Device device{id_text.data(), CAMERA_POSITION_UNSPECIFIED, CAMERA_TYPE_DEFAULT, CAMERA_CONNECTION_BUILT_IN};
    Camera_StatusInfo info{&device, status};
    for (CameraManager_Callbacks* callback : callbacks)
      if (callback->onCameraStatus) callback->onCameraStatus(&S().manager, &info);
  }).join();
}

CameraStats CameraGetStats() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().stats;
}

// Waits for as many clock sleepers as there are running sessions, that is until each render thread
// sleeps towards its next frame.
bool CameraSettle() { return rtc::WaitForClockSleepers(static_cast<size_t>(CameraGetStats().running_sessions)); }

// Moves the clock in whole steps of 5 ms, so 12 ms becomes three steps and 15 ms. Returns false as
// soon as the threads fail to settle.
bool CameraAdvance(rtc::FakeClock* clock, int ms) {
  for (int i = 0; i < ms; i += 5) {
    clock->AdvanceTimeMs(5);
    // Lets due pictures be finished before time moves on; one large jump would make several
    // deadlines pass at once.
    if (!CameraSettle()) return false;
  }
  return true;
}

namespace {
// Shared by drawing and reading the counter. Only the low 16 bits are shown, so the number wraps
// to 0 after 65535.
constexpr int kCounterBits = 16;
}  // namespace

// Draws the frame number as black and white cells in the top eighth, and below it a moving bar
// over a gradient. ReadCameraCounter reads the number back. Width must not be 0.
void RenderCameraPicture(uint32_t counter, int width, int height, std::vector<uint8_t>* rgba) {
  rgba->assign(static_cast<size_t>(width) * height * 4, 255);
  const int band = height / 8;
  const int bar_width = width / 10 > 0 ? width / 10 : 1;
  // The bar moves 8 pixels per frame and wraps: at width 640 it is back at the left edge after 80
  // frames.
  const int bar_x = static_cast<int>((counter * 8u) % static_cast<uint32_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = rgba->data() + (static_cast<size_t>(y) * width + x) * 4;
      if (y < band) {
        // The row is split into 16 cells. At width 640 each is 40 pixels wide, so x = 45 falls
        // into cell 1.
        const int bit = x * kCounterBits / width;
        // The highest bit is leftmost: counter 5 lights cells 13 and 15.
        const uint8_t v = (counter >> (kCounterBits - 1 - bit)) & 1 ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      } else if (x >= bar_x && x < bar_x + bar_width) {
        p[0] = 40, p[1] = 40, p[2] = 200;
      } else {
        // Runs from 0 at the left edge to 255 at the right; a picture one pixel wide divides by 1
        // instead of 0.
        p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
        p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
        p[2] = 96;
      }
      p[3] = 255;
    }
  }
}

// Returns the low 16 bits of the frame number from a luma plane, or -1 when the picture is too
// small or a cell is not clearly black or white.
int32_t ReadCameraCounter(const uint8_t* luma, int stride, int width, int height) {
  // Each bit needs a column of its own, and below 8 rows the band is empty.
  if (!luma || width < kCounterBits || height < 8) return -1;
  // Samples the middle of the band: row 30 of a picture 480 high, whose band covers rows 0 to 59.
  const int y = height / 16;
  int32_t value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    // The centre of the cell, away from edges blurred by scaling or coding: at width 640, x = 20
    // for bit 0 and 60 for bit 1.
    const int x = (2 * bit + 1) * width / (2 * kCounterBits);
    const int v = luma[static_cast<size_t>(y) * stride + x];
    // Mid greys are refused rather than guessed, so a damaged picture does not yield a wrong
    // number.
    if (v > 64 && v < 192) return -1;
    value = (value << 1) | (v >= 128 ? 1 : 0);
  }
  return value;
}

}  // namespace ohos_stub

extern "C" {

Camera_ErrorCode OH_Camera_GetCameraManager(Camera_Manager** cameraManager) {
  if (!cameraManager) return CAMERA_INVALID_ARGUMENT;
  if (Camera_ErrorCode code = FailLocked(CameraCall::kGetManager)) return code;
  *cameraManager = &S().manager;
  return CAMERA_OK;
}

// Frees nothing: the manager is part of the process state, and its callbacks stay registered.
Camera_ErrorCode OH_Camera_DeleteCameraManager(Camera_Manager* cameraManager) {
  return cameraManager == &S().manager ? CAMERA_OK : CAMERA_INVALID_ARGUMENT;
}

Camera_ErrorCode OH_CameraManager_RegisterCallback(Camera_Manager* cameraManager, CameraManager_Callbacks* callback) {
  if (cameraManager != &S().manager || !callback) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  // A set, so registering the same pointer twice still gives one call per status.
  S().manager.callbacks.insert(callback);
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_UnregisterCallback(Camera_Manager* cameraManager,
                                                     CameraManager_Callbacks* callback) {
  if (cameraManager != &S().manager || !callback) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().manager.callbacks.erase(callback);
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_GetSupportedCameras(Camera_Manager* cameraManager, Camera_Device** cameras,
                                                      uint32_t* size) {
  if (cameraManager != &S().manager || !cameras || !size) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kGetCameras)) return code;
  *size = static_cast<uint32_t>(S().cameras.size());
  *cameras = nullptr;
  if (S().cameras.empty()) return CAMERA_OK;
  // One block: the records, then their id texts. Freed by OH_CameraManager_DeleteSupportedCameras.
  size_t bytes = S().cameras.size() * sizeof(Camera_Device);
  // Adds one byte per id for the terminating zero. The default cameras need 12 + 13 = 25 bytes
  // after their two records.
  for (const auto& camera : S().cameras) bytes += camera.id.size() + 1;
  auto* block = static_cast<char*>(std::calloc(1, bytes));
  auto* devices = reinterpret_cast<Camera_Device*>(block);
  // The texts come after the records, which keeps the records aligned at the start of the block.
  char* text = block + S().cameras.size() * sizeof(Camera_Device);
  for (size_t i = 0; i < S().cameras.size(); ++i) {
    const auto& camera = S().cameras[i];
    std::memcpy(text, camera.id.c_str(), camera.id.size() + 1);
    // The id points into the same block, so it is valid only until the list is deleted.
    devices[i] = {text, camera.position, camera.type, camera.connection};
    text += camera.id.size() + 1;
  }
  *cameras = devices;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_DeleteSupportedCameras(Camera_Manager*, Camera_Device* cameras, uint32_t) {
  // One free is enough, since the ids share the block with the records.
  std::free(cameras);
  return CAMERA_OK;
}

// Builds a new capability on each call and keeps it under a key ending in the map's size, such as
// "camera_back#0" and then "camera_back#1". Earlier results therefore stay valid. The static
// containers are guarded by the mutex held here.
Camera_ErrorCode OH_CameraManager_GetSupportedCameraOutputCapability(Camera_Manager* cameraManager,
                                                                     const Camera_Device* camera,
                                                                     Camera_OutputCapability** capability) {
  if (cameraManager != &S().manager || !camera || !camera->cameraId || !capability) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kGetCapability)) return code;
  const ohos_stub::FakeCamera* fake = FindCamera(camera->cameraId);
  if (!fake) return CAMERA_INVALID_ARGUMENT;
  // Kept per camera for the life of the process, as the platform keeps its own.
  static auto* kept = new std::map<std::string, std::unique_ptr<Camera_OutputCapability>>();
  static auto* profiles = new std::vector<std::unique_ptr<Camera_Profile>>();
  static auto* video_profiles = new std::vector<std::unique_ptr<Camera_VideoProfile>>();
  static auto* lists = new std::vector<std::unique_ptr<void*[]>>();
  auto out = std::make_unique<Camera_OutputCapability>();
  // One extra element, zeroed by make_unique, so the list ends in null and is never a zero-length
  // array.
  auto preview_list = std::make_unique<void*[]>(fake->preview_profiles.size() + 1);
  for (size_t i = 0; i < fake->preview_profiles.size(); ++i) {
    // Each profile has its own allocation, so growth of the vector does not move profiles already
    // handed out.
    profiles->push_back(std::make_unique<Camera_Profile>(fake->preview_profiles[i]));
    preview_list[i] = profiles->back().get();
  }
  auto video_list = std::make_unique<void*[]>(fake->video_profiles.size() + 1);
  for (size_t i = 0; i < fake->video_profiles.size(); ++i) {
    video_profiles->push_back(std::make_unique<Camera_VideoProfile>(fake->video_profiles[i]));
    video_list[i] = video_profiles->back().get();
  }
  out->previewProfiles = reinterpret_cast<Camera_Profile**>(preview_list.get());
  out->previewProfilesSize = static_cast<uint32_t>(fake->preview_profiles.size());
  out->videoProfiles = reinterpret_cast<Camera_VideoProfile**>(video_list.get());
  out->videoProfilesSize = static_cast<uint32_t>(fake->video_profiles.size());
  // Moving the owner leaves the array where it is, so the pointers stored in the capability above
  // stay valid.
  lists->push_back(std::move(preview_list));
  lists->push_back(std::move(video_list));
  *capability = out.get();
  (*kept)[fake->id + "#" + std::to_string(kept->size())] = std::move(out);
  return CAMERA_OK;
}

// Does nothing, because the capability stays owned by the map that was filled when it was created.
Camera_ErrorCode OH_CameraManager_DeleteSupportedCameraOutputCapability(Camera_Manager*, Camera_OutputCapability*) {
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraDevice_GetCameraOrientation(Camera_Device* camera, uint32_t* orientation) {
  if (!camera || !camera->cameraId || !orientation) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kGetOrientation)) return code;
  const ohos_stub::FakeCamera* fake = FindCamera(camera->cameraId);
  if (!fake) return CAMERA_INVALID_ARGUMENT;
  *orientation = fake->orientation;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_CreateCameraInput(Camera_Manager* cameraManager, const Camera_Device* camera,
                                                    Camera_Input** cameraInput) {
  if (cameraManager != &S().manager || !camera || !camera->cameraId || !cameraInput) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kCreateInput)) return code;
  if (!FindCamera(camera->cameraId)) return CAMERA_INVALID_ARGUMENT;
  auto* input = new Camera_Input();
  // The id is copied, so the device list may be deleted while the input lives on.
  input->camera_id = camera->cameraId;
  *cameraInput = input;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraInput_RegisterCallback(Camera_Input* cameraInput, CameraInput_Callbacks* callback) {
  if (!cameraInput || !callback) return CAMERA_INVALID_ARGUMENT;
  // The struct is copied, unlike the manager's callbacks, so the caller need not keep it.
  cameraInput->callbacks = *callback;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraInput_UnregisterCallback(Camera_Input* cameraInput, CameraInput_Callbacks*) {
  if (!cameraInput) return CAMERA_INVALID_ARGUMENT;
  cameraInput->callbacks = {nullptr};
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraInput_Open(Camera_Input* cameraInput) {
  if (!cameraInput) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  // A planned failure returns before the flag and the count change, so the input stays closed.
  if (Camera_ErrorCode code = Fail(CameraCall::kInputOpen)) return code;
  // A second open is refused, which keeps open_inputs at one per open input.
  if (cameraInput->open) return CAMERA_OPERATION_NOT_ALLOWED;
  cameraInput->open = true;
  ++S().stats.open_inputs;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraInput_Close(Camera_Input* cameraInput) {
  if (!cameraInput) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kInputClose)) return code;
  if (!cameraInput->open) return CAMERA_OPERATION_NOT_ALLOWED;
  cameraInput->open = false;
  --S().stats.open_inputs;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraInput_Release(Camera_Input* cameraInput) {
  if (!cameraInput) return CAMERA_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (Camera_CaptureSession* session : S().sessions)
      if (session->input == cameraInput) session->input = nullptr;
    // An input released while open is counted out here, as if it had been closed.
    if (cameraInput->open) --S().stats.open_inputs;
  }
  // No session in the set points at it any more. A session that used it needs a new input before
  // it can start again.
  delete cameraInput;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_CreatePreviewOutput(Camera_Manager* cameraManager, const Camera_Profile* profile,
                                                      const char* surfaceId, Camera_PreviewOutput** previewOutput) {
  if (cameraManager != &S().manager || !profile || !previewOutput) return CAMERA_INVALID_ARGUMENT;
  // Owned here until creation succeeds, so the error return below frees it.
  auto output = std::make_unique<Camera_PreviewOutput>();
  output->width = profile->size.width;
  output->height = profile->size.height;
  if (Camera_ErrorCode code = CreateOutput(CameraCall::kCreatePreviewOutput, surfaceId, output.get())) return code;
  *previewOutput = output.release();
  return CAMERA_OK;
}

Camera_ErrorCode OH_PreviewOutput_RegisterCallback(Camera_PreviewOutput* previewOutput,
                                                   PreviewOutput_Callbacks* callback) {
  if (!previewOutput || !callback) return CAMERA_INVALID_ARGUMENT;
  previewOutput->callbacks = *callback;
  return CAMERA_OK;
}

Camera_ErrorCode OH_PreviewOutput_UnregisterCallback(Camera_PreviewOutput* previewOutput, PreviewOutput_Callbacks*) {
  if (!previewOutput) return CAMERA_INVALID_ARGUMENT;
  previewOutput->callbacks = {nullptr, nullptr, nullptr};
  return CAMERA_OK;
}

Camera_ErrorCode OH_PreviewOutput_GetSupportedFrameRates(Camera_PreviewOutput* previewOutput,
                                                         Camera_FrameRateRange** frameRateRange, uint32_t* size) {
  return FrameRates(previewOutput, frameRateRange, size);
}

Camera_ErrorCode OH_PreviewOutput_DeleteFrameRates(Camera_PreviewOutput*, Camera_FrameRateRange* frameRateRange) {
  std::free(frameRateRange);
  return CAMERA_OK;
}

Camera_ErrorCode OH_PreviewOutput_SetFrameRate(Camera_PreviewOutput* previewOutput, int32_t minFps, int32_t maxFps) {
  return SetFrameRate(previewOutput, minFps, maxFps);
}

Camera_ErrorCode OH_PreviewOutput_Release(Camera_PreviewOutput* previewOutput) {
  if (!previewOutput) return CAMERA_INVALID_ARGUMENT;
  ReleaseOutput(previewOutput);
  // ReleaseOutput has already detached it from the sessions, so none of them keeps the freed
  // pointer.
  delete previewOutput;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_CreateVideoOutput(Camera_Manager* cameraManager, const Camera_VideoProfile* profile,
                                                    const char* surfaceId, Camera_VideoOutput** videoOutput) {
  if (cameraManager != &S().manager || !profile || !videoOutput) return CAMERA_INVALID_ARGUMENT;
  auto output = std::make_unique<Camera_VideoOutput>();
  output->video = true;
  output->width = profile->size.width;
  output->height = profile->size.height;
  // Its maximum is the frame rate until OH_VideoOutput_SetFrameRate sets another.
  output->default_range = profile->range;
  if (Camera_ErrorCode code = CreateOutput(CameraCall::kCreateVideoOutput, surfaceId, output.get())) return code;
  *videoOutput = output.release();
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_RegisterCallback(Camera_VideoOutput* videoOutput, VideoOutput_Callbacks* callback) {
  if (!videoOutput || !callback) return CAMERA_INVALID_ARGUMENT;
  videoOutput->callbacks = *callback;
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_UnregisterCallback(Camera_VideoOutput* videoOutput, VideoOutput_Callbacks*) {
  if (!videoOutput) return CAMERA_INVALID_ARGUMENT;
  videoOutput->callbacks = {nullptr, nullptr, nullptr};
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_GetSupportedFrameRates(Camera_VideoOutput* videoOutput,
                                                       Camera_FrameRateRange** frameRateRange, uint32_t* size) {
  return FrameRates(videoOutput, frameRateRange, size);
}

Camera_ErrorCode OH_VideoOutput_DeleteFrameRates(Camera_VideoOutput*, Camera_FrameRateRange* frameRateRange) {
  std::free(frameRateRange);
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_SetFrameRate(Camera_VideoOutput* videoOutput, int32_t minFps, int32_t maxFps) {
  return SetFrameRate(videoOutput, minFps, maxFps);
}

Camera_ErrorCode OH_VideoOutput_Start(Camera_VideoOutput* videoOutput) {
  if (!videoOutput) return CAMERA_INVALID_ARGUMENT;
  if (Camera_ErrorCode code = FailLocked(CameraCall::kVideoOutputStart)) return code;
  videoOutput->started = true;
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_Stop(Camera_VideoOutput* videoOutput) {
  if (!videoOutput) return CAMERA_INVALID_ARGUMENT;
  if (Camera_ErrorCode code = FailLocked(CameraCall::kVideoOutputStop)) return code;
  videoOutput->started = false;
  return CAMERA_OK;
}

Camera_ErrorCode OH_VideoOutput_Release(Camera_VideoOutput* videoOutput) {
  if (!videoOutput) return CAMERA_INVALID_ARGUMENT;
  ReleaseOutput(videoOutput);
  delete videoOutput;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CameraManager_CreateCaptureSession(Camera_Manager* cameraManager,
                                                       Camera_CaptureSession** captureSession) {
  if (cameraManager != &S().manager || !captureSession) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kCreateSession)) return code;
  auto* session = new Camera_CaptureSession();
  // From here on status events and the release of inputs and outputs can reach the session.
  S().sessions.insert(session);
  ++S().stats.sessions;
  *captureSession = session;
  return CAMERA_OK;
}

// Opens the session for changes and withdraws the last commit, so it must be committed again
// before the next start. A render thread already running is not stopped.
Camera_ErrorCode OH_CaptureSession_BeginConfig(Camera_CaptureSession* session) {
  if (!session) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kBeginConfig)) return code;
  session->configuring = true;
  session->committed = false;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CaptureSession_AddInput(Camera_CaptureSession* session, Camera_Input* cameraInput) {
  if (!session || !cameraInput) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kAddInput)) return code;
  if (!session->configuring) return CAMERA_OPERATION_NOT_ALLOWED;
  session->input = cameraInput;
  return CAMERA_OK;
}

// Both kinds of output share the one slot of the session, so a second output replaces the first.
static Camera_ErrorCode AddOutput(CameraCall call, Camera_CaptureSession* session, CameraOutput* output) {
  if (!session || !output) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(call)) return code;
  if (!session->configuring) return CAMERA_OPERATION_NOT_ALLOWED;
  session->output = output;
  // Add the input before the output: the frame rate query finds its camera by this id, and the id
  // is copied only here.
  if (session->input) output->camera_id = session->input->camera_id;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CaptureSession_AddPreviewOutput(Camera_CaptureSession* session,
                                                    Camera_PreviewOutput* previewOutput) {
  return AddOutput(CameraCall::kAddPreviewOutput, session, previewOutput);
}

Camera_ErrorCode OH_CaptureSession_AddVideoOutput(Camera_CaptureSession* session, Camera_VideoOutput* videoOutput) {
  return AddOutput(CameraCall::kAddVideoOutput, session, videoOutput);
}

Camera_ErrorCode OH_CaptureSession_CommitConfig(Camera_CaptureSession* session) {
  if (!session) return CAMERA_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Camera_ErrorCode code = Fail(CameraCall::kCommitConfig)) return code;
  // Needs an open configuration with both an input and an output. On failure the session stays as
  // it was, so the missing part can still be added.
  if (!session->configuring || !session->input || !session->output) return CAMERA_SESSION_NOT_CONFIG;
  session->configuring = false;
  session->committed = true;
  return CAMERA_OK;
}

Camera_ErrorCode OH_CaptureSession_Start(Camera_CaptureSession* session) {
  if (!session) return CAMERA_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (Camera_ErrorCode code = Fail(CameraCall::kSessionStart)) return code;
    // Checked again after the commit, because the input or output may have been released since,
    // and opening the input is a separate call.
    if (!session->committed || !session->input || !session->input->open || !session->output)
      return CAMERA_SESSION_NOT_CONFIG;
    // Starting a running session succeeds without a second thread or a second count.
    if (session->running) return CAMERA_OK;
    // Counted before the thread exists, so CameraSettle waits for the new thread's first sleep
    // instead of returning early.
    ++S().stats.running_sessions;
  }
  // A thread stopped by the system is joined before the session runs again.
  if (session->thread.joinable()) session->thread.join();
  // Set before the thread is created, because RenderLoop tests it first and would otherwise end at
  // once.
  session->running = true;
  session->thread = std::thread(RenderLoop, session);
  return CAMERA_OK;
}

Camera_ErrorCode OH_CaptureSession_Stop(Camera_CaptureSession* session) {
  if (!session) return CAMERA_INVALID_ARGUMENT;
  // A planned failure leaves the session running. Stopping one that is not running succeeds.
  if (Camera_ErrorCode code = FailLocked(CameraCall::kSessionStop)) return code;
  if (session->running) StopSession(session);
  return CAMERA_OK;
}

Camera_ErrorCode OH_CaptureSession_Release(Camera_CaptureSession* session) {
  if (!session) return CAMERA_INVALID_ARGUMENT;
  if (session->running) StopSession(session);
  // Destroying a std::thread that is still joinable ends the process, so nothing may be left to
  // join before the delete.
  if (session->thread.joinable()) session->thread.join();
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Removed under the mutex before the delete, so no walk over the sessions meets a freed
    // pointer.
    S().sessions.erase(session);
    --S().stats.sessions;
  }
  delete session;
  return CAMERA_OK;
}

}  // extern "C"
