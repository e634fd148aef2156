// ICE over TCP on loopback: RFC 4571 framing of a stream, the TCP port's candidates and the pairs it will and
// will not make, and checks between a listening and a connecting port over real streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/tcp_port.h"
#include "rtc_base/async_tcp_socket.h"

namespace cricket {
namespace {

// Puts a 2-byte big-endian length before the payload: "abc" becomes 00 03 61 62 63. Payloads may
// have up to 0xFFFF bytes; beyond that the upper bits of the size would be lost.
std::string Frame(const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  return out + payload;
}

TEST(FrameReaderTest, WholeFramesComeOutHoweverTheStreamIsCut) {
  const std::string big(0xFFFF, 'z');
  // Covers the edges of the length field: an empty frame, which must still come out as a packet,
  // and the longest one possible. Pieces of one byte also cut through the length bytes themselves.
  const std::string stream = Frame("abc") + Frame("") + Frame("defgh") + Frame(big) + Frame("x");
  const std::vector<std::string> expected = {"abc", "", "defgh", big, "x"};
  // Every piece size from one byte up to the whole stream.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, stream.size()}) {
    // A new reader for each piece size, because it keeps unfinished bytes between calls.
    rtc::FrameReader reader;
    std::vector<std::string> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // The last piece may be shorter than the others.
      const size_t n = std::min(piece, stream.size() - at);
      ASSERT_TRUE(reader.Feed(stream.data() + at, n, [&](const char* d, size_t s) {
        frames.emplace_back(d, s);
        return true;
      }));
    }
    EXPECT_EQ(expected, frames) << "pieces of " << piece;
    // Nothing may be left over once the stream ends on a frame boundary.
    EXPECT_EQ(0u, reader.pending());
  }
}

TEST(FrameReaderTest, AStopLeavesTheRestAndAPartialFrameWaits) {
  rtc::FrameReader reader;
  // The literal is split because \x05ab would be read as one hex escape, and its size is given
  // because it starts with a zero byte. It is a frame that promises 5 bytes and brings 2.
  const std::string stream = Frame("one") + Frame("two") + std::string("\x00\x05" "ab", 4);
  int calls = 0;
  // ++calls < 1 is false on the first call, so the callback asks to stop after "one". Feed reports
  // that with false and must not deliver "two".
  EXPECT_FALSE(reader.Feed(stream.data(), stream.size(), [&](const char*, size_t) { return ++calls < 1; }));
  EXPECT_EQ(1, calls);
  rtc::FrameReader partial;
  std::vector<std::string> frames;
  auto keep = [&](const char* d, size_t s) {
    frames.emplace_back(d, s);
    return true;
  };
  ASSERT_TRUE(partial.Feed(stream.data(), stream.size(), keep));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), frames);
  // Two length bytes and "ab" are waiting.
  EXPECT_EQ(4u, partial.pending());
  // Three more bytes complete the promised five, so "ab" and "cde" come out as one packet.
  ASSERT_TRUE(partial.Feed("cde", 3, keep));
  EXPECT_EQ("abcde", frames.back());
}

