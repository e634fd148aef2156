// Codecs that start on a hardware codec and move, for good, to the software codec of the same format when the
// hardware one refuses: a failed set-up, or WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE from a frame (a platform error,
// a format it cannot do). The move is logged once per codec and counted process-wide.
#ifndef API_VIDEO_CODECS_SOFTWARE_FALLBACK_WRAPPERS_H_
#define API_VIDEO_CODECS_SOFTWARE_FALLBACK_WRAPPERS_H_

#include <cstdint>
#include <memory>

#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"

namespace webrtc {

// Moves to software since the process started (or the last reset).
struct SoftwareFallbackCounts {
  uint64_t encoders = 0;
  uint64_t decoders = 0;
};
SoftwareFallbackCounts GetSoftwareFallbackCounts();
void ResetSoftwareFallbackCountsForTesting();


std::unique_ptr<VideoEncoder> CreateEncoderWithSoftwareFallback(std::unique_ptr<VideoEncoder> hardware,
                                                               std::unique_ptr<VideoEncoder> software);
std::unique_ptr<VideoDecoder> CreateDecoderWithSoftwareFallback(std::unique_ptr<VideoDecoder> hardware,
                                                               std::unique_ptr<VideoDecoder> software);

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_SOFTWARE_FALLBACK_WRAPPERS_H_
