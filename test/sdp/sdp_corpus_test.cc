// Over the recorded corpus (Chromium offers and answers, hand-made SFU descriptions with the library's own
// attributes): parse -> write -> parse is stable in both modes, and the fast parser differs from the regex
// parser only in the documented ways.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdpcodec/quick_readers.h"
#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {
namespace {

using nlohmann::json;

struct Fixture {
  std::string name;
  std::string text;
};

// Reads every .sdp file of the fixture folder. A folder that can't be opened gives an empty list,
// which the size check in the first test turns into a failure.
std::vector<Fixture> LoadCorpus() {
  std::vector<Fixture> out;
  DIR* dir = opendir(SDP_FIXTURE_DIR);
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The length test comes first, so size() - 4 can't wrap below zero for "." and "..". A file
    // named just ".sdp" is skipped as well.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".sdp") != 0) continue;
    // Binary mode keeps the files' line endings as they are.
    std::ifstream in(std::string(SDP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({name, text.str()});
  }
  closedir(dir);
  // readdir promises no order; sorting by name makes every run visit the fixtures in the same
  // sequence.
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
  return out;
}

// Parses with the chosen parser and hands back, on request, what it printed. The choice is a
// process-wide switch, so it is set just before the parse and returned to the regex parser after
// it; a test that calls parse() directly relies on that.
json ParseIn(bool regex, const std::string& text, std::string* printed = nullptr) {
  parseUseRegex(regex);
  ::testing::internal::CaptureStdout();
  json s = parse(text);
  // Pushes text still waiting in stdio's buffer into the capture before it is read back.
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  parseUseRegex(true);
  return s;
}

// The corpus is read from disk once for the suite and shared by the tests, which must leave it
// unchanged. A test that needs a changed description parses its own copy.
class SdpCorpusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { corpus_ = new std::vector<Fixture>(LoadCorpus()); }
  static void TearDownTestSuite() {
    delete corpus_;
    corpus_ = nullptr;
  }
  static std::vector<Fixture>* corpus_;
};
std::vector<Fixture>* SdpCorpusTest::corpus_ = nullptr;

// Keeps the other tests meaningful: they loop over the corpus and would pass with nothing to loop
// over. Each needle may come from any fixture, so removing a file can fail this test even when the
// parsers are unchanged.
TEST_F(SdpCorpusTest, CorpusCoversWhatTheCodecMustCarry) {
  ASSERT_GE(corpus_->size(), 8u);
  std::string all;
  for (const Fixture& f : *corpus_) all += f.text;
  for (const char* needle : {"m=audio", "m=video", "m=application", "a=simulcast:send", "a=simulcast:recv",
                             "a=rid:", "webrtc-datachannel", "a=tmx-sctp:", "a=optimize-sctp:", "a=crypto:",
                             "a=ssrc-group:FEC-RS", "a=ssrc-group:FEC-RQ", "a=ssrc-group:FID", "a=ssrc-group:SIM",
                             "a=candidate:", "a=sctpmap:", "a=sctp-port:"}) {
    EXPECT_NE(all.find(needle), std::string::npos) << needle;
  }
}

TEST_F(SdpCorpusTest, ParseWriteParseIsStable) {
  for (bool regex : {true, false}) {
    for (const Fixture& f : *corpus_) {
      SCOPED_TRACE(f.name + (regex ? " regex" : " fast"));
      json first = ParseIn(regex, f.text);
      ASSERT_FALSE(first["media"].empty());
      // Has to run before the comparison below, since the values it fills in also appear in the
      // text that the second parse reads.
      const std::string written = write(first);  // completes `first` in place
      const json second = ParseIn(regex, written);
      EXPECT_TRUE(second == first) << json::diff(first, second).dump(1);
      // write() may change the object it is given, so it gets a copy. Equal text here means that a
      // further round trip changes nothing.
      json again = second;
      EXPECT_EQ(write(again), written);
    }
  }
}

TEST_F(SdpCorpusTest, RegexParseKeepsTheLibraryAttributes) {
  for (const Fixture& f : *corpus_) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (f.name.rfind("handmade-", 0) != 0) continue;
    SCOPED_TRACE(f.name);
    const json s = ParseIn(true, f.text);
    // The hand-made descriptions put their application section last; a new "handmade-" fixture has
    // to do the same.
    const json& app = s["media"].back();
    EXPECT_EQ(app["type"], "application");
    EXPECT_EQ(app["tmx-sctp"], "1");
    EXPECT_TRUE(app["optimize-sctp"].is_string());
    bool fec = false;
    for (const json& m : s["media"]) {
      for (const json& g : m.value("ssrcGroups", json::array())) {
        const std::string sem = g["semantics"];
        // One FEC group in any section is enough for the file to pass.
        fec |= sem == "FEC-RS" || sem == "FEC-RQ";
      }
    }
    EXPECT_TRUE(fec);
  }
  // By name: other suites add fixtures to the same folder.
  const std::vector<Fixture> corpus = LoadCorpus();
  auto handmade = std::find_if(corpus.begin(), corpus.end(),
                               [](const Fixture& f) { return f.name == "handmade-sdes-fec-rs-rq.sdp"; });
  // A missing file ends the test here, before the iterator is dereferenced.
  ASSERT_NE(handmade, corpus.end());
  const json sdes = ParseIn(true, handmade->text);
  EXPECT_EQ(sdes["media"][0]["crypto"][0],
            json::parse(R"({"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80",
                            "config": "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
                            "sessionConfig": "KDR=1"})"));
  EXPECT_EQ(sdes["media"][0]["ssrcGroups"][0], json::parse(R"({"semantics": "FEC-RS",
                                                               "ssrcs": "11111111 11111112"})"));
}

