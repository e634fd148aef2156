// Our DTLS client and server against the openssl command-line peers over UDP on 127.0.0.1, through the
// epoll socket server. Each openssl run is bounded by `timeout` and by our own kill.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/dtls/openssl_peer.h"

// Runs a DTLS handshake between the adapter and a child openssl process over loopback UDP, then
// compares what both ends saw. The fixture makes a certificate with openssl and hands its SHA-256
// digest to our stream, while each test starts the openssl peer with that same certificate and
// key. Socket input, timers and stream events all run on the test's own thread, so nothing moves
// on our side except inside Pump. The child is observed only through its log, which the tests poll
// for text. Fixture flags set by OnEvent carry the outcome back to the test bodies.
extern char** environ;

namespace rtc {
namespace {

// A packet stream over a UDP socket talking to one peer. A server learns the peer from the first datagram.
class UdpPacketStream : public StreamInterface, public sigslot::has_slots<> {
 public:
  // Takes ownership of the socket. A nil `remote` selects the server behaviour, where the peer is
  // filled in later by OnReadPacket.
  UdpPacketStream(std::unique_ptr<AsyncPacketSocket> socket, const SocketAddress& remote)
      : socket_(std::move(socket)), remote_(remote) {
    socket_->SignalReadPacket.connect(this, &UdpPacketStream::OnReadPacket);
  }
  // There is no connect step, so the stream counts as open from construction and never signals
  // SE_OPEN.
  StreamState GetState() const override { return closed_ ? SS_CLOSED : SS_OPEN; }
  // Hands out one datagram per call to keep record boundaries intact. Whatever does not fit in
  // `buffer_len` is lost: a 1500-byte packet read into 1000 bytes yields 1000, and the other 500
  // are gone.
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) override {
    if (inbox_.empty()) return SR_BLOCK;
    std::string packet = std::move(inbox_.front());
    inbox_.pop_front();
    size_t n = std::min(buffer_len, packet.size());
    memcpy(buffer, packet.data(), n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
  // Sends the data as a single datagram, so a write either succeeds whole or fails and is never
  // partial. It also fails while the peer is still unknown, which means a server cannot speak
  // before it has been spoken to.
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override {
    if (closed_ || remote_.IsNil()) {
      if (error) *error = -1;
      return SR_ERROR;
    }
    if (socket_->SendTo(data, data_len, remote_, PacketOptions()) < 0) {
      if (error) *error = socket_->GetError();
      return SR_ERROR;
    }
    if (written) *written = data_len;
    return SR_SUCCESS;
  }
  void Close() override { closed_ = true; }

 private:
  void OnReadPacket(AsyncPacketSocket*, const char* data, size_t len, const SocketAddress& from,
                    const int64_t&) {
    // The first sender becomes the peer for good, and datagrams from any other address are dropped
    // without an event.
    if (remote_.IsNil()) remote_ = from;
    if (!(from == remote_)) return;
    inbox_.emplace_back(data, len);
    SignalEvent(this, SE_READ, 0);
  }

  std::unique_ptr<AsyncPacketSocket> socket_;
  SocketAddress remote_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
};

using dtls_test::ReadFile;
using OpensslProcess = dtls_test::OpensslPeer;

// Emits the high nibble first, so the byte 0x3F becomes "3F" and the output is twice as long as
// the input.
std::string ToUpperHex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Runs one openssl command to completion (bounded); true when it exited 0.
bool RunOpenssl(const std::vector<std::string>& args, const std::string& log_path) {
  OpensslProcess p(args, log_path);
  p.CloseStdin();
  // The log must also be free of "rror", which matches both "Error" and "error", so a command that
  // complains but still ends normally counts as failed.
  return p.started() && p.Wait(20000) && p.Log().find("rror") == std::string::npos;
}

// One SRTP profile under the names each side uses for it, plus the bytes of keying material to
// export.
struct InteropCase {
  const char* profile;  // openssl's name.
  int suite;
  size_t key_len;
};

class DtlsOpensslInteropTest : public ::testing::TestWithParam<InteropCase>, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    // Makes the test's thread act as `thread_`, which has to happen before any socket or stream is
    // created on it.
    thread_.WrapCurrent();
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtls-interop-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so `tmpl` holds the real directory name
    // only after this call.
    ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
    dir_ = tmpl;
    // A self-signed P-256 certificate for the openssl side, made now.
    ASSERT_TRUE(RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-keyout", dir_ + "/peer.key", "-out", dir_ + "/peer.crt", "-subj", "/CN=peer",
                            "-days", "2"},
                           dir_ + "/req.log"));
    peer_cert_ = SSLCertificate::FromPEMString(ReadFile(dir_ + "/peer.crt"));
    ASSERT_TRUE(peer_cert_);
    peer_fingerprint_ = SSLFingerprint::Create(DIGEST_SHA_256, *peer_cert_);
    ASSERT_TRUE(peer_fingerprint_);
  }
  void TearDown() override {
    // The stream goes first because its socket and timers depend on the thread and socket server,
    // which must still be in use here.
    stream_.reset();
    // rmdir removes only an empty directory, so a test that writes a new file has to add its name
    // to this list.
    for (const char* f : {"peer.key", "peer.crt", "req.log", "fp.log", "peer.log"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
    thread_.UnwrapCurrent();
  }

  // Our side on a UDP socket bound to 127.0.0.1 with an ephemeral port.
  void MakeStream(SSLRole role, const SocketAddress& remote, bool right_digest) {
    AsyncUDPSocket* socket = AsyncUDPSocket::Create(&pss_, SocketAddress("127.0.0.1", 0));
    ASSERT_TRUE(socket);
    // Port 0 let the system choose, so the real port is read back here for the openssl client to
    // connect to.
    local_ = socket->GetLocalAddress();
    stream_ = SSLStreamAdapter::Create(
        std::make_unique<UdpPacketStream>(std::unique_ptr<AsyncPacketSocket>(socket), remote));
    stream_->SetMode(SSL_MODE_DTLS);
    stream_->SetServerRole(role);
    stream_->SetIdentity(SSLIdentity::Create("brisvel", KT_ECDSA));
    ASSERT_TRUE(stream_->SetDtlsSrtpCryptoSuites({GetParam().suite}));
    SSLFingerprint expected = *peer_fingerprint_;
    // Flips the last of the 32 SHA-256 bytes in a copy. Algorithm and length stay valid, so the
    // digest is still accepted here and the mismatch shows up only against the peer's certificate.
    if (!right_digest) expected.digest.MutableData()[31] ^= 0xFF;
    ASSERT_TRUE(stream_->SetPeerCertificateDigest(expected.algorithm, expected.digest.cdata(), expected.digest.size()));
    stream_->SignalEvent.connect(this, &DtlsOpensslInteropTest::OnEvent);
  }

  // One call can carry several event bits. Reads are drained before the close is recorded, so data
  // arriving along with a close is kept.
  void OnEvent(StreamInterface* s, int events, int err) {
    if (events & SE_OPEN) open_ = true;
    if (events & SE_READ) {
      char buf[2048];
      size_t n = 0;
      while (s->Read(buf, sizeof(buf), &n, nullptr) == SR_SUCCESS) received_.append(buf, n);
    }
    if (events & SE_CLOSE) {
      closed_ = true;
      close_error_ = err;
    }
  }

  // Runs our thread in slices of about 10 ms until `done` holds. The short slice matters because
  // growth of the child's log wakes nothing on our side, and `done` is tested before the deadline
  // so a condition met in the last slice still counts.
  bool Pump(const std::function<bool()>& done, int timeout_ms = 8000) {
    const int64_t end = SystemTimeMillis() + timeout_ms;
    for (;;) {
      if (done()) return true;
      if (SystemTimeMillis() >= end) return false;
      thread_.ProcessMessages(10);
    }
  }

  // Pins DTLS 1.2 and asks openssl to export with the same label and length that
  // ExpectSameKeyingMaterial uses. A difference in either would make the comparison meaningless.
  std::vector<std::string> SrtpArgs() const {
    return {"-dtls1_2", "-use_srtp", GetParam().profile, "-keymatexport", kDtlsSrtpExporterLabel,
            "-keymatexportlen", std::to_string(GetParam().key_len)};
  }

  void ExpectSameKeyingMaterial(const std::string& log) {
    std::vector<uint8_t> ours(GetParam().key_len);
    // Exports without a context, as openssl's command-line export does. In TLS 1.2 an absent
    // context and an empty one give different keys.
    ASSERT_TRUE(stream_->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, ours.data(), ours.size()));
    std::string theirs = dtls_test::LineValue(log, "Keying material: ");
    ASSERT_FALSE(theirs.empty()) << log;
    for (char& c : theirs) c = static_cast<char>(toupper(c));
    EXPECT_EQ(theirs, ToUpperHex(ours));
    // Each byte is two hex digits, so 60 bytes must appear as 120 characters.
    EXPECT_EQ(GetParam().key_len * 2, theirs.size());
    EXPECT_NE(std::string::npos, log.find(std::string("SRTP Extension negotiated, profile=") + GetParam().profile))
        << log;
    int suite = 0;
    ASSERT_TRUE(stream_->GetDtlsSrtpCryptoSuite(&suite));
    EXPECT_EQ(GetParam().suite, suite);
    EXPECT_EQ(SSL_PROTOCOL_DTLS_12, stream_->GetSslVersion());
  }

  PhysicalSocketServer pss_;
  // Declared after `pss_` because it holds a pointer to it and so must be destroyed first.
  Thread thread_{&pss_};
  std::string dir_;
  std::unique_ptr<SSLCertificate> peer_cert_;
  std::unique_ptr<SSLFingerprint> peer_fingerprint_;
  std::unique_ptr<SSLStreamAdapter> stream_;
  SocketAddress local_;
  bool open_ = false;
  bool closed_ = false;
  int close_error_ = 0;
  std::string received_;
};

