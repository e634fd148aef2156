// The local test service (test/service/service.js, described in test/service/README.md) as a child
// process of a test: it makes its own test CA, listens on 127.0.0.1 and reports the port and the CA file;
// the test scripts it with commands and watches its events. Owned by one test thread; the events arrive on
// the process object's reader thread.
#ifndef TEST_SUPPORT_LOCAL_SERVICE_H_
#define TEST_SUPPORT_LOCAL_SERVICE_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/node_json_lines.h"

namespace brisvel_test {

class LocalService {
 public:
  // `args`: the service's options, e.g. {"--linger-ms", "200"}. Waits up to 30 s for it to listen.
  explicit LocalService(const std::vector<std::string>& args = {});
  ~LocalService();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>": the HTTP API, the socket.io road and the data-channel road's access.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& caFile() const { return ca_file_; }

  // Sends the command with a tag of its own and returns its "done" event (its "ok" says whether it
  // worked); null when none came within `ms`.
  nlohmann::json Command(nlohmann::json command, int ms = 20000);
  // The recorded requests, oldest first, of one name ("" for all): {seq, road, name, body, query, peer, ...}.
  std::vector<nlohmann::json> Requests(const std::string& name = "");
  // The first event not taken yet that `pred` accepts (or with {"ev": ev}), taken out; null after `ms`.
  nlohmann::json WaitEvent(const JsonEventQueue::Predicate& pred, int ms = 20000);
  nlohmann::json WaitEvent(const std::string& ev, int ms = 20000);
  // Every event so far.
  std::vector<nlohmann::json> Events() const;

  // Sends a line as it is (no tag, no wait).
  void Send(const nlohmann::json& command) { process_->Send(command); }

 private:
  std::unique_ptr<NodeJsonLinesProcess> process_;
  int port_ = 0;
  std::string ca_file_;
  std::atomic<int> next_tag_{1};
};

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_LOCAL_SERVICE_H_
