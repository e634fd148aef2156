/*
 * Tests RemoteSdp through its public methods, looking at both the JSON session and the text that
 * GetSdp writes. Shared constants supply a well-formed set of each transport parameter, and small
 * builder functions supply fresh RTP parameters, which tests then damage or alter as needed. Two
 * golden texts pin the full output for a sending and a receiving transport. The rest cover updates
 * of stored parameters, closing and reusing sections, malformed input that must return false
 * without changing the session, and what ends up in the log.
 */
#include "src/sdp/RemoteSdp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

namespace sfuclient {
namespace Sdp {
namespace RemoteSdp_unittest {
namespace {

using nlohmann::json;

// The start of this password is what FailuresNeverLogSecrets searches the log for, so change both
// together.
const json kIce = {{"usernameFragment", "srvufrag"}, {"password", "srvpassword0123456789"}, {"iceLite", true}};
// Port 40000 shows up only in the a=candidate lines of the golden texts; their m= lines carry port
// 7.
const json kCandidates = json::parse(R"([{"foundation": "udpcandidate", "ip": "127.0.0.1", "port": 40000,
    "priority": 1076302079, "protocol": "udp", "type": "host"}])");
// Two fingerprints with different values let the tests tell which one was picked: the last,
// sha-512 with BB:BB. The role "auto" comes out as a=setup:actpass in the golden texts.
const json kDtls = json::parse(R"({"role": "auto", "fingerprints": [
    {"algorithm": "sha-256", "value": "AA:AA"}, {"algorithm": "sha-512", "value": "BB:BB"}]})");
// Of these values, the golden texts show only the port, as a=sctp-port, and maxMessageSize, as
// a=max-message-size.
const json kSctp = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};
// The entry has exactly the three keys that RemoteSdp copies, so tests can compare the session's
// "crypto" with the whole constant.
const json kSrtp = json::parse(R"([{"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80",
    "config": "inline:c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0"}])");

// The header extension is offered with value 4, while SendParameters gives the same URI id 1. The
// golden answer says a=extmap:1, so the number comes from the answer's parameters and not from the
// offer.
json VideoOffer(const std::string& mid) {
  return {{"type", "video"}, {"mid", mid}, {"protocol", "UDP/TLS/RTP/SAVPF"},
          {"ext", json::parse(R"([{"value": 4, "uri": "urn:ietf:params:rtp-hdrext:sdes:mid"}])")}};
}

// A new object on each call, because Send takes its RTP parameters by non-const reference and a
// shared constant could not be passed. Payload type 97 is the retransmission codec for 96, tied to
// it by "apt".
json SendParameters() {
  return json::parse(R"({"codecs": [
      {"mimeType": "video/VP8", "payloadType": 96, "clockRate": 90000, "parameters": {},
       "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}]},
      {"mimeType": "video/rtx", "payloadType": 97, "clockRate": 90000, "parameters": {"apt": 96},
       "rtcpFeedback": []}],
    "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1}]})");
}

// The single encoding names three SSRCs: 1111 for media, 2222 for retransmission and 3333 for
// error correction. With both rs-fec and rq-fec among the codecs, the golden offer pairs 1111 with
// 3333 twice, once as FEC-RS and once as FEC-RQ.
json ConsumerParameters() {
  return json::parse(R"({"mid": "r0", "codecs": [
      {"mimeType": "video/VP8", "payloadType": 96, "clockRate": 90000, "parameters": {},
       "rtcpFeedback": [{"type": "nack", "parameter": ""}]},
      {"mimeType": "video/rtx", "payloadType": 101, "clockRate": 90000, "parameters": {"apt": 96},
       "rtcpFeedback": []},
      {"mimeType": "video/rs-fec", "payloadType": 102, "clockRate": 90000, "parameters": {"apt": 96},
       "rtcpFeedback": []},
      {"mimeType": "video/rq-fec", "payloadType": 103, "clockRate": 90000, "parameters": {"apt": 96},
       "rtcpFeedback": []}],
    "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1}],
    "encodings": [{"ssrc": 1111, "rtx": {"ssrc": 2222}, "fec": {"ssrc": 3333}}],
    "rtcp": {"cname": "streamcname"}})");
}

