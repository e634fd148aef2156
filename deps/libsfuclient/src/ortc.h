// RTP capability logic: checks and normalises the capability and parameter documents exchanged with the
// media server, and derives from them what this device sends and receives.
#ifndef SFUCLIENT_ORTC_H_
#define SFUCLIENT_ORTC_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sfuclient {
namespace ortc {

// One broken rule: the checking operation's name and the reason text of the rule.
struct ValidationError {
  std::string operation;
  std::string reason;
};
using ValidationErrors = std::vector<ValidationError>;

// Every check normalises the value in place, logs each broken rule at error level, appends it to `errors`
// when given, and returns true only when no rule broke. None of them throws.
bool validateRtpCapabilities(nlohmann::json& caps, ValidationErrors* errors = nullptr);
bool validateRtpCodecCapability(nlohmann::json& codec, ValidationErrors* errors = nullptr);
bool validateRtpHeaderExtension(nlohmann::json& ext, ValidationErrors* errors = nullptr);
bool validateRtcpFeedback(nlohmann::json& fb, ValidationErrors* errors = nullptr);
bool validateRtpParameters(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateRtpCodecParameters(nlohmann::json& codec, ValidationErrors* errors = nullptr);
bool validateRtpHeaderExtensionParameters(nlohmann::json& ext, ValidationErrors* errors = nullptr);
bool validateRtpEncodingParameters(nlohmann::json& encoding, ValidationErrors* errors = nullptr);
bool validateRtcpParameters(nlohmann::json& rtcp, ValidationErrors* errors = nullptr);

bool validateSctpCapabilities(nlohmann::json& caps, ValidationErrors* errors = nullptr);
bool validateNumSctpStreams(nlohmann::json& numStreams, ValidationErrors* errors = nullptr);
bool validateSctpParameters(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateSctpStreamParameters(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateIceParameters(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateIceCandidates(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateIceCandidate(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateDtlsParameters(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateDtlsFingerprint(nlohmann::json& params, ValidationErrors* errors = nullptr);
bool validateProducerCodecOptions(nlohmann::json& params, ValidationErrors* errors = nullptr);

// Video FEC bits, as in the transport client's FEC flags.
constexpr uint16_t kVideoFecFlexFec = 1;
constexpr uint16_t kVideoFecRsFec = 2;
constexpr uint16_t kVideoFecRqFec = 4;

// Probes of the router's codec list. A missing list answers false / 0; problems are reported as above.
bool RtpCapabilitiesIsSupportAudioRtx(const nlohmann::json& caps, ValidationErrors* errors = nullptr);
bool RtpCapabilitiesIsSupportAudioFec(const nlohmann::json& caps, ValidationErrors* errors = nullptr);
uint16_t RtpCapabilitiesGetVideoFecType(const nlohmann::json& caps, ValidationErrors* errors = nullptr);

bool codecIsRtx(const nlohmann::json& codec);
bool codecIsRsFec(const nlohmann::json& codec);
bool codecIsFlexFec(const nlohmann::json& codec);
bool codecIsRqFec(const nlohmann::json& codec);
// The media type at the head of the codec's mimeType, letter case kept ("" when there is none).
std::string mimeTypeKind(const nlohmann::json& codec);

// Both documents are validated (normalised) in place; the local codecs' parameters are otherwise left
// alone: the negotiated H.264 profile-level-id goes only into the result's `localParameters`.
nlohmann::json getExtendedRtpCapabilities(nlohmann::json& localCaps, nlohmann::json& remoteCaps,
                                          ValidationErrors* errors = nullptr);
nlohmann::json getRecvRtpCapabilities(const nlohmann::json& extendedRtpCapabilities);

bool canSend(const std::string& kind, const nlohmann::json& extendedRtpCapabilities);
bool canReceive(nlohmann::json& rtpParameters, const nlohmann::json& extendedRtpCapabilities,
                ValidationErrors* errors = nullptr);
nlohmann::json generateProbatorRtpParameters(const nlohmann::json& videoRtpParameters,
                                             ValidationErrors* errors = nullptr);

bool hasPreferredCodec(const std::string& kind, const nlohmann::json& extendedRtpCapabilities,
                       const std::string& preferCodec);
nlohmann::json getSendingRtpParameters(const std::string& kind, const nlohmann::json& extendedRtpCapabilities,
                                       const std::string& preferCodec);
nlohmann::json getSendingRemoteRtpParameters(const std::string& kind,
                                             const nlohmann::json& extendedRtpCapabilities,
                                             const std::string& preferCodec);

// H.264 profile-level-id (RFC 6184). Exposed for the SDP code and tests.
namespace h264 {
enum class Profile { kConstrainedBaseline, kBaseline, kMain, kConstrainedHigh, kHigh };
// Levels are ordered by `level`: level_idc * 10, with level 1b as 105 (between 1 and 1.1).
struct ProfileLevelId {
  Profile profile;
  int level;
};
bool ParseProfileLevelId(const std::string& text, ProfileLevelId* out);
std::string ProfileLevelIdToString(const ProfileLevelId& id);
// Answer for a local and a remote profile-level-id of the same profile: the local profile at the local
// level when both sides allow level asymmetry, else at the lower level. False when either does not parse
// or the profiles differ.
bool GenerateAnswerProfileLevelId(const std::string& local, const std::string& remote, bool levelAsymmetryAllowed,
                                  std::string* answer);
}  // namespace h264

}  // namespace ortc
}  // namespace sfuclient

#endif  // SFUCLIENT_ORTC_H_
