// The binding over the engine's test double, for the Node suites: the module's methods as the product
// defines them, plus an object `__fake` that inspects the double and drives it from threads of its own.
#include <pthread.h>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_module.h"
#include "src/main/cpp/napi/napi_platform_capture.h"
#include "src/main/cpp/napi/napi_util.h"
#include "src/main/cpp/napi/testing/fake_rtc_engine.h"
#include "src/main/cpp/napi/testing/module_self_checks.h"
#include "testing/hilog_capture.h"

namespace brisvel_napi {
namespace testing {
namespace {

// Lets a JavaScript test act as the engine: Init puts the functions below on `__fake`, next to the
// binding's real exports. A call's arguments are first copied into plain C++ data on the
// JavaScript thread, because N-API values may not leave it; most drivers then run a named thread
// that calls whatever handler, observer or renderer is installed at that moment, and join it
// before returning. What the binding queues for JavaScript in the meantime can run only
// afterwards, which is why a test awaits drain before it checks. The double, the hammer threads,
// the captured log and the clean-up hold are process-wide, so they carry over from one test to the
// next.
FakeRtcEngine* Engine() { return FakeRtcEngine::Instance(); }

// A JavaScript value copied for a native thread.
struct Value {
  // Null, undefined, objects and the other unlisted types all end up as kNull. Only the field
  // belonging to the kind is filled; the others keep their defaults, and the readers in FiredEvent
  // rely on that.
  enum Kind { kNull, kText, kNumber, kBool } kind = kNull;
  std::string text;
  double number = 0;
  bool flag = false;
};

Value CopyValue(napi_env env, napi_value v) {
  Value out;
  switch (TypeOf(env, v)) {
    case napi_string:
      out.kind = Value::kText;
      {
        size_t length = 0;
        // Asked twice: with no buffer the call reports the UTF-8 length in bytes without the
        // terminator, then the text is written with one. For "né" the length is 3, the buffer 4,
        // and the final resize cuts the terminator off again.
        napi_get_value_string_utf8(env, v, nullptr, 0, &length);
        out.text.assign(length + 1, '\0');
        napi_get_value_string_utf8(env, v, &out.text[0], out.text.size(), &length);
        out.text.resize(length);
      }
      break;
    case napi_number:
      out.kind = Value::kNumber;
      napi_get_value_double(env, v, &out.number);
      break;
    case napi_boolean:
      out.kind = Value::kBool;
      napi_get_value_bool(env, v, &out.flag);
      break;
    default: break;
  }
  return out;
}

// One engine callback: its name, the connection (absent for the two that have none) and its arguments.
struct FiredEvent {
  std::string name;
  // Empty when the event was given null in place of a connection. Dispatch turns that, and an id
  // that is not text, into a null pointer.
  std::optional<Value> room, user;
  std::vector<Value> args;

