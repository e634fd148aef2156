/*
 * Turns server JSON into the object that stands for one SDP media section, which callers read
 * through GetObject. The base constructor writes the ICE keys, then a derived constructor adds
 * media or data channel keys to the same sectionObject. Anonymous helpers translate a codec, its
 * feedback or its options one at a time. An answer takes mid, kind and protocol from the offer's
 * section and filters header extensions by it, while an offer is built from RTP parameters and
 * also gets SSRC lines. After construction the other methods change only ICE credentials, the DTLS
 * setup or the disabled and closed state.
 */
#include "src/sdp/MediaSection.h"

#include <cstdint>
#include <cstdio>
#include <regex>

namespace sfuclient {
namespace Sdp {

using nlohmann::json;

namespace {

// Required keys are read with at(), so a missing one raises the JSON library's error instead of reading
// outside the object.
const json& Req(const json& object, const char* key) { return object.at(key); }

// Checks is_object() first, so callers may pass null or an array and simply get false.
bool Has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

// Gives range loops something to iterate when the key is absent or null. The result is a
// reference, either into `object`, which must outlive it, or to the static empty array.
const json& ListOrEmpty(const json& object, const char* key) {
  static const json kEmpty = json::array();
  if (!Has(object, key) || object.at(key).is_null()) return kEmpty;
  return object.at(key);
}

json RtpEntry(const json& codec) {
  json rtp = {{"payload", Req(codec, "payloadType")},
              {"codec", codecNameFromMimeType(Req(codec, "mimeType").get<std::string>())},
              {"rate", Req(codec, "clockRate")}};
  // The channel count is written only from two up: stereo Opus gets encoding 2, as in
  // "opus/48000/2", while mono leaves the key out because one channel is the SDP default.
  if (Has(codec, "channels")) {
    const auto channels = static_cast<uint8_t>(codec.at("channels").get<uint32_t>());
    if (channels >= 2) rtp["encoding"] = static_cast<uint32_t>(channels);
  }
  return rtp;
}

// Each feedback entry repeats its codec's payload type, since the list is flat for the whole
// section. A missing "parameter" becomes a null subtype, which stays distinct from an empty
// string.
void AppendRtcpFb(json& section, const json& codec) {
  for (const json& fb : ListOrEmpty(codec, "rtcpFeedback")) {
    section["rtcpFb"].push_back({{"payload", Req(codec, "payloadType")},
                                 {"type", Req(fb, "type")},
                                 {"subtype", Has(fb, "parameter") ? fb.at("parameter") : json()}});
  }
}

// Keeps the codec order, which SDP reads as the order of preference: payload types 100, 101 and
// 102 give "100 101 102". No codecs give an empty string.
std::string PayloadList(const json& codecs) {
  std::string out;
  for (const json& codec : codecs) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<uint8_t>(Req(codec, "payloadType").get<uint32_t>()));
  }
  return out;
}

// The grammar has no rule for sctp-port or max-message-size, so the lines travel as raw attribute values:
// without them a peer falls back to port 5000 and a 64 KiB message limit whatever the server said.
void SetSctpKeys(json& section, const json& sctpParameters) {
  // Both values are required, so null SCTP parameters raise the JSON error here. They are stored
  // as plain keys and again as raw lines.
  section["payloads"] = "webrtc-datachannel";
  section["sctpPort"] = Req(sctpParameters, "port");
  section["maxMessageSize"] = Req(sctpParameters, "maxMessageSize");
  json& raw = section["invalid"];
  if (!raw.is_array()) raw = json::array();
  raw.push_back({{"value", "sctp-port:" + std::to_string(section["sctpPort"].get<uint64_t>())}});
  raw.push_back({{"value", "max-message-size:" + std::to_string(section["maxMessageSize"].get<uint64_t>())}});
}

// The role is the server's own: a DTLS client opens the handshake and is "active", a server waits
// and is "passive". An unknown role leaves any earlier setup value as it was.
void SetAnswerSetup(json& section, const std::string& role) {
  if (role == "auto") {
    section["setup"] = "actpass";
  } else if (role == "client") {
    section["setup"] = "active";
  } else if (role == "server") {
    section["setup"] = "passive";
  }
}

// Merges the caller's codec options into `working`, the parameters for the answer's fmtp text, and
// copies the Opus flags into the caller's offer parameters as well. Options that don't belong to
// the codec's MIME type are ignored, so an RTX entry gets none.
void ApplyCodecOptions(const json& options, const json& answerCodec, json& offerRtpParameters, json& working) {
  json* offerParameters = nullptr;
  if (Has(offerRtpParameters, "codecs") && offerRtpParameters["codecs"].is_array()) {
    for (json& offerCodec : offerRtpParameters["codecs"]) {
      if (Has(offerCodec, "payloadType") && offerCodec["payloadType"] == answerCodec.at("payloadType")) {
        // Points into the caller's JSON, so later writes change the offer itself. The pointer
        // stays valid because nothing is added to the codec array afterwards.
        offerParameters = &offerCodec["parameters"];
        break;
      }
    }
  }
  std::string mime = Req(answerCodec, "mimeType").get<std::string>();
  // MIME types are case-insensitive, so "video/H264" has to match the lower-case names below.
  for (char& c : mime) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!working.is_object()) working = json::object();
  auto flag = [&](const char* option, const char* offerKey, const char* answerKey) {
    if (!options.contains(option)) return;
    // False is written as 0 rather than left out, so it also overrides a 1 that came from the
    // server.
    const int value = options.at(option).get<bool>() ? 1 : 0;
    if (offerKey && offerParameters) (*offerParameters)[offerKey] = value;
    working[answerKey] = value;
  };
  auto rate = [&](const char* option, const char* answerKey) {
    if (!options.contains(option)) return;
    working[answerKey] = options.at(option).get<uint32_t>();
  };
  if (mime == "audio/opus") {
    // The keys differ by side: "sprop-stereo" announces what the sender may send, "stereo" what
    // the receiver wants to get.
    flag("opusStereo", "sprop-stereo", "stereo");
    flag("opusFec", "useinbandfec", "useinbandfec");
    flag("opusDtx", "usedtx", "usedtx");
    // The two Opus rates go only into the answer; the offer parameters are not touched.
    rate("opusMaxPlaybackRate", "maxplaybackrate");
    rate("opusMaxAverageBitrate", "maxaveragebitrate");
  } else if (mime == "video/vp8" || mime == "video/vp9" || mime == "video/h264" || mime == "video/h265") {
    rate("videoGoogleStartBitrate", "x-google-start-bitrate");
    rate("videoGoogleMaxBitrate", "x-google-max-bitrate");
    rate("videoGoogleMinBitrate", "x-google-min-bitrate");
  }
}

}  // namespace

