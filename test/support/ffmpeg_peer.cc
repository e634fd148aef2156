/*
 * Gives media tests an ffmpeg child process and loopback UDP sockets to exchange packets with it.
 * The process is spawned with its output going to a log file, and is then polled and reaped
 * through Wait(), also from the destructor. The port helpers find free ports by binding them, and
 * UdpPortBound() tells from the kernel's socket table when a port has been taken.
 */
#include "test/support/ffmpeg_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace brisvel_test {

bool FfmpegAvailable() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

FfmpegProcess::FfmpegProcess(const std::vector<std::string>& args, const std::string& log_path)
    : log_path_(log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1, so that stderr shares the log file with stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The spawned program is `timeout`, which ends ffmpeg after 20 seconds, so a hung run cannot
  // last for ever.
  std::vector<std::string> full = {"timeout", "20", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into `full`, which must not change until the spawn is done.
  for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

FfmpegProcess::~FfmpegProcess() {
  if (pid_ > 0 && !Wait(100)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls at least once, even for 0 ms. Once the child is reaped, pid_ becomes -1, so later calls
// return true at once and the destructor cannot signal a reused pid. Death by a signal gives exit
// code -1.
bool FfmpegProcess::Wait(int ms) {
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

std::string FfmpegProcess::Log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

UdpSocket::UdpSocket(int port) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = Loopback(port);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof(addr);
  // With port 0 the kernel chooses, so the real number is read back.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) close(fd_);
}

void UdpSocket::SetReceiveBufferSize(int bytes) {
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

bool UdpSocket::Receive(std::vector<uint8_t>* packet, int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  // Larger than any UDP payload, so no datagram is cut; the vector then shrinks to the received
  // size.
  packet->resize(65536);
  ssize_t n = recv(fd_, packet->data(), packet->size(), 0);
  if (n < 0) return false;
  packet->resize(static_cast<size_t>(n));
  return true;
}

bool UdpSocket::SendTo(const uint8_t* data, size_t len, int port) {
  sockaddr_in addr = Loopback(port);
  return sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == static_cast<ssize_t>(len);
}

sockaddr_in UdpSocket::Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool BindPortPair(std::unique_ptr<UdpSocket>* rtp, std::unique_ptr<UdpSocket>* rtcp) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto first = std::make_unique<UdpSocket>();
    // RTP takes an even port and RTCP the next one: 40000 goes with 40001, while 40001 is dropped
    // and another port tried. The outputs are set only on success.
    if (!first->ok() || first->port() % 2 != 0 || first->port() > 65000) continue;
    auto second = std::make_unique<UdpSocket>(first->port() + 1);
    if (!second->ok()) continue;
    *rtp = std::move(first);
    *rtcp = std::move(second);
    return true;
  }
  return false;
}

// Returns the even port, or 0 on failure. Both sockets close on return, leaving the ports for the
// caller to use.
int FreePortPair() {
  std::unique_ptr<UdpSocket> rtp, rtcp;
  return BindPortPair(&rtp, &rtcp) ? rtp->port() : 0;
}

int FreePort() {
  UdpSocket s;
  return s.port();
}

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

}  // namespace brisvel_test
