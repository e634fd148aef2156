// A UDP port and its connections against a hand-driven peer socket on loopback: what inbound STUN is
// accepted, answered or dropped (RFC 5389 section 7.3 and 10.1.2, RFC 8445 section 7.3), and how a
// connection's write state, time-outs and death follow its checks on fake time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "p2p/base/connection.h"
#include "p2p/base/ice_test_helpers.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/stun_port.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace cricket {
namespace {

const char kPortUfrag[] = "portU";
const char kPortPwd[] = "portPassword-0123456789";
const char kPeerUfrag[] = "peerU";
const char kPeerPwd[] = "peerPassword-0123456789";

// Writes the high byte first, the network order STUN uses: 0x0102 becomes the bytes 01 02.
void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v & 0xFF));
}
// The high half goes first, so together with Put16 the four bytes come out big-endian.
void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v >> 16));
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
}

// A message written byte by byte (so attributes can be malformed), ending in a correct FINGERPRINT.
std::string RawStun(uint16_t type, const std::vector<std::pair<uint16_t, std::string>>& attrs) {
  std::string body;
  for (const auto& a : attrs) {
    Put16(&body, a.first);
    // The length field holds the unpadded size, and the zero bytes added below are not counted:
    // "abc" writes length 3 but takes 4 bytes.
    Put16(&body, static_cast<uint16_t>(a.second.size()));
    body += a.second;
    while (body.size() % 4) body.push_back('\0');
  }
  std::string msg;
  Put16(&msg, type);
  // The 8 extra bytes are the FINGERPRINT attribute that is appended later. They must be in the
  // header length before the CRC is taken, because the CRC covers the header as it will finally
  // read.
  Put16(&msg, static_cast<uint16_t>(body.size() + 8));
  Put32(&msg, kStunMagicCookie);
  // A fixed transaction id; STUN requires exactly 12 bytes here, so the header comes to 20.
  msg += "abcdefghijkl";
  msg += body;
  // Computed before the FINGERPRINT is appended, since the CRC covers only the bytes in front of
  // that attribute.
  uint32_t crc = ComputeStunCrc32(msg.data(), msg.size()) ^ kStunFingerprintXorValue;
  Put16(&msg, STUN_ATTR_FINGERPRINT);
  Put16(&msg, 4);
  Put32(&msg, crc);
  return msg;
}

// The defaults describe a check the port accepts, so a case needs to change only the field it is
// about. USERNAME puts the receiver's ufrag first and the password is the receiver's too, because
// a request is authenticated with the credentials of the side that gets it.
struct RequestSpec {
  std::string username = std::string(kPortUfrag) + ":" + kPeerUfrag;
  std::string password = kPortPwd;
  bool username_attr = true;
  bool integrity = true;
  bool fingerprint = true;
  uint16_t extra_attr = 0;  // an attribute we do not know, 4 bytes
  // The fixture's port is controlled, so a controlling peer causes no role conflict. 0 leaves the
  // attribute out.
  uint16_t role_attr = STUN_ATTR_ICE_CONTROLLING;
  uint64_t tiebreaker = 5;
  bool corrupt_after_fingerprint = false;
  int type = STUN_BINDING_REQUEST;
};

// Attributes are added in wire order. MESSAGE-INTEGRITY has to come after the ordinary attributes
// it protects, and FINGERPRINT last, since its CRC also covers the integrity attribute.
std::string BuildRequest(const RequestSpec& spec) {
  IceMessage msg;
  msg.SetType(spec.type);
  msg.SetTransactionID("0123456789ab");
  if (spec.username_attr)
    msg.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, spec.username));
  msg.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 0x6e001eff));
  if (spec.role_attr) msg.AddAttribute(std::make_unique<StunUInt64Attribute>(spec.role_attr, spec.tiebreaker));
  if (spec.extra_attr) msg.AddAttribute(std::make_unique<StunByteStringAttribute>(spec.extra_attr, "abcd"));
  if (spec.integrity) msg.AddMessageIntegrity(spec.password);
  if (spec.fingerprint) msg.AddFingerprint();
  rtc::ByteBufferWriter buf;
  EXPECT_TRUE(msg.Write(&buf));
  std::string out(buf.Data(), buf.Length());
  // The header takes 20 bytes and the attribute header 4, so offset 24 is the first character of
  // USERNAME, the first attribute: 'p' turns into 'q'. The flip comes after writing, so the CRC no
  // longer matches the bytes.
  if (spec.corrupt_after_fingerprint) out[24] ^= 0x01;  // inside USERNAME
  return out;
}

// Fixture with one UDP port and a plain peer socket on loopback, and no connection between them. A
// request that passes the port's checks therefore ends in SignalUnknownAddress, which the fixture
// counts but does not answer.
class PortTest : public ::testing::Test, public test::NetworkThreadFixture, public sigslot::has_slots<> {
 protected:
  PortTest() : network_("lo", "loopback", Ip("127.0.0.1"), 32, rtc::ADAPTER_TYPE_LOOPBACK) {
    network_.AddIP(Ip("127.0.0.1"));
  }
  static rtc::IPAddress Ip(const char* s) {
    rtc::IPAddress ip;
    rtc::IPFromString(s, &ip);
    return ip;
  }
  // The role and tie-breaker set here are what the role conflict cases are measured against. Some
  // tests call SetUp again by hand to get a fresh port and peer.
  void SetUp() override {
    port_ = UDPPort::Create(&thread_, &factory_, &network_, 0, 0, kPortUfrag, kPortPwd);
    ASSERT_TRUE(port_);
    port_->SetIceRole(ICEROLE_CONTROLLED);
    port_->SetIceTiebreaker(100);
    port_->SignalUnknownAddress.connect(this, &PortTest::OnUnknownAddress);
    port_->SignalRoleConflict.connect(this, &PortTest::OnRoleConflict);
    port_->PrepareAddress();
    // The host candidate must be there as soon as PrepareAddress returns; the thread has not been
    // pumped yet.
    ASSERT_EQ(1u, port_->Candidates().size());
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    peer_.reset(rtc::AsyncUDPSocket::Create(&ss_, rtc::SocketAddress("127.0.0.1", 0)));
    ASSERT_TRUE(peer_);
    peer_->SignalReadPacket.connect(this, &PortTest::OnPeerRead);
  }
  // Resetting empty pointers does nothing, so the tests that call TearDown by hand can still have
  // the framework call it again at the end.
  void TearDown() override {
    peer_.reset();
    port_.reset();
  }

  // Does not create a connection or send a response, which is why an accepted check shows up as
  // silence on the peer socket.
  void OnUnknownAddress(Port*, const rtc::SocketAddress&, ProtocolType, IceMessage*, const std::string& ufrag, bool) {
    ++unknown_addresses_;
    last_remote_ufrag_ = ufrag;
  }
  // Only counts. The port's role stays as it was, so one conflict does not change the starting
  // point of the table cases after it.
  void OnRoleConflict(Port*) { ++role_conflicts_; }
  void OnPeerRead(rtc::AsyncPacketSocket*, const char* d, size_t n, const rtc::SocketAddress&, const int64_t&) {
    peer_received_.emplace_back(d, n);
  }
  // Sends to the port's first candidate. Callers run the thread afterwards, with Pump or WaitFor,
  // so that the port gets to read the datagram.
  void SendFromPeer(const std::string& bytes) {
    peer_->SendTo(bytes.data(), bytes.size(), port_->Candidates()[0].address(), rtc::PacketOptions());
  }

  rtc::Network network_;
  std::unique_ptr<UDPPort> port_;
  std::unique_ptr<rtc::AsyncUDPSocket> peer_;
  // Whole datagrams in order of arrival. Tests treat the last one as the newest check and clear
  // the list between steps.
  std::vector<std::string> peer_received_;
  int unknown_addresses_ = 0;
  int role_conflicts_ = 0;
  std::string last_remote_ufrag_;
};

TEST_F(PortTest, HostCandidateDescribesTheSocket) {
  const Candidate& c = port_->Candidates()[0];
  EXPECT_EQ(LOCAL_PORT_TYPE, c.type());
  EXPECT_EQ(UDP_PROTOCOL_NAME, c.protocol());
  EXPECT_EQ(port_->GetLocalAddress(), c.address());
  EXPECT_EQ(kPortUfrag, c.username());
  // The top 8 bits of an ICE priority are the type preference, so the shift leaves just that part
  // to compare.
  EXPECT_EQ(static_cast<uint32_t>(ICE_TYPE_PREFERENCE_HOST), c.priority() >> 24);
  EXPECT_FALSE(c.foundation().empty());
}

