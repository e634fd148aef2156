// What the capture side hands each 10 ms of processed microphone audio to.
#ifndef AUDIO_AUDIO_SENDER_H_
#define AUDIO_AUDIO_SENDER_H_

#include <memory>

#include "api/audio/audio_frame.h"

namespace webrtc {

class AudioSender {
 public:
  // Called on the recording thread; the frame is the sender's own copy.
  virtual void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) = 0;

 protected:
  virtual ~AudioSender() = default;
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_SENDER_H_
