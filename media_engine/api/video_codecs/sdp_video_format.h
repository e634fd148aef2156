// A video codec as SDP names it: the encoding name and its fmtp parameters.
#ifndef API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
#define API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_

#include <map>
#include <optional>
#include <string>

#include "api/video/video_codec_type.h"

namespace webrtc {

struct SdpVideoFormat {
  using Parameters = std::map<std::string, std::string>;

  explicit SdpVideoFormat(const std::string& name);
  SdpVideoFormat(const std::string& name, const Parameters& parameters);
  SdpVideoFormat(const SdpVideoFormat&);
  SdpVideoFormat(SdpVideoFormat&&);
  SdpVideoFormat& operator=(const SdpVideoFormat&);
  SdpVideoFormat& operator=(SdpVideoFormat&&);
  ~SdpVideoFormat();

  // Same codec: names equal ignoring case and, for H.264, the same profile and packetization mode.
  bool IsSameCodec(const SdpVideoFormat& other) const;

  std::string ToString() const;

  friend bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b);
  friend bool operator!=(const SdpVideoFormat& a, const SdpVideoFormat& b) { return !(a == b); }

  std::string name;
  Parameters parameters;
};

// The codec type the engine runs for `format` (VP8, H264), or nullopt for one it has no codec of.
std::optional<VideoCodecType> CodecTypeOf(const SdpVideoFormat& format);

}  // namespace webrtc

#endif  // API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
