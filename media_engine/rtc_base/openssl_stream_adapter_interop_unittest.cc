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

extern char** environ;

namespace rtc {
namespace {

// A packet stream over a UDP socket talking to one peer. A server learns the peer from the first datagram.
class UdpPacketStream : public StreamInterface, public sigslot::has_slots<> {
 public:
  UdpPacketStream(std::unique_ptr<AsyncPacketSocket> socket, const SocketAddress& remote)
      : socket_(std::move(socket)), remote_(remote) {
    socket_->SignalReadPacket.connect(this, &UdpPacketStream::OnReadPacket);
  }
  StreamState GetState() const override { return closed_ ? SS_CLOSED : SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) override {
    if (inbox_.empty()) return SR_BLOCK;
    std::string packet = std::move(inbox_.front());
    inbox_.pop_front();
    size_t n = std::min(buffer_len, packet.size());
    memcpy(buffer, packet.data(), n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text after `key` up to the end of its line; empty when absent.
std::string FindLineValue(const std::string& text, const std::string& key) {
  size_t pos = text.find(key);
  if (pos == std::string::npos) return std::string();
  pos += key.size();
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string ToUpperHex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// One openssl process: stdin is a pipe we hold, stdout and stderr go to a log file.
class OpensslProcess {
 public:
  OpensslProcess(const std::vector<std::string>& args, const std::string& log_path) : log_path_(log_path) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> full = {"timeout", "20", "openssl"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    stdin_fd_ = fds[1];
  }
  ~OpensslProcess() {
    CloseStdin();
    if (!Wait(2000) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  std::string Log() const { return ReadFile(log_path_); }
  void WriteStdin(const std::string& text) {
    if (stdin_fd_ >= 0) {
      EXPECT_EQ(static_cast<ssize_t>(text.size()), write(stdin_fd_, text.data(), text.size()));
    }
  }
  void CloseStdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // True once the process has exited (within `timeout_ms`).
  bool Wait(int timeout_ms) {
    if (pid_ <= 0 || exited_) return true;
    const int64_t end = SystemTimeMillis() + timeout_ms;
    do {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) return exited_ = true;
      usleep(10000);
    } while (SystemTimeMillis() < end);
    return false;
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// Runs one openssl command to completion (bounded); true when it exited 0.
bool RunOpenssl(const std::vector<std::string>& args, const std::string& log_path) {
  OpensslProcess p(args, log_path);
  p.CloseStdin();
  return p.started() && p.Wait(20000) && p.Log().find("rror") == std::string::npos;
}

struct InteropCase {
  const char* profile;  // openssl's name.
  int suite;
  size_t key_len;
};

class DtlsOpensslInteropTest : public ::testing::TestWithParam<InteropCase>, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    thread_.WrapCurrent();
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtls-interop-XXXXXX";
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
    stream_.reset();
    for (const char* f : {"peer.key", "peer.crt", "req.log", "fp.log", "peer.log"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
    thread_.UnwrapCurrent();
  }

  // Our side on a UDP socket bound to 127.0.0.1 with an ephemeral port.
  void MakeStream(SSLRole role, const SocketAddress& remote, bool right_digest) {
    AsyncUDPSocket* socket = AsyncUDPSocket::Create(&pss_, SocketAddress("127.0.0.1", 0));
    ASSERT_TRUE(socket);
    local_ = socket->GetLocalAddress();
    stream_ = SSLStreamAdapter::Create(
        std::make_unique<UdpPacketStream>(std::unique_ptr<AsyncPacketSocket>(socket), remote));
    stream_->SetMode(SSL_MODE_DTLS);
    stream_->SetServerRole(role);
    stream_->SetIdentity(SSLIdentity::Create("brisvel", KT_ECDSA));
    ASSERT_TRUE(stream_->SetDtlsSrtpCryptoSuites({GetParam().suite}));
    SSLFingerprint expected = *peer_fingerprint_;
    if (!right_digest) expected.digest.MutableData()[31] ^= 0xFF;
    ASSERT_TRUE(stream_->SetPeerCertificateDigest(expected.algorithm, expected.digest.cdata(), expected.digest.size()));
    stream_->SignalEvent.connect(this, &DtlsOpensslInteropTest::OnEvent);
  }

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

  bool Pump(const std::function<bool()>& done, int timeout_ms = 8000) {
    const int64_t end = SystemTimeMillis() + timeout_ms;
    for (;;) {
      if (done()) return true;
      if (SystemTimeMillis() >= end) return false;
      thread_.ProcessMessages(10);
    }
  }

  std::vector<std::string> SrtpArgs() const {
    return {"-dtls1_2", "-use_srtp", GetParam().profile, "-keymatexport", kDtlsSrtpExporterLabel,
            "-keymatexportlen", std::to_string(GetParam().key_len)};
  }

  void ExpectSameKeyingMaterial(const std::string& log) {
    std::vector<uint8_t> ours(GetParam().key_len);
    ASSERT_TRUE(stream_->ExportKeyingMaterial(kDtlsSrtpExporterLabel, nullptr, 0, false, ours.data(), ours.size()));
    std::string theirs = FindLineValue(log, "Keying material: ");
    ASSERT_FALSE(theirs.empty()) << log;
    for (char& c : theirs) c = static_cast<char>(toupper(c));
    EXPECT_EQ(theirs, ToUpperHex(ours));
    EXPECT_EQ(GetParam().key_len * 2, theirs.size());
    EXPECT_NE(std::string::npos, log.find(std::string("SRTP Extension negotiated, profile=") + GetParam().profile))
        << log;
    int suite = 0;
    ASSERT_TRUE(stream_->GetDtlsSrtpCryptoSuite(&suite));
    EXPECT_EQ(GetParam().suite, suite);
    EXPECT_EQ(SSL_PROTOCOL_DTLS_12, stream_->GetSslVersion());
  }

  PhysicalSocketServer pss_;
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

TEST_P(DtlsOpensslInteropTest, FingerprintMatchesOpenssl) {
  ASSERT_TRUE(RunOpenssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", dir_ + "/peer.crt"}, dir_ + "/fp.log"));
  EXPECT_EQ(FindLineValue(ReadFile(dir_ + "/fp.log"), "Fingerprint="), peer_fingerprint_->GetRfc4572Fingerprint());
}

std::vector<std::string> ServerArgs(const std::string& dir, const std::vector<std::string>& srtp) {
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
  while (SystemTimeMillis() < end) {
    std::string port = FindLineValue(server->Log(), "ACCEPT 127.0.0.1:");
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
  server.WriteStdin("hello-from-openssl\n");
  ASSERT_TRUE(Pump([&] { return received_.find("hello-from-openssl") != std::string::npos; })) << server.Log();
  ExpectSameKeyingMaterial(server.Log());
  stream_->Close();
  server.CloseStdin();
  EXPECT_TRUE(server.Wait(5000));
}

TEST_P(DtlsOpensslInteropTest, OurServerAgainstOpensslClient) {
  MakeStream(SSL_SERVER, SocketAddress(), true);
  ASSERT_EQ(0, stream_->StartSSL());
  OpensslProcess client(ClientArgs(dir_, local_, SrtpArgs()), dir_ + "/peer.log");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(Pump([&] { return open_ || closed_; })) << client.Log();
  ASSERT_TRUE(open_) << client.Log();
  ASSERT_TRUE(Pump([&] { return client.Log().find("Keying material: ") != std::string::npos; })) << client.Log();
  client.WriteStdin("hello-from-openssl\n");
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

INSTANTIATE_TEST_SUITE_P(Profiles, DtlsOpensslInteropTest,
                         ::testing::Values(InteropCase{"SRTP_AES128_CM_SHA1_80", kSrtpAes128CmSha1_80, 60},
                                           InteropCase{"SRTP_AEAD_AES_128_GCM", kSrtpAeadAes128Gcm, 56}));

}  // namespace
}  // namespace rtc
