// ffmpeg as a peer of the C++ tests: a child process with its output in a file, bounded by `timeout` and
// killed when the test is done with it, and the UDP sockets on 127.0.0.1 that carry what it sends and reads.
// Waiting is in real time: the child runs on its own clock.
#ifndef TEST_SUPPORT_FFMPEG_PEER_H_
#define TEST_SUPPORT_FFMPEG_PEER_H_

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisvel_test {

bool FfmpegAvailable();

// One `timeout 20 ffmpeg -hide_banner -nostdin -loglevel error <args>` child, stdout and stderr in `log_path`.
class FfmpegProcess {
 public:
  FfmpegProcess(const std::vector<std::string>& args, const std::string& log_path);
  ~FfmpegProcess();
  FfmpegProcess(const FfmpegProcess&) = delete;
  FfmpegProcess& operator=(const FfmpegProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // True once the child has exited (within `ms`); `exit_code()` then holds its status.
  bool Wait(int ms);
  bool running() { return !Wait(0); }
  int exit_code() const { return exit_code_; }
  std::string Log() const;

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// A UDP socket bound to 127.0.0.1:port (0: any free port).
class UdpSocket {
 public:
  explicit UdpSocket(int port = 0);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // Room for bursts a fast sender makes.
  void SetReceiveBufferSize(int bytes);
  // One datagram, or false after `timeout_ms` without one.
  bool Receive(std::vector<uint8_t>* packet, int timeout_ms);
  bool SendTo(const uint8_t* data, size_t len, int port);
  static sockaddr_in Loopback(int port);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An RTP port and the RTCP port above it, both bound.
bool BindPortPair(std::unique_ptr<UdpSocket>* rtp, std::unique_ptr<UdpSocket>* rtcp);
// An even port free together with the one above it, released for a child to take a moment later.
int FreePortPair();
// A free port right now (bound and released).
int FreePort();
// Whether some socket of this machine is bound to UDP `port` on 127.0.0.1 (or any address).
bool UdpPortBound(int port);

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_FFMPEG_PEER_H_
