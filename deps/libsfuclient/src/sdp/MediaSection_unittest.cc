/*
 * Checks the section objects key by key, with no SDP text or network involved. Shared constants
 * and small builder functions supply server-style JSON; each test builds a section from them,
 * reads it back through GetObject and compares. Answer sections are covered first, then offer
 * sections, whose SSRC lines and groups depend on the FEC codecs, the FEC SSRC and the cname. The
 * answer constructor takes its RTP parameters by mutable reference, so tests keep them in local
 * variables and some compare them after the call.
 */
#include "src/sdp/MediaSection.h"

#include <gtest/gtest.h>

namespace sfuclient {
namespace Sdp {
namespace {

using nlohmann::json;

// "iceLite" is an extra key that the section doesn't read; only the two credentials are copied.
const json kIce = {{"usernameFragment", "ufrag"}, {"password", "pwd"}, {"iceLite", true}};
// Only the TCP candidate has a tcpType, so the pair covers the optional key both present and
// absent.
const json kCandidates = json::parse(R"([
  {"foundation": "udpcand", "ip": "127.0.0.1", "port": 40000, "priority": 1076302079, "protocol": "udp",
   "type": "host"},
  {"foundation": "tcpcand", "ip": "127.0.0.1", "port": 40001, "priority": 1076276479, "protocol": "tcp",
   "type": "host", "tcpType": "passive"}])");
// A section takes only the role from these; the fingerprints are just along for the ride.
const json kDtlsAuto = {{"role", "auto"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AA:BB"}}}}};
// Only "port" and "maxMessageSize" reach the section; "OS" and "MIS" are there to be ignored.
const json kSctp = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};

// The extension ids 3 and 9 differ from those in AnswerVideoParameters, so a test can tell whose
// id ends up in the section. Simulcast keys are left out and added by the test that needs them.
json VideoOffer() {
  return json::parse(R"({"type": "video", "mid": "1", "protocol": "UDP/TLS/RTP/SAVPF",
    "ext": [{"value": 3, "uri": "urn:ietf:params:rtp-hdrext:sdes:mid"},
            {"value": 9, "uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"}],
    "extmapAllowMixed": "extmap-allow-mixed"})");
}

// The codecs cover a full parameter set, a lone "apt" and an empty set. The feedback covers an
// empty, a named and an absent "parameter". Of the two header extensions only abs-send-time is
// also in VideoOffer, so the other one has to be filtered out.
json AnswerVideoParameters() {
  return json::parse(R"({
    "codecs": [
      {"mimeType": "video/H264", "payloadType": 100, "clockRate": 90000,
       "parameters": {"profile-level-id": "42e01f", "packetization-mode": 1, "level-asymmetry-allowed": 1},
       "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                        {"type": "transport-cc"}]},
      {"mimeType": "video/rtx", "payloadType": 101, "clockRate": 90000, "parameters": {"apt": 100},
       "rtcpFeedback": []},
      {"mimeType": "video/flexfec-03", "payloadType": 102, "clockRate": 90000, "parameters": {},
       "rtcpFeedback": []}],
    "headerExtensions": [
      {"uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "id": 4},
      {"uri": "urn:3gpp:video-orientation", "id": 13}]})");
}

TEST(CodecTextTest, NamesAndParameterTexts) {
  EXPECT_EQ(codecNameFromMimeType("audio/opus"), "opus");
  EXPECT_EQ(codecNameFromMimeType("VIDEO/VP8"), "VP8");
  EXPECT_EQ(codecNameFromMimeType("opus"), "opus");
  // "audio/" in the middle is not a prefix, so nothing is cut.
  EXPECT_EQ(codecNameFromMimeType("text/audio/x"), "text/audio/x");
  // The input keys are deliberately out of order: the JSON object sorts them, and the text follows
  // that order.
  EXPECT_EQ(codecParametersText(json::parse(R"({"packetization-mode": 1, "profile-level-id": "42e01f",
      "level-asymmetry-allowed": 1})")),
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  // Shows one value of each kind: six significant digits for floats, the sign kept for integers,
  // and an empty value for true and null, whose keys still appear.
  EXPECT_EQ(codecParametersText(json::parse(R"({"a": 0.5, "b": 1234567.0, "c": -3, "d": true, "e": null})")),
            "a=0.5;b=1.23457e+06;c=-3;d=;e=");
  EXPECT_EQ(codecParametersText(json::object()), "");
  // A null value is not an object, and so gives the same empty text as an object without keys.
  EXPECT_EQ(codecParametersText(json()), "");
}

TEST(MediaSectionTest, CandidatesAndIceKeys) {
  json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  const json o = s.GetObject();
  EXPECT_EQ(o["iceUfrag"], "ufrag");
  EXPECT_EQ(o["icePwd"], "pwd");
  EXPECT_EQ(o["endOfCandidates"], "end-of-candidates");
  EXPECT_EQ(o["iceOptions"], "renomination");
  ASSERT_EQ(o["candidates"].size(), 2u);
  // Comparing the whole object also proves that no "tcptype" key is added for a UDP candidate, and
  // that "protocol" is not left beside "transport".
  EXPECT_EQ(o["candidates"][0], json::parse(R"({"component": 1, "foundation": "udpcand", "ip": "127.0.0.1",
      "port": 40000, "priority": 1076302079, "transport": "udp", "type": "host"})"));
  EXPECT_EQ(o["candidates"][1]["tcptype"], "passive");
  EXPECT_EQ(o["candidates"][1]["transport"], "tcp");

  // An empty candidate list still has to end with the end-of-candidates mark.
  AnswerMediaSection none(kIce, json::array(), kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  EXPECT_TRUE(none.GetObject()["candidates"].empty());
  EXPECT_EQ(none.GetObject()["endOfCandidates"], "end-of-candidates");

  // New credentials replace the old ones in place, as an ICE restart needs.
  s.SetIceParameters({{"usernameFragment", "u2"}, {"password", "p2"}});
  EXPECT_EQ(s.GetObject()["iceUfrag"], "u2");
  EXPECT_EQ(s.GetObject()["icePwd"], "p2");
}

TEST(AnswerMediaSectionTest, SetupFollowsTheServerRole) {
  // A null `setup` means that the key must be absent. The empty object checks that the role isn't
  // read at all, since a missing "role" would otherwise raise the JSON error.
  const struct {
    json dtls;
    const char* setup;
  } cases[] = {
      {{{"role", "server"}}, "passive"}, {{{"role", "client"}}, "active"}, {{{"role", "auto"}}, "actpass"},
      {json::object(), nullptr},         {{{"role", "other"}}, nullptr},
  };
  for (const auto& c : cases) {
    json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
    AnswerMediaSection s(kIce, kCandidates, c.dtls, json(), offer, offerParams, answer, nullptr);
    if (c.setup) {
      EXPECT_EQ(s.GetObject()["setup"], c.setup) << c.dtls;
    } else {
      EXPECT_FALSE(s.GetObject().contains("setup")) << c.dtls;
    }
  }
  json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  s.SetDtlsRole("client");
  EXPECT_EQ(s.GetObject()["setup"], "active");
  // An unknown role is not an error: the "active" set just before has to survive.
  s.SetDtlsRole("other");
  EXPECT_EQ(s.GetObject()["setup"], "active");
}

TEST(AnswerMediaSectionTest, VideoAnswerFromServerParameters) {
  json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
  // Kept for the last check of this test, that building an answer leaves the server's parameters
  // as they were.
  const json answerBefore = answer;
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  const json o = s.GetObject();
  EXPECT_EQ(o["mid"], "1");
  EXPECT_EQ(o["type"], "video");
  EXPECT_EQ(o["direction"], "recvonly");
  EXPECT_EQ(o["port"], 7);
  EXPECT_EQ(o["connection"], json::parse(R"({"ip": "127.0.0.1", "version": 4})"));
  EXPECT_EQ(o["payloads"], "100 101 102");
  EXPECT_EQ(o["rtp"][0], json::parse(R"({"payload": 100, "codec": "H264", "rate": 90000})"));
  EXPECT_EQ(o["rtp"][2]["codec"], "flexfec-03");
  // The FEC codec has no parameters, so no fmtp line; RTX keeps its apt pairing.
  ASSERT_EQ(o["fmtp"].size(), 2u);
  EXPECT_EQ(o["fmtp"][0]["config"], "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(o["fmtp"][1], json::parse(R"({"payload": 101, "config": "apt=100"})"));
  // All three entries belong to payload 100, because the other two codecs have empty feedback
  // lists.
  ASSERT_EQ(o["rtcpFb"].size(), 3u);
  EXPECT_EQ(o["rtcpFb"][1], json::parse(R"({"payload": 100, "type": "nack", "subtype": "pli"})"));
  // transport-cc has no parameter, so its subtype is null, unlike the empty string of plain
  // "nack".
  EXPECT_TRUE(o["rtcpFb"][2]["subtype"].is_null());
  // Only extensions that the offer carries, with the server's ids.
  EXPECT_EQ(o["ext"], json::parse(R"([{"uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
      "value": 4}])"));
  EXPECT_EQ(o["extmapAllowMixed"], "extmap-allow-mixed");
  EXPECT_EQ(o["rtcpMux"], "rtcp-mux");
  EXPECT_EQ(o["rtcpRsize"], "rtcp-rsize");
  // An answer that only receives announces no SSRCs, and without simulcast in the offer none is
  // answered.
  EXPECT_FALSE(o.contains("ssrcs"));
  EXPECT_FALSE(o.contains("simulcast"));
  EXPECT_EQ(answer, answerBefore);
}

TEST(AnswerMediaSectionTest, OpusChannelsAndCodecOptions) {
  json offer = {{"type", "audio"}, {"mid", "0"}, {"protocol", "UDP/TLS/RTP/SAVPF"}, {"ext", json::array()}};
  // This codec starts with only "minptime", so whatever else is in it after the call was written
  // by the options.
  json offerParams = json::parse(R"({"codecs": [{"mimeType": "audio/opus", "payloadType": 111,
      "parameters": {"minptime": 10}}]})");
  json answer = json::parse(R"({"codecs": [
      {"mimeType": "audio/opus", "payloadType": 111, "clockRate": 48000, "channels": 2,
       "parameters": {"minptime": 10, "useinbandfec": 1}, "rtcpFeedback": []},
      {"mimeType": "audio/PCMU", "payloadType": 0, "clockRate": 8000, "channels": 1, "parameters": {},
       "rtcpFeedback": []}]})");
  // "opusPtime" has no rule in the option code and must leave no trace. "opusFec" is missing, so
  // the useinbandfec=1 in the result can only come from the server's parameters.
  const json options = {{"opusStereo", true}, {"opusDtx", false}, {"opusMaxPlaybackRate", 48000},
                        {"opusPtime", 20}};
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, &options);
  const json o = s.GetObject();
  EXPECT_EQ(o["rtp"][0]["encoding"], 2);
  // PCMU has one channel, which is the default and is therefore not written.
  EXPECT_FALSE(o["rtp"][1].contains("encoding"));
  EXPECT_EQ(o["payloads"], "111 0");
  // PCMU has no parameters, so only Opus gets an fmtp entry.
  ASSERT_EQ(o["fmtp"].size(), 1u);
  // stereo, usedtx and maxplaybackrate come from the options, the other two from the server. The
  // false "opusDtx" shows up as usedtx=0 instead of vanishing.
  EXPECT_EQ(o["fmtp"][0]["config"], "maxplaybackrate=48000;minptime=10;stereo=1;usedtx=0;useinbandfec=1");
  // The offer gets the flags, with stereo under its sender-side name, but not the playback rate.
  // No useinbandfec appears, because that option wasn't given.
  EXPECT_EQ(offerParams["codecs"][0]["parameters"],
            json::parse(R"({"minptime": 10, "sprop-stereo": 1, "usedtx": 0})"));
  // The options were applied to a copy, so the server's codec is unchanged.
  EXPECT_FALSE(answer["codecs"][0]["parameters"].contains("stereo"));

  // Empty options: nothing applied, the offer codec is not looked at.
  json offerParams2 = offerParams;
  const json empty = json::object();
  AnswerMediaSection e(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams2, answer, &empty);
  EXPECT_EQ(e.GetObject()["fmtp"][0]["config"], "minptime=10;useinbandfec=1");
  EXPECT_EQ(offerParams2, offerParams);
}

