// Results of peer-connection operations: a type and a message instead of exceptions across the API.
#ifndef API_RTC_ERROR_H_
#define API_RTC_ERROR_H_

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "rtc_base/checks.h"

namespace webrtc {

enum class RTCErrorType {
  NONE,
  UNSUPPORTED_OPERATION,
  UNSUPPORTED_PARAMETER,
  INVALID_PARAMETER,
  INVALID_RANGE,
  SYNTAX_ERROR,
  INVALID_STATE,
  INVALID_MODIFICATION,
  NETWORK_ERROR,
  RESOURCE_EXHAUSTED,
  INTERNAL_ERROR,
  OPERATION_ERROR_WITH_DATA,
};

const char* ToString(RTCErrorType error);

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

// A value or the error that prevented it.
template <typename T>
class RTCErrorOr {
 public:
  RTCErrorOr() : error_(RTCErrorType::INTERNAL_ERROR) {}
  RTCErrorOr(RTCError&& error) : error_(std::move(error)) { RTC_DCHECK(!error_.ok()); }  // NOLINT
  RTCErrorOr(const RTCError& error) : error_(error) { RTC_DCHECK(!error_.ok()); }      // NOLINT
  RTCErrorOr(T&& value) : value_(std::move(value)) {}                                 // NOLINT
  RTCErrorOr(const T& value) : value_(value) {}                                       // NOLINT

  bool ok() const { return error_.ok(); }
  const RTCError& error() const { return error_; }
  RTCError MoveError() { return std::move(error_); }
  const T& value() const {
    RTC_DCHECK(ok());
    return *value_;
  }
  T& value() {
    RTC_DCHECK(ok());
    return *value_;
  }
  T MoveValue() {
    RTC_DCHECK(ok());
    return std::move(*value_);
  }

 private:
  RTCError error_;
  std::optional<T> value_;
};

}  // namespace webrtc

#endif  // API_RTC_ERROR_H_
