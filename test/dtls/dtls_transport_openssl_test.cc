// DtlsTransport against openssl s_server / s_client (DTLS 1.2 with use_srtp) over UDP on 127.0.0.1: the
// handshake completes in both roles, both sides export the same DTLS-SRTP keying material, application data
// flows both ways, and a wrong fingerprint fails the transport.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/dtls_transport.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/dtls/openssl_peer.h"
#include "test/dtls/udp_ice_transport.h"

namespace cricket {
namespace {

using dtls_test::LineValue;
using dtls_test::OpensslPeer;
using dtls_test::ReadFile;
using dtls_test::RunOpenssl;

// Ties openssl's profile name to our suite id and the number of bytes both sides export. The suite
// is the only one our transport offers, so a case cannot pass by agreeing on another profile.
struct ProfileCase {
  const char* profile;  // openssl's name.
  int suite;
  size_t key_len;  // 2 * (key + salt).
};

// Writes two digits per byte, high nibble first, so 0xFE becomes "FE".
std::string ToUpperHex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Runs a real openssl process against our transport on the test's own thread. The process is
// observed through its log and driven through its stdin, while our side advances only when Pump
// processes messages.
class DtlsTransportOpensslTest : public ::testing::TestWithParam<ProfileCase>, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    thread_.WrapCurrent();
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtls-transport-XXXXXX";
    // mkdtemp overwrites the X characters in the buffer with the name it chose, so dir_ is
    // assigned only afterwards.
    ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
    dir_ = tmpl;
    // Makes a self-signed P-256 certificate with an unencrypted key. openssl presents it in both
    // roles, so one stored fingerprint serves all the tests.
    ASSERT_TRUE(RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-keyout", dir_ + "/peer.key", "-out", dir_ + "/peer.crt", "-subj", "/CN=peer",
                            "-days", "2"},
                           dir_ + "/req.log"));
    std::unique_ptr<rtc::SSLCertificate> cert = rtc::SSLCertificate::FromPEMString(ReadFile(dir_ + "/peer.crt"));
    ASSERT_TRUE(cert);
    peer_fingerprint_ = rtc::SSLFingerprint::Create(rtc::DIGEST_SHA_256, *cert);
    ASSERT_TRUE(peer_fingerprint_);
  }
  void TearDown() override {
    dtls_.reset();
    ice_.reset();
    // rmdir removes only an empty directory, so a file newly created by a test has to be added to
    // this list.
    for (const char* f : {"peer.key", "peer.crt", "req.log", "peer.log"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
    thread_.UnwrapCurrent();
  }

  // Builds our side up to the point where the handshake can start. The server tests pass an empty
  // remote address, because the client's port is not known yet.
  void MakeTransport(rtc::SSLRole role, const rtc::SocketAddress& remote, bool right_fingerprint) {
    ice_ = std::make_unique<UdpIceTransport>(&pss_, remote);
    ASSERT_TRUE(ice_->bound());
    dtls_ = std::make_unique<DtlsTransport>(ice_.get(), std::vector<int>{GetParam().suite});
    dtls_->SignalReadPacket.connect(this, &DtlsTransportOpensslTest::OnReadPacket);
    ASSERT_TRUE(dtls_->SetLocalCertificate(
        rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("brisvel", rtc::KT_ECDSA))));
    ASSERT_TRUE(dtls_->SetDtlsRole(role));
    rtc::SSLFingerprint expected = *peer_fingerprint_;
    // Changes the last byte of the 32-byte SHA-256 digest in a copy. The length stays right, so
    // the setter still accepts it and the failure comes from the handshake.
    if (!right_fingerprint) expected.digest.MutableData()[31] ^= 0xFF;
    ASSERT_TRUE(dtls_->SetRemoteFingerprint(expected.algorithm, expected.digest.cdata(), expected.digest.size()));
  }

  void OnReadPacket(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int flags) {
    // Keeps only decrypted application data. The datagrams are joined into one string, so tests
    // search it rather than count packets.
    if (flags == 0) received_.append(data, size);
  }

  // Runs our thread in slices of 10 ms until the condition holds. The condition is tested before
  // the deadline, so one that is already true succeeds whatever the timeout. Waiting for openssl
  // by sleeping instead would stop our side of the handshake.
  bool Pump(const std::function<bool()>& done, int timeout_ms = 8000) {
    const int64_t end = rtc::SystemTimeMillis() + timeout_ms;
    for (;;) {
      if (done()) return true;
      if (rtc::SystemTimeMillis() >= end) return false;
      thread_.ProcessMessages(10);
    }
  }
  // Failure and closure count too, so a broken handshake ends the wait at once and the test then
  // checks which state was reached.
  bool Settled() {
    const DtlsTransportState s = dtls_->dtls_state();
    return s == DTLS_TRANSPORT_CONNECTED || s == DTLS_TRANSPORT_FAILED || s == DTLS_TRANSPORT_CLOSED;
  }

  std::vector<std::string> SrtpArgs() const {
    // Asks openssl to export with the same label and length as our side, which makes the two
    // results comparable byte for byte.
    return {"-dtls1_2", "-use_srtp", GetParam().profile, "-keymatexport", rtc::kDtlsSrtpExporterLabel,
            "-keymatexportlen", std::to_string(GetParam().key_len)};
  }
  std::vector<std::string> ServerArgs() const {
    // Port 0 lets the system pick a free port, which WaitForAccept reads from the log. -verify
    // makes s_server request our certificate, and -naccept 1 makes it exit after one connection.
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0", "-cert", dir_ + "/peer.crt", "-key",
                                     dir_ + "/peer.key", "-verify", "1", "-naccept", "1"};
    for (const auto& a : SrtpArgs()) args.push_back(a);
    return args;
  }
  std::vector<std::string> ClientArgs(const rtc::SocketAddress& server) const {
    // The certificate is given to the client as well, because our server checks the client's
    // fingerprint.
    std::vector<std::string> args = {"s_client", "-connect", server.ToString(), "-cert", dir_ + "/peer.crt",
                                     "-key", dir_ + "/peer.key"};
    for (const auto& a : SrtpArgs()) args.push_back(a);
    return args;
  }

  // Waits for s_server's "ACCEPT 127.0.0.1:<port>" line.
  static rtc::SocketAddress WaitForAccept(OpensslPeer* server) {
    const int64_t end = rtc::SystemTimeMillis() + 8000;
    // Plain sleeping is enough here, since our transport does not exist yet and has nothing to
    // process. On a timeout the result is a nil address, which callers must check.
    while (rtc::SystemTimeMillis() < end) {
      const std::string port = LineValue(server->Log(), "ACCEPT 127.0.0.1:");
      if (!port.empty()) return rtc::SocketAddress("127.0.0.1", atoi(port.c_str()));
      usleep(10000);
    }
    return rtc::SocketAddress();
  }

  // Compares our view of the finished handshake with what openssl logged. The log must already
  // hold the keying material line, so callers wait for it first.
  void ExpectConnectedLike(const std::string& log) {
    ASSERT_EQ(DTLS_TRANSPORT_CONNECTED, dtls_->dtls_state()) << log;
    EXPECT_TRUE(dtls_->writable());
    std::vector<uint8_t> ours(GetParam().key_len);
    ASSERT_TRUE(dtls_->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, ours.data(), ours.size()));
    std::string theirs = LineValue(log, "Keying material: ");
    ASSERT_FALSE(theirs.empty()) << log;
    // Brings openssl's hex to upper case so that letter case cannot cause a mismatch.
    for (char& c : theirs) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(theirs, ToUpperHex(ours));
    EXPECT_NE(std::string::npos, log.find(std::string("SRTP Extension negotiated, profile=") + GetParam().profile))
        << log;
    int suite = 0;
    ASSERT_TRUE(dtls_->GetSrtpCryptoSuite(&suite));
    EXPECT_EQ(GetParam().suite, suite);
    int version = 0;
    ASSERT_TRUE(dtls_->GetSslVersionBytes(&version));
    // DTLS writes its versions as complements: 1.2 is 254.253, or 0xFEFD.
    EXPECT_EQ(0xFEFD, version);
    int cipher = 0;
    ASSERT_TRUE(dtls_->GetSslCipherSuite(&cipher));
    // openssl prints the suite by its OpenSSL name; ours is the IANA one for the same id.
    EXPECT_FALSE(rtc::SSLStreamAdapter::SslCipherSuiteToName(cipher).empty());
    std::unique_ptr<rtc::SSLCertChain> chain = dtls_->GetRemoteSSLCertChain();
    ASSERT_TRUE(chain);
    EXPECT_EQ(*peer_fingerprint_, *rtc::SSLFingerprint::Create(rtc::DIGEST_SHA_256, chain->Get(0)));
  }

  // Sends one line each way. Ours is confirmed by its appearance in openssl's log, the reply by
  // its arrival in received_.
  void ExchangeData(OpensslPeer* peer) {
    const std::string ours = "hello-from-dtls-transport\n";
    ASSERT_EQ(static_cast<int>(ours.size()), dtls_->SendPacket(ours.data(), ours.size(), rtc::PacketOptions(), 0));
    ASSERT_TRUE(Pump([&] { return peer->Log().find("hello-from-dtls-transport") != std::string::npos; }))
        << peer->Log();
    ASSERT_TRUE(peer->WriteStdin("hello-from-openssl\n"));
    ASSERT_TRUE(Pump([&] { return received_.find("hello-from-openssl") != std::string::npos; })) << peer->Log();
  }

  rtc::PhysicalSocketServer pss_;
  // The thread uses pss_, so pss_ is declared first and outlives it; in the same way ice_ is
  // declared before the dtls_ built on it.
  rtc::Thread thread_{&pss_};
  std::string dir_;
  std::unique_ptr<rtc::SSLFingerprint> peer_fingerprint_;
  std::unique_ptr<UdpIceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::string received_;
};

