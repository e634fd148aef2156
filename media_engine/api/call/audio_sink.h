// Where a receive stream hands its decoded audio, 10 ms at a time and before any volume is applied.
#ifndef API_CALL_AUDIO_SINK_H_
#define API_CALL_AUDIO_SINK_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

class AudioSinkInterface {
 public:
  struct Data {
    // Interleaved 16-bit samples, valid only during OnData.
    const int16_t* data = nullptr;
    size_t samples_per_channel = 0;
    int sample_rate = 0;
    size_t channels = 0;
    uint32_t timestamp = 0;
  };

  virtual ~AudioSinkInterface() = default;
  // Called on the audio device's playout thread.
  virtual void OnData(const Data& audio) = 0;
};

}  // namespace webrtc

#endif  // API_CALL_AUDIO_SINK_H_
