/*
 * Exercises AsyncUDPSocket over real loopback sockets, first on one thread and then on a network
 * thread. In the single-threaded tests a send only queues the datagram in the kernel; read
 * handlers run when the test pumps the PhysicalSocketServer, which is why expectations on received
 * data come after WaitFor. Handlers copy what they get into plain vectors that the test then
 * compares. The later fixture keeps its sockets on a running Thread, so creating, sending and
 * destroying go through Invoke, while progress comes back through atomics and an Event. Sockets
 * have to be gone before the server that dispatches them.
 */
#include "rtc_base/async_udp_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace async_udp_socket_unittest {
namespace {

// Port 0 lets the system pick a free port, so the tests ask GetLocalAddress for the real one after
// binding.
const SocketAddress kLoopback4("127.0.0.1", 0);

struct Received {
  std::string data;
  SocketAddress from;
  // Receive time in microseconds, on the same clock as TimeMicros.
  int64_t time_us;
};

// Keeps a copy of what a socket signals. Being a has_slots, it disconnects itself on destruction,
// so it may go away before or after the socket it is attached to.
class Recorder : public sigslot::has_slots<> {
 public:
  void Attach(AsyncPacketSocket* s) {
    s->SignalReadPacket.connect(this, &Recorder::OnRead);
    s->SignalSentPacket.connect(this, &Recorder::OnSent);
  }
  void OnRead(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from, const int64_t& t) {
    // The explicit size keeps embedded NULs and empty datagrams intact, and the copy outlives the
    // buffer behind `data`.
    packets.push_back({std::string(data, size), from, t});
  }
  void OnSent(AsyncPacketSocket*, const SentPacket& p) { sent.push_back(p); }
  std::vector<Received> packets;
  std::vector<SentPacket> sent;
};

// Registered as a log sink for exactly its own lifetime. The lock is needed because a network
// thread may log while the test thread searches.
class LogCapture : public LogSink {
 public:
  LogCapture() { LogMessage::AddLogToStream(this, LS_VERBOSE); }
  ~LogCapture() override { LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(message);
  }
  // Substring search over the lines so far; a line logged later is only seen by calling again, as
  // WaitFor does.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class AsyncUDPSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsyncUDPSocket> Make() {
    std::unique_ptr<AsyncUDPSocket> s(AsyncUDPSocket::Create(&ss_, kLoopback4));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(s);
    return s;
  }
  template <class F>
  bool WaitFor(F done) {
    // Gives up after two seconds. Each turn dispatches ready sockets for at most about 5 ms before
    // the condition is checked again.
    int64_t end = SystemTimeMillis() + 2000;
    while (!done() && SystemTimeMillis() < end) ss_.Wait(5, true);
    // Asked once more, so a condition met by the last Wait still counts even though the deadline
    // has passed.
    return done();
  }
  // A fixture member, so it outlives the sockets, which are locals of the test bodies.
  PhysicalSocketServer ss_;
};

TEST_F(AsyncUDPSocketTest, DeliversEveryDatagramWholeWithSourceAndTime) {
  auto a = Make();
  auto b = Make();
  Recorder rb;
  rb.Attach(b.get());
  // Zero-length, binary with NULs, and the largest IPv4 UDP payload.
  std::vector<std::string> payloads = {std::string(), std::string("\0\x01\xff garbage\0", 12), std::string(1200, 'm'),
                                       std::string(65507, 'L')};
  // Taken before the first send, so it is a lower bound for the receive times.
  int64_t before = TimeMicros();
  for (const std::string& p : payloads) {
    // For the empty payload the expected return is 0: a sent datagram, not an error. The largest
    // one is 65535 - 20 - 8 = 65507 bytes.
    ASSERT_EQ(static_cast<int>(p.size()), a->SendTo(p.data(), p.size(), b->GetLocalAddress(), PacketOptions()));
  }
  ASSERT_TRUE(WaitFor([&] { return rb.packets.size() == payloads.size(); }));
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i], rb.packets[i].data) << i;
    EXPECT_EQ(a->GetLocalAddress(), rb.packets[i].from);
    EXPECT_GE(rb.packets[i].time_us, before);
  }
}

