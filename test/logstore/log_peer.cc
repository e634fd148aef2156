/*
 * Runs two Node scripts as the other side of the log store tests: one decodes a daily file, the
 * other serves HTTPS on loopback. The decoder is a one-shot command whose output is parsed as
 * JSON. The server is a child process that exchanges files with the tests: routes.json goes in,
 * the request log and the port file come out. The first routes are written before the fork, and
 * the constructor then waits for the port.
 */
#include "test/logstore/log_peer.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "rtc_base/base64.h"

namespace lumolog {
namespace testing {

using zrtc::testing_util::runCommand;
using zrtc::testing_util::shellQuote;

nlohmann::json decodeWithNode(const std::string& file, const std::string& key, const std::string& iv) {
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/logstore/decode.js";
  int status = -1;
  std::string out = runCommand("node " + shellQuote(script) + " " + shellQuote(file) + " " + shellQuote(key) +
                                   " " + shellQuote(iv),
                               &status);
  if (status != 0) return nullptr;
  // Output that is not JSON gives a discarded value instead of an exception; is_object() is false
  // for it.
  return nlohmann::json::parse(out, nullptr, false);
}

int ServiceRequest::headerCount(const std::string& lower_name) const {
  int n = 0;
  // Steps over name and value pairs; a last name without a value is not counted.
  for (size_t i = 0; i + 1 < raw_headers.size(); i += 2) {
    std::string name = raw_headers[i];
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == lower_name) ++n;
  }
  return n;
}

NodeLogService::NodeLogService(const zrtc::testing_util::TestCa& ca, bool right_name) {
  setRoutes(nlohmann::json::object());
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/logstore/log_server.js";
  const std::string key = ca.keyFile(right_name), cert = ca.certFile(right_name);
  const std::string routes = dir_.file("routes.json"), log = dir_.file("requests.log"), port = dir_.file("port");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), routes.c_str(), log.c_str(), port.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  port_ = zrtc::testing_util::waitForPortFile(dir_, "port", &pid_);
}

NodeLogService::~NodeLogService() { zrtc::testing_util::stopChild(pid_); }

void NodeLogService::setRoutes(const nlohmann::json& routes) {
  dir_.write("routes.json.tmp", routes.dump());
  // The rename replaces the file in one step, so a reader never sees half-written routes.
  std::rename(dir_.file("routes.json.tmp").c_str(), dir_.file("routes.json").c_str());
}

std::vector<ServiceRequest> NodeLogService::requests() const {
  std::vector<ServiceRequest> out;
  if (!dir_.exists("requests.log")) return out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(line);
    ServiceRequest r;
    r.method = j["method"];
    r.url = j["url"];
    r.headers = j["headers"];
    r.raw_headers = j["rawHeaders"];
    rtc::Base64::Decode(j["bodyBase64"].get<std::string>(), rtc::Base64::DO_STRICT, &r.body, nullptr);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace testing
}  // namespace lumolog
