/*
 * Gives tests a log recorder, a scratch directory, shell commands and control of child processes.
 * LogCapture registers itself as a sink for its lifetime and guards its lines with a mutex, so
 * other threads may log while a test queries. TempDir makes its directory on construction and
 * removes it through shellQuote and runCommand. waitForPortFile and stopChild share a convention:
 * a pid of -1 means no child is left to reap.
 */
#include "client/config/config_test_util.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zrtc {
namespace testing_util {

// The old debug level is read before it is changed, so the destructor can restore it. Overlapping
// captures must end in reverse order for the right level to come back.
LogCapture::LogCapture() : saved_(rtc::LogMessage::GetLogToDebug()) {
  rtc::LogMessage::LogToDebug(rtc::LS_INFO);
  rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
}

LogCapture::~LogCapture() {
  rtc::LogMessage::RemoveLogToStream(this);
  rtc::LogMessage::LogToDebug(saved_);
}

// Cuts after the first "): " and drops one final newline, so "(a.cc:12): ready\n" is stored as
// "ready". Text without that marker is kept whole.
void LogCapture::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  std::string text = message;
  size_t p = text.find("): ");
  if (p != std::string::npos) text = text.substr(p + 3);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.emplace_back(text, severity);
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& l : lines_) out.push_back(l.first);
  return out;
}

// Takes no lock itself: count locks the mutex, which is not recursive, so locking here too would
// deadlock.
bool LogCapture::contains(const std::string& text) { return count(text) > 0; }

// Counts lines, not occurrences: a line that holds the text twice adds one.
int LogCapture::count(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& l : lines_)
    if (l.first.find(text) != std::string::npos) ++n;
  return n;
}

rtc::LoggingSeverity LogCapture::severityOf(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& l : lines_)
    if (l.first.find(text) != std::string::npos) return l.second;
  return rtc::LS_NONE;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zrtc-config-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  if (!path_.empty()) runCommand("rm -rf " + shellQuote(path_));
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as an empty string, just like an empty one; exists tells them apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> out;
  DIR* d = opendir(path_.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  // readdir promises no order, so the names are sorted to let tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
      // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // A command ended by a signal has no exit code and reports -1, the same as one that could not be
  // started.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

int waitForPortFile(const TempDir& dir, const std::string& file, pid_t* pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The file is looked at before the child, so a port written just before the child exits is
    // still returned; the child is then left for the caller to reap.
    if (dir.exists(file)) {
      const std::string text = dir.read(file);
      // The file can exist before its text is written, so an empty one means keep waiting.
      if (!text.empty()) return std::atoi(text.c_str());
    }
    int st;
    if (waitpid(*pid, &st, WNOHANG) == *pid) {
      *pid = -1;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void stopChild(pid_t pid) {
  // kill treats 0 and negative values as process groups, so they must not get through.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
}

}  // namespace testing_util
}  // namespace zrtc
