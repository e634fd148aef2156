/*
 * Runs the allocator over loopback sockets and checks the candidates, ports and completion signals
 * that come out. The fixture owns the network manager, allocator and session, and its slots record
 * each signal in vectors and counters, which the tests wait on and then inspect. A small STUN
 * server supplies mapped addresses or silence, and a filtered network manager exercises the real
 * interface enumeration. Recorded results aren't cleared by Start or TearDown, so tests that
 * gather in a loop reset what they use themselves.
 */
#include "p2p/client/basic_port_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/stun.h"
#include "p2p/base/stun_port.h"
#include "p2p/base/stun_request.h"
#include "rtc_base/async_udp_socket.h"

namespace cricket {
namespace {

// A STUN server on loopback that answers every binding request with a fixed mapped address (as behind a NAT),
// or stays silent.
class TestStunServer : public sigslot::has_slots<> {
 public:
  // Port 0 lets the system pick a free port, which address() then reports.
  TestStunServer(rtc::SocketFactory* factory, const rtc::SocketAddress& mapped, bool answer)
      : socket_(rtc::AsyncUDPSocket::Create(factory, rtc::SocketAddress("127.0.0.1", 0))),
        mapped_(mapped),
        answer_(answer) {
    socket_->SignalReadPacket.connect(this, &TestStunServer::OnRead);
  }
  rtc::SocketAddress address() const { return socket_->GetLocalAddress(); }
  int requests() const { return requests_; }

 private:
  void OnRead(rtc::AsyncPacketSocket*, const char* data, size_t size, const rtc::SocketAddress& from,
              const int64_t&) {
    StunMessage req;
    rtc::ByteBufferReader buf(data, size);
    if (!req.Read(&buf) || req.type() != STUN_BINDING_REQUEST) return;
    // Counted before the silent exit, so a test can see how many times an unanswered client
    // retried.
    ++requests_;
    if (!answer_) return;
    StunMessage res;
    res.SetType(STUN_BINDING_RESPONSE);
    // A STUN client matches a response to its request by transaction ID, so the request's ID has
    // to be echoed.
    res.SetTransactionID(req.transaction_id());
    // A nil mapped address makes the server report the sender's real address, as if there were no
    // NAT in between.
    res.AddAttribute(std::make_unique<StunXorAddressAttribute>(
        STUN_ATTR_XOR_MAPPED_ADDRESS, mapped_.IsNil() ? from : mapped_));
    res.AddFingerprint();
    rtc::ByteBufferWriter out;
    res.Write(&out);
    socket_->SendTo(out.Data(), out.Length(), from, rtc::PacketOptions());
  }

  std::unique_ptr<rtc::AsyncUDPSocket> socket_;
  rtc::SocketAddress mapped_;
  bool answer_;
  int requests_ = 0;
};

// The real interface list, cut down to loopback so the test stays off the host's networks.
class LoopbackOnlyBasicNetworkManager : public rtc::BasicNetworkManager {
 protected:
  bool CreateNetworks(bool include_ignored, std::vector<std::unique_ptr<rtc::Network>>* networks) const override {
    std::vector<std::unique_ptr<rtc::Network>> all;
    if (!BasicNetworkManager::CreateNetworks(include_ignored, &all)) return false;
    for (auto& n : all) {
      // Kept networks are moved to the caller's list; the rest are destroyed with the local
      // vector.
      if (n->GetBestIP().family() == AF_INET && rtc::IPIsLoopback(n->GetBestIP())) networks->push_back(std::move(n));
    }
    return true;
  }
};

class BasicPortAllocatorTest : public ::testing::Test, public test::NetworkThreadFixture, public sigslot::has_slots<> {
 protected:
  // Takes the network manager, so it outlives the session whatever the test does.
  void Start(std::unique_ptr<rtc::NetworkManager> nm, uint32_t flags, const ServerAddresses& stun = ServerAddresses()) {
    // The old session must go before nm_ is replaced, because its destructor still calls the
    // network manager.
    TearDown();
    nm_ = std::move(nm);
    allocator_ = std::make_unique<BasicPortAllocator>(nm_.get(), &factory_, stun);
    // The session takes its flags from the allocator when it is constructed, so this has to come
    // before CreateSession.
    allocator_->set_flags(flags);
    session_ = allocator_->CreateSession("audio", 1, "ufragX", "passwordX-0123456789ab");
    session_->SignalPortReady.connect(this, &BasicPortAllocatorTest::OnPortReady);
    session_->SignalCandidatesReady.connect(this, &BasicPortAllocatorTest::OnCandidatesReady);
    session_->SignalCandidatesAllocationDone.connect(this, &BasicPortAllocatorTest::OnDone);
    session_->SignalPortsPruned.connect(this, &BasicPortAllocatorTest::OnPruned);
    session_->SignalCandidatesRemoved.connect(this, &BasicPortAllocatorTest::OnRemoved);
    // Comes after the signals are connected, so no early port or candidate is missed.
    session_->StartGettingPorts();
  }
  void TearDown() override {
    // Destruction runs from user to used: the session reaches the network manager through the
    // allocator, so neither may go first.
    session_.reset();
    allocator_.reset();
    nm_.reset();
  }

