// The monitoring transport and reporter against Node stand-ins of the service on loopback HTTPS.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/common/wall_clock.h"
#include "client/config/config_test_util.h"
#include "client/http/http_settings.h"
#include "rtc_base/fake_clock.h"
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_exports.h"
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_reporter.h"
#include "src/main/cpp/common/pavo/bvl_pavo_test_util.h"
#include "test/config/https_peer.h"
#include "test/pavo/pavo_peer.h"

namespace BVLPAVO {
namespace {

using zrtc::testing_util::LogCapture;
using zrtc::testing_util::NodeHttpsPeer;
using zrtc::testing_util::PavoPeer;
using zrtc::testing_util::runCommand;
using zrtc::testing_util::shellQuote;
using zrtc::testing_util::TempDir;
using zrtc::testing_util::TestCa;
using Bytes = BVLPavoHttpClient::Bytes;

// Runs the monitoring client's encrypted transport and its reporter against local HTTPS peers. The
// fixture tests call the transport directly with different answers, headers and failing
// connections; the last test takes the process-wide client through an init exchange and one batch
// on fake time. Prepared answers are sealed with the transport's own functions, but request bodies
// are opened with openssl and gunzip, so a mistake made alike in the library's encryption and
// decryption would still show. Keys are 16 bytes long and are handed to the client in Base64.
std::string b64(const std::string& s) { return BVLPavoHttpClient::base64Encode(Bytes(s.begin(), s.end())); }

// The openssl command takes its key and IV as hex text. Each byte gives two digits, high half
// first: 0xa5 becomes digits[10] and digits[5], "a5".
std::string hexOf(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Builds an answer as the client expects it: encrypted, then Base64, with no compression, unlike
// request bodies. The IV is derived from the key, so the key text is all that is needed.
std::string seal(const std::string& keyText, const std::string& plain) {
  const Bytes key(keyText.begin(), keyText.end());
  return BVLPavoHttpClient::base64Encode(
      BVLPavoHttpClient::aesEncrypt(Bytes(plain.begin(), plain.end()), key, BVLPavoHttpClient::getCBCIvSpec(key)));
}

// Reads a request body with the standard tools: Base64, then AES-128-CBC, then gunzip.
std::string openWithOpenssl(const std::string& body, const std::string& keyText) {
  const Bytes key(keyText.begin(), keyText.end());
  TempDir dir;
  dir.write("body.b64", body);
  int status = -1;
  // The -A option lets openssl read Base64 written as one long line. The shell reports the status
  // of the last command in the pipe, which is gunzip.
  std::string out = runCommand("openssl base64 -d -A -in " + shellQuote(dir.file("body.b64")) +
                                   " | openssl enc -d -aes-128-cbc -K " + hexOf(key) + " -iv " +
                                   hexOf(BVLPavoHttpClient::getCBCIvSpec(key)) + " | gunzip",
                               &status);
  // The "exit" text cannot equal the expected JSON, so a failed command makes the caller's
  // comparison fail and shows the status.
  return status == 0 ? out : "exit " + std::to_string(status);
}

class PavoTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    // The CA setting is shared by all requests in the process, so it is cleared again at the end
    // of the suite.
    zrtc::client::http::setHttpCaCertFile(ca_->caFile());
  }
  static void TearDownTestSuite() {
    zrtc::client::http::setHttpCaCertFile("");
    delete ca_;
    ca_ = nullptr;
  }
  static TestCa* ca_;
};
TestCa* PavoTransportTest::ca_ = nullptr;

TEST_F(PavoTransportTest, AnswersAreDecryptedOnlyWhenTheyAreWholeBlocksUnderTheKey) {
  ASSERT_TRUE(ca_->ok());
  NodeHttpsPeer peer(*ca_, true);
  ASSERT_TRUE(peer.started());
  const std::string keyText = "transport-key-16";
  const std::string secret = b64(keyText);
  // 32 bytes that fail the padding check under this key.
  const std::string badPadding = b64(std::string(32, '\x5a'));
  // An answer that cannot be decrypted is handed back unchanged and still counts as a success when
  // the status is 200. With status 500 even a properly sealed body stays sealed and success is
  // false.
  struct Case {
    int status;
    std::string answer;
    int wantStatus;
    std::string wantBody;
    bool wantSuccess;
  } cases[] = {
      {200, R"({"plain":true})", 200, R"({"plain":true})", true},
      {200, "AAECAwQFBgcICQ==", 200, "AAECAwQFBgcICQ==", true},  // 10 bytes: not whole blocks
      {200, badPadding, 200, badPadding, true},
      {200, seal(keyText, R"({"ok":1})"), 200, R"({"ok":1})", true},
      {500, seal(keyText, R"({"ok":1})"), 500, seal(keyText, R"({"ok":1})"), false},
      {200, "", 200, "", true},
  };
  for (const Case& c : cases) {
    peer.setRoutes({{"POST /ios", {{"status", c.status}, {"body", c.answer}}}});
    // Created anew for each case, so a warning found in it belongs to this request.
    LogCapture logs;
    HttpResponse r = BVLPavoHttpClient::executeEncryptedRequest(peer.origin(), "/ios", {}, R"({"x":1})", secret);
    EXPECT_EQ(r.statusCode, c.wantStatus) << c.answer;
    EXPECT_EQ(r.body, c.wantBody) << c.answer;
    EXPECT_EQ(r.success, c.wantSuccess) << c.answer;
    // Only this row must log the warning; the text is the transport's notice that it falls back to
    // the original answer.
    if (c.answer == badPadding) {
      EXPECT_EQ(logs.severityOf("AES decryption failed, using original response"), rtc::LS_WARNING);
    }
    EXPECT_FALSE(logs.contains(secret));
  }
  // Every body that reached the peer reads back with openssl and gunzip.
  std::vector<nlohmann::json> requests = peer.requests();
  // The peer belongs to this test alone, so the list holds exactly one request per row.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const nlohmann::json& req : requests) {
    EXPECT_EQ(req["url"], "/ios");
    // Every row sends the same small text, whatever answer it gets.
    EXPECT_EQ(openWithOpenssl(req["body"].get<std::string>(), keyText), R"({"x":1})");
  }
}

