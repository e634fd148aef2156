// The loopback report collector (collector.js) as a child process, for the event store's tests.
#ifndef TEST_REPORT_EVENT_STORE_PEER_H_
#define TEST_REPORT_EVENT_STORE_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "test/config/https_peer.h"

namespace zrtc {
namespace testing_util {

class ReportCollector {
 public:
  explicit ReportCollector(const TestCa& ca);
  ~ReportCollector();
  bool started() const { return port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // {"report": [{"status": 200, "body": "..."}, {"destroy": true}, ...]}; the last answer stays.
  void setAnswers(const nlohmann::json& answers);
  std::vector<nlohmann::json> requests() const;
  // The record lines of every report request so far, in arrival order.
  std::vector<std::vector<std::string>> batches() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::vector<std::string> recordLines(const std::string& body);

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_REPORT_EVENT_STORE_PEER_H_