  // The pointer is into this event's own string, so it lives as long as the event does. A missing
  // argument or one that is not text gives null, which is how a test hands a callback a null
  // string.
  const char* S(size_t i) const { return i < args.size() && args[i].kind == Value::kText ? args[i].text.c_str() : nullptr; }
  // Fractions are cut off. A missing argument counts as 0, and so do text and booleans, whose
  // number stays at its default: true reads as 0 here.
  int I(size_t i) const { return i < args.size() ? static_cast<int>(args[i].number) : 0; }
  // Takes either true or a number other than 0; text is false whatever it says.
  bool B(size_t i) const { return i < args.size() && (args[i].flag || args[i].number != 0); }
};

// Picks the handler method by name and converts each argument to the type that method takes. Index
// 0 is the first entry after the connection: ["onUserJoined", {...}, "u2", "n", 5] calls
// onUserJoined(c, "u2", "n", 5). An unknown name calls nothing and reports nothing, so a misspelt
// event looks like one the binding ignored. All strings are borrowed from `e` and are valid only
// during the call. onRtcStats carries a default RtcStats whatever arguments are given.
void Dispatch(ZRtcEngine::IRtcEngineEventHandler* h, const FiredEvent& e) {
  using namespace ZRtcEngine;  // NOLINT
  RtcConnection c;
  c.roomId = e.room && e.room->kind == Value::kText ? e.room->text.c_str() : nullptr;
  c.userId = e.user && e.user->kind == Value::kText ? e.user->text.c_str() : nullptr;
  const std::string& n = e.name;
  // These three take the number as the enum's value directly, so tests pass the enumerator's
  // number and not its name.
  auto src = [&](size_t i) { return static_cast<VideoSourceType>(e.I(i)); };
  auto pub = [&](size_t i) { return static_cast<StreamPublishState>(e.I(i)); };
  auto sub = [&](size_t i) { return static_cast<StreamSubscribeState>(e.I(i)); };
  if (n == "onJoinRoomSuccess") h->onJoinRoomSuccess(c, e.I(0));
  else if (n == "onLeaveRoom") h->onLeaveRoom(c);
  else if (n == "onUserJoined") h->onUserJoined(c, e.S(0), e.S(1), e.I(2));
  else if (n == "onUserOffline") h->onUserOffline(c, e.S(0));
  else if (n == "onAudioStreamPublishStateChanged") h->onAudioStreamPublishStateChanged(c, pub(0), pub(1), e.I(2));
  else if (n == "onVideoStreamPublishStateChanged")
    h->onVideoStreamPublishStateChanged(c, src(0), pub(1), pub(2), e.I(3));
  else if (n == "onUserMuteAudio") h->onUserMuteAudio(c, e.S(0), e.B(1));
  else if (n == "onUserMuteVideo") h->onUserMuteVideo(c, e.S(0), src(1), e.B(2));
  else if (n == "onAudioSubscribeStateChanged") h->onAudioSubscribeStateChanged(c, e.S(0), sub(1), sub(2), e.I(3));
  else if (n == "onVideoSubscribeStateChanged")
    h->onVideoSubscribeStateChanged(c, e.S(0), src(1), sub(2), sub(3), e.I(4));
  else if (n == "onAudioVolumeIndication") {
    // One speaker per event: the list handed over is this single stack entry with a count of 1,
    // gone once the call returns.
    AudioVolumeInfo speaker;
    speaker.userId = e.S(0);
    speaker.volume = static_cast<uint32_t>(e.I(1));
    h->onAudioVolumeIndication(c, &speaker, 1, e.I(2));
  } else if (n == "onVideoSizeChanged") h->onVideoSizeChanged(c, src(0), e.S(1), e.I(2), e.I(3), e.I(4));
  else if (n == "onKeyFrameRequested") h->onKeyFrameRequested(c, src(0), e.S(1));
  else if (n == "onTargetBitrateUpdated") h->onTargetBitrateUpdated(c, src(0), e.I(1));
  else if (n == "onConnectOtherRoom") h->onConnectOtherRoom(c, e.S(0), e.I(1), e.S(2));
  else if (n == "onDisconnectOtherRoom") h->onDisconnectOtherRoom(c, e.S(0), e.I(1), e.S(2));
  else if (n == "onEventReportCallback") h->onEventReportCallback(e.S(0));
  else if (n == "onLogMessage") h->onLogMessage(e.S(0), e.I(1), e.S(2) ? e.S(2) : "");
  else if (n == "onSEIMessageReceived") h->onSEIMessageReceived(c, e.S(0), e.S(1));
  else if (n == "onCustomRoomMessage") h->onCustomRoomMessage(c, e.S(0), e.S(1), e.S(2), e.S(3));
  else if (n == "onCustomMessage") h->onCustomMessage(c, e.S(0), e.S(1), e.S(2), e.S(3));
  else if (n == "onFirstRemoteVideoFrameReceived")
    h->onFirstRemoteVideoFrameReceived(c, e.S(0), src(1), e.I(2), e.I(3), e.I(4));
  else if (n == "onError") h->onError(c, e.I(0), e.S(1));
  else if (n == "onWarning") h->onWarning(c, e.I(0), e.S(1));
  else if (n == "onNetworkTypeChanged") h->onNetworkTypeChanged(c, static_cast<NetworkType>(e.I(0)));
  else if (n == "onConnectionLost") h->onConnectionLost(c);
  else if (n == "onConnectionStateChanged")
    h->onConnectionStateChanged(c, static_cast<ConnectionStateType>(e.I(0)),
                                static_cast<ConnectionChangedReasonType>(e.I(1)));
  else if (n == "onRtcStats") h->onRtcStats(c, RtcStats());
}

// Decides where an event's arguments begin in Fire: at entry 2 with a connection, at entry 1
// without. It has to agree with the branches of Dispatch that do not pass `c`, or every argument
// would shift by one.
bool HasConnection(const std::string& name) { return name != "onEventReportCallback" && name != "onLogMessage"; }

// Runs `work` on a new thread named `name` and waits for it: the binding sees a call from an engine thread.
template <typename Work>
void OnEngineThread(const std::string& name, Work work) {
  // The work is moved into the thread's closure, and the closure is mutable so that work which
  // changes its own captures can run too.
  std::thread thread([name, work = std::move(work)]() mutable {
    // Linux allows 15 characters and a terminator in a thread name and refuses a longer one
    // altogether, so it is cut first: "RoomClientThread" becomes "RoomClientThrea".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    work();
  });
  // The caller, here the JavaScript thread, stands still until the work ends. Work that itself
  // waited for JavaScript would therefore never finish.
  thread.join();
}

napi_value StringArray(napi_env env, const std::vector<std::string>& lines) {
  napi_value array = nullptr;
  napi_create_array_with_length(env, lines.size(), &array);
  for (size_t i = 0; i < lines.size(); ++i) napi_set_element(env, array, static_cast<uint32_t>(i), StringValue(env, lines[i]));
  return array;
}

// FakePlatformCapture records into the same log, so platform operations are returned along with
// the engine's calls.
napi_value TakeCalls(napi_env env, napi_callback_info) { return StringArray(env, Engine()->TakeCalls()); }

// The type of the second argument picks the kind of result: a string sets a text result, true or
// false sets 1 or 0, and anything else is read as an integer.
napi_value SetResult(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  const std::string name = StringOf(env, args.argv[0], 256);
  if (TypeOf(env, args.argv[1]) == napi_string)
    Engine()->SetTextResult(name, StringOf(env, args.argv[1], 4096));
  else if (TypeOf(env, args.argv[1]) == napi_boolean)
    Engine()->SetResult(name, BoolOf(env, args.argv[1]) ? 1 : 0);
  else
    Engine()->SetResult(name, Int32Of(env, args.argv[1]));
  return Undefined(env);
}

// fire(events, threadName): events are [name, {roomId, userId} | null, ...args] (no connection entry for
// onEventReportCallback and onLogMessage), called in order on one thread.
napi_value Fire(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  std::vector<FiredEvent> events;
  uint32_t count = 0;
  // The count stays 0 when the first argument is not an array; the thread then starts and ends
  // without calling the handler.
  napi_get_array_length(env, args.argv[0], &count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value entry = nullptr;
    napi_get_element(env, args.argv[0], i, &entry);
    uint32_t length = 0;
    napi_get_array_length(env, entry, &length);
    FiredEvent event;
    napi_value item = nullptr;
    napi_get_element(env, entry, 0, &item);
    event.name = StringOf(env, item, 256);
    // Walks the entry past its name. For ["onError", null, 5, "x"] the connection slot at 1 is
    // consumed even though it is null, so 5 becomes argument 0 and "x" argument 1.
    uint32_t next = 1;
    if (HasConnection(event.name)) {
      napi_get_element(env, entry, next++, &item);
      if (IsObjectLike(env, item)) {
        napi_value v = nullptr;
        // A property the object lacks reads as undefined, is copied as kNull and reaches the
        // handler as a null id. A test can thus leave out just one of the two.
        napi_get_named_property(env, item, "roomId", &v);
        event.room = CopyValue(env, v);
        napi_get_named_property(env, item, "userId", &v);
        event.user = CopyValue(env, v);
      }
    }
    for (; next < length; ++next) {
      napi_get_element(env, entry, next, &item);
      event.args.push_back(CopyValue(env, item));
    }
    events.push_back(std::move(event));
  }
  std::string thread = TypeOf(env, args.argv[1]) == napi_string ? StringOf(env, args.argv[1], 64) : "RoomClientThread";
  // The events move into the closure, which keeps the strings Dispatch points into alive until the
  // last call. The handler is fetched anew for each event, so once it is uninstalled the remaining
  // events are skipped.
  OnEngineThread(thread, [events = std::move(events)] {
    for (const FiredEvent& e : events)
      if (ZRtcEngine::IRtcEngineEventHandler* h = Engine()->handler()) Dispatch(h, e);
  });
  return Undefined(env);
}

// 16-bit PCM whose sample i holds i (mod 32768), `samples` x `channels` of them.
std::vector<int16_t> Pcm(uint64_t samples, uint64_t channels) {
  std::vector<int16_t> pcm(samples * channels);
  // The index runs on across channels, so 2 samples of 2 channels hold 0, 1, 2, 3. The remainder
  // keeps values within 0 to 32767: index 32768 starts again at 0 and no sample is negative.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i % 32768);
  return pcm;
}

// The frame only points into `pcm`, so the vector must outlive the observer's call; the callers
// keep it in a local of the thread's work.
ZRtcEngine::AudioFrame FrameOf(const std::vector<int16_t>& pcm, uint64_t samples, uint64_t channels, int32_t rate,
                               int64_t dataSize) {
  ZRtcEngine::AudioFrame frame;
  frame.data = pcm.empty() ? nullptr : pcm.data();
  frame.samples = samples;
  frame.channels = channels;
  frame.sampleRate = rate;
  // A negative size means the true one, two bytes a sample: 160 samples of one channel give 320.
  // Zero or more is passed on unchanged, so a test can announce a size that disagrees with the
  // samples.
  frame.dataSize = dataSize >= 0 ? static_cast<uint64_t>(dataSize) : pcm.size() * 2;
  return frame;
}

// remoteAudioFrame(userId, samples, channels, sampleRate, dataSize = exact, count = 1)
napi_value RemoteAudioFrame(napi_env env, napi_callback_info info) {
  CallArgs<6> args = ReadArgs<6>(env, info);
  const std::string user = StringOf(env, args.argv[0], 256);
  const uint64_t samples = static_cast<uint64_t>(Int32Of(env, args.argv[1]));
  const uint64_t channels = static_cast<uint64_t>(Int32Of(env, args.argv[2]));
  const int32_t rate = Int32Of(env, args.argv[3]);
  const int64_t dataSize = Int64Of(env, args.argv[4], -1);
  const int32_t count = Int32Of(env, args.argv[5], 1);
  // Everything is captured by value. One buffer serves all `count` frames, while the observer is
  // looked up before each, so removing it stops the rest.
  OnEngineThread("AudioDeviceThre", [=] {
    std::vector<int16_t> pcm = Pcm(samples, channels);
    for (int32_t i = 0; i < count; ++i)
      if (ZRtcEngine::IRtcAudioFrameObserver* o = Engine()->audioObserver())
        o->onRemoteAudioFrame(user, FrameOf(pcm, samples, channels, rate, dataSize));
  });
  return Undefined(env);
}

// roomAudioFrame(samples, channels, sampleRate, dataSize = exact): a single frame of the mixed
// room for the room observer. It has no user, so each argument sits one place earlier than in
// remoteAudioFrame.
napi_value RoomAudioFrame(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  const uint64_t samples = static_cast<uint64_t>(Int32Of(env, args.argv[0]));
  const uint64_t channels = static_cast<uint64_t>(Int32Of(env, args.argv[1]));
  const int32_t rate = Int32Of(env, args.argv[2]);
  const int64_t dataSize = Int64Of(env, args.argv[3], -1);
  OnEngineThread("PlayoutThread", [=] {
    std::vector<int16_t> pcm = Pcm(samples, channels);
    if (ZRtcEngine::IRtcRoomAudioFrameObserver* o = Engine()->roomAudioObserver())
      o->onRoomAudioFrame(FrameOf(pcm, samples, channels, rate, dataSize));
  });
  return Undefined(env);
}

// Events and frames from several threads at once while JavaScript replaces what they reach:
// startHammer(threads, perThread, viewId?). With a view id each thread also draws a 4x4 picture into the
// renderer registered for it at the start, which it holds as a bound track does.
// Never destroyed: threads still running when the process ends are not joined.
std::mutex g_hammer_mutex;
// Held through a reference to a heap object because destroying a std::thread that is still
// joinable ends the process with std::terminate.
std::vector<std::thread>& g_hammer = *new std::vector<std::thread>();

napi_value StartHammer(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  const int threads = Int32Of(env, args.argv[0], 4);
  const int per_thread = Int32Of(env, args.argv[1], 1000);
  std::shared_ptr<webrtc::VideoRenderInterface> renderer;
  if (TypeOf(env, args.argv[2]) == napi_string)
    renderer = webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(StringOf(env, args.argv[2], 256));
  // The new threads never take this mutex, so holding it while they start cannot block them. A
  // second start before a join adds its threads to the same list.
  std::lock_guard<std::mutex> lock(g_hammer_mutex);
  for (int t = 0; t < threads; ++t) {
    // Each thread has its own reference to the renderer, so replacing or disposing it in the
    // registry meanwhile does not free it under a running loop.
    g_hammer.emplace_back([t, per_thread, renderer] {
      std::vector<int16_t> pcm = Pcm(160, 1);
      ZRtcEngine::RtcConnection c;
      c.roomId = "hammer";
      c.userId = "u";
      for (int i = 0; i < per_thread; ++i) {
        // The code is unique across threads: with 1000 per thread, thread 2 at step 5 sends 2005.
        // Handler and observer are fetched on every step, since JavaScript may be swapping them.
        if (ZRtcEngine::IRtcEngineEventHandler* h = Engine()->handler()) h->onWarning(c, t * per_thread + i, "w");
        if (ZRtcEngine::IRtcAudioFrameObserver* o = Engine()->audioObserver())
          o->onRemoteAudioFrame("u", FrameOf(pcm, 160, 1, 16000, -1));
        if (renderer) {
          // A new buffer for each frame, because a receiver may still hold a reference to the
          // previous one.
          rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(4, 4);
          webrtc::I420Buffer::SetBlack(buffer.get());
          renderer->OnFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_rtp(i).build());
        }
      }
    });
  }
  return Undefined(env);
}

napi_value JoinHammer(napi_env env, napi_callback_info) {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_hammer_mutex);
    // The list is emptied under the lock and joined outside it, so a second call finds nothing to
    // wait for. The JavaScript thread is blocked until every hammer thread has finished its steps.
    threads.swap(g_hammer);
  }
  for (std::thread& t : threads) t.join();
  return Undefined(env);
}

