// The reference-counting contract of the engine. Objects shared across threads and owners implement
// AddRef/Release; rtc::scoped_refptr holds them. Usually a class derives from RefCountInterface and is
// created as rtc::RefCountedObject<Class>, which supplies the atomic counter.
#ifndef RTC_BASE_REF_COUNT_H_
#define RTC_BASE_REF_COUNT_H_

namespace rtc {

// What Release() did: kDroppedLastRef means the object deleted itself and must not be touched again.
enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual RefCountReleaseStatus Release() const = 0;

 protected:
  // Only Release() may delete the object.
  virtual ~RefCountInterface() = default;
};

}  // namespace rtc

#endif  // RTC_BASE_REF_COUNT_H_
