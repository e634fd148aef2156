#include "rtc_base/physical_socket_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

const SocketAddress kLoopback4("127.0.0.1", 0);

// Records the signals of one socket.
class Listener : public sigslot::has_slots<> {
 public:
  explicit Listener(AsyncSocket* s) {
    s->SignalReadEvent.connect(this, &Listener::OnRead);
    s->SignalWriteEvent.connect(this, &Listener::OnWrite);
    s->SignalConnectEvent.connect(this, &Listener::OnConnect);
    s->SignalCloseEvent.connect(this, &Listener::OnClose);
  }
  void OnRead(AsyncSocket*) { ++reads; }
  void OnWrite(AsyncSocket*) { ++writes; }
  void OnConnect(AsyncSocket*) { ++connects; }
  void OnClose(AsyncSocket*, int err) {
    ++closes;
    close_error = err;
  }
  int reads = 0, writes = 0, connects = 0, closes = 0, close_error = -1;
};

// A server and the helpers every fixture of this file uses.
class ServerFixture {
 protected:
  ServerFixture(PhysicalSocketServer::Readiness readiness, unsigned receive_buffers)
      : ss_(readiness, receive_buffers) {}
  std::unique_ptr<AsyncSocket> BoundUdp(const SocketAddress& addr = kLoopback4) {
    std::unique_ptr<AsyncSocket> s(ss_.CreateAsyncSocket(addr.family(), SOCK_DGRAM));
    EXPECT_TRUE(s);
    EXPECT_EQ(0, s->Bind(addr));
    return s;
  }
  // Runs the server until `done` or about two seconds of real time.
  template <class F>
  bool WaitFor(F done) {
    int64_t end = SystemTimeMillis() + 2000;
    while (!done() && SystemTimeMillis() < end) ss_.Wait(10, true);
    return done();
  }
  PhysicalSocketServer ss_;
};

// Every case runs with ring readiness (epoll where the kernel has no io_uring) and with epoll.
class PhysicalSocketServerTest : public ::testing::TestWithParam<PhysicalSocketServer::Readiness>,
                                 public ServerFixture {
 protected:
  PhysicalSocketServerTest() : ServerFixture(GetParam(), PhysicalSocketServer::kDefaultReceiveBuffers) {}
};

TEST_P(PhysicalSocketServerTest, UdpDatagramRaisesReadEventAndCarriesSource) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  const char msg[] = "hello";
  ASSERT_EQ(5, a->SendTo(msg, 5, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return lb.reads > 0; }));
  char buf[16];
  SocketAddress from;
  int64_t ts = 0;
  ASSERT_EQ(5, b->RecvFrom(buf, sizeof(buf), &from, &ts));
  EXPECT_EQ(0, memcmp(buf, msg, 5));
  EXPECT_EQ(a->GetLocalAddress(), from);
  EXPECT_GT(ts, 0);
  // Nothing left: a further read is a blocking error, and no more read events come.
  EXPECT_EQ(SOCKET_ERROR, b->RecvFrom(buf, sizeof(buf), &from, nullptr));
  EXPECT_TRUE(IsBlockingError(b->GetError()));
  int reads = lb.reads;
  ss_.Wait(20, true);
  EXPECT_EQ(reads, lb.reads);
}

TEST_P(PhysicalSocketServerTest, UnreadSocketIsNotReportedAgainUntilItReads) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  ASSERT_EQ(1, a->SendTo("x", 1, b->GetLocalAddress()));
  ASSERT_EQ(1, a->SendTo("y", 1, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return lb.reads > 0; }));
  for (int i = 0; i < 5; ++i) ss_.Wait(5, true);
  EXPECT_EQ(1, lb.reads);  // level-triggered readiness must not spin on an unread socket
  char c;
  ASSERT_EQ(1, b->RecvFrom(&c, 1, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return lb.reads > 1; }));
}

TEST_P(PhysicalSocketServerTest, WakeUpEndsAWaitFromAnotherThread) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    ss_.Wait(SocketServer::kForever, true);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ss_.WakeUp();
  waiter.join();
  EXPECT_TRUE(returned);
  // A wake-up before the wait is not lost; without process_io it also ends the wait.
  ss_.WakeUp();
  int64_t start = SystemTimeMillis();
  EXPECT_TRUE(ss_.Wait(5000, false));
  EXPECT_LT(SystemTimeMillis() - start, 2000);
  // Zero-length waits return at once.
  start = SystemTimeMillis();
  EXPECT_TRUE(ss_.Wait(0, true));
  EXPECT_LT(SystemTimeMillis() - start, 1000);
}

