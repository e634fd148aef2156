/*
 * Thin wrappers over the Linux and pthread calls that identify and name threads.
 */
#include "rtc_base/platform_thread_types.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace rtc {

PlatformThreadId CurrentThreadId() { return static_cast<PlatformThreadId>(syscall(SYS_gettid)); }

PlatformThreadRef CurrentThreadRef() { return pthread_self(); }

bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b) { return pthread_equal(a, b) != 0; }

void SetCurrentThreadName(const char* name) {
  if (!name)
    return;
  char buffer[16];
  // Linux refuses names longer than 15 characters instead of cutting them, and strncpy() adds no
  // terminator when it fills its count, so the last byte is set by hand.
  std::strncpy(buffer, name, sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace rtc
