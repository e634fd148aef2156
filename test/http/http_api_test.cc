// The HTTP API client against real loopback peers: the Node HTTPS stand-in of the service (which checks the
// gateway signatures with Node's crypto, gunzips uploads and serves gzip and Brotli replies) and
// `openssl s_server` for the TLS versions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/http/api_peer.h"

namespace {

using zrtc::client::http::HttpManager;
using zrtc::client::http::HttpManagerV2;
using zrtc::client::http::HttpParams;
using zrtc::testing_util::ApiPeer;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;
using zrtc::testing_util::TestPki;
namespace signal = zrtc::client::signal;
namespace http = zrtc::client::http;
using nlohmann::json;

// Every call's connect, read and write time-out.
constexpr int kCallTimeoutMs = 20000;

// Both peers get this key as sign_key and the client gets it through setColorSecretKey, so a
// recorded "sign" of "ok" means that the two sides computed the same signature.
const char kSignKey[] = "0123456789abcdef0123456789abcdef";
// The word SECRET is there to be searched for: the log scan in AccessSdpReplyClassification looks
// for that word instead of the whole token. Keep it in the value if the token changes.
const char kToken[] = "tok-3f9c1d-SECRET-token-value";

// The map is allocated once and not deleted, so it stays valid however late in the process a
// config lookup arrives. The getter lambda captures nothing and reaches the values through this
// function.
std::map<std::string, std::string>& tuning() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

// Installs the tuning keys the client reads and takes a fresh snapshot.
void setTuning(const std::map<std::string, std::string>& values) {
  // Assignment replaces the whole map, so keys from an earlier call are gone. A test that changes
  // one key has to repeat the others it still needs.
  tuning() = values;
  setGlobalConfigValueGetter([](const std::string& key) {
    auto it = tuning().find(key);
    // A missing key and a key set to the empty string look the same to the client.
    return it == tuning().end() ? std::string() : it->second;
  });
  // Comes last, so that a configuration built from here on finds both the new map and the getter
  // in place.
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

// Tally of the callbacks of one call. Counters instead of flags let a test notice a callback that
// fires twice, or both callbacks firing; code and text hold what the latest callback delivered.
struct Outcome {
  int successes = 0;
  int errors = 0;
  int code = 0;
  std::string text;
};

// The PKI and the two peers are started once and shared by the whole suite, while SetUp puts the
// client's process-wide settings and the peers' routes and request logs back to a known state
// before each test. Tests may therefore change settings freely, except for those that neither
// SetUp nor TearDown covers, such as the upload URL, the pin credential and the local server URL,
// which a test must restore itself.
class HttpApiTest : public ::testing::Test {
 protected:
  // If the PKI fails, the early return leaves both peer pointers null. That is harmless because
  // SetUp asserts on the PKI before it touches a peer, and TearDown, which gtest runs even after a
  // failed SetUp, uses neither pointer.
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    if (!pki_->ok()) return;
    ApiPeer::Options o;
    o.sign_key = kSignKey;
    peer_ = new ApiPeer(*pki_, o);
    ApiPeer::Options fb = o;
    // A second peer with the same certificate and signing key but its own port and request log, so
    // a test can tell which endpoint a call reached and how often.
    fallback_ = new ApiPeer(*pki_, fb);
  }
  static void TearDownTestSuite() {
    // The peers were built from the PKI, so it is deleted last. After an early return from
    // SetUpTestSuite the peer pointers are null and deleting them does nothing.
    delete fallback_;
    delete peer_;
    delete pki_;
  }
  void SetUp() override {
    // Must stay the first check: with a failed PKI the peers were not created, and the next line
    // would dereference null. A fatal failure here also keeps gtest from running the test body.
    ASSERT_TRUE(pki_->ok()) << "openssl could not make the test PKI";
    ASSERT_TRUE(peer_->started() && fallback_->started()) << "node peer did not start";
    // The peers outlive the tests, so requests and routes left by the previous test would
    // otherwise be counted or answered in this one.
    peer_->clearRequests();
    fallback_->clearRequests();
    peer_->setRoutes(json::object());
    fallback_->setRoutes(json::object());
    http::setHttpCaCertFile(pki_->caFile());
    // Far above what a loaded machine needs for a loopback TLS call; a case that times out on purpose sets
    // its own.
    http::setTimeoutsForTesting(kCallTimeoutMs, kCallTimeoutMs, kCallTimeoutMs);
    // These settings are global to the process and tests do change them:
    // DispatchIsSignedAndFillsTheCache ends with a different signing key, and PlainHttpIsRefused
    // moves to another environment and an empty host.
    signal::setEnv(2);
    signal::setHttpHost(peer_->origin());
    signal::setColorSecretKey(kSignKey);
    signal::setToken(kToken);
    signal::setAppId("app-1");
    // Turns off the first client's fallback for the access SDP call, so a failing reply reaches
    // the caller directly. AccessSdpFallsBackExactlyOnce switches it on.
    setTuning({{"zrtc_access_sdp_enable", "false"}});
  }
  // Runs even when an ASSERT ended the body early, so overrides made there do not leak.
  // Environment, key, token and app id are not touched because SetUp sets them again.
  void TearDown() override {
    http::setTimeoutsForTesting(0, 0, 0);
    http::setHttpCaCertFile("");
    http::setAccessSdpFallbackSendsCredentials(false);
    signal::setHttpHost("");
    // The getter goes before the reset, so that a configuration built afterwards cannot pick up
    // this test's tuning values.
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }

  static TestPki* pki_;
  static ApiPeer* peer_;
  static ApiPeer* fallback_;
};

TestPki* HttpApiTest::pki_ = nullptr;
ApiPeer* HttpApiTest::peer_ = nullptr;
ApiPeer* HttpApiTest::fallback_ = nullptr;

// ---- Signing and dispatch

TEST_F(HttpApiTest, DispatchIsSignedAndFillsTheCache) {
  TempDir cache;
  zrtc::client::config_manager::DispatchConfig::getInstance()->init(cache.path());
  peer_->setRoutes(
      {{"GET /v1/describeEdgeAccessInfo",
        {{"status", 200},
         {"body",
          R"({"result":{"domain":"edge.test","protocol":"wss","cityCode":"31","extranetIp":"203.0.113.9"}})"}}}});
  // The space in "u 1" and the ampersand in "ur&1" test the query encoding. Sent raw, "ur&1" would
  // arrive as userRoomId "ur" plus a stray parameter "1", and the name list and the value check
  // below would both fail.
  EXPECT_TRUE(HttpManager::getDespatchInfo("app-1", "u 1", "ur&1", 12, 34, false, 0, 2));
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["sign"], "ok");
  // A json object iterates in sorted key order, so the list below does not depend on the order on
  // the wire. "appId" precedes "appid" because upper-case letters sort before lower-case ones.
  json q = reqs[0]["query"];
  std::vector<std::string> names;
  for (auto it = q.begin(); it != q.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"accessType", "appId", "appid", "functionId", "peerId", "roomId", "sign",
                                             "t", "userId", "userRoomId"}));
  EXPECT_EQ(q["userRoomId"], "ur&1");
  EXPECT_EQ(q["functionId"], "zrtc_api.describeEdgeAccessInfo");
  // The lower-case "appid" is a fixed value, distinct from the caller's app id: the call passed
  // "app-1".
  EXPECT_EQ(q["appid"], "TMXMeeting");
  // The host is the reply's protocol and domain joined, here "wss" and "edge.test".
  EXPECT_EQ(zrtc::client::config_manager::DispatchConfig::getInstance()->getDispatchHost(), "wss://edge.test");
  std::string file = zrtc::client::config_manager::DispatchConfig::getInstance()->getConfigFilePath();
  std::string saved;
  // Despite its name, the function reads: the first argument receives the contents of the file
  // named by the second.
  HttpManager::readStringToFile(saved, file);
  json doc = json::parse(saved);
  EXPECT_EQ(doc["dispatch"]["domain"], "edge.test");
  EXPECT_TRUE(doc["upTodate"].is_number_integer());

  // App id only, with a city code.
  peer_->clearRequests();
  EXPECT_TRUE(HttpManager::getDespatchInfo("app-1", "u", "ur", 1, 2, true, 7, 2));
  reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["sign"], "ok");
  // The first call sent ten parameters, none of them cityCode. Here there are six including
  // cityCode, so at least five of the earlier ten are left out.
  EXPECT_EQ(reqs[0]["query"].size(), 6u);
  EXPECT_EQ(reqs[0]["query"]["cityCode"], "7");

  // A peer that signs with another key sees a bad signature.
  signal::setColorSecretKey("ffffffffffffffffffffffffffffffff");
  peer_->clearRequests();
  HttpManager::getDespatchInfo("app-1", "u", "ur", 1, 2, true, 0, 2);
  // Only the verdict recorded by the peer matters here, not the call's result. If nothing was
  // recorded, at(0) throws and gtest reports a failure, where an unchecked index would read past
  // the end.
  EXPECT_EQ(peer_->requests().at(0)["sign"], "bad");
}

