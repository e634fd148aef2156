/*
 * Runs the collector script under node as a child process and exchanges files with it in a
 * temporary directory: answers go in as JSON, requests come back as one JSON object per line.
 */
#include "test/report/collector_peer.h"

#include <stdio.h>
#include <unistd.h>

#include <sstream>

namespace zrtc {
namespace testing_util {

CollectorPeer::CollectorPeer(const TestCa& ca) {
  // The answers file is written before the fork, so the child finds it when it starts.
  setAnswers(nlohmann::json::object());
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/report/collector.js";
  const std::string key = ca.keyFile(true), cert = ca.certFile(true);
  const std::string answers = dir_.file("answers.json"), log = dir_.file("requests.log"), port = dir_.file("port");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), answers.c_str(), log.c_str(), port.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

CollectorPeer::~CollectorPeer() { stopChild(pid_); }

void CollectorPeer::setAnswers(nlohmann::json answers) {
  answers["generation"] = ++generation_;
  dir_.write("answers.json.tmp", answers.dump());
  // The rename swaps in the finished file in one step, so the child cannot read half-written
  // answers.
  rename(dir_.file("answers.json.tmp").c_str(), dir_.file("answers.json").c_str());
}

std::vector<nlohmann::json> CollectorPeer::requests() const {
  std::vector<nlohmann::json> out;
  if (!dir_.exists("requests.log")) return out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void CollectorPeer::clearRequests() { dir_.write("requests.log", ""); }

}  // namespace testing_util
}  // namespace zrtc
