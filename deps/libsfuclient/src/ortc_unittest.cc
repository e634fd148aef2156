/*
 * Checks the ortc functions mostly by running tables of small JSON documents through them and
 * comparing the results with expected documents and reason texts. The first group pins the
 * in-place contract of the checks: a document is normalised, broken rules are appended in order,
 * and the return value is true only when none was added. Later groups pair a local with a remote
 * capability document and feed the result to the functions that derive receiving and sending
 * parameters, so an error in pairing also shows up there. The tests build their own documents, but
 * the one that listens to the log swaps the handler of the shared Logger and has to put it back.
 * The last test feeds in values of the wrong JSON kind, where the only demand is that nothing
 * throws.
 */
#include "ortc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logger.h"

namespace sfuclient {
namespace ortc {
namespace {

using json = nlohmann::json;

// Keeps just the reason texts, in order, so one vector comparison covers which rules broke, how
// many and in what sequence. Operation names are dropped and need a check of their own.
std::vector<std::string> Reasons(const ValidationErrors& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors)
    out.push_back(e.reason);
  return out;
}

// Log handler that keeps a copy of each line, so the text can still be compared after the logging
// call has returned.
class Recorder : public Logger::LogHandlerInterface {
 public:
  // Builds the string from pointer and length, so it does not depend on a terminating zero in the
  // payload.
  void OnLog(Logger::LogLevel, const char* payload, size_t len) override { lines.emplace_back(payload, len); }
  std::vector<std::string> lines;
};

// Pins how codec defaults follow the kind, which is cut from the mimeType with its letter case
// kept. Plain "audio" without channels gains channels 1, while "AUDIO/opus" gets kind "AUDIO",
// does not count as audio and loses its channels 2. For "audio/" the mimeType rule breaks, yet the
// kind "video" is still overwritten with "" and the other defaults are filled in, so a broken rule
// does not stop the normalising.
TEST(OrtcValidate, NormalisesCodecCapabilities) {
  struct Case {
    json in;
    json want;
    std::vector<std::string> reasons;
  } cases[] = {
      {json::object(), {{"codecs", json::array()}, {"headerExtensions", json::array()}}, {}},
      {{{"codecs", {{{"mimeType", "audio/opus"}, {"clockRate", 48000}}}}},
       {{"codecs",
         {{{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"kind", "audio"}, {"channels", 1},
           {"parameters", json::object()}, {"rtcpFeedback", json::array()}}}},
        {"headerExtensions", json::array()}},
       {}},
      {{{"codecs", {{{"mimeType", "AUDIO/opus"}, {"clockRate", 48000}, {"channels", 2}}}}},
       {{"codecs",
         {{{"mimeType", "AUDIO/opus"}, {"clockRate", 48000}, {"kind", "AUDIO"}, {"parameters", json::object()},
           {"rtcpFeedback", json::array()}}}},
        {"headerExtensions", json::array()}},
       {}},
      {{{"codecs", {{{"mimeType", "audio/"}, {"clockRate", 8000}, {"kind", "video"}}}}},
       {{"codecs",
         {{{"mimeType", "audio/"}, {"clockRate", 8000}, {"kind", ""}, {"parameters", json::object()},
           {"rtcpFeedback", json::array()}}}},
        {"headerExtensions", json::array()}},
       {"invalid codec.mimeType"}},
  };
  // The reference is not const because the check rewrites c.in, which then serves as the actual
  // value.
  for (auto& c : cases) {
    ValidationErrors errors;
    const bool ok = validateRtpCapabilities(c.in, &errors);
    // nlohmann::json compares numbers by value across its signed, unsigned and float kinds, so an
    // expected 1 also matches a stored 1u. A change of number kind alone would not be noticed
    // here.
    EXPECT_EQ(c.in, c.want) << c.in.dump();
    EXPECT_EQ(Reasons(errors), c.reasons);
    // Ties the return value to the error list: true exactly when no reason was expected.
    EXPECT_EQ(ok, c.reasons.empty());
  }
}

// One document can break several rules, and each is expected in order. An apt of true fails twice,
// as a value no codec parameter may have and as a non-integer apt, while the text "96" fails only
// the apt rule. A codecs value of "x" is reported as a bad list and then as a bad codec, because
// iterating over a scalar json value visits the scalar itself once.
TEST(OrtcValidate, ReportsEachBrokenRule) {
  struct Case {
    // Default arguments do not carry over to a function pointer, so the error list has to be
    // passed explicitly in the loop below.
    bool (*check)(json&, ValidationErrors*);
    // The number kind matters in these inputs: an int literal makes a signed json number and a u
    // suffix an unsigned one. ICE candidate priority has to be unsigned, so it is written 1u where
    // it should pass. Letter case is free for some values, such as protocol "TCP", type "Relay"
    // and role "Client", but not for a header extension's kind, where "Audio" is refused.
    json in;
    std::vector<std::string> reasons;
  } cases[] = {
      {validateRtpCodecParameters,
       {{"mimeType", "video/VP8"}, {"payloadType", 96}, {"clockRate", 90000}, {"parameters", {{"apt", true}}}},
       {"invalid codec parameter", "invalid codec apt parameter"}},
      {validateRtpCodecParameters,
       {{"mimeType", "video/rtx"}, {"payloadType", 97}, {"clockRate", 90000}, {"parameters", {{"apt", "96"}}}},
       {"invalid codec apt parameter"}},
      {validateRtpHeaderExtensionParameters, {{"uri", "u"}, {"id", 1}, {"parameters", {{"x", nullptr}}}},
       {"invalid header extension parameter"}},
      {validateRtpHeaderExtension, {{"uri", "u"}, {"preferredId", 1}, {"kind", "Audio"}, {"direction", 3}},
       {"invalid ext.kind", "invalid ext.direction"}},
      {validateRtpParameters, {{"mid", ""}, {"codecs", json::array()}}, {"params.mid is not a string"}},
      {validateRtpParameters, json::array(), {"params is not an object"}},
      {validateRtpParameters, {{"codecs", "x"}}, {"missing params.codecs", "codec is not an object"}},
      {validateRtpEncodingParameters, {{"rtx", json::object()}}, {"missing encoding.rtx.ssrc"}},
      {validateRtcpParameters, {{"cname", 5}}, {"invalid rtcp.cname"}},
      {validateSctpStreamParameters, {{"streamId", 1}, {"maxPacketLifeTime", 10}, {"maxRetransmits", 3}},
       {"cannot provide both maxPacketLifeTime and maxRetransmits"}},
      {validateSctpStreamParameters, {{"streamId", 1}, {"ordered", true}, {"maxPacketLifeTime", 1000}},
       {"cannot be ordered with maxPacketLifeTime or maxRetransmits"}},
      {validateSctpParameters, {{"port", 5000}, {"OS", 1}, {"MIS", 1}, {"maxMessageSize", 1.5}},
       {"missing params.maxMessageSize"}},
      {validateIceParameters, {{"usernameFragment", "u"}, {"password", ""}}, {"missing params.password"}},
      {validateIceCandidate,
       {{"foundation", "f"}, {"priority", -1}, {"ip", "127.0.0.1"}, {"protocol", "TCP"}, {"port", 1u},
        {"type", "srflx6"}},
       {"missing params.priority", "invalid params.type"}},
      {validateIceCandidate,
       {{"foundation", "f"}, {"priority", 1u}, {"ip", "127.0.0.1"}, {"protocol", ""}, {"port", 1u}, {"type", "Relay"}},
       {"missing params.protocol", "invalid params.protocol"}},
      {validateDtlsParameters, {{"role", "actpass"}, {"fingerprints", json::array()}},
       {"invalid params.role", "missing params.fingerprints"}},
      {validateDtlsParameters, {{"role", "Client"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AB"}}}}},
       {}},
      {validateProducerCodecOptions, {{"opusMaxPlaybackRate", 48000.0}, {"opusPtime", 20}},
       {"invalid params.opusMaxPlaybackRate"}},
      {validateSctpCapabilities, {{"numStreams", {{"OS", 1}}}}, {"missing numStreams.MIS"}},
  };
  for (auto& c : cases) {
    ValidationErrors errors;
    // Copied first because the check may change c.in, and a failure message should show the
    // document as it was given.
    const json before = c.in;
    EXPECT_EQ(c.check(c.in, &errors), c.reasons.empty()) << before.dump();
    EXPECT_EQ(Reasons(errors), c.reasons) << before.dump();
  }
}

// What each check writes back into the document, next to the rules it reports.
TEST(OrtcValidate, NormalisesInPlace) {
  // The direction a header extension receives when it names none.
  const json kSendRecv = "sendrecv";
  // The expected document is complete for failing cases too, so a case also proves what a check
  // leaves alone. Several cases share one check, hence the name.
  struct Case {
    const char* name;
    bool (*check)(json&, ValidationErrors*);
    // Wrong types are treated in two ways. Some optional values are silently replaced by their
    // default: channels "2" becomes 1, dtx 1 becomes false and reducedSize "no" becomes true.
    // Others stay as they are and are reported, such as preferredEncrypt "yes" or a signed
    // candidate priority.
    json in;
    // For SCTP streams the expected ordered value depends on what was given. With neither limit it
    // becomes true; with maxRetransmits 3 alone it becomes false. An explicit true next to a
    // lifetime of 1000 is kept but reported as a conflict, and a text value counts as not given,
    // so it ends up true without an error.
    json want;
    std::vector<std::string> reasons;
  } cases[] = {
      {"video loses channels", validateRtpCodecCapability,
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"channels", 2}},
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"kind", "video"}, {"parameters", json::object()},
        {"rtcpFeedback", json::array()}},
       {}},
      {"audio text channels become 1", validateRtpCodecCapability,
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", "2"}},
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"kind", "audio"}, {"channels", 1},
        {"parameters", json::object()}, {"rtcpFeedback", json::array()}},
       {}},
      {"kind follows the mimeType", validateRtpCodecCapability,
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"kind", "video"}, {"channels", 2}},
       {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"kind", "audio"}, {"channels", 2},
        {"parameters", json::object()}, {"rtcpFeedback", json::array()}},
       {}},
      {"null parameter passes in a codec", validateRtpCodecCapability,
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"parameters", {{"x-google", nullptr}}}},
       {{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"kind", "video"}, {"parameters", {{"x-google", nullptr}}},
        {"rtcpFeedback", json::array()}},
       {}},
      {"null apt does not", validateRtpCodecCapability,
       {{"mimeType", "video/rtx"}, {"clockRate", 90000}, {"parameters", {{"apt", nullptr}}}},
       {{"mimeType", "video/rtx"}, {"clockRate", 90000}, {"kind", "video"}, {"parameters", {{"apt", nullptr}}},
        {"rtcpFeedback", json::array()}},
       {"invalid codec apt parameter"}},
      {"feedback gains an empty parameter", validateRtcpFeedback, {{"type", "nack"}},
       {{"type", "nack"}, {"parameter", ""}}, {}},
      {"numeric feedback parameter replaced", validateRtcpFeedback, {{"type", "nack"}, {"parameter", 3}},
       {{"type", "nack"}, {"parameter", ""}}, {}},
      {"header extension defaults", validateRtpHeaderExtension, {{"uri", "urn:x"}, {"preferredId", 1}},
       {{"uri", "urn:x"}, {"preferredId", 1}, {"kind", ""}, {"preferredEncrypt", false}, {"direction", kSendRecv}},
       {}},
      {"unusual direction text passes", validateRtpHeaderExtension,
       {{"uri", "urn:x"}, {"preferredId", 1}, {"kind", "audio"}, {"direction", "sideways"}},
       {{"uri", "urn:x"}, {"preferredId", 1}, {"kind", "audio"}, {"preferredEncrypt", false},
        {"direction", "sideways"}},
       {}},
      {"text preferredEncrypt stays", validateRtpHeaderExtension,
       {{"uri", "urn:x"}, {"preferredId", 1}, {"kind", "video"}, {"preferredEncrypt", "yes"}},
       {{"uri", "urn:x"}, {"preferredId", 1}, {"kind", "video"}, {"preferredEncrypt", "yes"},
        {"direction", kSendRecv}},
       {"invalid ext.preferredEncrypt"}},
      {"parameters gain encodings and rtcp", validateRtpParameters, {{"codecs", json::array()}},
       {{"codecs", json::array()},
        {"headerExtensions", json::array()},
        {"encodings", json::array()},
        {"rtcp", {{"reducedSize", true}}}},
       {}},
      {"empty encoding gains dtx", validateRtpEncodingParameters, json::object(), {{"dtx", false}}, {}},
      {"numeric dtx replaced", validateRtpEncodingParameters, {{"dtx", 1}}, {{"dtx", false}}, {}},
      {"text reducedSize replaced", validateRtcpParameters, {{"reducedSize", "no"}}, {{"reducedSize", true}}, {}},
      {"stream defaults", validateSctpStreamParameters, {{"streamId", 1}},
       {{"streamId", 1}, {"ordered", true}, {"maxPacketLifeTime", 0u}, {"maxRetransmits", 0u}, {"priority", ""},
        {"label", ""}, {"protocol", ""}},
       {}},
      {"retransmits make it unordered", validateSctpStreamParameters, {{"streamId", 1}, {"maxRetransmits", 3u}},
       {{"streamId", 1}, {"ordered", false}, {"maxPacketLifeTime", 0u}, {"maxRetransmits", 3u}, {"priority", ""},
        {"label", ""}, {"protocol", ""}},
       {}},
      {"ordered with a lifetime", validateSctpStreamParameters,
       {{"streamId", 1}, {"ordered", true}, {"maxPacketLifeTime", 1000u}},
       {{"streamId", 1}, {"ordered", true}, {"maxPacketLifeTime", 1000u}, {"maxRetransmits", 0u},
        {"priority", ""}, {"label", ""}, {"protocol", ""}},
       {"cannot be ordered with maxPacketLifeTime or maxRetransmits"}},
      {"both limits, no ordered", validateSctpStreamParameters,
       {{"streamId", 1}, {"maxPacketLifeTime", 10u}, {"maxRetransmits", 3u}},
       {{"streamId", 1}, {"ordered", false}, {"maxPacketLifeTime", 10u}, {"maxRetransmits", 3u},
        {"priority", ""}, {"label", ""}, {"protocol", ""}},
       {"cannot provide both maxPacketLifeTime and maxRetransmits"}},
      {"text ordered counts as not given", validateSctpStreamParameters, {{"streamId", 1}, {"ordered", "true"}},
       {{"streamId", 1}, {"ordered", true}, {"maxPacketLifeTime", 0u}, {"maxRetransmits", 0u}, {"priority", ""},
        {"label", ""}, {"protocol", ""}},
       {}},
      {"ice gains iceLite", validateIceParameters, {{"usernameFragment", "u"}, {"password", "p"}},
       {{"usernameFragment", "u"}, {"password", "p"}, {"iceLite", false}}, {}},
      {"relay candidate passes", validateIceCandidate,
       {{"foundation", "f"}, {"priority", 1u}, {"ip", "127.0.0.1"}, {"protocol", "udp"}, {"port", 1u},
        {"type", "relay"}},
       {{"foundation", "f"}, {"priority", 1u}, {"ip", "127.0.0.1"}, {"protocol", "udp"}, {"port", 1u},
        {"type", "relay"}},
       {}},
      {"signed priority refused", validateIceCandidate,
       {{"foundation", "f"}, {"priority", 1}, {"ip", "127.0.0.1"}, {"protocol", "udp"}, {"port", 1u},
        {"type", "host"}},
       {{"foundation", "f"}, {"priority", 1}, {"ip", "127.0.0.1"}, {"protocol", "udp"}, {"port", 1u},
        {"type", "host"}},
       {"missing params.priority"}},
      {"negative playback rate", validateProducerCodecOptions, {{"opusMaxPlaybackRate", -1}},
       {{"opusMaxPlaybackRate", -1}}, {"invalid params.opusMaxPlaybackRate"}},
      {"playback rate and ptime pass", validateProducerCodecOptions,
       {{"opusMaxPlaybackRate", 48000u}, {"opusPtime", 20u}}, {{"opusMaxPlaybackRate", 48000u}, {"opusPtime", 20u}},
       {}},
      {"float message size writes nothing", validateSctpParameters,
       {{"port", 5000u}, {"OS", 1u}, {"MIS", 1u}, {"maxMessageSize", 1.5}},
       {{"port", 5000u}, {"OS", 1u}, {"MIS", 1u}, {"maxMessageSize", 1.5}}, {"missing params.maxMessageSize"}},
  };
  for (auto& c : cases) {
    // Adds the case name to each failure raised in this pass of the loop.
    SCOPED_TRACE(c.name);
    ValidationErrors errors;
    EXPECT_EQ(c.check(c.in, &errors), c.reasons.empty());
    EXPECT_EQ(c.in, c.want) << c.in.dump();
    EXPECT_EQ(Reasons(errors), c.reasons);
  }
}