// renderFrames(viewId, width, height, count): `count` frames drawn into the renderer registered for the view,
// from a decoding thread, as a bound remote track draws them. Frame i has rtp time stamp i, time stamp i ms,
// and planes with rows longer than the picture: Y(x, y) = x + y + i, U(x, y) = 64 + x + i, V(x, y) = 128 + y +
// i (all mod 256). false when no renderer is registered for the view.
napi_value RenderFrames(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  const std::string id = StringOf(env, args.argv[0], 256);
  const int width = Int32Of(env, args.argv[1]), height = Int32Of(env, args.argv[2]);
  const int count = Int32Of(env, args.argv[3], 1);
  std::shared_ptr<webrtc::VideoRenderInterface> renderer = webrtc::VideoRenderManagerImpl::GetInstance()->GetRender(id);
  if (!renderer) return BoolValue(env, false);
  // JavaScript cannot take frames while this thread is being joined. A sink from
  // registerVideoSinkForTesting queues at most 3, so with none waiting beforehand a count of 5
  // delivers frames 0 to 2 and drops 3 and 4.
  OnEngineThread("DecodingThread", [=] {
    // Chroma is half the size, rounded up so that an odd last column or row has its sample: 5x3
    // gives 3x2.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int i = 0; i < count; ++i) {
      // The strides exceed the widths on purpose: a 4x4 picture has luma rows 20 bytes apart and
      // chroma rows 10 apart. A receiver that copied the planes as one block would mix padding
      // into the picture.
      rtc::scoped_refptr<webrtc::I420Buffer> buffer =
          webrtc::I420Buffer::Create(width, height, width + 16, cw + 8, cw + 8);
      // Indexed by stride, not width: in a 4x4 picture, frame 3 has at x = 2, y = 1 the byte at
      // offset 22, holding 6.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + i);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(64 + x + i);
          buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(128 + y + i);
        }
      // The factor is 64-bit so that the product is too: frame 3 is stamped 3000 microseconds.
      renderer->OnFrame(webrtc::VideoFrame::Builder()
                            .set_video_frame_buffer(buffer)
                            .set_timestamp_rtp(static_cast<uint32_t>(i))
                            .set_timestamp_us(int64_t{1000} * i)
                            .build());
    }
  });
  return BoolValue(env, true);
}

