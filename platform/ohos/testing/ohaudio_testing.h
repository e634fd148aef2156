// Test hooks of the Linux audio stand-in: what the "microphone" captures (a tone or a WAV file), where the
// "speaker" output goes (memory and a WAV file), which devices the routing manager prefers, and failures
// of single platform calls. Stream threads tick on the engine clock (rtc::SleepUntilMs), so with a fake
// clock installed they run on virtual time.
#ifndef PLATFORM_OHOS_TESTING_OHAUDIO_TESTING_H
#define PLATFORM_OHOS_TESTING_OHAUDIO_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "ohaudio/native_audiocapturer.h"
#include "ohaudio/native_audiorenderer.h"

namespace ohos_stub {

enum class OHAudioCall {
  kBuilderCreate,
  kBuilderDestroy,
  kGenerateRenderer,
  kGenerateCapturer,
  kRendererStart,
  kRendererStop,
  kRendererRelease,
  kRendererGetTimestamp,
  kCapturerStart,
  kCapturerStop,
  kCapturerRelease,
  kGetAudioManager,
  kGetRoutingManager,
  kGetPreferredOutputDevice,
  kGetPreferredInputDevice,
  kReleaseDevices,
};

// The next `times` calls of `call` fail with the platform's system error.
void OHAudioFailNext(OHAudioCall call, int times = 1);

// What the platform grants instead of what was asked (0 = as asked).
void OHAudioSetGrantedFormat(OH_AudioStream_Type type, int sample_rate, int channels);

// Frames per data callback the platform chooses (0 = its default: 5 ms in fast mode, 20 ms otherwise).
void OHAudioSetCallbackFrames(OH_AudioStream_Type type, int frames);

// A process starts with BRISVEL_STUB_MIC_WAV as its capture WAV and BRISVEL_STUB_SPEAKER_WAV as its render
// WAV path when they are set, and BRISVEL_STUB_ECHO ("<delay ms>,<gain>", 0..2000 ms, gain in (0, 1]) as its
// echo path (see OHAudioSetEchoPath).
// Microphone input: a sine of `hz` at `amplitude` (0..1 of full scale), or a 16-bit PCM WAV file played
// in a loop and converted to the capturer's rate and channels. Silence by default.
void OHAudioSetCaptureTone(double hz, double amplitude);
bool OHAudioSetCaptureWav(const std::string& path);

// An acoustic echo: what the speaker plays (its first channel) comes back into every microphone channel
// `delay_ms` later (speaker and microphone at 48 kHz), scaled by `gain`, on top of the capture source.
// A gain of 0 removes it.
void OHAudioSetEchoPath(int delay_ms, double gain);

// Speaker output: every rendered sample is kept in memory; with a path, each renderer's output is also
// written there as a WAV file when the renderer is released (unless it played nothing).
void OHAudioSetRenderWav(const std::string& path);
std::vector<int16_t> OHAudioRenderedSamples();

struct OHAudioFakeDevice {
  int type = 2;
  std::string name;
  uint32_t id = 0;
  bool name_fails = false;
  bool id_fails = false;
  bool type_fails = false;
};
void OHAudioSetPreferredDevices(OH_AudioStream_Type type, const std::vector<OHAudioFakeDevice>& devices);

struct OHAudioStats {
  int builders_created = 0;
  int builders_destroyed = 0;
  int renderers_created = 0;
  int renderers_released = 0;
  int capturers_created = 0;
  int capturers_released = 0;
  int capturer_flushes = 0;
  int device_arrays_out = 0;  // handed out and not yet released
  int running_streams = 0;    // stream threads ticking now
  int64_t render_callbacks = 0;
  int64_t capture_callbacks = 0;
  int last_renderer_usage = -1;
  int last_capturer_source = -1;
  int last_latency_mode = -1;
};
OHAudioStats OHAudioGetStats();

// Back to defaults; streams still alive keep running.
void OHAudioReset();

// Calls a stream's registered callbacks directly, as the platform would, with chosen arguments.
int32_t OHAudioInvokeRendererWrite(OH_AudioRenderer* renderer, bool null_user_data, void* buffer, int32_t length);
int32_t OHAudioInvokeCapturerRead(OH_AudioCapturer* capturer, bool null_user_data, void* buffer, int32_t length);
void OHAudioInvokeRendererError(OH_AudioRenderer* renderer);
void OHAudioInvokeCapturerError(OH_AudioCapturer* capturer);
void OHAudioInvokeOutputDeviceChange(OH_AudioRenderer* renderer, OH_AudioStream_DeviceChangeReason reason);

// 16-bit PCM WAV files.
bool WriteWav16(const std::string& path, int sample_rate, int channels, const std::vector<int16_t>& samples);
bool ReadWav16(const std::string& path, int* sample_rate, int* channels, std::vector<int16_t>* samples);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_OHAUDIO_TESTING_H
