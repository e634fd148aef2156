// A value a media channel must follow: its handler hears it at once when installed and after every change,
// in the order of the changes. Once SetHandler returns, the handler it replaced is never called again.
#ifndef PC_HANDLED_VALUE_H_
#define PC_HANDLED_VALUE_H_

#include <functional>
#include <mutex>
#include <utility>

namespace webrtc {

template <typename T>
class HandledValue {
 public:
  using Handler = std::function<void(const T&)>;

  void Set(T value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    value_ = std::move(value);
    if (handler_) handler_(value_);
  }
  T Get() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return value_;
  }
  // Null removes it.
  void SetHandler(Handler handler) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handler_ = std::move(handler);
    if (handler_) handler_(value_);
  }

 private:
  // Held while the handler runs; recursive so the handler may read the value.
  mutable std::recursive_mutex mutex_;
  T value_{};
  Handler handler_;
};

}  // namespace webrtc

#endif  // PC_HANDLED_VALUE_H_
