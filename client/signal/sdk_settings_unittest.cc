/*
 * Checks the process-wide settings and the choice of endpoints through their public functions.
 * State outlives a test here, so the fixture restores it before and after a test body. Endpoint
 * cases are rows of a table run in a loop, with a trace that names the failing row. Later tests
 * follow values that come from elsewhere, namely the dispatch cache, the base-information callback
 * and the configuration manager, and the last one uses cache and settings from two threads at
 * once.
 */
#include "client/signal/sdk_settings.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/signal_test_util.h"

namespace {

using namespace zrtc::client::signal;
using zrtc::client::config_manager::DispatchConfig;
using zrtc::client::config_manager::SDKConfigManager;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::setConfigItems;
using zrtc::testing_util::TempDir;

// The settings are globals, so a value left behind would change what the next test reads.
// Credentials, the configuration text, device information and the manager's base information are
// outside reset(); a test that writes one of them has to put it back itself.
class SdkSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DispatchConfig::getInstance()->init(dir_.path());
    reset();
  }
  void TearDown() override { reset(); }
  void reset() {
    setEnv(2);
    setHttpHost("");
    setDispatchHostEmpty();
    setCityCode("");
    setExtranetIp("");
    setLocalServerUrl("https://127.0.0.1:3000");
    setGetSDKBaseInfoCallback(nullptr);
    setConfigItems(nlohmann::json::object());
  }
  // setDispatchHost always adds "://"; changing the environment is the way to empty it.
  void setDispatchHostEmpty() {
    // Setting the current value again keeps the host, so the helper makes a real change and goes
    // back: 2 to 102 clears it, 102 to 2 restores the number.
    int env = getEnv();
    setEnv(env + 100);
    setEnv(env);
  }
  TempDir dir_;
};

TEST_F(SdkSettingsTest, EnvironmentNames) {
  EXPECT_EQ(getEnv(), 2);
  struct Case {
    int env;
    const char* name;
  } cases[] = {{0, "dev"},    {1, "gray"},   {2, "normal"}, {3, "vpc"},     {4, "normal"},
               {5, "normal"}, {6, "local"},  {7, "normal"}, {-1, "normal"}};
  for (const auto& c : cases) {
    setEnv(c.env);
    // getEnv() hands back the raw number even where the name falls back: 7 stays 7 while its name
    // reads "normal".
    EXPECT_EQ(getEnv(), c.env);
    EXPECT_EQ(getEnvString(), c.name) << c.env;
  }
}

