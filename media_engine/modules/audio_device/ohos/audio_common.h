// The two sides of the platform audio device: the template routes each device operation to one of them.
#ifndef MODULES_AUDIO_DEVICE_OHOS_AUDIO_COMMON_H_
#define MODULES_AUDIO_DEVICE_OHOS_AUDIO_COMMON_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

class AudioDeviceBuffer;

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual int Init() = 0;
  virtual int Terminate() = 0;
  virtual int InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int StartRecording() = 0;
  virtual int StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) = 0;
  virtual bool EchoCancellerSupported() const = 0;
  virtual bool NoiseSuppressorSupported() const = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual int EnableBuiltInNS(bool enable) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual int Init() = 0;
  virtual int Terminate() = 0;
  virtual int InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int SpeakerVolumeIsAvailable(bool& available) = 0;  // NOLINT
  virtual int SetSpeakerVolume(uint32_t volume) = 0;
  virtual int SpeakerVolume() const = 0;
  virtual int MaxSpeakerVolume() const = 0;
  virtual int MinSpeakerVolume() const = 0;
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) = 0;
  virtual int GetPlayoutUnderrunCount() = 0;
};

// Names of the platform's stream values for log lines.
const char* OHAudioStateToString(int state);
const char* OHAudioFormatToString(int format);
const char* OHAudioLatencyModeToString(int mode);
const char* OHAudioDirectionToString(int direction);

// What the platform granted for a stream, as both sides read it back.
struct GrantedStreamFormat {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int format = 0;
  int latency_mode = 0;
};

// The "Stream Configuration: ..." line, behind the side's log prefix.
void LogGrantedStreamFormat(const char* prefix, const GrantedStreamFormat& granted, int direction);
// True when rate, channel count and 16-bit format are as requested; else logs the first mismatch.
bool GrantedFormatMatches(const char* prefix, const GrantedStreamFormat& granted, int32_t sample_rate,
                          size_t channels);

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_OHOS_AUDIO_COMMON_H_