TEST_P(PhysicalSocketServerTest, ConnectedSocketToClosedPortReportsConnectionRefused) {
  SocketAddress closed_port;
  {
    auto probe = BoundUdp();
    closed_port = probe->GetLocalAddress();
  }
  auto s = BoundUdp();
  ASSERT_EQ(0, s->Connect(closed_port));
  EXPECT_EQ(Socket::CS_CONNECTED, s->GetState());
  EXPECT_EQ(closed_port, s->GetRemoteAddress());
  // The ICMP report of the first datagram fails a later send.
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = s->Send("ping", 4);
    if (result >= 0) usleep(1000);
  }
  EXPECT_EQ(SOCKET_ERROR, result);
  EXPECT_EQ(ECONNREFUSED, s->GetError());
  EXPECT_FALSE(s->IsBlocking());
}

TEST_P(PhysicalSocketServerTest, SendErrorsSurfaceWithErrno) {
  auto s = BoundUdp();
  std::vector<char> big(70000, 'x');
  EXPECT_EQ(SOCKET_ERROR, s->SendTo(big.data(), big.size(), SocketAddress("127.0.0.1", 9)));
  EXPECT_EQ(EMSGSIZE, s->GetError());
  // Wrong family and an unresolved name never reach the system.
  EXPECT_EQ(SOCKET_ERROR, s->SendTo("x", 1, SocketAddress("::1", 9)));
  EXPECT_EQ(EAFNOSUPPORT, s->GetError());
  EXPECT_EQ(SOCKET_ERROR, s->SendTo("x", 1, SocketAddress("peer.invalid", 9)));
  EXPECT_EQ(EADDRNOTAVAIL, s->GetError());
  // Binding twice to a taken port.
  auto t = std::unique_ptr<AsyncSocket>(ss_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  EXPECT_EQ(SOCKET_ERROR, t->Bind(s->GetLocalAddress()));
  EXPECT_EQ(EADDRINUSE, t->GetError());
}

TEST_P(PhysicalSocketServerTest, HandlerClosingAndDeletingSocketsMidBatchIsSafe) {
  // Several sockets become readable in one epoll batch; the first handler closes its own socket (a socket
  // is never deleted from inside its own signal) and deletes all the others.
  std::vector<std::unique_ptr<AsyncSocket>> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(BoundUdp());
  auto sender = BoundUdp();

  struct Killer : public sigslot::has_slots<> {
    std::vector<std::unique_ptr<AsyncSocket>>* sockets;
    int calls = 0;
    void OnRead(AsyncSocket* s) {
      ++calls;
      s->Close();
      for (auto& p : *sockets) {
        if (p.get() != s) p.reset();
      }
    }
  } killer;
  killer.sockets = &receivers;
  for (auto& r : receivers) r->SignalReadEvent.connect(&killer, &Killer::OnRead);
  for (auto& r : receivers) ASSERT_EQ(1, sender->SendTo("z", 1, r->GetLocalAddress()));
  usleep(5000);
  ASSERT_TRUE(WaitFor([&] { return killer.calls > 0; }));
  ss_.Wait(10, true);
  EXPECT_EQ(1, killer.calls);
  EXPECT_EQ(1u, ss_.dispatcher_count_for_testing());  // only the sender is still registered
  // The closed socket fails cleanly.
  for (auto& p : receivers) {
    if (!p) continue;
    char c;
    EXPECT_EQ(SOCKET_ERROR, p->RecvFrom(&c, 1, nullptr, nullptr));
    EXPECT_EQ(EBADF, p->GetError());
    EXPECT_EQ(SOCKET_ERROR, p->SendTo("x", 1, sender->GetLocalAddress()));
  }
}

TEST_P(PhysicalSocketServerTest, Options) {
  auto s = BoundUdp();
  int v = 0;
  ASSERT_EQ(0, s->SetOption(Socket::OPT_SNDBUF, 65536));
  ASSERT_EQ(0, s->GetOption(Socket::OPT_SNDBUF, &v));
  EXPECT_GE(v, 65536);  // Linux reports twice the request (its bookkeeping overhead)
  ASSERT_EQ(0, s->SetOption(Socket::OPT_RCVBUF, 32768));
  ASSERT_EQ(0, s->GetOption(Socket::OPT_RCVBUF, &v));
  EXPECT_GE(v, 32768);
  ASSERT_EQ(0, s->SetOption(Socket::OPT_DSCP, 46));
  ASSERT_EQ(0, s->GetOption(Socket::OPT_DSCP, &v));
  EXPECT_EQ(46, v);
  ASSERT_EQ(0, s->SetOption(Socket::OPT_DONTFRAGMENT, 1));
  ASSERT_EQ(0, s->GetOption(Socket::OPT_DONTFRAGMENT, &v));
  EXPECT_EQ(1, v);

  struct Bad {
    Socket::Option opt;
    int value;
    int error;
  } bad[] = {
      {Socket::OPT_DSCP, 64, EINVAL},
      {Socket::OPT_DSCP, -1, EINVAL},
      {Socket::OPT_SNDBUF, -5, EINVAL},
      {Socket::OPT_RCVBUF, 0, EINVAL},
      {Socket::OPT_RTP_SENDTIME_EXTN_ID, 3, ENOPROTOOPT},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(-1, s->SetOption(b.opt, b.value)) << b.opt;
    EXPECT_EQ(b.error, s->GetError()) << b.opt;
  }
  EXPECT_EQ(-1, s->SetOption(Socket::OPT_NODELAY, 1));  // not a TCP socket
  EXPECT_EQ(-1, s->GetOption(Socket::OPT_SNDBUF, nullptr));

  std::unique_ptr<AsyncSocket> v6(ss_.CreateAsyncSocket(AF_INET6, SOCK_DGRAM));
  ASSERT_TRUE(v6);
  ASSERT_EQ(0, v6->SetOption(Socket::OPT_DSCP, 34));
  ASSERT_EQ(0, v6->GetOption(Socket::OPT_DSCP, &v));
  EXPECT_EQ(34, v);
}

TEST_P(PhysicalSocketServerTest, TcpConnectAcceptAndCloseWithoutSpinning) {
  std::unique_ptr<AsyncSocket> server(ss_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(0, server->Bind(kLoopback4));
  ASSERT_EQ(0, server->Listen(4));
  Listener ls(server.get());
  std::unique_ptr<AsyncSocket> client(ss_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Listener lc(client.get());
  int r = client->Connect(server->GetLocalAddress());
  ASSERT_TRUE(r == 0 || client->GetError() == EINPROGRESS);
  ASSERT_TRUE(WaitFor([&] { return ls.reads > 0 && (r == 0 || lc.connects > 0); }));
  SocketAddress peer;
  std::unique_ptr<AsyncSocket> accepted(server->Accept(&peer));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(client->GetLocalAddress(), peer);
  ASSERT_EQ(0, accepted->SetOption(Socket::OPT_NODELAY, 1));
  Listener la(accepted.get());
  ASSERT_EQ(3, client->Send("abc", 3));
  ASSERT_TRUE(WaitFor([&] { return la.reads > 0; }));
  char buf[8];
  ASSERT_EQ(3, accepted->Recv(buf, sizeof(buf), nullptr));
  client.reset();
  ASSERT_TRUE(WaitFor([&] { return la.closes > 0; }));
  for (int i = 0; i < 5; ++i) ss_.Wait(5, true);
  EXPECT_EQ(1, la.closes);
  EXPECT_EQ(Socket::CS_CLOSED, accepted->GetState());
}

TEST_P(PhysicalSocketServerTest, WrapSocketRefusesNonSockets) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_EQ(nullptr, ss_.WrapSocket(fds[0]));
  EXPECT_EQ(0, close(fds[0]));  // still open: the caller owns it
  close(fds[1]);
  EXPECT_EQ(nullptr, ss_.WrapSocket(-1));

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  std::unique_ptr<AsyncSocket> wrapped(ss_.WrapSocket(s));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(0, wrapped->Bind(kLoopback4));
  auto sender = BoundUdp();
  Listener l(wrapped.get());
  ASSERT_EQ(1, sender->SendTo("w", 1, wrapped->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return l.reads > 0; }));
}

TEST_P(PhysicalSocketServerTest, CreateFailsCleanlyForUnknownFamily) {
  EXPECT_EQ(nullptr, ss_.CreateAsyncSocket(12345, SOCK_DGRAM));
  EXPECT_EQ(0u, ss_.dispatcher_count_for_testing());
}

// Reads one datagram per read event, as a handler that leaves the rest for later does.
class OneAtATimeReader : public sigslot::has_slots<> {
 public:
  explicit OneAtATimeReader(AsyncSocket* s) { s->SignalReadEvent.connect(this, &OneAtATimeReader::OnRead); }
  void OnRead(AsyncSocket* s) {
    ++events;
    char c;
    if (s->RecvFrom(&c, 1, nullptr, nullptr) == 1) got += c;
  }
  int events = 0;
  std::string got;
};

TEST_P(PhysicalSocketServerTest, ReadinessThatOutlastsAnEventIsReportedAgain) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  OneAtATimeReader reader(b.get());
  for (char c : std::string("xyz")) ASSERT_EQ(1, a->SendTo(&c, 1, b->GetLocalAddress()));
  // No new traffic after the first event: the rest still comes, in order, one event each.
  ASSERT_TRUE(WaitFor([&] { return reader.got.size() == 3; }));
  EXPECT_EQ("xyz", reader.got);
  EXPECT_EQ(3, reader.events);
  for (int i = 0; i < 3; ++i) ss_.Wait(5, true);
  EXPECT_EQ(3, reader.events);  // emptied: no further events
  ASSERT_EQ(1, a->SendTo("w", 1, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return reader.got.size() == 4; }));
  EXPECT_EQ("xyzw", reader.got);
}

