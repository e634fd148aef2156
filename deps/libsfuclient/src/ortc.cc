/*
 * Works out in JSON what the local engine and the server have in common, and turns it into the
 * capabilities and RTP parameters used for sending and receiving. The validators write defaults
 * into the JSON they are given and report broken rules to the log and, when there is one, to the
 * caller's error list; exceptions inside them become failures. getExtendedRtpCapabilities
 * validates both sides and pairs their codecs and header extensions, and the functions after it
 * read that paired result instead of the two inputs. Nothing is remembered between calls.
 */
#include "ortc.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

#include "Logger.h"
#include "rtc_base/logging.h"

namespace sfuclient {
namespace ortc {

using json = nlohmann::json;

namespace {

// The two congestion-control extensions: getSendingRemoteRtpParameters picks the feedback to keep
// by their presence, and the probator parameters carry over these two alone.
const char kAbsSendTimeUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char kTransportCcUri[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Collects the broken rules of one operation.
class Checker {
 public:
  // Gathers the outcome of one check. errors may be null, and then a failure is logged and counted
  // but listed nowhere.
  Checker(const char* op, ValidationErrors* errors) : op_(op), errors_(errors) {}
  // Does not stop the check: it turns ok_ false for good and lets the caller go on, so one run can
  // report several broken rules.
  void Fail(const char* reason) {
    ok_ = false;
    SFU_LOG_ERROR("ortc", op_, "throwing SfuClientTypeError: %s", reason);
    if (errors_)
      errors_->push_back({op_, reason});
  }
  // Takes over the verdict of a nested check without logging, because that check has already
  // reported its own reasons.
  void Nested(bool ok) { ok_ = ok_ && ok; }
  bool ok() const { return ok_; }
  ValidationErrors* errors() const { return errors_; }

 private:
  const char* op_;
  ValidationErrors* errors_;
  bool ok_ = true;
};

// Runs a check so that nothing thrown inside escapes to the caller.
template <typename F>
bool Guarded(const char* op, ValidationErrors* errors, F&& f) {
  // nlohmann throws on type mismatches; such an exception ends the check early and counts as one
  // failure with the exception's text. Defaults written before the throw stay in the JSON.
  try {
    return f();
  } catch (const std::exception& e) {
    Checker(op, errors).Fail(e.what());
    return false;
  }
}

// The common frame of a validator: exceptions become failures, and a non-object stops the check at once.
template <typename F>
bool ValidateObject(const char* op, json& params, ValidationErrors* errors, F&& body) {
  // A wrong type must stop here: writing params[key] would turn a null into an object without
  // notice and throw on a number or text. The Checker lives for this call, so body must not keep
  // the reference.
  return Guarded(op, errors, [&] {
    Checker c(op, errors);
    if (!params.is_object()) {
      c.Fail("params is not an object");
      return false;
    }
    return body(c);
  });
}

// These three take the pointer from Member, so a missing member and one of the wrong type give the
// same answer. IsInt accepts signed and unsigned integers but not 5.0.
bool IsInt(const json* v) { return v && v->is_number_integer(); }
// nlohmann stores a non-negative integer as unsigned when it parses text, but a plain C++ int such
// as 9 as signed. A port built in code from an int therefore fails here, while the same port
// parsed from text passes.
bool IsUnsigned(const json* v) { return v && v->is_number_unsigned(); }
bool IsNonEmptyString(const json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

// Looks a member up without creating it, which operator[] on a non-const object would do. The
// pointer goes into o and holds until that member is erased or o is destroyed.
const json* Member(const json& o, const char* key) {
  if (!o.is_object())
    return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::string Lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Just s is lowered, so the options must be written in lower case.
bool IEqualsAny(const std::string& s, std::initializer_list<const char*> options) {
  const std::string l = Lower(s);
  for (const char* o : options)
    if (l == o)
      return true;
  return false;
}

// "^(audio|video)/(.+)" over the whole text, case-insensitive ('.' takes no line terminator).
bool MatchMediaType(const std::string& mime, std::string* kind) {
  // Seven characters is the shortest match, as in audio/x, and makes the access to index 5 valid.
  // On false, kind is left alone, so callers that start with an empty text end up with an empty
  // kind.
  if (mime.size() < 7 || mime[5] != '/')
    return false;
  const std::string head = Lower(mime.substr(0, 5));
  if (head != "audio" && head != "video")
    return false;
  for (size_t i = 6; i < mime.size(); ++i)
    if (mime[i] == '\n' || mime[i] == '\r')
      return false;
  *kind = mime.substr(0, 5);
  return true;
}

// The part shared by capability codecs and RTP parameter codecs. It repairs the JSON in place and
// returns c.ok(), which includes failures the caller reported before.
bool ValidateCodecCommon(json& codec, const std::string& kind, Checker& c) {
  if (kind == "audio") {
    // codecsMatch compares channel counts, so audio needs a number: missing becomes 1. Other kinds
    // lose the member below, or a stray count on one side would keep equal video codecs apart.
    if (!IsInt(Member(codec, "channels")))
      codec["channels"] = 1;
  } else {
    codec.erase("channels");
  }
  const json* params = Member(codec, "parameters");
  // From here on parameters is an object that the loop can walk. A wrong type is replaced without
  // a failure, and the same goes for rtcpFeedback below.
  if (!params || !params->is_object())
    codec["parameters"] = json::object();
  // Numbers, texts and null pass. apt has a rule of its own because RTX and FEC codecs are tied to
  // their media codec by it; apt = true breaks both rules and is reported twice.
  for (auto& item : codec["parameters"].items()) {
    const json& v = item.value();
    if (v.is_boolean() || v.is_object() || v.is_array())
      c.Fail("invalid codec parameter");
    if (item.key() == "apt" && !v.is_number_integer())
      c.Fail("invalid codec apt parameter");
  }
  const json* fb = Member(codec, "rtcpFeedback");
  if (!fb || !fb->is_array())
    codec["rtcpFeedback"] = json::array();
  for (auto& entry : codec["rtcpFeedback"])
    c.Nested(validateRtcpFeedback(entry, c.errors()));
  return c.ok();
}

}  // namespace

bool validateRtpCapabilities(json& caps, ValidationErrors* errors) {
  return Guarded("validateRtpCapabilities", errors, [&] {
    Checker c("validateRtpCapabilities", errors);
    if (!caps.is_object()) {
      c.Fail("caps is not an object");
      return false;
    }
    const bool hasCodecs = caps.contains("codecs");
    const bool hasExts = caps.contains("headerExtensions");
    if (!hasCodecs)
      caps["codecs"] = json::array();
    else if (!caps["codecs"].is_array())
      c.Fail("caps.codecs is not an array");
    // Runs after a type failure too: nlohmann walks a lone number as its own single element, so
    // codecs = 5 gives two failures, the second for the element.
    for (auto& codec : caps["codecs"])
      c.Nested(validateRtpCodecCapability(codec, errors));
    if (!hasExts)
      caps["headerExtensions"] = json::array();
    else if (!caps["headerExtensions"].is_array())
      c.Fail("caps.headerExtensions is not an array");
    for (auto& ext : caps["headerExtensions"])
      c.Nested(validateRtpHeaderExtension(ext, errors));
    return c.ok();
  });
}

bool validateRtpCodecCapability(json& codec, ValidationErrors* errors) {
  return Guarded("validateRtpCodecCapability", errors, [&] {
    Checker c("validateRtpCodecCapability", errors);
    if (!codec.is_object()) {
      c.Fail("codec is not an object");
      return false;
    }
    std::string kind;
    const json* mime = Member(codec, "mimeType");
    if (!mime || !mime->is_string())
      c.Fail("missing codec.mimeType");
    else if (!MatchMediaType(mime->get<std::string>(), &kind))
      c.Fail("invalid codec.mimeType");
    // The kind comes from the mimeType and replaces one already in the codec; with a bad mimeType
    // it becomes an empty text.
    codec["kind"] = kind;
    // May be left out here, but getExtendedRtpCapabilities passes over a codec without it.
    const json* ppt = Member(codec, "preferredPayloadType");
    if (ppt && !ppt->is_number_integer())
      c.Fail("invalid codec.preferredPayloadType");
    if (!IsInt(Member(codec, "clockRate")))
      c.Fail("missing codec.clockRate");
    return ValidateCodecCommon(codec, kind, c);
  });
}

bool validateRtcpFeedback(json& fb, ValidationErrors* errors) {
  return Guarded("validateRtcpFeedback", errors, [&] {
    Checker c("validateRtcpFeedback", errors);
    if (!fb.is_object()) {
      c.Fail("fb is not an object");
      return false;
    }
    const json* type = Member(fb, "type");
    if (!type || !type->is_string())
      c.Fail("missing fb.type");
    // An entry such as nack without a parameter gets an empty one, so that it equals a peer's nack
    // written with an empty parameter; SameMember treats a missing member as different.
    const json* param = Member(fb, "parameter");
    if (!param || !param->is_string())
      fb["parameter"] = "";
    return c.ok();
  });
}

bool validateRtpHeaderExtension(json& ext, ValidationErrors* errors) {
  return Guarded("validateRtpHeaderExtension", errors, [&] {
    Checker c("validateRtpHeaderExtension", errors);
    if (!ext.is_object()) {
      c.Fail("ext is not an object");
      return false;
    }
    // An empty kind is allowed, and a missing or non-text one becomes empty. Pairing later
    // compares the kinds as they are, so an empty kind pairs with an empty kind alone.
    const json* kind = Member(ext, "kind");
    if (!kind || !kind->is_string()) {
      ext["kind"] = "";
    } else {
      const std::string& k = kind->get_ref<const std::string&>();
      if (!k.empty() && k != "audio" && k != "video")
        c.Fail("invalid ext.kind");
    }
    if (!IsNonEmptyString(Member(ext, "uri")))
      c.Fail("missing ext.uri");
    if (!IsInt(Member(ext, "preferredId")))
      c.Fail("missing ext.preferredId");
    // Missing gets the default, but a wrong type is a failure and stays as it is.
    const json* enc = Member(ext, "preferredEncrypt");
    if (!enc)
      ext["preferredEncrypt"] = false;
    else if (!enc->is_boolean())
      c.Fail("invalid ext.preferredEncrypt");
    // The text is not compared with the known directions. An unknown one passes here, and
    // getExtendedRtpCapabilities then leaves the direction out of the pair.
    const json* dir = Member(ext, "direction");
    if (!dir)
      ext["direction"] = "sendrecv";
    else if (!dir->is_string())
      c.Fail("invalid ext.direction");
    return c.ok();
  });
}

bool validateRtpParameters(json& params, ValidationErrors* errors) {
  return ValidateObject("validateRtpParameters", params, errors, [&](Checker& c) {
    // mid may be missing, but when present it must be a non-empty text. The null mid that
    // BuildSending writes would fail here until a real one has been put in.
    const json* mid = Member(params, "mid");
    if (mid && !IsNonEmptyString(mid))
      c.Fail("params.mid is not a string");
    const json* codecs = Member(params, "codecs");
    if (!codecs || !codecs->is_array())
      c.Fail("missing params.codecs");
    if (codecs)
      for (auto& codec : params["codecs"])
        c.Nested(validateRtpCodecParameters(codec, errors));
    // The two optional lists follow one pattern: missing becomes an empty array, a wrong type is a
    // failure, and the elements go to the row's check.
    struct ListRow {
      const char* key;
      const char* reason;
      bool (*check)(json&, ValidationErrors*);
    } rows[] = {
        {"headerExtensions", "params.headerExtensions is not an array", validateRtpHeaderExtensionParameters},
        {"encodings", "params.encodings is not an array", validateRtpEncodingParameters},
    };
    for (const auto& row : rows) {
      const json* list = Member(params, row.key);
      if (!list)
        params[row.key] = json::array();
      else if (!list->is_array())
        c.Fail(row.reason);
      for (auto& el : params[row.key])
        c.Nested(row.check(el, errors));
    }
    const json* rtcp = Member(params, "rtcp");
    if (!rtcp)
      params["rtcp"] = json::object();
    else if (!rtcp->is_object())
      c.Fail("params.rtcp is not an object");
    // Runs for a freshly added object too, which is how reducedSize gets its default. An rtcp of
    // the wrong type is therefore reported twice, here and above.
    c.Nested(validateRtcpParameters(params["rtcp"], errors));
    return c.ok();
  });
}

bool validateRtpCodecParameters(json& codec, ValidationErrors* errors) {
  return Guarded("validateRtpCodecParameters", errors, [&] {
    Checker c("validateRtpCodecParameters", errors);
    if (!codec.is_object()) {
      c.Fail("codec is not an object");
      return false;
    }
    // Unlike in the capability check, kind is not written into the codec; it just decides whether
    // channels are kept. payloadType is mandatory here.
    std::string kind;
    const json* mime = Member(codec, "mimeType");
    if (!mime || !mime->is_string())
      c.Fail("missing codec.mimeType");
    else if (!MatchMediaType(mime->get<std::string>(), &kind))
      c.Fail("invalid codec.mimeType");
    if (!IsInt(Member(codec, "payloadType")))
      c.Fail("missing codec.payloadType");
    if (!IsInt(Member(codec, "clockRate")))
      c.Fail("missing codec.clockRate");
    return ValidateCodecCommon(codec, kind, c);
  });
}

bool validateRtpHeaderExtensionParameters(json& ext, ValidationErrors* errors) {
  return Guarded("validateRtpHeaderExtensionParameters", errors, [&] {
    Checker c("validateRtpHeaderExtensionParameters", errors);
    if (!ext.is_object()) {
      c.Fail("ext is not an object");
      return false;
    }
    if (!IsNonEmptyString(Member(ext, "uri")))
      c.Fail("missing ext.uri");
    if (!IsInt(Member(ext, "id")))
      c.Fail("missing ext.id");
    const json* enc = Member(ext, "encrypt");
    if (!enc)
      ext["encrypt"] = false;
    else if (!enc->is_boolean())
      c.Fail("invalid ext.encrypt");
    const json* params = Member(ext, "parameters");
    if (!params || !params->is_object())
      ext["parameters"] = json::object();
    // Stricter than codec parameters: null fails here as well as booleans, objects and arrays.
    for (auto& item : ext["parameters"].items())
      if (!item.value().is_string() && !item.value().is_number())
        c.Fail("invalid header extension parameter");
    return c.ok();
  });
}

bool validateRtpEncodingParameters(json& encoding, ValidationErrors* errors) {
  return Guarded("validateRtpEncodingParameters", errors, [&] {
    Checker c("validateRtpEncodingParameters", errors);
    if (!encoding.is_object()) {
      c.Fail("encoding is not an object");
      return false;
    }
    const json* ssrc = Member(encoding, "ssrc");
    if (ssrc && !ssrc->is_number_integer())
      c.Fail("invalid encoding.ssrc");
    const json* rid = Member(encoding, "rid");
    if (rid && !IsNonEmptyString(rid))
      c.Fail("invalid encoding.rid");
    const json* rtx = Member(encoding, "rtx");
    if (rtx) {
      if (!rtx->is_object())
        c.Fail("invalid encoding.rtx");
      else if (!IsInt(Member(*rtx, "ssrc")))
        c.Fail("missing encoding.rtx.ssrc");
    }
    // A missing or mistyped dtx becomes false without a failure, while the other optional members
    // here fail on a wrong type.
    const json* dtx = Member(encoding, "dtx");
    if (!dtx || !dtx->is_boolean())
      encoding["dtx"] = false;
    const json* sm = Member(encoding, "scalabilityMode");
    if (sm && !IsNonEmptyString(sm))
      c.Fail("invalid encoding.scalabilityMode");
    return c.ok();
  });
}

bool validateRtcpParameters(json& rtcp, ValidationErrors* errors) {
  return Guarded("validateRtcpParameters", errors, [&] {
    Checker c("validateRtcpParameters", errors);
    if (!rtcp.is_object()) {
      c.Fail("rtcp is not an object");
      return false;
    }
    const json* cname = Member(rtcp, "cname");
    if (cname && !cname->is_string())
      c.Fail("invalid rtcp.cname");
    const json* rs = Member(rtcp, "reducedSize");
    if (!rs || !rs->is_boolean())
      rtcp["reducedSize"] = true;
    return c.ok();
  });
}

// ---- SCTP, ICE, DTLS, codec options ----

bool validateSctpCapabilities(json& caps, ValidationErrors* errors) {
  return Guarded("validateSctpCapabilities", errors, [&] {
    Checker c("validateSctpCapabilities", errors);
    if (!caps.is_object()) {
      c.Fail("caps is not an object");
      return false;
    }
    const json* ns = Member(caps, "numStreams");
    if (!ns || !ns->is_object())
      c.Fail("missing caps.numStreams");
    else
      c.Nested(validateNumSctpStreams(caps["numStreams"], errors));
    return c.ok();
  });
}

bool validateNumSctpStreams(json& numStreams, ValidationErrors* errors) {
  return Guarded("validateNumSctpStreams", errors, [&] {
    Checker c("validateNumSctpStreams", errors);
    if (!numStreams.is_object()) {
      c.Fail("numStreams is not an object");
      return false;
    }
    if (!IsInt(Member(numStreams, "OS")))
      c.Fail("missing numStreams.OS");
    if (!IsInt(Member(numStreams, "MIS")))
      c.Fail("missing numStreams.MIS");
    return c.ok();
  });
}

bool validateSctpParameters(json& params, ValidationErrors* errors) {
  // The four members are mandatory and get no default; the check is for an integer, not for its
  // range.
  return ValidateObject("validateSctpParameters", params, errors, [&](Checker& c) {
    if (!IsInt(Member(params, "port")))
      c.Fail("missing params.port");
    if (!IsInt(Member(params, "OS")))
      c.Fail("missing params.OS");
    if (!IsInt(Member(params, "MIS")))
      c.Fail("missing params.MIS");
    if (!IsInt(Member(params, "maxMessageSize")))
      c.Fail("missing params.maxMessageSize");
    return c.ok();
  });
}

bool validateSctpStreamParameters(json& params, ValidationErrors* errors) {
  return ValidateObject("validateSctpStreamParameters", params, errors, [&](Checker& c) {
    if (!IsInt(Member(params, "streamId")))
      c.Fail("missing params.streamId");
    const json* ordered = Member(params, "ordered");
    // What the input really contained has to be noted before the defaults go in below, since
    // afterwards all three members exist.
    const bool orderedGiven = ordered && ordered->is_boolean();
    const bool lifeGiven = Member(params, "maxPacketLifeTime") != nullptr;
    const bool retrGiven = Member(params, "maxRetransmits") != nullptr;
    if (!orderedGiven)
      params["ordered"] = true;
    if (!IsInt(Member(params, "maxPacketLifeTime")))
      params["maxPacketLifeTime"] = 0u;
    if (!IsInt(Member(params, "maxRetransmits")))
      params["maxRetransmits"] = 0u;
    // Presence counts, not the value: a lifetime of 0 next to 5 retransmits is still both.
    if (lifeGiven && retrGiven)
      c.Fail("cannot provide both maxPacketLifeTime and maxRetransmits");
    // A limit goes with unordered delivery. When ordered = true was given, a limit is a failure;
    // when ordered was left out, it follows the limit. So streamId 1 with maxRetransmits 3 first
    // gets ordered = true from the default above and ends with false.
    if (orderedGiven) {
      if (params["ordered"].get<bool>() && (lifeGiven || retrGiven))
        c.Fail("cannot be ordered with maxPacketLifeTime or maxRetransmits");
    } else if (lifeGiven || retrGiven) {
      params["ordered"] = false;
    }
    for (const char* key : {"priority", "label", "protocol"}) {
      const json* v = Member(params, key);
      if (!v || !v->is_string())
        params[key] = "";
    }
    return c.ok();
  });
}

bool validateIceParameters(json& params, ValidationErrors* errors) {
  return ValidateObject("validateIceParameters", params, errors, [&](Checker& c) {
    if (!IsNonEmptyString(Member(params, "usernameFragment")))
      c.Fail("missing params.usernameFragment");
    if (!IsNonEmptyString(Member(params, "password")))
      c.Fail("missing params.password");
    const json* lite = Member(params, "iceLite");
    if (!lite || !lite->is_boolean())
      params["iceLite"] = false;
    return c.ok();
  });
}

bool validateIceCandidates(json& params, ValidationErrors* errors) {
  return Guarded("validateIceCandidates", errors, [&] {
    Checker c("validateIceCandidates", errors);
    // The input is an array, so the object frame above does not fit. An empty array passes.
    if (!params.is_array())
      c.Fail("params is not an array");
    for (auto& candidate : params)
      c.Nested(validateIceCandidate(candidate, errors));
    return c.ok();
  });
}

namespace {
// A mandatory text member that must also be one of `options` (letter case ignored).
void CheckChoice(const json& o, const char* key, std::initializer_list<const char*> options, const char* missing,
                 const char* invalid, Checker& c) {
  // Missing, mistyped and empty are reported as missing. An empty text is also not among the
  // options and so gives both failures. The text is not rewritten: UDP passes and stays UDP.
  const json* v = Member(o, key);
  if (!IsNonEmptyString(v))
    c.Fail(missing);
  if (v && v->is_string() && !IEqualsAny(v->get<std::string>(), options))
    c.Fail(invalid);
}
}  // namespace

bool validateIceCandidate(json& params, ValidationErrors* errors) {
  return ValidateObject("validateIceCandidate", params, errors, [&](Checker& c) {
    if (!IsNonEmptyString(Member(params, "foundation")))
      c.Fail("missing params.foundation");
    if (!IsUnsigned(Member(params, "priority")))
      c.Fail("missing params.priority");
    if (!IsNonEmptyString(Member(params, "ip")))
      c.Fail("missing params.ip");
    CheckChoice(params, "protocol", {"udp", "tcp"}, "missing params.protocol", "invalid params.protocol", c);
    if (!IsUnsigned(Member(params, "port")))
      c.Fail("missing params.port");
    CheckChoice(params, "type", {"host", "srflx", "prflx", "relay"}, "missing params.type", "invalid params.type",
                c);
    return c.ok();
  });
}

bool validateDtlsParameters(json& params, ValidationErrors* errors) {
  return ValidateObject("validateDtlsParameters", params, errors, [&](Checker& c) {
    CheckChoice(params, "role", {"auto", "client", "server"}, "missing params.role", "invalid params.role", c);
    const json* fps = Member(params, "fingerprints");
    // At least one fingerprint is needed, since DTLS checks the peer's certificate against it.
    if (!fps || !fps->is_array() || fps->empty())
      c.Fail("missing params.fingerprints");
    if (fps)
      for (auto& fp : params["fingerprints"])
        c.Nested(validateDtlsFingerprint(fp, errors));
    return c.ok();
  });
}

bool validateDtlsFingerprint(json& params, ValidationErrors* errors) {
  return ValidateObject("validateDtlsFingerprint", params, errors, [&](Checker& c) {
    if (!IsNonEmptyString(Member(params, "algorithm")))
      c.Fail("missing params.algorithm");
    if (!IsNonEmptyString(Member(params, "value")))
      c.Fail("missing params.value");
    return c.ok();
  });
}

bool validateProducerCodecOptions(json& params, ValidationErrors* errors) {
  return ValidateObject("validateProducerCodecOptions", params, errors, [&](Checker& c) {
    // An option may be left out; a present one must have the type in its row, and unlisted members
    // are ignored. kUnsigned is stricter than kInt: 48000 parsed from text passes for
    // opusMaxPlaybackRate, the same value from a signed C++ int does not.
    enum Kind { kBool, kUnsigned, kInt };
    struct Row {
      const char* key;
      Kind kind;
      const char* reason;
    } rows[] = {
        {"opusStereo", kBool, "invalid params.opusStereo"},
        {"opusFec", kBool, "invalid params.opusFec"},
        {"opusDtx", kBool, "invalid params.opusDtx"},
        {"opusMaxPlaybackRate", kUnsigned, "invalid params.opusMaxPlaybackRate"},
        {"opusMaxAverageBitrate", kUnsigned, "invalid params.opusMaxAverageBitrate"},
        {"opusPtime", kInt, "invalid params.opusPtime"},
        {"videoGoogleStartBitrate", kInt, "invalid params.videoGoogleStartBitrate"},
        {"videoGoogleMaxBitrate", kInt, "invalid params.videoGoogleMaxBitrate"},
        {"videoGoogleMinBitrate", kInt, "invalid params.videoGoogleMinBitrate"},
    };
    for (const auto& row : rows) {
      const json* v = Member(params, row.key);
      if (!v)
        continue;
      const bool good = row.kind == kBool ? v->is_boolean() : row.kind == kUnsigned ? v->is_number_unsigned()
                                                                                    : v->is_number_integer();
      if (!good)
        c.Fail(row.reason);
    }
    return c.ok();
  });
}

// ---- Codec families and probes ----

namespace {
bool MimeIs(const json& codec, const char* subtype) {
  const json* mime = Member(codec, "mimeType");
  if (!mime || !mime->is_string())
    return false;
  const std::string l = Lower(mime->get<std::string>());
  return l == std::string("audio/") + subtype || l == std::string("video/") + subtype;
}
}  // namespace

// These four families repair other codecs' packets. The matching of media codecs passes over them,
// and they are attached to their media codec afterwards.
bool codecIsRtx(const json& codec) { return MimeIs(codec, "rtx"); }
bool codecIsRsFec(const json& codec) { return MimeIs(codec, "rs-fec"); }
bool codecIsFlexFec(const json& codec) { return MimeIs(codec, "flexfec-03"); }
bool codecIsRqFec(const json& codec) { return MimeIs(codec, "rq-fec"); }

std::string mimeTypeKind(const json& codec) {
  const json* mime = Member(codec, "mimeType");
  if (!mime || !mime->is_string())
    return "";
  const std::string& s = mime->get_ref<const std::string&>();
  // Skips leading blanks and takes up to five characters, just enough for audio or video:
  // audio/opus gives audio, while text/x gives text/ and equals neither. Letter case is kept.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  size_t j = i;
  while (j < s.size() && j - i < 5 && !std::isspace(static_cast<unsigned char>(s[j])))
    ++j;
  return s.substr(i, j - i);
}

namespace {
// Finds the codec list for a probe; null (after a report) when it cannot be walked.
const json* ProbeCodecs(const json& caps, const char* op, ValidationErrors* errors) {
  Checker c(op, errors);
  if (!caps.is_object()) {
    c.Fail("caps is not an object");
    return nullptr;
  }
  const json* codecs = Member(caps, "codecs");
  if (!codecs) {
    c.Fail("caps.codecs is not find");
    return nullptr;
  }
  // Reports a wrong type but still returns it. The walk finds nothing in a lone number, since
  // Member gives null for a non-object.
  if (!codecs->is_array())
    c.Fail("caps.codecs is not an array");
  return codecs;
}

bool AudioProbe(const json& caps, const char* op, ValidationErrors* errors, bool (*pred)(const json&)) {
  const json* codecs = ProbeCodecs(caps, op, errors);
  bool found = false;
  if (codecs)
    for (const auto& codec : *codecs)
      if (mimeTypeKind(codec) == "audio" && pred(codec))
        found = true;
  return found;
}
}  // namespace

bool RtpCapabilitiesIsSupportAudioRtx(const json& caps, ValidationErrors* errors) {
  return AudioProbe(caps, "RtpCapabilitiesIsSupportAudioRtx", errors, codecIsRtx);
}

bool RtpCapabilitiesIsSupportAudioFec(const json& caps, ValidationErrors* errors) {
  return AudioProbe(caps, "RtpCapabilitiesIsSupportAudioFec", errors, codecIsRsFec);
}

uint16_t RtpCapabilitiesGetVideoFecType(const json& caps, ValidationErrors* errors) {
  const json* codecs = ProbeCodecs(caps, "RtpCapabilitiesGetVideoFecType", errors);
  // Bits add up, so a peer with video/rs-fec and video/flexfec-03 gets both; 0 means no video FEC
  // or unusable input.
  uint16_t bits = 0;
  if (codecs)
    for (const auto& codec : *codecs) {
      if (mimeTypeKind(codec) != "video")
        continue;
      if (codecIsFlexFec(codec))
        bits |= kVideoFecFlexFec;
      else if (codecIsRsFec(codec))
        bits |= kVideoFecRsFec;
      else if (codecIsRqFec(codec))
        bits |= kVideoFecRqFec;
    }
  return bits;
}

// ---- H.264 profile-level-id ----

namespace h264 {
namespace {
struct ProfilePattern {
  int profileIdc;
  const char* iop;  // constraint_set0..5 and two reserved bits, MSB first; 'x' is either
  Profile profile;
};
// Rows with the same profileIdc exclude each other in a fixed bit, so their order does not matter.
// 42e01f has iop e0, binary 11100000, which fits x1xx0000 and not x0xx0000, hence constrained
// baseline. A combination in no row makes the text invalid.
const ProfilePattern kPatterns[] = {
    {0x42, "x1xx0000", Profile::kConstrainedBaseline}, {0x4D, "1xxx0000", Profile::kConstrainedBaseline},
    {0x58, "11xx0000", Profile::kConstrainedBaseline}, {0x42, "x0xx0000", Profile::kBaseline},
    {0x58, "10xx0000", Profile::kBaseline},            {0x4D, "0x0x0000", Profile::kMain},
    {0x64, "00000000", Profile::kHigh},                {0x64, "00001100", Profile::kConstrainedHigh},
};
bool IopMatches(int iop, const char* pattern) {
  for (int bit = 0; bit < 8; ++bit) {
    // The leftmost pattern character stands for the highest bit, so the value is read from bit 7
    // down.
    const int v = (iop >> (7 - bit)) & 1;
    if (pattern[bit] != 'x' && pattern[bit] - '0' != v)
      return false;
  }
  return true;
}
constexpr int kLevel1b = 105;
constexpr int kConstraintSet3 = 0x10;
}  // namespace

bool ParseProfileLevelId(const std::string& text, ProfileLevelId* out) {
  // Six hex digits are three bytes: 42e01f gives profileIdc 0x42, iop 0xe0 and level_idc 0x1f,
  // which is 31 and is stored as 310. out is written on success alone.
  if (text.size() != 6)
    return false;
  unsigned value = 0;
  for (char ch : text) {
    if (!std::isxdigit(static_cast<unsigned char>(ch)))
      return false;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(ch))
                                                   ? ch - '0'
                                                   : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10);
  }
  const int profileIdc = (value >> 16) & 0xff;
  const int iop = (value >> 8) & 0xff;
  const int levelIdc = value & 0xff;
  int level;
  switch (levelIdc) {
    case 11:
      // In the baseline, main and extended families level_idc 11 with constraint_set3 means level 1b.
      level = ((iop & kConstraintSet3) && profileIdc != 0x64) ? kLevel1b : 110;
      break;
    case 9:
      level = kLevel1b;  // the high profiles' spelling of level 1b
      break;
    case 10: case 12: case 13: case 20: case 21: case 22: case 30: case 31: case 32:
    case 40: case 41: case 42: case 50: case 51: case 52:
      level = levelIdc * 10;
      break;
    default:
      return false;
  }
  for (const auto& p : kPatterns)
    if (p.profileIdc == profileIdc && IopMatches(iop, p.iop)) {
      out->profile = p.profile;
      out->level = level;
      return true;
    }
  return false;
}

std::string ProfileLevelIdToString(const ProfileLevelId& id) {
  // Writes one fixed spelling per profile, so the text can differ from the one parsed: 4d801f
  // parses as constrained baseline and comes back as 42e01f.
  int profileIdc = 0x42, iop = 0xe0;
  switch (id.profile) {
    case Profile::kConstrainedBaseline: profileIdc = 0x42; iop = 0xe0; break;
    case Profile::kBaseline: profileIdc = 0x42; iop = 0x00; break;
    case Profile::kMain: profileIdc = 0x4d; iop = 0x00; break;
    case Profile::kConstrainedHigh: profileIdc = 0x64; iop = 0x0c; break;
    case Profile::kHigh: profileIdc = 0x64; iop = 0x00; break;
  }
  int levelIdc = id.level / 10;
  // 105 / 10 is 10, which would read as level 1.0, so 1b needs its own spelling: 9 for the high
  // profiles, otherwise 11 plus constraint_set3. Constrained baseline at 1b gives 42f00b, which
  // ParseProfileLevelId turns back into 105.
  if (id.level == kLevel1b) {
    if (profileIdc == 0x64) {
      levelIdc = 9;
    } else {
      levelIdc = 11;
      iop |= kConstraintSet3;
    }
  }
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%02x%02x%02x", profileIdc & 0xff, iop & 0xff, levelIdc & 0xff);
  return buf;
}

bool GenerateAnswerProfileLevelId(const std::string& local, const std::string& remote, bool levelAsymmetryAllowed,
                                  std::string* answer) {
  ProfileLevelId l, r;
  // Different profiles cannot be answered, whatever the levels; answer is then left untouched.
  if (!ParseProfileLevelId(local, &l) || !ParseProfileLevelId(remote, &r) || l.profile != r.profile)
    return false;
  ProfileLevelId a = l;
  // Without asymmetry both directions share the lower level: local 42e01f and remote 42e015 give
  // 42e015. With it the local level stands, and the result is 42e01f.
  if (!levelAsymmetryAllowed && r.level < l.level)
    a.level = r.level;
  *answer = ProfileLevelIdToString(a);
  return true;
}
}  // namespace h264

// ---- Extended capabilities ----

namespace {

// Returns the low eight bits of an integer parameter, and 0 for a missing one or another type. So
// a codec without packetization-mode equals one that states 0.
uint8_t IntParam(const json& codec, const char* key) {
  const json* params = Member(codec, "parameters");
  const json* v = params ? Member(*params, key) : nullptr;
  if (!v || !v->is_number_integer())
    return 0;
  return static_cast<uint8_t>(v->is_number_unsigned() ? v->get<uint64_t>() : static_cast<uint64_t>(v->get<int64_t>()));
}

// Text form of a parameter: the text itself or a number's integer value. False for any other kind.
bool TextParam(const json& codec, const char* key, const char* missing, std::string* out) {
  const json* params = Member(codec, "parameters");
  const json* v = params ? Member(*params, key) : nullptr;
  if (!v) {
    *out = missing;
    return true;
  }
  if (v->is_string()) {
    *out = v->get<std::string>();
  } else if (v->is_number_unsigned()) {
    *out = std::to_string(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    *out = std::to_string(v->get<int64_t>());
  } else if (v->is_number_float()) {
    // Converting a double outside the range of int64_t is undefined, and 9.0e18 lies just under
    // the limit of about 9.22e18. The fraction is cut off, so 2.7 gives 2.
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.0e18)
      return false;
    *out = std::to_string(static_cast<int64_t>(d));
  } else {
    return false;
  }
  return true;
}

const json* Apt(const json& codec) {
  const json* params = Member(codec, "parameters");
  return params ? Member(*params, "apt") : nullptr;
}

bool AptIs(const json& codec, const json& pt) {
  const json* apt = Apt(codec);
  return apt && apt->is_number() && *apt == pt;
}

bool HasPt(const json& codec) { return IsInt(Member(codec, "preferredPayloadType")); }

// False when either side lacks the member, even if both do; codecsMatch handles channels by itself
// because there two absences mean equal.
bool SameMember(const json& a, const json& b, const char* key) {
  const json* x = Member(a, key);
  const json* y = Member(b, key);
  return x && y && *x == *y;
}

// Whether the local codec `a` and the remote codec `b` describe the same codec; for H.264 the negotiated
// profile-level-id is written to `answerPlid` (the local codec itself is not changed).
bool codecsMatch(const json& a, const json& b, std::string* answerPlid) {
  const json* ma = Member(a, "mimeType");
  const json* mb = Member(b, "mimeType");
  if (!ma || !mb || !ma->is_string() || !mb->is_string())
    return false;
  const std::string mime = Lower(ma->get<std::string>());
  if (mime != Lower(mb->get<std::string>()))
    return false;
  if (!SameMember(a, b, "clockRate"))
    return false;
  const json* ca = Member(a, "channels");
  const json* cb = Member(b, "channels");
  // Both without channels is a match, as for video; a count on one side alone is not.
  if ((ca == nullptr) != (cb == nullptr) || (ca && *ca != *cb))
    return false;
  if (mime == "video/h264") {
    if (IntParam(a, "packetization-mode") != IntParam(b, "packetization-mode"))
      return false;
    std::string pa, pb;
    if (!TextParam(a, "profile-level-id", "", &pa) || !TextParam(b, "profile-level-id", "", &pb))
      return false;
    // Asymmetric levels need the consent of both sides; if just one says 1, the lower level is
    // used.
    const bool asym = IntParam(a, "level-asymmetry-allowed") == 1 && IntParam(b, "level-asymmetry-allowed") == 1;
    // Also false for a profile-level-id that cannot be parsed, including the empty default for a
    // missing one, so H.264 without the parameter finds no partner.
    return h264::GenerateAnswerProfileLevelId(pa, pb, asym, answerPlid);
  }
  // TextParam evens out the ways of writing the profile: a number 0, the text 0 and a missing
  // profile-id are equal.
  if (mime == "video/vp9") {
    std::string va, vb;
    return TextParam(a, "profile-id", "0", &va) && TextParam(b, "profile-id", "0", &vb) && va == vb;
  }
  return true;
}

json CommonFeedback(const json& a, const json& b) {
  json out = json::array();
  const json* fa = Member(a, "rtcpFeedback");
  const json* fb = Member(b, "rtcpFeedback");
  if (!fa || !fb || !fa->is_array() || !fb->is_array())
    return out;
  // The result follows the local order and keeps the remote entries. break takes the first
  // partner, so a repeated remote entry does not appear twice. Local nack and nack pli against
  // remote goog-remb and nack leave nack.
  for (const auto& la : *fa)
    for (const auto& rb : *fb)
      if (SameMember(la, rb, "type") && SameMember(la, rb, "parameter")) {
        out.push_back(rb);
        break;
      }
  return out;
}

// Returns pointers into caps, so caps must outlive the list and its arrays must not grow or shrink
// meanwhile. A missing list gives an empty result, and elements that are not objects are left out.
std::vector<const json*> Objects(const json& caps, const char* key) {
  std::vector<const json*> out;
  const json* list = Member(caps, key);
  if (list && list->is_array())
    for (const auto& el : *list)
      if (el.is_object())
        out.push_back(&el);
  return out;
}

const json* FirstRemotePartner(const std::vector<const json*>& remote, bool (*pred)(const json&), const json& pt) {
  // On the remote side the repair codec must name the media codec in apt; the first that does
  // wins, and null means no pairing.
  for (const json* c : remote)
    if (pred(*c) && HasPt(*c) && AptIs(*c, pt))
      return c;
  return nullptr;
}

}  // namespace

json getExtendedRtpCapabilities(json& localCaps, json& remoteCaps, ValidationErrors* errors) {
  json extended = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  try {
    // Runs for the defaults it writes and the failures it reports; the verdict is not used. Faulty
    // entries are sorted out one by one by the checks below, so one bad codec does not cost the
    // others.
    validateRtpCapabilities(localCaps, errors);
    validateRtpCapabilities(remoteCaps, errors);
    // Taken after the validation, because that writes to the JSON these pointers go into.
    const auto local = Objects(localCaps, "codecs");
    const auto remote = Objects(remoteCaps, "codecs");
    auto isSpecial = [](const json& c) { return codecIsRtx(c) || codecIsFlexFec(c) || codecIsRsFec(c) || codecIsRqFec(c); };

    // The remote list is the outer loop, so the result has the server's order. BuildSending takes
    // the first usable codec of a kind, so this order decides what is sent when there is no
    // preference.
    for (const json* rc : remote) {
      if (isSpecial(*rc) || !HasPt(*rc))
        continue;
      for (const json* lc : local) {
        std::string plid;
        if (isSpecial(*lc) || !HasPt(*lc) || !IsInt(Member(*lc, "clockRate")) || !codecsMatch(*lc, *rc, &plid))
          continue;
        // operator[] on a const object needs the member to exist; validation has put parameters
        // there. The copy takes the negotiated profile-level-id, and localCaps keeps its own.
        json localParams = (*lc)["parameters"].is_object() ? (*lc)["parameters"] : json::object();
        if (!plid.empty())
          localParams["profile-level-id"] = plid;
        // Both payload types are kept, since either side numbers codecs its own way: sending uses
        // the local one, receiving the remote one. The repair entries start as null, which the
        // readers take as not paired.
        json ec = {
            {"mimeType", (*lc)["mimeType"]},
            {"kind", Member(*lc, "kind") ? (*lc)["kind"] : json(mimeTypeKind(*lc))},
            {"clockRate", (*lc)["clockRate"]},
            {"localPayloadType", (*lc)["preferredPayloadType"]},
            {"remotePayloadType", (*rc)["preferredPayloadType"]},
            {"localRtxPayloadType", nullptr},
            {"remoteRtxPayloadType", nullptr},
            {"localFlexFecPayloadType", nullptr},
            {"remoteFlexFecPayloadType", nullptr},
            {"localRSFecPayloadType", nullptr},
            {"remoteRSFecPayloadType", nullptr},
            {"localRQFecPayloadType", nullptr},
            {"remoteRQFecPayloadType", nullptr},
            {"localParameters", localParams},
            {"remoteParameters", (*rc)["parameters"].is_object() ? (*rc)["parameters"] : json::object()},
            {"rtcpFeedback", CommonFeedback(*lc, *rc)},
        };
        if (const json* ch = Member(*lc, "channels"))
          ec["channels"] = *ch;
        // The replace mode keeps dump from throwing on text that is not valid UTF-8.
        RTC_LOG(LS_INFO) << "[Debug SDP] AddCodec " << ec.dump(-1, ' ', false, json::error_handler_t::replace);
        extended["codecs"].push_back(std::move(ec));
        // The first matching local codec wins, so a remote codec is paired once.
        break;
      }
    }

    // Second pass: ties the repair codecs to each pair. lpt and rpt are references into ec and
    // stay valid, since the loop overwrites other members that already exist.
    for (auto& ec : extended["codecs"]) {
      const std::string kind = ec["kind"].is_string() ? ec["kind"].get<std::string>() : "";
      const json& lpt = ec["localPayloadType"];
      const json& rpt = ec["remotePayloadType"];
      // Writes both payload types or neither; one alone would promise a repair stream that the
      // other side cannot read.
      auto pair = [&](const json* l, const json* r, const char* lkey, const char* rkey) {
        if (l && r) {
          ec[lkey] = (*l)["preferredPayloadType"];
          ec[rkey] = (*r)["preferredPayloadType"];
        }
      };
      // RTX: an audio RTX codec serves every audio codec; a video one the codec its "apt" names.
      const json* lrtx = nullptr;
      // With VP8 as local 96 and remote 101, a local RTX 97 with apt 96 and a remote RTX 102 with
      // apt 101 give the pair 97 and 102. Without a remote partner both stay null.
      for (const json* c : local)
        if (codecIsRtx(*c) && HasPt(*c) &&
            ((mimeTypeKind(*c) == "audio" && kind == "audio") || (mimeTypeKind(*c) != "audio" && AptIs(*c, lpt)))) {
          lrtx = c;
          break;
        }
      if (lrtx)
        pair(lrtx, FirstRemotePartner(remote, codecIsRtx, rpt), "localRtxPayloadType", "remoteRtxPayloadType");
      // Takes the first local codec of the family without looking at apt. A null needKind skips
      // the kind test, as for FlexFEC and RQ-FEC, which are looked up for video pairs alone.
      auto firstLocal = [&](bool (*pred)(const json&), const char* needKind) -> const json* {
        for (const json* c : local)
          if (pred(*c) && HasPt(*c) && (!needKind || mimeTypeKind(*c) == needKind))
            return c;
        return nullptr;
      };
      if (kind == "video")
        pair(firstLocal(codecIsFlexFec, nullptr), FirstRemotePartner(remote, codecIsFlexFec, rpt),
             "localFlexFecPayloadType", "remoteFlexFecPayloadType");
      // RS-FEC is looked up for audio and video, so the local codec must be of the same kind as
      // the pair.
      pair(firstLocal(codecIsRsFec, kind.c_str()), FirstRemotePartner(remote, codecIsRsFec, rpt),
           "localRSFecPayloadType", "remoteRSFecPayloadType");
      if (kind == "video")
        pair(firstLocal(codecIsRqFec, nullptr), FirstRemotePartner(remote, codecIsRqFec, rpt),
             "localRQFecPayloadType", "remoteRQFecPayloadType");
    }

    const auto localExts = Objects(localCaps, "headerExtensions");
    for (const json* re : Objects(remoteCaps, "headerExtensions")) {
      if (!IsInt(Member(*re, "preferredId")) || !Member(*re, "uri") || !Member(*re, "kind"))
        continue;
      for (const json* le : localExts) {
        if (!SameMember(*le, *re, "kind") || !SameMember(*le, *re, "uri"))
          continue;
        // break, not continue: the first local extension with this kind and uri decides, and
        // without a usable id the remote one is left out.
        if (!IsInt(Member(*le, "preferredId")))
          break;
        const json* enc = Member(*le, "preferredEncrypt");
        // Ids work like payload types: with local id 3 and remote id 5, sendId is 3 and recvId is
        // 5.
        json ext = {{"kind", (*re)["kind"]},
                    {"uri", (*re)["uri"]},
                    {"sendId", (*le)["preferredId"]},
                    {"recvId", (*re)["preferredId"]},
                    {"encrypt", enc && enc->is_boolean() ? *enc : json(false)}};
        // The remote direction is seen from the server, so the one-way values are swapped: its
        // recvonly is our sendonly. An unknown text leaves direction out, and both readers below
        // then skip the extension.
        const json* dir = Member(*re, "direction");
        if (dir && dir->is_string()) {
          const std::string& d = dir->get_ref<const std::string&>();
          if (d == "sendrecv" || d == "inactive")
            ext["direction"] = d;
          else if (d == "recvonly")
            ext["direction"] = "sendonly";
          else if (d == "sendonly")
            ext["direction"] = "recvonly";
        }
        extended["headerExtensions"].push_back(std::move(ext));
        break;
      }
    }
  } catch (const std::exception& e) {
    // What was paired before the exception is still returned.
    Checker("getExtendedRtpCapabilities", errors).Fail(e.what());
  }
  return extended;
}

namespace {
bool NotNullInt(const json& o, const char* key) { return IsInt(Member(o, key)); }

// Builds the entry of a repair codec from a pair: its own payload type from ptKey, the protected
// one from aptKey. Local 97 and 96 give payload type 97 and apt 96. ptName also decides the form,
// as a capability entry carries kind and an RTP parameter entry does not. ec must have clockRate
// and both payload types, so callers check UsableCodec and the repair type first.
json AptEntry(const json& ec, const std::string& kind, const char* subtype, const char* ptKey, const char* aptKey,
              const char* ptName) {
  json e = {{"mimeType", kind + subtype},
            {ptName, ec[ptKey]},
            {"clockRate", ec["clockRate"]},
            {"parameters", {{"apt", static_cast<uint8_t>(ec[aptKey].get<int64_t>())}}},
            {"rtcpFeedback", json::array()}};
  if (std::string(ptName) == "preferredPayloadType")
    e["kind"] = kind;
  return e;
}

std::string KindOf(const json& o) {
  const json* k = Member(o, "kind");
  return k && k->is_string() ? k->get<std::string>() : std::string();
}

// Covers the members that the builders read with operator[], which needs them to exist on a const
// object.
bool UsableCodec(const json& ec) {
  return ec.is_object() && NotNullInt(ec, "localPayloadType") && NotNullInt(ec, "remotePayloadType") &&
         Member(ec, "mimeType") && (*Member(ec, "mimeType")).is_string() && Member(ec, "clockRate") &&
         Member(ec, "kind") && (*Member(ec, "kind")).is_string();
}
}  // namespace

json getRecvRtpCapabilities(const json& ext) {
  json caps = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  try {
    for (const json* ec : Objects(ext, "codecs")) {
      if (!UsableCodec(*ec))
        continue;
      const std::string kind = KindOf(*ec);
      // The server sends with its own numbers, so the remote payload type is announced, together
      // with the local parameters that say what can be decoded.
      json c = {{"mimeType", (*ec)["mimeType"]},
                {"kind", kind},
                {"preferredPayloadType", (*ec)["remotePayloadType"]},
                {"clockRate", (*ec)["clockRate"]},
                {"parameters", Member(*ec, "localParameters") ? (*ec)["localParameters"] : json::object()},
                {"rtcpFeedback", Member(*ec, "rtcpFeedback") ? (*ec)["rtcpFeedback"] : json::array()}};
      if (const json* ch = Member(*ec, "channels"))
        c["channels"] = *ch;
      caps["codecs"].push_back(std::move(c));
      const struct {
        const char* key;
        const char* subtype;
      } extras[] = {{"remoteRtxPayloadType", "/rtx"},
                    {"remoteFlexFecPayloadType", "/flexfec-03"},
                    {"remoteRSFecPayloadType", "/rs-fec"},
                    {"remoteRQFecPayloadType", "/rq-fec"}};
      // Lists each paired repair codec, whereas BuildSending settles on one kind of FEC.
      for (const auto& x : extras)
        if (NotNullInt(*ec, x.key))
          caps["codecs"].push_back(AptEntry(*ec, kind, x.subtype, x.key, "remotePayloadType", "preferredPayloadType"));
    }
    for (const json* he : Objects(ext, "headerExtensions")) {
      const json* dir = Member(*he, "direction");
      if (!dir || !dir->is_string() || (*dir != "sendrecv" && *dir != "recvonly"))
        continue;
      if (!Member(*he, "uri") || !Member(*he, "recvId"))
        continue;
      caps["headerExtensions"].push_back({{"kind", KindOf(*he)},
                                          {"uri", (*he)["uri"]},
                                          {"preferredId", (*he)["recvId"]},
                                          {"preferredEncrypt", Member(*he, "encrypt") ? (*he)["encrypt"] : json(false)},
                                          {"direction", *dir}});
    }
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("ortc", "getRecvRtpCapabilities", "%s", e.what());
  }
  return caps;
}

bool canSend(const std::string& kind, const json& ext) {
  // One pair of this kind is enough; its payload types are not looked at.
  for (const json* ec : Objects(ext, "codecs")) {
    const json* k = Member(*ec, "kind");
    if (k && k->is_string() && k->get_ref<const std::string&>() == kind)
      return true;
  }
  return false;
}

bool canReceive(json& rtpParameters, const json& ext, ValidationErrors* errors) {
  // Fills defaults into the caller's JSON and reports failures, but the answer rests on the
  // payload type below.
  validateRtpParameters(rtpParameters, errors);
  const json* codecs = Member(rtpParameters, "codecs");
  if (!codecs || codecs->empty())
    return false;
  // The first codec stands for the stream. Its payloadType is compared with the server's numbers:
  // 101 finds a pair whose remotePayloadType is 101. The number test keeps a null from equalling a
  // null.
  const json* pt = Member(*codecs->begin(), "payloadType");
  if (!pt || !pt->is_number())
    return false;
  for (const json* ec : Objects(ext, "codecs")) {
    const json* rpt = Member(*ec, "remotePayloadType");
    if (rpt && *rpt == *pt)
      return true;
  }
  return false;
}

json generateProbatorRtpParameters(const json& videoRtpParameters, ValidationErrors* errors) {
  // Works on a copy because validation writes defaults. The pointers taken from Objects below go
  // into this copy.
  json copy = videoRtpParameters;
  validateRtpParameters(copy, errors);
  json result = {{"mid", "probator"},
                 {"codecs", json::array()},
                 {"headerExtensions", json::array()},
                 {"encodings", json::array()},
                 {"rtcp", {{"cname", "probator"}}}};
  const json* codecs = Member(copy, "codecs");
  // The first codec is carried over, and of the extensions just the two for bandwidth estimation;
  // mid, cname and SSRC are fixed values and not those of the video.
  if (codecs && !codecs->empty())
    result["codecs"].push_back(*codecs->begin());
  for (const json* he : Objects(copy, "headerExtensions")) {
    const json* uri = Member(*he, "uri");
    if (uri && (*uri == kAbsSendTimeUri || *uri == kTransportCcUri))
      result["headerExtensions"].push_back(*he);
  }
  result["encodings"].push_back({{"ssrc", 1234u}});
  return result;
}

bool hasPreferredCodec(const std::string& kind, const json& ext, const std::string& preferCodec) {
  for (const json* ec : Objects(ext, "codecs")) {
    if (KindOf(*ec) != kind)
      continue;
    const json* mime = Member(*ec, "mimeType");
    // Compared with letter case, unlike in codecsMatch. An empty preference accepts the first
    // codec of the kind.
    if (preferCodec.empty() || (mime && mime->is_string() && mime->get_ref<const std::string&>() == preferCodec))
      return true;
  }
  return false;
}

namespace {
// Shared by both sending functions; remote switches the source of the codec parameters and nothing
// else. mid, encodings and rtcp are left empty here.
json BuildSending(const std::string& kind, const json& ext, const std::string& preferCodec, bool remote) {
  json params = {{"mid", nullptr},
                 {"codecs", json::array()},
                 {"headerExtensions", json::array()},
                 {"encodings", json::array()},
                 {"rtcp", json::object()}};
  // A preference that no codec of the kind meets is dropped, so the first usable codec is taken
  // instead of none.
  const std::string preferred = (!preferCodec.empty() && hasPreferredCodec(kind, ext, preferCodec)) ? preferCodec : "";
  for (const json* ec : Objects(ext, "codecs")) {
    if (KindOf(*ec) != kind || !UsableCodec(*ec))
      continue;
    if (!preferred.empty() && (*ec)["mimeType"] != preferred)
      continue;
    const char* paramsKey = remote ? "remoteParameters" : "localParameters";
    // The local payload type stands in the remote variant too, since the packets carry the
    // sender's numbers.
    json c = {{"mimeType", (*ec)["mimeType"]},
              {"payloadType", (*ec)["localPayloadType"]},
              {"clockRate", (*ec)["clockRate"]},
              {"parameters", Member(*ec, paramsKey) ? (*ec)[paramsKey] : json::object()},
              {"rtcpFeedback", Member(*ec, "rtcpFeedback") ? (*ec)["rtcpFeedback"] : json::array()}};
    if (const json* ch = Member(*ec, "channels"))
      c["channels"] = *ch;
    params["codecs"].push_back(std::move(c));
    if (NotNullInt(*ec, "localRtxPayloadType"))
      params["codecs"].push_back(AptEntry(*ec, kind, "/rtx", "localRtxPayloadType", "localPayloadType", "payloadType"));
    // At most one FEC codec goes out, in the order RQ-FEC, RS-FEC, FlexFEC; RTX above is
    // independent of it.
    if (NotNullInt(*ec, "localRQFecPayloadType"))
      params["codecs"].push_back(AptEntry(*ec, kind, "/rq-fec", "localRQFecPayloadType", "localPayloadType", "payloadType"));
    else if (NotNullInt(*ec, "localRSFecPayloadType"))
      params["codecs"].push_back(AptEntry(*ec, kind, "/rs-fec", "localRSFecPayloadType", "localPayloadType", "payloadType"));
    else if (NotNullInt(*ec, "localFlexFecPayloadType"))
      params["codecs"].push_back(
          AptEntry(*ec, kind, "/flexfec-03", "localFlexFecPayloadType", "localPayloadType", "payloadType"));
    // Ends the search after one media codec and its repair codecs.
    break;
  }
  for (const json* he : Objects(ext, "headerExtensions")) {
    // The mirror of the receive side: sendrecv and sendonly pass, and the id is the local sendId.
    const json* dir = Member(*he, "direction");
    if (KindOf(*he) != kind || !dir || (*dir != "sendrecv" && *dir != "sendonly"))
      continue;
    if (!Member(*he, "uri") || !Member(*he, "sendId"))
      continue;
    params["headerExtensions"].push_back({{"uri", (*he)["uri"]},
                                          {"id", (*he)["sendId"]},
                                          {"encrypt", Member(*he, "encrypt") ? (*he)["encrypt"] : json(false)},
                                          {"parameters", json::object()}});
  }
  return params;
}
}  // namespace

json getSendingRtpParameters(const std::string& kind, const json& ext, const std::string& preferCodec) {
  try {
    json params = BuildSending(kind, ext, preferCodec, false);
    // The dump walks the whole JSON, so it is made just when the debug level is on.
    if (Logger::Enabled(Logger::LogLevel::LOG_DEBUG)) {
      const std::string text = params.dump(-1, ' ', false, json::error_handler_t::replace);
      SFU_LOG_DEBUG("ortc", "getSendingRtpParameters", "[Debug SDP] %s getSendingRtpParameters :%s\n", kind.c_str(),
                    text.c_str());
    }
    return params;
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("ortc", "getSendingRtpParameters", "%s", e.what());
    // On failure the caller gets an empty object, without the codecs or encodings members of a
    // normal result.
    return json::object();
  }
}

json getSendingRemoteRtpParameters(const std::string& kind, const json& ext, const std::string& preferCodec) {
  try {
    json params = BuildSending(kind, ext, preferCodec, true);
    // Keeps one kind of bandwidth feedback. With the transport-wide extension, goog-remb is
    // removed; with abs-send-time alone, transport-cc is removed; with neither, both go.
    bool hasTcc = false, hasAbs = false;
    for (const auto& he : params["headerExtensions"]) {
      hasTcc = hasTcc || he["uri"] == kTransportCcUri;
      hasAbs = hasAbs || he["uri"] == kAbsSendTimeUri;
    }
    for (auto& codec : params["codecs"]) {
      // Built anew because erasing from an array while walking it would upset the loop. An entry
      // without a type is kept.
      json kept = json::array();
      for (const auto& fb : codec["rtcpFeedback"]) {
        const json* type = Member(fb, "type");
        const bool remb = type && *type == "goog-remb";
        const bool tcc = type && *type == "transport-cc";
        if ((hasTcc && remb) || (!hasTcc && hasAbs && tcc) || (!hasTcc && !hasAbs && (remb || tcc)))
          continue;
        kept.push_back(fb);
      }
      codec["rtcpFeedback"] = std::move(kept);
    }
    return params;
  } catch (const std::exception& e) {
    SFU_LOG_ERROR("ortc", "getSendingRemoteRtpParameters", "%s", e.what());
    return json::object();
  }
}

}  // namespace ortc
}  // namespace sfuclient
