/*
 * Tests the fast line parser in two ways. The fixture tests hand SDP text to parse() with the
 * regex path switched off, then compare the JSON it returns and the error lines it logs. The
 * remaining tests call the scan helpers and the letter table directly, with no description around
 * them. Where the expected result depends on how C reads numbers and blanks, the last test takes
 * it from sscanf itself. A failing line is expected to cost only itself, so many tests look at
 * what is kept around the failure as well as at the error text.
 */
#include "sdpcodec/fast_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {
namespace {

using nlohmann::json;

// The choice between the two parsers is a setting that outlives a single test, so SetUp turns the
// regex path off and TearDown turns it back on. A test that calls parse() and means the fast
// parser must use this fixture. Tests that call the helpers directly don't need it.
class FastParseTest : public ::testing::Test {
 protected:
  void SetUp() override { parseUseRegex(false); }
  void TearDown() override { parseUseRegex(true); }

  // Parses and returns what the parser reported: its error lines go through the logger (so through the
  // log sinks and their redaction), never to standard output.
  static json Parse(const std::string& text, std::string* printed) {
    // Keeps only messages holding the "SdpCodec Error: " marker and cuts whatever the logger put
    // before it, so expectations can be written as exact text. Collected lines are joined with no
    // separator. The exact comparisons below therefore use input with at most one failing line.
    struct Sink : rtc::LogSink {
      void OnLogMessage(const std::string& message) override {
        const size_t at = message.find("SdpCodec Error: ");
        if (at == std::string::npos) return;
        std::string line = message.substr(at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        text += line;
      }
      std::string text;
    } sink;
    // The logger is given a pointer to the local sink, so the sink must be registered before
    // parse() runs and removed before this function returns. Otherwise errors would be missed, or
    // the logger would be left pointing at a dead object.
    rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
    ::testing::internal::CaptureStdout();
    json s = parse(text);
    // Pushes buffered output into the capture before it is read. The check that follows fails if
    // the parser wrote to standard output instead of to the logger.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The collected text then overwrites the caller's string instead of being appended, so one
    // variable can serve several parses and holds the errors of the latest one.
    rtc::LogMessage::RemoveLogToStream(&sink);
    *printed = sink.text;
    return s;
  }

  // The members that `line` adds to a media object, and what was printed.
  static json MediaAdds(const std::string& line, std::string* printed) {
    // The m= line opens a media section, so the tested line is stored in that media object, even a
    // letter such as s= or v= that usually describes the session. For "s=My Session" the media
    // object gains "name": "My".
    json s = Parse("m=audio 9 RTP/AVP 0\r\n" + line + "\r\n", printed);
    json media = s["media"][0];
    // Removes what the m= line itself contributed, so that only the members added by the tested
    // line are left to compare.
    for (const char* k : {"type", "port", "protocol", "payloads"}) media.erase(k);
    // A media section starts with empty "rtp" and "fmtp" lists, so they are dropped only while
    // still empty. After an a=rtpmap line "rtp" has an entry and stays in the result.
    if (media["rtp"].empty()) media.erase("rtp");
    if (media["fmtp"].empty()) media.erase("fmtp");
    return media;
  }
};

TEST_F(FastParseTest, SessionLines) {
  std::string printed;
  // There is no m= line, so these keys land in the session object itself. The session id has 19
  // digits, more than a double can hold exactly, so it must be read and stored as an integer.
  const std::string text = "v=0\r\no=- 1234567890123456789 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  const json s = Parse(text, &printed);
  EXPECT_EQ(s, json::parse(R"({"version": 0, "origin": {"username": "-", "sessionId": 1234567890123456789,
      "sessionVersion": 2, "netType": "IN", "ipVer": 4, "address": "127.0.0.1"}, "name": "-",
      "timing": {"start": 0, "stop": 0}, "media": []})"));
  EXPECT_EQ(printed, "");
  // The same text with every carriage return removed must give the same object, so bare LF line
  // ends count as much as CRLF.
  std::string lf = text;
  for (auto p = lf.find('\r'); p != std::string::npos; p = lf.find('\r')) lf.erase(p, 1);
  EXPECT_EQ(Parse(lf, &printed), s);
  // Empty input is not an error: the result still has its "media" list, so callers can loop over
  // it without testing for the key.
  EXPECT_EQ(Parse("", &printed), json::parse(R"({"media": []})"));
}

TEST_F(FastParseTest, LinesByTable) {
  // One row is one line parsed in a media section of its own. The third member is compared with
  // the whole text the log sink collected, so an empty string demands that the line logs no
  // SdpCodec error.
  struct Case {
    std::string line;
    std::string expected;  // members added to the media object
    std::string printed;   // exact text on standard output
  };
  const Case cases[] = {
      {"s=My Session", R"({"name": "My"})", ""},
      {"c=IN IP4 224.2.36.42/127", R"({"connection": {"version": 4, "ip": "224.2.36.42", "ttl": 127}})", ""},
      {"c=IN IP6 ::1", R"({"connection": {"version": 6, "ip": "::1"}})", ""},
      {"c=IN IP4 1.2.3.4/x", "{}", "SdpCodec Error: parsing error:x format:%d"},
      {"b=AS:500", R"({"bandwidth": [{"type": "AS", "limit": 500}]})", ""},
      {"b=XY:7", R"({"bandwidth": [{"type": "XY", "limit": 7}]})", ""},
      {"b=AS", R"({"bandwidth": []})", "SdpCodec Error: parsing error:AS format:%[^:]:%d"},
      {"i=A talk", "{}", "SdpCodec Error: Undisposed Attribute:i content:A talk"},
      {"k=clear:x", "{}", "SdpCodec Error: Undisposed Attribute:k content:clear:x"},
      {"v=", "{}", "SdpCodec Error: parsing error: format:%d"},
      {"v=0 x", R"({"version": 0})", ""},
      {"v=x", "{}", "SdpCodec Error: parsing error:x format:%d"},
      {"v= +7", R"({"version": 7})", ""},
      {"t=3034423619 0", R"({"timing": {"start": 3034423619, "stop": 0}})", ""},
      {"t=1", "{}", "SdpCodec Error: parsing error:1 format:%d %d"},
      {"t=1 x", "{}", "SdpCodec Error: parsing error:1 x format:%d %d"},
      {"w=1", "{}", ""},
      {"A=1", "{}", ""},
      {"1=1", "{}", ""},
      {"ab=c", "{}", ""},
      {"=a", "{}", ""},
      {"a:x=y", "{}", ""},
      {"a=mid:0", R"({"mid": "0"})", ""},
      {"a=mid:0 x", R"({"mid": "0 x"})", ""},
      {"a=mid:", "{}", "SdpCodec Error: parsing error:mid: format:mid:%[^\n]"},
      {"a=midi:1", "{}", "SdpCodec Error: parsing error:midi:1 format:mid:%[^\n]"},
      {"a=sendrecv", R"({"direction": "sendrecv"})", ""},
      {"a=rtcp-mux", R"({"rtcpMux": "rtcp-mux"})", ""},
      {"a=rtcp-rsize", R"({"rtcpRsize": "rtcp-rsize"})", ""},
      {"a=ice-ufrag:abcd", R"({"iceUfrag": "abcd"})", ""},
      {"a=ptime:20", R"({"ptime": "20"})", ""},
      {"a=maxptime:60", R"({"maxptime": 60})", ""},
      {"a=ssrc:4294967295 cname:x", R"({"ssrcs": [{"id": 4294967295, "attribute": "cname", "value": "x"}]})",
       ""},
      {"a=ssrc:1234 msid:stream track",
       R"({"ssrcs": [{"id": 1234, "attribute": "msid", "value": "stream track"}]})", ""},
      {"a=ssrc:1234 cname", R"({"ssrcs": []})",
       "SdpCodec Error: parsing error:ssrc:1234 cname format:ssrc:%u %[^:]:%[^\n]"},
      {"a=tmx-sctp:1", "{}", ""},
      {"a=optimize-sctp:0", "{}", ""},
      {"a=sctp-port:5000", "{}", ""},
      {"a=imageattr:97 send * recv *", "{}",
       "SdpCodec Error: Undisposed Attribute:imageattr content:imageattr:97 send * recv *"},
      {"a=framerate:30", "{}", "SdpCodec Error: Undisposed Attribute:framerate content:framerate:30"},
      {"a=remote-candidates:1 1.2.3.4 5", "{}",
       "SdpCodec Error: Undisposed Attribute:remote-candidates content:remote-candidates:1 1.2.3.4 5"},
      {"a=end-of-candidates", "{}", ""},
      {"a=extmap-allow-mixed", R"({"extmapAllowMixed": "extmap-allow-mixed"})", ""},
      {"a=extmap:4 urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:ssrc-audio-level",
       R"({"ext": [{"value": 4, "encrypt-uri": "urn:ietf:params:rtp-hdrext:encrypt",
                    "uri": "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}]})", ""},
      {"a=extmap:2/recvonly urn:3gpp:video-orientation cfg",
       R"({"ext": [{"value": 2, "direction": "recvonly", "uri": "urn:3gpp:video-orientation"}]})", ""},
      {"a=rtpmap:111 opus/48000/2", R"({"rtp": [{"payload": 111, "codec": "opus", "rate": 48000,
                                                 "encoding": "2"}]})", ""},
      {"a=rtpmap:96 VP8/90000", R"({"rtp": [{"payload": 96, "codec": "VP8", "rate": 90000}]})", ""},
      {"a=rtpmap:96 VP8", R"({"rtp": [{"payload": 96, "codec": "VP8"}]})", ""},
      {"a=rtpmap:96 VP8/x", R"({"rtp": [{"payload": 96, "codec": "VP8", "rate": 0}]})", ""},
      // Numbers past 18 digits, leading zeros included, read as the C conversions read them.
      {"a=rtpmap:96 VP8/0000000000000000000090000", R"({"rtp": [{"payload": 96, "codec": "VP8", "rate": 90000}]})",
       ""},
      {"a=rtpmap:96 VP8/99999999999999999999",
       R"({"rtp": [{"payload": 96, "codec": "VP8", "rate": 9223372036854775807}]})", ""},
      {"a=candidate:1 1 udp 99999999999999999999 1.1.1.1 000000000000000000009 typ host generation 0000000000000000000007",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 9223372036854775807,
                           "ip": "1.1.1.1", "port": 9, "type": "host", "generation": 7}]})", ""},
      {"a=fmtp:111 minptime=10;useinbandfec=1", R"({"fmtp": [{"payload": 111,
                                                              "config": "minptime=10;useinbandfec=1"}]})", ""},
      {"a=rtcp-fb:96 nack pli", R"({"rtcpFb": [{"payload": "96", "type": "nack", "subtype": "pli"}]})", ""},
      {"a=rtcp-fb:* nack", R"({"rtcpFb": [{"payload": "*", "type": "nack"}]})", ""},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY KDR=1",
       R"({"crypto": [{"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80", "config": "inline:KEY"}]})", ""},
      {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY", R"({"crypto": []})",
       "SdpCodec Error: parsing error:crypto line of 49 characters format:crypto:%d %s %s"},
      {"a=fingerprint:sha-256 AB:CD", R"({"fingerprint": {"type": "sha-256", "hash": "AB:CD"}})", ""},
      {"a=candidate:1 1 udp 2122260223 10.0.0.1 54321 typ host generation 0 network-id 1",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 2122260223,
                           "ip": "10.0.0.1", "port": 54321, "type": "host", "generation": 0,
                           "network-id": 1}]})", ""},
      {"a=candidate:2 1 udp 4294967295 10.0.0.1 1 typ srflx raddr 1.2.3.4 rport 5000",
       R"({"candidates": [{"foundation": "2", "component": 1, "transport": "udp", "priority": 4294967295,
                           "ip": "10.0.0.1", "port": 1, "type": "srflx", "raddr": "1.2.3.4", "rport": 5000}]})",
       ""},
      {"a=candidate:3 1 tcp 5 10.0.0.1 9 typ host network-cost 50 tcptype active",
       R"({"candidates": [{"foundation": "3", "component": 1, "transport": "tcp", "priority": 5,
                           "ip": "10.0.0.1", "port": 9, "type": "host", "network-cost": 50,
                           "tcptype": "active"}]})", ""},
      {"a=candidate:1 1 udp 1 10.0.0.1 1 typ host generation 0 ufrag abc", R"({"candidates": []})",
       "SdpCodec Error: parsing error:ufrag abc format:%s %d"},
      {"a=rtcp:9 IN IP4 0.0.0.0", R"({"rtcp": {"port": 9, "netType": "IN", "ipVer": 4, "address": "0.0.0.0"}})",
       ""},
      {"a=rtcp:9", "{}", "SdpCodec Error: parsing error:rtcp:9 format:rtcp: %d %s IP%d %s"},
      {"a=rtcp-xr:rcvr-rtt=all", "{}",
       "SdpCodec Error: parsing error:rtcp-xr:rcvr-rtt=all format:rtcp: %d %s IP%d %s"},
      {"a=sctpmap:5000 webrtc-datachannel 1024",
       R"({"sctpmap": {"sctpmapNumber": 5000, "app": "webrtc-datachannel", "maxMessageSize": 1024}})", ""},
      {"a=sctpmap:5000 webrtc-datachannel", R"({"sctpmap": {"sctpmapNumber": 5000, "app": "webrtc-datachannel"}})",
       ""},
      {"a=rid:hi send max-width=1280", R"({"rids": [{"id": "hi", "direction": "send",
                                                     "params": "max-width=1280"}]})", ""},
      {"a=rid:lo recv", R"({"rids": [{"id": "lo", "direction": "recv"}]})", ""},
      {"a=simulcast:send 1;2;3 recv 4", R"({"simulcast": {"dir1": "send", "list1": "1;2;3", "dir2": "recv",
                                                          "list2": "4"}})", ""},
      {"a=simulcast: send 1;2", R"({"simulcast": {"dir1": "send", "list1": "1;2"}})", ""},
      {"a=ssrc-group:FID 1111 2222", R"({"ssrcGroups": [{"semantics": "FID", "ssrcs": "1111 2222"}]})", ""},
      {"a=x-google-flag:conference", R"({"xGoogleFlag": "conference"})", ""},
      // Blanks as the scans take them, on the lines read without sscanf.
      {"a=extmap:1/sendonly  urn:y", R"({"ext": [{"value": 1, "direction": "sendonly", "uri": "urn:y"}]})", ""},
      {"a=ssrc:5 cname: x y", R"({"ssrcs": [{"id": 5, "attribute": "cname", "value": " x y"}]})", ""},
      {"a=rtcp:9  IN IP6 ::1", R"({"rtcp": {"port": 9, "netType": "IN", "ipVer": 6, "address": "::1"}})", ""},
      {"a=candidate:1 1 udp 5 1.1.1.1 9 typ host  generation 0",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 5, "ip": "1.1.1.1",
                           "port": 9, "type": "host", "generation": 0}]})", ""},
      {"a=candidate:1 1 udp 5 1.1.1.1 9 typ host generation 7x raddr",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 5, "ip": "1.1.1.1",
                           "port": 9, "type": "host", "generation": 7}]})", ""},
      {"a=group:BUNDLE  0 1", R"({"groups": [{"type": "BUNDLE", "mids": "0 1"}]})", ""},
      {"a=mediaclk:direct=0", R"({"mediaclk": "direct=0"})", ""},
      {"a=ts-refclk:ntp=x", R"({"tsRefclk": "ntp=x"})", ""},
  };
  for (const Case& c : cases) {
    std::string printed;
    // Objects compare without regard to member order, and numbers compare by value whether stored
    // signed or unsigned. A row can thus prove a value but not its integer type; the next test
    // checks that separately.
    EXPECT_EQ(MediaAdds(c.line, &printed), json::parse(c.expected)) << c.line;
    EXPECT_EQ(printed, c.printed) << c.line;
  }
}

