// registerVideoSinkForTesting: a JavaScript function that stands where an XComponent's renderer would, for
// a platform without views. The sink is registered with the render registry under the view's id, so
// setupRemoteVideo binds a remote track to it as it would bind a surface; every frame it is handed is copied
// as tightly packed I420 and queued for the function.
//
// Threads: frames arrive on the engine's decoding threads and are queued without blocking; while a few
// frames still wait for JavaScript, new ones are dropped, so a slow application never grows the queue. The
// JavaScript thread registers, replaces and disposes sinks.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/napi/napi_video_sink.h"

namespace brisvel_napi {
namespace {

#define SINK_LOG(...) zrtc_log_print(kLogInfo, kLogTag, __VA_ARGS__)

// Frames queued for JavaScript and not yet handed over; more are dropped.
constexpr int kMaxQueuedFrames = 3;

// One frame on its way to JavaScript. Gives its place in the queue back however it ends.
struct QueuedFrame {
  QueuedFrame(std::shared_ptr<std::atomic<int>> queued, int64_t timestampUs, uint32_t rtpTimestamp)
      : queued(std::move(queued)), timestampUs(timestampUs), rtpTimestamp(rtpTimestamp) {}
  ~QueuedFrame() { queued->fetch_sub(1); }

  std::shared_ptr<std::atomic<int>> queued;
  int width = 0;
  int height = 0;
  int64_t timestampUs;
  uint32_t rtpTimestamp;
  std::vector<uint8_t> i420;
};

napi_value FrameToJsObject(napi_env env, const QueuedFrame& frame) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_arraybuffer(env, frame.i420.size(), &bytes, &buffer) == napi_ok && bytes && !frame.i420.empty())
    std::memcpy(bytes, frame.i420.data(), frame.i420.size());
  napi_set_named_property(env, object, "width", Int32Value(env, frame.width));
  napi_set_named_property(env, object, "height", Int32Value(env, frame.height));
  napi_set_named_property(env, object, "timestampUs", Int64Value(env, frame.timestampUs));
  napi_set_named_property(env, object, "rtpTimestamp", Int64Value(env, frame.rtpTimestamp));
  napi_set_named_property(env, object, "data", buffer);
  return object;
}

// Without an environment (the function torn down) the frame is only freed.
void CallJsWithFrame(napi_env env, napi_value function, void* /*context*/, void* data) {
  std::unique_ptr<QueuedFrame> frame(static_cast<QueuedFrame*>(data));
  if (!env || !function || !frame) return;
  napi_value argv[1] = {FrameToJsObject(env, *frame)};
  CallFunction(env, Undefined(env), function, 1, argv);
}

// The thread-safe function of one registered JavaScript function. Shared with the function's finaliser, so
// a function Node tears down itself (the environment ending) is forgotten here too.
class FrameFunction {
 public:
  // Takes ownership of the queued frame; frees it when the function is gone or the queue refuses it.
  void Queue(QueuedFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fn_ || napi_call_threadsafe_function(fn_, frame, napi_tsfn_nonblocking) != napi_ok) delete frame;
  }
  void Install(napi_threadsafe_function fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = fn;
  }
  // Detaches and releases the function; frames still queued are freed without reaching JavaScript.
  void Release() {
    napi_threadsafe_function fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn = fn_;
      fn_ = nullptr;
    }
    if (fn) napi_release_threadsafe_function(fn, napi_tsfn_abort);
  }
  static void OnFinalized(napi_env /*env*/, void* data, void* /*hint*/) {
    auto* self = static_cast<std::shared_ptr<FrameFunction>*>(data);
    {
      std::lock_guard<std::mutex> lock((*self)->mutex_);
      (*self)->fn_ = nullptr;
    }
    delete self;
  }

 private:
  std::mutex mutex_;
  napi_threadsafe_function fn_ = nullptr;
};

std::shared_ptr<FrameFunction> CreateFrameFunction(napi_env env, napi_value function) {
  auto result = std::make_shared<FrameFunction>();
  napi_value name = nullptr;
  napi_value resource = nullptr;
  napi_create_string_utf8(env, "ZRTCVideoSink", NAPI_AUTO_LENGTH, &name);
  napi_create_object(env, &resource);
  auto* finalizeData = new std::shared_ptr<FrameFunction>(result);
  napi_threadsafe_function fn = nullptr;
  const napi_status status =
      napi_create_threadsafe_function(env, function, resource, name, 0, 1, finalizeData, &FrameFunction::OnFinalized,
                                      nullptr, CallJsWithFrame, &fn);
  if (status != napi_ok) {
    delete finalizeData;
    SINK_LOG("registerVideoSinkForTesting: napi_create_threadsafe_function failed: %d", status);
    return nullptr;
  }
  // A registered sink never holds the process open: the room does while it is joined.
  napi_unref_threadsafe_function(env, fn);
  result->Install(fn);
  return result;
}

