// Operating-system thread identity.
#ifndef RTC_BASE_PLATFORM_THREAD_TYPES_H_
#define RTC_BASE_PLATFORM_THREAD_TYPES_H_

#include <pthread.h>
#include <sys/types.h>

namespace rtc {

typedef pid_t PlatformThreadId;
typedef pthread_t PlatformThreadRef;

// The kernel thread id (what `top -H` and the system log show).
PlatformThreadId CurrentThreadId();
PlatformThreadRef CurrentThreadRef();
bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b);

// Names the calling thread for debuggers and the system; longer names are cut to the 15 characters the
// kernel keeps.
void SetCurrentThreadName(const char* name);

}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_THREAD_TYPES_H_