TEST_F(FastParseTest, TypesThatDifferFromTheGrammar) {
  std::string printed;
  // The priority 3000000000 is above 2147483647, the largest 32-bit signed value, so it would come
  // out negative or clipped if it passed through an int. The ssrc id is small on purpose: even 1
  // must be stored as unsigned.
  json s = Parse("m=audio 9 RTP/AVP 0\r\na=ssrc:1 cname:x\r\na=candidate:1 1 udp 3000000000 1.1.1.1 1 typ host\r\n",
                 &printed);
  EXPECT_TRUE(s["media"][0]["ssrcs"][0]["id"].is_number_unsigned());
  EXPECT_EQ(s["media"][0]["candidates"][0]["priority"], 3000000000LL);
}

TEST_F(FastParseTest, SessionLevelAttributesAndReplacement) {
  std::string printed;
  json s = Parse("a=group:BUNDLE 0 1\r\na=group:LS 0 1\r\na=msid-semantic: WMS\r\n"
                 "c=IN IP4 1.1.1.1/5\r\nc=IN IP4 2.2.2.2\r\n",
                 &printed);
  // Group lines accumulate in the order read, while a repeated c= line replaces its object, so the
  // two lines here must give two entries.
  EXPECT_EQ(s["groups"], json::parse(R"([{"type": "BUNDLE", "mids": "0 1"}, {"type": "LS", "mids": "0 1"}])"));
  EXPECT_EQ(s["msidSemantic"], json::parse(R"({"semantic": "WMS"})"));
  // The blank after WMS must not produce an empty "token" member; the key appears only when a
  // second word follows, as in the next check.
  EXPECT_EQ(Parse("a=msid-semantic: WMS \r\n", &printed)["msidSemantic"], json::parse(R"({"semantic": "WMS"})"));
  EXPECT_EQ(Parse("a=msid-semantic:WMS *\r\n", &printed)["msidSemantic"],
            json::parse(R"({"semantic": "WMS", "token": "*"})"));
  // A later line replaces the whole object: the ttl of the first is gone.
  EXPECT_EQ(s["connection"], json::parse(R"({"version": 4, "ip": "2.2.2.2"})"));
  EXPECT_EQ(printed, "");
}