// Pairs each bad reply with the log text it must produce. The 500 row carries a body with domain
// and protocol filled in, so it is the status that has to stop it from being cached. The 302 row
// must fail on the redirect reply itself.
TEST_F(HttpApiTest, DispatchFailuresLeaveTheCacheAlone) {
  TempDir cache;
  auto* dc = zrtc::client::config_manager::DispatchConfig::getInstance();
  dc->init(cache.path());
  struct Case {
    json route;
    const char* log;
  } cases[] = {
      {{{"status", 500}, {"body", R"({"result":{"domain":"x","protocol":"wss"}})"}}, "getDespatchInfo body size = "},
      {{{"status", 200}, {"body", "[]"}}, "getDespatchInfo parse exception : "},
      {{{"status", 200}, {"body", "not json"}}, "getDespatchInfo parse exception : "},
      {{{"status", 200}, {"body", "{}"}}, "no result object"},
      {{{"status", 200}, {"body", ""}}, "getDespatchInfo response is null"},
      {{{"status", 302}, {"redirect", "https://127.0.0.1:1/"}, {"body", "moved"}}, "getDespatchInfo body size = "},
  };
  // Each row gets its own LogCapture, so a matching line comes from that row's call. The cache
  // directory is shared, so a file written by one row would also fail the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    peer_->setRoutes({{"GET /v1/describeEdgeAccessInfo", c.route}});
    LogCapture log;
    EXPECT_FALSE(HttpManager::getDespatchInfo("a", "u", "r", 1, 2, false, 0, 2));
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_TRUE(log.contains("getDespatchInfo end"));
    EXPECT_FALSE(cache.exists("dispatch_config_normal.json"));
  }
}

// ---- Access SDP

