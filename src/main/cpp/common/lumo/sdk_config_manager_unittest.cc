/*
 * Checks the configuration manager through its public calls: built-in values, values from the
 * default section, the choice between two stored files, and filters. Most tests load a document
 * and then read an item back, so they cover parsing and lookup together. The fixture freezes the
 * wall clock at kNow, which makes the expiry cases exact, and gives each test its own directory.
 */
#include "src/main/cpp/common/lumo/sdk_config_manager.h"

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"
#include "client/config/city_hash.h"
#include "client/config/config_test_util.h"

namespace {

using lumo::common::SDKConfigManager;
using zrtc::testing_util::TempDir;

constexpr int64_t kNow = 1800000000;

class LumoConfigTest : public ::testing::Test {
 protected:
  // The hook supplies microseconds while kNow is in seconds, hence the factor of one million.
  void SetUp() override { zrtc::common::setWallClockForTesting([] { return kNow * 1000000LL; }); }
  void TearDown() override { zrtc::common::setWallClockForTesting(nullptr); }
  TempDir dir_;
};

TEST_F(LumoConfigTest, BuiltInDefaultsBeforeInit) {
  SDKConfigManager m;
  EXPECT_EQ(m.getConfigString("tmxrtc_monitor_interval"), "5.0");
  EXPECT_FLOAT_EQ(m.getConfigFloat("tmxrtc_monitor_interval", 1), 5.0f);
  EXPECT_EQ(m.getConfigLong("tmxlive_monitor_interval", 9), 6);
  EXPECT_EQ(m.getConfigString("interval_getStats"), "");  // the main registry's keys are not this one's
  EXPECT_EQ(m.getConfigLong("interval_getStats", 9), 9);
  // No init has run, so the directory is still empty and the paths start at the slash.
  EXPECT_EQ(m.getConfigFilePath(), "/sdk_config.json");
  EXPECT_EQ(m.getConfigFilePathPostBack(), "/sdk_config_postback.json");
  EXPECT_EQ(lumo::common::lumoConfigItems().size(), 4u);
}

// Each case loads one member and reads one key. A JSON false leaves test_config_item at its
// built-in "true", while the string "false" switches it; a fractional number comes back with six
// decimals, so 2.5 reads as "2.500000".
TEST_F(LumoConfigTest, DefaultSectionValues) {
  struct Case {
    const char* member;
    const char* key;
    const char* value;
  } cases[] = {
      {"\"tmxrtc_monitor_interval\":3", "tmxrtc_monitor_interval", "3"},
      {"\"tmxrtc_monitor_interval\":2.5", "tmxrtc_monitor_interval", "2.500000"},
      {"\"test_config_item\":false", "test_config_item", "true"},
      {"\"test_config_item\":\"false\"", "test_config_item", "false"},
      {"\"test_config_item\":\"yes\"", "test_config_item", "true"},
      {"\"interval_getStats\":\"3\"", "interval_getStats", ""},
  };
  for (const auto& c : cases) {
    SDKConfigManager m;
    ASSERT_TRUE(m.loadConfigString(std::string("{\"default\":{") + c.member + "}}"));
    m.loadConfigJson();
    EXPECT_EQ(m.getConfigString(c.key), c.value) << c.member;
  }
  SDKConfigManager m;
  // A document needs a default section that is an object: filters alone are refused, and so is a
  // default of 1.
  EXPECT_FALSE(m.loadConfigString("{\"filters\":[{\"filter_white\":[{}],\"config\":{\"test_config_item\":\"false\"}}]}"));
  EXPECT_FALSE(m.loadConfigString("{\"default\":1}"));
}

// The value "1" goes in through setSDKConfigString and "2" through onSDKConfigChanged, so the
// value read after the second init tells which source won. The pushed one wins only with an
// expireTime at or after now; a missing, zero or past one gives "1".
TEST_F(LumoConfigTest, SourcesAndExpiry) {
  struct Case {
    std::string expire;
    const char* value;
  } cases[] = {{"", "1"}, {",\"expireTime\":0", "1"}, {",\"expireTime\":" + std::to_string(kNow - 1), "1"},
               {",\"expireTime\":" + std::to_string(kNow), "2"}, {",\"expireTime\":" + std::to_string(kNow + 9), "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expire);
    TempDir dir;
    SDKConfigManager m;
    m.init(dir.path());
    m.setSDKConfigString("{\"default\":{\"tmxrtc_monitor_interval\":\"1\"}}");
    EXPECT_EQ(m.onSDKConfigChanged("{\"default\":{\"tmxrtc_monitor_interval\":\"2\"}" + c.expire + "}"), 0);
    EXPECT_EQ(m.getConfigString("tmxrtc_monitor_interval"), "5.0");  // stored for the next init
    m.init(dir.path());
    EXPECT_EQ(m.getConfigString("tmxrtc_monitor_interval"), c.value);
  }
  SDKConfigManager m;
  m.init(dir_.path());
  m.setSDKConfigString("not a document");
  EXPECT_EQ(m.getSDKConfigString(), "");
  EXPECT_FALSE(dir_.exists("sdk_config.json"));
  // The pushed text is stored as it is and reported as written; only the next init finds it
  // unusable and falls back to the built-in value.
  EXPECT_EQ(m.onSDKConfigChanged("not json"), 0);
  EXPECT_EQ(dir_.read("sdk_config_postback.json"), "not json");
  m.init(dir_.path());
  EXPECT_EQ(m.getConfigString("test_config_item"), "true");
  // A write that cannot happen is reported.
  SDKConfigManager nowhere;
  nowhere.init(dir_.path() + "/missing");
  EXPECT_EQ(nowhere.onSDKConfigChanged("{}"), -1);
}

TEST_F(LumoConfigTest, Filters) {
  SDKConfigManager m;
  m.setBaseInfo("devicetype", "phone");
  m.setBaseInfo("sdkver", "v2.3.1-SNAPSHOT");
  m.init(dir_.path());
  // The device type set before init does not survive it.
  EXPECT_EQ(m.getBaseInfo("devicetype"), "unkown");
  struct Case {
    const char* entry;
    bool applies;
  } cases[] = {
      {"{\"filter_black\":[{\"devicetype\":[\"x\"]}]}", true},
      {"{\"filter_white\":[{\"devicetype\":[\"x\"]}]}", false},
      {"{}", false},
      {"{\"filter_white\":[{\"devicetype\":[\"unkown\"]}]}", true},
      {"{\"filter_white\":[{\"sdkver\":[\">2.3.0\"]}]}", true},
      {"{\"filter_white\":[{\"sdkver\":[\"2.3.1\"]}]}", true},
      {"{\"filter_white\":[{\"sdkver\":[\"<2.3.1\"]}]}", false},
      {"{\"filter_white\":[{\"percent\":[\"100\"]}]}", false},  // no device id: bucket 0
  };
  for (const auto& c : cases) {
    std::string e = c.entry;
    // Inserts the config member before the closing brace. An entry of "{}" has size 2 and takes no
    // leading comma; any longer entry needs one.
    e.insert(e.size() - 1, std::string(e.size() > 2 ? "," : "") + "\"config\":{\"test_config_item\":\"false\"}");
    ASSERT_TRUE(m.loadConfigString("{\"default\":{},\"filters\":[" + e + "]}")) << e;
    m.loadConfigJson();
    EXPECT_EQ(m.getConfigString("test_config_item"), c.applies ? "false" : "true") << e;
  }
  SDKConfigManager withId;
  withId.setBaseInfo("deviceid", "d1");
  withId.setBaseInfo("sdkver", "2.0");
  withId.init(dir_.path());
  // The bucket hashes device id and version joined, "d1" + "2.0", which is five bytes; modulo 101
  // gives 0 to 100.
  EXPECT_EQ(withId.randomValue(), zrtc::client::config_manager::CityHash64("d12.0", 5) % 101);
}

}  // namespace
