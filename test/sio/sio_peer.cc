/*
 * Runs the node server as a child process and reads what it reports through files in a temporary
 * directory. The constructor forks, then waits for the port file; the destructor stops the child.
 * Observations come as JSON lines in a log, which waitFor() rereads until one matches.
 */
#include "test/sio/sio_peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace zrtc {
namespace testing_util {

SioPeer::SioPeer(const TestCa& ca, const std::string& mode, int ping_interval_ms, bool right_name) {
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/sio/sio_server.js";
  const std::string port_file = dir_.file("port"), log_file = dir_.file("log");
  // The log exists before the child starts, so it can be read at once.
  dir_.write("log", "");
  std::string key = ca.keyFile(right_name), cert = ca.certFile(right_name);
  std::string interval = std::to_string(ping_interval_ms);
  pid_ = fork();
  if (pid_ == 0) {
    setenv("SIO_PING_INTERVAL", interval.c_str(), 1);
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), port_file.c_str(), log_file.c_str(),
           mode.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp failed; _exit skips the parent's exit handlers.
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

SioPeer::~SioPeer() { stopChild(pid_); }

std::vector<nlohmann::json> SioPeer::log() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir_.read("log"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Parses without throwing: a half-written last line is skipped and read whole on a later poll.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

nlohmann::json SioPeer::waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (const auto& j : log())
      if (pred(j)) return j;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_util
}  // namespace zrtc
