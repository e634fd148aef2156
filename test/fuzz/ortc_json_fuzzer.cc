// Capability and transport documents come from the media server: every check and every derivation must
// take any JSON without throwing or crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Logger.h"
#include "ortc.h"
#include "rtc_base/logging.h"

using nlohmann::json;
namespace ortc = sfuclient::ortc;

// Parses the input once, without exceptions, and feeds the one document to three stages: the
// validators in a table, the derivation of extended capabilities with the send and receive queries
// built on it, and the codec feature queries. Results are discarded, so a run fails only by a
// crash, a sanitizer report or an escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;

  json doc = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded())
    return 0;
  ortc::ValidationErrors errors;
  bool (*const checks[])(json&, ortc::ValidationErrors*) = {
      ortc::validateRtpCapabilities,      ortc::validateRtpParameters,     ortc::validateRtpCodecCapability,
      ortc::validateRtpHeaderExtension,   ortc::validateSctpCapabilities,  ortc::validateSctpParameters,
      ortc::validateSctpStreamParameters, ortc::validateIceParameters,     ortc::validateIceCandidates,
      ortc::validateDtlsParameters,       ortc::validateProducerCodecOptions};
  for (auto check : checks) {
    // The checks take a non-const reference and may change their argument, so each gets its own
    // copy; otherwise one check's changes would reach the next.
    json copy = doc;
    check(copy, &errors);
  }
  // The document as both sides, and as the halves of an array pair.
  json local = doc, remote = doc;
  // [A, B] gives local A and remote B, while an object, a scalar or [A] stands for both sides.
  if (doc.is_array() && doc.size() >= 2) {
    local = doc[0];
    remote = doc[1];
  }
  const json ext = ortc::getExtendedRtpCapabilities(local, remote, &errors);
  ortc::getRecvRtpCapabilities(ext);
  // The raw document also reaches shapes that the derivation above would not produce.
  ortc::getRecvRtpCapabilities(doc);
  for (const char* kind : {"audio", "video"}) {
    ortc::canSend(kind, ext);
    ortc::getSendingRtpParameters(kind, ext, "video/H264");
    ortc::getSendingRemoteRtpParameters(kind, doc, "");
  }
  json params = doc;
  ortc::canReceive(params, ext, &errors);
  ortc::generateProbatorRtpParameters(doc, &errors);
  ortc::RtpCapabilitiesIsSupportAudioRtx(doc, &errors);
  ortc::RtpCapabilitiesIsSupportAudioFec(doc, &errors);
  ortc::RtpCapabilitiesGetVideoFecType(doc, &errors);
  return 0;
}