TEST_P(PhysicalSocketServerTest, ClosingAWatchedSocketFreesItsPortAtOnce) {
  auto s = BoundUdp();
  const SocketAddress bound = s->GetLocalAddress();
  ss_.Wait(0, true);  // watched from here on
  s.reset();
  std::unique_ptr<AsyncSocket> again(ss_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  EXPECT_EQ(0, again->Bind(bound));
}

TEST_P(PhysicalSocketServerTest, EventsGoOnWhenAnotherThreadWaitsNext) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  // The first waits run on a thread that then ends; the main thread waits from then on.
  std::thread([&] { ss_.Wait(5, true); }).join();
  ASSERT_EQ(1, a->SendTo("x", 1, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return lb.reads == 1; }));
  char c;
  ASSERT_EQ(1, b->RecvFrom(&c, 1, nullptr, nullptr));
  ASSERT_EQ(1, a->SendTo("y", 1, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return lb.reads == 2; }));
}

TEST_P(PhysicalSocketServerTest, SocketMadeWhileAnotherThreadWaitsIsWatched) {
  struct Counter : public sigslot::has_slots<> {
    void OnRead(AsyncSocket*) { ++reads; }
    std::atomic<int> reads{0};
  } counter;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) ss_.Wait(SocketServer::kForever, true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // asleep in its wait
  auto b = BoundUdp();
  b->SignalReadEvent.connect(&counter, &Counter::OnRead);
  ss_.dispatcher_count_for_testing();  // takes the lock the dispatching thread takes: the slot is seen there
  auto a = BoundUdp();
  ASSERT_EQ(1, a->SendTo("x", 1, b->GetLocalAddress()));
  const int64_t end = SystemTimeMillis() + 2000;
  while (counter.reads == 0 && SystemTimeMillis() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int seen = counter.reads;  // before the wake-up below, which would also arm it
  stop = true;
  ss_.WakeUp();
  waiter.join();
  EXPECT_EQ(1, seen);
}

// Reads everything waiting, datagrams and errors alike, until the socket says it would block.
struct Drained {
  std::string data;
  std::vector<int> errors;
};
void DrainInto(AsyncSocket* s, Drained* out, size_t buffer = 2048) {
  std::vector<char> buf(buffer);
  while (true) {
    const int n = s->RecvFrom(buf.data(), buf.size(), nullptr, nullptr);
    if (n >= 0) {
      out->data.append(buf.data(), static_cast<size_t>(n));
    } else if (IsBlockingError(s->GetError())) {
      return;
    } else {
      out->errors.push_back(s->GetError());
    }
  }
}

TEST_P(PhysicalSocketServerTest, DatagramLargerThanTheReadersBufferFailsAloneWithItsSize) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  const std::string big(3000, 'B');
  ASSERT_EQ(3000, a->SendTo(big.data(), big.size(), b->GetLocalAddress()));
  ASSERT_EQ(2, a->SendTo("ok", 2, b->GetLocalAddress()));
  ASSERT_EQ(5, a->SendTo("whole", 5, b->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return lb.reads > 0; }));
  char small[100];
  EXPECT_EQ(SOCKET_ERROR, b->RecvFrom(small, sizeof(small), nullptr, nullptr));
  EXPECT_EQ(EMSGSIZE, b->GetError());
  ASSERT_EQ(2, b->RecvFrom(small, sizeof(small), nullptr, nullptr));
  EXPECT_EQ("ok", std::string(small, 2));
  // A batch read drops the one that does not fit and keeps the rest.
  ASSERT_EQ(3000, a->SendTo(big.data(), big.size(), b->GetLocalAddress()));
  ASSERT_EQ(2, a->SendTo("up", 2, b->GetLocalAddress()));
  char room[3][100];
  Socket::Datagram batch[3];
  for (int i = 0; i < 3; ++i) {
    batch[i].buffer = room[i];
    batch[i].capacity = sizeof(room[i]);
  }
  std::string got;
  int dropped = 0;
  ASSERT_TRUE(WaitFor([&] {
    const int n = b->RecvFromMany(batch, 3);
    for (int i = 0; i < n; ++i) {
      if (batch[i].size < 0) {
        ++dropped;
      } else {
        got.append(room[i], static_cast<size_t>(batch[i].size));
      }
    }
    return got.size() >= 7;
  }));
  EXPECT_EQ("wholeup", got);
  EXPECT_EQ(1, dropped);
  // A plain recv gives its head, as the system's recv does.
  ASSERT_EQ(3000, a->SendTo(big.data(), big.size(), b->GetLocalAddress()));
  int cut = -1;
  ASSERT_TRUE(WaitFor([&] {
    if (cut < 0) cut = b->Recv(small, sizeof(small), nullptr);
    return cut >= 0;
  }));
  EXPECT_EQ(100, cut);
  EXPECT_EQ(std::string(100, 'B'), std::string(small, 100));
}

