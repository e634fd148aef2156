/*
 * Pins the engine's layer, bitrate, strategy and damping rules to worked numbers. Most tests are
 * tables of inputs and expected results walked by one loop, with the inputs streamed so that a
 * failing row names itself. Rules that keep state (decision spacing, oscillation, loss window) are
 * instead driven through a sequence on one object, where a later expectation depends on the calls
 * before it. Time is passed in as plain numbers, so no test waits on a clock, and boundaries can
 * be probed one millisecond apart.
 */
#include "video/mas_engine_rules.h"

#include <limits>

#include "gtest/gtest.h"

namespace webrtc {
namespace mas_engine_rules_unittest {

// Layer 2 is left out, so a step from 3 has to skip to 1; a rule that merely subtracted one would
// give 2 and fail.
const MasValidLayers kDefaultLayers{{0, 1, 3}, 0};

// The max_down floor and a backup may land on a layer outside the valid list: 3 less a max_down of
// 1 gives 2, and a backup goes straight to user layer 2. An unsubscribe leaves the layer as it is.
TEST(MasEngineRules, LayerSteps) {
  struct Case {
    MasDecision decision;
    int32_t bwe, user, max_down;
    MasValidLayers valid;
    int32_t next;
  } cases[] = {
      {MasDecision::kDonwgradeLayer, 3, 3, 4, kDefaultLayers, 1},
      {MasDecision::kDonwgradeLayer, 1, 3, 4, kDefaultLayers, 0},
      {MasDecision::kDonwgradeLayer, 0, 3, 4, kDefaultLayers, 0},
      {MasDecision::kDonwgradeLayer, 3, 3, 1, kDefaultLayers, 2},  // floor: user layer less max_down
      {MasDecision::kUpgradeLayer, 1, 3, 4, kDefaultLayers, 3},
      {MasDecision::kUpgradeLayer, 0, 3, 4, kDefaultLayers, 1},
      {MasDecision::kUpgradeLayer, 0, 1, 4, kDefaultLayers, 1},
      {MasDecision::kUpgradeLayer, 3, 1, 4, kDefaultLayers, 1},  // above the user's layer: back to it
      {MasDecision::kUpgradeLayer, 1, 3, 4, MasValidLayers{{1, 3}, 1}, 3},
      {MasDecision::kBackUp, 0, 2, 4, kDefaultLayers, 2},
      {MasDecision::kUnsubscribe, 1, 3, 4, kDefaultLayers, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasNextLayer(c.decision, c.bwe, c.user, c.valid, c.max_down), c.next)
        << MasDecisionName(static_cast<int>(c.decision)) << " from " << c.bwe << " user " << c.user;
  }
}

// Stricter than the step itself: from 3 with max_down 1, MasNextLayer stops at the floor of 2,
// while this check refuses because the next valid layer, 1, lies below that floor.
TEST(MasEngineRules, StepDownAllowed) {
  struct Case {
    int32_t bwe, user, max_down;
    MasValidLayers valid;
    bool allowed;
  } cases[] = {
      {3, 3, 4, kDefaultLayers, true},
      {0, 3, 4, kDefaultLayers, false},                    // already at the lowest valid layer
      {3, 3, 1, kDefaultLayers, false},                    // the next valid layer down is 1: two below the user's
      {3, 3, 1, MasValidLayers{{0, 2, 3}, 0}, true},       // the next is 2
      {1, 1, 4, MasValidLayers{{1, 3}, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasLayerStepDownAllowed(c.bwe, c.user, c.valid, c.max_down), c.allowed) << c.bwe << "/" << c.user;
  }
}

TEST(MasEngineRules, LayerBitrateBounds) {
  const std::vector<uint32_t> profile{100000, 200000, 550000, 1100000};
  // Current layer 1, lowest 0, source 300 kbit/s, target layer 3.
  const uint32_t scaled = MasScaledSourceBitrate(300000, 3, 1, 0);
  // Layers are counted inclusively from the lowest: the target has 3 - 0 + 1 = 4, the current one
  // 1 - 0 + 1 = 2, so 300000 * 4 / 2 = 600000.
  EXPECT_EQ(scaled, 600000u);
  const uint32_t nominal = MasNominalBitrate(profile, 3);
  // With no report, the lower bound of 1100000 wins over the scaled 600000.
  EXPECT_EQ(MasLayerBitrate(scaled, 0, nominal, nominal), 1100000u);
  EXPECT_EQ(MasLayerBitrate(scaled, MasReportedLayerBitrate(2000000, 0), nominal, nominal), 2400000u);
  // The report grows to 9000000 * 6 / 5 = 10800000, above the cap of 6 * 1100000 = 6600000.
  EXPECT_EQ(MasLayerBitrate(scaled, MasReportedLayerBitrate(9000000, 0), nominal, nominal), 6600000u);
  // Current layer -1 counts as -1 - 0 + 1 = 0 layers, which would otherwise be the divisor.
  EXPECT_EQ(MasScaledSourceBitrate(300000, 3, -1, 0), 0u);  // no layers to scale from
  EXPECT_EQ(MasNominalBitrate(profile, 7), 1100000u);
  EXPECT_EQ(MasNominalBitrate(profile, -1), 100000u);
}

// The loss is a fraction of 255, so the growth is 255 / (255 - loss). At 20000000 and loss 255 the
// product is already 5100000000, past the uint32 range, which is why the result has to saturate.
TEST(MasEngineRules, ReportedLayerBitrate) {
  const uint32_t kMax = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint32_t reported;
    uint8_t fraction_loss;
    uint32_t expected;
  } cases[] = {
      {1000000, 0, 1200000},
      {1000000, 128, 2409448},  // 1000000 * 255 / 127 = 2007874, then * 6 / 5
      {1000000, 255, 306000000},  // every packet lost: the divisor is 1
      {20000000, 255, kMax},
      {kMax, 0, kMax},          // saturates instead of wrapping
      {0, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasReportedLayerBitrate(c.reported, c.fraction_loss), c.expected)
        << c.reported << " loss " << int{c.fraction_loss};
  }
}

// A loss p calls for redundancy p / (1 - p): 20 % gives 0.2 / 0.8 = 0.25, hence 625000, unless the
// red ratio is larger. The caps keep the divisor off zero: 85 % leaves 0.15 and 100000 / 0.15 =
// 666666, and for audio 80 % leaves 0.2 and 40000 / 0.2 = 200000.
TEST(MasEngineRules, SourceAndAudioBitrates) {
  EXPECT_EQ(MasSourceBitrate(500000, 0.0, 0.0), 500000u);
  EXPECT_EQ(MasSourceBitrate(500000, 0.5, 20.0), 750000u);  // red ratio above the loss's 0.25
  EXPECT_EQ(MasSourceBitrate(500000, 0.1, 20.0), 625000u);
  EXPECT_EQ(MasSourceBitrate(100000, 0.0, 99.0), 666666u);  // loss capped at 85 %
  EXPECT_EQ(MasAudioUnavoidableBitrate(40000, 0.0), 40000u);
  EXPECT_EQ(MasAudioUnavoidableBitrate(40000, 50.0), 80000u);
  EXPECT_EQ(MasAudioUnavoidableBitrate(40000, 33.0), 59701u);  // floating point, not integer percent steps
  EXPECT_EQ(MasAudioUnavoidableBitrate(40000, 100.0), 200000u);
}

// The 80000 replacement comes before the comparison with the receive-side sum, and the scale is
// applied last, so it lowers the replacement as well: 80000 * 0.5 = 40000.
TEST(MasEngineRules, FinalBandwidthEstimate) {
  struct Case {
    uint32_t send_side;
    uint64_t receive_side_sum;
    float scale;
    uint32_t expected;
  } cases[] = {
      {0, 0, 1.0f, 80000},  // no controller
      {0, 0, 0.5f, 40000},
      {300000, 0, 1.0f, 80000},  // at the minimum: not trusted
      {300001, 0, 1.0f, 300001},
      {1000000, 1500000, 1.0f, 1500000},
      {2000000, 1000000, 0.75f, 1500000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasFinalBandwidthEstimate(c.send_side, c.receive_side_sum, 300000, c.scale), c.expected)
        << c.send_side << " " << c.receive_side_sum;
  }
}

TEST(MasEngineRules, ManagerWideSpacing) {
  // Far from 0, where both last-decision times start, so the first decision in each direction is
  // not held back by them.
  const int64_t t0 = 1000000;
  {
    MasDecisionSpacing spacing(2500, 300);
    EXPECT_TRUE(spacing.Admit(MasDecision::kUpgradeLayer, t0));
    EXPECT_FALSE(spacing.Admit(MasDecision::kResubscribe, t0 + 300));  // within 2500 / 8 = 312 ms
    EXPECT_TRUE(spacing.Admit(MasDecision::kDonwgradeLayer, t0 + 300));  // the other direction has its own
  }
  {
    MasDecisionSpacing spacing(2500, 300);
    EXPECT_TRUE(spacing.Admit(MasDecision::kUpgradeLayer, t0));
    // 320 ms is more than the 312 ms upgrade spacing. The downgrade interval is used undivided, as
    // the 300 ms boundary below shows.
    EXPECT_TRUE(spacing.Admit(MasDecision::kUpgradeLayer, t0 + 320));
    EXPECT_TRUE(spacing.Admit(MasDecision::kUnsubscribe, t0 + 320));
    EXPECT_FALSE(spacing.Admit(MasDecision::kDonwgradeLayer, t0 + 620));  // 300 ms is not more than 300
    // Passes at 301 ms after the unsubscribe only because the refused attempt one millisecond
    // earlier was not recorded.
    EXPECT_TRUE(spacing.Admit(MasDecision::kDonwgradeLayer, t0 + 621));
    // A backup is not spaced in either direction: it comes 1 ms after a downgrade and 302 ms after
    // the last upgrade, within both spacings.
    EXPECT_TRUE(spacing.Admit(MasDecision::kBackUp, t0 + 622));
  }
}

TEST(MasEngineRules, OscillationGrowsAndDecays) {
  MasOscillationTracker osc(6500, 60000, 2.0f);
  int64_t now = 1000000;
  EXPECT_TRUE(osc.UpgradeAllowed(now));
  // With nothing to decay, the interval stays at its minimum.
  osc.Decay(now);
  EXPECT_EQ(osc.interval_ms(), 6500);

  const int64_t first_upgrade = now;
  osc.OnDecision(MasDecision::kUpgradeLayer, now);
  now += 1000;
  osc.OnDecision(MasDecision::kDonwgradeLayer, now);
  EXPECT_TRUE(osc.oscillating());
  EXPECT_EQ(osc.interval_ms(), 13000);
  // The wait is counted from the degrade, at which `now` still stands, whereas the stable period
  // below is counted from the upgrade.
  EXPECT_FALSE(osc.UpgradeAllowed(now + 12999));
  EXPECT_TRUE(osc.UpgradeAllowed(now + 13000));

  // Stable for twice the interval since the upgrade: back to the minimum, oscillation over.
  osc.Decay(first_upgrade + 25999);
  EXPECT_EQ(osc.interval_ms(), 13000);
  osc.Decay(first_upgrade + 26000);
  EXPECT_EQ(osc.interval_ms(), 6500);
  EXPECT_FALSE(osc.oscillating());
}

TEST(MasEngineRules, OscillationReachesTheCeilingAndHalvesBack) {
  MasOscillationTracker osc(6500, 60000, 2.0f);
  int64_t now = 1000000;
  // Doubling 52000 would give 104000, so the fourth round stops at the maximum of 60000 and the
  // fifth stays there.
  const int64_t expected[] = {13000, 26000, 52000, 60000, 60000};
  for (int64_t interval : expected) {
    // OnDecision records what it is told without consulting UpgradeAllowed, so these upgrades
    // count although they come 1000 ms after a degrade.
    osc.OnDecision(MasDecision::kResubscribe, now);
    now += 1000;
    osc.OnDecision(MasDecision::kUnsubscribe, now);
    EXPECT_EQ(osc.interval_ms(), interval);
    now += 1000;
  }
  // The stable period began at the first upgrade; each decay halves once.
  osc.Decay(now + 120000);
  // 130000 ms have passed since the first upgrade, more than twice 60000. The halving starts a new
  // stable period at the time of this call, so the next one needs 2 * 30000 = 60000 ms from here.
  EXPECT_EQ(osc.interval_ms(), 30000);
  EXPECT_TRUE(osc.oscillating());
  osc.Decay(now + 120000 + 59999);
  EXPECT_EQ(osc.interval_ms(), 30000);
  osc.Decay(now + 120000 + 60000);
  EXPECT_EQ(osc.interval_ms(), 15000);
  osc.Decay(now + 120000 + 90000);
  EXPECT_EQ(osc.interval_ms(), 7500);
  osc.Decay(now + 120000 + 105000);
  // Half of 7500 is 3750, which is raised to the minimum of 6500, and reaching the minimum ends
  // the oscillation.
  EXPECT_EQ(osc.interval_ms(), 6500);
  EXPECT_FALSE(osc.oscillating());
}

TEST(MasEngineRules, SlowDegradeIsNoOscillation) {
  MasOscillationTracker osc(6500, 60000, 2.0f);
  osc.OnDecision(MasDecision::kUpgradeLayer, 1000000);
  osc.OnDecision(MasDecision::kDonwgradeLayer, 1000000 + 13000);  // not within 2 x 6500
  EXPECT_FALSE(osc.oscillating());
  EXPECT_EQ(osc.interval_ms(), 6500);
  // A degrade without any upgrade before it is none either.
  MasOscillationTracker fresh(6500, 60000, 2.0f);
  // The clock value is small on purpose of the check: a missing upgrade taken for one at time 0
  // would lie within 13000 ms and count as oscillation. The degrade still starts the wait, so an
  // upgrade at 6 is refused.
  fresh.OnDecision(MasDecision::kUnsubscribe, 5);
  EXPECT_FALSE(fresh.oscillating());
  EXPECT_FALSE(fresh.UpgradeAllowed(6));
}

}  // namespace mas_engine_rules_unittest
}  // namespace webrtc

