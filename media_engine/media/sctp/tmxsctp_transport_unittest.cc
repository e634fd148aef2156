/*
 * Tests the transport in pairs of Ends joined by fake packet transports, where loss can be
 * switched on and off per direction. Each End has a real network thread, but time comes from a
 * fake clock that the test moves with Advance, so ticks and resends happen when the test says so.
 * Calls go to the network thread through Run, and signals come back into counters and lists
 * guarded by a mutex. Most cases follow one path: link, start, send, advance, then look at what
 * the two sides recorded.
 */
#include "media/sctp/tmxsctp_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fake_packet_transport.h"
#include "media/sctp/sctp_transport.h"
#include "media/sctp/sctp_transport_factory.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"

namespace tmxsctp_transport_unittest {

using cricket::ReceiveDataParams;
using cricket::SctpTransportInternal;
using cricket::SendDataParams;
using cricket::SendDataResult;

struct Received {
  int sid;
  std::string data;
};

// One end on its own network thread: a fake packet transport and the transport the factory makes over it.
struct End : sigslot::has_slots<> {
  explicit End(const std::string& name, bool tmx = true) : thread(rtc::Thread::Create()) {
    thread->SetName(name);
    thread->Start();
    // Created on the network thread, where the transport's calls and signals run, with the slots
    // connected before Start so that no signal is missed.
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      fake = std::make_unique<test::FakePacketTransport>(name, thread.get());
      sctp = cricket::SctpTransportFactory(thread.get()).CreateSctpTransport(fake.get(), tmx, false);
      sctp->SignalDataReceived.connect(this, &End::OnData);
      sctp->SignalReadyToSendData.connect(this, &End::OnReady);
      sctp->SignalClosingProcedureComplete.connect(this, &End::OnClosed);
    });
  }
  ~End() {
    fake->Unlink();
    thread->Invoke<void>(RTC_FROM_HERE, [&] {
      // The transport goes before the fake because its destructor still disconnects from the
      // fake's signals; it also checks that it runs on this thread.
      sctp.reset();
      fake.reset();
    });
    thread->Stop();
  }
  template <class F>
  auto Run(F&& f) {
    // Invoke blocks until the functor returns, so lambdas may capture the test's locals by
    // reference.
    return thread->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  void OnData(const ReceiveDataParams& params, const rtc::CopyOnWriteBuffer& data) {
    std::lock_guard<std::mutex> g(mu);
    received.push_back({params.sid, std::string(data.cdata<char>(), data.size())});
  }
  void OnReady() {
    std::lock_guard<std::mutex> g(mu);
    ++ready;
  }
  void OnClosed(int sid) {
    std::lock_guard<std::mutex> g(mu);
    closed.push_back(sid);
  }
  bool Send(int sid, const std::string& data, bool ordered = true, SendDataResult* result = nullptr) {
    SendDataParams params;
    params.sid = sid;
    // Binary, so a payload that happens to start with 0x03 is not taken for an open message, which
    // SendData looks for in control messages only.
    params.type = cricket::DMT_BINARY;
    params.ordered = ordered;
    return Run([&] { return sctp->SendData(params, rtc::CopyOnWriteBuffer(data.data(), data.size()), result); });
  }
  std::vector<Received> Messages() {
    std::lock_guard<std::mutex> g(mu);
    // A copy made under the lock, so the test can inspect it while the network thread goes on
    // appending.
    return received;
  }
  bool ReadyToSend() {
    return Run([&] { return sctp->ReadyToSendData(); });
  }
  int Ready() {
    std::lock_guard<std::mutex> g(mu);
    return ready;
  }
  std::vector<int> Closed() {
    std::lock_guard<std::mutex> g(mu);
    return closed;
  }

  std::unique_ptr<rtc::Thread> thread;
  std::unique_ptr<test::FakePacketTransport> fake;
  std::unique_ptr<SctpTransportInternal> sctp;
  // Guards received, closed and ready, which the slots write on the network thread and the test
  // thread reads.
  std::mutex mu;
  std::vector<Received> received;
  std::vector<int> closed;
  int ready = 0;
};