TEST(AnswerMediaSectionTest, VideoBitrateOptionsMatchMimeInAnyCase) {
  json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
  // The codec is listed as "video/H264", while the option code compares lower-case names.
  const json options = {{"videoGoogleStartBitrate", 1000}};
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, &options);
  EXPECT_EQ(s.GetObject()["fmtp"][0]["config"],
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f;x-google-start-bitrate=1000");
  // RTX is not one of the codecs that take bitrate options, so its text keeps only the pairing
  // with payload 100.
  EXPECT_EQ(s.GetObject()["fmtp"][1]["config"], "apt=100");
}

TEST(AnswerMediaSectionTest, SimulcastAnswerReceivesTheSentRids) {
  json offer = VideoOffer();
  offer["simulcast"] = {{"dir1", "send"}, {"list1", "h;m;l"}};
  // "x" has the direction "recv" and sits between the others, so the test shows that it is skipped
  // and that the order of the rest is kept.
  offer["rids"] = json::parse(R"([{"id": "h", "direction": "send"}, {"id": "m", "direction": "send"},
      {"id": "x", "direction": "recv"}, {"id": "l", "direction": "send"}])");
  json offerParams = json::object(), answer = AnswerVideoParameters();
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  // The direction is turned round, but the stream list is copied as it stands.
  EXPECT_EQ(s.GetObject()["simulcast"], json::parse(R"({"dir1": "recv", "list1": "h;m;l"})"));
  EXPECT_EQ(s.GetObject()["rids"], json::parse(R"([{"id": "h", "direction": "recv"},
      {"id": "m", "direction": "recv"}, {"id": "l", "direction": "recv"}])"));
}

