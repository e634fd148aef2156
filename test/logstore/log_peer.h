// Test peers of the log store: the Node decoder of daily files and a loopback HTTPS log service.
#ifndef TEST_LOGSTORE_LOG_PEER_H_
#define TEST_LOGSTORE_LOG_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "test/config/https_peer.h"

namespace lumolog {
namespace testing {

// {"chunks", "records", "trailing"} from test/logstore/decode.js, or null when the file does not decode.
nlohmann::json decodeWithNode(const std::string& file, const std::string& key, const std::string& iv);

struct ServiceRequest {
  std::string method;
  std::string url;
  nlohmann::json headers;  // names in lower case
  // How often a header name (any letter case) came on the wire.
  int headerCount(const std::string& lower_name) const;
  nlohmann::json raw_headers;  // [name, value, name, value, ...] as sent
  std::string body;
};

class NodeLogService {
 public:
  NodeLogService(const zrtc::testing_util::TestCa& ca, bool right_name);
  ~NodeLogService();
  bool started() const { return port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // {"POST /path": {"status": 200, "body": "..."}}; other routes answer 404.
  void setRoutes(const nlohmann::json& routes);
  std::vector<ServiceRequest> requests() const;

 private:
  zrtc::testing_util::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing
}  // namespace lumolog

#endif  // TEST_LOGSTORE_LOG_PEER_H_