// A limit of the wrong type still counts as given when ordered is derived: the text "3" is
// replaced by 0, yet ordered becomes false, whereas with no limit at all it would be true. The
// call also covers leaving out the error list.
TEST(OrtcValidate, StreamParametersDefaults) {
  json p = {{"streamId", 1}, {"maxRetransmits", "3"}};
  EXPECT_TRUE(validateSctpStreamParameters(p));
  EXPECT_EQ(p, (json{{"streamId", 1}, {"ordered", false}, {"maxPacketLifeTime", 0u}, {"maxRetransmits", 0u},
                     {"priority", ""}, {"label", ""}, {"protocol", ""}}));
}

// The same failure must arrive twice, as a log line and as an entry in the caller's list.
TEST(OrtcValidate, FailureReachesLogAndCallerByDefault) {
  Recorder rec;
  Logger::SetHandler(&rec);
  json caps = {{"codecs", 5}};
  ValidationErrors errors;
  EXPECT_FALSE(validateRtpCapabilities(caps, &errors));
  // Detached before the first ASSERT, since a failing ASSERT leaves the function at once and rec
  // is destroyed with it.
  Logger::SetHandler(nullptr);
  ASSERT_FALSE(rec.lines.empty());
  // The whole line is compared, with level, operation and reason, so rewording the message breaks
  // this test. In spite of the word "throwing", the failure is reported through the return value.
  // Only the first line is looked at, so later reasons for the same document do not matter.
  EXPECT_EQ(rec.lines[0], "[ERROR] ortc::validateRtpCapabilities() | throwing SfuClientTypeError: caps.codecs is not an array");
  ASSERT_FALSE(errors.empty());
  // The operation is the bare function name, without the namespace and parentheses seen in the log
  // line.
  EXPECT_EQ(errors[0].operation, "validateRtpCapabilities");
}