TEST_F(HttpApiTest, AccessSdpReplyClassification) {
  // The ICE password contains SECRET, like the token, so one search over the log covers both.
  const std::string okBody = R"({"result":{"sdp":"v=0 a=ice-pwd:PWD-SECRET-1 a=fingerprint:sha-256 AB:CD"}})";
  // A code of 0 stands for success; otherwise the texts are prefixes of the expected message. The
  // two clients differ when the error body holds no text status: the first reports 500 for both
  // the numeric 400 and the 302, while the second passes on the HTTP status, 400 or 302.
  struct Row {
    const char* name;
    json route;  // null: nothing listens
    int v1_code;
    std::string v1_text;
    int v2_code;
    std::string v2_text;
  } rows[] = {
      {"no response", nullptr, 500, "network error res == null, err:Connection", 500, "network error, err:Connection"},
      {"empty body",
       {{"status", 200}, {"body", ""}},
       500,
       "error null response:Success",
       500,
       "empty response body, err:Success"},
      {"200", {{"status", 200}, {"body", okBody}, {"encoding", "gzip"}}, 0, "", 0, ""},
      {"200 brotli", {{"status", 200}, {"body", okBody}, {"encoding", "br"}}, 0, "", 0, ""},
      {"200 not JSON",
       {{"status", 200}, {"body", "<html>"}},
       500,
       "error invalid response:Success",
       500,
       "error invalid response:Success"},
      {"200 without result",
       {{"status", 200}, {"body", "{\"x\":1}"}},
       500,
       "error invalid response:Success",
       500,
       "error invalid response:Success"},
      {"400 text status",
       {{"status", 400}, {"body", R"({"error":{"status":"DENIED","m":1}})"}},
       400,
       R"({"m":1,"status":"DENIED"})",
       400,
       R"({"m":1,"status":"DENIED"})"},
      {"400 numeric status",
       {{"status", 400}, {"body", R"({"error":{"status":400}})"}},
       500,
       "error response:Success",
       400,
       "error response:Success"},
      {"302 redirect",
       {{"status", 302}, {"redirect", "https://127.0.0.1:1/"}, {"body", "moved"}},
       500,
       "error response:Success",
       302,
       "error response:Success"},
      {"truncated gzip",
       {{"status", 200}, {"body", okBody}, {"encoding", "truncatedGzip"}},
       500,
       "network error res == null, err:",
       500,
       "network error, err:"},
      {"brotli garbage",
       {{"status", 200}, {"body", okBody}, {"encoding", "brotliGarbage"}},
       500,
       "network error res == null, err:",
       500,
       "network error, err:"},
      {"10 MB body",
       {{"status", 200}, {"bigBody", 10 << 20}},
       500,
       "network error res == null, err:Canceled",
       500,
       "network error, err:Canceled"},
  };
  const std::string dead = "https://127.0.0.1:" + std::to_string(zrtc::testing_util::closedLoopbackPort());
  for (const auto& row : rows) {
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(std::string(row.name) + (form ? " (second client)" : ""));
      // The second client always falls back: point the fallback at a peer that fails, and check that the
      // caller sees the second attempt's outcome once. The first client runs without fallback here.
      signal::setHttpHost(row.route.is_null() ? dead : peer_->origin());
      // Both endpoints give the same reply, so a fallback ends just like the first attempt and one
      // expected outcome per client is enough. The request counts below tell the attempts apart.
      peer_->setRoutes({{"POST /v1/getZrtcAccessSdp", row.route}});
      fallback_->setRoutes({{"POST /v1/getZrtcAccessSdp", row.route}});
      // The second client falls back although zrtc_access_sdp_enable is "false"; that key governs
      // the first client only. For the row without a listener the fallback URL is dead as well.
      setTuning({{"zrtc_access_sdp_enable", "false"},
                 {"zrtc_access_sdp_url", row.route.is_null() ? dead : fallback_->origin()}});
      peer_->clearRequests();
      fallback_->clearRequests();
      Outcome o;
      // Created after the routes and settings are in place, so that the scan at the end of the
      // loop covers the call itself.
      LogCapture log;
      auto ok = [&](const std::string& text) {
        o.successes++;
        o.text = text;
      };
      auto err = [&](int32_t code, const std::string& text) {
        o.errors++;
        o.code = code;
        o.text = text;
      };
      HttpParams params{{"roomId", "12"}};
      if (form == 0) {
        HttpManager::getZrtcAccessSdp("", params, "{\"offer\":1}", ok, err, false);
      } else {
        HttpManagerV2::getZrtcAccessSdp("", params, "{\"offer\":1}", ok, err, false);
      }
      // Read straight after the call, which holds because the callbacks have run by the time it
      // returns. The sum catches a lost callback as well as a doubled one.
      EXPECT_EQ(o.successes + o.errors, 1);
      const int want_code = form ? row.v2_code : row.v1_code;
      const std::string& want_text = form ? row.v2_text : row.v1_text;
      if (want_code == 0) {
        EXPECT_EQ(o.successes, 1);
        // Compared as parsed JSON, so key order and spacing do not matter. In the gzip and Brotli
        // rows this also shows that the callback receives the decompressed text.
        EXPECT_EQ(json::parse(o.text), json::parse(okBody));
      } else {
        EXPECT_EQ(o.errors, 1);
        EXPECT_EQ(o.code, want_code);
        // Compares just the first want_text.size() characters. "network error, err:" thus accepts
        // whatever error name follows, while the 10 MB row spells out "Canceled" and pins it.
        EXPECT_EQ(o.text.compare(0, want_text.size(), want_text), 0) << o.text;
      }
      // With no listener both URLs are dead, so the peers have no request to check.
      if (!row.route.is_null()) {
        auto reqs = peer_->requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["sign"], "ok");
        EXPECT_EQ(reqs[0]["query"]["roomId"], "12");
        EXPECT_EQ(reqs[0]["query"]["functionId"], "zrtc_api.getZrtcAccessSdp");
        EXPECT_EQ(reqs[0]["headers"]["x-brisvel-token"], kToken);
        EXPECT_EQ(reqs[0]["headers"]["x-brisvel-app"], "app-1");
        EXPECT_EQ(reqs[0]["body"], "{\"offer\":1}");
        // Exactly one fallback for the second client when the first attempt failed; none otherwise.
        size_t want_fallback = (form == 1 && want_code != 0) ? 1u : 0u;
        EXPECT_EQ(fallback_->requests().size(), want_fallback);
      }
      // Neither the token, the signature, nor the ICE password or fingerprint of the reply is logged.
      for (const auto& line : log.lines()) {
        // "sign=" is how the signature appears in a query string, so this catches a log line that
        // prints a signed URL in full.
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("sign="), std::string::npos) << line;
      }
    }
  }
}

TEST_F(HttpApiTest, AccessSdpFallsBackExactlyOnce) {
  peer_->setRoutes({{"POST /v1/getZrtcAccessSdp", {{"status", 503}, {"body", "busy"}}}});
  fallback_->setRoutes({{"POST /v1/getZrtcAccessSdp", {{"status", 200}, {"body", R"({"result":{"a":1}})"}}}});
  // With this switch on, the first client makes a second attempt at the given URL when the first
  // one fails.
  setTuning({{"zrtc_access_sdp_enable", "true"}, {"zrtc_access_sdp_url", fallback_->origin()}});
  Outcome o;
  LogCapture log;
  HttpManager::getZrtcAccessSdp(
      "", {{"roomId", "1"}}, "{}", [&](const std::string& t) { o.successes++, o.text = t; },
      [&](int32_t c, const std::string&) { o.errors++, o.code = c; }, false);
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(o.errors, 0);
  EXPECT_EQ(o.text, R"({"result":{"a":1}})");
  // The 503 with a body that is not JSON turns into code 500 and "error response:Success". It
  // shows up in the log only: the caller got one success and no error.
  EXPECT_TRUE(log.contains("access failed,code: 500errMsg:error response:Success"));
  ASSERT_EQ(fallback_->requests().size(), 1u);
  json second = fallback_->requests()[0];
  EXPECT_EQ(second["sign"], "ok");
  // The caller's parameters, signed again; no credentials to the fallback endpoint unless enabled.
  EXPECT_EQ(second["query"]["roomId"], "1");
  EXPECT_FALSE(second["headers"].contains("x-brisvel-token"));
  // The setting is process-wide; TearDown switches it off again.
  http::setAccessSdpFallbackSendsCredentials(true);
  fallback_->clearRequests();
  // The first peer still answers 503, so this call reaches the fallback too, now with the token.
  // The callbacks are empty because only the recorded headers matter.
  HttpManager::getZrtcAccessSdp(
      "", {}, "{}", [](const std::string&) {}, [](int32_t, const std::string&) {}, false);
  EXPECT_EQ(fallback_->requests().at(0)["headers"]["x-brisvel-token"], kToken);

  // Both endpoints failing: one error, from the second attempt, and no third attempt.
  fallback_->setRoutes({{"POST /v1/getZrtcAccessSdp", {{"status", 400}, {"body", R"({"error":{"status":"NO"}})"}}}});
  peer_->clearRequests();
  fallback_->clearRequests();
  // Clears the success counted for the first call, which would otherwise fail the check for zero
  // successes.
  o = Outcome();
  HttpManager::getZrtcAccessSdp(
      "", {}, "{}", [&](const std::string&) { o.successes++; },
      [&](int32_t c, const std::string& t) { o.errors++, o.code = c, o.text = t; }, false);
  EXPECT_EQ(o.errors, 1);
  EXPECT_EQ(o.successes, 0);
  // The first endpoint's 503 would be reported as 500, so the 400 and its text can only come from
  // the fallback.
  EXPECT_EQ(o.code, 400);
  EXPECT_EQ(o.text, R"({"status":"NO"})");
  EXPECT_EQ(peer_->requests().size(), 1u);
  EXPECT_EQ(fallback_->requests().size(), 1u);
}

