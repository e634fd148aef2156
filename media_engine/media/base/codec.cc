/*
 * Implements codec descriptions for SDP negotiation: comparing them, reading and writing their
 * fmtp parameters, and turning them into RTP codec parameters. The base class holds the common
 * rules, and the audio and video classes call it first and then add channels, bitrate or H.264
 * checks. H.264 profile-level-ids are parsed into a profile and a level, so comparisons work on
 * meaning and not on hex text. The same parsed form feeds the answer, which is written back as
 * text in one canonical form per profile. Parameters sit in a string map, and an absent H.264
 * entry is read as its default.
 */
#include "media/base/codec.h"

#include <algorithm>
#include <cstdio>

#include "rtc_base/string_to_number.h"
#include "rtc_base/string_utils.h"

namespace cricket {

// Const arrays have internal linkage by default. The extern declarations in the header included
// above are what make these visible to other translation units.
const char kRtxCodecName[] = "rtx";
const char kRedCodecName[] = "red";
const char kUlpfecCodecName[] = "ulpfec";
const char kFlexfecCodecName[] = "flexfec-03";
const char kRsfecCodecName[] = "rs-fec";
const char kRqfecCodecName[] = "rq-fec";
const char kOpusCodecName[] = "opus";
const char kPcmuCodecName[] = "PCMU";
const char kPcmaCodecName[] = "PCMA";
const char kG722CodecName[] = "G722";
const char kCnCodecName[] = "CN";
const char kDtmfCodecName[] = "telephone-event";
const char kVp8CodecName[] = "VP8";
const char kVp9CodecName[] = "VP9";
const char kAv1CodecName[] = "AV1";
const char kH264CodecName[] = "H264";
const char kH265CodecName[] = "H265";

// Keys of the fmtp map. Lookups in the map are exact, so unlike codec names these are
// case-sensitive.
const char kCodecParamAssociatedPayloadType[] = "apt";
const char kCodecParamMinPTime[] = "minptime";
const char kCodecParamPTime[] = "ptime";
const char kCodecParamMaxPTime[] = "maxptime";
const char kCodecParamUseInbandFec[] = "useinbandfec";
const char kCodecParamStereo[] = "stereo";
const char kCodecParamSPropStereo[] = "sprop-stereo";
const char kCodecParamUseDtx[] = "usedtx";
const char kCodecParamMaxAverageBitrate[] = "maxaveragebitrate";
const char kCodecParamMaxPlaybackRate[] = "maxplaybackrate";
const char kH264FmtpProfileLevelId[] = "profile-level-id";
const char kH264FmtpLevelAsymmetryAllowed[] = "level-asymmetry-allowed";
const char kH264FmtpPacketizationMode[] = "packetization-mode";
const char kH264FmtpSpropParameterSets[] = "sprop-parameter-sets";

const char kRtcpFbParamNack[] = "nack";
const char kRtcpFbNackParamPli[] = "pli";
const char kRtcpFbParamRemb[] = "goog-remb";
const char kRtcpFbParamTransportCc[] = "transport-cc";
const char kRtcpFbParamCcm[] = "ccm";
const char kRtcpFbCcmParamFir[] = "fir";
const char kRtcpFbParamRrtr[] = "rrtr";

namespace {

// Payload types from 96 up are dynamic: their number means nothing until SDP binds it to a name.
// The upper bound is 127 because RTP gives the payload type seven bits.
constexpr int kFirstDynamicPayloadType = 96;
constexpr int kMaxPayloadType = 127;

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && rtc::ToLower(a) == rtc::ToLower(b);
}

std::string ParamOr(const CodecParameterMap& params, const std::string& name, const std::string& fallback) {
  auto it = params.find(name);
  return it == params.end() ? fallback : it->second;
}

// Translates the textual entries into typed ones, in their order. Entries without a branch here,
// such as "rrtr", are left out of the result without an error. "nack" becomes a generic NACK only
// with an empty parameter, while the REMB and transport-cc branches look at the id alone.
void AddFeedbackTo(const FeedbackParams& params, std::vector<webrtc::RtcpFeedback>* out) {
  using webrtc::RtcpFeedback;
  using webrtc::RtcpFeedbackMessageType;
  using webrtc::RtcpFeedbackType;
  for (const auto& p : params.params()) {
    if (p.id() == kRtcpFbParamNack && p.param().empty()) {
      out->emplace_back(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::GENERIC_NACK);
    } else if (p.id() == kRtcpFbParamNack && p.param() == kRtcpFbNackParamPli) {
      out->emplace_back(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::PLI);
    } else if (p.id() == kRtcpFbParamCcm && p.param() == kRtcpFbCcmParamFir) {
      out->emplace_back(RtcpFeedbackType::CCM, RtcpFeedbackMessageType::FIR);
    } else if (p.id() == kRtcpFbParamRemb) {
      out->emplace_back(RtcpFeedbackType::REMB);
    } else if (p.id() == kRtcpFbParamTransportCc) {
      out->emplace_back(RtcpFeedbackType::TRANSPORT_CC);
    }
  }
}

}  // namespace