// Line values by letter: the corpus's own, odd ones around each quick reader's choices, and variants of every
// corpus value (each prefix, doubled or tabbed blanks, a tail, bytes the readers leave to the expressions).
std::map<char, std::set<std::string>> ReaderInputs(const std::vector<Fixture>& corpus) {
  std::map<char, std::set<std::string>> values;
  for (const Fixture& f : corpus) {
    std::istringstream lines(f.text);
    std::string line;
    while (std::getline(lines, line)) {
      // getline removes the newline only; the carriage return of a CRLF line ending is dropped
      // here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "a=mid:0" is stored as "mid:0" under 'a'. The set drops values that occur in several
      // files.
      if (line.size() >= 2 && line[1] == '=') values[line[0]].insert(line.substr(2));
    }
  }
  for (auto& [letter, set] : values) {
    // The variants go into the same set, so the loop walks a copy. Iterating the set itself would
    // also visit the new values, and since v + "x" sorts after v, it would never end.
    const std::vector<std::string> seen(set.begin(), set.end());
    for (const std::string& v : seen) {
      // Every proper prefix, the empty one included: "mid:0" adds "", "m", "mi", "mid" and "mid:".
      // This tries each reader on values cut off at every point.
      for (std::size_t n = 0; n < v.size(); ++n) set.insert(v.substr(0, n));
      std::string doubled, tabbed;
      for (char c : v) {
        doubled += c == ' ' ? std::string("  ") : std::string(1, c);
        tabbed += c == ' ' ? '\t' : c;
      }
      for (const std::string& w : {doubled, tabbed, v + " x", v + "x", v + "/", v + "\r", v + "\xc3\xa9"}) {
        set.insert(w);
      }
    }
  }
  // Written by hand to sit on the edges of the readers' decisions: missing fields, extra blanks,
  // wrong separators, trailing text. The last attribute value passes its length, 11, because it
  // holds a zero byte at which a plain C string would end.
  const std::pair<char, std::vector<std::string>> odd[] = {
      {'a',
       {"rtpmap:96 opus /48000 / 2", "rtpmap:96 opus/48000/", "rtpmap:96 opus/", "rtpmap:96 op us/1",
        "rtpmap: 96 x", "rtpmap:96", "rtpmap96 x", "rtpmap:96 H264/90000/2/3", "rtpmap:96 a.b-c_d/1x/y z",
        "rtpmap:96 opus/ 48000", "fmtp:96", "fmtp:96 ", "fmtp:x y", "fmtp:96  a=b; c", "rtcp-fb:* nack",
        "rtcp-fb:*nack", "rtcp-fb:96 nack  pli", "rtcp-fb:96 ccm fir x", "rtcp-fb:96", "rtcp-fb:96 a.b",
        "rtcp-fb:** x", "rtcp-fb:*9 x", "extmap:1 urn:x", "extmap:1/sendonly urn:x cfg", "extmap:1/ urn:x",
        "extmap:/x urn:x", "extmap:1/send-only urn", "extmap:1 urn:ietf:params:rtp-hdrext:encrypt",
        "extmap:1 urn:ietf:params:rtp-hdrext:encrypt urn:x", "extmap:1 urn:ietf:params:rtp-hdrext:encryptX y",
        "extmap:1/recvonly urn:ietf:params:rtp-hdrext:encrypt urn:x a b", "extmap:1  urn:x", "extmap:",
        "extmap:12", "extmap:1 ", "candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host",
        "candidate:1 1 udp 1 ::1 9 typ host generation 0 network-id 1 network-cost 10",
        "candidate:1 1 udp 1 ::1 9 typ srflx raddr 1.2.3.4 rport 9 tcptype active generation 2",
        "candidate:1 1 udp 1 ::1 9 typ srflx raddr 1.2.3.4", "candidate:1 1 udp 1 ::1 9 typ srflx raddr  rport 9",
        "candidate:1 1 udp 1 ::1 9 typ host network-id 1 generation 0", "candidate:1 1 udp 1 ::1 9 typ host generation x",
        "candidate:1 1 udp 1 ::1 9 typ", "candidate:1 1 udp 1 ::1 9 type host", "candidate:1 x udp 1 ::1 9 typ host",
        "candidate: 1 1 udp 1 a 9 typ host", "candidate:1 1 tcp 1 a 9 typ host tcptype passive x",
        "ssrc:1 cname:a b", "ssrc:1 msid:a b:c", "ssrc:1 x-y", "ssrc:1 a.b:c", "ssrc:1", "ssrc:x cname:y",
        "ssrc:1 :x", "ssrc-group:FID 1 2", "ssrc-group:FEC-FR 1 2", "ssrc-group:a!#$%&'*+,-.b 1",
        "ssrc-group:a/b 1", "ssrc-group:FID", "group:BUNDLE 0 1", "group:BUNDLE", "group:LS-x 0",
        "fingerprint:sha-256 AB:CD", "fingerprint:sha-256", "fingerprint:sha-256 AB CD", "msid-semantic: WMS *",
        "msid-semantic:WMS a", "msid-semantic: WMS", "msid-semantic:  WMS a", "msid-semantic: W-S a",
        "rtcp:9 IN IP4 0.0.0.0", "rtcp:9", "rtcp:9 IN IP4", "rtcp:9 IN IP44 x", "rtcp:9 IN IPx y", "rtcp:",
        "rtcp-xr:rcvr-rtt=all", "rtcp:9x", "rtcp:9  IN IP4 a", "mid:0", "mid:", "mid:a b", "mid-x:0",
        "ice-ufrag:a b", "ice-pwd:", "setup:act-pass", "setup:actpass", "msid:a b", "ptime:20", "ptime:x",
        "maxptime:120 x", "ice-options:trickle renomination", "rtcp-mux", "rtcp-mux-only", "rtcp-rsize",
        "sendrecv", "recvonly", "sendonlyx", "inactive", "ice-lite", "end-of-candidates", "extmap-allow-mixed",
        "mid:a\tb", "rtpmap:96 op\xc3\xa9s/1", "fmtp:96 a\rb", std::string("fmtp:96 a\0b", 11)}},
      {'v', {"0", "", "01", "0 ", "x", "-1"}},
      {'o', {"- 1 2 IN IP4 127.0.0.1", "- 1 2 IN IP6 ::1 extra", "-  1 2 IN IP4 x", "- x 2 IN IP4 a",
             "- 1 2 IN IP a", "- 1 2 IN IP4", "a b"}},
      {'s', {"-", "", "a b c"}},
      {'t', {"0 0", "0", "0 0 0", "x 0", " 0"}},
      {'c', {"IN IP4 0.0.0.0", "IN IP4 224.2.1.1/127", "IN IP4 224.2.1.1/127/3", "IN IP4 HOST.SITE", "IN IP6 ::1",
             "IN IP4 a b", "IN IP4 a\\b", "IN IPx", "IN IP4", "IN IP4 1.2.3.4/x", "IP4 x", "IN IP44 x"}},
      {'m', {"audio 9 UDP/TLS/RTP/SAVPF 111 63", "video 9/2 RTP/AVP 96",
             "application 9 UDP/DTLS/SCTP webrtc-datachannel", "audio 9 RTP/AVP", "audio 9 RTP/AVP ",
             "audio 9/ RTP/AVP 0", "audio 9/x RTP/AVP 0", "audio x RTP/AVP 0", "audio 9 RTP-AVP 0", "audio",
             "au-dio 9 RTP/AVP 0", "audio  9 RTP/AVP 0"}},
  };
  // Indexing creates a letter that the corpus lacks, so its odd values are still tried.
  for (const auto& [letter, list] : odd) values[letter].insert(list.begin(), list.end());
  return values;
}

