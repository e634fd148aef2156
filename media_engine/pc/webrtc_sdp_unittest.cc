/*
 * Checks that SDP text and candidate lines survive reading and writing, and that bad text is
 * refused with the right message. The usual path is text through Parse() into a
 * JsepSessionDescription, then SdpSerialize() back to text, which is read again so that the two
 * texts or the two models can be compared. Table-driven cases cover whole fixtures, parse errors
 * and single candidates, while the plain tests look into the model that the reader builds. The
 * tests share constants and helper functions but no mutable state, so they can run in any order.
 */
#include "pc/webrtc_sdp.h"

#include <fstream>
#include <set>
#include <sstream>

#include "api/jsep_ice_candidate.h"
#include "api/jsep_session_description.h"
#include "gtest/gtest.h"
#include "pc/session_description.h"

namespace webrtc {
namespace {

// Binary mode keeps the CRLF line ends of the fixture as they are on disk. A file that cannot be
// opened gives an empty string instead of an error, so a caller has to notice that itself: the
// round trip asserts on it, and elsewhere the parse fails because the v= line is missing.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(JSEP_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at LF and takes off one CR, so texts with CRLF and with bare LF give the same pieces.
// Empty lines are left out, which means a comparison built on this says nothing about blank lines
// or about how the last line ends.
std::vector<std::string> Lines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::stringstream ss(sdp);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Null means the text was refused. `error` may be left out by tests that expect success; `local`
// then takes the message. The type is kOffer even for the answer fixtures, because the reader does
// not take a type from the text.
std::unique_ptr<JsepSessionDescription> Parse(const std::string& sdp, SdpParseError* error = nullptr) {
  auto jdesc = std::make_unique<JsepSessionDescription>(SdpType::kOffer);
  SdpParseError local;
  if (!SdpDeserialize(sdp, jdesc.get(), error ? error : &local)) return nullptr;
  return jdesc;
}

// One fixture and the losses it is allowed. A prefix excuses each line that starts with it, so
// keep it as long as possible: "a=rid:h recv max-width" excuses that one restriction line, where
// "a=rid:" would hide the loss of any rid.
struct RoundTripCase {
  const char* fixture;
  // Lines of the fixture that are not written back, by prefix: attributes this engine does not keep.
  std::vector<std::string> dropped;
};

class SdpRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Two separate checks: the written text must be a fixed point of read and write, and each line of
// the fixture must turn up in it unless excused. The second check runs one way only, so extra
// lines in the written text do not fail it.
TEST_P(SdpRoundTripTest, KeepsEveryLineItUnderstands) {
  const RoundTripCase& c = GetParam();
  std::string original = ReadFixture(c.fixture);
  ASSERT_FALSE(original.empty()) << c.fixture;
  SdpParseError error;
  auto jdesc = Parse(original, &error);
  ASSERT_TRUE(jdesc) << c.fixture << ": " << error.description << " [" << error.line << "]";
  std::string written = SdpSerialize(*jdesc);

  // Writing what was read gives the same text again.
  auto again = Parse(written, &error);
  ASSERT_TRUE(again) << error.description << " [" << error.line << "]";
  // Compared with the first written text and not with the fixture, whose line order and excused
  // lines may differ from the writer's form.
  EXPECT_EQ(written, SdpSerialize(*again));

  // A multiset, because the same line can stand in several sections. A match is erased below, so a
  // line that occurs three times in the fixture must also be written three times.
  std::multiset<std::string> out_lines;
  for (const auto& l : Lines(written)) out_lines.insert(l);
  for (const auto& line : Lines(original)) {
    bool dropped = false;
    // compare() clips at the end of a short line, so a line shorter than the prefix does not
    // match. An empty prefix would match every line and switch the check off.
    for (const auto& prefix : c.dropped) dropped = dropped || line.compare(0, prefix.size(), prefix) == 0;
    if (dropped) continue;
    auto it = out_lines.find(line);
    // EXPECT and not ASSERT, so one run reports all lost lines of a fixture. The loop therefore
    // goes on after a miss, and the erase needs its own guard: erasing end() is undefined.
    EXPECT_NE(it, out_lines.end()) << c.fixture << ": lost line " << line;
    if (it != out_lines.end()) out_lines.erase(it);
  }
}

// An empty list, as for the data channel offer, demands that every non-empty line comes back. When
// the engine learns to keep another attribute, take its prefix out of these lists, or a later loss
// of it goes unnoticed.
INSTANTIATE_TEST_SUITE_P(
    ChromiumAndHandmade, SdpRoundTripTest,
    ::testing::Values(RoundTripCase{"chromium-offer-av-dc.sdp", {"a=rtcp-xr:"}},
                      RoundTripCase{"chromium-answer-av-dc.sdp", {"a=rtcp-xr:"}},
                      RoundTripCase{"chromium-offer-simulcast.sdp", {"a=rtcp-xr:"}},
                      RoundTripCase{"chromium-answer-simulcast.sdp", {"a=rtcp-xr:"}},
                      RoundTripCase{"chromium-offer-datachannel.sdp", {}},
                      RoundTripCase{"chromium-offer-recvonly.sdp", {"a=rtcp-xr:"}},
                      RoundTripCase{"chromium-reoffer-stopped.sdp", {"a=rtcp-xr:"}},
                      // Written back in our own form: the o= address, "WMS" without "*", wildcard feedback
                      // per codec, restrictions and fmtp parameters sorted, a=rtcp on the discard port.
                      RoundTripCase{"handmade-dtls-simulcast-tmx.sdp",
                                    {"o=", "a=msid-semantic:", "a=rtcp-fb:*", "a=rid:h recv max-width",
                                     "a=tmx-sctp:", "a=optimize-sctp:"}},
                      // What the client's remote SDP writes as the server's answer to an engine offer; its
                      // candidates come back with "generation 0".
                      RoundTripCase{"engine-offer-remote-sdp-answer.sdp",
                                    {"o=", "a=msid-semantic:", "a=candidate:udpcandidate"}},
                      RoundTripCase{"handmade-sdes-fec-rs-rq.sdp",
                                    {"a=msid-semantic:", "a=rtcp:", "a=extmap:3/sendonly", "a=fmtp:100 ",
                                     "a=sctpmap:", "a=tmx-sctp:", "a=optimize-sctp:"}}));

// What the reader makes of a real Chromium offer: the parts the peer connection relies on.
TEST(SdpDeserializeTest, ChromiumOfferModel) {
  auto jdesc = Parse(ReadFixture("chromium-offer-av-dc.sdp"));
  ASSERT_TRUE(jdesc);
  const cricket::SessionDescription* desc = jdesc->description();
  EXPECT_EQ("3756427347683715509", jdesc->session_id());
  EXPECT_EQ("2", jdesc->session_version());
  // ASSERT, because the sections are indexed 0 to 2 below; a wrong count must end the test before
  // that.
  ASSERT_EQ(3u, desc->contents().size());
  // A plain pointer into the description, like the media and transport pointers below. They are
  // valid only as long as `jdesc` lives.
  const cricket::ContentGroup* bundle = desc->GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
  ASSERT_TRUE(bundle);
  EXPECT_EQ((cricket::ContentNames{"0", "1", "2"}), bundle->content_names());
  EXPECT_TRUE(desc->extmap_allow_mixed());
  EXPECT_TRUE(desc->msid_supported());

  // The as_...() calls give a pointer that is null for a section of another kind, hence the ASSERT
  // before each first use.
  const auto* audio = desc->contents()[0].media_description()->as_audio();
  ASSERT_TRUE(audio);
  EXPECT_EQ(cricket::kMediaProtocolDtlsSavpf, audio->protocol());
  EXPECT_EQ(RtpTransceiverDirection::kSendRecv, audio->direction());
  EXPECT_TRUE(audio->rtcp_mux());
  ASSERT_EQ(8u, audio->codecs().size());
  EXPECT_EQ(111, audio->codecs()[0].id);
  EXPECT_EQ("opus", audio->codecs()[0].name);
  EXPECT_EQ(48000, audio->codecs()[0].clockrate);
  EXPECT_EQ(2u, audio->codecs()[0].channels);
  EXPECT_EQ("1", audio->codecs()[0].params.at("useinbandfec"));
  EXPECT_TRUE(audio->codecs()[0].HasFeedbackParam(cricket::FeedbackParam("transport-cc")));
  // The RED fmtp has no name=value form.
  EXPECT_EQ("111/111", audio->codecs()[1].params.at(""));
  ASSERT_EQ(1u, audio->streams().size());
  EXPECT_EQ("347faaef-b20f-41da-9611-2319847ea1e9", audio->streams()[0].id);
  EXPECT_EQ(std::vector<std::string>{"66c62934-44a7-44a1-bb07-e9bd5b17b33d"}, audio->streams()[0].stream_ids());
  EXPECT_EQ(std::vector<uint32_t>{1803275527u}, audio->streams()[0].ssrcs);
  EXPECT_EQ("14dyKzH3Vx1EJ7wc", audio->streams()[0].cname);
  EXPECT_EQ(4u, audio->rtp_header_extensions().size());

  const auto* video = desc->contents()[1].media_description()->as_video();
  ASSERT_TRUE(video);
  // Payload type 97 is the retransmission format, and its "apt" parameter names the payload type
  // it repeats, here 96. The link is kept as text in the parameters, so the expected value is the
  // string "96".
  const cricket::VideoCodec* rtx = cricket::FindCodecById(video->codecs(), 97);
  ASSERT_TRUE(rtx);
  EXPECT_EQ(cricket::VideoCodec::CODEC_RTX, rtx->GetCodecType());
  EXPECT_EQ("96", rtx->params.at("apt"));
  ASSERT_EQ(1u, video->streams().size());
  const cricket::StreamParams& stream = video->streams()[0];
  uint32_t fid = 0;
  // FID pairs a primary SSRC with its retransmission SSRC. The lookup starts from the primary one,
  // and the next check makes sure that the SSRC found is also listed in the stream itself and not
  // just in the group.
  ASSERT_TRUE(stream.GetFidSsrc(stream.first_ssrc(), &fid));
  EXPECT_TRUE(stream.has_ssrc(fid));

  const auto* data = desc->contents()[2].media_description()->as_sctp();
  ASSERT_TRUE(data);
  EXPECT_EQ(cricket::MediaProtocolType::kSctp, desc->contents()[2].type);
  EXPECT_EQ(5000, data->port());
  EXPECT_EQ(262144, data->max_message_size());

  // Transports are looked up by the mid of their section, so "1" is the video section here.
  const cricket::TransportDescription* transport = desc->GetTransportDescriptionByName("1");
  ASSERT_TRUE(transport);
  EXPECT_EQ("+A/5", transport->ice_ufrag);
  EXPECT_EQ(cricket::CONNECTIONROLE_ACTPASS, transport->connection_role);
  ASSERT_TRUE(transport->identity_fingerprint);
  EXPECT_EQ("sha-256", transport->identity_fingerprint->algorithm);
  EXPECT_TRUE(transport->HasOption("trickle"));

  // The argument is the index of the m= section. Reading also completes each candidate from its
  // section: the user name expected below is the ICE ufrag of the transport, and the transport
  // name is the mid.
  ASSERT_EQ(2u, jdesc->candidates(0)->count());
  const cricket::Candidate& udp = jdesc->candidates(0)->at(0)->candidate();
  EXPECT_EQ("127.0.0.1:47594", udp.address().ToString());
  EXPECT_EQ("+A/5", udp.username());
  EXPECT_EQ("0", udp.transport_name());
  EXPECT_EQ("active", jdesc->candidates(0)->at(1)->candidate().tcptype());
}

TEST(SdpDeserializeTest, SimulcastOfferHasRidsAndNoSsrcs) {
  auto jdesc = Parse(ReadFixture("chromium-offer-simulcast.sdp"));
  ASSERT_TRUE(jdesc);
  const cricket::MediaContentDescription* video = nullptr;
  // No break, so with several video sections the last one would be tested. `video` points into the
  // description held by `jdesc`.
  for (const auto& content : jdesc->description()->contents()) {
    if (content.media_description()->as_video()) video = content.media_description();
  }
  ASSERT_TRUE(video);
  ASSERT_TRUE(video->HasSimulcast());
  // The rids named by a=simulcast and those declared by a=rid are collected separately, then
  // compared as vectors, so their order has to agree as well as their names.
  std::vector<std::string> layers;
  for (const auto& layer : video->simulcast_description().send_layers().GetAllLayers()) layers.push_back(layer.rid);
  ASSERT_EQ(1u, video->streams().size());
  std::vector<std::string> rids;
  for (const auto& rid : video->streams()[0].rids()) {
    EXPECT_EQ(cricket::RidDirection::kSend, rid.direction);
    rids.push_back(rid.rid);
  }
  EXPECT_EQ(layers, rids);
  EXPECT_EQ(3u, rids.size());
  // With no SSRC signalled, the single stream above exists on the strength of its rids alone.
  EXPECT_FALSE(video->has_ssrcs());
}

// The server's description: session-level ICE lite, ICE credentials, fingerprint and SDES keys apply to every
// section; paused layers and receive rids survive.
TEST(SdpDeserializeTest, SessionLevelAttributesApplyToEverySection) {
  // The ICE and DTLS attributes all stand before the first m= line and neither section repeats
  // one. What the loop below finds per section can therefore only have been handed down from the
  // session level.
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "a=ice-lite\r\na=ice-ufrag:srvufrag\r\na=ice-pwd:serverpassword0123456789\r\n"
      "a=fingerprint:sha-256 "
      "E7:F8:EC:A2:4E:49:1C:96:63:B9:56:A4:1C:4D:04:09:10:A0:FC:D6:92:18:DE:5B:FC:CD:17:62:C9:5A:DB:E8\r\n"
      "a=setup:passive\r\n"
      "a=group:BUNDLE a v\r\n"
      "m=audio 7 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
      "a=recvonly\r\n"
      "m=video 7 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 127.0.0.1\r\na=mid:v\r\na=rtpmap:96 VP8/90000\r\n"
      "a=rtcp-fb:* nack\r\na=rid:q recv\r\na=rid:h recv pt=96;max-width=640\r\na=simulcast:recv q;~h\r\n";
  SdpParseError error;
  auto jdesc = Parse(sdp, &error);
  ASSERT_TRUE(jdesc) << error.description;
  for (const char* mid : {"a", "v"}) {
    const cricket::TransportDescription* t = jdesc->description()->GetTransportDescriptionByName(mid);
    ASSERT_TRUE(t);
    EXPECT_EQ(cricket::ICEMODE_LITE, t->ice_mode);
    EXPECT_EQ("srvufrag", t->ice_ufrag);
    EXPECT_EQ(cricket::CONNECTIONROLE_PASSIVE, t->connection_role);
    EXPECT_TRUE(t->identity_fingerprint);
  }
  const auto* video = jdesc->description()->GetContentDescriptionByName("v")->as_video();
  // The text has "a=rtcp-fb:* nack" and no feedback line for 96, so the wildcard must have been
  // spread over the codecs of the section.
  EXPECT_TRUE(video->codecs()[0].HasFeedbackParam(cricket::FeedbackParam("nack")));
  // The outer index counts the layers separated by ";", the inner one the alternatives within a
  // layer. For "q;~h" that gives two layers, and [1][0] is h, with "~" turned into the paused flag
  // instead of staying in the name.
  const auto& layers = video->simulcast_description().receive_layers();
  ASSERT_EQ(2u, layers.size());
  EXPECT_TRUE(layers[1][0].is_paused);
  ASSERT_EQ(2u, video->receive_rids().size());
  // "pt=96;max-width=640" is split by kind: pt goes to the list of payload types, the rest to the
  // restrictions map. The last check of this test wants both joined again on one line, with pt
  // first.
  EXPECT_EQ(std::vector<int>{96}, video->receive_rids()[1].payload_types);
  EXPECT_EQ("640", video->receive_rids()[1].restrictions.at("max-width"));
  std::string written = SdpSerialize(*jdesc);
  EXPECT_NE(std::string::npos, written.find("a=ice-lite\r\n"));
  EXPECT_NE(std::string::npos, written.find("a=simulcast:recv q;~h\r\n"));
  EXPECT_NE(std::string::npos, written.find("a=rid:h recv pt=96;max-width=640\r\n"));
}

TEST(SdpDeserializeTest, RejectedAndUnknownSectionsKeepTheirPlace) {
  // The session-level c= line serves all three sections, none of which has its own; without it the
  // text would be refused for a missing c= line. Port 0 marks the first section as rejected, and
  // m=text is a kind the engine does not handle.
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
      "m=audio 0 UDP/TLS/RTP/SAVPF 0\r\na=mid:0\r\na=inactive\r\n"
      "m=text 9 RTP/AVP 98\r\na=mid:1\r\na=rtpmap:98 t140/1000\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:2\r\na=bundle-only\r\na=rtpmap:96 VP8/90000\r\n";
  SdpParseError error;
  auto jdesc = Parse(sdp, &error);
  ASSERT_TRUE(jdesc) << error.description;
  const auto& contents = jdesc->description()->contents();
  ASSERT_EQ(3u, contents.size());
  EXPECT_TRUE(contents[0].rejected);
  // The static payload type needs no rtpmap.
  EXPECT_EQ("PCMU", contents[0].media_description()->as_audio()->codecs()[0].name);
  // An unknown kind is kept as a placeholder and not skipped. Dropping it would shift the index of
  // the video section, and both candidates and answers refer to sections by their position.
  EXPECT_EQ(cricket::MEDIA_TYPE_UNSUPPORTED, contents[1].media_description()->type());
  EXPECT_FALSE(contents[1].rejected);
  EXPECT_TRUE(contents[2].bundle_only);
  EXPECT_FALSE(contents[2].rejected);
  std::string written = SdpSerialize(*jdesc);
  EXPECT_NE(std::string::npos, written.find("m=audio 0 UDP/TLS/RTP/SAVPF 0\r\n"));
  EXPECT_NE(std::string::npos, written.find("m=text 9 RTP/AVP 98\r\n"));
  // Read with port 9 but written with port 0: next to a=bundle-only, port 0 means that the section
  // is usable only inside its bundle, not that it is rejected. This is why `rejected` and
  // `bundle_only` are separate flags.
  EXPECT_NE(std::string::npos, written.find("m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"));
  EXPECT_NE(std::string::npos, written.find("a=bundle-only\r\n"));
}

// A text that must be refused, with the message and line to expect. Only the start of the
// description is compared, so details that the reader adds after the prefix do not matter here.
struct ParseErrorCase {
  // Becomes part of the test name, so it must be unique in the table and use only letters, digits
  // and underscores.
  const char* name;
  std::string sdp;
  // Expected start of the description ("Line N: ...") and the offending line ("" when something is missing).
  std::string description_prefix;
  std::string line;
};

const char kHead[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
const char kAudio[] = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n";

class SdpParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(SdpParseErrorTest, NamesTheLineAndLeavesTheDescriptionAlone) {
  const ParseErrorCase& c = GetParam();
  JsepSessionDescription jdesc(SdpType::kOffer);
  SdpParseError error;
  EXPECT_FALSE(SdpDeserialize(c.sdp, &jdesc, &error));
  // find() must give 0, so the prefix has to stand at the very start; a message that holds it
  // further in, or not at all, fails.
  EXPECT_EQ(0u, error.description.find(c.description_prefix)) << error.description;
  EXPECT_EQ(c.line, error.line);
  // The description was empty before the call and must still be so, even where the fault comes
  // after several good lines. A reader that filled `jdesc` as it went along would fail here.
  EXPECT_EQ(nullptr, jdesc.description());
  // The factory function gives null with the same error.
  SdpParseError error2;
  EXPECT_EQ(nullptr, CreateSessionDescription(SdpType::kOffer, c.sdp, &error2));
  EXPECT_EQ(error.description, error2.description);
}

std::string WithAudio(const std::string& extra) { return std::string(kHead) + kAudio + extra; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SdpParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"empty", "", "Missing mandatory line v=", ""},
        ParseErrorCase{"no_version", "o=- 1 1 IN IP4 0.0.0.0\r\n", "Line 1: Expected line v=", "o=- 1 1 IN IP4 0.0.0.0"},
        ParseErrorCase{"bad_version", "v=1\r\n", "Line 1: Unsupported SDP version", "v=1"},
        ParseErrorCase{"short_origin", "v=0\r\no=- 1\r\n", "Line 2: Invalid o= line", "o=- 1"},
        ParseErrorCase{"no_session_name", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=0 0\r\n", "Line 3: Expected line s=",
                       "t=0 0"},
        ParseErrorCase{"no_timing", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\n", "Missing mandatory line t=", ""},
        ParseErrorCase{"not_a_line", std::string(kHead) + "hello\r\n", "Line 5: Expected a line", "hello"},
        ParseErrorCase{"control_character", std::string(kHead) + "a=mid:a\x01b\r\n", "Line 5: Control character",
                       "a=mid:a\x01b"},
        ParseErrorCase{"session_extmap_duplicate", std::string(kHead) + "a=extmap:1 urn:a\r\na=extmap:1 urn:b\r\n",
                       "Line 6: Duplicate extmap id", "a=extmap:1 urn:b"},
        ParseErrorCase{"session_crypto_duplicate",
                       std::string(kHead) +
                           "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
                           "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n",
                       "Line 6: Duplicate crypto tag",
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"},
        ParseErrorCase{"empty_line_inside", std::string(kHead) + "\r\n" + kAudio, "Line 5: Empty line", ""},
        ParseErrorCase{"port_too_big", std::string(kHead) + "m=audio 70000 RTP/AVP 0\r\n", "Line 5: Invalid port",
                       "m=audio 70000 RTP/AVP 0"},
        ParseErrorCase{"payload_type_too_big", std::string(kHead) + "m=audio 9 RTP/AVP 128\r\n",
                       "Line 5: Invalid payload type", "m=audio 9 RTP/AVP 128"},
        ParseErrorCase{"duplicate_payload_type", std::string(kHead) + "m=audio 9 RTP/AVP 0 0\r\n",
                       "Line 5: Duplicate payload type", "m=audio 9 RTP/AVP 0 0"},
        ParseErrorCase{"double_blank_in_mline", std::string(kHead) + "m=audio 9  0\r\n", "Line 5: Invalid m= line",
                       "m=audio 9  0"},
        ParseErrorCase{"short_mline", std::string(kHead) + "m=audio 9\r\n", "Line 5: Invalid m= line", "m=audio 9"},
        ParseErrorCase{"no_connection", std::string(kHead) + "m=audio 9 RTP/AVP 0\r\na=mid:0\r\n",
                       "Missing c= line", ""},
        ParseErrorCase{"bad_connection", std::string(kHead) + "m=audio 9 RTP/AVP 0\r\nc=IN IP4 not-an-ip\r\n",
                       "Line 6: Invalid connection address", "c=IN IP4 not-an-ip"},
        ParseErrorCase{"zero_clock_rate", WithAudio("a=rtpmap:111 opus/0/2\r\n"), "Line 8: Invalid clock rate",
                       "a=rtpmap:111 opus/0/2"},
        ParseErrorCase{"absurd_channels", WithAudio("a=rtpmap:111 opus/48000/1000\r\n"),
                       "Line 8: Invalid channel count", "a=rtpmap:111 opus/48000/1000"},
        ParseErrorCase{"extmap_id_zero", WithAudio("a=extmap:0 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"),
                       "Line 8: Invalid extmap id", "a=extmap:0 urn:ietf:params:rtp-hdrext:sdes:mid"},
        ParseErrorCase{"extmap_id_duplicate",
                       WithAudio("a=extmap:1 urn:a\r\na=extmap:1 urn:b\r\n"), "Line 9: Duplicate extmap id",
                       "a=extmap:1 urn:b"},
        ParseErrorCase{"ssrc_too_big", WithAudio("a=ssrc:4294967296 cname:x\r\n"), "Line 8: Invalid SSRC",
                       "a=ssrc:4294967296 cname:x"},
        ParseErrorCase{"duplicate_mid", WithAudio("m=audio 9 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"),
                       "Line 10: Duplicate a=mid value", "a=mid:0"},
        ParseErrorCase{"bad_fingerprint", WithAudio("a=fingerprint:sha-256 00:11\r\n"),
                       "Line 8: Failed to create fingerprint", "a=fingerprint:sha-256 00:11"},
        ParseErrorCase{"bad_setup", WithAudio("a=setup:sideways\r\n"), "Line 8: Invalid setup role",
                       "a=setup:sideways"},
        ParseErrorCase{"bad_candidate", WithAudio("a=candidate:1 1 udp 1 127.0.0.1 99999 typ host\r\n"),
                       "Line 8: Invalid candidate port", "a=candidate:1 1 udp 1 127.0.0.1 99999 typ host"},
        ParseErrorCase{"bad_crypto", WithAudio("a=crypto:1 AES_CM_128_HMAC_SHA1_80\r\n"), "Line 8: Invalid crypto",
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80"},
        ParseErrorCase{"bad_rid", WithAudio("a=rid:a!b send\r\n"), "Line 8: Invalid rid id", "a=rid:a!b send"},
        // A blank in the track id: refused here as in a=msid, where the writer would put it.
        ParseErrorCase{"ssrc_msid_track_with_blank", WithAudio("a=ssrc:3 msid:d  \r\n"), "Line 8: Invalid ssrc msid",
                       "a=ssrc:3 msid:d  "},
        // A blank before the stream id: the written line would read back with other ids.
        ParseErrorCase{"msid_leading_blank", WithAudio("a=msid: s t\r\n"), "Line 8: Invalid msid:  s t",
                       "a=msid: s t"},
        ParseErrorCase{"ssrc_msid_leading_blank", WithAudio("a=ssrc:3 msid: s\r\n"), "Line 8: Invalid ssrc msid",
                       "a=ssrc:3 msid: s"},
        // The writer puts a packet time of a=fmtp on its own line, which holds it to the same range.
        ParseErrorCase{"fmtp_ptime_out_of_range", WithAudio("a=fmtp:111 minptime=10;ptime=0\r\n"),
                       "Line 8: Invalid fmtp parameter: ptime=0", "a=fmtp:111 minptime=10;ptime=0"},
        ParseErrorCase{"fmtp_maxptime_not_a_number", WithAudio("a=fmtp:111 maxptime=10+x\r\n"),
                       "Line 8: Invalid fmtp parameter: maxptime=10+x", "a=fmtp:111 maxptime=10+x"},
        ParseErrorCase{"simulcast_without_rid", WithAudio("a=simulcast:send q\r\n"), "Simulcast names rid q", ""},
        ParseErrorCase{"bad_simulcast", WithAudio("a=rid:q send\r\na=simulcast:both q\r\n"),
                       "Line 9: Invalid simulcast direction", "a=simulcast:both q"},
        ParseErrorCase{"sctp_port_zero",
                       std::string(kHead) +
                           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=sctp-port:0\r\n",
                       "Line 7: Invalid sctp-port", "a=sctp-port:0"},
        ParseErrorCase{"negative_message_size",
                       std::string(kHead) + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
                                            "a=max-message-size:-1\r\n",
                       "Line 7: Invalid max-message-size", "a=max-message-size:-1"},
        ParseErrorCase{"group_names_missing_mid", std::string(kHead) + "a=group:BUNDLE 0 1\r\n" + kAudio,
                       "Group BUNDLE names a missing mid 1", ""}),
    [](const ::testing::TestParamInfo<ParseErrorCase>& info) { return std::string(info.param.name); });

// Odd but valid descriptions that once read back differently from what was written.
TEST(SdpDeserializeTest, WritingIsStableOnOddInput) {
  const std::string head = std::string(kHead) + "a=msid-semantic: WMS\r\n";
  // Already has its c= line, so a case only adds attributes. No case gives payload type 98 an
  // rtpmap, so each of them also carries a codec without one through the round trip.
  const std::string video = "m=video 9 UDP/TLS/RTP/SAVPF 96 98\r\nc=IN IP4 0.0.0.0\r\n";
  // Each entry is a complete description. In the last one SSRC 3 is tied to 2 by the first group
  // and 2 to 1 by the second, and only 1 has an msid; the name has to reach 3 through both groups,
  // whatever their order.
  const std::vector<std::string> cases = {
      // A dynamic payload type without rtpmap.
      head + video + "a=mid:0\r\na=rtpmap:96 VP8/90000\r\n",
      // a=msid without a track id.
      head + video + "a=mid:0\r\na=rtpmap:96 VP8/90000\r\na=msid:stream\r\na=ssrc:1 cname:c\r\n",
      // Two senders in one section, told apart by a=ssrc msid, next to a section with a=msid.
      head + video + "a=mid:0\r\na=ssrc:1 cname:c\r\na=ssrc:2 msid:s t\r\n" + video +
          "a=mid:1\r\na=msid:s u\r\na=ssrc:3 cname:c\r\n",
      // A group whose SSRC has no cname.
      head + video + "a=mid:0\r\na=ssrc:1 msid:s t\r\na=ssrc:2 label:x\r\na=ssrc-group:FEC-RQ 1 2\r\n",
      // Several a=msid lines of one sender: bytes above 0x7f, no track id, "-" for no stream, two track ids.
      head + video + "a=mid:0\r\na=msid:= \xff\xff.0.1\r\na=msid:0.1\r\na=msid:- \xfe\r\na=msid:\xff\xff\r\n",
      head + video + "a=mid:0\r\na=msid:s\r\na=msid:u t\r\na=ssrc:1 cname:c\r\na=ssrc:1 msid:v w\r\n",
      // An a=msid that names neither a stream nor a track, with no SSRC.
      head + video + "a=mid:0\r\na=msid:-\r\n",
      // An SSRC with a stream id alone, grouped with a named one (and merged, before, with an unnamed one).
      head + video + "a=mid:0\r\na=ssrc:3 cname:c\r\na=ssrc:2 msid:x\r\na=ssrc:1 msid:s t\r\n"
          "a=ssrc-group:FID 1 2\r\n",
      // A group whose sender is named only through a later group.
      head + video + "a=mid:0\r\na=ssrc-group:FEC-RQ 3 2\r\na=ssrc-group:FID 1 2\r\na=ssrc:1 msid:s t\r\n"
          "a=ssrc:2 cname:c\r\na=ssrc:3 cname:c\r\n",
  };
  for (const auto& sdp : cases) {
    SdpParseError error;
    auto first = Parse(sdp, &error);
    ASSERT_TRUE(first) << error.description << "\n" << sdp;
    std::string written = SdpSerialize(*first);
    auto second = Parse(written, &error);
    ASSERT_TRUE(second) << error.description << "\n" << written;
    // Equal texts alone are not enough: something lost in the first writing would be missing from
    // both. The loop below therefore also compares the model read from the original with the one
    // read from the written text.
    EXPECT_EQ(written, SdpSerialize(*second)) << sdp;
    // The senders read back as they were read first.
    const auto& before = first->description()->contents();
    const auto& after = second->description()->contents();
    ASSERT_EQ(before.size(), after.size());
    // Sections and streams are matched by index, so a change of order counts as a failure too. The
    // ASSERTs on the sizes protect the indexing into the second list.
    for (size_t i = 0; i < before.size(); ++i) {
      const auto& a = before[i].media_description()->streams();
      const auto& b = after[i].media_description()->streams();
      ASSERT_EQ(a.size(), b.size()) << written;
      for (size_t j = 0; j < a.size(); ++j) {
        EXPECT_EQ(a[j].id, b[j].id) << written;
        EXPECT_EQ(a[j].stream_ids(), b[j].stream_ids()) << written;
        EXPECT_EQ(a[j].ssrcs, b[j].ssrcs) << written;
      }
    }
    // Every SSRC of a group is still named.
    for (const auto& content : second->description()->contents()) {
      for (const auto& stream : content.media_description()->streams()) {
        for (const auto& group : stream.ssrc_groups) {
          // For "FID 1 2" both 1 and 2 must be among the SSRCs of the stream. A group member that
          // got no a=ssrc line of its own when written would be missing here after the second
          // reading.
          for (uint32_t ssrc : group.ssrcs) EXPECT_TRUE(stream.has_ssrc(ssrc)) << written;
        }
      }
    }
  }
}

TEST(SdpDeserializeTest, LimitsAndDefaults) {
  // Bare LF line ends are accepted; absent max-message-size is the RFC default; 0 means "no limit", capped.
  std::string sdp = std::string(kHead) +
                    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\nc=IN IP4 0.0.0.0\na=mid:d\n";
  auto jdesc = Parse(sdp);
  ASSERT_TRUE(jdesc);
  const auto* sctp = jdesc->description()->contents()[0].media_description()->as_sctp();
  EXPECT_EQ(cricket::kSctpSdpDefaultPort, sctp->port());
  EXPECT_EQ(cricket::kSctpSdpDefaultMaxMessageSize, sctp->max_message_size());
  // The new value destroys the first description, and `sctp` pointed into it, so that pointer must
  // not be used from here on.
  jdesc = Parse(sdp + "a=max-message-size:0\n");
  ASSERT_TRUE(jdesc);
  // 256 * 1024 * 1024 is 268435456 bytes, which still fits an int. The 0 of the text must not
  // reach the model as it is, where it would read as a limit of nothing.
  EXPECT_EQ(256 * 1024 * 1024, jdesc->description()->contents()[0].media_description()->as_sctp()->max_message_size());
  // A text of more than a megabyte is refused before it is split.
  SdpParseError error;
  // 2 << 20 is 2097152 characters. They would also be refused as not being a line, so the next
  // check looks for "longer than" to make sure that it was the size limit that stopped the text.
  EXPECT_FALSE(Parse(std::string(kHead) + std::string(2 << 20, 'x'), &error));
  EXPECT_NE(std::string::npos, error.description.find("longer than"));
}

// The own data transport's two flags of a data section: 1 is on, anything else off; written back once read.
TEST(SdpDeserializeTest, TmxSctpFlagsRoundTrip) {
  // The input lines, the two flags expected in the model and the text expected back. The first and
  // last rows both end with the flags off, yet only the last one writes them: having read a flag
  // is remembered apart from its value. Reading a=tmx-sctp alone is enough to write both lines.
  struct Case {
    std::string lines;
    bool tmx, optimize;
    std::string written;  // The two lines as written back; empty: not written.
  } cases[] = {
      {"", false, false, ""},
      {"a=tmx-sctp:1\n", true, false, "a=tmx-sctp:1\r\na=optimize-sctp:0\r\n"},
      {"a=tmx-sctp:1\na=optimize-sctp:1\n", true, true, "a=tmx-sctp:1\r\na=optimize-sctp:1\r\n"},
      {"a=tmx-sctp:0\na=optimize-sctp:1\n", false, true, "a=tmx-sctp:0\r\na=optimize-sctp:1\r\n"},
      {"a=tmx-sctp:yes\n", false, false, "a=tmx-sctp:0\r\na=optimize-sctp:0\r\n"},
  };
  for (const Case& c : cases) {
    const std::string sdp = std::string(kHead) + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\nc=IN IP4 0.0.0.0\n" +
                            "a=mid:d\na=sctp-port:5000\n" + c.lines;
    auto jdesc = Parse(sdp);
    ASSERT_TRUE(jdesc) << c.lines;
    const auto* sctp = jdesc->description()->contents()[0].media_description()->as_sctp();
    EXPECT_EQ(sctp->tmx_sctp(), c.tmx) << c.lines;
    EXPECT_EQ(sctp->optimize_sctp(), c.optimize) << c.lines;
    const std::string written = SdpSerialize(*jdesc);
    if (c.written.empty()) {
      EXPECT_EQ(written.find("tmx-sctp"), std::string::npos);
    } else {
      // Both lines are searched for as one string, so they must stand next to each other, in this
      // order, with CRLF ends.
      EXPECT_NE(written.find(c.written), std::string::npos) << written;
    }
  }
}

// `address` has two meanings: the expected host and port when `ok`, otherwise the start of the
// expected error. `type` is not looked at in failing cases and is left empty there.
struct CandidateCase {
  std::string text;
  bool ok;
  std::string address;  // host:port when ok, else expected error start
  std::string type;
};

class CandidateParseTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateParseTest, ParsesAndWritesBack) {
  const CandidateCase& c = GetParam();
  // The mid given here is where the transport name "0" checked below comes from; the candidate
  // text itself does not carry one.
  JsepIceCandidate candidate("0", 0);
  SdpParseError error;
  // One assertion for both outcomes. Past it, a failing case checks its message and leaves, since
  // there is no parsed candidate to look at.
  ASSERT_EQ(c.ok, candidate.Initialize(c.text, &error)) << error.description;
  if (!c.ok) {
    EXPECT_EQ(0u, error.description.find(c.address)) << error.description;
    return;
  }
  EXPECT_EQ(c.address, candidate.candidate().address().ToString());
  EXPECT_EQ(c.type, candidate.candidate().type());
  EXPECT_EQ("0", candidate.candidate().transport_name());
  std::string written;
  ASSERT_TRUE(candidate.ToString(&written));
  JsepIceCandidate reread("0", 0);
  ASSERT_TRUE(reread.Initialize(written, &error)) << written;
  // Candidates are compared, not texts, as the written form may differ from the input: an "a="
  // prefix and a line end are accepted when reading but not written.
  EXPECT_TRUE(reread.candidate().IsEquivalent(candidate.candidate())) << written;
}

// The good rows cover an address each for IPv4, IPv6 and a .local name, which stays a name and is
// not resolved. Most bad rows break one field: the first ends after "typ", which makes 7 fields
// where 8 are needed, and component 0 is refused because components start at 1. Extensions come as
// name and value, so a lone "generation" is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateParseTest,
    ::testing::Values(
        CandidateCase{"candidate:3110567209 1 udp 2122260223 127.0.0.1 47594 typ host generation 0 network-id 1 "
                      "network-cost 50",
                      true, "127.0.0.1:47594", cricket::LOCAL_PORT_TYPE},
        CandidateCase{"a=candidate:1 1 UDP 1694498815 192.0.2.7 5000 typ srflx raddr 10.0.0.1 rport 6000\r\n", true,
                      "192.0.2.7:5000", cricket::STUN_PORT_TYPE},
        CandidateCase{"candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active", true, "127.0.0.1:9",
                      cricket::LOCAL_PORT_TYPE},
        CandidateCase{"candidate:3 1 udp 2122262783 ::1 40000 typ host", true, "[::1]:40000", cricket::LOCAL_PORT_TYPE},
        CandidateCase{"candidate:4 1 udp 2122262783 1c4b.local 40000 typ host", true, "1c4b.local:40000",
                      cricket::LOCAL_PORT_TYPE},
        CandidateCase{"candidate:1 1 udp 1 127.0.0.1 1 typ", false, "Expected at least 8 fields", ""},
        CandidateCase{"candidate:1 0 udp 1 127.0.0.1 1 typ host", false, "Invalid candidate component", ""},
        CandidateCase{"candidate:1 1 sctp 1 127.0.0.1 1 typ host", false, "Unsupported candidate transport", ""},
        CandidateCase{"candidate:1 1 udp 4294967296 127.0.0.1 1 typ host", false, "Invalid candidate priority", ""},
        CandidateCase{"candidate:1 1 udp 1 127.0.0.1 1 typ bogus", false, "Unsupported candidate type", ""},
        CandidateCase{"candidate:1 1 udp 1 127.0.0.1 1 typ host generation", false, "Candidate extension without", ""},
        CandidateCase{"candidate:1 1 tcp 1 127.0.0.1 1 typ host tcptype sideways", false, "Invalid candidate tcptype",
                      ""},
        CandidateCase{"1 1 udp 1 127.0.0.1 1 typ host", false, "Expected \"candidate:\"", ""}));

TEST(JsepSessionDescriptionTest, CreateByTypeText) {
  SdpParseError error;
  EXPECT_EQ(nullptr, CreateSessionDescription("bogus", "v=0\r\n", &error));
  EXPECT_NE(std::string::npos, error.description.find("Unknown SDP type"));
  // A rollback carries no description, so the empty text is accepted here, although the same text
  // is an error for an offer.
  std::unique_ptr<SessionDescriptionInterface> rollback(CreateSessionDescription("rollback", "", &error));
  ASSERT_TRUE(rollback);
  EXPECT_EQ(SdpType::kRollback, rollback->GetType());
  std::unique_ptr<SessionDescriptionInterface> answer(
      CreateSessionDescription("answer", ReadFixture("chromium-answer-av-dc.sdp"), &error));
  ASSERT_TRUE(answer) << error.description;
  EXPECT_EQ("answer", answer->type());
  // Each type must come back from its own text, which also shows that no two types share one.
  for (SdpType type : {SdpType::kOffer, SdpType::kPrAnswer, SdpType::kAnswer, SdpType::kRollback}) {
    EXPECT_EQ(type, SdpTypeFromString(SdpTypeToString(type)));
  }
}

TEST(JsepSessionDescriptionTest, CandidatesByMidOrIndex) {
  auto jdesc = Parse(ReadFixture("chromium-offer-datachannel.sdp"));
  ASSERT_TRUE(jdesc);
  // The fixture may bring candidates of its own, so all counts below are relative to this one. It
  // is also the index at which the added candidate will stand.
  size_t before = jdesc->candidates(0)->count();
  SdpParseError error;
  // Index -1 names no section, so only the mid "0" can lead to the right one.
  std::unique_ptr<IceCandidateInterface> by_mid(
      CreateIceCandidate("0", -1, "candidate:9 1 udp 100 127.0.0.2 4000 typ host", &error));
  ASSERT_TRUE(by_mid);
  // The description gets a plain pointer and `by_mid` stays the owner; the same object is added
  // again and read further down.
  EXPECT_TRUE(jdesc->AddCandidate(by_mid.get()));
  // The same again is not added twice.
  EXPECT_TRUE(jdesc->AddCandidate(by_mid.get()));
  EXPECT_EQ(before + 1, jdesc->candidates(0)->count());
  // The credentials come from the section's transport.
  EXPECT_EQ("r22S", jdesc->candidates(0)->at(before)->candidate().username());
  // Neither the mid "7" nor the index 5 exists in this description, which has a single section.
  std::unique_ptr<IceCandidateInterface> unknown(
      CreateIceCandidate("7", 5, "candidate:9 1 udp 100 127.0.0.3 4000 typ host", &error));
  EXPECT_FALSE(jdesc->AddCandidate(unknown.get()));
  // Index 0 would be valid, but the mid names no section. A mid that is given decides, and a wrong
  // one is not rescued by the index.
  std::unique_ptr<IceCandidateInterface> wrong_mid(
      CreateIceCandidate("x", 0, "candidate:9 1 udp 100 127.0.0.3 4000 typ host", &error));
  EXPECT_FALSE(jdesc->AddCandidate(wrong_mid.get()));

  std::string text;
  ASSERT_TRUE(jdesc->ToString(&text));
  // The candidate was created without a generation; the writer adds "generation 0".
  EXPECT_NE(std::string::npos, text.find("a=candidate:9 1 udp 100 127.0.0.2 4000 typ host generation 0\r\n"));
  auto clone = jdesc->Clone();
  EXPECT_EQ(before + 1, clone->candidates(0)->count());

  // A copy, with the transport name set to the mid of the section it is to be removed from.
  // Removal reports how many candidates it took out, so 1 shows that the stored one was matched
  // even though it had been given the credentials of the section.
  cricket::Candidate removed = by_mid->candidate();
  removed.set_transport_name("0");
  EXPECT_EQ(1u, jdesc->RemoveCandidates({removed}));
  EXPECT_EQ(before, jdesc->candidates(0)->count());
  // An index past the last section gives null, so callers have to check before they use the
  // collection.
  EXPECT_EQ(nullptr, jdesc->candidates(1));
}

// A description built in code gets its m= port and c= from its first UDP candidate.
TEST(SdpSerializeTest, DefaultAddressFromCandidate) {
  auto desc = std::make_unique<cricket::SessionDescription>();
  auto audio = std::make_unique<cricket::AudioContentDescription>();
  audio->AddCodec(cricket::AudioCodec(111, "opus", 48000, 0, 2));
  desc->AddContent("a", cricket::MediaProtocolType::kRtp, std::move(audio));
  // The name must be the same "a" as for the content above, since the transport of a section is
  // found by its mid.
  desc->AddTransportInfo(cricket::TransportInfo("a", cricket::TransportDescription("ufrag", "passwordpasswordpassword")));
  JsepSessionDescription jdesc(SdpType::kOffer, std::move(desc), "42", "3");
  std::string text = SdpSerialize(jdesc);
  // Without a candidate there is no address to offer yet, so the writer falls back to the discard
  // port 9 and 0.0.0.0.
  EXPECT_NE(std::string::npos, text.find("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"));
  EXPECT_NE(std::string::npos, text.find("o=- 42 3 IN IP4 127.0.0.1\r\n"));
  SdpParseError error;
  std::unique_ptr<IceCandidateInterface> c(
      CreateIceCandidate("a", 0, "candidate:1 1 udp 100 127.0.0.1 5555 typ host", &error));
  ASSERT_TRUE(jdesc.AddCandidate(c.get()));
  text = SdpSerialize(jdesc);
  EXPECT_NE(std::string::npos, text.find("m=audio 5555 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 127.0.0.1\r\n")) << text;
}

}  // namespace
}  // namespace webrtc
