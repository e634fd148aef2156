/*
 * Checks the bitrate arithmetic, the split of a grant, the smoothing of link figures and the
 * widened limits. Most tests feed OnNetworkUpdate with a grant and a round trip that yields
 * parameter 100 and then call UpdateAllocation, because the getters do not change before that. The
 * expected numbers follow from the default overhead of 20000 and the 7600 allowance, so a change
 * to either constant moves nearly all of them.
 */
#include "audio/audio_fec_controller.h"

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_level.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "test/log_capture.h"

namespace webrtc {
namespace audio_fec_controller_unittest {
namespace {

constexpr int32_t kMin = 16000;
constexpr int32_t kMax = 32000;
// At fraction lost 0 this round trip asks for the parameter 100.
constexpr int64_t kRttFor100 = 1000;

// The fake clock is a fixture member, so it is in place before a test body builds its controller,
// and the hold time can be passed without waiting.
class AudioFecControllerTest : public ::testing::Test {
 protected:
  AudioFecControllerTest() { clock_.AdvanceTimeMs(100000); }
  // A controller with the limits above and E = 100 from its first grant.
  std::unique_ptr<AudioFecController> Make(int32_t mode) {
    auto controller = std::make_unique<AudioFecController>(mode);
    controller->SetBitrateConstraints(kMin, kMax);
    return controller;
  }
  rtc::ScopedTuningForTesting tuning_{{}};
  rtc::ScopedFakeClock clock_;
};

TEST_F(AudioFecControllerTest, WireBitrateOfMediaAndTheMediaThatFits) {
  std::unique_ptr<AudioFecController> controller = Make(0);
  // At parameter 100 the 32000 become 52000 with overhead, plus 59600 of FEC. The other way round,
  // 20000 + 27600 = 47600 is fixed, so 100000 leaves 52400 for media and its equal share of FEC,
  // and a budget of exactly 47600 leaves nothing.
  EXPECT_EQ(controller->GetTotalBitrate(32000, 100), 111600u);
  EXPECT_EQ(controller->GetTotalBitrate(16000, 0), 36000u);
  EXPECT_EQ(controller->GetMediaBitrate(100000, 100), 26200u);
  EXPECT_EQ(controller->GetMediaBitrate(60000, 55), 16012u);
  EXPECT_EQ(controller->GetMediaBitrate(47600, 100), 0u) << "the overhead and FEC alone fill it";
}

// `level` is what the split could afford; the parameter asked for is 100 in each case and may be
// higher.
struct SplitCase {
  const char* name;
  int32_t mode;
  int32_t grant;
  uint32_t retransmission;
  int32_t allocated;
  int32_t level;
};

class AudioFecControllerSplitTest : public AudioFecControllerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(AudioFecControllerSplitTest, SplitsTheGrantBetweenMediaAndFec) {
  const SplitCase& c = GetParam();
  std::unique_ptr<AudioFecController> controller = Make(c.mode);
  EXPECT_EQ(controller->GetAllocatedBitrate(), kMax) << "the max until the first split";
  controller->OnNetworkUpdate(c.grant, kRttFor100, 0);
  controller->UpdateAllocation(c.retransmission, 0);
  EXPECT_EQ(controller->GetFecParam(), 100);
  EXPECT_EQ(controller->GetAllocatedBitrate(), c.allocated);
  EXPECT_EQ(controller->GetFecLevel(), c.level);
  EXPECT_FALSE(controller->GetFecRetransmission());
}

// RetransmissionsTakenOutFromMode1 leaves 50000: 14000 above the needed 36000 gives 14000 * 100 /
// 43600 = 32, and the media that fits with it is 16036. RetransmissionsFillTheGrant falls back to
// 5000, less than the 36000, so the FEC goes to 0 and the minimum stays. NoGrantYet gives the
// maximum without any division.
INSTANTIATE_TEST_SUITE_P(
    Grants, AudioFecControllerSplitTest,
    ::testing::Values(SplitCase{"Ample", 0, 100000, 0, 26200, 100},
                      // 6200 would fit with the whole FEC: the minimum stays, the FEC shrinks (table row 75).
                      SplitCase{"MinimumWithLessFec", 0, 60000, 0, 16012, 55},
                      SplitCase{"MinimumWithoutFec", 0, 30000, 0, 16000, 0},
                      SplitCase{"NoGrantYet", 0, 0, 0, kMax, 100},
                      SplitCase{"RetransmissionsIgnoredInMode0", 0, 60000, 10000, 16012, 55},
                      SplitCase{"RetransmissionsTakenOutFromMode1", 1, 60000, 10000, 16036, 32},
                      SplitCase{"RetransmissionsFillTheGrant", 1, 60000, 60000, 16000, 0},
                      SplitCase{"Mode2SplitsAsMode1", 2, 60000, 10000, 16036, 32},
                      SplitCase{"Mode3WithoutMediaYet", 3, 100000, 0, 26200, 100}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(AudioFecControllerTest, Mode3MeasuresThePacketOverhead) {
  // The encoder's packets came out 30 kbps above its allocation: mode 3 makes room for that, mode 2 does not.
  for (int32_t mode : {2, 3}) {
    std::unique_ptr<AudioFecController> controller = Make(mode);
    controller->OnNetworkUpdate(100000, kRttFor100, 0);
    // With media 0 no overhead sample is taken; this call only sets the allocation that the next
    // one measures against.
    controller->UpdateAllocation(0, 0);
    ASSERT_EQ(controller->GetAllocatedBitrate(), 26200);
    // The split asks for the overhead twice. In mode 3 the sample of 30000 first gives the floor
    // of 20000 and then 25000, so 57600 is fixed and (100000 - 57600) / 2 = 21200.
    controller->UpdateAllocation(0, 26200 + 30000);
    EXPECT_EQ(controller->GetAllocatedBitrate(), mode == 3 ? 21200 : 26200) << mode;
  }
}

TEST_F(AudioFecControllerTest, GainEntersAtTheNextChangeCappedAt500InMode3) {
  for (int32_t mode : {0, 3}) {
    std::unique_ptr<AudioFecController> controller = Make(mode);
    // Set before the first network figures, so the gain is already there when the level rules
    // first choose a parameter.
    controller->SetGain(3);
    controller->OnNetworkUpdate(1000000, 100, 200);  // P 400
    controller->UpdateAllocation(0, 0);
    EXPECT_EQ(controller->GetFecParam(), mode == 3 ? 500 : 700) << mode;
  }
}

TEST_F(AudioFecControllerTest, FecRetransmissionAboveLoss25AfterSmoothing) {
  struct Case {
    std::vector<uint8_t> losses;
    bool on;
  };
  // The larger of the latest loss and the truncated average has to exceed 25. After {26, 0} the
  // average is 2.34 and the latest 0, so it is off. Four times 100 brings the average to 34.39 and
  // the closing 0 lowers it to 30.95, so it stays on.
  const Case cases[] = {{{26}, true}, {{25}, false}, {{26, 0}, false}, {{100, 100, 100, 100, 0}, true}};
  for (const Case& c : cases) {
    std::unique_ptr<AudioFecController> controller = Make(0);
    for (uint8_t loss : c.losses) controller->OnNetworkUpdate(100000, 100, loss);
    controller->UpdateAllocation(0, 0);
    EXPECT_EQ(controller->GetFecRetransmission(), c.on) << int{c.losses.back()};
  }
}

TEST_F(AudioFecControllerTest, SenderReportsLeaveTheGrantAlone) {
  std::unique_ptr<AudioFecController> controller = Make(0);
  controller->OnNetworkUpdate(100000, kRttFor100, 0);
  RtpSenderObserver* observer = controller.get();
  // Called through the observer base, which shares one override with the controller interface. Had
  // it replaced the grant with 0, the split would give the maximum of 32000 and not 26200.
  observer->OnNetWorkQuality(kRttFor100, 0);
  controller->UpdateAllocation(0, 0);
  EXPECT_EQ(controller->GetAllocatedBitrate(), 26200);
}

TEST_F(AudioFecControllerTest, MaxBelowMinIsRefusedAndTheLimitsStay) {
  test::LogCapture log(rtc::LS_WARNING);
  std::unique_ptr<AudioFecController> controller = Make(0);
  controller->SetBitrateConstraints(40000, 30000);
  EXPECT_EQ(controller->min_bitrate_bps(), kMin);
  EXPECT_EQ(controller->max_bitrate_bps(), kMax);
  EXPECT_EQ(log.Count("[AudioFecController] SetBitrateConstraints refused"), 1u);
}

TEST_F(AudioFecControllerTest, BurstLossReportsRaiseTheParameter) {
  // Has to come before Make, because the controller reads this setting once, when it is
  // constructed.
  rtc::ScopedTuningForTesting tuning({{"enable_audio_burst_loss_fec", "true"}});
  std::unique_ptr<AudioFecController> controller = Make(0);
  controller->OnNetworkUpdate(100000, kRttFor100, 0);
  controller->UpdateAllocation(0, 0);
  BurstLossReport report;
  report.before = 3;
  report.after = 2;
  for (int i = 0; i < 3; ++i) controller->OnBurstLossLength(report.ToWord());
  // Longer than the controller's hold of 10000 ms, so that the next UpdateAllocation can move the
  // parameter.
  clock_.AdvanceTimeMs(13125);
  controller->UpdateAllocation(0, 0);
  EXPECT_EQ(controller->GetFecParam(), 125);
}

// Nothing sends FEC: the level rules may ask for FEC, but the encoder keeps the grant and the limits stay usual.
TEST_F(AudioFecControllerTest, WithoutAnFecSenderNoShareIsKept) {
  // Without a sender the parameter reads 0, so 32000 plus 20000 overhead is all the maximum needs:
  // the limit is 52000, and the grant of 100000 covers the full 32000.
  for (bool sender : {true, false}) {
    SCOPED_TRACE(sender);
    auto controller = std::make_unique<AudioFecController>(0, sender);
    controller->SetBitrateConstraints(kMin, kMax);
    controller->OnNetworkUpdate(100000, kRttFor100, 0);
    controller->UpdateAllocation(0, 0);
    EXPECT_EQ(controller->GetFecParam(), sender ? 100 : 0);
    EXPECT_EQ(controller->GetAllocatedBitrate(), sender ? 26200 : kMax);
    EXPECT_EQ(controller->GetFecLevel(), sender ? 100 : 0);
    const AudioFecAllocationLimits limits = controller->WidenedLimits(kMin, kMax, 0, 0, 7);
    EXPECT_EQ(limits.max_bitrate_bps, sender ? 111600u : 52000u);
  }
}

// An `allow_max` of 0 means no cap, and a priority of 7 is the value the test passed in, handed
// back unchanged.
struct LimitsCase {
  const char* name;
  int32_t mode;
  uint32_t retransmission;
  uint32_t allow_max;
  uint32_t min;
  uint32_t max;
  int64_t priority;
};

class AudioFecControllerLimitsTest : public AudioFecControllerTest,
                                     public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(AudioFecControllerLimitsTest, WidensTheConstraintsByTheFecShare) {
  const LimitsCase& c = GetParam();
  std::unique_ptr<AudioFecController> controller = Make(c.mode);
  controller->OnNetworkUpdate(100000, kRttFor100, 0);
  controller->UpdateAllocation(0, 0);
  ASSERT_EQ(controller->GetFecParam(), 100);
  const AudioFecAllocationLimits limits = controller->WidenedLimits(kMin, kMax, c.retransmission, c.allow_max, 7);
  EXPECT_EQ(limits.min_bitrate_bps, c.min);
  EXPECT_EQ(limits.max_bitrate_bps, c.max);
  EXPECT_EQ(limits.priority_bitrate_bps, c.priority);
}

// The minimum is 36000 without FEC. From mode 2 on it gains 43600 of FEC and 10000 of
// retransmissions, 89600. The maximum of 111600 gains the retransmissions from mode 1 on. A cap of
// 30000 lies below the minimum, so the maximum is raised back to 36000.
INSTANTIATE_TEST_SUITE_P(
    Modes, AudioFecControllerLimitsTest,
    ::testing::Values(LimitsCase{"Mode0", 0, 10000, 0, 36000, 111600, 7},
                      LimitsCase{"Mode1AddsRetransmissionsToTheMax", 1, 10000, 0, 36000, 121600, 121600},
                      LimitsCase{"Mode2WidensTheMinToo", 2, 10000, 0, 89600, 121600, 121600},
                      LimitsCase{"Mode3AsMode2", 3, 10000, 0, 89600, 121600, 121600},
                      LimitsCase{"AllowMaxCaps", 0, 0, 100000, 36000, 100000, 7},
                      LimitsCase{"NeverBelowTheMin", 0, 0, 30000, 36000, 36000, 7}),
    [](const ::testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace audio_fec_controller_unittest
}  // namespace webrtc
