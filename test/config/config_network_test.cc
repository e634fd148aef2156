// Configuration flows over HTTPS against a Node peer on loopback, and every file the configuration writes
// compared byte for byte with what node's JSON.stringify makes of the same data.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/config/city_hash.h"
#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/signal/sdk_settings.h"
#include "test/config/https_peer.h"

namespace {

using zrtc::client::config_manager::DispatchConfig;
using zrtc::client::config_manager::SDKConfigManager;
using zrtc::client::http::DeviceCapabilityRequest;
using zrtc::client::http::DeviceCapabilityResponse;
using zrtc::client::http::HttpManager;
using zrtc::client::http::HttpManagerV2;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::NodeHttpsPeer;
using zrtc::testing_util::nodeStringify;
using zrtc::testing_util::TempDir;
using zrtc::testing_util::TestCa;
namespace signal = zrtc::client::signal;

// Encodes bytes as standard base64 with padding, taking three bytes to four characters: "[1]" is
// 0x5B315D, whose 6-bit groups 22, 51, 5 and 29 give "WzFd". Empty input gives an empty string.
std::string b64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bound is written as an addition because in.size() - 2 would wrap around for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte such as 0xe6 would otherwise extend
    // its sign into the bits of its neighbours.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(t[(v >> s) & 63]);
  }
  // One or two bytes can be left over. One byte fills the first character and two bits of the
  // second, so two '=' follow; two bytes fill three characters and take one '='.
  if (in.size() - i == 1) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += {t[(v >> 18) & 63], t[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {t[(v >> 18) & 63], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Gives each test its own peer, directory and manager, while one CA serves the whole suite. The
// SDK settings are process-wide, so they are put back around every test.
class ConfigNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test body but still runs TearDown.
    ASSERT_TRUE(ca_->ok()) << "openssl could not make the test CA";
    // With true the peer's certificate name matches its address; WrongCertificateNameIsNoAnswer
    // passes false to get the opposite.
    peer_.reset(new NodeHttpsPeer(*ca_, true));
    ASSERT_TRUE(peer_->started()) << "node peer did not start";
    // Requests to the peer fail without this, since its certificate is signed by the test CA
    // alone.
    HttpManager::setCaCertFile(ca_->caFile());
    signal::setSDKConfigString("");
    signal::setSDKConfigPath("");
    signal::setHttpHost("");
    zrtc::client::config_manager::setAppFilesDirForTesting(dir_.path());
  }
  void TearDown() override {
    // The manager goes first, while the peer, directory and settings it was using are still in
    // place. The fixture's other members are destroyed only after TearDown.
    m_.reset();
    zrtc::client::config_manager::setAppFilesDirForTesting("");
    signal::setSDKConfigString("");
    signal::setHttpHost("");
    signal::setGetSDKBaseInfoCallback(nullptr);
    HttpManager::setCaCertFile("");
  }
  // A manager initialised with a document that points its endpoints at the peer.
  void startManager(const nlohmann::json& defaults, const std::string& deviceId = "d 1/x") {
    // The document must be set before init(), which takes the configuration from it. Tests
    // therefore set routes or callbacks ahead of startManager when init() itself is to use them.
    nlohmann::json doc = {{"default", defaults}};
    signal::setSDKConfigString(doc.dump());
    // The new manager is built before reset() destroys the old one. Tests that restart it call
    // m_.reset() first so that the two don't overlap.
    m_.reset(new SDKConfigManager());
    m_->setCapabilityQueryDelayMsForTesting(0);
    // The default id holds a space and a slash so that the request URLs show whether it is
    // escaped: "d 1/x" has to arrive as "d%201%2Fx".
    m_->setBaseInfo("deviceid", deviceId);
    m_->setBaseInfo("sdkver", "2.5.1");
    m_->init(dir_.path());
  }
  // Node parses the file we wrote and prints it again, so the texts agree only if our key text,
  // number forms, escapes and spacing are already what JSON.stringify would give. A failed
  // assertion leaves this helper only, and the calling test goes on.
  void expectNodeEqual(const std::string& name, int indent) {
    std::string ours = dir_.read(name);
    ASSERT_FALSE(ours.empty()) << name;
    EXPECT_EQ(nodeStringify(dir_.file(name), indent), ours) << name;
  }

  static TestCa* ca_;
  TempDir dir_;
  std::unique_ptr<NodeHttpsPeer> peer_;
  // Declared last, so it would also be destroyed before the peer and the directory if TearDown had
  // not already released it.
  std::unique_ptr<SDKConfigManager> m_;
};

TestCa* ConfigNetworkTest::ca_ = nullptr;

// Follows one per-device document from the GET through the stored file to the DELETE, then shows
// that only a manager started afterwards uses it.
TEST_F(ConfigNetworkTest, PerDeviceDocumentIsStoredThenRemoved) {
  startManager({{"dev_log_conf_url", peer_->origin() + "/svc"}, {"interval_getStats", "15"}});
  // The configured URL is split into origin and path prefix, and the prefix comes back in front of
  // "/v1/..." in both requests.
  EXPECT_EQ(m_->devLogConfigBaseUrl(), peer_->origin());
  EXPECT_EQ(m_->devLogConfigPathPrefix(), "/svc");
  // Chosen to differ from its stored form: the keys are out of order and 1.0 has to become 1,
  // while the UTF-8 character must pass through unescaped.
  std::string doc = "{\"expireTime\":4102444800,\"default\":{\"interval_getStats\":\"3\",\"z\":\"\xe6\x97\xa5\"},"
                    "\"configVer\":\"8\",\"n\":1.0}";
  peer_->setRoutes({{"GET /svc/v1/getDeviceLogConfig",
                     {{"body", nlohmann::json({{"code", 200},
                                               {"result", {{"deviceId", "d 1/x-config"}, {"date", b64(doc)}}}})
                                   .dump()}}},
                    {"DELETE /svc/v1/removeDeviceLogConfig", {{"body", "{\"code\":200}"}}}});
  m_->checkAndUpdateZrtcConfig();
  // The check runs on the update thread, so the requests and the file can be read only after this
  // wait.
  m_->flushConfigUpdateThread();
  auto reqs = peer_->requests();
  // The removal comes second, after the document has been fetched.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["url"], "/svc/v1/getDeviceLogConfig?deviceId=d%201%2Fx-config");
  EXPECT_EQ(reqs[1]["method"], "DELETE");
  EXPECT_EQ(reqs[1]["url"], "/svc/v1/removeDeviceLogConfig?deviceId=d%201%2Fx-config");
  EXPECT_EQ(dir_.read("sdk_config_postback.json"),
            "{\"configVer\":\"8\",\"default\":{\"interval_getStats\":\"3\",\"z\":\"\xe6\x97\xa5\"},"
            "\"expireTime\":4102444800,\"n\":1}");
  expectNodeEqual("sdk_config_postback.json", 0);
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "15");  // takes effect at the next start
  // The service document with "15" is still set, so reading "3" shows that the stored file wins
  // over it at start.
  SDKConfigManager next;
  next.init(dir_.path());
  EXPECT_EQ(next.configSource(), 1);
  EXPECT_EQ(next.getConfigString("interval_getStats"), "3");
}