// Checks our digest against openssl's own calculation, since the handshake tests rely on that
// value as the expected peer identity.
TEST_P(DtlsOpensslInteropTest, FingerprintMatchesOpenssl) {
  ASSERT_TRUE(RunOpenssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", dir_ + "/peer.crt"}, dir_ + "/fp.log"));
  EXPECT_EQ(dtls_test::LineValue(ReadFile(dir_ + "/fp.log"), "Fingerprint="),
            peer_fingerprint_->GetRfc4572Fingerprint());
}

std::vector<std::string> ServerArgs(const std::string& dir, const std::vector<std::string>& srtp) {
  // Port 0 avoids clashes between runs, and WaitForAccept then finds the chosen port. `-verify`
  // makes the server request our certificate, and `-naccept 1` makes it exit after a single
  // connection.
  std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0", "-cert", dir + "/peer.crt", "-key",
                                   dir + "/peer.key", "-verify", "1", "-naccept", "1"};
  args.insert(args.end(), srtp.begin(), srtp.end());
  return args;
}

std::vector<std::string> ClientArgs(const std::string& dir, const SocketAddress& server,
                                    const std::vector<std::string>& srtp) {
  std::vector<std::string> args = {"s_client", "-connect", server.ToString(), "-cert", dir + "/peer.crt",
                                   "-key", dir + "/peer.key"};
  args.insert(args.end(), srtp.begin(), srtp.end());
  return args;
}