TEST_F(FastParseTest, MediaLines) {
  std::string printed;
  // The second line's "9/2" splits into port 9 and "numPorts" 2, and the payloads after the
  // protocol must still be found. The third line has no payloads, so only three of its four fields
  // can be read.
  json s = Parse("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nm=video 9/2 RTP/AVP 96\r\nm=audio 9 RTP/AVP\r\na=mid:2\r\n",
                 &printed);
  ASSERT_EQ(s["media"].size(), 3u);
  EXPECT_EQ(s["media"][0], json::parse(R"({"rtp": [], "fmtp": [], "type": "video", "port": 9,
      "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "96 97"})"));
  EXPECT_EQ(s["media"][1]["numPorts"], 2);
  EXPECT_EQ(s["media"][1]["payloads"], "96");
  // A failed m= line still opens its section, holding just the two empty lists. Without that, the
  // a=mid:2 that follows would be stored in the video section before it.
  EXPECT_EQ(s["media"][2], json::parse(R"({"rtp": [], "fmtp": [], "mid": "2"})"));
  EXPECT_EQ(printed, "SdpCodec Error: parsing error:audio 9 RTP/AVP format:%s %d %s %[^\n]");
}

// Each section's lines go to its own lists, and one parse's lists are not the next one's.
TEST_F(FastParseTest, ListsBelongToTheirSectionAndParse) {
  std::string printed;
  const std::string text =
      "a=group:BUNDLE 0 1\r\nm=audio 9 RTP/AVP 0\r\na=rtcp-fb:0 nack\r\na=rtcp-fb:0 pli\r\n"
      "m=video 9 RTP/AVP 96\r\na=rtcp-fb:96 ccm fir\r\na=group:LS 1\r\n";
  const json first = Parse(text, &printed);
  // The session keeps one group although a second a=group line comes later, because that one
  // belongs to the video section. A list remembered from an earlier section would show up here as
  // a count of 2.
  EXPECT_EQ(first["groups"].size(), 1u);
  EXPECT_EQ(first["media"][0]["rtcpFb"].size(), 2u);
  EXPECT_EQ(first["media"][1]["rtcpFb"], json::parse(R"([{"payload": "96", "type": "ccm", "subtype": "fir"}])"));
  EXPECT_EQ(first["media"][1]["groups"], json::parse(R"([{"type": "LS", "mids": "1"}])"));
  // Parsing the same text again must start from fresh lists. If one were carried over from the
  // first parse, its entries would be missing here or added to the wrong object.
  EXPECT_EQ(Parse(text, &printed), first);
  EXPECT_EQ(printed, "");
}

