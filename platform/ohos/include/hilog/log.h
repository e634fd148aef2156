// System log interface of the device (hilog). On Linux the build supplies a stand-in with the same names.
#ifndef HILOG_LOG_H
#define HILOG_LOG_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  LOG_APP = 0,
} LogType;

typedef enum {
  LOG_DEBUG = 3,
  LOG_INFO = 4,
  LOG_WARN = 5,
  LOG_ERROR = 6,
  LOG_FATAL = 7,
} LogLevel;

// Formats like printf; "%{public}s" and "%{private}s" mark the privacy of one argument.
int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag, const char* fmt, ...);

bool OH_LOG_IsLoggable(unsigned int domain, const char* tag, LogLevel level);

#ifdef __cplusplus
}
#endif

#endif  // HILOG_LOG_H