// Ignoring case here makes Has, Add and Intersect ignore it too, since all of them end in this
// comparison.
bool FeedbackParam::operator==(const FeedbackParam& o) const {
  return EqualsIgnoreCase(id_, o.id_) && EqualsIgnoreCase(param_, o.param_);
}

bool FeedbackParams::Has(const FeedbackParam& param) const {
  return std::find(params_.begin(), params_.end(), param) != params_.end();
}

void FeedbackParams::Add(const FeedbackParam& param) {
  if (param.id().empty() || Has(param)) return;
  params_.push_back(param);
}

// remove_if moves the kept entries forward in their old order, and erase cuts off the leftover
// tail. The kept entries retain this side's spelling.
void FeedbackParams::Intersect(const FeedbackParams& from) {
  params_.erase(std::remove_if(params_.begin(), params_.end(), [&](const FeedbackParam& p) { return !from.Has(p); }),
                params_.end());
}

Codec::Codec() = default;
Codec::Codec(int id, const std::string& name, int clockrate) : id(id), name(name), clockrate(clockrate) {}
Codec::~Codec() = default;

// Not virtual: a call through a Codec reference applies these base rules alone, without the
// channel, bitrate or H.264 checks. If either id is dynamic or negative, name and clock rate
// decide, so 96 "VP8" matches 120 "vp8".
bool Codec::Matches(const Codec& codec) const {
  // Static payload types name their codec by number alone (RFC 3551).
  if (id < kFirstDynamicPayloadType && codec.id < kFirstDynamicPayloadType && id >= 0 && codec.id >= 0)
    return id == codec.id;
  return EqualsIgnoreCase(name, codec.name) && clockrate == codec.clockrate;
}

bool Codec::MatchesCapability(const webrtc::RtpCodecCapability& capability) const {
  // ToCodecParameters is virtual, so the kind and channel count compared below come from the audio
  // or video override. The base version sets neither.
  webrtc::RtpCodecParameters params = ToCodecParameters();
  return EqualsIgnoreCase(params.name, capability.name) && params.kind == capability.kind &&
         params.clock_rate == capability.clock_rate &&
         (params.kind != MEDIA_TYPE_AUDIO || params.num_channels == capability.num_channels) &&
         (!EqualsIgnoreCase(name, kH264CodecName) || IsSameH264Profile(params.parameters, capability.parameters));
}

// On false, *out keeps its previous value, so a caller can preset a default.
bool Codec::GetParam(const std::string& key, std::string* out) const {
  auto it = params.find(key);
  if (it == params.end()) return false;
  *out = it->second;
  return true;
}

bool Codec::GetParam(const std::string& key, int* out) const {
  auto it = params.find(key);
  if (it == params.end()) return false;
  // Text that is not a number is treated like a missing parameter: false, with *out unchanged.
  auto value = rtc::StringToNumber<int>(it->second);
  if (!value) return false;
  *out = *value;
  return true;
}

// Both setters replace an existing value. Numbers are stored as decimal text, which the int form
// of GetParam reads back.
void Codec::SetParam(const std::string& key, const std::string& value) { params[key] = value; }
void Codec::SetParam(const std::string& key, int value) { params[key] = std::to_string(value); }
bool Codec::RemoveParam(const std::string& key) { return params.erase(key) == 1; }