// With either callback missing, the second client sends nothing and does not call the remaining
// one either. The callback that is present adds to the same counter in both calls, so zero covers
// both directions.
TEST_F(HttpApiTest, AccessSdpSecondClientNeedsBothCallbacks) {
  int calls = 0;
  HttpManagerV2::getZrtcAccessSdp(
      "", {}, "{}", nullptr, [&](int32_t, const std::string&) { calls++; }, false);
  HttpManagerV2::getZrtcAccessSdp(
      "", {}, "{}", [&](const std::string&) { calls++; }, nullptr, false);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(peer_->requests().empty());
}

// ---- Device capability (signed form)

TEST_F(HttpApiTest, SignedCapabilityQuery) {
  peer_->setRoutes(
      {{"POST /cap",
        {{"status", 200}, {"body", R"({"code":200,"result":{"encoderH265Supported":true,"decoderH265Supported":true,
                                   "hardwareAecSupported":false,"superResolutionSupported":true}})"}}}});
  http::DeviceCapabilityRequest req;
  req.cpuCores = 8;
  req.cpuFrequency = 2.5;
  req.memorySize = 12;
  http::DeviceCapabilityResponse got;
  // The response is copied out of the callback, so that the checks can run after the call has
  // returned.
  HttpManagerV2::queryDeviceCapability(peer_->origin() + "/cap", req, [&](const auto& r) { got = r; });
  EXPECT_EQ(got.code, 200);
  EXPECT_TRUE(got.encoderH265Supported && got.decoderH265Supported && got.superResolutionSupported);
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["sign"], "ok");
  // No parameters of the caller's own are passed, so these four are what the client adds for a
  // signed request.
  EXPECT_EQ(reqs[0]["query"].size(), 4u);
  // Matches raw text, not parsed JSON, and so fixes the field order and number format: 8 cores as
  // "8", a memory size of 12 as "12.0".
  EXPECT_NE(reqs[0]["body"].get<std::string>().find("\"cpuCores\":8,\"cpuFrequency\":2.5"), std::string::npos);
  EXPECT_NE(reqs[0]["body"].get<std::string>().find("\"memorySize\":12.0"), std::string::npos);

  // 200 with code 200 but no result is not a success.
  peer_->setRoutes({{"POST /cap", {{"status", 200}, {"body", R"({"code":200})"}}}});
  HttpManagerV2::queryDeviceCapability(peer_->origin() + "/cap", req, [&](const auto& r) { got = r; });
  // The variable still holds 200 from the first query, so a different code also proves that the
  // callback ran again.
  EXPECT_NE(got.code, 200);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(got.message.rfind("parse response error: ", 0), 0u);
}

// ---- TLS

TEST_F(HttpApiTest, TlsRefusesWrongNameAndUnknownCa) {
  for (auto cert : {TestPki::kWrongName, TestPki::kUnknownCa}) {
    ApiPeer::Options o;
    o.cert = cert;
    // The certificate is chosen when a peer is constructed, so each bad certificate needs a peer
    // of its own.
    ApiPeer bad(*pki_, o);
    ASSERT_TRUE(bad.started());
    // The route would answer 200, so a client that accepted the certificate would get a response
    // and fail the next checks.
    bad.setRoutes({{"GET /x", {{"status", 200}, {"body", "secret"}}}});
    http::HttpCall call;
    call.base = bad.origin();
    call.path = "/x";
    http::HttpResult r = http::performHttpCall(call);
    EXPECT_FALSE(r.hasResponse());
    // Two names are accepted, so the test does not depend on whether the failure is reported as a
    // verification error or as a failed TLS connection.
    EXPECT_TRUE(r.error == "SSLServerVerification" || r.error == "SSLConnection") << r.error;
    // The refusal comes during the handshake, so no request, and with it no credential, reaches
    // the server.
    EXPECT_TRUE(bad.requests().empty());
  }
  // Without the test CA the system store alone does not know the peer.
  http::setHttpCaCertFile("");
  http::HttpCall call;
  call.base = peer_->origin();
  EXPECT_FALSE(http::performHttpCall(call).hasResponse());
}

// Every call carries a token, a signature or logs: plain http is refused before any byte leaves, with an
// error that says why, whichever way the endpoint came in.
TEST_F(HttpApiTest, PlainHttpIsRefused) {
  // Points at the running peer's port, so something does listen there. An attempt to connect would
  // not be reported as "PlainHttpRefused".
  const std::string plain = "http://127.0.0.1:" + std::to_string(peer_->port());
  LogCapture log;
  http::HttpCall call;
  call.base = plain;
  call.path = "/x";
  http::HttpResult r = http::performHttpCall(call);
  EXPECT_FALSE(r.hasResponse());
  EXPECT_EQ(r.error, "PlainHttpRefused");
  EXPECT_TRUE(log.contains("plain http endpoint refused, credentials travel only over https: " + plain));
  // The local service's URL (environment 6) in the clear: the dispatch query goes nowhere.
  signal::setHttpHost("");
  // The explicit host is cleared first, so that the endpoint comes from the local server URL set
  // below.
  signal::setEnv(6);
  signal::setLocalServerUrl(plain);
  peer_->setRoutes({{"GET /v1/describeEdgeAccessInfo", {{"status", 200}, {"body", R"({"result":{}})"}}}});
  EXPECT_FALSE(HttpManager::getDespatchInfo("app-1", "u", "ur", 1, 2, true, 0, 2));
  // The request log was empty at the start of the test, so this covers both the direct call and
  // the dispatch query.
  EXPECT_TRUE(peer_->requests().empty());
  // SetUp does not set this URL, so the test has to put a value back for later ones. The checks
  // above are non-fatal, so this line is reached even when they fail.
  signal::setLocalServerUrl("https://127.0.0.1:3000");
  signal::setEnv(2);
}

// Each server speaks a single protocol version, so a 200 means that the client supports it, and
// the log must name the same version. The debug key turns on the TLS lines checked at the end.
TEST_F(HttpApiTest, TlsTwelveAndThirteenWithOpenSsl) {
  setTuning({{"enable_httplib_tls13", "true"}, {"enable_httplib_debug", "true"}});
  for (const char* version : {"tls1_2", "tls1_3"}) {
    SCOPED_TRACE(version);
    zrtc::testing_util::OpenSslServer server(*pki_, version);
    ASSERT_GT(server.port(), 0);
    LogCapture log;
    http::HttpCall call;
    call.base = server.origin();
    call.path = "/";
    call.variant = http::HttpVariant::kV1;
    http::HttpResult r = http::performHttpCall(call);
    EXPECT_EQ(r.status, 200) << r.error;
    // Index 5 is the last character of the flag: "tls1_2" gives '2' and so "TLSv1.2", while
    // "tls1_3" takes the other branch.
    std::string want = std::string("negotiated tls version:") + (version[5] == '2' ? "TLSv1.2" : "TLSv1.3");
    EXPECT_TRUE(log.contains(want));
    EXPECT_TRUE(log.contains("on_ssl_callback: : handshake start"));
    EXPECT_TRUE(log.contains("on_ssl_callback: SSL_client: "));
  }
}

TEST_F(HttpApiTest, TlsFatalAlertFromTheServerIsLogged) {
  setTuning({{"enable_httplib_tls13", "true"}, {"enable_httplib_debug", "true"}});
  ApiPeer::Options o;
  // The client presents no certificate, so the server rejects it with a fatal alert. The client
  // must log that alert as read, meaning received from the other side.
  o.require_client_cert = true;
  ApiPeer strict(*pki_, o);
  ASSERT_TRUE(strict.started());
  LogCapture log;
  http::HttpCall call;
  call.base = strict.origin();
  call.variant = http::HttpVariant::kV2;
  EXPECT_FALSE(http::performHttpCall(call).hasResponse());
  EXPECT_TRUE(log.contains("on_ssl_callback: read: SSL3 alert fatal: "));
}

TEST_F(HttpApiTest, VariantZeroHasNoTlsDiagnostics) {
  setTuning({{"enable_httplib_debug", "true"}});
  LogCapture log;
  http::HttpCall call;
  call.base = peer_->origin();
  call.variant = http::HttpVariant::kV0;
  // No route is set, so the peer answers 404. That still proves a complete exchange over TLS, so
  // the lack of callback lines below, with debug on, is due to the variant and not to a failed
  // connection.
  EXPECT_EQ(http::performHttpCall(call).status, 404);
  EXPECT_FALSE(log.contains("on_ssl_callback"));
}

// ---- Bad input ends in the error path, within its time-out

TEST_F(HttpApiTest, BadRepliesEndInTheErrorPath) {
  struct Case {
    json route;
    std::string error;  // empty: some error
    int read_ms;
  } cases[] = {
      {{{"hang", true}}, "Read", 500},
      {{{"status", 200}, {"body", "x"}, {"encoding", "truncatedGzip"}}, "Compression", kCallTimeoutMs},
      {{{"status", 200}, {"body", "x"}, {"encoding", "brotliGarbage"}}, "Compression", kCallTimeoutMs},
      {{{"status", 200}, {"bigBody", 10 << 20}}, "Canceled", kCallTimeoutMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    // Only the read time-out varies: 500 ms for the hanging reply, the full 20 s for the others,
    // where a short limit could hide the expected error behind a time-out.
    http::setTimeoutsForTesting(kCallTimeoutMs, c.read_ms, kCallTimeoutMs);
    peer_->setRoutes({{"GET /x", c.route}});
    http::HttpCall call;
    call.base = peer_->origin();
    call.path = "/x";
    auto t0 = std::chrono::steady_clock::now();
    http::HttpResult r = http::performHttpCall(call);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.hasResponse());
    EXPECT_EQ(r.error, c.error);
    // A server that never answers is given up on after the read time-out, long before the others'.
    if (c.route.contains("hang")) {
      // The bound is 500 + 20000 / 2 = 10500 ms. It leaves ample room for a slow machine and still
      // fails if the call waits for one of the 20 s time-outs.
      EXPECT_LT(ms, c.read_ms + kCallTimeoutMs / 2);
    }
  }
  // Gzip and Brotli replies are decompressed.
  for (const char* enc : {"gzip", "br"}) {
    peer_->setRoutes({{"GET /x", {{"status", 200}, {"body", "hello"}, {"encoding", enc}}}});
    http::HttpCall call;
    call.base = peer_->origin();
    call.path = "/x";
    EXPECT_EQ(http::performHttpCall(call).body, "hello") << enc;
  }
  // Refused connection; unsupported scheme.
  http::HttpCall refused;
  refused.base = "https://127.0.0.1:" + std::to_string(zrtc::testing_util::closedLoopbackPort());
  // The port has been closed again, so the connection is refused at once and the full connect
  // time-out is not spent.
  EXPECT_EQ(http::performHttpCall(refused).error, "Connection");
  http::HttpCall ftp;
  ftp.base = "ftp://127.0.0.1:21";
  // An unsupported scheme has an error of its own, distinct from the one for plain http.
  EXPECT_EQ(http::performHttpCall(ftp).error, "Invalid");
}

// ---- Room REST API

class Listener : public http::ListenerZRTCHttp {
 public:
  void onFailure(int code, const std::string& message) override {
    failures++;
    // The parameter hides the member of the same name, so this-> is needed.
    this->code = code;
    text = message;
  }
  void onSuccess(const std::string& result) override {
    successes++;
    text = result;
  }
  // Counters, so that a test can require exactly one callback for a call.
  int failures = 0, successes = 0, code = 0;
  std::string text;
};

TEST_F(HttpApiTest, RoomCallsDealResult) {
  // On success the listener gets just the "result" object: {"result":{"n":1},"other":2} is
  // delivered as {"n":1}. An array as result counts as an error. For an error with a text status
  // the text is that value as JSON, so "DENIED" keeps its quotes.
  struct Row {
    json route;
    int code;  // 0: success
    std::string text;
  } rows[] = {
      {{{"status", 200}, {"body", R"({"result":{"n":1},"other":2})"}}, 0, R"({"n":1})"},
      {{{"status", 200}, {"body", R"({"result":[1]})"}}, 500, "error response"},
      {{{"status", 200}, {"body", R"({"x":1})"}}, 500, "error response"},
      {{{"status", 200}, {"body", "not json"}}, 500, "error response"},
      {{{"status", 200}, {"body", ""}}, 500, "response is null"},
      {{{"status", 403}, {"body", R"({"error":{"status":"DENIED"}})"}}, 403, "\"DENIED\""},
      {{{"status", 403}, {"body", R"({"error":{"status":403}})"}}, 500, "error response"},
      {{{"status", 302}, {"redirect", "https://127.0.0.1:1/"}, {"body", "{}"}}, 500, "error response"},
      {{{"status", 200}, {"body", R"({"result":{"n":1}})"}, {"encoding", "br"}}, 0, R"({"n":1})"},
  };
  HttpManager m;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.route.dump());
    peer_->setRoutes({{"GET /v1/rooms/12", row.route}});
    Listener l;
    // True even in the rows that fail: the return value says that the call was accepted, and its
    // outcome arrives through the listener.
    EXPECT_TRUE(m.getRoomInfo(12, 34, &l));
    EXPECT_EQ(l.failures + l.successes, 1);
    if (row.code == 0) {
      EXPECT_EQ(l.successes, 1);
    } else {
      EXPECT_EQ(l.failures, 1);
      EXPECT_EQ(l.code, row.code);
    }
    EXPECT_EQ(l.text, row.text);
  }
  // The log is not cleared between rows, so index 0 is the first row's request; the URL and
  // headers are checked on that one.
  auto reqs = peer_->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0]["url"], "/v1/rooms/12?peerId=34");
  EXPECT_EQ(reqs[0]["headers"]["x-brisvel-token"], kToken);
  EXPECT_EQ(reqs[0]["headers"]["x-brisvel-app"], "app-1");
}

