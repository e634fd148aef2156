// DTLS-SRTP keys from a real handshake: openssl s_server and s_client negotiate each profile on 127.0.0.1 and
// print the exported keying material; our key split of that material must key a client and a server
// transport that then carry media to each other. Each openssl run is bounded by `timeout`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "client/config/config_test_util.h"
#include "pc/dtls_srtp_transport.h"
#include "pc/srtp_test_util.h"
#include "pc/srtp_transport_test_util.h"
#include "test/peer_skip.h"

extern char** environ;

namespace webrtc {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string LineValue(const std::string& text, const std::string& key) {
  size_t pos = text.find(key);
  if (pos == std::string::npos) return std::string();
  pos += key.size();
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// `sh -c script` with its stdin on a pipe whose write end goes to `stdin_fd` (when given); -1 on failure.
pid_t SpawnShell(const std::string& script, int* stdin_fd = nullptr) {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  pid_t pid = -1;
  std::vector<std::string> args = {"sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_fd) {
    close(fds[0]);
    *stdin_fd = fds[1];
  }
  return pid;
}

bool WaitChild(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// A UDP port free right now on 127.0.0.1 (bound and released; openssl takes it a moment later).
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a socket of this machine is bound to UDP `port` on 127.0.0.1.
bool UdpPortBound(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char want[16];
  snprintf(want, sizeof(want), "0100007F:%04X", port);
  while (std::getline(in, line)) {
    if (line.find(want) != std::string::npos) return true;
  }
  return false;
}

using TempDir = zrtc::testing_util::TempDir;

struct Profile {
  const char* openssl_name;
  int suite;
};

class DtlsSrtpOpensslTest : public ::testing::TestWithParam<Profile> {};

TEST_P(DtlsSrtpOpensslTest, ExportedMaterialKeysBothRoles) {
  if (system("openssl version > /dev/null 2>&1") != 0) SKIP_WITHOUT_PEER("openssl is not installed");
  TempDir dir;
  ASSERT_EQ(0, system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=srtp-test "
                       "-days 1 -keyout " + dir.file("k.pem") + " -out " + dir.file("c.pem") + " > /dev/null 2>&1")
                          .c_str()));
  const Profile& profile = GetParam();
  size_t len = DtlsSrtpKeyingMaterialLength(profile.suite);
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string common = std::string(" -dtls1_2 -use_srtp ") + profile.openssl_name +
                       " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen " + std::to_string(len);
  // Each side runs while we hold its stdin open: the server until the client is done, the client until it
  // has printed the keys.
  int server_stdin = -1, client_stdin = -1;
  pid_t server = SpawnShell("exec timeout 10 openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
                                " -naccept 1 -cert " + dir.file("c.pem") + " -key " + dir.file("k.pem") + common +
                                " > " + dir.file("server.log") + " 2>&1",
                            &server_stdin);
  ASSERT_GT(server, 0);
  ASSERT_TRUE(WaitFor([&] { return UdpPortBound(port); }, 10000)) << ReadFile(dir.file("server.log"));
  pid_t client = SpawnShell("exec timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + common +
                                " > " + dir.file("client.log") + " 2>&1",
                            &client_stdin);
  ASSERT_GT(client, 0);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(dir.file("client.log")).find("Keying material: ") != std::string::npos; },
                      10000));
  close(client_stdin);
  EXPECT_TRUE(WaitChild(client, 5000));
  close(server_stdin);
  EXPECT_TRUE(WaitChild(server, 5000));
  std::string server_log = ReadFile(dir.file("server.log")), client_log = ReadFile(dir.file("client.log"));
  ASSERT_EQ(std::string(profile.openssl_name), LineValue(client_log, "SRTP Extension negotiated, profile="))
      << client_log;
  std::vector<uint8_t> client_material = FromHex(LineValue(client_log, "Keying material: "));
  std::vector<uint8_t> server_material = FromHex(LineValue(server_log, "Keying material: "));
  ASSERT_EQ(len, client_material.size()) << client_log;
  ASSERT_EQ(client_material, server_material);

  // Our split of the real material: the client writes with the first key and the first salt.
  int key_len = 0, salt_len = 0;
  ASSERT_TRUE(rtc::GetSrtpKeyAndSaltLengths(profile.suite, &key_len, &salt_len));
  rtc::ZeroOnFreeBuffer<uint8_t> send, recv;
  ASSERT_TRUE(SplitDtlsSrtpKeyingMaterial(profile.suite, rtc::SSL_CLIENT, client_material, &send, &recv));
  EXPECT_EQ(0, memcmp(send.data(), client_material.data(), key_len));
  EXPECT_EQ(0, memcmp(send.data() + key_len, client_material.data() + 2 * key_len, salt_len));

  // Both roles keyed from what each side exported; media crosses.
  test::FakeDtlsKeySource client_dtls("client", rtc::SSL_CLIENT), server_dtls("server", rtc::SSL_SERVER);
  client_dtls.loopback()->ConnectTo(server_dtls.loopback());
  DtlsSrtpTransport client_transport(true), server_transport(true);
  client_transport.SetDtlsTransports(&client_dtls, nullptr);
  server_transport.SetDtlsTransports(&server_dtls, nullptr);
  test::PacketSink server_sink(&server_transport), client_sink(&client_transport);
  client_dtls.Connect(profile.suite, client_material);
  server_dtls.Connect(profile.suite, server_material);
  rtc::CopyOnWriteBuffer rtp = test::ToBuffer(cricket::test::MakeRtpPacket(1).bytes());
  rtc::CopyOnWriteBuffer back = test::ToBuffer(cricket::test::MakeRtpPacket(2).bytes());
  ASSERT_TRUE(client_transport.SendRtpPacket(&rtp, rtc::PacketOptions(), 0));
  ASSERT_TRUE(server_transport.SendRtpPacket(&back, rtc::PacketOptions(), 0));
  ASSERT_EQ(1u, server_sink.rtp.size());
  EXPECT_EQ(cricket::test::MakeRtpPacket(1).bytes(), server_sink.rtp[0]);
  ASSERT_EQ(1u, client_sink.rtp.size());
  EXPECT_EQ(cricket::test::MakeRtpPacket(2).bytes(), client_sink.rtp[0]);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DtlsSrtpOpensslTest,
                         // One profile per layout of the material (the vectors cover every suite).
                         ::testing::Values(Profile{"SRTP_AES128_CM_SHA1_80", rtc::kSrtpAes128CmSha1_80},
                                           Profile{"SRTP_AEAD_AES_256_GCM", rtc::kSrtpAeadAes256Gcm}),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                           return std::string(info.param.openssl_name);
                         });

}  // namespace
}  // namespace webrtc