napi_value ScreenCaptureState(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  const int state = Int32Of(env, args.argv[0]);
  // Calls the binding's state hook directly. The fake platform only notes that a callback was
  // registered and does not keep it, so state changes are produced here.
  OnEngineThread("ScreenCapture", [state] { OnScreenCaptureStateChanged(state); });
  return Undefined(env);
}

// A platform whose screen source and start outcome the test chooses; what the binding asks of it is recorded
// in the double's call log as "platform.<operation>".
class FakePlatformCapture : public PlatformCapture {
 public:
  // screenSource answers both CreateScreenVideoSource and HasScreenCapture, of which only the
  // first is logged; startOk is what StartScreenCapture returns.
  FakePlatformCapture(bool screenSource, bool startOk) : screen_source_(screenSource), start_ok_(startOk) {}
  bool CreateScreenVideoSource() override {
    Note("createScreenVideoSource");
    return screen_source_;
  }
  bool HasScreenCapture() override { return screen_source_; }
  void RegisterScreenCaptureStateCallback(std::function<void(int)>) override { Note("registerStateCallback"); }
  bool StartScreenCapture() override {
    Note("startScreenCapture");
    // Counts every attempt, including one that is about to report failure, so an id read before it
    // no longer matches.
    ++id_;
    return start_ok_;
  }
  void StopScreenCapture() override {
    // Waits before noting, so the log shows the stop only after the hold has ended.
    WaitWhileHeld();
    Note("stopScreenCapture");
  }
  uint64_t ScreenCaptureId() override { return id_.load(); }
  void StopScreenCaptureIf(uint64_t id) override {
    WaitWhileHeld();
    // Compared after the wait, so a start made during the hold counts. After two starts the
    // current id is 2: a clean-up for id 1 logs keepScreenCapture, one for id 2 logs
    // stopScreenCapture.
    Note(id == id_.load() ? "stopScreenCapture" : "keepScreenCapture");
  }
  // Clean-ups off the JavaScript thread wait while the test holds them.
  static void Hold(bool held) {
    // The flag belongs to the class, not to one object: it also holds clean-ups still using an
    // earlier fake, and it outlasts usePlatformCapture. All waiters are woken, as several may be
    // held at once.
    std::lock_guard<std::mutex> lock(HoldMutex());
    Held() = held;
    HoldChanged().notify_all();
  }
  void OnAppBackground() override { Note("onAppBackground"); }
  void OnAppForeground() override { Note("onAppForeground"); }

