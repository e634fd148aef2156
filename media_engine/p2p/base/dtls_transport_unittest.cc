// Two DtlsTransports over linked in-process ICE transports on one rtc::Thread.
#include "p2p/base/dtls_transport.h"

#include <errno.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "test/dtls/linked_fake_ice_transport.h"

namespace cricket {
namespace {

using rtc::SSL_CLIENT;
using rtc::SSL_SERVER;

// One delivered packet. `flags` tells the two paths through DTLS apart: PF_SRTP_BYPASS for
// SRTP/SRTCP passed up as it came, 0 for decrypted application data. Packets of a transport
// without a certificate carry 0 as well.
struct Received {
  std::string data;
  int flags;
};

// One side: its ICE fake, the DTLS transport on top and what the transport reported.
struct Peer : public sigslot::has_slots<> {
  // The slots are connected here, before the ICE ends are linked or writable, so the recorded
  // lists start with the transport's first signal. Tests may therefore compare a whole list, not
  // just its last entry.
  Peer(const std::string& name, rtc::Thread* thread, std::vector<int> suites = DtlsTransport::DefaultSrtpCryptoSuites())
      : ice(name, 1, thread),
        dtls(std::make_unique<DtlsTransport>(&ice, std::move(suites))),
        certificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create(name, rtc::KT_ECDSA))),
        fingerprint(rtc::SSLFingerprint::CreateFromCertificate(*certificate)) {
    // A short first time-out lets the tests that lose packets recover quickly. Tests about the
    // time-out itself replace it, with 60000 to rule out a resend or with nullopt to go back to
    // the ICE measure.
    dtls->SetInitialRetransmissionTimeoutForTesting(50);
    dtls->SignalDtlsState.connect(this, &Peer::OnDtlsState);
    dtls->SignalReadPacket.connect(this, &Peer::OnReadPacket);
    dtls->SignalWritableState.connect(this, &Peer::OnWritable);
    dtls->SignalReadyToSend.connect(this, &Peer::OnReadyToSend);
    dtls->SignalReceivingState.connect(this, &Peer::OnReceiving);
    dtls->SignalSentPacket.connect(this, &Peer::OnSentPacket);
    dtls->SignalNetworkRouteChanged.connect(this, &Peer::OnRouteChanged);
  }

  void OnDtlsState(DtlsTransportInternal*, DtlsTransportState state) { states.push_back(state); }
  // The bytes are copied into a string so that a test can compare them long after the callback has
  // returned.
  void OnReadPacket(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int flags) {
    received.push_back({std::string(data, size), flags});
  }
  // Stores what writable() returns while the signal is being handled, not a value carried by the
  // signal. An entry therefore also shows that the transport changed its state before it
  // signalled.
  void OnWritable(rtc::PacketTransportInternal* t) { writable_signals.push_back(t->writable()); }
  void OnReadyToSend(rtc::PacketTransportInternal*) { ++ready_to_send; }
  void OnReceiving(rtc::PacketTransportInternal* t) { receiving_signals.push_back(t->receiving()); }
  void OnSentPacket(rtc::PacketTransportInternal*, const rtc::SentPacket&) { ++sent_packets; }
  void OnRouteChanged(std::optional<rtc::NetworkRoute> route) { routes.push_back(route); }

  bool connected() const { return dtls->dtls_state() == DTLS_TRANSPORT_CONNECTED; }
  // The two final states. Waiting for either lets a test stop as soon as the outcome is fixed and
  // then check which of the two it was.
  bool ended() const {
    return dtls->dtls_state() == DTLS_TRANSPORT_FAILED || dtls->dtls_state() == DTLS_TRANSPORT_CLOSED;
  }

  // Must stay declared before `dtls`: the transport keeps a plain pointer to the ICE end and does
  // not own it. Members are built in this order and destroyed in reverse, so the ICE end is there
  // for the transport's whole life.
  LinkedFakeIceTransport ice;
  std::unique_ptr<DtlsTransport> dtls;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  std::vector<DtlsTransportState> states;
  std::vector<Received> received;
  std::vector<bool> writable_signals;
  std::vector<bool> receiving_signals;
  std::vector<std::optional<rtc::NetworkRoute>> routes;
  int ready_to_send = 0;
  int sent_packets = 0;
};

// Whether a datagram holds a DTLS record of `type` (20 ChangeCipherSpec, 22 handshake, ...).
bool HasRecordOfType(const std::string& p, uint8_t type) {
  // A datagram can carry several records, and the one looked for need not be the first: a
  // ChangeCipherSpec usually follows other handshake records. The walk goes from record header to
  // record header, and these stay readable when the body is encrypted.
  size_t pos = 0;
  while (pos + 13 <= p.size()) {
    if (static_cast<uint8_t>(p[pos]) == type) return true;
    // The record header is 13 bytes, with the body length in bytes 11 and 12, high byte first. A
    // ChangeCipherSpec has a body of 1, so its length bytes 0 and 1 move `pos` on by 14. The casts
    // keep bytes above 127 from turning negative. `pos` grows by at least 13 a turn, and a length
    // that points past the end finishes the loop.
    pos += 13 + (static_cast<uint8_t>(p[pos + 11]) << 8 | static_cast<uint8_t>(p[pos + 12]));
  }
  return false;
}

// Byte 13 is the first one after the record header and holds the handshake message type, 1 for
// ClientHello. The size test must come first, as it guards that index. Only the first record of
// the datagram is looked at.
bool IsClientHello(const std::string& p) { return p.size() > 13 && p[0] == 22 && p[13] == 1; }

// Loses the first datagram that carries a ChangeCipherSpec: the sender's Finished flight.
std::function<bool(int, const std::string&)> LoseFinishedFlight() {
  // The flag is shared because std::function copies its closure, here into the LossCase and again
  // into the ICE end. With a plain bool each copy would have its own flag. It is not reset, so one
  // call of this function gives a filter for a single loss.
  auto done = std::make_shared<bool>(false);
  return [done](int, const std::string& p) {
    // Once the loss has happened everything passes, including the retransmitted flight with its
    // own ChangeCipherSpec. Without that the handshake could not finish.
    if (*done || !HasRecordOfType(p, 20)) return false;
    *done = true;
    return true;
  };
}