// Fields beyond the scan buffers fail their line; nothing is written past a buffer and the next line is read.
TEST_F(FastParseTest, OverlongFieldsFailTheirLineOnly) {
  // 3000 characters exceed the 2047 that a text field may have, and 300 exceed the 199 allowed for
  // a key or value in a candidate's extension pair. The shorter string would fit an ordinary
  // field, so it tests the pair limit alone.
  const std::string f3000(3000, 'x');
  const std::string f300(300, 'y');
  const std::string lines[] = {
      "o=" + f3000 + " 1 2 IN IP4 1.1.1.1",
      "s=" + f3000,
      "c=IN IP4 " + f3000,
      "b=" + f3000 + ":5",
      "m=" + f3000 + " 9 RTP/AVP 0",
      "m=audio 9 " + f3000 + " 0",
      "a=group:BUNDLE " + f3000,
      "a=msid-semantic: WMS " + f3000,
      "a=mid:" + f3000,
      "a=ice-pwd:" + f3000,
      "a=rtcp-fb:96 " + f3000,
      "a=ssrc:1 cname:" + f3000,
      "a=ssrc:1 " + f3000 + ":x",
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + f3000,
      "a=extmap:1 " + f3000,
      "a=extmap:1/" + f3000 + " urn:x",
      "a=rtpmap:96 " + f3000,
      "a=fmtp:96 " + f3000,
      "a=fingerprint:sha-256 " + f3000,
      "a=candidate:" + f3000 + " 1 udp 1 1.1.1.1 1 typ host",
      "a=candidate:1 1 udp 1 1.1.1.1 1 typ host raddr " + f300 + " rport 1",
      "a=candidate:1 1 udp 1 1.1.1.1 1 typ host " + f300 + " 1",
      "a=rtcp:9 IN IP4 " + f3000,
      "a=sctpmap:5000 " + f3000,
      "a=rid:" + f3000 + " send",
      "a=simulcast:send " + f3000,
      "a=simulcast:send 1 recv " + f3000,
      "a=ssrc-group:FID " + f3000,
  };
  for (const std::string& line : lines) {
    std::string printed;
    json s;
    ASSERT_NO_THROW(s = Parse("m=audio 9 RTP/AVP 0\r\n" + line + "\r\na=mid:after\r\n", &printed));
    // The last section is used, not the first, because the rows starting with "m=" open a second
    // section even though they fail, and the closing a=mid then belongs to that one.
    const json& last = s["media"].back();
    EXPECT_EQ(last["mid"], "after") << line.substr(0, 40);
    const std::string dump = s.dump();
    // The group attribute sizes its buffers by the line, so its long field is kept; the others fail.
    if (line.rfind("a=group:", 0) == 0) {
      EXPECT_EQ(printed, "");
      continue;
    }
    EXPECT_EQ(printed.rfind("SdpCodec Error: parsing error:", 0), 0u) << line.substr(0, 40);
    EXPECT_EQ(dump.find(f300), std::string::npos) << line.substr(0, 40);
  }
}