// Pins how the probes match a mimeType. The part before the slash is case-sensitive and the part
// after it is not: "audio/RTX" counts, "Audio/rtx" does not. The whole name has to match, so
// "audio/rs-fec-2" is no FEC codec, and an entry whose mimeType is a number is skipped.
TEST(OrtcProbes, Table) {
  struct Case {
    json codecs;
    bool rtx, fec;
    // Expected bit set of the FEC kinds found among the video codecs: flexfec (1) together with
    // rq-fec (4) gives 5. An audio/rs-fec entry adds nothing here.
    uint16_t video;
  } cases[] = {
      {{{{"mimeType", "audio/opus"}}, {{"mimeType", "audio/rtx"}}}, true, false, 0},
      {{{{"mimeType", "video/rtx"}}}, false, false, 0},
      {{{{"mimeType", "audio/RTX"}}}, true, false, 0},
      {{{{"mimeType", "Audio/rtx"}}}, false, false, 0},
      {{{{"mimeType", "audio/rs-fec"}}}, false, true, 0},
      {{{{"mimeType", "audio/rs-fec-2"}}}, false, false, 0},
      {{{{"mimeType", "video/flexfec-03"}}, {{"mimeType", "video/rq-fec"}}}, false, false, 5},
      {{{{"mimeType", "video/rs-fec"}}, {{"mimeType", 7}}}, false, false, 2},
      {json::array(), false, false, 0},
  };
  for (const auto& c : cases) {
    const json caps = {{"codecs", c.codecs}};
    ValidationErrors errors;
    EXPECT_EQ(RtpCapabilitiesIsSupportAudioRtx(caps, &errors), c.rtx) << c.codecs.dump();
    EXPECT_EQ(RtpCapabilitiesIsSupportAudioFec(caps, &errors), c.fec) << c.codecs.dump();
    EXPECT_EQ(RtpCapabilitiesGetVideoFecType(caps, &errors), c.video) << c.codecs.dump();
    // A probe that finds nothing, an empty list or a numeric mimeType is not an error; only a
    // missing list is, as checked below.
    EXPECT_TRUE(errors.empty());
  }
  ValidationErrors errors;
  EXPECT_FALSE(RtpCapabilitiesIsSupportAudioRtx(json::object(), &errors));
  // The reason is compared literally, so its wording has to stay as it is in the implementation.
  EXPECT_EQ(Reasons(errors), std::vector<std::string>{"caps.codecs is not find"});
}

