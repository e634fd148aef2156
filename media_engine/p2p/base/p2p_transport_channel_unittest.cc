#include "p2p/base/p2p_transport_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/base/ice_test_helpers.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/logging.h"

namespace cricket {
namespace {

using test::LoopbackNetworkManager;

class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(message);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// One side of a call: a channel with its own allocator over loopback networks, and what it reported.
struct Endpoint : public sigslot::has_slots<> {
  Endpoint(rtc::PacketSocketFactory* factory, const std::string& ufrag, const std::string& pwd, IceRole role,
           uint64_t tiebreaker, std::vector<std::string> ips = {"127.0.0.1"})
      : network_manager(std::move(ips)),
        allocator(&network_manager, factory),
        channel(std::make_unique<P2PTransportChannel>("audio", 1, &allocator)),
        params(ufrag, pwd, false) {
    channel->SetIceRole(role);
    channel->SetIceTiebreaker(tiebreaker);
    channel->SetIceParameters(params);
    channel->SignalCandidateGathered.connect(this, &Endpoint::OnCandidate);
    channel->SignalReadPacket.connect(this, &Endpoint::OnRead);
    channel->SignalRoleConflict.connect(this, &Endpoint::OnRoleConflict);
    channel->SignalSentPacket.connect(this, &Endpoint::OnSent);
    channel->SignalCandidatePairChanged.connect(this, &Endpoint::OnPairChanged);
  }
  ~Endpoint() override { channel.reset(); }

  void OnCandidate(IceTransportInternal*, const Candidate& c) {
    gathered.push_back(c);
    if (peer && forward) peer->channel->AddRemoteCandidate(c);
  }
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int) {
    received.emplace_back(data, size);
  }
  void OnRoleConflict(IceTransportInternal* t) {
    ++role_conflicts;
    t->SetIceRole(t->GetIceRole() == ICEROLE_CONTROLLING ? ICEROLE_CONTROLLED : ICEROLE_CONTROLLING);
  }
  void OnSent(rtc::PacketTransportInternal*, const rtc::SentPacket& p) {
    if (p.info.packet_type == rtc::PacketType::kIceConnectivityCheck) check_times.push_back(p.send_time_ms);
  }
  void OnPairChanged(const CandidatePairChangeEvent& e) { pair_changes.push_back(e); }

  // Hands the candidates gathered so far to the peer and keeps forwarding from now on.
  void ForwardCandidates() {
    forward = true;
    for (const Candidate& c : gathered) peer->channel->AddRemoteCandidate(c);
  }
  bool connected() const { return channel->writable() && channel->selected_connection(); }
  int SendText(const std::string& text) {
    return channel->SendPacket(text.data(), text.size(), rtc::PacketOptions());
  }

