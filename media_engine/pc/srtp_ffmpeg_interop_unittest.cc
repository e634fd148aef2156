// SRTP with SDES keys against ffmpeg over UDP on 127.0.0.1: we unprotect what ffmpeg's SRTP muxer sends,
// and ffmpeg decodes what we protect, keyed by the a=crypto line we write into its SDP. Each ffmpeg run is
// bounded by `timeout` and by our own kill of the child.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "client/config/config_test_util.h"
#include "pc/srtp_filter.h"
#include "pc/srtp_session.h"
#include "test/peer_skip.h"

extern char** environ;

namespace cricket {
namespace {

// G.711 mu-law.
int16_t MulawDecode(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int exponent = (u >> 4) & 7;
  int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

uint8_t MulawEncode(int pcm) {
  int sign = 0;
  if (pcm < 0) {
    sign = 0x80;
    pcm = -pcm;
  }
  if (pcm > 32635) pcm = 32635;
  pcm += 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Sign changes of a tone, with hysteresis so that noise near zero does not count.
int ZeroCrossings(const std::vector<int16_t>& samples) {
  int crossings = 0, sign = 0;
  for (int16_t s : samples) {
    int now = s > 1000 ? 1 : (s < -1000 ? -1 : 0);
    if (now != 0 && sign != 0 && now != sign) ++crossings;
    if (now != 0) sign = now;
  }
  return crossings;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HaveFfmpeg() {
  return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

using TempDir = zrtc::testing_util::TempDir;

// One ffmpeg child with stdout and stderr in a file.
class FfmpegProcess {
 public:
  FfmpegProcess(const std::vector<std::string>& args, const std::string& log_path) : log_path_(log_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> full = {"timeout", "20", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~FfmpegProcess() {
    if (pid_ > 0 && !Wait(100)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // True once the child has exited (within `ms`); `exit_code()` then holds its status.
  bool Wait(int ms) {
    if (pid_ <= 0) return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  bool running() { return !Wait(0); }
  int exit_code() const { return exit_code_; }
  std::string Log() const { return ReadFile(log_path_); }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// A UDP socket bound to 127.0.0.1:port (0: any free port).
class UdpSocket {
 public:
  explicit UdpSocket(int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(port);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // One datagram, or false after `timeout_ms` without one.
  bool Receive(std::vector<uint8_t>* packet, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    packet->resize(2048);
    ssize_t n = recv(fd_, packet->data(), packet->size(), 0);
    if (n < 0) return false;
    packet->resize(static_cast<size_t>(n));
    return true;
  }
  bool SendTo(const uint8_t* data, size_t len, int port) {
    sockaddr_in addr = Loopback(port);
    return sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == static_cast<ssize_t>(len);
  }
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An RTP port and the RTCP port above it, both bound.
bool BindPortPair(std::unique_ptr<UdpSocket>* rtp, std::unique_ptr<UdpSocket>* rtcp) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto first = std::make_unique<UdpSocket>();
    if (!first->ok() || first->port() % 2 != 0 || first->port() > 65000) continue;
    auto second = std::make_unique<UdpSocket>(first->port() + 1);
    if (!second->ok()) continue;
    *rtp = std::move(first);
    *rtcp = std::move(second);
    return true;
  }
  return false;
}

// Free ports right now (bound and released; ffmpeg takes them a moment later).
int FreePort() {
  UdpSocket s;
  return s.port();
}

// Whether some socket of this machine is bound to UDP `port` on 127.0.0.1 (or any address).
bool UdpPortBound(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char want_local[16], want_any[16];
  snprintf(want_local, sizeof(want_local), "0100007F:%04X", port);
  snprintf(want_any, sizeof(want_any), "00000000:%04X", port);
  while (std::getline(in, line)) {
    if (line.find(want_local) != std::string::npos || line.find(want_any) != std::string::npos) return true;
  }
  return false;
}

// The a=crypto line of an SDP text, parsed; false when there is none or it does not read.
bool FindCrypto(const std::string& sdp, CryptoParams* params) {
  size_t pos = sdp.find("a=crypto:");
  if (pos == std::string::npos) return false;
  size_t end = sdp.find_first_of("\r\n", pos);
  return ParseCryptoAttribute(sdp.substr(pos, end - pos), params);
}

class SrtpFfmpegTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
  TempDir dir_;
};

TEST_P(SrtpFfmpegTest, WeUnprotectWhatFfmpegSends) {
  const std::string suite = GetParam();
  CryptoParams ours;
  ASSERT_TRUE(CreateCryptoParams(1, suite, &ours));
  std::string key_b64 = ours.key_params.substr(7);

  std::unique_ptr<UdpSocket> rtp, rtcp;
  ASSERT_TRUE(BindPortPair(&rtp, &rtcp));
  int local_rtp = FreePort(), local_rtcp = FreePort();
  std::string url = "srtp://127.0.0.1:" + std::to_string(rtp->port()) + "?localrtpport=" + std::to_string(local_rtp) +
                    "&localrtcpport=" + std::to_string(local_rtcp) + "&pkt_size=200";
  FfmpegProcess ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=1", "-c:a", "pcm_mulaw",
                        "-ar", "8000", "-ac", "1", "-f", "rtp", "-srtp_out_suite", suite, "-srtp_out_params", key_b64,
                        url},
                       dir_.file("ffmpeg.log"));
  ASSERT_TRUE(ffmpeg.started());

  std::vector<std::vector<uint8_t>> rtp_packets, rtcp_packets;
  std::vector<uint8_t> packet;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    bool got = false;
    if (rtp->Receive(&packet, 20)) rtp_packets.push_back(packet), got = true;
    if (rtcp->Receive(&packet, 0)) rtcp_packets.push_back(packet), got = true;
    if (!got && !ffmpeg.running()) break;
  }
  ASSERT_TRUE(ffmpeg.Wait(5000));
  ASSERT_EQ(0, ffmpeg.exit_code()) << ffmpeg.Log();

  // ffmpeg's own SDP carries the key it used; our parser reads it.
  CryptoParams theirs;
  ASSERT_TRUE(FindCrypto(ffmpeg.Log(), &theirs)) << ffmpeg.Log();
  EXPECT_EQ(suite, theirs.cipher_suite);
  int suite_id = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> key;
  ASSERT_TRUE(ParseSdesKeyParams(theirs, &suite_id, &key));
  SrtpSession recv;
  ASSERT_TRUE(recv.SetRecv(suite_id, key.data(), key.size(), {}));

  ASSERT_GE(rtp_packets.size(), 40u);
  std::vector<int16_t> samples;
  for (auto& p : rtp_packets) {
    int out = 0;
    ASSERT_TRUE(recv.UnprotectRtp(p.data(), static_cast<int>(p.size()), &out));
    ASSERT_GT(out, 12);
    EXPECT_EQ(0, p[1] & 0x7F) << "PCMU";
    for (int i = 12; i < out; ++i) samples.push_back(MulawDecode(p[i]));
  }
  // One second of a 1 kHz tone: about 2000 sign changes.
  EXPECT_NEAR(8000, static_cast<int>(samples.size()), 400);
  EXPECT_NEAR(2000, ZeroCrossings(samples), 100);

  ASSERT_FALSE(rtcp_packets.empty());
  for (auto& p : rtcp_packets) {
    int out = 0;
    if (suite == "AES_CM_128_HMAC_SHA1_32") {
      // ffmpeg tags SRTCP with 32 bits under this suite; the suite's SRTCP tag is 80 bits, which is what we
      // and browsers use, so its reports do not authenticate here.
      EXPECT_EQ(28u + 4 + 4, p.size());
      EXPECT_FALSE(recv.UnprotectRtcp(p.data(), static_cast<int>(p.size()), &out));
      continue;
    }
    ASSERT_TRUE(recv.UnprotectRtcp(p.data(), static_cast<int>(p.size()), &out)) << p.size();
    EXPECT_EQ(200, p[1]) << "sender report";
  }
  // The same packets under another key do not authenticate.
  SrtpSession wrong;
  CryptoParams other;
  ASSERT_TRUE(CreateCryptoParams(1, suite, &other));
  rtc::ZeroOnFreeBuffer<uint8_t> other_key;
  ASSERT_TRUE(ParseSdesKeyParams(other, &suite_id, &other_key));
  ASSERT_TRUE(wrong.SetRecv(suite_id, other_key.data(), other_key.size(), {}));
  int out = 0;
  EXPECT_FALSE(wrong.UnprotectRtp(rtp_packets[0].data(), static_cast<int>(rtp_packets[0].size()), &out));
}

TEST_P(SrtpFfmpegTest, FfmpegDecodesWhatWeProtect) {
  const std::string suite = GetParam();
  CryptoParams crypto;
  ASSERT_TRUE(CreateCryptoParams(1, suite, &crypto));
  int suite_id = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> key;
  ASSERT_TRUE(ParseSdesKeyParams(crypto, &suite_id, &key));
  SrtpSession send;
  ASSERT_TRUE(send.SetSend(suite_id, key.data(), key.size(), {}));

  // An even port free together with the one above it (ffmpeg binds both), released for ffmpeg to take.
  int port = 0;
  {
    std::unique_ptr<UdpSocket> rtp, rtcp;
    ASSERT_TRUE(BindPortPair(&rtp, &rtcp));
    port = rtp->port();
  }
  std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                    std::to_string(port) + " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:" +
                    SerializeCryptoAttribute(crypto) + "\r\n";
  {
    std::ofstream out(dir_.file("in.sdp"));
    out << sdp;
  }
  FfmpegProcess ffmpeg({"-protocol_whitelist", "file,udp,rtp,srtp", "-i", dir_.file("in.sdp"), "-t", "0.5", "-f",
                        "s16le", "-ar", "8000", "-ac", "1", "-y", dir_.file("out.raw")},
                       dir_.file("ffmpeg.log"));
  ASSERT_TRUE(ffmpeg.started());
  auto listen_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!UdpPortBound(port) && ffmpeg.running() && std::chrono::steady_clock::now() < listen_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(UdpPortBound(port)) << ffmpeg.Log();

  // A 440 Hz tone in 20 ms packets until ffmpeg has its half second.
  UdpSocket sender;
  ASSERT_TRUE(sender.ok());
  const double kPi = 3.14159265358979;
  uint32_t timestamp = 1000;
  for (uint16_t seq = 30000; ffmpeg.running() && seq < 30000 + 250; ++seq) {
    std::vector<uint8_t> p(12 + 160 + 16, 0);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = seq >> 8;
    p[3] = seq & 0xFF;
    for (int i = 0; i < 4; ++i) {
      p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
      p[8 + i] = static_cast<uint8_t>(0xCAFE0001u >> (24 - 8 * i));
    }
    for (int i = 0; i < 160; ++i) {
      double t = (timestamp + i) / 8000.0;
      p[12 + i] = MulawEncode(static_cast<int>(12000 * std::sin(2 * kPi * 440 * t)));
    }
    timestamp += 160;
    int out = 0;
    ASSERT_TRUE(send.ProtectRtp(p.data(), 172, static_cast<int>(p.size()), &out));
    ASSERT_TRUE(sender.SendTo(p.data(), static_cast<size_t>(out), port));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ffmpeg.Wait(10000)) << ffmpeg.Log();
  ASSERT_EQ(0, ffmpeg.exit_code()) << ffmpeg.Log();

  std::string raw = ReadFile(dir_.file("out.raw"));
  std::vector<int16_t> samples(raw.size() / 2);
  memcpy(samples.data(), raw.data(), samples.size() * 2);
  EXPECT_NEAR(4000, static_cast<int>(samples.size()), 200);
  // Half a second of 440 Hz: about 440 sign changes. Undecryptable packets would have given nothing.
  EXPECT_NEAR(440, ZeroCrossings(samples), 25);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpFfmpegTest,
                         ::testing::Values("AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"));

}  // namespace
}  // namespace cricket
