// Loopback peers for the HTTP API tests: a test PKI made by openssl, the Node HTTPS API stand-in
// (http_api_server.js) and `openssl s_server` as a second TLS peer.
#ifndef TEST_HTTP_API_PEER_H_
#define TEST_HTTP_API_PEER_H_

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/config/config_test_util.h"

namespace zrtc {
namespace testing_util {

// A CA with a certificate for 127.0.0.1/::1/localhost, one naming only another host, and a certificate for
// 127.0.0.1 from a second CA the client does not know.
class TestPki {
 public:
  enum Cert { kRight, kWrongName, kUnknownCa };
  TestPki();
  bool ok() const { return ok_; }
  std::string caFile() const { return dir_.file("ca.crt"); }
  std::string certFile(Cert c) const { return dir_.file(name(c) + ".crt"); }
  std::string keyFile(Cert c) const { return dir_.file(name(c) + ".key"); }
  const TempDir& dir() const { return dir_; }

 private:
  static std::string name(Cert c) { return c == kRight ? "leaf" : c == kWrongName ? "wrong" : "other"; }
  TempDir dir_;
  bool ok_ = false;
};

class ApiPeer {
 public:
  struct Options {
    TestPki::Cert cert = TestPki::kRight;
    std::string sign_key;
    std::string min_version;  // "TLSv1.2" / "TLSv1.3"
    std::string max_version;
    bool require_client_cert = false;
  };
  ApiPeer(const TestPki& pki, const Options& options);
  ~ApiPeer();
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // {"POST /v1/x": {"status": 200, "body": "..."}}; see http_api_server.js for the reply options.
  void setRoutes(const nlohmann::json& routes);
  std::vector<nlohmann::json> requests() const;
  void clearRequests();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// `openssl s_server -www` with one protocol version ("tls1_2" or "tls1_3").
class OpenSslServer {
 public:
  OpenSslServer(const TestPki& pki, const std::string& version_flag);
  ~OpenSslServer();
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 with nothing listening (bound, then closed).
int closedLoopbackPort();

}  // namespace testing_util
}  // namespace zrtc

#endif  // TEST_HTTP_API_PEER_H_