// Each id is three hex bytes: profile, constraint flags and level_idc. Levels 0x34 (52) and 0x1f
// (31) stand for 5.2 and 3.1, so without asymmetry "640c34" against "640c1f" answers "640c1f", and
// with it the local "640c34" stays. For the baseline family, level_idc 11 with the 0x10 constraint
// bit set means 1b: "42f00b" ranks as 105, below "42e00b" at 110. An empty text, non-hex digits
// and the unknown level 0xff all give no answer.
TEST(OrtcH264, ProfileLevelIds) {
  struct Case {
    const char* local;
    const char* remote;
    bool asym;
    const char* answer;  // nullptr: no match
  } cases[] = {
      {"640c34", "640c1f", false, "640c1f"},
      {"640c34", "640c1f", true, "640c34"},
      {"42e01f", "640c1f", false, nullptr},
      {"42e01f", "42e01f", false, "42e01f"},
      {"42e00b", "42f00b", false, "42f00b"},  // level 1.1 against 1b: 1b is lower
      {"42f00b", "42e00a", false, "42e00a"},  // 1b against level 1
      {"42f00b", "42e01f", false, "42f00b"},
      {"64000b", "640009", false, "640009"},  // high profile 1b is level_idc 9
      {"4d001f", "4d0028", false, "4d001f"},
      {"", "42e01f", false, nullptr},
      {"42e0zz", "42e01f", false, nullptr},
      {"42e0ff", "42e01f", false, nullptr},
  };
  for (const auto& c : cases) {
    std::string answer;
    const bool ok = h264::GenerateAnswerProfileLevelId(c.local, c.remote, c.asym, &answer);
    EXPECT_EQ(ok, c.answer != nullptr) << c.local << " " << c.remote;
    // Both conditions are needed: answer only means something after success, and comparing a
    // std::string with a null char pointer is undefined.
    if (ok && c.answer) {
      EXPECT_EQ(answer, c.answer) << c.local << " " << c.remote;
    }
  }
}

