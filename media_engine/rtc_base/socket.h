// The engine's socket interface over the system's BSD sockets. Errors are errno values, read with GetError()
// after a call returned -1 (SOCKET_ERROR); IsBlockingError() tells "try again later" from a real failure.
#ifndef RTC_BASE_SOCKET_H_
#define RTC_BASE_SOCKET_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "rtc_base/socket_address.h"

namespace rtc {

constexpr int SOCKET_ERROR = -1;
constexpr int INVALID_SOCKET = -1;

inline bool IsBlockingError(int e) { return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS; }

class Socket {
 public:
  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Address the socket is bound to (after Bind or Connect); nil when unbound.
  virtual SocketAddress GetLocalAddress() const = 0;
  // Peer of a connected socket; nil otherwise.
  virtual SocketAddress GetRemoteAddress() const = 0;

  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  // `timestamp` (may be null) receives the arrival time in microseconds of the engine clock, or -1.
  virtual int Recv(void* pv, size_t cb, int64_t* timestamp) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) = 0;
  virtual int Listen(int backlog) = 0;
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  inline bool IsBlocking() const { return IsBlockingError(GetError()); }

  enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };
  virtual ConnState GetState() const = 0;

  enum Option {
    OPT_DONTFRAGMENT,
    OPT_RCVBUF,      // receive buffer size
    OPT_SNDBUF,      // send buffer size
    OPT_NODELAY,     // TCP: no Nagle
    OPT_IPV6_V6ONLY,
    OPT_DSCP,        // DiffServ code point (6 bits; the ECN bits stay 0)
    OPT_RTP_SENDTIME_EXTN_ID,
    OPT_REUSEADDR,
  };
  // 0 on success, -1 when the option is unknown here or the system refused it (see GetError()).
  virtual int GetOption(Option opt, int* value) = 0;
  virtual int SetOption(Option opt, int value) = 0;

 protected:
  Socket() = default;
};

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_H_