namespace webrtc {
namespace mas_engine_rules_unittest {

// Damage is weighed first and outranks confidence and idealized streams. Without damage, idealized
// streams end the choice, then confidence permits active recovery even during overuse, and only
// then does overuse decide between holding and recovering.
TEST(MasEngineRules, StrategyUnderDamageAndOveruse) {
  using S = MasStrategy;
  using W = MasCandidateWalk;
  struct Case {
    const char* name;
    MasPassFindings f;
    S strategy;
    W walk;
  } cases[] = {
      {"nothing to do", {false, false, true, false, 0, 0}, S::kInactive, W::kNone},
      {"damaged audio, overuse 1 pass", {true, false, false, true, 1, 0}, S::kHold, W::kNone},
      {"damaged audio, overuse 2 passes", {true, false, false, true, 2, 0}, S::kHold, W::kNone},
      {"damaged audio, overuse 3 passes", {true, false, false, true, 3, 0}, S::kBackoff, W::kDegrade},
      {"damaged screen, overuse 3 passes", {false, true, true, true, 3, 0}, S::kBackoff, W::kDegrade},
      {"damaged audio, no overuse", {true, false, false, false, 0, 9}, S::kHold, W::kNone},
      {"overuse without damage only holds", {false, false, false, true, 5, 0}, S::kHold, W::kNone},
      {"spare bitrate, a stream below its layer", {false, false, false, false, 0, 0}, S::kRecover, W::kRecover},
      {"confident for 9 passes", {false, false, false, true, 5, 9}, S::kActiveRecover, W::kActiveRecover},
      {"confident for 8 passes", {false, false, false, false, 0, 8}, S::kRecover, W::kRecover},
      {"confident but every stream idealized", {false, false, true, false, 0, 20}, S::kInactive, W::kNone},
  };
  for (const Case& c : cases) {
    // Both thresholds must be exceeded, not just met: 2 overusing passes still hold and 3 back
    // off, 8 confident passes are too few and 9 suffice.
    MasStrategyChoice choice = MasChooseStrategy(c.f, 2, 8);
    EXPECT_EQ(choice.strategy, c.strategy) << c.name << ": " << MasStrategyName(static_cast<int>(choice.strategy));
    EXPECT_EQ(choice.walk, c.walk) << c.name;
    // Depends on the pass count alone, so it is also true in rows that hold or recover actively.
    EXPECT_EQ(choice.truly_overusing, c.f.overusing_passes > 2) << c.name;
  }
}

TEST(MasEngineRules, AudioHealth) {
  struct Case {
    double block, speech_expand, expand, preemptive;
    bool damaged;
  } cases[] = {
      {0.0, 0.0, 0.0, 0.0, false}, {0.6, 0.0, 0.0, 0.0, true},  {0.5, 0.0, 0.0, 0.0, false},
      {0.0, 0.16, 0.0, 0.0, true}, {0.0, 0.0, 0.151, 0.0, true}, {0.0, 0.0, 0.15, 0.0, false},
      {0.0, 0.0, 0.0, 0.2, true},
  };
  for (const Case& c : cases) {
    // The block ratio is compared as a percentage, the three rates only after conversion: 0.151 is
    // 15.1 % and exceeds 15, while 0.15 does not. One measure over its threshold is enough.
    EXPECT_EQ(MasAudioDamaged(c.block, c.speech_expand, c.expand, c.preemptive, 0.5f, 15.0f), c.damaged)
        << c.block << " " << c.speech_expand << " " << c.expand << " " << c.preemptive;
  }
  EXPECT_FALSE(MasRecoveryConfident(0, 0.0, 500, 45.0f));  // no RTT samples
  EXPECT_TRUE(MasRecoveryConfident(120, 45.0, 500, 45.0f));
  EXPECT_FALSE(MasRecoveryConfident(501, 0.0, 500, 45.0f));
  EXPECT_FALSE(MasRecoveryConfident(120, 45.5, 500, 45.0f));
}

// Ten passes of 500 ms fill the window. The order matters: a pass reads first and calls OnPassDone
// last, so the restart shows at the first read of the eleventh pass.
TEST(MasEngineRules, LossWindowRestartsEveryFiveSeconds) {
  MasLossWindow window(500);
  for (int pass = 0; pass < 10; ++pass) {
    EXPECT_FALSE(window.ReadRestarts()) << pass;
    window.OnPassDone();
  }
  EXPECT_EQ(window.window_ms(), 5000);
  EXPECT_TRUE(window.ReadRestarts());
  EXPECT_FALSE(window.ReadRestarts());  // the same pass reads a fresh window
  EXPECT_EQ(window.window_ms(), 0);
}

}  // namespace mas_engine_rules_unittest
}  // namespace webrtc