// Waits for s_server's "ACCEPT 127.0.0.1:<port>" line.
SocketAddress WaitForAccept(OpensslProcess* server) {
  const int64_t end = SystemTimeMillis() + 8000;
  // Sleeps instead of pumping because our stream does not exist yet. On timeout the nil address is
  // returned, which callers must check.
  while (SystemTimeMillis() < end) {
    std::string port = dtls_test::LineValue(server->Log(), "ACCEPT 127.0.0.1:");
    if (!port.empty()) return SocketAddress("127.0.0.1", atoi(port.c_str()));
    usleep(10000);
  }
  return SocketAddress();
}

TEST_P(DtlsOpensslInteropTest, OurClientAgainstOpensslServer) {
  OpensslProcess server(ServerArgs(dir_, SrtpArgs()), dir_ + "/peer.log");
  ASSERT_TRUE(server.started());
  SocketAddress server_address = WaitForAccept(&server);
  ASSERT_FALSE(server_address.IsNil()) << server.Log();
  MakeStream(SSL_CLIENT, server_address, true);
  ASSERT_EQ(0, stream_->StartSSL());
  ASSERT_TRUE(Pump([&] { return open_ || closed_; })) << server.Log();
  ASSERT_TRUE(open_) << server.Log();
  // s_server prints the keys after its handshake; our data shows up in its output.
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, stream_->Write("hello-from-brisvel\n", 19, &n, nullptr));
  ASSERT_TRUE(Pump([&] { return server.Log().find("hello-from-brisvel") != std::string::npos; })) << server.Log();
  EXPECT_TRUE(server.WriteStdin("hello-from-openssl\n"));
  ASSERT_TRUE(Pump([&] { return received_.find("hello-from-openssl") != std::string::npos; })) << server.Log();
  ExpectSameKeyingMaterial(server.Log());
  stream_->Close();
  server.CloseStdin();
  EXPECT_TRUE(server.Wait(5000));
}

