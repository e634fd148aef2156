/*
 * Runs a Node script as a child process and exchanges data with it through files in one temporary
 * directory. Answers go in through answers.json, and requests come back from requests.log as one
 * JSON document per line. Each read parses the whole log again, so results accumulate over the
 * child's life.
 */
#include "test/report/event_store_peer.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace zrtc {
namespace testing_util {

ReportCollector::ReportCollector(const TestCa& ca) {
  // Written before the fork, so the file exists when the script starts.
  setAnswers(nlohmann::json::object());
  const std::string script = std::string(BRISVEL_SOURCE_DIR) + "/test/report/collector.js";
  const std::string key = ca.keyFile(true), cert = ca.certFile(true);
  const std::string answers = dir_.file("answers.json"), log = dir_.file("requests.log"), port = dir_.file("port");
  dir_.write("requests.log", "");
  pid_ = fork();
  if (pid_ == 0) {
    execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), answers.c_str(), log.c_str(), port.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  port_ = waitForPortFile(dir_, "port", &pid_);
}

ReportCollector::~ReportCollector() { stopChild(pid_); }

void ReportCollector::setAnswers(const nlohmann::json& answers) {
  dir_.write("answers.json.tmp", answers.dump());
  // Rename replaces the file in one step, so a reader never sees half-written JSON.
  std::rename(dir_.file("answers.json.tmp").c_str(), dir_.file("answers.json").c_str());
}

std::vector<nlohmann::json> ReportCollector::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    // The collector appends whole lines; a line still being written is taken next time.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

std::vector<std::vector<std::string>> ReportCollector::batches() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : requests()) {
    // A report without a body still adds an empty batch.
    if (r.value("kind", "") == "report") out.push_back(recordLines(r.value("body", "")));
  }
  return out;
}

// Lines keep their newline: "a\nb" gives "a\n" and "b", and an empty body gives none.
std::vector<std::string> recordLines(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = body.find('\n', start)) != std::string::npos; start = p + 1) {
    lines.push_back(body.substr(start, p - start + 1));
  }
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

}  // namespace testing_util
}  // namespace zrtc