// Gives each test a listener on loopback and, through ConnectPair, two framed ends of one stream.
// It derives from has_slots so that it can receive the sockets' signals and is disconnected from
// them when it is destroyed.
class TcpFixture : public ::testing::Test, public test::NetworkThreadFixture, public sigslot::has_slots<> {
 public:
  // The result of the parse is not checked, so pass just literals known to be valid.
  static rtc::IPAddress Ip(const char* s) {
    rtc::IPAddress ip;
    rtc::IPFromString(s, &ip);
    return ip;
  }
  // A connected pair of framed streams: `client_` ours, `server_` accepted.
  void ConnectPair() {
    // Port 0 with an empty range takes any free port, so tests do not collide.
    listener_.reset(factory_.CreateTcpListenSocket(rtc::SocketAddress("127.0.0.1", 0), 0, 0));
    ASSERT_TRUE(listener_);
    client_.reset(static_cast<rtc::AsyncTCPSocket*>(
        factory_.CreateClientTcpSocket(rtc::SocketAddress("127.0.0.1", 0), listener_->GetLocalAddress())));
    ASSERT_TRUE(client_);
    // The client can get here before Accept is called, because the system completes the handshake
    // for a listening socket by itself.
    ASSERT_TRUE(WaitFor([&] { return client_->GetState() == rtc::AsyncPacketSocket::STATE_CONNECTED; }));
    std::unique_ptr<rtc::AsyncSocket> accepted;
    ASSERT_TRUE(WaitFor([&] {
      // The condition may be evaluated again, so a stream already accepted is kept and not
      // replaced by the next Accept.
      if (!accepted) accepted.reset(listener_->Accept(nullptr));
      return accepted != nullptr;
    }));
    server_ = std::make_unique<rtc::AsyncTCPSocket>(accepted.release());
    // Only these two signals are recorded, so data in these tests runs from client_ to server_.
    server_->SignalReadPacket.connect(this, &TcpFixture::OnServerRead);
    client_->SignalReadyToSend.connect(this, &TcpFixture::OnReadyToSend);
  }
  void OnServerRead(rtc::AsyncPacketSocket*, const char* data, size_t size, const rtc::SocketAddress&,
                    const int64_t&) {
    // Copied, because the tests look at the packets after the signal has returned.
    server_packets_.emplace_back(data, size);
  }
  void OnReadyToSend(rtc::AsyncPacketSocket*) { ++ready_to_send_; }

  std::unique_ptr<rtc::AsyncSocket> listener_;
  std::unique_ptr<rtc::AsyncTCPSocket> client_;
  std::unique_ptr<rtc::AsyncTCPSocket> server_;
  std::vector<std::string> server_packets_;
  int ready_to_send_ = 0;
};

TEST_F(TcpFixture, PacketsKeepTheirBoundariesAndTheRefusalsSayWhy) {
  ConnectPair();
  rtc::PacketOptions options;
  EXPECT_EQ(3, client_->Send("abc", 3, options));
  const std::string big(0xFFFF, 'q');
  // The result counts the payload without the two length bytes. The address has to be the peer's,
  // as the refusal table below shows.
  EXPECT_EQ(0xFFFF, client_->SendTo(big.data(), big.size(), server_->GetLocalAddress(), options));
  ASSERT_TRUE(WaitFor([&] { return server_packets_.size() == 2; }));
  EXPECT_EQ("abc", server_packets_[0]);
  EXPECT_EQ(big, server_packets_[1]);

  struct Refusal {
    const char* name;
    size_t size;
    rtc::SocketAddress to;
    int error;
  };
  // 0x10000 is one more than a 2-byte length can say.
  const std::string huge(0x10000, 'h');
  const Refusal refusals[] = {
      {"larger than a 2-byte length", huge.size(), server_->GetLocalAddress(), EMSGSIZE},
      {"to another address", 3, rtc::SocketAddress("127.0.0.1", 9), ENOTCONN},
  };
  for (const Refusal& r : refusals) {
    // Both cases send from the same buffer; the second uses 3 bytes of it, so size cannot be the
    // reason for its refusal.
    EXPECT_EQ(-1, client_->SendTo(huge.data(), r.size, r.to, options)) << r.name;
    EXPECT_EQ(r.error, client_->GetError()) << r.name;
  }
  client_->Close();
  EXPECT_EQ(-1, client_->Send("abc", 3, options));
  EXPECT_EQ(ENOTCONN, client_->GetError());
}

TEST_F(TcpFixture, AFullStreamRefusesThenAsksForMoreOnceItDrains) {
  ConnectPair();
  // The peer reads nothing for now: the system buffers fill, then ours.
  server_->SignalReadPacket.disconnect(this);
  const std::string packet(1200, 'p');
  int taken = 0;
  while (client_->Send(packet.data(), packet.size(), rtc::PacketOptions()) > 0) ++taken;
  EXPECT_EQ(EWOULDBLOCK, client_->GetError());
  // At least our own buffer must have filled. The margin of 2 allows for the length bytes added to
  // each packet and for the rounding of the division; the system's buffers add more on top.
  EXPECT_GT(taken, static_cast<int>(rtc::AsyncTCPSocket::kMaxOutgoing / packet.size()) - 2);
  EXPECT_EQ(0, ready_to_send_);
  server_->SignalReadPacket.connect(this, &TcpFixture::OnServerRead);
  // The count must equal the accepted sends: no accepted packet is lost, and the refused one does
  // not arrive.
  ASSERT_TRUE(WaitFor([&] { return ready_to_send_ > 0 && server_packets_.size() == static_cast<size_t>(taken); }));
  for (const std::string& p : server_packets_) ASSERT_EQ(packet, p);
}

