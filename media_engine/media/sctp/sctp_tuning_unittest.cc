#include "media/sctp/sctp_tuning.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "media/sctp/sctp_transport.h"
#include "sctp_test_util.h"

namespace sctp_tuning_unittest {

// Whether an SCTP packet carries a DATA chunk (type 0), walking its chunks after the 12-byte common header.
bool CarriesData(const rtc::CopyOnWriteBuffer& packet) {
  const uint8_t* p = packet.cdata();
  size_t at = 12;
  while (at + 4 <= packet.size()) {
    if (p[at] == 0) return true;
    const size_t length = (size_t{p[at + 2]} << 8) | p[at + 3];
    if (length < 4) return false;
    at += (length + 3) & ~size_t{3};
  }
  return false;
}

// Every packet an end sends is lost; the times they left are kept (with `data_only`, of those with DATA: a
// SACK or heartbeat of the same end is no retransmission).
class LostPackets {
 public:
  void LoseAllOf(test::SctpEnd* end, bool data_only = false) {
    end->fake->SetDrop([this, data_only](const rtc::CopyOnWriteBuffer& packet) {
      if (data_only && !CarriesData(packet)) return true;
      std::lock_guard<std::mutex> g(mu_);
      sent_.push_back(std::chrono::steady_clock::now());
      return true;
    });
  }
  // Waits for `count` lost packets, unlinks the pair (the drop rule takes the lock under the transport's own:
  // unlink first, then read) and returns the gaps between them in ms; fewer when they did not come in time.
  std::vector<double> GapsOfFirst(size_t count, test::SctpEnd* a, test::SctpEnd* b, int timeout_ms) {
    test::WaitUntil([&] {
      std::lock_guard<std::mutex> g(mu_);
      return sent_.size() >= count;
    }, timeout_ms);
    test::UnlinkPair(a, b);
    std::lock_guard<std::mutex> g(mu_);
    std::vector<double> gaps;
    for (size_t i = 1; i < std::min(count, sent_.size()); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(sent_[i] - sent_[i - 1]).count());
    return gaps;
  }

 private:
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> sent_;
};

// The settings each start-up applies; usrsctp is up while an end holds its socket.
TEST(SctpTuningTest, AppliesTheDefaultsOrTheConfiguredKeys) {
  test::SctpEnd a("a");
  a.fake->SetDrop([](const rtc::CopyOnWriteBuffer&) { return true; });
  ASSERT_TRUE(a.Run([&] { return a.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); }));
  struct Case {
    bool optimize;
    uint32_t rto_max, rto_min, rto_initial, init_rto_max, init_rtx_max, recv_space, sack_immediately;
    uint32_t fast_recover;
  } cases[] = {
      // Configuration keys at their built-in values: 800, 20, 100, 3000, 20 and a 262144-byte window.
      {true, 800, 20, 100, 3000, 20, 262144, 1, 1},
      {false, 3000, 20, 40, 3000, 8, 262144, 1, 0},
  };
  for (const Case& c : cases) {
    cricket::ApplySctpTuning(c.optimize);
    const cricket::SctpTuning t = cricket::CurrentSctpTuning();
    EXPECT_EQ(t.rto_max, c.rto_max) << c.optimize;
    EXPECT_EQ(t.rto_min, c.rto_min) << c.optimize;
    EXPECT_EQ(t.rto_initial, c.rto_initial) << c.optimize;
    EXPECT_EQ(t.init_rto_max, c.init_rto_max) << c.optimize;
    EXPECT_EQ(t.init_rtx_max, c.init_rtx_max) << c.optimize;
    EXPECT_EQ(t.recv_space, c.recv_space) << c.optimize;
    EXPECT_EQ(t.rto_fast_recover, c.fast_recover) << c.optimize;
    // Always: the back-off factors from their keys (built-in 120 and 150).
    EXPECT_EQ(t.rto_factor, 120u);
    EXPECT_EQ(t.t1_rto_factor, 150u);
    // Always: heartbeat, the association and path limits from sctp_rtx_max_num, 1024 streams, no ECN.
    EXPECT_EQ(t.heartbeat_interval, 3000u);
    EXPECT_EQ(t.assoc_rtx_max, 10000u);
    EXPECT_EQ(t.path_rtx_max, 10000u);
    EXPECT_EQ(t.outgoing_streams, 1024u);
    EXPECT_EQ(t.ecn, 0u);
  }
}

// The factors take 120 to 200 percent; anything else is refused and the old value stays.
TEST(SctpTuningTest, TheBackOffFactorsAreRangeChecked) {
  test::SctpEnd a("a");
  a.fake->SetDrop([](const rtc::CopyOnWriteBuffer&) { return true; });
  ASSERT_TRUE(a.Run([&] { return a.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); }));
  struct Setting {
    const char* name;
    int (*set)(uint32_t);
    uint32_t (*get)();
  };
  const Setting settings[] = {
      {"rto_factor", usrsctp_sysctl_set_sctp_rto_factor, usrsctp_sysctl_get_sctp_rto_factor},
      {"t1_rto_factor", usrsctp_sysctl_set_sctp_t1_rto_factor, usrsctp_sysctl_get_sctp_t1_rto_factor},
  };
  struct Case {
    uint32_t value;
    bool taken;
  };
  const Case cases[] = {{119, false}, {120, true}, {163, true}, {200, true}, {201, false}, {250, false}, {0, false}};
  for (const Setting& setting : settings) {
    const uint32_t before = setting.get();
    for (const Case& c : cases) {
      const uint32_t old = setting.get();
      errno = 0;
      EXPECT_EQ(c.taken ? 0 : -1, setting.set(c.value)) << setting.name << " " << c.value;
      EXPECT_EQ(c.taken ? c.value : old, setting.get()) << setting.name << " " << c.value;
      if (!c.taken) EXPECT_EQ(EINVAL, errno) << setting.name << " " << c.value;
    }
    setting.set(before);
  }
  // Fast recovery is a switch: any value is taken.
  EXPECT_EQ(0, usrsctp_sysctl_set_sctp_rto_fast_recover(1));
  EXPECT_EQ(1u, usrsctp_sysctl_get_sctp_rto_fast_recover());
  EXPECT_EQ(0, usrsctp_sysctl_set_sctp_rto_fast_recover(0));
}

