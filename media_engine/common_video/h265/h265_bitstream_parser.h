// Walks H.265 access units: keeps the last SPS and PPS and reads each slice segment header up to
// slice_qp_delta, so the quantiser of the last slice can go with the decoded frame. Streams whose header it
// does not walk (weighted prediction tables) give no QP rather than a wrong one.
#ifndef COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_
#define COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "api/video_codecs/bitstream_parser.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"

namespace webrtc {

class H265BitstreamParser : public BitstreamParser {
 public:
  enum Result {
    kOk = 0,
    kInvalidStream = 1,
    kUnsupportedStream = 2,
  };
  // A slice names at most this many long-term pictures (the standard's largest DPB).
  static constexpr uint32_t kMaxLongTermPicsInSlice = 16;

  H265BitstreamParser();
  ~H265BitstreamParser() override;

  void ParseBitstream(const uint8_t* bitstream, size_t length) override;
  std::optional<int> GetLastSliceQp() const override;

  // One slice segment NAL unit (2-byte header included) against the kept SPS and PPS. Public for tests.
  Result ParseNonParameterSetNalu(const uint8_t* source, size_t source_length, uint8_t nalu_type);

 private:
  void ParseSlice(const uint8_t* slice, size_t length);

  std::optional<H265SpsParser::SpsState> sps_;
  std::optional<H265PpsParser::PpsState> pps_;
  std::optional<int32_t> last_slice_qp_delta_;
};

}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_BITSTREAM_PARSER_H_