// Sends one datagram per case and compares three things: the answer the peer gets, how many
// unknown addresses were signalled and how many role conflicts. Silence alone is ambiguous, so the
// unknown-address count tells an accepted request (1) from a dropped one (0).
TEST_F(PortTest, InboundStunIsCheckedAndAnsweredAsTheRfcSays) {
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    // A function, so the message is built when its case runs and not while the table is being
    // filled.
    int answer_code;  // -1: no answer at all
    // False for 400 and 401, where the request was not authenticated; true for 420 and 487, which
    // are sent only after the password has been verified.
    bool answer_has_integrity;
    int unknown_addresses;
    int role_conflicts;
  };
  // Applies one edit to the default, valid request and serializes the result.
  auto spec = [](auto edit) {
    RequestSpec s;
    edit(s);
    return BuildRequest(s);
  };
  const std::vector<Case> cases = {
      {"valid check", [&] { return spec([](RequestSpec&) {}); }, -1, false, 1, 0},
      {"no FINGERPRINT", [&] { return spec([](RequestSpec& s) { s.fingerprint = false; }); }, -1, false, 0, 0},
      {"FINGERPRINT does not match",
       [&] { return spec([](RequestSpec& s) { s.corrupt_after_fingerprint = true; }); }, -1, false, 0, 0},
      {"no USERNAME", [&] { return spec([](RequestSpec& s) { s.username_attr = false; }); }, 400, false, 0, 0},
      {"no MESSAGE-INTEGRITY", [&] { return spec([](RequestSpec& s) { s.integrity = false; }); }, 400, false, 0, 0},
      {"USERNAME for another ufrag",
       [&] { return spec([](RequestSpec& s) { s.username = "other:peerU"; }); }, 401, false, 0, 0},
      {"USERNAME without a remote part",
       [&] { return spec([](RequestSpec& s) { s.username = "portU:"; }); }, 401, false, 0, 0},
      {"wrong password", [&] { return spec([](RequestSpec& s) { s.password = "guess"; }); }, 401, false, 0, 0},
      {"unknown comprehension-required attribute",
       [&] { return spec([](RequestSpec& s) { s.extra_attr = 0x0031; }); }, 420, true, 0, 0},
      {"unknown optional attribute is ignored",
       [&] { return spec([](RequestSpec& s) { s.extra_attr = 0xC0FE; }); }, -1, false, 1, 0},
      {"PRIORITY of 3 bytes",
       [] { return RawStun(STUN_BINDING_REQUEST, {{STUN_ATTR_PRIORITY, "abc"}}); }, 400, false, 0, 0},
      {"ICE-CONTROLLED of 4 bytes",
       [] { return RawStun(STUN_BINDING_REQUEST, {{STUN_ATTR_ICE_CONTROLLED, "abcd"}}); }, 400, false, 0, 0},
      {"attribute running past the end",
       [] {
         // The header is bytes 0 to 19 and the attribute type bytes 20 and 21, so 22 and 23 are
         // the USERNAME length. It becomes 127 in a message of 44 bytes: 20 header, 4 + 12
         // USERNAME with padding, 8 FINGERPRINT.
         std::string m = RawStun(STUN_BINDING_REQUEST, {{STUN_ATTR_USERNAME, "portU:peerU"}});
         m[22] = 0;
         m[23] = 0x7f;  // USERNAME length past the end: the attribute walk fails, so no FINGERPRINT
         // The CRC is redone over the edited bytes, without the 8 of FINGERPRINT. This way the
         // stored CRC is right and the drop comes from the broken attribute walk, not from a
         // mismatch.
         uint32_t crc = ComputeStunCrc32(m.data(), m.size() - 8) ^ kStunFingerprintXorValue;
         // Puts the new CRC big-endian into the last four bytes, the value part of FINGERPRINT.
         for (int i = 0; i < 4; ++i) m[m.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
         return m;
       },
       -1, false, 0, 0},
      {"binding response from an unknown address",
       [] { return RawStun(STUN_BINDING_RESPONSE, {}); }, -1, false, 0, 0},
      {"indication from an unknown address", [] { return RawStun(STUN_BINDING_INDICATION, {}); }, -1, false, 0, 0},
      {"not STUN", [] { return std::string("\x80\x60hello rtp", 11); }, -1, false, 0, 0},
      // We are controlled with tie-breaker 100 (RFC 8445 section 7.3.1.1).
      {"both controlled, theirs larger: 487",
       [&] {
         // Our 100 is below their 200, so we stay controlled and the peer is told to switch by the
         // 487.
         return spec([](RequestSpec& s) {
           s.role_attr = STUN_ATTR_ICE_CONTROLLED;
           s.tiebreaker = 200;
         });
       },
       487, true, 0, 0},
      {"both controlled, ours larger: we switch",
       [&] {
         // Our 100 is at least their 50, so the change of role is ours. The request itself is
         // still processed, hence one role conflict and one unknown address.
         return spec([](RequestSpec& s) {
           s.role_attr = STUN_ATTR_ICE_CONTROLLED;
           s.tiebreaker = 50;
         });
       },
       -1, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_received_.clear();
    unknown_addresses_ = 0;
    role_conflicts_ = 0;
    SendFromPeer(c.bytes());
    // An expected answer ends the wait as soon as it arrives, with 2000 ms as the limit. Expected
    // silence has to sit out its 100 ms, because nothing marks the moment when an answer can no
    // longer come.
    WaitFor([&] { return !peer_received_.empty(); }, c.answer_code < 0 ? 100 : 2000);
    EXPECT_EQ(c.unknown_addresses, unknown_addresses_);
    EXPECT_EQ(c.role_conflicts, role_conflicts_);
    if (c.unknown_addresses) {
      // The remote ufrag is the part of USERNAME after the colon: "portU:peerU" gives "peerU".
      EXPECT_EQ(kPeerUfrag, last_remote_ufrag_);
    }
    if (c.answer_code < 0) {
      EXPECT_TRUE(peer_received_.empty());
      // The remaining checks read an answer, and a silent case has none.
      continue;
    }
    ASSERT_EQ(1u, peer_received_.size());
    const std::string& a = peer_received_[0];
    // Done on the bytes as received, since the CRC covers the exact wire form and not the parsed
    // message.
    EXPECT_TRUE(StunMessage::ValidateFingerprint(a.data(), a.size()));
    IceMessage answer;
    rtc::ByteBufferReader rb(a.data(), a.size());
    ASSERT_TRUE(answer.Read(&rb));
    EXPECT_EQ(STUN_BINDING_ERROR_RESPONSE, answer.type());
    EXPECT_EQ(c.answer_code, answer.GetErrorCodeValue());
    EXPECT_EQ(c.answer_has_integrity, answer.GetByteString(STUN_ATTR_MESSAGE_INTEGRITY) != nullptr);
    if (c.answer_has_integrity) {
      // A response is authenticated with the password of the side that answers, the same one the
      // request used.
      EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(a.data(), a.size(), kPortPwd));
    }
    if (c.answer_code == 420) {
      ASSERT_TRUE(answer.GetUnknownAttributes());
      ASSERT_EQ(1u, answer.GetUnknownAttributes()->Size());
      // 0x0031 lies below 0x8000, the range RFC 5389 reserves for attributes a receiver must
      // understand. The optional case uses 0xC0FE, above that limit, and is accepted.
      EXPECT_EQ(0x0031, answer.GetUnknownAttributes()->GetType(0));
    }
  }
}

// The connection side, driven by hand on fake time: the peer socket answers or stays silent.
class ConnectionTest : public PortTest {
 protected:
  // Adds a connection to the port of the base fixture. Tests call it again to replace a destroyed
  // connection, and the clock then moves on by another second.
  void SetUp() override {
    clock_.AdvanceTimeMs(1000);  // engine time never starts at 0
    PortTest::SetUp();
    // The candidate carries the peer socket's real address, so what the peer sends belongs to this
    // connection. Its ufrag and password are the ones the connection's checks are addressed and
    // signed with.
    Candidate remote(1, UDP_PROTOCOL_NAME, peer_->GetLocalAddress(), 0x7e7f1eff, kPeerUfrag, kPeerPwd,
                     LOCAL_PORT_TYPE, 0, "1");
    // Path id 1 is what the tests later expect as "tag2=1" in checks and as the id of "this path"
    // in exit address changes.
    conn_ = port_->CreateConnection(remote, IceCandidatePairOrigin::ORIGIN_MESSAGE, 1);
    ASSERT_NE(nullptr, conn_);
    conn_->SignalDestroyed.connect(this, &ConnectionTest::OnDestroyed);
  }
  // Clearing conn_ keeps a test from touching a dead connection, and it is the sign by which the
  // looping tests know that they have to build a new one.
  void OnDestroyed(Connection*) {
    destroyed_ = true;
    conn_ = nullptr;
  }
  // The last check the peer got, parsed.
  std::unique_ptr<IceMessage> LastCheck() {
    // Takes the newest datagram of whatever kind. After SendCheckFromPeer that is the port's
    // answer, so tests ping again before they look for a check.
    if (peer_received_.empty()) return nullptr;
    auto msg = std::make_unique<IceMessage>();
    rtc::ByteBufferReader rb(peer_received_.back().data(), peer_received_.back().size());
    // A datagram that does not parse gives null as well, so callers assert on the result before
    // using it.
    if (!msg->Read(&rb)) return nullptr;
    return msg;
  }
  // Builds a response to `check`: a success with the mapped address for error_code 0, otherwise an
  // error response with that code. The password is a parameter so that a test can also forge an
  // answer the connection must refuse.
  std::string Answer(const StunMessage& check, int error_code, const std::string& password) {
    IceMessage res;
    res.SetType(error_code ? STUN_BINDING_ERROR_RESPONSE : STUN_BINDING_RESPONSE);
    // The transaction id is how the connection matches a response to one of its outstanding pings;
    // with another id the answer would belong to no check.
    res.SetTransactionID(check.transaction_id());
    if (error_code) {
      res.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, error_code, "x"));
    } else {
      res.AddAttribute(
          std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, port_->GetLocalAddress()));
    }
    res.AddMessageIntegrity(password);
    res.AddFingerprint();
    rtc::ByteBufferWriter buf;
    res.Write(&buf);
    return std::string(buf.Data(), buf.Length());
  }
  // A controlling peer's authenticated check.
  void SendCheckFromPeer(const std::string& transaction_id, bool use_candidate) {
    IceMessage check;
    check.SetType(STUN_BINDING_REQUEST);
    check.SetTransactionID(transaction_id);
    check.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "portU:peerU"));
    // The port is controlled in this fixture, so the controlling role avoids a conflict that would
    // otherwise get in the way of the test.
    check.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 7));
    if (use_candidate) check.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE, 0));
    check.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 1));
    // Signed with the port's password, the receiver's, unlike the responses, which the peer signs
    // with its own.
    check.AddMessageIntegrity(kPortPwd);
    check.AddFingerprint();
    rtc::ByteBufferWriter buf;
    check.Write(&buf);
    SendFromPeer(std::string(buf.Data(), buf.Length()));
    // Delivers the check and lets the port react; its answer ends up in peer_received_.
    Pump();
  }
  // Answers the last check with a success response carrying tagged values.
  void AnswerWithTags(const std::vector<std::pair<uint32_t, uint32_t>>& tags) {
    std::unique_ptr<IceMessage> check = LastCheck();
    ASSERT_TRUE(check);
    IceMessage res;
    res.SetType(STUN_BINDING_RESPONSE);
    res.SetTransactionID(check->transaction_id());
    res.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, port_->GetLocalAddress()));
    for (const auto& t : tags) {
      // The tags are written in the order given, which matters to the case where two
      // acknowledgements stand in one response.
      res.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_UINT64, MakeTaggedUInt64(t.first, t.second)));
    }
    res.AddMessageIntegrity(kPeerPwd);
    res.AddFingerprint();
    rtc::ByteBufferWriter buf;
    res.Write(&buf);
    SendFromPeer(std::string(buf.Data(), buf.Length()));
    Pump();
  }
  // Leaves the fake clock alone. Whatever a test advances between this call and AnswerLast is
  // therefore exactly the RTT the connection measures.
  void PingAndPump() {
    conn_->Ping(rtc::TimeMillis());
    Pump();
  }
  void AnswerLast(int error_code = 0, const std::string& password = kPeerPwd) {
    std::unique_ptr<IceMessage> check = LastCheck();
    ASSERT_TRUE(check);
    SendFromPeer(Answer(*check, error_code, password));
    Pump();
  }

  // Belongs to the derived fixture, so it is in place before SetUp makes the port. TearDown drops
  // the port before the clock is destroyed, so the port never sees a jump to real time.
  rtc::ScopedFakeClock clock_;
  Connection* conn_ = nullptr;
  bool destroyed_ = false;
};

TEST_F(ConnectionTest, CheckCarriesTheIceAttributesAndIsAuthenticated) {
  // USE-CANDIDATE belongs to the controlling side only. The connection takes the role from the
  // port when it builds a check, so changing it after the connection was made is enough.
  port_->SetIceRole(ICEROLE_CONTROLLING);
  conn_->set_use_candidate_attr(true);
  PingAndPump();
  ASSERT_EQ(1u, peer_received_.size());
  const std::string& raw = peer_received_[0];
  EXPECT_TRUE(StunMessage::ValidateFingerprint(raw.data(), raw.size()));
  // The peer receives this check, so the peer's password signs it, and the USERNAME below likewise
  // starts with the peer's ufrag.
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), kPeerPwd));
  std::unique_ptr<IceMessage> check = LastCheck();
  ASSERT_TRUE(check);
  EXPECT_EQ(STUN_BINDING_REQUEST, check->type());
  EXPECT_EQ("peerU:portU", check->GetByteString(STUN_ATTR_USERNAME)->GetString());
  ASSERT_TRUE(check->GetUInt64(STUN_ATTR_ICE_CONTROLLING));
  // The tie-breaker is the port's, 100 as set by PortTest::SetUp.
  EXPECT_EQ(100u, check->GetUInt64(STUN_ATTR_ICE_CONTROLLING)->value());
  EXPECT_TRUE(check->GetByteString(STUN_ATTR_USE_CANDIDATE));
  ASSERT_TRUE(check->GetUInt32(STUN_ATTR_PRIORITY));
  // The priority in a check is the one a peer-reflexive candidate found through it would get, so
  // its type preference is not that of the host candidate.
  EXPECT_EQ(static_cast<uint32_t>(ICE_TYPE_PREFERENCE_PRFLX), check->GetUInt32(STUN_ATTR_PRIORITY)->value() >> 24);
  // MESSAGE-INTEGRITY then FINGERPRINT close the message.
  const auto& attrs = check->attributes();
  ASSERT_GE(attrs.size(), 2u);
  EXPECT_EQ(STUN_ATTR_MESSAGE_INTEGRITY, attrs[attrs.size() - 2]->type());
  EXPECT_EQ(STUN_ATTR_FINGERPRINT, attrs.back()->type());
}

