// Test helpers of the log store: a settable wall clock, the system-log lines it printed, and a fresh store.
#ifndef SRC_MAIN_CPP_LOGSTORE_LOG_STORE_TEST_UTIL_H_
#define SRC_MAIN_CPP_LOGSTORE_LOG_STORE_TEST_UTIL_H_

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/common/wall_clock.h"
#include "src/main/cpp/logstore/lumo_common_log.h"
#include "testing/hilog_capture.h"

namespace lumolog {
namespace testing {

// Seconds since the epoch of a UTC date and time (the tests run with TZ=UTC).
inline int64_t utcSeconds(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

class FakeWallClock {
 public:
  explicit FakeWallClock(int64_t seconds) : micros_(seconds * 1000000) {
    zrtc::common::setWallClockForTesting([this] { return micros_.load(); });
  }
  ~FakeWallClock() { zrtc::common::setWallClockForTesting(nullptr); }
  void setSeconds(int64_t s) { micros_ = s * 1000000; }
  void advanceSeconds(int64_t s) { micros_ += s * 1000000; }

 private:
  std::atomic<int64_t> micros_;
};

struct CapturedLine {
  LogLevel level;
  std::string tag;
  std::string text;
  std::string format;
};

class SysLogCapture {
 public:
  SysLogCapture() {
    ohos_stub::SetHilogCapture([this](const ohos_stub::HilogLine& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({line.level, line.tag, line.text, line.format});
    });
  }
  ~SysLogCapture() { ohos_stub::SetHilogCapture(nullptr); }
  std::vector<CapturedLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<CapturedLine> matching(const std::string& part) {
    std::vector<CapturedLine> out;
    for (const CapturedLine& l : lines())
      if (l.text.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  int count(const std::string& part) { return static_cast<int>(matching(part).size()); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

// Local time is UTC and the store is as at load, before and after each test.
class FreshStore {
 public:
  FreshStore() {
    setenv("TZ", "UTC", 1);
    tzset();
    LUMOCommonLog::ResetForTesting();
  }
  ~FreshStore() {
    LUMOCommonLog::ResetForTesting();
    LoganFileManager::SetFreeSpaceProbeForTesting(nullptr);
    SetLogDefaultKey(kBuiltInKey);
  }
  static constexpr const char* kBuiltInKey = "5b91Qx7mPe30kZr#";
};

}  // namespace testing
}  // namespace lumolog

#endif  // SRC_MAIN_CPP_LOGSTORE_LOG_STORE_TEST_UTIL_H_
