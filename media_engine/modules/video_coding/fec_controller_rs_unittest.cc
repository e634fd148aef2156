/*
 * Checks the controller through what its callback receives, what UpdateFecRates returns and which
 * rates it remembers. The Controller fixture ties together a tuning override, a simulated clock, a
 * recording callback and the controller, so a test sets the limit, sends a loss report, moves the
 * clock and compares. The expected rates follow from the tables by integer truncation. Table
 * lookups and burst lengths are also tested directly, without a controller.
 */
#include "modules/video_coding/fec_controller_rs.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace fec_controller_rs_unittest {
namespace {

// Keeps a copy of the last parameters and reports the sent amounts a test has preset, which drive
// the measured overhead.
class Callback : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key, uint32_t* video,
                        uint32_t* nack, uint32_t* fec) override {
    last_delta = *delta;
    last_key = *key;
    *video = sent_video;
    *nack = sent_nack;
    *fec = sent_fec;
    ++calls;
    return 0;
  }
  FecProtectionParams last_delta, last_key;
  uint32_t sent_video = 0, sent_nack = 0, sent_fec = 0;
  int calls = 0;
};

// Member order matters: the controller reads the tuning in its constructor and keeps pointers to
// the clock and the callback, so it is declared last and destroyed first.
struct Controller {
  // The clock must not start at 0, because the controller takes a last change time of 0 to mean
  // that no rates have been taken yet.
  explicit Controller(int mode, bool collect = true)
      : tuning({{"enable_video_fec_optimize", std::to_string(mode)},
                {"enable_collect_burst_loss_len", collect ? "1" : "0"}}),
        clock(100000000),
        controller(std::make_unique<FecControllerRS>(&clock, nullptr)) {
    controller->SetProtectionCallback(&callback);
  }
  // (delta, key) after an update.
  std::pair<int, int> Update(uint8_t loss, int64_t rtt, std::vector<bool> mask = {}) {
    // The returned pair is what the callback was given, which can differ from the remembered
    // rates.
    controller->UpdateFecRates(1000000, 30, loss, std::move(mask), rtt);
    return {callback.last_delta.fec_rate, callback.last_key.fec_rate};
  }
  rtc::ScopedTuningForTesting tuning;
  SimulatedClock clock;
  Callback callback;
  std::unique_ptr<FecControllerRS> controller;
};

// The cases sit on the edges: round trips of 50, 100, 150 and 151 ms, the last entry of a table
// and the first value past it (158 and 159), and the ends of runs (25 and 26, 11 and 12).
TEST(FecControllerRSTest, TableLookups) {
  struct Case {
    bool second_set;
    int64_t rtt;
    int loss;
    int rate;
  } cases[] = {
      {false, 40, 30, 4},    {false, 200, 200, 200}, {false, 200, 131, 196}, {false, 120, 135, 197},
      {false, 80, 1, 0},     {false, 80, 144, 194},  {false, -5, 158, 197},  {false, 50, 159, 200},
      {false, 150, 1, 1},    {false, 151, 1, 4},     {false, 100, 4, 1},     {false, 40, 0, 0},
      {true, 80, 40, 33},    {true, 200, 25, 33},    {true, 200, 26, 50},    {true, 120, 76, 100},
      {true, 30, 11, 16},    {true, 30, 12, 20},     {true, 60, 101, 100},   {true, 10, 0, 0},
  };
  for (const Case& c : cases) {
    const int rate = c.second_set ? FecControllerRS::SecondSetRate(c.rtt, c.loss)
                                  : FecControllerRS::FirstSetRate(c.rtt, c.loss);
    EXPECT_EQ(rate, c.rate) << (c.second_set ? "second" : "first") << " rtt " << c.rtt << " loss " << c.loss;
  }
}