TEST_P(DtlsTransportOpensslTest, OurClientAgainstOpensslServer) {
  OpensslPeer server(ServerArgs(), dir_ + "/peer.log");
  ASSERT_TRUE(server.started());
  // The server has to be listening before our transport is made, because its port is needed as the
  // remote address.
  const rtc::SocketAddress address = WaitForAccept(&server);
  ASSERT_FALSE(address.IsNil()) << server.Log();
  MakeTransport(rtc::SSL_CLIENT, address, true);
  EXPECT_EQ(DTLS_TRANSPORT_NEW, dtls_->dtls_state());
  // The transport is still in its new state until ICE becomes writable; this call is what lets our
  // client send its ClientHello.
  ice_->SetWritable(true);
  ASSERT_TRUE(Pump([&] { return Settled(); })) << server.Log();
  // Our side may be connected before openssl has printed its result, so the log is awaited
  // separately.
  ASSERT_TRUE(Pump([&] { return server.Log().find("Keying material: ") != std::string::npos; })) << server.Log();
  ExpectConnectedLike(server.Log());
  ExchangeData(&server);
  // Our close_notify ends s_server's single session.
  dtls_.reset();
  server.CloseStdin();
  EXPECT_TRUE(server.Wait(5000)) << server.Log();
}

TEST_P(DtlsTransportOpensslTest, OurServerAgainstOpensslClient) {
  // Our ICE learns the peer from its first datagram (the ClientHello), which waits for the handshake to start.
  MakeTransport(rtc::SSL_SERVER, rtc::SocketAddress(), true);
  // MakeTransport has already bound the socket, so the client can be started with a real address
  // to connect to.
  OpensslPeer client(ClientArgs(ice_->local_address()), dir_ + "/peer.log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Pump([&] { return Settled(); })) << client.Log();
  ASSERT_TRUE(Pump([&] { return client.Log().find("Keying material: ") != std::string::npos; })) << client.Log();
  ExpectConnectedLike(client.Log());
  EXPECT_NE(std::string::npos, client.Log().find("Protocol  : DTLSv1.2")) << client.Log();
  ExchangeData(&client);
  // s_client's end of input sends close_notify: the transport is closed, not failed.
  client.CloseStdin();
  // Settled is already true while connected, so the second condition is what makes this wait for
  // the transport to end.
  ASSERT_TRUE(Pump([&] { return Settled() && dtls_->dtls_state() != DTLS_TRANSPORT_CONNECTED; })) << client.Log();
  EXPECT_EQ(DTLS_TRANSPORT_CLOSED, dtls_->dtls_state());
  EXPECT_FALSE(dtls_->writable());
}

TEST_P(DtlsTransportOpensslTest, OurClientFailsOnAWrongServerFingerprint) {
  OpensslPeer server(ServerArgs(), dir_ + "/peer.log");
  ASSERT_TRUE(server.started());
  const rtc::SocketAddress address = WaitForAccept(&server);
  ASSERT_FALSE(address.IsNil()) << server.Log();
  MakeTransport(rtc::SSL_CLIENT, address, false);
  ice_->SetWritable(true);
  ASSERT_TRUE(Pump([&] { return Settled(); })) << server.Log();
  EXPECT_EQ(DTLS_TRANSPORT_FAILED, dtls_->dtls_state());
  EXPECT_FALSE(dtls_->writable());
  uint8_t key[60];
  // After the failed check neither keys nor a peer certificate chain may be handed out.
  EXPECT_FALSE(dtls_->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, key, sizeof(key)));
  EXPECT_FALSE(dtls_->GetRemoteSSLCertChain());
  // Waiting for the alert first gives the next check its meaning: by then the server has seen the
  // handshake fail, and it must not have exported keys.
  ASSERT_TRUE(Pump([&] { return server.Log().find("alert") != std::string::npos; }, 5000)) << server.Log();
  EXPECT_EQ(std::string::npos, server.Log().find("Keying material")) << server.Log();
}