// Each line ends in CRLF, the last one included, as SDP text requires; a bare newline would fail
// the exact comparisons.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

TEST(RemoteSdpTest, EmptyRemoteSdpAndVersionIncrements) {
  RemoteSdp sdp;
  // With no sections the mids are an empty string, so the group line ends in a blank after BUNDLE.
  // That blank is part of the expected text.
  EXPECT_EQ(sdp.GetSdp(), Lines({"v=0", "o=libsfuclient 10000 1 IN IP4 0.0.0.0", "s=-", "t=0 0",
                                 "a=msid-semantic: WMS *", "a=group:BUNDLE "}));
  // A second call with nothing changed in between still raises the version, from 1 to 2.
  EXPECT_NE(sdp.GetSdp().find("o=libsfuclient 10000 2 IN"), std::string::npos);
  EXPECT_FALSE(sdp.GetSdpObject().contains("fingerprint"));
}

TEST(RemoteSdpTest, SessionVersionWrapsIn32Bits) {
  RemoteSdp sdp;
  // Reaching the limit by calling GetSdp would take over four billion calls, so the largest 32-bit
  // value is planted directly. The cast is legal because sdp itself is not a const object.
  const_cast<json&>(sdp.GetSdpObject())["origin"]["sessionVersion"] = 4294967295u;
  EXPECT_NE(sdp.GetSdp().find("o=libsfuclient 10000 0 IN"), std::string::npos);
}

TEST(RemoteSdpTest, SessionKeysFromParameters) {
  // Here iceLite is present but false, and the line is expected all the same; the second object
  // below leaves the key out and expects no line.
  RemoteSdp lite({{"usernameFragment", "u"}, {"password", "p"}, {"iceLite", false}}, kCandidates, kDtls, kSctp,
                 json());
  EXPECT_EQ(lite.GetSdpObject()["icelite"], "ice-lite");
  EXPECT_EQ(lite.GetSdpObject()["fingerprint"], json::parse(R"({"type": "sha-512", "hash": "BB:BB"})"));
  EXPECT_FALSE(lite.GetSdpObject().contains("crypto"));

  // DTLS and SRTP sets do not exclude each other: given both, the session carries a fingerprint
  // and crypto lines.
  RemoteSdp both({{"usernameFragment", "u"}, {"password", "p"}}, kCandidates, kDtls, kSctp, kSrtp);
  EXPECT_FALSE(both.GetSdpObject().contains("icelite"));
  EXPECT_TRUE(both.GetSdpObject().contains("fingerprint"));
  EXPECT_EQ(both.GetSdpObject()["crypto"], kSrtp);
}

// The constructor and each of the calls write the crypto set again, so appending instead of
// replacing would show up as a size above 1.
TEST(RemoteSdpTest, UpdatingDoesNotDuplicateCryptoLines) {
  RemoteSdp sdp(kIce, kCandidates, json::object(), kSctp, kSrtp);
  sdp.UpdateDTLSOrSrtpParameters();
  sdp.UpdateRemoteSdp(kIce, kCandidates, json::object(), kSctp, kSrtp);
  EXPECT_EQ(sdp.GetSdpObject()["crypto"].size(), 1u);
  json other = kSrtp;
  // Only the id differs from the first set, so equality with the new list proves that the old
  // entry is gone and not merely joined by the new one.
  other[0]["id"] = 2;
  sdp.UpdateRemoteSdp(kIce, kCandidates, json::object(), kSctp, other);
  EXPECT_EQ(sdp.GetSdpObject()["crypto"], other);
  const std::string text = sdp.GetSdp();
  // Equal first and last positions mean at most one crypto line. They would also be equal with
  // none at all, which is why the JSON is compared first.
  EXPECT_EQ(text.find("a=crypto:"), text.rfind("a=crypto:"));
}

