// AudioProcessing over the system's webrtc-audio-processing library (through the private bridge).
#ifndef MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
#define MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_

#include <mutex>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"

namespace brisvel_apm {
class Handle;
}

namespace webrtc {

class AudioProcessingImpl : public AudioProcessing {
 public:
  // Takes ownership of `handle` (non-null).
  explicit AudioProcessingImpl(brisvel_apm::Handle* handle);
  ~AudioProcessingImpl() override;

  int Initialize() override;
  void ApplyConfig(const Config& config) override;
  Config GetConfig() const override;
  int ProcessStream(AudioFrame* frame) override;
  int ProcessReverseStream(AudioFrame* frame) override;
  int set_stream_delay_ms(int delay) override;
  int stream_delay_ms() const override;
  bool stream_has_echo() const override;
  bool stream_has_voice() const override;

 private:
  int CheckFrame(const AudioFrame* frame) const;
  int Run(AudioFrame* frame, bool capture);

  brisvel_apm::Handle* const handle_;
  mutable std::mutex mutex_;
  Config config_;
  std::vector<float> planes_[2];
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
