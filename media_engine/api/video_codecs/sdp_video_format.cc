/*
 * Holds a codec name with its SDP parameters and decides when two such formats mean the same
 * codec. IsSameCodec() is the loose comparison used for matching offers, operator== the exact one,
 * and CodecTypeOf() maps a name to the codec enum. The helpers for letter case and default values
 * serve these comparisons.
 */
#include "api/video_codecs/sdp_video_format.h"

#include <cctype>
#include <sstream>

#include "media/base/codec.h"
#include "rtc_base/string_utils.h"

namespace webrtc {

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // tolower() is undefined for negative values other than EOF, hence the casts to unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string ParamOr(const SdpVideoFormat::Parameters& params, const std::string& key, const std::string& fallback) {
  auto it = params.find(key);
  return it == params.end() ? fallback : it->second;
}

}  // namespace

SdpVideoFormat::SdpVideoFormat(const std::string& name) : name(name) {}
SdpVideoFormat::SdpVideoFormat(const std::string& name, const Parameters& parameters)
    : name(name), parameters(parameters) {}
SdpVideoFormat::SdpVideoFormat(const SdpVideoFormat&) = default;
SdpVideoFormat::SdpVideoFormat(SdpVideoFormat&&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(const SdpVideoFormat&) = default;
SdpVideoFormat& SdpVideoFormat::operator=(SdpVideoFormat&&) = default;
SdpVideoFormat::~SdpVideoFormat() = default;

bool SdpVideoFormat::IsSameCodec(const SdpVideoFormat& other) const {
  if (!EqualsIgnoringCase(name, other.name)) return false;
  // For H.264 an absent packetization mode counts as "0", so it matches an explicit "0" but not
  // "1". Other codecs match on the name alone, whatever their parameters.
  if (EqualsIgnoringCase(name, cricket::kH264CodecName)) {
    return cricket::IsSameH264Profile(parameters, other.parameters) &&
           ParamOr(parameters, cricket::kH264FmtpPacketizationMode, "0") ==
               ParamOr(other.parameters, cricket::kH264FmtpPacketizationMode, "0");
  }
  return true;
}

std::string SdpVideoFormat::ToString() const {
  std::ostringstream out;
  out << "Codec name: " << name << ", parameters: {";
  bool first = true;
  for (const auto& kv : parameters) {
    out << (first ? " " : ", ") << kv.first << "=" << kv.second;
    first = false;
  }
  out << " }";
  return out.str();
}

bool operator==(const SdpVideoFormat& a, const SdpVideoFormat& b) {
  // Stricter than IsSameCodec(): "h264" and "H264" differ here, and so do an absent and an
  // explicit default parameter.
  return a.name == b.name && a.parameters == b.parameters;
}

std::optional<VideoCodecType> CodecTypeOf(const SdpVideoFormat& format) {
  if (EqualsIgnoringCase(format.name, "VP8")) return kVideoCodecVP8;
  if (EqualsIgnoringCase(format.name, "H264")) return kVideoCodecH264;
  return std::nullopt;
}

}  // namespace webrtc