class JsVideoSink : public webrtc::VideoRenderInterface {
 public:
  explicit JsVideoSink(std::shared_ptr<FrameFunction> function) : function_(std::move(function)) {}

  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::shared_ptr<FrameFunction> function = current();
    if (!function || !frame.video_frame_buffer()) return;
    if (queued_->fetch_add(1) >= kMaxQueuedFrames) {
      queued_->fetch_sub(1);
      return;
    }
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    // The queued frame owns the place taken above, and gives it back however it ends.
    auto* out = new QueuedFrame(queued_, frame.timestamp_us(), frame.timestamp());
    if (!i420) {
      delete out;
      return;
    }
    out->width = i420->width();
    out->height = i420->height();
    CopyPacked(*i420, out->i420);
    function->Queue(out);
  }

  void Release() override { Replace(nullptr); }

  // The function frames go to from now on (none for null); the previous one is released. Any thread.
  void Replace(std::shared_ptr<FrameFunction> next) {
    std::shared_ptr<FrameFunction> previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::move(function_);
      function_ = std::move(next);
    }
    if (previous) previous->Release();
  }

 private:
  std::shared_ptr<FrameFunction> current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return function_;
  }

  static void CopyPlane(const uint8_t* src, int stride, int width, int height, uint8_t* dst) {
    for (int row = 0; row < height; ++row)
      std::memcpy(dst + static_cast<size_t>(row) * width, src + static_cast<size_t>(row) * stride, width);
  }

  static void CopyPacked(const webrtc::I420BufferInterface& buffer, std::vector<uint8_t>& out) {
    const int w = buffer.width(), h = buffer.height(), cw = buffer.ChromaWidth(), ch = buffer.ChromaHeight();
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
    out.resize(luma + 2 * chroma);
    CopyPlane(buffer.DataY(), buffer.StrideY(), w, h, out.data());
    CopyPlane(buffer.DataU(), buffer.StrideU(), cw, ch, out.data() + luma);
    CopyPlane(buffer.DataV(), buffer.StrideV(), cw, ch, out.data() + luma + chroma);
  }

  std::mutex mutex_;
  std::shared_ptr<FrameFunction> function_;
  std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
};

struct RegisteredSink {
  napi_env env;
  std::shared_ptr<JsVideoSink> sink;
};

// The sinks this module registered, by view id. JavaScript threads.
std::mutex g_sinks_mutex;
std::map<std::string, RegisteredSink>& Sinks() {
  static auto* sinks = new std::map<std::string, RegisteredSink>();
  return *sinks;
}

// Forgets the sink of `id`; it stays registered only while the registry holds it under that id. Returns the
// sink when it was still registered.
std::shared_ptr<JsVideoSink> TakeSink(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  auto known = Sinks().find(id);
  if (known == Sinks().end()) return nullptr;
  std::shared_ptr<JsVideoSink> sink = std::move(known->second.sink);
  Sinks().erase(known);
  if (webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(id) == sink) return sink;
  sink->Release();
  return nullptr;
}

}  // namespace

void ReleaseVideoSinks(napi_env env) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(g_sinks_mutex);
    for (const auto& [id, entry] : Sinks())
      if (entry.env == env) ids.push_back(id);
  }
  for (const std::string& id : ids)
    if (TakeSink(id)) webrtc::VideoRenderManagerImpl::GetInstance()->DisposeRender(id);
}

namespace methods {

napi_value registerVideoSinkForTesting(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  const std::string id = TypeOf(env, args.argv[0]) == napi_string ? StringOf(env, args.argv[0], kShortText) : "";
  const napi_valuetype type = TypeOf(env, args.argv[1]);
  if (id.empty() || (type != napi_function && type != napi_null && type != napi_undefined)) {
    SINK_LOG("registerVideoSinkForTesting: needs a view id and a function or null");
    return Int32Value(env, -1);
  }
  webrtc::VideoRenderManagerImpl* registry = webrtc::VideoRenderManagerImpl::GetInstance();
  std::shared_ptr<JsVideoSink> sink = TakeSink(id);
  if (type != napi_function) {
    SINK_LOG("registerVideoSinkForTesting: id=%s disposed=%d", id.c_str(), sink ? 1 : 0);
    if (sink) registry->DisposeRender(id);
    return Int32Value(env, 0);
  }
  std::shared_ptr<FrameFunction> function = CreateFrameFunction(env, args.argv[1]);
  if (!function) {
    if (sink) registry->DisposeRender(id);
    return Int32Value(env, -1);
  }
  // A replacement keeps the sink a track may already be bound to: frames go on to the new function.
  if (sink) {
    sink->Replace(std::move(function));
  } else {
    sink = std::make_shared<JsVideoSink>(std::move(function));
    registry->RegisterRenderForTesting(id, sink);
  }
  {
    std::lock_guard<std::mutex> lock(g_sinks_mutex);
    Sinks()[id] = RegisteredSink{env, sink};
  }
  SINK_LOG("registerVideoSinkForTesting: id=%s", id.c_str());
  return Int32Value(env, 0);
}

}  // namespace methods
}  // namespace brisvel_napi