TEST(RemoteSdpTest, EmptyFingerprintListWritesNoFingerprint) {
  // One set has an empty list and the other has no list at all. Neither may throw in the
  // constructor, and the session must still be writable.
  for (const json& dtls : {json{{"role", "auto"}, {"fingerprints", json::array()}}, json{{"role", "auto"}}}) {
    RemoteSdp sdp(kIce, kCandidates, dtls, kSctp, json());
    EXPECT_FALSE(sdp.GetSdpObject().contains("fingerprint"));
    EXPECT_FALSE(sdp.GetSdp().empty());
  }
}

// Each row damages one of the two sets and leaves the other null. It is tried twice: on a new
// object, where no line may appear, and as an update of a good object, where the existing lines
// must survive.
TEST(RemoteSdpTest, MalformedDtlsOrSrtpSetsFailWithoutThrowing) {
  struct Case {
    const char* name;
    json dtls;
    json srtp;
  };
  const Case cases[] = {
      {"dtls is a list", json::array({1, 2}), json()},
      {"fingerprints not a list", {{"role", "auto"}, {"fingerprints", "AA:AA"}}, json()},
      {"fingerprint entry not an object", {{"role", "auto"}, {"fingerprints", {"sha-256"}}}, json()},
      {"fingerprint without value", {{"fingerprints", {{{"algorithm", "sha-256"}}}}}, json()},
      {"fingerprint value a number", {{"fingerprints", {{{"algorithm", "sha-256"}, {"value", 7}}}}}, json()},
      {"srtp is an object", json(), {{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:x"}}},
      {"srtp entry a string", json(), {"inline:x"}},
      {"srtp entry without config", json(), {{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}}}},
      {"srtp id text", json(), {{{"id", "1"}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:x"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor returns nothing, so its handling of a bad set can be seen only in the lines
    // that are absent afterwards. Calling GetSdp inside the block also shows that the session can
    // still be written.
    ASSERT_NO_THROW({
      RemoteSdp built(kIce, kCandidates, c.dtls, kSctp, c.srtp);
      EXPECT_FALSE(built.GetSdpObject().contains("fingerprint"));
      EXPECT_FALSE(built.GetSdpObject().contains("crypto"));
      EXPECT_FALSE(built.GetSdp().empty());
    });
    // An update with a bad set keeps the lines the good set wrote.
    RemoteSdp updated(kIce, kCandidates, kDtls, kSctp, kSrtp);
    // A null in the row means that set is not the one under test, so the good constant takes its
    // place. The false result can then come only from the damaged set.
    EXPECT_FALSE(updated.UpdateRemoteSdp(kIce, kCandidates, c.dtls.is_null() ? kDtls : c.dtls, kSctp,
                                         c.srtp.is_null() ? kSrtp : c.srtp));
    EXPECT_EQ(updated.GetSdpObject()["fingerprint"], json::parse(R"({"type": "sha-512", "hash": "BB:BB"})"));
    EXPECT_EQ(updated.GetSdpObject()["crypto"], kSrtp);
  }
  // Starts from the default constructor to show that UpdateRemoteSdp alone supplies enough for
  // Send to build a section.
  RemoteSdp good;
  EXPECT_TRUE(good.UpdateRemoteSdp(kIce, kCandidates, kDtls, kSctp, kSrtp));
  json offerParams = json::object(), answer = SendParameters();
  ASSERT_TRUE(good.Send(VideoOffer("0"), "", offerParams, answer));
  // In turn: null, a list, a set without a password, and a fragment that is a number. The section
  // sent above must keep its old fragment after each, since the check comes before anything is
  // stored.
  for (const json& ice : {json(), json::array(), json{{"usernameFragment", "u"}},
                          json{{"usernameFragment", 1}, {"password", "p"}}}) {
    EXPECT_FALSE(good.UpdateIceParameters(ice));
    EXPECT_EQ(good.GetSdpObject()["media"][0]["iceUfrag"], "srvufrag");
  }
}

TEST(RemoteSdpTest, UpdateDtlsRoleOnNullParameters) {
  RemoteSdp sdp;
  // The DTLS parameters are still null here, so this exercises the step that turns them into an
  // object before the role is written.
  sdp.UpdateDtlsRole("client");
  EXPECT_FALSE(sdp.GetSdpObject().contains("fingerprint"));
  sdp.UpdateRemoteSdp(kIce, kCandidates, kDtls, kSctp, json());
  // The update above replaced the whole DTLS set, and the role with it, by kDtls with "auto". The
  // role has to be set again for the section built next to come out as "active".
  sdp.UpdateDtlsRole("client");
  json offerParams = json::object(), answer = SendParameters();
  ASSERT_TRUE(sdp.Send(VideoOffer("0"), "", offerParams, answer));
  EXPECT_EQ(sdp.GetSdpObject()["media"][0]["setup"], "active");
  // This time the section already exists, so the new role must reach it and then its copy in the
  // session; "server" is written as "passive".
  sdp.UpdateDtlsRole("server");
  EXPECT_EQ(sdp.GetSdpObject()["media"][0]["setup"], "passive");
  sdp.UpdateIceParameters({{"usernameFragment", "u2"}, {"password", "p2"}});
  EXPECT_EQ(sdp.GetSdpObject()["media"][0]["iceUfrag"], "u2");
}

// What the server side of a send transport answers: one video section and the data section.
const std::string kGoldenSend = Lines({
    "v=0",
    "o=libsfuclient 10000 1 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=ice-lite",
    "a=fingerprint:sha-512 BB:BB",
    "a=msid-semantic: WMS *",
    "a=group:BUNDLE 0 1",
    "m=video 7 UDP/TLS/RTP/SAVPF 96 97",
    "c=IN IP4 127.0.0.1",
    "a=rtpmap:96 VP8/90000",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtcp-fb:96 nack",
    "a=rtcp-fb:96 nack pli",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=setup:actpass",
    "a=mid:0",
    "a=recvonly",
    "a=ice-ufrag:srvufrag",
    "a=ice-pwd:srvpassword0123456789",
    "a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 40000 typ host",
    "a=end-of-candidates",
    "a=ice-options:renomination",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "m=application 7 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 127.0.0.1",
    "a=setup:actpass",
    "a=mid:1",
    "a=ice-ufrag:srvufrag",
    "a=ice-pwd:srvpassword0123456789",
    "a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 40000 typ host",
    "a=end-of-candidates",
    "a=ice-options:renomination",
    "a=sctp-port:5000",
    "a=max-message-size:262144",
});
// What the server side of a receive transport offers: SSRC lines, RTX and FEC groups, the data section.
const std::string kGoldenRecv = Lines({
    "v=0",
    "o=libsfuclient 10000 1 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=ice-lite",
    "a=fingerprint:sha-512 BB:BB",
    "a=msid-semantic: WMS *",
    "a=group:BUNDLE r0 datachannel",
    "m=video 7 UDP/TLS/RTP/SAVPF 96 101 102 103",
    "c=IN IP4 127.0.0.1",
    "a=rtpmap:96 VP8/90000",
    "a=rtpmap:101 rtx/90000",
    "a=rtpmap:102 rs-fec/90000",
    "a=rtpmap:103 rq-fec/90000",
    "a=fmtp:101 apt=96",
    "a=fmtp:102 apt=96",
    "a=fmtp:103 apt=96",
    "a=rtcp-fb:96 nack",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
    "a=setup:actpass",
    "a=mid:r0",
    "a=sendonly",
    "a=ice-ufrag:srvufrag",
    "a=ice-pwd:srvpassword0123456789",
    "a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 40000 typ host",
    "a=end-of-candidates",
    "a=ice-options:renomination",
    "a=ssrc-group:FID 1111 2222",
    "a=ssrc-group:FEC-RS 1111 3333",
    "a=ssrc-group:FEC-RQ 1111 3333",
    "a=ssrc:1111 cname:streamcname",
    "a=ssrc:1111 msid:streamcname consumer1",
    "a=ssrc:2222 cname:streamcname",
    "a=ssrc:2222 msid:streamcname consumer1",
    "a=ssrc:3333 cname:streamcname",
    "a=ssrc:3333 msid:streamcname consumer1",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "m=application 7 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 127.0.0.1",
    "a=setup:actpass",
    "a=mid:datachannel",
    "a=ice-ufrag:srvufrag",
    "a=ice-pwd:srvpassword0123456789",
    "a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 40000 typ host",
    "a=end-of-candidates",
    "a=ice-options:renomination",
    "a=sctp-port:5000",
    "a=max-message-size:262144",
});

// Compares the whole text, so the order of lines counts as much as their content. GetSdp may be
// called only once here, because the golden text expects version 1.
TEST(RemoteSdpTest, GoldenSendAnswerWithDataSection) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  json offerParams = json::object(), answer = SendParameters();
  ASSERT_TRUE(sdp.Send(VideoOffer("0"), "", offerParams, answer));
  // The mid "1" comes from the offer and joins the group after "0", which gives BUNDLE 0 1.
  ASSERT_TRUE(sdp.SendSctpAssociation({{"type", "application"}, {"mid", "1"}, {"protocol", "UDP/DTLS/SCTP"}}));
  EXPECT_EQ(sdp.GetSdp(), kGoldenSend);
}

TEST(RemoteSdpTest, GoldenReceiveOfferWithFecGroupsAndData) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  // The last two arguments, stream id and track id, come back together in the msid lines as
  // "streamcname consumer1".
  ASSERT_TRUE(sdp.Receive("r0", "video", "", ConsumerParameters(), "streamcname", "consumer1"));
  // No mid is passed for the data section; the golden text expects "datachannel", which RemoteSdp
  // chooses itself.
  ASSERT_TRUE(sdp.RecvSctpAssociation());
  EXPECT_EQ(sdp.GetSdp(), kGoldenRecv);
}


// Round trip: the SSRC groups read back from the text must equal those in the session they were
// written from.
TEST(RemoteSdpTest, GoldenTextParsesBackWithItsGroups) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  ASSERT_TRUE(sdp.Receive("r0", "video", "", ConsumerParameters(), "streamcname", "consumer1"));
  const json parsed = sdpcodec::parse(sdp.GetSdp());
  ASSERT_EQ(parsed["media"].size(), 1u);
  EXPECT_EQ(parsed["media"][0]["ssrcGroups"], sdp.GetSdpObject()["media"][0]["ssrcGroups"]);
  // Three SSRCs with two attributes each, cname and msid, make six entries.
  EXPECT_EQ(parsed["media"][0]["ssrcs"].size(), 6u);
  EXPECT_EQ(parsed["groups"][0]["mids"], "r0");
}

// Follows one session through adding, closing, reusing and closing again. The steps build on each
// other, so each expectation depends on the state the earlier ones left.
TEST(RemoteSdpTest, BundleAcrossCloseAndReuse) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  for (const char* mid : {"0", "1", "2"}) {
    json offerParams = json::object(), answer = SendParameters();
    ASSERT_TRUE(sdp.Send(VideoOffer(mid), "", offerParams, answer));
  }
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "0 1 2");
  // Nothing is closed yet, so the next index equals the number of sections, 3, and the empty mid
  // tells the caller to append.
  EXPECT_EQ(sdp.GetNextMediaSectionIdx().idx, 3u);
  EXPECT_EQ(sdp.GetNextMediaSectionIdx().reuseMid, "");

  ASSERT_TRUE(sdp.CloseMediaSection("1"));
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "0 2");
  // A closed section stays in the list with port 0, which keeps the later sections at their
  // indexes; only the group drops its mid.
  EXPECT_EQ(sdp.GetSdpObject()["media"][1]["port"], 0);
  EXPECT_EQ(sdp.GetNextMediaSectionIdx().idx, 1u);
  EXPECT_EQ(sdp.GetNextMediaSectionIdx().reuseMid, "1");
  EXPECT_NE(sdp.GetSdp().find("m=video 0 UDP/TLS/RTP/SAVPF"), std::string::npos);

  // A new transceiver takes the closed place under its own mid.
  json offerParams = json::object(), answer = SendParameters();
  ASSERT_TRUE(sdp.Send(VideoOffer("3"), "1", offerParams, answer));
  EXPECT_EQ(sdp.GetMediaSectionCount(), 3u);
  EXPECT_EQ(sdp.GetSdpObject()["media"][1]["mid"], "3");
  // The group follows the position of the sections and not the order in which they were added, so
  // 3 stands between 0 and 2.
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "0 3 2");
  EXPECT_FALSE(sdp.CloseMediaSection("1"));  // the replaced mid is gone
  ASSERT_TRUE(sdp.CloseMediaSection("3"));
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "0 2");

  // The first section is only disabled: it keeps its port and its place in the bundle.
  ASSERT_TRUE(sdp.CloseMediaSection("0"));
  EXPECT_EQ(sdp.GetSdpObject()["media"][0]["direction"], "inactive");
  EXPECT_EQ(sdp.GetSdpObject()["media"][0]["port"], 7);
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "0 2");
  // Section 0 is disabled and 3 is closed at this point. The answer is 3, which shows that a
  // disabled section is not offered for reuse.
  EXPECT_EQ(sdp.GetNextMediaSectionIdx().reuseMid, "3");
}