 private:
  // Joined into JSON without escaping, so `op` has to stay a plain literal like those above.
  void Note(const char* op) { Engine()->Record(std::string("{\"op\":\"platform.") + op + "\"}"); }
  static std::mutex& HoldMutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& HoldChanged() {
    static std::condition_variable c;
    return c;
  }
  static bool& Held() {
    static bool held = false;
    return held;
  }
  void WaitWhileHeld() {
    // The condition is tested before sleeping and after each wake-up, so a hold already lifted
    // does not block. The JavaScript thread must not get here while the hold is on, since only its
    // own holdScreenCleanup(false) would end it.
    std::unique_lock<std::mutex> lock(HoldMutex());
    HoldChanged().wait(lock, [] { return !Held(); });
  }
  bool screen_source_;
  bool start_ok_;
  // Atomic because a clean-up thread may compare the id while another thread starts a capture.
  std::atomic<uint64_t> id_{0};
};

// Each true needs a later false; until then held clean-ups do not go on.
napi_value HoldScreenCleanup(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  FakePlatformCapture::Hold(BoolOf(env, args.argv[0]));
  return Undefined(env);
}

napi_value UsePlatformCapture(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  static std::unique_ptr<FakePlatformCapture> current;
  // Anything but an object takes the fake away from the binding. The fake itself stays in
  // `current`, so a clean-up still using it finds it alive.
  if (!IsObjectLike(env, args.argv[0])) {
    SetPlatformCaptureForTesting(nullptr);
    return Undefined(env);
  }
  napi_value v = nullptr;
  napi_get_named_property(env, args.argv[0], "screenSource", &v);
  const bool screen = BoolOf(env, v);
  napi_get_named_property(env, args.argv[0], "startOk", &v);
  const bool start = BoolOf(env, v);
  auto next = std::make_unique<FakePlatformCapture>(screen, start);
  SetPlatformCaptureForTesting(next.get());
  // The previous one may still be used by a clean-up thread of an earlier test: it is kept.
  static std::vector<std::unique_ptr<FakePlatformCapture>> retired;
  // Only ownership moves; the object keeps its address, so raw pointers to it stay valid. It is
  // done after the binding has been given the new fake.
  if (current) retired.push_back(std::move(current));
  current = std::move(next);
  return Undefined(env);
}