TEST_F(PavoTransportTest, FixedHeadersReplaceTheCallersAndTheServiceDecodesTheBody) {
  const std::string keyText = "header-key-16-by";
  const std::string text = "{\"a\":\"\xc3\xa9\\\"b\"}";  // UTF-8 and an escaped quote arrive intact
  // The peer is told the exact text to expect, and the recorded request must then carry no error
  // entry.
  PavoPeer peer(*ca_, {{"appId", "app-h"}, {"appSecret", b64(keyText)}, {"reportSecret", b64(keyText)},
                       {"token", "t"}, {"expectInit", text}});
  ASSERT_TRUE(peer.started());
  // The content and encoding headers are given with unwelcome values and in differing letter case,
  // so replacing them must not depend on case. X-Extra has no fixed counterpart and must get
  // through.
  const std::map<std::string, std::string> headers = {{"Pavo-App-Id", "app-h"},
                                                      {"content-type", "text/plain"},
                                                      {"Content-Encoding", "br"},
                                                      {"accept-encoding", "identity"},
                                                      {"X-Extra", "1"}};
  HttpResponse r = BVLPavoHttpClient::executeEncryptedRequest(peer.origin(), "/ios/init", headers, text, b64(keyText));
  ASSERT_TRUE(r.success) << r.statusCode << " " << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body)["token"], "t");
  std::vector<nlohmann::json> requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].contains("error")) << requests[0].dump();
  int contentTypes = 0;
  const nlohmann::json& raw = requests[0]["rawHeaders"];
  // The raw list alternates names and values, hence the step of two. Comparing i + 1 with the
  // size, rather than i with size - 1, avoids unsigned wrap-around on an empty list. The raw form
  // is used because Node's parsed headers hide duplicates.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    std::string name = raw[i].get<std::string>();
    // tolower is undefined for negative values, so the character is converted to unsigned char
    // first.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    contentTypes += name == "content-type";
  }
  EXPECT_EQ(contentTypes, 1);
  EXPECT_EQ(requests[0]["headers"]["x-extra"], "1");
}