class TmxSctpTransportTest : public ::testing::Test {
 protected:
  // A start far from zero makes the transport's first tick close its initial, empty report window,
  // since last_report_ begins at 0.
  void SetUp() override { clock_.SetTimeMs(5000000); }
  void Advance(int64_t ms) {
    // Small steps matter because a tick posts its successor only when it runs: one jump of 200 ms
    // would run a single tick instead of about ten. The total is rounded up to a multiple of 5.
    for (int64_t i = 0; i < ms; i += 5) clock_.AdvanceTimeMs(5);
  }
  void LinkAndStart(End& a, End& b) {
    test::FakePacketTransport::Link(a.fake.get(), b.fake.get());
    // The ports and size are ignored by this transport. Both ends start before the clock moves,
    // and the 200 ms that follow let them connect.
    for (End* e : {&a, &b}) ASSERT_TRUE(e->Run([&] { return e->sctp->Start(5000, 5000, 262144); }));
    Advance(200);
  }
  static void Lossy(End& e, double loss, uint32_t seed) {
    // Shared, so that copies of the drop function draw from one generator; the fixed seed repeats
    // the same draws on each run.
    auto rng = std::make_shared<std::mt19937>(seed);
    e.fake->SetDrop([rng, loss](const rtc::CopyOnWriteBuffer&) {
      return std::uniform_real_distribution<double>(0, 1)(*rng) < loss;
    });
  }
  rtc::ScopedFakeClock clock_;
};

TEST_F(TmxSctpTransportTest, MessagesArriveOnceInOrderOverLoss) {
  End a("a"), b("b");
  Lossy(a, 0.1, 1);
  Lossy(b, 0.1, 2);
  LinkAndStart(a, b);
  EXPECT_EQ(a.Ready(), 1);
  EXPECT_TRUE(a.ReadyToSend());
  // Runs from one byte to the largest message, 262144 bytes. Each message is filled with its own
  // letter, so a swapped or mixed-up one shows.
  const std::vector<size_t> sizes = {1, 1000, 1001, 65536, 262144};
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(a.Send(1, std::string(sizes[i], static_cast<char>('a' + i))));
    SendDataResult result = cricket::SDR_ERROR;
    ASSERT_TRUE(b.Send(2, std::string(sizes[i], static_cast<char>('A' + i)), false, &result));
    EXPECT_EQ(result, cricket::SDR_SUCCESS);
  }
  Advance(20000);
  const auto at_b = b.Messages();
  // An exact count rules out both lost and duplicated messages; the loop then relies on stream 1
  // being ordered.
  ASSERT_EQ(at_b.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(at_b[i].sid, 1);
    EXPECT_EQ(at_b[i].data, std::string(sizes[i], static_cast<char>('a' + i)));
  }
  // Stream 2 is unordered, so only the number of messages is checked.
  EXPECT_EQ(a.Messages().size(), sizes.size());
  SendDataResult result = cricket::SDR_SUCCESS;
  // One byte over the limit, which is refused with the same result as a full cache.
  EXPECT_FALSE(a.Send(1, std::string(262145, 'x'), true, &result));
  EXPECT_EQ(result, cricket::SDR_BLOCK);
}

TEST_F(TmxSctpTransportTest, StartTwiceAndPacketsBeforeStart) {
  End a("a"), b("b");
  test::FakePacketTransport::Link(a.fake.get(), b.fake.get());
  SendDataResult result = cricket::SDR_SUCCESS;
  EXPECT_FALSE(a.Send(1, "x", true, &result));
  EXPECT_EQ(result, cricket::SDR_ERROR);  // No handler before Start.
  ASSERT_TRUE(a.Run([&] { return a.sctp->Start(1, 2, 3); }));
  Advance(500);  // b has no handler: a's heartbeats are dropped there and never answered.
  EXPECT_FALSE(a.ReadyToSend());
  ASSERT_TRUE(b.Run([&] { return b.sctp->Start(1, 2, 3); }));
  // The second Start returns true without making another handler, which the single ready signal
  // below confirms.
  ASSERT_TRUE(b.Run([&] { return b.sctp->Start(1, 2, 3); }));
  Advance(200);
  EXPECT_TRUE(a.ReadyToSend());
  EXPECT_TRUE(b.ReadyToSend());
  EXPECT_EQ(a.Ready(), 1);
  EXPECT_EQ(b.Ready(), 1);
  // The limit is a constant; the 3 passed to Start has no effect on it.
  EXPECT_EQ(a.Run([&] { return a.sctp->max_message_size(); }), 262144);
  EXPECT_FALSE(a.Run([&] { return a.sctp->max_outbound_streams(); }));
}