namespace webrtc {
namespace mas_engine_rules_unittest {

// The screen flag is tested before the stream count, since a lone share must not become the main
// view.
TEST(MasEngineRules, ViewTypes) {
  using V = MasViewType;
  struct Case {
    bool screen;
    size_t count;
    int32_t first, last, own;
    V view;
  } cases[] = {
      {true, 1, 9, 9, 9, V::kScreenView}, {false, 1, 3, 3, 3, V::kMainView}, {false, 3, 1, 1, 1, V::kEqualView},
      {false, 3, 1, 3, 1, V::kSideView},  {false, 3, 1, 3, 3, V::kMainView},
      {false, 3, 1, 9, 3, V::kSideView},  // while a screen is shared every camera is a side view
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MasComputeViewType(c.screen, c.count, c.first, c.last, c.own), c.view)
        << c.count << " " << c.first << " " << c.last << " " << c.own;
  }
}

TEST(MasEngineRules, PerfCapsAndMutesByLevelAndView) {
  MasPerfProfile profile;
  // Traced for level 9: a side view takes the second pair, 0,1, as its cap and the second of the
  // four trailing flags, 1, as its mute; the main view takes the first pair, 1,2, and the first
  // flag, 0.
  ParseMasPerfProfile("7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0",
                      &profile);
  using V = MasViewType;
  struct Case {
    bool enabled;
    int level;
    V view;
    MasLayerPair cap;
    bool muted;
  } cases[] = {
      {false, 10, V::kMainView, {3, 3}, false},  // not enabled
      {true, 6, V::kSideView, {3, 3}, false},    // below the activation level
      {true, 7, V::kMainView, {3, 2}, false},   {true, 7, V::kSideView, {0, 2}, false},
      {true, 8, V::kEqualView, {0, 2}, false},  {true, 9, V::kSideView, {0, 1}, true},
      {true, 9, V::kMainView, {1, 2}, false},   {true, 10, V::kEqualView, {0, 1}, true},
      {true, 10, V::kScreenView, {3, 3}, false},  // a share is never capped or muted by the default
      {true, 42, V::kMainView, {0, 1}, true},     // a level beyond the table reads its last entry
  };
  for (const Case& c : cases) {
    const bool in_force = MasPerfProfileInForce(c.enabled, c.level, 7);
    EXPECT_EQ(MasPerfPreferLayer(profile, in_force, c.level, c.view), c.cap)
        << c.level << " " << MasViewTypeName(static_cast<int>(c.view));
    EXPECT_EQ(MasPerfMuted(profile, in_force, c.level, c.view), c.muted) << c.level;
  }
}

}  // namespace mas_engine_rules_unittest
}  // namespace webrtc
