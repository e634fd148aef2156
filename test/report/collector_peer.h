// The loopback HTTPS report collector (collector.js) as a child process, with the test CA of the
// configuration tests.
#ifndef TEST_REPORT_COLLECTOR_PEER_H_
#define TEST_REPORT_COLLECTOR_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "test/config/https_peer.h"

namespace zrtc {
namespace testing_util {

class CollectorPeer {
 public:
  explicit CollectorPeer(const TestCa& ca);
  ~CollectorPeer();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // {"report": [answer, ...], "upload": [answer, ...]}, answer {"status": 500, "body": "..."} or
  // {"destroy": true}; each call starts the lists from their first answer again.
  void setAnswers(nlohmann::json answers);
  // One JSON object per request, oldest first (see collector.js).
  std::vector<nlohmann::json> requests() const;
  void clearRequests();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int generation_ = 0;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_REPORT_COLLECTOR_PEER_H_