  LoopbackNetworkManager network_manager;
  BasicPortAllocator allocator;
  std::unique_ptr<P2PTransportChannel> channel;
  IceParameters params;
  Endpoint* peer = nullptr;
  bool forward = false;
  std::vector<Candidate> gathered;
  std::vector<std::string> received;
  std::vector<int64_t> check_times;
  std::vector<CandidatePairChangeEvent> pair_changes;
  int role_conflicts = 0;
};

class P2PTransportChannelTest : public ::testing::Test, public test::NetworkThreadFixture {
 protected:
  void Make(IceRole role_a, uint64_t tb_a, IceRole role_b, uint64_t tb_b,
            std::vector<std::string> ips_b = {"127.0.0.1"}) {
    a_ = std::make_unique<Endpoint>(&factory_, "ufragA", "passwordA-0123456789ab", role_a, tb_a);
    b_ = std::make_unique<Endpoint>(&factory_, "ufragB", "passwordB-0123456789ab", role_b, tb_b, std::move(ips_b));
    a_->peer = b_.get();
    b_->peer = a_.get();
    a_->channel->SetRemoteIceParameters(b_->params);
    b_->channel->SetRemoteIceParameters(a_->params);
  }
  void StartBoth() {
    a_->channel->MaybeStartGathering();
    b_->channel->MaybeStartGathering();
  }
  bool BothConnected() { return a_->connected() && b_->connected(); }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  std::unique_ptr<Endpoint> a_;
  std::unique_ptr<Endpoint> b_;
};

TEST_F(P2PTransportChannelTest, ControllingAndControlledConnectNominateAndCarryData) {
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  a_->forward = b_->forward = true;
  StartBoth();
  ASSERT_TRUE(WaitFor([&] {
    return BothConnected() && a_->channel->selected_connection()->nominated() &&
           b_->channel->selected_connection()->remote_nomination() > 0;
  }));
  EXPECT_EQ(IceGatheringState::kIceGatheringComplete, a_->channel->gathering_state());
  ASSERT_EQ(1u, a_->gathered.size());
  EXPECT_EQ(LOCAL_PORT_TYPE, a_->gathered[0].type());
  EXPECT_EQ("127.0.0.1", a_->gathered[0].address().ipaddr().ToString());
  EXPECT_EQ("ufragA", a_->gathered[0].username());

  // Both sides use the same path, seen from each end.
  const Connection* ca = a_->channel->selected_connection();
  const Connection* cb = b_->channel->selected_connection();
  EXPECT_EQ(ca->local_candidate().address(), cb->remote_candidate().address());
  EXPECT_EQ(ca->remote_candidate().address(), cb->local_candidate().address());
  EXPECT_EQ(IceTransportStateStd::kConnected, a_->channel->GetIceTransportState());
  EXPECT_EQ(IceTransportState::STATE_COMPLETED, b_->channel->GetState());
  ASSERT_TRUE(a_->channel->network_route());
  EXPECT_TRUE(a_->channel->network_route()->connected);
  ASSERT_FALSE(a_->pair_changes.empty());
  EXPECT_EQ(ca->remote_candidate().address(),
            a_->pair_changes.back().selected_candidate_pair.remote_candidate().address());
  ASSERT_TRUE(a_->channel->GetSelectedCandidatePair());
  EXPECT_GT(ca->rtt_samples(), 0);
  // The round trip DTLS sizes its first retransmission by is the selected pair's.
  EXPECT_EQ(std::optional<int>(ca->rtt()), a_->channel->GetRttEstimate());

  EXPECT_EQ(5, a_->SendText("hello"));
  EXPECT_EQ(5, b_->SendText("world"));
  ASSERT_TRUE(WaitFor([&] { return !a_->received.empty() && !b_->received.empty(); }));
  EXPECT_EQ("hello", b_->received[0]);
  EXPECT_EQ("world", a_->received[0]);
  EXPECT_EQ(-1, a_->channel->SendPacket("x", 1, rtc::PacketOptions(), 1));
  EXPECT_EQ(EINVAL, a_->channel->GetError());
}

TEST_F(P2PTransportChannelTest, SendBeforeConnectingFailsWithNotConnected) {
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  EXPECT_EQ(-1, a_->SendText("early"));
  EXPECT_EQ(ENOTCONN, a_->channel->GetError());
  EXPECT_EQ(IceTransportState::STATE_INIT, a_->channel->GetState());
  EXPECT_EQ(IceTransportStateStd::kNew, a_->channel->GetIceTransportState());
  EXPECT_FALSE(a_->channel->GetRttEstimate());
}

// Both sides start controlling (RFC 8445 section 7.3.1.1). Only A's candidates go to B at first, so the first
// check is B's: the receiver either answers 487 (its tie-breaker is larger) or switches itself.
TEST_F(P2PTransportChannelTest, RoleConflictIsResolvedByTieBreakers) {
  struct Case {
    const char* name;
    uint64_t tb_a;
    uint64_t tb_b;
    int conflicts_a;
    int conflicts_b;
    bool answered_487;  // every check B sent before the first 487 came back gets one
  } cases[] = {
      {"A larger: A answers 487 and B switches", 1000, 10, 0, 1, true},
      {"A smaller: A switches on B's check", 10, 1000, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Make(ICEROLE_CONTROLLING, c.tb_a, ICEROLE_CONTROLLING, c.tb_b);
    StartBoth();
    ASSERT_TRUE(WaitFor([&] { return !a_->gathered.empty() && !b_->gathered.empty(); }));
    a_->ForwardCandidates();
    ASSERT_TRUE(WaitFor([&] { return a_->role_conflicts + b_->role_conflicts > 0; }));
    b_->ForwardCandidates();
    ASSERT_TRUE(WaitFor([&] {
      return BothConnected() && a_->channel->selected_connection()->nominated() &&
             b_->channel->selected_connection()->nominated();
    }));
    EXPECT_EQ(c.conflicts_a, a_->role_conflicts);
    EXPECT_EQ(c.conflicts_b, b_->role_conflicts);
    EXPECT_EQ(c.answered_487, logs.Count("answered 487") > 0);
    EXPECT_NE(a_->channel->GetIceRole(), b_->channel->GetIceRole());
    // The larger tie-breaker ends up controlling.
    EXPECT_EQ(ICEROLE_CONTROLLING, (c.tb_a > c.tb_b ? a_ : b_)->channel->GetIceRole());
    EXPECT_EQ(4, a_->SendText("ping"));
    ASSERT_TRUE(WaitFor([&] { return !b_->received.empty(); }));
    a_.reset();
    b_.reset();
  }
}

// A hears B's checks before B's candidate is signalled; the signalled candidate then gives the existing pair
// its type and priority instead of leaving it peer-reflexive (or making a second pair).
TEST_F(P2PTransportChannelTest, SignalledCandidateReplacesThePeerReflexiveOne) {
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  a_->forward = true;  // B learns A's candidate; A learns B's address from B's checks
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return BothConnected(); }));
  ASSERT_EQ(1u, a_->channel->connections().size());
  const Connection* conn = a_->channel->connections()[0];
  ASSERT_EQ(PRFLX_PORT_TYPE, conn->remote_candidate().type());
  const uint64_t prflx_priority = conn->priority();

  b_->ForwardCandidates();
  ASSERT_EQ(1u, b_->gathered.size());
  ASSERT_EQ(1u, a_->channel->connections().size()) << "no second pair for the same address";
  EXPECT_EQ(conn, a_->channel->connections()[0]);
  EXPECT_EQ(LOCAL_PORT_TYPE, conn->remote_candidate().type());
  EXPECT_EQ(b_->gathered[0].priority(), conn->remote_candidate().priority());
  EXPECT_GT(conn->priority(), prflx_priority) << "a host candidate outranks the peer-reflexive guess";
  EXPECT_FALSE(conn->remote_candidate().password().empty());

  // The same candidate again is a duplicate; the call goes on over the same pair.
  a_->channel->AddRemoteCandidate(b_->gathered[0]);
  ASSERT_EQ(1u, a_->channel->connections().size());
  EXPECT_EQ(LOCAL_PORT_TYPE, conn->remote_candidate().type());
  EXPECT_EQ(4, a_->SendText("host"));
  ASSERT_TRUE(WaitFor([&] { return !b_->received.empty(); }));
  EXPECT_EQ("host", b_->received[0]);
}

