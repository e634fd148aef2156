// An atomic reference counter, the building block of RefCountedObject and of classes that count
// their own references.
#ifndef RTC_BASE_REF_COUNTER_H_
#define RTC_BASE_REF_COUNTER_H_

#include <atomic>

#include "rtc_base/ref_count.h"

namespace webrtc {
namespace webrtc_impl {

class RefCounter {
 public:
  explicit RefCounter(int ref_count) : ref_count_(ref_count) {}
  RefCounter() = delete;

  // A new reference can only be made from an existing one, so no ordering is needed here.
  void IncRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }

  // The release/acquire pair makes every write done through other references visible to the thread
  // that drops the last one and deletes the object.
  rtc::RefCountReleaseStatus DecRef() {
    int updated = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    return updated == 0 ? rtc::RefCountReleaseStatus::kDroppedLastRef
                        : rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }

  // True when the caller holds the only reference. Acquire so that the caller then sees the writes
  // that other, now released, references made.
  bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

 private:
  std::atomic<int> ref_count_;
};

}  // namespace webrtc_impl
}  // namespace webrtc

#endif  // RTC_BASE_REF_COUNTER_H_