// Leaves out kind, channels and rtcpFeedback on purpose, since validation inside
// getExtendedRtpCapabilities derives or fills them in.
json Codec(const char* mime, int pt, int clock, json params = json::object()) {
  return {{"mimeType", mime}, {"preferredPayloadType", pt}, {"clockRate", clock}, {"parameters", params}};
}

// Local side with one audio codec and a VP8 group: rtx 97 and flexfec 98 both point at VP8 through
// apt 96. It is returned by value because the pairing normalises its inputs, so each test needs
// its own copy.
json VideoPairs() {
  json local = {{"codecs",
                 {Codec("audio/opus", 111, 48000), Codec("video/VP8", 96, 90000),
                  Codec("video/rtx", 97, 90000, {{"apt", 96}}), Codec("video/flexfec-03", 98, 90000, {{"apt", 96}})}}};
  return local;
}

// The remote document holds the same four codecs under other numbers, so each later check shows
// which side's payload types a result uses.
TEST(OrtcExtended, PairsRtxAndFlexFec) {
  json local = VideoPairs();
  json remote = {{"codecs",
                  {Codec("audio/opus", 100, 48000), Codec("video/VP8", 101, 90000),
                   Codec("video/rtx", 102, 90000, {{"apt", 101}}),
                   Codec("video/flexfec-03", 103, 90000, {{"apt", 101}})}}};
  const json ext = getExtendedRtpCapabilities(local, remote);
  // Four codecs on each side give two entries, because rtx and flexfec become payload type fields
  // of the VP8 entry they protect rather than entries of their own.
  ASSERT_EQ(ext["codecs"].size(), 2u);
  const json& opus = ext["codecs"][0];
  EXPECT_EQ(opus["mimeType"], "audio/opus");
  // An absent partner is stored as null instead of being left out. Code that reads these keys
  // through a const json relies on that, as operator[] on a const object requires the key to
  // exist.
  EXPECT_TRUE(opus["localRtxPayloadType"].is_null());
  EXPECT_TRUE(opus["remoteFlexFecPayloadType"].is_null());
  const json& vp8 = ext["codecs"][1];
  EXPECT_EQ(vp8["localPayloadType"], 96);
  EXPECT_EQ(vp8["remotePayloadType"], 101);
  EXPECT_EQ(vp8["localRtxPayloadType"], 97);
  EXPECT_EQ(vp8["remoteRtxPayloadType"], 102);
  EXPECT_EQ(vp8["localFlexFecPayloadType"], 98);
  EXPECT_EQ(vp8["remoteFlexFecPayloadType"], 103);
  EXPECT_TRUE(vp8["localRSFecPayloadType"].is_null());

  // The receiving side unfolds the pairs again, opus, VP8, rtx and flexfec, and numbers them with
  // the remote payload types.
  const json recv = getRecvRtpCapabilities(ext);
  ASSERT_EQ(recv["codecs"].size(), 4u);
  EXPECT_EQ(recv["codecs"][1]["preferredPayloadType"], 101);
  // apt has to be renumbered along with the codec: it is 101, VP8's remote payload type, not the
  // local 96.
  EXPECT_EQ(recv["codecs"][2],
            (json{{"mimeType", "video/rtx"}, {"kind", "video"}, {"preferredPayloadType", 102}, {"clockRate", 90000},
                  {"parameters", {{"apt", 101}}}, {"rtcpFeedback", json::array()}}));
  EXPECT_EQ(recv["codecs"][3]["mimeType"], "video/flexfec-03");
  EXPECT_EQ(recv["codecs"][3]["preferredPayloadType"], 103);

  // Sending parameters carry the local numbers and cover one media codec of the requested kind
  // with its rtx and FEC, so opus is missing and three codecs remain.
  const json send = getSendingRtpParameters("video", ext, "");
  ASSERT_EQ(send["codecs"].size(), 3u);
  EXPECT_EQ(send["codecs"][0]["payloadType"], 96);
  EXPECT_EQ(send["codecs"][1]["parameters"], (json{{"apt", 96}}));
  EXPECT_EQ(send["codecs"][2]["mimeType"], "video/flexfec-03");
  // mid is present but null in the generated parameters.
  EXPECT_TRUE(send["mid"].is_null());
  EXPECT_TRUE(canSend("audio", ext));
  // The kind is compared with its letter case, so "Audio" finds nothing although an audio codec
  // was negotiated.
  EXPECT_FALSE(canSend("Audio", ext));
}