// Where a quick reader answers, the rule's expression gives the same: a match with the same captures, or none.
TEST_F(SdpCorpusTest, QuickReadersReadWhatTheirRulesRead) {
  // Holds the address of each rule whose reader gave at least one definite answer. A rule counts
  // once however many values it answered, so the size can be compared with withReader at the end.
  std::set<const grammar::Rule*> answered;
  std::size_t withReader = 0;
  for (const auto& [letter, values] : ReaderInputs(*corpus_)) {
    const auto rules = grammar::rulesMap.find(letter);
    if (rules == grammar::rulesMap.end()) continue;
    for (const grammar::Rule& rule : rules->second) {
      const quick::Reader reader = quick::ReaderFor(letter, rule);
      if (!reader) continue;
      ++withReader;
      // An anchored rule must match from the first character of the value; any other may match
      // further in.
      const auto flags =
          rule.anchored ? std::regex_constants::match_continuous : std::regex_constants::match_default;
      for (const std::string& value : values) {
        // The parser asks an attribute rule only about values that start with its name.
        if (value.compare(0, rule.prefix.size(), rule.prefix) != 0) continue;
        SCOPED_TRACE(std::string(1, letter) + "=" + value);
        quick::Captures quick;
        const quick::Result result = quick::Read(reader, rule, value, quick);
        // An unsure reader makes no claim, so there is nothing to compare. A reader that is unsure
        // about every value never enters the set, and the final count then fails.
        if (result == quick::Result::kUnsure) continue;
        answered.insert(&rule);
        std::smatch match;
        const bool matched = std::regex_search(value, match, rule.pattern, flags);
        // "No match" is a definite answer too and must agree with the expression just as a match
        // must.
        ASSERT_EQ(result == quick::Result::kMatch, matched);
        if (!matched) continue;
        // The regex result is put into the same form as the reader's, so groups are compared one
        // to one. The matched flag is compared as well as the text, because an optional group that
        // took no part differs from one that matched an empty string.
        quick::Captures expected;
        quick::FromMatch(match, expected);
        ASSERT_EQ(expected.size, quick.size);
        for (std::size_t i = 0; i < expected.size; ++i) {
          EXPECT_EQ(expected.group[i].matched, quick.group[i].matched) << "group " << i;
          EXPECT_EQ(expected.group[i].text, quick.group[i].text) << "group " << i;
        }
      }
    }
  }
  // Every reader was compared with its rule at least once.
  EXPECT_EQ(withReader, answered.size());
}