class TcpPortTest : public TcpFixture {
 protected:
  TcpPortTest() : network_("lo", "loopback", Ip("127.0.0.1"), 32, rtc::ADAPTER_TYPE_LOOPBACK) {
    // Create returns null for a network without an address, so the loopback address is added here.
    network_.AddIP(Ip("127.0.0.1"));
  }
  std::unique_ptr<TCPPort> MakePort(bool listen, const std::string& ufrag) {
    // The password is built from the ufrag, so a test can work out the password of the other side
    // from its ufrag.
    auto port = TCPPort::Create(&thread_, &factory_, &network_, 0, 0, ufrag, ufrag + "-password-0123456789", listen);
    if (!port) return nullptr;
    // Without this the port has no candidate and CreateConnection would refuse every remote one.
    port->PrepareAddress();
    return port;
  }
  // Only protocol, address and TCP type vary; the other fields are filled in so that they do not
  // decide the outcome.
  static Candidate Remote(const std::string& protocol, const rtc::SocketAddress& address,
                          const std::string& tcptype) {
    Candidate c(1, protocol, address, 100, "ru", "rp-0123456789012345678901", LOCAL_PORT_TYPE, 0, "f");
    c.set_tcptype(tcptype);
    return c;
  }
  rtc::Network network_;
};

TEST_F(TcpPortTest, ListeningPortIsPassiveAndConnectingPortIsActive) {
  struct Case {
    bool listen;
    const char* tcptype;
  };
  for (const Case& c : {Case{true, TCPTYPE_PASSIVE_STR}, Case{false, TCPTYPE_ACTIVE_STR}}) {
    auto port = MakePort(c.listen, "u");
    ASSERT_TRUE(port);
    ASSERT_EQ(1u, port->Candidates().size());
    const Candidate& cand = port->Candidates()[0];
    EXPECT_EQ(TCP_PROTOCOL_NAME, cand.protocol());
    EXPECT_EQ(c.tcptype, cand.tcptype());
    // The passive candidate must name the port that really listens, while the active one has the
    // discard port because nothing listens there.
    EXPECT_EQ(c.listen ? port->listen_address().port() : 9, cand.address().port());
    EXPECT_NE(0, cand.address().port());
    // The type preference is the top 8 bits of the 32-bit ICE priority.
    EXPECT_EQ(ICE_TYPE_PREFERENCE_HOST_TCP, cand.priority() >> 24);
  }
}

TEST_F(TcpPortTest, PairsItRefusesToMake) {
  auto port = MakePort(true, "u");
  ASSERT_TRUE(port);
  // A port that does listen, so the UDP candidate is refused for its protocol and not for a dead
  // address.
  const rtc::SocketAddress somewhere("127.0.0.1", port->listen_address().port());
  struct Case {
    const char* name;
    Candidate remote;
  };
  const Case cases[] = {
      {"a UDP candidate", Remote(UDP_PROTOCOL_NAME, somewhere, "")},
      {"an active candidate: it connects to us", Remote(TCP_PROTOCOL_NAME, rtc::SocketAddress("127.0.0.1", 9), "active")},
      {"port 0", Remote(TCP_PROTOCOL_NAME, rtc::SocketAddress("127.0.0.1", 0), "passive")},
      {"another family", Remote(TCP_PROTOCOL_NAME, rtc::SocketAddress("::1", 4000), "passive")},
  };
  for (const Case& c : cases) EXPECT_EQ(nullptr, port->CreateConnection(c.remote, IceCandidatePairOrigin::ORIGIN_THIS_PORT, 0)) << c.name;
  // A refusal must not leave a half-made pair behind in the port.
  EXPECT_TRUE(port->connections().empty());
}