// More datagrams than one readable event takes: every one arrives, in order, over several events.
TEST_F(AsyncUDPSocketTest, ManyWaitingDatagramsArriveWholeAndInOrder) {
  auto a = Make();
  auto b = Make();
  // Nothing reads until the sends are done, so the kernel has to hold the whole run: 50 datagrams
  // with about 45 KB of payload. A buffer that is too small would silently drop some.
  b->SetOption(Socket::OPT_RCVBUF, 1 << 20);
  Recorder rb;
  rb.Attach(b.get());
  std::vector<std::string> payloads;
  // The leading index shows the order, and the growing length shows a size carried over from a
  // neighbour: number 2 is "2" plus 74 bytes, number 49 is "49" plus 1813.
  for (int i = 0; i < 50; ++i) payloads.push_back(std::to_string(i) + std::string(static_cast<size_t>(i * 37), 'x'));
  for (const std::string& p : payloads) ASSERT_GT(a->SendTo(p.data(), p.size(), b->GetLocalAddress(), PacketOptions()), 0);
  ASSERT_TRUE(WaitFor([&] { return rb.packets.size() == payloads.size(); }));
  for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i], rb.packets[i].data) << i;
}

// Senders taking turns within one batch read: each datagram carries its own source, none the one before it.
TEST_F(AsyncUDPSocketTest, EachDatagramOfABatchCarriesItsOwnSource) {
  auto a = Make();
  auto c = Make();
  auto b = Make();
  Recorder rb;
  rb.Attach(b.get());
  // The order mixes repeats with changes of sender (a c c a c a a c), so a source address kept
  // from the preceding datagram would fail the comparison.
  AsyncUDPSocket* senders[] = {a.get(), c.get(), c.get(), a.get(), c.get(), a.get(), a.get(), c.get()};
  for (size_t i = 0; i < std::size(senders); ++i) {
    const std::string p = std::to_string(i);
    ASSERT_EQ(static_cast<int>(p.size()),
              senders[i]->SendTo(p.data(), p.size(), b->GetLocalAddress(), PacketOptions()));
  }
  ASSERT_TRUE(WaitFor([&] { return rb.packets.size() == std::size(senders); }));
  for (size_t i = 0; i < std::size(senders); ++i) {
    EXPECT_EQ(std::to_string(i), rb.packets[i].data);
    EXPECT_EQ(senders[i]->GetLocalAddress(), rb.packets[i].from) << i;
  }
}

// A batch sent in one call: every datagram arrives in order and each one is reported sent; an address the
// socket cannot reach sends nothing.
TEST_F(AsyncUDPSocketTest, SendToManySendsTheBatchInOrderAndReportsEach) {
  auto a = Make();
  auto b = Make();
  // The 70 datagrams wait in the kernel until the first Wait, so room is requested up front.
  b->SetOption(Socket::OPT_RCVBUF, 1 << 20);
  Recorder ra, rb;
  ra.Attach(a.get());
  rb.Attach(b.get());
  std::vector<std::string> payloads;
  for (int i = 0; i < 70; ++i) payloads.push_back("batch " + std::to_string(i) + std::string(static_cast<size_t>(i), '.'));
  std::vector<Socket::OutgoingDatagram> datagrams;
  // Only pointers into `payloads` are stored, so that vector must not change before the send
  // returns.
  for (const std::string& p : payloads) datagrams.push_back({p.data(), p.size()});
  PacketOptions options;
  options.packet_id = 7;
  // The return value counts datagrams, not bytes. The single packet_id in `options` is shared by
  // the whole batch.
  ASSERT_EQ(70, a->SendToMany(datagrams.data(), 70, b->GetLocalAddress(), options));
  ASSERT_TRUE(WaitFor([&] { return rb.packets.size() == payloads.size(); }));
  for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i], rb.packets[i].data) << i;
  ASSERT_EQ(70u, ra.sent.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(7, ra.sent[i].packet_id) << i;
    EXPECT_EQ(payloads[i].size(), ra.sent[i].info.packet_size_bytes) << i;
    EXPECT_EQ(28u, ra.sent[i].info.ip_overhead_bytes) << i;  // IPv4 and UDP headers
    // One call, one time stamp: the records of a batch carry the same send time.
    EXPECT_EQ(ra.sent[0].send_time_ms, ra.sent[i].send_time_ms) << i;
  }

  // `a` is an IPv4 socket, so an IPv6 destination fails the call as a whole. The count of sent
  // records stays at 70.
  EXPECT_EQ(-1, a->SendToMany(datagrams.data(), 2, SocketAddress("::1", 9), options));
  EXPECT_EQ(EAFNOSUPPORT, a->GetError());
  EXPECT_EQ(70u, ra.sent.size());
}

