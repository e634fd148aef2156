#include "modules/rtp_rtcp/source/audio_fec_level.h"

#include <optional>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/fake_clock.h"
#include "test/log_capture.h"

namespace webrtc {
namespace audio_fec_level_unittest {
namespace {

// Round trips and fractions lost that ask for a given parameter: fraction lost 3 (loss table 1) starts at the
// first ladder step, each round-trip step adds one.
constexpr int kLoss = 3;
constexpr int64_t kRttFor25 = 100;
constexpr int64_t kRttFor50 = 200;
constexpr int64_t kRttFor100 = 600;
constexpr int64_t kRttFor150 = 2000;

class Recorder : public AudioFecLevelControl::Listener {
 public:
  void OnFecParam(const AudioFecLevelControl::Result& result) override { results.push_back(result); }
  std::optional<AudioFecLevelControl::Result> last() const {
    return results.empty() ? std::nullopt : std::optional<AudioFecLevelControl::Result>(results.back());
  }
  std::vector<AudioFecLevelControl::Result> results;
};

uint64_t Report(uint8_t before, uint8_t after, uint16_t id = 0) {
  BurstLossReport report;
  report.ssrc = 0x1234;
  report.before = before;
  report.after = after;
  report.id = id;
  return report.ToWord();
}

struct TargetCase {
  int fraction_lost;
  int64_t rtt_ms;
  int target;
};

TEST(AudioFecLevelTest, TargetFollowsTheLossTableAndTheRoundTrip) {
  const TargetCase cases[] = {
      {0, 100, 0},     // no loss, short round trip: no FEC
      {0, 250, 25},    // the round trip alone asks for the first step
      {20, 50, 50},    // loss table 16: the first step at or above 32
      {143, 6000, 400},  // the last table entry and the largest round-trip step stay at the top
      {144, 0, 400},   // beyond the table
      {200, 0, 400},
      {255, 9000, 400},
      {kLoss, kRttFor25, 25},
      {kLoss, kRttFor150, 150},
      {kLoss, 5000, 350},  // step 10 from index 0
      {100, 0, 250},       // loss table 104: first step at or above 208
      {2, 199, 0},         // loss table 0 at the end of the first round-trip band
      {2, 200, 25},
  };
  for (const TargetCase& c : cases) {
    EXPECT_EQ(AudioFecLevelControl::TargetParam(c.rtt_ms, c.fraction_lost), c.target)
        << "loss " << c.fraction_lost << " rtt " << c.rtt_ms;
  }
}

TEST(AudioFecLevelTest, LookupTakesTheFirstRowAtOrAboveTheValue) {
  struct Case {
    float value;
    int param;  // -1: none
    int m;
    int move;
  };
  const Case cases[] = {{0, 0, 0, 1},      {0.5f, 25, 1, 4},  {25, 25, 1, 4},    {26, 50, 1, 2},
                        {55, 75, 3, 4},    {75, 75, 3, 4},    {100, 100, 1, 1},  {125, 125, 5, 4},
                        {150, 150, 3, 2},  {175, 175, 7, 4},  {200, 200, 2, 1},  {250, 250, 5, 2},
                        {300, 300, 3, 1},  {350, 350, 7, 2},  {400, 400, 4, 1},  {401, 500, 5, 1},
                        {600, 600, 6, 1},  {700, 700, 7, 1},  {700.5f, -1, 0, 0}, {1000, -1, 0, 0}};
  for (const Case& c : cases) {
    const AudioFecLevel* level = LookupAudioFecLevel(c.value);
    if (c.param < 0) {
      EXPECT_EQ(level, nullptr) << c.value;
      continue;
    }
    ASSERT_NE(level, nullptr) << c.value;
    EXPECT_EQ(level->param, c.param) << c.value;
    EXPECT_EQ(level->m, c.m) << c.value;
    EXPECT_EQ(level->move, c.move) << c.value;
  }
}

TEST(AudioFecLevelTest, ReportWordCarriesItsFields) {
  BurstLossReport report;
  report.ssrc = 1;
  report.id = 1;
  report.before = 3;
  report.after = 1;
  EXPECT_EQ(report.ToWord(), 0x0001'01'03'00000001ull);
  const BurstLossReport back = BurstLossReport::FromWord(0xBEEF'22'11'CAFEF00Dull);
  EXPECT_EQ(back.ssrc, 0xCAFEF00Du);
  EXPECT_EQ(back.before, 0x11);
  EXPECT_EQ(back.after, 0x22);
  EXPECT_EQ(back.id, 0xBEEF);
}

// A decrease waits out the hold: the sender holds 30 s, the controller 10 s.
class AudioFecLevelHoldTest : public ::testing::TestWithParam<int64_t> {
 protected:
  AudioFecLevelHoldTest() { clock_.AdvanceTimeMs(100000); }
  rtc::ScopedFakeClock clock_;
  Recorder recorder_;
};

TEST_P(AudioFecLevelHoldTest, SmallDecreaseRestartsTheHoldLargeOneWaitsItOut) {
  const int64_t hold = GetParam();
  AudioFecLevelControl level({hold, 700, false}, &recorder_);
  level.OnNetworkQuality(kRttFor150, kLoss);
  ASSERT_EQ(level.param(), 150);

  // 100 is within 50 of 150: held, and the hold starts again.
  clock_.AdvanceTimeMs(5000);
  level.OnNetworkQuality(kRttFor100, kLoss);
  EXPECT_EQ(level.param(), 150);
  // 50 is further down: held without a restart, so it is taken one hold after the restart, not before.
  clock_.AdvanceTimeMs(hold);
  level.OnNetworkQuality(kRttFor50, kLoss);
  EXPECT_EQ(level.param(), 150);
  clock_.AdvanceTimeMs(1);
  level.OnNetworkQuality(kRttFor50, kLoss);
  EXPECT_EQ(level.param(), 50);
  ASSERT_TRUE(recorder_.last());
  EXPECT_EQ(recorder_.last()->level->m, 1);
  EXPECT_EQ(recorder_.last()->level->move, 2);
}

TEST_P(AudioFecLevelHoldTest, LargeDecreaseIsTakenOneHoldAfterTheRise) {
  const int64_t hold = GetParam();
  AudioFecLevelControl level({hold, 700, false}, &recorder_);
  level.OnNetworkQuality(kRttFor150, kLoss);
  clock_.AdvanceTimeMs(hold);
  level.OnNetworkQuality(kRttFor50, kLoss);
  EXPECT_EQ(level.param(), 150);
  clock_.AdvanceTimeMs(1);
  level.OnNetworkQuality(kRttFor50, kLoss);
  EXPECT_EQ(level.param(), 50);
  // A rise is never held.
  level.OnNetworkQuality(kRttFor150, kLoss);
  EXPECT_EQ(level.param(), 150);
}

INSTANTIATE_TEST_SUITE_P(SenderAndController, AudioFecLevelHoldTest, ::testing::Values(30000, 10000));

TEST(AudioFecLevelTest, GainAddsAHundredPerCountUpToTheCap) {
  rtc::ScopedFakeClock clock;
  struct Case {
    int fraction_lost;
    int64_t rtt_ms;
    int gain;
    int max_param;
    int value;
    int m;
    int move;
  };
  const Case cases[] = {
      {0, 1000, 2, 700, 300, 3, 1},  // P 100
      {200, 0, 3, 700, 700, 7, 1},   // P 400
      {200, 0, 3, 500, 500, 5, 1},   // the controller's mode 3
      {0, 1000, 0, 700, 100, 1, 1},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    AudioFecLevelControl level({30000, c.max_param, false}, &recorder);
    level.SetGain(c.gain, /*apply=*/false);
    EXPECT_TRUE(recorder.results.empty()) << "a stored gain waits for the next change";
    level.OnNetworkQuality(c.rtt_ms, c.fraction_lost);
    ASSERT_TRUE(recorder.last());
    EXPECT_EQ(recorder.last()->value, c.value);
    EXPECT_EQ(recorder.last()->level->m, c.m);
    EXPECT_EQ(recorder.last()->level->move, c.move);
  }
  // Applied at once, the gain recomputes without a network change.
  Recorder recorder;
  AudioFecLevelControl level({30000, 700, false}, &recorder);
  level.OnNetworkQuality(1000, 0);
  level.SetGain(1, /*apply=*/true);
  ASSERT_TRUE(recorder.last());
  EXPECT_EQ(recorder.last()->value, 200);
  EXPECT_EQ(recorder.last()->gain, 1);
}

TEST(AudioFecLevelTest, AdjustedDeltaMovesToTheNearestLadderStepNoFurtherThan300) {
  struct Case {
    int param;
    int delta;
    int result;
  };
  const Case cases[] = {
      {100, 0, 0},   {100, 30, 25},  {150, 75, 50},  // 225 ties between 200 and 250: the lower
      {200, 25, 0},  {280, 50, 20},  {300, 100, 0},  {0, -10, 0},  {350, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioFecLevelControl::AdjustFecParamDelta(c.param, c.delta), c.result) << c.param << "+" << c.delta;
  }
}

// The burst-loss delta: three reports, evaluated no sooner than 13125 ms after the last delta change.
class AudioFecBurstLossTest : public ::testing::Test {
 protected:
  AudioFecBurstLossTest() { clock_.AdvanceTimeMs(100000); }
  // A level at `param` (from fraction lost 0), with the burst-loss switch on.
  void Start(int64_t rtt_ms) {
    level_.emplace(AudioFecLevelControl::Settings{30000, 700, true}, &recorder_);
    level_->OnNetworkQuality(rtt_ms, 0);
  }
  void Evaluate(int64_t rtt_ms) { level_->OnNetworkQuality(rtt_ms, 0); }
  // From P 100: three reports of bursts FEC did not repair, one interval later D 25.
  void RaiseDelta() {
    Start(1000);
    for (int i = 0; i < 3; ++i) level_->OnBurstLossReport(Report(4, 3));
    clock_.AdvanceTimeMs(13125);
    Evaluate(1000);
    ASSERT_EQ(level_->delta(), 25);
  }

  rtc::ScopedFakeClock clock_;
  Recorder recorder_;
  std::optional<AudioFecLevelControl> level_;
};

TEST_F(AudioFecBurstLossTest, BurstsFecLeftUnrepairedRaiseTheDeltaOneStep) {
  struct Case {
    const char* name;
    int64_t rtt_ms;  // the parameter it gives at fraction lost 0
    std::vector<std::pair<uint8_t, uint8_t>> reports;
    int delta;
  };
  const Case cases[] = {
      {"OneStepUp", 1000 /* 100 */, {{3, 2}, {2, 0}, {0, 0}}, 25},
      {"RepairedBurstsLeaveIt", 1000, {{3, 1}, {2, 0}, {4, 1}}, 0},
      {"FewerThanThreeWait", 1000, {{3, 2}, {3, 2}}, 0},
      {"AnInvalidReportDoesNotCount", 1000, {{3, 2}, {1, 2}, {3, 2}}, 0},
      {"OnlyTheLastThreeCount", 1000, {{0, 0}, {0, 0}, {0, 0}, {5, 3}}, 25},
      {"CappedAt300", 5000 /* 300 */, {{9, 9}, {9, 9}, {9, 9}}, 0},
      {"FromAnotherParameter", 2000 /* 125 */, {{0, 0}, {5, 2}, {0, 0}}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.rtt_ms);
    const int param = level_->param();
    uint16_t id = 0;
    for (const auto& [before, after] : c.reports) level_->OnBurstLossReport(Report(before, after, id++));
    clock_.AdvanceTimeMs(13124);
    Evaluate(c.rtt_ms);
    EXPECT_EQ(level_->delta(), 0) << "too soon";
    clock_.AdvanceTimeMs(1);
    Evaluate(c.rtt_ms);
    EXPECT_EQ(level_->delta(), c.delta);
    ASSERT_TRUE(recorder_.last());
    EXPECT_EQ(recorder_.last()->value, param + c.delta);
  }
}

TEST_F(AudioFecBurstLossTest, InvalidReportIsLoggedAndDropped) {
  test::LogCapture log(rtc::LS_WARNING);
  Start(1000);
  level_->OnBurstLossReport(Report(1, 2, 7));
  EXPECT_EQ(log.Count("invalid burst_loss_length : burst_loss_length_before(1) is less than "
                      "burst_loss_length_after(2), and drop it whose id is 7"),
            1u);
}

TEST_F(AudioFecBurstLossTest, DeltaFallsBackAfterBurstsStop) {
  RaiseDelta();
  // Reports without any loss take it back once the next interval has passed.
  for (int i = 0; i < 3; ++i) level_->OnBurstLossReport(Report(0, 0));
  clock_.AdvanceTimeMs(13125);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 0);
  EXPECT_EQ(recorder_.last()->value, 100);
}

TEST_F(AudioFecBurstLossTest, DeltaReturnsToZeroWhenReportsStopFor45Seconds) {
  RaiseDelta();
  clock_.AdvanceTimeMs(45000 - 13125 - 1);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 25);
  clock_.AdvanceTimeMs(1);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 0);
  EXPECT_EQ(recorder_.last()->value, 100);
}

TEST_F(AudioFecBurstLossTest, ReportAfterLongSilenceResetsTheDelta) {
  RaiseDelta();
  // Silence, then a report: the old reports are gone; the next evaluation after the interval resets.
  clock_.AdvanceTimeMs(45000);
  level_->OnBurstLossReport(Report(4, 3));
  clock_.AdvanceTimeMs(13125);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 0);
  // Two new reports are not enough to raise it again.
  level_->OnBurstLossReport(Report(4, 3));
  clock_.AdvanceTimeMs(13125);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 0);
}

TEST_F(AudioFecBurstLossTest, WithTheSwitchOffReportsChangeNothing) {
  level_.emplace(AudioFecLevelControl::Settings{30000, 700, false}, &recorder_);
  level_->OnNetworkQuality(1000, 0);
  for (int i = 0; i < 3; ++i) level_->OnBurstLossReport(Report(9, 9));
  clock_.AdvanceTimeMs(20000);
  Evaluate(1000);
  EXPECT_EQ(level_->delta(), 0);
  EXPECT_EQ(recorder_.last()->value, 100);
}

}  // namespace
}  // namespace audio_fec_level_unittest
}  // namespace webrtc
