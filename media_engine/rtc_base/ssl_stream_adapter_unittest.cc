// Our DTLS client against our DTLS server over an in-process datagram pipe on one rtc::Thread.
#include "rtc_base/ssl_stream_adapter.h"

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/openssl_stream_adapter.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// One end of a datagram pipe. Delivery is posted, as a socket would signal it, so the two handshakes never
// run inside each other.
class PacketPipeEnd : public StreamInterface, public MessageHandler {
 public:
  explicit PacketPipeEnd(Thread* thread) : thread_(thread) {}
  ~PacketPipeEnd() override {
    if (peer_) peer_->peer_ = nullptr;
  }
  static void Connect(PacketPipeEnd* a, PacketPipeEnd* b) {
    a->peer_ = b;
    b->peer_ = a;
  }

  StreamState GetState() const override { return closed_ ? SS_CLOSED : SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) override {
    if (inbox_.empty()) return SR_BLOCK;
    std::string packet = std::move(inbox_.front());
    inbox_.pop_front();
    size_t n = std::min(packet.size(), buffer_len);
    memcpy(buffer, packet.data(), n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override {
    if (closed_) {
      if (error) *error = -1;
      return SR_ERROR;
    }
    std::string packet(static_cast<const char*>(data), data_len);
    ++sent_count_;
    if (!(drop_outgoing && drop_outgoing(sent_count_, packet)) && peer_) peer_->Deliver(packet);
    if (written) *written = data_len;
    return SR_SUCCESS;
  }
  void Close() override { closed_ = true; }

  // Puts a datagram in this end's inbox as if the peer had sent it.
  void Deliver(const std::string& packet) {
    inbox_.push_back(packet);
    thread_->Post(RTC_FROM_HERE, this, 0);
  }
  void OnMessage(Message* /*msg*/) override {
    if (!inbox_.empty()) SignalEvent(this, SE_READ, 0);
  }

  // (index of the outgoing datagram from 1, bytes) -> true to lose it.
  std::function<bool(int, const std::string&)> drop_outgoing;
  int sent_count() const { return sent_count_; }

 private:
  Thread* const thread_;
  PacketPipeEnd* peer_ = nullptr;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  int sent_count_ = 0;
};

class CapturingSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  bool Contains(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

struct Side {
  PacketPipeEnd* pipe = nullptr;
  std::unique_ptr<SSLStreamAdapter> stream;
  std::unique_ptr<SSLFingerprint> fingerprint;  // Of this side's own certificate.
  bool open = false;
  bool closed = false;
  int close_error = 0;
  std::vector<std::string> received;
};

class DtlsPairTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override { Init(KT_ECDSA, KT_ECDSA); }

  void Init(KeyType client_key, KeyType server_key) {
    client_ = Side();
    server_ = Side();
    client_.pipe = new PacketPipeEnd(&thread_);
    server_.pipe = new PacketPipeEnd(&thread_);
    PacketPipeEnd::Connect(client_.pipe, server_.pipe);
    Make(&client_, SSL_CLIENT, client_key);
    Make(&server_, SSL_SERVER, server_key);
  }

  void Make(Side* side, SSLRole role, KeyType key) {
    side->stream = SSLStreamAdapter::Create(std::unique_ptr<StreamInterface>(side->pipe));
    side->stream->SetMode(SSL_MODE_DTLS);
    side->stream->SetServerRole(role);
    side->stream->SetInitialRetransmissionTimeout(50);
    std::unique_ptr<SSLIdentity> id = SSLIdentity::Create(role == SSL_CLIENT ? "client" : "server", key);
    side->fingerprint = SSLFingerprint::Create(DIGEST_SHA_256, id->certificate());
    side->stream->SetIdentity(std::move(id));
    side->stream->SignalEvent.connect(this, &DtlsPairTest::OnEvent);
  }

  Side* SideOf(StreamInterface* s) { return s == client_.stream.get() ? &client_ : &server_; }

  void OnEvent(StreamInterface* s, int events, int err) {
    Side* side = SideOf(s);
    if (events & SE_OPEN) side->open = true;
    if (events & SE_READ) {
      char buf[2000];
      size_t n = 0;
      while (s->Read(buf, sizeof(buf), &n, nullptr) == SR_SUCCESS) side->received.emplace_back(buf, n);
    }
    if (events & SE_CLOSE) {
      side->closed = true;
      side->close_error = err;
    }
  }

  // Each side expects the other's real certificate unless told to expect a wrong one.
  void SetDigests(bool client_expects_right = true, bool server_expects_right = true) {
    SetDigest(&client_, *server_.fingerprint, client_expects_right);
    SetDigest(&server_, *client_.fingerprint, server_expects_right);
  }
  static void SetDigest(Side* side, const SSLFingerprint& peer, bool right) {
    SSLFingerprint fp = peer;
    if (!right) fp.digest.MutableData()[0] ^= 0x01;
    ASSERT_TRUE(side->stream->SetPeerCertificateDigest(fp.algorithm, fp.digest.cdata(), fp.digest.size()));
  }

  void Start() {
    ASSERT_EQ(0, server_.stream->StartSSL());
    ASSERT_EQ(0, client_.stream->StartSSL());
  }

  // Runs the thread until `done` or `timeout_ms` of real time (also under a fake engine clock).
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
    const int64_t end = SystemTimeMillis() + timeout_ms;
    for (;;) {
      if (done()) return true;  // Evaluated once per round: `done` may consume data.
      if (SystemTimeMillis() >= end) return false;
      if (GetClockForTesting()) {
        // Under a fake clock a wait would last until the next post: take what is due, then let real time pass.
        thread_.ProcessMessages(0);
        usleep(500);
      } else {
        thread_.ProcessMessages(5);
      }
    }
  }
  bool BothOpen() { return client_.open && server_.open; }
  bool BothOpenOrAnyClosed() { return BothOpen() || client_.closed || server_.closed; }

  void ExpectSameKeys(size_t key_len) {
    std::vector<uint8_t> a(key_len), b(key_len);
    ASSERT_TRUE(client_.stream->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, a.data(), a.size()));
    ASSERT_TRUE(server_.stream->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, b.data(), b.size()));
    EXPECT_EQ(a, b);
    EXPECT_NE(std::vector<uint8_t>(key_len, 0), a);
  }

  AutoThread thread_;
  Side client_, server_;
};