TEST_F(FastParseTest, FieldsUpToTheLimitAreKept) {
  std::string printed;
  // The other side of the limit: 2047 characters plus the terminating zero fill a 2048-byte buffer
  // exactly, and both this field and the 199-character raddr must come back whole. Change these
  // lengths only through the constants in the header.
  const std::string longest(kMaxScanField, 'z');
  json s = Parse("a=ice-pwd:" + longest + "\r\na=candidate:1 1 udp 1 1.1.1.1 1 typ host raddr " +
                     std::string(kMaxCandidatePairField, 'r') + " rport 2\r\n",
                 &printed);
  EXPECT_EQ(s["icePwd"], longest);
  EXPECT_EQ(s["candidates"][0]["raddr"], std::string(kMaxCandidatePairField, 'r'));
  EXPECT_EQ(printed, "");
}

TEST(FastParserScanTest, ScanFunctions) {
  int v = 0;
  EXPECT_EQ(checked_sscanf(1, "42", "%d", &v), 1);
  EXPECT_EQ(v, 42);
  try {
    checked_sscanf(1, "x", "%d", &v);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "parsing error:x format:%d");
  }
  // On empty input the scan functions return EOF, which is negative, not 0. The check must compare
  // with the expected count, since a test for zero would let this case through.
  EXPECT_THROW(checked_sscanf(1, "", "%d", &v), std::runtime_error);
  try {
    UndisposedAttribute("i", "A talk");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Undisposed Attribute:i content:A talk");
  }
  json o = {{"x", 1}};
  JsonAddArray(o, "x");
  // "y" is created as an empty array, while "x" keeps its number: an existing key is left alone
  // whatever its type, so repeated lines don't wipe a list.
  JsonAddArray(o, "y");
  EXPECT_EQ(o, json::parse(R"({"x": 1, "y": []})"));
  // With a null key the attribute name doubles as the JSON key. The next call passes one because
  // "ice-ufrag" in the text is stored as "iceUfrag".
  ParseOneStr("mid:0", o, "mid", nullptr);
  ParseOneStr("ice-ufrag:u", o, "ice-ufrag", "iceUfrag");
  ParseOneInt("maxptime:5", o, "maxptime");
  ParseOwnStr("rtcp-mux extra", o, "rtcpMux");
  ParseOwnInt("7", o, "version");
  // The failed scan must not touch what is stored already: "version" is still 7 in the checks
  // below.
  EXPECT_THROW(ParseOwnInt("q", o, "version"), std::runtime_error);
  EXPECT_EQ(o["mid"], "0");
  EXPECT_EQ(o["iceUfrag"], "u");
  EXPECT_EQ(o["maxptime"], 5);
  EXPECT_EQ(o["rtcpMux"], "rtcp-mux");
  EXPECT_EQ(o["version"], 7);
}

