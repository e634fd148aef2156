// Compiled with the system library's include paths and nothing of the engine's (see the header).
#include "modules/audio_processing/system_apm_bridge.h"

#include <dlfcn.h>

#include <mutex>

#include "webrtc/common.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"

namespace brisvel_apm {

// The library's options are keyed by the address of a static in an inline template, and the library's copy
// of that static is not ours (it is loaded privately). This key carries the library's address in.
struct LibraryKeyedExperimentalAgc {
  void* key;
  webrtc::ExperimentalAgc* value;
};

}  // namespace brisvel_apm

namespace webrtc {
// A specialization counts as a member of Config, so it can write the private options_ map under a
// key the caller chooses. It takes over both the carrier and the value inside it.
template <>
void Config::Set<brisvel_apm::LibraryKeyedExperimentalAgc>(brisvel_apm::LibraryKeyedExperimentalAgc* keyed) {
  // Indexing makes a null slot for a new key, and deleting null does nothing, so a first Set and a
  // repeated one take the same path.
  BaseOption*& slot = options_[keyed->key];
  delete slot;
  slot = new Option<ExperimentalAgc>(keyed->value);
  // Only the carrier goes here; the ExperimentalAgc it pointed to now belongs to the Option.
  delete keyed;
}
}  // namespace webrtc

namespace brisvel_apm {
namespace {

using CreateFn = webrtc::AudioProcessing* (*)(const webrtc::Config&);

struct Library {
  void* handle = nullptr;
  CreateFn create = nullptr;
  // The library's key of ExperimentalAgc (null: the option cannot be handed in).
  void* experimental_agc_key = nullptr;
  std::string error;
};

// Loads the library on the first call; the static is initialised once even when several threads
// arrive together. The outcome is kept for the life of the process: a failed load is not tried
// again, and later callers get the same error text.
const Library& Load() {
  static Library* lib = [] {
    auto* l = new Library();
    // Private: its symbols must not bind to ours or ours to its. BRISVEL_APM_LIBRARY is the system's, or
    // in a tree of shared libraries a copy of it that binds its own symbols (audio_processing.cmake).
    l->handle = dlopen(BRISVEL_APM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (l->handle == nullptr) {
      const char* e = dlerror();
      l->error = e ? e : "dlopen failed";
      return l;
    }
    // webrtc::AudioProcessing::Create(const webrtc::Config&)
    l->create = reinterpret_cast<CreateFn>(dlsym(l->handle, "_ZN6webrtc15AudioProcessing6CreateERKNS_6ConfigE"));
    // Create() recognises a failed load by the null `create`, so a library that opens but lacks
    // the function counts as failed too.
    if (l->create == nullptr)
      l->error = "the library has no AudioProcessing::Create(const Config&)";
    // webrtc::Config::identifier<webrtc::ExperimentalAgc>()::id_placeholder
    l->experimental_agc_key =
        dlsym(l->handle, "_ZZN6webrtc6Config10identifierINS_15ExperimentalAgcEEEPvvE14id_placeholder");
    return l;
  }();
  return *lib;
}

// Any count other than 2 is declared as mono, so callers should pass one or two channels.
webrtc::AudioProcessing::ChannelLayout Layout(size_t channels) {
  return channels == 2 ? webrtc::AudioProcessing::kStereo : webrtc::AudioProcessing::kMono;
}

}  // namespace

// Pairs the library's object with the mutex that the calls below hold while they use it. The
// destructor leaves the object alone; Destroy() deletes it.
class Handle {
 public:
  explicit Handle(webrtc::AudioProcessing* apm) : apm(apm) {}
  webrtc::AudioProcessing* const apm;
  std::mutex mutex;
};

// Three stages can fail, each with its own text: load, build the option, create. `error` may be
// null and is left untouched on success. The caller owns the handle and ends it with Destroy().
Handle* Create(bool experimental_agc, std::string* error) {
  const Library& lib = Load();
  if (lib.create == nullptr) {
    if (error)
      *error = lib.error;
    return nullptr;
  }
  webrtc::Config config;
  if (!experimental_agc) {
    // The key matters only for switching the feature off. Without it the library could not find
    // the option and would keep its own default unnoticed, so this fails instead.
    if (lib.experimental_agc_key == nullptr) {
      if (error)
        *error = "the library's experimental gain control cannot be switched off";
      return nullptr;
    }
    config.Set(new LibraryKeyedExperimentalAgc{lib.experimental_agc_key, new webrtc::ExperimentalAgc(false)});
  }
  webrtc::AudioProcessing* apm = lib.create(config);
  if (apm == nullptr) {
    if (error)
      *error = "AudioProcessing::Create() returned null";
    return nullptr;
  }
  return new Handle(apm);
}

// Takes no lock, as the mutex goes away with the handle: no other call on it may be running or
// come later.
void Destroy(Handle* handle) {
  if (handle == nullptr)
    return;
  delete handle->apm;
  delete handle;
}

// Goes through the settings even after one is refused, so a bad value does not keep later ones
// from being applied.
int Apply(Handle* h, const Settings& s) {
  std::lock_guard<std::mutex> lock(h->mutex);
  webrtc::AudioProcessing* apm = h->apm;
  int first_error = webrtc::AudioProcessing::kNoError;
  auto check = [&](int r) {
    if (r != webrtc::AudioProcessing::kNoError && first_error == webrtc::AudioProcessing::kNoError)
      first_error = r;
  };
  check(apm->high_pass_filter()->Enable(s.high_pass_filter));
  // Levels are set before the component is enabled, and left as they are while it is off.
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
    // Mode 0 is the adaptive analog one, where a device level exists to be bounded.
    if (s.gain_mode == 0)
      check(apm->gain_control()->set_analog_level_limits(s.analog_level_minimum, s.analog_level_maximum));
  }
  check(apm->gain_control()->Enable(s.gain_control));
  check(apm->voice_detection()->Enable(s.voice_detection));
  return first_error;
}

int ProcessCapture(Handle* h, float* const* channels, size_t frames, int rate, size_t num_channels) {
  std::lock_guard<std::mutex> lock(h->mutex);
  // In the analog mode the library expects a level before each ProcessStream(). This interface
  // carries no device level, so the library's own last recommendation is handed back, as if the
  // device had followed it.
  if (h->apm->gain_control()->is_enabled() && h->apm->gain_control()->mode() == webrtc::GainControl::kAdaptiveAnalog)
    h->apm->gain_control()->set_stream_analog_level(h->apm->gain_control()->stream_analog_level());
  return h->apm->ProcessStream(channels, frames, rate, Layout(num_channels), rate, Layout(num_channels), channels);
}

// The render side is only analysed: the call gets no output array, so the played samples stay as
// they are.
int ProcessRender(Handle* h, float* const* channels, size_t frames, int rate, size_t num_channels) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->AnalyzeReverseStream(channels, frames, rate, Layout(num_channels));
}

// This and the short calls below share the lock with the two Process calls, so no value is read or
// changed in the middle of a frame.
int SetStreamDelayMs(Handle* h, int delay_ms) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->set_stream_delay_ms(delay_ms);
}

void SetStreamKeyPressed(Handle* h, bool key_pressed) {
  std::lock_guard<std::mutex> lock(h->mutex);
  h->apm->set_stream_key_pressed(key_pressed);
}

int StreamDelayMs(Handle* h) {
  std::lock_guard<std::mutex> lock(h->mutex);
  return h->apm->stream_delay_ms();
}

// The enabled test comes first, so a canceller that is off answers false whatever it last held.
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