// What the fast parser is expected to give, derived from the regex result by the documented differences.
void ApplyDocumentedDifferences(json& o) {
  // Runs on the session object and on each media object alike. Erasing a key that isn't there does
  // nothing, so no check is needed.
  for (const char* k : {"tmx-sctp", "optimize-sctp", "endOfCandidates", "remoteCandidates", "imageattrs",
                        "framerate", "sourceFilter", "description"}) {
    o.erase(k);
  }
  // The regex parser's number 20 becomes the string "20".
  if (o.contains("ptime") && o["ptime"].is_number()) o["ptime"] = std::to_string(o["ptime"].get<int64_t>());
  for (const char* k : {"name", "uri", "email", "phone", "repeats", "timezones"}) {
    if (o.contains(k)) {
      const std::string v = o[k];
      // Keeps the text before the first blank: a session name "a b c" becomes "a". Without a
      // blank, find_first_of returns npos and the whole value stays.
      o[k] = v.substr(0, v.find_first_of(" \t"));
    }
  }
  if (o.contains("crypto")) {
    for (json& c : o["crypto"]) c.erase("sessionConfig");
  }
  if (o.contains("ext")) {
    for (json& e : o["ext"]) e.erase("config");
  }
  // "msid-semantic: WMS" without a token: the grammar's pattern backtracks and reads the lone word as the
  // token, the fast parser keeps it as the semantic.
  if (o.contains("msidSemantic") && !o["msidSemantic"].contains("semantic")) {
    // {"token": "WMS"} becomes {"semantic": "WMS"}. The right side is built in full before the old
    // object is replaced.
    o["msidSemantic"] = {{"semantic", o["msidSemantic"]["token"]}};
  }
  if (o.contains("simulcast_03")) {
    const std::string v = o["simulcast_03"]["value"];
    const auto sp = v.find(' ');
    // "send rid=1;2" is split at its first blank into dir1 "send" and list1 "rid=1;2". With no
    // blank, sp is npos and sp + 1 wraps to 0, so both fields get the whole value.
    o["simulcast"] = {{"dir1", v.substr(0, sp)}, {"list1", v.substr(sp + 1)}};
    o.erase("simulcast_03");
  }
}