// Receive must reuse a place the same way Send does. ConsumerParameters carries the mid "r0" on
// each call, yet the sections come out as "r1" and "r2", so the mid argument is the one that
// counts.
TEST(RemoteSdpTest, ReceiveReusesAClosedPlace) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  for (const char* mid : {"r0", "r1"}) {
    json p = ConsumerParameters();
    ASSERT_TRUE(sdp.Receive(mid, "video", "", p, "streamcname", mid));
  }
  ASSERT_TRUE(sdp.CloseMediaSection("r1"));
  ASSERT_TRUE(sdp.Receive("r2", "video", "r1", ConsumerParameters(), "streamcname", "c2"));
  EXPECT_EQ(sdp.GetMediaSectionCount(), 2u);
  EXPECT_EQ(sdp.GetSdpObject()["media"][1]["mid"], "r2");
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "r0 r2");
  // The new mid is indexed, the old one is not.
  EXPECT_TRUE(sdp.CloseMediaSection("r2"));
  EXPECT_FALSE(sdp.CloseMediaSection("r1"));
}

// An unknown mid must not change the session, whichever method it is given to.
TEST(RemoteSdpTest, UnknownMidFailsCleanly) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  EXPECT_FALSE(sdp.CloseMediaSection("nothing"));
  EXPECT_FALSE(sdp.DisableMediaSection("nothing"));
  // The parameters are good, so the section is built and the failure comes only when the place to
  // reuse is looked up. The new section must then be discarded and not appended.
  EXPECT_FALSE(sdp.Receive("r0", "video", "nothing", ConsumerParameters(), "s", "t"));
  json offerParams = json::object(), answer = SendParameters();
  EXPECT_FALSE(sdp.Send(VideoOffer("0"), "nothing", offerParams, answer));
  EXPECT_EQ(sdp.GetMediaSectionCount(), 0u);
  EXPECT_TRUE(sdp.GetSdpObject()["media"].empty());
  EXPECT_EQ(sdp.GetSdpObject()["groups"][0]["mids"], "");
}

