// Linux stand-in of the device's audio streams, audio manager and routing manager. Each started stream
// runs one thread that ticks once per callback buffer on the engine clock: a capturer hands over audio
// from a tone or a WAV file, a renderer asks for audio and keeps it (memory, WAV file).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ohaudio/native_audio_manager.h"
#include "ohaudio/native_audio_routing_manager.h"
#include "ohaudio/native_audiocapturer.h"
#include "ohaudio/native_audiorenderer.h"
#include "ohaudio/native_audiostreambuilder.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/time_utils.h"
#include "testing/ohaudio_testing.h"

using ohos_stub::OHAudioCall;

// Audio streams run without a device: a builder collects settings, MakeStream copies them into a
// Stream, and a thread in Run calls Tick once per buffer to trade samples with the user's
// callbacks. The capture source, echo line, test settings and statistics share one Global behind
// its mutex, while each Stream guards its own state and counters. Callers create and fill a
// builder, generate a stream, start it, then stop and release it. The builder may go once the
// stream exists. Planned failures, used up by ShouldFail, make chosen calls return errors.
struct OH_AudioStreamBuilderStruct {
  OH_AudioStream_Type type = AUDIOSTREAM_TYPE_RENDERER;
  int32_t rate = 48000;
  int32_t channels = 2;
  OH_AudioStream_SampleFormat format = AUDIOSTREAM_SAMPLE_S16LE;
  OH_AudioStream_LatencyMode latency = AUDIOSTREAM_LATENCY_MODE_NORMAL;
  OH_AudioStream_Usage usage = AUDIOSTREAM_USAGE_MUSIC;
  OH_AudioStream_SourceType source = AUDIOSTREAM_SOURCE_TYPE_MIC;
  // 0 leaves the buffer size to MakeStream.
  int32_t frame_size = 0;
  OH_AudioRenderer_Callbacks renderer_callbacks{};
  void* renderer_user_data = nullptr;
  OH_AudioRenderer_OutputDeviceChangeCallback device_change = nullptr;
  void* device_change_user_data = nullptr;
  OH_AudioCapturer_Callbacks capturer_callbacks{};
  void* capturer_user_data = nullptr;
};

struct OH_AudioRendererStruct;
struct OH_AudioCapturerStruct;

namespace {

// One generated renderer or capturer. Run works on a raw pointer to it, so it has to outlive its
// thread.
struct Stream {
  // A copy of the builder's settings, in which MakeStream may replace the rate and channel count.
  OH_AudioStreamBuilderStruct config;
  int32_t frames_per_callback = 0;
  uint32_t id = 0;
  OH_AudioRendererStruct* renderer = nullptr;
  OH_AudioCapturerStruct* capturer = nullptr;

  std::mutex mutex;  // state, counters, output
  OH_AudioStream_State state = AUDIOSTREAM_STATE_PREPARED;
  // Kept outside the mutex because the sleeping thread polls it while StopThread clears it.
  std::atomic<bool> running{false};
  std::thread thread;
  int64_t frames = 0;        // written (renderer) or read (capturer)
  int64_t last_tick_ns = 0;  // engine time of the last callback
  // Interleaved samples this renderer has played. Stopping does not clear them, so a restart adds
  // to them and release writes the whole run.
  std::vector<int16_t> rendered;
  double source_pos = 0;  // capture position in source frames
};

// Settings and results shared by the streams, guarded by its mutex. The three-element arrays are
// indexed by TypeIndex, and 0 in the numeric ones means no override.
struct Global {
  std::mutex mutex;
  // How many coming calls of each kind are still to fail.
  std::map<OHAudioCall, int> failures;
  int granted_rate[3] = {0, 0, 0};
  int granted_channels[3] = {0, 0, 0};
  int callback_frames[3] = {0, 0, 0};
  double tone_hz = 0;
  double tone_amplitude = 0;
  std::vector<int16_t> wav;  // capture source
  int wav_rate = 0;
  int wav_channels = 0;
  std::string render_wav_path;
  // Buffers of the renderers, appended as their ticks come, so two that play at once alternate
  // here.
  std::vector<int16_t> rendered;
  // The acoustic path from the speaker back to the microphone: the first channel of every rendered frame,
  // scaled, waiting its delay (0 gain: none).
  double echo_gain = 0;
  // One value per frame; the front is what the microphone hears next.
  std::deque<double> echo;
  std::vector<ohos_stub::OHAudioFakeDevice> preferred[3];
  ohos_stub::OHAudioStats stats;
  uint32_t next_stream_id = 1;
};

// Built on first use and not deleted, so stream threads can use it until the process ends. The
// environment is read only at that moment; later changes to it have no effect.
Global& G() {
  static Global* g = [] {
    auto* global = new Global();
    // A process of its own (an application of the module) sets its microphone and speaker by environment.
    if (const char* mic = std::getenv("BRISVEL_STUB_MIC_WAV")) {
      int rate = 0, channels = 0;
      // An unreadable or empty file leaves no WAV source, so capture gives silence until a test
      // hook sets something else.
      if (ohos_stub::ReadWav16(mic, &rate, &channels, &global->wav) && !global->wav.empty()) {
        global->wav_rate = rate;
        global->wav_channels = channels;
      } else {
        global->wav.clear();
      }
    }
    if (const char* speaker = std::getenv("BRISVEL_STUB_SPEAKER_WAV")) global->render_wav_path = speaker;
    // "<delay ms>,<gain>": the speaker heard back in the microphone.
    if (const char* echo = std::getenv("BRISVEL_STUB_ECHO")) {
      int delay_ms = 0;
      double gain = 0;
      // Both numbers must parse and lie in range, the delay from 0 to 2000 ms and the gain above 0
      // up to 1; otherwise there is no echo.
      if (std::sscanf(echo, "%d,%lf", &delay_ms, &gain) == 2 && delay_ms >= 0 && delay_ms <= 2000 && gain > 0 &&
          gain <= 1) {
        global->echo_gain = gain;
        // Silent frames at the front make the delay, counted at 48 per millisecond: 100 ms puts in
        // 4800 zeros.
        global->echo.assign(static_cast<size_t>(delay_ms) * 48, 0.0);
      }
    }
    return global;
  }();
  return *g;
}

// Each planned failure is used up by one call: after OHAudioFailNext with 2, two calls fail and
// the third goes through. It locks the global mutex, so the caller must not hold it.
bool ShouldFail(OHAudioCall call) {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  auto it = g.failures.find(call);
  if (it == g.failures.end() || it->second <= 0)
    return false;
  --it->second;
  return true;
}

// 1 for a renderer and 2 for a capturer; PreferredDevices is called with these same numbers.
int TypeIndex(OH_AudioStream_Type type) { return type == AUDIOSTREAM_TYPE_CAPTURER ? 2 : 1; }

}  // namespace