// The regex result, changed by the function above, is the expected value. A new difference between
// the parsers therefore fails here until it is either removed or added to that function.
TEST_F(SdpCorpusTest, FastParserDiffersOnlyAsDocumented) {
  for (const Fixture& f : *corpus_) {
    SCOPED_TRACE(f.name);
    json expected = ParseIn(true, f.text);
    ApplyDocumentedDifferences(expected);
    for (json& m : expected["media"]) ApplyDocumentedDifferences(m);
    std::string printed;
    const json fast = ParseIn(false, f.text, &printed);
    // json compares signed and unsigned numbers by value, so this equality can't see the type of
    // an id; the loop below checks it separately.
    EXPECT_TRUE(fast == expected) << json::diff(expected, fast).dump(1);
    // Ids of ssrc lines are unsigned in the fast parser.
    for (const json& m : fast["media"]) {
      for (const json& s : m.value("ssrcs", json::array())) EXPECT_TRUE(s["id"].is_number_unsigned());
    }
    // The only lines it reports in this corpus are the attributes that neither parser keeps.
    std::string::size_type pos = 0;
    while ((pos = printed.find("SdpCodec Error: ", pos)) != std::string::npos) {
      // Steps over the 16 characters of the marker, so pos is at the message itself and the next
      // search moves on.
      pos += 16;
      // 27 and 20 are the lengths of the two literals, which makes these prefix tests; whatever
      // follows in the message is ignored. Change a literal and its count together.
      const bool known = printed.compare(pos, 27, "parsing error:rtcp-xr:rcvr-") == 0 ||
                         printed.compare(pos, 20, "Undisposed Attribute") == 0;
      EXPECT_TRUE(known) << printed.substr(pos, 80);
    }
  }
}

}  // namespace
}  // namespace sdpcodec