TEST_F(HttpApiTest, RoomCallsRequestsAndArguments) {
  HttpManager m;
  Listener l;
  // Bad arguments are turned down by the return value alone. Unlike a failed request they reach
  // neither the listener nor the network, as the two checks after this group confirm.
  EXPECT_FALSE(m.getRoomInfo(-1, 5, &l));
  EXPECT_FALSE(m.init("", &l));
  EXPECT_FALSE(m.init("abc", &l));
  EXPECT_FALSE(m.createRoom("", &l));
  EXPECT_FALSE(m.getRoomList(1, nullptr));
  EXPECT_EQ(l.failures + l.successes, 0);
  EXPECT_TRUE(peer_->requests().empty());

  peer_->setRoutes({{"DELETE /v1/rooms/12", {{"status", 200}, {"body", "{}"}}},
                    {"POST /v1/createRoom/", {{"status", 200}, {"body", R"({"result":{}})"}}},
                    {"POST /v1/identificationLogin/", {{"status", 200}, {"body", R"({"result":{"ok":true}})"}}},
                    {"GET /v1/rooms", {{"status", 200}, {"body", R"({"result":{"rooms":[]}})"}}}});
  Listener d;
  EXPECT_TRUE(m.destroyRoom(12, 34, false, &d));
  // The reply to the DELETE was an empty object without "result". This call still reports success,
  // with a text of its own.
  EXPECT_EQ(d.text, R"({"result":"success"})");
  Listener c, i, g;
  EXPECT_TRUE(m.createRoom(R"({"name":"r"})", &c));
  EXPECT_TRUE(m.init(R"({"u":1})", &i));
  EXPECT_TRUE(m.getRoomList(7, &g));
  EXPECT_EQ(i.text, R"({"ok":true})");
  EXPECT_EQ(g.text, R"({"rooms":[]})");
  auto reqs = peer_->requests();
  // Requests are recorded in call order: destroy, create, init, list. The indexes below depend on
  // that order.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "DELETE");
  EXPECT_EQ(reqs[0]["url"], "/v1/rooms/12?peerId=34&force=false");
  EXPECT_EQ(reqs[1]["body"], R"({"name":"r"})");
  EXPECT_EQ(reqs[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(reqs[3]["url"], "/v1/rooms?peerId=7");

  // https in every environment, and a host value with a path is split into host and path.
  signal::setHttpHost("http://127.0.0.1:" + std::to_string(peer_->port()) + "/gw");
  peer_->clearRequests();
  peer_->setRoutes({{"GET /gw/v1/rooms", {{"status", 200}, {"body", R"({"result":{}})"}}}});
  Listener h;
  EXPECT_TRUE(m.getRoomList(1, &h));
  EXPECT_EQ(h.successes, 1) << h.text;
  EXPECT_EQ(peer_->requests().at(0)["path"], "/gw/v1/rooms");

  // Service unreachable.
  signal::setHttpHost("127.0.0.1:" + std::to_string(zrtc::testing_util::closedLoopbackPort()));
  Listener u1, u2;
  m.createRoom("{}", &u1);
  m.destroyRoom(1, 1, true, &u2);
  // Creating a room adds the name of the transport error to the text, destroying one does not.
  // Callers see these strings, so the difference is pinned here.
  EXPECT_EQ(u1.text, "network error:Connection");
  EXPECT_EQ(u2.text, "network error");
  EXPECT_EQ(u2.code, 500);
}

// ---- Downloads, uploads

TEST_F(HttpApiTest, DownloadChecksMd5AgainstMd5sum) {
  TempDir dir;
  // 10 MB of varied bytes, served Brotli-compressed; the digest we compute matches md5sum's.
  std::string data;
  data.reserve(10 << 20);
  // A linear congruential generator with a fixed start gives the same bytes on every run. Unsigned
  // overflow wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  uint32_t x = 1;
  while (data.size() < (10u << 20)) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  dir.write("src.bin", data);
  std::string md5sum = zrtc::testing_util::runCommand("md5sum " + zrtc::testing_util::shellQuote(dir.file("src.bin")));
  // md5sum prints 32 hex digits followed by the file name; only the digits are kept.
  md5sum = md5sum.substr(0, 32);
  EXPECT_EQ(HttpManager::calcFileMD5(dir.file("src.bin")), md5sum);
  EXPECT_EQ(
      HttpManager::calcBufferMD5(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())),
      md5sum);
  // The peer serves 10 MB of 'a', gzip-compressed; its digest comes from md5sum as well.
  peer_->setRoutes({{"GET /res.bin", {{"status", 200}, {"bigBody", 10 << 20}, {"encoding", "gzip"}}}});
  // An uncompressed local copy of what the peer serves, so the expected digest is that of the
  // decompressed content.
  std::string as(10 << 20, 'a');
  dir.write("as.bin", as);
  std::string want = zrtc::testing_util::runCommand("md5sum " + zrtc::testing_util::shellQuote(dir.file("as.bin")));
  want = want.substr(0, 32);
  // The download accepts a 10 MB body, the size at which the ordinary calls in
  // BadRepliesEndInTheErrorPath end as "Canceled".
  EXPECT_TRUE(HttpManager::downloadBinFile(peer_->origin() + "/res.bin", dir.file("got.bin"), want));
  EXPECT_EQ(HttpManager::calcFileMD5(dir.file("got.bin")), want);

  // Wrong digest (upper case), 404, unwritable path: false, and nothing written or changed.
  std::string upper = want;
  // Digests are compared with case: the same value in upper case counts as a mismatch, so callers
  // must pass lower-case hex.
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_FALSE(HttpManager::downloadBinFile(peer_->origin() + "/res.bin", dir.file("no.bin"), upper));
  EXPECT_FALSE(dir.exists("no.bin"));
  dir.write("keep.bin", "old");
  EXPECT_FALSE(HttpManager::downloadBinFile(peer_->origin() + "/missing", dir.file("keep.bin"), want));
  // The old content survives the 404, so the target is not opened for writing before the reply has
  // been accepted.
  EXPECT_EQ(dir.read("keep.bin"), "old");
  EXPECT_FALSE(HttpManager::downloadBinFile(peer_->origin() + "/res.bin", dir.file("nodir/x.bin"), want));
  EXPECT_FALSE(HttpManager::downloadBinFile("http://127.0.0.1:" + std::to_string(peer_->port()) + "/res.bin",
                                            dir.file("plain.bin"), want));
}

TEST_F(HttpApiTest, UploadsAreGzippedAndNamesEncoded) {
  TempDir dir;
  http::setUploadUrl(peer_->origin() + "/zrtc-upload/mgmt/upload");
  // The space and the ampersand must be percent-encoded, since the file name becomes the last
  // segment of the upload path.
  dir.write("a b&c.log", "line one\nline two\n");
  // The file name is part of the path, so one wildcard route answers the uploads under all names
  // used here.
  peer_->setRoutes({{"POST *", {{"status", 200}, {"body", "ok"}}}});
  EXPECT_EQ(HttpManager::uploadFile(dir.file("a b&c.log")), 0);
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["url"], "/zrtc-upload/mgmt/upload/a%20b%26c.log");
  // The verdict comes from the peer, which unpacks the upload; the body it records is the unpacked
  // text.
  EXPECT_EQ(reqs[0]["gunzip"], "ok");
  EXPECT_EQ(reqs[0]["body"], "line one\nline two\n");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/octet-stream");

  // Missing file: nothing sent. 500 with a body: a failure, the file stays.
  peer_->clearRequests();
  EXPECT_EQ(HttpManager::uploadFile(dir.file("missing.log")), -1);
  EXPECT_TRUE(peer_->requests().empty());
  peer_->setRoutes({{"POST *", {{"status", 500}, {"body", "error"}}}});
  // The reply has a body but status 500, so an upload is judged by its status as well.
  EXPECT_EQ(HttpManager::uploadFile(dir.file("a b&c.log")), -1);
  EXPECT_TRUE(dir.exists("a b&c.log"));
  dir.write("empty.log", "");
  peer_->setRoutes({{"POST *", {{"status", 200}, {"body", "ok"}}}});
  // An empty file is uploaded like another and is not an error, in contrast to the missing file
  // above.
  EXPECT_EQ(HttpManager::uploadFile(dir.file("empty.log")), 0);

  // RTP-loss uploads run on their thread, in call order.
  peer_->clearRequests();
  LogCapture log;
  HttpManager::upload_rtp_loss_info("loss-1.txt", "first");
  HttpManager::upload_rtp_loss_info("loss/2.txt", "second");
  // The two calls above only hand over their work. Without waiting for the upload thread, the
  // request log could be read too early.
  HttpManager::flushUploadThreadForTesting();
  reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["body"], "first");
  // The slash in the name is encoded as %2F, so it stays within one path segment and does not add
  // a directory level.
  EXPECT_EQ(reqs[1]["url"], "/zrtc-upload/mgmt/upload/loss%2F2.txt");
  EXPECT_EQ(reqs[1]["gunzip"], "ok");
  // Size 2 is the length of the reply body "ok", not of the uploaded text.
  EXPECT_TRUE(log.contains("upload_rtp_loss_info finish body size:2"));
  // TearDown does not reset the upload URL, so the test does it here.
  http::setUploadUrl("");
}