 public:
  void OnPortReady(PortAllocatorSession*, Port* port) { ports_.push_back(port); }
  void OnCandidatesReady(PortAllocatorSession*, const std::vector<Candidate>& c) {
    candidates_.insert(candidates_.end(), c.begin(), c.end());
  }
  void OnDone(PortAllocatorSession*) { ++done_; }
  void OnPruned(PortAllocatorSession*, const std::vector<Port*>& p) { pruned_.insert(pruned_.end(), p.begin(), p.end()); }
  void OnRemoved(PortAllocatorSession*, const std::vector<Candidate>& c) { removed_ += c.size(); }

 protected:
  // Returns the first match as a pointer into candidates_, which holds until that vector next
  // changes; null if the type was not gathered.
  const Candidate* Find(const std::string& type) const {
    for (const Candidate& c : candidates_) {
      if (c.type() == type) return &c;
    }
    return nullptr;
  }

  std::unique_ptr<rtc::NetworkManager> nm_;
  std::unique_ptr<BasicPortAllocator> allocator_;
  std::unique_ptr<PortAllocatorSession> session_;
  std::vector<Port*> ports_;
  std::vector<Candidate> candidates_;
  std::vector<Port*> pruned_;
  size_t removed_ = 0;
  int done_ = 0;
};

TEST_F(BasicPortAllocatorTest, HostCandidatePerNetworkThenDone) {
  auto owned = std::make_unique<test::LoopbackNetworkManager>(std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
  // The raw pointer keeps access to SetIps after ownership moves to the fixture.
  test::LoopbackNetworkManager* nm = owned.get();
  Start(std::move(owned), kDefaultPortAllocatorFlags);
  ASSERT_TRUE(WaitFor([&] { return done_ > 0; }));
  EXPECT_EQ(1, done_);
  ASSERT_EQ(2u, candidates_.size());
  EXPECT_EQ(2u, session_->ReadyPorts().size());
  EXPECT_EQ(2u, session_->ReadyCandidates().size());
  EXPECT_TRUE(session_->CandidatesAllocationDone());
  for (const Candidate& c : candidates_) {
    EXPECT_EQ(LOCAL_PORT_TYPE, c.type());
    EXPECT_EQ("ufragX", c.username());
    EXPECT_EQ("audio", c.transport_name());
    EXPECT_NE(0, c.network_id());
  }
  // An ICE foundation depends on the base address among other things, so candidates of the same
  // type on two addresses must differ.
  EXPECT_NE(candidates_[0].foundation(), candidates_[1].foundation());  // different base addresses

  // One network goes away: its port is pruned and its candidate withdrawn.
  nm->SetIps({"127.0.0.1"});
  ASSERT_TRUE(WaitFor([&] { return !pruned_.empty(); }));
  EXPECT_EQ(1u, pruned_.size());
  EXPECT_EQ(1u, removed_);
  EXPECT_EQ(1u, session_->ReadyPorts().size());
  // The pointer can still be used because the session keeps a pruned port in its list instead of
  // deleting it.
  EXPECT_TRUE(pruned_[0]->pruned());
}

TEST_F(BasicPortAllocatorTest, ServerReflexiveCandidates) {
  const rtc::SocketAddress mapped("127.0.0.2", 40000);
  struct Case {
    const char* name;
    uint32_t flags;
    size_t ports;
  } cases[] = {
      {"shared socket: one UDP port gathers both", PORTALLOCATOR_ENABLE_SHARED_SOCKET | PORTALLOCATOR_DISABLE_TCP, 1},
      {"own socket: a STUN port beside the UDP port", PORTALLOCATOR_DISABLE_TCP, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStunServer server(&ss_, mapped, true);
    // The three resets keep the previous case out of this one; a leftover done_ would end the wait
    // below at once.
    ports_.clear();
    candidates_.clear();
    done_ = 0;
    Start(std::make_unique<test::LoopbackNetworkManager>(), c.flags, {server.address()});
    ASSERT_TRUE(WaitFor([&] { return done_ > 0; }));
    EXPECT_EQ(c.ports, ports_.size());
    const Candidate* host = Find(LOCAL_PORT_TYPE);
    const Candidate* srflx = Find(STUN_PORT_TYPE);
    ASSERT_TRUE(host);
    ASSERT_TRUE(srflx);
    // The server reports this made-up address, so a match proves the candidate came from the STUN
    // response and not from the local socket.
    EXPECT_EQ(mapped, srflx->address());
    // The top 8 bits of an ICE priority hold the type preference; a preference of 100, for
    // example, contributes 100 * 2^24 = 1677721600.
    EXPECT_EQ(static_cast<uint32_t>(ICE_TYPE_PREFERENCE_SRFLX), srflx->priority() >> 24);
    EXPECT_LT(srflx->priority(), host->priority());
    EXPECT_EQ("stun:" + server.address().ToString(), srflx->url());
    // With one shared socket, the host candidate's address is the base from which the reflexive
    // one was obtained. With two ports the STUN port has its own socket, so this equality isn't
    // expected.
    if (c.ports == 1) {
      EXPECT_EQ(host->address(), srflx->related_address());
    }
    EXPECT_NE(host->foundation(), srflx->foundation());
    // Ends the session while the local server still exists, since the server is destroyed at the
    // end of each iteration.
    TearDown();
  }
}

// A silent STUN server holds gathering until its request times out; the host candidate comes at once.
TEST_F(BasicPortAllocatorTest, SilentStunServerTimesOutOnFakeTime) {
  // Time moves when the test advances it, so the full STUN timeout passes without a real wait.
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMs(1000);
  TestStunServer server(&ss_, rtc::SocketAddress(), false);
  Start(std::make_unique<test::LoopbackNetworkManager>(), PORTALLOCATOR_ENABLE_SHARED_SOCKET | PORTALLOCATOR_DISABLE_TCP,
        {server.address()});
  Pump();
  // The host candidate must already be there before any time is advanced, which shows it doesn't
  // wait for STUN.
  ASSERT_EQ(1u, candidates_.size());
  const int64_t start = rtc::TimeMillis();
  ASSERT_TRUE(AdvanceUntil(&clock, [&] { return done_ > 0; }, STUN_TOTAL_TIMEOUT + 1000));
  // Gathering began in Pump(), before start was read, so the lower bound leaves 5 ms of slack.
  EXPECT_GE(rtc::TimeMillis() - start, STUN_TOTAL_TIMEOUT - 5);
  // The first request plus its retransmissions, each of which the server counted without
  // answering.
  EXPECT_EQ(1u + STUN_MAX_RETRANSMISSIONS, static_cast<size_t>(server.requests()));
  EXPECT_EQ(1u, candidates_.size());
  ASSERT_EQ(1u, ports_.size());
  // The cast relies on the flags: with TCP off and a shared socket, the single port is a UDPPort.
  EXPECT_EQ(1u, static_cast<UDPPort*>(ports_[0])->bind_errors());
}

// TCP candidates come only when asked for: a passive one on a listening socket in the port range, or an
// active one (discard port) when the port must not listen.
TEST_F(BasicPortAllocatorTest, TcpCandidatesByTheFlags) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<std::string> expected;  // protocol/tcptype of every candidate, in order
  } cases[] = {
      {"default: UDP only", kDefaultPortAllocatorFlags, {"udp/"}},
      {"TCP on: passive beside UDP", kDefaultPortAllocatorFlags & ~PORTALLOCATOR_DISABLE_TCP, {"udp/", "tcp/passive"}},
      {"TCP without listening: active",
       (kDefaultPortAllocatorFlags & ~PORTALLOCATOR_DISABLE_TCP) | PORTALLOCATOR_DISABLE_TCP_LISTEN,
       {"udp/", "tcp/active"}},
      {"TCP only", PORTALLOCATOR_DISABLE_UDP, {"tcp/passive"}},
  };
  // The session is set up by hand because Start() begins gathering at once and leaves no place to
  // set the port range. No STUN servers are given, so the case with UDP disabled yields TCP alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    candidates_.clear();
    done_ = 0;
    TearDown();
    nm_ = std::make_unique<test::LoopbackNetworkManager>();
    allocator_ = std::make_unique<BasicPortAllocator>(nm_.get(), &factory_);
    ASSERT_TRUE(allocator_->SetPortRange(42000, 42999));
    allocator_->set_flags(c.flags);
    session_ = allocator_->CreateSession("audio", 1, "ufragX", "passwordX-0123456789ab");
    session_->SignalCandidatesReady.connect(this, &BasicPortAllocatorTest::OnCandidatesReady);
    session_->SignalCandidatesAllocationDone.connect(this, &BasicPortAllocatorTest::OnDone);
    session_->StartGettingPorts();
    ASSERT_TRUE(WaitFor([&] { return done_ > 0; }));
    std::vector<std::string> got;
    for (const Candidate& cand : candidates_) {
      got.push_back(cand.protocol() + "/" + cand.tcptype());
      if (cand.tcptype() == TCPTYPE_ACTIVE_STR) {
        // An active TCP candidate accepts no connections, so it carries the discard port 9 instead
        // of one from the range.
        EXPECT_EQ(9, cand.address().port());
      } else {
        EXPECT_GE(cand.address().port(), 42000);
        EXPECT_LE(cand.address().port(), 42999);
      }
    }
    EXPECT_EQ(c.expected, got);
  }
}

TEST_F(BasicPortAllocatorTest, GathersOverBasicNetworkManagerWithinThePortRange) {
  auto nm = std::make_unique<LoopbackOnlyBasicNetworkManager>();
  // Loopback has to be allowed explicitly, or the enumeration would leave nothing for the filter
  // to keep.
  nm->set_allow_loopback(true);
  nm_ = std::move(nm);
  allocator_ = std::make_unique<BasicPortAllocator>(nm_.get(), &factory_);
  // A reversed range is refused, and so is one with a minimum of 0 and a nonzero maximum.
  EXPECT_FALSE(allocator_->SetPortRange(50000, 40000));
  EXPECT_FALSE(allocator_->SetPortRange(0, 40000));
  ASSERT_TRUE(allocator_->SetPortRange(41000, 41999));
  session_ = allocator_->CreateSession("video", 1, "ufragY", "passwordY-0123456789ab");
  session_->SignalCandidatesReady.connect(this, &BasicPortAllocatorTest::OnCandidatesReady);
  session_->SignalCandidatesAllocationDone.connect(this, &BasicPortAllocatorTest::OnDone);
  session_->StartGettingPorts();
  ASSERT_TRUE(WaitFor([&] { return done_ > 0; }));
  ASSERT_EQ(1u, candidates_.size());
  EXPECT_EQ("127.0.0.1", candidates_[0].address().ipaddr().ToString());
  EXPECT_GE(candidates_[0].address().port(), 41000);
  EXPECT_LE(candidates_[0].address().port(), 41999);
  // Gathering remains active after completion, so it takes this call to make IsGettingPorts()
  // false.
  session_->StopGettingPorts();
  EXPECT_FALSE(session_->IsGettingPorts());
}

}  // namespace
}  // namespace cricket
