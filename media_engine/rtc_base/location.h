// Where a message or task was posted from; carried by every message for diagnostics (slow-dispatch logs,
// dispatch observers, stall reports).
#ifndef RTC_BASE_LOCATION_H_
#define RTC_BASE_LOCATION_H_

#include <string>

namespace rtc {

class Location {
 public:
  // "Unknown" everywhere.
  Location();
  // `file_and_line` is "file:line"; the line number is read back from it. Both strings must outlive the
  // location (string literals in practice).
  Location(const char* function_name, const char* file_and_line);
  Location(const char* function_name, const char* file_and_line, int line_number);
  Location(const Location&) = default;
  Location& operator=(const Location&) = default;

  const char* function_name() const { return function_name_; }
  const char* file_and_line() const { return file_and_line_; }
  // The file part of file_and_line().
  std::string file_name() const;
  int line_number() const { return line_number_; }
  // "function@file:line".
  std::string ToString() const;

 private:
  const char* function_name_;
  const char* file_and_line_;
  int line_number_;
};

}  // namespace rtc

#define RTC_LOCATION_STRINGIZE_(x) #x
#define RTC_LOCATION_STRINGIZE(x) RTC_LOCATION_STRINGIZE_(x)

#define RTC_FROM_HERE RTC_FROM_HERE_WITH_FUNCTION(__FUNCTION__)
#define RTC_FROM_HERE_WITH_FUNCTION(function_name) \
  ::rtc::Location(function_name, __FILE__ ":" RTC_LOCATION_STRINGIZE(__LINE__), __LINE__)

#endif  // RTC_BASE_LOCATION_H_
