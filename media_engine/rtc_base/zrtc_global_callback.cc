/*
 * Keeps two process-wide callables, one answering configuration lookups and one receiving event
 * reports, and adds small text helpers. Each setter swaps a freshly built shared pointer into its
 * slot, and each call first takes its own reference from that slot. No lock is held while a
 * callable runs, so concurrent calls can overlap inside it. The timestamp helpers turn a
 * microsecond clock value into a log prefix and append the finished line to a mutex-guarded cache.
 */
#include "rtc_base/zrtc_global_callback.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "rtc_base/time_utils.h"

namespace {

// Held through shared pointers so that replacing a callable never pulls it from under a running call.
std::shared_ptr<const GlobalConfigValueGetter>& GetterSlot() {
  // Allocated once and not deleted, so threads that still look up during process exit find a live
  // slot.
  static auto* slot = new std::shared_ptr<const GlobalConfigValueGetter>();
  return *slot;
}

std::shared_ptr<const GlobalEventReportCallback>& ReportSlot() {
  static auto* slot = new std::shared_ptr<const GlobalEventReportCallback>();
  return *slot;
}

}  // namespace

void setGlobalConfigValueGetter(GlobalConfigValueGetter getter) {
  std::shared_ptr<const GlobalConfigValueGetter> fresh;
  // An empty function leaves `fresh` null, which is how passing nullptr uninstalls the getter.
  if (getter) fresh = std::make_shared<const GlobalConfigValueGetter>(std::move(getter));
  std::shared_ptr<const GlobalConfigValueGetter> old = std::atomic_exchange(&GetterSlot(), std::move(fresh));
  // `old` goes here, after the exchange.
}

std::string getGlobalConfigValue(const std::string& key) {
  // This reference keeps the callable alive until the call returns, even if another thread
  // replaces it meanwhile.
  std::shared_ptr<const GlobalConfigValueGetter> getter = std::atomic_load(&GetterSlot());
  if (!getter) return std::string();
  return (*getter)(key);
}

void setGlobalEventReportCallback(GlobalEventReportCallback callback) {
  std::shared_ptr<const GlobalEventReportCallback> fresh;
  if (callback) fresh = std::make_shared<const GlobalEventReportCallback>(std::move(callback));
  std::shared_ptr<const GlobalEventReportCallback> old = std::atomic_exchange(&ReportSlot(), std::move(fresh));
}

void callGlobalEventReportCallback(const std::string& type, int32_t code, std::vector<std::string>& args) {
  std::shared_ptr<const GlobalEventReportCallback> callback = std::atomic_load(&ReportSlot());
  if (!callback) return;
  (*callback)(type, code, args);
}

uint32_t splitByDelimiter(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  std::string copy;
  copy.reserve(text.size());
  for (char c : text) {
    if (c != ' ') copy.push_back(c);
  }
  // With no delimiters nothing is appended: "a,b" with "" gives 0, not one item.
  if (copy.empty() || delimiters.empty()) return 0;
  uint32_t appended = 0;
  size_t pos = 0;
  while (pos < copy.size()) {
    size_t next = copy.find_first_of(delimiters, pos);
    if (next == std::string::npos) break;
    if (next > pos) {
      out.push_back(copy.substr(pos, next - pos));
      ++appended;
    }
    pos = next + 1;
  }
  // The tail after the last delimiter is an item too, so "5" with "," gives one.
  if (pos < copy.size()) {
    out.push_back(copy.substr(pos));
    ++appended;
  }
  return appended;
}

namespace rtc {

std::string FormatTimestampedLine(int64_t utc_micros, const std::string& line) {
  int64_t secs = utc_micros / kNumMicrosecsPerSec;
  int64_t micros = utc_micros % kNumMicrosecsPerSec;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes second -1 with
  // 999999 microseconds.
  if (micros < 0) {
    micros += kNumMicrosecsPerSec;
    --secs;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm local {};
  localtime_r(&t, &local);
  char date[64];
  size_t n = strftime(date, sizeof(date), "[%Y-%m-%d %H:%M:%S", &local);
  date[n] = '\0';
  char millis[16];
  // Integer division cuts rather than rounds: 999999 gives 999, so the field stays three digits
  // wide.
  std::snprintf(millis, sizeof(millis), ".%03d] ", static_cast<int>(micros / kNumMicrosecsPerMillisec));
  std::string out;
  // The 6 is the length of ".mmm] ".
  out.reserve(n + 6 + line.size());
  out.append(date, n).append(millis).append(line);
  return out;
}

}  // namespace rtc

void writeTimestampedLine(rtc::LogLineCache& cache, const std::string& line) {
  // The clock is read under the lock too, so lines are stored in the order their stamps were
  // taken.
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.lines.push_back(rtc::FormatTimestampedLine(rtc::TimeUTCMicros(), line));
}