// Reports only whether each of the three is set on the double, so a test can see the binding
// install and remove them.
napi_value Installed(napi_env env, napi_callback_info) {
  napi_value out = nullptr;
  napi_create_object(env, &out);
  napi_set_named_property(env, out, "handler", BoolValue(env, Engine()->handler() != nullptr));
  napi_set_named_property(env, out, "audioObserver", BoolValue(env, Engine()->audioObserver() != nullptr));
  napi_set_named_property(env, out, "roomAudioObserver", BoolValue(env, Engine()->roomAudioObserver() != nullptr));
  return out;
}

// The libraries this module runs with, as linked and as found at run time.
napi_value Libraries(napi_env env, napi_callback_info) {
  napi_value out = nullptr;
  napi_create_object(env, &out);
  auto set = [&](const char* name, const std::string& value) {
    napi_set_named_property(env, out, name, StringValue(env, value));
  };
  set("opensslBuilt", OPENSSL_VERSION_TEXT);
  set("openssl", OpenSSL_version(OPENSSL_VERSION));
  set("zlibBuilt", ZLIB_VERSION);
  set("zlib", zlibVersion());
  // Brotli packs its version as 8 bits of major, then 12 of minor and 12 of patch: 0x1002003 reads
  // as 1.2.3.
  const uint32_t dec = BrotliDecoderVersion(), enc = BrotliEncoderVersion();
  set("brotliDecoder", std::to_string(dec >> 24) + "." + std::to_string((dec >> 12) & 0xFFF) + "." +
                           std::to_string(dec & 0xFFF));
  set("brotliEncoder", std::to_string(enc >> 24) + "." + std::to_string((enc >> 12) & 0xFFF) + "." +
                           std::to_string(enc & 0xFFF));
  return out;
}