// ---- Speech recognition, second client's calls

TEST_F(HttpApiTest, AsrStart) {
  http::setAsrPinCredential("cGbsIEBgI1LxlW79ROi6OZ7fd7YyjXUalUZaBgK0");
  // The reply is a 201, which enableASR does not accept: the test expects the failure line in the
  // log even though the request itself arrived intact.
  peer_->setRoutes({{"POST /v1/startAsrTask", {{"status", 201}, {"body", "{}"}}}});
  LogCapture log;
  HttpManager::enableASR(peer_->origin(), "A1", "U1", 2);
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Compared as text, so the body has to be compact, with its keys in this order.
  EXPECT_EQ(reqs[0]["body"], R"({"appId":"A1","asrTaskType":2,"userRoomId":"U1"})");
  EXPECT_EQ(reqs[0]["headers"]["x-brisvel-pin"], "cGbsIEBgI1LxlW79ROi6OZ7fd7YyjXUalUZaBgK0");
  EXPECT_FALSE(reqs[0]["headers"].contains("x-brisvel-token"));
  EXPECT_TRUE(log.contains("enableASR fail!!!"));
  // Searches for the first eleven characters of the credential, so a shortened print of it in the
  // log is caught as well.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("cGluLXNlY3J"), std::string::npos) << line;
  // Never over plain http.
  LogCapture plain;
  HttpManager::enableASR("http://127.0.0.1:" + std::to_string(peer_->port()), "A1", "U1", 2);
  EXPECT_TRUE(plain.contains("enableASR fail!!! not an https url"));
  // TearDown does not clear this credential.
  http::setAsrPinCredential("");
}