struct SuiteCase {
  int suite;
  size_t key_material_len;  // 2 * (key + salt).
};

class DtlsSuiteTest : public DtlsPairTest, public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(DtlsSuiteTest, HandshakeNegotiatesSuiteAndExportsSameKeys) {
  const SuiteCase c = GetParam();
  // The client prefers the suite under test; the server accepts all four.
  std::vector<int> all = {kSrtpAeadAes256Gcm, kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80, kSrtpAes128CmSha1_32};
  ASSERT_TRUE(client_.stream->SetDtlsSrtpCryptoSuites({c.suite}));
  ASSERT_TRUE(server_.stream->SetDtlsSrtpCryptoSuites(all));
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());

  int client_suite = 0, server_suite = 0;
  ASSERT_TRUE(client_.stream->GetDtlsSrtpCryptoSuite(&client_suite));
  ASSERT_TRUE(server_.stream->GetDtlsSrtpCryptoSuite(&server_suite));
  EXPECT_EQ(c.suite, client_suite);
  EXPECT_EQ(c.suite, server_suite);
  int key_len = 0, salt_len = 0;
  ASSERT_TRUE(GetSrtpKeyAndSaltLengths(c.suite, &key_len, &salt_len));
  EXPECT_EQ(c.key_material_len, static_cast<size_t>(2 * (key_len + salt_len)));
  ExpectSameKeys(c.key_material_len);

  EXPECT_EQ(SSL_PROTOCOL_DTLS_12, client_.stream->GetSslVersion());
  EXPECT_EQ(SSL_PROTOCOL_DTLS_12, server_.stream->GetSslVersion());
  int cipher = 0;
  ASSERT_TRUE(client_.stream->GetSslCipherSuite(&cipher));
  EXPECT_TRUE(SSLStreamAdapter::IsAcceptableCipher(cipher, KT_ECDSA)) << std::hex << cipher;
  EXPECT_TRUE(SSLStreamAdapter::IsAcceptableCipher(SSLStreamAdapter::SslCipherSuiteToName(cipher), KT_ECDSA));

  // Each side holds the other's certificate.
  std::unique_ptr<SSLCertificate> peer = client_.stream->GetPeerSSLCertificate();
  ASSERT_TRUE(peer);
  EXPECT_EQ(*server_.fingerprint, *SSLFingerprint::Create(DIGEST_SHA_256, *peer));
  peer = server_.stream->GetPeerSSLCertificate();
  ASSERT_TRUE(peer);
  EXPECT_EQ(*client_.fingerprint, *SSLFingerprint::Create(DIGEST_SHA_256, *peer));

  // Application data both ways, datagram boundaries kept.
  size_t written = 0;
  EXPECT_EQ(SR_SUCCESS, client_.stream->Write("ping", 4, &written, nullptr));
  EXPECT_EQ(SR_SUCCESS, server_.stream->Write("pong!", 5, &written, nullptr));
  EXPECT_EQ(SR_SUCCESS, server_.stream->Write(std::string(1100, 'x').data(), 1100, &written, nullptr));
  ASSERT_TRUE(RunUntil([&] { return server_.received.size() == 1 && client_.received.size() == 2; }));
  EXPECT_EQ("ping", server_.received[0]);
  EXPECT_EQ("pong!", client_.received[0]);
  EXPECT_EQ(std::string(1100, 'x'), client_.received[1]);
}