// B is a lite agent: it sends no checks and learns A's address from A's checks.
TEST_F(P2PTransportChannelTest, ControllingChannelConnectsToLitePeer) {
  Make(ICEROLE_CONTROLLING, 7, ICEROLE_CONTROLLED, 3);
  a_->channel->SetRemoteIceMode(ICEMODE_LITE);
  b_->channel->SetLocalIceMode(ICEMODE_LITE);
  b_->forward = true;  // only the lite side's candidates are signalled
  StartBoth();
  ASSERT_TRUE(WaitFor([&] {
    return BothConnected() && a_->channel->selected_connection()->nominated() &&
           b_->channel->selected_connection()->remote_nomination() > 0;
  }));
  EXPECT_TRUE(b_->check_times.empty());
  for (const Connection* conn : b_->channel->connections()) {
    EXPECT_EQ(0, conn->num_pings_sent());
    EXPECT_EQ(PRFLX_PORT_TYPE, conn->remote_candidate().type());
  }
  EXPECT_EQ(4, b_->SendText("lite"));
  EXPECT_EQ(4, a_->SendText("full"));
  ASSERT_TRUE(WaitFor([&] { return !a_->received.empty() && !b_->received.empty(); }));
  EXPECT_EQ("lite", a_->received[0]);
  EXPECT_EQ("full", b_->received[0]);
}