// A read handler that dispatches other sockets: their datagrams land in buffers of their own, and the
// datagrams still waiting in this socket's batch stay as they arrived.
class NestedReader : public sigslot::has_slots<> {
 public:
  explicit NestedReader(PhysicalSocketServer* ss) : ss_(ss) {}
  void OnRead(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress&, const int64_t&) {
    // Stored before the nested Wait, so the size check below is true for the first datagram only.
    outer.emplace_back(data, size);
    // Nesting happens once. If the inner Wait dispatches this socket again, `outer` already holds
    // an entry and the handler returns at once, which bounds the recursion. The loop ends after
    // three inner datagrams or 20 waits of up to 5 ms.
    if (outer.size() == 1) {
      for (int i = 0; i < 20 && inner.size() < 3; ++i) ss_->Wait(5, true);
    }
  }
  void OnInner(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress&, const int64_t&) {
    inner.emplace_back(data, size);
  }
  PhysicalSocketServer* ss_;
  std::vector<std::string> outer, inner;
};

TEST_F(AsyncUDPSocketTest, AHandlerDispatchingOtherSocketsKeepsItsBatch) {
  auto a = Make();
  auto b = Make();
  auto c = Make();
  NestedReader reader(&ss_);
  b->SignalReadPacket.connect(&reader, &NestedReader::OnRead);
  c->SignalReadPacket.connect(&reader, &NestedReader::OnInner);
  // The lengths differ on purpose from those sent to `c`: if the two sockets shared a buffer, the
  // 902 bytes of the first inner datagram would overwrite "b1-..." while it waits.
  const std::vector<std::string> to_b = {"b0", "b1-" + std::string(500, 'q'), "b2", "b3"};
  const std::vector<std::string> to_c = {"c0" + std::string(900, 'z'), "c1", "c2"};
  // Both sockets have their datagrams queued before anything is dispatched, so the rest of b's are
  // already waiting when its handler first runs.
  for (const std::string& p : to_b) ASSERT_GT(a->SendTo(p.data(), p.size(), b->GetLocalAddress(), PacketOptions()), 0);
  for (const std::string& p : to_c) ASSERT_GT(a->SendTo(p.data(), p.size(), c->GetLocalAddress(), PacketOptions()), 0);
  // Holds whichever socket is served first; if `c` was, the handler finds three inner entries and
  // does not wait.
  ASSERT_TRUE(WaitFor([&] { return reader.outer.size() == to_b.size() && reader.inner.size() == to_c.size(); }));
  EXPECT_EQ(to_b, reader.outer);
  EXPECT_EQ(to_c, reader.inner);
}