// The ICMP report of a connected socket that is not reading reaches it as its error, once; datagrams from
// before and after it are all still read, in order.
TEST_P(PhysicalSocketServerTest, ErrorOnAConnectedSocketReachesItOnceAndNothingIsLost) {
  auto peer = BoundUdp();
  const SocketAddress peer_addr = peer->GetLocalAddress();
  auto s = BoundUdp();
  ASSERT_EQ(0, s->Connect(peer_addr));
  Listener ls(s.get());
  ASSERT_EQ(1, peer->SendTo("a", 1, s->GetLocalAddress()));
  ASSERT_TRUE(WaitFor([&] { return ls.reads == 1; }));
  ASSERT_EQ(1, peer->SendTo("b", 1, s->GetLocalAddress()));
  for (int i = 0; i < 3; ++i) ss_.Wait(2, true);
  peer.reset();
  ASSERT_EQ(1, s->Send("x", 1));
  ASSERT_TRUE(WaitFor([&] { return s->GetError() == ECONNREFUSED; }));
  auto again = BoundUdp(peer_addr);
  ASSERT_EQ(1, again->SendTo("c", 1, s->GetLocalAddress()));
  Drained got;
  EXPECT_TRUE(WaitFor([&] {
    DrainInto(s.get(), &got);
    return got.data.size() >= 3;
  }));
  EXPECT_EQ("abc", got.data);
  EXPECT_TRUE(got.errors.empty()) << got.errors[0];
}