TEST_P(DtlsOpensslInteropTest, OurServerAgainstOpensslClient) {
  // Our socket has to be bound before the client starts, because the client's arguments need
  // `local_`. The nil remote is replaced when its first datagram arrives.
  MakeStream(SSL_SERVER, SocketAddress(), true);
  ASSERT_EQ(0, stream_->StartSSL());
  OpensslProcess client(ClientArgs(dir_, local_, SrtpArgs()), dir_ + "/peer.log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Pump([&] { return open_ || closed_; })) << client.Log();
  ASSERT_TRUE(open_) << client.Log();
  // Our side can report open before the client has printed its keys, so the log is awaited before
  // it is compared.
  ASSERT_TRUE(Pump([&] { return client.Log().find("Keying material: ") != std::string::npos; })) << client.Log();
  EXPECT_TRUE(client.WriteStdin("hello-from-openssl\n"));
  ASSERT_TRUE(Pump([&] { return received_.find("hello-from-openssl") != std::string::npos; })) << client.Log();
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, stream_->Write("hello-from-brisvel\n", 19, &n, nullptr));
  ASSERT_TRUE(Pump([&] { return client.Log().find("hello-from-brisvel") != std::string::npos; })) << client.Log();
  ExpectSameKeyingMaterial(client.Log());
  EXPECT_NE(std::string::npos, client.Log().find("Protocol  : DTLSv1.2")) << client.Log();
  client.CloseStdin();
  EXPECT_TRUE(client.Wait(5000));
}

TEST_P(DtlsOpensslInteropTest, OurClientRefusesWrongServerFingerprint) {
  OpensslProcess server(ServerArgs(dir_, SrtpArgs()), dir_ + "/peer.log");
  ASSERT_TRUE(server.started());
  SocketAddress server_address = WaitForAccept(&server);
  ASSERT_FALSE(server_address.IsNil()) << server.Log();
  MakeStream(SSL_CLIENT, server_address, false);
  ASSERT_EQ(0, stream_->StartSSL());
  ASSERT_TRUE(Pump([&] { return open_ || closed_; }));
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(open_);
  EXPECT_NE(0, close_error_);
  // Sized for the longer of the two profiles. The export must fail because the handshake was
  // refused.
  uint8_t key[60];
  EXPECT_FALSE(stream_->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, key, sizeof(key)));
  // The server hears our alert and never completes.
  ASSERT_TRUE(Pump([&] { return server.Log().find("alert") != std::string::npos; }, 5000)) << server.Log();
  EXPECT_EQ(std::string::npos, server.Log().find("Keying material")) << server.Log();
}

TEST_P(DtlsOpensslInteropTest, OurServerRefusesWrongClientFingerprint) {
  MakeStream(SSL_SERVER, SocketAddress(), false);
  ASSERT_EQ(0, stream_->StartSSL());
  OpensslProcess client(ClientArgs(dir_, local_, SrtpArgs()), dir_ + "/peer.log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Pump([&] { return open_ || closed_; })) << client.Log();
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(open_);
  // s_client gives up on our alert (it still prints its half-made session).
  EXPECT_TRUE(client.Wait(8000)) << client.Log();
  EXPECT_NE(std::string::npos, client.Log().find("SSL alert number")) << client.Log();
}

// The lengths cover a key and a salt for each direction: 2 × (16 + 14) = 60 for the SHA1_80
// profile and 2 × (16 + 12) = 56 for GCM.
INSTANTIATE_TEST_SUITE_P(Profiles, DtlsOpensslInteropTest,
                         ::testing::Values(InteropCase{"SRTP_AES128_CM_SHA1_80", kSrtpAes128CmSha1_80, 60},
                                           InteropCase{"SRTP_AEAD_AES_128_GCM", kSrtpAeadAes128Gcm, 56}));

}  // namespace
}  // namespace rtc
