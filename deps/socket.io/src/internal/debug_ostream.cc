#include "internal/debug_ostream.h"

#include <string>

#include "rtc_base/logging.h"

namespace sio {

std::streamsize debug_ostream::debug_buffer::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n <= 0 || rtc::LogMessage::IsNoop(rtc::LS_INFO)) return n;
  std::string text(s, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  rtc::LogMessage("deps/socket.io/src/internal/log", 20, rtc::LS_INFO).stream() << text;
  return n;
}

}  // namespace sio
