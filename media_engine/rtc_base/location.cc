/*
 * Builds and prints source positions kept as two borrowed C strings and a line number; null
 * strings are replaced by "Unknown", so the string-building methods need no null check.
 */
#include "rtc_base/location.h"

#include <cstdlib>
#include <cstring>

namespace rtc {
namespace {

constexpr char kUnknown[] = "Unknown";

// The number after the last ':' of "file:line", or 0 when there is none.
int LineFrom(const char* file_and_line) {
  // The last colon is taken because a path may contain others: "C:/a.cc:42" gives 42.
  const char* colon = std::strrchr(file_and_line, ':');
  if (!colon || colon[1] < '0' || colon[1] > '9')
    return 0;
  return std::atoi(colon + 1);
}

}  // namespace

Location::Location() : function_name_(kUnknown), file_and_line_(kUnknown), line_number_(0) {}

Location::Location(const char* function_name, const char* file_and_line)
    : Location(function_name, file_and_line, file_and_line ? LineFrom(file_and_line) : 0) {}

Location::Location(const char* function_name, const char* file_and_line, int line_number)
    : function_name_(function_name ? function_name : kUnknown),
      file_and_line_(file_and_line ? file_and_line : kUnknown),
      line_number_(line_number) {}

std::string Location::file_name() const {
  std::string text(file_and_line_);
  size_t colon = text.rfind(':');
  // Uses the same digit test as LineFrom(): "a.cc:42" becomes "a.cc", while "C:/a.cc" stays whole.
  if (colon != std::string::npos && colon + 1 < text.size() && text[colon + 1] >= '0' && text[colon + 1] <= '9')
    text.resize(colon);
  return text;
}

std::string Location::ToString() const {
  std::string text(function_name_);
  text += '@';
  text += file_and_line_;
  return text;
}

}  // namespace rtc