webrtc::RtpCodecParameters Codec::ToCodecParameters() const {
  webrtc::RtpCodecParameters codec_params;
  codec_params.payload_type = id;
  codec_params.name = name;
  codec_params.clock_rate = clockrate;
  codec_params.parameters.insert(params.begin(), params.end());
  AddFeedbackTo(feedback_params, &codec_params.rtcp_feedback);
  return codec_params;
}

std::string Codec::ToString() const {
  return "Codec[" + std::to_string(id) + ":" + name + ":" + std::to_string(clockrate) + "]";
}

// Stricter than Matches: the name is compared with its case, and feedback entries must come in the
// same order. "VP8" and "vp8" can match without being equal.
bool Codec::operator==(const Codec& c) const {
  return id == c.id && name == c.name && clockrate == c.clockrate && params == c.params &&
         feedback_params == c.feedback_params;
}

AudioCodec::AudioCodec() { clockrate = 0; }
AudioCodec::AudioCodec(int id, const std::string& name, int clockrate, int bitrate, size_t channels)
    : Codec(id, name, clockrate), bitrate(bitrate), channels(channels) {}

// Zero channels count as one, so an unset count matches mono. A bitrate of zero or less fits any
// other, which makes matching non-transitive: 0 matches both 32000 and 64000, but those two do not
// match each other.
bool AudioCodec::Matches(const AudioCodec& codec) const {
  size_t a = channels ? channels : 1;
  size_t b = codec.channels ? codec.channels : 1;
  return Codec::Matches(codec) && a == b &&
         (bitrate <= 0 || codec.bitrate <= 0 || bitrate == codec.bitrate);
}

webrtc::RtpCodecParameters AudioCodec::ToCodecParameters() const {
  webrtc::RtpCodecParameters codec_params = Codec::ToCodecParameters();
  codec_params.kind = MEDIA_TYPE_AUDIO;
  codec_params.num_channels = static_cast<int>(channels ? channels : 1);
  return codec_params;
}

std::string AudioCodec::ToString() const {
  return "AudioCodec[" + std::to_string(id) + ":" + name + ":" + std::to_string(clockrate) + ":" +
         std::to_string(bitrate) + ":" + std::to_string(channels) + "]";
}

bool AudioCodec::operator==(const AudioCodec& c) const {
  return Codec::operator==(c) && bitrate == c.bitrate && channels == c.channels;
}

// RTP video formats conventionally use a 90 kHz clock, so the video constructors take no rate.
static const int kVideoCodecClockrate = 90000;

VideoCodec::VideoCodec() { clockrate = kVideoCodecClockrate; }
VideoCodec::VideoCodec(int id, const std::string& name) : Codec(id, name, kVideoCodecClockrate) {}
VideoCodec::VideoCodec(const std::string& name) : Codec(0, name, kVideoCodecClockrate) {}

bool VideoCodec::Matches(const VideoCodec& other) const {
  if (!Codec::Matches(other)) return false;
  // Different H.264 profiles or packetization modes are separate formats under one name. A missing
  // packetization-mode counts as "0", so leaving it out matches writing it out.
  if (EqualsIgnoreCase(name, kH264CodecName)) {
    return IsSameH264Profile(params, other.params) &&
           ParamOr(params, kH264FmtpPacketizationMode, "0") == ParamOr(other.params, kH264FmtpPacketizationMode, "0");
  }
  return true;
}

webrtc::RtpCodecParameters VideoCodec::ToCodecParameters() const {
  webrtc::RtpCodecParameters codec_params = Codec::ToCodecParameters();
  codec_params.kind = MEDIA_TYPE_VIDEO;
  return codec_params;
}

std::string VideoCodec::ToString() const {
  return "VideoCodec[" + std::to_string(id) + ":" + name + "]";
}

// The rtx codec points at the codec it repairs through "apt": CreateRtxCodec(97, 96) gives payload
// type 97 with apt=96.
VideoCodec VideoCodec::CreateRtxCodec(int rtx_payload_type, int associated_payload_type) {
  VideoCodec rtx_codec(rtx_payload_type, kRtxCodecName);
  rtx_codec.SetParam(kCodecParamAssociatedPayloadType, associated_payload_type);
  return rtx_codec;
}