TEST(AnswerMediaSectionTest, DataSectionCarriesTheServerSctpParameters) {
  json offer = {{"type", "application"}, {"mid", "2"}, {"protocol", "UDP/DTLS/SCTP"}};
  // Null RTP parameters are enough here, because a data section returns before it reads them.
  json none;
  json none2;
  AnswerMediaSection s(kIce, kCandidates, kDtlsAuto, kSctp, offer, none, none2, nullptr);
  const json o = s.GetObject();
  EXPECT_EQ(o["payloads"], "webrtc-datachannel");
  EXPECT_EQ(o["sctpPort"], 5000);
  EXPECT_EQ(o["maxMessageSize"], 262144);
  // The same two numbers again, as raw attribute lines, with the port first.
  EXPECT_EQ(o["invalid"], json::parse(R"([{"value": "sctp-port:5000"}, {"value": "max-message-size:262144"}])"));
  // These keys belong to RTP media, and the constructor returns before setting them.
  EXPECT_FALSE(o.contains("direction"));
  EXPECT_FALSE(o.contains("rtcpMux"));
  EXPECT_FALSE(o.contains("rtcpRsize"));
}

TEST(AnswerMediaSectionTest, MissingRequiredKeysRaiseTheJsonError) {
  json offerParams = json::object(), answer = AnswerVideoParameters();
  // The kind is read first in the derived constructor, so a missing "type" fails before any media
  // key is written.
  json noType = {{"mid", "0"}, {"protocol", "x"}};
  EXPECT_THROW(AnswerMediaSection(kIce, kCandidates, kDtlsAuto, json(), noType, offerParams, answer, nullptr),
               nlohmann::json::exception);
  json offer = VideoOffer();
  // The password is missing here, so the error already comes from the base constructor.
  EXPECT_THROW(AnswerMediaSection({{"usernameFragment", "u"}}, kCandidates, kDtlsAuto, json(), offer, offerParams,
                                  answer, nullptr),
               nlohmann::json::exception);
  // A data section needs SCTP parameters; null ones raise the error when the port is read.
  json data = {{"type", "application"}, {"mid", "2"}, {"protocol", "UDP/DTLS/SCTP"}};
  json none;
  EXPECT_THROW(AnswerMediaSection(kIce, kCandidates, kDtlsAuto, json(), data, none, none, nullptr),
               nlohmann::json::exception);
}