// The handle the caller holds. The stream points back to it so that callbacks receive the same
// handle.
struct OH_AudioRendererStruct {
  std::shared_ptr<Stream> stream;
};
struct OH_AudioCapturerStruct {
  std::shared_ptr<Stream> stream;
};
// Carries no state; it only gives callers a handle that is not null.
struct OH_AudioManager {
  int unused = 0;
};
struct OH_AudioRoutingManager {
  int unused = 0;
};
// Holds its own copy of the device, so later changes to the preferred list do not reach it.
struct OH_AudioDeviceDescriptor {
  ohos_stub::OHAudioFakeDevice device;
};

namespace {

// One sample of the capture source at frame position `pos` (in capturer frames) for channel `ch`.
int16_t SourceSample(const Global& g, const Stream& s, double pos, int ch) {
  // A loaded WAV file wins over the tone.
  if (!g.wav.empty() && g.wav_rate > 0 && g.wav_channels > 0) {
    const size_t frames = g.wav.size() / g.wav_channels;
    // Converts to source frames and blends two neighbours: for a 16000 Hz file in a 48000 Hz
    // stream, position 4 gives 1.333, so frame 1 counts 0.667 and frame 2 counts 0.333. The modulo
    // loops the file, its last frame blending into its first.
    const double src = pos * g.wav_rate / s.config.rate;
    const size_t i0 = static_cast<size_t>(src) % frames;
    const size_t i1 = (i0 + 1) % frames;
    const double frac = src - std::floor(src);
    // Channels the file does not have repeat its last one, so a mono file feeds both sides of a
    // stereo stream.
    const int sc = std::min(ch, g.wav_channels - 1);
    const double v = g.wav[i0 * g.wav_channels + sc] * (1 - frac) + g.wav[i1 * g.wav_channels + sc] * frac;
    return static_cast<int16_t>(std::lround(v));
  }
  if (g.tone_hz > 0) {
    // An amplitude of 1 peaks at 32767. The channel plays no part, so each one carries the same
    // tone.
    const double v = g.tone_amplitude * 32767.0 * std::sin(2 * M_PI * g.tone_hz * pos / s.config.rate);
    return static_cast<int16_t>(std::lround(v));
  }
  return 0;
}

// Handles one buffer: a renderer's is filled by the callback and then stored, a capturer's is
// filled here and then handed over. No mutex is held during the user's callback, so it can call
// the stream's getters without a deadlock.
void Tick(Stream* s, std::vector<int16_t>* buf) {
  const int32_t bytes = static_cast<int32_t>(buf->size() * sizeof(int16_t));
  if (s->config.type == AUDIOSTREAM_TYPE_RENDERER) {
    // Silence goes in first, so a callback that fills only part of the buffer does not leave audio
    // of the previous tick in the rest. Its return value is not read.
    std::fill(buf->begin(), buf->end(), 0);
    if (s->config.renderer_callbacks.OH_AudioRenderer_OnWriteData)
      s->config.renderer_callbacks.OH_AudioRenderer_OnWriteData(s->renderer, s->config.renderer_user_data,
                                                                 buf->data(), bytes);
    {
      // Counted after the callback, so a frame count read inside it does not yet include this
      // buffer.
      std::lock_guard<std::mutex> lock(s->mutex);
      s->rendered.insert(s->rendered.end(), buf->begin(), buf->end());
      s->frames += s->frames_per_callback;
      s->last_tick_ns = rtc::TimeNanos();
    }
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.rendered.insert(g.rendered.end(), buf->begin(), buf->end());
    ++g.stats.render_callbacks;
    if (g.echo_gain > 0) {
      // Samples are interleaved, so f * channels is the first sample of a frame: in stereo, frame
      // 3 starts at index 6.
      for (int f = 0; f < s->frames_per_callback; ++f) g.echo.push_back(g.echo_gain * (*buf)[f * s->config.channels]);
      // A microphone that does not record lets it pile up no further than 2 s.
      while (g.echo.size() > 48 * 2000) g.echo.pop_front();
    }
  } else {
    {
      Global& g = G();
      std::lock_guard<std::mutex> lock(g.mutex);
      for (int f = 0; f < s->frames_per_callback; ++f) {
        double echo = 0;
        // One value is used per captured frame and added to each of its channels. An empty line
        // adds nothing, so capture does not wait for a renderer.
        if (g.echo_gain > 0 && !g.echo.empty()) {
          echo = g.echo.front();
          g.echo.pop_front();
        }
        for (int c = 0; c < s->config.channels; ++c) {
          // The sum can pass the 16-bit range, so it is clamped before the cast: 30000 plus an
          // echo of 10000 is stored as 32767.
          const double v = SourceSample(g, *s, s->source_pos + f, c) + echo;
          (*buf)[f * s->config.channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
      }
      // Kept in the stream across stop and start, so a restarted capturer goes on in the source
      // where it left off.
      s->source_pos += s->frames_per_callback;
      ++g.stats.capture_callbacks;
    }
    // The global mutex is released by now; holding it here would block a callback that calls
    // anything using the shared state.
    if (s->config.capturer_callbacks.OH_AudioCapturer_OnReadData)
      s->config.capturer_callbacks.OH_AudioCapturer_OnReadData(s->capturer, s->config.capturer_user_data,
                                                                buf->data(), bytes);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->frames += s->frames_per_callback;
    s->last_tick_ns = rtc::TimeNanos();
  }
}

// Body of the stream thread. The first tick comes one buffer length after the start, not at once.
void Run(Stream* s) {
  std::vector<int16_t> buf(static_cast<size_t>(s->frames_per_callback) * s->config.channels);
  const int64_t start_ms = rtc::TimeMillis();
  // Deadlines are computed from the tick count rather than by adding a rounded period: 1024 frames
  // at 48000 Hz fall due at 21, 42 and 64 ms, so the rounding does not add up.
  int64_t ticks = 0;
  while (s->running) {
    // Deadlines from the start, so the average rate stays exact; buffers are whole milliseconds or
    // rounded down, like a device clock.
    const int64_t deadline = start_ms + (ticks + 1) * s->frames_per_callback * 1000 / s->config.rate;
    // StopThread can end this sleep early, so the flag is read again before the tick; otherwise
    // one more callback would run after the stop.
    rtc::SleepUntilMs(deadline, &s->running);
    if (!s->running)
      break;
    Tick(s, &buf);
    ++ticks;
  }
}

// The previous thread must already be joined or detached by StopThread, because assigning over a
// joinable std::thread ends the process.
void StartThread(const std::shared_ptr<Stream>& s) {
  // Set before the thread exists; otherwise Run could find it false and return at once.
  s->running = true;
  {
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    ++g.stats.running_streams;
  }
  s->thread = std::thread(Run, s.get());
}

// Without a joinable thread it does nothing, so a release after a stop is harmless and
// running_streams goes down once per start. The caller must hold neither mutex: the last tick may
// need them, and the join would wait forever.
void StopThread(Stream* s) {
  if (!s->thread.joinable())
    return;
  // The flag is cleared before the sleepers are woken, so the one that wakes finds it false.
  s->running = false;
  rtc::WakeClockSleepers();
  // A thread cannot join itself, so a stop made inside a callback detaches instead. From another
  // thread, the join means that no callback is still running on return.
  if (s->thread.get_id() != std::this_thread::get_id())
    s->thread.join();
  else
    s->thread.detach();
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  --g.stats.running_streams;
}

// Copies the builder, then settles what the stream really gets. It locks the global mutex, so the
// caller must not hold it.
std::shared_ptr<Stream> MakeStream(OH_AudioStreamBuilder* b) {
  auto s = std::make_shared<Stream>();
  s->config = *b;
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  const int t = TypeIndex(b->type);
  // A granted value overrides the request, so a caller can meet a rate or channel count it did not
  // ask for and has to read it back.
  if (g.granted_rate[t] > 0)
    s->config.rate = g.granted_rate[t];
  if (g.granted_channels[t] > 0)
    s->config.channels = g.granted_channels[t];
  // The builder's size comes first, then the one from the test hook. Failing both, it is 5 ms in
  // fast mode or 20 ms otherwise, at the granted rate: 240 or 960 frames at 48000 Hz.
  int frames = b->frame_size > 0 ? b->frame_size : g.callback_frames[t];
  if (frames <= 0)
    frames = s->config.rate * (b->latency == AUDIOSTREAM_LATENCY_MODE_FAST ? 5 : 20) / 1000;
  s->frames_per_callback = frames;
  s->id = g.next_stream_id++;
  g.stats.last_latency_mode = b->latency;
  return s;
}

// Changes only the state; the caller starts the thread afterwards. A planned failure is used up
// before the state is looked at and leaves it unchanged.
OH_AudioStream_Result Start(Stream* s, OHAudioCall call) {
  if (ShouldFail(call))
    return AUDIOSTREAM_ERROR_SYSTEM;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // A running stream is refused, which keeps it to one thread.
    if (s->state != AUDIOSTREAM_STATE_PREPARED && s->state != AUDIOSTREAM_STATE_STOPPED &&
        s->state != AUDIOSTREAM_STATE_PAUSED)
      return AUDIOSTREAM_ERROR_ILLEGAL_STATE;
    s->state = AUDIOSTREAM_STATE_RUNNING;
  }
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result Stop(Stream* s, OHAudioCall call, OH_AudioStream_State to) {
  if (ShouldFail(call))
    return AUDIOSTREAM_ERROR_SYSTEM;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Pausing needs a running stream. Stopping also takes a paused one, whose thread has already
    // ended; stopping twice is an illegal state.
    if (s->state != AUDIOSTREAM_STATE_RUNNING && !(to == AUDIOSTREAM_STATE_STOPPED && s->state == AUDIOSTREAM_STATE_PAUSED))
      return AUDIOSTREAM_ERROR_ILLEGAL_STATE;
    s->state = to;
  }
  // Called after the lock is released, since the thread's last tick locks the same mutex.
  StopThread(s);
  return AUDIOSTREAM_SUCCESS;
}

}  // namespace

extern "C" {

// The caller owns the builder and frees it with OH_AudioStreamBuilder_Destroy. Bad arguments leave
// the output alone, while a planned failure sets it to null.
OH_AudioStream_Result OH_AudioStreamBuilder_Create(OH_AudioStreamBuilder** builder, OH_AudioStream_Type type) {
  if (builder == nullptr || (type != AUDIOSTREAM_TYPE_RENDERER && type != AUDIOSTREAM_TYPE_CAPTURER))
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  if (ShouldFail(OHAudioCall::kBuilderCreate)) {
    *builder = nullptr;
    return AUDIOSTREAM_ERROR_SYSTEM;
  }
  *builder = new OH_AudioStreamBuilderStruct();
  (*builder)->type = type;
  std::lock_guard<std::mutex> lock(G().mutex);
  ++G().stats.builders_created;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioStreamBuilder_Destroy(OH_AudioStreamBuilder* builder) {
  if (builder == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // A planned failure returns before the delete, so the builder stays valid and can be destroyed
  // by another call.
  if (ShouldFail(OHAudioCall::kBuilderDestroy))
    return AUDIOSTREAM_ERROR_SYSTEM;
  delete builder;
  std::lock_guard<std::mutex> lock(G().mutex);
  ++G().stats.builders_destroyed;
  return AUDIOSTREAM_SUCCESS;
}

// Generates one setter per field. The check is an expression over the parameter called value; a
// refused value leaves the field as it was.
#define BUILDER_SET(fn, type, field, check)                                 \
  OH_AudioStream_Result fn(OH_AudioStreamBuilder* builder, type value) {    \
    if (builder == nullptr || !(check))                                     \
      return AUDIOSTREAM_ERROR_INVALID_PARAM;                               \
    builder->field = value;                                                 \
    return AUDIOSTREAM_SUCCESS;                                             \
  }

// These limits bind only the builder's requests; a format granted through OHAudioSetGrantedFormat
// does not pass through them.
BUILDER_SET(OH_AudioStreamBuilder_SetSamplingRate, int32_t, rate, value >= 8000 && value <= 192000)
BUILDER_SET(OH_AudioStreamBuilder_SetChannelCount, int32_t, channels, value >= 1 && value <= 16)
BUILDER_SET(OH_AudioStreamBuilder_SetSampleFormat, OH_AudioStream_SampleFormat, format,
            value >= AUDIOSTREAM_SAMPLE_U8 && value <= AUDIOSTREAM_SAMPLE_S32LE)
BUILDER_SET(OH_AudioStreamBuilder_SetLatencyMode, OH_AudioStream_LatencyMode, latency,
            value == AUDIOSTREAM_LATENCY_MODE_NORMAL || value == AUDIOSTREAM_LATENCY_MODE_FAST)
BUILDER_SET(OH_AudioStreamBuilder_SetRendererInfo, OH_AudioStream_Usage, usage, true)
BUILDER_SET(OH_AudioStreamBuilder_SetCapturerInfo, OH_AudioStream_SourceType, source, true)
BUILDER_SET(OH_AudioStreamBuilder_SetFrameSizeInCallback, int32_t, frame_size, value > 0 && value <= 48000)
#undef BUILDER_SET

OH_AudioStream_Result OH_AudioStreamBuilder_SetEncodingType(OH_AudioStreamBuilder* builder,
                                                            OH_AudioStream_EncodingType encodingType) {
  // Raw is the only encoding taken, so nothing is stored and the encoding getters return a
  // constant.
  return builder != nullptr && encodingType == AUDIOSTREAM_ENCODING_TYPE_RAW ? AUDIOSTREAM_SUCCESS
                                                                            : AUDIOSTREAM_ERROR_INVALID_PARAM;
}

OH_AudioStream_Result OH_AudioStreamBuilder_SetRendererCallback(OH_AudioStreamBuilder* builder,
                                                                OH_AudioRenderer_Callbacks callbacks,
                                                                void* userData) {
  // Checking the type keeps renderer callbacks off a capturer's builder. The callbacks are copied,
  // but the user data is only a pointer and must stay valid as long as the stream may call back.
  if (builder == nullptr || builder->type != AUDIOSTREAM_TYPE_RENDERER)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  builder->renderer_callbacks = callbacks;
  builder->renderer_user_data = userData;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioStreamBuilder_SetRendererOutputDeviceChangeCallback(
    OH_AudioStreamBuilder* builder, OH_AudioRenderer_OutputDeviceChangeCallback callback, void* userData) {
  if (builder == nullptr || builder->type != AUDIOSTREAM_TYPE_RENDERER)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // Only stored here; it runs when OHAudioInvokeOutputDeviceChange is called.
  builder->device_change = callback;
  builder->device_change_user_data = userData;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioStreamBuilder_SetCapturerCallback(OH_AudioStreamBuilder* builder,
                                                                OH_AudioCapturer_Callbacks callbacks,
                                                                void* userData) {
  // The same check as for renderers, the other way round: only a capturer's builder takes read
  // callbacks.
  if (builder == nullptr || builder->type != AUDIOSTREAM_TYPE_CAPTURER)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  builder->capturer_callbacks = callbacks;
  builder->capturer_user_data = userData;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioStreamBuilder_GenerateRenderer(OH_AudioStreamBuilder* builder,
                                                             OH_AudioRenderer** audioRenderer) {
  if (builder == nullptr || audioRenderer == nullptr || builder->type != AUDIOSTREAM_TYPE_RENDERER)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // Comes before any allocation, so a planned failure leaves nothing to free and the output
  // untouched.
  if (ShouldFail(OHAudioCall::kGenerateRenderer))
    return AUDIOSTREAM_ERROR_SYSTEM;
  auto* r = new OH_AudioRendererStruct();
  r->stream = MakeStream(builder);
  // Set before the caller gets the handle and can start it, because Tick passes this pointer to
  // the callback.
  r->stream->renderer = r;
  *audioRenderer = r;
  // Locked only now, as MakeStream takes the same mutex and would deadlock if it were already
  // held.
  std::lock_guard<std::mutex> lock(G().mutex);
  ++G().stats.renderers_created;
  G().stats.last_renderer_usage = builder->usage;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioStreamBuilder_GenerateCapturer(OH_AudioStreamBuilder* builder,
                                                             OH_AudioCapturer** audioCapturer) {
  if (builder == nullptr || audioCapturer == nullptr || builder->type != AUDIOSTREAM_TYPE_CAPTURER)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  if (ShouldFail(OHAudioCall::kGenerateCapturer))
    return AUDIOSTREAM_ERROR_SYSTEM;
  auto* c = new OH_AudioCapturerStruct();
  c->stream = MakeStream(builder);
  // The back pointer must be in place before a start, as for a renderer, since the read callback
  // receives it.
  c->stream->capturer = c;
  *audioCapturer = c;
  std::lock_guard<std::mutex> lock(G().mutex);
  ++G().stats.capturers_created;
  G().stats.last_capturer_source = builder->source;
  return AUDIOSTREAM_SUCCESS;
}

// ---- renderer ----

OH_AudioStream_Result OH_AudioRenderer_Start(OH_AudioRenderer* renderer) {
  if (renderer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // The thread is launched only if the state really changed, so a refused second start does not
  // create another thread.
  OH_AudioStream_Result r = Start(renderer->stream.get(), OHAudioCall::kRendererStart);
  if (r == AUDIOSTREAM_SUCCESS)
    StartThread(renderer->stream);
  return r;
}

// Pausing ends the thread just as stopping does, and a later start makes a new one; the frame
// count and the audio are kept. Both use up planned failures of the kind kRendererStop.
OH_AudioStream_Result OH_AudioRenderer_Pause(OH_AudioRenderer* renderer) {
  if (renderer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  return Stop(renderer->stream.get(), OHAudioCall::kRendererStop, AUDIOSTREAM_STATE_PAUSED);
}

OH_AudioStream_Result OH_AudioRenderer_Stop(OH_AudioRenderer* renderer) {
  if (renderer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  return Stop(renderer->stream.get(), OHAudioCall::kRendererStop, AUDIOSTREAM_STATE_STOPPED);
}

OH_AudioStream_Result OH_AudioRenderer_Flush(OH_AudioRenderer* renderer) {
  // Drops nothing: audio already rendered stays in memory.
  return renderer == nullptr ? AUDIOSTREAM_ERROR_INVALID_PARAM : AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioRenderer_Release(OH_AudioRenderer* renderer) {
  if (renderer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // A planned failure returns before anything stops, so the handle stays valid and the release can
  // be repeated.
  if (ShouldFail(OHAudioCall::kRendererRelease))
    return AUDIOSTREAM_ERROR_SYSTEM;
  Stream* s = renderer->stream.get();
  // The thread has to end first, because the samples are read below without the stream's mutex and
  // the handle is then deleted.
  StopThread(s);
  std::string path;
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    ++G().stats.renderers_released;
    // The path is copied so that the file is written without the global mutex, which the ticks of
    // other streams need.
    path = G().render_wav_path;
  }
  // A renderer that played nothing leaves the file of one that did.
  if (!path.empty() && !s->rendered.empty())
    ohos_stub::WriteWav16(path, s->config.rate, s->config.channels, s->rendered);
  delete renderer;
  return AUDIOSTREAM_SUCCESS;
}

// Generates one getter per use. The expression may refer to the stream as s and is evaluated under
// its mutex, so the counters are not read halfway through an update.
#define STREAM_GET(fn, handle, type, expr)                     \
  OH_AudioStream_Result fn(handle* h, type* out) {             \
    if (h == nullptr || out == nullptr)                        \
      return AUDIOSTREAM_ERROR_INVALID_PARAM;                  \
    Stream* s = h->stream.get();                               \
    std::lock_guard<std::mutex> lock(s->mutex);                \
    *out = (expr);                                             \
    return AUDIOSTREAM_SUCCESS;                                \
  }

// Rate, channel count and callback size are what the stream really got; latency mode, usage and
// sample format are what the builder asked for.
STREAM_GET(OH_AudioRenderer_GetCurrentState, OH_AudioRenderer, OH_AudioStream_State, s->state)
STREAM_GET(OH_AudioRenderer_GetSamplingRate, OH_AudioRenderer, int32_t, s->config.rate)
STREAM_GET(OH_AudioRenderer_GetStreamId, OH_AudioRenderer, uint32_t, s->id)
STREAM_GET(OH_AudioRenderer_GetChannelCount, OH_AudioRenderer, int32_t, s->config.channels)
STREAM_GET(OH_AudioRenderer_GetSampleFormat, OH_AudioRenderer, OH_AudioStream_SampleFormat, s->config.format)
STREAM_GET(OH_AudioRenderer_GetLatencyMode, OH_AudioRenderer, OH_AudioStream_LatencyMode, s->config.latency)
STREAM_GET(OH_AudioRenderer_GetRendererInfo, OH_AudioRenderer, OH_AudioStream_Usage, s->config.usage)
STREAM_GET(OH_AudioRenderer_GetEncodingType, OH_AudioRenderer, OH_AudioStream_EncodingType,
           AUDIOSTREAM_ENCODING_TYPE_RAW)
STREAM_GET(OH_AudioRenderer_GetFramesWritten, OH_AudioRenderer, int64_t, s->frames)
STREAM_GET(OH_AudioRenderer_GetFrameSizeInCallback, OH_AudioRenderer, int32_t, s->frames_per_callback)

STREAM_GET(OH_AudioCapturer_GetCurrentState, OH_AudioCapturer, OH_AudioStream_State, s->state)
STREAM_GET(OH_AudioCapturer_GetLatencyMode, OH_AudioCapturer, OH_AudioStream_LatencyMode, s->config.latency)
STREAM_GET(OH_AudioCapturer_GetStreamId, OH_AudioCapturer, uint32_t, s->id)
STREAM_GET(OH_AudioCapturer_GetSamplingRate, OH_AudioCapturer, int32_t, s->config.rate)
STREAM_GET(OH_AudioCapturer_GetChannelCount, OH_AudioCapturer, int32_t, s->config.channels)
STREAM_GET(OH_AudioCapturer_GetSampleFormat, OH_AudioCapturer, OH_AudioStream_SampleFormat, s->config.format)
STREAM_GET(OH_AudioCapturer_GetEncodingType, OH_AudioCapturer, OH_AudioStream_EncodingType,
           AUDIOSTREAM_ENCODING_TYPE_RAW)
STREAM_GET(OH_AudioCapturer_GetCapturerInfo, OH_AudioCapturer, OH_AudioStream_SourceType, s->config.source)
STREAM_GET(OH_AudioCapturer_GetFrameSizeInCallback, OH_AudioCapturer, int32_t, s->frames_per_callback)
STREAM_GET(OH_AudioCapturer_GetFramesRead, OH_AudioCapturer, int64_t, s->frames)
#undef STREAM_GET

// Two callback buffers are queued in front of the speaker: the frame presented last is two buffers behind
// the frames written, at the time of the last callback.
OH_AudioStream_Result OH_AudioRenderer_GetTimestamp(OH_AudioRenderer* renderer, clockid_t clockId,
                                                    int64_t* framePosition, int64_t* timestamp) {
  // Only the monotonic clock is accepted.
  if (renderer == nullptr || framePosition == nullptr || timestamp == nullptr || clockId != CLOCK_MONOTONIC)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  if (ShouldFail(OHAudioCall::kRendererGetTimestamp))
    return AUDIOSTREAM_ERROR_SYSTEM;
  Stream* s = renderer->stream.get();
  std::lock_guard<std::mutex> lock(s->mutex);
  // Needs a running stream with at least one callback behind it. With 480-frame buffers the
  // position is then 0 after one or two callbacks and 480 after three.
  if (s->state != AUDIOSTREAM_STATE_RUNNING || s->frames == 0)
    return AUDIOSTREAM_ERROR_ILLEGAL_STATE;
  *framePosition = std::max<int64_t>(0, s->frames - 2 * s->frames_per_callback);
  *timestamp = s->last_tick_ns;
  return AUDIOSTREAM_SUCCESS;
}

// ---- capturer ----

OH_AudioStream_Result OH_AudioCapturer_Start(OH_AudioCapturer* capturer) {
  if (capturer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // The state moves first and the thread follows only on success, as for the renderer.
  OH_AudioStream_Result r = Start(capturer->stream.get(), OHAudioCall::kCapturerStart);
  if (r == AUDIOSTREAM_SUCCESS)
    StartThread(capturer->stream);
  return r;
}

// Shares the planned failures of kCapturerStop with OH_AudioCapturer_Stop. The thread ends, but
// the frame count and source position stay for the next start.
OH_AudioStream_Result OH_AudioCapturer_Pause(OH_AudioCapturer* capturer) {
  if (capturer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  return Stop(capturer->stream.get(), OHAudioCall::kCapturerStop, AUDIOSTREAM_STATE_PAUSED);
}

OH_AudioStream_Result OH_AudioCapturer_Stop(OH_AudioCapturer* capturer) {
  if (capturer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  return Stop(capturer->stream.get(), OHAudioCall::kCapturerStop, AUDIOSTREAM_STATE_STOPPED);
}

OH_AudioStream_Result OH_AudioCapturer_Flush(OH_AudioCapturer* capturer) {
  if (capturer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // Only counted: each tick hands its buffer straight to the callback, so no captured audio is
  // waiting to be dropped.
  std::lock_guard<std::mutex> lock(G().mutex);
  ++G().stats.capturer_flushes;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioCapturer_Release(OH_AudioCapturer* capturer) {
  if (capturer == nullptr)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  // Checked before the stop, so after a planned failure a started capturer keeps running and the
  // handle is still good for another release.
  if (ShouldFail(OHAudioCall::kCapturerRelease))
    return AUDIOSTREAM_ERROR_SYSTEM;
  // Ends the callbacks before the handle they receive is deleted.
  StopThread(capturer->stream.get());
  {
    std::lock_guard<std::mutex> lock(G().mutex);
    ++G().stats.capturers_released;
  }
  delete capturer;
  return AUDIOSTREAM_SUCCESS;
}

OH_AudioStream_Result OH_AudioCapturer_GetTimestamp(OH_AudioCapturer* capturer, clockid_t clockId,
                                                    int64_t* framePosition, int64_t* timestamp) {
  // No state check and no queue offset, unlike the renderer: before the first tick this succeeds
  // with position and time both 0.
  if (capturer == nullptr || framePosition == nullptr || timestamp == nullptr || clockId != CLOCK_MONOTONIC)
    return AUDIOSTREAM_ERROR_INVALID_PARAM;
  Stream* s = capturer->stream.get();
  std::lock_guard<std::mutex> lock(s->mutex);
  *framePosition = s->frames;
  *timestamp = s->last_tick_ns;
  return AUDIOSTREAM_SUCCESS;
}

// ---- audio manager and routing ----

OH_AudioCommon_Result OH_GetAudioManager(OH_AudioManager** audioManager) {
  if (audioManager == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  if (ShouldFail(OHAudioCall::kGetAudioManager))
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  // One static object serves each caller, so the handle must not be freed.
  static OH_AudioManager manager;
  *audioManager = &manager;
  return AUDIOCOMMON_RESULT_SUCCESS;
}

OH_AudioCommon_Result OH_AudioManager_GetAudioRoutingManager(OH_AudioRoutingManager** audioRoutingManager) {
  if (audioRoutingManager == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  if (ShouldFail(OHAudioCall::kGetRoutingManager))
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  // Also a single static object; it can be fetched without asking for the audio manager first.
  static OH_AudioRoutingManager manager;
  *audioRoutingManager = &manager;
  return AUDIOCOMMON_RESULT_SUCCESS;
}

// Builds a new array with its own copies of the devices, which the caller gives back through
// OH_AudioRoutingManager_ReleaseDevices. The counter goes up here and down there, so arrays not
// yet returned show in the statistics.
static OH_AudioCommon_Result PreferredDevices(OH_AudioRoutingManager* manager, OHAudioCall call, int index,
                                              OH_AudioDeviceDescriptorArray** out) {
  if (manager == nullptr || out == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  if (ShouldFail(call))
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  std::lock_guard<std::mutex> lock(G().mutex);
  const auto& devices = G().preferred[index];
  auto* array = new OH_AudioDeviceDescriptorArray();
  array->size = static_cast<uint32_t>(devices.size());
  // The extra slot is left unset and is not part of size, so readers must go by size and not look
  // for a null end.
  array->descriptors = new OH_AudioDeviceDescriptor*[devices.size() + 1];
  for (size_t i = 0; i < devices.size(); ++i)
    array->descriptors[i] = new OH_AudioDeviceDescriptor{devices[i]};
  ++G().stats.device_arrays_out;
  *out = array;
  return AUDIOCOMMON_RESULT_SUCCESS;
}

OH_AudioCommon_Result OH_AudioRoutingManager_GetPreferredOutputDevice(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioStream_Usage streamUsage,
    OH_AudioDeviceDescriptorArray** audioDeviceDescriptorArray) {
  (void)streamUsage;
  // Index 1 is the renderer's list; the usage makes no difference to the answer.
  return PreferredDevices(audioRoutingManager, OHAudioCall::kGetPreferredOutputDevice, 1,
                          audioDeviceDescriptorArray);
}

OH_AudioCommon_Result OH_AudioRoutingManager_GetPreferredInputDevice(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioStream_SourceType sourceType,
    OH_AudioDeviceDescriptorArray** audioDeviceDescriptorArray) {
  (void)sourceType;
  // Index 2 is the capturer's list, whatever the source type.
  return PreferredDevices(audioRoutingManager, OHAudioCall::kGetPreferredInputDevice, 2,
                          audioDeviceDescriptorArray);
}

OH_AudioCommon_Result OH_AudioRoutingManager_ReleaseDevices(
    OH_AudioRoutingManager* audioRoutingManager, OH_AudioDeviceDescriptorArray* audioDeviceDescriptorArray) {
  if (audioRoutingManager == nullptr || audioDeviceDescriptorArray == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  // An injected failure is reported, but the stand-in still frees the array so tests do not leak.
  const bool fail = ShouldFail(OHAudioCall::kReleaseDevices);
  // Each descriptor was allocated by itself, so they are deleted before the array that points to
  // them. Names obtained from them become invalid here.
  for (uint32_t i = 0; i < audioDeviceDescriptorArray->size; ++i)
    delete audioDeviceDescriptorArray->descriptors[i];
  delete[] audioDeviceDescriptorArray->descriptors;
  delete audioDeviceDescriptorArray;
  std::lock_guard<std::mutex> lock(G().mutex);
  --G().stats.device_arrays_out;
  return fail ? AUDIOCOMMON_RESULT_ERROR_SYSTEM : AUDIOCOMMON_RESULT_SUCCESS;
}

OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceType(OH_AudioDeviceDescriptor* d,
                                                             OH_AudioDevice_Type* deviceType) {
  if (d == nullptr || deviceType == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  // Each property has its own flag in the fake device, so a test can make just one of them fail.
  // Unlike planned failures, these are not used up.
  if (d->device.type_fails)
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  *deviceType = static_cast<OH_AudioDevice_Type>(d->device.type);
  return AUDIOCOMMON_RESULT_SUCCESS;
}

OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceName(OH_AudioDeviceDescriptor* d, char** name) {
  if (d == nullptr || name == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  // On success the name points into the descriptor, so the caller must not free it and must copy
  // it to keep it past the release of the array.
  if (d->device.name_fails)
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  *name = const_cast<char*>(d->device.name.c_str());
  return AUDIOCOMMON_RESULT_SUCCESS;
}

OH_AudioCommon_Result OH_AudioDeviceDescriptor_GetDeviceId(OH_AudioDeviceDescriptor* d, uint32_t* id) {
  if (d == nullptr || id == nullptr)
    return AUDIOCOMMON_RESULT_ERROR_INVALID_PARAM;
  if (d->device.id_fails)
    return AUDIOCOMMON_RESULT_ERROR_SYSTEM;
  *id = d->device.id;
  return AUDIOCOMMON_RESULT_SUCCESS;
}

}  // extern "C"

// ---- test hooks ----

namespace ohos_stub {

// Replaces any count already set for this call; 0 or less means no failure.
void OHAudioFailNext(OHAudioCall call, int times) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().failures[call] = times;
}

// Takes effect for streams generated afterwards, as a stream keeps its own copy. A 0 leaves that
// value to the builder.
void OHAudioSetGrantedFormat(OH_AudioStream_Type type, int sample_rate, int channels) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().granted_rate[TypeIndex(type)] = sample_rate;
  G().granted_channels[TypeIndex(type)] = channels;
}

// Used only when the builder has set no frame size of its own.
void OHAudioSetCallbackFrames(OH_AudioStream_Type type, int frames) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().callback_frames[TypeIndex(type)] = frames;
}

// The WAV source is cleared because it would win over the tone. Running capturers change over at
// their next tick, and 0 Hz gives silence.
void OHAudioSetCaptureTone(double hz, double amplitude) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().wav.clear();
  G().tone_hz = hz;
  G().tone_amplitude = amplitude;
}

bool OHAudioSetCaptureWav(const std::string& path) {
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;
  // The file is read before the lock is taken, so running streams do not wait for the disk, and a
  // failed read leaves the previous source in place.
  if (!ReadWav16(path, &rate, &channels, &samples) || samples.empty())
    return false;
  std::lock_guard<std::mutex> lock(G().mutex);
  G().wav = std::move(samples);
  G().wav_rate = rate;
  G().wav_channels = channels;
  return true;
}

// Read when a renderer is released, so it can still be set after playing. Each renderer released
// with audio overwrites the file.
void OHAudioSetRenderWav(const std::string& path) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().render_wav_path = path;
}

// Returns a copy that also includes renderers already released, back to the last reset.
std::vector<int16_t> OHAudioRenderedSamples() {
  std::lock_guard<std::mutex> lock(G().mutex);
  return G().rendered;
}

// Arrays handed out earlier keep the devices they were built with.
void OHAudioSetPreferredDevices(OH_AudioStream_Type type, const std::vector<OHAudioFakeDevice>& devices) {
  std::lock_guard<std::mutex> lock(G().mutex);
  G().preferred[TypeIndex(type)] = devices;
}

OHAudioStats OHAudioGetStats() {
  std::lock_guard<std::mutex> lock(G().mutex);
  return G().stats;
}

// Replaces the whole delay line, including echo still waiting in it. A gain of 0 or less turns the
// echo off and a negative delay counts as 0; 50 ms puts in 2400 zeros.
void OHAudioSetEchoPath(int delay_ms, double gain) {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.echo_gain = gain > 0 ? gain : 0;
  g.echo.assign(g.echo_gain > 0 ? static_cast<size_t>(std::max(0, delay_ms)) * 48 : 0, 0.0);
}

// Puts settings, recordings and most statistics back to their defaults but stops no stream. Stream
// ids go on counting, so they do not repeat after a reset.
void OHAudioReset() {
  Global& g = G();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.echo_gain = 0;
  g.echo.clear();
  g.failures.clear();
  for (int i = 0; i < 3; ++i) {
    g.granted_rate[i] = g.granted_channels[i] = g.callback_frames[i] = 0;
    g.preferred[i].clear();
  }
  g.tone_hz = g.tone_amplitude = 0;
  g.wav.clear();
  g.render_wav_path.clear();
  g.rendered.clear();
  // These two count things that still exist. Zeroing them would send them below zero when those
  // streams stop or those arrays are released.
  const int running = g.stats.running_streams;
  const int arrays = g.stats.device_arrays_out;
  g.stats = OHAudioStats();
  g.stats.running_streams = running;
  g.stats.device_arrays_out = arrays;
}

// Calls the write callback on the caller's own thread, without touching frame counts or recorded
// audio. Returns the callback's answer, or -1 if none is set; null_user_data passes null in place
// of the stored pointer.
int32_t OHAudioInvokeRendererWrite(OH_AudioRenderer* renderer, bool null_user_data, void* buffer, int32_t length) {
  Stream* s = renderer->stream.get();
  auto cb = s->config.renderer_callbacks.OH_AudioRenderer_OnWriteData;
  return cb ? cb(renderer, null_user_data ? nullptr : s->config.renderer_user_data, buffer, length) : -1;
}

// The capturer's counterpart: the buffer is passed as given, not filled from the capture source.
int32_t OHAudioInvokeCapturerRead(OH_AudioCapturer* capturer, bool null_user_data, void* buffer, int32_t length) {
  Stream* s = capturer->stream.get();
  auto cb = s->config.capturer_callbacks.OH_AudioCapturer_OnReadData;
  return cb ? cb(capturer, null_user_data ? nullptr : s->config.capturer_user_data, buffer, length) : -1;
}

// Only the callback is told; the stream's state does not change and its thread goes on.
void OHAudioInvokeRendererError(OH_AudioRenderer* renderer) {
  Stream* s = renderer->stream.get();
  if (auto cb = s->config.renderer_callbacks.OH_AudioRenderer_OnError)
    cb(renderer, s->config.renderer_user_data, AUDIOSTREAM_ERROR_SYSTEM);
}

void OHAudioInvokeCapturerError(OH_AudioCapturer* capturer) {
  Stream* s = capturer->stream.get();
  if (auto cb = s->config.capturer_callbacks.OH_AudioCapturer_OnError)
    cb(capturer, s->config.capturer_user_data, AUDIOSTREAM_ERROR_SYSTEM);
}

void OHAudioInvokeOutputDeviceChange(OH_AudioRenderer* renderer, OH_AudioStream_DeviceChangeReason reason) {
  Stream* s = renderer->stream.get();
  // The callback is optional, so without one the call does nothing.
  if (s->config.device_change)
    s->config.device_change(renderer, s->config.device_change_user_data, reason);
}

namespace {
// Writes the low byte first whatever the host's byte order, as WAV requires: 44100, or 0xAC44,
// becomes 44 AC 00 00.
void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}
// The top byte is made unsigned before its shift, because a value of 128 or more shifted by 24
// does not fit a signed int.
uint32_t Get32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// Builds the whole file in memory, a 44-byte header followed by the interleaved samples, and
// replaces any file at the path.
bool WriteWav16(const std::string& path, int sample_rate, int channels, const std::vector<int16_t>& samples) {
  if (sample_rate <= 0 || channels <= 0)
    return false;
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string h = "RIFF";
  // The RIFF size leaves out its own field and the tag before it, 8 of the 44 header bytes: two
  // samples are 4 data bytes and give 40.
  Put32(&h, 36 + data_bytes);
  h += "WAVEfmt ";
  // Length of the format fields that follow; the 1 after it marks plain PCM.
  Put32(&h, 16);
  Put16(&h, 1);
  Put16(&h, static_cast<uint16_t>(channels));
  Put32(&h, static_cast<uint32_t>(sample_rate));
  // Bytes per second, then bytes per frame: 48000 Hz in stereo gives 192000 and 4.
  Put32(&h, static_cast<uint32_t>(sample_rate * channels * 2));
  Put16(&h, static_cast<uint16_t>(channels * 2));
  Put16(&h, 16);
  h += "data";
  Put32(&h, data_bytes);
  for (int16_t s : samples) Put16(&h, static_cast<uint16_t>(s));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  // The close counts too, since buffered bytes may fail to reach the disk only then. It runs even
  // after a short write, so the file is not left open.
  const bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  return std::fclose(f) == 0 && ok;
}

// Walks the chunks until it finds the samples, skipping kinds it does not know. The format chunk
// has to come before the data. Samples are filled only on success, but rate and channels may be
// set even when the result is false.
bool ReadWav16(const std::string& path, int* sample_rate, int* channels, std::vector<int16_t>* samples) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    d.insert(d.end(), buf, buf + n);
    // Reading stops soon after 512 MiB. A chunk cut off by this fails the size check below, so the
    // file is refused rather than shortened.
    if (d.size() > (512u << 20))  // a test fixture, not a film
      break;
  }
  std::fclose(f);
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    return false;
  bool have_fmt = false;
  size_t pos = 12;
  while (pos + 8 <= d.size()) {
    const uint32_t size = Get32(&d[pos + 4]);
    const size_t body = pos + 8;
    // The loop condition ensures that body is within the data, so the subtraction cannot wrap, and
    // a size larger than what is left is refused before anything is read.
    if (size > d.size() - body)
      return false;
    if (std::memcmp(&d[pos], "fmt ", 4) == 0 && size >= 16) {
      if (Get16(&d[body]) != 1 || Get16(&d[body + 14]) != 16)
        return false;  // 16-bit PCM only
      *channels = Get16(&d[body + 2]);
      *sample_rate = static_cast<int>(Get32(&d[body + 4]));
      // A format with no channels or a zero rate does not count, and a data chunk after it is
      // passed over.
      have_fmt = *channels > 0 && *sample_rate > 0;
    } else if (std::memcmp(&d[pos], "data", 4) == 0 && have_fmt) {
      // Two bytes make a sample; an odd last byte is dropped.
      samples->resize(size / 2);
      for (size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<int16_t>(Get16(&d[body + 2 * i]));
      return true;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    pos = body + size + (size & 1);
  }
  // Reached when the chunks run out without samples after a usable format.
  return false;
}

}  // namespace ohos_stub