// Any name not listed here, an empty one included, counts as CODEC_VIDEO.
VideoCodec::CodecType VideoCodec::GetCodecType() const {
  if (EqualsIgnoreCase(name, kRedCodecName)) return CODEC_RED;
  if (EqualsIgnoreCase(name, kUlpfecCodecName)) return CODEC_ULPFEC;
  if (EqualsIgnoreCase(name, kFlexfecCodecName)) return CODEC_FLEXFEC;
  if (EqualsIgnoreCase(name, kRtxCodecName)) return CODEC_RTX;
  return CODEC_VIDEO;
}

bool VideoCodec::ValidateCodecFormat() const {
  if (id < 0 || id > kMaxPayloadType) return false;
  // A retransmission stream is useless without knowing which payload type it repeats, so rtx needs
  // an apt that parses as a number from 0 to 127.
  if (GetCodecType() == CODEC_RTX) {
    int apt = 0;
    return GetParam(kCodecParamAssociatedPayloadType, &apt) && apt >= 0 && apt <= kMaxPayloadType;
  }
  return true;
}

bool VideoCodec::operator==(const VideoCodec& c) const { return Codec::operator==(c); }

namespace {

// A row applies when profile_idc is equal and the iop bits selected by iop_mask equal iop_value.
// Rows sharing a profile_idc use the same mask with different values, so at most one row fits and
// their order does not matter. A new row should keep that property.
struct ProfilePattern {
  int profile_idc;
  int iop_mask;
  int iop_value;
  H264Profile profile;
};

// profile_idc and the constraint_set flags of profile-iop that identify each profile; the constraint_set3
// bit (0x10) is left out of the masks as it marks level 1b.
const ProfilePattern kProfilePatterns[] = {
    {0x42, 0x4F, 0x40, H264Profile::kConstrainedBaseline},
    {0x4D, 0x8F, 0x80, H264Profile::kConstrainedBaseline},
    {0x58, 0xCF, 0xC0, H264Profile::kConstrainedBaseline},
    {0x42, 0x4F, 0x00, H264Profile::kBaseline},
    {0x58, 0xCF, 0x80, H264Profile::kBaseline},
    {0x4D, 0x8F, 0x00, H264Profile::kMain},
    {0x64, 0xFF, 0x00, H264Profile::kHigh},
    {0x64, 0xFF, 0x0C, H264Profile::kConstrainedHigh},
};

// Level 1b has no number of its own in the usual ten-times-the-level scheme, so 9 stands for it
// throughout.
constexpr int kLevel1b = 9;
const int kValidLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};

// Orders 1b between 1 and 1.1.
double LevelOrder(int level) { return level == kLevel1b ? 10.5 : level; }

}  // namespace

std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  // Checking each digit keeps out signs, spaces and prefixes that a number parser might accept.
  // The cast matters because isxdigit is undefined for negative char values.
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  auto value = rtc::StringToNumber<uint32_t>(text, 16);
  if (!value) return std::nullopt;
  // The 24-bit value holds three bytes: "42e01f" splits into profile_idc 0x42, iop 0xE0 and
  // level_idc 0x1F, which is 31.
  int profile_idc = (*value >> 16) & 0xFF;
  int iop = (*value >> 8) & 0xFF;
  int level_idc = *value & 0xFF;
  if (std::find(std::begin(kValidLevels), std::end(kValidLevels), level_idc) == std::end(kValidLevels))
    return std::nullopt;
  for (const auto& pattern : kProfilePatterns) {
    // For "42e01f", 0xE0 & 0x4F is 0x40, which selects Constrained Baseline; "42001f" gives 0x00
    // and so Baseline.
    if (pattern.profile_idc == profile_idc && (iop & pattern.iop_mask) == pattern.iop_value) {
      H264ProfileLevelId id;
      id.profile = pattern.profile;
      // A level_idc of 9 already means 1b and is kept as it is. "42f00b" carries 11 with bit 0x10
      // set, which the next check turns into 9.
      id.level = level_idc;
      // Level 1b of the Baseline and Main families is level_idc 11 with constraint_set3.
      if (level_idc == 11 && (iop & 0x10) && pattern.profile != H264Profile::kHigh &&
          pattern.profile != H264Profile::kConstrainedHigh)
        id.level = kLevel1b;
      return id;
    }
  }
  return std::nullopt;
}

