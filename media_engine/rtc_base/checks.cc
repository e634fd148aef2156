/*
 * Collects the text of a failed check and, on destruction, writes it to stderr and the system log,
 * then aborts.
 */
#include "rtc_base/checks.h"

#include <cstdio>
#include <cstdlib>

#include "hilog/log.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace webrtc_checks_impl {

FatalMessage::FatalMessage(const char* file, int line, const char* condition) {
  stream_ << "\n\n#\n# Fatal error in: " << FileBaseName(file) << ", line " << line << "\n# Check failed: " << condition
          << "\n# ";
}

FatalMessage::~FatalMessage() {
  stream_ << "\n#\n";
  const std::string text = stream_.str();
  // Flushed first because abort() need not flush buffered output.
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  OH_LOG_Print(LOG_APP, LOG_FATAL, 0, "BrisvelRTCSDK", "%{public}s", text.c_str());
  std::abort();
}

}  // namespace webrtc_checks_impl
}  // namespace rtc
