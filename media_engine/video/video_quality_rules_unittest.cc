// The quality controller's arithmetic, by table: the profile text, the bitrate smoothing, the clarity entries,
// the lowest layer, the temporal split and which profile a level gives.
#include "video/video_quality_rules.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/log_capture.h"

namespace webrtc {
namespace vqc {
namespace {

TEST(VideoQualityRulesTest, ProfileTableText) {
  struct Case {
    const char* text;
    ProfileTable table;
    size_t logged;
  };
  const Case cases[] = {
      {"3,720,10|5,360,20|6,180,10|8,90,10", {{3, {720, 10}}, {5, {360, 20}}, {6, {180, 10}}, {8, {90, 10}}}, 0},
      {"1,2|3,720,10", {{3, {720, 10}}}, 1},
      {"12,720,10|4,360,20", {{4, {360, 20}}}, 0},
      {"5,360,15|5,180,10", {{5, {180, 10}}}, 0},
      {"-1,90,5", {{-1, {90, 5}}}, 0},
      {"3,720,10||4,360,20", {{3, {720, 10}}, {4, {360, 20}}}, 1},  // The empty item is kept, and logged.
      {"3,720,10,1", {}, 1},
      {"", {}, 1},
      {"x,y,z", {{0, {0, 0}}}, 0},  // As atoi reads them.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log(rtc::LS_INFO);
    EXPECT_EQ(ParseProfileTable(c.text), c.table);
    EXPECT_EQ(log.Matching("[VQC] [Profile] Config Parse Failed Config:").size(), c.logged);
  }
}

TEST(VideoQualityRulesTest, BitrateSmoothing) {
  struct Case {
    int mode;
    int64_t smoothed;
    int64_t x;
    int64_t since_ms;
    int64_t result;
  };
  const Case cases[] = {
      {0, 0, 700000, 0, 700000},               // The first value.
      {0, 1000000, 600000, 100, 900000},       // A quarter of the way down.
      {0, 1000000, 1160000, 100, 1010000},     // A sixteenth up.
      {1, 900000, 600000, 100, 800000},        // A third down.
      {1, 800000, 1600000, 100, 900000},       // An eighth up.
      {1, 3000000, 1900000, 100, 1900000},     // More than 1 Mbit/s apart: at once.
      {1, 900000, 600000, 1500, 600000},       // After 1.5 s: at once.
      {0, 3000000, 1900000, 1500, 2725000},    // Mode 0 always smooths.
      {2, 800000, 0, 100, 700000},             // An eighth down.
      {2, 800000, 1600000, 100, 850000},       // A sixteenth up.
      {0, 3, 0, 100, 2},                       // 2.25 to the nearest.
      {0, 2, 0, 100, 2},                       // 1.5: halves up.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << ": " << c.smoothed << " -> " << c.x);
    EXPECT_EQ(SmoothBitrate(c.mode, c.smoothed, c.x, c.since_ms), c.result);
  }
}

TEST(VideoQualityRulesTest, ClarityEntries) {
  SimulcastStream thirty;
  thirty.maxFramerate = 30;
  thirty.minBitrate = 300;
  thirty.targetBitrate = 600;
  thirty.maxBitrate = 900;
  const std::vector<ClarityEntry> expected = {
      {25, 250, 500, 750}, {20, 200, 400, 600}, {15, 150, 300, 450}, {10, 100, 200, 300}, {5, 50, 100, 150}};
  EXPECT_EQ(ClarityList(thirty, 5), expected);
  SimulcastStream fifteen = thirty;
  fifteen.maxFramerate = 15;
  std::vector<float> rates;
  for (const ClarityEntry& entry : ClarityList(fifteen, 5)) rates.push_back(entry.framerate);
  EXPECT_EQ(rates, std::vector<float>({12, 9, 6}));
  SimulcastStream slow = thirty;
  slow.maxFramerate = 7;
  EXPECT_TRUE(ClarityList(slow, 5).empty()) << "the first step is already below the minimum";
}

TEST(VideoQualityRulesTest, MinDownGradeLayerAndTemporalSplit) {
  const int expected[] = {2, 1, 0, 0};
  for (int a = 0; a < 4; ++a) EXPECT_EQ(MinDownGradeLayer(3, a), expected[a]) << a;
  EXPECT_EQ(MinDownGradeLayer(3, -1), 0);

  struct Case {
    uint32_t kbps;
    int layers;
    std::vector<uint32_t> split;
  };
  const Case cases[] = {
      {1000, 1, {1000}}, {1000, 2, {600, 400}}, {1000, 3, {400, 200, 400}}, {1000, 4, {250, 150, 200, 400}},
      {1, 2, {1}},  // 0.6 rounds to 1: the first layer reaches it, the rest are dropped.
      {0, 3, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitOverTemporalLayers(c.kbps, c.layers), c.split) << c.kbps << " over " << c.layers;
  }
}

TEST(VideoQualityRulesTest, ProfileOfALevel) {
  const ProfileTable table = ParseProfileTable("3,720,10|5,360,20|6,180,10|8,90,10");
  VideoCodec codec;
  codec.numberOfSimulcastStreams = 3;
  const unsigned short sizes[][2] = {{320, 180}, {640, 360}, {1280, 720}};
  for (int i = 0; i < 3; ++i) {
    codec.simulcastStream[i].width = sizes[i][0];
    codec.simulcastStream[i].height = sizes[i][1];
  }
  struct Case {
    int level;
    int profile_level;  // -1: none.
    int layer;
  };
  for (const Case& c : {Case{2, -1, -1}, Case{3, 3, 2}, Case{4, 3, 2}, Case{5, 5, 1}, Case{7, 6, 0}, Case{9, 8, -1}}) {
    SCOPED_TRACE(c.level);
    const auto profile = ProfileFor(table, c.level);
    ASSERT_EQ(profile.has_value(), c.profile_level != -1);
    if (!profile) continue;
    EXPECT_EQ(profile->first, c.profile_level);
    EXPECT_EQ(ProfileLayer(codec, profile->second.resolution), c.layer);
  }
  EXPECT_EQ(ProfileFor(table, 5)->second, (Profile{360, 20}));
}

}  // namespace
}  // namespace vqc
}  // namespace webrtc
