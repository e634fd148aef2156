// The openssl command line as a DTLS peer: a bounded child process whose stdin we hold and whose output goes to
// a log file we read.
#ifndef TEST_DTLS_OPENSSL_PEER_H_
#define TEST_DTLS_OPENSSL_PEER_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_base/time_utils.h"

extern char** environ;

namespace dtls_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text after `key` up to the end of its line; empty when absent.
inline std::string LineValue(const std::string& text, const std::string& key) {
  size_t pos = text.find(key);
  if (pos == std::string::npos) return std::string();
  pos += key.size();
  const size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

class OpensslPeer {
 public:
  // Runs `openssl args...` under `timeout 20`.
  OpensslPeer(const std::vector<std::string>& args, const std::string& log_path) : log_path_(log_path) {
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
  ~OpensslPeer() {
    CloseStdin();
    if (!Wait(2000) && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  OpensslPeer(const OpensslPeer&) = delete;
  OpensslPeer& operator=(const OpensslPeer&) = delete;

  bool started() const { return pid_ > 0; }
  std::string Log() const { return ReadFile(log_path_); }
  bool WriteStdin(const std::string& text) {
    return stdin_fd_ >= 0 && write(stdin_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseStdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // True once the process exited (within `timeout_ms`).
  bool Wait(int timeout_ms) {
    if (pid_ <= 0 || exited_) return true;
    const int64_t end = rtc::SystemTimeMillis() + timeout_ms;
    do {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) return exited_ = true;
      usleep(10000);
    } while (rtc::SystemTimeMillis() < end);
    return false;
  }
  bool exited_ok() const { return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// Runs one openssl command to completion; true when it exited 0.
inline bool RunOpenssl(const std::vector<std::string>& args, const std::string& log_path) {
  OpensslPeer p(args, log_path);
  p.CloseStdin();
  return p.started() && p.Wait(20000) && p.exited_ok();
}

}  // namespace dtls_test

#endif  // TEST_DTLS_OPENSSL_PEER_H_
