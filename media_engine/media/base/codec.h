// Codecs as SDP negotiates them: payload type, name, clock rate, channels, fmtp parameters and RTCP feedback,
// with the rules for when two descriptions name the same codec.
#ifndef MEDIA_BASE_CODEC_H_
#define MEDIA_BASE_CODEC_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"

namespace cricket {

typedef std::map<std::string, std::string> CodecParameterMap;

extern const char kRtxCodecName[];
extern const char kRedCodecName[];
extern const char kUlpfecCodecName[];
extern const char kFlexfecCodecName[];
// This system's own FEC codecs: Reed-Solomon (audio and video) and RQ (video).
extern const char kRsfecCodecName[];
extern const char kRqfecCodecName[];
extern const char kOpusCodecName[];
extern const char kPcmuCodecName[];
extern const char kPcmaCodecName[];
extern const char kG722CodecName[];
extern const char kCnCodecName[];
extern const char kDtmfCodecName[];
extern const char kVp8CodecName[];
extern const char kVp9CodecName[];
extern const char kAv1CodecName[];
extern const char kH264CodecName[];
extern const char kH265CodecName[];

extern const char kCodecParamAssociatedPayloadType[];  // "apt"
extern const char kCodecParamMinPTime[];
extern const char kCodecParamPTime[];
extern const char kCodecParamMaxPTime[];
extern const char kCodecParamUseInbandFec[];
extern const char kCodecParamStereo[];
extern const char kCodecParamSPropStereo[];
extern const char kCodecParamUseDtx[];
extern const char kCodecParamMaxAverageBitrate[];
extern const char kCodecParamMaxPlaybackRate[];
extern const char kH264FmtpProfileLevelId[];
extern const char kH264FmtpLevelAsymmetryAllowed[];
extern const char kH264FmtpPacketizationMode[];
extern const char kH264FmtpSpropParameterSets[];

extern const char kRtcpFbParamNack[];
extern const char kRtcpFbNackParamPli[];
extern const char kRtcpFbParamRemb[];
extern const char kRtcpFbParamTransportCc[];
extern const char kRtcpFbParamCcm[];
extern const char kRtcpFbCcmParamFir[];
extern const char kRtcpFbParamRrtr[];

// One a=rtcp-fb entry: "nack", "nack pli", "ccm fir", "transport-cc" ...
class FeedbackParam {
 public:
  FeedbackParam() = default;
  FeedbackParam(const std::string& id, const std::string& param) : id_(id), param_(param) {}
  explicit FeedbackParam(const std::string& id) : id_(id) {}

  const std::string& id() const { return id_; }
  const std::string& param() const { return param_; }
  bool operator==(const FeedbackParam& o) const;
  bool operator!=(const FeedbackParam& o) const { return !(*this == o); }

 private:
  std::string id_;
  std::string param_;
};

class FeedbackParams {
 public:
  bool Has(const FeedbackParam& param) const;
  // Adds once; an empty id is ignored.
  void Add(const FeedbackParam& param);
  // Keeps the entries that `from` also has.
  void Intersect(const FeedbackParams& from);
  const std::vector<FeedbackParam>& params() const { return params_; }
  bool operator==(const FeedbackParams& o) const { return params_ == o.params_; }
  bool operator!=(const FeedbackParams& o) const { return !(*this == o); }

 private:
  std::vector<FeedbackParam> params_;
};

struct Codec {
  int id = 0;
  std::string name;
  int clockrate = 0;
  CodecParameterMap params;
  FeedbackParams feedback_params;

  virtual ~Codec();

  // Same codec for negotiation: payload types equal when both are static (below 96), else names equal
  // (case-insensitive) and clock rates equal; kind-specific rules in the subclasses.
  bool Matches(const Codec& codec) const;
  bool MatchesCapability(const webrtc::RtpCodecCapability& capability) const;

  bool GetParam(const std::string& name, std::string* out) const;
  bool GetParam(const std::string& name, int* out) const;
  void SetParam(const std::string& name, const std::string& value);
  void SetParam(const std::string& name, int value);
  // False when the parameter was not there.
  bool RemoveParam(const std::string& name);