std::string codecNameFromMimeType(const std::string& mimeType) {
  // Static, so the pattern is compiled once. The anchor keeps a later "audio/", as in
  // "text/audio/x", from being removed.
  static const std::regex kPrefix("^(audio|video)/", std::regex::ECMAScript | std::regex::icase);
  return std::regex_replace(mimeType, kPrefix, "", std::regex_constants::format_first_only);
}

std::string codecParametersText(const json& parameters) {
  std::string out;
  if (!parameters.is_object()) return out;
  // A flag of its own tracks the separator, so it doesn't depend on what has been written to the
  // text so far.
  bool first = true;
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    if (!first) out += ';';
    first = false;
    out += it.key();
    out += '=';
    const json& v = it.value();
    if (v.is_string()) {
      out += v.get<std::string>();
    } else if (v.is_number_float()) {
      char buf[32];
      // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06" and 0.5 stays "0.5".
      std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(static_cast<float>(v.get<double>())));
      out += buf;
    } else if (v.is_number_unsigned()) {
      out += std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      out += std::to_string(v.get<int64_t>());
    }
  }
  return out;
}

bool isEmptyValue(const json& value) {
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

MediaSection::MediaSection(const json& iceParameters, const json& iceCandidates) {
  SetIceParameters(iceParameters);
  json candidates = json::array();
  // Null candidates count as none; the section still gets an empty array and the end-of-candidates
  // mark.
  if (!iceCandidates.is_null()) {
    for (const json& c : iceCandidates) {
      // Component 1 is the RTP component, and media sections multiplex RTCP onto it. The server's
      // "protocol" is renamed to "transport" here.
      json out = {{"component", 1},
                  {"foundation", Req(c, "foundation")},
                  {"ip", Req(c, "ip")},
                  {"port", Req(c, "port")},
                  {"priority", Req(c, "priority")},
                  {"transport", Req(c, "protocol")},
                  {"type", Req(c, "type")}};
      if (c.contains("tcpType")) out["tcptype"] = c.at("tcpType");
      candidates.push_back(std::move(out));
    }
  }
  sectionObject["candidates"] = std::move(candidates);
  sectionObject["endOfCandidates"] = "end-of-candidates";
  sectionObject["iceOptions"] = "renomination";
}

// Overwrites just the two credentials, so it serves both construction and a later ICE restart;
// candidates are kept.
void MediaSection::SetIceParameters(const json& iceParameters) {
  sectionObject["iceUfrag"] = Req(iceParameters, "usernameFragment");
  sectionObject["icePwd"] = Req(iceParameters, "password");
}

std::string MediaSection::GetMid() const { return sectionObject.at("mid").get<std::string>(); }

std::string MediaSection::GetKind() const { return sectionObject.at("type").get<std::string>(); }

// Port 0 is how SDP marks a rejected section. Using find() makes an object without a port count as
// open instead of raising an error.
bool MediaSection::IsClosed() const {
  const auto it = sectionObject.find("port");
  return it != sectionObject.end() && it->is_number() && *it == 0;
}

// Keeps the port, so a disabled section is not reported as closed. Codec and payload keys stay
// too, and erasing an absent key does nothing, so repeated calls are harmless.
void MediaSection::Disable() {
  sectionObject["direction"] = "inactive";
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids"}) sectionObject.erase(key);
}

void MediaSection::Close() {
  sectionObject["direction"] = "inactive";
  sectionObject["port"] = 0;
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids", "extmapAllowMixed"}) {
    sectionObject.erase(key);
  }
}

