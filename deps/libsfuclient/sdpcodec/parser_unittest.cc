/*
 * Checks parsing from whole session texts down to the single conversion helpers, by comparing
 * results with JSON literals. The fixture tests start in expression mode, and one of them repeats
 * its input in fast mode. Other tests cover oversized lines, parsing on several threads while the
 * mode flips, and the helpers' results for malformed, overflowing and empty text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {
namespace {

using nlohmann::json;

// The mode is global to the process, so it is set before each test and restored after it; a test
// that leaves early on a failed ASSERT would otherwise pass its mode on.
class RegexParseTest : public ::testing::Test {
 protected:
  void SetUp() override { parseUseRegex(true); }
  void TearDown() override { parseUseRegex(true); }

  // Parses `lines` after an "m=" line and returns that media object.
  static json Media(const std::string& lines) {
    // Prefixing an "m=" line makes the given lines land in the section; its own members come along
    // in the result.
    json s = parse("m=audio 9 RTP/AVP 0\r\n" + lines);
    return s["media"][0];
  }
};

// The same text with "\r\n", and with "\n" and no final line ending, must give equal results.
TEST_F(RegexParseTest, SessionLines) {
  const json crlf = parse("v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
  const json expected = json::parse(R"({
    "version": 0,
    "origin": {"username": "-", "sessionId": 7, "sessionVersion": 2, "netType": "IN", "ipVer": 4,
               "address": "127.0.0.1"},
    "name": "-", "timing": {"start": 0, "stop": 0}, "media": []})");
  EXPECT_EQ(crlf, expected);
  EXPECT_EQ(parse("v=0\no=- 7 2 IN IP4 127.0.0.1\ns=-\nt=0 0"), expected);
  // JSON comparison treats 7 and 7.0 as equal, so the integer kind needs a check of its own.
  EXPECT_TRUE(crlf["origin"]["sessionId"].is_number_integer());
  EXPECT_EQ(parse(""), json::parse(R"({"media": []})"));
}

TEST_F(RegexParseTest, LinesByTable) {
  struct Case {
    std::string line;  // after an m= line unless it starts with '!'
    std::string expected;  // JSON of the members the line adds (to the media object)
  };
  // Rows expecting "{}" are lines that must leave no trace: unknown attributes, patterns that do
  // not fit, an unused or upper-case letter, or too few characters. Others show partial matches:
  // "a=mid:0 x" stops at the blank, and the candidate's trailing "ufrag x" is ignored.
  const Case cases[] = {
      {"a=msid-semantic: WMS stream0", R"({"msidSemantic": {"semantic": "WMS", "token": "stream0"}})"},
      // Without a token the pattern backtracks over the optional blank and takes the word as the token.
      {"a=msid-semantic: WMS", R"({"msidSemantic": {"token": "WMS"}})"},
      {"a=msid:stream0 track0", R"({"msid": "stream0 track0"})"},
      {"a=extmap-allow-mixed", R"({"extmapAllowMixed": "extmap-allow-mixed"})"},
      {"a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid",
       R"({"ext": [{"value": 3, "uri": "urn:ietf:params:rtp-hdrext:sdes:mid"}]})"},
      {"a=extmap:4/sendonly urn:ietf:params:rtp-hdrext:encrypt urn:x cfg",
       R"({"ext": [{"value": 4, "direction": "sendonly", "encrypt-uri": "urn:ietf:params:rtp-hdrext:encrypt",
                    "uri": "urn:x", "config": "cfg"}]})"},
      {"a=simulcast:send 1;2;3", R"({"simulcast": {"dir1": "send", "list1": "1;2;3"}})"},
      {"a=simulcast:send 1;2 recv 3", R"({"simulcast": {"dir1": "send", "list1": "1;2", "dir2": "recv",
                                                         "list2": "3"}})"},
      {"a=simulcast: send 1;2", R"({"simulcast_03": {"value": "send 1;2"}})"},
      {"a=rtcp-xr:rcvr-rtt=all", "{}"},
      {"a=rtpmap:x", "{}"},
      {"a=ptime:abc", R"({"ptime": 0})"},
      {"a=mid:", R"({"mid": ""})"},
      {"a=mid:0 x", R"({"mid": "0"})"},
      {"a=sendonly", R"({"direction": "sendonly"})"},
      {"a=rtpmap:111 opus/48000/2", R"({"rtp": [{"payload": 111, "codec": "opus", "rate": 48000,
                                                 "encoding": "2"}]})"},
      {"a=rtcp-fb:* nack", R"({"rtcpFb": [{"payload": "*", "type": "nack"}]})"},
      {"a=ssrc:1234 cname:abc", R"({"ssrcs": [{"id": 1234, "attribute": "cname", "value": "abc"}]})"},
      {"a=ssrc:1234 label", R"({"ssrcs": [{"id": 1234, "attribute": "label"}]})"},
      {"a=framerate:29.97", R"({"framerate": 29.97})"},
      {"a=x-google-flag:conference", R"({"xGoogleFlag": "conference"})"},
      {"a=tmx-sctp:1", R"({"tmx-sctp": "1"})"},
      {"a=optimize-sctp:0", R"({"optimize-sctp": "0"})"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20|1:32 KDR=1",
       R"({"crypto": [{"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80", "config": "inline:KEY|2^20|1:32",
                       "sessionConfig": "KDR=1"}]})"},
      {"a=candidate:1 1 udp 2122260223 10.0.0.1 5000 typ srflx raddr 1.2.3.4 rport 9 generation 0 ufrag x",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 2122260223,
                           "ip": "10.0.0.1", "port": 5000, "type": "srflx", "raddr": "1.2.3.4", "rport": 9,
                           "generation": 0}]})"},
      {"a=sctpmap:5000 webrtc-datachannel 1024",
       R"({"sctpmap": {"sctpmapNumber": 5000, "app": "webrtc-datachannel", "maxMessageSize": 1024}})"},
      {"a=imageattr:97 send [x=1280,y=720] recv *",
       R"({"imageattrs": [{"pt": "97", "dir1": "send", "attrs1": "[x=1280,y=720]", "dir2": "recv",
                           "attrs2": "*"}]})"},
      {"a=source-filter: incl IN IP4 239.0.0.1 10.0.0.1",
       R"({"sourceFilter": {"filterMode": "incl", "netType": "IN", "addressTypes": "IP4",
                            "destAddress": "239.0.0.1", "srcList": "10.0.0.1"}})"},
      {"a=ssrc-group:FEC-RS 1 2", R"({"ssrcGroups": [{"semantics": "FEC-RS", "ssrcs": "1 2"}]})"},
      {"a=rid:hi send max-width=1280", R"({"rids": [{"id": "hi", "direction": "send",
                                                     "params": "max-width=1280"}]})"},
      {"a=end-of-candidates", R"({"endOfCandidates": "end-of-candidates"})"},
      {"i=A talk", R"({"description": "A talk"})"},
      {"c=IN IP4 224.2.36.42/127", R"({"connection": {"version": 4, "ip": "224.2.36.42", "ttl": 127}})"},
      {"b=AS:500", R"({"bandwidth": [{"type": "AS", "limit": 500}]})"},
      {"b=XY:500", R"({})"},
      {"k=clear:secret", "{}"},
      {"x=anything", "{}"},
      {"A=0", "{}"},
      {"=0", "{}"},
      {"a", "{}"},
      {"ab=c", "{}"},
  };
  for (const Case& c : cases) {
    json media = Media(c.line);
    // The section without the extra line serves as a baseline. Members equal to it are erased, so
    // what remains is what the line added or changed.
    const json base = Media("");
    for (auto it = base.begin(); it != base.end(); ++it) {
      if (media[it.key()] == it.value()) media.erase(it.key());
    }
    // The line is printed on failure, since all rows share this one assertion.
    EXPECT_EQ(media, json::parse(c.expected)) << c.line;
  }
}

// The second line has only a port. Its unmatched groups must not clear the network type, version
// and address left by the first.
TEST_F(RegexParseTest, LaterLinesOverwriteMemberByMember) {
  json m = Media("a=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp:10\r\n");
  EXPECT_EQ(m["rtcp"], json::parse(R"({"port": 10, "netType": "IN", "ipVer": 4, "address": "0.0.0.0"})"));
}

// The same attribute before and after "m=" must reach different objects: the session keeps
// "sendonly" while the first section gets "recvonly".
TEST_F(RegexParseTest, SessionAndMediaLocation) {
  json s = parse("a=sendonly\r\nc=IN IP4 0.0.0.0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\na=recvonly\r\n"
                 "m=application 9/2 UDP/DTLS/SCTP webrtc-datachannel\r\n");
  EXPECT_EQ(s["direction"], "sendonly");
  EXPECT_EQ(s["connection"]["ip"], "0.0.0.0");
  // Comparing the whole object also proves that "numPorts" is absent when the port has no
  // "/count", and that both lists exist while empty.
  EXPECT_EQ(s["media"][0], json::parse(R"({"rtp": [], "fmtp": [], "type": "audio", "port": 9,
      "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "111 103", "direction": "recvonly"})"));
  // "9/2" splits into port 9 and count 2.
  EXPECT_EQ(s["media"][1]["numPorts"], 2);
  EXPECT_EQ(s["media"][1]["payloads"], "webrtc-datachannel");
}

TEST_F(RegexParseTest, NumbersThatDoNotReadBecomeZero) {
  // One above the largest signed 64-bit value: strtoll reports a range error and the member
  // becomes 0. The next check uses the largest value itself, whose 19 digits bypass the
  // short-number path and must still read exactly.
  EXPECT_EQ(parse("o=- 9223372036854775808 2 IN IP4 1.1.1.1\r\n")["origin"]["sessionId"], 0);
  EXPECT_EQ(parse("o=- 9223372036854775807 2 IN IP4 1.1.1.1\r\n")["origin"]["sessionId"],
            9223372036854775807LL);
}

TEST_F(RegexParseTest, MalformedMediaLineStillOpensASection) {
  json s = parse("a=mid:s\r\nm=??\r\na=mid:1\r\n");
  ASSERT_EQ(s["media"].size(), 1u);
  EXPECT_EQ(s["media"][0]["mid"], "1");
  EXPECT_EQ(s["mid"], "s");
}

// The 3000-character fields exceed the limit of the expression path. The overlong "m=" line loses
// its content but still opens a section, which the last "a=mid:1" shows by landing there.
TEST_F(RegexParseTest, OverlongLinesAreDroppedAloneAndNothingThrows) {
  const std::string longField(3000, 'x');
  json s;
  ASSERT_NO_THROW(s = parse("v=0\r\na=ice-ufrag:" + longField + "\r\na=ice-pwd:ok\r\nm=" + longField +
                            "\r\na=msid:" + longField + " y\r\na=mid:1\r\n"));
  EXPECT_FALSE(s.contains("iceUfrag"));
  EXPECT_EQ(s["icePwd"], "ok");
  ASSERT_EQ(s["media"].size(), 1u);
  EXPECT_FALSE(s["media"][0].contains("msid"));
  EXPECT_EQ(s["media"][0]["mid"], "1");
  // Up to the bound the line is parsed.
  const std::string atBound(kMaxRegexValueLength - 4, 'y');
  // "mid:" takes 4 characters, so the value is exactly at the limit. The line is then 2 longer,
  // which the parser's comparison still accepts.
  EXPECT_EQ(parse("a=mid:" + atBound)["mid"], atBound);
}

// Multi-kilobyte fields on every kind of line, and long candidate lines, under both modes: no line takes
// another with it, nothing throws (this suite also runs under the address and undefined sanitizers).
TEST_F(RegexParseTest, LongFieldsInBothModes) {
  const std::string f3000(3000, 'x');
  const std::string kinds[] = {"v=", "o=- ", "s=", "i=", "u=", "e=", "p=", "z=", "r=", "t=0 ", "c=IN IP4 ",
                               "b=AS:", "k=", "m=audio ", "a=rtpmap:96 ", "a=fmtp:96 ", "a=control:",
                               "a=rtcp-fb:96 ", "a=extmap:1 ", "a=setup:", "a=mid:", "a=msid:", "a=ice-pwd:",
                               "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "a=fingerprint:sha-256 ",
                               "a=candidate:", "a=ssrc-group:FID ", "a=ssrc:1 cname:", "a=msid-semantic: WMS ",
                               "a=group:BUNDLE ", "a=rtcp:9 IN IP4 ", "a=sctpmap:5000 ", "a=rid:", "a=imageattr:",
                               "a=simulcast:send ", "a=framerate:", "a=source-filter: incl IN IP4 ",
                               "a=ts-refclk:", "a=mediaclk:", "a=unknown:", "a=tmx-sctp:"};
  // 300-character candidate lines: long foundation, long related address.
  const std::string cand1 = "a=candidate:" + std::string(220, 'f') + " 1 udp 2122260223 127.0.0.1 5000 typ host "
                            "generation 0 network-id 1 network-cost 50";
  const std::string cand2 = "a=candidate:" + std::string(60, 'g') + " 1 udp 1686052607 127.0.0.1 5000 typ srflx "
                            "raddr " + std::string(180, '1') + " rport 9 generation 0 network-id 1";
  std::string text = "v=0\r\nm=audio 9 RTP/AVP 0\r\n";
  // "m=audio " is among the kinds, so a second section opens midway and the attribute lines after
  // it, the candidates included, belong there.
  for (const std::string& k : kinds) text += k + f3000 + "\r\n";
  // Keeps the premise of the test: if the pieces are edited, both candidate lines must still reach
  // 300 characters.
  ASSERT_GE(cand1.size(), 300u);
  ASSERT_GE(cand2.size(), 300u);
  text += cand1 + "\r\n" + cand2 + "\r\na=mid:last\r\n";
  // Both paths must agree on everything checked below, although they handle long lines
  // differently.
  for (bool regex : {true, false}) {
    parseUseRegex(regex);
    ::testing::internal::CaptureStdout();
    json s;
    EXPECT_NO_THROW(s = parse(text));
    ::testing::internal::GetCapturedStdout();
    // Names the mode in any failure message that follows in this iteration.
    SCOPED_TRACE(regex ? "regex" : "fast");
    // One section comes from the opening line and one from the oversized "m=" line, which must
    // count in both modes.
    ASSERT_EQ(s["media"].size(), 2u);
    const json& m = s["media"][1];
    EXPECT_EQ(m["mid"], "last");
    ASSERT_TRUE(m.contains("candidates"));
    // Exactly the two well-formed candidates may survive; the one made of a single 3000-character
    // field must add no entry.
    ASSERT_EQ(m["candidates"].size(), 2u);
    EXPECT_EQ(m["candidates"][0]["foundation"], std::string(220, 'f'));
    EXPECT_EQ(m["candidates"][1]["raddr"], std::string(180, '1'));
    // This field follows the 180-character address, so a correct value shows that the long field
    // did not shift the later ones.
    EXPECT_EQ(m["candidates"][1]["rport"], 9);
    json copy = s;
    // The parsed result must also pass through write without an exception.
    EXPECT_NO_THROW(write(copy));
  }
}

// Parses share only read-only tables; the mode may flip between two lines of a parse running elsewhere.
TEST(SdpConcurrencyTest, ParsesOnSeveralThreadsWhileTheModeChanges) {
  const std::string text =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\na=ssrc:1 cname:c\r\n";
  // Workers only count wrong results, and the main thread asserts once they have ended. The
  // counter is atomic because all four may add to it.
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // The lambda holds references to `text` and `bad`, which is valid because the threads are
    // joined before either goes out of scope.
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        json s = parse(text);
        if (s["media"].size() != 2 || s["media"][1]["mid"] != "1") ++bad;
        write(s);
      }
    });
  }
  // The last pass has i = 399, which selects the fast path, so the default is set again below for
  // the tests that follow.
  for (int i = 0; i < 400; ++i) parseUseRegex(i % 2 == 0);
  for (auto& w : workers) w.join();
  parseUseRegex(true);
  EXPECT_EQ(bad.load(), 0);
}

// A number must fill the whole text: " 42", "42x" and "" all read as 0 instead of giving a partial
// result.
TEST(SdpConvertTest, ToTypeIsIntIsFloat) {
  EXPECT_EQ(toType("42", 'd'), 42);
  EXPECT_EQ(toType(" 42", 'd'), 0);
  EXPECT_EQ(toType("42x", 'd'), 0);
  EXPECT_EQ(toType("", 'd'), 0);
  EXPECT_EQ(toType("-5", 'd'), -5);
  // Twenty digits exceed 64 bits, and the result is 0, not the largest value that strtoll returns
  // on overflow.
  EXPECT_EQ(toType("99999999999999999999", 'd'), 0);
  EXPECT_EQ(toType("1.5", 'f'), 1.5);
  EXPECT_EQ(toType("x", 'f'), 0.0);
  // 0.0 compares equal to 0 in JSON, so this checks that a failed float is still stored as a
  // float.
  EXPECT_TRUE(toType("x", 'f').is_number_float());
  // Type 's' bypasses number reading, so leading zeros survive.
  EXPECT_EQ(toType("007", 's'), "007");
  EXPECT_TRUE(toType("1", 'q').is_null());
  EXPECT_TRUE(isInt("-12"));
  EXPECT_FALSE(isInt(""));
  EXPECT_FALSE(isInt("1.0"));
  EXPECT_TRUE(isFloat("1.0"));
  // The largest float is about 3.4e38, so this overflows even though a double could hold it.
  EXPECT_FALSE(isFloat("1e39"));
  EXPECT_FALSE(isFloat(""));
  // All six white space characters are removed at the ends while the blank inside stays. trim
  // edits its argument, so a named string is needed.
  std::string t = " \t\r\nab c\v\f ";
  EXPECT_EQ(trim(t), "ab c");
  std::string blank = "  ";
  EXPECT_EQ(trim(blank), "");
}

TEST(SdpConvertTest, ParseParams) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // " a = 1 ;; b =x ; " covers blanks around names and values, an empty item and a blank tail.
  // "a=1 2" yields nothing, because a value may not contain a blank. "x=1e39" overflows the float
  // check and stays text.
  const Case cases[] = {
      {"minptime=10;useinbandfec=1", R"({"minptime": 10, "useinbandfec": 1})"},
      {"profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1",
       R"({"profile-level-id": "42e01f", "packetization-mode": 1, "level-asymmetry-allowed": 1})"},
      {"profile-id=0", R"({"profile-id": "0"})"},
      {"x=1.5", R"({"x": 1.5})"},
      {"x=1e39", R"({"x": "1e39"})"},
      {"usedtx", R"({"usedtx": ""})"},
      {" a = 1 ;; b =x ; ", R"({"a": 1, "b": "x"})"},
      {"a=1 2", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseParams(c.text), json::parse(c.expected)) << c.text;
  EXPECT_TRUE(parseParams("x=1.5")["x"].is_number_float());
  // This name has a fixed integer type, so an unreadable value becomes 0; under an unlisted name
  // the same "x" would be kept as a string.
  EXPECT_TRUE(parseParams("packetization-mode=x")["packetization-mode"] == 0);
  // At 5002 characters the item is over the limit and is skipped, leaving an empty object.
  EXPECT_EQ(parseParams("a=" + std::string(5000, '1')), json::object());
}

TEST(SdpConvertTest, ParsePayloads) {
  EXPECT_EQ(parsePayloads("96 97 98"), (std::vector<int32_t>{96, 97, 98}));
  // The double blank produces an empty item, which std::stoi rejects.
  EXPECT_THROW(parsePayloads("96  97"), std::invalid_argument);
  EXPECT_THROW(parsePayloads("99999999999"), std::out_of_range);
}

TEST(SdpConvertTest, ParseImageAttributes) {
  EXPECT_EQ(parseImageAttributes("[x=1280,y=720] [x=320,y=240]"),
            json::parse(R"([{"x": 1280, "y": 720}, {"x": 320, "y": 240}])"));
  EXPECT_EQ(parseImageAttributes("*"), json("*"));
  // "[x]" has 3 characters, under the minimum of 5, and is skipped. "[abcd]" passes that check,
  // and its content counts as a name without a value.
  EXPECT_EQ(parseImageAttributes("[x]"), json::array());
  EXPECT_EQ(parseImageAttributes("[abcd]"), json::parse(R"([{"abcd": ""}])"));
}

TEST(SdpConvertTest, ParseSimulcastStreamList) {
  EXPECT_EQ(parseSimulcastStreamList("1,~2;3"), json::parse(R"([[{"scid": "1", "paused": false},
      {"scid": "2", "paused": true}], [{"scid": "3", "paused": false}]])"));
  // ",," is one non-empty stream whose three alternatives are all empty, so an empty inner list
  // remains. ";;" holds three empty streams, which are skipped before a list is made.
  EXPECT_EQ(parseSimulcastStreamList(",,"), json::parse("[[]]"));
  EXPECT_EQ(parseSimulcastStreamList(";;"), json::array());
}

}  // namespace
}  // namespace sdpcodec
