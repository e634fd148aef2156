// How much later than its predecessor a frame arrived, beyond what their capture times say: (arrival
// difference) - (RTP timestamp difference). A frame older than its predecessor gives 0. A frame captured
// more than kMaxCaptureGapMs after its predecessor follows a pause of the sender (a simulcast layer switched
// off, a muted camera): what the path's delay did over the whole pause is no frame-to-frame jitter (a queue
// that drained meanwhile would read as seconds of it), so that frame gives 0 and measuring starts from it.
#ifndef MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
#define MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_

#include <cstdint>
#include <optional>

#include "modules/include/module_common_types_public.h"

namespace webrtc {

class VCMInterFrameDelay {
 public:
  static constexpr int64_t kMaxCaptureGapMs = 3000;

  void Reset();
  // False (and 0) for a frame older than the previous one, which stays the reference.
  bool CalculateDelay(uint32_t timestamp, int64_t* delay_ms, int64_t arrival_time_ms);

 private:
  Unwrapper<uint32_t> timestamp_unwrapper_;
  std::optional<int64_t> prev_timestamp_;
  int64_t prev_arrival_time_ms_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