TEST_F(ConnectionTest, OnlyAnAuthenticResponseMakesThePairWritable) {
  PingAndPump();
  clock_.AdvanceTimeMs(30);
  // The forged answer must change nothing, and it must not use up the ping either: the genuine
  // answer two lines further on is for the same check and still has to count.
  AnswerLast(0, "wrong-password");
  EXPECT_EQ(Connection::STATE_WRITE_INIT, conn_->write_state());
  AnswerLast();
  EXPECT_EQ(Connection::STATE_WRITABLE, conn_->write_state());
  // The clock moved 30 ms between the ping and the answers, and not at all between the two
  // answers.
  EXPECT_EQ(30, conn_->rtt());
  EXPECT_TRUE(conn_->receiving());
  EXPECT_TRUE(conn_->pings_since_last_response().empty());
}

// 401, 420 and 487 leave the connection alive, 487 also reporting a role conflict, while 400 and
// 600 destroy it. The cases that keep the connection come first and share one; after a destroyed
// one the loop starts a new fixture.
TEST_F(ConnectionTest, ErrorResponsesKeepPingingSwitchRoleOrGiveUp) {
  struct Case {
    int code;
    int role_conflicts;
    bool destroyed;
  } cases[] = {{401, 0, false}, {420, 0, false}, {487, 1, false}, {400, 0, true}, {600, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // OnDestroyed cleared conn_ in the case before, so the port, the peer and the connection are
    // made anew.
    if (!conn_) SetUp();
    role_conflicts_ = 0;
    destroyed_ = false;
    PingAndPump();
    AnswerLast(c.code);
    // Gives work posted while the answer was handled a chance to run before the destruction is
    // checked.
    Pump();
    EXPECT_EQ(c.role_conflicts, role_conflicts_);
    EXPECT_EQ(c.destroyed, destroyed_);
  }
}

TEST_F(ConnectionTest, StaleRoleConflictAfterARoleChangeIsIgnored) {
  PingAndPump();  // sent as controlled
  port_->SetIceRole(ICEROLE_CONTROLLING);
  // The check went out as controlled, but the port is controlling by the time the 487 arrives. The
  // conflict is already settled, and reporting it would flip the role back.
  AnswerLast(487);
  EXPECT_EQ(0, role_conflicts_);
}

// Follows one connection through its decline: writable, unreliable, timed out, destroyed. The
// moments are recorded in steps of 500 ms and compared with the time-out constants.
TEST_F(ConnectionTest, UnreliableThenTimedOutThenDead) {
  PingAndPump();
  AnswerLast();
  ASSERT_TRUE(conn_->writable());
  // The clock has not moved since the answer, so this is also the time anything was last received.
  const int64_t answered = rtc::TimeMillis();
  // Silence from here: a check every 500 ms.
  int64_t first_unanswered = -1;
  int64_t unreliable_at = -1;
  int64_t timeout_at = -1;
  // At most 1300 steps of 500 ms, 650 s, so that a connection that never dies makes the test fail
  // instead of running forever.
  for (int i = 0; i < 1300 && !destroyed_; ++i) {
    clock_.AdvanceTimeMs(500);
    // A connection that has timed out stops being active and is no longer pinged, but its state
    // still has to be updated for it to be found dead.
    if (conn_->active()) {
      conn_->Ping(rtc::TimeMillis());
      // The write time-outs run from the first ping that got no answer, not from the last answer,
      // which is 500 ms earlier.
      if (first_unanswered < 0) first_unanswered = rtc::TimeMillis();
    }
    conn_->UpdateState(rtc::TimeMillis());
    Pump();
    // Pump may have destroyed the connection, and conn_ is null then; the state reads below must
    // not happen.
    if (!conn_) break;
    if (unreliable_at < 0 && conn_->write_state() == Connection::STATE_WRITE_UNRELIABLE)
      unreliable_at = rtc::TimeMillis();
    if (timeout_at < 0 && conn_->write_state() == Connection::STATE_WRITE_TIMEOUT) timeout_at = rtc::TimeMillis();
  }
  // Silence of exactly the time-out is not yet enough, so the change shows one step of 500 ms
  // later. The same holds for the time-out state on the next line.
  EXPECT_EQ(first_unanswered + CONNECTION_WRITE_CONNECT_TIMEOUT + 500, unreliable_at);
  EXPECT_EQ(first_unanswered + CONNECTION_WRITE_TIMEOUT + 500, timeout_at);
  EXPECT_TRUE(destroyed_);
  // Dead once nothing was received for DEAD_CONNECTION_RECEIVE_TIMEOUT.
  EXPECT_GT(rtc::TimeMillis(), answered + DEAD_CONNECTION_RECEIVE_TIMEOUT);
  // Death is noticed at the first update past the limit, which comes at most one step late.
  EXPECT_LE(rtc::TimeMillis(), answered + DEAD_CONNECTION_RECEIVE_TIMEOUT + 500);
}

// A pair that never got a response may be given up only after its minimum lifetime, even when it
// has been pruned. The limit itself still counts as alive; one millisecond more does not.
TEST_F(ConnectionTest, NeverAnsweredPairLivesItsMinimumLifetime) {
  // The clock has not moved since SetUp, so this equals the connection's creation time.
  const int64_t created = rtc::TimeMillis();
  conn_->Prune();
  EXPECT_FALSE(conn_->active());
  // The time is passed in, so both sides of the limit can be asked without moving the clock.
  EXPECT_FALSE(conn_->dead(created + MIN_CONNECTION_LIFETIME));
  EXPECT_TRUE(conn_->dead(created + MIN_CONNECTION_LIFETIME + 1));
}

TEST_F(ConnectionTest, ControlledSideHearsTheNomination) {
  int nominated = 0;
  // Signals need a receiver derived from has_slots; it disconnects itself when it is destroyed at
  // the end of the test, before the connection goes.
  struct Counter : public sigslot::has_slots<> {
    int* n;
    void On(Connection*) { ++*n; }
  } counter;
  counter.n = &nominated;
  conn_->SignalNominated.connect(&counter, &Counter::On);
  // The transaction id has to be 12 characters long, as this one is.
  SendCheckFromPeer("nominateme12", true);
  EXPECT_EQ(1, nominated);
  // The check had USE-CANDIDATE but no NOMINATION value, which counts as nomination 1.
  EXPECT_EQ(1u, conn_->remote_nomination());
  // The answer: a success response mapping the peer's address, authenticated with our password.
  ASSERT_EQ(1u, peer_received_.size());
  IceMessage res;
  rtc::ByteBufferReader rb(peer_received_[0].data(), peer_received_[0].size());
  ASSERT_TRUE(res.Read(&rb));
  EXPECT_EQ(STUN_BINDING_RESPONSE, res.type());
  ASSERT_TRUE(res.GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS));
  // The mapped address is the source the port saw, which on loopback is the peer socket's own
  // address.
  EXPECT_EQ(peer_->GetLocalAddress(), res.GetXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS)->GetAddress());
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(peer_received_[0].data(), peer_received_[0].size(), kPortPwd));
}

// The attributes of a check by name, tagged values as "tag<N>=<value>".
std::vector<std::string> Describe(const StunMessage& msg) {
  std::vector<std::string> out;
  for (const auto& a : msg.attributes()) {
    switch (a->type()) {
      case STUN_ATTR_USERNAME: out.push_back("USERNAME"); break;
      case STUN_ATTR_RETRANSMIT_COUNT:
        out.push_back("RETRANSMIT-COUNT=" + std::to_string(static_cast<const StunUInt32Attribute*>(a.get())->value()));
        break;
      case STUN_ATTR_TAGGED_UINT64: {
        // A tagged value keeps the tag in the upper 32 bits and the number in the lower 32, so (2
        // << 32) | 1 is shown as "tag2=1".
        uint64_t v = static_cast<const StunUInt64Attribute*>(a.get())->value();
        out.push_back("tag" + std::to_string(v >> 32) + "=" + std::to_string(static_cast<uint32_t>(v)));
        break;
      }
      case STUN_ATTR_NETWORK_INFO: out.push_back("NETWORK-INFO"); break;
      case STUN_ATTR_ICE_CONTROLLING: out.push_back("ICE-CONTROLLING"); break;
      case STUN_ATTR_ICE_CONTROLLED: out.push_back("ICE-CONTROLLED"); break;
      case STUN_ATTR_USE_CANDIDATE: out.push_back("USE-CANDIDATE"); break;
      case STUN_ATTR_NOMINATION:
        out.push_back("NOMINATION=" + std::to_string(static_cast<const StunUInt32Attribute*>(a.get())->value()));
        break;
      case STUN_ATTR_PRIORITY:
        // Only the type preference in the top 8 bits is shown; the rest of the priority depends on
        // the network and would tie the tests to it.
        out.push_back("PRIORITY/" + std::to_string(static_cast<const StunUInt32Attribute*>(a.get())->value() >> 24));
        break;
      case STUN_ATTR_MESSAGE_INTEGRITY: out.push_back("MESSAGE-INTEGRITY"); break;
      case STUN_ATTR_FINGERPRINT: out.push_back("FINGERPRINT"); break;
      default: out.push_back("0x" + std::to_string(a->type())); break;
    }
  }
  return out;
}