// Ring receive: a small pool shows what happens when buffers run out.
class RingReceiveTest : public ::testing::Test, public ServerFixture {
 protected:
  static constexpr unsigned kBuffers = 4;
  explicit RingReceiveTest(unsigned buffers = kBuffers) : ServerFixture(PhysicalSocketServer::Readiness::kRing, buffers) {}
  void SetUp() override {
    if (!ss_.receives_on_ring()) GTEST_SKIP() << "no ring receive here";
  }
  static void Send(AsyncSocket* from, AsyncSocket* to, const std::string& chars) {
    for (char c : chars) ASSERT_EQ(1, from->SendTo(&c, 1, to->GetLocalAddress()));
  }
};

// Reads every datagram on each read event.
class DrainingReader : public sigslot::has_slots<> {
 public:
  explicit DrainingReader(AsyncSocket* s) { s->SignalReadEvent.connect(this, &DrainingReader::OnRead); }
  void OnRead(AsyncSocket* s) { DrainInto(s, &got); }
  Drained got;
};

TEST_F(RingReceiveTest, QueuedDatagramsComeOutInOrderAndACloseGivesTheirBuffersBack) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  Send(a.get(), b.get(), "012");
  ASSERT_TRUE(WaitFor([&] { return ss_.queued_buffers_for_testing() == 3; }));
  char c;
  ASSERT_EQ(1, b->RecvFrom(&c, 1, nullptr, nullptr));
  EXPECT_EQ('0', c);
  Send(a.get(), b.get(), "3");
  ASSERT_TRUE(WaitFor([&] { return ss_.queued_buffers_for_testing() == 3; }));
  char room[4];
  Socket::Datagram batch[4];
  for (int i = 0; i < 4; ++i) {
    batch[i].buffer = &room[i];
    batch[i].capacity = 1;
  }
  ASSERT_EQ(2, b->RecvFromMany(batch, 2));
  EXPECT_EQ("12", std::string(room, 2));
  EXPECT_EQ(a->GetLocalAddress(), batch[1].from);
  // One left in the queue when the socket goes: its buffer goes back, and a new socket on the port starts
  // empty.
  const SocketAddress port = b->GetLocalAddress();
  b.reset();
  EXPECT_EQ(0u, ss_.queued_buffers_for_testing());
  ss_.Wait(5, true);
  EXPECT_EQ(kBuffers, ss_.lent_buffers_for_testing());
  auto b2 = BoundUdp(port);
  DrainingReader reader(b2.get());
  Send(a.get(), b2.get(), "xy");
  ASSERT_TRUE(WaitFor([&] { return reader.got.data.size() == 2; }));
  EXPECT_EQ("xy", reader.got.data);
}

