// The command-line ICE peers' input and output: command lines in on standard input, one JSON event object a
// line out on standard output.
#ifndef TEST_ICE_JSON_LINES_H_
#define TEST_ICE_JSON_LINES_H_

#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "rtc_base/thread.h"

namespace ice_tools {

inline std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Events may come from the engine's other threads too: one line at a time.
inline void Emit(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Runs `thread` (the current one) while standard input's lines are handed to `command` on it, until the input
// ends or `command` returns false. A line that `blocking` takes (it returns true) is handled by it on the
// reader instead, for work that waits on the engine's threads; `before_stop` runs there once the input ended,
// while `thread` still runs.
inline void RunCommands(rtc::Thread* thread, const std::function<bool(const std::string&)>& command,
                        const std::function<bool(const std::string&)>& blocking = nullptr,
                        const std::function<void()>& before_stop = nullptr) {
  bool running = true;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (blocking && blocking(line)) continue;
      bool keep = true;
      thread->Invoke<void>(RTC_FROM_HERE, [&] { keep = command(line); });
      if (!keep) break;
    }
    if (before_stop) before_stop();
    thread->Invoke<void>(RTC_FROM_HERE, [&] { running = false; });
  });
  while (running) thread->ProcessMessages(50);
  reader.join();
}

}  // namespace ice_tools

#endif  // TEST_ICE_JSON_LINES_H_
