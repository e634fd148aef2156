/*
 * Checks the device scoring configuration through three inputs: base info set by hand, condition
 * lists parsed from inline JSON, and documents written to a temporary directory. Each test builds
 * its own object, so a score or document from one test can't reach another. The score tests follow
 * the path from base info through init() to getDeviceScore(), and the document tests follow it
 * from a loaded file to lookup by key.
 */
#include "client/config/machine_perf_identy_config.h"

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"

namespace {

using zrtc::client::config_manager::MachinePerfIdentyConfig;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;

TEST(MachinePerfIdentyConfig, FreshObject) {
  MachinePerfIdentyConfig c;
  LogCapture log;
  EXPECT_EQ(c.getDeviceScore(), 70);
  EXPECT_STREQ(c.getDeviceScoreDetail(), "");
  EXPECT_EQ(c.getConfigString("device_score"), "");
  EXPECT_TRUE(log.contains("MachinePerfIdentyConfig uninit,_is_init:0"));
}

// The division happens when cpuability is written, not when it is read: with disableGPU already
// set, 6 becomes 2 and is stored as "2.000000". In the reverse order the stored "6" keeps its
// text.
TEST(MachinePerfIdentyConfig, DisableGpuDividesLaterCpuAbility) {
  MachinePerfIdentyConfig a;
  a.setBaseInfo("disableGPU", "1");
  a.setBaseInfo("cpuability", "6");
  EXPECT_EQ(a.getBaseInfo("cpuability"), "2.000000");
  MachinePerfIdentyConfig b;
  b.setBaseInfo("cpuability", "6");
  b.setBaseInfo("disableGPU", "1");
  EXPECT_EQ(b.getBaseInfo("cpuability"), "6");
  b.setBaseInfo("x", "");
  EXPECT_EQ(b.getBaseInfo("x"), "");
}

TEST(MachinePerfIdentyConfig, Conditions) {
  MachinePerfIdentyConfig c;
  c.setBaseInfo("cpuability", "2");
  c.setBaseInfo("devicemodel", "A1");
  // An empty set has no condition to fail, so [{}] matches, while [] holds no set at all. "=2.0"
  // matches the stored "2", which shows a numeric comparison.
  struct Case {
    const char* list;
    bool match;
  } cases[] = {
      {"[{}]", true},
      {"[]", false},
      {"{}", false},
      {"[{\"cpuability\":[\">2\"]}]", false},
      {"[{\"cpuability\":[\"<2\"]}]", false},
      {"[{\"cpuability\":[\"=2.0\"]}]", true},
      {"[{\"cpuability\":[]}]", false},
      {"[{\"cpuability\":[5, \">1\"]}]", true},
      {"[{\"memcapacity\":[\">0\"]}]", false},
      {"[{\"cpuability\":[\"!1\"]}]", false},
      {"[{\"devicemodel\":[\"B\", \"A1\"]}]", true},
      {"[{\"devicemodel\":[\"B\"]}, {\"cpuability\":[\">1\"]}]", true},
      {"[3, {\"devicemodel\":\"A1\"}]", false},
  };
  for (const auto& k : cases) EXPECT_EQ(c.isMatchFilter(nlohmann::json::parse(k.list)), k.match) << k.list;
}

TEST(MachinePerfIdentyConfig, DocumentLookup) {
  TempDir dir;
  dir.write("perf.json",
            "{\"filters\":[{\"filter_white\":[{}],\"config\":{\"device_score\":60,\"level\":\"a\"}},"
            "{\"filter_white\":[{}],\"config\":{\"device_score\":\"45\",\"rate\":0.5}},"
            "{\"filter_white\":[{\"devicemodel\":[\"X\"]}],\"config\":{\"device_score\":10}},"
            "{\"filter_white\":[{}],\"config\":{\"other\":1}}]}");
  MachinePerfIdentyConfig c;
  ASSERT_TRUE(c.loadLocalConfig(dir.file("perf.json")));
  // The later matching entry wins, so "45" replaces 60. The entry with score 10 asks for a
  // devicemodel that was not set here.
  EXPECT_EQ(c.getConfigString("device_score"), "45");
  EXPECT_EQ(c.readByFilter("level"), "a");  // an entry without the key does not erase it
  EXPECT_EQ(c.readByFilter("rate"), "0.500000");
  EXPECT_EQ(c.readByFilter("absent"), "");
  dir.write("bad.json", "not json");
  // Text that is not JSON still counts as loaded and displaces the earlier document, so the next
  // lookup finds nothing. An empty file fails instead.
  EXPECT_TRUE(c.loadLocalConfig(dir.file("bad.json")));
  EXPECT_EQ(c.readByFilter("device_score"), "");
  dir.write("empty.json", "");
  EXPECT_FALSE(c.loadLocalConfig(dir.file("empty.json")));
  EXPECT_FALSE(c.loadLocalConfig(dir.file("missing.json")));
}

TEST(MachinePerfIdentyConfig, InitTakesDeviceScore) {
  MachinePerfIdentyConfig c;
  LogCapture log;
  c.init();
  EXPECT_TRUE(log.contains("getConfigString(\"device_score\") is empty."));
  // Leading space and trailing text are accepted, giving 55. The two later values, one without
  // digits and one too large for 32 bits, leave that 55 in place.
  c.setBaseInfo("deviceScore", " 55x");
  c.init();
  EXPECT_EQ(c.getDeviceScore(), 55);
  c.setBaseInfo("deviceScore", "abc");
  c.init();
  EXPECT_EQ(c.getDeviceScore(), 55);
  c.setBaseInfo("deviceScore", "99999999999");
  c.init();
  EXPECT_EQ(c.getDeviceScore(), 55);
}

}  // namespace