// The remote offers rtx only. An rtx codec is not paired as media, and without a matched VP8 there
// is no entry to attach it to.
TEST(OrtcExtended, OnlyRtxAndFecGivesNothing) {
  json local = VideoPairs();
  json remote = {{"codecs", {Codec("video/rtx", 102, 90000, {{"apt", 101}})}}};
  EXPECT_TRUE(getExtendedRtpCapabilities(local, remote)["codecs"].empty());
}

// One local codec meets two remote ones that differ only in level. Remote 100 (3.1) negotiates
// down to "640c1f" and remote 101 (5.2) keeps "640c34", while 102 is left out because its
// packetization-mode 0 differs from the local 1.
TEST(OrtcExtended, H264MatchLeavesLocalUntouchedAndIsOrderIndependent) {
  const json localH264 = Codec("video/H264", 125, 90000, {{"packetization-mode", 1}, {"profile-level-id", "640c34"}});
  json local = {{"codecs", {localH264}}};
  json remote = {{"codecs",
                  {Codec("video/H264", 100, 90000, {{"packetization-mode", 1}, {"profile-level-id", "640c1f"}}),
                   Codec("video/H264", 101, 90000, {{"packetization-mode", 1}, {"profile-level-id", "640c34"}}),
                   Codec("video/H264", 102, 90000, {{"packetization-mode", 0}, {"profile-level-id", "640c34"}})}}};
  const json ext = getExtendedRtpCapabilities(local, remote);
  ASSERT_EQ(ext["codecs"].size(), 2u);
  EXPECT_EQ(ext["codecs"][0]["localParameters"]["profile-level-id"], "640c1f");
  EXPECT_EQ(ext["codecs"][1]["localParameters"]["profile-level-id"], "640c34");
  // Writing the negotiated id back into the local codec would lower it to 3.1 after the first
  // match, and the second match would then wrongly come out as 3.1 as well.
  EXPECT_EQ(local["codecs"][0]["parameters"]["profile-level-id"], "640c34");

  // The remote side keeps its own parameters in the remote twin of the sending parameters.
  const json sendRemote = getSendingRemoteRtpParameters("video", ext, "");
  EXPECT_EQ(sendRemote["codecs"][0]["parameters"]["profile-level-id"], "640c1f");
  // Only the codec parameters come from the remote side here; the payload type is still the local
  // one, 125.
  EXPECT_EQ(sendRemote["codecs"][0]["payloadType"], 125);

  json local2 = {{"codecs", {localH264}}};
  // Same two remote codecs in reverse order. The results must swap places and otherwise stay
  // equal, which fails if one match influences the next.
  json remote2 = {{"codecs", {remote["codecs"][1], remote["codecs"][0]}}};
  const json ext2 = getExtendedRtpCapabilities(local2, remote2);
  ASSERT_EQ(ext2["codecs"].size(), 2u);
  EXPECT_EQ(ext2["codecs"][0]["localParameters"]["profile-level-id"], "640c34");
  EXPECT_EQ(ext2["codecs"][1]["localParameters"]["profile-level-id"], "640c1f");
}