TEST_F(AsyncUDPSocketTest, SentPacketReportsOnlyWhatLeft) {
  auto a = Make();
  auto b = Make();
  Recorder ra;
  ra.Attach(a.get());
  PacketOptions options;
  options.packet_id = 77;
  options.info_signaled_after_sent.packet_type = PacketType::kData;
  ASSERT_EQ(10, a->SendTo("0123456789", 10, b->GetLocalAddress(), options));
  // Checked without pumping the server: the sent signal has fired by the time SendTo returns.
  ASSERT_EQ(1u, ra.sent.size());
  EXPECT_EQ(77, ra.sent[0].packet_id);
  EXPECT_GE(ra.sent[0].send_time_ms, 0);
  EXPECT_EQ(10u, ra.sent[0].info.packet_size_bytes);
  EXPECT_EQ(PacketType::kData, ra.sent[0].info.packet_type);
  EXPECT_EQ(PacketInfoProtocolType::kUdp, ra.sent[0].info.protocol);
  EXPECT_EQ(28u, ra.sent[0].info.ip_overhead_bytes);

  // Oversized: refused with EMSGSIZE and not reported as sent.
  std::string big(70000, 'x');
  options.packet_id = 78;
  EXPECT_EQ(-1, a->SendTo(big.data(), big.size(), b->GetLocalAddress(), options));
  EXPECT_EQ(EMSGSIZE, a->GetError());
  // Still the one record of the first send.
  EXPECT_EQ(1u, ra.sent.size());
}

// The sent record of each family: its header overhead (the family is learned once per socket) and the engine
// time of the call, for a single send and for a batch alike.
TEST_F(AsyncUDPSocketTest, SentPacketCarriesTheFamilysOverheadAndTheSendTime) {
  // An IPv4 header of 20 bytes plus 8 for UDP gives 28; the 40 bytes of IPv6 plus 8 give 48.
  struct Case {
    const char* ip;
    size_t overhead;  // IP and UDP headers
  } cases[] = {{"127.0.0.1", 28}, {"::1", 48}};
  // Time moves only through AdvanceTimeMs, so send times can be compared exactly and not just as
  // ranges.
  ScopedFakeClock clock;
  clock.SetTimeMs(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    std::unique_ptr<AsyncUDPSocket> a(AsyncUDPSocket::Create(&ss_, SocketAddress(c.ip, 0)));
    std::unique_ptr<AsyncUDPSocket> b(AsyncUDPSocket::Create(&ss_, SocketAddress(c.ip, 0)));
    // Also fails on a host without an IPv6 loopback address, in the second case.
    ASSERT_TRUE(a && b);
    Recorder ra;
    ra.Attach(a.get());
    clock.AdvanceTimeMs(7);
    ASSERT_EQ(3, a->SendTo("one", 3, b->GetLocalAddress(), PacketOptions()));
    // Read before the clock moves again. In the first case this is 5007 and the batch goes out at
    // 5018; the clock is not reset, so the second case sees 5025 and 5036.
    const int64_t single_ms = TimeMillis();
    clock.AdvanceTimeMs(11);
    const Socket::OutgoingDatagram batch[] = {{"two", 3}, {"three", 5}};
    ASSERT_EQ(2, a->SendToMany(batch, 2, b->GetLocalAddress(), PacketOptions()));
    ASSERT_EQ(3u, ra.sent.size());
    const int64_t expected_ms[] = {single_ms, TimeMillis(), TimeMillis()};
    const size_t expected_size[] = {3, 3, 5};
    for (size_t i = 0; i < ra.sent.size(); ++i) {
      EXPECT_EQ(c.overhead, ra.sent[i].info.ip_overhead_bytes) << i;
      EXPECT_EQ(expected_ms[i], ra.sent[i].send_time_ms) << i;
      EXPECT_EQ(expected_size[i], ra.sent[i].info.packet_size_bytes) << i;
    }
  }
}

