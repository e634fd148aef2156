// What a Thread waits on between messages. The null server only sleeps and wakes; the physical
// server (network threads) also dispatches socket I/O while it waits.
#ifndef RTC_BASE_SOCKET_SERVER_H_
#define RTC_BASE_SOCKET_SERVER_H_

#include "rtc_base/socket_factory.h"

namespace rtc {

class Thread;

class SocketServer : public SocketFactory {
 public:
  static constexpr int kForever = -1;

  virtual ~SocketServer() = default;

  // Called by the thread that owns this server, once, before it starts waiting.
  virtual void SetMessageQueue(Thread* /*queue*/) {}

  // Sleeps until WakeUp() or `cms` milliseconds (kForever: no limit). With `process_io`, socket events
  // that arrive meanwhile are dispatched. Returns false on a fatal error.
  virtual bool Wait(int cms, bool process_io) = 0;

  // Makes a current or the next Wait() return early. Callable from any thread.
  virtual void WakeUp() = 0;

  // Servers without sockets (the null server) make none.
  Socket* CreateSocket(int /*family*/, int /*type*/) override { return nullptr; }
  AsyncSocket* CreateAsyncSocket(int /*family*/, int /*type*/) override { return nullptr; }
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_SERVER_H_
