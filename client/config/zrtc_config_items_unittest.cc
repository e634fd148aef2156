/*
 * Pins the built-in configuration table, the map filled from it and the per-type value check. The
 * table tests compare the raw rows with the map, because duplicate keys make the two differ in
 * size. One test reads the tab-separated row list from the source tree and walks it in step with
 * the compiled table, so row order matters as well as content.
 */
#include "client/config/zrtc_config_items.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// The table has 579 rows but only 576 distinct keys, so three keys appear twice. The five type
// counts add up to the same 576 (11 + 250 + 209 + 48 + 58). Adding or removing a row means
// updating these numbers.
TEST(ConfigItemRegistry, HoldsEveryKeyOnceWithTheFirstRowsType) {
  EXPECT_EQ(kZRtcConfigRowCount, 579u);
  EXPECT_EQ(g_rtc_config_vmap.size(), 576u);
  std::map<ZRTC_Config_VItem_Type, int> counts;
  for (const auto& kv : g_rtc_config_vmap) counts[kv.second.type]++;
  EXPECT_EQ(counts[ZRTC_Config_VItem_Switch], 11);
  EXPECT_EQ(counts[ZRTC_Config_VItem_Bool], 250);
  EXPECT_EQ(counts[ZRTC_Config_VItem_Int], 209);
  EXPECT_EQ(counts[ZRTC_Config_VItem_Float], 48);
  EXPECT_EQ(counts[ZRTC_Config_VItem_String], 58);
  EXPECT_LE(g_rtc_config_vmap.load_factor(), 1.0f);
}

TEST(ConfigItemRegistry, FirstRowOfADuplicatedKeyWins) {
  struct Case {
    const char* key;
    ZRTC_Config_VItem_Type type;
    const char* value;
    // Default text of the later row, which must not reach the map. For the first case both rows
    // say "20", so there only the row count shows the duplicate.
    const char* skipped;
  } cases[] = {
      {"sctp_init_rtx_max_num", ZRTC_Config_VItem_Int, "20", "20"},
      {"enable_ice_udp_priority", ZRTC_Config_VItem_Bool, "true", "false"},
      {"mas_active_recover_confidence_threshold", ZRTC_Config_VItem_Int, "15", "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int rows = 0;
    std::string last;
    // Scans the raw rows rather than the map, since the map has already dropped the second one.
    // After the loop, last holds the default of the final row with this key.
    for (size_t i = 0; i < kZRtcConfigRowCount; ++i) {
      if (std::string(kZRtcConfigRows[i].key) == c.key) {
        ++rows;
        last = kZRtcConfigRows[i].defaultValue;
      }
    }
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(last, c.skipped);
    const auto& item = g_rtc_config_vmap.at(c.key);
    EXPECT_EQ(item.type, c.type);
    EXPECT_EQ(item.defaultValue, c.value);
  }
}

TEST(ConfigItemRegistry, DefaultsAsListed) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"event_report_enable", "1"},
      {"interval_getStats", "15"},
      {"network_signal_score", "143,500,1068,3000"},
      {"howling_config_thresholds", "17.5|15|15.6|6"},
      {"vqc_profile_level_config", "3,720,10|5,360,20|6,180,10|8,90,10"},
      {"video_max_down_layer", ""},
      {"max_desktop_frame_fps", "6"},
      {"max_smooth_desktop_frame_fps", "25"},
      {"enable_zaimanager", "true"},
      {"check_update_zrtc_config", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(g_rtc_config_vmap.at(c.key).defaultValue, c.value) << c.key;
  // An Int item may have an empty default even though checkConfigItemValue refuses "" for that
  // type: the registry fill does not run the check on its own rows.
  EXPECT_EQ(g_rtc_config_vmap.at("video_max_down_layer").type, ZRTC_Config_VItem_Int);
  int empty_defaults = 0;
  for (const auto& kv : g_rtc_config_vmap) empty_defaults += kv.second.defaultValue.empty();
  EXPECT_EQ(empty_defaults, 32);
  // Built-in endpoints never name a real host.
  const std::string sdp = g_rtc_config_vmap.at("zrtc_access_sdp_url").defaultValue;
  EXPECT_NE(sdp.find(".invalid"), std::string::npos);
  EXPECT_EQ(g_rtc_config_vmap.count("support_screen_performance_process"), 0u);
  // The weak-device downgrade's switch has its row, so a configuration document can turn it on.
  EXPECT_EQ(g_rtc_config_vmap.at("low_machine_downgrade_enable").type, ZRTC_Config_VItem_Bool);
  EXPECT_EQ(g_rtc_config_vmap.at("low_machine_downgrade_enable").defaultValue, "false");
}

