// A loopback HTTPS peer in Node (config_server.js) with a test CA made by openssl at test time.
#ifndef TEST_CONFIG_HTTPS_PEER_H_
#define TEST_CONFIG_HTTPS_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"

namespace zrtc {
namespace testing_util {

// CA plus two server certificates: one for 127.0.0.1, one naming only another host.
class TestCa {
 public:
  TestCa();
  bool ok() const { return ok_; }
  std::string caFile() const { return dir_.file("ca.crt"); }
  std::string keyFile(bool right_name) const { return dir_.file(right_name ? "leaf.key" : "wrong.key"); }
  std::string certFile(bool right_name) const { return dir_.file(right_name ? "leaf.crt" : "wrong.crt"); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

class NodeHttpsPeer {
 public:
  NodeHttpsPeer(const TestCa& ca, bool right_name);
  ~NodeHttpsPeer();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Routes: {"GET /path": {"status": 200, "body": "..."}}.
  void setRoutes(const nlohmann::json& routes);
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// JSON.stringify(JSON.parse(file), null, indent) computed by node.
std::string nodeStringify(const std::string& file, int indent);

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_CONFIG_HTTPS_PEER_H_