INSTANTIATE_TEST_SUITE_P(Suites, DtlsSuiteTest,
                         ::testing::Values(SuiteCase{kSrtpAes128CmSha1_80, 60}, SuiteCase{kSrtpAes128CmSha1_32, 60},
                                           SuiteCase{kSrtpAeadAes128Gcm, 56}, SuiteCase{kSrtpAeadAes256Gcm, 88}));

TEST_F(DtlsPairTest, RsaIdentitiesGiveRsaCipher) {
  Init(KT_RSA, KT_RSA);
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());
  int cipher = 0;
  ASSERT_TRUE(server_.stream->GetSslCipherSuite(&cipher));
  EXPECT_TRUE(SSLStreamAdapter::IsAcceptableCipher(cipher, KT_RSA));
  EXPECT_FALSE(SSLStreamAdapter::IsAcceptableCipher(cipher, KT_ECDSA));
  // No SRTP profile was offered, so none is negotiated; keys can still be exported.
  int suite = 0;
  EXPECT_FALSE(client_.stream->GetDtlsSrtpCryptoSuite(&suite));
  ExpectSameKeys(60);
}

TEST_F(DtlsPairTest, NoCommonSrtpProfileStillConnectsWithoutOne) {
  ASSERT_TRUE(client_.stream->SetDtlsSrtpCryptoSuites({kSrtpAeadAes128Gcm}));
  ASSERT_TRUE(server_.stream->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());
  int suite = 0;
  EXPECT_FALSE(client_.stream->GetDtlsSrtpCryptoSuite(&suite));
  EXPECT_FALSE(server_.stream->GetDtlsSrtpCryptoSuite(&suite));
}

// A wrong expected digest on either side fails the handshake on both, with SE_CLOSE and an error.
struct WrongDigestCase {
  bool client_right;
  bool server_right;
};
class DtlsWrongDigestTest : public DtlsPairTest, public ::testing::WithParamInterface<WrongDigestCase> {};

TEST_P(DtlsWrongDigestTest, HandshakeIsRefused) {
  CapturingSink sink;
  LogMessage::AddLogToStream(&sink, LS_WARNING);
  SetDigests(GetParam().client_right, GetParam().server_right);
  Start();
  RunUntil([&] { return client_.closed && server_.closed; });
  LogMessage::RemoveLogToStream(&sink);
  EXPECT_TRUE(client_.closed);
  EXPECT_TRUE(server_.closed);
  EXPECT_FALSE(client_.open);
  EXPECT_FALSE(server_.open);
  Side* refusing = GetParam().client_right ? &server_ : &client_;
  EXPECT_NE(0, refusing->close_error);
  EXPECT_EQ(SS_CLOSED, refusing->stream->GetState());
  EXPECT_FALSE(refusing->stream->IsTlsConnected());
  uint8_t key[60];
  EXPECT_FALSE(refusing->stream->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, key, 60));
  EXPECT_TRUE(sink.Contains("Rejected peer certificate"));
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(SR_ERROR, refusing->stream->Write("x", 1, &written, &error));
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsWrongDigestTest,
                         ::testing::Values(WrongDigestCase{false, true}, WrongDigestCase{true, false}));