// Only the remote entries carry a direction. The result is seen from this device, so remote
// "recvonly" turns into "sendonly" and the other way round, while "inactive" and "sendrecv" stay
// the same.
TEST(OrtcExtended, HeaderExtensionDirections) {
  json local = {{"headerExtensions", json::array()}};
  json remote = {{"headerExtensions", json::array()}};
  const char* dirs[] = {"recvonly", "sendonly", "inactive", "sendrecv", "both"};
  int id = 1;
  for (const char* d : dirs) {
    const std::string uri = std::string("urn:x:") + d;
    local["headerExtensions"].push_back({{"kind", "video"}, {"uri", uri}, {"preferredId", id}});
    // Remote ids are the local ones plus 10, so the checks below can tell sendId (local, 1) from
    // recvId (remote, 11).
    remote["headerExtensions"].push_back({{"kind", "video"}, {"uri", uri}, {"preferredId", id + 10}, {"direction", d}});
    ++id;
  }
  const json ext = getExtendedRtpCapabilities(local, remote);
  ASSERT_EQ(ext["headerExtensions"].size(), 5u);
  EXPECT_EQ(ext["headerExtensions"][0]["direction"], "sendonly");
  EXPECT_EQ(ext["headerExtensions"][1]["direction"], "recvonly");
  EXPECT_EQ(ext["headerExtensions"][2]["direction"], "inactive");
  EXPECT_EQ(ext["headerExtensions"][3]["direction"], "sendrecv");
  // An unknown direction such as "both" keeps its entry but gets no direction key, so code reading
  // the result has to allow for the key being absent.
  EXPECT_FALSE(ext["headerExtensions"][4].contains("direction"));
  EXPECT_EQ(ext["headerExtensions"][0]["sendId"], 1);
  EXPECT_EQ(ext["headerExtensions"][0]["recvId"], 11);
  // Of the five entries two are left on the receiving side and two on the sending side, which fits
  // the sendrecv entry plus the one-way entry for that side.
  EXPECT_EQ(getRecvRtpCapabilities(ext)["headerExtensions"].size(), 2u);
  EXPECT_EQ(getSendingRtpParameters("video", ext, "")["headerExtensions"].size(), 2u);
}

// Builds one codec entry in the shape getExtendedRtpCapabilities produces, so the sending and
// receiving functions can be tested without a pairing step. lpt and rpt are the local and remote
// payload types.
json ExtCodec(const char* mime, const char* kind, int lpt, int rpt) {
  json c = {{"mimeType", mime}, {"kind", kind}, {"clockRate", 90000}, {"localPayloadType", lpt},
            {"remotePayloadType", rpt}, {"localParameters", json::object()}, {"remoteParameters", json::object()},
            {"rtcpFeedback", json::array()}};
  // All eight partner fields start out as null, matching a codec without rtx or FEC; a test then
  // sets just the ones it needs.
  for (const char* k : {"localRtxPayloadType", "remoteRtxPayloadType", "localFlexFecPayloadType",
                        "remoteFlexFecPayloadType", "localRSFecPayloadType", "remoteRSFecPayloadType",
                        "localRQFecPayloadType", "remoteRQFecPayloadType"})
    c[k] = nullptr;
  return c;
}

// The preferred codec is matched by exact mimeType. An empty, differently cased or unknown
// preference falls back to the first video codec in the list, here VP8.
TEST(OrtcSending, PreferredCodecAndFecPriority) {
  json ext = {{"codecs",
               {ExtCodec("audio/opus", "audio", 111, 100), ExtCodec("video/VP8", "video", 96, 101),
                ExtCodec("video/H264", "video", 125, 102), ExtCodec("video/VP9", "video", 98, 103)}},
              {"headerExtensions", json::array()}};
  struct Case {
    const char* prefer;
    const char* sent;
  } cases[] = {{"", "video/VP8"}, {"video/H264", "video/H264"}, {"video/h264", "video/VP8"}, {"video/AV1", "video/VP8"}};
  for (const auto& c : cases)
    EXPECT_EQ(getSendingRtpParameters("video", ext, c.prefer)["codecs"][0]["mimeType"], c.sent) << c.prefer;

  // A reference into ext, so the edits below are seen by the next calls. The codecs array must not
  // grow while it is in use, since that could move the element.
  json& vp8 = ext["codecs"][1];
  vp8["localRtxPayloadType"] = 97;
  vp8["localRSFecPayloadType"] = 120;
  vp8["localFlexFecPayloadType"] = 121;
  json p = getSendingRtpParameters("video", ext, "");
  // Three codecs, not four: although both RS FEC and FlexFEC are available, only one FEC codec is
  // added after VP8 and rtx, and RS FEC wins.
  ASSERT_EQ(p["codecs"].size(), 3u);
  EXPECT_EQ(p["codecs"][2]["mimeType"], "video/rs-fec");
  // RQ FEC takes precedence over both others, giving the order RQ, RS, Flex.
  vp8["localRQFecPayloadType"] = 122;
  p = getSendingRtpParameters("video", ext, "");
  EXPECT_EQ(p["codecs"][2]["mimeType"], "video/rq-fec");
  EXPECT_EQ(p["codecs"][2]["parameters"], (json{{"apt", 96}}));
}

// The negotiated header extensions decide which bandwidth feedback survives. With the
// transport-wide sequence number goog-remb goes, with abs-send-time transport-cc goes, and with
// neither of them both go. The ccm and nack entries are untouched and keep their order.
TEST(OrtcSending, RemoteFeedbackReduction) {
  const json fb = json::parse(R"([{"type":"goog-remb","parameter":""},{"type":"transport-cc","parameter":""},
      {"type":"ccm","parameter":"fir"},{"type":"nack","parameter":""},{"type":"nack","parameter":"pli"}])");
  const std::string tcc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  const std::string abs = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
  struct Case {
    std::string uri;
    std::vector<std::string> types;
  } cases[] = {{tcc, {"transport-cc", "ccm", "nack", "nack"}},
               {abs, {"goog-remb", "ccm", "nack", "nack"}},
               {"urn:ietf:params:rtp-hdrext:ssrc-audio-level", {"ccm", "nack", "nack"}}};
  for (const auto& c : cases) {
    json ec = ExtCodec("video/VP8", "video", 96, 101);
    ec["rtcpFeedback"] = fb;
    // json::array spells out the one-element list, because braces around a single json value may
    // be taken as a plain copy of that value, depending on the compiler.
    const json ext = {{"codecs", json::array({ec})},
                      {"headerExtensions",
                       {{{"kind", "video"}, {"uri", c.uri}, {"sendId", 3}, {"recvId", 3}, {"encrypt", false},
                         {"direction", "sendrecv"}}}}};
    std::vector<std::string> types;
    const json sent = getSendingRemoteRtpParameters("video", ext, "");
    // Has to be an ASSERT, since the loop below indexes codecs[0]. The dumps show both documents
    // when it fails.
    ASSERT_EQ(sent["codecs"].size(), 1u) << ext.dump() << "\n" << sent.dump();
    for (const auto& f : sent["codecs"][0]["rtcpFeedback"])
      types.push_back(f["type"]);
    EXPECT_EQ(types, c.types) << c.uri;
  }
}

