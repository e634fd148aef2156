#include "client/signal/sdk_settings.h"

#include <gtest/gtest.h>

#include "client/config/zrtc_config_manager.h"

namespace {

using namespace zrtc::client::signal;

TEST(SdkSettings, EnvironmentNames) {
  struct Case {
    int env;
    const char* name;
  } cases[] = {{0, "dev"}, {1, "gray"}, {2, "normal"}, {3, "vpc"}, {5, "normal"}, {6, "local"}, {-1, "normal"}};
  for (const auto& c : cases) {
    setEnv(c.env);
    EXPECT_EQ(getEnvString(), c.name) << c.env;
  }
  setEnv(2);
}

TEST(SdkSettings, ConfigHostPrefersOverrideAndNeverIsEmpty) {
  setHttpHost("");
  EXPECT_NE(getConfigHttpHost().find(".invalid"), std::string::npos);
  setHttpHost("127.0.0.1:8443");
  EXPECT_EQ(getConfigHttpHost(), "127.0.0.1:8443");
  setHttpHost("");
}

TEST(SdkSettings, UserDeviceInfoReadsEmptyForUnknownKeys) {
  EXPECT_EQ(getUserDeviceInfo("never-set"), "");
  setUserDeviceInfo("deviceType", "phone");
  EXPECT_EQ(getUserDeviceInfo("deviceType"), "phone");
  setUserDeviceInfo("deviceType", "");
}

TEST(SdkSettings, BaseInfoFallsBackToTheManager) {
  zrtc::client::config_manager::SDKConfigManager::getInstance()->setBaseInfo("cpuCores", "8");
  EXPECT_EQ(getSDKBaseInfoByKey("cpuCores"), "8");
  setGetSDKBaseInfoCallback([](const std::string& key, bool* known) {
    *known = key == "osType";
    return *known ? std::string("OpenHarmony") : std::string("ignored");
  });
  EXPECT_EQ(getSDKBaseInfoByKey("osType"), "OpenHarmony");
  EXPECT_EQ(getSDKBaseInfoByKey("cpuCores"), "8");
  EXPECT_EQ(getSDKBaseInfoByKey("memorySize"), "");
  setGetSDKBaseInfoCallback(nullptr);
}

}  // namespace
