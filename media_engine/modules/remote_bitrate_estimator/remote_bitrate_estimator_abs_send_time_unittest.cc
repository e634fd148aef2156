#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr size_t kPacketBytes = 1200;

struct Remb {
  int64_t time_ms;
  int64_t bps;
  std::vector<uint32_t> ssrcs;
};

// A sender at a steady rate over a bottleneck with a FIFO queue, into the estimator, in simulated time.
class RembLink {
 public:
  RembLink()
      : clock_(Timestamp::Millis(1000000)),
        estimator_(&clock_, [this](int64_t bps, const std::vector<uint32_t>& ssrcs) {
          rembs.push_back({clock_.TimeInMilliseconds(), bps, ssrcs});
          return true;
        }) {}

  // `ms` of sending at `send_kbps` over a `capacity_kbps` link with 20 ms of propagation delay.
  void Run(int64_t ms, int send_kbps, int capacity_kbps, uint32_t ssrc = kSsrc) {
    const double send_interval_ms = kPacketBytes * 8.0 / send_kbps;
    const double transmit_ms = kPacketBytes * 8.0 / capacity_kbps;
    for (int64_t step = 0; step < ms; ++step) {
      now_ms_ += 1;
      clock_.AdvanceTimeMilliseconds(1);
      next_send_ms_ = std::max(next_send_ms_, now_ms_ - 1);
      for (; next_send_ms_ < now_ms_; next_send_ms_ += send_interval_ms) {
        // Each packet leaves the queue after the one before it.
        link_free_ms_ = std::max(link_free_ms_, next_send_ms_) + transmit_ms;
        const int64_t units = static_cast<int64_t>(next_send_ms_ * (1 << 18) / 1000);
        in_flight_.push_back({link_free_ms_ + 20, static_cast<uint32_t>(units & 0xFFFFFF), ssrc});
      }
      while (!in_flight_.empty() && in_flight_.front().arrival_ms <= now_ms_) {
        estimator_.IncomingPacket(static_cast<int64_t>(in_flight_.front().arrival_ms), kPacketBytes,
                                  in_flight_.front().ssrc, in_flight_.front().abs_send_time);
        in_flight_.pop_front();
      }
      if (estimator_.TimeUntilNextProcess() == 0) estimator_.Process();
    }
  }

  std::vector<Remb> rembs;
  SimulatedClock clock_;
  RemoteBitrateEstimatorAbsSendTime estimator_;

 private:
  struct InFlight {
    double arrival_ms;
    uint32_t abs_send_time;
    uint32_t ssrc;
  };
  std::deque<InFlight> in_flight_;
  double now_ms_ = 1000000;
  double next_send_ms_ = 0;
  double link_free_ms_ = 0;
};

// Sending far beyond a link, the queue grows: the estimate comes down to about the link's rate. Sending
// well within it, the estimate stays above what is sent, so the sender may grow.
TEST(RemoteBitrateEstimatorAbsSendTimeTest, EstimateFollowsTheBottleneck) {
  {
    RembLink link;
    link.Run(20000, 1500, 700);
    ASSERT_FALSE(link.rembs.empty());
    EXPECT_LT(link.rembs.back().bps, 700000 * 11 / 10);
    EXPECT_GT(link.rembs.back().bps, 700000 / 3);
    EXPECT_EQ(link.rembs.back().ssrcs, std::vector<uint32_t>{kSsrc});
  }
  {
    RembLink link;
    link.Run(20000, 500, 5000);
    ASSERT_FALSE(link.rembs.empty());
    EXPECT_GT(link.rembs.back().bps, 500000);
    EXPECT_EQ(*link.estimator_.LatestEstimate(), link.rembs.back().bps);
  }
}

// REMB goes out at most every 200 ms and at least once a second; a drop of more than 3 % goes out at once.
// A stream silent for two seconds is no longer named.
TEST(RemoteBitrateEstimatorAbsSendTimeTest, RembPacing) {
  RembLink link;
  link.Run(8000, 500, 5000);
  ASSERT_GT(link.rembs.size(), 2u);
  for (size_t i = 1; i < link.rembs.size(); ++i) {
    const int64_t gap = link.rembs[i].time_ms - link.rembs[i - 1].time_ms;
    const bool dropped = link.rembs[i].bps < link.rembs[i - 1].bps * 97 / 100;
    if (!dropped) EXPECT_GE(gap, RemoteBitrateEstimatorAbsSendTime::kMinSendIntervalMs) << i;
    EXPECT_LE(gap, RemoteBitrateEstimatorAbsSendTime::kMaxSendIntervalMs + 5) << i;
  }
  // Overload: the first REMB after the queue builds up is a drop, sent without waiting for the interval.
  const size_t before = link.rembs.size();
  link.Run(2000, 2000, 1000);
  bool immediate_drop = false;
  for (size_t i = before; i < link.rembs.size(); ++i) {
    const int64_t gap = link.rembs[i].time_ms - link.rembs[i - 1].time_ms;
    if (link.rembs[i].bps < link.rembs[i - 1].bps * 97 / 100 && gap < RemoteBitrateEstimatorAbsSendTime::kMinSendIntervalMs)
      immediate_drop = true;
  }
  EXPECT_TRUE(immediate_drop);
  // Another stream takes over; two seconds after the first one's last packet (the queue drains first) only
  // it is named.
  link.Run(6000, 500, 5000, kSsrc + 1);
  EXPECT_EQ(link.rembs.back().ssrcs, std::vector<uint32_t>{kSsrc + 1});
}

TEST(RemoteBitrateEstimatorAbsSendTimeTest, NoEstimateNoRemb) {
  RembLink link;
  EXPECT_FALSE(link.estimator_.LatestEstimate());
  link.estimator_.Process();
  EXPECT_TRUE(link.rembs.empty());
}

}  // namespace
}  // namespace webrtc
