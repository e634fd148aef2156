/*
 * Provides a throwaway CA and a Node HTTPS server that tests can point a client at. The CA object
 * shells out to openssl once and leaves its keys and certificates in its own temporary directory.
 * The peer borrows two of those paths, so the CA has to stay alive while node loads them. From
 * then on test and server talk through files in the peer's directory: routes go in, the port and
 * the request log come out.
 */
#include "test/config/https_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace zrtc {
namespace testing_util {

TestCa::TestCa() {
  const std::string d = shellQuote(dir_.path());
  // The steps are joined by && and end in a verify of both leaf certificates, so the exit status
  // is zero only if every step worked.
  std::string script =
      "cd " + d + " && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
      "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > leaf.ext && "
      "printf 'subjectAltName=DNS:wrong.invalid\\nextendedKeyUsage=serverAuth\\n' > wrong.ext && "
      "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=127.0.0.1' && "
      "openssl req -newkey rsa:2048 -nodes -keyout wrong.key -out wrong.csr -subj '/CN=wrong.invalid' && "
      "openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out leaf.crt && "
      "openssl x509 -req -in wrong.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile wrong.ext -out wrong.crt && "
      "openssl verify -CAfile ca.crt leaf.crt wrong.crt";
  int status = -1;
  runCommand("( " + script + " ) >/dev/null 2>&1", &status);
  ok_ = status == 0;
}

NodeHttpsPeer::NodeHttpsPeer(const TestCa& ca, bool right_name) {
  // Written before the fork, so routes.json already exists when node starts.
  setRoutes(nlohmann::json::object());
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/config/config_server.js";
  const std::string port_file = dir_.file("port");
  std::string key = ca.keyFile(right_name), cert = ca.certFile(right_name);
  std::string routes = dir_.file("routes.json"), log = dir_.file("requests.log");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), routes.c_str(), log.c_str(),
           port_file.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp fails; _exit ends the child without running the parent's destructors
    // or flushing its copied stdio buffers.
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

NodeHttpsPeer::~NodeHttpsPeer() { stopChild(pid_); }

void NodeHttpsPeer::setRoutes(const nlohmann::json& routes) {
  // rename replaces the old file in one step, so a reader finds either the old routes or the new
  // ones, not a half-written file.
  dir_.write("routes.json.tmp", routes.dump());
  rename(dir_.file("routes.json.tmp").c_str(), dir_.file("routes.json").c_str());
}

std::vector<nlohmann::json> NodeHttpsPeer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string nodeStringify(const std::string& file, int indent) {
  std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/config/json_stringify.js";
  return runCommand("node " + shellQuote(script) + " " + shellQuote(file) + " " + std::to_string(indent));
}

}  // namespace testing_util
}  // namespace zrtc
