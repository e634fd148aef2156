// The RTCP user module on a simulated clock, driven as its process thread would drive it: acknowledged
// requests go out once, unacknowledged ones again with the same number until 5 s have passed.
#include "modules/rtp_rtcp/source/rtcp_user_module.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/location.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

struct Sent {
  char kind;  // 'L' layer, 'P' pause, 'R' resume
  int32_t value;
  uint16_t sequence;
  int64_t at_ms;
  bool operator==(const Sent& o) const {
    return kind == o.kind && value == o.value && sequence == o.sequence && at_ms == o.at_ms;
  }
};

class RecordingSender : public RtcpUserRequestSender {
 public:
  explicit RecordingSender(Clock* clock) : clock_(clock) {}
  void SendLayerRequest(int32_t layer, uint16_t sequence) override {
    sent.push_back({'L', layer, sequence, clock_->TimeInMilliseconds()});
  }
  void SendPauseOrResumeRequest(bool pause, uint16_t sequence) override {
    sent.push_back({pause ? 'P' : 'R', pause ? 1 : 0, sequence, clock_->TimeInMilliseconds()});
  }
  void SendRecentRtpQualityStats(uint64_t) override { ADD_FAILURE() << "the module sends no quality report"; }
  std::vector<Sent> sent;

 private:
  Clock* const clock_;
};

class RtcpUserModuleTest : public ::testing::Test {
 protected:
  RtcpUserModuleTest() : clock_(1'000'000'000), sender_(&clock_), module_(nullptr, &clock_, &sender_) {}

  // Runs the module as its process thread does, 10 ms at a time, for `ms`.
  void RunFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      clock_.AdvanceTimeMilliseconds(10);
      if (module_.TimeUntilNextProcess() <= 0) module_.Process();
    }
  }
  int64_t Now() { return clock_.TimeInMilliseconds(); }

  SimulatedClock clock_;
  RecordingSender sender_;
  RtcpUserModule module_;
};

TEST_F(RtcpUserModuleTest, AckedWithin700MsIsSentOnce) {
  const int64_t start = Now();
  module_.ChangeConsumerLayer(2);
  RunFor(600);
  module_.OnRtcpUserRequestAck(0, 0, 111);
  RunFor(8000);
  EXPECT_EQ(sender_.sent, (std::vector<Sent>{{'L', 2, 0, start}}));
  EXPECT_EQ(module_.pending(), 0u);
  EXPECT_EQ(module_.TimeUntilNextProcess(), std::numeric_limits<int64_t>::max());
}

TEST_F(RtcpUserModuleTest, UnackedIsRepeatedWithItsNumberUntilTheGiveUp) {
  test::LogCapture log;
  const int64_t start = Now();
  module_.ChangeConsumerLayer(1);
  RunFor(7000);
  // Passes every 1000 ms from construction: each finds the request at least 700 ms old; the one at 5000 ms
  // drops it.
  std::vector<Sent> expected{{'L', 1, 0, start}};
  for (int64_t t = 1000; t < 5000; t += 1000) expected.push_back({'L', 1, 0, start + t});
  EXPECT_EQ(sender_.sent, expected);
  EXPECT_EQ(module_.pending(), 0u);
  EXPECT_EQ(log.Count("send timeout, layer 1 seq 0"), 1u);
  // A late acknowledgement changes nothing.
  module_.OnRtcpUserRequestAck(0, 0, 111);
  EXPECT_EQ(module_.unmatched_acks(), 1u);
  RunFor(2000);
  EXPECT_EQ(sender_.sent.size(), expected.size());
}

TEST_F(RtcpUserModuleTest, ARequestYoungerThan700MsWaitsForTheNextPass) {
  RunFor(500);  // The next pass comes at 1000 ms: the request is then 500 ms old.
  const int64_t start = Now();
  module_.ChangeConsumerLayer(0);
  RunFor(2000);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[1].at_ms, start + 1500);
  EXPECT_EQ(sender_.sent[1].sequence, 0);
}

TEST_F(RtcpUserModuleTest, NumbersFollowEachOtherAndWrap) {
  for (int i = 0; i < 65537; ++i) {
    module_.ChangeConsumerLayer(i % 3);
    module_.OnRtcpUserRequestAck(0, static_cast<uint16_t>(i), 111);
  }
  ASSERT_EQ(sender_.sent.size(), 65537u);
  EXPECT_EQ(sender_.sent[1].sequence, 1);
  EXPECT_EQ(sender_.sent[65535].sequence, 65535);
  EXPECT_EQ(sender_.sent[65536].sequence, 0);
  EXPECT_EQ(module_.pending(), 0u);
  EXPECT_EQ(module_.unmatched_acks(), 0u);
}