// The default first byte, 0x80 (128), is RTP version 2 with no padding, extension or CSRCs.
// Passing another `first` moves the packet into another demultiplexing range while the rest stays
// the same. `size` must be at least 2, since two bytes are written by index.
std::string RtpPacket(size_t size, uint8_t first = 0x80) {
  std::string p(size, '\x11');
  p[0] = static_cast<char>(first);
  p[1] = 96;
  return p;
}

class DtlsTransportTest : public ::testing::Test {
 protected:
  DtlsTransportTest() { Make(); }

  // Builds a fresh pair, so a test can run several cases or use other suites than the pair from
  // the constructor. Whatever was set on the previous peers is gone, and pointers to them no
  // longer hold.
  void Make(std::vector<int> a_suites = DtlsTransport::DefaultSrtpCryptoSuites(),
            std::vector<int> b_suites = DtlsTransport::DefaultSrtpCryptoSuites()) {
    // The old peers go first, b before a, the same order in which the fixture's own destruction
    // drops them.
    b_.reset();
    a_.reset();
    a_ = std::make_unique<Peer>("a", &thread_, std::move(a_suites));
    b_ = std::make_unique<Peer>("b", &thread_, std::move(b_suites));
    LinkedFakeIceTransport::Link(&a_->ice, &b_->ice);
  }

  // Certificates, roles (a is `a_role`) and each side's fingerprint of the other.
  void Configure(rtc::SSLRole a_role = SSL_CLIENT) {
    // These ASSERTs return from this helper, not from the test that called it. The tests call this
    // while ICE is still unwritable, so nothing starts here and the handshake begins with
    // SetWritable().
    ASSERT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
    ASSERT_TRUE(b_->dtls->SetLocalCertificate(b_->certificate));
    ASSERT_TRUE(a_->dtls->SetDtlsRole(a_role));
    ASSERT_TRUE(b_->dtls->SetDtlsRole(a_role == SSL_CLIENT ? SSL_SERVER : SSL_CLIENT));
    SetFingerprint(a_.get(), *b_->fingerprint);
    SetFingerprint(b_.get(), *a_->fingerprint);
  }
  static void SetFingerprint(Peer* peer, const rtc::SSLFingerprint& fp) {
    // Expects the fingerprint to be accepted. Tests of refused fingerprints call
    // SetRemoteFingerprint() themselves to look at its result.
    ASSERT_TRUE(peer->dtls->SetRemoteFingerprint(fp.algorithm, fp.digest.cdata(), fp.digest.size()));
  }

  void SetWritable() {
    a_->ice.SetWritable(true);
    b_->ice.SetWritable(true);
  }

  // Runs the thread until `done` or `timeout_ms` of real time (also under a fake engine clock).
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
    const int64_t end = rtc::SystemTimeMillis() + timeout_ms;
    for (;;) {
      // Checked before the deadline and before messages are processed, so a condition that already
      // holds returns at once. With a predicate that is constantly false the call just runs the
      // thread for `timeout_ms`, which is how the tests show that something does not happen.
      if (done()) return true;
      if (rtc::SystemTimeMillis() >= end) return false;
      // A fake clock does not move by itself, so the queue is polled without a wait. The
      // half-millisecond sleep keeps the loop from spinning while real time runs towards the
      // deadline.
      if (rtc::GetClockForTesting()) {
        thread_.ProcessMessages(0);
        usleep(500);
      } else {
        thread_.ProcessMessages(5);
      }
    }
  }
  bool BothConnected() { return a_->connected() && b_->connected(); }
  // True on success and also as soon as one side has ended, so a failed handshake does not use up
  // the whole time-out. Callers still have to check BothConnected() to know which it was.
  bool Settled() { return BothConnected() || a_->ended() || b_->ended(); }

  bool ConnectAll(rtc::SSLRole a_role = SSL_CLIENT) {
    Configure(a_role);
    SetWritable();
    return RunUntil([&] { return Settled(); }) && BothConnected();
  }

  void ExpectSameKeys(size_t len) {
    // Both buffers start as zeros. If the export reported success without writing, the two would
    // still be equal, and the comparison with a zero vector below catches that. `len` must not be
    // 0, or that last check would compare two empty vectors and fail.
    std::vector<uint8_t> ka(len), kb(len);
    ASSERT_TRUE(a_->dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, ka.data(), len));
    ASSERT_TRUE(b_->dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, kb.data(), len));
    EXPECT_EQ(ka, kb);
    EXPECT_NE(std::vector<uint8_t>(len, 0), ka);
  }

  // Declared before the peers, which were given its address, so that it is destroyed after them.
  rtc::AutoThread thread_;
  std::unique_ptr<Peer> a_, b_;
};

// One negotiation: what each side offers, most preferred first, the profile both must end up with,
// and the role of a. b takes the opposite role.
struct SuiteCase {
  std::vector<int> a_suites;
  std::vector<int> b_suites;
  int expected_suite;  // kSrtpInvalidCryptoSuite: none negotiated.
  rtc::SSLRole a_role;
};