// Each call meets an exception while its section is being built, and must turn it into a false
// result before the session has changed. The checks at the end would catch a section that slipped
// in from any of the calls on sdp.
TEST(RemoteSdpTest, MalformedParametersLeaveTheSessionAsItWas) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, kSctp, json());
  json bad = ConsumerParameters();
  // Text where a number belongs, so reading the SSRC fails.
  bad["encodings"][0]["ssrc"] = "not a number";
  EXPECT_FALSE(sdp.Receive("r0", "video", "", bad, "s", "t"));
  bad = ConsumerParameters();
  bad.erase("encodings");
  EXPECT_FALSE(sdp.Receive("r0", "video", "", bad, "s", "t"));
  // This offer has neither a type nor a protocol; the next one has both but gives its mid as a
  // number.
  EXPECT_FALSE(sdp.SendSctpAssociation({{"mid", "1"}}));
  EXPECT_FALSE(sdp.SendSctpAssociation({{"type", "application"}, {"mid", 1}, {"protocol", "UDP/DTLS/SCTP"}}));
  json offerParams = json::object(), answer = SendParameters();
  json numericMid = VideoOffer("0");
  numericMid["mid"] = 0;
  EXPECT_FALSE(sdp.Send(numericMid, "", offerParams, answer));
  // Without SCTP parameters there is nothing to build the data section from. It needs an object of
  // its own because sdp was given a valid set.
  RemoteSdp noSctp(kIce, kCandidates, kDtls, json(), json());
  EXPECT_FALSE(noSctp.RecvSctpAssociation());
  EXPECT_EQ(sdp.GetMediaSectionCount(), 0u);
  EXPECT_TRUE(sdp.GetSdpObject()["media"].empty());
}