TEST_F(DtlsPairTest, DigestGivenAfterHandshakeOpensOnlyThen) {
  // Only the server knows its peer's digest up front; the client learns it late.
  SetDigest(&server_, *client_.fingerprint, true);
  Start();
  ASSERT_TRUE(RunUntil([&] { return client_.stream->IsTlsConnected() && server_.open; }));
  RunUntil([] { return false; }, 50);
  EXPECT_FALSE(client_.open);
  EXPECT_EQ(SS_OPENING, client_.stream->GetState());
  size_t n = 0;
  EXPECT_EQ(SR_BLOCK, client_.stream->Write("early", 5, &n, nullptr));
  // Data the server sends meanwhile waits for the client's verification.
  ASSERT_EQ(SR_SUCCESS, server_.stream->Write("hello", 5, &n, nullptr));
  RunUntil([] { return false; }, 50);
  EXPECT_TRUE(client_.received.empty());

  SetDigest(&client_, *server_.fingerprint, true);
  EXPECT_TRUE(client_.open);
  ASSERT_TRUE(RunUntil([&] { return !client_.received.empty(); }));
  EXPECT_EQ("hello", client_.received[0]);
}

TEST_F(DtlsPairTest, WrongDigestAfterHandshakeFailsTheStream) {
  SetDigest(&server_, *client_.fingerprint, true);
  Start();
  ASSERT_TRUE(RunUntil([&] { return client_.stream->IsTlsConnected(); }));
  SSLFingerprint wrong = *server_.fingerprint;
  wrong.digest.MutableData()[5] ^= 0x80;
  SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::NONE;
  EXPECT_FALSE(client_.stream->SetPeerCertificateDigest(wrong.algorithm, wrong.digest.cdata(), wrong.digest.size(),
                                                        &error));
  EXPECT_EQ(SSLPeerCertificateDigestError::VERIFICATION_FAILED, error);
  EXPECT_FALSE(client_.open);
  EXPECT_EQ(SS_CLOSED, client_.stream->GetState());
  size_t n = 0;
  EXPECT_EQ(SR_ERROR, client_.stream->Read(&n, sizeof(n), &n, nullptr));
}

TEST_F(DtlsPairTest, SetPeerCertificateDigestRefusesBadDigests) {
  const uint8_t digest[64] = {};
  struct {
    const char* alg;
    size_t len;
    SSLPeerCertificateDigestError expect;
  } cases[] = {
      {"sha-3", 32, SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM},
      {"", 32, SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM},
      {DIGEST_SHA_256, 31, SSLPeerCertificateDigestError::INVALID_LENGTH},
      {DIGEST_SHA_256, 0, SSLPeerCertificateDigestError::INVALID_LENGTH},
      {DIGEST_SHA_1, 32, SSLPeerCertificateDigestError::INVALID_LENGTH},
  };
  for (const auto& c : cases) {
    SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::NONE;
    EXPECT_FALSE(client_.stream->SetPeerCertificateDigest(c.alg, digest, c.len, &error)) << c.alg;
    EXPECT_EQ(c.expect, error) << c.alg << " " << c.len;
  }
  SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM;
  EXPECT_TRUE(client_.stream->SetPeerCertificateDigest(DIGEST_SHA_256, digest, 32, &error));
  EXPECT_EQ(SSLPeerCertificateDigestError::NONE, error);
}

TEST_F(DtlsPairTest, LostFlightsAreRetransmittedByTheTimer) {
  // Lose the client's first ClientHello and the server's first reply flight.
  client_.pipe->drop_outgoing = [](int index, const std::string&) { return index == 1; };
  server_.pipe->drop_outgoing = [](int index, const std::string&) { return index == 1; };
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }, 5000));
  ASSERT_TRUE(BothOpen());
  EXPECT_GT(client_.pipe->sent_count(), 2);
  ExpectSameKeys(60);
}