// An answer that can't be used must neither write the file nor send the DELETE, so the entry stays
// at the service for a later try.
TEST_F(ConfigNetworkTest, PerDeviceFailuresKeepTheServiceEntry) {
  startManager({{"dev_log_conf_url", peer_->origin()}});
  // In turn: a date holding a JSON array instead of an object, base64 broken by a newline, a code
  // that is a string, a code that is a float, and a result that is an array. A null log means that
  // no message is checked for that case.
  struct Case {
    std::string body;
    const char* log;
  } cases[] = {
      {nlohmann::json({{"code", 200}, {"result", {{"deviceId", "k"}, {"date", b64("[1]")}}}}).dump(),
       "updateSDKConfigFile isValidConfigJson false"},
      {nlohmann::json({{"code", 200}, {"result", {{"deviceId", "k"}, {"date", "eyJh\nIjoxfQ=="}}}}).dump(), nullptr},
      {"{\"code\":\"200\",\"error\":\"nope\"}", "checkAndPostBack error:nope"},
      {"{\"code\":200.0}", "checkAndPostBack error:"},
      {"{\"code\":200,\"result\":[]}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new peer starts with an empty request list, so the count below belongs to this case alone.
    // Its origin differs from the old one, which is why the manager is restarted too.
    peer_ = std::unique_ptr<NodeHttpsPeer>(new NodeHttpsPeer(*ca_, true));
    m_.reset();
    startManager({{"dev_log_conf_url", peer_->origin()}});
    peer_->setRoutes({{"GET /v1/getDeviceLogConfig", {{"body", c.body}}},
                      {"DELETE /v1/removeDeviceLogConfig", {{"body", "{}"}}}});
    // Created after the manager has started, so that only lines logged from here on can satisfy
    // the check.
    LogCapture log;
    m_->checkAndUpdateZrtcConfig();
    m_->flushConfigUpdateThread();
    auto reqs = peer_->requests();
    // The DELETE route is served, so a removal sent by mistake would show up as a second request.
    ASSERT_EQ(reqs.size(), 1u);  // no removal
    EXPECT_FALSE(dir_.exists("sdk_config_postback.json"));
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
  // An HTML 404 is a failure with an empty error text.
  peer_->setRoutes(nlohmann::json::object());
  LogCapture log;
  m_->checkAndUpdateZrtcConfig();
  m_->flushConfigUpdateThread();
  EXPECT_TRUE(log.contains("checkAndPostBack error:"));
  // Without a device id nothing is sent.
  SDKConfigManager none;
  none.checkAndUpdateZrtcConfig();
  none.flushConfigUpdateThread();
}

TEST_F(ConfigNetworkTest, WrongCertificateNameIsNoAnswer) {
  // Signed by the same CA as the good peer, so the name is the only thing that can make the
  // connection fail.
  NodeHttpsPeer wrong(*ca_, false);
  ASSERT_TRUE(wrong.started());
  startManager({{"dev_log_conf_url", wrong.origin()}});
  wrong.setRoutes({{"GET /v1/getDeviceLogConfig", {{"body", "{\"code\":200}"}}}});
  LogCapture log;
  m_->checkAndUpdateZrtcConfig();
  m_->flushConfigUpdateThread();
  EXPECT_TRUE(log.contains("queryDevLogConfigNeedUploaded. network error"));
  // The failure comes during the TLS handshake, before any HTTP request reaches the peer.
  EXPECT_TRUE(wrong.requests().empty());
  auto r = HttpManager::request("GET", wrong.origin(), "/x");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "SSLServerVerification");
  // Without the test CA the right name does not help either.
  HttpManager::setCaCertFile("");
  EXPECT_EQ(HttpManager::request("GET", peer_->origin(), "/x").status, -1);
}

TEST_F(ConfigNetworkTest, RemoteDocumentDescribedThenDownloaded) {
  startManager({{"interval_getStats", "15"}});
  // Host and port only; the scheme and the path of the describe request are added by the client.
  signal::setHttpHost("127.0.0.1:" + std::to_string(peer_->port()));
  peer_->setRoutes(
      {{"GET /v1/describeClientConfig",
        {{"body", nlohmann::json({{"result", {{"configUrl", peer_->origin() + "/doc.json?v=5"}, {"configVer", "5"}}}})
                      .dump()}}},
       {"GET /doc.json", {{"body", "{\"default\":{\"b\":\"1\",\"a\":\"2\"},\"configVer\":\"99\",\"f\":0.1,\"e\":1e21}"}}}});
  m_->updateRemoteConfigSync();
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["url"], "/v1/describeClientConfig?deviceType=android");
  EXPECT_EQ(reqs[1]["url"], "/doc.json?v=5");
  // The announced version "5" replaces the document's own "99". Keys are sorted, and 1e21 is
  // written as 1e+21, the form JSON.stringify uses.
  EXPECT_EQ(dir_.read("sdk_config.json"), "{\"configVer\":\"5\",\"default\":{\"a\":\"2\",\"b\":\"1\"},\"e\":1e+21,\"f\":0.1}");
  expectNodeEqual("sdk_config.json", 0);
  EXPECT_FALSE(m_->clientConfig().empty());
  EXPECT_EQ(m_->getConfigString("interval_getStats"), "15");  // nothing reloaded
}

