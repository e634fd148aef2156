#include "audio/typing_detection.h"

namespace webrtc {

bool TypingDetection::Process(bool key_pressed, bool voice_active) {
  const int64_t now = frame_++;
  while (!presses_.empty() && presses_.front() <= now - kWindowFrames) presses_.pop_front();
  // A key held over several frames is one press.
  const bool press = key_pressed && !key_was_pressed_;
  key_was_pressed_ = key_pressed;
  if (press && voice_active) {
    presses_.push_back(now);
    if (static_cast<int>(presses_.size()) >= kPressesInWindow) detected_until_ = now + kHoldFrames;
  }
  return now < detected_until_;
}

}  // namespace webrtc