TEST(MediaSectionTest, DisableAndClose) {
  json offer = VideoOffer(), offerParams = json::object(), answer = AnswerVideoParameters();
  AnswerMediaSection d(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  d.Disable();
  // The port stays 7, and port 0 is what IsClosed() looks for. That difference is what separates
  // disabling from closing.
  EXPECT_FALSE(d.IsClosed());
  EXPECT_EQ(d.GetObject()["port"], 7);
  EXPECT_EQ(d.GetObject()["direction"], "inactive");
  EXPECT_EQ(d.GetObject()["extmapAllowMixed"], "extmap-allow-mixed");
  EXPECT_FALSE(d.GetObject().contains("ext"));

  AnswerMediaSection c(kIce, kCandidates, kDtlsAuto, json(), offer, offerParams, answer, nullptr);
  c.Close();
  EXPECT_TRUE(c.IsClosed());
  EXPECT_EQ(c.GetObject()["direction"], "inactive");
  EXPECT_FALSE(c.GetObject().contains("extmapAllowMixed"));
  // Closing twice must be harmless: the keys to erase are already gone and the port is already 0.
  c.Close();
  EXPECT_TRUE(c.IsClosed());
}

// Builds parameters for one VP8 stream with RTX, on SSRCs 1111 and 2222. The FEC codec and the FEC
// SSRC 3333 are switched separately, so a test can have one without the other. `rtcp` can be
// replaced to try out a missing or malformed cname.
json ConsumerParameters(const char* fecCodec, bool withFec, const json& rtcp = {{"cname", "X"}}) {
  json p = json::parse(R"({
    "mid": "3",
    "codecs": [
      {"mimeType": "video/VP8", "payloadType": 96, "clockRate": 90000, "parameters": {},
       "rtcpFeedback": [{"type": "nack", "parameter": ""}]},
      {"mimeType": "video/rtx", "payloadType": 101, "clockRate": 90000, "parameters": {"apt": 96},
       "rtcpFeedback": []}],
    "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1},
                         {"uri": "urn:3gpp:video-orientation", "id": 11}],
    "encodings": [{"ssrc": 1111, "rtx": {"ssrc": 2222}}]})");
  p["rtcp"] = rtcp;
  if (fecCodec) {
    p["codecs"].push_back({{"mimeType", std::string("video/") + fecCodec}, {"payloadType", 103},
                           {"clockRate", 90000}, {"parameters", {{"apt", 96}}}, {"rtcpFeedback", json::array()}});
  }
  if (withFec) p["encodings"][0]["fec"] = {{"ssrc", 3333}};
  return p;
}

