// The receiver of posted messages.
#ifndef RTC_BASE_MESSAGE_HANDLER_H_
#define RTC_BASE_MESSAGE_HANDLER_H_

namespace rtc {

struct Message;

class MessageHandler {
 public:
  MessageHandler() = default;
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
  // Removes this handler's pending messages from every thread, so none is delivered to a dead handler.
  // (A message already being delivered on another thread is not waited for.)
  virtual ~MessageHandler();

  // Called on the thread the message was posted to. The handler owns `msg->pdata` from here on.
  virtual void OnMessage(Message* msg) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_HANDLER_H_