// An SRTP set changes the protocol of received sections: RTP/SAVPF for media and SRTP/SCTP for
// data. The session object is checked because the change must be made before the section is copied
// into it.
TEST(RemoteSdpTest, SrtpTransportProtocols) {
  RemoteSdp srtp(kIce, kCandidates, json::object(), kSctp, kSrtp);
  ASSERT_TRUE(srtp.Receive("r0", "video", "", ConsumerParameters(), "s", "t"));
  ASSERT_TRUE(srtp.RecvSctpAssociation());
  EXPECT_EQ(srtp.GetSdpObject()["media"][0]["protocol"], "RTP/SAVPF");
  EXPECT_EQ(srtp.GetSdpObject()["media"][1]["protocol"], "SRTP/SCTP");
  const std::string text = srtp.GetSdp();
  EXPECT_NE(text.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);

  // The counterpart without an SRTP set, where the data section keeps the protocol it was built
  // with.
  RemoteSdp dtls(kIce, kCandidates, kDtls, kSctp, json());
  ASSERT_TRUE(dtls.RecvSctpAssociation());
  EXPECT_EQ(dtls.GetSdpObject()["media"][0]["protocol"], "UDP/DTLS/SCTP");
}

// Gathers all messages into one string, so a test can search everything logged with a single find.
class CaptureSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { text += message; }
  std::string text;
};

