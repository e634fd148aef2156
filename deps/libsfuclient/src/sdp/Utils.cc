/*
 * Converts the parsed SDP session object into separate JSON records for codecs, DTLS, SRTP and
 * encodings, and edits SDP sections in place. The DTLS and SRTP readers look at the first active
 * media section and fall back to session level. getRtpEncodings can leave several FEC entries on
 * one encoding; PostProcessRtpEncodings then reduces them to a single fec entry chosen from the
 * codec list. addLegacySimulcast rewrites the ssrcs and ssrcGroups lists that getRtpEncodings
 * reads, so it has to run first if the added streams are to become encodings. No state is kept
 * between calls.
 */
#include "src/sdp/Utils.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "src/Logger.h"
#include "sdpcodec/sdpcodec.h"
#include "src/sdp/MediaSection.h"

namespace sfuclient {
namespace Sdp {
namespace Utils {

using nlohmann::json;

namespace {

// Gives false for a value that is not an object, so callers can probe a key before at(), which
// would throw.
bool Has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

// Lets callers loop over an optional list without a check of their own. The result is a reference,
// either into object or to the static empty array, so it must not outlive object.
const json& ListOrEmpty(const json& object, const char* key) {
  static const json kEmpty = json::array();
  if (!Has(object, key) || !object.at(key).is_array()) return kEmpty;
  return object.at(key);
}

// A section counts as active when it carries its own ICE user fragment and its port is not the
// number 0, which SDP uses for a disabled media line. The port is read with at(), so a section
// with iceUfrag but no port throws.
bool IsActive(const json& section) {
  if (!Has(section, "iceUfrag")) return false;
  const json& port = section.at("port");
  return !(port.is_number() && port == 0);
}

// The pointer refers into sdpObject and is null when no section is active. A session without a
// media key throws.
const json* FirstActiveSection(const json& sdpObject) {
  for (const json& section : sdpObject.at("media")) {
    if (IsActive(section)) return &section;
  }
  return nullptr;
}

// SSRCs go up to 4294967295, which std::stoi would reject as out of range, hence the wider parse.
// Text that does not start with a number makes stoull throw, and the exception passes through to
// the caller.
uint32_t ParseSsrc(const std::string& text) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used, 10);
  return static_cast<uint32_t>(value);
}

}  // namespace

// Collects codecs in a map keyed by payload type, then attaches fmtp and rtcp-fb lines by looking
// the payload up. The map is shared by audio and video, which is why the output runs in ascending
// payload order rather than SDP order: audio 111 and video 96 come out as 96, 111.
json extractRtpCapabilities(const json& sdpObject) {
  std::map<uint8_t, json> codecs;
  json headerExtensions = json::array();
  bool gotAudio = false;
  bool gotVideo = false;
  for (const json& section : sdpObject.at("media")) {
    const std::string kind = section.at("type").get<std::string>();
    if (kind == "audio") {
      // The first section of a kind is used even if it is not active; later ones of the same kind
      // add neither codecs nor header extensions.
      if (gotAudio) continue;
      gotAudio = true;
    } else if (kind == "video") {
      if (gotVideo) continue;
      gotVideo = true;
    } else {
      continue;
    }
    for (const json& rtp : ListOrEmpty(section, "rtp")) {
      json codec = {{"kind", kind},
                    {"mimeType", kind + "/" + rtp.at("codec").get<std::string>()},
                    {"preferredPayloadType", rtp.at("payload")},
                    {"clockRate", rtp.at("rate")},
                    {"parameters", json::object()},
                    {"rtcpFeedback", json::array()}};
      if (kind == "audio") {
        // The channel count comes from the third part of an rtpmap, so opus/48000/2 gives 2, and a
        // missing part means 1. Video codecs get no channels key.
        codec["channels"] = Has(rtp, "encoding") && rtp.at("encoding").is_string()
                                ? std::stoi(rtp.at("encoding").get<std::string>())
                                : 1;
      }
      // A payload type that occurs again replaces the earlier codec, along with the parameters and
      // feedback gathered for it so far.
      codecs[static_cast<uint8_t>(rtp.at("payload").get<uint32_t>())] = std::move(codec);
    }
    for (const json& fmtp : ListOrEmpty(section, "fmtp")) {
      const json parameters = sdpcodec::parseParams(fmtp.at("config").get<std::string>());
      // find() is used instead of operator[] so that an fmtp line for an unlisted payload is
      // ignored rather than creating an empty codec. With two fmtp lines for one payload, the
      // later one replaces the earlier.
      const auto it = codecs.find(static_cast<uint8_t>(fmtp.at("payload").get<uint32_t>()));
      if (it != codecs.end()) it->second["parameters"] = parameters;
    }
    for (const json& fb : ListOrEmpty(section, "rtcpFb")) {
      const json& payload = fb.at("payload");
      // The payload may arrive as text or as a number, so both forms are brought to an integer
      // before the lookup.
      const int pt = payload.is_string() ? std::stoi(payload.get<std::string>()) : payload.get<int>();
      const auto it = codecs.find(static_cast<uint8_t>(pt));
      if (it == codecs.end()) continue;
      json feedback = {{"type", fb.at("type")}};
      if (Has(fb, "subtype")) feedback["parameter"] = fb.at("subtype");
      it->second["rtcpFeedback"].push_back(std::move(feedback));
    }
    for (const json& ext : ListOrEmpty(section, "ext")) {
      // Extensions are not merged across kinds: a URI offered in both the audio and the video
      // section is listed twice, once per kind.
      headerExtensions.push_back({{"kind", kind}, {"uri", ext.at("uri")}, {"preferredId", ext.at("value")}});
    }
  }
  json result = {{"codecs", json::array()}, {"headerExtensions", headerExtensions}, {"fecMechanisms", json::array()}};
  for (auto& entry : codecs) result["codecs"].push_back(std::move(entry.second));
  return result;
}

// Takes a single fingerprint, from the first active section if it has one, otherwise from the
// session. Without a fingerprint the result is an empty object. The role is read from that same
// section and stays an empty string when setup is absent or has another value, so callers must be
// ready for an empty role.
json extractDtlsParameters(const json& sdpObject) {
  const json* section = FirstActiveSection(sdpObject);
  const json* fingerprint = nullptr;
  if (section && Has(*section, "fingerprint")) {
    fingerprint = &section->at("fingerprint");
  } else if (Has(sdpObject, "fingerprint")) {
    fingerprint = &sdpObject.at("fingerprint");
  }
  if (!fingerprint || isEmptyValue(*fingerprint)) return json::object();
  std::string role;
  if (section && Has(*section, "setup") && section->at("setup").is_string()) {
    const std::string setup = section->at("setup").get<std::string>();
    // The side that is active opens the DTLS handshake and so is the client; actpass leaves the
    // choice to the peer.
    if (setup == "active") {
      role = "client";
    } else if (setup == "passive") {
      role = "server";
    } else if (setup == "actpass") {
      role = "auto";
    }
  }
  return {{"role", role},
          {"fingerprints", json::array({{{"algorithm", fingerprint->at("type")}, {"value", fingerprint->at("hash")}}})}};
}

// Returns the crypto list as it stands, or JSON null, not an empty array, when neither level has
// one.
json extractSrtpParameters(const json& sdpObject) {
  const json* section = FirstActiveSection(sdpObject);
  if (section && Has(*section, "crypto")) return section->at("crypto");
  if (Has(sdpObject, "crypto")) return sdpObject.at("crypto");
  return nullptr;
}

// Replaces one crypto list. Unlike extractSrtpParameters, the search goes past an active section
// without crypto to a later active one that has it, and turns to the session level after that. If
// nothing matches, the object is left unchanged and an error is logged.
void sdpReplaceSrtpParamters(json& sdpObject, const json& srtpParameters) {
  if (Has(sdpObject, "media") && sdpObject["media"].is_array()) {
    for (json& section : sdpObject["media"]) {
      if (IsActive(section) && Has(section, "crypto")) {
        section["crypto"] = srtpParameters;
        return;
      }
    }
  }
  if (Has(sdpObject, "crypto")) {
    sdpObject["crypto"] = srtpParameters;
    return;
  }
  // The session object holds ICE passwords and SRTP keys, so only its shape is logged.
  const std::size_t sections = Has(sdpObject, "media") && sdpObject["media"].is_array() ? sdpObject["media"].size() : 0;
  const std::string shape = "(session object with " + std::to_string(sections) + " media sections)";
  SFU_LOG_ERROR("Sdp::Utils", "sdpReplaceSrtpParamters",
                "throwing SfuClientError: sdpReplaceSrtpParamters can`t find crypto dta %s", shape.c_str());
}

// A section without an ssrcs list gives an empty string instead of an exception.
std::string getCname(const json& offerMediaObject) {
  for (const json& line : ListOrEmpty(offerMediaObject, "ssrcs")) {
    if (Has(line, "attribute") && line.at("attribute").is_string()) return line.at("value").get<std::string>();
  }
  return "";
}

// Marks the first application section and stops there. The flags are stored as the strings "1" and
// "0", and a session without a media array is left untouched.
void SetSctpParameters(json& sdpObject, bool tmxSctpFlag, bool optimizeSctpFlag) {
  if (!Has(sdpObject, "media") || !sdpObject["media"].is_array()) return;
  for (json& section : sdpObject["media"]) {
    if (!Has(section, "type")) continue;
    if (section["type"] == "application") {
      section["tmx-sctp"] = tmxSctpFlag ? "1" : "0";
      section["optimize-sctp"] = optimizeSctpFlag ? "1" : "0";
      return;
    }
  }
}

// Builds one encoding per primary SSRC. The set starts with every listed SSRC, and the groups then
// remove those that merely serve another stream. With ids 100, 101, 102 and groups "FID 100 101"
// and "FEC-RS 100 102", the result is a single encoding for 100 with rtx 101 and rsfec 102. An
// empty ssrcs list is logged but the groups are still read; a missing list throws.
json getRtpEncodings(const json& offerMediaObject) {
  std::set<uint32_t> ssrcs;
  // An SSRC usually has several attribute lines, and the set folds them into one entry.
  for (const json& line : offerMediaObject.at("ssrcs")) ssrcs.insert(line.at("id").get<uint32_t>());
  if (ssrcs.empty()) {
    SFU_LOG_ERROR("Sdp::Utils", "getRtpEncodings", "throwing SfuClientError: no a=ssrc lines found");
  }

  std::map<uint32_t, uint32_t> rtx, flexfec, rsfec, rqfec;
  for (const json& group : ListOrEmpty(offerMediaObject, "ssrcGroups")) {
    const std::string semantics = group.at("semantics").get<std::string>();
    std::map<uint32_t, uint32_t>* target = nullptr;
    if (semantics == "FID") {
      target = &rtx;
    } else if (semantics == "FEC-FR") {
      target = &flexfec;
    } else if (semantics == "FEC-RS") {
      target = &rsfec;
    } else if (semantics == "FEC-RQ") {
      target = &rqfec;
    } else {
      continue;
    }
    // The full qualification is needed: inside this namespace a plain Utils:: would find
    // Sdp::Utils, which has no split.
    const std::vector<std::string> parts = sfuclient::Utils::split(group.at("ssrcs").get<std::string>(), ' ');
    if (parts.size() < 2) continue;
    const uint32_t media = ParseSsrc(parts[0]);
    const uint32_t other = ParseSsrc(parts[1]);
    if (target == &rtx) {
      // FID moves the primary out of the set as well, since it is about to get its own entry in
      // rtx. FEC groups remove just the repair SSRC and leave the primary for the loop below.
      if (ssrcs.erase(media) > 0) ssrcs.erase(other);
    } else {
      ssrcs.erase(other);
    }
    (*target)[media] = other;
  }
  // The rtx map doubles as the list of encodings, with 0 meaning no retransmission stream. emplace
  // leaves entries from FID groups alone.
  for (uint32_t ssrc : ssrcs) rtx.emplace(ssrc, 0u);

  json encodings = json::array();
  // The map is ordered, so encodings come out by ascending SSRC, whatever the order of the SDP
  // lines.
  for (const auto& [media, rtxSsrc] : rtx) {
    json encoding = {{"ssrc", media}};
    if (rtxSsrc != 0) encoding["rtx"] = {{"ssrc", rtxSsrc}};
    if (rsfec.count(media)) encoding["rsfec"] = {{"ssrc", rsfec[media]}};
    if (rqfec.count(media)) encoding["rqfec"] = {{"ssrc", rqfec[media]}};
    if (flexfec.count(media)) encoding["flexfec"] = {{"ssrc", flexfec[media]}};
    encodings.push_back(std::move(encoding));
  }
  return encodings;
}

// The first codec that is audio or a known FEC type decides the mode, so the order of the codec
// list matters. The names are compared with case. The three scheme-specific keys are removed from
// the encodings even if no mode was found.
void PostProcessRtpEncodings(json& sendingRtpParameters) {
  enum class Mode { kNone, kAudio, kRq, kRs, kFlex } mode = Mode::kNone;
  for (const json& codec : ListOrEmpty(sendingRtpParameters, "codecs")) {
    const std::string mime = codec.at("mimeType").get<std::string>();
    const std::string kind = mime.substr(0, 5);
    const std::string name = mime.size() > 5 && mime[5] == '/' ? mime.substr(6, 12) : std::string();
    if (kind == "audio") {
      mode = Mode::kAudio;
    } else if (name == "rq-fec") {
      mode = Mode::kRq;
    } else if (name == "rs-fec") {
      mode = Mode::kRs;
    } else if (name == "flexfec-03") {
      mode = Mode::kFlex;
    } else {
      continue;
    }
    break;
  }
  if (!Has(sendingRtpParameters, "encodings") || !sendingRtpParameters["encodings"].is_array()) return;
  for (json& encoding : sendingRtpParameters["encodings"]) {
    switch (mode) {
      case Mode::kAudio:
        // Audio tolerates an encoding without rsfec. The video modes below use at() and throw if
        // the chosen entry is missing, with earlier encodings already rewritten by then.
        if (Has(encoding, "rsfec")) encoding["fec"] = {{"ssrc", encoding.at("rsfec").at("ssrc")}};
        break;
      case Mode::kRq:
        encoding["fec"] = {{"ssrc", encoding.at("rqfec").at("ssrc")}};
        break;
      case Mode::kRs:
        encoding["fec"] = {{"ssrc", encoding.at("rsfec").at("ssrc")}};
        break;
      case Mode::kFlex:
        encoding["fec"] = {{"ssrc", encoding.at("flexfec").at("ssrc")}};
        break;
      case Mode::kNone:
        break;
    }
    for (const char* key : {"rsfec", "rqfec", "flexfec"}) encoding.erase(key);
  }
}

// Expands one stream into streamCount streams with consecutive SSRCs and replaces both SSRC lists,
// so attributes other than cname and msid are dropped. Fewer than 2 streams is a no-op. The checks
// come before the writes, so when the msid or cname line is missing the section stays as it was.
void addLegacySimulcast(json& offerMediaObject, uint8_t streamCount) {
  if (streamCount < 2) return;
  // A copy, which msidLine and cnameLine point into; it has to live as long as they are used.
  const json ssrcLines = ListOrEmpty(offerMediaObject, "ssrcs");
  const json* msidLine = nullptr;
  for (const json& line : ssrcLines) {
    if (Has(line, "attribute") && line.at("attribute") == "msid") {
      msidLine = &line;
      break;
    }
  }
  std::vector<std::string> msidParts;
  if (msidLine && msidLine->contains("value") && msidLine->at("value").is_string()) {
    msidParts = sfuclient::Utils::split(msidLine->at("value").get<std::string>(), ' ');
  }
  if (!msidLine || msidParts.size() < 2 || !msidLine->at("id").is_number()) {
    SFU_LOG_ERROR("Sdp::Utils", "addLegacySimulcast",
                  "throwing SfuClientError: a=ssrc line with msid information not found");
    return;
  }
  const std::string streamId = msidParts[0];
  const std::string trackId = msidParts[1];
  const uint32_t firstSsrc = msidLine->at("id").get<uint32_t>();

  uint32_t firstRtxSsrc = 0;
  for (const json& group : ListOrEmpty(offerMediaObject, "ssrcGroups")) {
    if (!Has(group, "semantics") || !group.at("semantics").is_string() || !Has(group, "ssrcs") ||
        !group.at("ssrcs").is_string()) {
      continue;
    }
    const std::vector<std::string> parts = sfuclient::Utils::split(group.at("ssrcs").get<std::string>(), ' ');
    if (parts.size() < 2 || ParseSsrc(parts[0]) != firstSsrc) continue;
    firstRtxSsrc = ParseSsrc(parts[1]);
    break;
  }

  const json* cnameLine = nullptr;
  for (const json& line : ssrcLines) {
    // The cname must belong to the SSRC that carried the msid, as another SSRC in the section may
    // have a different one.
    if (Has(line, "attribute") && line.at("attribute") == "cname" && Has(line, "id") && line.at("id").is_number() &&
        line.at("id") == firstSsrc && Has(line, "value") && line.at("value").is_string()) {
      cnameLine = &line;
      break;
    }
  }
  if (!cnameLine) {
    SFU_LOG_ERROR("Sdp::Utils", "addLegacySimulcast", "throwing SfuClientError: CNAME line not found");
    return;
  }
  const std::string cname = cnameLine->at("value").get<std::string>();

  std::vector<uint32_t> streams, rtxs;
  for (uint32_t i = 0; i < streamCount; ++i) {
    streams.push_back(firstSsrc + i);
    // rtxs stays empty without a first RTX SSRC, and then no FID groups are written. Otherwise it
    // runs parallel to streams, index by index.
    if (firstRtxSsrc != 0) rtxs.push_back(firstRtxSsrc + i);
  }
  json groups = json::array();
  json lines = json::array();
  auto addLines = [&](uint32_t ssrc) {
    lines.push_back({{"id", ssrc}, {"attribute", "cname"}, {"value", cname}});
    lines.push_back({{"id", ssrc}, {"attribute", "msid"}, {"value", streamId + " " + trackId}});
  };
  groups.push_back({{"semantics", "SIM"}, {"ssrcs", sfuclient::Utils::join(streams, ' ')}});
  for (uint32_t ssrc : streams) addLines(ssrc);
  for (std::size_t j = 0; j < rtxs.size(); ++j) {
    groups.push_back({{"semantics", "FID"}, {"ssrcs", std::to_string(streams[j]) + " " + std::to_string(rtxs[j])}});
    addLines(rtxs[j]);
  }
  offerMediaObject["ssrcGroups"] = std::move(groups);
  offerMediaObject["ssrcs"] = std::move(lines);
}

// Carries the offer's Opus stereo setting into the answer's fmtp line. Codecs other than Opus, and
// payloads the answer does not list in rtp, are skipped. For a matching payload the config is
// rewritten even when there is no stereo setting to add.
void applyCodecParameters(const json& offerRtpParameters, json& answerMediaObject) {
  for (const json& codec : ListOrEmpty(offerRtpParameters, "codecs")) {
    std::string mime = codec.at("mimeType").get<std::string>();
    for (char& c : mime) {
      // MIME types are case-insensitive, so "audio/OPUS" has to match too.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (mime != "audio/opus") continue;
    const json& payloadType = codec.at("payloadType");
    bool inRtp = false;
    for (const json& rtp : ListOrEmpty(answerMediaObject, "rtp")) {
      if (rtp.at("payload") == payloadType) {
        inRtp = true;
        break;
      }
    }
    if (!inRtp) continue;
    if (!Has(answerMediaObject, "fmtp") || !answerMediaObject["fmtp"].is_array()) {
      answerMediaObject["fmtp"] = json::array();
    }
    json* entry = nullptr;
    for (json& fmtp : answerMediaObject["fmtp"]) {
      if (fmtp.at("payload") == payloadType) {
        entry = &fmtp;
        break;
      }
    }
    if (!entry) {
      answerMediaObject["fmtp"].push_back({{"payload", payloadType}, {"config", ""}});
      // The pointer is taken after push_back, because growing the array may move its elements.
      entry = &answerMediaObject["fmtp"].back();
    }
    json parameters = sdpcodec::parseParams(entry->at("config").get<std::string>());
    const json& codecParameters = codec.at("parameters");
    // A value that is not a boolean is ignored, and a stereo parameter already in the config is
    // then kept.
    if (Has(codecParameters, "sprop-stereo") && codecParameters.at("sprop-stereo").is_boolean()) {
      parameters["stereo"] = codecParameters.at("sprop-stereo").get<bool>() ? 1 : 0;
    }
    std::string config;
    // JSON objects iterate in key order, so the parameters come out sorted: "x=a;b=2" becomes
    // "b=2;x=a".
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
      if (it != parameters.begin()) config += ';';
      config += it.key() + "=";
      const json& v = it.value();
      if (v.is_string()) {
        config += v.get<std::string>();
      } else if (v.is_number_float()) {
        std::ostringstream out;
        out << static_cast<float>(v.get<double>());
        config += out.str();
      } else if (v.is_number_integer()) {
        config += std::to_string(static_cast<int32_t>(v.get<int64_t>()));
      }
    }
    (*entry)["config"] = config;
  }
}

}  // namespace Utils
}  // namespace Sdp

namespace Utils {

// Keeps empty parts between delimiters but yields none after a trailing one. Callers therefore
// check the size before indexing.
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, delimiter)) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<uint32_t>& values, char delimiter) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += delimiter;
    out += std::to_string(values[i]);
  }
  return out;
}

}  // namespace Utils
}  // namespace sfuclient