// For mode 0, loss 30 and 40 ms, the table gives 4, so delta = 4 * 255 / 100 = 10 and key = 20.
// Mode 2 with loss 40 at 80 ms reads 33 and gives 84 and 126.
TEST(FecControllerRSTest, RatesFromTheTables) {
  struct Case {
    int mode;
    uint8_t loss;
    int64_t rtt;
    float limit;
    int delta, key;
  } cases[] = {
      {0, 30, 40, 100, 10, 20},
      {0, 200, 200, 100, 510, 1020},
      {2, 40, 80, 100, 84, 126},
      {0, 0, 80, 100, 0, 0},
      {2, 0, 80, 100, 0, 0},
      // Limit 50 of r = 40 (first set, table 0, fraction lost 31): f = 20.
      {0, 31, 200, 50, 51, 102},
  };
  for (const Case& c : cases) {
    // A new controller per case keeps the hold and the smoothed values of one case out of the
    // next.
    Controller f(c.mode);
    f.controller->UpdateRedundancyRate(c.limit);
    EXPECT_EQ(f.Update(c.loss, c.rtt), std::make_pair(c.delta, c.key)) << "mode " << c.mode << " loss " << int{c.loss};
    EXPECT_FLOAT_EQ(f.callback.last_delta.loss_fraction, c.loss / 256.0f);
    EXPECT_FLOAT_EQ(f.callback.last_delta.rtt_ms, static_cast<float>(c.rtt));
  }
}

TEST(FecControllerRSTest, HoldAgainstDecreases) {
  // Rates (60, 120) are not a table value: set them through the limit (first set, rtt 200, loss 41 → 52).
  Controller f(0);
  f.controller->UpdateRedundancyRate(45.0f);  // f = trunc(45 * 52 / 100) = 23 → (58, 117)
  ASSERT_EQ(f.Update(41, 200), std::make_pair(58, 117));
  f.clock.AdvanceTimeMilliseconds(3000);
  // (48, 96) at limit 38: neither is 30 below: used now, remembered rates stay, the hold restarts.
  f.controller->UpdateRedundancyRate(38.0f);
  // f = trunc(38 * 52 / 100) = 19 gives 48 and 96, only 10 and 21 below the remembered pair.
  EXPECT_EQ(f.Update(41, 200), std::make_pair(48, 96));
  EXPECT_EQ(f.controller->HeldRatesForTesting(), std::make_pair(58, 117));
  // Both 30 or more below: the remembered ones.
  f.clock.AdvanceTimeMilliseconds(3000);
  f.controller->UpdateRedundancyRate(10.0f);
  // Six seconds after the first update but three after the restart, so the hold still applies; the
  // limit of 10 alone would give f = 5 and (12, 25).
  EXPECT_EQ(f.Update(41, 200), std::make_pair(58, 117));
  // More than 5 s after the last restart: its own rates.
  f.clock.AdvanceTimeMilliseconds(2001);
  // 3000 + 2001 ms since the restart is just over the 5000 ms hold.
  EXPECT_EQ(f.Update(41, 200), std::make_pair(12, 25));
  // Higher rates are always taken.
  f.controller->UpdateRedundancyRate(100.0f);
  // The clock has not moved since the last change, so this shows that a rise does not wait for the
  // hold.
  EXPECT_EQ(f.Update(41, 200), std::make_pair(132, 265));
}

TEST(FecControllerRSTest, LowRememberedRatesHoldAnyDecrease) {
  Controller f(0);
  f.controller->UpdateRedundancyRate(31.0f);  // table 0 loss 41 → 52; f = 16 → (40, 81)
  ASSERT_EQ(f.Update(41, 200), std::make_pair(40, 81));
  f.clock.AdvanceTimeMilliseconds(4000);
  // Loss 5 reads 11, so f = 3 and the new pair would be (7, 15); 4 s is still within the hold and
  // the remembered pair is used.
  EXPECT_EQ(f.Update(5, 200), std::make_pair(40, 81));
}

