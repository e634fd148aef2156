#include "p2p/base/p2p_transport_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/base/ice_test_helpers.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/run_at_most_every.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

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

// The channel with the protected steps the tests drive.
class TestChannel : public P2PTransportChannel {
 public:
  using P2PTransportChannel::P2PTransportChannel;
  using P2PTransportChannel::CheckSwitchAndPing;
  using P2PTransportChannel::CompareConnections;
  using P2PTransportChannel::ConnectProbeResults;
  using P2PTransportChannel::PassiveCheckSwitch;
  using P2PTransportChannel::SortConnectionsAndUpdateState;
  using P2PTransportChannel::SwitchSelectedConnection;
  using P2PTransportChannel::UpdateState;
};

// One side of a call: a channel with its own allocator over loopback networks, and what it reported.
struct Endpoint : public sigslot::has_slots<> {
  Endpoint(rtc::PacketSocketFactory* factory, const std::string& ufrag, const std::string& pwd, IceRole role,
           uint64_t tiebreaker, std::vector<std::string> ips = {"127.0.0.1"}, int kind = kTransportPlain)
      : network_manager(std::move(ips)),
        allocator(&network_manager, factory),
        channel(std::make_unique<TestChannel>("audio", 1, &allocator, kind)),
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
  std::unique_ptr<TestChannel> channel;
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
            std::vector<std::string> ips_b = {"127.0.0.1"}, std::vector<std::string> ips_a = {"127.0.0.1"},
            int kind_a = kTransportPlain) {
    a_ = std::make_unique<Endpoint>(&factory_, "ufragA", "passwordA-0123456789ab", role_a, tb_a, std::move(ips_a),
                                    kind_a);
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

  // Every pair is checked: a young one (fewer than MIN_PINGS_AT_WEAK_PING_INTERVAL checks) more often than every
  // WEAK_PING_INTERVAL, a strong one every STRONG_PING_INTERVAL (give or take one 250 ms tick).
  Advance(&clock_, 20000);
  const Connection* first = a_->channel->selected_connection();
  ASSERT_GE(first->num_pings_sent(), MIN_PINGS_AT_WEAK_PING_INTERVAL);
  std::vector<int64_t> young_gaps;
  std::vector<int64_t> strong_gaps;
  for (size_t i = 1; i < a_->check_times.size(); ++i) {
    (i < 60 ? young_gaps : strong_gaps).push_back(a_->check_times[i] - a_->check_times[i - 1]);
  }
  for (size_t i = 10; i < young_gaps.size(); ++i) {
    EXPECT_GT(young_gaps[i], WEAK_PING_INTERVAL);
    EXPECT_LE(young_gaps[i], 2 * WEAK_PING_INTERVAL);
  }
  ASSERT_GE(strong_gaps.size(), 10u);
  for (size_t i = strong_gaps.size() - 5; i < strong_gaps.size(); ++i) {
    EXPECT_GT(strong_gaps[i], STRONG_PING_INTERVAL);
    EXPECT_LE(strong_gaps[i], STRONG_PING_INTERVAL + 260);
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
  ASSERT_GE(a_->check_times.size(), before + 9);
  for (size_t i = before + 1; i < a_->check_times.size(); ++i) {
    EXPECT_GT(a_->check_times[i] - a_->check_times[i - 1], WEAK_PING_INTERVAL);
    EXPECT_LE(a_->check_times[i] - a_->check_times[i - 1], 2 * WEAK_PING_INTERVAL);
  }

  // Timed out CONNECTION_WRITE_TIMEOUT after the first unanswered check (the channel fails with it), then
  // destroyed.
  const int64_t first_unanswered = conn->pings_since_last_response().front().sent_time;
  EXPECT_GT(first_unanswered, gone - 1);
  ASSERT_TRUE(Until([&] { return a_->channel->connections().empty(); }, 20000));
  const int64_t empty = rtc::TimeMillis();
  EXPECT_GE(empty, first_unanswered + CONNECTION_WRITE_TIMEOUT);
  EXPECT_LE(empty, first_unanswered + CONNECTION_WRITE_TIMEOUT + 300);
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

// ---- switching, back connection, following, channel state, rate monitor ----

// Tuning values for one test, events as the engine reports them.
class ChannelConfigFixture {
 public:
  ~ChannelConfigFixture() {
    setGlobalConfigValueGetter(nullptr);
    setGlobalEventReportCallback(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  void Configure(std::map<std::string, std::string> config) {
    setGlobalConfigValueGetter([config](const std::string& key) {
      auto it = config.find(key);
      return it == config.end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    setGlobalEventReportCallback([this](const std::string& name, int32_t, std::vector<std::string>& args) {
      std::vector<std::string> e = {name};
      e.insert(e.end(), args.begin(), args.end());
      events_.push_back(e);
    });
  }
  std::vector<std::vector<std::string>> Events(const std::string& first) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : events_) {
      if (e.size() > 1 && (e[0] == first || e[1] == first)) out.push_back(e);
    }
    return out;
  }

 protected:
  std::vector<std::vector<std::string>> events_;
};

TEST(SwitchEvaluationTest, ReasonsFromTheMeasuresOfBothPaths) {
  auto path = [](uint32_t rtt, int loss, bool started, int adapter = rtc::ADAPTER_TYPE_CELLULAR,
                 std::string protocol = "udp") {
    SwitchPath p;
    p.effective_rtt = rtt;
    p.loss = loss;
    p.loss_stat_started = started;
    p.adapter_type = adapter;
    p.protocol = std::move(protocol);
    p.local_address = "10.0.0.1";
    p.remote_priority = 100;
    return p;
  };
  struct Case {
    const char* name;
    SwitchPath s;
    SwitchPath c;
    bool udp_priority;
    bool multi_route;
    int optimize_logic;
    int expected;
  };
  SwitchPath interrupted = path(100, 0, true);
  interrupted.interruption = 501;
  SwitchPath interrupted_at_limit = path(100, 0, true);
  interrupted_at_limit.interruption = 500;
  SwitchPath also_interrupted = path(100, 0, true);
  also_interrupted.interruption = 1;
  SwitchPath wifi_returned = path(149, 9, true, rtc::ADAPTER_TYPE_WIFI);
  wifi_returned.wifi_return_count = 1;
  SwitchPath same_address_higher = path(100, 0, true);
  same_address_higher.remote_priority = 101;
  SwitchPath other_address_higher = same_address_higher;
  other_address_higher.local_address = "10.0.0.2";
  const Case cases[] = {
      {"tcp to udp with the priority on", path(100, 0, true, 1, "tcp"), path(100, 0, true, 1), true, false, 0, 1},
      {"tcp to udp without it", path(100, 0, true, 1, "tcp"), path(100, 0, true, 1), false, false, 0, 0},
      {"good wifi return", path(100, 0, true), path(149, 9, true, rtc::ADAPTER_TYPE_WIFI), false, false, 0, 4},
      {"wifi rtt 150", path(100, 0, true), path(150, 9, true, rtc::ADAPTER_TYPE_WIFI), false, false, 0, 0},
      {"wifi loss 10", path(100, 0, true), path(149, 10, true, rtc::ADAPTER_TYPE_WIFI), false, false, 0, 0},
      {"wifi before loss statistics", path(100, 0, true), path(10, 0, false, rtc::ADAPTER_TYPE_WIFI), false, false,
       0, 0},
      {"wifi returned once already", path(100, 0, true), wifi_returned, false, false, 0, 0},
      {"interrupted selected", interrupted, path(100, 0, true), false, false, 0, 2},
      {"interruption at the limit", interrupted_at_limit, path(100, 0, true), false, false, 0, 0},
      {"both interrupted", interrupted, also_interrupted, false, false, 0, 0},
      {"better by rtt", path(300, 5, true), path(150, 4, true), false, false, 0, 3},
      {"better by too little", path(240, 5, true), path(150, 4, true), false, false, 0, 0},
      {"better by loss", path(200, 20, true), path(190, 5, true), false, false, 0, 3},
      {"selected loses a lot", path(100, 31, true), path(149, 9, true), false, false, 0, 3},
      {"selected loses 30", path(100, 30, true), path(149, 9, true), false, false, 0, 0},
      {"selected rtt bad", path(501, 0, true), path(149, 9, true), false, false, 0, 3},
      {"large rtt, candidate 199", path(600, 0, true), path(199, 0, false), false, false, 0, 5},
      {"large rtt, candidate 200", path(600, 0, true), path(200, 0, false), false, false, 0, 0},
      {"score logic: far better", path(400, 0, true), path(100, 0, true), false, false, 1, 3},
      {"score logic: within the margin", path(190, 0, true), path(150, 0, true), false, false, 1, 0},
      {"multi-route: same address, higher priority", path(100, 0, true), same_address_higher, false, true, 0, 7},
      {"multi-route off", path(100, 0, true), same_address_higher, false, false, 0, 0},
      {"multi-route: another address", path(100, 0, true), other_address_higher, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    ConnectionSwitchThresholds t;
    t.optimize_connect_select_logic = c.optimize_logic;
    SwitchSettings settings;
    settings.udp_priority = c.udp_priority;
    EXPECT_EQ(c.expected, EvaluateSwitchReason(c.s, c.c, t, settings, c.multi_route)) << c.name;
  }
}

TEST(SwitchEvaluationTest, PathScoreGrowsWithLoss) {
  EXPECT_DOUBLE_EQ(120.0, PathScore(120, 0));
  EXPECT_NEAR(4 * 120.0, PathScore(120, 10), 1e-4);
  EXPECT_TRUE(std::isinf(PathScore(120, 100)));
  EXPECT_GT(PathScore(120, 50), PathScore(120, 10));
}

TEST(RunAtMostEveryTest, OncePerIntervalPerCallSite) {
  rtc::CallSiteTimes times;
  std::vector<int64_t> ran;
  for (int64_t now : {0, 4999, 5000, 9999, 10000}) {
    rtc::RunAtMostEvery(times, 5000, [&] { ran.push_back(now); }, "a.cc", 1, now);
  }
  EXPECT_EQ((std::vector<int64_t>{0, 5000, 10000}), ran);
  int other = 0;
  rtc::RunAtMostEvery(times, 5000, [&] { ++other; }, "a.cc", 2, 10001);
  rtc::RunAtMostEvery(times, 5000, [&] { ++other; }, "b.cc", 1, 10001);
  EXPECT_EQ(2, other);
}

class ChannelSwitchTest : public P2PTransportChannelFakeClockTest, public ChannelConfigFixture {
 protected:
  void SetUp() override { clock_.AdvanceTimeMs(1000); }
  void TearDown() override { P2PTransportChannelFakeClockTest::TearDown(); }
  // For channels that never gather.
  BasicPortAllocator& spare_allocator() { return spare_allocator_; }
  LoopbackNetworkManager spare_networks_;
  BasicPortAllocator spare_allocator_{&spare_networks_, &factory_};
  // A (controlling, main when kind 1) with `ips_a`, B with one network; both connected with every pair measured.
  void Connect(std::vector<std::string> ips_a, int kind_a) {
    Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1"}, std::move(ips_a), kind_a);
    a_->forward = b_->forward = true;
    StartBoth();
    ASSERT_TRUE(Until(
        [&] {
          const auto& conns = a_->channel->connections();
          return BothConnected() && std::all_of(conns.begin(), conns.end(), [](const Connection* c) {
                   return c->HasRttSample();
                 });
        },
        5000));
  }
};

TEST_F(ChannelSwitchTest, SwitchRequestsNumberEverySwitchAndTheSecondSocketPaths) {
  Configure({});
  Connect({"127.0.0.1", "127.0.0.2"}, kTransportSignal);
  ASSERT_TRUE(a_->channel->is_main_channel());
  ASSERT_EQ(2u, a_->channel->connections().size());
  const Connection* first = a_->channel->selected_connection();
  // The first switch of the channel asked for switch id 0; connections got path ids 0 and 1.
  EXPECT_EQ(0u, first->switch_id());
  EXPECT_EQ(1u, a_->channel->switch_id_counter());
  EXPECT_EQ(2u, a_->channel->path_id_counter());
  EXPECT_TRUE(Events("100005").empty()) << "no event for the first selection";
  // Second-socket ids take the next switch id (upper half) and path id (lower half).
  EXPECT_EQ((uint64_t{1} << 32) | 2u, a_->channel->NextSecondSocketIds(nullptr));
  Connection* other = nullptr;
  for (Connection* c : a_->channel->connections()) {
    if (c != first) other = c;
  }
  ASSERT_TRUE(other);
  a_->channel->SwitchSelectedConnection(other, "test switch");
  EXPECT_EQ(2u, other->switch_id());
  EXPECT_TRUE(other->switch_pending());
  auto switched = Events("100005");
  ASSERT_EQ(1u, switched.size());
  EXPECT_EQ((std::vector<std::string>{"rtcEvent", "100005", other->ToString(), "test switch", "1004"}), switched[0]);
  // The deselected connection asks again when it is selected later (switch pending, id unchanged).
  EXPECT_TRUE(first->switch_pending());
  EXPECT_EQ(0u, first->switch_id());
}

// Scores more than 200 apart order the paths whatever their candidates say; closer ones leave the order to the
// candidates.
TEST_F(ChannelSwitchTest, FarApartScoresOrderThePathsBeforeTheirCandidates) {
  Configure({});
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1"}, {"127.0.0.1", "127.0.0.2"});
  // The cellular network costs more: the candidates put the other path first.
  a_->network_manager.SetAdapterType("127.0.0.2", rtc::ADAPTER_TYPE_CELLULAR);
  a_->forward = b_->forward = true;
  StartBoth();
  ASSERT_TRUE(Until(
      [&] {
        const auto& conns = a_->channel->connections();
        return BothConnected() && conns.size() == 2 && conns[0]->writable() && conns[1]->writable();
      },
      5000));
  Connection* by_candidates = a_->channel->connections()[0];
  Connection* other = a_->channel->connections()[1];
  EXPECT_EQ("127.0.0.1", by_candidates->local_candidate().address().ipaddr().ToString());
  ASSERT_GT(a_->channel->CompareConnections(by_candidates, other), 0);
  struct Case {
    int32_t first_score;  // of the connection the candidates put first
    int32_t other_score;
    bool candidates_decide;
  };
  const Case cases[] = {{1000, 1000, true}, {1201, 1000, false}, {1200, 1000, true},
                        {1000, 1201, true}, {1201, 1000, false}, {1000, 1200, true}};
  for (const Case& c : cases) {
    by_candidates->SetNetworkScoreForTesting(c.first_score);
    other->SetNetworkScoreForTesting(c.other_score);
    a_->channel->SortConnectionsAndUpdateState("test");
    EXPECT_EQ(c.candidates_decide ? by_candidates : other, a_->channel->connections()[0])
        << c.first_score << " " << c.other_score;
  }
}

// The weak test compares the selected path's score with the threshold; more than the threshold is weak.
TEST_F(ChannelSwitchTest, WeakOnlyAboveTheScoreThreshold) {
  struct Case {
    const char* threshold;
    int32_t score;
    bool weak;
  };
  const Case cases[] = {{"", 1000, false}, {"", 1001, true}, {"", 0, false}, {"300", 300, false}, {"300", 301, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threshold) + " " + std::to_string(c.score));
    Configure({{"network_weak_score_threshold", c.threshold}});
    Connect({"127.0.0.1"}, kTransportPlain);
    Connection* selected = const_cast<Connection*>(a_->channel->selected_connection());
    selected->SetNetworkScoreForTesting(c.score);
    EXPECT_EQ(c.weak, a_->channel->weak());
    EXPECT_EQ(c.weak, a_->channel->weak_flag());
    // The tick keeps the answer while the score stays.
    Advance(&clock_, 500);
    EXPECT_EQ(c.weak, a_->channel->weak_flag());
    a_.reset();
    b_.reset();
  }
}

// With a switch interval the main channel evaluates and logs, but keeps its path and looks again only after
// the interval; without one it switches at once.
TEST_F(ChannelSwitchTest, SwitchIntervalEvaluatesWithoutSwitching) {
  struct Case {
    const char* interval;
    bool switches;
  };
  for (const Case& c : {Case{"5000", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.interval);
    Configure({{"network_switch_interval", c.interval}});
    Connect({"127.0.0.1", "127.0.0.2"}, kTransportSignal);
    ASSERT_EQ(2u, a_->channel->connections().size());
    Connection* selected = const_cast<Connection*>(a_->channel->selected_connection());
    Connection* other = a_->channel->connections()[0] == selected ? a_->channel->connections()[1]
                                                                  : a_->channel->connections()[0];
    // A very large RTT on the selected path, a far smaller one on the other.
    selected->SetEffectiveRttForTesting(600);
    other->SetEffectiveRttForTesting(100);
    events_.clear();
    LogCapture logs;
    std::vector<int64_t> evaluations;
    // The rate gate may still hold from an evaluation while connecting: three gaps fit in 16 s.
    for (int64_t t = 0; t < 16000; t += 10) {
      const int before = logs.Count("[NetWork]>>Connection Switch Info:");
      Advance(&clock_, 10);
      if (logs.Count("[NetWork]>>Connection Switch Info:") > before) evaluations.push_back(rtc::TimeMillis());
    }
    ASSERT_FALSE(evaluations.empty());
    if (c.switches) {
      EXPECT_EQ(other, a_->channel->selected_connection());
      EXPECT_EQ(1u, evaluations.size()) << "the new path is the better one";
      auto switched = Events("100005");
      ASSERT_EQ(1u, switched.size());
      EXPECT_EQ("Wifi is strong switch to Wifi", switched[0][3]);
    } else {
      EXPECT_EQ(selected, a_->channel->selected_connection());
      EXPECT_TRUE(Events("100005").empty());
      ASSERT_GE(evaluations.size(), 3u);
      // The next tick after the gate opens (ticks are at most 250 ms apart).
      for (size_t i = 1; i < evaluations.size(); ++i) {
        EXPECT_GE(evaluations[i] - evaluations[i - 1], 5000);
        EXPECT_LE(evaluations[i] - evaluations[i - 1], 5000 + 260);
      }
    }
    a_.reset();
    b_.reset();
  }
}

// Leaving the completed state is reported once: completed (one new pair) to connecting (two new pairs on one
// network), back to completed once a pair answers, then failed when the peer goes.
TEST_F(ChannelSwitchTest, LeavingCompletedIsReportedOnce) {
  Configure({});
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1", "127.0.0.2"});
  StartBoth();
  std::vector<Candidate> remote;
  ASSERT_TRUE(Until(
      [&] {
        remote.clear();
        for (const Candidate& c : b_->gathered)
          if (c.protocol() == UDP_PROTOCOL_NAME) remote.push_back(c);
        return remote.size() == 2 && !a_->channel->ports().empty();
      },
      3000));
  a_->channel->AddRemoteCandidate(remote[0]);
  a_->channel->UpdateState();
  EXPECT_EQ(IceTransportState::STATE_COMPLETED, a_->channel->GetState());
  EXPECT_TRUE(Events("120002").empty());
  a_->channel->AddRemoteCandidate(remote[1]);
  a_->channel->UpdateState();
  EXPECT_EQ(IceTransportState::STATE_CONNECTING, a_->channel->GetState());
  auto left = Events("120002");
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(a_->channel->ToString(), left[0][2]);
  EXPECT_EQ("1004", left[0][4]);
  ASSERT_TRUE(Until([&] { return a_->channel->GetState() == IceTransportState::STATE_COMPLETED && a_->connected(); },
                    3000));
  b_.reset();
  a_->peer = nullptr;
  ASSERT_TRUE(Until([&] { return a_->channel->GetState() == IceTransportState::STATE_FAILED; }, 60000));
  EXPECT_EQ(1u, Events("120002").size());
}

TEST_F(ChannelSwitchTest, BackConnectionCarriesACopyOfTheSelectedTypes) {
  struct Case {
    const char* name;
    bool send_all;
    int traffic_type;
    size_t copies;
  };
  const Case cases[] = {
      {"audio rtp", false, rtc::TrafficStatistics::kAudioRtp, 2},
      {"audio rtx", false, rtc::TrafficStatistics::kAudioRtx, 2},
      {"video rtx", false, rtc::TrafficStatistics::kVideoRtx, 2},
      {"sctp", false, rtc::TrafficStatistics::kSctp, 2},
      {"video rtp", false, rtc::TrafficStatistics::kVideoRtp, 1},
      {"untyped", false, -1, 1},
      {"video rtp, everything copied", true, rtc::TrafficStatistics::kVideoRtp, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({{"enable_main_back_send_all_bitrate", c.send_all ? "true" : "false"}});
    Connect({"127.0.0.1", "127.0.0.2"}, kTransportSignal);
    // The main channel's switch check finds the back connection: the other local network.
    ASSERT_TRUE(Until([&] { return a_->channel->back_connection() != nullptr; }, 3000));
    const Connection* back = a_->channel->back_connection();
    EXPECT_NE(back, a_->channel->selected_connection());
    EXPECT_NE(back->local_candidate().address().ipaddr(),
              a_->channel->selected_connection()->local_candidate().address().ipaddr());
    rtc::PacketOptions options;
    options.traffic_type = c.traffic_type;
    b_->received.clear();
    EXPECT_EQ(5, a_->channel->SendPacket("media", 5, options));
    ASSERT_TRUE(Until([&] { return b_->received.size() >= c.copies; }, 200));
    Advance(&clock_, 50);
    EXPECT_EQ(c.copies, b_->received.size());
    a_.reset();
    b_.reset();
  }
}

TEST_F(ChannelSwitchTest, SendWithoutAUsableConnectionFailsWithNotConnected) {
  Configure({});
  Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1);
  rtc::PacketOptions options;
  options.traffic_type = rtc::TrafficStatistics::kAudioRtp;
  EXPECT_EQ(-1, a_->channel->SendPacket("x", 1, options));
  EXPECT_EQ(ENOTCONN, a_->channel->GetError());
  EXPECT_EQ(-1, a_->channel->SendPacket("x", 1, options, 1));
  EXPECT_EQ(EINVAL, a_->channel->GetError());
}

TEST_F(ChannelSwitchTest, EmptyUdpChannelWaitsBeforeItFails) {
  struct Case {
    const char* inactive_timeout;
    int64_t wait;
  };
  for (const Case& c : {Case{"", 20000}, Case{"4999", 20000}, Case{"5000", 5000}}) {
    SCOPED_TRACE(c.inactive_timeout);
    Configure({{"ice_inactive_timeout", c.inactive_timeout}});
    Connect({"127.0.0.1", "127.0.0.2"}, kTransportSignal);
    // A later configuration does not change the channel's own inactive timeout.
    IceConfig later;
    later.ice_inactive_timeout = 7000;
    a_->channel->SetIceConfig(later);
    EXPECT_EQ(c.wait == 5000 ? 5000 : 7000, *a_->channel->config().ice_inactive_timeout);
    // The peer goes and its candidates are withdrawn (no further checks make new pairs).
    b_.reset();
    a_->peer = nullptr;
    for (const Candidate& remote : std::vector<Candidate>(a_->channel->remote_candidates()))
      a_->channel->RemoveRemoteCandidate(remote);
    ASSERT_TRUE(Until([&] { return a_->channel->connections().empty(); }, 1000));
    const int64_t empty = rtc::TimeMillis();
    EXPECT_EQ(nullptr, a_->channel->back_connection());
    EXPECT_EQ(IceTransportState::STATE_COMPLETED, a_->channel->GetState());
    ASSERT_TRUE(Until([&] { return a_->channel->GetState() == IceTransportState::STATE_FAILED; }, c.wait + 1000));
    EXPECT_GT(rtc::TimeMillis(), empty + c.wait);
    EXPECT_LE(rtc::TimeMillis(), empty + c.wait + 300);
    // Leaving the completed state reports once; the failure reports the channel.
    auto left = Events("120002");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(a_->channel->ToString(), left[0][2]);
    auto failed = Events("34000003");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ("rtcError", failed[0][0]);
    EXPECT_EQ(a_->channel->ToString() + " ufrag:ufragB", failed[0][2]);
    events_.clear();
    a_.reset();
    b_.reset();
  }
}

TEST_F(ChannelSwitchTest, ProbeResultsAreTakenOncePerPortAndSmoothed) {
  Configure({});
  Connect({"127.0.0.1"}, kTransportSignal);
  Port* port = a_->channel->ports()[0];
  // Connecting again (another weak change) must not deliver each result twice.
  a_->channel->ConnectProbeResults(port);
  a_->channel->ConnectProbeResults(port);
  const rtc::SocketAddress target("127.0.0.9", 0);
  port->SignalIcmpPingResult(port, false, target, 40.0f, 0.0f);
  EXPECT_FLOAT_EQ(40.0f, a_->channel->remote_probe_stats().at(port).smoothed_rtt);
  port->SignalIcmpPingResult(port, false, target, 80.0f, 10.0f);
  const ProbeStats& remote = a_->channel->remote_probe_stats().at(port);
  EXPECT_FLOAT_EQ(50.0f, remote.smoothed_rtt);
  EXPECT_FLOAT_EQ(80.0f, remote.last_rtt);
  EXPECT_FLOAT_EQ(10.0f, remote.last_loss);
  EXPECT_EQ(target.ipaddr(), remote.responder);
  // A gateway result goes to the gateway record only.
  port->SignalIcmpPingResult(port, true, rtc::SocketAddress("127.0.0.8", 0), 5.0f, 0.0f);
  EXPECT_FLOAT_EQ(5.0f, a_->channel->gateway_probe_stats().at(port).smoothed_rtt);
  EXPECT_FLOAT_EQ(50.0f, a_->channel->remote_probe_stats().at(port).smoothed_rtt);
}

TEST_F(ChannelSwitchTest, DetectDestinationMustBeAUnicastAddress) {
  struct Case {
    const char* text;
    bool kept;
  };
  const Case cases[] = {{"127.0.0.9", true},  {"224.0.0.1", false}, {"255.255.255.255", false}, {"0.0.0.0", false},
                        {"::", false},        {"ff02::1", false},   {"::1", true},              {"probe.invalid", false},
                        {"1.2.3.4; rm", false}};
  for (const Case& c : cases) {
    Configure({{"weak_detect_destination", c.text}});
    TestChannel main("audio", 1, &spare_allocator(), kTransportSignal);
    EXPECT_EQ(c.kept, !main.detect_destination().IsNil()) << c.text;
  }
}

// A resolver the test answers by hand; the factory keeps the ones not yet destroyed.
class HandResolver : public rtc::AsyncResolverInterface {
 public:
  explicit HandResolver(std::vector<HandResolver*>* live) : live_(live) { live_->push_back(this); }
  void Start(const rtc::SocketAddress& address) override { started = address; }
  bool GetResolvedAddress(int family, rtc::SocketAddress* out) const override {
    if (error != 0 || answer.family() != family) return false;
    *out = started;
    out->SetResolvedIP(answer);
    return true;
  }
  int GetError() const override { return error; }
  void Destroy(bool) override {
    live_->erase(std::find(live_->begin(), live_->end(), this));
    delete this;
  }
  void Answer(const std::string& ip, int code) {
    answer = rtc::IPAddress();
    if (!ip.empty()) rtc::IPFromString(ip, &answer);
    error = code;
    SignalDone(this);
  }
  rtc::SocketAddress started;
  rtc::IPAddress answer;
  int error = 0;

 private:
  std::vector<HandResolver*>* live_;
};

class HandResolverFactory : public webrtc::AsyncResolverFactory {
 public:
  rtc::AsyncResolverInterface* Create() override { return new HandResolver(&live); }
  std::vector<HandResolver*> live;
};

Candidate HostNameCandidate(const std::string& name, int port) {
  return Candidate(1, "udp", rtc::SocketAddress(name, port), 2130706431, "", "", LOCAL_PORT_TYPE, 0, "h");
}

TEST_F(ChannelSwitchTest, HostNameCandidatesAreResolvedOrReported) {
  struct Case {
    const char* answer;
    int error;
    bool added;
  };
  const Case cases[] = {{"127.0.0.5", 0, true}, {"::1", 0, true}, {"", -2, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Configure({});
    HandResolverFactory resolvers;
    TestChannel channel("audio", 1, &spare_allocator(), &resolvers, kTransportPlain);
    channel.SetRemoteIceParameters(IceParameters("ufragB", "pwdB-0123456789abcdefghij", false));
    const std::string name = "peer-" + std::to_string(n++) + ".invalid";
    channel.AddRemoteCandidate(HostNameCandidate(name, 5000));
    channel.AddRemoteCandidate(HostNameCandidate(name, 5000));  // one resolution for both
    ASSERT_EQ(1u, resolvers.live.size());
    EXPECT_EQ(1u, channel.resolving_candidates());
    EXPECT_EQ(name, resolvers.live[0]->started.hostname());
    EXPECT_TRUE(channel.remote_candidates().empty());
    resolvers.live[0]->Answer(c.answer, c.error);
    EXPECT_EQ(0u, channel.resolving_candidates());
    if (c.added) {
      ASSERT_EQ(1u, channel.remote_candidates().size());
      const rtc::SocketAddress& added = channel.remote_candidates()[0].address();
      EXPECT_EQ(c.answer, added.ipaddr().ToString());
      EXPECT_EQ(5000, added.port());
      EXPECT_FALSE(added.IsUnresolvedIP());
      EXPECT_EQ("ufragB", channel.remote_candidates()[0].username());
      const auto host = Events("100008");
      ASSERT_EQ(1u, host.size());
      EXPECT_EQ((std::vector<std::string>{"rtcEvent", "100008", name, c.answer, "1004"}), host[0]);
      EXPECT_TRUE(Events("34000004").empty());
    } else {
      EXPECT_TRUE(channel.remote_candidates().empty());
      const auto failed = Events("34000004");
      ASSERT_EQ(1u, failed.size());
      EXPECT_EQ((std::vector<std::string>{"rtcError", "34000004", name, "-2|" + channel.ToString()}), failed[0]);
    }
    // The answered resolver goes from the queue, not from under its own answer.
    EXPECT_EQ(1u, resolvers.live.size());
    Advance(&clock_, 1);
    EXPECT_TRUE(resolvers.live.empty());
    events_.clear();
  }
}

TEST_F(ChannelSwitchTest, HostNamesWithoutAResolverOrWithdrawnWhileResolving) {
  Configure({});
  {
    TestChannel channel("audio", 1, &spare_allocator(), kTransportPlain);
    channel.AddRemoteCandidate(HostNameCandidate("peer.invalid", 5000));
    EXPECT_TRUE(channel.remote_candidates().empty());
    EXPECT_EQ(0u, channel.resolving_candidates());
  }
  HandResolverFactory resolvers;
  {
    TestChannel channel("audio", 1, &spare_allocator(), &resolvers, kTransportPlain);
    channel.AddRemoteCandidate(HostNameCandidate("a.invalid", 5000));
    channel.AddRemoteCandidate(HostNameCandidate("b.invalid", 5000));
    ASSERT_EQ(2u, resolvers.live.size());
    channel.RemoveRemoteCandidate(HostNameCandidate("a.invalid", 5000));
    ASSERT_EQ(1u, resolvers.live.size());
    EXPECT_EQ("b.invalid", resolvers.live[0]->started.hostname());
    // Multicast DNS names go to no resolver.
    channel.AddRemoteCandidate(HostNameCandidate("0b1c2d3e-peer.local", 5000));
    channel.AddRemoteCandidate(HostNameCandidate("peer.LOCAL.", 5000));
    EXPECT_EQ(1u, resolvers.live.size());
  }
  // The channel takes its pending resolvers with it.
  EXPECT_TRUE(resolvers.live.empty());
  {
    // A flood of names holds a bounded number of lookups; an answer makes room again.
    TestChannel channel("audio", 1, &spare_allocator(), &resolvers, kTransportPlain);
    for (int i = 0; i < 40; ++i) channel.AddRemoteCandidate(HostNameCandidate("n" + std::to_string(i) + ".invalid", 5000));
    EXPECT_EQ(16u, resolvers.live.size());
    EXPECT_EQ(16u, channel.resolving_candidates());
    resolvers.live[0]->Answer("", -2);
    Advance(&clock_, 1);
    EXPECT_EQ(15u, resolvers.live.size());
    channel.AddRemoteCandidate(HostNameCandidate("late.invalid", 5000));
    EXPECT_EQ(16u, channel.resolving_candidates());
  }
  EXPECT_TRUE(resolvers.live.empty());
}

TEST_F(ChannelSwitchTest, ADetectHostNameIsResolvedToAUnicastAddressOnly) {
  struct Case {
    const char* answer;
    int error;
    bool kept;
  };
  const Case cases[] = {{"127.0.0.9", 0, true}, {"::1", 0, true}, {"224.0.0.1", 0, false}, {"", -2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Configure({{"weak_detect_destination", "probe.invalid"}});
    HandResolverFactory resolvers;
    {
      TestChannel main("audio", 1, &spare_allocator(), &resolvers, kTransportSignal);
      ASSERT_EQ(1u, resolvers.live.size());
      EXPECT_EQ("probe.invalid", resolvers.live[0]->started.hostname());
      EXPECT_EQ(0, resolvers.live[0]->started.port());
      resolvers.live[0]->Answer(c.answer, c.error);
      EXPECT_EQ(c.kept, !main.detect_destination().IsNil());
      if (c.kept) EXPECT_EQ(c.answer, main.detect_destination().ToString());
      Advance(&clock_, 1);
      // An answer without an address leaves the resolver in place.
      EXPECT_EQ(c.error != 0 ? 1u : 0u, resolvers.live.size());
    }
    EXPECT_TRUE(resolvers.live.empty());
  }
  // A text that is neither an address nor a host name goes to no resolver; nor does any on another channel.
  for (const auto& [text, kind] : std::vector<std::pair<std::string, int>>{{"1.2.3.4; rm", kTransportSignal},
                                                                            {"probe.invalid", kTransportPublish}}) {
    Configure({{"weak_detect_destination", text}});
    HandResolverFactory resolvers;
    TestChannel channel("audio", 1, &spare_allocator(), &resolvers, kind);
    EXPECT_TRUE(resolvers.live.empty()) << text;
    EXPECT_TRUE(channel.detect_destination().IsNil());
  }
}

TEST_F(ChannelSwitchTest, LocalhostCandidateThroughTheWorkerThreadResolver) {
  Configure({});
  webrtc::BasicAsyncResolverFactory resolvers;
  TestChannel channel("audio", 1, &spare_allocator(), &resolvers, kTransportPlain);
  channel.AddRemoteCandidate(HostNameCandidate("localhost", 5000));
  // The lookup takes real time on its own thread; its answer comes through this thread's queue.
  for (int i = 0; i < 5000 && channel.resolving_candidates() > 0; ++i) {
    usleep(1000);
    Pump();
  }
  ASSERT_EQ(0u, channel.resolving_candidates());
  ASSERT_EQ(1u, channel.remote_candidates().size());
  EXPECT_EQ("127.0.0.1", channel.remote_candidates()[0].address().ipaddr().ToString());
  EXPECT_EQ(5000, channel.remote_candidates()[0].address().port());
  const auto host = Events("100008");
  ASSERT_EQ(1u, host.size());
  EXPECT_EQ("localhost", host[0][2]);
}

TEST_F(ChannelSwitchTest, MainChannelByKindAndTheTextsOfTheChannel) {
  struct Case {
    const char* udp_signal;
    int kind;
    bool main;
    const char* letter;
  };
  const Case cases[] = {{"1", kTransportSignal, true, "S"},     {"1", kTransportSubscribe, false, "Pul"},
                        {"0", kTransportSignal, false, "S"},    {"0", kTransportSubscribe, true, "Pul"},
                        {"1", kTransportPublish, false, "Pub"}, {"1", kTransportStream, false, "pul"},
                        {"1", kTransportPlain, false, "T"}};
  for (const Case& c : cases) {
    Configure({{"rtc_udp_signal", c.udp_signal}});
    auto channel = std::make_unique<TestChannel>("video", 1, &spare_allocator(), c.kind);
    EXPECT_EQ(c.main, channel->is_main_channel()) << c.kind;
    EXPECT_EQ(c.main ? channel.get() : nullptr, P2PTransportChannel::MainChannel());
    const std::string text = channel->ToString();
    EXPECT_EQ(0u, text.find("Channel[")) << text;
    const std::string tail = std::string("|video|1|__|0|") + (c.main ? "M" : "B") + "|" + c.letter + "]";
    EXPECT_NE(std::string::npos, text.find(tail)) << text;
    channel.reset();
    EXPECT_EQ(nullptr, P2PTransportChannel::MainChannel());
  }
}

// The newest main channel is the one: an older one going does not take its place away.
TEST_F(ChannelSwitchTest, AnOlderMainChannelGoingLeavesTheNewerOne) {
  Configure({});
  auto older = std::make_unique<TestChannel>("audio", 1, &spare_allocator(), kTransportSignal);
  auto newer = std::make_unique<TestChannel>("video", 1, &spare_allocator(), kTransportSignal);
  ASSERT_EQ(newer.get(), P2PTransportChannel::MainChannel());
  older.reset();
  EXPECT_EQ(newer.get(), P2PTransportChannel::MainChannel());
  newer.reset();
  EXPECT_EQ(nullptr, P2PTransportChannel::MainChannel());
}

// Main channels come and go on another network thread while a channel of this thread keeps looking for the
// main channel (its passive switch): it must never touch one of another thread.
TEST_F(ChannelSwitchTest, MainChannelsOfAnotherThreadComeAndGoWhileOthersLook) {
  Configure({});
  auto follower = std::make_unique<TestChannel>("video", 1, &spare_allocator(), kTransportSubscribe);
  ASSERT_FALSE(follower->is_main_channel());
  std::unique_ptr<rtc::Thread> other = rtc::Thread::Create();
  ASSERT_TRUE(other->Start());
  // Each main channel lives until this thread has looked twice. Relaxed on purpose: as in a call, nothing
  // orders the looks before the channel goes.
  std::atomic<int> looks{0};
  std::atomic<bool> done{false};
  other->PostTask([&] {
    for (int i = 0; i < 50; ++i) {
      auto main = std::make_unique<TestChannel>("audio", 1, &spare_allocator(), kTransportSignal);
      const int seen = looks.load(std::memory_order_relaxed);
      while (looks.load(std::memory_order_relaxed) < seen + 2) std::this_thread::yield();
      main.reset();
    }
    done = true;
  });
  // No clock read and no text inside the loop: the clock's lock and the stream's shared locale would order
  // the looks before the channel goes.
  const int64_t now = rtc::TimeMillis();
  while (!done) {
    follower->PassiveCheckSwitch(now);
    looks.fetch_add(1, std::memory_order_relaxed);
  }
  EXPECT_NE(std::string::npos, follower->ToString().find("|0|B|Pul]"));
  other->Stop();
  EXPECT_EQ(nullptr, P2PTransportChannel::MainChannel());
}

TEST_F(ChannelSwitchTest, SendRateLineAndConnectionEvents) {
  Configure({});
  Connect({"127.0.0.1"}, kTransportSignal);
  const int64_t now = rtc::TimeMillis();
  // Nothing but padding: no line.
  a_->channel->send_counter(rtc::TrafficStatistics::kPadding).update(500, now);
  a_->channel->total_send_counter().update(500, now);
  LogCapture logs;
  a_->channel->ConnectionTask(now);
  EXPECT_EQ(0, logs.Count("[SendRate] audio:"));
  a_->channel->send_counter(rtc::TrafficStatistics::kAudioRtp).update(2048, now);
  a_->channel->send_counter(rtc::TrafficStatistics::kRtcp).update(1000, now);
  const std::string line = a_->channel->SendRateLine();
  EXPECT_NE(std::string::npos, line.find("[SendRate] audio:16 kbps audio_retrans:0 kbps")) << line;
  EXPECT_NE(std::string::npos, line.find(" padding:3.84 kbps sctp:0 bps rtcp:8000 bps totalSent:")) << line;
  a_->channel->ConnectionTask(now);
  EXPECT_EQ(1, logs.Count("[SendRate] audio:16 kbps"));

  // The main channel's connection on a loopback network: no signal texts; its probe texts are empty without
  // results. The main channel also reports the process-wide rates.
  events_.clear();
  a_->channel->ConnectionTask(now);
  auto con = Events("rtcCon");
  ASSERT_EQ(1u, con.size());
  const Connection* c = a_->channel->selected_connection();
  EXPECT_EQ("1004", con[0][1]);
  EXPECT_EQ(a_->channel->ToString(), con[0][2]);
  EXPECT_EQ(c->ToString(true), con[0][3]);
  // The two forms: the plain one names the port first, the detailed one the local network; both carry the
  // connection's id and path id.
  const std::string ids = "Conn[" + std::to_string(c->id()) + ":" + std::to_string(c->path_id()) + ":";
  EXPECT_EQ(0u, c->ToString().find("Port->")) << c->ToString();
  EXPECT_NE(std::string::npos, c->ToString().find(ids)) << c->ToString();
  EXPECT_EQ(0u, c->ToString(true).find(" " + ids + "lo-127.0.0.1:16:udp:127.0.0.x:")) << c->ToString(true);
  EXPECT_EQ("1", con[0][10]);
  EXPECT_EQ("1", con[0][11]);  // transport kind
  EXPECT_EQ("1", con[0][14]);  // udp
  EXPECT_EQ(std::to_string(c->remote_candidate().address().port()), con[0][15]);
  for (int i = 16; i < 24; ++i) EXPECT_EQ("", con[0][i]) << i;
  ASSERT_EQ(26u, con[0].size());
  EXPECT_EQ("127.0.0.1", con[0][24]);
  EXPECT_EQ("127.0.0.1", con[0][25]);
  auto rates = Events("network_rate");
  ASSERT_EQ(2u, rates.size());
  EXPECT_EQ("outbound-rtp", rates[0][1]);
  EXPECT_EQ("inbound-rtp", rates[1][1]);
  EXPECT_GE(rates[0].size(), 2u + 13u);
}

class FixedSignalMonitor : public rtc::NetworkMonitorInterface {
 public:
  rtc::NetworkSignalInfo GetNetworkSignalInfo() override {
    ++calls;
    return info;
  }
  rtc::NetworkSignalInfo info;
  int calls = 0;
};

TEST_F(ChannelSwitchTest, QualityTraceDescribesEachConnectionOnlyWhenAskedFor) {
  for (bool on : {false, true}) {
    Configure({{"enable_debug_qoe_trace", on ? "true" : "false"}});
    Connect({"127.0.0.1"}, kTransportSignal);
    LogCapture logs;
    Advance(&clock_, 1100);
    // One line a second for each side's connection.
    EXPECT_EQ(on ? 2 : 0, logs.Count("[NetWork] Trace: Connection:  Conn[")) << on;
    a_.reset();
    b_.reset();
  }
}

TEST_F(ChannelSwitchTest, TheMonitorsNetworkSignalNamesTheMainChannelsWifiAndCellularPaths) {
  struct Case {
    const char* report;
    rtc::AdapterType type;
    bool monitor;
    const char* signal;
    const char* name;
  };
  const Case cases[] = {{"true", rtc::ADAPTER_TYPE_WIFI, true, "-55", "office"},
                        {"true", rtc::ADAPTER_TYPE_CELLULAR, true, "-90", "carrier"},
                        {"false", rtc::ADAPTER_TYPE_WIFI, true, "-1", "unknow"},
                        {"true", rtc::ADAPTER_TYPE_WIFI, false, "-1", "unknow"}};
  FixedSignalMonitor monitor;
  monitor.info.wifi_signal = -55;
  monitor.info.wifi_name = "office";
  monitor.info.cellular_signal = -90;
  monitor.info.cellular_name = "carrier";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.report) + " " + std::to_string(c.type) + " " + std::to_string(c.monitor));
    Configure({{"enable_report_network_signal", c.report}});
    Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1"}, {"127.0.0.1"}, kTransportSignal);
    a_->network_manager.SetAdapterType("127.0.0.1", c.type);
    a_->network_manager.set_network_monitor(c.monitor ? &monitor : nullptr);
    a_->forward = b_->forward = true;
    StartBoth();
    ASSERT_TRUE(Until([&] { return BothConnected() && a_->channel->connections()[0]->HasRttSample(); }, 5000));
    ASSERT_TRUE(a_->channel->is_main_channel());
    events_.clear();
    const int calls = monitor.calls;
    a_->channel->ConnectionTask(rtc::TimeMillis());
    EXPECT_EQ(calls + (c.monitor && std::string(c.report) == "true" ? 1 : 0), monitor.calls);
    auto con = Events("rtcCon");
    ASSERT_EQ(1u, con.size());
    ASSERT_EQ(28u, con[0].size());
    EXPECT_EQ(std::to_string(c.type), con[0][12]);
    EXPECT_EQ(c.signal, con[0][24]);
    EXPECT_EQ(c.name, con[0][25]);
    a_.reset();
    b_.reset();
  }
}

TEST_F(ChannelSwitchTest, NonMainChannelConnectionEventsLeaveTheProbeAndSignalTextsEmpty) {
  Configure({});
  Connect({"127.0.0.1"}, kTransportPublish);
  ASSERT_FALSE(a_->channel->is_main_channel());
  events_.clear();
  a_->channel->ConnectionTask(rtc::TimeMillis());
  auto con = Events("rtcCon");
  ASSERT_EQ(1u, con.size());
  ASSERT_EQ(28u, con[0].size());
  for (int i = 16; i < 26; ++i) EXPECT_EQ("", con[0][i]) << i;
  EXPECT_TRUE(Events("network_rate").empty());
}

// A pair of endpoints, the first controlling; connected once both have a selected connection.
struct Call {
  Call(rtc::PacketSocketFactory* factory, const std::string& name, std::vector<std::string> ips, int kind)
      : a(factory, name + "A", "passwordA-0123456789ab", ICEROLE_CONTROLLING, 2, std::move(ips), kind),
        b(factory, name + "B", "passwordB-0123456789ab", ICEROLE_CONTROLLED, 1) {
    a.peer = &b;
    b.peer = &a;
    a.forward = b.forward = true;
    a.channel->SetRemoteIceParameters(b.params);
    b.channel->SetRemoteIceParameters(a.params);
    a.channel->MaybeStartGathering();
    b.channel->MaybeStartGathering();
  }
  bool connected() const { return a.connected() && b.connected(); }
  std::string selected_ip() const {
    const Connection* c = a.channel->selected_connection();
    return c ? c->local_candidate().address().ipaddr().ToString() : std::string();
  }
  Endpoint a;
  Endpoint b;
};

bool HasReason(const Endpoint& e, const std::string& reason) {
  return std::any_of(e.pair_changes.begin(), e.pair_changes.end(),
                     [&](const CandidatePairChangeEvent& ev) { return ev.reason == reason; });
}

// A following channel (kind 3) takes the main channel's path, but only from a main channel on its own network
// thread: it reads the main channel's connections without a lock.
TEST_F(ChannelSwitchTest, FollowerTakesThePathOfAMainChannelOnItsOwnThread) {
  Configure({});
  std::vector<std::string> follower_ips;
  for (const char* main_ip : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(main_ip);
    // Same thread: the follower ends on the main channel's local address.
    auto main_call = std::make_unique<Call>(&factory_, "main", std::vector<std::string>{main_ip}, kTransportSignal);
    ASSERT_TRUE(Until([&] { return main_call->connected(); }, 3000));
    ASSERT_EQ(main_call->a.channel.get(), P2PTransportChannel::MainChannel());
    auto follower = std::make_unique<Call>(&factory_, "follow", std::vector<std::string>{"127.0.0.1", "127.0.0.2"},
                                           kTransportSubscribe);
    ASSERT_TRUE(Until([&] { return follower->connected() && follower->selected_ip() == main_ip; }, 3000));
    Advance(&clock_, 1500);
    EXPECT_EQ(main_ip, follower->selected_ip());
    if (HasReason(follower->a, "Global adapter change")) follower_ips.push_back(main_ip);
    follower.reset();
    main_call.reset();
  }
  EXPECT_FALSE(follower_ips.empty()) << "one of the two main paths needed a switch of the follower";

  // Main channel on another network thread: the follower keeps its own choice.
  std::vector<std::string> chosen;
  for (const char* main_ip : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(main_ip);
    std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(network->Start());
    std::unique_ptr<rtc::BasicPacketSocketFactory> other_factory;
    std::unique_ptr<Call> main_call;
    network->Invoke<void>(RTC_FROM_HERE, [&] {
      other_factory = std::make_unique<rtc::BasicPacketSocketFactory>(network->socketserver());
      main_call = std::make_unique<Call>(other_factory.get(), "far", std::vector<std::string>{main_ip},
                                         kTransportSignal);
    });
    auto main_connected = [&] {
      return network->Invoke<bool>(RTC_FROM_HERE, [&] { return main_call->connected(); });
    };
    int64_t end = rtc::SystemTimeMillis() + 5000;
    while (!main_connected() && rtc::SystemTimeMillis() < end) usleep(2000);
    ASSERT_TRUE(main_connected());
    auto follower = std::make_unique<Call>(&factory_, "near", std::vector<std::string>{"127.0.0.1", "127.0.0.2"},
                                           kTransportSubscribe);
    ASSERT_TRUE(Until([&] { return follower->connected(); }, 3000));
    Advance(&clock_, 1500);
    EXPECT_FALSE(HasReason(follower->a, "Global adapter change"));
    EXPECT_NE(std::string::npos, follower->a.channel->ToString().find("|0|B|Pul]"));
    chosen.push_back(follower->selected_ip());
    follower.reset();
    network->Invoke<void>(RTC_FROM_HERE, [&] {
      main_call.reset();
      other_factory.reset();
    });
    network->Stop();
  }
  ASSERT_EQ(2u, chosen.size());
  EXPECT_EQ(chosen[0], chosen[1]);
}

// The back connection among the removed connections: a pruned port of the selected connection hands the media
// to the back connection; a peer that goes away times both out.
TEST_F(ChannelSwitchTest, RemovalPathsClearTheBackConnection) {
  for (const char* path : {"port pruned", "all timed out"}) {
    SCOPED_TRACE(path);
    Configure({});
    Connect({"127.0.0.1", "127.0.0.2"}, kTransportSignal);
    ASSERT_TRUE(Until([&] { return a_->channel->back_connection() != nullptr; }, 3000));
    const Connection* back = a_->channel->back_connection();
    const Connection* selected = a_->channel->selected_connection();
    if (std::string(path) == "port pruned") {
      Port* port = const_cast<Connection*>(selected)->port();
      // Probing as on a weak path; the connection leaving with its port ends it.
      port->StartDetectRemoteOnWeak(rtc::IPAddress(0x7F000009));
      ASSERT_TRUE(port->remote_probing());
      PortAllocatorSession* session = a_->channel->allocator_session();
      session->SignalPortsPruned(session, {port});
      EXPECT_FALSE(port->remote_probing());
      EXPECT_FALSE(selected->selected());
      EXPECT_EQ(back, a_->channel->selected_connection());
      EXPECT_EQ(nullptr, a_->channel->back_connection());
      EXPECT_EQ(1u, a_->channel->connections().size());
      ASSERT_FALSE(a_->pair_changes.empty());
      EXPECT_EQ("Select Connection Pruned,Change Back", a_->pair_changes.back().reason);
      // The removed connection still belongs to its port and goes with it.
      Advance(&clock_, 2000);
      EXPECT_TRUE(a_->channel->writable());
    } else {
      b_.reset();
      a_->peer = nullptr;
      ASSERT_TRUE(Until([&] { return a_->channel->connections().empty(); }, 25000));
      EXPECT_EQ(nullptr, a_->channel->back_connection());
      EXPECT_EQ(nullptr, a_->channel->selected_connection());
      EXPECT_FALSE(a_->channel->writable());
    }
    a_.reset();
    b_.reset();
  }
}

// The measured paths reported upward: gateway RTT unknown without probe results, the smaller of the smoothed
// gateway RTT and the path's RTT while the results are fresh, the path's RTT once they are 10 s old.
TEST_F(ChannelSwitchTest, AdapterReportsCarryThePathsAndTheirGatewayRtt) {
  Configure({});
  Connect({"127.0.0.1"}, kTransportSignal);
  struct Sink : sigslot::has_slots<> {
    void On(std::vector<rtc::NetWorkInfo> list) { lists.push_back(std::move(list)); }
    std::vector<std::vector<rtc::NetWorkInfo>> lists;
  } sink;
  a_->channel->SignalAdapterInfo.connect(&sink, &Sink::On);
  a_->channel->ReportAdapterInfo();
  ASSERT_FALSE(sink.lists.empty());
  ASSERT_EQ(1u, sink.lists.back().size());
  const rtc::NetWorkInfo first = sink.lists.back()[0];
  EXPECT_EQ(-1, first.gatewayRtt);
  EXPECT_TRUE(first.isSelect);
  EXPECT_EQ("127.0.0.1", first.ip);
  EXPECT_EQ(rtc::ADAPTER_TYPE_LOOPBACK, first.type);

  Port* port = a_->channel->ports()[0];
  a_->channel->ConnectProbeResults(port);
  const int rtt = a_->channel->selected_connection()->rtt();
  port->SignalIcmpPingResult(port, true, rtc::SocketAddress("127.0.0.8", 0), static_cast<float>(rtt + 40), 0.0f);
  a_->channel->ReportAdapterInfo();
  EXPECT_EQ(rtt, sink.lists.back()[0].gatewayRtt) << "the path's RTT is smaller";
  port->SignalIcmpPingResult(port, true, rtc::SocketAddress("127.0.0.8", 0), 0.0f, 0.0f);
  a_->channel->ReportAdapterInfo();
  // Smoothed (3 x (rtt + 40) + 0) / 4 is below the path's RTT only when the RTT is large; compare as the
  // channel does.
  const int smoothed = static_cast<int>(3.0f * static_cast<float>(rtt + 40) / 4.0f);
  EXPECT_EQ(std::min(smoothed, static_cast<int>(sink.lists.back()[0].avgRtt)), sink.lists.back()[0].gatewayRtt);
  Advance(&clock_, 10001);
  a_->channel->ReportAdapterInfo();
  EXPECT_EQ(static_cast<int32_t>(sink.lists.back()[0].avgRtt), sink.lists.back()[0].gatewayRtt);
}

// A network that appears after the channel connected (a stopped session gathers again) adds its paths, and the
// main channel finds its back connection over it.
TEST_F(ChannelSwitchTest, NewNetworkAfterConnectingAddsAPathAndABackConnection) {
  Configure({});
  Connect({"127.0.0.1"}, kTransportSignal);
  ASSERT_EQ(1u, a_->channel->connections().size());
  Advance(&clock_, 2000);
  a_->channel->allocator_session()->StopGettingPorts();
  EXPECT_EQ(nullptr, a_->channel->back_connection());
  a_->network_manager.SetIps({"127.0.0.1", "127.0.0.2"});
  ASSERT_TRUE(Until([&] { return a_->channel->connections().size() == 2; }, 2000));
  ASSERT_TRUE(Until([&] { return a_->channel->back_connection() != nullptr; }, 5000));
  EXPECT_EQ("127.0.0.2", a_->channel->back_connection()->local_candidate().address().ipaddr().ToString());
}

// ICE over TCP between two channels: A connects out (active candidate), B listens (passive). `tcp_only` leaves
// UDP out on both sides.
class TcpChannelTest : public ChannelSwitchTest {
 protected:
  void MakeTcp(bool tcp_only, int kind_a = kTransportPlain) {
    Make(ICEROLE_CONTROLLING, 2, ICEROLE_CONTROLLED, 1, {"127.0.0.1"}, {"127.0.0.1"}, kind_a);
    const uint32_t base = (kDefaultPortAllocatorFlags & ~PORTALLOCATOR_DISABLE_TCP) |
                          (tcp_only ? PORTALLOCATOR_DISABLE_UDP : 0);
    a_->allocator.set_flags(base | PORTALLOCATOR_DISABLE_TCP_LISTEN);
    b_->allocator.set_flags(base);
  }
  // B's candidates of `protocol` go to A; A's reach B only through its checks.
  void ForwardFromB(const std::string& protocol) {
    for (const Candidate& c : b_->gathered) {
      if (c.protocol() == protocol) a_->channel->AddRemoteCandidate(c);
    }
  }
  static const Connection* Find(TestChannel* channel, const std::string& protocol) {
    for (const Connection* c : channel->connections()) {
      if (c->local_candidate().protocol() == protocol) return c;
    }
    return nullptr;
  }
};

// The check's PRIORITY carries type preference 80 for a local TCP candidate and 110 for UDP: B sees it as the
// priority of A's peer-reflexive candidate.
TEST_F(TcpChannelTest, ChecksCarryTheTypePreferenceOfTheLocalProtocol) {
  struct Case {
    bool tcp_only;
    const char* protocol;
    uint32_t type_preference;
  };
  for (const Case& c : {Case{true, "tcp", 80}, Case{false, "udp", 110}}) {
    SCOPED_TRACE(c.protocol);
    Configure({});
    MakeTcp(c.tcp_only);
    if (!c.tcp_only) b_->allocator.set_flags(kDefaultPortAllocatorFlags);
    StartBoth();
    ASSERT_TRUE(Until([&] { return !b_->gathered.empty(); }, 1000));
    ForwardFromB(c.protocol);
    ASSERT_TRUE(Until([&] { return BothConnected(); }, 5000));
    const Connection* at_b = b_->channel->selected_connection();
    EXPECT_EQ(c.protocol, at_b->remote_candidate().protocol());
    EXPECT_EQ(PRFLX_PORT_TYPE, at_b->remote_candidate().type());
    EXPECT_EQ(c.type_preference, at_b->remote_candidate().priority() >> 24);
    EXPECT_EQ(5, a_->SendText("hello"));
    EXPECT_EQ(5, b_->SendText("world"));
    ASSERT_TRUE(Until([&] { return !a_->received.empty() && !b_->received.empty(); }, 1000));
    EXPECT_EQ("hello", b_->received[0]);
    EXPECT_EQ("world", a_->received[0]);
    TearDown();
  }
}

// A channel that had a TCP pair fails as soon as it has none left: there is no 20 s wait as for UDP.
TEST_F(TcpChannelTest, LosingTheLastTcpPairFailsTheChannelAtOnce) {
  Configure({});
  MakeTcp(true);
  StartBoth();
  ASSERT_TRUE(Until([&] { return !b_->gathered.empty(); }, 1000));
  ForwardFromB("tcp");
  ASSERT_TRUE(Until([&] { return BothConnected(); }, 5000));
  // The remote side goes away: its streams close with it.
  b_.reset();
  a_->peer = nullptr;
  ASSERT_TRUE(Until([&] { return a_->channel->connections().empty(); }, 1000));
  EXPECT_TRUE(Until([&] { return a_->channel->GetState() == IceTransportState::STATE_FAILED; }, 100));
}

// A TCP path selected first, then a UDP one comes up: the main channel moves to it with reason 1 only under
// enable_ice_udp_priority; otherwise the working TCP path stays.
TEST_F(TcpChannelTest, UdpPriorityMovesATcpSelectionToUdp) {
  struct Case {
    const char* udp_priority;
    const char* selected_after;
    int reason_one_logs;
  };
  for (const Case& c : {Case{"true", "udp", 1}, Case{"false", "tcp", 0}}) {
    SCOPED_TRACE(c.udp_priority);
    LogCapture log;
    Configure({{"enable_ice_udp_priority", c.udp_priority}, {"ice_prune_unuse_protocol_connection_delay_ms", "0"}});
    MakeTcp(false, kTransportSignal);
    ASSERT_TRUE(a_->channel->is_main_channel());
    StartBoth();
    ASSERT_TRUE(Until([&] { return b_->gathered.size() == 2; }, 1000));
    ForwardFromB("tcp");
    ASSERT_TRUE(Until([&] { return BothConnected(); }, 5000));
    ASSERT_EQ("tcp", a_->channel->selected_connection()->local_candidate().protocol());
    ForwardFromB("udp");
    ASSERT_TRUE(Until(
        [&] {
          const Connection* udp = Find(a_->channel.get(), "udp");
          return udp && udp->writable() && udp->HasRttSample();
        },
        5000));
    Advance(&clock_, 3000);
    EXPECT_EQ(c.selected_after, a_->channel->selected_connection()->local_candidate().protocol());
    EXPECT_EQ(c.reason_one_logs, log.Count("Connection Switch Info:1"));
    TearDown();
  }
}

// With UDP selected and good, the TCP pair beside it: the sort's pruning gives it up unless
// enable_force_gather_tcp_candidate holds it, and the protocol pruning destroys it after its delay either way.
TEST_F(TcpChannelTest, TcpPairBesideAGoodUdpSelection) {
  struct Case {
    const char* force;
    const char* prune_delay_ms;
    int64_t wait_ms;
    bool tcp_present;
    bool tcp_pruned;
  };
  const Case cases[] = {
      {"false", "0", 3000, true, true},
      {"true", "0", 3000, true, false},
      {"true", "2000", 3000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("force ") + c.force + " delay " + c.prune_delay_ms);
    Configure({{"enable_force_gather_tcp_candidate", c.force},
               {"ice_prune_unuse_protocol_connection_delay_ms", c.prune_delay_ms}});
    MakeTcp(false);
    StartBoth();
    ASSERT_TRUE(Until([&] { return b_->gathered.size() == 2; }, 1000));
    ForwardFromB("udp");
    ForwardFromB("tcp");
    ASSERT_TRUE(Until(
        [&] {
          const Connection* tcp = Find(a_->channel.get(), "tcp");
          return BothConnected() && tcp && tcp->HasRttSample();
        },
        5000));
    EXPECT_EQ("udp", a_->channel->selected_connection()->local_candidate().protocol());
    Advance(&clock_, c.wait_ms);
    const Connection* tcp = Find(a_->channel.get(), "tcp");
    EXPECT_EQ(c.tcp_present, tcp != nullptr);
    if (tcp) EXPECT_EQ(c.tcp_pruned, tcp->pruned());
    TearDown();
  }
}

}  // namespace
}  // namespace cricket