// Flattens each group to text such as "FID 1111 2222", so the expected values in the table stay
// short and the order of the groups is compared too.
json Groups(const json& section) {
  json out = json::array();
  for (const json& g : section["ssrcGroups"]) out.push_back(g["semantics"].get<std::string>() + " " +
                                                            g["ssrcs"].get<std::string>());
  return out;
}

TEST(OfferMediaSectionTest, SsrcLinesAndGroups) {
  // `lines` is two per SSRC, one cname and one msid: 4 for media and RTX, 6 once FEC joins. A
  // brace list of plain strings becomes a JSON array, which matches what Groups returns. The last
  // case lists a FEC codec without a FEC SSRC and must produce no FEC group.
  const struct {
    std::vector<const char*> fec;
    bool withFec;
    json groups;
    size_t lines;
  } cases[] = {
      {{}, false, {"FID 1111 2222"}, 4},
      {{"flexfec-03"}, true, {"FID 1111 2222", "FEC-FR 1111 3333"}, 6},
      {{"rs-fec"}, true, {"FID 1111 2222", "FEC-RS 1111 3333"}, 6},
      {{"rq-fec"}, true, {"FID 1111 2222", "FEC-RQ 1111 3333"}, 6},
      {{"rs-fec", "rq-fec"}, true, {"FID 1111 2222", "FEC-RS 1111 3333", "FEC-RQ 1111 3333"}, 6},
      {{"rs-fec"}, false, {"FID 1111 2222"}, 4},
  };
  for (const auto& c : cases) {
    json p = ConsumerParameters(c.fec.empty() ? nullptr : c.fec[0], c.withFec);
    // ConsumerParameters adds at most one FEC codec, so the second is appended here, with its own
    // payload type 104.
    if (c.fec.size() > 1) {
      p["codecs"].push_back({{"mimeType", std::string("video/") + c.fec[1]}, {"payloadType", 104},
                             {"clockRate", 90000}, {"parameters", json::object()}, {"rtcpFeedback", json::array()}});
    }
    OfferMediaSection s(kIce, kCandidates, kDtlsAuto, json(), "3", "video", p, "X", "Y");
    EXPECT_EQ(Groups(s.GetObject()), c.groups);
    EXPECT_EQ(s.GetObject()["ssrcs"].size(), c.lines);
  }
  OfferMediaSection s(kIce, kCandidates, kDtlsAuto, json(), "3", "video", ConsumerParameters(nullptr, false), "X",
                      "Y");
  // Pins the exact order, both lines of the media SSRC before those of RTX, and the msid value as
  // stream id, a space and track id.
  EXPECT_EQ(s.GetObject()["ssrcs"], json::parse(R"([
      {"id": 1111, "attribute": "cname", "value": "X"}, {"id": 1111, "attribute": "msid", "value": "X Y"},
      {"id": 2222, "attribute": "cname", "value": "X"}, {"id": 2222, "attribute": "msid", "value": "X Y"}])"));
}