// Sets off several failures with good ICE and SRTP secrets in the object: an empty fingerprint
// list, a codec whose mimeType is a number, and an unknown mid. The results are ignored, as only
// the log matters here.
TEST(RemoteSdpTest, FailuresNeverLogSecrets) {
  CaptureSink sink;
  // The verbose level lets lower severities through as well, so a secret in a minor message would
  // be found too.
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
  {
    RemoteSdp sdp(kIce, kCandidates, json{{"role", "auto"}, {"fingerprints", json::array()}}, kSctp, kSrtp);
    json bad = ConsumerParameters();
    bad["codecs"][0]["mimeType"] = 5;
    sdp.Receive("r0", "video", "", bad, "s", "t");
    sdp.CloseMediaSection("x");
    sdp.GetSdp();
  }
  // The logger keeps only a pointer to the sink, so it has to be removed before the local object
  // goes out of scope. An early return above this line would skip that, so keep ASSERT macros out
  // of the block.
  rtc::LogMessage::RemoveLogToStream(&sink);
  // Guards the two searches below: on an empty log they would pass without proving anything.
  EXPECT_FALSE(sink.text.empty());
  EXPECT_EQ(sink.text.find("srvpassword"), std::string::npos);
  // These characters begin the key text in kSrtp's config, right after "inline:". Searching for a
  // short prefix also catches a key that was cut off in the log.
  EXPECT_EQ(sink.text.find("c2VjcmV0"), std::string::npos);
}

}  // namespace
}  // namespace RemoteSdp_unittest
}  // namespace Sdp
}  // namespace sfuclient