// The default applies only when the key is absent. A key that is present with malformed or empty
// text yields nothing.
std::optional<H264ProfileLevelId> ParseSdpH264ProfileLevelId(const CodecParameterMap& params) {
  auto it = params.find(kH264FmtpProfileLevelId);
  return ParseH264ProfileLevelId(it == params.end() ? "42000a" : it->second);
}

// Writes one canonical spelling per profile, so the text may differ from what was parsed: "4d801f"
// is Constrained Baseline and comes back as "42e01f".
std::string H264ProfileLevelIdToString(const H264ProfileLevelId& id) {
  int profile_idc = 0x42;
  int iop = 0;
  switch (id.profile) {
    case H264Profile::kConstrainedBaseline:
      iop = 0xE0;
      break;
    case H264Profile::kBaseline:
      iop = 0x00;
      break;
    case H264Profile::kMain:
      profile_idc = 0x4D;
      break;
    case H264Profile::kConstrainedHigh:
      profile_idc = 0x64;
      iop = 0x0C;
      break;
    case H264Profile::kHigh:
      profile_idc = 0x64;
      break;
  }
  int level = id.level;
  // Undoes the 1b mapping of the parser: Constrained Baseline at 1b becomes 0xE0 | 0x10 and 11,
  // hence "42f00b". The High profiles write level 9 directly, as in "640009".
  if (level == kLevel1b && profile_idc != 0x64) {
    level = 11;
    iop |= 0x10;
  }
  // Six hex digits and the terminator. snprintf cuts the text rather than overrun the buffer if a
  // level does not fit two digits.
  char buf[7];
  snprintf(buf, sizeof(buf), "%02x%02x%02x", profile_idc, iop, level);
  return buf;
}

// Two absent ids are the same profile, as both take the default. An id that fails to parse matches
// nothing, not even an identical string.
bool IsSameH264Profile(const CodecParameterMap& params1, const CodecParameterMap& params2) {
  auto a = ParseSdpH264ProfileLevelId(params1);
  auto b = ParseSdpH264ProfileLevelId(params2);
  return a && b && a->profile == b->profile;
}

void GenerateH264ProfileLevelIdForAnswer(const CodecParameterMap& local, const CodecParameterMap& offered,
                                         CodecParameterMap* answer) {
  // With no id on either side the answer must not carry one, so an entry left in the map is
  // removed.
  if (!local.count(kH264FmtpProfileLevelId) && !offered.count(kH264FmtpProfileLevelId)) {
    answer->erase(kH264FmtpProfileLevelId);
    return;
  }
  auto local_id = ParseSdpH264ProfileLevelId(local);
  auto offered_id = ParseSdpH264ProfileLevelId(offered);
  // An unreadable id on either side leaves the answer exactly as the caller passed it.
  if (!local_id || !offered_id) return;
  // One side alone cannot permit asymmetry; both must say "1", and a missing entry counts as "0".
  bool asymmetry = ParamOr(local, kH264FmtpLevelAsymmetryAllowed, "0") == "1" &&
                   ParamOr(offered, kH264FmtpLevelAsymmetryAllowed, "0") == "1";
  H264ProfileLevelId answer_id;
  answer_id.profile = offered_id->profile;
  // Levels are compared through LevelOrder because the stored 9 would sort 1b below level 1. Local
  // "42e00b" is 11 and offered "42f00b" is 1b, ordered as 10.5, so 1b wins.
  answer_id.level = asymmetry ? local_id->level
                              : (LevelOrder(local_id->level) < LevelOrder(offered_id->level) ? local_id->level
                                                                                             : offered_id->level);
  (*answer)[kH264FmtpProfileLevelId] = H264ProfileLevelIdToString(answer_id);
}

// These three look for the entry with an empty parameter. A codec that lists just "nack pli"
// therefore does not count as having NACK.
bool HasNack(const Codec& codec) { return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack)); }
bool HasRemb(const Codec& codec) { return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamRemb)); }
bool HasTransportCc(const Codec& codec) { return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc)); }

}  // namespace cricket