TEST_F(AsyncUDPSocketTest, PacketDscpIsAppliedWhenItChanges) {
  auto a = Make();
  auto b = Make();
  // Starts at a value no step expects, so an option that was never written would be noticed.
  int v = -1;
  ASSERT_EQ(0, a->GetOption(Socket::OPT_DSCP, &v));
  EXPECT_EQ(0, v);
  struct Step {
    DiffServCodePoint dscp;
    int expected;
  } steps[] = {{DSCP_EF, 46}, {DSCP_NO_CHANGE, 46}, {DSCP_AF41, 34}, {DSCP_DEFAULT, 0}};
  // The steps depend on their order: DSCP_NO_CHANGE expects the 46 left by DSCP_EF, and
  // DSCP_DEFAULT has to bring the earlier 34 back to 0.
  for (const Step& s : steps) {
    ASSERT_EQ(1, a->SendTo("d", 1, b->GetLocalAddress(), PacketOptions(s.dscp)));
    ASSERT_EQ(0, a->GetOption(Socket::OPT_DSCP, &v));
    EXPECT_EQ(s.expected, v) << s.dscp;
  }
}

TEST_F(AsyncUDPSocketTest, ConnectedSendToClosedPortFailsAndReadingSideLogsAndGoesOn) {
  SocketAddress closed_port;
  {
    // Binds a socket only to learn a port number; leaving the scope closes it, so nobody listens
    // there.
    auto probe = Make();
    closed_port = probe->GetLocalAddress();
  }
  // Built by hand because the socket must be connected before it is wrapped: on a connected UDP
  // socket the system reports a refused port back as an error.
  AsyncSocket* raw = ss_.CreateAsyncSocket(AF_INET, SOCK_DGRAM);
  ASSERT_EQ(0, raw->Bind(kLoopback4));
  ASSERT_EQ(0, raw->Connect(closed_port));
  AsyncUDPSocket s(raw);
  Recorder r;
  r.Attach(&s);
  // The ICMP report of a datagram reaches whoever asks the socket first. Here the server does: the read
  // fails, is logged, and the socket goes on.
  LogCapture logs;
  ASSERT_EQ(4, s.Send("ping", 4, PacketOptions()));
  // Gives the ICMP report time to come back before the server looks at the socket.
  usleep(2000);
  // 111 is ECONNREFUSED on Linux.
  ASSERT_TRUE(WaitFor([&] { return logs.Contains("receive failed with error 111"); }));
  EXPECT_EQ(ECONNREFUSED, s.GetError());
  // Here the sender does: its next send fails.
  int result = 4;
  // A send hands over its datagram before the refusal for it can arrive, so the first may succeed
  // and a later one picks up the error. The server is not pumped in this loop, or its read could
  // take the error first.
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = s.Send("ping", 4, PacketOptions());
    if (result >= 0) usleep(1000);
  }
  EXPECT_EQ(-1, result);
  EXPECT_EQ(ECONNREFUSED, s.GetError());
  // A refused datagram is not fatal: the socket stays bound and usable.
  EXPECT_EQ(AsyncPacketSocket::STATE_BOUND, s.GetState());
  EXPECT_TRUE(r.packets.empty());
}

TEST_F(AsyncUDPSocketTest, ClosedSocketFailsCleanly) {
  auto a = Make();
  auto b = Make();
  // Saved first, since the address is still needed after the socket is closed.
  SocketAddress to = b->GetLocalAddress();
  ASSERT_EQ(0, b->Close());
  EXPECT_EQ(AsyncPacketSocket::STATE_CLOSED, b->GetState());
  EXPECT_EQ(-1, b->SendTo("x", 1, a->GetLocalAddress(), PacketOptions()));
  EXPECT_EQ(EBADF, b->GetError());
  EXPECT_EQ(0u, ss_.dispatcher_count_for_testing() - 1);  // only `a` stays registered
  // Datagrams to the closed port vanish; the server keeps running.
  ASSERT_EQ(1, a->SendTo("x", 1, to, PacketOptions()));
  EXPECT_TRUE(ss_.Wait(10, true));
}

