// Child processes the C++ tests drive (Node scripts, test programs): commands go to the child's standard
// input and its events (one JSON object a line) come back on standard output, read by a thread of the
// process object.
// Waiting is in real time: the child runs on its own clock.
#ifndef TEST_SUPPORT_NODE_JSON_LINES_H_
#define TEST_SUPPORT_NODE_JSON_LINES_H_

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisvel_test {

// JSON events arriving from somewhere, waited for by predicate. Thread-safe.
class JsonEventQueue {
 public:
  using Predicate = std::function<bool(const nlohmann::json&)>;
  void Push(const nlohmann::json& event);
  // The first event not taken yet that `pred` accepts, taken out; null after `ms` milliseconds.
  nlohmann::json Take(const Predicate& pred, int ms = 20000);
  // Every event pushed so far, taken or not, in arrival order.
  std::vector<nlohmann::json> History() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> pending_;
  std::vector<nlohmann::json> history_;
};

// Whether `event` is an object whose "ev" is the text `ev`.
bool IsEvent(const nlohmann::json& event, const std::string& ev);

// A child process (`argv[0]` looked up in PATH) with its standard streams on pipes. Standard error is shown
// when the environment variable `log_env` is set, else dropped. Lines that are not JSON objects are dropped.
class JsonLinesProcess {
 public:
  JsonLinesProcess(const std::vector<std::string>& argv, const char* log_env);
  ~JsonLinesProcess();
  JsonLinesProcess(const JsonLinesProcess&) = delete;
  JsonLinesProcess& operator=(const JsonLinesProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void Send(const nlohmann::json& line);
  // Ends the child's input, waits up to `ms` for it to exit, then kills it. Called by the destructor.
  void Stop(int ms = 5000);
  // The wait status of the child once Stop reaped it (-1 before; a killed child's status says so).
  int exitStatus() const { return status_; }

  // Events with {"ev": name}.
  nlohmann::json TakeEvent(const std::string& ev, int ms = 20000);
  JsonEventQueue events;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int status_ = -1;
  std::thread reader_;
};

// `node script args...`.
class NodeJsonLinesProcess : public JsonLinesProcess {
 public:
  NodeJsonLinesProcess(const std::string& script, const std::vector<std::string>& args, const char* log_env);
};

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_NODE_JSON_LINES_H_
