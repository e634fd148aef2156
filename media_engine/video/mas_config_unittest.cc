/*
 * Checks the configuration parsers, the layer mappings, the enumeration names and the settings
 * object built from the global configuration. Most parser tests are tables of input text with the
 * expected result, and the log is captured because a rejected item shows up there and not in a
 * return value. The settings test goes one step further and checks that parsed and numeric values
 * are brought into range when copied.
 */
#include "video/mas_config.h"

#include <string>
#include <vector>

#include "api/multi_stream_adaptive_sub.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "video/mas_settings.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace mas_config_unittest {

// Registers itself as a log sink for its own lifetime and gathers the messages into one string.
// The destructor must unregister it, or the logger would keep a pointer to a dead object.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override { text += message; }
  bool Has(const std::string& needle) const { return text.find(needle) != std::string::npos; }
  std::string text;
};

TEST(MasConfig, ValidLayers) {
  struct Case {
    std::string text;
    std::vector<int32_t> layers;
    int32_t lowest;
    bool warns;
  } cases[] = {
      {"0,1,3", {0, 1, 3}, 0, false},
      {"3,1,1", {1, 3}, 1, false},
      {"", {0, 1, 3}, 0, true},
      {" 2, 0", {0, 2}, 0, false},
      {"x,7,-1", {0, 1, 3}, 0, true},  // nothing usable: the defaults
      {"2,9", {2}, 2, false},          // a layer the streams do not have is dropped
  };
  // The capture is created inside the loop so that a warning from one row cannot satisfy or spoil
  // the check of the next.
  for (const Case& c : cases) {
    LogCapture log;
    MasValidLayers got = ParseMasValidLayers(c.text);
    EXPECT_EQ(got.layers, c.layers) << c.text;
    EXPECT_EQ(got.lowest, c.lowest) << c.text;
    EXPECT_EQ(log.Has("[MAS] No valid layers provided, using default values"), c.warns) << c.text;
  }
}

TEST(MasConfig, SpatialBitrateProfile) {
  EXPECT_EQ(ParseMasSpatialBitrateProfile("100000, 200000, 550000, 1100000"),
            (std::vector<uint32_t>{100000, 200000, 550000, 1100000}));
  // "abc" is no integer and 99999999999 exceeds 32 bits; both are dropped, and 70000 moves up to
  // the second place.
  EXPECT_EQ(ParseMasSpatialBitrateProfile("50000,abc,99999999999,70000"), (std::vector<uint32_t>{50000, 70000}));
  LogCapture log;
  EXPECT_EQ(ParseMasSpatialBitrateProfile(""), (std::vector<uint32_t>{100000, 200000, 550000, 1100000}));
  EXPECT_TRUE(log.Has("[MAS] No valid layers provided, using default values"));
}

// Levels 0 to 6 are not named in the text and must keep the struct's default of 3. Values run in
// the order main, side, equal as spatial and temporal pairs, followed by the mutes for main, side,
// equal and screen.
TEST(MasConfig, BuiltInPerfProfile) {
  MasPerfProfile p;
  ParseMasPerfProfile("7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0", &p);
  for (int level = 0; level < 7; ++level) EXPECT_EQ(p[level].main_spatial, 3) << level;
  EXPECT_EQ(p[7].main_temporal, 2);
  EXPECT_EQ(p[7].side_spatial, 0);
  EXPECT_EQ(p[7].equal_spatial, 1);
  EXPECT_TRUE(p[9].side_mute);
  EXPECT_FALSE(p[9].main_mute);
  EXPECT_TRUE(p[10].main_mute && p[10].side_mute && p[10].equal_mute);
  EXPECT_FALSE(p[10].screen_mute);
  EXPECT_EQ(p[10].equal_temporal, 1);
}

