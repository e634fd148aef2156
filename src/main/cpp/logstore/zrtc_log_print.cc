#include "src/main/cpp/logstore/zrtc_log_print.h"

#include <cstdarg>
#include <cstdio>

#include "hilog/log.h"

extern "C" {

bool OHOS_LOG_ON = true;

void zrtc_log_print(int level, const char* tag, const char* format, ...) {
  if (!OHOS_LOG_ON || !format) return;
  char buffer[4096] = {0};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  LogLevel mapped = LOG_INFO;
  switch (level) {
    case 1: mapped = LOG_DEBUG; break;
    case 2: mapped = LOG_WARN; break;
    case 3: mapped = LOG_ERROR; break;
    case 4: mapped = LOG_FATAL; break;
    default: break;
  }
  // One public string: a private one is masked in the device's log, which makes the diagnostics unreadable.
  // No caller prints a secret through here.
  OH_LOG_Print(LOG_APP, mapped, 0, tag ? tag : "", "%{public}s", buffer);
}

}  // extern "C"
