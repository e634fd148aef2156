#include "rtc_base/timestamp_aligner.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

constexpr int64_t kFrameUs = 33333;

struct Stats {
  double mean = 0, stddev = 0;
};

Stats IntervalStats(const std::vector<int64_t>& t, size_t from) {
  Stats s;
  const size_t n = t.size() - from - 1;
  for (size_t i = from; i + 1 < t.size(); ++i)
    s.mean += static_cast<double>(t[i + 1] - t[i]);
  s.mean /= n;
  for (size_t i = from; i + 1 < t.size(); ++i) {
    const double d = static_cast<double>(t[i + 1] - t[i]) - s.mean;
    s.stddev += d * d;
  }
  s.stddev = std::sqrt(s.stddev / n);
  return s;
}

// Frames every 33.3 ms on the capturer clock; arrival = capture + latency + jitter, with the capturer
// clock running at `rate` relative to the system clock.
struct Scenario {
  const char* name;
  int64_t latency_us;
  int64_t max_jitter_us;
  double rate;
  int frames;
};

TEST(TimestampAlignerTest, JitteryInputGivesMonotonicSmoothOutput) {
  const Scenario scenarios[] = {
      {"no jitter", 5000, 0, 1.0, 300},
      {"10 ms jitter", 5000, 10000, 1.0, 1000},
      {"25 ms jitter", 20000, 25000, 1.0, 1000},
      {"capturer 0.1% fast", 5000, 10000, 1.001, 5000},
      {"capturer 0.1% slow", 5000, 10000, 0.999, 5000},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int64_t> jitter(0, sc.max_jitter_us);
    TimestampAligner aligner;
    std::vector<int64_t> out, arrivals;
    const int64_t capturer_origin = 987654321;  // unrelated to the system clock
    const int64_t system_origin = 1000000;
    int64_t max_lag = 0;
    for (int i = 0; i < sc.frames; ++i) {
      const int64_t true_capture = system_origin + static_cast<int64_t>(i) * kFrameUs;
      const int64_t capturer_time = capturer_origin + static_cast<int64_t>(std::llround(i * kFrameUs * sc.rate));
      const int64_t arrival = true_capture + sc.latency_us + jitter(rng);
      const int64_t t = aligner.TranslateTimestamp(capturer_time, arrival);
      if (!out.empty()) {
        ASSERT_GE(t, out.back() + TimestampAligner::kMinFrameIntervalUs) << "frame " << i;
      }
      // Never after the arrival (frames here never come in bursts, so the spacing rule does not bind).
      ASSERT_LE(t, arrival) << "frame " << i;
      if (i > 200)
        max_lag = std::max(max_lag, arrival - t);
      out.push_back(t);
      arrivals.push_back(arrival);
    }
    // After settling, the output keeps the real frame spacing on the system clock (whatever rate the
    // capturer clock runs at) and is far smoother than the arrivals.
    const Stats o = IntervalStats(out, 200);
    const Stats a = IntervalStats(arrivals, 200);
    EXPECT_NEAR(kFrameUs, o.mean, 50.0);
    if (sc.max_jitter_us > 0) {
      EXPECT_LT(o.stddev, a.stddev / 3) << "output " << o.stddev << " arrivals " << a.stddev;
    }
    // Bounded drift: the output stays within the jitter range (plus slack) of the arrivals.
    EXPECT_LT(max_lag, sc.max_jitter_us + 10000);
  }
}

TEST(TimestampAlignerTest, FirstFrameMapsToItsArrival) {
  TimestampAligner aligner;
  EXPECT_EQ(555, aligner.TranslateTimestamp(555));  // nothing learned yet
  EXPECT_EQ(2000000, aligner.TranslateTimestamp(42, 2000000));
  // Another capturer-clock event 10 ms later maps 10 ms later.
  EXPECT_EQ(2010000, aligner.TranslateTimestamp(10042));
}

TEST(TimestampAlignerTest, CapturerClockJumpRestartsEstimate) {
  TimestampAligner aligner;
  int64_t capturer = 0, system = 50000000;
  int64_t last = 0;
  for (int i = 0; i < 100; ++i, capturer += kFrameUs, system += kFrameUs)
    last = aligner.TranslateTimestamp(capturer, system);
  capturer += 3600LL * 1000000;  // the capturer clock leaps an hour
  for (int i = 0; i < 10; ++i, capturer += kFrameUs, system += kFrameUs) {
    const int64_t t = aligner.TranslateTimestamp(capturer, system);
    EXPECT_GT(t, last);
    EXPECT_LE(t, system);
    EXPECT_GT(t, system - 2000) << "estimate should restart at the new offset";
    last = t;
  }
  // And backwards.
  capturer -= 7200LL * 1000000;
  const int64_t t = aligner.TranslateTimestamp(capturer, system);
  EXPECT_GT(t, last);
  EXPECT_LE(t, system);
}

TEST(TimestampAlignerTest, BurstStaysStrictlyIncreasing) {
  TimestampAligner aligner;
  int64_t capturer = 0, system = 1000000;
  for (int i = 0; i < 50; ++i, capturer += kFrameUs, system += kFrameUs)
    aligner.TranslateTimestamp(capturer, system);
  // Five frames delivered at once after a stall.
  int64_t prev = aligner.TranslateTimestamp(capturer, system + 200000);
  for (int i = 1; i < 5; ++i) {
    const int64_t t = aligner.TranslateTimestamp(capturer + i * kFrameUs, system + 200000);
    EXPECT_GE(t, prev + TimestampAligner::kMinFrameIntervalUs);
    prev = t;
  }
  // Capturer times that go backwards a little still give increasing output.
  const int64_t t = aligner.TranslateTimestamp(capturer, system + 300000);
  EXPECT_GE(t, prev + TimestampAligner::kMinFrameIntervalUs);
}

}  // namespace
}  // namespace rtc
