// The log store's own messages: system-log tag "BrisvelRTCSDK", module tag "LUMOCommonLog" as the first %s.
#ifndef SRC_MAIN_CPP_LOGSTORE_LOG_STORE_LOG_H_
#define SRC_MAIN_CPP_LOGSTORE_LOG_STORE_LOG_H_

#include "src/main/cpp/logstore/zrtc_log_print.h"

namespace lumolog {
constexpr const char* kSysLogTag = "BrisvelRTCSDK";
constexpr const char* kModuleTag = "LUMOCommonLog";
constexpr int kLogInfo = 0;
constexpr int kLogWarn = 2;
constexpr int kLogError = 3;
}  // namespace lumolog

#define LUMO_LOG(level, fmt, ...) \
  zrtc_log_print((level), ::lumolog::kSysLogTag, (fmt), ::lumolog::kModuleTag, ##__VA_ARGS__)

#endif  // SRC_MAIN_CPP_LOGSTORE_LOG_STORE_LOG_H_
