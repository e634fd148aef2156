// Errors of the peer-connection API: a type and a human-readable message. RTCErrorOr<T> carries either a
// value or the error that kept it from being made. Errors are values; they never travel as exceptions.
#ifndef API_RTC_ERROR_H_
#define API_RTC_ERROR_H_

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {

enum class RTCErrorType {
  NONE,
  // The operation is valid but this engine does not do it.
  UNSUPPORTED_OPERATION,
  UNSUPPORTED_PARAMETER,
  INVALID_PARAMETER,
  // A value outside its allowed range.
  INVALID_RANGE,
  // Text (SDP, a candidate line) that does not parse.
  SYNTAX_ERROR,
  // The object is not in a state where the call is allowed.
  INVALID_STATE,
  // A change the current negotiation does not allow.
  INVALID_MODIFICATION,
  NETWORK_ERROR,
  RESOURCE_EXHAUSTED,
  INTERNAL_ERROR,
  OPERATION_ERROR_WITH_DATA,
};

// "NONE", "INVALID_PARAMETER", ...
const char* ToString(RTCErrorType type);

class RTCError {
 public:
  RTCError() = default;
  explicit RTCError(RTCErrorType type) : type_(type) {}
  RTCError(RTCErrorType type, std::string message) : type_(type), message_(std::move(message)) {}

  static RTCError OK() { return RTCError(); }

  RTCErrorType type() const { return type_; }
  void set_type(RTCErrorType type) { type_ = type; }
  const char* message() const { return message_.c_str(); }
  void set_message(std::string message) { message_ = std::move(message); }
  bool ok() const { return type_ == RTCErrorType::NONE; }

 private:
  RTCErrorType type_ = RTCErrorType::NONE;
  std::string message_;
};

inline std::ostream& operator<<(std::ostream& os, const RTCError& error) {
  os << ToString(error.type());
  if (error.message()[0] != '\0') os << ": " << error.message();
  return os;
}

// Logs the message at error level and returns the error from the calling function.
#define LOG_AND_RETURN_ERROR(type, message)            \
  do {                                                 \
    ::webrtc::RTCError error_(type, message);          \
    RTC_LOG(LS_ERROR) << error_.message();             \
    return error_;                                     \
  } while (0)

// Either a value or an error. An RTCErrorOr made from an error must not hold an OK error.
template <typename T>
class RTCErrorOr {
 public:
  RTCErrorOr() : error_(RTCErrorType::INTERNAL_ERROR, "RTCErrorOr holds neither value nor error") {}
  RTCErrorOr(RTCError&& error) : error_(std::move(error)) { RTC_DCHECK(!error_.ok()); }  // NOLINT
  RTCErrorOr(const RTCError& error) : error_(error) { RTC_DCHECK(!error_.ok()); }        // NOLINT
  RTCErrorOr(T&& value) : value_(std::move(value)) {}                                    // NOLINT
  RTCErrorOr(const T& value) : value_(value) {}                                          // NOLINT
  template <typename U>
  RTCErrorOr(RTCErrorOr<U>&& other) : error_(other.MoveError()) {  // NOLINT
    if (other.ok()) value_.emplace(other.MoveValue());
  }

  bool ok() const { return error_.ok(); }
  const RTCError& error() const { return error_; }
  RTCError MoveError() { return std::move(error_); }

  const T& value() const {
    RTC_CHECK(ok());
    return *value_;
  }
  T& value() {
    RTC_CHECK(ok());
    return *value_;
  }
  T MoveValue() {
    RTC_CHECK(ok());
    return std::move(*value_);
  }

 private:
  RTCError error_;
  std::optional<T> value_;
};

}  // namespace webrtc

#endif  // API_RTC_ERROR_H_