TEST_F(RingReceiveTest, ADryPoolFallsBackToPlainReadsAndTheRingTakesOverAgain) {
  auto a = BoundUdp();
  auto hog = BoundUdp();
  Listener lh(hog.get());  // never reads on its own
  auto r = BoundUdp();
  DrainingReader reader(r.get());
  Send(a.get(), hog.get(), "01234567");
  ASSERT_TRUE(WaitFor([&] { return ss_.queued_buffers_for_testing() == kBuffers; }));
  // Nothing free: the reader is served on readiness, in order and whole.
  const std::string many = "abcdefghijklmnopqrst";
  Send(a.get(), r.get(), many);
  ASSERT_TRUE(WaitFor([&] { return reader.got.data.size() == many.size(); }));
  EXPECT_EQ(many, reader.got.data);
  // The hog's datagrams: the queued ones first, then those its kernel buffer kept.
  Drained hog_got;
  DrainInto(hog.get(), &hog_got);
  EXPECT_EQ("01234567", hog_got.data);
  EXPECT_TRUE(hog_got.errors.empty());
  // The pool filled again: both receive through the ring once more.
  ss_.Wait(5, true);
  Send(a.get(), hog.get(), "89");
  ASSERT_TRUE(WaitFor([&] { return ss_.queued_buffers_for_testing() == 2; }));
  Send(a.get(), r.get(), "uv");
  ASSERT_TRUE(WaitFor([&] { return reader.got.data.size() == many.size() + 2; }));
  EXPECT_EQ(many + "uv", reader.got.data);
}

