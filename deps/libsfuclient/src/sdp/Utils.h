// Readers and rewriters of parsed SDP (the JSON session object): what the client tells the media server
// about its own side, the SCTP attributes, encodings and codec parameters.
#ifndef SFUCLIENT_SDP_UTILS_H_
#define SFUCLIENT_SDP_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sfuclient {
namespace Sdp {
namespace Utils {

nlohmann::json extractRtpCapabilities(const nlohmann::json& sdpObject);
nlohmann::json extractDtlsParameters(const nlohmann::json& sdpObject);
nlohmann::json extractSrtpParameters(const nlohmann::json& sdpObject);
void sdpReplaceSrtpParamters(nlohmann::json& sdpObject, const nlohmann::json& srtpParameters);
std::string getCname(const nlohmann::json& offerMediaObject);
void SetSctpParameters(nlohmann::json& sdpObject, bool tmxSctpFlag, bool optimizeSctpFlag);

nlohmann::json getRtpEncodings(const nlohmann::json& offerMediaObject);
void PostProcessRtpEncodings(nlohmann::json& sendingRtpParameters);
void addLegacySimulcast(nlohmann::json& offerMediaObject, uint8_t streamCount);
void applyCodecParameters(const nlohmann::json& offerRtpParameters, nlohmann::json& answerMediaObject);

}  // namespace Utils
}  // namespace Sdp

namespace Utils {

std::vector<std::string> split(const std::string& text, char delimiter);
std::string join(const std::vector<uint32_t>& values, char delimiter);

}  // namespace Utils
}  // namespace sfuclient

#endif  // SFUCLIENT_SDP_UTILS_H_
