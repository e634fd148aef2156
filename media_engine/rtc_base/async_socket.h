// A non-blocking socket that announces readiness through signals, emitted on the thread of the socket
// server that drives it.
#ifndef RTC_BASE_ASYNC_SOCKET_H_
#define RTC_BASE_ASYNC_SOCKET_H_

#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace rtc {

class AsyncSocket : public Socket {
 public:
  AsyncSocket() = default;
  ~AsyncSocket() override = default;

  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  // Data can be read (or, for a listening socket, a connection accepted).
  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  // Data can be sent again after a blocking error.
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  // The socket closed; the int is the error (0 for an orderly close).
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_SOCKET_H_