TEST_F(RtcpUserModuleTest, AnAckForNoPendingNumberIsCountedAndChangesNothing) {
  module_.ChangeConsumerLayer(1);
  module_.ChangeConsumerLayer(2);
  for (uint16_t unknown : {uint16_t{2}, uint16_t{65535}, uint16_t{7}}) module_.OnRtcpUserRequestAck(0, unknown, 111);
  EXPECT_EQ(module_.pending(), 2u);
  EXPECT_EQ(module_.unmatched_acks(), 3u);
  // The second request's acknowledgement leaves the first pending: only it is repeated.
  module_.OnRtcpUserRequestAck(0, 1, 111);
  RunFor(1000);
  ASSERT_EQ(sender_.sent.size(), 3u);
  EXPECT_EQ(sender_.sent[2].value, 1);
  EXPECT_EQ(sender_.sent[2].sequence, 0);
}

TEST_F(RtcpUserModuleTest, PauseAndResumeAreRepeatedAsWhatTheyWere) {
  module_.ConsumerPauseOrResume(true);
  module_.ConsumerPauseOrResume(false);
  module_.ChangeConsumerLayer(3);
  RunFor(1000);
  ASSERT_EQ(sender_.sent.size(), 6u);
  std::string kinds;
  for (const Sent& sent : sender_.sent) kinds += sent.kind;
  EXPECT_EQ(kinds, "PRLPRL");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sender_.sent[i + 3].sequence, sender_.sent[i].sequence);
}

TEST_F(RtcpUserModuleTest, IdleWithNothingPendingAndDueOnceARequestWaits) {
  EXPECT_EQ(module_.TimeUntilNextProcess(), std::numeric_limits<int64_t>::max());
  clock_.AdvanceTimeMilliseconds(300);
  module_.ChangeConsumerLayer(1);
  EXPECT_EQ(module_.TimeUntilNextProcess(), 700);
  clock_.AdvanceTimeMilliseconds(5000);
  EXPECT_EQ(module_.TimeUntilNextProcess(), 0);
}

// Requests from one thread, acknowledgements from another, the passes on a process thread (the three threads
// of a receive stream): every request is acknowledged in the end and nothing is left pending.
TEST(RtcpUserModuleThreadsTest, RequestsAcksAndPassesFromThreeThreads) {
  rtc::ScopedFakeClock fake_clock;
  fake_clock.AdvanceTimeMs(1000000);
  class CountingSender : public RtcpUserRequestSender {
   public:
    void SendLayerRequest(int32_t, uint16_t sequence) override { sent.push(sequence); }
    void SendPauseOrResumeRequest(bool, uint16_t sequence) override { sent.push(sequence); }
    void SendRecentRtpQualityStats(uint64_t) override {}
    // Numbers sent, first sendings and repeats alike, for the acknowledging thread.
    struct Queue {
      void push(uint16_t sequence) {
        std::lock_guard<std::mutex> lock(mutex);
        numbers.push_back(sequence);
      }
      std::vector<uint16_t> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(numbers);
      }
      std::mutex mutex;
      std::vector<uint16_t> numbers;
    } sent;
  } sender;
  auto thread = ProcessThread::Create("UserRequest");
  RtcpUserModule module(thread.get(), Clock::GetRealTimeClock(), &sender);
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->Start();
  constexpr int kRequests = 2000;
  std::atomic<bool> requesting{true};
  std::thread acks([&] {
    while (requesting.load() || module.pending() > 0) {
      for (uint16_t sequence : sender.sent.take()) module.OnRtcpUserRequestAck(0, sequence, 111);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    if (i % 2) {
      module.ChangeConsumerLayer(i % 3);
    } else {
      module.ConsumerPauseOrResume(i % 4 == 0);
    }
    if (i % 100 == 0) fake_clock.AdvanceTimeMs(1000);
  }
  requesting = false;
  acks.join();
  thread->DeRegisterModule(&module);
  thread->Stop();
  EXPECT_EQ(module.pending(), 0u);
}

}  // namespace
}  // namespace webrtc
