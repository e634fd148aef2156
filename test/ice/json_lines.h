// JSON-lines output of the command-line ICE peers: one event object a line on standard output.
#ifndef TEST_ICE_JSON_LINES_H_
#define TEST_ICE_JSON_LINES_H_

#include <cstdio>
#include <string>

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

}  // namespace ice_tools

#endif  // TEST_ICE_JSON_LINES_H_
