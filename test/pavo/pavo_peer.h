// The Node stand-in of the monitoring service (pavo_server.js) on loopback, with the test CA's certificate.
#ifndef TEST_PAVO_PAVO_PEER_H_
#define TEST_PAVO_PAVO_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "test/config/https_peer.h"

namespace zrtc {
namespace testing_util {

class PavoPeer {
 public:
  PavoPeer(const TestCa& ca, const nlohmann::json& settings);
  ~PavoPeer();
  bool started() const { return port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void setSettings(const nlohmann::json& settings);
  // One entry per request: {url, headers, rawHeaders, raw, plain, error}.
  std::vector<nlohmann::json> requests() const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_PAVO_PAVO_PEER_H_