TEST_F(RingReceiveTest, ClosingWithCompletionsInFlightGivesEveryBufferBack) {
  auto a = BoundUdp();
  std::vector<std::unique_ptr<AsyncSocket>> receivers;
  for (int i = 0; i < 3; ++i) receivers.push_back(BoundUdp());
  std::vector<SocketAddress> ports;
  for (auto& r : receivers) ports.push_back(r->GetLocalAddress());
  ss_.Wait(0, true);  // receives armed
  // Their completions are posted while the sender leaves the kernel, and not yet collected when the
  // sockets go.
  for (auto& r : receivers) Send(a.get(), r.get(), "z");
  receivers.clear();
  for (int i = 0; i < 3; ++i) ss_.Wait(2, true);
  EXPECT_EQ(0u, ss_.queued_buffers_for_testing());
  EXPECT_EQ(kBuffers, ss_.lent_buffers_for_testing());
  EXPECT_EQ(1u, ss_.dispatcher_count_for_testing());
  auto again = BoundUdp(ports[0]);
  DrainingReader reader(again.get());
  Send(a.get(), again.get(), "n");
  ASSERT_TRUE(WaitFor([&] { return !reader.got.data.empty(); }));
  EXPECT_EQ("n", reader.got.data);
}

// The thread whose waits armed the receive ends with datagrams queued and more on their way: the next
// waiting thread gets them all, once each and in order.
TEST_F(RingReceiveTest, QueuedDatagramsOutliveTheThreadThatReceivedThem) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  std::thread([&] {
    Send(a.get(), b.get(), "01");
    const int64_t end = SystemTimeMillis() + 2000;
    while (ss_.queued_buffers_for_testing() < 2 && SystemTimeMillis() < end) ss_.Wait(5, true);
    Send(a.get(), b.get(), "23");  // completions posted on this thread, not collected here
  }).join();
  Send(a.get(), b.get(), "45");
  Drained got;
  EXPECT_TRUE(WaitFor([&] {
    DrainInto(b.get(), &got);
    return got.data.size() >= 6;
  }));
  EXPECT_EQ("012345", got.data);
  EXPECT_TRUE(got.errors.empty());
  ss_.Wait(5, true);
  EXPECT_EQ(0u, ss_.queued_buffers_for_testing());
  EXPECT_EQ(kBuffers, ss_.lent_buffers_for_testing());
}

// Room for a burst: a socket that meets one reads plain batches on readiness.
class BurstReceiveTest : public RingReceiveTest {
 protected:
  static constexpr unsigned kPool = 64;
  BurstReceiveTest() : RingReceiveTest(kPool) {}
  // Sends `chars` to a socket that is not reading and waits until its queue holds them all.
  void QueueBurst(AsyncSocket* from, AsyncSocket* to, const std::string& chars) {
    Send(from, to, chars);
    ASSERT_TRUE(WaitFor([&] { return ss_.queued_buffers_for_testing() == chars.size(); }));
  }
  // Reads up to `count` one-byte datagrams in one batch.
  static std::string ReadBatch(AsyncSocket* s, int count) {
    std::vector<char> room(static_cast<size_t>(count));
    std::vector<Socket::Datagram> batch(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      batch[i].buffer = &room[i];
      batch[i].capacity = 1;
    }
    const int n = s->RecvFromMany(batch.data(), count);
    std::string got;
    for (int i = 0; i < n; ++i) got += room[i];
    return got;
  }
};

TEST_F(BurstReceiveTest, ABurstIsReadPlainInOrderAndSmallReadsGiveTheSocketBackToTheRing) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  const std::string burst = "abcdefghijklmnopqrst";
  ASSERT_NO_FATAL_FAILURE(QueueBurst(a.get(), b.get(), burst));
  std::string got = ReadBatch(b.get(), 3);
  EXPECT_EQ("abc", got);
  // Received before the end of the receive reaches the kernel: queued behind the rest, read before any
  // plain read.
  const std::string late = "0123456789";
  Send(a.get(), b.get(), late);
  Drained drained;
  EXPECT_TRUE(WaitFor([&] {
    DrainInto(b.get(), &drained);
    return drained.data.size() >= burst.size() + late.size() - 3;
  }));
  got += drained.data;
  EXPECT_EQ(burst + late, got);
  EXPECT_EQ(0u, ss_.queued_buffers_for_testing());
  EXPECT_EQ(kPool, ss_.lent_buffers_for_testing());
  // Small reads, each until empty: the socket receives through the ring again after a few of them, and
  // meanwhile its datagrams wait in the kernel.
  int small_reads = 0;
  bool ring_again = false;
  for (char c = 'A'; c < 'A' + 20 && !ring_again; ++c) {
    const int events = lb.reads;
    Send(a.get(), b.get(), std::string(1, c));
    ASSERT_TRUE(WaitFor([&] { return lb.reads > events || ss_.queued_buffers_for_testing() > 0; }));
    ring_again = ss_.queued_buffers_for_testing() > 0;
    Drained one;
    DrainInto(b.get(), &one);
    EXPECT_EQ(std::string(1, c), one.data);
    got += one.data;
    if (!ring_again) ++small_reads;
  }
  EXPECT_TRUE(ring_again);
  EXPECT_GE(small_reads, 2);
  EXPECT_TRUE(drained.errors.empty());
}