// The committed C++ table must be the one generated from the committed row list.
TEST(ConfigItemRegistry, GeneratedTableMatchesRowList) {
  std::ifstream in(std::string(BRISVEL_SOURCE_DIR) + "/client/config/config_items.tsv");
  ASSERT_TRUE(in.is_open());
  static const std::map<std::string, ZRTC_Config_VItem_Type> kTypes = {
      {"switch", ZRTC_Config_VItem_Switch}, {"bool", ZRTC_Config_VItem_Bool}, {"integer", ZRTC_Config_VItem_Int},
      {"float", ZRTC_Config_VItem_Float},   {"string", ZRTC_Config_VItem_String}};
  std::string line;
  size_t i = 0;
  while (std::getline(in, line)) {
    // Skipped lines do not advance i, so i stays the index of the table row that the next data
    // line must equal.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string key, type, value;
    std::getline(ss, key, '\t');
    std::getline(ss, type, '\t');
    // Reads to the end of the line. A row with an empty default leaves value as the empty string
    // it was created with.
    std::getline(ss, value);
    // Stops the test before the table is indexed past its end when the list has more rows. The
    // check after the loop catches the opposite case, a table longer than the list.
    ASSERT_LT(i, kZRtcConfigRowCount);
    EXPECT_EQ(key, kZRtcConfigRows[i].key);
    EXPECT_EQ(kTypes.at(type), kZRtcConfigRows[i].type) << key;
    EXPECT_EQ(value, kZRtcConfigRows[i].defaultValue) << key;
    ++i;
  }
  EXPECT_EQ(i, kZRtcConfigRowCount);
}

// Switch and Bool need the exact text, while Int and Float need only a leading number, so "12ms"
// passes and "ms12" does not. 9223372036854775807 is the largest signed 64-bit value and still
// passes; the 20-digit number and 1e999 overflow. A type outside the enum accepts any text, even
// an empty one.
TEST(ConfigItemRegistry, CheckValueByType) {
  struct Case {
    ZRTC_Config_VItem_Type type;
    const char* value;
    bool ok;
  } cases[] = {
      {ZRTC_Config_VItem_Switch, "0", true},      {ZRTC_Config_VItem_Switch, "1", true},
      {ZRTC_Config_VItem_Switch, "true", false},  {ZRTC_Config_VItem_Switch, "01", false},
      {ZRTC_Config_VItem_Switch, "", false},      {ZRTC_Config_VItem_Bool, "true", true},
      {ZRTC_Config_VItem_Bool, "false", true},    {ZRTC_Config_VItem_Bool, "1", false},
      {ZRTC_Config_VItem_Bool, "True", false},    {ZRTC_Config_VItem_Bool, " true", false},
      {ZRTC_Config_VItem_Int, "12ms", true},      {ZRTC_Config_VItem_Int, " 7", true},
      {ZRTC_Config_VItem_Int, "-1", true},        {ZRTC_Config_VItem_Int, "12abc", true},
      {ZRTC_Config_VItem_Int, "", false},         {ZRTC_Config_VItem_Int, "ms12", false},
      {ZRTC_Config_VItem_Int, "true", false},     {ZRTC_Config_VItem_Int, "99999999999999999999", false},
      {ZRTC_Config_VItem_Int, "9223372036854775807", true},
      {ZRTC_Config_VItem_Float, "0.7", true},     {ZRTC_Config_VItem_Float, "20", true},
      {ZRTC_Config_VItem_Float, "1e3", true},     {ZRTC_Config_VItem_Float, "", false},
      {ZRTC_Config_VItem_Float, "abc", false},    {ZRTC_Config_VItem_Float, "1e999", false},
      {ZRTC_Config_VItem_String, "", true},       {ZRTC_Config_VItem_String, "anything", true},
      {static_cast<ZRTC_Config_VItem_Type>(9), "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkConfigItemValue(c.type, c.value), c.ok) << c.type << " '" << c.value << "'";
}

}  // namespace