// Covers announcements that must not lead to a download, then a downloaded document that must not
// be stored, then the background form of the update.
TEST_F(ConfigNetworkTest, RemoteRefusals) {
  startManager({});
  signal::setHttpHost("127.0.0.1:" + std::to_string(peer_->port()));
  struct Case {
    std::string url;
    int status;
  } cases[] = {{"http://127.0.0.1:" + std::to_string(peer_->port()) + "/doc.json", 200},
               {peer_->origin() + "/doc.json", 302},
               {"ftp://127.0.0.1/doc.json", 200}};
  // The cases are a plain-http document URL, an announcement answered with status 302, and an ftp
  // URL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    peer_->setRoutes({{"GET /v1/describeClientConfig",
                       {{"status", c.status},
                        {"body", nlohmann::json({{"result", {{"configUrl", c.url}, {"configVer", "1"}}}}).dump()}}},
                      {"GET /doc.json", {{"body", "{\"default\":{}}"}}}});
    // One peer serves all the cases and keeps its request list, so each case counts from where the
    // last one ended.
    size_t before = peer_->requests().size();
    m_->updateRemoteConfigSync();
    EXPECT_EQ(peer_->requests().size(), before + 1);  // the describe request only
    EXPECT_FALSE(dir_.exists("sdk_config.json"));
    if (c.status != 200) {
      EXPECT_EQ(m_->clientConfig(), "");
    }
  }
  // A downloaded document without an object "default" is not stored.
  peer_->setRoutes({{"GET /v1/describeClientConfig",
                     {{"body", nlohmann::json({{"result", {{"configUrl", peer_->origin() + "/doc.json"},
                                                            {"configVer", "1"}}}}).dump()}}},
                    {"GET /doc.json", {{"body", "{\"default\":[]}"}}}});
  m_->updateRemoteConfigSync();
  EXPECT_FALSE(dir_.exists("sdk_config.json"));
  // Background update: runs once at a time, clears its flag when done and can start again.
  for (int round = 0; round < 2; ++round) {
    size_t before = peer_->requests().size();
    m_->updateRemoteConfig();
    m_->updateRemoteConfig();  // refused while the first runs
    // Polls every millisecond for about 20 seconds at most, so a stuck update fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 20000 && m_->isUpdatingRemoteConfig(); ++i) usleep(1000);
    EXPECT_FALSE(m_->isUpdatingRemoteConfig());
    // The two are one describe request and one document download; a second update running
    // alongside would have made it four.
    EXPECT_EQ(peer_->requests().size(), before + 2);
  }
}

