// Typing noise: key presses heard together with what the voice detection takes for voice. One press can
// coincide with speech; two or more within a second are typing, reported until a second passes without one.
// One 10 ms capture frame per call; not thread-safe (the capture thread's).
#ifndef AUDIO_TYPING_DETECTION_H_
#define AUDIO_TYPING_DETECTION_H_

#include <cstdint>
#include <deque>

namespace webrtc {

class TypingDetection {
 public:
  static constexpr int kWindowFrames = 100;
  static constexpr int kHoldFrames = 100;
  static constexpr int kPressesInWindow = 2;

  // Whether typing is heard now, after this frame.
  bool Process(bool key_pressed, bool voice_active);

 private:
  int64_t frame_ = 0;
  // Frames of the recent presses heard with voice, oldest first.
  std::deque<int64_t> presses_;
  int64_t detected_until_ = -1;
  bool key_was_pressed_ = false;
};

}  // namespace webrtc

#endif  // AUDIO_TYPING_DETECTION_H_