// A close ends once what was sent on the stream is acknowledged; the stream stays usable.
TEST_F(TmxSctpTransportTest, ResetStreamCompletesOnceAcknowledged) {
  End a("a"), b("b");
  LinkAndStart(a, b);
  // Nothing leaves a, so the message below cannot be acknowledged and the close has to wait.
  a.fake->SetDrop([](const rtc::CopyOnWriteBuffer&) { return true; });
  ASSERT_TRUE(a.Send(3, std::string(5000, 'q')));
  ASSERT_TRUE(a.Run([&] { return a.sctp->ResetStream(3); }));
  Advance(500);
  EXPECT_TRUE(a.Closed().empty());  // Still unacknowledged.
  // Resending now gets through, and the tick after the acknowledgement completes the close.
  a.fake->SetDrop(nullptr);
  Advance(1000);
  EXPECT_EQ(a.Closed(), std::vector<int>{3});
  EXPECT_TRUE(b.Closed().empty());
  ASSERT_TRUE(a.Send(3, "again"));
  Advance(200);
  // The 5000-byte message and the one sent after the close.
  EXPECT_EQ(b.Messages().size(), 2u);
}

// A send refused for a full cache is followed by ready-to-send once the cache drains.
TEST_F(TmxSctpTransportTest, ReadyToSendAgainAfterAFullCache) {
  End a("a"), b("b");
  LinkAndStart(a, b);
  a.fake->SetDrop([](const rtc::CopyOnWriteBuffer&) { return true; });
  // 40 x 262144 = 10485760 = 0xA00000, exactly send_cache_limit, so the 41st send is the one
  // refused.
  const std::string chunk(262144, 'c');
  int accepted = 0;
  SendDataResult result = cricket::SDR_SUCCESS;
  while (a.Send(4, chunk, true, &result)) ++accepted;
  EXPECT_EQ(result, cricket::SDR_BLOCK);
  EXPECT_EQ(accepted, 40);  // 10 MiB: the cache is full once it holds the limit.
  EXPECT_EQ(a.Ready(), 1);
  a.fake->SetDrop(nullptr);
  Advance(3000);
  // One signal from connecting and one for the refused send; blocked_sid_ is cleared when it
  // fires, so later ticks do not repeat it.
  EXPECT_EQ(a.Ready(), 2);
  EXPECT_TRUE(a.Send(4, chunk));
}