TEST(FastParserScanTest, LetterTable) {
  const std::string letters = "abceikmoprstuvz";
  // Equal size plus a successful lookup of each letter proves that the table holds exactly these
  // fifteen. The table is filled when the library loads, so no setup call comes first.
  ASSERT_EQ(sdp_parse_map.size(), letters.size());
  for (char c : letters) {
    auto it = sdp_parse_map.find(static_cast<SdpIterType>(c));
    ASSERT_NE(it, sdp_parse_map.end()) << c;
    EXPECT_NE(it->second, nullptr);
  }
  EXPECT_EQ(SdpIterParserImpl<kA>::kId, 'a');
}

TEST_F(FastParseTest, JsonTypeClashEndsTheLineOnly) {
  std::string printed;
  // "groups" already holds text at session level, so appending to it fails.
  json s = Parse("a=mid:x\r\n", &printed);
  s["groups"] = "text";
  // Calls the letter's parser object directly, so a failure reaches the test as an exception
  // instead of a logged line. The mid line must still succeed on the same object, since the clash
  // concerns "groups" alone.
  ASSERT_NO_THROW(sdp_parse_map.at(kA)->Parse("mid:1", s));
  EXPECT_THROW(sdp_parse_map.at(kA)->Parse("group:BUNDLE 0", s), nlohmann::json::exception);
}