// Garbage and bad STUN on a working channel's socket are dropped or answered; the call goes on.
TEST_F(P2PTransportChannelTest, MalformedStunOnTheChannelSocketLeavesTheCallAlone) {
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  a_->forward = b_->forward = true;
  StartBoth();
  ASSERT_TRUE(WaitFor([&] { return BothConnected(); }));
  std::unique_ptr<rtc::AsyncUDPSocket> rogue(rtc::AsyncUDPSocket::Create(&ss_, rtc::SocketAddress("127.0.0.1", 0)));
  ASSERT_TRUE(rogue);
  std::vector<std::string> answers;
  struct Sink : public sigslot::has_slots<> {
    std::vector<std::string>* out;
    void OnRead(rtc::AsyncPacketSocket*, const char* d, size_t n, const rtc::SocketAddress&, const int64_t&) {
      out->emplace_back(d, n);
    }
  } sink;
  sink.out = &answers;
  rogue->SignalReadPacket.connect(&sink, &Sink::OnRead);

  // A binding request with a wrong password, then one that lies about its length, then plain junk.
  IceMessage req;
  req.SetType(STUN_BINDING_REQUEST);
  req.SetTransactionID("0123456789ab");
  req.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "ufragA:rogue"));
  req.AddMessageIntegrity("not-the-password");
  req.AddFingerprint();
  rtc::ByteBufferWriter buf;
  ASSERT_TRUE(req.Write(&buf));
  std::string bad_auth(buf.Data(), buf.Length());
  std::string bad_length = bad_auth;
  bad_length[3] = static_cast<char>(bad_length[3] + 4);
  const rtc::SocketAddress target = a_->gathered[0].address();
  for (const std::string& p : {bad_auth, bad_length, std::string("\x01\x01\x00\x08junkjunk", 12),
                               std::string(3, '\0'), std::string(1500, '\xff')}) {
    rogue->SendTo(p.data(), p.size(), target, rtc::PacketOptions());
  }
  ASSERT_TRUE(WaitFor([&] { return !answers.empty(); }));
  WaitFor([] { return false; }, 100);
  ASSERT_EQ(1u, answers.size());  // only the authentic-looking request is answered
  IceMessage answer;
  rtc::ByteBufferReader rb(answers[0].data(), answers[0].size());
  ASSERT_TRUE(answer.Read(&rb));
  EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, answer.type());
  EXPECT_EQ(STUN_ERROR_UNAUTHORIZED, answer.GetErrorCodeValue());
  EXPECT_TRUE(StunMessage::ValidateFingerprint(answers[0].data(), answers[0].size()));

  EXPECT_TRUE(BothConnected());
  EXPECT_EQ(1u, a_->channel->connections().size());  // no pair for the rogue address
  EXPECT_EQ(2, a_->SendText("ok"));
  ASSERT_TRUE(WaitFor([&] { return !b_->received.empty(); }));
  EXPECT_EQ("ok", b_->received[0]);
}

class P2PTransportChannelFakeClockTest : public P2PTransportChannelTest {
 protected:
  bool Until(const std::function<bool()>& done, int64_t max_ms) { return AdvanceUntil(&clock_, done, max_ms); }
  rtc::ScopedFakeClock clock_;
};

// Check pacing on a stable pair, then the peer goes away: the pair turns unreliable, times out and is
// destroyed, and the channel fails.
TEST_F(P2PTransportChannelFakeClockTest, PacingTimeoutsAndFailureWhenThePeerGoesAway) {
  clock_.AdvanceTimeMs(1000);
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  a_->forward = b_->forward = true;
  StartBoth();
  ASSERT_TRUE(Until([&] { return BothConnected(); }, 3000));

  // Stable selected pair: one check every STABLE_WRITABLE_CONNECTION_PING_INTERVAL (give or take one tick).
  Advance(&clock_, 20000);
  int64_t window_start = rtc::TimeMillis() - 12000;
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < a_->check_times.size(); ++i) {
    if (a_->check_times[i - 1] >= window_start) gaps.push_back(a_->check_times[i] - a_->check_times[i - 1]);
  }
  ASSERT_GE(gaps.size(), 3u);
  for (int64_t g : gaps) {
    EXPECT_GE(g, STABLE_WRITABLE_CONNECTION_PING_INTERVAL);
    EXPECT_LE(g, STABLE_WRITABLE_CONNECTION_PING_INTERVAL + 300);
  }

  const Connection* conn = a_->channel->selected_connection();
  const int64_t last_response = conn->last_ping_response_received();
  b_.reset();
  a_->peer = nullptr;
  a_->check_times.clear();
  const int64_t gone = rtc::TimeMillis();

  // Unreliable after CONNECTION_WRITE_CONNECT_FAILURES unanswered checks over CONNECTION_WRITE_CONNECT_TIMEOUT.
  ASSERT_TRUE(Until([&] { return conn->write_state() != Connection::STATE_WRITABLE; }, 10000));
  EXPECT_EQ(Connection::STATE_WRITE_UNRELIABLE, conn->write_state());
  EXPECT_GE(rtc::TimeMillis() - last_response, CONNECTION_WRITE_CONNECT_TIMEOUT);
  EXPECT_GE(conn->pings_since_last_response().size(), static_cast<size_t>(CONNECTION_WRITE_CONNECT_FAILURES));
  EXPECT_FALSE(a_->channel->writable());
  EXPECT_EQ(IceTransportStateStd::kDisconnected, a_->channel->GetIceTransportState());

  // A weak channel checks at the weak interval.
  size_t before = a_->check_times.size();
  Advance(&clock_, 1000);
  ASSERT_GE(a_->check_times.size(), before + 10);
  for (size_t i = before + 1; i < a_->check_times.size(); ++i) {
    EXPECT_GE(a_->check_times[i] - a_->check_times[i - 1], WEAK_PING_INTERVAL);
    EXPECT_LE(a_->check_times[i] - a_->check_times[i - 1], WEAK_PING_INTERVAL + 2);
  }

  // Timed out CONNECTION_WRITE_TIMEOUT after the first unanswered check, then destroyed with the channel failed.
  const int64_t first_unanswered = conn->pings_since_last_response().front().sent_time;
  EXPECT_GT(first_unanswered, gone - 1);
  ASSERT_TRUE(Until([&] { return a_->channel->connections().empty(); }, 20000));
  EXPECT_GE(rtc::TimeMillis(), first_unanswered + CONNECTION_WRITE_TIMEOUT);
  EXPECT_LE(rtc::TimeMillis(), first_unanswered + CONNECTION_WRITE_TIMEOUT + 300);
  EXPECT_EQ(nullptr, a_->channel->selected_connection());
  EXPECT_EQ(IceTransportState::STATE_FAILED, a_->channel->GetState());
  EXPECT_EQ(IceTransportStateStd::kFailed, a_->channel->GetIceTransportState());
  EXPECT_EQ(-1, a_->SendText("late"));
  EXPECT_EQ(ENOTCONN, a_->channel->GetError());
  // Nothing is left to check.
  size_t after = a_->check_times.size();
  Advance(&clock_, 2000);
  EXPECT_EQ(after, a_->check_times.size());
}