  bool HasFeedbackParam(const FeedbackParam& param) const { return feedback_params.Has(param); }
  void AddFeedbackParam(const FeedbackParam& param) { feedback_params.Add(param); }
  void IntersectFeedbackParams(const Codec& other) { feedback_params.Intersect(other.feedback_params); }

  virtual webrtc::RtpCodecParameters ToCodecParameters() const;

  std::string ToString() const;

  Codec& operator=(const Codec& c) = default;
  Codec(const Codec& c) = default;
  bool operator==(const Codec& c) const;
  bool operator!=(const Codec& c) const { return !(*this == c); }

 protected:
  Codec();
  Codec(int id, const std::string& name, int clockrate);
};

struct AudioCodec : public Codec {
  int bitrate = 0;
  size_t channels = 1;

  AudioCodec();
  AudioCodec(int id, const std::string& name, int clockrate, int bitrate, size_t channels);
  AudioCodec(const AudioCodec& c) = default;
  AudioCodec& operator=(const AudioCodec& c) = default;
  ~AudioCodec() override = default;

  // Also the channel count (1 when unset) and, for non-zero bitrates, the bitrate.
  bool Matches(const AudioCodec& codec) const;
  webrtc::RtpCodecParameters ToCodecParameters() const override;
  std::string ToString() const;

  bool operator==(const AudioCodec& c) const;
  bool operator!=(const AudioCodec& c) const { return !(*this == c); }
};

struct VideoCodec : public Codec {
  enum CodecType { CODEC_VIDEO, CODEC_RED, CODEC_ULPFEC, CODEC_FLEXFEC, CODEC_RTX };

  VideoCodec();
  VideoCodec(int id, const std::string& name);
  explicit VideoCodec(const std::string& name);
  VideoCodec(const VideoCodec& c) = default;
  VideoCodec& operator=(const VideoCodec& c) = default;
  ~VideoCodec() override = default;

  // Also H.264: same profile (profile-level-id, levels aside) and packetization-mode.
  bool Matches(const VideoCodec& codec) const;
  webrtc::RtpCodecParameters ToCodecParameters() const override;
  std::string ToString() const;

  static VideoCodec CreateRtxCodec(int rtx_payload_type, int associated_payload_type);
  CodecType GetCodecType() const;
  // A codec the engine can use: the payload type in range and, for rtx, an apt.
  bool ValidateCodecFormat() const;

  bool operator==(const VideoCodec& c) const;
  bool operator!=(const VideoCodec& c) const { return !(*this == c); }
};

typedef std::vector<AudioCodec> AudioCodecs;
typedef std::vector<VideoCodec> VideoCodecs;

// H.264 profiles as profile-level-id names them (RFC 6184 section 8.1).
enum class H264Profile { kConstrainedBaseline, kBaseline, kMain, kConstrainedHigh, kHigh };

struct H264ProfileLevelId {
  H264Profile profile = H264Profile::kConstrainedBaseline;
  // level_idc; 9 stands for level 1b.
  int level = 31;
};

// "42e01f" and the like; nothing for text that is not six hex digits of a known profile.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const std::string& text);
// From the fmtp parameters; the RFC default (Baseline level 1, "42000a") when absent.
std::optional<H264ProfileLevelId> ParseSdpH264ProfileLevelId(const CodecParameterMap& params);
std::string H264ProfileLevelIdToString(const H264ProfileLevelId& id);
// Both sides name the same H.264 profile (levels may differ).
bool IsSameH264Profile(const CodecParameterMap& params1, const CodecParameterMap& params2);
// The profile-level-id an answer to `offered` carries when we support `local`: the offer's profile with the
// lower of the two levels, or our level when both allow level asymmetry.
void GenerateH264ProfileLevelIdForAnswer(const CodecParameterMap& local, const CodecParameterMap& offered,
                                         CodecParameterMap* answer);

template <class C>
const C* FindCodecById(const std::vector<C>& codecs, int payload_type) {
  for (const auto& codec : codecs) {
    if (codec.id == payload_type) return &codec;
  }
  return nullptr;
}

bool HasNack(const Codec& codec);
bool HasRemb(const Codec& codec);
bool HasTransportCc(const Codec& codec);

}  // namespace cricket

#endif  // MEDIA_BASE_CODEC_H_