// Compares complete attribute lists, so a missing, additional or reordered attribute fails a case.
// A new attribute in checks has to be added to the expected lists here at its exact position.
TEST_F(ConnectionTest, ChecksCarryTheirValuesInOrder) {
  struct Case {
    const char* name;
    IceRole role;
    uint32_t nomination;
    // The second member selects the tag, as the table shows: 1 is sent as tag6 and 3 as tag8. The
    // third is the number that goes with it, and an empty reply adds no tag.
    rtc::PtpReply reply;
    std::optional<uint32_t> switch_id;
    std::optional<int> inactive_timeout;
    bool retransmit_count;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> tail = {"MESSAGE-INTEGRITY", "FINGERPRINT"};
  // Appends the two closing attributes shared by the cases, so the table lists only what differs.
  auto with_tail = [&](std::vector<std::string> v) {
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // The delay request value 0x123456789 does not fit in 32 bits; its lower half 0x23456789 is
  // 591751049, the expected number. The 110 after PRIORITY is the type preference of a
  // peer-reflexive candidate.
  const std::vector<Case> cases = {
      {"controlling, no nomination", ICEROLE_CONTROLLING, 0, {}, {}, {}, false,
       with_tail({"USERNAME", "tag2=1", "NETWORK-INFO", "ICE-CONTROLLING", "PRIORITY/110"})},
      {"controlled, retransmit count", ICEROLE_CONTROLLED, 0, {}, {}, {}, true,
       with_tail({"USERNAME", "RETRANSMIT-COUNT=0", "tag2=1", "NETWORK-INFO", "ICE-CONTROLLED", "PRIORITY/110"})},
      {"nomination", ICEROLE_CONTROLLING, 3, {}, {}, {}, false,
       with_tail({"USERNAME", "tag2=1", "NETWORK-INFO", "ICE-CONTROLLING", "NOMINATION=3", "PRIORITY/110"})},
      {"delay request keeps the lower half", ICEROLE_CONTROLLING, 0, {true, 1, 0x123456789}, {}, {}, false,
       with_tail({"USERNAME", "tag2=1", "tag6=591751049", "NETWORK-INFO", "ICE-CONTROLLING", "PRIORITY/110"})},
      {"end marker", ICEROLE_CONTROLLING, 0, {true, 3, 0}, {}, {}, false,
       with_tail({"USERNAME", "tag2=1", "tag8=0", "NETWORK-INFO", "ICE-CONTROLLING", "PRIORITY/110"})},
      {"switch", ICEROLE_CONTROLLING, 0, {}, 5u, {}, false,
       with_tail({"USERNAME", "tag2=1", "NETWORK-INFO", "ICE-CONTROLLING", "PRIORITY/110", "tag0=5"})},
      {"switch with inactive timeout and a clock reply", ICEROLE_CONTROLLING, 0, {true, 1, 77}, 5u, 8000, false,
       with_tail({"USERNAME", "tag2=1", "tag6=77", "NETWORK-INFO", "ICE-CONTROLLING", "PRIORITY/110", "tag0=5",
                  "tag4=8000"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_->SetIceRole(c.role);
    port_->set_send_retransmit_count_attribute(c.retransmit_count);
    conn_->set_nomination(c.nomination);
    // Set in the cases without a time-out too, so that an empty value clears what an earlier case
    // left. The last case shows that the time-out travels together with a switch request.
    conn_->set_inactive_timeout(c.inactive_timeout);
    if (c.switch_id) {
      // The request stays pending until it is acknowledged, which is why the check from the Ping
      // below carries the switch id too.
      conn_->StartRequestSwitch(*c.switch_id);  // sends one check at once
      Pump();
      peer_received_.clear();
    }
    conn_->Ping(rtc::TimeMillis(), c.reply);
    Pump();
    std::unique_ptr<IceMessage> check = LastCheck();
    ASSERT_TRUE(check);
    EXPECT_EQ(c.expected, Describe(*check));
    const std::string& raw = peer_received_.back();
    EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(raw.data(), raw.size(), kPeerPwd));
    EXPECT_TRUE(StunMessage::ValidateFingerprint(raw.data(), raw.size()));
    // The next case starts from a connection that asks for nothing.
    AnswerWithTags({{STUN_TAG_SWITCH_ACK, 0xFFFFFFFFu}});
    // LastCheck takes the newest datagram, so leftovers could stand in for a check that a later
    // case failed to send.
    peer_received_.clear();
  }
}

// Runs the same exchange with the trial off and on. Before a check has been received there is
// nothing to acknowledge, so the first ping must lack the attribute in both rounds.
TEST_F(ConnectionTest, ChecksAcknowledgeTheLastReceivedCheckUnderItsFieldTrial) {
  for (bool trial : {false, true}) {
    SCOPED_TRACE(trial);
    webrtc::field_trial::ApplyFieldTrialString(trial ? "WebRTC-PiggybackIceCheckAcknowledgement/Enabled/" : "");
    conn_->Ping(rtc::TimeMillis());
    Pump();
    EXPECT_EQ(nullptr, LastCheck()->GetByteString(STUN_ATTR_LAST_ICE_CHECK_RECEIVED)) << "nothing received yet";
    // The id differs per round, so an acknowledgement found in the second round cannot be a
    // remnant of the first.
    SendCheckFromPeer(trial ? "theircheck02" : "theircheck01", false);
    // The port's answer to the peer's check was the newest datagram; this ping puts a check behind
    // it for LastCheck to find.
    conn_->Ping(rtc::TimeMillis());
    Pump();
    std::unique_ptr<IceMessage> check = LastCheck();
    ASSERT_TRUE(check);
    const StunByteStringAttribute* ack = check->GetByteString(STUN_ATTR_LAST_ICE_CHECK_RECEIVED);
    EXPECT_EQ(trial, ack != nullptr);
    if (ack) {
      EXPECT_EQ("theircheck02", ack->GetString());
      // Right after NETWORK-INFO.
      std::vector<std::string> names = Describe(*check);
      // The names before it are USERNAME and the path tag, so NETWORK-INFO has index 2 and the
      // acknowledgement index 3.
      EXPECT_EQ("NETWORK-INFO", names[2]);
      EXPECT_EQ("0x" + std::to_string(STUN_ATTR_LAST_ICE_CHECK_RECEIVED), names[3]);
    }
    SetUp();  // a fresh connection: nothing received
  }
  // The trial string is process-wide and would otherwise stay set for the tests that follow.
  webrtc::field_trial::ApplyFieldTrialString("");
}

// Bytes per second over the traffic counters' 1 s window, as they report it (kB/s, two decimals).
double StunRate(bool send) {
  rtc::TrafficStatistics* t = rtc::TrafficStatistics::Instance();
  return (send ? t->getSendRates() : t->getRecvRates()).rates.at(rtc::TrafficStatistics::kStun);
}
// Repeats the rounding of the counters, cut down to hundredths of a kB/s: 100 bytes give 10000 /
// 1024 = 9, so 0.09.
double AsRate(size_t bytes) { return static_cast<int64_t>(bytes * 100 / 1024) / 100.0; }

TEST_F(ConnectionTest, EachCheckAndAnswerIsCountedOnceAsStun) {
  // The counters are process-wide: what this test adds is read as a difference, without time passing.
  const double sent_before = StunRate(true);
  // Read before the ping, because other tests in the same process may have left traffic in the
  // window.
  const double received_before = StunRate(false);
  PingAndPump();
  ASSERT_EQ(1u, peer_received_.size());
  // Both readings are cut to hundredths, so their difference can be off by 0.01, which the
  // tolerance allows. Counting a check of 100 bytes twice would add 0.09 and be noticed.
  EXPECT_NEAR(AsRate(peer_received_[0].size()), StunRate(true) - sent_before, 0.015);
  std::unique_ptr<IceMessage> check = LastCheck();
  // Kept in a variable because its size is what the receive counter has to grow by.
  const std::string answer = Answer(*check, 0, kPeerPwd);
  SendFromPeer(answer);
  Pump();
  EXPECT_NEAR(AsRate(answer.size()), StunRate(false) - received_before, 0.015);
  // Application data is not STUN.
  conn_->Send("data", 4, rtc::PacketOptions());
  // The same amount as after the one check: the 4 bytes of data must not have been added to the
  // STUN count.
  EXPECT_NEAR(AsRate(peer_received_[0].size()), StunRate(true) - sent_before, 0.015);
}

// One recorder for both observer interfaces of a connection. It only counts the calls; a test
// hooks it up, and unhooks it before the recorder goes out of scope.
struct ObserverRecord : public ConnectionObserver, public ConnectionExitAddressObserver {
  void OnConnectionSwitchSuccess(Connection*) override { ++switch_successes; }
  uint64_t NextSecondSocketIds(Connection*) override { return next_ids; }
  IceTransportInternal* GetTransportChannel() override { return nullptr; }
  void OnConnectionNetworkInterrupt(Connection*) override { ++interrupts; }
  void OnConnectionExitAddressChange(Connection*) override { ++exit_changes; }
  int switch_successes = 0;
  int interrupts = 0;
  int exit_changes = 0;
  // Handed to a connection that asks for ids when a second socket appears. The low 32 bits become
  // the path id in the second socket's checks.
  uint64_t next_ids = 0;
};

// Starts a switch with id 7 in each case, answers the check with the tags of the case, and looks
// at who was told. The clock tags are seen from outside, by the check the connection sends in
// reply.
TEST_F(ConnectionTest, ResponseTagsReachTheObserversAndTheClock) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> tags;
    int switch_successes;
    int exit_changes;
    std::vector<uint32_t> answer_tags;  // clock tags of the check sent at once in reply
  };
  // An acknowledgement counts from the pending id upwards, so 6 is too low and 7 completes the
  // switch. If there are two, the first decides, even when the second, 9, would have been enough.
  // An exit address change concerns this connection only when it names path 1.
  const std::vector<Case> cases = {
      {"ack below the switch id", {{STUN_TAG_SWITCH_ACK, 6}}, 0, 0, {}},
      {"ack at the switch id", {{STUN_TAG_SWITCH_ACK, 7}}, 1, 0, {}},
      {"first of two acks counts", {{STUN_TAG_SWITCH_ACK, 6}, {STUN_TAG_SWITCH_ACK, 9}}, 0, 0, {}},
      {"ack tag compared on all upper bits", {{0x00010001u, 9}}, 0, 0, {}},
      {"exit change of another path", {{STUN_TAG_EXIT_ADDRESS_CHANGE, 2}}, 0, 0, {}},
      {"exit change of this path", {{STUN_TAG_EXIT_ADDRESS_CHANGE, 1}}, 0, 1, {}},
      {"sync stamp", {{STUN_TAG_PTP_SYNC, 1000}}, 0, 0, {STUN_TAG_PTP_DELAY_REQUEST}},
      {"delay response", {{STUN_TAG_PTP_DELAY_RESPONSE, 1000}}, 0, 0, {STUN_TAG_PTP_END}},
      {"tags we write are ignored", {{STUN_TAG_PATH_ID, 1}, {STUN_TAG_PTP_END, 0}, {40, 1}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverRecord observer;
    conn_->set_connection_observer(&observer);
    conn_->set_exit_address_observer(&observer);
    conn_->StartRequestSwitch(7);
    Pump();
    // Without a pending switch the acknowledgement cases would prove nothing.
    ASSERT_TRUE(conn_->switch_pending());
    AnswerWithTags(c.tags);
    EXPECT_EQ(c.switch_successes, observer.switch_successes);
    EXPECT_EQ(c.switch_successes == 0, conn_->switch_pending());
    EXPECT_EQ(c.exit_changes, observer.exit_changes);
    // If the tags called for a reply, this is the new check with it, otherwise still the check
    // that was answered.
    std::unique_ptr<IceMessage> last = LastCheck();
    ASSERT_TRUE(last);
    // Looks for both reply tags in each case, so a reply of the wrong kind fails as surely as a
    // missing one.
    for (uint32_t tag : {STUN_TAG_PTP_DELAY_REQUEST, STUN_TAG_PTP_END}) {
      const bool expected = std::find(c.answer_tags.begin(), c.answer_tags.end(), tag) != c.answer_tags.end();
      EXPECT_EQ(expected, IceMessage::GetTaggedUInt64(*last, tag) != nullptr) << tag;
    }
    if (!c.answer_tags.empty()) {
      // The reply left at once, in a check of its own after the answered one.
      EXPECT_EQ(2u, peer_received_.size());
    }
    // The observer lives for one round of the loop only, while the connection goes on. It is
    // unhooked before the acknowledgement below, which therefore reaches no recorder.
    conn_->set_connection_observer(nullptr);
    conn_->set_exit_address_observer(nullptr);
    // The largest possible id acknowledges whatever request is still pending, so the next case
    // starts its own switch afresh.
    AnswerWithTags({{STUN_TAG_SWITCH_ACK, 0xFFFFFFFFu}});
    peer_received_.clear();
  }
}

// The loss measure over the checks of the last minute, on fake time.
TEST_F(ConnectionTest, LossStatisticsStartAfterAHundredChecks) {
  // Checks every 10 ms, every other one answered: before 102 checks the loss reads 0 and the score uses
  // the 0.5 factor.
  for (int i = 0; i < 101; ++i) {
    PingAndPump();
    // Of these 101 checks the 51 with an even index are answered at once and the 50 others never.
    if (i % 2 == 0) AnswerLast();
    clock_.AdvanceTimeMs(10);
  }
  EXPECT_FALSE(conn_->loss_stat_started());
  EXPECT_EQ(0, conn_->loss_percentage());
  const uint32_t effective = conn_->EffectiveRtt();
  // The score is the effective RTT times -1 / log10(loss) times 4. With the stand-by loss of 0.5
  // that is about 3.32 x 4, or 13.3 times the RTT.
  EXPECT_NEAR(effective * (-1.0 / std::log10(0.5)) * 4, conn_->NetworkScore(), 1.0);
  // Also left unanswered, which makes 51 unanswered checks out of 102.
  PingAndPump();  // the 102nd
  EXPECT_TRUE(conn_->loss_stat_started());
  // Answers come at once (RTT 0), so a check is lost after 20 x 1.5 = 30 ms: of the 102 in the history, the
  // 49 unanswered ones before the last 30 ms count.
  EXPECT_EQ(49 * 100 / 102, conn_->loss_percentage());
  // Engine time is 2010 ms: the first loss sample waits for 3000 ms.
  EXPECT_TRUE(conn_->loss_samples().empty());
  clock_.AdvanceTimeMs(1000);
  // At 3010 ms even the newest check is older than 30 ms, so the 51 unanswered ones are lost: 5100
  // / 102 = 50. The whole history still lies within the minute.
  conn_->UpdateLossRate();
  ASSERT_EQ(1u, conn_->loss_samples().size());
  EXPECT_EQ(51 * 100 / 102, conn_->loss_samples().front());  // now the last one counts too
}

TEST_F(ConnectionTest, LossSamplesKeepFiveOneEveryThreeSeconds) {
  // Over 40 s, a check every 100 ms, answered except every fifth (20 % loss).
  for (int i = 0; i < 400; ++i) {
    PingAndPump();
    // The indexes divisible by 5 stay unanswered: 80 of the 400 checks.
    if (i % 5 != 0) AnswerLast();
    clock_.AdvanceTimeMs(100);
  }
  ASSERT_TRUE(conn_->loss_stat_started());
  // Forty seconds hold more than five intervals of 3 s, so this also shows that older samples are
  // dropped.
  EXPECT_EQ(5u, conn_->loss_samples().size());
  int sum = 0;
  for (int v : conn_->loss_samples()) {
    // One point of slack, because the percentage is a whole number and the share of unanswered
    // checks in the window shifts a little with its edges.
    EXPECT_NEAR(20, v, 1);
    sum += v;
  }
  // The sum is kept separately by the connection, so it has to follow both the added and the
  // dropped samples.
  EXPECT_EQ(sum, conn_->loss_samples_sum());
  EXPECT_NEAR(20, conn_->loss_percentage(), 1);
  // 20 % loss: -1 / log10(0.2) x 4 = 5.72 x the effective RTT.
  EXPECT_NEAR(conn_->EffectiveRtt() * 5.7227, conn_->NetworkScore(), 2.0);
}

TEST_F(ConnectionTest, EffectiveRttAddsSilenceAndForgetsOldSamples) {
  // Without a response there is no RTT to average, and this constant stands in for it.
  EXPECT_EQ(Connection::kNoRttSampleMs, conn_->EffectiveRtt());
  PingAndPump();
  clock_.AdvanceTimeMs(40);
  AnswerLast();
  PingAndPump();
  clock_.AdvanceTimeMs(80);
  AnswerLast();
  // Smoothed RTTs 40 and (3 x 40 + 80) / 4 = 50: mean 45.
  EXPECT_EQ(45u, conn_->EffectiveRtt());
  EXPECT_EQ("[2-0]", conn_->LossInfoString());
  // Pinging on while nothing arrives for 5000 ms: 5000 - 2880 of silence are added.
  clock_.AdvanceTimeMs(5000);
  // This ping makes the silence count: the connection is still asking, 5000 ms after the last
  // response. The two samples are still inside their ten-second window, so their mean of 45
  // remains as the base.
  conn_->Ping(rtc::TimeMillis());
  Pump();
  EXPECT_EQ(45u + 2120u, conn_->EffectiveRtt());
  // Not pinging for more than 2880 ms: silence adds nothing.
  clock_.AdvanceTimeMs(2881);
  EXPECT_EQ(45u, conn_->EffectiveRtt());
  // Ten seconds after the last response the window is empty.
  clock_.AdvanceTimeMs(10000);
  EXPECT_EQ(Connection::kNoRttSampleMs, conn_->EffectiveRtt());
}

// Pins the built-in values one by one, so a change of a default in the connection has to be
// repeated here.
TEST_F(ConnectionTest, SwitchThresholdsComeFromTheConfiguration) {
  const ConnectionSwitchThresholds& t = conn_->switch_thresholds();
  // The configuration's own defaults are 0: the built-in values stay.
  EXPECT_EQ(500, t.select_interrupt);
  EXPECT_EQ(100, t.current_rtt_best);
  EXPECT_EQ(10, t.current_loss_best);
  EXPECT_EQ(200, t.select_lr_rtt_bad);
  EXPECT_EQ(15, t.select_lr_loss_bad);
  EXPECT_EQ(500, t.select_rtt_bad);
  EXPECT_EQ(30, t.select_loss_bad);
  EXPECT_EQ(500, t.select_rtt_large);
  EXPECT_EQ(3, t.select_rtt_large_mult);
  EXPECT_EQ(200, t.current_rtt);
  EXPECT_EQ(0, t.optimize_connect_select_logic);
  EXPECT_FLOAT_EQ(0.2f, t.optimize_connect_select_score_threshold);
  EXPECT_EQ(50, t.optimize_connect_select_score_threshold_min);
  EXPECT_EQ(150, t.select_score_change_threshold);
  EXPECT_EQ(150, conn_->good_rtt());
  EXPECT_EQ(10, conn_->good_loss());
}

// Runs the same wait twice. Without a response the mark set by WillPrune turns into a real prune
// when the delay is over; with one, the mark is withdrawn at once and the connection stays.
TEST_F(ConnectionTest, WillPruneWaitsTenSecondsForAResponse) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    if (!conn_) SetUp();
    PingAndPump();
    conn_->WillPrune();
    EXPECT_TRUE(conn_->will_prune());
    if (answered) AnswerLast();
    EXPECT_EQ(!answered, conn_->will_prune());
    // Stops one millisecond short of the delay to show that pruning is not early; the next
    // millisecond must bring it.
    clock_.AdvanceTimeMs(WILL_PRUNE_DELAY - 1);
    Pump();
    // Holds in both rounds, for different reasons: the delay is not over, or the prune was called
    // off.
    EXPECT_FALSE(conn_->pruned());
    clock_.AdvanceTimeMs(1);
    Pump();
    EXPECT_EQ(!answered, conn_->pruned());
    // The mark is gone either way, replaced by the prune or cleared by the response.
    EXPECT_FALSE(conn_->will_prune());
    conn_->Destroy();
    Pump();
    // OnDestroyed has cleared conn_, so the next round builds a new port and connection.
    ASSERT_EQ(nullptr, conn_);
    destroyed_ = false;
    TearDown();
  }
  SetUp();
}

// A path that goes bad soon after it was selected, though it was good under light use, is marked
// so that it is not picked again. The test finds the edge: 4999 ms after selection marks it, 5000
// ms does not.
TEST_F(ConnectionTest, DeselectionSoonAfterSelectionMarksALightLoadPath) {
  for (int64_t after : {4999, 5000}) {
    SCOPED_TRACE(after);
    if (!conn_) SetUp();
    PingAndPump();
    AnswerLast();
    // The answer came without the clock moving, so the RTT at selection is 0, a very good value to
    // compare with.
    conn_->set_selected(true);
    // Silent since the answer while it keeps checking: its effective RTT grows far beyond the one at selection.
    clock_.AdvanceTimeMs(after);
    // Silence counts only while the connection keeps pinging. It adds 4999 - 2880 = 2119 ms in one
    // round and 2120 ms in the other, so the RTT is bad in both and only the time since selection
    // decides.
    conn_->Ping(rtc::TimeMillis());
    conn_->set_selected(false);
    EXPECT_EQ(after < 5000, conn_->light_load()) << conn_->EffectiveRtt();
    EXPECT_TRUE(conn_->switch_pending());
    // A light-load path is never a switch candidate.
    EXPECT_EQ(after < 5000 ? 0 : conn_->EvaluateSwitch(nullptr, false), conn_->EvaluateSwitch(nullptr, false));
    conn_->Destroy();
    Pump();
    TearDown();
    conn_ = nullptr;
    destroyed_ = false;
  }
  SetUp();
}

TEST_F(ConnectionTest, FirstResponseIsReportedOnce) {
  std::vector<std::vector<std::string>> events;
  // The callback is process-wide and sees other events too, so only the code under test is kept.
  setGlobalEventReportCallback([&](const std::string&, int32_t, std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "120001") events.push_back(args);
  });
  // Puts 5 ms between the creation and the first ping. A time measured from the creation would
  // come out as 12 and could not be mistaken for the RTT of 7.
  clock_.AdvanceTimeMs(5);
  PingAndPump();
  clock_.AdvanceTimeMs(7);
  AnswerLast();
  // The second exchange must add no event; the count of 1 below depends on it.
  PingAndPump();
  AnswerLast();
  // The callback refers to the local `events`, so it has to be removed before the test returns.
  setGlobalEventReportCallback(nullptr);
  ASSERT_EQ(1u, events.size());
  ASSERT_EQ(4u, events[0].size());
  // A position of 0 means the text begins with "Port->".
  EXPECT_EQ(0u, events[0][1].find("Port->"));
  EXPECT_EQ("7", events[0][2]);  // the first RTT
  EXPECT_EQ("1004", events[0][3]);
}

// ---- second socket and send failures ----

// A real UDP socket whose sends can be made to fail with a chosen error, and whose send buffer size is a
// number the test sets (the system rounds real ones).
class ScriptedSocket : public rtc::AsyncPacketSocket, public sigslot::has_slots<> {
 public:
  // Takes over the real socket and listens to its signals, passing them on with itself as the
  // sender. The port thus sees the pointer it got from the factory and never the inner socket.
  explicit ScriptedSocket(rtc::AsyncPacketSocket* inner) : inner_(inner) {
    inner_->SignalReadPacket.connect(this, &ScriptedSocket::OnRead);
    inner_->SignalSentPacket.connect(this, &ScriptedSocket::OnSent);
  }
  rtc::SocketAddress GetLocalAddress() const override { return inner_->GetLocalAddress(); }
  rtc::SocketAddress GetRemoteAddress() const override { return inner_->GetRemoteAddress(); }
  int Send(const void* pv, size_t cb, const rtc::PacketOptions& o) override { return inner_->Send(pv, cb, o); }
  int SendTo(const void* pv, size_t cb, const rtc::SocketAddress& addr, const rtc::PacketOptions& o) override {
    // A scripted failure sends nothing, returns a negative value and leaves the error for
    // GetError, the way a failing system call would. A later success does not clear the error.
    if (fail_with != 0) {
      error_ = fail_with;
      return -1;
    }
    return inner_->SendTo(pv, cb, addr, o);
  }
  int Close() override { return inner_->Close(); }
  State GetState() const override { return inner_->GetState(); }
  // The send buffer size is answered from the field below and the other options go to the real
  // socket. SetOption makes the same split, so a size written by the port is read back exactly.
  int GetOption(rtc::Socket::Option opt, int* value) override {
    if (opt != rtc::Socket::OPT_SNDBUF) return inner_->GetOption(opt, value);
    *value = send_buffer;
    return 0;
  }
  int SetOption(rtc::Socket::Option opt, int value) override {
    if (opt != rtc::Socket::OPT_SNDBUF) return inner_->SetOption(opt, value);
    send_buffer = value;
    return 0;
  }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }

  int fail_with = 0;
  // The size that the failure report is expected to print and that the buffer growth test starts
  // from.
  int send_buffer = 163840;

 private:
  void OnRead(rtc::AsyncPacketSocket*, const char* d, size_t n, const rtc::SocketAddress& a, const int64_t& t) {
    SignalReadPacket(this, d, n, a, t);
  }
  void OnSent(rtc::AsyncPacketSocket*, const rtc::SentPacket& p) { SignalSentPacket(this, p); }
  std::unique_ptr<rtc::AsyncPacketSocket> inner_;
  int error_ = 0;
};

