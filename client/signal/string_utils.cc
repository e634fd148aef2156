/*
 * Cuts, rewrites and compares short texts, and reads the wall clock. The functions share no state
 * and build on one another: splitString does the cutting for string_split_vector and splitPeerId,
 * and compare_version cuts with string_split_vector, then reads its pieces through readInt32.
 * Unreadable numbers become 0 instead of raising an error.
 */
#include "client/signal/string_utils.h"

#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <climits>

namespace zrtc {
namespace client {
namespace signal {

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  if (delimiters.empty()) {
    out.push_back(text);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = text.find_first_of(delimiters, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, pos - start));
    // After a trailing delimiter start equals text.size(); the search then finds nothing and
    // substr gives an empty text, so "a." yields "a" and "".
    start = pos + 1;
  }
  return out;
}

int string_split_vector(std::vector<std::string>& parts, const std::string& text, const std::string& delimiters) {
  if (text.empty() || delimiters.empty()) return 0;
  int n = 0;
  for (auto& piece : splitString(text, delimiters)) {
    if (piece.empty()) continue;
    parts.push_back(std::move(piece));
    ++n;
  }
  return n;
}

std::string splitPeerId(const std::string& streamId) {
  std::vector<std::string> parts = splitString(streamId, ".");
  return parts.size() >= 4 ? parts[1] : std::string();
}

std::string ReplaceString(std::string name) {
  for (char& c : name) {
    if (c == ' ' || c == '.' || c == ':') c = '-';
  }
  return name;
}

std::string subreplace(const std::string& text, const std::string& from, const std::string& to) {
  std::string out = text;
  if (out.empty() || from.empty() || to.find(from) != std::string::npos) return out;
  size_t pos;
  while ((pos = out.find(from)) != std::string::npos) out.replace(pos, from.size(), to);
  return out;
}

namespace {

int readInt32(const std::string& s) {
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would turn a good number into 0.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

}  // namespace

int compare_intvalue(const std::string& a, const std::string& b) {
  int x = readInt32(a), y = readInt32(b);
  return x == y ? 0 : (x > y ? 1 : -1);
}

int compare_version(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  std::vector<std::string> pa, pb;
  string_split_vector(pa, a, ".");
  string_split_vector(pb, b, ".");
  // A component absent on one side reads as 0, and empty ones were dropped by the split, so 1..2
  // is read as 1.2.
  for (size_t i = 0; i < 4; ++i) {
    // atoi's reading, without its undefined behaviour on overflow.
    int x = i < pa.size() ? readInt32(pa[i]) : 0;
    int y = i < pb.size() ? readInt32(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  // Reached when the texts differ but the four components match: 1.2 against 1.2.0 gives 1 in both
  // orders, so the result is no strict ordering for a sort.
  return 1;
}

int64_t getCurrentTimeMS() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

std::string getCurrentTime() { return std::to_string(getCurrentTimeMS()); }

}  // namespace signal
}  // namespace client
}  // namespace zrtc
