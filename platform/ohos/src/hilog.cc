// Linux stand-in of the system log: lines go to standard error and to an optional test observer.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hilog/log.h"
#include "testing/hilog_capture.h"

namespace ohos_stub {
namespace {

// Formats each log line once and hands the same text to standard error and to a capture function
// that tests may install. OH_LOG_Print copies the capture under this mutex but calls it after
// release, so a capture can replace itself without deadlock. The switch for standard error is a
// separate atomic and needs no lock.
std::mutex& CaptureMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const HilogLine&)>& Capture() {
  static std::function<void(const HilogLine&)> fn;
  return fn;
}

std::atomic<bool>& StderrEnabled() {
  // The environment is read once, on first use, and only the exact value "0" turns the output off.
  // SetHilogStderr passes through here first, so its value replaces the one from the environment.
  static std::atomic<bool> enabled{[] {
    const char* v = std::getenv("BRISVEL_HILOG_STDERR");
    return !(v && std::strcmp(v, "0") == 0);
  }()};
  return enabled;
}

// hilog's privacy markers ("%{public}s", "%{private}d") are not printf syntax; drop the braces.
std::string StripPrivacyMarkers(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    out.push_back(*p);
    if (*p == '%' && p[1] == '{') {
      const char* close = std::strchr(p + 2, '}');
      // Moves to the closing brace, which the loop then steps over: "%{public}s" becomes "%s".
      // Without a closing brace the text stays as it is.
      if (close) p = close;
    } else if (*p == '%' && p[1] == '%') {
      // Takes both characters of "%%" at once, so that the second cannot be read as the start of a
      // marker in "%%{".
      out.push_back(*++p);
    }
  }
  return out;
}

char LevelLetter(LogLevel level) {
  switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    case LOG_FATAL: return 'F';
  }
  return '?';
}

}  // namespace

void SetHilogCapture(std::function<void(const HilogLine&)> capture) {
  std::lock_guard<std::mutex> lock(CaptureMutex());
  Capture() = std::move(capture);
}

void SetHilogStderr(bool enabled) { StderrEnabled() = enabled; }

}  // namespace ohos_stub

extern "C" int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag, const char* fmt, ...) {
  if (!fmt) return -1;
  const std::string format = ohos_stub::StripPrivacyMarkers(fmt);
  char stack_buf[1024];
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The first vsnprintf consumes args, so a second pass needs a list of its own.
  va_copy(copy, args);
  int n = std::vsnprintf(stack_buf, sizeof(stack_buf), format.c_str(), args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(copy);
    return -1;
  }
  // n leaves out the terminator: 1023 characters still fit in the 1024 bytes, while 1024 need the
  // second pass.
  if (static_cast<size_t>(n) < sizeof(stack_buf)) {
    text.assign(stack_buf, n);
  } else {
    // One extra character makes room for the terminator that vsnprintf writes; the last resize
    // drops it again.
    text.resize(n + 1);
    std::vsnprintf(&text[0], text.size(), format.c_str(), copy);
    text.resize(n);
  }
  va_end(copy);

  const char* safe_tag = tag ? tag : "";
  if (ohos_stub::StderrEnabled()) {
    std::fprintf(stderr, "%c/%s: %s\n", ohos_stub::LevelLetter(level), safe_tag, text.c_str());
  }
  std::function<void(const ohos_stub::HilogLine&)> capture;
  {
    std::lock_guard<std::mutex> lock(ohos_stub::CaptureMutex());
    capture = ohos_stub::Capture();
  }
  if (capture) capture({type, level, domain, safe_tag, text, fmt});
  return n;
}

extern "C" bool OH_LOG_IsLoggable(unsigned int, const char*, LogLevel level) { return level >= LOG_DEBUG; }
