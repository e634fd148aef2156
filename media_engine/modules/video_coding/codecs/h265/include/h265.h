// H.265 receive support: the SDP formats the built-in decoder factory offers and the libavcodec decoder.
// There is no H.265 encoder.
#ifndef MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_
#define MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace webrtc {

// Main and Main 10, main tier, level 4 ("H265" with profile-space, profile-id, tier-flag and level-id), when
// the linked libavcodec has an HEVC decoder; none otherwise.
std::vector<SdpVideoFormat> SupportedH265Codecs();

class H265Decoder : public VideoDecoder {
 public:
  // Does not check that libavcodec can decode H.265; InitDecode fails when it cannot.
  static std::unique_ptr<H265Decoder> Create();
  // Whether the linked libavcodec has an HEVC decoder.
  static bool IsSupported();

  ~H265Decoder() override = default;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_H_