// A data channel opens its stream with an ordered, reliable open message (and sends ordered until the
// peer acknowledges), whatever kind of channel it is: the open message's channel type configures the
// stream, and the channel's own messages go through.
TEST_F(TmxSctpTransportTest, TheOpenMessageConfiguresTheStream) {
  const struct {
    const char* name;
    uint8_t channel_type;
    bool ordered;
    int max_rtx_count;
  } cases[] = {{"reliable unordered", 0x80, false, -1},
               {"partly reliable unordered", 0x81, false, 0},
               {"partly reliable ordered", 0x01, true, 0},
               {"reliable ordered", 0x00, true, -1}};
  End a("a"), b("b");
  LinkAndStart(a, b);
  int sid = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendDataParams open;
    open.sid = sid;
    open.type = cricket::DMT_CONTROL;
    const uint8_t open_message[12] = {0x03, c.channel_type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(a.Run([&] { return a.sctp->SendData(open, rtc::CopyOnWriteBuffer(open_message, 12), nullptr); }));
    // The first message uses the ordered sending of the opening phase, the second the channel's
    // own setting. Neither may change the stream: for 0x80 the early one asks for ordered, yet the
    // session must stay unordered.
    for (bool early : {true, false}) {
      SendDataParams data;
      data.sid = sid;
      data.ordered = early || c.ordered;  // before the acknowledgement the channel sends ordered
      data.max_rtx_count = c.max_rtx_count;
      SendDataResult result = cricket::SDR_ERROR;
      EXPECT_TRUE(a.Run([&] { return a.sctp->SendData(data, rtc::CopyOnWriteBuffer("msg", 3), &result); }));
      EXPECT_EQ(result, cricket::SDR_SUCCESS);
    }
    EXPECT_TRUE(a.Run([&] {
      // The cast holds because End asks the factory for this kind by default. The session is read
      // inside Run, on the thread that changes it.
      const TMXSctp::Session* stream = static_cast<cricket::TmxSctpTransport*>(a.sctp.get())->handler_for_testing()->session(sid);
      return stream && stream->ordered() == c.ordered && stream->reliable() == (c.max_rtx_count < 0);
    }));
    // A stream keeps the configuration it was given, so each case takes a fresh sid: 1, 3, 5, 7.
    sid += 2;
  }
  Advance(3000);
  // Per case one open message and two data messages, 12 in all; the open message is delivered like
  // the others.
  EXPECT_EQ(b.Messages().size(), 3u * std::size(cases));
}

TEST_F(TmxSctpTransportTest, DeliveryDelayReportedOnlyWithAcknowledgedMessages) {
  std::mutex mu;
  std::vector<std::vector<std::string>> events;
  setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
    // The callback runs on the network threads of both ends, hence the lock.
    std::lock_guard<std::mutex> g(mu);
    if (type == "rtcEvent" && !args.empty() && args[0] == "100009") events.push_back(args);
  });
  {
    End a("a"), b("b");
    LinkAndStart(a, b);
    Advance(6000);  // A window with nothing acknowledged: no report.
    {
      std::lock_guard<std::mutex> g(mu);
      EXPECT_TRUE(events.empty());
    }
    ASSERT_TRUE(a.Send(1, "one"));
    ASSERT_TRUE(a.Send(1, "two"));
    // Windows last just over 5000 ms from the first tick, so they close at about 20, 5040 and
    // 10060 ms. The sends come at 6200 ms and this advance ends at 11300 ms, taking in exactly one
    // closing.
    Advance(5100);
    std::lock_guard<std::mutex> g(mu);
    // Only a has acknowledged messages; b sent none, so its window stays empty and reports
    // nothing.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].size(), 4u);
    EXPECT_EQ(events[0][3], "1004");
    EXPECT_EQ(events[0][2].substr(0, events[0][1].size() + 1), events[0][1] + "-");
    EXPECT_NE(events[0][2].find("|2"), std::string::npos);
  }
  // Both Ends are destroyed and their threads stopped by now, so no tick can still be inside the
  // callback, which refers to this test's locals.
  setGlobalEventReportCallback(nullptr);
}

TEST(SctpTransportFactoryTest, MakesTheKindAsked) {
  auto thread = rtc::Thread::Create();
  thread->Start();
  // The transports also die inside this lambda, as the destructor requires the network thread.
  thread->Invoke<void>(RTC_FROM_HERE, [&] {
    cricket::SctpTransportFactory factory(thread.get());
    // A null packet transport is accepted: signals are simply not connected until one is set.
    auto tmx = factory.CreateSctpTransport(nullptr, true, false);
    auto sctp = factory.CreateSctpTransport(nullptr, false, true);
    EXPECT_NE(dynamic_cast<cricket::TmxSctpTransport*>(tmx.get()), nullptr);
    EXPECT_NE(dynamic_cast<cricket::SctpTransport*>(sctp.get()), nullptr);
  });
  thread->Stop();
}

}  // namespace tmxsctp_transport_unittest