TEST_F(DtlsPairTest, RetransmissionTimerRunsOnTheEngineClock) {
  ScopedFakeClock clock;
  client_.pipe->drop_outgoing = [](int index, const std::string&) { return index == 1; };
  SetDigests();
  Start();
  // However long we wait in real time, nothing is resent until engine time passes the 50 ms timeout.
  RunUntil([] { return false; }, 150);
  EXPECT_EQ(1, client_.pipe->sent_count());
  clock.AdvanceTimeMs(40);
  EXPECT_EQ(1, client_.pipe->sent_count());
  clock.AdvanceTimeMs(20);
  EXPECT_EQ(2, client_.pipe->sent_count());
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  EXPECT_TRUE(BothOpen());
}

TEST_F(DtlsPairTest, MalformedDatagramsAreDroppedAndTheHandshakeGoesOn) {
  CapturingSink sink;
  LogMessage::AddLogToStream(&sink, LS_WARNING);
  // Before each of the client's first three datagrams, the server receives garbage and a truncated copy of a
  // record; the client gets the same treatment from the server's side.
  int injected = 0;
  auto inject_into = [&injected](PacketPipeEnd* target) {
    return [target, &injected](int index, const std::string& packet) {
      if (index <= 3) {
        injected += 5;
        target->Deliver(std::string("\x01\x02garbage datagram", 18));
        target->Deliver(packet.substr(0, packet.size() - 1));  // The last record runs past the end.
        target->Deliver(packet.substr(0, 7));                  // Shorter than a record header.
        target->Deliver(std::string());
        std::string bad_version = packet;
        bad_version[1] = 0x03;  // TLS, not DTLS.
        target->Deliver(bad_version);
      }
      return false;
    };
  };
  client_.pipe->drop_outgoing = inject_into(server_.pipe);
  server_.pipe->drop_outgoing = inject_into(client_.pipe);
  // Injection ends with this test body (the close_notify of teardown must not reach a destroyed pipe).
  struct StopInjecting {
    Side* a;
    Side* b;
    ~StopInjecting() { a->pipe->drop_outgoing = b->pipe->drop_outgoing = nullptr; }
  } stop{&client_, &server_};
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  LogMessage::RemoveLogToStream(&sink);
  ASSERT_TRUE(BothOpen());
  ExpectSameKeys(60);
  auto* c = static_cast<OpenSSLStreamAdapter*>(client_.stream.get());
  auto* s = static_cast<OpenSSLStreamAdapter*>(server_.stream.get());
  // The handshake can finish while injected datagrams are still queued on the thread: let them arrive.
  RunUntil([&] { return injected == s->dropped_datagrams_for_testing() + c->dropped_datagrams_for_testing(); });
  EXPECT_GE(s->dropped_datagrams_for_testing(), 5);
  EXPECT_GE(c->dropped_datagrams_for_testing(), 5);
  EXPECT_EQ(injected, s->dropped_datagrams_for_testing() + c->dropped_datagrams_for_testing());
  EXPECT_TRUE(sink.Contains("Dropped a malformed DTLS datagram"));

  // After the handshake too: garbage is dropped, real data still flows.
  client_.pipe->Deliver("garbage after the handshake");
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, server_.stream->Write("still here", 10, &n, nullptr));
  ASSERT_TRUE(RunUntil([&] { return !client_.received.empty(); }));
  EXPECT_EQ("still here", client_.received[0]);
}

// A record of the current epoch too short to hold the cipher's nonce and tag (or forged): a peer re-sending its last
// flight under the new epoch (werift sends its change_cipher_spec that way) or a forged datagram. It must be
// dropped like any bad record, never end the association.
struct ShortProtectedRecordCase {
  uint8_t type;
  size_t body_len;
};
void PrintTo(const ShortProtectedRecordCase& c, std::ostream* os) {
  *os << "type " << int{c.type} << ", body " << c.body_len;
}

class DtlsShortProtectedRecordTest : public DtlsPairTest,
                                     public ::testing::WithParamInterface<ShortProtectedRecordCase> {};