TEST_F(BurstReceiveTest, ClosingASocketThatMetABurstGivesEveryBufferBack) {
  auto a = BoundUdp();
  auto b = BoundUdp();
  Listener lb(b.get());
  ASSERT_NO_FATAL_FAILURE(QueueBurst(a.get(), b.get(), "abcdefghijklmnopqrst"));
  EXPECT_EQ("a", ReadBatch(b.get(), 1));
  Send(a.get(), b.get(), "uvwxy");  // completions on their way, the receive's end not yet asked for
  const SocketAddress port = b->GetLocalAddress();
  b.reset();
  for (int i = 0; i < 3; ++i) ss_.Wait(2, true);
  EXPECT_EQ(0u, ss_.queued_buffers_for_testing());
  EXPECT_EQ(kPool, ss_.lent_buffers_for_testing());
  auto again = BoundUdp(port);
  DrainingReader reader(again.get());
  Send(a.get(), again.get(), "n");
  ASSERT_TRUE(WaitFor([&] { return !reader.got.data.empty(); }));
  EXPECT_EQ("n", reader.got.data);
}

// Only UDP receives through the ring; other datagram protocols and streams read on readiness.
TEST_F(RingReceiveTest, OnlyUdpSocketsReceiveThroughTheRing) {
  struct Case {
    const char* name;
    int family, type, protocol;
    bool ring;
  } cases[] = {{"udp4", AF_INET, SOCK_DGRAM, 0, true},
               {"udp6", AF_INET6, SOCK_DGRAM, 0, true},
               {"icmp echo", AF_INET, SOCK_DGRAM, IPPROTO_ICMP, false},
               {"tcp", AF_INET, SOCK_STREAM, 0, false},
               {"unix datagram", AF_UNIX, SOCK_DGRAM, 0, false}};
  for (const Case& c : cases) {
    const int fd = ::socket(c.family, c.type, c.protocol);
    if (fd < 0) continue;  // e.g. echo sockets not allowed for this group
    std::unique_ptr<AsyncSocket> s(ss_.WrapSocket(fd));
    ASSERT_TRUE(s) << c.name;
    ReceiveQueue* q = dynamic_cast<Dispatcher*>(s.get())->receive_queue();
    EXPECT_EQ(c.ring, q != nullptr && q->pool != nullptr) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Readiness, PhysicalSocketServerTest,
                         ::testing::Values(PhysicalSocketServer::Readiness::kRing,
                                           PhysicalSocketServer::Readiness::kEpoll),
                         [](const ::testing::TestParamInfo<PhysicalSocketServer::Readiness>& info) {
                           return info.param == PhysicalSocketServer::Readiness::kRing ? "Ring" : "Epoll";
                         });

TEST(PhysicalSocketServerReadinessTest, EpollWhenAskedForOrSwitchedOffInTheEnvironment) {
  const char* outer = getenv("BRISVEL_NO_IO_URING");
  const std::string kept = outer ? outer : "";
  unsetenv("BRISVEL_NO_IO_URING");
  const bool ring_here = PhysicalSocketServer().uses_ring();
  EXPECT_FALSE(PhysicalSocketServer(PhysicalSocketServer::Readiness::kEpoll).uses_ring());
  struct Case {
    const char* value;
    bool ring;
  } cases[] = {{"1", false}, {"yes", false}, {"0", ring_here}, {"", ring_here}};
  for (const Case& c : cases) {
    setenv("BRISVEL_NO_IO_URING", c.value, 1);
    EXPECT_EQ(c.ring, PhysicalSocketServer().uses_ring()) << "'" << c.value << "'";
  }
  if (outer) {
    setenv("BRISVEL_NO_IO_URING", kept.c_str(), 1);
  } else {
    unsetenv("BRISVEL_NO_IO_URING");
  }
}

}  // namespace
}  // namespace rtc
