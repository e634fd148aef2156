/*
 * Keeps the latest entry per tag in one shared map and echoes each recorded point to the log.
 * TracePoint forwards to the singleton, where one mutex covers both the switch and the map.
 */
#include "rtc_base/trace_log.h"

#include <cstring>

#include "rtc_base/logging.h"

namespace rtc {

namespace {

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

TraceLog* TraceLog::Instance() {
  // Allocated once and never deleted, so threads still tracing during process exit do not reach a
  // destroyed object.
  static TraceLog* const instance = new TraceLog();
  return instance;
}

void TraceLog::Enable(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = on;
}

bool TraceLog::IsEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void TraceLog::Trace(const std::string& tag, int code, const std::string& message, const char* file, int line) {
  const std::string place = std::string(BaseName(file)) + ":" + std::to_string(line);
  {
    // The block releases the mutex before RTC_LOG runs, so log output does not hold up other
    // tracing threads.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return;
    Entry& entry = entries_[tag];
    entry.code = code;
    entry.text = place + " " + message;
  }
  RTC_LOG(LS_INFO) << "ZRTC_TRACE " << tag << " " << place << " code:" << code << " msg:" << message;
}

bool TraceLog::Last(const std::string& tag, Entry* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(tag);
  if (it == entries_.end()) return false;
  if (out) *out = it->second;
  return true;
}

void TraceLog::ClearForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace rtc

void TracePoint(const std::string& key, int code, const std::string& message, const char* file, int line) {
  rtc::TraceLog::Instance()->Trace(key, code, message, file, line);
}