TEST_F(TcpPortTest, TheSecondSocketIsRefused) {
  auto port = MakePort(true, "u");
  ASSERT_TRUE(port);
  // TCPPort does not override the second-socket methods, so this pins the answers it inherits from
  // Port.
  EXPECT_FALSE(port->CreateSecondSocket());
  EXPECT_EQ(0, port->SendToSecondSocket("x", 1, rtc::SocketAddress("127.0.0.1", 9), rtc::PacketOptions()));
  EXPECT_FALSE(port->SwitchToSecondSocket());
  port->ClearSecondSocket();
  // Clearing the second socket must leave the listening one alone.
  EXPECT_TRUE(port->listening());
}

// Our active port connects to the passive one; the passive side gets the stream, learns the pair from the
// first check (peer-reflexive) and answers on the same stream; then data flows both ways.
TEST_F(TcpPortTest, ActiveConnectsToPassiveAndChecksAreAnsweredOnTheSameStream) {
  auto passive = MakePort(true, "pas");
  auto active = MakePort(false, "act");
  ASSERT_TRUE(passive && active);
  // Opposite roles and different tiebreakers keep a role conflict out of this exchange.
  passive->SetIceRole(ICEROLE_CONTROLLED);
  passive->SetIceTiebreaker(1);
  active->SetIceRole(ICEROLE_CONTROLLING);
  active->SetIceTiebreaker(2);
  Connection* back = nullptr;
  std::vector<std::string> at_passive;
  std::vector<std::string> at_active;
  struct Sink : public sigslot::has_slots<> {
    std::vector<std::string>* out;
    void OnRead(Connection*, const char* d, size_t s, int64_t) { out->emplace_back(d, s); }
  } passive_sink, active_sink;
  passive_sink.out = &at_passive;
  active_sink.out = &at_active;
  // Plays the part of the channel: for a check from an unknown address it makes a peer-reflexive
  // candidate, creates the pair and then gives the pair that same check to answer.
  struct Unknown : public sigslot::has_slots<> {
    TCPPort* port;
    Connection** made;
    Sink* sink;
    std::string remote_ufrag;
    void On(Port*, const rtc::SocketAddress& addr, ProtocolType proto, IceMessage* msg, const std::string& ufrag,
            bool) {
      EXPECT_EQ(PROTO_TCP, proto);
      remote_ufrag = ufrag;
      // The address is the one the stream came from, which TakeIncoming compares. The ufrag comes
      // from the check, and the password is the one MakePort gave the active port.
      Candidate c(1, TCP_PROTOCOL_NAME, addr, 0, ufrag, "act-password-0123456789", PRFLX_PORT_TYPE, 0, "p");
      *made = port->CreateConnection(c, IceCandidatePairOrigin::ORIGIN_MESSAGE, 7);
      ASSERT_TRUE(*made);
      (*made)->SignalReadPacket.connect(sink, &Sink::OnRead);
      (*made)->HandleStunBindingRequest(msg);
    }
  } unknown;
  unknown.port = passive.get();
  unknown.made = &back;
  unknown.sink = &passive_sink;
  // Connected before the active side starts, so that the first check is not missed.
  passive->SignalUnknownAddress.connect(&unknown, &Unknown::On);

  Candidate to_passive = passive->Candidates()[0];
  // The ports exchange no signalling here, so the passive side's credentials are copied into the
  // candidate by hand.
  to_passive.set_username("pas");
  to_passive.set_password("pas-password-0123456789");
  Connection* conn = active->CreateConnection(to_passive, IceCandidatePairOrigin::ORIGIN_THIS_PORT, 3);
  ASSERT_TRUE(conn);
  conn->SignalReadPacket.connect(&active_sink, &Sink::OnRead);
  EXPECT_FALSE(conn->connected()) << "not before the stream is up";
  ASSERT_TRUE(WaitFor([&] { return conn->connected(); }));
  // Pings repeat until one is answered. Each round runs the thread for 20 ms, in which the check,
  // the unknown-address signal and the answer can pass.
  ASSERT_TRUE(WaitFor([&] {
    if (!conn->writable()) conn->Ping(rtc::TimeMillis());
    thread_.ProcessMessages(20);
    return conn->writable() && back != nullptr;
  }));
  EXPECT_EQ("act", unknown.remote_ufrag);
  EXPECT_EQ(0u, passive->incoming_count()) << "the pair took the accepted stream";
  // The passive side sees the real source port of the stream, not the port 9 that the active
  // candidate shows.
  EXPECT_EQ(back->remote_candidate().address(), static_cast<TCPConnection*>(conn)->socket()->GetLocalAddress());
  EXPECT_FALSE(static_cast<TCPConnection*>(back)->outgoing());

  EXPECT_EQ(5, conn->Send("hello", 5, rtc::PacketOptions()));
  EXPECT_EQ(5, back->Send("world", 5, rtc::PacketOptions()));
  ASSERT_TRUE(WaitFor([&] { return !at_passive.empty() && !at_active.empty(); }));
  EXPECT_EQ("hello", at_passive[0]);
  EXPECT_EQ("world", at_active[0]);

  // The stream is the pair: closing it on one side fails the pair on the other.
  bool destroyed = false;
  struct Gone : public sigslot::has_slots<> {
    bool* flag;
    void On(Connection*) { *flag = true; }
  } gone;
  gone.flag = &destroyed;
  // Connected before the close, since the signal is raised while the pair goes away. Afterwards
  // the test looks at the port and no longer at back.
  back->SignalDestroyed.connect(&gone, &Gone::On);
  static_cast<TCPConnection*>(conn)->socket()->Close();
  ASSERT_TRUE(WaitFor([&] { return destroyed; }));
  EXPECT_TRUE(passive->connections().empty());
}