TEST_F(ConfigNetworkTest, CapabilityQueryStoresOnlyGoodAnswers) {
  // Supplies the facts the query needs and passes other keys on to the shared instance. It is set
  // before startManager because init() starts the query, here without delay.
  signal::setGetSDKBaseInfoCallback([](const std::string& key) {
    if (key == "osType") return std::string("OpenHarmony");
    if (key == "deviceModel") return std::string("M1");
    if (key == "cpuCores") return std::string("8");
    return SDKConfigManager::getInstance()->getBaseInfo(key);
  });
  peer_->setRoutes({{"POST /cap",
                     {{"body", "{\"code\":200,\"result\":{\"encoderH265Supported\":true,\"decoderH265Supported\":true,"
                               "\"hardwareAecSupported\":false,\"superResolutionSupported\":true}}"}}}});
  startManager({{"device_capability_url", peer_->origin() + "/cap"}});
  ASSERT_TRUE(m_->waitCapabilityQuery(20000));
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The core count is text in the callback but a number in the body. Facts that are not known go
  // out as "" or 0.0.
  EXPECT_EQ(reqs[0]["body"],
            "{\"cpuCores\":8,\"cpuFrequency\":0.0,\"cpuModel\":\"\",\"deviceModel\":\"M1\",\"memorySize\":0.0,"
            "\"osType\":\"OpenHarmony\",\"osVersion\":\"\"}");
  expectNodeEqual("dev_cap.json", 4);
  // Kept as the reference: after each bad answer below, the file must still hold exactly this
  // text.
  std::string good = dir_.read("dev_cap.json");
  EXPECT_NE(good.find("\"encoderH265Supported\": true"), std::string::npos);
  EXPECT_TRUE(m_->deviceCapability().superResolutionSupported);

  // A 200 whose body does not parse, or lacks a member, changes neither the record nor the file.
  for (const char* body : {"not json", "{\"code\":200}", "{\"code\":200,\"result\":{\"encoderH265Supported\":false}}",
                           "{\"code\":500}"}) {
    SCOPED_TRACE(body);
    peer_->setRoutes({{"POST /cap", {{"body", body}}}});
    DeviceCapabilityResponse got;
    HttpManager::queryDeviceCapability(peer_->origin() + "/cap", DeviceCapabilityRequest(),
                                       [&](const DeviceCapabilityResponse& r) { got = r; });
    EXPECT_NE(got.code, 200);
    // The direct call above shows how the client reports the answer; this runs the manager's own
    // query against the same answer to see that nothing is stored.
    m_->initMachinePerIdenty();
    ASSERT_TRUE(m_->waitCapabilityQuery(20000));
    EXPECT_EQ(dir_.read("dev_cap.json"), good);
    EXPECT_TRUE(m_->deviceCapability().encoderH265Supported);
  }
}

