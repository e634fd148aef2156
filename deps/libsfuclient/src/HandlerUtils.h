// Small helpers shared by the handlers' sources; not part of the library's interface.
#ifndef SFUCLIENT_HANDLERUTILS_H_
#define SFUCLIENT_HANDLERUTILS_H_

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Redact.h"
#include "api/peer_connection_interface.h"
#include "rtc_base/time_utils.h"

namespace sfuclient {
namespace handler_internal {

// Null, an empty array and an empty object count as empty.
inline bool IsEmpty(const nlohmann::json& value) {
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

inline webrtc::PeerConnectionInterface::RTCOfferAnswerOptions DefaultOfferAnswerOptions() {
  return webrtc::PeerConnectionInterface::RTCOfferAnswerOptions();
}

// A parsed SDP object or parameter set as JSON text fit for a log: ICE passwords ("icePwd" of parsed SDP
// too), fingerprints and SDES keys masked.
inline void MaskIcePwd(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "icePwd" && it.value().is_string())
        it.value() = std::string(kRedacted);
      else
        MaskIcePwd(it.value());
    }
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) MaskIcePwd(item);
  }
}

inline std::string RedactedDump(const nlohmann::json& value) {
  nlohmann::json copy = RedactJson(value);
  MaskIcePwd(copy);
  return copy.dump();
}

// "tmxSctp" of SCTP parameters read as an integer: true only for 1 (or boolean true); any other value, a
// missing key or parameters that are not an object read as "no".
inline bool WantsTmxSctp(const nlohmann::json& sctpParameters) {
  if (!sctpParameters.is_object()) return false;
  auto it = sctpParameters.find("tmxSctp");
  if (it == sctpParameters.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<long long>() == 1;
  return false;
}

// The text of a parsed "mid" (the parser may give a number).
inline std::string MidText(const nlohmann::json& mid) {
  if (mid.is_string()) return mid.get<std::string>();
  if (mid.is_number_integer()) return std::to_string(mid.get<long long>());
  return std::string();
}

// Milliseconds since construction, on the engine's clock (fake in tests).
class Stopwatch {
 public:
  Stopwatch() : start(rtc::TimeMillis()) {}
  long long ElapsedMs() const { return static_cast<long long>(rtc::TimeMillis() - start); }

 private:
  int64_t start;
};

}  // namespace handler_internal
}  // namespace sfuclient

#endif  // SFUCLIENT_HANDLERUTILS_H_
