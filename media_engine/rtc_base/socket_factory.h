#ifndef RTC_BASE_SOCKET_FACTORY_H_
#define RTC_BASE_SOCKET_FACTORY_H_

#include "rtc_base/async_socket.h"
#include "rtc_base/socket.h"

namespace rtc {

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  // `family` AF_INET or AF_INET6, `type` SOCK_DGRAM or SOCK_STREAM. Null on failure (errno tells why).
  virtual Socket* CreateSocket(int family, int type) = 0;
  virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_FACTORY_H_