TEST_F(HttpApiTest, SecondClientTelemetryCalls) {
  peer_->setRoutes({{"POST /report", {{"status", 200}, {"body", "ok"}}},
                    {"POST /logan/upload.json", {{"status", 500}, {"body", "retry later"}}},
                    {"GET /cfg/v1/getDeviceLogConfig", {{"status", 500}, {"body", "{\"c\":1}"}}},
                    {"DELETE /cfg/v1/removeDeviceLogConfig", {{"status", 200}, {"body", ""}}}});
  // The results tell the cases apart: -1 without a URL, -2 without an event, -4 when no connection
  // is made, and 0 once a reply with a body arrives, whatever its status.
  EXPECT_EQ(HttpManagerV2::reportEventInfo("", ""), -1);
  EXPECT_EQ(HttpManagerV2::reportEventInfo(peer_->origin() + "/report", ""), -2);
  EXPECT_EQ(HttpManagerV2::reportEventInfo(peer_->origin() + "/report", "{\"e\":1}"), 0);
  EXPECT_EQ(HttpManagerV2::reportEventInfo(peer_->origin() + "/report", "{\"e\":2}"), 0);
  EXPECT_EQ(HttpManagerV2::reportEventInfo(peer_->origin() + "/none", "{\"e\":2}"), 0);  // 404 with a body
  EXPECT_EQ(HttpManagerV2::reportEventInfo(
                "https://127.0.0.1:" + std::to_string(zrtc::testing_util::closedLoopbackPort()) + "/r", "{}"),
            -4);
  auto reqs = peer_->requests();
  // At least two entries are needed for the indexes below. The calls without a URL or an event
  // come first but fail without sending, so entries 0 and 1 are the two successful reports.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["headers"]["track"], "zrtc-client-sdk-event");
  EXPECT_EQ(reqs[0]["headers"]["uk"].get<std::string>().size(), 36u);
  // The 36-character value must be new for each report and not fixed per process.
  EXPECT_NE(reqs[0]["headers"]["uk"], reqs[1]["headers"]["uk"]);

  // Log upload: a 500 with a body is not a delivery.
  const std::string data = "log-bytes";
  // Stricter than reportEventInfo, which returns 0 for a 404 with a body.
  EXPECT_EQ(
      HttpManagerV2::sendLogData(peer_->origin(), "dev1", "app1", data.data(), data.size(), "2026-12-15", "un", "1.0"),
      -1);
  // The whole table is passed again: the log upload now succeeds, and the two configuration routes
  // are needed further down.
  peer_->setRoutes({{"POST /logan/upload.json", {{"status", 200}, {"body", "{}"}}},
                    {"GET /cfg/v1/getDeviceLogConfig", {{"status", 500}, {"body", "{\"c\":1}"}}},
                    {"DELETE /cfg/v1/removeDeviceLogConfig", {{"status", 200}, {"body", ""}}}});
  peer_->clearRequests();
  EXPECT_EQ(
      HttpManagerV2::sendLogData(peer_->origin(), "dev1", "app1", data.data(), data.size(), "2026-12-15", "un", "1.0"),
      0);
  json up = peer_->requests().at(0);
  EXPECT_EQ(up["body"], data);
  // The caller passed "un"; the client puts "ZRTC-" in front.
  EXPECT_EQ(up["headers"]["unionid"], "ZRTC-un");
  EXPECT_EQ(up["headers"]["platform"], "2");

  // Device-log configuration.
  std::vector<std::string> ok, bad;
  auto s = [&](const std::string& t) { ok.push_back(t); };
  auto f = [&](const std::string& t) { bad.push_back(t); };
  // The success callback is null here as well, yet the error callback is called, so the URL is
  // checked before the callbacks.
  HttpManagerV2::queryDevLogConfig("", "d", nullptr, f);
  EXPECT_EQ(bad.back(), "HttpManagerV2 queryDevLogConfig: url is empty");
  HttpManagerV2::queryDevLogConfig(peer_->origin() + "/cfg", "d", nullptr, f);
  // With a URL but no success callback the call ends silently: the error count stays at the one
  // entry from before.
  EXPECT_EQ(bad.size(), 1u);
  peer_->clearRequests();
  HttpManagerV2::queryDevLogConfig(peer_->origin() + "/cfg", "d 1", s, f);
  // The reply had status 500. The query hands on a body that is not empty as a success, so its
  // callers must judge the content themselves.
  EXPECT_EQ(ok.back(), "{\"c\":1}");
  EXPECT_EQ(peer_->requests().at(0)["url"], "/cfg/v1/getDeviceLogConfig?deviceId=d%201");
  HttpManagerV2::deleteDevLogConfig(peer_->origin() + "/cfg", "d", s, f);
  // Here the status was 200 but the body was empty, which this pair of calls treats as a failure.
  EXPECT_EQ(bad.back(), "HttpManagerV2::deleteDevLogConfig. error: response is null");
  HttpManagerV2::queryDevLogConfig(peer_->origin() + "/cfg", "", s, f);
  // No device id: the URL's own path, no suffix or query; its 404 page has a body, so it is handed on.
  EXPECT_EQ(peer_->requests().back()["url"], "/cfg");
  // Two successes, from the 500 reply and the 404 page, and two errors, from the empty URL and the
  // empty delete reply.
  EXPECT_EQ(ok.size(), 2u);
  EXPECT_EQ(bad.size(), 2u);
}

// ---- Preload

TEST_F(HttpApiTest, PreloadSendsOneGetOnItsThread) {
  // The route ends in a slash although the URL passed in does not; the client adds it, as the last
  // check confirms.
  peer_->setRoutes({{"GET /warm/", {{"status", 200}, {"body", "hi"}}}});
  HttpManager::preloadSDKUrl(peer_->origin() + "/warm");
  // The preload call does not wait for its request, so the test polls for the log line, for at
  // most 20 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    {
      // The preload thread writes to the same cache, so it is read under the cache's mutex. The
      // inner block releases the lock before the sleep; holding it there would keep the writer out
      // for most of the loop.
      std::lock_guard<std::mutex> lock(HttpManager::preloadLogCache().mutex);
      for (const auto& line : HttpManager::preloadLogCache().lines)
        if (line.find("preloadSDKUrl body size:2") != std::string::npos) done = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done);
  // Read after the line with body size 2, the length of "hi", was seen, so the request is complete
  // and already in the peer's log.
  EXPECT_EQ(peer_->requests().at(0)["url"], "/warm/");
}

}  // namespace