class DtlsTransportSuiteTest : public DtlsTransportTest, public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(DtlsTransportSuiteTest, HandshakeAgreesOnSuiteKeysAndCertificates) {
  const SuiteCase c = GetParam();
  // Replaces the default pair from the fixture's constructor, because the suites can be given only
  // when a transport is constructed.
  Make(c.a_suites, c.b_suites);
  ASSERT_TRUE(ConnectAll(c.a_role));
  for (Peer* p : {a_.get(), b_.get()}) {
    EXPECT_TRUE(p->dtls->writable());
    // The whole history is compared, so a repeated CONNECTING or a detour through another state
    // fails the test even if the end state is right.
    EXPECT_EQ((std::vector<DtlsTransportState>{DTLS_TRANSPORT_CONNECTING, DTLS_TRANSPORT_CONNECTED}), p->states);
    int version = 0;
    ASSERT_TRUE(p->dtls->GetSslVersionBytes(&version));
    EXPECT_EQ(0xFEFD, version);
    // Starts as the invalid value. Where no profile is expected the getter must return false and
    // `suite` must still be invalid afterwards, so a stray write to the output is noticed too.
    int suite = rtc::kSrtpInvalidCryptoSuite;
    EXPECT_EQ(c.expected_suite != rtc::kSrtpInvalidCryptoSuite, p->dtls->GetSrtpCryptoSuite(&suite));
    EXPECT_EQ(c.expected_suite, suite);
  }
  rtc::SSLRole role;
  ASSERT_TRUE(a_->dtls->GetDtlsRole(&role));
  EXPECT_EQ(c.a_role, role);
  int cipher_a = 0, cipher_b = 0;
  ASSERT_TRUE(a_->dtls->GetSslCipherSuite(&cipher_a));
  ASSERT_TRUE(b_->dtls->GetSslCipherSuite(&cipher_b));
  EXPECT_EQ(cipher_a, cipher_b);
  // The cipher has to suit the key type of the certificates, which Peer creates as ECDSA.
  EXPECT_TRUE(rtc::SSLStreamAdapter::IsAcceptableCipher(cipher_a, rtc::KT_ECDSA));
  // Each side sees the other's certificate, the one the fingerprint named.
  std::unique_ptr<rtc::SSLCertChain> chain = a_->dtls->GetRemoteSSLCertChain();
  ASSERT_TRUE(chain);
  // Entry 0 is the peer's own certificate. It is hashed again here, so the match does not rest on
  // the transport's own fingerprint check.
  EXPECT_EQ(*b_->fingerprint, *rtc::SSLFingerprint::Create(rtc::DIGEST_SHA_256, chain->Get(0)));
  // 2 * (key + salt) of the suite, or any length when none was negotiated.
  int key = 16, salt = 14;
  // For AES-256-GCM the key is 32 bytes and the salt 12, which gives 2 * 44 = 88 bytes to export.
  // Without a profile the preset 16 and 14 stay and give 60: the exporter has to work for a
  // connection that carries no SRTP too.
  if (c.expected_suite != rtc::kSrtpInvalidCryptoSuite) {
    ASSERT_TRUE(rtc::GetSrtpKeyAndSaltLengths(c.expected_suite, &key, &salt));
  }
  ExpectSameKeys(2 * (key + salt));
}

// Both roles of a appear, because the client makes the offer and the server picks from it. In the
// fourth case a is the server and prefers a profile that b does not offer, so the one they share
// is chosen.
INSTANTIATE_TEST_SUITE_P(
    Suites, DtlsTransportSuiteTest,
    ::testing::Values(
        // Defaults on both sides: the client's first choice.
        SuiteCase{DtlsTransport::DefaultSrtpCryptoSuites(), DtlsTransport::DefaultSrtpCryptoSuites(),
                  rtc::kSrtpAeadAes256Gcm, SSL_CLIENT},
        SuiteCase{DtlsTransport::DefaultSrtpCryptoSuites(), DtlsTransport::DefaultSrtpCryptoSuites(),
                  rtc::kSrtpAeadAes256Gcm, SSL_SERVER},
        SuiteCase{{rtc::kSrtpAes128CmSha1_80}, DtlsTransport::DefaultSrtpCryptoSuites(), rtc::kSrtpAes128CmSha1_80,
                  SSL_CLIENT},
        SuiteCase{{rtc::kSrtpAes128CmSha1_32, rtc::kSrtpAeadAes128Gcm}, {rtc::kSrtpAeadAes128Gcm},
                  rtc::kSrtpAeadAes128Gcm, SSL_SERVER},
        // A suite the DTLS library lacks (9, SM4-GCM) is left out; the rest is offered.
        SuiteCase{{9, rtc::kSrtpAes128CmSha1_80}, {9, rtc::kSrtpAes128CmSha1_80}, rtc::kSrtpAes128CmSha1_80,
                  SSL_CLIENT},
        // No common profile: DTLS still connects (data channels need no SRTP), without a suite.
        SuiteCase{{rtc::kSrtpAeadAes128Gcm}, {rtc::kSrtpAes128CmSha1_80}, rtc::kSrtpInvalidCryptoSuite, SSL_CLIENT},
        SuiteCase{{}, {}, rtc::kSrtpInvalidCryptoSuite, SSL_SERVER}));

TEST_F(DtlsTransportTest, ApplicationDataAndSrtpBothWays) {
  ASSERT_TRUE(ConnectAll());
  // The handshake's own records went down as DTLS traffic.
  ASSERT_FALSE(a_->ice.sent_types.empty());
  // Checked before the first SendPacket(), while the list holds nothing but what the handshake
  // sent.
  for (int type : a_->ice.sent_types) EXPECT_EQ(rtc::TrafficStatistics::kDtls, type);
  rtc::PacketOptions options;
  const std::string small = "sctp-ish packet";
  // Exactly the largest size accepted. SendErrors sends one byte more and gets EMSGSIZE.
  const std::string big(DtlsTransport::kMaxDtlsPacketLen, 'x');
  options.traffic_type = rtc::TrafficStatistics::kSctp;
  // The result is the number of plaintext bytes given, although the encrypted record on ICE is
  // longer.
  EXPECT_EQ(static_cast<int>(small.size()), a_->dtls->SendPacket(small.data(), small.size(), options, 0));
  EXPECT_EQ(rtc::TrafficStatistics::kSctp, a_->ice.sent_types.back());
  // Application data of a sender that named no type counts as DTLS.
  EXPECT_EQ(static_cast<int>(big.size()), b_->dtls->SendPacket(big.data(), big.size(), rtc::PacketOptions(), 0));
  EXPECT_EQ(rtc::TrafficStatistics::kDtls, b_->ice.sent_types.back());
  const std::string rtp = RtpPacket(200);
  const std::string rtcp = RtpPacket(60, 0x81);
  options.traffic_type = rtc::TrafficStatistics::kAudioRtp;
  EXPECT_EQ(200, a_->dtls->SendPacket(rtp.data(), rtp.size(), options, rtc::PF_SRTP_BYPASS));
  EXPECT_EQ(rtc::TrafficStatistics::kAudioRtp, a_->ice.sent_types.back());
  options.traffic_type = rtc::TrafficStatistics::kRtcp;
  EXPECT_EQ(60, b_->dtls->SendPacket(rtcp.data(), rtcp.size(), options, rtc::PF_SRTP_BYPASS));
  // SRTP leaves unchanged: the bytes on ICE are the bytes given.
  EXPECT_EQ(rtp, a_->ice.sent.back());
  // Waits for both packets on each side. The order checked below is the order of sending:
  // application data first, then SRTP or RTCP.
  ASSERT_TRUE(RunUntil([&] { return b_->received.size() == 2 && a_->received.size() == 2; }));
  EXPECT_EQ(small, b_->received[0].data);
  EXPECT_EQ(0, b_->received[0].flags);
  EXPECT_EQ(rtp, b_->received[1].data);
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, b_->received[1].flags);
  EXPECT_EQ(big, a_->received[0].data);
  EXPECT_EQ(rtcp, a_->received[1].data);
  EXPECT_EQ(rtc::PF_SRTP_BYPASS, a_->received[1].flags);
  // Application data is encrypted on the wire.
  EXPECT_EQ(std::string::npos, a_->ice.sent[a_->ice.sent.size() - 2].find(small));
}