TEST_P(DtlsShortProtectedRecordTest, IsDroppedAndDataStillFlows) {
  const ShortProtectedRecordCase c = GetParam();
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());
  // Epoch 1, a sequence number beyond anything sent so far.
  std::string record = {static_cast<char>(c.type), '\xFE', '\xFD', 0, 1, 0, 0, 0, 0, 0x10, 0,
                        static_cast<char>(c.body_len >> 8), static_cast<char>(c.body_len & 0xFF)};
  record.append(c.body_len, '\x01');
  server_.pipe->Deliver(record);
  client_.pipe->Deliver(record);
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, client_.stream->Write("to server", 9, &n, nullptr));
  ASSERT_EQ(SR_SUCCESS, server_.stream->Write("to client", 9, &n, nullptr));
  // A read failure closes the stream without a signal: stop on its state too.
  ASSERT_TRUE(RunUntil([&] {
    return (!server_.received.empty() && !client_.received.empty()) || server_.stream->GetState() != SS_OPEN ||
           client_.stream->GetState() != SS_OPEN;
  }));
  EXPECT_EQ(SS_OPEN, server_.stream->GetState());
  EXPECT_EQ(SS_OPEN, client_.stream->GetState());
  ASSERT_EQ(1u, server_.received.size());
  ASSERT_EQ(1u, client_.received.size());
  EXPECT_EQ("to server", server_.received[0]);
  EXPECT_EQ("to client", client_.received[0]);
}

INSTANTIATE_TEST_SUITE_P(Records, DtlsShortProtectedRecordTest,
                         ::testing::Values(ShortProtectedRecordCase{20, 1}, ShortProtectedRecordCase{21, 2},
                                           ShortProtectedRecordCase{22, 12}, ShortProtectedRecordCase{23, 0},
                                           ShortProtectedRecordCase{23, 8}, ShortProtectedRecordCase{23, 23},
                                           // Long enough for nonce and tag: OpenSSL itself drops the forgery.
                                           ShortProtectedRecordCase{20, 24}, ShortProtectedRecordCase{23, 40}));

TEST_F(DtlsPairTest, ShortReadDropsTheDatagramWithAnError) {
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());
  // Read by hand from here.
  client_.stream->SignalEvent.disconnect(this);
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, server_.stream->Write("0123456789", 10, &n, nullptr));
  ASSERT_EQ(SR_SUCCESS, server_.stream->Write("ok", 2, &n, nullptr));
  char buf[16];
  int error = 0;
  StreamResult r = SR_BLOCK;
  ASSERT_TRUE(RunUntil([&] { return (r = client_.stream->Read(buf, 4, &n, &error)) != SR_BLOCK; }));
  EXPECT_EQ(SR_ERROR, r);
  EXPECT_EQ(SSE_MSG_TRUNC, error);
  ASSERT_TRUE(RunUntil([&] { return (r = client_.stream->Read(buf, sizeof(buf), &n, &error)) != SR_BLOCK; }));
  ASSERT_EQ(SR_SUCCESS, r);
  EXPECT_EQ("ok", std::string(buf, n));
}

TEST_F(DtlsPairTest, CloseSendsCloseNotify) {
  SetDigests();
  Start();
  ASSERT_TRUE(RunUntil([&] { return BothOpenOrAnyClosed(); }));
  ASSERT_TRUE(BothOpen());
  server_.stream->SignalEvent.disconnect(this);
  client_.stream->Close();
  EXPECT_EQ(SS_CLOSED, client_.stream->GetState());
  char buf[16];
  size_t n = 0;
  StreamResult r = SR_BLOCK;
  ASSERT_TRUE(RunUntil([&] { return (r = server_.stream->Read(buf, sizeof(buf), &n, nullptr)) != SR_BLOCK; }));
  EXPECT_EQ(SR_EOS, r);
}