TEST(FecControllerRSTest, BurstLossLengths) {
  BurstLossCollector collector(0.9f);
  collector.Add({true, true, false, true, false, true, true}, 1000);
  EXPECT_EQ(collector.size(), 2u);  // runs 2 and 1; the trailing run is not measured
  BurstLossCollector lengths(0.9f);
  lengths.Add({true, false, true, false, true, true, false, true, true, true, true, true, false}, 1000);
  EXPECT_EQ(lengths.Percentile(1000), 5);  // {1, 1, 2, 5}: i = 3
  // The runs are exactly 10000 ms old here and still count.
  EXPECT_EQ(lengths.Percentile(11000), 5);
  EXPECT_EQ(lengths.Percentile(11001), 0);  // older than 10 s
  EXPECT_EQ(lengths.size(), 0u);

  Controller f(0);
  f.Update(30, 40, {true, true, true, false});
  EXPECT_EQ(f.callback.last_delta.burst_loss_length, 3);
  EXPECT_EQ(f.callback.last_key.burst_loss_length, 3);
  // With collection off the mask is ignored and the burst length stays 0.
  Controller off(0, /*collect=*/false);
  EXPECT_FALSE(off.controller->UseLossVectorMask());
  off.Update(30, 40, {true, true, true, false});
  EXPECT_EQ(off.callback.last_delta.burst_loss_length, 0);
}

TEST(FecControllerRSTest, PaddingCreepsTheHeldRatesUp) {
  Controller f(0);
  f.controller->UpdateRedundancyRate(31.0f);
  ASSERT_EQ(f.Update(41, 200), std::make_pair(40, 81));
  // The calls come at 0, 10, ... 80 ms; those at 0, 30 and 60 ms take a step, which makes three.
  for (int i = 0; i < 9; ++i) {
    f.controller->OnGetPadding();
    f.clock.AdvanceTimeMilliseconds(10);
  }
  // A step needs more than 20 ms since the last one: every third call.
  EXPECT_EQ(f.controller->HeldRatesForTesting(), std::make_pair(43, 84));
  // At 30 ms apart every call is a step, far more than the 212 needed to bring delta from 43 to
  // 255, so the result shows the ceiling.
  for (int i = 0; i < 1000; ++i) {
    f.controller->OnGetPadding();
    f.clock.AdvanceTimeMilliseconds(30);
  }
  EXPECT_EQ(f.controller->HeldRatesForTesting(), std::make_pair(255, 255));
}

TEST(FecControllerRSTest, EncoderShareAfterProtection) {
  struct Case {
    int mode;
    uint32_t video, nack, fec;
    uint8_t loss;
    int64_t rtt;
    uint32_t expected;
  } cases[] = {
      {0, 900000, 50000, 50000, 30, 40, 900000},
      // Nothing sent yet: no measured overhead, none assumed.
      {1, 0, 0, 0, 30, 40, 1000000},
      // At most 85 % overhead (a single-precision 0.85, a hair above).
      {0, 100000, 900000, 0, 30, 40, 149999},
  };
  // In the first case 100000 of 1000000 sent is protection, an overhead of 0.1 that leaves 900000.
  // In the last the measured 0.9 is cut to the cap.
  for (const Case& c : cases) {
    Controller f(c.mode);
    f.callback.sent_video = c.video;
    f.callback.sent_nack = c.nack;
    f.callback.sent_fec = c.fec;
    EXPECT_EQ(f.controller->UpdateFecRates(1000000, 30, c.loss, {}, c.rtt), c.expected);
  }
  // Mode 1 with d = 51 (first set, rtt 40, loss 82 → 53; limit 37.8 → f = 20): m' = 51 / 306 is above the
  // measured 0.1.
  Controller f(1);
  f.callback.sent_video = 900000;
  f.callback.sent_nack = 50000;
  f.callback.sent_fec = 50000;
  f.controller->UpdateRedundancyRate(37.8f);
  // The delta rate, 51, is the smaller of the two, so the share is one sixth and about 833333 is
  // left for the encoder.
  const uint32_t share = f.controller->UpdateFecRates(1000000, 30, 82, {}, 40);
  ASSERT_EQ(f.callback.last_delta.fec_rate, 51);
  EXPECT_EQ(share, static_cast<uint32_t>((1 - 51.0 / 306.0) * 1000000));
}

}  // namespace
}  // namespace fec_controller_rs_unittest
}  // namespace webrtc
