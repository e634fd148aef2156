// The scripted signalling server (sio_server.js) on 127.0.0.1 with a test CA, and helpers to wait on
// what the tests observe.
#ifndef TEST_SIO_SIO_PEER_H_
#define TEST_SIO_SIO_PEER_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "test/config/https_peer.h"

namespace zrtc {
namespace testing_util {

// How long a test waits for what a peer or a callback should show. On a loaded 2-core machine a node peer's
// TLS handshake and an instrumented client take seconds; every wait ends as soon as its thing comes, so a
// long bound costs a passing run nothing.
constexpr int kPeerWaitMs = 30000;

class SioPeer {
 public:
  // mode: "sio" (npm socket.io) or a raw Engine.IO script of sio_server.js. `right_name` false: the server
  // shows a certificate of the test CA that names another host.
  SioPeer(const TestCa& ca, const std::string& mode, int ping_interval_ms = 60000, bool right_name = true);
  ~SioPeer();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<nlohmann::json> log() const;
  // Waits until a logged line satisfies `pred`; returns it (null on time-out).
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeout_ms = kPeerWaitMs) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Thread-safe record of what callbacks saw.
class Recorder {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(what);
    cv_.notify_all();
  }
  std::vector<std::string> items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  size_t count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& i : items_) n += i == what;
    return n;
  }
  // Waits until `what` has been seen `times` times.
  bool waitFor(const std::string& what, int timeout_ms = kPeerWaitMs, size_t times = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      size_t n = 0;
      for (const auto& i : items_) n += i == what;
      return n >= times;
    });
  }
  bool waitPrefix(const std::string& prefix, std::string* found, int timeout_ms = kPeerWaitMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& i : items_)
        if (i.compare(0, prefix.size(), prefix) == 0) {
          if (found) *found = i;
          return true;
        }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> items_;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_SIO_SIO_PEER_H_
