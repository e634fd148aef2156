// Messages queued on an rtc::Thread and the data they may carry.
#ifndef RTC_BASE_THREAD_MESSAGE_H_
#define RTC_BASE_THREAD_MESSAGE_H_

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"

namespace rtc {

// Matches every message id in Clear().
constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);
// Messages with this id are never delivered; their data is deleted when they come up.
constexpr uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  explicit TypedMessageData(T&& data) : data_(std::move(data)) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Owns a heap object for the life of the message.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(std::unique_ptr<T> data) : data_(std::move(data)) {}
  explicit ScopedMessageData(T* data) : data_(data) {}
  const std::unique_ptr<T>& data() const { return data_; }
  std::unique_ptr<T>& data() { return data_; }
  const T& inner_data() const { return *data_; }
  T& inner_data() { return *data_; }
  T* Release() { return data_.release(); }

 private:
  std::unique_ptr<T> data_;
};

// Deletes `T` when the message is discarded or disposed of.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }

 private:
  T* data_;
};

struct Message {
  Message() = default;

  bool Match(MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
  }

  Location posted_from;
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  // Time (TimeMillis) by which a time-sensitive message should have been dispatched; 0 for the others.
  int64_t ts_sensitive = 0;
  // When the message became due (TimeMillis): the post time, or the run time of a delayed message. The
  // dispatch delay is measured from here.
  int64_t due_time_ms = 0;
};

typedef std::list<Message> MessageList;

}  // namespace rtc

#endif  // RTC_BASE_THREAD_MESSAGE_H_