// Wraps the real factory so that a test can reach the sockets a port makes for itself.
class ScriptedSocketFactory : public rtc::PacketSocketFactory {
 public:
  explicit ScriptedSocketFactory(rtc::PacketSocketFactory* real) : real_(real) {}
  rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress& a, uint16_t min, uint16_t max) override {
    rtc::AsyncPacketSocket* inner = real_->CreateUdpSocket(a, min, max);
    // A failure of the real factory is passed on unchanged, so the port sees the same null it
    // would get without the wrapper.
    if (!inner) return nullptr;
    auto* s = new ScriptedSocket(inner);
    made.push_back(s);
    return s;
  }
  // In order of creation: index 0 is the port's first socket and index 1 its second. The pointers
  // are valid only while the port keeps the sockets, so tests that script a new port after another
  // Start clear the list first.
  std::vector<ScriptedSocket*> made;  // owned by the port

 private:
  rtc::PacketSocketFactory* const real_;
};

// A UDP port on scripted sockets with a chosen tuning configuration, a connection to the peer socket, and
// the events reported.
class SecondSocketTest : public ::testing::Test, public test::NetworkThreadFixture, public sigslot::has_slots<> {
 protected:
  SecondSocketTest() : network_("lo", "loopback", Ip("127.0.0.1"), 32, rtc::ADAPTER_TYPE_LOOPBACK), scripted_(&factory_) {
    network_.AddIP(Ip("127.0.0.1"));
    clock_.AdvanceTimeMs(1000);
  }
  // The port goes first, while the hooks it may call still exist. Then the process-wide callbacks
  // are removed, one of which refers to this fixture, and the configuration is reset so its values
  // do not leak into the next test.
  ~SecondSocketTest() override {
    conn_ = nullptr;
    port_.reset();
    setGlobalEventReportCallback(nullptr);
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  static rtc::IPAddress Ip(const char* s) {
    rtc::IPAddress ip;
    rtc::IPFromString(s, &ip);
    return ip;
  }
  // Builds port, peer and connection under the given configuration, and may be called several
  // times in one test; the former objects are replaced. Events and received datagrams are kept, so
  // a looping test clears what it counts.
  void Start(std::map<std::string, std::string> config) {
    // The map is captured by value because the getter is used long after this call. A key that is
    // not in it reads as an empty string.
    setGlobalConfigValueGetter([config](const std::string& key) {
      auto it = config.find(key);
      return it == config.end() ? std::string() : it->second;
    });
    // The configuration object must be made anew before the port is created, or the port would
    // still work with the values of the earlier Start.
    ZRtcGlobalConfig::ResetInstanceForTesting();
    setGlobalEventReportCallback([this](const std::string&, int32_t, std::vector<std::string>& args) {
      events_.push_back(args);
    });
    port_ = UDPPort::Create(&thread_, &scripted_, &network_, 0, 0, kPortUfrag, kPortPwd);
    ASSERT_TRUE(port_);
    port_->SetIceRole(ICEROLE_CONTROLLING);
    port_->PrepareAddress();
    peer_.reset(rtc::AsyncUDPSocket::Create(&ss_, rtc::SocketAddress("127.0.0.1", 0)));
    peer_->SignalReadPacket.connect(this, &SecondSocketTest::OnPeerRead);
    Candidate remote(1, UDP_PROTOCOL_NAME, peer_->GetLocalAddress(), 0x7e7f1eff, kPeerUfrag, kPeerPwd,
                     LOCAL_PORT_TYPE, 0, "1");
    conn_ = port_->CreateConnection(remote, IceCandidatePairOrigin::ORIGIN_MESSAGE, 1);
    ASSERT_TRUE(conn_);
  }
  void OnPeerRead(rtc::AsyncPacketSocket*, const char* d, size_t n, const rtc::SocketAddress& from, const int64_t&) {
    // The source address is kept because the port's two sockets differ in nothing else the peer
    // can see.
    received_.push_back({std::string(d, n), from});
  }
  // Answers the last check the peer got, to the address it came from.
  void AnswerLast() {
    ASSERT_FALSE(received_.empty());
    IceMessage check;
    rtc::ByteBufferReader rb(received_.back().first.data(), received_.back().first.size());
    ASSERT_TRUE(check.Read(&rb));
    IceMessage res;
    res.SetType(STUN_BINDING_RESPONSE);
    res.SetTransactionID(check.transaction_id());
    // The mapped address is the sender of the check, and the answer goes back there as well. An
    // answer to a check from the second socket therefore arrives on the second socket.
    res.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS, received_.back().second));
    res.AddMessageIntegrity(kPeerPwd);
    res.AddFingerprint();
    rtc::ByteBufferWriter buf;
    res.Write(&buf);
    peer_->SendTo(buf.Data(), buf.Length(), received_.back().second, rtc::PacketOptions());
    Pump();
  }
  int CountEvents(const std::string& code) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const std::vector<std::string>& e) { return !e.empty() && e[0] == code; }));
  }
  // One datagram from the port through its current socket; the send result.
  int SendData() { return conn_->Send("data", 4, rtc::PacketOptions()); }

  // Declared first, so fake time is in force before the other members are made and ends after they
  // are gone.
  rtc::ScopedFakeClock clock_;
  rtc::Network network_;
  // Declared before the port, which uses it whenever it needs a socket.
  ScriptedSocketFactory scripted_;
  std::unique_ptr<UDPPort> port_;
  std::unique_ptr<rtc::AsyncUDPSocket> peer_;
  Connection* conn_ = nullptr;
  std::vector<std::pair<std::string, rtc::SocketAddress>> received_;
  std::vector<std::vector<std::string>> events_;
};