TEST(OfferMediaSectionTest, CnameDecidesSsrcLinesAndRtxNeedsSsrc) {
  // A missing cname and one that isn't a string count the same: no lines and no groups, even
  // though RTX and FEC SSRCs are present.
  for (const json& rtcp : {json::object(), json{{"cname", 5}}}) {
    OfferMediaSection s(kIce, kCandidates, kDtlsAuto, json(), "3", "video",
                        ConsumerParameters("flexfec-03", true, rtcp), "X", "Y");
    EXPECT_TRUE(s.GetObject()["ssrcs"].empty());
    EXPECT_TRUE(s.GetObject()["ssrcGroups"].empty());
  }
  json p = ConsumerParameters(nullptr, false);
  // An "rtx" entry without an ssrc counts as no RTX at all, so only the two lines of the media
  // SSRC remain.
  p["encodings"][0]["rtx"] = json::object();
  OfferMediaSection s(kIce, kCandidates, kDtlsAuto, json(), "3", "video", p, "X", "Y");
  EXPECT_TRUE(s.GetObject()["ssrcGroups"].empty());
  EXPECT_EQ(s.GetObject()["ssrcs"].size(), 2u);
}

TEST(OfferMediaSectionTest, MediaKeysAndSetup) {
  OfferMediaSection s(kIce, kCandidates, kDtlsAuto, json(), "3", "video", ConsumerParameters("flexfec-03", true),
                      "X", "Y");
  const json o = s.GetObject();
  EXPECT_EQ(o["protocol"], "UDP/TLS/RTP/SAVPF");
  EXPECT_EQ(o["direction"], "sendonly");
  EXPECT_EQ(o["setup"], "actpass");
  EXPECT_EQ(o["payloads"], "96 101 103");
  // Unlike an answer, an offer has nothing to filter against, so both extensions are kept with
  // their ids.
  EXPECT_EQ(o["ext"], json::parse(R"([{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "value": 1},
      {"uri": "urn:3gpp:video-orientation", "value": 11}])"));
  // VP8 has empty parameters and so no entry; the RTX and FEC codecs both point to payload 96.
  EXPECT_EQ(o["fmtp"], json::parse(R"([{"payload": 101, "config": "apt=96"}, {"payload": 103, "config": "apt=96"}])"));
  EXPECT_FALSE(o.contains("msid"));
  EXPECT_FALSE(o.contains("extmapAllowMixed"));
  // The setup of an offer is fixed, whichever role is passed.
  for (const char* role : {"client", "server", "auto"}) {
    s.SetDtlsRole(role);
    EXPECT_EQ(s.GetObject()["setup"], "actpass");
  }
}

TEST(OfferMediaSectionTest, DataSectionAndMissingEncodings) {
  // Null RTP parameters are fine for a data section, and the given SCTP parameters alone select
  // the DTLS/SCTP protocol string.
  OfferMediaSection d(kIce, kCandidates, json(), kSctp, "datachannel", "application", json(), "", "");
  const json o = d.GetObject();
  EXPECT_EQ(o["protocol"], "UDP/DTLS/SCTP");
  EXPECT_EQ(o["payloads"], "webrtc-datachannel");
  EXPECT_EQ(o["invalid"][0]["value"], "sctp-port:5000");
  EXPECT_FALSE(o.contains("direction"));
  EXPECT_FALSE(o.contains("ssrcs"));

  json p = ConsumerParameters(nullptr, false);
  // The media SSRC comes from the first encoding, so an empty list has to raise the JSON error
  // instead of yielding a section without SSRCs.
  p["encodings"] = json::array();
  EXPECT_THROW(OfferMediaSection(kIce, kCandidates, json(), json(), "3", "video", p, "X", "Y"),
               nlohmann::json::exception);
}

}  // namespace
}  // namespace Sdp
}  // namespace sfuclient