TEST_F(DtlsTransportTest, SendErrors) {
  const rtc::PacketOptions options;
  const std::string rtp = RtpPacket(100);
  Configure();
  // Before the handshake nothing goes out, SRTP included.
  EXPECT_EQ(-1, a_->dtls->SendPacket("data", 4, options, 0));
  EXPECT_EQ(ENOTCONN, a_->dtls->GetError());
  EXPECT_EQ(-1, a_->dtls->SendPacket(rtp.data(), rtp.size(), options, rtc::PF_SRTP_BYPASS));
  EXPECT_EQ(ENOTCONN, a_->dtls->GetError());
  SetWritable();
  ASSERT_TRUE(RunUntil([&] { return Settled(); }));
  ASSERT_TRUE(BothConnected());
  struct Case {
    std::string packet;
    int flags;
    int error;
  } cases[] = {
      {std::string(DtlsTransport::kMaxDtlsPacketLen + 1, 'x'), 0, EMSGSIZE},
      {"not rtp at all", rtc::PF_SRTP_BYPASS, EINVAL},       // First byte 'n' (110).
      {RtpPacket(100, 0xC0), rtc::PF_SRTP_BYPASS, EINVAL},    // 192: outside RTP's range.
      {RtpPacket(11), rtc::PF_SRTP_BYPASS, EINVAL},           // Shorter than an RTP header.
      {std::string(1, '\x16'), rtc::PF_SRTP_BYPASS, EINVAL},  // A DTLS byte may not bypass DTLS.
  };
  // A refused packet must not reach ICE in any form, so the count of sent packets has to be the
  // same after the loop. The state check after it shows that a refused send does not harm the
  // association.
  const size_t sent_before = a_->ice.sent.size();
  for (const Case& c : cases) {
    EXPECT_EQ(-1, a_->dtls->SendPacket(c.packet.data(), c.packet.size(), options, c.flags)) << c.packet.size();
    EXPECT_EQ(c.error, a_->dtls->GetError()) << c.packet.size();
  }
  EXPECT_EQ(sent_before, a_->ice.sent.size());
  EXPECT_TRUE(a_->connected());
}

TEST_F(DtlsTransportTest, IncomingPacketsAreDemultiplexedByFirstByte) {
  ASSERT_TRUE(ConnectAll());
  // The values sit on both sides of the range borders: 19 and 20, 63 and 64, 127 and 128, 191 and
  // 192. Size 11 is one byte less than the smallest RTP header. When a range changes, its two
  // neighbours here have to change with it.
  struct Case {
    uint8_t first;
    size_t size;
    bool delivered;
  } cases[] = {
      {0, 20, false},     // STUN: ICE's, never ours.
      {3, 20, false},     //
      {19, 20, false},    // Unassigned.
      {20, 20, false},    // DTLS range: garbage records are dropped by DTLS.
      {23, 40, false},    //
      {63, 20, false},    //
      {64, 20, false},    // TURN channel range.
      {127, 20, false},   //
      {128, 20, true},    // RTP/RTCP.
      {191, 20, true},    //
      {128, 11, false},   // Too short for RTP.
      {192, 20, false},   //
      {255, 20, false},   //
  };
  for (const Case& c : cases) {
    std::string packet = RtpPacket(c.size, c.first);
    b_->received.clear();
    b_->ice.Receive(packet);
    // Runs the full 20 ms even when a packet is expected, so that a late or second delivery would
    // show up in the count.
    RunUntil([] { return false; }, 20);
    ASSERT_EQ(c.delivered ? 1u : 0u, b_->received.size()) << int(c.first);
    if (c.delivered) {
      EXPECT_EQ(packet, b_->received[0].data);
      EXPECT_EQ(rtc::PF_SRTP_BYPASS, b_->received[0].flags);
    }
  }
  // None of it broke the association.
  EXPECT_TRUE(BothConnected());
  // The state alone could look fine while decryption no longer works, so one real message has to
  // get through after the garbage.
  b_->received.clear();
  ASSERT_EQ(5, a_->dtls->SendPacket("still", 5, rtc::PacketOptions(), 0));
  ASSERT_TRUE(RunUntil([&] { return !b_->received.empty(); }));
  EXPECT_EQ("still", b_->received[0].data);
}

TEST_F(DtlsTransportTest, SrtpBeforeTheHandshakeIsDropped) {
  Configure();
  // b has its certificate, role and fingerprint but no handshake yet. Unlike early DTLS packets,
  // SRTP is not kept for later: the last check finds nothing delivered after the connection is up
  // either.
  b_->ice.Receive(RtpPacket(100));
  RunUntil([] { return false; }, 20);
  EXPECT_TRUE(b_->received.empty());
  SetWritable();
  ASSERT_TRUE(RunUntil([&] { return Settled(); }));
  EXPECT_TRUE(BothConnected());
  EXPECT_TRUE(b_->received.empty());
}

// Names the side that is given an altered digest of the other's certificate. That side has to
// refuse, whatever its role.
struct WrongFingerprintCase {
  bool a_expects_wrong;
  bool b_expects_wrong;
  rtc::SSLRole a_role;
};

class DtlsTransportWrongFingerprintTest : public DtlsTransportTest,
                                          public ::testing::WithParamInterface<WrongFingerprintCase> {};

