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
  // One datagram of RecvFromMany: the caller's buffer, then what was read into it (`size` -1: the datagram
  // did not fit and was dropped).
  struct Datagram {
    void* buffer = nullptr;
    size_t capacity = 0;
    int size = 0;
    SocketAddress from;
    int64_t timestamp = -1;
  };
  // Reads up to `count` waiting datagrams in one go, in arrival order. Returns how many were read, or -1 when
  // none was (GetError()). Fewer than `count`: nothing more was waiting (or this socket reads one at a time,
  // as the default does).
  virtual int RecvFromMany(Datagram* datagrams, int count) {
    if (count < 1) return 0;
    Datagram& d = datagrams[0];
    d.size = RecvFrom(d.buffer, d.capacity, &d.from, &d.timestamp);
    return d.size < 0 ? SOCKET_ERROR : 1;
  }
  // Sends `count` datagrams to `addr` in one go, in order. Returns how many left, or -1 when none did
  // (GetError()); after a short count the error of the first that did not is in GetError().
  struct OutgoingDatagram {
    const void* data = nullptr;
    size_t size = 0;
  };
  virtual int SendToMany(const OutgoingDatagram* datagrams, int count, const SocketAddress& addr) {
    int sent = 0;
    while (sent < count && SendTo(datagrams[sent].data, datagrams[sent].size, addr) >= 0) ++sent;
    return sent > 0 || count == 0 ? sent : SOCKET_ERROR;
  }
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
