/*
 * Forwards each bulk write of a stream to the engine log at INFO level, after cutting trailing
 * newlines and replacing token values with ***.
 */
#include "internal/debug_ostream.h"

#include <string>

#include "rtc_base/logging.h"

namespace sio {

namespace {

// The WebSocket layer logs request lines, whose query carries the access token.
void mask_tokens(std::string& text) {
  for (const char* key : {"token=", "Token="}) {
    size_t pos = 0;
    const size_t klen = std::char_traits<char>::length(key);
    while ((pos = text.find(key, pos)) != std::string::npos) {
      size_t start = pos + klen;
      size_t end = text.find_first_of("& \"'\r\n", start);
      if (end == std::string::npos) end = text.size();
      text.replace(start, end - start, "***");
      // Moves past the three asterisks: "token=abc&t=1" becomes "token=***&t=1" and the search
      // goes on at "&".
      pos = start + 3;
    }
  }
}

}  // namespace

std::streamsize debug_ostream::debug_buffer::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns n even when nothing is logged, since a smaller count would put the stream into a
  // failed state.
  if (n <= 0 || rtc::LogMessage::IsNoop(rtc::LS_INFO)) return n;
  std::string text(s, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  mask_tokens(text);
  rtc::LogMessage("deps/socket.io/src/internal/log", 20, rtc::LS_INFO).stream() << text;
  return n;
}

}  // namespace sio
