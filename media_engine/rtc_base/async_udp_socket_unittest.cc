#include "rtc_base/async_udp_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

const SocketAddress kLoopback4("127.0.0.1", 0);

struct Received {
  std::string data;
  SocketAddress from;
  int64_t time_us;
};

class Recorder : public sigslot::has_slots<> {
 public:
  void Attach(AsyncPacketSocket* s) {
    s->SignalReadPacket.connect(this, &Recorder::OnRead);
    s->SignalSentPacket.connect(this, &Recorder::OnSent);
  }
  void OnRead(AsyncPacketSocket*, const char* data, size_t size, const SocketAddress& from, const int64_t& t) {
    packets.push_back({std::string(data, size), from, t});
  }
  void OnSent(AsyncPacketSocket*, const SentPacket& p) { sent.push_back(p); }
  std::vector<Received> packets;
  std::vector<SentPacket> sent;
};

class LogCapture : public LogSink {
 public:
  LogCapture() { LogMessage::AddLogToStream(this, LS_VERBOSE); }
  ~LogCapture() override { LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(message);
  }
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
    EXPECT_TRUE(s);
    return s;
  }
  template <class F>
  bool WaitFor(F done) {
    int64_t end = SystemTimeMillis() + 2000;
    while (!done() && SystemTimeMillis() < end) ss_.Wait(5, true);
    return done();
  }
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
  int64_t before = TimeMicros();
  for (const std::string& p : payloads) {
    ASSERT_EQ(static_cast<int>(p.size()), a->SendTo(p.data(), p.size(), b->GetLocalAddress(), PacketOptions()));
  }
  ASSERT_TRUE(WaitFor([&] { return rb.packets.size() == payloads.size(); }));
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i], rb.packets[i].data) << i;
    EXPECT_EQ(a->GetLocalAddress(), rb.packets[i].from);
    EXPECT_GE(rb.packets[i].time_us, before);
  }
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
  EXPECT_EQ(1u, ra.sent.size());
}

TEST_F(AsyncUDPSocketTest, PacketDscpIsAppliedWhenItChanges) {
  auto a = Make();
  auto b = Make();
  int v = -1;
  ASSERT_EQ(0, a->GetOption(Socket::OPT_DSCP, &v));
  EXPECT_EQ(0, v);
  struct Step {
    DiffServCodePoint dscp;
    int expected;
  } steps[] = {{DSCP_EF, 46}, {DSCP_NO_CHANGE, 46}, {DSCP_AF41, 34}, {DSCP_DEFAULT, 0}};
  for (const Step& s : steps) {
    ASSERT_EQ(1, a->SendTo("d", 1, b->GetLocalAddress(), PacketOptions(s.dscp)));
    ASSERT_EQ(0, a->GetOption(Socket::OPT_DSCP, &v));
    EXPECT_EQ(s.expected, v) << s.dscp;
  }
}

TEST_F(AsyncUDPSocketTest, ConnectedSendToClosedPortFailsAndReadingSideLogsAndGoesOn) {
  SocketAddress closed_port;
  {
    auto probe = Make();
    closed_port = probe->GetLocalAddress();
  }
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
  usleep(2000);
  ASSERT_TRUE(WaitFor([&] { return logs.Contains("receive failed with error 111"); }));
  EXPECT_EQ(ECONNREFUSED, s.GetError());
  // Here the sender does: its next send fails.
  int result = 4;
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = s.Send("ping", 4, PacketOptions());
    if (result >= 0) usleep(1000);
  }
  EXPECT_EQ(-1, result);
  EXPECT_EQ(ECONNREFUSED, s.GetError());
  EXPECT_EQ(AsyncPacketSocket::STATE_BOUND, s.GetState());
  EXPECT_TRUE(r.packets.empty());
}

TEST_F(AsyncUDPSocketTest, ClosedSocketFailsCleanly) {
  auto a = Make();
  auto b = Make();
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
  uint16_t base = probe->GetLocalAddress().port();
  probe.reset();
  if (base > 65000) base = 40000;

  std::vector<std::unique_ptr<AsyncPacketSocket>> sockets;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<AsyncPacketSocket> s(factory.CreateUdpSocket(kLoopback4, base, base + 2));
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
  EXPECT_EQ(3u, ss.dispatcher_count_for_testing());
  EXPECT_EQ(&ss, factory.socket_factory());
}

}  // namespace
}  // namespace rtc
