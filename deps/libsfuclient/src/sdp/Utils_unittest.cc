/*
 * Checks the SDP helpers against recorded session files and small inline JSON objects. Fixtures go
 * through sdpcodec::parse first, so those cases also depend on the parser's field names and value
 * types. Section, Encodings and SimulcastSection build minimal inputs whose SSRC numbers show
 * which stream ended up where. CaptureSink records log output for the cases where a helper reports
 * a problem by logging instead of throwing.
 */
#include "src/sdp/Utils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

namespace sfuclient {
namespace Sdp {
namespace Utils {
namespace {

using nlohmann::json;

// A missing file reads as empty text, and the check then names the fixture. It is an EXPECT
// because the fatal ASSERT macros cannot be used in a function that returns a value.
json ParseFixture(const std::string& name) {
  std::ifstream in(std::string(SDP_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return sdpcodec::parse(text.str());
}

// Points into caps, so caps must be a named object that outlives the pointer. Null means the
// payload type is absent.
const json* FindCodec(const json& caps, int pt) {
  for (const json& c : caps["codecs"]) {
    if (c["preferredPayloadType"] == pt) return &c;
  }
  return nullptr;
}

// Collects log messages while it is in scope. It registers itself by address, so the destructor
// has to unregister it before the object goes away. Tests create it right before the calls whose
// output they examine.
class CaptureSink : public rtc::LogSink {
 public:
  CaptureSink() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~CaptureSink() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override { text += message + "\n"; }
  std::string text;
};

TEST(ExtractTest, RtpCapabilitiesFromChromiumOffer) {
  const json caps = extractRtpCapabilities(ParseFixture("chromium-offer-av-dc.sdp"));
  // Pins the exact number of keys, so a new top-level key in the capabilities fails here.
  ASSERT_EQ(caps.size(), 3u);
  EXPECT_EQ(caps["fecMechanisms"], json::array());
  // Ascending payload type across both kinds.
  int last = -1;
  for (const json& c : caps["codecs"]) {
    EXPECT_GT(c["preferredPayloadType"].get<int>(), last);
    last = c["preferredPayloadType"].get<int>();
  }
  const json* opus = FindCodec(caps, 111);
  ASSERT_TRUE(opus);
  EXPECT_EQ((*opus)["mimeType"], "audio/opus");
  EXPECT_EQ((*opus)["clockRate"], 48000);
  EXPECT_EQ((*opus)["channels"], 2);
  // A number, not the string "1": the parser converts numeric parameter values.
  EXPECT_EQ((*opus)["parameters"]["useinbandfec"], 1);
  EXPECT_EQ((*FindCodec(caps, 0))["channels"], 1);
  const json* vp8 = FindCodec(caps, 96);
  ASSERT_TRUE(vp8);
  EXPECT_EQ((*vp8)["mimeType"], "video/VP8");
  // The channels key must be missing for video, not merely 1.
  EXPECT_FALSE(vp8->contains("channels"));
  EXPECT_TRUE((*vp8)["rtcpFeedback"].size() >= 4u);
  // Whole-object equality also proves that feedback without a subtype gets no "parameter" key.
  EXPECT_EQ((*vp8)["rtcpFeedback"][0], json::parse(R"({"type": "goog-remb"})"));
  bool pli = false;
  for (const json& fb : (*vp8)["rtcpFeedback"]) pli = pli || fb == json::parse(R"({"type": "nack", "parameter": "pli"})");
  EXPECT_TRUE(pli);
  // RTX is an ordinary codec; its "apt" ties it to VP8.
  EXPECT_EQ((*FindCodec(caps, 97))["mimeType"], "video/rtx");
  EXPECT_EQ((*FindCodec(caps, 97))["parameters"]["apt"], 96);
  ASSERT_FALSE(caps["headerExtensions"].empty());
  EXPECT_EQ(caps["headerExtensions"][0], json::parse(R"({"kind": "audio", "preferredId": 1,
      "uri": "urn:ietf:params:rtp-hdrext:ssrc-audio-level"})"));
  // Audio extensions come first and video ones are appended after them, as the sections are walked
  // in order.
  EXPECT_EQ(caps["headerExtensions"].back()["kind"], "video");
}

// The fmtp line for payload 5 and the feedback for payload "7" match no codec and must vanish
// without creating one. The second audio section, with payload 9 and extension "b", must leave no
// trace. Of the two fmtp lines for 111 the later one wins, giving minptime 20.
TEST(ExtractTest, RtpCapabilitiesTakeFirstSectionOfEachKind) {
  json sdp = json::parse(R"({"media": [
    {"type": "audio", "rtp": [{"payload": 111, "codec": "opus", "rate": 48000, "encoding": "2"}],
     "fmtp": [{"payload": 111, "config": "minptime=10"}, {"payload": 5, "config": "x=1"},
              {"payload": 111, "config": "minptime=20"}],
     "rtcpFb": [{"payload": "111", "type": "transport-cc"}, {"payload": "7", "type": "nack"}],
     "ext": [{"value": 1, "uri": "a"}]},
    {"type": "audio", "rtp": [{"payload": 9, "codec": "G722", "rate": 8000}], "fmtp": [], "rtcpFb": [],
     "ext": [{"value": 2, "uri": "b"}]},
    {"type": "application"},
    {"type": "video", "rtp": [{"payload": 100, "codec": "VP8", "rate": 90000},
                              {"payload": 100, "codec": "VP9", "rate": 90000}], "ext": []}]})");
  const json caps = extractRtpCapabilities(sdp);
  ASSERT_EQ(caps["codecs"].size(), 2u);
  // Payload order: the repeated 100 (VP9 replaced VP8), then Opus.
  EXPECT_EQ(caps["codecs"][0]["mimeType"], "video/VP9");
  EXPECT_EQ(caps["codecs"][1]["parameters"], json::parse(R"({"minptime": 20})"));
  // The feedback payload is the string "111" while the rtp payload is a number, so this covers the
  // conversion.
  EXPECT_EQ(caps["codecs"][1]["rtcpFeedback"], json::parse(R"([{"type": "transport-cc"}])"));
  EXPECT_EQ(caps["codecs"][1]["channels"], 2);
  EXPECT_EQ(caps["headerExtensions"].size(), 1u);

  // With no audio or video section the three lists are still present, just empty.
  const json dataOnly = extractRtpCapabilities(ParseFixture("chromium-offer-datachannel.sdp"));
  EXPECT_EQ(dataOnly, json::parse(R"({"codecs": [], "headerExtensions": [], "fecMechanisms": []})"));
}

TEST(ExtractTest, DtlsParametersFromLocalDescriptions) {
  const json offer = extractDtlsParameters(ParseFixture("chromium-offer-av-dc.sdp"));
  EXPECT_EQ(offer["role"], "auto");
  ASSERT_EQ(offer["fingerprints"].size(), 1u);
  EXPECT_EQ(offer["fingerprints"][0]["algorithm"], "sha-256");
  EXPECT_EQ(offer["fingerprints"][0]["value"].get<std::string>().substr(0, 8), "E7:F8:EC");
  // The answer yields "client", the role that setup:active maps to.
  EXPECT_EQ(extractDtlsParameters(ParseFixture("chromium-answer-av-dc.sdp"))["role"], "client");
  // The SDES description has no fingerprint: no DTLS.
  EXPECT_EQ(extractDtlsParameters(ParseFixture("handmade-sdes-fec-rs-rq.sdp")), json::object());

  const struct {
    const char* setup;
    const char* role;
  } cases[] = {{"active", "client"}, {"passive", "server"}, {"actpass", "auto"}, {"holdconn", ""}};
  for (const auto& c : cases) {
    // The fingerprint sits at session level, which exercises the fallback. The first section has
    // port 0, so its "passive" must be ignored and the role must come from the second section;
    // otherwise each row would give "server".
    json sdp = {{"fingerprint", {{"type", "sha-256"}, {"hash", "AB"}}},
                {"media", {{{"iceUfrag", "x"}, {"port", 0}, {"setup", "passive"}},
                           {{"iceUfrag", "y"}, {"port", 9}, {"setup", c.setup}}}}};
    const json dtls = extractDtlsParameters(sdp);
    EXPECT_EQ(dtls["role"], c.role) << c.setup;
    EXPECT_EQ(dtls["fingerprints"][0], json::parse(R"({"algorithm": "sha-256", "value": "AB"})"));
  }
  // A setup value without a fingerprint is not enough: the result is an empty object, not one with
  // just a role.
  EXPECT_EQ(extractDtlsParameters({{"media", {{{"iceUfrag", "y"}, {"port", 9}, {"setup", "actpass"}}}}}),
            json::object());
}

TEST(ExtractTest, SrtpParametersAndReplacement) {
  const json sdes = ParseFixture("handmade-sdes-fec-rs-rq.sdp");
  const json srtp = extractSrtpParameters(sdes);
  ASSERT_EQ(srtp.size(), 2u);
  EXPECT_EQ(srtp[0]["suite"], "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(srtp[1]["id"], 2);
  // Absence is reported as JSON null, which differs from an empty crypto list.
  EXPECT_TRUE(extractSrtpParameters(ParseFixture("chromium-offer-av-dc.sdp")).is_null());

  // The first active section has no crypto: extraction falls back to the session, replacement to a later
  // section.
  json sdp = {{"crypto", {{{"id", 9}}}},
              {"media", {{{"iceUfrag", "x"}, {"port", 9}}, {{"iceUfrag", "y"}, {"port", 9}, {"crypto", {{{"id", 1}}}}}}}};
  // Reading gives id 9 from the session, while the replacement below lands in the second section
  // and leaves that 9 alone.
  EXPECT_EQ(extractSrtpParameters(sdp)[0]["id"], 9);
  const json fresh = {{{"id", 5}, {"suite", "S"}, {"config", "inline:new"}}};
  sdpReplaceSrtpParamters(sdp, fresh);
  EXPECT_EQ(sdp["media"][1]["crypto"], fresh);
  EXPECT_EQ(sdp["crypto"][0]["id"], 9);
  // With no media sections at all, the session-level list is the one replaced.
  json sessionOnly = {{"crypto", {{{"id", 9}}}}, {"media", json::array()}};
  sdpReplaceSrtpParamters(sessionOnly, fresh);
  EXPECT_EQ(sessionOnly["crypto"], fresh);
}

// Guards both halves of the failure path: the object must be unchanged, and the log must describe
// the problem without the ICE password or even its field name.
TEST(ExtractTest, MissingCryptoIsLoggedWithoutTheSessionSecrets) {
  json sdp = ParseFixture("chromium-offer-av-dc.sdp");
  // Assigning first and erasing after guarantees that the key is gone, whether or not the fixture
  // had it.
  sdp["media"][0]["crypto"] = nullptr;
  sdp["media"][0].erase("crypto");
  const std::string pwd = sdp["media"][0]["icePwd"].get<std::string>();
  const json before = sdp;
  CaptureSink sink;
  sdpReplaceSrtpParamters(sdp, json::array());
  EXPECT_EQ(sdp, before);
  EXPECT_NE(sink.text.find("[ERROR] Sdp::Utils::sdpReplaceSrtpParamters() | throwing SfuClientError: "
                           "sdpReplaceSrtpParamters can`t find crypto dta"),
            std::string::npos)
      << sink.text;
  EXPECT_EQ(sink.text.find(pwd), std::string::npos);
  EXPECT_EQ(sink.text.find("icePwd"), std::string::npos);
}

TEST(ExtractTest, CnameAndSctpAttributes) {
  const json offer = ParseFixture("chromium-offer-av-dc.sdp");
  EXPECT_EQ(getCname(offer["media"][1]), "14dyKzH3Vx1EJ7wc");
  EXPECT_EQ(getCname(offer["media"][2]), "");
  EXPECT_EQ(getCname(json::object()), "");

  // The section without a type must be skipped rather than throw, and just the first of the two
  // application sections may be marked.
  json sdp = json::parse(R"({"media": [{"type": "video"}, {"x": 1}, {"type": "application"},
      {"type": "application"}]})");
  SetSctpParameters(sdp, true, false);
  EXPECT_EQ(sdp["media"][2]["tmx-sctp"], "1");
  EXPECT_EQ(sdp["media"][2]["optimize-sctp"], "0");
  EXPECT_FALSE(sdp["media"][3].contains("tmx-sctp"));
  // Writing the session back out shows that the flags become real attribute lines, in this order.
  const std::string text = sdpcodec::write(sdp);
  EXPECT_NE(text.find("a=tmx-sctp:1\r\na=optimize-sctp:0\r\n"), std::string::npos);
  json none = json::object();
  SetSctpParameters(none, true, true);
  EXPECT_EQ(none, json::object());
}

TEST(EncodingsTest, FromChromiumOfferAndHandmadeFec) {
  const json offer = ParseFixture("chromium-offer-av-dc.sdp");
  // The section's SSRC lines collapse into one encoding per SSRC.
  EXPECT_EQ(getRtpEncodings(offer["media"][0]), json::parse(R"([{"ssrc": 1803275527}])"));
  EXPECT_EQ(getRtpEncodings(offer["media"][1]),
            json::parse(R"([{"ssrc": 2554328302, "rtx": {"ssrc": 3355356692}}])"));
  const json sdes = ParseFixture("handmade-sdes-fec-rs-rq.sdp");
  // The three helper SSRCs ending in 2, 3 and 4 must appear inside the encoding for 22222221 and
  // not as encodings of their own.
  EXPECT_EQ(getRtpEncodings(sdes["media"][1]), json::parse(R"([{"ssrc": 22222221, "rtx": {"ssrc": 22222222},
      "rsfec": {"ssrc": 22222223}, "rqfec": {"ssrc": 22222224}}])"));
}

// Builds a media section from ids and short group strings. The text is cut at the first space, so
// "FEC-RS 100 102" becomes semantics "FEC-RS" with ssrcs "100 102".
json Section(const json& ids, const json& groups) {
  json s = {{"ssrcs", json::array()}, {"ssrcGroups", json::array()}};
  for (const json& id : ids) s["ssrcs"].push_back({{"id", id}, {"attribute", "cname"}, {"value", "c"}});
  for (const json& g : groups) {
    const std::string text = g.get<std::string>();
    s["ssrcGroups"].push_back({{"semantics", text.substr(0, text.find(' '))}, {"ssrcs", text.substr(text.find(' ') + 1)}});
  }
  return s;
}

// Rows cover pairing, FEC attached to a primary, sorting by SSRC, a group type that is ignored
// (SIM), and a group with a single id. In that last row "FID 100" is skipped, so 100 and 101
// remain two separate encodings.
TEST(EncodingsTest, GroupTable) {
  const struct {
    json ids, groups, expected;
  } cases[] = {
      {{100, 101}, {"FID 100 101"}, json::parse(R"([{"ssrc": 100, "rtx": {"ssrc": 101}}])")},
      {{100, 101, 102}, {"FID 100 101", "FEC-RS 100 102"},
       json::parse(R"([{"ssrc": 100, "rtx": {"ssrc": 101}, "rsfec": {"ssrc": 102}}])")},
      {{300, 200, 100}, json::array(), json::parse(R"([{"ssrc": 100}, {"ssrc": 200}, {"ssrc": 300}])")},
      {{2, 1}, {"SIM 2 1"}, json::parse(R"([{"ssrc": 1}, {"ssrc": 2}])")},
      {{100, 103}, {"FEC-FR 100 103"}, json::parse(R"([{"ssrc": 100, "flexfec": {"ssrc": 103}}])")},
      {{100, 101}, {"FID 100"}, json::parse(R"([{"ssrc": 100}, {"ssrc": 101}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(getRtpEncodings(Section(c.ids, c.groups)), c.expected) << c.groups;
  CaptureSink sink;
  // An empty SSRC list is logged, yet the FID group still yields an encoding for 5 with rtx 6.
  EXPECT_EQ(getRtpEncodings(Section(json::array(), {"FID 5 6"})), json::parse(R"([{"ssrc": 5, "rtx": {"ssrc": 6}}])"));
  EXPECT_NE(sink.text.find("no a=ssrc lines found"), std::string::npos);
  // A missing list is a different case from an empty one and throws.
  EXPECT_THROW(getRtpEncodings(json::object()), json::exception);
}

// In the first encoding flexfec is 3, rsfec is 4 and rqfec is 5, so the SSRC found under fec tells
// which scheme was kept. The second encoding has no rtx.
json Encodings() {
  return json::parse(R"([{"ssrc": 1, "rtx": {"ssrc": 2}, "flexfec": {"ssrc": 3}, "rsfec": {"ssrc": 4},
      "rqfec": {"ssrc": 5}}, {"ssrc": 11, "flexfec": {"ssrc": 13}, "rsfec": {"ssrc": 14}, "rqfec": {"ssrc": 15}}])");
}

// fec0 is the expected SSRC under fec, and null means no fec key at all. The first two rows hold
// the same codecs in swapped order and expect 3 and then 5, as the first FEC codec decides.
// Upper-case "RS-FEC" is not recognised. In the last row audio comes first, so rsfec (4) is used
// and the later rq-fec is not considered.
TEST(EncodingsTest, PostProcessKeepsTheNegotiatedFec) {
  const struct {
    std::vector<const char*> mimes;
    json fec0;
  } cases[] = {
      {{"video/VP8", "video/flexfec-03", "video/rq-fec"}, 3},
      {{"video/VP8", "video/rq-fec", "video/flexfec-03"}, 5},
      {{"video/rs-fec"}, 4},
      {{"video/VP8", "video/rtx"}, nullptr},
      {{"video/RS-FEC"}, nullptr},
      {{"audio/opus", "video/rq-fec"}, 4},
  };
  for (const auto& c : cases) {
    json p = {{"codecs", json::array()}, {"encodings", Encodings()}};
    for (const char* m : c.mimes) p["codecs"].push_back({{"mimeType", m}});
    PostProcessRtpEncodings(p);
    for (const json& e : p["encodings"]) {
      EXPECT_FALSE(e.contains("flexfec") || e.contains("rsfec") || e.contains("rqfec"));
    }
    if (c.fec0.is_null()) {
      EXPECT_FALSE(p["encodings"][0].contains("fec")) << c.mimes[0];
    } else {
      EXPECT_EQ(p["encodings"][0]["fec"]["ssrc"], c.fec0) << c.mimes[0];
    }
    EXPECT_EQ(p["encodings"][0]["rtx"]["ssrc"], 2);
  }
  // An audio encoding without rsfec passes through unchanged instead of throwing.
  json audio = {{"codecs", {{{"mimeType", "audio/opus"}}}}, {"encodings", {{{"ssrc", 1}}}}};
  PostProcessRtpEncodings(audio);
  EXPECT_EQ(audio["encodings"], json::parse(R"([{"ssrc": 1}])"));

  json rs = {{"codecs", {{{"mimeType", "video/rs-fec"}}}}, {"encodings", Encodings()}};
  // The second encoding lacks the chosen entry, so the call throws midway. The first has already
  // been rewritten by then, which pins that the change is not rolled back.
  rs["encodings"][1].erase("rsfec");
  EXPECT_THROW(PostProcessRtpEncodings(rs), json::exception);
  EXPECT_EQ(rs["encodings"][0], json::parse(R"({"ssrc": 1, "rtx": {"ssrc": 2}, "fec": {"ssrc": 4}})"));
}

// One stream with a retransmission partner of 2000. The mslabel line is there to be dropped, since
// simulcast output holds just cname and msid lines.
json SimulcastSection(uint32_t first) {
  json s = {{"ssrcs", {{{"id", first}, {"attribute", "cname"}, {"value", "cn"}},
                       {{"id", first}, {"attribute", "msid"}, {"value", "stream track"}},
                       {{"id", first}, {"attribute", "mslabel"}, {"value", "stream"}}}},
            {"ssrcGroups", {{{"semantics", "FID"}, {"ssrcs", std::to_string(first) + " 2000"}}}}};
  return s;
}

TEST(SimulcastTest, LegacySimulcastLines) {
  json one = SimulcastSection(1000);
  const json before = one;
  // A single stream is no simulcast, so the section must stay identical.
  addLegacySimulcast(one, 1);
  EXPECT_EQ(one, before);

  json s = SimulcastSection(1000);
  addLegacySimulcast(s, 3);
  // One SIM group plus three FID groups makes 4. Three media and three RTX SSRCs with two lines
  // each make the 12 lines below, and the last of them is the msid line of 2002.
  ASSERT_EQ(s["ssrcGroups"].size(), 4u);
  EXPECT_EQ(s["ssrcGroups"][0], json::parse(R"({"semantics": "SIM", "ssrcs": "1000 1001 1002"})"));
  EXPECT_EQ(s["ssrcGroups"][3], json::parse(R"({"semantics": "FID", "ssrcs": "1002 2002"})"));
  ASSERT_EQ(s["ssrcs"].size(), 12u);
  EXPECT_EQ(s["ssrcs"][11], json::parse(R"({"id": 2002, "attribute": "msid", "value": "stream track"})"));

  // SSRC arithmetic is 32-bit unsigned, so the stream after 4294967295 is 0. With the groups
  // removed there is no RTX, which leaves 2 SSRCs with 2 lines each.
  json wrap = SimulcastSection(4294967295u);
  wrap["ssrcGroups"] = json::array();
  addLegacySimulcast(wrap, 2);
  EXPECT_EQ(wrap["ssrcGroups"], json::parse(R"([{"semantics": "SIM", "ssrcs": "4294967295 0"}])"));
  EXPECT_EQ(wrap["ssrcs"].size(), 4u);

  // Without the msid or CNAME line the section is left as it was.
  CaptureSink sink;
  // Comparing with the copy shows that neither list is touched before both lines have been found.
  // The one sink spans both rounds, so both messages can be checked afterwards.
  for (const char* drop : {"msid", "cname"}) {
    json broken = SimulcastSection(1000);
    json lines = json::array();
    for (const json& l : broken["ssrcs"]) {
      if (l["attribute"] != drop) lines.push_back(l);
    }
    broken["ssrcs"] = lines;
    const json copy = broken;
    addLegacySimulcast(broken, 2);
    EXPECT_EQ(broken, copy) << drop;
  }
  EXPECT_NE(sink.text.find("a=ssrc line with msid information not found"), std::string::npos);
  EXPECT_NE(sink.text.find("CNAME line not found"), std::string::npos);
}

// The offer spells the codec "audio/OPUS" to cover case folding. The VP8 config is deliberately
// unsorted: it stays "z=1;a=2" because just the Opus entry is parsed and written back.
TEST(CodecParametersTest, OpusStereoIntoTheAnswer) {
  const json opus = json::parse(R"({"codecs": [{"mimeType": "audio/OPUS", "payloadType": 111,
      "parameters": {"sprop-stereo": true}}, {"mimeType": "video/VP8", "payloadType": 96, "parameters": {}}]})");
  json answer = json::parse(R"({"rtp": [{"payload": 111}, {"payload": 96}],
      "fmtp": [{"payload": 111, "config": "minptime=10;useinbandfec=1"}, {"payload": 96, "config": "z=1;a=2"}]})");
  applyCodecParameters(opus, answer);
  EXPECT_EQ(answer["fmtp"][0]["config"], "minptime=10;stereo=1;useinbandfec=1");
  EXPECT_EQ(answer["fmtp"][1]["config"], "z=1;a=2");

  json numeric = opus;
  // The number 1 is not a boolean, so no stereo is added, but the config is still rewritten in key
  // order.
  numeric["codecs"][0]["parameters"]["sprop-stereo"] = 1;
  json answer2 = json::parse(R"({"rtp": [{"payload": 111}], "fmtp": [{"payload": 111, "config": "x=a;b=2"}]})");
  applyCodecParameters(numeric, answer2);
  EXPECT_EQ(answer2["fmtp"][0]["config"], "b=2;x=a");

  // The answer lists 112 and not 111, so Opus is skipped before an fmtp list would be created.
  json notInRtp = json::parse(R"({"rtp": [{"payload": 112}]})");
  applyCodecParameters(opus, notInRtp);
  EXPECT_FALSE(notInRtp.contains("fmtp"));

  // Without a stereo setting an fmtp entry is still added for the payload, with an empty config.
  json noFmtp = json::parse(R"({"rtp": [{"payload": 111}]})");
  json mono = opus;
  mono["codecs"][0]["parameters"] = json::object();
  applyCodecParameters(mono, noFmtp);
  EXPECT_EQ(noFmtp["fmtp"], json::parse(R"([{"payload": 111, "config": ""}])"));
  json noFmtp2 = json::parse(R"({"rtp": [{"payload": 111}]})");
  applyCodecParameters(opus, noFmtp2);
  EXPECT_EQ(noFmtp2["fmtp"][0]["config"], "stereo=1");
}

// Empty parts in the middle survive a split, while a trailing delimiter adds none and empty text
// gives no parts. The largest SSRC must join as an unsigned number.
TEST(TextTest, SplitAndJoin) {
  using sfuclient::Utils::join;
  using sfuclient::Utils::split;
  EXPECT_EQ(split("a  b", ' '), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("a b ", ' '), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split("", ' ').empty());
  EXPECT_EQ(join({1, 2, 3}, ' '), "1 2 3");
  EXPECT_EQ(join({4294967295u}, ','), "4294967295");
  EXPECT_EQ(join({}, ' '), "");
}

}  // namespace
}  // namespace Utils
}  // namespace Sdp
}  // namespace sfuclient