TEST_P(DtlsTransportOpensslTest, OurServerFailsOnAWrongClientFingerprint) {
  MakeTransport(rtc::SSL_SERVER, rtc::SocketAddress(), false);
  OpensslPeer client(ClientArgs(ice_->local_address()), dir_ + "/peer.log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Pump([&] { return Settled(); })) << client.Log();
  EXPECT_EQ(DTLS_TRANSPORT_FAILED, dtls_->dtls_state());
  // A failed transport must refuse to send, not pass the byte on unencrypted.
  EXPECT_EQ(-1, dtls_->SendPacket("x", 1, rtc::PacketOptions(), 0));
  // Stdin stays open here, so the client has to exit because of our fatal alert and not because
  // its input ended.
  EXPECT_TRUE(client.Wait(8000)) << client.Log();
  EXPECT_NE(std::string::npos, client.Log().find("SSL alert number")) << client.Log();
}

// The lengths are twice key plus salt: 2 * (16 + 14) = 60, 2 * (16 + 12) = 56 and 2 * (32 + 12) =
// 88. Each of the four tests runs once per profile.
INSTANTIATE_TEST_SUITE_P(Profiles, DtlsTransportOpensslTest,
                         ::testing::Values(ProfileCase{"SRTP_AES128_CM_SHA1_80", rtc::kSrtpAes128CmSha1_80, 60},
                                           ProfileCase{"SRTP_AEAD_AES_128_GCM", rtc::kSrtpAeadAes128Gcm, 56},
                                           ProfileCase{"SRTP_AEAD_AES_256_GCM", rtc::kSrtpAeadAes256Gcm, 88}));

}  // namespace
}  // namespace cricket
