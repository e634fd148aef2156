// Over the recorded corpus (Chromium offers and answers, hand-made SFU descriptions with the library's own
// attributes): parse -> write -> parse is stable in both modes, and the fast parser differs from the regex
// parser only in the documented ways.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdpcodec/sdpcodec.h"

namespace sdpcodec {
namespace {

using nlohmann::json;

struct Fixture {
  std::string name;
  std::string text;
};

std::vector<Fixture> LoadCorpus() {
  std::vector<Fixture> out;
  DIR* dir = opendir(SDP_FIXTURE_DIR);
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".sdp") != 0) continue;
    std::ifstream in(std::string(SDP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({name, text.str()});
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
  return out;
}

json ParseIn(bool regex, const std::string& text, std::string* printed = nullptr) {
  parseUseRegex(regex);
  ::testing::internal::CaptureStdout();
  json s = parse(text);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  parseUseRegex(true);
  return s;
}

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
      const std::string written = write(first);  // completes `first` in place
      const json second = ParseIn(regex, written);
      EXPECT_TRUE(second == first) << json::diff(first, second).dump(1);
      json again = second;
      EXPECT_EQ(write(again), written);
    }
  }
}

TEST_F(SdpCorpusTest, RegexParseKeepsTheLibraryAttributes) {
  for (const Fixture& f : *corpus_) {
    if (f.name.rfind("handmade-", 0) != 0) continue;
    SCOPED_TRACE(f.name);
    const json s = ParseIn(true, f.text);
    const json& app = s["media"].back();
    EXPECT_EQ(app["type"], "application");
    EXPECT_EQ(app["tmx-sctp"], "1");
    EXPECT_TRUE(app["optimize-sctp"].is_string());
    bool fec = false;
    for (const json& m : s["media"]) {
      for (const json& g : m.value("ssrcGroups", json::array())) {
        const std::string sem = g["semantics"];
        fec |= sem == "FEC-RS" || sem == "FEC-RQ";
      }
    }
    EXPECT_TRUE(fec);
  }
  // By name: other suites add fixtures to the same folder.
  const std::vector<Fixture> corpus = LoadCorpus();
  auto handmade = std::find_if(corpus.begin(), corpus.end(),
                               [](const Fixture& f) { return f.name == "handmade-sdes-fec-rs-rq.sdp"; });
  ASSERT_NE(handmade, corpus.end());
  const json sdes = ParseIn(true, handmade->text);
  EXPECT_EQ(sdes["media"][0]["crypto"][0],
            json::parse(R"({"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80",
                            "config": "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
                            "sessionConfig": "KDR=1"})"));
  EXPECT_EQ(sdes["media"][0]["ssrcGroups"][0], json::parse(R"({"semantics": "FEC-RS",
                                                               "ssrcs": "11111111 11111112"})"));
}

// What the fast parser is expected to give, derived from the regex result by the documented differences.
void ApplyDocumentedDifferences(json& o) {
  for (const char* k : {"tmx-sctp", "optimize-sctp", "endOfCandidates", "remoteCandidates", "imageattrs",
                        "framerate", "sourceFilter", "description"}) {
    o.erase(k);
  }
  if (o.contains("ptime") && o["ptime"].is_number()) o["ptime"] = std::to_string(o["ptime"].get<int64_t>());
  for (const char* k : {"name", "uri", "email", "phone", "repeats", "timezones"}) {
    if (o.contains(k)) {
      const std::string v = o[k];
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
    o["msidSemantic"] = {{"semantic", o["msidSemantic"]["token"]}};
  }
  if (o.contains("simulcast_03")) {
    const std::string v = o["simulcast_03"]["value"];
    const auto sp = v.find(' ');
    o["simulcast"] = {{"dir1", v.substr(0, sp)}, {"list1", v.substr(sp + 1)}};
    o.erase("simulcast_03");
  }
}

TEST_F(SdpCorpusTest, FastParserDiffersOnlyAsDocumented) {
  for (const Fixture& f : *corpus_) {
    SCOPED_TRACE(f.name);
    json expected = ParseIn(true, f.text);
    ApplyDocumentedDifferences(expected);
    for (json& m : expected["media"]) ApplyDocumentedDifferences(m);
    std::string printed;
    const json fast = ParseIn(false, f.text, &printed);
    EXPECT_TRUE(fast == expected) << json::diff(expected, fast).dump(1);
    // Ids of ssrc lines are unsigned in the fast parser.
    for (const json& m : fast["media"]) {
      for (const json& s : m.value("ssrcs", json::array())) EXPECT_TRUE(s["id"].is_number_unsigned());
    }
    // The only lines it reports in this corpus are the attributes that neither parser keeps.
    std::string::size_type pos = 0;
    while ((pos = printed.find("SdpCodec Error: ", pos)) != std::string::npos) {
      pos += 16;
      const bool known = printed.compare(pos, 27, "parsing error:rtcp-xr:rcvr-") == 0 ||
                         printed.compare(pos, 20, "Undisposed Attribute") == 0;
      EXPECT_TRUE(known) << printed.substr(pos, 80);
    }
  }
}

}  // namespace
}  // namespace sdpcodec