// The frequent lines are read without sscanf; each must read what the scan reads, failures included.
TEST_F(FastParseTest, FrequentLinesReadWhatTheScanReads) {
  const std::string longField(3000, 'x');
  // The values stress signs, blanks, missing fields, missing colons and overflow. For instance,
  // 4294967393 is 2^32 + 97 and doesn't fit an int, so the expected payload is taken from sscanf
  // and not written down. The string built with length 11 carries a zero byte in its middle;
  // sscanf stops there, so the expected config is just "a".
  const std::vector<std::string> values = {
      "rtpmap:96 opus/48000/2", "rtpmap: 96   opus/48000", "rtpmap:\t97\tH264/90000", "rtpmap:+98 VP8/90000",
      "rtpmap:-1 x", "rtpmap:96", "rtpmap:96 ", "rtpmap:x96 a", "rtpmap:99999999999 VP9/90000", "rtpmap:96abc x",
      "rtpmap:000000000000000000000096 x", "rtpmap:4294967393 x", "rtpmap:999999999999999999 x",
      "rtpmap96 a", "rtpmap:96 " + longField, "fmtp:111 minptime=10;useinbandfec=1", "fmtp:111 ", "fmtp:-5 a b",
      "fmtp: 7\v\f config with  blanks", "fmtp:96 " + longField, std::string("fmtp:96 a\0b", 11),
      "rtcp-fb:96 nack pli", "rtcp-fb:* transport-cc", "rtcp-fb:96", "rtcp-fb:96 ", "rtcp-fb:  96\t goog-remb",
      "rtcp-fb:" + longField + " nack", "rtcp-fb:96 " + longField, "rtcp-fb:96 nack\rpli", "rtcp-fbx:96 nack",
  };
  for (const std::string& value : values) {
    std::string printed;
    const json media = Parse("m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=" + value + "\r\n", &printed)["media"][0];
    const bool rtpmap = value.compare(0, 6, "rtpmap") == 0, fmtp = value.compare(0, 4, "fmtp") == 0;
    // The width is one more than the longest accepted field. An overlong field then shows up with
    // length 2048 and can be told from one of exactly 2047, and the 2050-byte buffers still have
    // room for the terminating zero.
    const char* format = rtpmap ? "rtpmap:%d %2048[^\n]" : fmtp ? "fmtp:%d %2048[^\n]" : "rtcp-fb:%2048s %2048[^\n]";
    int payload = 0;
    std::vector<char> token(2050, 0), rest(2050, 0);
    // Two calls are needed because the first conversion writes an int for rtpmap and fmtp but text
    // for rtcp-fb.
    const int n = rtpmap || fmtp ? std::sscanf(value.c_str(), format, &payload, rest.data())
                                 : std::sscanf(value.c_str(), format, token.data(), rest.data());
    // Both conversions must succeed: "rtpmap:96" yields only one and counts as a failure. For
    // rtpmap and fmtp the token buffer stays empty and passes the length test.
    const bool read = n == 2 && std::strlen(token.data()) <= kMaxScanField && std::strlen(rest.data()) <= kMaxScanField;
    const std::string restText(rest.data());
    const char* key = rtpmap ? "rtp" : fmtp ? "fmtp" : "rtcpFb";
    if (!read) {
      // "rtp" and "fmtp" exist from the m= line onwards, while "rtcpFb" may be absent, so a
      // missing list and an empty one both mean that nothing was stored.
      EXPECT_TRUE(!media.contains(key) || media[key].empty()) << value;
      EXPECT_NE("", printed) << value;
      continue;
    }
    ASSERT_EQ(1u, media[key].size()) << value;
    const json& entry = media[key][0];
    if (rtpmap) {
      EXPECT_EQ(payload, entry["payload"]) << value;
      // The codec is the text before the first slash, so "opus/48000/2" gives "opus". With no
      // slash, find returns npos and substr keeps the whole text, as for "x".
      EXPECT_EQ(restText.substr(0, restText.find('/')), entry["codec"]) << value;
    } else if (fmtp) {
      EXPECT_EQ(payload, entry["payload"]) << value;
      EXPECT_EQ(restText, entry["config"]) << value;
    } else {
      EXPECT_EQ(std::string(token.data()), entry["payload"]) << value;
      // The type ends at the first space only: "nack pli" gives "nack", but in "nack\rpli" the
      // carriage return inside the line is ordinary text and stays in the type.
      EXPECT_EQ(restText.substr(0, restText.find(' ')), entry["type"]) << value;
    }
  }
}

}  // namespace
}  // namespace sdpcodec