TEST_F(PavoTransportTest, NoAnswerAndUntrustedPeersGiveStatusZero) {
  NodeHttpsPeer wrongName(*ca_, false);
  ASSERT_TRUE(wrongName.started());
  wrongName.setRoutes({{"POST /ios", {{"status", 200}, {"body", "{}"}}}});
  const std::string secret = b64("zzzzzzzzzzzzzzzz");
  // The first origin refuses the connection and the second fails the certificate check; the caller
  // sees the same result for both.
  for (const std::string& origin : {std::string("https://127.0.0.1:1"), wrongName.origin()}) {
    LogCapture logs;
    HttpResponse r = BVLPavoHttpClient::executeEncryptedRequest(origin, "/ios", {}, "{}", secret);
    EXPECT_EQ(r.statusCode, 0) << origin;
    EXPECT_EQ(r.body, "") << origin;
    EXPECT_FALSE(r.success) << origin;
    EXPECT_EQ(logs.severityOf("HTTP POST failed: "), rtc::LS_ERROR) << origin;
  }
  // The certificate is rejected before any HTTP request is sent, so the route set above is not
  // used.
  EXPECT_TRUE(wrongName.requests().empty());
}

// The reporter drives the process-wide client through the real transport: init exchange, then one batch.
TEST(PavoReporterNetworkTest, InitThenExactBatchThroughTheService) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  zrtc::client::http::setHttpCaCertFile(ca.caFile());
  // The report key contains a byte of 0xff and others outside ASCII, so it works only if the
  // decoded key is handled as raw bytes.
  const std::string initKey = "init-key-16bytes", reportKey = "rprt-key-16\x81\xff\x10\x80z";
  const std::string initText =
      R"({"dev":"dev-net","apv":"3.1","amv":"3.0","mod":"Mate","ch":"web","res":"720x1280","ne":"5g","osv":"5.0"})";
  nlohmann::json settings = {{"appId", "app-net"},      {"appSecret", b64(initKey)}, {"reportSecret", b64(reportKey)},
                             {"token", "tok-net"},      {"config", {{"logInterval", 5000}}},
                             {"expectInit", initText}};
  PavoPeer peer(ca, settings);
  ASSERT_TRUE(peer.started());
  setPavoServiceOrigin(peer.origin());
  // The clock returns microseconds; divided by 1000 it gives the 1712345678901 found in "gid" and
  // "st" of the batch.
  zrtc::common::setWallClockForTesting([] { return int64_t{1712345678901000}; });
  // Declared before the driver, which keeps a pointer to it, so it is destroyed after the driver.
  rtc::ScopedFakeClock clock;
  PacerDriver driver(&clock);
  // Set before initialize(), so that the client's timed work runs on the fake clock from the
  // start.
  BVLPAVOClient::getInstance().setPacerForTesting(driver.pacer());
  LogCapture logs;

  Config config;
  config.appId = "app-net";
  config.appSecret = b64(initKey);
  config.sdkVer = "2.4.0";
  config.deviceId = "dev-net";
  config.appVer = "3.1";
  config.appMinVer = "3.0";
  config.deviceModel = "Mate";
  config.osType = "OpenHarmony";
  config.osVersion = "5.0";
  config.channel = "web";
  config.network = "5g";
  config.carrier = "ct";
  config.resolution = "720x1280";
  config.logLevel = LogLevel::Debug;

  BVLPavoReporter& reporter = BVLPavoReporter::getInstance();
  // Before initialize() the reporter refuses records and logs an error.
  EXPECT_FALSE(reporter.addBusinessMonitor("k", 1, 0, 0, "", {}));
  EXPECT_EQ(logs.severityOf("BVLPavoReporter not initialized"), rtc::LS_ERROR);
  // A missing device id makes initialization fail, and the reporter must stay uninitialized: the
  // launch record below is still refused, and a later attempt with the full configuration
  // succeeds.
  Config noDevice = config;
  noDevice.deviceId.clear();
  EXPECT_FALSE(reporter.initialize(noDevice));
  EXPECT_EQ(logs.severityOf("Failed to initialize BVLPAVOClient"), rtc::LS_ERROR);
  EXPECT_FALSE(reporter.addLaunchMonitor(1, 2, 3, 4, "", 0, "u", ""));
  ASSERT_TRUE(reporter.initialize(config));
  // Repeating the call is harmless: it returns true and leaves a warning.
  EXPECT_TRUE(reporter.initialize(config));
  EXPECT_EQ(logs.severityOf("BVLPavoReporter already initialized"), rtc::LS_WARNING);
  EXPECT_FALSE(reporter.addBusinessMonitor("", 1, 0, 0, "", {}));
  EXPECT_TRUE(logs.contains("Business monitor key cannot be empty"));
  EXPECT_FALSE(reporter.addLaunchMonitor(1, 2, 3, 4, "", 0, "", ""));
  EXPECT_EQ(logs.severityOf("[PAVO] Launch monitor uniqueId cannot be empty"), rtc::LS_ERROR);

  // The init request goes out on the first tick, not from inside initialize().
  ASSERT_TRUE(driver.tick());
  std::vector<nlohmann::json> requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].contains("error")) << requests[0].dump();
  EXPECT_EQ(requests[0]["plain"], initText);
  EXPECT_EQ(requests[0]["headers"]["pavo-sdk-version"], "2.4.0");
  // Opens the raw body with outside tools, independently of the text the peer decoded.
  EXPECT_EQ(openWithOpenssl(requests[0]["raw"].get<std::string>(), initKey), initText);
  EXPECT_TRUE(logs.contains("[PAVO] Init response parsed successfully"));

  // Set after the init exchange, yet the batch must contain it.
  reporter.setUserId("user-net");
  ASSERT_TRUE(reporter.addBusinessMonitor("join", 12.5, 1, 30, "ok \"q\"", {{"room", "r1"}}));
  ASSERT_TRUE(reporter.addLaunchMonitor(10, 20, 30, 40, "app://open", 1712345600000, "launch-1", "x"));
  // The tags are passed as z, a and expected as a, z, because the batch writes them sorted by key.
  const char* keys[] = {"z", "a"};
  const char* values[] = {"26", "1"};
  // Goes through the C export with the reporter's own handle, so this record must land in the same
  // batch as those added in C++. The null message becomes an empty string.
  ASSERT_TRUE(BVLPAVOClient_addBusinessMonitorWithTags(BVLPAVOClient_fromHandle(reporter.getNativeHandler()),
                                                       "native", 2, 0, 0, nullptr, keys, values, 2));
  // Compared as exact text, so field order and number format count too: 12.5 stays 12.5 and 2 has
  // no decimals. Launch records stand under "l", ahead of the business records under "bu",
  // although "join" was added first.
  const std::string batch =
      R"({"base":{"v":"2.4.0","ap":"app-net","apv":"3.1","osv":"5.0","cpu":"unknown","mod":"Mate","jab":0,)"
      R"("ch":"web","res":"720x1280","ne":"5g","nes":0,"ca":"ct","uid":"user-net","dev":"dev-net","amv":"3.0",)"
      R"("gid":"dev-net_1712345678901","st":1712345678901},)"
      R"("l":[{"t":"laun","pma":10,"man":20,"ctl":30,"stu":40,"url":"app://open","st":1712345600000,"und":"launch-1","ext":"x"}],)"
      R"("bu":[{"t":"busi","key":"join","val":12.5,"del":30,"sta":1,"msg":"ok \"q\"","tag":{"room":"r1"}},)"
      R"({"t":"busi","key":"native","val":2,"del":0,"sta":0,"msg":"","tag":{"a":"1","z":"26"}}]})";
  settings["expectBatch"] = batch;
  // The peer must know the expected batch before the ticks below make the client send it.
  peer.setSettings(settings);

  ASSERT_TRUE(driver.ticks(10));
  requests = peer.requests();
  // Two requests in all: the init exchange and a single batch holding all three records.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["url"], "/ios");
  EXPECT_FALSE(requests[1].contains("error")) << requests[1].dump();
  EXPECT_EQ(requests[1]["plain"], batch);
  EXPECT_EQ(openWithOpenssl(requests[1]["raw"].get<std::string>(), reportKey), batch);
  EXPECT_TRUE(logs.contains("[PAVO] External callback reported successfully status: 200"));
  // DEBUG lines of the client are written at info severity.
  EXPECT_EQ(logs.severityOf("[PAVO] Response: {\"code\":0}"), rtc::LS_INFO);
  EXPECT_EQ(logs.severityOf("[PAVO] Processing timer task: report_task"), rtc::LS_INFO);
  // Searches everything logged since before initialization: neither secret nor the session token
  // may appear in any line, even at debug level.
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find(b64(initKey)), std::string::npos) << line;
    EXPECT_EQ(line.find(b64(reportKey)), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-net"), std::string::npos) << line;
  }
  // Both overrides apply to the whole process, so they are cleared for whatever test runs next.
  zrtc::common::setWallClockForTesting({});
  zrtc::client::http::setHttpCaCertFile("");
}

}  // namespace
}  // namespace BVLPAVO
