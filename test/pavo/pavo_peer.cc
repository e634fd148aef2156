/*
 * Runs a Node server script as a child process for a test and talks to it through files in one
 * temporary directory: settings go in, the port number and a request log come out. The constructor
 * writes the settings, starts the child and waits for its port file; the destructor stops it.
 */
#include "test/pavo/pavo_peer.h"

#include <stdio.h>
#include <unistd.h>

#include <sstream>

namespace zrtc {
namespace testing_util {

PavoPeer::PavoPeer(const TestCa& ca, const nlohmann::json& settings) {
  setSettings(settings);
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/pavo/pavo_server.js";
  const std::string key = ca.keyFile(true), cert = ca.certFile(true);
  const std::string settings_file = dir_.file("settings.json"), log = dir_.file("requests.log");
  const std::string port_file = dir_.file("port");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), settings_file.c_str(), log.c_str(),
           port_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

PavoPeer::~PavoPeer() { stopChild(pid_); }

void PavoPeer::setSettings(const nlohmann::json& settings) {
  // Renaming within one directory replaces the file in one step, so a reader gets the old settings
  // or the new, not half of them.
  dir_.write("settings.json.tmp", settings.dump());
  rename(dir_.file("settings.json.tmp").c_str(), dir_.file("settings.json").c_str());
}

std::vector<nlohmann::json> PavoPeer::requests() const {
  std::vector<nlohmann::json> out;
  if (!dir_.exists("requests.log")) return out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace testing_util
}  // namespace zrtc