TEST_F(ConfigNetworkTest, SignedCapabilityQuery) {
  peer_->setRoutes({{"POST /v2/cap", {{"body", "{\"code\":200,\"result\":{\"encoderH265Supported\":true,"
                                               "\"decoderH265Supported\":false,\"hardwareAecSupported\":true,"
                                               "\"superResolutionSupported\":false}}"}}}});
  DeviceCapabilityResponse got;
  // The callback runs before the call returns, so the result can be read straight away.
  HttpManagerV2::queryDeviceCapability(peer_->origin() + "/v2/cap", DeviceCapabilityRequest(),
                                       [&](const DeviceCapabilityResponse& r) { got = r; });
  EXPECT_EQ(got.code, 200);
  EXPECT_TRUE(got.hardwareAecSupported);
  auto reqs = peer_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string url = reqs[0]["url"];
  // Position 0 makes this a prefix check. The values of sign and t are not compared, only that the
  // parameters are there.
  EXPECT_EQ(url.find("/v2/cap?appid=TMXMeeting&functionId=zrtc_api.describeSdkCapability&sign="), 0u) << url;
  EXPECT_NE(url.find("&t="), std::string::npos);
  // Cleared so that the 200 from the first call can't be taken for the second result. An origin
  // without a path is refused before anything is sent, so the request count stays at 1.
  got = DeviceCapabilityResponse();
  HttpManagerV2::queryDeviceCapability(peer_->origin(), DeviceCapabilityRequest(),
                                       [&](const DeviceCapabilityResponse& r) { got = r; });
  EXPECT_EQ(got.code, -1);
  EXPECT_EQ(got.message, "invalid url: host or path is empty");
  EXPECT_EQ(peer_->requests().size(), 1u);
}