TEST(BasicPacketSocketFactoryTest, BindsWithinThePortRange) {
  PhysicalSocketServer ss;
  BasicPacketSocketFactory factory(&ss);
  // Find a free range of three ports by probing.
  std::unique_ptr<AsyncPacketSocket> probe(factory.CreateUdpSocket(kLoopback4, 0, 0));
  ASSERT_TRUE(probe);
  // A port the system just handed out is a good guess for a free range; the probe is released so
  // that the port can be bound again.
  uint16_t base = probe->GetLocalAddress().port();
  probe.reset();
  // Leaves room for base + 2 within 16 bits: 65534 + 2 would already be past the last port, 65535.
  if (base > 65000) base = 40000;

  // Holding the sockets keeps their ports occupied, which is what makes the fourth request fail
  // below.
  std::vector<std::unique_ptr<AsyncPacketSocket>> sockets;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<AsyncPacketSocket> s(factory.CreateUdpSocket(kLoopback4, base, base + 2));
    // Only `base` itself was probed, so a neighbouring port may belong to someone else. That says
    // nothing about the factory, hence a skip and not a failure.
    if (!s) GTEST_SKIP() << "port range in use by another process";
    EXPECT_GE(s->GetLocalAddress().port(), base);
    EXPECT_LE(s->GetLocalAddress().port(), base + 2);
    EXPECT_EQ("127.0.0.1", s->GetLocalAddress().ipaddr().ToString());
    sockets.push_back(std::move(s));
  }
  // Range exhausted, empty range, no IP: null, nothing leaks.
  EXPECT_EQ(nullptr, factory.CreateUdpSocket(kLoopback4, base, base + 2));
  EXPECT_EQ(nullptr, factory.CreateUdpSocket(kLoopback4, 5000, 4000));
  EXPECT_EQ(nullptr, factory.CreateUdpSocket(SocketAddress("name.invalid", 0), 0, 0));
  // Just the three live sockets: the failed requests left nothing registered.
  EXPECT_EQ(3u, ss.dispatcher_count_for_testing());
  EXPECT_EQ(&ss, factory.socket_factory());
}

}  // namespace
}  // namespace async_udp_socket_unittest
}  // namespace rtc

// ---------------------------------------------------------------------------------------------------------
// Many sockets on a network thread.

namespace rtc {
namespace async_udp_socket_unittest {
namespace {

// The test's echo protocol: "ECHO" + payload. Anything else is not ours and is dropped with a log line.
constexpr char kMagic[] = "ECHO";

// Owns its socket and sends each valid datagram back, unchanged, to where it came from.
class EchoServer : public sigslot::has_slots<> {
 public:
  explicit EchoServer(AsyncUDPSocket* socket) : socket_(socket) {
    socket_->SignalReadPacket.connect(this, &EchoServer::OnRead);
  }
  void OnRead(AsyncPacketSocket* s, const char* data, size_t size, const SocketAddress& from, const int64_t&) {
    // The length is tested first so that memcmp does not read past a short datagram.
    if (size < 4 || memcmp(data, kMagic, 4) != 0) {
      RTC_LOG(LS_INFO) << "EchoServer: dropped " << size << " bytes from " << from.ToSensitiveString();
      ++dropped;
      return;
    }
    s->SendTo(data, size, from, PacketOptions());
  }
  std::unique_ptr<AsyncUDPSocket> socket_;
  std::atomic<int> dropped{0};
};

// Counts the echoes of one client and adds them to a total shared with the others. The three
// pointers belong to the fixture and must outlive the client.
class EchoClient : public sigslot::has_slots<> {
 public:
  EchoClient(AsyncUDPSocket* socket, std::atomic<int>* total, Event* done, const std::atomic<int>* expected)
      : socket_(socket), total_(total), done_(done), expected_(expected) {
    socket_->SignalReadPacket.connect(this, &EchoClient::OnRead);
  }
  void OnRead(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from, const int64_t&) {
    // Compares sender, length and the four magic bytes, not the whole text: RunRounds sends its
    // rounds before echoes are read, so `last_sent` already holds the final round. The messages
    // are padded to one length, so the size check fits earlier rounds too.
    if (from != server || size != last_sent.size() + 0 || std::string(data, size).compare(0, 4, kMagic) != 0) {
      ++mismatched;
      return;
    }
    ++received;
    // fetch_add returns the old value, hence the + 1. With 200 clients and 5 rounds the echo that
    // finds 999 sets the event. A lost echo leaves it unset and the wait times out.
    if (total_->fetch_add(1) + 1 == expected_->load()) done_->Set();
  }
  std::unique_ptr<AsyncUDPSocket> socket_;
  SocketAddress server;
  std::string last_sent;
  int received = 0;
  int mismatched = 0;

