// What the audio streams of a call share: the mixer the received streams join, the audio processing, the
// device module and the transport between them. Playout and recording run while any stream needs them.
#ifndef AUDIO_AUDIO_STATE_H_
#define AUDIO_AUDIO_STATE_H_

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/scoped_refptr.h"
#include "audio/audio_transport_impl.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class AudioSendStream;
class AudioReceiveStream;

class AudioState : public rtc::RefCountInterface {
 public:
  struct Config {
    // Required.
    rtc::scoped_refptr<AudioMixer> audio_mixer;
    // Optional: without it captured audio is sent unprocessed.
    rtc::scoped_refptr<AudioProcessing> audio_processing;
    // Optional: without it the owner drives audio_transport() itself (tests, custom devices).
    rtc::scoped_refptr<AudioDeviceModule> audio_device_module;
  };

  // Null when the configuration has no mixer.
  static rtc::scoped_refptr<AudioState> Create(const Config& config);

  virtual AudioProcessing* audio_processing() = 0;
  virtual AudioTransport* audio_transport() = 0;
  // Allows or stops playout and recording; while allowed they run whenever a stream needs them.
  virtual void SetPlayout(bool enabled) = 0;
  virtual void SetRecording(bool enabled) = 0;
  virtual void SetStereoChannelSwapping(bool enable) = 0;
  virtual void set_disable_audio_processing(bool disable) = 0;
  // Hands a frame the application encoded itself to every sending stream (AudioSendStream::SendEncodedData),
  // under the lock that keeps the streams alive meanwhile. Returns how many streams were sending.
  virtual size_t SendEncodedDataToSendingStreams(const uint8_t* payload, size_t size,
                                                 const AudioEncoder::EncodedInfo& info) = 0;

 protected:
  ~AudioState() override = default;
};

namespace internal {

class AudioState : public webrtc::AudioState {
 public:
  explicit AudioState(const Config& config);
  ~AudioState() override;

  AudioProcessing* audio_processing() override { return config_.audio_processing.get(); }
  AudioTransport* audio_transport() override { return &audio_transport_; }
  void SetPlayout(bool enabled) override;
  void SetRecording(bool enabled) override;
  void SetStereoChannelSwapping(bool enable) override;
  void set_disable_audio_processing(bool disable) override;
  size_t SendEncodedDataToSendingStreams(const uint8_t* payload, size_t size,
                                         const AudioEncoder::EncodedInfo& info) override;

  AudioMixer* mixer() const { return config_.audio_mixer.get(); }
  AudioTransportImpl* transport_impl() { return &audio_transport_; }
  bool typing_noise_detected() const { return audio_transport_.typing_noise_detected(); }

  // Streams register while they run. False when the mixer refused the source.
  bool AddReceivingStream(AudioReceiveStream* stream);
  void RemoveReceivingStream(AudioReceiveStream* stream);
  void AddSendingStream(AudioSendStream* stream, int sample_rate_hz, size_t num_channels);
  void RemoveSendingStream(AudioSendStream* stream);

  size_t receiving_streams() const;
  size_t sending_streams() const;

  void AddRef() const override;
  rtc::RefCountReleaseStatus Release() const override;

 private:
  struct SendFormat {
    int sample_rate_hz;
    size_t num_channels;
  };
  void UpdateAudioTransportWithSendingStreams();
  void UpdateDevice();

  const Config config_;
  AudioTransportImpl audio_transport_;
  mutable std::mutex lock_;
  std::set<AudioReceiveStream*> receiving_streams_;
  std::map<AudioSendStream*, SendFormat> sending_streams_;
  bool playout_enabled_ = true;
  bool recording_enabled_ = true;
  mutable std::atomic<int> ref_count_{0};
};

}  // namespace internal

// The streams hold the state through the public interface; the engine made it, so it is the internal one.
inline internal::AudioState* InternalState(const rtc::scoped_refptr<webrtc::AudioState>& state) {
  return static_cast<internal::AudioState*>(state.get());
}
}  // namespace webrtc

#endif  // AUDIO_AUDIO_STATE_H_