TEST(OrtcReceive, CanReceiveAndProbator) {
  const json ext = {{"codecs", {ExtCodec("video/VP8", "video", 96, 101), ExtCodec("video/VP9", "video", 98, 103)}}};
  json empty = {{"codecs", json::array()}};
  EXPECT_FALSE(canReceive(empty, ext));
  // The refusal comes after normalising: the document has already gained its default lists and
  // rtcp object.
  EXPECT_TRUE(empty.contains("encodings") && empty.contains("rtcp") && empty.contains("headerExtensions"));
  // Only the first codec decides. VP9 with payload type 103 would match, but H264 with payload
  // type 1 stands before it, so the answer is false.
  json second = {{"codecs",
                  {{{"mimeType", "video/H264"}, {"payloadType", 1}, {"clockRate", 90000}},
                   {{"mimeType", "video/VP9"}, {"payloadType", 103}, {"clockRate", 90000}}}}};
  EXPECT_FALSE(canReceive(second, ext));
  json first = {{"codecs", {{{"mimeType", "video/VP9"}, {"payloadType", 103u}, {"clockRate", 90000}}}}};
  // The payload type is matched against the remote number 103, not the local 98.
  EXPECT_TRUE(canReceive(first, ext));

  const json video = json::parse(R"({"mid":"1","codecs":[
      {"mimeType":"video/VP8","payloadType":96,"clockRate":90000},
      {"mimeType":"video/rtx","payloadType":97,"clockRate":90000,"parameters":{"apt":96}}],
    "headerExtensions":[
      {"uri":"urn:ietf:params:rtp-hdrext:sdes:mid","id":1},
      {"uri":"http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time","id":2},
      {"uri":"http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01","id":3},
      {"uri":"urn:3gpp:video-orientation","id":4}]})");
  // Guards against normalising the caller's document: defaults such as rtcpFeedback may only
  // appear in the result.
  const json before = video;
  const json probator = generateProbatorRtpParameters(video);
  EXPECT_EQ(video, before);
  EXPECT_EQ(probator["mid"], "probator");
  EXPECT_EQ(probator["rtcp"], (json{{"cname", "probator"}}));
  // The probator keeps only the first codec, VP8; rtx is dropped.
  ASSERT_EQ(probator["codecs"].size(), 1u);
  EXPECT_EQ(probator["codecs"][0]["mimeType"], "video/VP8");
  EXPECT_EQ(probator["codecs"][0]["rtcpFeedback"], json::array());
  // Only abs-send-time and the transport-wide sequence number are carried over, with their
  // original ids 2 and 3. The mid and video-orientation extensions are left out.
  ASSERT_EQ(probator["headerExtensions"].size(), 2u);
  EXPECT_EQ(probator["headerExtensions"][0]["id"], 2);
  EXPECT_EQ(probator["headerExtensions"][1]["id"], 3);
  EXPECT_EQ(probator["encodings"], (json{{{"ssrc", 1234u}}}));
}

// nlohmann::json throws on a key lookup in a non-object and on a conversion from the wrong kind,
// so each function has to test the kind before it reads.
TEST(OrtcRobust, WrongKindsNeverThrow) {
  // Covers null, scalars, an array of numbers, lists replaced by an object or a number, and floats
  // such as 1e300 that fit no integer type and so must not simply be cast to one.
  const json bad[] = {nullptr, 5, "x", json::array({1, 2}), json::parse(R"({"codecs":{"a":1},"headerExtensions":7})"),
                      json::parse(R"({"codecs":[{"mimeType":"video/H264","clockRate":1e300,"preferredPayloadType":1,
                                   "parameters":{"profile-level-id":1e300,"packetization-mode":1e30}}]})")};
  for (const auto& b : bad) {
    // Two separate copies, because both arguments are normalised in place.
    json l = b, r = b;
    // The results are ignored on purpose. The calls share one block, so a throw in one of them
    // skips the rest for that value; run them singly to find the culprit.
    EXPECT_NO_THROW({
      const json ext = getExtendedRtpCapabilities(l, r);
      getRecvRtpCapabilities(b);
      getSendingRtpParameters("video", b, "video/VP8");
      getSendingRemoteRtpParameters("video", b, "");
      canSend("video", b);
      json p = b;
      canReceive(p, b);
      generateProbatorRtpParameters(b);
      RtpCapabilitiesGetVideoFecType(b);
    });
  }
}

}  // namespace
}  // namespace ortc
}  // namespace sfuclient