 private:
  std::atomic<int>* total_;
  Event* done_;
  const std::atomic<int>* expected_;
};

class NetworkThreadEchoTest : public ::testing::Test {
 protected:
  static constexpr int kPairs = 200;
  static constexpr int kRounds = 5;

  void SetUp() override {
    net_ = Thread::CreateWithSocketServer();
    net_->SetName("network_thread");
    ASSERT_TRUE(net_->Start());
    ss_ = net_->socketserver();
    // Invoke blocks until the lambda has run on the network thread, so the vectors are filled when
    // SetUp returns.
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      for (int i = 0; i < kPairs; ++i) {
        servers_.push_back(std::make_unique<EchoServer>(AsyncUDPSocket::Create(ss_, kLoopback4)));
        clients_.push_back(
            std::make_unique<EchoClient>(AsyncUDPSocket::Create(ss_, kLoopback4), &total_, &done_, &expected_));
        // Client i talks to server i; the tests rely on this pairing of indices.
        clients_.back()->server = servers_.back()->socket_->GetLocalAddress();
      }
    });
  }
  void TearDown() override {
    // Sockets are destroyed on the thread that dispatches them, and before Stop, because Invoke
    // needs the thread running.
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      clients_.clear();
      servers_.clear();
    });
    net_->Stop();
  }

  // Every remaining client sends kRounds packets; true when all echoes came back.
  bool RunRounds() {
    // Echo handlers run on this same thread, so none can run until the lambda ends. The counters
    // are therefore complete before the first echo is counted.
    net_->Invoke<void>(RTC_FROM_HERE, [this] {
      total_ = 0;
      int clients = 0;
      for (auto& c : clients_) {
        // A test may have reset some clients; their slots stay null so that the indices still
        // match the servers.
        if (!c) continue;
        c->received = 0;
        ++clients;
      }
      expected_ = clients * kRounds;
      for (int r = 0; r < kRounds; ++r) {
        for (size_t i = 0; i < clients_.size(); ++i) {
          if (!clients_[i]) continue;
          std::string msg = std::string(kMagic) + " client " + std::to_string(i) + " round " + std::to_string(r);
          // "ECHO client 199 round 4" has 23 characters; padding to 32 gives messages of one size
          // for the check in EchoClient::OnRead.
          msg.resize(32, '.');
          clients_[i]->last_sent = msg;
          EXPECT_EQ(32, clients_[i]->socket_->SendTo(msg.data(), msg.size(), clients_[i]->server, PacketOptions()));
        }
      }
    });
    // False if the last echo has not come within ten seconds.
    return done_.Wait(10000);
  }

  std::unique_ptr<Thread> net_;
  SocketServer* ss_ = nullptr;
  std::vector<std::unique_ptr<EchoServer>> servers_;
  std::vector<std::unique_ptr<EchoClient>> clients_;
  std::atomic<int> total_{0};
  std::atomic<int> expected_{0};
  Event done_;
};