// A resource is first staged as "-new.dat" and "-new.ver", then promoted to the live files, and
// only then read. The bytes include control characters to show that the data is handled as binary.
TEST_F(ConfigNetworkTest, ResourceStagedPromotedAndRead) {
  std::string data = "rule-script \x01\x02 bytes";
  std::string md5 = HttpManager::calcMD5(data);
  peer_->setRoutes({{"GET /res.dat", {{"bodyBase64", b64(data)}}}});
  mkdir(dir_.file("download").c_str(), 0755);
  // The descriptor's fields are digest, version, URL and a flag, separated by '|'.
  startManager({{"event_monitor_script", md5 + "|v7|" + peer_->origin() + "/res.dat|true"}});
  m_->updateAndDownloadFile("event_monitor_script");
  EXPECT_EQ(dir_.read("download/event_monitor_script-new.dat"), data);
  EXPECT_EQ(dir_.read("download/event_monitor_script-new.ver"), "v7");
  m_->copyAndDeleteDownloadFile("event_monitor_script");
  EXPECT_FALSE(dir_.exists("download/event_monitor_script-new.dat"));
  std::string version, got;
  m_->readDownloadFile("event_monitor_script", version, got);
  EXPECT_EQ(version, "v7");
  EXPECT_EQ(got, data);
  // Current live data: no request.
  size_t n = peer_->requests().size();
  m_->updateAndDownloadFile("event_monitor_script");
  EXPECT_EQ(peer_->requests().size(), n);

  // A digest mismatch, an upper-case digest or a plain-http URL stage nothing.
  std::string upper = md5;
  for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
  // The last descriptor has an empty version and "v8" in the place of the URL.
  for (const std::string& descriptor :
       {std::string("00000000000000000000000000000000|v8|") + peer_->origin() + "/res.dat",
        upper + "|v8|" + peer_->origin() + "/res.dat",
        md5 + "|v8|http://127.0.0.1:" + std::to_string(peer_->port()) + "/res.dat", md5 + "||v8"}) {
    SCOPED_TRACE(descriptor);
    SDKConfigManager m;
    signal::setSDKConfigString(nlohmann::json({{"default", {{"event_monitor_script", descriptor}}}}).dump());
    m.init(dir_.path());
    // The live file left from above matches md5, which alone would stop the update for the
    // descriptors that use it. Stale content makes sure that the descriptor itself is what gets
    // refused.
    dir_.write("download/event_monitor_script.dat", "stale");
    m.updateAndDownloadFile("event_monitor_script");
    EXPECT_FALSE(dir_.exists("download/event_monitor_script-new.dat"));
    EXPECT_FALSE(dir_.exists("download/event_monitor_script-new.ver"));
  }
}

TEST_F(ConfigNetworkTest, WrittenFilesMatchJsonStringify) {
  // Quotes, a backslash, control characters, 0x7f, a slash and a multi-byte character: some must
  // be escaped and others left as they are, just as JSON.stringify does.
  startManager({{"beauty_effect_params", "a\"b\\c\n\t\x01\x7f/\xe2\x82\xac"}, {"enable_zaimanager", "false"}});
  expectNodeEqual("share_config.json", 0);
  EXPECT_TRUE(m_->saveDeviceCapability());
  expectNodeEqual("dev_cap.json", 4);
  DispatchConfig cache;
  cache.init(dir_.path());
  // The numbers sit where JavaScript changes notation: 123456789012345680000 is written out in
  // digits but 1e21 becomes 1e+21, 1.0 becomes 1 and -0.0 becomes 0. 9007199254740991 is the
  // largest integer a double holds safely.
  nlohmann::json result = nlohmann::json::parse(
      "{\"protocol\":\"wss\",\"domain\":\"h\",\"f\":[1.0,0.5,-0.0,1e-7,123456789012345680000,1e21,5e-324],"
      "\"nested\":{\"z\":[],\"a\":{},\"u\":\"\\u00e9\\u0000\\ud83d\\ude00\"},\"big\":9007199254740991,\"neg\":-3}");
  ASSERT_TRUE(cache.saveDispatchInfo(result));
  expectNodeEqual("dispatch_config_normal.json", 0);
  // An indent of -1 gives the compact form and the others spread the text over lines. The text
  // goes through a file because nodeStringify reads its input from a path.
  for (int indent : {-1, 2, 4}) {
    std::string ours = zrtc::common::toJsonText(result, indent);
    dir_.write("value.json", ours);
    EXPECT_EQ(nodeStringify(dir_.file("value.json"), indent), ours) << indent;
  }
}

