// Test hook of the Linux system-log stand-in: observe every line the process prints.
#ifndef PLATFORM_OHOS_TESTING_HILOG_CAPTURE_H
#define PLATFORM_OHOS_TESTING_HILOG_CAPTURE_H

#include <functional>
#include <string>

#include "hilog/log.h"

namespace ohos_stub {

struct HilogLine {
  LogType type;
  LogLevel level;
  unsigned int domain;
  std::string tag;
  std::string text;
  std::string format;  // as given, with its privacy markers
};

// Installs (or, with an empty function, removes) the observer. It runs on the printing thread.
void SetHilogCapture(std::function<void(const HilogLine&)> capture);

// Whether lines are also written to standard error (on by default; BRISVEL_HILOG_STDERR=0 turns it off).
void SetHilogStderr(bool enabled);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_HILOG_CAPTURE_H