TEST_F(DtlsPairTest, ConfigurationErrors) {
  EXPECT_FALSE(client_.stream->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80, 0x1234}));
  EXPECT_TRUE(client_.stream->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
  // A server without an identity cannot start.
  auto* pipe = new PacketPipeEnd(&thread_);
  std::unique_ptr<SSLStreamAdapter> bare = SSLStreamAdapter::Create(std::unique_ptr<StreamInterface>(pipe));
  bare->SetMode(SSL_MODE_DTLS);
  bare->SetServerRole();
  EXPECT_NE(0, bare->StartSSL());
  // Nothing changes once started.
  SetDigests();
  Start();
  EXPECT_EQ(-1, client_.stream->StartSSL());
  EXPECT_FALSE(client_.stream->SetDtlsSrtpCryptoSuites({kSrtpAeadAes128Gcm}));
  int value = 0;
  EXPECT_FALSE(client_.stream->GetDtlsSrtpCryptoSuite(&value));
  EXPECT_FALSE(client_.stream->GetSslCipherSuite(&value));
  EXPECT_EQ(-1, client_.stream->GetSslVersion());
}

TEST(SrtpSuiteTest, NamesIdsAndLengths) {
  struct {
    int id;
    const char* name;
    int key, salt;
    bool gcm;
  } cases[] = {
      {0x0001, CS_AES_CM_128_HMAC_SHA1_80, 16, 14, false},
      {0x0002, CS_AES_CM_128_HMAC_SHA1_32, 16, 14, false},
      {0x0007, CS_AEAD_AES_128_GCM, 16, 12, true},
      {0x0008, CS_AEAD_AES_256_GCM, 32, 12, true},
      {0x0009, CS_AEAD_SM4_128_GCM, 16, 12, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, SrtpCryptoSuiteToName(c.id));
    EXPECT_EQ(c.id, SrtpCryptoSuiteFromName(c.name));
    int key = 0, salt = 0;
    ASSERT_TRUE(GetSrtpKeyAndSaltLengths(c.id, &key, &salt));
    EXPECT_EQ(c.key, key);
    EXPECT_EQ(c.salt, salt);
    EXPECT_EQ(c.gcm, IsGcmCryptoSuite(c.id));
    EXPECT_EQ(c.gcm, IsGcmCryptoSuiteName(c.name));
  }
  EXPECT_EQ(kSrtpAes128CmSha1_80, SRTP_AES128_CM_SHA1_80);
  EXPECT_EQ(kSrtpAeadAes256Gcm, SRTP_AEAD_AES_256_GCM);
  for (int unnamed = 3; unnamed <= 6; ++unnamed) EXPECT_EQ("", SrtpCryptoSuiteToName(unnamed));
  EXPECT_EQ(kSrtpInvalidCryptoSuite, SrtpCryptoSuiteFromName("AES_CM_128_NULL_AUTH"));
  int key = 0, salt = 0;
  EXPECT_FALSE(GetSrtpKeyAndSaltLengths(kSrtpInvalidCryptoSuite, &key, &salt));
  EXPECT_STREQ("EXTRACTOR-dtls_srtp", kDtlsSrtpExporterLabel);
}

TEST(SslCipherTest, AcceptableCiphersAndNames) {
  EXPECT_EQ("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", SSLStreamAdapter::SslCipherSuiteToName(0xC02B));
  EXPECT_EQ("TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", SSLStreamAdapter::SslCipherSuiteToName(0xC014));
  EXPECT_EQ("", SSLStreamAdapter::SslCipherSuiteToName(0));
  EXPECT_EQ("", SSLStreamAdapter::SslCipherSuiteToName(0x10000));
  EXPECT_TRUE(SSLStreamAdapter::IsAcceptableCipher(0xC02B, KT_ECDSA));
  EXPECT_FALSE(SSLStreamAdapter::IsAcceptableCipher(0xC02B, KT_RSA));
  EXPECT_TRUE(SSLStreamAdapter::IsAcceptableCipher("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", KT_RSA));
  // Static RSA key exchange and plain CBC without ECDHE are not acceptable.
  EXPECT_FALSE(SSLStreamAdapter::IsAcceptableCipher(0x002F, KT_RSA));
  EXPECT_FALSE(SSLStreamAdapter::IsAcceptableCipher("TLS_RSA_WITH_AES_128_CBC_SHA", KT_RSA));
  EXPECT_FALSE(SSLStreamAdapter::IsBoringSsl());
}

}  // namespace
}  // namespace rtc