// B has two networks, so A (controlling, one network) has two pairs on its network: once one is strong the
// redundant one is pruned and no longer checked.
TEST_F(P2PTransportChannelFakeClockTest, RedundantPairIsPrunedAndNoLongerChecked) {
  clock_.AdvanceTimeMs(1000);
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1", "127.0.0.2"});
  a_->forward = b_->forward = true;
  StartBoth();
  ASSERT_TRUE(Until([&] { return BothConnected() && a_->channel->connections().size() == 2; }, 3000));
  ASSERT_TRUE(Until(
      [&] {
        const auto& conns = a_->channel->connections();
        return std::any_of(conns.begin(), conns.end(), [](const Connection* c) { return c->pruned(); });
      },
      3000));
  const Connection* pruned = nullptr;
  for (const Connection* c : a_->channel->connections()) {
    if (c->pruned()) pruned = c;
  }
  ASSERT_NE(nullptr, pruned);
  EXPECT_NE(pruned, a_->channel->selected_connection());
  EXPECT_EQ(Connection::STATE_WRITE_TIMEOUT, pruned->write_state());
  int pings = pruned->num_pings_sent();
  Advance(&clock_, 10000);
  EXPECT_EQ(pings, pruned->num_pings_sent());
  EXPECT_TRUE(a_->channel->writable());
}

// The channels live on their own network thread; the test thread only talks to them through Invoke.
TEST(P2PTransportChannelThreadTest, ChannelsOnANetworkThread) {
  std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
  ASSERT_TRUE(network->Start());
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory;
  std::unique_ptr<Endpoint> a;
  std::unique_ptr<Endpoint> b;
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    factory = std::make_unique<rtc::BasicPacketSocketFactory>(network->socketserver());
    a = std::make_unique<Endpoint>(factory.get(), "threadA", "passwordA-0123456789ab", ICEROLE_CONTROLLING, 9);
    b = std::make_unique<Endpoint>(factory.get(), "threadB", "passwordB-0123456789ab", ICEROLE_CONTROLLED, 8);
    a->peer = b.get();
    b->peer = a.get();
    a->forward = b->forward = true;
    a->channel->SetRemoteIceParameters(b->params);
    b->channel->SetRemoteIceParameters(a->params);
    a->channel->MaybeStartGathering();
    b->channel->MaybeStartGathering();
  });
  auto connected = [&] { return network->Invoke<bool>(RTC_FROM_HERE, [&] { return a->connected() && b->connected(); }); };
  int64_t end = rtc::SystemTimeMillis() + 5000;
  while (!connected() && rtc::SystemTimeMillis() < end) usleep(2000);
  ASSERT_TRUE(connected());
  EXPECT_EQ(3, network->Invoke<int>(RTC_FROM_HERE, [&] { return a->SendText("abc"); }));
  auto got = [&] { return network->Invoke<size_t>(RTC_FROM_HERE, [&] { return b->received.size(); }); };
  end = rtc::SystemTimeMillis() + 5000;
  while (got() == 0 && rtc::SystemTimeMillis() < end) usleep(2000);
  EXPECT_EQ(1u, got());
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    a.reset();
    b.reset();
    factory.reset();
  });
  network->Stop();
}

}  // namespace
}  // namespace cricket