// A promise that settles once everything queued so far on the event function (or, with "frames", on the
// observer function) has run: the functions deliver in order, so a test need not wait on a clock.
class DrainData : public CallbackDataBase {
 public:
  explicit DrainData(napi_deferred deferred) : deferred_(deferred) {}
  ~DrainData() override {
    // Settles on destruction, not in execute, so the promise resolves once the queue is done with
    // the item. Without a prior execute there is no environment to resolve with, and nothing is
    // called.
    if (deferred_ && env_) napi_resolve_deferred(env_, deferred_, Undefined(env_));
  }
  void execute(napi_env env) override { env_ = env; }

 private:
  napi_deferred deferred_;
  napi_env env_ = nullptr;
};

napi_value Drain(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  napi_create_promise(env, &deferred, &promise);
  BindingContext* context = CurrentContext();
  ThreadSafeFunctionSlot* slot = nullptr;
  // Only the exact word "frames" selects the observer function; a missing or different argument
  // means the event function.
  if (context) slot = StringOf(env, args.argv[0], 16) == "frames" ? &context->observerTsfn : &context->eventTsfn;
  // With no context or no installed function there is nothing queued to wait for, so the promise
  // resolves at once and not through the queue.
  if (!slot || !slot->installed()) {
    napi_resolve_deferred(env, deferred, Undefined(env));
    return promise;
  }
  // The item goes behind everything already queued on this function and says nothing about the
  // other one; a test that uses both drains each.
  slot->Queue(new DrainData(deferred));
  return promise;
}