// Garbage on an accepted stream is dropped, and streams that never send a check do not pile up.
TEST_F(TcpPortTest, StreamsWithoutChecksAreDroppedAndBounded) {
  auto passive = MakePort(true, "pas");
  ASSERT_TRUE(passive);
  std::vector<std::unique_ptr<rtc::AsyncPacketSocket>> clients;
  // 16 + 3 = 19 streams, so three have to go. The vector keeps all clients alive, so a closed one
  // was closed by the port.
  for (size_t i = 0; i < TCPPort::kMaxIncoming + 3; ++i) {
    clients.emplace_back(factory_.CreateClientTcpSocket(rtc::SocketAddress("127.0.0.1", 0), passive->listen_address()));
    ASSERT_TRUE(clients.back());
  }
  // The port closes the oldest streams to keep its bound.
  ASSERT_TRUE(WaitFor([&] {
    // The count alone could reach 16 before the last three streams are accepted, so the wait also
    // asks for three closed clients.
    return passive->incoming_count() == TCPPort::kMaxIncoming &&
           std::count_if(clients.begin(), clients.end(), [](const auto& c) {
             return c->GetState() == rtc::AsyncPacketSocket::STATE_CLOSED;
           }) == 3;
  }));
  EXPECT_EQ(rtc::AsyncPacketSocket::STATE_CLOSED, clients.front()->GetState());
  // Bytes of 0xff have the two top bits set, which no STUN message has, so this cannot pass for a
  // check.
  const std::string junk(300, '\xff');
  EXPECT_EQ(300, clients.back()->Send(junk.data(), junk.size(), rtc::PacketOptions()));
  // That nothing happens cannot be waited for, so the thread runs for a fixed time before the
  // check.
  thread_.ProcessMessages(50);
  EXPECT_TRUE(passive->connections().empty());
  // Destroying the client closes its stream, and OnIncomingClose then removes the waiting end: 16
  // - 1 = 15.
  clients.back().reset();
  ASSERT_TRUE(WaitFor([&] { return passive->incoming_count() == TCPPort::kMaxIncoming - 1; }));
}

}  // namespace
}  // namespace cricket
