// What a decoder learns from the encoded access units it is fed, codec by codec: here the quantiser of the
// last slice, reported with each decoded frame.
#ifndef API_VIDEO_CODECS_BITSTREAM_PARSER_H_
#define API_VIDEO_CODECS_BITSTREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc {

class BitstreamParser {
 public:
  virtual ~BitstreamParser() = default;

  // Parses an access unit in Annex B form; parameter sets are remembered for later ones.
  virtual void ParseBitstream(const uint8_t* bitstream, size_t length) = 0;
  // The QP of the last slice parsed, when it could be read.
  virtual std::optional<int> GetLastSliceQp() const = 0;
};

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_BITSTREAM_PARSER_H_