AnswerMediaSection::AnswerMediaSection(const json& iceParameters, const json& iceCandidates,
                                       const json& dtlsParameters, const json& sctpParameters,
                                       const json& offerMediaObject, json& offerRtpParameters,
                                       json& answerRtpParameters, const json* codecOptions)
    : MediaSection(iceParameters, iceCandidates) {
  const std::string kind = Req(offerMediaObject, "type").get<std::string>();
  sectionObject["mid"] = Req(offerMediaObject, "mid").get<std::string>();
  sectionObject["type"] = kind;
  sectionObject["protocol"] = Req(offerMediaObject, "protocol");
  sectionObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  // Any port but 0 will do here: it keeps IsClosed() false, and the reachable addresses are in the
  // candidates.
  sectionObject["port"] = 7;
  // Without DTLS parameters the setup key is left out until SetDtlsRole() supplies it.
  if (!isEmptyValue(dtlsParameters)) SetAnswerSetup(sectionObject, Req(dtlsParameters, "role").get<std::string>());

  // Data sections stop here, before direction, codecs and RTCP keys, so their RTP parameters are
  // never read and may be null.
  if (kind == "application") {
    SetSctpKeys(sectionObject, sctpParameters);
    return;
  }
  if (kind != "audio" && kind != "video") return;

  sectionObject["direction"] = "recvonly";
  sectionObject["rtp"] = json::array();
  sectionObject["rtcpFb"] = json::array();
  sectionObject["fmtp"] = json::array();
  const json& codecs = ListOrEmpty(answerRtpParameters, "codecs");
  const bool withOptions = codecOptions && !isEmptyValue(*codecOptions) && codecOptions->is_object();
  for (const json& codec : codecs) {
    sectionObject["rtp"].push_back(RtpEntry(codec));
    // A copy, so options change the fmtp text but not the caller's answer parameters.
    json working = Req(codec, "parameters");
    if (withOptions) ApplyCodecOptions(*codecOptions, codec, offerRtpParameters, working);
    const std::string config = codecParametersText(working);
    if (!config.empty()) sectionObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
    AppendRtcpFb(sectionObject, codec);
  }
  sectionObject["payloads"] = PayloadList(codecs);

  sectionObject["ext"] = json::array();
  const json& offerExt = ListOrEmpty(offerMediaObject, "ext");
  // An extension is answered only if the offer has the same URI, and the id comes from the answer
  // parameters. The break prevents a second entry when the offer repeats a URI.
  for (const json& ext : ListOrEmpty(answerRtpParameters, "headerExtensions")) {
    for (const json& o : offerExt) {
      if (Has(o, "uri") && o.at("uri") == Req(ext, "uri")) {
        sectionObject["ext"].push_back({{"uri", ext.at("uri")}, {"value", Req(ext, "id")}});
        break;
      }
    }
  }
  if (Has(offerMediaObject, "extmapAllowMixed") && offerMediaObject.at("extmapAllowMixed").is_string()) {
    sectionObject["extmapAllowMixed"] = "extmap-allow-mixed";
  }
  if (Has(offerMediaObject, "simulcast") && offerMediaObject.at("simulcast").is_object() &&
      Has(offerMediaObject, "rids") && offerMediaObject.at("rids").is_array()) {
    // The server receives what the peer sends, so the direction flips while the stream list is
    // taken over unchanged. Rids that the offer marks as "recv" are dropped.
    sectionObject["simulcast"] = {{"dir1", "recv"}, {"list1", Req(offerMediaObject.at("simulcast"), "list1")}};
    json rids = json::array();
    for (const json& rid : offerMediaObject.at("rids")) {
      if (Req(rid, "direction") == "send") rids.push_back({{"id", Req(rid, "id")}, {"direction", "recv"}});
    }
    sectionObject["rids"] = std::move(rids);
  }
  sectionObject["rtcpMux"] = "rtcp-mux";
  sectionObject["rtcpRsize"] = "rtcp-rsize";
}