// The system log lines printed since capture started: {level, tag, text, format}.
std::mutex g_log_mutex;
std::vector<ohos_stub::HilogLine> g_log;

napi_value CaptureLog(napi_env env, napi_callback_info) {
  // Lines can be printed from any thread, the engine's included, so the list is touched only under
  // its mutex.
  ohos_stub::SetHilogCapture([](const ohos_stub::HilogLine& line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(line);
  });
  return Undefined(env);
}

napi_value TakeLog(napi_env env, napi_callback_info) {
  std::vector<ohos_stub::HilogLine> lines;
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Each line is handed out once. The JavaScript objects are built after the lock is released,
    // so a line printed in the meantime can be stored for the next call.
    lines.swap(g_log);
  }
  napi_value array = nullptr;
  napi_create_array_with_length(env, lines.size(), &array);
  for (size_t i = 0; i < lines.size(); ++i) {
    napi_value line = nullptr;
    napi_create_object(env, &line);
    napi_set_named_property(env, line, "level", Int32Value(env, lines[i].level));
    napi_set_named_property(env, line, "tag", StringValue(env, lines[i].tag));
    napi_set_named_property(env, line, "text", StringValue(env, lines[i].text));
    napi_set_named_property(env, line, "format", StringValue(env, lines[i].format));
    napi_set_element(env, array, static_cast<uint32_t>(i), line);
  }
  return array;
}

napi_value Method(napi_env env, const char* name, napi_callback fn) {
  (void)name;
  napi_value f = nullptr;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, fn, nullptr, &f);
  return f;
}

napi_value Init(napi_env env, napi_value exports) {
  // The real module is set up first and its returned object is used from here on, so `__fake`
  // lands on the same exports as the product's methods.
  exports = InitNapiModule(env, exports);
  napi_value fake = nullptr;
  napi_create_object(env, &fake);
  const std::pair<const char*, napi_callback> methods[] = {
      {"takeCalls", TakeCalls},
      {"setResult", SetResult},
      {"fire", Fire},
      {"remoteAudioFrame", RemoteAudioFrame},
      {"roomAudioFrame", RoomAudioFrame},
      {"startHammer", StartHammer},
      {"joinHammer", JoinHammer},
      {"screenCaptureState", ScreenCaptureState},
      {"renderFrames", RenderFrames},
      {"usePlatformCapture", UsePlatformCapture},
      {"holdScreenCleanup", HoldScreenCleanup},
      {"installed", Installed},
      {"libraries", Libraries},
      {"captureLog", CaptureLog},
      {"drain", Drain},
      {"takeLog", TakeLog},
  };
  for (const auto& [name, fn] : methods) napi_set_named_property(env, fake, name, Method(env, name, fn));
  // Adds further functions to the same object before it is published on the exports.
  DefineSelfChecks(env, fake);
  napi_set_named_property(env, exports, "__fake", fake);
  return exports;
}

}  // namespace
}  // namespace testing
}  // namespace brisvel_napi

extern "C" {

// Static because N-API keeps the pointer after registration.
static napi_module g_fake_module = {
    1, 0, nullptr, brisvel_napi::testing::Init, "brisvel_rtc_sdk", nullptr, {nullptr, nullptr, nullptr, nullptr}};

// Runs when the library is loaded, before any JavaScript can call into it.
BRISVEL_NAPI_EXPORT __attribute__((constructor)) void RegisterModule() { napi_module_register(&g_fake_module); }

// The symbol Node looks up by name in an addon. Both this and the registered descriptor lead to
// the same Init.
BRISVEL_NAPI_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return brisvel_napi::testing::Init(env, exports);
}

}  // extern "C"