TEST_F(NetworkThreadEchoTest, TwoHundredSocketPairsEcho) {
  ASSERT_TRUE(RunRounds());
  // `received` and `mismatched` are plain ints written by the handlers, so they are read on the
  // network thread.
  net_->Invoke<void>(RTC_FROM_HERE, [this] {
    for (auto& c : clients_) {
      EXPECT_EQ(kRounds, c->received);
      EXPECT_EQ(0, c->mismatched);
    }
  });
}

TEST_F(NetworkThreadEchoTest, BadInputIsDroppedAndTheThreadKeepsRunning) {
  LogCapture logs;
  SocketAddress target = servers_[0]->socket_->GetLocalAddress();
  // Garbage from a plain system socket outside the server: empty, short, random, the largest datagram.
  int raw = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_storage to;
  socklen_t to_len = static_cast<socklen_t>(target.ToSockAddrStorage(&to));
  // The first three fail the length check of the echo server, the other two its comparison with
  // the magic.
  std::vector<std::string> garbage = {std::string(), "E", "ECH", std::string("\x00\xff\x13\x37", 4),
                                      std::string(65507, '\xee')};
  for (const std::string& g : garbage) {
    ASSERT_EQ(static_cast<ssize_t>(g.size()),
              sendto(raw, g.data(), g.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len));
  }

  // On the network thread: an oversized send fails with EMSGSIZE; closing and deleting sockets while
  // datagrams are on their way; a connected socket to a port that just closed.
  SocketAddress closed_port;
  std::unique_ptr<AsyncUDPSocket> connected;
  net_->Invoke<void>(RTC_FROM_HERE, [&] {
    std::string big(70000, 'x');
    EXPECT_EQ(-1, clients_[1]->socket_->SendTo(big.data(), big.size(), target, PacketOptions()));
    EXPECT_EQ(EMSGSIZE, clients_[1]->socket_->GetError());

    closed_port = servers_[2]->socket_->GetLocalAddress();
    // The server closes before this thread gets back to dispatching, so its handler does not see
    // this datagram.
    clients_[2]->socket_->SendTo("ECHO late", 9, closed_port, PacketOptions());
    servers_[2]->socket_->Close();
    clients_[3]->socket_->SendTo("ECHO late", 9, clients_[3]->server, PacketOptions());
    // The echo for this client comes back to a socket that no longer exists. Its null slot is
    // skipped by RunRounds.
    clients_[3].reset();

    AsyncSocket* s = ss_->CreateAsyncSocket(AF_INET, SOCK_DGRAM);
    // A failed ASSERT here leaves only the lambda, not the test.
    ASSERT_EQ(0, s->Bind(kLoopback4));
    ASSERT_EQ(0, s->Connect(closed_port));
    connected.reset(new AsyncUDPSocket(s));
    connected->Send("ECHO", 4, PacketOptions());
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(4, sendto(raw, "junk", 4, 0, reinterpret_cast<sockaddr*>(&to), to_len));
  }
  close(raw);

  // Everything else still echoes (the client whose server closed sits out).
  net_->Invoke<void>(RTC_FROM_HERE, [&] { clients_[2].reset(); });
  // Clients 2 and 3 are gone, so 198 * 5 = 990 echoes are expected.
  ASSERT_TRUE(RunRounds());
  net_->Invoke<void>(RTC_FROM_HERE, [&] {
    // Client 0 shares this server socket, and its messages were queued behind the garbage. Once
    // its echoes are back, the garbage has been read as well.
    EXPECT_EQ(105, servers_[0]->dropped.load());  // 5 garbage datagrams and 100 "junk"
    EXPECT_TRUE(logs.Contains("EchoServer: dropped 65507 bytes"));
    EXPECT_TRUE(logs.Contains("receive failed with error 111"));
    // Destroyed here, on its own thread, before TearDown stops that thread.
    connected.reset();
  });
}

}  // namespace
}  // namespace async_udp_socket_unittest
}  // namespace rtc
