// The one place that talks to the system's audio processing library (webrtc-audio-processing 0.3). That
// library lives in the same C++ namespace as this engine and exports classes of the same names, so it is
// loaded privately (dlopen, RTLD_LOCAL) and reached only through this plain interface: nothing else
// includes its headers, and its symbols never mix with ours.
#ifndef MODULES_AUDIO_PROCESSING_SYSTEM_APM_BRIDGE_H_
#define MODULES_AUDIO_PROCESSING_SYSTEM_APM_BRIDGE_H_

#include <cstddef>
#include <string>

namespace brisvel_apm {

struct Settings {
  bool high_pass_filter = false;
  bool echo_cancellation = false;
  int echo_suppression = 1;  // 0 low, 1 moderate, 2 high
  bool noise_suppression = false;
  int noise_level = 1;  // 0 low .. 3 very high
  bool gain_control = false;
  int gain_mode = 1;  // 0 adaptive analog, 1 adaptive digital, 2 fixed digital
  int target_level_dbfs = 3;
  int compression_gain_db = 9;
  bool limiter = true;
  int analog_level_minimum = 0;
  int analog_level_maximum = 255;
  bool voice_detection = false;
};

class Handle;

// Null with `error` set when the library cannot be loaded or refuses to start. `experimental_agc` off: the
// library's gain control alone serves analog gain (no automatic gain manager).
Handle* Create(bool experimental_agc, std::string* error);
void Destroy(Handle* handle);
// 0, or the library's error code for the first setting it refused.
int Apply(Handle* handle, const Settings& settings);
// Deinterleaved float channels in [-1, 1], 10 ms at `rate`, processed in place. Returns the library's code.
int ProcessCapture(Handle* handle, float* const* channels, size_t frames, int rate, size_t num_channels);
int ProcessRender(Handle* handle, float* const* channels, size_t frames, int rate, size_t num_channels);
int SetStreamDelayMs(Handle* handle, int delay_ms);
void SetStreamKeyPressed(Handle* handle, bool key_pressed);
int StreamDelayMs(Handle* handle);
bool StreamHasEcho(Handle* handle);
bool StreamHasVoice(Handle* handle);
int Initialize(Handle* handle);

}  // namespace brisvel_apm

#endif  // MODULES_AUDIO_PROCESSING_SYSTEM_APM_BRIDGE_H_
