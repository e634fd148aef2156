/*
 * Checks the writer by comparing whole output texts, line ends included. Most tests go through
 * write(), either on a full session or through WriteMedia(), which cuts off the session lines; one
 * calls makeLine() directly with a rule taken from the grammar. Since write() completes its
 * argument in place, several tests also look at the object afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {
namespace {

using nlohmann::json;

// The media part written for one media object, without the session lines.
std::string WriteMedia(const json& media) {
  json s = {{"media", json::array({media})}};
  // write() needs an lvalue it can complete, hence the local `s`. The session lines here are just
  // "v=0" and "s=-", so the first "m=" found is the start of the media line.
  const std::string text = write(s);
  return text.substr(text.find("m="));
}

// Covers both effects of write(): the text and the completed object. The added empty "media" array
// yields no line.
TEST(SdpWriterTest, EmptyObjectIsCompleted) {
  json s = json::object();
  EXPECT_EQ(write(s), "v=0\r\ns=-\r\n");
  EXPECT_EQ(s, json::parse(R"({"version": 0, "name": "-", "media": []})"));
}

TEST(SdpWriterTest, NotAnObject) {
  // `bad` is a copy because write() takes a non-const reference. The values are an array, a
  // string, null and a number.
  for (json bad : {json::array(), json("v=0"), json(), json(3)}) {
    const json before = bad;
    try {
      write(bad);
      ADD_FAILURE() << "no exception for " << bad.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "given session is not a JSON object");
    }
    // The type check comes before the defaults are filled in, so a rejected value must come back
    // unchanged.
    EXPECT_EQ(bad, before);
  }
}

TEST(SdpWriterTest, Lines) {
  const json m = {{"type", "audio"}, {"port", 9}, {"protocol", "UDP/TLS/RTP/SAVPF"}, {"payloads", "111"}};
  struct Case {
    json members;  // merged into m
    std::string expected;
  };
  // Most cases add one member to `m` and expect just the lines it causes. Optional parts must
  // vanish with their separators: without "encoding" the rtpmap line ends at 48000, with no
  // further slash. An empty "mid" still gives a line, a null one gives none. The "50%%" config
  // shows that percent signs inside a value are not read as placeholders.
  const Case cases[] = {
      {json::object(), "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"},
      {{{"numPorts", 2}}, "m=audio 9/2 UDP/TLS/RTP/SAVPF 111\r\n"},
      {{{"connection", {{"version", 4}, {"ip", "0.0.0.0"}}}}, "c=IN IP4 0.0.0.0\r\n"},
      {{{"connection", {{"version", 4}, {"ip", "0.0.0.0"}, {"ttl", 16}}}}, "c=IN IP4 0.0.0.0/16\r\n"},
      {{{"direction", "recvonly"}}, "a=recvonly\r\n"},
      {{{"rtp", {{{"payload", 111}, {"codec", "opus"}, {"rate", 48000}, {"encoding", 2}}}}},
       "a=rtpmap:111 opus/48000/2\r\n"},
      {{{"rtp", {{{"payload", 111}, {"codec", "opus"}, {"rate", 48000}}}}}, "a=rtpmap:111 opus/48000\r\n"},
      {{{"ext", {{{"value", 1}, {"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}}}}},
       "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"},
      {{{"ext", {{{"value", 1}, {"direction", "sendonly"}, {"uri", "urn:x"}}}}}, "a=extmap:1/sendonly urn:x\r\n"},
      {{{"ssrcs", {{{"id", 1234}, {"attribute", "cname"}, {"value", "x"}}}}}, "a=ssrc:1234 cname:x\r\n"},
      {{{"ssrcs", {{{"id", 1234}, {"value", "x"}}}}}, "a=ssrc:1234\r\n"},
      {{{"candidates",
         {{{"foundation", "1"}, {"component", 1}, {"transport", "udp"}, {"priority", 100}, {"ip", "10.0.0.1"},
           {"port", 5000}, {"type", "host"}, {"network-id", 3}}}}},
       "a=candidate:1 1 udp 100 10.0.0.1 5000 typ host network-id 3\r\n"},
      {{{"mid", ""}}, "a=mid:\r\n"},
      {{{"mid", nullptr}}, ""},
      {{{"crypto", {{{"id", 1}, {"suite", "S"}, {"config", "inline:k"}, {"sessionConfig", "KDR=1"}}}}},
       "a=crypto:1 S inline:k KDR=1\r\n"},
      {{{"tmx-sctp", "1"}, {"optimize-sctp", "0"}}, "a=tmx-sctp:1\r\na=optimize-sctp:0\r\n"},
      {{{"framerate", 29.97}}, "a=framerate:29.97\r\n"},
      {{{"invalid", {{{"value", "x-custom:1"}}}}}, "a=x-custom:1\r\n"},
      {{{"fmtp", {{{"payload", 1}, {"config", "50%%"}}}}}, "a=fmtp:1 50%%\r\n"},
  };
  const std::string head = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so members of one case do not leak into the next.
    json media = m;
    media.update(c.members);
    std::string text = WriteMedia(media);
    // "numPorts" changes the media line itself (9 becomes 9/2), so that case compares the whole
    // text. The others must start with the unchanged `head`.
    if (!c.members.contains("numPorts")) {
      ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
      // The case without members expects the media line itself, so it is not cut off there.
      if (!c.members.empty()) text = text.substr(head.size());
    }
    EXPECT_EQ(text, c.expected) << c.members.dump();
  }
}

// The blank before the payloads belongs to the line's format, so it stays although nothing follows
// it. The empty default also remains in the caller's object.
TEST(SdpWriterTest, MissingPayloadsLeaveOneBlank) {
  json s = {{"media", {{{"type", "audio"}, {"port", 9}, {"protocol", "UDP/TLS/RTP/SAVPF"}}}}};
  EXPECT_EQ(write(s), "v=0\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF \r\n");
  EXPECT_EQ(s["media"][0]["payloads"], "");
}

// The input deliberately differs from the output order: "fmtp" stands before "rtp", yet rtpmap is
// written first, and "bandwidth" comes last but its b= line precedes the a= lines. The unknown
// member "a" leaves no trace in the text.
TEST(SdpWriterTest, GrammarOrderAndMediaOrder) {
  json s = json::parse(R"({
    "a": 1, "timing": {"start": 0, "stop": 0}, "origin": {"username": "-", "sessionId": 1, "sessionVersion": 2,
    "netType": "IN", "ipVer": 4, "address": "127.0.0.1"}, "groups": [{"type": "BUNDLE", "mids": "0 1"}],
    "media": [
      {"type": "audio", "port": 9, "protocol": "RTP/AVP", "payloads": "0", "mid": "0", "rtcpMux": "rtcp-mux",
       "fmtp": [{"payload": 0, "config": "a=1"}], "rtp": [{"payload": 0, "codec": "PCMU", "rate": 8000}],
       "setup": "actpass", "msid": "s t", "bandwidth": [{"type": "AS", "limit": 50}]},
      {"type": "video", "port": 9, "protocol": "RTP/AVP", "payloads": "96", "direction": "inactive",
       "description": "cam"}
    ]})");
  EXPECT_EQ(write(s),
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
            "m=audio 9 RTP/AVP 0\r\nb=AS:50\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 a=1\r\na=setup:actpass\r\n"
            "a=mid:0\r\na=msid:s t\r\na=rtcp-mux\r\n"
            "m=video 9 RTP/AVP 96\r\ni=cam\r\na=inactive\r\n");
}

TEST(SdpWriterTest, MakeLineFillsMissingFieldsWithEmptyText) {
  // The rule is found by its key, so the test does not depend on its place in the table. If no
  // rule has that key, the throw fails the test.
  const grammar::Rule& fingerprint = [] () -> const grammar::Rule& {
    for (const auto& r : grammar::rulesMap.at('a')) {
      if (r.key == "fingerprint") return r;
    }
    throw std::runtime_error("missing");
  }();
  std::ostringstream out;
  // The first call finds "type" in the nested object and has no "hash", so a blank ends the line.
  // The second has no "fingerprint" member at all, and both fields come from the outer object.
  makeLine(out, 'a', fingerprint, json{{"fingerprint", {{"type", "sha-256"}}}});
  makeLine(out, 'a', fingerprint, json{{"type", "outer"}, {"hash", "H"}});
  EXPECT_EQ(out.str(), "a=fingerprint:sha-256 \r\na=fingerprint:outer H\r\n");
}

// The session is an object and passes write()'s own check. The error arises when "payloads" is to
// be added to the number 1, and it has the JSON library's type, not std::invalid_argument.
TEST(SdpWriterTest, WrongMediaShapeIsAJsonError) {
  json s = {{"media", {1, 2}}};
  EXPECT_THROW(write(s), nlohmann::json::exception);
}

}  // namespace
}  // namespace sdpcodec