TEST(UDPPortErrorNosTest, ParsesTheConfiguredList) {
  // An entry counts only if the whole of it is a non-negative number that fits an int. Thus "12a"
  // is skipped and not read as 12, "-3" and 99999999999 are dropped, and their valid neighbours
  // are kept.
  const std::vector<std::pair<std::string, std::set<int>>> cases = {
      {"1,105,111", {1, 105, 111}}, {"", {}}, {"105", {105}}, {"7,", {7}}, {"1,,x,12a,9", {1, 9}},
      {"-3,4", {4}}, {"99999999999,2", {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, UDPPort::ParseErrorNoSet(c.first)) << c.first;
}

TEST_F(SecondSocketTest, ResetRuleOpensTheSecondSocketAfterARunOfListedFailures) {
  struct Case {
    const char* name;
    std::string error_nos;
    int error;
    int64_t gap_ms;
    int created_at;  // the failure (1-based) that creates the second socket; 0: none within 20
  };
  // The run is judged by length and by time. At 10 ms apart it takes the eleventh failure, only
  // 100 ms after the first; at 600 ms apart the third is enough, as it comes 1200 ms after the
  // first, beyond 1000 ms.
  const std::vector<Case> cases = {
      {"ten in a row, 10 ms apart", "1,105,111", 1, 10, 11},
      {"600 ms apart: beyond the 1000 ms duration", "1,105,111", 1, 600, 3},
      {"defaults: nothing counts", "", 1, 10, 0},
      {"an error that is not listed", "105", 1, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({{"reset_socket_on_error_nos", c.error_nos}});
    scripted_.made[0]->fail_with = c.error;
    int created_at = 0;
    for (int i = 1; i <= 20 && created_at == 0; ++i) {
      EXPECT_LT(SendData(), 0);
      if (port_->has_second_socket()) created_at = i;
      // Moved on after the failure, so failure i happens (i - 1) x gap_ms after the first.
      clock_.AdvanceTimeMs(c.gap_ms);
    }
    EXPECT_EQ(c.created_at, created_at);
    if (created_at) {
      // With a second socket present the rule opens no other.
      for (int i = 0; i < 20; ++i) SendData();
      // Two sockets in total: the original and the one second socket, despite twenty more
      // failures.
      EXPECT_EQ(2u, scripted_.made.size());
    }
    // One report per socket, with its buffer sizes.
    ASSERT_EQ(1, CountEvents("100011"));
    EXPECT_EQ(std::to_string(c.error), events_[0][1]);
    // The send size is the scripted number and can be compared; the receive size comes from the
    // real socket and varies with the system, so only its label is.
    EXPECT_NE(std::string::npos, events_[0][2].find(" sBuffer:163840 rBuffer:")) << events_[0][2];
    events_.clear();
    // The next Start replaces the port and its sockets, and index 0 has to mean the new port's
    // socket.
    scripted_.made.clear();
  }
}

// A connection that timed out while unreliable gets a second socket and ten more seconds; without the
// setting it is pruned at once.
TEST_F(SecondSocketTest, TimedOutUnreliableConnectionTriesTheSecondSocketBeforeItIsPruned) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    events_.clear();
    Start({{"open_second_socket", open ? "true" : "false"}});
    conn_->Ping(rtc::TimeMillis());
    Pump();
    // The connection has to become writable first, since the case is about one that worked and
    // then fell silent.
    AnswerLast();
    ASSERT_TRUE(conn_->writable());
    // Silence from here, a check every 500 ms, until the inactive timeout has passed.
    while (conn_->active() && !conn_->will_prune()) {
      // The loop ends in one of two ways: the connection is marked for a later prune, or it has
      // been pruned and is no longer active.
      clock_.AdvanceTimeMs(500);
      conn_->Ping(rtc::TimeMillis());
      conn_->UpdateState(rtc::TimeMillis());
      Pump();
    }
    EXPECT_EQ(open ? 1 : 0, CountEvents("100006"));
    // The two outcomes exclude each other: with the setting the connection is only marked and goes
    // on, without it the prune has already happened.
    EXPECT_EQ(open, conn_->will_prune());
    EXPECT_EQ(!open, conn_->pruned());
    if (open) {
      // No answer came on either socket, so when the delay is over the mark becomes a prune.
      clock_.AdvanceTimeMs(WILL_PRUNE_DELAY);
      Pump();
      EXPECT_TRUE(conn_->pruned());
    }
    // Cleared before the port goes, so that no pointer to its connection is left behind.
    conn_ = nullptr;
    port_.reset();
  }
}

TEST_F(SecondSocketTest, SendBufferGrowsWhenTheSystemRunsOutOfBufferSpace) {
  // The size is doubled up to the configured limit: 163840 would become 327680 and is cut to
  // 262144, 100000 becomes 200000, and a buffer already at the limit stays.
  const std::vector<std::pair<int, int>> cases = {{163840, 262144}, {100000, 200000}, {262144, 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Start({{"socket_buffer_up_size_on_full", "262144"}});
    scripted_.made[0]->send_buffer = c.first;
    scripted_.made[0]->fail_with = ENOBUFS;
    // One failed send is enough to trigger the growth; the send itself still fails.
    SendData();
    EXPECT_EQ(c.second, scripted_.made[0]->send_buffer);
    scripted_.made.clear();
  }
  // Without a limit the buffer is left alone.
  Start({});
  scripted_.made[0]->send_buffer = 1000;
  scripted_.made[0]->fail_with = ENOBUFS;
  SendData();
  EXPECT_EQ(1000, scripted_.made[0]->send_buffer);
}

// Walks a port through the whole move: failures on the first socket, a second one opened beside
// it, checks on both, and a fast answer that makes the second the port's own. The later steps
// build on the state the earlier ones leave.
TEST_F(SecondSocketTest, ChecksThroughTheSecondSocketMoveThePortOntoIt) {
  Start({});
  ObserverRecord observer;
  // The lower half, 4, has to reappear as the path id of the second socket's checks.
  observer.next_ids = (uint64_t{3} << 32) | 4;
  conn_->set_connection_observer(&observer);
  scripted_.made[0]->fail_with = 1;
  SendData();
  // The second failure adds no report, since a socket is reported once.
  SendData();
  EXPECT_EQ(1, CountEvents("100011"));
  scripted_.made[0]->fail_with = 0;
  conn_->Ping(rtc::TimeMillis());
  Pump();
  clock_.AdvanceTimeMs(100);
  AnswerLast();  // RTT 100 on the first socket
  const rtc::SocketAddress first = port_->GetLocalAddress();
  received_.clear();

  // Opening the socket also makes the connection send a check through it, without a Ping from the
  // test.
  ASSERT_TRUE(port_->CreateSecondSocket());
  EXPECT_FALSE(port_->CreateSecondSocket()) << "one at a time";
  // The ids were fetched from the observer, which therefore had to be set beforehand.
  ASSERT_TRUE(conn_->second_socket_ids());
  Pump();
  // The second-socket check leaves from the new port and names the second-socket path.
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(port_->GetSecondSocketAddress(), received_[0].second);
  EXPECT_NE(first, received_[0].second);
  IceMessage check;
  rtc::ByteBufferReader rb(received_[0].first.data(), received_[0].first.size());
  ASSERT_TRUE(check.Read(&rb));
  ASSERT_TRUE(IceMessage::GetTaggedUInt64(check, STUN_TAG_PATH_ID));
  EXPECT_EQ(4u, static_cast<uint32_t>(IceMessage::GetTaggedUInt64(check, STUN_TAG_PATH_ID)->value()));
  // Every ping now goes out on both sockets.
  received_.clear();
  conn_->Ping(rtc::TimeMillis());
  Pump();
  ASSERT_EQ(2u, received_.size());
  EXPECT_EQ(first, received_[0].second);
  const rtc::SocketAddress second = port_->GetSecondSocketAddress();
  // The second socket's check arrives last, so AnswerLast will answer that one.
  EXPECT_EQ(second, received_[1].second);
  // A fast answer on the second socket makes it the port's socket.
  clock_.AdvanceTimeMs(350);  // within 100 + 300
  AnswerLast();
  // The new socket's address is now the port's address, and the place of the second socket is free
  // again.
  EXPECT_EQ(second, port_->GetLocalAddress());
  EXPECT_FALSE(port_->has_second_socket());
  EXPECT_FALSE(conn_->second_socket_ids());
  EXPECT_EQ(1, CountEvents("100007"));
  // Data now leaves from the new port.
  received_.clear();
  EXPECT_GT(SendData(), 0);
  Pump();
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(second, received_[0].second);
  // The failure report is made once more for the new socket.
  scripted_.made[1]->fail_with = 1;
  SendData();
  SendData();
  EXPECT_EQ(2, CountEvents("100011"));
  // The observer ends with this test body, while the connection lives until the fixture is
  // destroyed.
  conn_->set_connection_observer(nullptr);
}

// A check that could not be sent is no STUN traffic, on either socket; one that left is counted once.
TEST_F(SecondSocketTest, OnlyChecksThatLeaveAreCountedAsStun) {
  Start({});
  ObserverRecord observer;
  observer.next_ids = (uint64_t{3} << 32) | 4;
  conn_->set_connection_observer(&observer);
  // The counters are process-wide and no time passes: what a ping adds is the difference.
  auto ping = [&] {
    // Returns what one ping adds to the sent STUN rate, and leaves the datagrams of that ping in
    // received_ for comparison.
    const double before = StunRate(true);
    received_.clear();
    conn_->Ping(rtc::TimeMillis());
    Pump();
    return StunRate(true) - before;
  };
  scripted_.made[0]->fail_with = 1;
  // The failed check must add nothing at all, so the tolerance is below the counters' step of
  // 0.01.
  EXPECT_NEAR(0.0, ping(), 0.005);
  EXPECT_TRUE(received_.empty());
  scripted_.made[0]->fail_with = 0;
  double added = ping();
  ASSERT_EQ(1u, received_.size());
  EXPECT_NEAR(AsRate(received_[0].first.size()), added, 0.015);

  ASSERT_TRUE(port_->CreateSecondSocket());
  // The check that the new socket sends on its own leaves here, before the next measurement reads
  // its starting value.
  Pump();
  ASSERT_EQ(2u, scripted_.made.size());
  // Now the first socket works and the second fails, so of the two checks of one ping just one may
  // be counted.
  scripted_.made[1]->fail_with = 1;
  added = ping();
  ASSERT_EQ(1u, received_.size()) << "only the first socket's check left";
  EXPECT_NEAR(AsRate(received_[0].first.size()), added, 0.015);
  conn_->set_connection_observer(nullptr);
}

// Sends that fail for more than 100 ms make an interruption, which the observer hears of once per
// run of failures. The duration also enters the rate text and the effective RTT until a send
// succeeds.
TEST_F(SecondSocketTest, FailingSendsMakeAnInterruptionOncePerRun) {
  Start({});
  ObserverRecord observer;
  conn_->set_connection_observer(&observer);
  conn_->Ping(rtc::TimeMillis());
  Pump();
  clock_.AdvanceTimeMs(40);
  AnswerLast();
  scripted_.made[0]->fail_with = 1;
  // The channel's rate text names an interruption only beyond 100 ms.
  test::LoopbackNetworkManager networks;
  BasicPortAllocator allocator(&networks, &factory_);
  // Used only to format the rate text; the connection is handed to it and is not one of its own.
  P2PTransportChannel channel("audio", 1, &allocator);
  struct Step {
    int64_t since_first_failure;
    int interruptions_told;
    const char* rate_text_tail;  // empty: no interruption part
  };
  // The limit is exclusive: at 100 ms nothing is told, at 101 ms the observer is called. At 150
  // and 300 ms the text shows the longer duration but the count stays at 1.
  const Step steps[] = {{0, 0, ""}, {80, 0, ""}, {100, 0, ""}, {101, 1, " u_i:101 d_i:0"}, {150, 1, " u_i:150 d_i:0"},
                        {300, 1, " u_i:300 d_i:0"}};
  const int64_t start = rtc::TimeMillis();
  for (const Step& step : steps) {
    // Computed from the start of the run, so each step lands on its exact offset whatever the
    // steps before it were.
    clock_.AdvanceTimeMs(start + step.since_first_failure - rtc::TimeMillis());
    SendData();
    EXPECT_EQ(step.interruptions_told, observer.interrupts) << step.since_first_failure;
    const std::string text = channel.ConnectionRateText(conn_, rtc::TimeMillis());
    const std::string tail = step.rate_text_tail;
    if (tail.empty()) {
      EXPECT_EQ(std::string::npos, text.find(" u_i:")) << text;
    } else {
      // True only if the tail stands at the very end of the text.
      EXPECT_EQ(text.size() - tail.size(), text.rfind(tail)) << text;
    }
  }
  // The time from the first to the latest failed send of the run.
  EXPECT_EQ(300, conn_->interrupt_duration());
  // The interruption counts in the effective RTT: 40 + 300.
  EXPECT_EQ(340u, conn_->EffectiveRtt());
  // A success ends the run; the next run is told again.
  scripted_.made[0]->fail_with = 0;
  EXPECT_GT(SendData(), 0);
  EXPECT_EQ(0, conn_->interrupt_duration());
  EXPECT_EQ(40u, conn_->EffectiveRtt());
  scripted_.made[0]->fail_with = 1;
  SendData();
  clock_.AdvanceTimeMs(101);
  SendData();
  // The success in between ended the first run, so the second is told in its own right once it has
  // passed 100 ms.
  EXPECT_EQ(2, observer.interrupts);
  conn_->set_connection_observer(nullptr);
}

TEST_F(SecondSocketTest, SlowSecondSocketAnswersAreIgnoredAndFirstSocketStunClearsIt) {
  struct Case {
    int old_rtt;
    int second_rtt;
    bool switches;
  };
  // RTT 100: up to 100 + 300 switches; RTT 200: up to 3 x 200.
  const std::vector<Case> cases = {{100, 400, true}, {100, 401, false}, {200, 600, true}, {200, 601, false}};
  // The larger of the two limits applies. For an RTT of 100 they are 400 and 300, for 200 they are
  // 500 and 600, and the cases take the limit itself and one millisecond more.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_rtt) + " " + std::to_string(c.second_rtt));
    Start({});
    // Its ids stay 0, and the connection must still treat them as present, as the check further
    // down shows.
    ObserverRecord observer;
    conn_->set_connection_observer(&observer);
    conn_->Ping(rtc::TimeMillis());
    Pump();
    clock_.AdvanceTimeMs(c.old_rtt);
    AnswerLast();
    // The limits depend on this RTT, so the case is meaningless if the first measurement went
    // wrong.
    ASSERT_EQ(c.old_rtt, conn_->rtt());
    ASSERT_TRUE(port_->CreateSecondSocket());
    Pump();
    clock_.AdvanceTimeMs(c.second_rtt);
    // The newest datagram is the check the second socket sent when it was opened, so second_rtt is
    // measured on that socket.
    AnswerLast();
    EXPECT_EQ(c.switches, !port_->has_second_socket());
    if (!c.switches) {
      // STUN on the first socket: the second is not needed any more.
      ASSERT_TRUE(conn_->second_socket_ids());
      received_.clear();
      conn_->Ping(rtc::TimeMillis());
      Pump();
      // The ping left on both sockets, the first one's check in front. Dropping the rest makes
      // AnswerLast reply to the first socket.
      received_.erase(received_.begin() + 1, received_.end());  // the first socket's check
      AnswerLast();
      EXPECT_FALSE(conn_->second_socket_ids());
      // Once the first socket is heard again, both the connection's ids and the port's extra
      // socket are given up.
      EXPECT_FALSE(port_->has_second_socket());
    }
    conn_->set_connection_observer(nullptr);
    scripted_.made.clear();
    received_.clear();
  }
}

// ---- ICMP probing ----

TEST(IcmpEchoTest, RequestsAndRepliesWithAndWithoutTheIpHeader) {
  uint8_t request[rtc::kIcmpEchoRequestSize];
  rtc::BuildIcmpEchoRequest(0xBEEF, 0x0102, 0x1122334455667788, request);
  EXPECT_EQ(8, request[0]);
  EXPECT_EQ(0, rtc::IcmpChecksum(request, sizeof(request))) << "a correct checksum sums to zero";
  std::string icmp(reinterpret_cast<char*>(request), sizeof(request));
  // Changing the type makes the checksum stale, yet the cases below expect the message to parse,
  // so parsing does not depend on the checksum.
  icmp[0] = 0;  // as a reply
  // 0x45 means version 4 and a header of five 32-bit words, 20 bytes. 0x0024 is the total length,
  // 36: the header and the 16 bytes of the echo message.
  const std::string ip_header = std::string("\x45\x00\x00\x24", 4) + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool parsed;
  };
  // The first byte tells the two forms apart: 0 is an echo reply, 0x4_ an IPv4 header. The short
  // cases are each one byte below what their form needs, and 0x44 claims a header of 16 bytes,
  // less than the minimum.
  const std::vector<Case> cases = {
      {"datagram socket: no IP header", icmp, true},
      {"raw socket: IPv4 header in front, 36 bytes", ip_header + icmp, true},
      {"35 bytes with a header", (ip_header + icmp).substr(0, 35), false},
      {"15 bytes without", icmp.substr(0, 15), false},
      {"header length below 20", std::string("\x44", 1) + std::string(40, '\0'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    rtc::IcmpEchoReply reply;
    ASSERT_EQ(c.parsed, rtc::ParseIcmpEcho(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &reply))
        << c.name;
    if (!c.parsed) continue;
    EXPECT_EQ(0, reply.type) << c.name;
    // Values whose bytes differ, so a mix-up of byte order here or in the sequence number would
    // show.
    EXPECT_EQ(0xBEEF, reply.identifier) << c.name;
    EXPECT_EQ(0x0102, reply.sequence) << c.name;
    EXPECT_EQ(0x1122334455667788, reply.send_time_us) << c.name;
  }
}

// A port without sockets of its own, on an injected network: replies are handed to it directly.
class IcmpTestPort : public Port {
 public:
  IcmpTestPort(rtc::Thread* thread, rtc::PacketSocketFactory* factory, const rtc::Network* network)
      : Port(thread, LOCAL_PORT_TYPE, factory, network, 0, 0, "u", "p") {}
  // The overrides make the class concrete and refuse connections and traffic; what the tests
  // exercise is the probing code of Port itself.
  ProtocolType GetProtocol() const override { return PROTO_UDP; }
  void PrepareAddress() override {}
  Connection* CreateConnection(const Candidate&, IceCandidatePairOrigin, uint32_t) override { return nullptr; }
  bool SupportsProtocol(const std::string&) const override { return false; }
  int SendTo(const void*, size_t, const rtc::SocketAddress&, const rtc::PacketOptions&, bool) override { return -1; }
  int SetOption(rtc::Socket::Option, int) override { return -1; }
  int GetOption(rtc::Socket::Option, int*) override { return -1; }
  int GetError() override { return 0; }
};

// Hands echo replies straight to a port whose network exists only in the test, so the replies need
// no ICMP socket and no permission to open one.
class IcmpPortTest : public ::testing::Test, public test::NetworkThreadFixture, public sigslot::has_slots<> {
 protected:
  IcmpPortTest() : network_("eth9", "injected", Ip("192.168.1.0"), 24, rtc::ADAPTER_TYPE_ETHERNET) {
    // Starts at 100 s, so that a reply stamped 61 s in the past still has a positive send time.
    clock_.AdvanceTimeMs(100000);
    network_.AddIP(Ip("192.168.1.10"));
    port_ = std::make_unique<IcmpTestPort>(&thread_, &factory_, &network_);
    port_->SignalIcmpPingResult.connect(this, &IcmpPortTest::OnResult);
  }

 public:
  void OnResult(Port*, bool gateway, const rtc::SocketAddress& from, float rtt, float loss) {
    results_.push_back({gateway, from, rtt, loss});
  }

 protected:
  static rtc::IPAddress Ip(const char* s) {
    rtc::IPAddress ip;
    rtc::IPFromString(s, &ip);
    return ip;
  }
  // A reply as a datagram socket hands it over, sent `age_ms` ago.
  void Reply(uint16_t seq, const char* from = "192.168.1.1", int64_t age_ms = 5, int type = 0, int id = -1,
             size_t cut = 0) {
    // A reply has the layout of a request, so one is built as a request and its type byte is
    // overwritten afterwards.
    uint8_t m[rtc::kIcmpEchoRequestSize];
    // -1 stands for the identifier the port itself writes. A negative age on the next line puts
    // the time stamp into the future.
    rtc::BuildIcmpEchoRequest(id < 0 ? port_->icmp_identifier() : static_cast<uint16_t>(id), seq,
                              rtc::TimeMicros() - age_ms * 1000, m);
    m[0] = static_cast<uint8_t>(type);
    // `cut` shortens the message by that many bytes from the end, without changing the rest.
    port_->OnICMPReadPacket(nullptr, reinterpret_cast<const char*>(m), sizeof(m) - cut, rtc::SocketAddress(from, 0), 0);
  }
  struct Result {
    bool gateway;
    rtc::SocketAddress from;
    float rtt;
    float loss;
  };
  rtc::ScopedFakeClock clock_;
  rtc::Network network_;
  std::unique_ptr<IcmpTestPort> port_;
  std::vector<Result> results_;
};

TEST_F(IcmpPortTest, GatewayIsTheNetworksFirstHostOnPrivateNetworksOnly) {
  struct Case {
    const char* prefix;
    int length;
    const char* ip;
    const char* gateway;  // "" : none
  };
  const std::vector<Case> cases = {
      {"192.168.1.0", 24, "192.168.1.10", "192.168.1.1"}, {"10.0.0.0", 8, "10.20.30.40", "10.0.0.1"},
      {"172.16.4.0", 22, "172.16.5.9", "172.16.4.1"},     {"192.168.1.10", 32, "192.168.1.10", ""},
      {"8.8.8.0", 24, "8.8.8.8", ""},
  };
  for (const Case& c : cases) {
    rtc::Network network("eth9", "injected", Ip(c.prefix), c.length, rtc::ADAPTER_TYPE_ETHERNET);
    network.AddIP(Ip(c.ip));
    IcmpTestPort port(&thread_, &factory_, &network);
    port.PingGateWay();
    EXPECT_EQ(std::string(c.gateway), port.gateway_address().IsNil() ? "" : port.gateway_address().ToString())
        << c.ip;
    // The address is not this machine's: no ICMP socket binds, so nothing is probed.
    EXPECT_FALSE(port.has_icmp_socket()) << c.ip;
    // Set even where no gateway was found, so the flag means that probing was asked for and not
    // that echoes are being sent.
    EXPECT_TRUE(port.gateway_probing_started()) << c.ip;
  }
}

// Feeds sequence numbers to the reply window and checks the loss after the last one. Loss is the
// share of missing numbers between the lowest kept and the highest received.
TEST_F(IcmpPortTest, LossOverTheWindowOfSequenceNumbers) {
  struct Case {
    const char* name;
    std::vector<int> sequences;
    float loss;
  };
  std::vector<int> one_to_hundred_then_200;
  for (int i = 1; i <= 100; ++i) one_to_hundred_then_200.push_back(i);
  one_to_hundred_then_200.push_back(200);
  // For 1, 2, 4 the span is four numbers and three came: 25 %. After 200 the window covers 100 to
  // 200, so two of 101 are there. Across the wrap 1 counts as 65537, so 65534, 65535, 1 again
  // spans four numbers with one missing.
  const std::vector<Case> cases = {
      {"all of 1 to 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.0f},
      {"1, 2, 4", {1, 2, 4}, 25.0f},
      {"200 after 1 to 100 keeps {100, 200}", one_to_hundred_then_200, 100.0f - 2 * 100.0f / 101},
      {"across the 16-bit wrap", {65533, 65534, 65535, 0, 1, 2}, 0.0f},
      {"across the wrap with a gap", {65534, 65535, 1}, 25.0f},
      {"repeated sequence", {1, 1, 2}, 0.0f},
  };
  for (const Case& c : cases) {
    // The window belongs to the port, so a case needs a new one to start without earlier numbers.
    port_ = std::make_unique<IcmpTestPort>(&thread_, &factory_, &network_);
    port_->SignalIcmpPingResult.connect(this, &IcmpPortTest::OnResult);
    port_->PingGateWay();
    results_.clear();
    for (int seq : c.sequences) Reply(static_cast<uint16_t>(seq));
    // A repeated number still gives a result, though it does not change the loss.
    ASSERT_EQ(c.sequences.size(), results_.size()) << c.name;
    EXPECT_TRUE(results_.back().gateway) << c.name;
    EXPECT_NEAR(5.0f, results_.back().rtt, 0.01f) << c.name;
    EXPECT_NEAR(c.loss, results_.back().loss, 0.01f) << c.name;
  }
}

// A reply is used only if it has the full size, the reply type, the port's identifier, a plausible
// time and a known source. Each rejected case breaks one of these and must raise the drop counter
// by exactly one.
TEST_F(IcmpPortTest, ForeignAndGarbledRepliesAreDroppedAndCounted) {
  port_->PingGateWay();
  port_->StartDetectRemoteOnWeak(Ip("192.168.7.7"));
  struct Case {
    const char* name;
    std::function<void()> reply;
    bool accepted;
  };
  // The identifier case flips the lowest bit, so it differs from the port's whatever that is. The
  // gateway and the remote target may both use sequence 1, as their windows are separate.
  const std::vector<Case> cases = {
      {"gateway", [&] { Reply(1); }, true},
      {"remote probe target", [&] { Reply(1, "192.168.7.7"); }, true},
      {"another source", [&] { Reply(2, "192.168.1.77"); }, false},
      {"an echo request", [&] { Reply(3, "192.168.1.1", 5, 8); }, false},
      {"another identifier", [&] { Reply(4, "192.168.1.1", 5, 0, port_->icmp_identifier() ^ 1); }, false},
      {"stamped 61 s ago", [&] { Reply(5, "192.168.1.1", 61000); }, false},
      {"stamped in the future", [&] { Reply(6, "192.168.1.1", -10); }, false},
      {"truncated", [&] { Reply(7, "192.168.1.1", 5, 0, -1, 1); }, false},
  };
  for (const Case& c : cases) {
    const size_t before = results_.size();
    const int dropped = port_->icmp_dropped();
    c.reply();
    EXPECT_EQ(c.accepted ? before + 1 : before, results_.size()) << c.name;
    EXPECT_EQ(c.accepted ? dropped : dropped + 1, port_->icmp_dropped()) << c.name;
  }
  // The second accepted reply came from the remote target, so it must not be reported as the
  // gateway's.
  EXPECT_FALSE(results_[1].gateway);
  // Stopped: the remote target's replies are foreign again.
  port_->StopDetectRemoteOnWeak();
  const int dropped = port_->icmp_dropped();
  // The same source was accepted above; now that its address has been cleared, the reply counts as
  // one from a stranger.
  Reply(9, "192.168.7.7");
  EXPECT_EQ(dropped + 1, port_->icmp_dropped());
}

}  // namespace
}  // namespace cricket