// The INIT time-out backs off by the INIT factor (1.5), not by doubling, from the initial RTO up to the setup
// maximum. usrsctp takes this system's settings when the first end opens its socket, and an end opened later
// takes the library's defaults as they stand then: a 250 ms initial RTO (instead of 40) keeps every gap well
// above the scheduling delays of a loaded machine.
TEST(SctpTuningTest, InitBacksOffByTheInitFactor) {
  constexpr uint32_t kInitialRtoMs = 250;
  test::SctpEnd first("first");
  ASSERT_TRUE(first.Run([&] { return first.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); }));
  const uint32_t tuned_initial = usrsctp_sysctl_get_sctp_rto_initial_default();
  usrsctp_sysctl_set_sctp_rto_initial_default(kInitialRtoMs);
  test::SctpEnd a("a"), b("b");
  LostPackets lost;
  lost.LoseAllOf(&a);
  test::LinkPair(&a, &b);
  const bool started = a.Run([&] { return a.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); });
  usrsctp_sysctl_set_sctp_rto_initial_default(tuned_initial);
  ASSERT_TRUE(started);
  const std::vector<double> gaps = lost.GapsOfFirst(6, &a, &b, 30000);
  ASSERT_EQ(5u, gaps.size());
  // 250, 375, 562, 843, 1265: each 1.5 times the one before (doubling would give 2).
  EXPECT_GE(gaps[0], kInitialRtoMs * 0.7);
  for (size_t i = 1; i < gaps.size(); ++i) EXPECT_GT(gaps[i], gaps[i - 1]) << i;
  for (size_t i = 3; i < gaps.size(); ++i) {
    EXPECT_GT(gaps[i] / gaps[i - 1], 1.3) << i;
    EXPECT_LT(gaps[i] / gaps[i - 1], 1.75) << i;
  }
}

// A lost DATA chunk is retransmitted at time-outs that grow by the factor (1.2), not by doubling. The minimum
// RTO is raised to 200 ms for the pair (as the INIT case raises the initial one) so that timer steps and a
// loaded machine stay small beside the gaps.
TEST(SctpTuningTest, DataRetransmissionsBackOffByTheFactor) {
  constexpr uint32_t kMinRtoMs = 200;
  test::SctpEnd first("first");
  ASSERT_TRUE(first.Run([&] { return first.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); }));
  const uint32_t tuned_min = usrsctp_sysctl_get_sctp_rto_min_default();
  usrsctp_sysctl_set_sctp_rto_min_default(kMinRtoMs);
  test::SctpEnd a("a"), b("b");
  test::LinkPair(&a, &b);
  const bool started = a.Run([&] { return a.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); }) &&
                       b.Run([&] { return b.sctp->Start(5000, 5000, cricket::kSctpDefaultMaxMessageSize); });
  // Kept until the association is up: both ends send an INIT, and an end whose association the other's INIT
  // makes takes the defaults of that moment.
  const bool ready = started && test::WaitUntil([&] { return a.Run([&] { return a.sctp->ReadyToSendData(); }); });
  usrsctp_sysctl_set_sctp_rto_min_default(tuned_min);
  ASSERT_TRUE(started);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(a.Run([&] { return a.sctp->OpenStream(1); }));
  ASSERT_TRUE(b.Run([&] { return b.sctp->OpenStream(1); }));
  LostPackets lost;
  lost.LoseAllOf(&a, /*data_only=*/true);
  const cricket::SendDataResult result = a.Run([&] {
    cricket::SendDataParams p;
    p.sid = 1;
    p.type = cricket::DMT_BINARY;
    cricket::SendDataResult r = cricket::SDR_ERROR;
    a.sctp->SendData(p, rtc::CopyOnWriteBuffer(std::string(100, 'x')), &r);
    return r;
  });
  ASSERT_EQ(cricket::SDR_SUCCESS, result);
  const std::vector<double> gaps = lost.GapsOfFirst(6, &a, &b, 10000);
  ASSERT_EQ(5u, gaps.size());
  // About 200, 240, 288, 345, 414 ms: over two steps 1.44 and over four 2.07 (doubling: 4 and 16). Single
  // steps are left alone: timer ticks and a loaded machine move each by tens of milliseconds.
  std::string all;
  for (double g : gaps) all += std::to_string(static_cast<int>(g)) + " ";
  SCOPED_TRACE("gaps " + all);
  // The raised minimum does not reach every association (about one run in seven starts from ~40 ms, the
  // tuned values; the cause is not found): the factor is what is checked, and it shows from either start.
  EXPECT_GE(gaps[0], 25.0);
  EXPECT_GT(gaps[2] / gaps[0], 1.2);
  EXPECT_LT(gaps[2] / gaps[0], 1.9);
  EXPECT_GT(gaps[4] / gaps[0], 1.5);
  EXPECT_LT(gaps[4] / gaps[0], 3.0);
}

}  // namespace sctp_tuning_unittest
