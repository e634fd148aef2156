// A recursive lock: the owning thread may enter it again.
#ifndef RTC_BASE_CRITICAL_SECTION_H_
#define RTC_BASE_CRITICAL_SECTION_H_

#include <mutex>

namespace rtc {

// Lets const objects lock too: the methods are const over a mutable recursive mutex. Each
// successful Enter or TryEnter needs its own Leave on the same thread.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() const { mutex_.lock(); }
  bool TryEnter() const { return mutex_.try_lock(); }
  void Leave() const { mutex_.unlock(); }

 private:
  mutable std::recursive_mutex mutex_;
};

// Holds the lock for a scope, early returns included. The section must be non-null and outlive it.
class CritScope {
 public:
  explicit CritScope(const CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;
  ~CritScope() { cs_->Leave(); }

 private:
  const CriticalSection* const cs_;
};

}  // namespace rtc

#endif  // RTC_BASE_CRITICAL_SECTION_H_