// A loaded entry is recognised by its main spatial layer differing from the default 3, so the rows
// expected to load begin with 0. The same text with "-2" appears twice because it logs two
// messages: one for the bad value and one for the count of 1 left after reading stopped. The row
// with doubled separators still loads, since empty items and empty values are skipped and ten
// values remain.
TEST(MasConfig, PerfProfileItems) {
  struct Case {
    std::string text;
    int level;             // entry to look at
    bool loaded;           // the entry changed
    std::string log_text;  // must appear
  } cases[] = {
      {"11:0,1,0,1,0,1,0,0,0,0", 10, false, "Invalid performance profile index: 11, skipping"},
      {"99999999999999:0,1,0,1,0,1,0,0,0,0", 10, false, "Invalid performance profile index"},
      {"7:1,1,1", 7, false, "Invalid parameter count for index 7, expected 10, got 3"},
      {"7:3,-2,0,1,0,1,0,0,0,0", 7, false, "Invalid value format: -2"},
      {"7:3,-2,0,1,0,1,0,0,0,0", 7, false, "Invalid parameter count for index 7, expected 10, got 1"},
      {":0,1,0,1,0,1,0,0,0,0", 0, true, "Loaded performance profile for index 0"},
      {"a7:0,1,0,1,0,1,0,0,0,0", 7, false, "Invalid index format: a7"},
      {"7-0,1", 7, false, "Invalid format in item: 7-0,1, missing ':'"},
      {"||7:0,1,,0,1,0,1,0,0,0,0||", 7, true, "Loaded performance profile for index 7"},
      {"", 0, false, "[MAS][MAS_PERF] Empty performance profile, using default settings"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // A fresh profile per row, so an entry loaded by an earlier row cannot be mistaken for a
    // change made by this one.
    MasPerfProfile p;
    ParseMasPerfProfile(c.text, &p);
    EXPECT_EQ(p[c.level].main_spatial != 3, c.loaded) << c.text;
    EXPECT_TRUE(log.Has(c.log_text)) << c.text << "\n" << log.text;
  }
}

// Spatial 5 and 4 come down to 3, temporal 0 goes up to 1 and 9 down to 3. The mute value 2 counts
// as true because anything other than 0 does.
TEST(MasConfig, PerfProfileValuesClampedToLayers) {
  MasPerfProfile p;
  ParseMasPerfProfile("7:5,0,4,9,1,3,2,0,0,0", &p);
  EXPECT_EQ(p[7].main_spatial, 3);
  EXPECT_EQ(p[7].main_temporal, 1);
  EXPECT_EQ(p[7].side_spatial, 3);
  EXPECT_EQ(p[7].side_temporal, 3);
  EXPECT_EQ(p[7].equal_spatial, 1);
  EXPECT_EQ(p[7].equal_temporal, 3);
  EXPECT_TRUE(p[7].main_mute);
  EXPECT_FALSE(p[7].side_mute || p[7].equal_mute || p[7].screen_mute);
}

TEST(MasConfig, LayerMappings) {
  // 5 and -1 are unknown types and fall back to layer 3.
  const std::pair<int, int> types[] = {{0, 1}, {1, 3}, {10, 0}, {11, 1}, {12, 2}, {13, 3}, {5, 3}, {-1, 3}};
  for (auto [type, layer] : types) EXPECT_EQ(MasSdkStreamTypeToLayer(type), layer) << type;
  const std::pair<int, int> layers[] = {{0, 10}, {3, 13}, {4, 13}, {-1, 13}};
  for (auto [layer, sdk] : layers) EXPECT_EQ(MasLayerToSdkLayerType(layer), sdk) << layer;
  LogCapture log;
  MasSdkStreamTypeToLayer(5);
  EXPECT_TRUE(log.Has("[MAS] Unknown sdk stream type: 5"));
  // Levels below 0 read entry 0 and levels above 10 read entry 10.
  const std::pair<int, int> levels[] = {{-3, 0}, {0, 0}, {7, 7}, {10, 10}, {11, 10}};
  for (auto [level, clamped] : levels) EXPECT_EQ(ClampMasPerfLevel(level), clamped) << level;
}

// Values outside an enumeration must give "Unknown", tested here with 8 for decisions and -1 for
// view types. The spelling in the first check has to match the enumerator exactly, because the
// names are compared as text.
TEST(MasConfig, EnumerationNames) {
  EXPECT_STREQ(MasDecisionName(static_cast<int>(MasDecision::kDonwgradeLayer)), "kDonwgradeLayer");
  EXPECT_STREQ(MasDecisionName(8), "Unknown");
  EXPECT_STREQ(MasStrategyName(static_cast<int>(MasStrategy::kActiveRecover)), "ACTIVE_RECOVER");
  EXPECT_STREQ(MasViewTypeName(-1), "Unknown");
  EXPECT_STREQ(MasPeerPriorityName(4), "kAllowNoneDegradation");
}

}  // namespace mas_config_unittest
}  // namespace webrtc

namespace webrtc {
namespace mas_config_unittest {

// Starts from a default configuration and overrides a few fields with values that need repair. A
// max down layer of -1 becomes 4, an activation level of 15 becomes 10 and one of -3 becomes 1,
// while 70000 saturates at 65535 instead of wrapping to 4464. The bitrate and performance profiles
// are not overridden, so their expected values come from the defaults.
TEST(MasSettings, CopiedFromTheConfigurationAndRepaired) {
  ZRtcGlobalConfig config;
  config.video_max_down_layer = -1;
  config.perf_based_mas_activate_level = 15;
  config.mas_valid_layers = "3,1,1";
  config.mas_bwe_overusing_threshold = 70000;  // beyond the 16 bits it is kept in
  config.mas_reupgrade_growth_factor = 1.5;
  MasSettings s = MasSettings::FromConfig(config);
  EXPECT_EQ(s.video_max_down_layer, 4);
  EXPECT_EQ(s.perf_activate_level, 10);
  EXPECT_EQ(s.valid_layers.layers, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(s.valid_layers.lowest, 1);
  EXPECT_EQ(s.bwe_overusing_threshold, 65535);
  EXPECT_FLOAT_EQ(s.reupgrade_growth_factor, 1.5f);
  EXPECT_EQ(s.spatial_bitrate_profile, (std::vector<uint32_t>{100000, 200000, 550000, 1100000}));
  EXPECT_EQ(s.perf_profile[8].main_spatial, 2);

  // A max down layer of 1 is already usable and must pass through unchanged.
  config.video_max_down_layer = 1;
  config.perf_based_mas_activate_level = -3;
  s = MasSettings::FromConfig(config);
  EXPECT_EQ(s.video_max_down_layer, 1);
  EXPECT_EQ(s.perf_activate_level, 1);
}

}  // namespace mas_config_unittest
}  // namespace webrtc