// Whether an announced document is taken: version against the current one, rollout share against the bucket.
TEST_F(ConfigNetworkTest, RemoteRolloutDecision) {
  std::string device;
  uint32_t bucket = 0;
  // Looks for a device id whose bucket is at least 2, so that bucket - 1 below is still a positive
  // share and the unsigned value can't wrap.
  for (int i = 0; bucket < 2; ++i) {
    device = "dev" + std::to_string(i);
    std::string bytes = device + "2.5.1";
    // The bucket runs from 0 to 100 and comes from the device id followed by the SDK version, the
    // same two values each manager below is given.
    bucket = zrtc::client::config_manager::CityHash64(bytes.data(), bytes.size()) % 101;
  }
  // A share equal to the bucket downloads and one below it doesn't. "7abc" counts as newer than 4,
  // "abc" doesn't, and a share that is no number is ignored. Without a valid current document even
  // a share of 0 downloads.
  struct Case {
    std::string current;  // configVer member of the current document, or "-" for no valid document
    std::string announced;
    std::string percent;  // "" leaves the member out
    bool download;
  } cases[] = {
      {"\"4\"", "5", "", true},
      {"\"4\"", "5", std::to_string(bucket), true},
      {"\"4\"", "5", std::to_string(bucket - 1), false},
      {"\"5\"", "5", "", false},
      {"\"5\"", "4", "", false},
      {"\"4\"", "7abc", "", true},
      {"\"4\"", "abc", "", false},
      {"\"4\"", "5", "abc", true},
      {"\"4\"", "5", "-1", false},
      {"5", "0", "", true},  // a numeric configVer is no version: current counts as -1
      {"-", "0", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.announced + " @" + c.percent);
    TempDir dir;
    // An array as "default" makes the document invalid, which is how "-" is produced. Other values
    // of current are inserted as raw JSON, so their quotes decide between string and number.
    signal::setSDKConfigString(c.current == "-" ? "{\"default\":[]}"
                                                : "{\"configVer\":" + c.current + ",\"default\":{}}");
    SDKConfigManager m;
    m.setBaseInfo("deviceid", device);
    m.setBaseInfo("sdkver", "2.5.1");
    m.init(dir.path());
    // Checks that the manager computes the same bucket as the loop above; otherwise the shares in
    // the table would mean nothing.
    ASSERT_EQ(m.randomValue(), bucket);
    nlohmann::json result = {{"configUrl", peer_->origin() + "/doc.json"}, {"configVer", c.announced}};
    if (!c.percent.empty()) result["configPercent"] = c.percent;
    peer_->setRoutes({{"GET /v1/describeClientConfig", {{"body", nlohmann::json({{"result", result}}).dump()}}},
                      {"GET /doc.json", {{"body", "{\"default\":{\"a\":\"1\"}}"}}}});
    signal::setHttpHost("127.0.0.1:" + std::to_string(peer_->port()));
    m.updateRemoteConfigSync();
    // Each case has a directory of its own, so the file exists only if this case downloaded it.
    EXPECT_EQ(dir.exists("sdk_config.json"), c.download);
    EXPECT_FALSE(m.isUpdatingRemoteConfig());
  }
}

TEST_F(ConfigNetworkTest, CapabilityQueryNeedsUrlAndDeviceFacts) {
  peer_->setRoutes({{"POST /cap", {{"body", "{\"code\":200}"}}}});
  // No URL: no thread, no request.
  startManager({});
  // With no query started there is nothing to wait for, and the wait reports success.
  EXPECT_TRUE(m_->waitCapabilityQuery(1000));
  // A URL but no OS type or model: the thread ends without a request.
  m_.reset();
  startManager({{"device_capability_url", peer_->origin() + "/cap"}});
  // The wait has to succeed first, since an empty request list proves nothing while the thread
  // could still send.
  ASSERT_TRUE(m_->waitCapabilityQuery(20000));
  EXPECT_TRUE(peer_->requests().empty());
  // The second client is chosen by its item and signs its request.
  signal::setGetSDKBaseInfoCallback([](const std::string& key) {
    if (key == "osType" || key == "deviceModel") return std::string("x");
    return SDKConfigManager::getInstance()->getBaseInfo(key);
  });
  m_.reset();
  startManager({{"device_capability_url", peer_->origin() + "/cap"}, {"zrtc_http_manage_v2", "true"}});
  ASSERT_TRUE(m_->waitCapabilityQuery(20000));
  auto reqs = peer_->requests();
  // This is the first request the peer has seen in the whole test, so the two earlier managers
  // sent none.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0]["url"].get<std::string>().find("functionId=zrtc_api.describeSdkCapability"), std::string::npos);
}

}  // namespace