TEST_P(DtlsTransportWrongFingerprintTest, FailsAndExportsNothing) {
  const WrongFingerprintCase c = GetParam();
  ASSERT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
  ASSERT_TRUE(b_->dtls->SetLocalCertificate(b_->certificate));
  ASSERT_TRUE(a_->dtls->SetDtlsRole(c.a_role));
  ASSERT_TRUE(b_->dtls->SetDtlsRole(c.a_role == SSL_CLIENT ? SSL_SERVER : SSL_CLIENT));
  rtc::SSLFingerprint for_a = *b_->fingerprint, for_b = *a_->fingerprint;
  // One bit is flipped in a copy, so algorithm and length stay valid and SetRemoteFingerprint()
  // accepts it. The mismatch comes out in the handshake, when the peer's certificate arrives.
  if (c.a_expects_wrong) for_a.digest.MutableData()[5] ^= 0x40;
  if (c.b_expects_wrong) for_b.digest.MutableData()[5] ^= 0x40;
  SetFingerprint(a_.get(), for_a);
  SetFingerprint(b_.get(), for_b);
  SetWritable();
  Peer* refusing = c.a_expects_wrong ? a_.get() : b_.get();
  ASSERT_TRUE(RunUntil([&] { return refusing->ended(); }));
  // Gives the other side time to react to the refusal, or to connect wrongly. Its exact state is
  // left open; the loop below asks that it is not connected, not writable and exports no keys.
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(DTLS_TRANSPORT_FAILED, refusing->dtls->dtls_state());
  for (Peer* p : {a_.get(), b_.get()}) {
    EXPECT_FALSE(p->connected());
    EXPECT_FALSE(p->dtls->writable());
    uint8_t key[60];
    EXPECT_FALSE(p->dtls->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, key, sizeof(key)));
    EXPECT_FALSE(p->dtls->GetRemoteSSLCertChain());
    EXPECT_EQ(-1, p->dtls->SendPacket("x", 1, rtc::PacketOptions(), 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsTransportWrongFingerprintTest,
                         ::testing::Values(WrongFingerprintCase{true, false, SSL_CLIENT},
                                           WrongFingerprintCase{false, true, SSL_CLIENT},
                                           WrongFingerprintCase{true, false, SSL_SERVER},
                                           WrongFingerprintCase{false, true, SSL_SERVER},
                                           WrongFingerprintCase{true, true, SSL_CLIENT}));

TEST_F(DtlsTransportTest, UnusableFingerprintsAreRefusedAndChangeNothing) {
  ASSERT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
  ASSERT_TRUE(a_->dtls->SetDtlsRole(SSL_CLIENT));
  // Certificate, role and writable ICE are in place, so the fingerprint is the last thing missing.
  // One accepted by mistake would start the handshake at once and show in the state and the sent
  // packets.
  a_->ice.SetWritable(true);
  // 64 bytes, as long as the longest digest among the algorithms tried, so none of the lengths
  // below reads past the end.
  const std::vector<uint8_t> digest(64, 0xAB);
  struct Case {
    std::string alg;
    size_t len;
  } cases[] = {
      {"sha-3", 32}, {"md5", 16}, {"", 0}, {"", 32}, {"SHA-256 ", 32}, {rtc::DIGEST_SHA_256, 31},
      {rtc::DIGEST_SHA_256, 33}, {rtc::DIGEST_SHA_256, 0}, {rtc::DIGEST_SHA_1, 32}, {rtc::DIGEST_SHA_512, 32},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(a_->dtls->SetRemoteFingerprint(c.alg, digest.data(), c.len)) << c.alg << " " << c.len;
  }
  EXPECT_FALSE(a_->dtls->SetRemoteFingerprint(rtc::DIGEST_SHA_256, nullptr, 32));
  EXPECT_EQ(DTLS_TRANSPORT_NEW, a_->dtls->dtls_state());
  EXPECT_TRUE(a_->ice.sent.empty());
  // Other digests of the right length are fine.
  EXPECT_TRUE(a_->dtls->SetRemoteFingerprint(rtc::DIGEST_SHA_1, digest.data(), 20));
  // A valid SHA-1 digest starts the handshake within the setter. That it does not belong to b's
  // certificate does not matter yet, since no certificate has arrived.
  EXPECT_EQ(DTLS_TRANSPORT_CONNECTING, a_->dtls->dtls_state());
}

TEST_F(DtlsTransportTest, ChangedFingerprintAfterTheHandshake) {
  ASSERT_TRUE(ConnectAll());
  // The same one again is a no-op.
  SetFingerprint(a_.get(), *b_->fingerprint);
  EXPECT_TRUE(a_->connected());
  // A different one no longer matches the peer's certificate: the transport fails.
  rtc::SSLFingerprint other = *b_->fingerprint;
  other.digest.MutableData()[0] ^= 1;
  // The digest is well formed, and false here means that it does not match the certificate already
  // received. The keys of the running connection are no longer vouched for, so it must stop
  // sending as well as report the failure.
  EXPECT_FALSE(a_->dtls->SetRemoteFingerprint(other.algorithm, other.digest.cdata(), other.digest.size()));
  EXPECT_EQ(DTLS_TRANSPORT_FAILED, a_->dtls->dtls_state());
  EXPECT_FALSE(a_->dtls->writable());
  EXPECT_EQ(false, a_->writable_signals.back());
  EXPECT_EQ(-1, a_->dtls->SendPacket("x", 1, rtc::PacketOptions(), 0));
}

TEST_F(DtlsTransportTest, MaxProtocolVersionReachesTheClientHello) {
  // client_version follows the record header (13 bytes) and the DTLS handshake header (12 bytes).
  for (auto [version, wire] : {std::pair{rtc::SSL_PROTOCOL_DTLS_10, 0xFEFF}, {rtc::SSL_PROTOCOL_DTLS_12, 0xFEFD}}) {
    Make();
    // Has to come before ICE becomes writable, because the version is fixed once the handshake has
    // started.
    ASSERT_TRUE(a_->dtls->SetSslMaxProtocolVersion(version));
    Configure(SSL_CLIENT);
    a_->ice.SetWritable(true);
    // The ClientHello is sent within SetWritable(), so it can be read without running the thread.
    ASSERT_FALSE(a_->ice.sent.empty());
    const std::string& hello = a_->ice.sent[0];
    ASSERT_TRUE(IsClientHello(hello));
    ASSERT_GT(hello.size(), 27u);
    // The version stands at offset 13 + 12 = 25, high byte first. DTLS counts versions downwards,
    // so 1.0 is 0xFEFF and the newer 1.2 is 0xFEFD.
    EXPECT_EQ(wire, static_cast<uint8_t>(hello[25]) << 8 | static_cast<uint8_t>(hello[26]));
  }
}

TEST_F(DtlsTransportTest, SettersAfterTheHandshakeStarted) {
  rtc::SSLRole role;
  EXPECT_FALSE(a_->dtls->GetDtlsRole(&role));
  // A null certificate is refused and leaves DTLS off, which would otherwise block every packet
  // until a handshake.
  EXPECT_FALSE(a_->dtls->SetLocalCertificate(nullptr));
  EXPECT_FALSE(a_->dtls->IsDtlsActive());
  EXPECT_FALSE(a_->dtls->SetSslMaxProtocolVersion(rtc::SSL_PROTOCOL_TLS_10));
  EXPECT_TRUE(a_->dtls->SetSslMaxProtocolVersion(rtc::SSL_PROTOCOL_DTLS_12));
  ASSERT_TRUE(ConnectAll());
  EXPECT_TRUE(a_->dtls->IsDtlsActive());
  // Repeating the value in use succeeds and a different one fails, so applying the same
  // description twice does no harm. The certificate below follows the same rule, and the refused
  // one must not replace the first.
  EXPECT_TRUE(a_->dtls->SetDtlsRole(SSL_CLIENT));
  EXPECT_FALSE(a_->dtls->SetDtlsRole(SSL_SERVER));
  ASSERT_TRUE(a_->dtls->GetDtlsRole(&role));
  EXPECT_EQ(SSL_CLIENT, role);
  EXPECT_FALSE(a_->dtls->SetSslMaxProtocolVersion(rtc::SSL_PROTOCOL_DTLS_10));
  EXPECT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
  EXPECT_FALSE(a_->dtls->SetLocalCertificate(b_->certificate));
  EXPECT_EQ(a_->certificate, a_->dtls->GetLocalCertificate());
  EXPECT_TRUE(BothConnected());
}

// The handshake waits for all of: certificate, role, fingerprint, writable ICE. The client's first flight,
// when it comes before the server can start, is kept and used (the client never has to resend it: its
// retransmission timer is far longer than the test).
TEST_F(DtlsTransportTest, ServerKeepsTheClientsFirstFlightUntilItCanStart) {
  struct Case {
    const char* what_comes_last;
    bool late_writable;
    bool late_fingerprint;
    bool late_role;
  } cases[] = {
      {"ICE writable", true, false, false},
      {"fingerprint", false, true, false},
      {"role", false, false, true},
      {"all three", true, true, true},
  };
  for (const Case& c : cases) {
    Make();
    Peer* client = a_.get();
    Peer* server = b_.get();
    // A resend would hide a first flight that the server had thrown away. With 60 seconds the
    // handshake can finish in time only if the server uses the packet it kept.
    client->dtls->SetInitialRetransmissionTimeoutForTesting(60000);
    ASSERT_TRUE(client->dtls->SetLocalCertificate(client->certificate));
    ASSERT_TRUE(server->dtls->SetLocalCertificate(server->certificate));
    ASSERT_TRUE(client->dtls->SetDtlsRole(SSL_CLIENT));
    SetFingerprint(client, *server->fingerprint);
    if (!c.late_role) {
      ASSERT_TRUE(server->dtls->SetDtlsRole(SSL_SERVER));
    }
    if (!c.late_fingerprint) SetFingerprint(server, *client->fingerprint);
    // Only the client's ICE is writable; the server can receive but not send, as when its checks lag.
    client->ice.SetWritable(true);
    if (!c.late_writable) server->ice.SetWritable(true);
    ASSERT_TRUE(RunUntil([&] { return server->dtls->early_dtls_packets_for_testing() > 0; })) << c.what_comes_last;
    EXPECT_EQ(DTLS_TRANSPORT_NEW, server->dtls->dtls_state()) << c.what_comes_last;
    // Marks what was sent before the server could start. Packets after this index must be later
    // flights, not another ClientHello.
    const size_t client_sent = client->ice.sent.size();
    if (c.late_role) {
      ASSERT_TRUE(server->dtls->SetDtlsRole(SSL_SERVER));
    }
    if (c.late_fingerprint) SetFingerprint(server, *client->fingerprint);
    // In the cases where only the role or the fingerprint is late, ICE is writable already and the
    // setter above starts the handshake. With all three late it is this call that does.
    server->ice.SetWritable(true);
    ASSERT_TRUE(RunUntil([&] { return Settled(); }, 2000)) << c.what_comes_last;
    EXPECT_TRUE(BothConnected()) << c.what_comes_last;
    EXPECT_EQ(0u, server->dtls->early_dtls_packets_for_testing());
    // The client went on with its second flight and never had to resend its ClientHello.
    for (size_t i = client_sent; i < client->ice.sent.size(); ++i) {
      EXPECT_FALSE(IsClientHello(client->ice.sent[i])) << c.what_comes_last;
    }
    // 88 bytes are two sides of 32 + 12 for AES-256-GCM, the profile that the defaults on both
    // sides agree on.
    ExpectSameKeys(88);
  }
}

TEST_F(DtlsTransportTest, EarlyPacketsAreBoundedAndAClientDropsThem) {
  // Everything is set except a writable ICE, so the handshake cannot start and incoming handshake
  // records have to be kept or dropped.
  ASSERT_TRUE(a_->dtls->SetLocalCertificate(a_->certificate));
  ASSERT_TRUE(a_->dtls->SetDtlsRole(SSL_CLIENT));
  SetFingerprint(a_.get(), *b_->fingerprint);
  // A handshake-looking flood, then records of other types: only handshake records are kept, and only so many.
  std::string record(100, '\0');
  record[0] = 22;
  for (int i = 0; i < 40; ++i) a_->ice.Receive(record);
  record[0] = 23;
  for (int i = 0; i < 5; ++i) a_->ice.Receive(record);
  a_->ice.Receive(std::string(DtlsTransport::kMaxEarlyDtlsBytes + 1, '\x16'));
  RunUntil([] { return false; }, 30);
  // 16 of the 40 handshake records stay. The records of type 23 and the oversized packet add
  // nothing to that.
  EXPECT_EQ(DtlsTransport::kMaxEarlyDtlsPackets, a_->dtls->early_dtls_packets_for_testing());
  EXPECT_TRUE(a_->received.empty());
  // As client it starts fresh: what it kept is dropped, not fed to its handshake.
  a_->ice.SetWritable(true);
  EXPECT_EQ(0u, a_->dtls->early_dtls_packets_for_testing());
  EXPECT_EQ(DTLS_TRANSPORT_CONNECTING, a_->dtls->dtls_state());
}

// The number passed to a filter counts the outgoing packets of that side from 1; the string is the
// datagram. Returning true from a drop filter loses the packet, from a hold filter delays it
// behind later ones. A null filter lets everything through.
struct LossCase {
  const char* name;
  std::function<bool(int, const std::string&)> client_drop;
  std::function<bool(int, const std::string&)> server_drop;
  std::function<bool(int, const std::string&)> client_hold;
  std::function<bool(int, const std::string&)> server_hold;
};

class DtlsTransportLossTest : public DtlsTransportTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(DtlsTransportLossTest, HandshakeCompletesDespiteLossAndReordering) {
  const LossCase& c = GetParam();
  // Set before ICE becomes writable, because the client's first flight leaves at that moment and
  // has to meet the filter.
  a_->ice.drop_outgoing = c.client_drop;
  b_->ice.drop_outgoing = c.server_drop;
  a_->ice.hold_outgoing = c.client_hold;
  b_->ice.hold_outgoing = c.server_hold;
  Configure(SSL_CLIENT);
  SetWritable();
  // Longer than the default limit, since a lost flight costs a retransmission time-out and some
  // cases lose several.
  ASSERT_TRUE(RunUntil([&] { return Settled(); }, 5000)) << c.name;
  ASSERT_TRUE(BothConnected()) << c.name;
  ExpectSameKeys(88);
  // Data flows after the lossy handshake (nothing is lost from here on).
  a_->ice.drop_outgoing = nullptr;
  b_->ice.drop_outgoing = nullptr;
  a_->ice.hold_outgoing = nullptr;
  b_->ice.hold_outgoing = nullptr;
  ASSERT_EQ(4, a_->dtls->SendPacket("ping", 4, rtc::PacketOptions(), 0));
  ASSERT_TRUE(RunUntil([&] { return !b_->received.empty(); })) << c.name;
  EXPECT_EQ("ping", b_->received.back().data);
}

// In the "every other packet" case the client loses its packets 1, 3 and 5 and the server its 2
// and 4. From packet 6 on everything arrives, so the losses are bounded and the handshake can
// finish.
INSTANTIATE_TEST_SUITE_P(
    Losses, DtlsTransportLossTest,
    ::testing::Values(
        LossCase{"first ClientHello lost", [](int i, const std::string&) { return i == 1; }, nullptr, nullptr,
                 nullptr},
        LossCase{"server's first flight lost", nullptr, [](int i, const std::string&) { return i <= 2; }, nullptr,
                 nullptr},
        LossCase{"client's Finished flight lost", LoseFinishedFlight(), nullptr, nullptr, nullptr},
        LossCase{"server's Finished flight lost", nullptr, LoseFinishedFlight(), nullptr, nullptr},
        LossCase{"every other packet lost", [](int i, const std::string&) { return i % 2 == 1 && i < 6; },
                 [](int i, const std::string&) { return i % 2 == 0 && i < 6; }, nullptr, nullptr},
        LossCase{"client packets reordered", nullptr, nullptr,
                 [](int i, const std::string&) { return i == 1 || i == 3; }, nullptr},
        LossCase{"server packets reordered", nullptr, nullptr, nullptr,
                 [](int i, const std::string&) { return i == 1 || i == 3; }}));

TEST_F(DtlsTransportTest, RetransmissionRunsOnTheEngineClock) {
  rtc::ScopedFakeClock clock;
  a_->ice.drop_outgoing = [](int i, const std::string&) { return i == 1; };
  Configure(SSL_CLIENT);
  SetWritable();
  // However long real time runs, the lost ClientHello is not resent before engine time passes 50 ms.
  RunUntil([] { return false; }, 120);
  // `sent` also counts packets that the filter dropped: 1 is the lost ClientHello, 2 means that it
  // was sent again.
  EXPECT_EQ(1u, a_->ice.sent.size());
  clock.AdvanceTimeMs(40);
  EXPECT_EQ(1u, a_->ice.sent.size());
  // Engine time is now at 40 + 20 = 60 ms, past the 50 ms that Peer sets. The resend is expected
  // straight after the clock moves, with no RunUntil() in between.
  clock.AdvanceTimeMs(20);
  EXPECT_EQ(2u, a_->ice.sent.size());
  ASSERT_TRUE(RunUntil([&] { return Settled(); }));
  EXPECT_TRUE(BothConnected());
}

// Left to itself, the client resends a lost ClientHello after twice the round trip its ICE measured (50 ms at
// least), or after a second while ICE has measured none; over a TCP pair not before a second either.
// OpenSSL also waits for its own wall-clock timer: real time runs past the short time-outs first, and the long
// ones are only seen not to fire early.
TEST_F(DtlsTransportTest, FirstRetransmissionFollowsTheIceRoundTrip) {
  struct Case {
    std::optional<int> rtt_ms;
    const char* protocol;
    // Twice the round trip, held within the bounds: 1 ms gives 2 and is raised to 50, 60 gives
    // 120, 400 gives 800. With no measure, and in both TCP cases, it is 1000.
    int resent_after_ms;
  } cases[] = {{std::nullopt, "udp", 1000}, {1, "udp", 50}, {60, "udp", 120},
               {400, "udp", 800},           {1, "tcp", 1000}, {60, "tcp", 1000}};
  for (const Case& c : cases) {
    const std::string what = (c.rtt_ms ? std::to_string(*c.rtt_ms) + " ms round trip" : "no round trip") +
                             " over " + c.protocol;
    rtc::ScopedFakeClock clock;
    Make();
    // Takes back the fixed 50 ms from Peer's constructor, which would otherwise win over the
    // measure.
    a_->dtls->SetInitialRetransmissionTimeoutForTesting(std::nullopt);
    a_->ice.SetRttEstimate(c.rtt_ms);
    a_->ice.SetSelectedProtocol(c.protocol);
    a_->ice.drop_outgoing = [](int i, const std::string&) { return i == 1; };
    Configure(SSL_CLIENT);
    SetWritable();
    RunUntil([] { return false; }, 150);
    ASSERT_EQ(1u, a_->ice.sent.size()) << what;
    // Holds for 800 and 1000. For 120 the checks below are at 110 ms, where nothing may be resent
    // yet, and at 130 ms, where it must have been; for 50 they are at 40 and 60 ms.
    if (c.resent_after_ms > 140) {
      clock.AdvanceTimeMs(140);
      EXPECT_EQ(1u, a_->ice.sent.size()) << what;
      continue;
    }
    clock.AdvanceTimeMs(c.resent_after_ms - 10);
    EXPECT_EQ(1u, a_->ice.sent.size()) << what;
    clock.AdvanceTimeMs(20);
    EXPECT_EQ(2u, a_->ice.sent.size()) << what;
    ASSERT_TRUE(RunUntil([&] { return Settled(); })) << what;
    EXPECT_TRUE(BothConnected()) << what;
  }
}

TEST_F(DtlsTransportTest, IceGapDuringTheHandshake) {
  Configure(SSL_CLIENT);
  // The client's ICE works, the server's drops out right after the ClientHello arrived and comes back.
  a_->ice.SetWritable(true);
  b_->ice.SetWritable(true);
  b_->ice.SetWritable(false);
  RunUntil([] { return false; }, 80);
  // The short time as writable was enough for b to start its handshake. Losing ICE neither fails
  // it nor takes it back to NEW, and retransmission carries it on after the gap.
  EXPECT_EQ(DTLS_TRANSPORT_CONNECTING, b_->dtls->dtls_state());
  b_->ice.SetWritable(true);
  ASSERT_TRUE(RunUntil([&] { return Settled(); }, 3000));
  EXPECT_TRUE(BothConnected());
}

TEST_F(DtlsTransportTest, WritableFollowsIceOnceConnected) {
  ASSERT_TRUE(ConnectAll());
  a_->writable_signals.clear();
  a_->ice.SetWritable(false);
  EXPECT_FALSE(a_->dtls->writable());
  // An ICE outage takes away writability but not the association. That is why writable() is true
  // again as soon as ICE is, without a new handshake.
  EXPECT_TRUE(a_->connected());
  a_->ice.SetWritable(true);
  EXPECT_TRUE(a_->dtls->writable());
  EXPECT_EQ((std::vector<bool>{false, true}), a_->writable_signals);
}

TEST_F(DtlsTransportTest, RelaysIceSignals) {
  Configure();
  // Receiving state and network route are passed on before a handshake has taken place; they do
  // not depend on the DTLS state.
  a_->ice.SetReceiving(true);
  EXPECT_TRUE(a_->dtls->receiving());
  a_->ice.SetReceiving(false);
  EXPECT_EQ((std::vector<bool>{true, false}), a_->receiving_signals);
  rtc::NetworkRoute route;
  route.connected = true;
  route.local_network_id = 7;
  a_->ice.SetNetworkRoute(route);
  ASSERT_EQ(1u, a_->routes.size());
  EXPECT_EQ(7, a_->routes[0]->local_network_id);
  EXPECT_EQ(7, a_->dtls->network_route()->local_network_id);
  // Ready-to-send only while writable.
  a_->ice.EmitReadyToSend();
  EXPECT_EQ(0, a_->ready_to_send);
  SetWritable();
  ASSERT_TRUE(RunUntil([&] { return Settled(); }));
  // Connecting may itself report ready-to-send more than once, so the exact check below is made
  // against this count.
  const int ready = a_->ready_to_send;
  EXPECT_GE(ready, 1);
  a_->ice.EmitReadyToSend();
  EXPECT_EQ(ready + 1, a_->ready_to_send);
  EXPECT_GT(a_->sent_packets, 0);
  EXPECT_EQ(0, a_->dtls->SetOption(rtc::Socket::OPT_DSCP, 46));
  int value = 0;
  ASSERT_TRUE(a_->dtls->GetOption(rtc::Socket::OPT_DSCP, &value));
  EXPECT_EQ(46, value);
}

TEST_F(DtlsTransportTest, PeerCloseEndsTheAssociation) {
  ASSERT_TRUE(ConnectAll());
  // Leaves `b_` null, so the helpers that read both peers, such as Settled() and BothConnected(),
  // must not be called after it.
  b_.reset();  // Sends close_notify.
  ASSERT_TRUE(RunUntil([&] { return a_->ended(); }));
  EXPECT_EQ(DTLS_TRANSPORT_CLOSED, a_->dtls->dtls_state());
  EXPECT_FALSE(a_->dtls->writable());
  EXPECT_EQ(-1, a_->dtls->SendPacket("x", 1, rtc::PacketOptions(), 0));
}

TEST_F(DtlsTransportTest, WithoutCertificatePacketsPassThrough) {
  a_->ice.SetWritable(true);
  // With DTLS off writability follows ICE directly, and the DTLS state stays NEW although packets
  // flow.
  EXPECT_TRUE(a_->dtls->writable());
  EXPECT_FALSE(a_->dtls->IsDtlsActive());
  EXPECT_EQ(DTLS_TRANSPORT_NEW, a_->dtls->dtls_state());
  b_->ice.SetWritable(true);
  // Whatever the first byte, it goes out and comes in unchanged, SRTP flag or not.
  const std::string packets[] = {std::string("\x16\xfe\xfd plain text that looks like DTLS", 34), RtpPacket(50),
                                 "hello"};
  for (const std::string& p : packets) {
    EXPECT_EQ(static_cast<int>(p.size()), a_->dtls->SendPacket(p.data(), p.size(), rtc::PacketOptions(), 0));
    EXPECT_EQ(p, a_->ice.sent.back());
  }
  // The bypass flag is accepted on a packet that is not RTP. With DTLS on the same call would fail
  // with EINVAL.
  EXPECT_EQ(5, a_->dtls->SendPacket("hello", 5, rtc::PacketOptions(), rtc::PF_SRTP_BYPASS));
  ASSERT_TRUE(RunUntil([&] { return b_->received.size() == 4; }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i], b_->received[i].data);
    // The flag stays 0 for the RTP-like packet too: without DTLS incoming packets are not sorted
    // by their first byte.
    EXPECT_EQ(0, b_->received[i].flags);
  }
  a_->ice.SetWritable(false);
  EXPECT_FALSE(a_->dtls->writable());
  EXPECT_EQ(-1, a_->dtls->SendPacket("x", 1, rtc::PacketOptions(), 0));
  EXPECT_EQ(ENOTCONN, a_->dtls->GetError());
  // Turning DTLS on takes writability away until a handshake.
  b_->dtls->SetLocalCertificate(b_->certificate);
  EXPECT_FALSE(b_->dtls->writable());
}

}  // namespace
}  // namespace cricket
