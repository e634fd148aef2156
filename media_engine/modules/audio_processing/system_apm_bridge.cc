// Compiled with the system library's include paths and nothing of the engine's (see the header).
#include "modules/audio_processing/system_apm_bridge.h"

#include <dlfcn.h>

#include <mutex>

#include "webrtc/modules/audio_processing/include/audio_processing.h"

namespace brisvel_apm {
namespace {

using CreateFn = webrtc::AudioProcessing* (*)();

struct Library {
  void* handle = nullptr;
  CreateFn create = nullptr;
  std::string error;
};

const Library& Load() {
  static Library* lib = [] {
    auto* l = new Library();
    // Private: its symbols must not bind to ours or ours to its.
    l->handle = dlopen("libwebrtc_audio_processing.so.1", RTLD_NOW | RTLD_LOCAL);
    if (l->handle == nullptr) {
      const char* e = dlerror();
      l->error = e ? e : "dlopen failed";
      return l;
    }
    // webrtc::AudioProcessing::Create()
    l->create = reinterpret_cast<CreateFn>(dlsym(l->handle, "_ZN6webrtc15AudioProcessing6CreateEv"));
    if (l->create == nullptr)
      l->error = "the library has no AudioProcessing::Create()";
    return l;
  }();
  return *lib;
}

webrtc::AudioProcessing::ChannelLayout Layout(size_t channels) {
  return channels == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
}

}  // namespace

class Handle {
 public:
  explicit Handle(webrtc::AudioProcessing* apm) : apm(apm) {}
  webrtc::AudioProcessing* const apm;
  std::mutex mutex;
};

Handle* Create(std::string* error) {
  const Library& lib = Load();
  if (lib.create == nullptr) {
    if (error)
      *error = lib.error;
    return nullptr;
  }
  webrtc::AudioProcessing* apm = lib.create();
  if (apm == nullptr) {
    if (error)
      *error = "AudioProcessing::Create() returned null";
    return nullptr;
  }
  return new Handle(apm);
}

void Destroy(Handle* handle) {
  if (handle == nullptr)
    return;
  delete handle->apm;
  delete handle;
}

int Apply(Handle* h, const Settings& s) {
  std::lock_guard<std::mutex> lock(h->mutex);
  webrtc::AudioProcessing* apm = h->apm;
  int first_error = webrtc::AudioProcessing::kNoError;
  auto check = [&](int r) {
    if (r != webrtc::AudioProcessing::kNoError && first_error == webrtc::AudioProcessing::kNoError)
      first_error = r;
  };
  check(apm->high_pass_filter()->Enable(s.high_pass_filter));
  if (s.echo_cancellation) {
    check(apm->echo_cancellation()->set_suppression_level(
        static_cast<webrtc::EchoCancellation::SuppressionLevel>(s.echo_suppression)));
    check(apm->echo_cancellation()->enable_drift_compensation(false));
  }
  check(apm->echo_cancellation()->Enable(s.echo_cancellation));
  if (s.noise_suppression)
    check(apm->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(s.noise_level)));
  check(apm->noise_suppression()->Enable(s.noise_suppression));
  if (s.gain_control) {
    check(apm->gain_control()->set_mode(static_cast<webrtc::GainControl::Mode>(s.gain_mode)));
    check(apm->gain_control()->set_target_level_dbfs(s.target_level_dbfs));
    check(apm->gain_control()->set_compression_gain_db(s.compression_gain_db));
    check(apm->gain_control()->enable_limiter(s.limiter));
    if (s.gain_mode == 0)
      check(apm->gain_control()->set_analog_level_limits(0, 255));
  }
  check(apm->gain_control()->Enable(s.gain_control));
  check(apm->voice_detection()->Enable(s.voice_detection));
  return first_error;
}

int ProcessCapture(Handle* h, float* const* channels, size_t frames, int rate, size_t num_channels) {
  std::lock_guard<std::mutex> lock(h->mutex);
  if (h->apm->gain_control()->is_enabled() && h->apm->gain_control()->mode() == webrtc::GainControl::kAdaptiveAnalog)
    h->apm->gain_control()->set_stream_analog_level(h->apm->gain_control()->stream_analog_level());
  return h->apm->ProcessStream(channels, frames, rate, Layout(num_channels), rate, Layout(num_channels), channels);
}

int ProcessRender(Handle* h, float* const* channels, size_t frames, int rate, size_t num_channels) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->AnalyzeReverseStream(channels, frames, rate, Layout(num_channels));
}

int SetStreamDelayMs(Handle* h, int delay_ms) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->set_stream_delay_ms(delay_ms);
}

int StreamDelayMs(Handle* h) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->stream_delay_ms();
}

bool StreamHasEcho(Handle* h) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->echo_cancellation()->is_enabled() && h->apm->echo_cancellation()->stream_has_echo();
}

bool StreamHasVoice(Handle* h) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->voice_detection()->is_enabled() && h->apm->voice_detection()->stream_has_voice();
}

int Initialize(Handle* h) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->Initialize();
}

}  // namespace brisvel_apm