// Every getter in every environment, with no HTTP host, no configuration items and no dispatch answer.
TEST_F(SdkSettingsTest, EndpointsPerEnvironment) {
  // In this table the unnamed values 4, 5, 7 and -1 expect the same hosts as 0. Their name reads
  // "normal", yet they do not get the production hosts of 2, so the name does not tell which hosts
  // are in use.
  const std::string dev = "https://signal-dev.brisvel-rtc.invalid";
  const std::string gray_msg = "https://msg-gray.brisvel-rtc.invalid";
  const std::string gray_api = "api-gray.brisvel-rtc.invalid";
  const std::string prod_api = "api.brisvel-rtc.invalid";
  const std::string local = "http://127.0.0.1:4321";
  const std::string test_quic = "https://proxy-test.brisvel-rtc.invalid/zrtc_internal";
  setLocalServerUrl(local);
  struct Case {
    int env;
    std::string socket, msg, http, quic;
  } cases[] = {
      {0, dev, gray_msg, gray_api, test_quic},
      {1, "https://signal-gray.brisvel-rtc.invalid", gray_msg, "proxy-gray.brisvel-rtc.invalid/zrtc_interiorapi",
       test_quic},
      {2, "https://signal.brisvel-rtc.invalid", "https://msg.brisvel-rtc.invalid", prod_api,
       "https://proxy.brisvel-rtc.invalid/zrtc_internal"},
      {3, "https://signal-gray2.brisvel-rtc.invalid", gray_msg, gray_api, test_quic},
      {4, dev, gray_msg, gray_api, test_quic},
      {5, dev, gray_msg, gray_api, test_quic},
      {6, local, local, local, test_quic},
      {7, dev, gray_msg, gray_api, test_quic},
      {-1, dev, gray_msg, gray_api, test_quic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    // The rows share one process state. Row 2 expects the production proxy and row 3 the test
    // proxy again, so a QUIC host remembered from an earlier row must not be returned.
    setEnv(c.env);
    EXPECT_EQ(getSocketHost(), c.socket);
    EXPECT_EQ(getSocketMsgHost(), c.msg);
    EXPECT_EQ(getHttpHost(), c.http);
    EXPECT_EQ(getQuicHost(), c.quic);
    // The same in every environment.
    EXPECT_EQ(getConfigHttpHost(), prod_api);
    EXPECT_EQ(getReportHttpHost(), "https://report.brisvel-rtc.invalid/v1/peer/sdk");
    EXPECT_EQ(getGMHttpHost(), "https://proxy-test.brisvel-rtc.invalid:8443");
  }
}

TEST_F(SdkSettingsTest, HttpHostOverride) {
  // Set once, ahead of the environment changes: the override has to survive setEnv(), unlike the
  // dispatch host.
  setHttpHost("127.0.0.1:8443");
  setEnv(2);
  EXPECT_EQ(getHttpHost(), "127.0.0.1:8443");
  EXPECT_EQ(getConfigHttpHost(), "127.0.0.1:8443");
  setEnv(6);
  EXPECT_EQ(getHttpHost(), "127.0.0.1:8443");
  // The gray environment ignores the override for the API host, not for the configuration host.
  setEnv(1);
  EXPECT_EQ(getHttpHost(), "proxy-gray.brisvel-rtc.invalid/zrtc_interiorapi");
  EXPECT_EQ(getConfigHttpHost(), "127.0.0.1:8443");
}

TEST_F(SdkSettingsTest, SocketHostFromConfiguration) {
  struct Case {
    int env;
    const char* http_host;
    const char* item;
    const char* item_default;
    const char* expected;
  } cases[] = {
      // With an HTTP host: the item, else its default item, even when that is empty too.
      {2, "127.0.0.1:1", "", "", ""},
      {2, "127.0.0.1:1", "", "https://127.0.0.1:9", "https://127.0.0.1:9"},
      {2, "127.0.0.1:1", "https://127.0.0.1:7", "https://127.0.0.1:9", "https://127.0.0.1:7"},
      // Without one: the item, else the environment's URL; the default item is not read.
      {2, "", "https://127.0.0.1:7", "", "https://127.0.0.1:7"},
      {2, "", "", "https://127.0.0.1:9", "https://signal.brisvel-rtc.invalid"},
      {0, "", "https://127.0.0.1:7", "", "https://127.0.0.1:7"},
      {6, "", "", "", "https://127.0.0.1:3000"},
      // The gray servers ignore every setting.
      {1, "127.0.0.1:1", "https://127.0.0.1:7", "https://127.0.0.1:9", "https://signal-gray.brisvel-rtc.invalid"},
      {3, "", "https://127.0.0.1:7", "", "https://signal-gray2.brisvel-rtc.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.env) + " " + c.http_host + " " + c.item + " " + c.item_default);
    setEnv(c.env);
    setHttpHost(c.http_host);
    // Both items are written for every row, so nothing carries over from the row before. An empty
    // text counts as not set: the row with just the default item and no HTTP host ends at the
    // built-in production URL.
    setConfigItems({{"rtc_signal_server_host", c.item}, {"rtc_signal_server_host_default", c.item_default}});
    EXPECT_EQ(getSocketHost(), c.expected);
  }
}

TEST_F(SdkSettingsTest, QuicHostReadsTheItemOnEveryCall) {
  setConfigItems({{"rtc_quic_server_host", "https://127.0.0.1:5/q"}});
  EXPECT_EQ(getQuicHost(), "https://127.0.0.1:5/q");
  // getQuicHost() has just remembered the item's value. Dropping the item must bring back the
  // built-in proxy, which shows that the remembered host is not used as the answer.
  setConfigItems(nlohmann::json::object());
  EXPECT_EQ(getQuicHost(), "https://proxy.brisvel-rtc.invalid/zrtc_internal");
}

TEST_F(SdkSettingsTest, DispatchHostAndEnvironmentChanges) {
  setDispatchHost("wss", "h");
  EXPECT_EQ(getDispatchHost(), "wss://h");
  setEnv(2);  // same environment: kept
  EXPECT_EQ(getDispatchHost(), "wss://h");
  setEnv(0);  // changed: cleared, then filled again from the dispatch cache (whatever it holds)
  std::string cached = DispatchConfig::getInstance()->getDispatchHost();
  EXPECT_NE(cached, "wss://h");
  EXPECT_EQ(getDispatchHost(), cached);
  setDispatchHost("https", "d");
  EXPECT_EQ(getDispatchHost(), "https://d");
  // The VPC deployment has no dispatch.
  setEnv(3);
  EXPECT_EQ(getDispatchHost(), "");
  setDispatchHost("https", "d");
  EXPECT_EQ(getDispatchHost(), "");
  setEnv(0);
  EXPECT_EQ(getDispatchHost(), cached);
}

TEST_F(SdkSettingsTest, EmptyDispatchValuesComeFromTheCache) {
  setEnv(6);
  ASSERT_TRUE(DispatchConfig::getInstance()->saveDispatchInfo(
      {{"protocol", "https"}, {"domain", "127.0.0.1:4443"}, {"cityCode", "571"}, {"extranetIp", "127.0.0.9"}}));
  EXPECT_EQ(getDispatchHost(), "https://127.0.0.1:4443");
  EXPECT_EQ(getCityCode(), "571");
  EXPECT_EQ(getExtranetIp(), "127.0.0.9");
  // A stored value wins over the cache.
  setCityCode("1");
  EXPECT_EQ(getCityCode(), "1");
  setDispatchHost("wss", "own");
  EXPECT_EQ(getDispatchHost(), "wss://own");
}

TEST_F(SdkSettingsTest, CredentialsAndPlainSettings) {
  // Nothing built in.
  EXPECT_EQ(getAppId(), "");
  EXPECT_EQ(getToken(), "");
  EXPECT_EQ(getAppIdKey(), "x-brisvel-app");
  EXPECT_EQ(getTokenKey(), "x-brisvel-token");
  std::string key = getColorSecretKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Case {
    void (*set)(const std::string&);
    std::string (*get)();
  } cases[] = {{setAppId, getAppId},         {setToken, getToken},
               {setDeviceId, getDeviceId},   {setAppName, getAppName},
               {setSDKConfigPath, getSDKConfigPath}, {setSDKConfigString, getSDKConfigString},
               {setOverseasHost, getOverseasHost},   {setColorSecretKey, getColorSecretKey},
               {setLocalServerUrl, getLocalServerUrl}};
  for (const auto& c : cases) {
    // reset() leaves credentials alone, so the old value is put back below. Without that, the
    // checks for an empty application id and token above would fail when the tests are repeated in
    // one process.
    std::string before = c.get();
    c.set("value-1");
    EXPECT_EQ(c.get(), "value-1");
    c.set(before);
  }
}

TEST_F(SdkSettingsTest, ConfigTextIsLoggedByLengthOnly) {
  LogCapture log;
  // The braces, quotes, name, colon and digit make 12 characters, the number the log line must
  // show.
  setSDKConfigString("{\"secret\":1}");
  EXPECT_TRUE(log.contains(" setSDKConfigString len:12"));
  EXPECT_FALSE(log.contains("secret"));
  setSDKConfigString("");
}

TEST_F(SdkSettingsTest, UserDeviceInfo) {
  EXPECT_EQ(getUserDeviceInfo("never-set"), "");
  setUserDeviceInfo("deviceType", "phone");
  EXPECT_EQ(getUserDeviceInfo("deviceType"), "phone");
  setUserDeviceInfo("deviceType", "");
}

TEST_F(SdkSettingsTest, BaseInfoFromTheCallbackElseTheManager) {
  SDKConfigManager::getInstance()->setBaseInfo("cpuCores", "8");
  EXPECT_EQ(getSDKBaseInfoByKey("cpuCores"), "8");
  EXPECT_EQ(getSDKBaseInfoByKey("memorySize"), "");
  // An installed callback answers every key, the ones the manager knows included.
  setGetSDKBaseInfoCallback([](const std::string& key) { return key == "osType" ? "OpenHarmony" : ""; });
  EXPECT_EQ(getSDKBaseInfoByKey("osType"), "OpenHarmony");
  // The manager still holds "8", but the callback's empty answer is final and nothing falls back.
  EXPECT_EQ(getSDKBaseInfoByKey("cpuCores"), "");
  // The callback may read the settings itself: no settings lock is held while it runs.
  setGetSDKBaseInfoCallback([](const std::string& key) { return key + "@" + getEnvString(); });
  EXPECT_EQ(getSDKBaseInfoByKey("k"), "k@normal");
  setGetSDKBaseInfoCallback(nullptr);
  EXPECT_EQ(getSDKBaseInfoByKey("cpuCores"), "8");
  SDKConfigManager::getInstance()->setBaseInfo("cpuCores", "");
}

// The dispatch cache reads the environment under its own lock while the settings fill an empty dispatch
// host from it; neither side may hold its lock while waiting for the other's.
TEST_F(SdkSettingsTest, DispatchCacheAndSettingsNeverWaitOnEachOther) {
  // No value is checked: two threads waiting for each other's lock would show as a hang.
  nlohmann::json answer = {{"protocol", "https"}, {"domain", "127.0.0.1:1"}};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 100 && !stop; ++i) DispatchConfig::getInstance()->saveDispatchInfo(answer);
  });
  for (int i = 0; i < 300; ++i) {
    // Odd rounds take 0 and even ones 2, so from the second round on the environment really
    // changes and the host is emptied, which sends getDispatchHost() to the cache again.
    setEnv(i % 2 ? 0 : 2);
    getDispatchHost();
    getCityCode();
  }
  stop = true;
  // The thread uses stop and answer by reference, so it has to end before they go out of scope.
  writer.join();
}

}  // namespace