void AnswerMediaSection::SetDtlsRole(const std::string& role) { SetAnswerSetup(sectionObject, role); }

OfferMediaSection::OfferMediaSection(const json& iceParameters, const json& iceCandidates,
                                     const json& /*dtlsParameters*/, const json& sctpParameters,
                                     const std::string& mid, const std::string& kind,
                                     const json& offerRtpParameters, const std::string& streamId,
                                     const std::string& trackId)
    : MediaSection(iceParameters, iceCandidates) {
  sectionObject["mid"] = mid;
  sectionObject["type"] = kind;
  // The choice rests on whether SCTP parameters were given, not on `kind`.
  sectionObject["protocol"] = sctpParameters.is_null() ? "UDP/TLS/RTP/SAVPF" : "UDP/DTLS/SCTP";
  sectionObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  sectionObject["port"] = 7;
  sectionObject["setup"] = "actpass";

  if (kind == "application") {
    SetSctpKeys(sectionObject, sctpParameters);
    return;
  }
  if (kind != "audio" && kind != "video") return;

  sectionObject["direction"] = "sendonly";
  sectionObject["rtp"] = json::array();
  sectionObject["rtcpFb"] = json::array();
  sectionObject["fmtp"] = json::array();
  // FlexFEC is the default grouping for a FEC stream; an rs-fec or rq-fec codec anywhere in the
  // list switches it off.
  bool useFlexFec = true;
  bool hasRsFec = false;
  bool hasRqFec = false;
  const json& codecs = Req(offerRtpParameters, "codecs");
  for (const json& codec : codecs) {
    sectionObject["rtp"].push_back(RtpEntry(codec));
    const std::string config = codecParametersText(Req(codec, "parameters"));
    if (!config.empty()) sectionObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
    AppendRtcpFb(sectionObject, codec);
    const std::string name = codecNameFromMimeType(codec.at("mimeType").get<std::string>());
    const bool rs = name == "rs-fec";
    const bool rq = name == "rq-fec";
    hasRsFec = hasRsFec || rs;
    hasRqFec = hasRqFec || rq;
    if (rs || rq) useFlexFec = false;
  }
  sectionObject["payloads"] = PayloadList(codecs);
  sectionObject["ext"] = json::array();
  for (const json& ext : ListOrEmpty(offerRtpParameters, "headerExtensions")) {
    sectionObject["ext"].push_back({{"uri", Req(ext, "uri")}, {"value", Req(ext, "id")}});
  }
  sectionObject["rtcpMux"] = "rtcp-mux";
  sectionObject["rtcpRsize"] = "rtcp-rsize";

  const json& encodings = Req(offerRtpParameters, "encodings");
  // Only the first encoding is used. An empty array raises the JSON error, even when no cname
  // follows.
  const json& first = encodings.at(0);
  const uint32_t ssrc = Req(first, "ssrc").get<uint32_t>();
  // Zero stands for "no such stream", whether the key or its ssrc is missing.
  auto sub = [&first](const char* key) -> uint32_t {
    if (Has(first, key) && Has(first.at(key), "ssrc")) return first.at(key).at("ssrc").get<uint32_t>();
    return 0;
  };
  const uint32_t rtxSsrc = sub("rtx");
  const uint32_t fecSsrc = sub("fec");

  sectionObject["ssrcs"] = json::array();
  sectionObject["ssrcGroups"] = json::array();
  const json& rtcp = Req(offerRtpParameters, "rtcp");
  // SSRC lines need a string cname; without one, both arrays stay empty but present.
  if (!Has(rtcp, "cname") || !rtcp.at("cname").is_string()) return;
  const std::string cname = rtcp.at("cname").get<std::string>();
  const std::string msid = streamId + " " + trackId;
  auto lines = [&](uint32_t id) {
    sectionObject["ssrcs"].push_back({{"id", id}, {"attribute", "cname"}, {"value", cname}});
    sectionObject["ssrcs"].push_back({{"id", id}, {"attribute", "msid"}, {"value", msid}});
  };
  // The media SSRC comes first in the pair, as in "1111 2222" for FID.
  auto group = [&](const char* semantics, uint32_t other) {
    sectionObject["ssrcGroups"].push_back(
        {{"semantics", semantics}, {"ssrcs", std::to_string(ssrc) + " " + std::to_string(other)}});
  };
  lines(ssrc);
  if (rtxSsrc != 0) {
    lines(rtxSsrc);
    group("FID", rtxSsrc);
  }
  if (fecSsrc != 0) {
    lines(fecSsrc);
    // More than one FEC group can name the same SSRC: with rs-fec and rq-fec both listed, FEC-RS
    // and FEC-RQ are written and FEC-FR is not.
    if (useFlexFec) group("FEC-FR", fecSsrc);
    if (hasRsFec) group("FEC-RS", fecSsrc);
    if (hasRqFec) group("FEC-RQ", fecSsrc);
  }
}

// An offer leaves the choice of DTLS role to the answering peer, so the argument has no effect.
void OfferMediaSection::SetDtlsRole(const std::string& /*role*/) { sectionObject["setup"] = "actpass"; }

}  // namespace Sdp
}  // namespace sfuclient
