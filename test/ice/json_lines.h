// The command-line ICE peers' input and output: command lines in on standard input, one JSON event object a
// line out on standard output.
#ifndef TEST_ICE_JSON_LINES_H_
#define TEST_ICE_JSON_LINES_H_

#include <cstdio>
#include <functional>
#include <iostream>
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

inline void Emit(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Runs `thread` (the current one) while standard input's lines are handed to `command` on it, until the input
// ends or `command` returns false.
inline void RunCommands(rtc::Thread* thread, const std::function<bool(const std::string&)>& command) {
  bool running = true;
  std::thread reader([thread, &command, &running] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool keep = true;
      thread->Invoke<void>(RTC_FROM_HERE, [&] { keep = command(line); });
      if (!keep) break;
    }
    thread->Invoke<void>(RTC_FROM_HERE, [&] { running = false; });
  });
  while (running) thread->ProcessMessages(50);
  reader.join();
}

}  // namespace ice_tools

#endif  // TEST_ICE_JSON_LINES_H_
