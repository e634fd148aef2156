#include "rtc_base/physical_socket_server.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/time_types.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/hot_path.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

constexpr int kMaxEpollEvents = 128;

// The server and dispatcher whose OnEvent is running on this thread.
thread_local const PhysicalSocketServer* tls_server = nullptr;
thread_local Dispatcher* tls_dispatching = nullptr;
// The server whose Wait runs on this thread, and an address that tells this thread from others.
thread_local const PhysicalSocketServer* tls_waiting = nullptr;
thread_local char tls_thread_marker;

// A ring request's user data: the entry's key, whether it is the socket's receive (else its poll), and the
// generation of the request (key 0 is the wake-up descriptor). Removals and cancellations carry kRemovalData.
constexpr uint64_t kRemovalData = ~uint64_t{0};
constexpr uint64_t kReceiveBit = uint64_t{1} << 16;
uint64_t PollData(uint64_t key, uint16_t generation) { return key << 17 | generation; }
uint64_t ReceiveData(uint64_t key, uint16_t generation) { return key << 17 | kReceiveBit | generation; }

// Datagrams a socket's queue holds before its receive is paused: a socket that does not read keeps the rest
// in its kernel buffer (which drops what it always dropped) instead of taking the pool from the others. One
// that reads may hold up to half the pool, so that a burst between two dispatches does not end its receive
// (arming it again costs a submission).
constexpr uint32_t kReceiveCap = 32;

// A read that finds a burst queued ends the socket's receive: from then on it reads plain batches on
// readiness, until kQuietRuns reads until empty in a row took at most kQuietRun datagrams each. Small or
// single datagrams come cheaper with their completion; a burst, in one batch read.
constexpr uint32_t kBurstQueue = 16;
constexpr uint32_t kQuietRun = 4;
constexpr uint8_t kQuietRuns = 8;

bool SetNonBlocking(int s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

int PendingSocketError(int s) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Every member of one batch entry, one datagram each; no clearing of the whole batch first.
void SetMessage(mmsghdr& message, void* name, socklen_t name_length, iovec* iov) {
  message.msg_hdr.msg_name = name;
  message.msg_hdr.msg_namelen = name_length;
  message.msg_hdr.msg_iov = iov;
  message.msg_hdr.msg_iovlen = 1;
  message.msg_hdr.msg_control = nullptr;
  message.msg_hdr.msg_controllen = 0;
  message.msg_hdr.msg_flags = 0;
  message.msg_len = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// ReceivePool: the buffers ring receives land in, lent to the kernel through a provided-buffer ring. Each
// holds the kernel's header, the source address and room for the largest datagram, so nothing is cut that a
// plain read would have read whole; the memory is reserved, and pages are used only as datagrams fill them.

class ReceivePool {
 public:
  static constexpr uint16_t kGroup = 1;
  static constexpr size_t kNameRoom = sizeof(sockaddr_in6);
  static constexpr size_t kPayloadOffset = sizeof(io_uring_recvmsg_out) + kNameRoom;
  static constexpr size_t kStride = (kPayloadOffset + 65536 + 63) & ~size_t{63};
  static constexpr size_t kTailOffset = 14;  // the kernel's layout of the ring's head entry

  static std::unique_ptr<ReceivePool> Make(int ring_fd, unsigned count) {
    std::unique_ptr<ReceivePool> pool(new ReceivePool(count));
    return pool->Setup(ring_fd) ? std::move(pool) : nullptr;
  }
  ~ReceivePool() {
    if (ring_ != MAP_FAILED) munmap(ring_, ring_size_);
    if (base_ != MAP_FAILED) munmap(base_, static_cast<size_t>(count_) * kStride);
  }
  const msghdr* header() const { return &header_; }
  unsigned size() const { return count_; }
  unsigned held() const { return held_; }
  unsigned lent() const { return lent_; }
  // A completion brought a buffer back from the kernel.
  void Returned() { --lent_; }

  // A filled buffer joins the end of a socket's queue.
  void Push(ReceiveQueue& q, uint16_t bid) {
    next_[bid] = -1;
    if (q.tail >= 0) {
      next_[q.tail] = bid;
    } else {
      q.head = bid;
    }
    q.tail = bid;
    ++q.count;
    ++held_;
  }
  // The first buffer of a non-empty queue, taken off it (Give it back once read).
  uint16_t Pop(ReceiveQueue& q) {
    const uint16_t bid = static_cast<uint16_t>(q.head);
    q.head = next_[bid];
    if (q.head < 0) q.tail = -1;
    --q.count;
    --held_;
    return bid;
  }
  // Lends a buffer to the kernel again.
  void Give(uint16_t bid) {
    // Entries are indexed from the ring's start: in C++ the header's flexible array member sits past an
    // empty struct, 8 bytes off. The ring's tail shares the first entry's last field.
    io_uring_buf& b = reinterpret_cast<io_uring_buf*>(ring_)[tail_ & (count_ - 1)];
    b.addr = reinterpret_cast<uint64_t>(Buffer(bid));
    b.len = static_cast<uint32_t>(kStride);
    b.bid = bid;
    ++tail_;
    ++lent_;
    __atomic_store_n(reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(ring_) + kTailOffset), tail_,
                     __ATOMIC_RELEASE);
  }
  const char* Buffer(uint16_t bid) const { return static_cast<const char*>(base_) + bid * kStride; }

 private:
  explicit ReceivePool(unsigned count) : count_(count), next_(new int32_t[count]) {}
  bool Setup(int ring_fd) {
    ring_size_ = std::max<size_t>(count_ * sizeof(io_uring_buf), static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    ring_ = mmap(nullptr, ring_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = mmap(nullptr, static_cast<size_t>(count_) * kStride, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (ring_ == MAP_FAILED || base_ == MAP_FAILED) return false;
    io_uring_buf_reg reg;
    memset(&reg, 0, sizeof(reg));
    reg.ring_addr = reinterpret_cast<uint64_t>(ring_);
    reg.ring_entries = count_;
    reg.bgid = kGroup;
    if (syscall(__NR_io_uring_register, ring_fd, IORING_REGISTER_PBUF_RING, &reg, 1) != 0) return false;
    for (unsigned i = 0; i < count_; ++i) Give(static_cast<uint16_t>(i));
    memset(&header_, 0, sizeof(header_));
    header_.msg_name = &name_;
    header_.msg_namelen = kNameRoom;
    return true;
  }

  const unsigned count_;
  std::unique_ptr<int32_t[]> next_;  // the queue link of each buffer
  unsigned held_ = 0;                // in socket queues
  unsigned lent_ = 0;                // with the kernel
  void* ring_ = MAP_FAILED;
  size_t ring_size_ = 0;
  void* base_ = MAP_FAILED;
  uint16_t tail_ = 0;
  msghdr header_;
  sockaddr_in6 name_;  // never written: the receive's header only gives the kernel the name's room
};

// ---------------------------------------------------------------------------------------------------------
// PhysicalSocket

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int s) : ss_(ss), s_(s), state_(CS_CLOSED) {
  if (s_ != INVALID_SOCKET) {
    int type = SOCK_STREAM;
    socklen_t len = sizeof(type);
    if (getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) udp_ = type == SOCK_DGRAM;
    int protocol = 0;
    len = sizeof(protocol);
    // Datagram sockets of other protocols (ICMP echo sockets) keep reading on readiness.
    ring_receivable_ = udp_ && getsockopt(s_, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == IPPROTO_UDP;
    sockaddr_storage ss_addr;
    socklen_t alen = sizeof(ss_addr);
    if (getsockname(s_, reinterpret_cast<sockaddr*>(&ss_addr), &alen) == 0) family_ = ss_addr.ss_family;
    sockaddr_storage peer;
    socklen_t plen = sizeof(peer);
    state_ = getpeername(s_, reinterpret_cast<sockaddr*>(&peer), &plen) == 0 ? CS_CONNECTED : CS_CLOSED;
  }
}

PhysicalSocket::~PhysicalSocket() {
  if (s_ != INVALID_SOCKET) ::close(s_);
}

bool PhysicalSocket::Create(int family, int type) {
  Close();
  s_ = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (s_ == INVALID_SOCKET) {
    UpdateLastError();
    RTC_LOG(LS_WARNING) << "PhysicalSocket::Create: socket(" << family << ", " << type << ") failed with error "
                        << GetError();
    return false;
  }
  udp_ = type == SOCK_DGRAM;
  ring_receivable_ = udp_ && (family == AF_INET || family == AF_INET6);
  family_ = family;
  if (udp_) SetEnabledEvents(DE_READ);
  return true;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  if (local_addr_cached_) return local_addr_;
  sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  SocketAddress out;
  if (s_ != INVALID_SOCKET && getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    out.FromSockAddr(reinterpret_cast<sockaddr*>(&addr), len);
    if (out.port() != 0) {
      local_addr_ = out;
      local_addr_cached_ = true;
    }
  }
  return out;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  SocketAddress out;
  if (s_ != INVALID_SOCKET && getpeername(s_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    out.FromSockAddr(reinterpret_cast<sockaddr*>(&addr), len);
  }
  return out;
}

int PhysicalSocket::Bind(const SocketAddress& bind_addr) {
  local_addr_cached_ = false;
  sockaddr_storage addr;
  size_t len = family_ == AF_INET6 ? bind_addr.ToDualStackSockAddrStorage(&addr) : bind_addr.ToSockAddrStorage(&addr);
  if (len == 0 || (family_ == AF_INET && bind_addr.family() != AF_INET)) {
    SetError(EADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  int err = ::bind(s_, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(len));
  if (err != 0) UpdateLastError();
  return err == 0 ? 0 : SOCKET_ERROR;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  local_addr_cached_ = false;
  if (state_ != CS_CLOSED) {
    SetError(EALREADY);
    return SOCKET_ERROR;
  }
  if (addr.IsUnresolvedIP()) {
    // Names are resolved by the caller; a socket never blocks on DNS.
    RTC_LOG(LS_WARNING) << "PhysicalSocket::Connect: unresolved address " << addr.HostAsSensitiveURIString();
    SetError(EADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  sockaddr_storage saddr;
  size_t len = family_ == AF_INET6 ? addr.ToDualStackSockAddrStorage(&saddr) : addr.ToSockAddrStorage(&saddr);
  if (len == 0 || (family_ == AF_INET && addr.family() != AF_INET)) {
    SetError(EADDRNOTAVAIL);
    return SOCKET_ERROR;
  }
  int err = ::connect(s_, reinterpret_cast<sockaddr*>(&saddr), static_cast<socklen_t>(len));
  if (err == 0) {
    state_ = CS_CONNECTED;
    if (!udp_) EnableEvents(DE_READ | DE_WRITE);
    return 0;
  }
  UpdateLastError();
  if (!udp_ && errno == EINPROGRESS) {
    state_ = CS_CONNECTING;
    EnableEvents(DE_CONNECT);
    return SOCKET_ERROR;  // GetError() is EINPROGRESS: a blocking error, the connect event follows
  }
  return SOCKET_ERROR;
}

int PhysicalSocket::GetError() const { return error_.load(std::memory_order_relaxed); }

void PhysicalSocket::SetError(int error) { error_.store(error, std::memory_order_relaxed); }

Socket::ConnState PhysicalSocket::GetState() const { return state_; }

int PhysicalSocket::TranslateOption(Option opt, int* slevel, int* sopt) {
  switch (opt) {
    case OPT_DONTFRAGMENT:
      *slevel = family_ == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
      *sopt = family_ == AF_INET6 ? IPV6_MTU_DISCOVER : IP_MTU_DISCOVER;
      return 0;
    case OPT_RCVBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_RCVBUF;
      return 0;
    case OPT_SNDBUF:
      *slevel = SOL_SOCKET;
      *sopt = SO_SNDBUF;
      return 0;
    case OPT_NODELAY:
      *slevel = IPPROTO_TCP;
      *sopt = TCP_NODELAY;
      return 0;
    case OPT_IPV6_V6ONLY:
      *slevel = IPPROTO_IPV6;
      *sopt = IPV6_V6ONLY;
      return 0;
    case OPT_DSCP:
      *slevel = family_ == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
      *sopt = family_ == AF_INET6 ? IPV6_TCLASS : IP_TOS;
      return 0;
    case OPT_REUSEADDR:
      *slevel = SOL_SOCKET;
      *sopt = SO_REUSEADDR;
      return 0;
    case OPT_RTP_SENDTIME_EXTN_ID:
      return -1;  // only meaningful to sockets that rewrite packets; a system socket does not
  }
  return -1;
}

int PhysicalSocket::GetOption(Option opt, int* value) {
  int slevel, sopt;
  if (!value || TranslateOption(opt, &slevel, &sopt) == -1) {
    SetError(ENOPROTOOPT);
    return -1;
  }
  socklen_t len = sizeof(*value);
  if (::getsockopt(s_, slevel, sopt, value, &len) != 0) {
    UpdateLastError();
    return -1;
  }
  if (opt == OPT_DONTFRAGMENT) {
    *value = (*value != IP_PMTUDISC_DONT) ? 1 : 0;
  } else if (opt == OPT_DSCP) {
    *value >>= 2;  // the low two bits are ECN
  }
  return 0;
}

int PhysicalSocket::SetOption(Option opt, int value) {
  int slevel, sopt;
  if (TranslateOption(opt, &slevel, &sopt) == -1) {
    SetError(ENOPROTOOPT);
    return -1;
  }
  if (opt == OPT_DONTFRAGMENT) {
    value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  } else if (opt == OPT_DSCP) {
    if (value < 0 || value > 63) {
      SetError(EINVAL);
      return -1;
    }
    value <<= 2;
  } else if ((opt == OPT_RCVBUF || opt == OPT_SNDBUF) && value <= 0) {
    SetError(EINVAL);
    return -1;
  }
  if (::setsockopt(s_, slevel, sopt, &value, sizeof(value)) != 0) {
    UpdateLastError();
    return -1;
  }
  if (opt == OPT_DSCP) dscp_ = value >> 2;
  return 0;
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  ssize_t sent = ::send(s_, pv, cb, MSG_NOSIGNAL);
  if (sent < 0) {
    UpdateLastError();
    if (IsBlocking()) EnableEvents(DE_WRITE);
    return SOCKET_ERROR;
  }
  if (!udp_ && static_cast<size_t>(sent) < cb) EnableEvents(DE_WRITE);
  return static_cast<int>(sent);
}

// The system form of `addr` for this socket, or 0 (with the error set) when it cannot take it.
RTC_HOT_PATH size_t PhysicalSocket::ToSendAddress(const SocketAddress& addr, sockaddr_storage* saddr) {
  size_t len = family_ == AF_INET6 ? addr.ToDualStackSockAddrStorage(saddr) : addr.ToSockAddrStorage(saddr);
  if (len == 0 || (family_ == AF_INET && addr.family() != AF_INET)) {
    SetError(addr.IsUnresolvedIP() ? EADDRNOTAVAIL : EAFNOSUPPORT);
    return 0;
  }
  return len;
}

RTC_HOT_PATH int PhysicalSocket::SendTo(const void* buffer, size_t length, const SocketAddress& addr) {
  sockaddr_storage saddr;
  const size_t len = ToSendAddress(addr, &saddr);
  if (len == 0) return SOCKET_ERROR;
  ssize_t sent =
      ::sendto(s_, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&saddr), static_cast<socklen_t>(len));
  if (sent < 0) {
    UpdateLastError();
    if (IsBlocking()) EnableEvents(DE_WRITE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(sent);
}

RTC_HOT_PATH int PhysicalSocket::SendToMany(const OutgoingDatagram* datagrams, int count, const SocketAddress& addr) {
  if (!udp_ || count <= 1) return AsyncSocket::SendToMany(datagrams, count, addr);
  sockaddr_storage saddr;
  const size_t len = ToSendAddress(addr, &saddr);
  if (len == 0) return SOCKET_ERROR;
  constexpr int kMaxBatch = 64;
  mmsghdr messages[kMaxBatch];
  iovec iovs[kMaxBatch];
  int total = 0;
  while (total < count) {
    const int n = std::min(count - total, kMaxBatch);
    for (int i = 0; i < n; ++i) {
      iovs[i] = {const_cast<void*>(datagrams[total + i].data), datagrams[total + i].size};
      SetMessage(messages[i], &saddr, static_cast<socklen_t>(len), &iovs[i]);
    }
    // After a short count the next call meets the error itself.
    const int sent = ::sendmmsg(s_, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
    if (sent < 0) {
      UpdateLastError();
      if (IsBlocking()) EnableEvents(DE_WRITE);
      break;
    }
    total += sent;
  }
  return total > 0 ? total : SOCKET_ERROR;
}

int PhysicalSocket::Recv(void* buffer, size_t length, int64_t* timestamp) {
  if (rx_.pool) {
    // As a plain recv: the datagram's head when it is larger than the buffer.
    Datagram d;
    d.buffer = buffer;
    d.capacity = length;
    int result = 0;
    if (ReadQueued(&d, 1, &result, /*cut=*/true)) {
      if (timestamp) *timestamp = result < 0 ? -1 : d.timestamp;
      return result < 0 ? SOCKET_ERROR : d.size;
    }
  }
  ssize_t received = ::recv(s_, buffer, length, 0);
  if (received == 0 && length != 0 && !udp_) {
    // Orderly shutdown: look blocked now; the close event follows from the next readiness.
    EnableEvents(DE_READ);
    SetError(EWOULDBLOCK);
    if (timestamp) *timestamp = -1;
    return SOCKET_ERROR;
  }
  if (timestamp) *timestamp = received >= 0 ? TimeMicros() : -1;
  if (received < 0) UpdateLastError();
  read_to_empty_ = received < 0 && IsBlockingError(errno);
  if (rx_.bursting) ss_->PlainRead(rx_, received >= 0 ? 1 : 0, read_to_empty_);
  EnableEvents(DE_READ);
  return received < 0 ? SOCKET_ERROR : static_cast<int>(received);
}

RTC_HOT_PATH bool PhysicalSocket::ReadQueued(Datagram* datagrams, int count, int* result, bool cut) {
  int error = 0;
  const int n = ss_->TakeQueued(rx_, datagrams, count, cut, &error);
  if (n == 0) return false;
  EnableEvents(DE_READ);
  if (n < 0) {
    read_to_empty_ = IsBlockingError(error);
    SetError(error);
    *result = SOCKET_ERROR;
    return true;
  }
  // Short of `count` with the receive in the kernel: what comes later brings its own completion.
  read_to_empty_ = n < count && rx_.count == 0 && rx_.error == 0 &&
                   rx_.state.load(std::memory_order_relaxed) != ReceiveQueue::kIdle;
  *result = n;
  return true;
}

int PhysicalSocket::RecvFrom(void* buffer, size_t length, SocketAddress* out_addr, int64_t* timestamp) {
  if (rx_.pool) {
    Datagram d;
    d.buffer = buffer;
    d.capacity = length;
    int result = 0;
    if (ReadQueued(&d, 1, &result)) {
      if (result >= 0 && d.size < 0) {
        SetError(EMSGSIZE);  // did not fit (logged): an error, as a plain read gives
        result = SOCKET_ERROR;
      }
      if (result < 0) {
        if (timestamp) *timestamp = -1;
        return SOCKET_ERROR;
      }
      if (timestamp) *timestamp = d.timestamp;
      if (out_addr) *out_addr = d.from;
      return d.size;
    }
  }
  sockaddr_storage addr;
  socklen_t addr_len = sizeof(addr);
  ssize_t received = ::recvfrom(s_, buffer, length, udp_ ? MSG_TRUNC : 0, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  read_to_empty_ = received < 0 && IsBlockingError(errno);
  if (rx_.bursting) ss_->PlainRead(rx_, received >= 0 ? 1 : 0, read_to_empty_);
  EnableEvents(DE_READ);
  if (received < 0) {
    UpdateLastError();
    if (timestamp) *timestamp = -1;
    return SOCKET_ERROR;
  }
  if (timestamp) *timestamp = TimeMicros();
  if (out_addr) {
    out_addr->Clear();
    if (addr_len > 0) out_addr->FromSockAddr(reinterpret_cast<sockaddr*>(&addr), addr_len);
  }
  if (udp_ && static_cast<size_t>(received) > length) {
    // The datagram did not fit: report it as an error instead of handing out a cut packet.
    RTC_LOG(LS_WARNING) << "PhysicalSocket::RecvFrom: dropped a datagram of " << received << " bytes (buffer "
                        << length << ")";
    SetError(EMSGSIZE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(received);
}

RTC_HOT_PATH int PhysicalSocket::RecvFromMany(Datagram* datagrams, int count) {
  if (!udp_ || count <= 1) return AsyncSocket::RecvFromMany(datagrams, count);
  if (rx_.pool) {
    int result = 0;
    if (ReadQueued(datagrams, count, &result)) return result;
  }
  constexpr int kMaxBatch = 64;
  count = count < kMaxBatch ? count : kMaxBatch;
  mmsghdr messages[kMaxBatch];
  iovec iovs[kMaxBatch];
  // A v6 source is the largest an inet socket gets; storage-sized ones would spread a batch over more pages.
  sockaddr_in6 addrs[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    iovs[i] = {datagrams[i].buffer, datagrams[i].capacity};
    SetMessage(messages[i], &addrs[i], sizeof(addrs[i]), &iovs[i]);
  }
  int received = ::recvmmsg(s_, messages, static_cast<unsigned>(count), MSG_TRUNC, nullptr);
  // A non-blocking batch stops short only where the queue ran dry (an error after the first datagram is
  // kept for the next read, and its own arrival woke the socket).
  read_to_empty_ = received < 0 ? IsBlockingError(errno) : received < count;
  if (rx_.bursting) ss_->PlainRead(rx_, received > 0 ? received : 0, read_to_empty_);
  EnableEvents(DE_READ);
  if (received < 0) {
    UpdateLastError();
    return SOCKET_ERROR;
  }
  const int64_t now = TimeMicros();
  for (int i = 0; i < received; ++i) {
    Datagram& d = datagrams[i];
    d.timestamp = now;
    const mmsghdr& m = messages[i];
    // A converted address sets every member itself.
    if (m.msg_hdr.msg_namelen == 0 ||
        !d.from.FromSockAddr(reinterpret_cast<sockaddr*>(&addrs[i]), m.msg_hdr.msg_namelen)) {
      d.from.Clear();
    }
    if ((m.msg_hdr.msg_flags & MSG_TRUNC) || m.msg_len > d.capacity) {
      // The datagram did not fit: dropped instead of handed out cut.
      RTC_LOG(LS_WARNING) << "PhysicalSocket::RecvFromMany: dropped a datagram of " << m.msg_len << " bytes (buffer "
                          << d.capacity << ")";
      d.size = -1;
    } else {
      d.size = static_cast<int>(m.msg_len);
    }
  }
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  int err = ::listen(s_, backlog);
  if (err != 0) {
    UpdateLastError();
    return SOCKET_ERROR;
  }
  state_ = CS_CONNECTING;
  EnableEvents(DE_ACCEPT);
  return 0;
}

AsyncSocket* PhysicalSocket::Accept(SocketAddress* out_addr) {
  EnableEvents(DE_ACCEPT);
  sockaddr_storage addr;
  socklen_t len = sizeof(addr);
  int s = ::accept4(s_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (s < 0) {
    UpdateLastError();
    return nullptr;
  }
  if (out_addr) out_addr->FromSockAddr(reinterpret_cast<sockaddr*>(&addr), len);
  AsyncSocket* wrapped = ss_->WrapSocket(s);
  if (!wrapped) ::close(s);
  return wrapped;
}

int PhysicalSocket::Close() {
  if (s_ == INVALID_SOCKET) return 0;
  local_addr_cached_ = false;
  int err = ::close(s_);
  if (err != 0) UpdateLastError();
  s_ = INVALID_SOCKET;
  state_ = CS_CLOSED;
  SetEnabledEvents(0);
  return err == 0 ? 0 : SOCKET_ERROR;
}

void PhysicalSocket::UpdateLastError() { SetError(errno); }

RTC_HOT_PATH void PhysicalSocket::SetEnabledEvents(uint32_t events) {
  enabled_events_.store(events, std::memory_order_relaxed);
}

RTC_HOT_PATH void PhysicalSocket::EnableEvents(uint32_t events) { SetEnabledEvents(enabled_events() | events); }

RTC_HOT_PATH void PhysicalSocket::DisableEvents(uint32_t events) { SetEnabledEvents(enabled_events() & ~events); }

// ---------------------------------------------------------------------------------------------------------
// SocketDispatcher

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

SocketDispatcher::SocketDispatcher(int s, PhysicalSocketServer* ss) : PhysicalSocket(ss, s) {}

SocketDispatcher::~SocketDispatcher() {
  if (destroyed_) *destroyed_ = true;
  Close();
}

bool SocketDispatcher::Initialize() {
  RTC_DCHECK(s_ != INVALID_SOCKET);
  if (!SetNonBlocking(s_)) {
    UpdateLastError();
    return false;
  }
  if (!udp_ && state_ == CS_CONNECTED) SetEnabledEvents(DE_READ | DE_WRITE);
  if (udp_) SetEnabledEvents(DE_READ);
  ss_->Add(this);
  registered_ = true;
  return true;
}

bool SocketDispatcher::Create(int family, int type) {
  if (!PhysicalSocket::Create(family, type)) return false;
  return Initialize();
}

int SocketDispatcher::GetDescriptor() { return s_; }

bool SocketDispatcher::IsDescriptorClosed() {
  if (udp_) return s_ == INVALID_SOCKET;
  char ch;
  ssize_t res = ::recv(s_, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
  if (res > 0) return false;
  if (res == 0) return true;
  switch (errno) {
    case EBADF:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      return true;
    default:
      return false;
  }
}

RTC_HOT_PATH uint32_t SocketDispatcher::GetRequestedEvents() { return enabled_events(); }

RTC_HOT_PATH void SocketDispatcher::SetEnabledEvents(uint32_t events) {
  uint32_t old = enabled_events();
  PhysicalSocket::SetEnabledEvents(events);
  if (registered_ && old != events) ss_->Update(this);
}

RTC_HOT_PATH void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // Any handler may delete this socket; stop touching it as soon as one does.
  bool destroyed = false;
  destroyed_ = &destroyed;
  read_to_empty_ = false;
  if (ff & DE_CONNECT) {
    DisableEvents(DE_CONNECT);
    state_ = CS_CONNECTED;
    EnableEvents(DE_READ | DE_WRITE);
    SignalConnectEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_ACCEPT) {
    DisableEvents(DE_ACCEPT);
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_READ) {
    DisableEvents(DE_READ);
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_WRITE) {
    DisableEvents(DE_WRITE);
    SignalWriteEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_ERROR) {
    SetError(err);
    RTC_LOG(LS_VERBOSE) << "SocketDispatcher: pending error " << err << " on a socket that is not reading";
  }
  if (ff & DE_CLOSE) {
    SetEnabledEvents(0);
    state_ = CS_CLOSED;
    SetError(err);
    SignalCloseEvent(this, err);
    if (destroyed) return;
  }
  destroyed_ = nullptr;
}

int SocketDispatcher::Close() {
  if (s_ == INVALID_SOCKET) return 0;
  if (registered_) {
    ss_->Remove(this);
    registered_ = false;
  }
  return PhysicalSocket::Close();
}


// ---------------------------------------------------------------------------------------------------------
// PhysicalSocketServer::Ring: one io_uring with its rings mapped, driven through the raw system calls.

class PhysicalSocketServer::Ring {
 public:
  static std::unique_ptr<Ring> Open() {
    std::unique_ptr<Ring> ring(new Ring);
    return ring->Setup() ? std::move(ring) : nullptr;
  }
  ~Ring() {
    if (map_ != MAP_FAILED) munmap(map_, map_size_);
    if (sqes_ != MAP_FAILED) munmap(sqes_, sqes_size_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Queue a multishot poll or the removal of one; a full queue is handed to the kernel first.
  bool PushPollAdd(int fd, uint32_t mask, uint64_t data) {
    io_uring_sqe* sqe = Next();
    if (!sqe) return false;
    sqe->opcode = IORING_OP_POLL_ADD;
    sqe->fd = fd;
    sqe->poll32_events = mask;
    sqe->len = IORING_POLL_ADD_MULTI;
    sqe->user_data = data;
    Publish();
    return true;
  }
  // The removal of a poll (IORING_OP_POLL_REMOVE) or the cancellation of a receive (IORING_OP_ASYNC_CANCEL).
  bool PushRemoval(uint8_t opcode, uint64_t data) {
    io_uring_sqe* sqe = Next();
    if (!sqe) return false;
    sqe->opcode = opcode;
    sqe->fd = -1;
    sqe->addr = data;
    sqe->user_data = kRemovalData;
    Publish();
    return true;
  }
  // A multishot receive into the pool's buffers.
  bool PushReceive(int fd, const msghdr* header, uint64_t data) {
    io_uring_sqe* sqe = Next();
    if (!sqe) return false;
    sqe->opcode = IORING_OP_RECVMSG;
    sqe->fd = fd;
    sqe->addr = reinterpret_cast<uint64_t>(header);
    sqe->msg_flags = MSG_TRUNC;  // the header then tells a datagram's whole size
    sqe->ioprio = IORING_RECV_MULTISHOT;
    sqe->flags = IOSQE_BUFFER_SELECT;
    sqe->buf_group = ReceivePool::kGroup;
    sqe->user_data = data;
    Publish();
    return true;
  }
  int fd() const { return fd_; }
  bool HasQueued() const { return unsubmitted_ > 0; }
  // Completions the kernel holds back: work of ours it runs only when asked, or an overflow list.
  bool HoldsCompletions() const {
    return __atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW);
  }
  // Hands the queued entries to the kernel (under the lock that guards the queue). -1 with errno on failure.
  int Submit() {
    const int r = static_cast<int>(syscall(__NR_io_uring_enter, fd_, unsubmitted_, 0u, 0u, nullptr, 0));
    if (r > 0) unsubmitted_ -= std::min(unsubmitted_, static_cast<unsigned>(r));
    return r;
  }
  // Lets out completions the kernel holds back; with `wait`, first sleeps until there is one or `timeout_ms`
  // passed (-1: no limit). Submits nothing, so it needs no lock. -1 with errno on failure.
  int GetEvents(bool wait, int timeout_ms) {
    __kernel_timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000LL};
    io_uring_getevents_arg arg{};
    arg.sigmask_sz = _NSIG / 8;
    if (wait && timeout_ms >= 0) arg.ts = reinterpret_cast<uint64_t>(&ts);
    return static_cast<int>(syscall(__NR_io_uring_enter, fd_, 0u, wait ? 1u : 0u,
                                    IORING_ENTER_GETEVENTS | IORING_ENTER_EXT_ARG, &arg, sizeof(arg)));
  }
  // Completions ready to read, and the i-th of them; Consume gives their room back.
  unsigned Ready() const { return __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE) - *cq_head_; }
  const io_uring_cqe& At(unsigned i) const { return cqes_[(*cq_head_ + i) & cq_mask_]; }
  void Consume(unsigned n) { __atomic_store_n(cq_head_, *cq_head_ + n, __ATOMIC_RELEASE); }

 private:
  Ring() = default;
  bool Setup() {
    io_uring_params p;
    memset(&p, 0, sizeof(p));
    // Completions are run when this thread next leaves the kernel, without an interrupt; the flag tells
    // when some wait for it. Room for every socket's completions between two looks.
    p.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    p.cq_entries = 4096;
    fd_ = static_cast<int>(syscall(__NR_io_uring_setup, 256, &p));
    if (fd_ < 0 && errno == EINVAL) {
      // Kernels before 5.19: completions are run at once, with an interrupt if need be.
      memset(&p, 0, sizeof(p));
      p.flags = IORING_SETUP_CQSIZE;
      p.cq_entries = 4096;
      fd_ = static_cast<int>(syscall(__NR_io_uring_setup, 256, &p));
    }
    if (fd_ < 0) return false;
    // Multishot polls, held-back completions instead of dropped ones, waits with a time-out, one mapping.
    constexpr uint32_t kNeeded =
        IORING_FEAT_SINGLE_MMAP | IORING_FEAT_NODROP | IORING_FEAT_EXT_ARG | IORING_FEAT_RSRC_TAGS;
    if ((p.features & kNeeded) != kNeeded) return false;
    const size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(uint32_t);
    const size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    map_size_ = std::max(sq_size, cq_size);
    map_ = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
    sqes_size_ = p.sq_entries * sizeof(io_uring_sqe);
    sqes_ = mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
    if (map_ == MAP_FAILED || sqes_ == MAP_FAILED) return false;
    char* base = static_cast<char*>(map_);
    sq_head_ = reinterpret_cast<unsigned*>(base + p.sq_off.head);
    sq_tail_ = reinterpret_cast<unsigned*>(base + p.sq_off.tail);
    sq_flags_ = reinterpret_cast<unsigned*>(base + p.sq_off.flags);
    sq_array_ = reinterpret_cast<unsigned*>(base + p.sq_off.array);
    sq_entries_ = p.sq_entries;
    cq_head_ = reinterpret_cast<unsigned*>(base + p.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned*>(base + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(base + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(base + p.cq_off.cqes);
    return true;
  }
  io_uring_sqe* Next() {
    if (*sq_tail_ - __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE) >= sq_entries_ && Submit() < 0) {
      RTC_LOG(LS_ERROR) << "PhysicalSocketServer: io_uring submission failed with error " << errno;
      return nullptr;
    }
    io_uring_sqe* sqe = &static_cast<io_uring_sqe*>(sqes_)[*sq_tail_ & (sq_entries_ - 1)];
    memset(sqe, 0, sizeof(*sqe));
    return sqe;
  }
  void Publish() {
    const unsigned index = *sq_tail_ & (sq_entries_ - 1);
    sq_array_[index] = index;
    __atomic_store_n(sq_tail_, *sq_tail_ + 1, __ATOMIC_RELEASE);
    ++unsubmitted_;
  }

  int fd_ = -1;
  void* map_ = MAP_FAILED;
  size_t map_size_ = 0;
  void* sqes_ = MAP_FAILED;
  size_t sqes_size_ = 0;
  unsigned* sq_head_ = nullptr;
  unsigned* sq_tail_ = nullptr;
  unsigned* sq_flags_ = nullptr;
  unsigned* sq_array_ = nullptr;
  unsigned sq_entries_ = 0;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
  unsigned unsubmitted_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer(Readiness readiness, unsigned receive_buffers) {
  wakeup_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  RTC_CHECK(wakeup_fd_ >= 0) << "eventfd: errno " << errno;
  const char* no_ring = getenv("BRISVEL_NO_IO_URING");
  if (readiness == Readiness::kRing && !(no_ring && *no_ring && strcmp(no_ring, "0") != 0)) {
    ring_ = Ring::Open();
    if (ring_) {
      arm_pending_.store(true);  // the wake-up descriptor's poll, armed by the first Wait
      // Buffer ids are 16 bits, and the provided-buffer ring wants a power of two.
      if (receive_buffers > 0 && receive_buffers <= 32768 && (receive_buffers & (receive_buffers - 1)) == 0) {
        receive_buffers_ = receive_buffers;
      }
      return;
    }
    RTC_LOG(LS_INFO) << "PhysicalSocketServer: no usable io_uring (errno " << errno << "), using epoll";
  }
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  RTC_CHECK(epoll_fd_ >= 0) << "epoll: errno " << errno;
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  RTC_CHECK(epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wakeup_fd_, &ev) == 0);
}

PhysicalSocketServer::~PhysicalSocketServer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!entries_.empty()) {
      RTC_LOG(LS_WARNING) << "PhysicalSocketServer destroyed with " << entries_.size() << " sockets still open";
    }
    for (auto& e : entries_) {
      if (e.second.rx) DropReceive(e.first, e.second);
    }
  }
  // The kernel may fill a buffer until its receive's last completion, and a closed ring is torn down
  // later: the buffers are unmapped only once every receive ended (kept, if one does not end in time).
  const int64_t deadline = pool_ ? SystemTimeMillis() + 1000 : 0;
  while (ReceivesLive() > 0 && SystemTimeMillis() < deadline) {
    ring_->GetEvents(true, 10);
    ReadyEvent ready[kMaxEpollEvents];
    size_t n = 0;
    uint64_t removals = kNotCollected;
    if (ring_->Ready() > 0) TakeCompletions(ring_->Ready(), ready, kMaxEpollEvents, &n, &removals);
  }
  if (ReceivesLive() > 0) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer: " << ReceivesLive()
                        << " ring receives did not end; their buffers stay";
    pool_.release();
  }
  ring_.reset();
  pool_.reset();
  ::close(wakeup_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) { return CreateAsyncSocket(family, type); }

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(family, type)) return dispatcher;
  errno = dispatcher->GetError();
  delete dispatcher;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int s) {
  int type = 0;
  socklen_t len = sizeof(type);
  if (s < 0 || getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer::WrapSocket: not a socket (errno " << errno << ")";
    return nullptr;
  }
  if (!SetNonBlocking(s)) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer::WrapSocket failed with error " << errno;
    return nullptr;  // the caller still owns the descriptor
  }
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  dispatcher->Initialize();
  return dispatcher;
}

RTC_HOT_PATH uint32_t PhysicalSocketServer::ToEpoll(uint32_t requested) {
  uint32_t mask = 0;
  if (requested & (DE_READ | DE_ACCEPT)) mask |= EPOLLIN;
  if (requested & (DE_WRITE | DE_CONNECT)) mask |= EPOLLOUT;
  return mask;
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  std::lock_guard<std::mutex> guard(lock_);
  if (keys_.count(dispatcher)) return;
  uint64_t key = next_key_++;
  Entry entry{dispatcher, ToEpoll(dispatcher->GetRequestedEvents()), true};
  if (ring_) {
    entry.in_epoll = entry.registered != 0;
    ReceiveQueue* rx = receive_buffers_ && !receive_failed_ ? dispatcher->receive_queue() : nullptr;
    if (rx && !pool_) {
      pool_ = ReceivePool::Make(ring_->fd(), receive_buffers_);
      if (!pool_) {
        RTC_LOG(LS_INFO) << "PhysicalSocketServer: no ring receive (errno " << errno << "), reading on readiness";
        receive_failed_ = true;
        rx = nullptr;
      }
    }
    if (rx) {
      rx->pool = pool_.get();
      rx->key = key;
      entry.rx = rx;
    }
    auto it = entries_.emplace(key, entry).first;
    keys_.emplace(dispatcher, key);
    if (entry.in_epoll || entry.rx) QueueArm(key, it->second);
    return;
  }
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = entry.registered;
  ev.data.u64 = key;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, dispatcher->GetDescriptor(), &ev) != 0) {
    RTC_LOG(LS_ERROR) << "PhysicalSocketServer::Add: epoll_ctl failed with error " << errno;
    entry.in_epoll = false;
  }
  entries_.emplace(key, entry);
  keys_.emplace(dispatcher, key);
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  if (tls_server == this && tls_dispatching == dispatcher) dispatching_removed_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = keys_.find(dispatcher);
  if (it == keys_.end()) return;
  auto e = entries_.find(it->second);
  if (e != entries_.end()) {
    if (ring_) {
      // An armed poll or receive holds the socket open (and its port bound): it goes before the descriptor
      // is closed. Completions still on their way find no entry and give their buffers back.
      if (e->second.armed &&
          ring_->PushRemoval(IORING_OP_POLL_REMOVE, PollData(e->first, e->second.generation))) {
        ring_->Submit();
      }
      if (e->second.rx) DropReceive(e->first, e->second);
    } else if (e->second.in_epoll) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, dispatcher->GetDescriptor(), nullptr);
    }
    entries_.erase(e);
    ++removals_;
  }
  keys_.erase(it);
}

RTC_HOT_PATH void PhysicalSocketServer::Update(Dispatcher* dispatcher) {
  if (tls_server == this && tls_dispatching == dispatcher) {
    dispatching_dirty_ = true;
    return;
  }
  ApplyUpdate(dispatcher);
}

void PhysicalSocketServer::ApplyUpdate(Dispatcher* dispatcher) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = keys_.find(dispatcher);
  if (it == keys_.end()) return;
  Entry& entry = entries_.at(it->second);
  uint32_t mask = ToEpoll(dispatcher->GetRequestedEvents());
  if (entry.in_epoll && mask == entry.registered) return;
  if (!entry.in_epoll && mask == 0) return;  // parked and still asks for nothing
  if (ring_) {
    entry.registered = mask;
    entry.in_epoll = mask != 0;
    QueueArm(it->second, entry);
    return;
  }
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = mask;
  ev.data.u64 = it->second;
  int op = entry.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(epoll_fd_, op, dispatcher->GetDescriptor(), &ev) != 0) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer: epoll_ctl(" << op << ") failed with error " << errno;
    return;
  }
  entry.registered = mask;
  entry.in_epoll = true;
}

void PhysicalSocketServer::Park(uint64_t key, Entry& entry) {
  if (!entry.in_epoll) return;
  entry.in_epoll = false;
  if (ring_) {
    QueueArm(key, entry);
  } else {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, entry.dispatcher->GetDescriptor(), nullptr);
  }
}

void PhysicalSocketServer::QueueArm(uint64_t key, Entry& entry) {
  if (!entry.queued) {
    entry.queued = true;
    arm_queue_.push_back(key);
  }
  arm_pending_.store(true);  // before reading waiting_, as the waiter stores waiting_ before reading this
  // A wait already asleep on another thread arms only when it wakes.
  if (tls_waiting != this && waiting_.load()) WakeUp();
}

size_t PhysicalSocketServer::dispatcher_count_for_testing() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

unsigned PhysicalSocketServer::queued_buffers_for_testing() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pool_ ? pool_->held() : 0;
}

unsigned PhysicalSocketServer::ReceivesLive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return receives_live_;
}

unsigned PhysicalSocketServer::lent_buffers_for_testing() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pool_ ? pool_->lent() : 0;
}

RTC_HOT_PATH uint32_t PhysicalSocketServer::ReceiveCap(const Entry& e) const {
  return (e.registered & EPOLLIN) ? std::max(kReceiveCap, pool_->size() / 2) : kReceiveCap;
}

uint32_t PhysicalSocketServer::ArmReceive(uint64_t key, Entry& e) {
  ReceiveQueue& q = *e.rx;
  if (q.state.load(std::memory_order_relaxed) == ReceiveQueue::kIdle && q.error == 0 && q.count < ReceiveCap(e) &&
      !q.bursting && !receive_failed_) {
    // Back from a dry pool only once the kernel has half of it again, so that sockets do not take turns at
    // the last few buffers.
    if (pool_->lent() >= (q.starved ? pool_->size() / 2 : 1)) {
      if (ring_->PushReceive(e.dispatcher->GetDescriptor(), pool_->header(), ReceiveData(key, ++e.rx_generation))) {
        ++receives_live_;
        q.state.store(ReceiveQueue::kArmed, std::memory_order_relaxed);
        if (q.starved) {
          q.starved = false;
          starved_.fetch_sub(1, std::memory_order_relaxed);
        }
      }
    } else if (!q.starved) {
      q.starved = true;
      starved_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Reading asked for again while datagrams wait in the queue: no kernel readiness tells of them.
  if ((q.count > 0 || q.error) && e.in_epoll && (e.registered & EPOLLIN) && !e.rechecking) {
    e.rechecking = true;
    recheck_.push_back({key, EPOLLIN});
  }
  // While a receive runs, reading readiness is its business.
  return q.state.load(std::memory_order_relaxed) == ReceiveQueue::kIdle ? ~0u : ~uint32_t{EPOLLIN};
}

RTC_HOT_PATH void PhysicalSocketServer::TakeReceive(const io_uring_cqe& cqe, uint64_t key, uint16_t generation,
                                                    ReadyEvent* ready, size_t* count, uint64_t* removals) {
  const bool has_buffer = cqe.flags & IORING_CQE_F_BUFFER;
  const uint16_t bid = static_cast<uint16_t>(cqe.flags >> IORING_CQE_BUFFER_SHIFT);
  const bool ended = !(cqe.flags & IORING_CQE_F_MORE);
  if (has_buffer) pool_->Returned();
  if (ended) --receives_live_;
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.rx || it->second.rx_generation != generation) {
    if (has_buffer) pool_->Give(bid);  // the socket went: its datagram with it
    return;
  }
  Entry& e = it->second;
  ReceiveQueue& q = *e.rx;
  if (has_buffer) {
    if (cqe.res >= 0) {
      pool_->Push(q, bid);
      NoteCollected(removals);
      AddReady(ready, count, key, EPOLLIN, &e);
      if (!ended && q.count >= ReceiveCap(e) && q.state.load(std::memory_order_relaxed) == ReceiveQueue::kArmed &&
          ring_->PushRemoval(IORING_OP_ASYNC_CANCEL, ReceiveData(key, generation))) {
        q.state.store(ReceiveQueue::kEnding, std::memory_order_relaxed);
        arm_pending_.store(true);  // submitted by the next collection
      }
    } else {
      pool_->Give(bid);
    }
  }
  if (!ended) return;
  // The receive ended: the pool ran dry (-ENOBUFS), it was cancelled, the completion queue overflowed, or
  // the socket failed. Armed again from the collection, or read on readiness meanwhile.
  q.state.store(ReceiveQueue::kIdle, std::memory_order_relaxed);
  const int res = cqe.res;
  if (res < 0 && res != -ENOBUFS && res != -ECANCELED) {
    if (res == -EINVAL || res == -EOPNOTSUPP) {
      RTC_LOG(LS_INFO) << "PhysicalSocketServer: ring receive refused (error " << -res << "), reading on readiness";
      receive_failed_ = true;
    } else {
      // An ICMP report and the like: the reader meets it after the datagrams that came before it.
      q.error = -res;
      NoteCollected(removals);
      AddReady(ready, count, key, EPOLLERR, &e);
    }
  }
  QueueArm(key, e);
}

void PhysicalSocketServer::DropReceive(uint64_t key, Entry& e) {
  ReceiveQueue& q = *e.rx;
  if (q.state.load(std::memory_order_relaxed) != ReceiveQueue::kIdle &&
      ring_->PushRemoval(IORING_OP_ASYNC_CANCEL, ReceiveData(key, e.rx_generation))) {
    ring_->Submit();
  }
  while (q.count > 0) pool_->Give(pool_->Pop(q));
  q.error = 0;
  q.state.store(ReceiveQueue::kIdle, std::memory_order_relaxed);
  if (q.starved) starved_.fetch_sub(1, std::memory_order_relaxed);
  q.starved = false;
  q.bursting = false;
  q.quiet_runs = 0;
  q.run = 0;
  q.pool = nullptr;
  q.head = q.tail = -1;
  e.rx = nullptr;
}

RTC_HOT_PATH int PhysicalSocketServer::TakeQueued(ReceiveQueue& q, Socket::Datagram* datagrams, int count, bool cut,
                                                  int* error) {
  if (q.count == 0) {
    if (q.error) {
      *error = q.error;
      q.error = 0;
      ReceiveDrained(q);
      return -1;
    }
    if (q.state.load(std::memory_order_relaxed) != ReceiveQueue::kIdle) {
      *error = EWOULDBLOCK;
      return -1;
    }
    return 0;
  }
  if (q.count >= kBurstQueue && !q.bursting) StartBurst(q);
  // Only now: an empty queue's reads (every read of a bursting socket) need no clock.
  const int64_t now = TimeMicros();
  int n = 0;
  for (; n < count && q.count > 0; ++n) {
    const uint16_t bid = pool_->Pop(q);
    const char* buffer = pool_->Buffer(bid);
    io_uring_recvmsg_out out;
    memcpy(&out, buffer, sizeof(out));
    Socket::Datagram& d = datagrams[n];
    d.timestamp = now;
    if (out.namelen == 0 || out.namelen > ReceivePool::kNameRoom ||
        !d.from.FromSockAddr(reinterpret_cast<const sockaddr*>(buffer + sizeof(out)), out.namelen)) {
      d.from.Clear();
    }
    if (cut && !(out.flags & MSG_TRUNC)) {
      d.size = static_cast<int>(std::min<size_t>(out.payloadlen, d.capacity));
      memcpy(d.buffer, buffer + ReceivePool::kPayloadOffset, static_cast<size_t>(d.size));
    } else if ((out.flags & MSG_TRUNC) || out.payloadlen > d.capacity) {
      RTC_LOG(LS_WARNING) << "PhysicalSocket: dropped a datagram of " << out.payloadlen << " bytes (buffer "
                          << d.capacity << ")";
      d.size = -1;
    } else {
      memcpy(d.buffer, buffer + ReceivePool::kPayloadOffset, out.payloadlen);
      d.size = static_cast<int>(out.payloadlen);
    }
    pool_->Give(bid);
  }
  if (q.count == 0 || starved_.load(std::memory_order_relaxed)) ReceiveDrained(q);
  return n;
}

RTC_HOT_PATH void PhysicalSocketServer::ReceiveDrained(ReceiveQueue& q) {
  // A receive paused at the cap or ended by an error starts again once the reader caught up.
  const bool resume = q.count == 0 && q.error == 0 && !q.starved && !q.bursting && !receive_failed_ &&
                      q.state.load(std::memory_order_relaxed) == ReceiveQueue::kIdle;
  const bool refilled = starved_.load(std::memory_order_relaxed) && pool_->lent() >= pool_->size() / 2;
  if (!resume && !refilled) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (refilled) {
    rearm_starved_.store(true);
    arm_pending_.store(true);
  }
  if (resume) {
    auto it = entries_.find(q.key);
    if (it != entries_.end() && it->second.rx == &q) QueueArm(q.key, it->second);
  }
}

void PhysicalSocketServer::StartBurst(ReceiveQueue& q) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(q.key);
  if (it == entries_.end() || it->second.rx != &q) return;
  q.bursting = true;
  q.quiet_runs = 0;
  q.run = 0;
  if (q.starved) {
    // Plain reads need no buffers of the pool: nothing to wait for.
    q.starved = false;
    starved_.fetch_sub(1, std::memory_order_relaxed);
  }
  // What the receive took before its cancellation is reached still joins the queue, and is read first.
  if (q.state.load(std::memory_order_relaxed) == ReceiveQueue::kArmed &&
      ring_->PushRemoval(IORING_OP_ASYNC_CANCEL, ReceiveData(q.key, it->second.rx_generation))) {
    q.state.store(ReceiveQueue::kEnding, std::memory_order_relaxed);
    arm_pending_.store(true);  // submitted by the next collection
  }
}

RTC_HOT_PATH void PhysicalSocketServer::PlainRead(ReceiveQueue& q, int received, bool drained) {
  q.run += static_cast<uint32_t>(received);
  if (!drained) return;
  q.quiet_runs = q.run <= kQuietRun ? q.quiet_runs + 1 : 0;
  q.run = 0;
  if (q.quiet_runs < kQuietRuns) return;
  q.bursting = false;
  q.quiet_runs = 0;
  ReceiveDrained(q);
}

RTC_HOT_PATH void PhysicalSocketServer::ProcessEvent(uint64_t key, uint32_t ev, Entry* collected,
                                                     uint64_t removals) {
  Dispatcher* d;
  uint32_t registered;
  bool in_epoll;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Entry* entry = collected && removals == removals_ ? collected : nullptr;
    if (!entry) {
      auto it = entries_.find(key);
      if (it == entries_.end()) return;  // removed by an earlier handler of this batch
      entry = &it->second;
    }
    d = entry->dispatcher;
    registered = entry->registered;
    in_epoll = entry->in_epoll;
  }
  const uint32_t requested = d->GetRequestedEvents();
  const bool datagram = d->IsDatagram();
  uint32_t ff = 0;
  int err = 0;
  bool readable = ev & (EPOLLIN | EPOLLPRI);
  bool writable = ev & EPOLLOUT;
  if (ev & (EPOLLERR | EPOLLHUP)) {
    if (datagram) {
      // An ICMP report on a connected datagram socket. A reading socket gets it from its next receive;
      // one that does not read is handed the error, which also clears it in the kernel.
      if (requested & DE_READ) {
        readable = true;
      } else {
        // A ring receive took the error from the kernel and holds it for the reader.
        ReceiveQueue* rx = d->receive_queue();
        if (rx && rx->pool && rx->error) {
          err = rx->error;
          rx->error = 0;
          ReceiveDrained(*rx);
        } else {
          err = PendingSocketError(d->GetDescriptor());
        }
        ff |= DE_ERROR;
      }
    } else {
      if (ev & EPOLLERR) err = PendingSocketError(d->GetDescriptor());
      readable = true;
      if (requested & DE_CONNECT) writable = true;
    }
  }
  if (readable) {
    if (requested & DE_ACCEPT) {
      ff |= DE_ACCEPT;
    } else if (!datagram && (err || d->IsDescriptorClosed())) {
      ff |= DE_CLOSE;
    } else if (requested & DE_READ) {
      ff |= DE_READ;
    }
  }
  if (writable) {
    if (requested & DE_CONNECT) {
      ff |= err ? DE_CLOSE : DE_CONNECT;
    } else if (requested & DE_WRITE) {
      ff |= DE_WRITE;
    }
  }
  if (ff == 0) {
    if (ev & (EPOLLERR | EPOLLHUP)) {
      // A hang-up nobody asks about would fire forever: stop watching until the socket asks again.
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(key);
      if (it != entries_.end()) Park(key, it->second);
    } else {
      ApplyUpdate(d);  // the kernel mask lagged behind the socket's requests
    }
    return;
  }

  tls_server = this;
  tls_dispatching = d;
  dispatching_dirty_ = false;
  dispatching_removed_ = false;
  d->OnEvent(ff, err);
  tls_dispatching = nullptr;
  tls_server = nullptr;
  if (dispatching_removed_) return;
  if (ff & DE_CLOSE) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key);
    if (it != entries_.end() && d->GetRequestedEvents() == 0) Park(key, it->second);
    return;
  }
  // A read handler turns reading off and on again: where the requests end as they were registered, the
  // kernel mask needs no update (a mask that lags anyway is mended by the next event it brings).
  if (dispatching_dirty_ && !(in_epoll && ToEpoll(d->GetRequestedEvents()) == registered)) ApplyUpdate(d);
  if (ring_) {
    // A ring poll reports readiness as it arrives, where epoll reports what still holds at each wait. What
    // was ready and is still asked for is asked again before the next wait, unless the handler read until
    // the socket was empty.
    uint32_t persists = ev & (EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLERR | EPOLLHUP);
    if (d->ReadToEmpty()) persists &= ~(EPOLLIN | EPOLLPRI | EPOLLERR);
    const uint32_t wanted = ToEpoll(d->GetRequestedEvents());
    const uint32_t again = wanted ? persists & (wanted | EPOLLERR | EPOLLHUP) : 0;
    if (again) {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(key);
      if (it != entries_.end() && !it->second.rechecking) {
        it->second.rechecking = true;
        recheck_.push_back({key, again});
      }
    }
  }
}

void PhysicalSocketServer::DrainWakeUp() {
  uint64_t value;
  while (::read(wakeup_fd_, &value, sizeof(value)) > 0) {
  }
  // After the read: a WakeUp that raced with it is covered by this return.
  wait_signalled_.store(false);
}

RTC_HOT_PATH bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  if (!process_io) {
    pollfd p{wakeup_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, cms == kForever ? -1 : cms);
    if (r > 0) DrainWakeUp();
    return r >= 0 || errno == EINTR;
  }
  return ring_ ? WaitRing(cms) : WaitEpoll(cms);
}

bool PhysicalSocketServer::WaitEpoll(int cms) {
  // Real time bounds the wait even when the engine clock is fake; a poll without waiting reads no clock.
  const int64_t deadline = cms == kForever || cms == 0 ? -1 : SystemTimeMillis() + cms;
  epoll_event events[kMaxEpollEvents];
  while (true) {
    int timeout = cms == 0 ? 0 : -1;
    if (deadline >= 0) {
      int64_t left = deadline - SystemTimeMillis();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = epoll_wait(epoll_fd_, events, kMaxEpollEvents, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      RTC_LOG(LS_ERROR) << "PhysicalSocketServer::Wait: epoll_wait failed with error " << errno;
      return false;
    }
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == 0) {
        woken = true;
        continue;
      }
      ProcessEvent(events[i].data.u64, events[i].events);
    }
    if (woken) {
      DrainWakeUp();
      return true;
    }
    if (n == 0 || timeout == 0) return true;
  }
}

RTC_HOT_PATH bool PhysicalSocketServer::WaitRing(int cms) {
  const int64_t deadline = cms == kForever || cms == 0 ? -1 : SystemTimeMillis() + cms;
  const PhysicalSocketServer* outer_waiting = tls_waiting;
  tls_waiting = this;
  waiting_.store(true);
  bool ok = true;
  while (true) {
    ReadyEvent ready[kMaxEpollEvents];
    size_t n = 0;
    uint64_t removals = kNotCollected;
    const bool woken = CollectRing(ready, kMaxEpollEvents, &n, &removals);
    for (size_t i = 0; i < n; ++i) ProcessEvent(ready[i].key, ready[i].events, ready[i].entry, removals);
    if (woken) {
      DrainWakeUp();
      break;
    }
    if (cms == 0) break;
    int timeout = -1;
    if (deadline >= 0) {
      const int64_t left = deadline - SystemTimeMillis();
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    }
    if (n > 0 || !recheck_.empty() || arm_pending_.load()) continue;
    if (ring_->GetEvents(true, timeout) < 0 && errno != ETIME && errno != EINTR && errno != EAGAIN &&
        errno != EBUSY) {
      RTC_LOG(LS_ERROR) << "PhysicalSocketServer::Wait: io_uring_enter failed with error " << errno;
      ok = false;
      break;
    }
  }
  tls_waiting = outer_waiting;
  if (!outer_waiting) waiting_.store(false);
  return ok;
}

// One event per socket and collection, as epoll gives: later readiness joins the first.
RTC_HOT_PATH void PhysicalSocketServer::AddReady(ReadyEvent* ready, size_t* count, uint64_t key,
                                                 uint32_t events, Entry* entry) {
  ReadyEvent* same = std::find_if(ready, ready + *count, [&](const ReadyEvent& e) { return e.key == key; });
  if (same == ready + *count) {
    *same = {key, 0, entry};
    ++*count;
  }
  same->events |= events;
}

void PhysicalSocketServer::NoteCollected(uint64_t* removals) const {
  if (*removals == kNotCollected) {
    *removals = removals_;
  } else if (*removals != removals_) {
    *removals = kCollectedStale;  // an entry went between two looks: every pointer is looked up again
  }
}

RTC_HOT_PATH bool PhysicalSocketServer::CollectRing(ReadyEvent* ready, size_t max, size_t* count,
                                                    uint64_t* removals) {
  const void* self = &tls_thread_marker;
  if (arm_pending_.load() || arming_thread_.load(std::memory_order_relaxed) != self) {
    std::lock_guard<std::mutex> guard(lock_);
    arm_pending_.store(false);
    if (arming_thread_.load(std::memory_order_relaxed) != self) {
      // Polls belong to the thread that armed them: it runs their completions, and its exit cancels them.
      // A new waiting thread arms them all again as its own.
      arming_thread_.store(self, std::memory_order_relaxed);
      if (wake_armed_) ring_->PushRemoval(IORING_OP_POLL_REMOVE, PollData(0, wake_generation_));
      wake_armed_ = false;
      for (auto& e : entries_) {
        if (e.second.armed) ring_->PushRemoval(IORING_OP_POLL_REMOVE, PollData(e.first, e.second.generation));
        e.second.armed = 0;
        // A receive is armed again only after its last completion, so that two never share a socket.
        ReceiveQueue* rx = e.second.rx;
        if (rx && rx->state.load(std::memory_order_relaxed) == ReceiveQueue::kArmed &&
            ring_->PushRemoval(IORING_OP_ASYNC_CANCEL, ReceiveData(e.first, e.second.rx_generation))) {
          rx->state.store(ReceiveQueue::kEnding, std::memory_order_relaxed);
        }
        if ((e.second.in_epoll || rx) && !e.second.queued) {
          e.second.queued = true;
          arm_queue_.push_back(e.first);
        }
      }
    }
    if (!wake_armed_) {
      wake_armed_ = ring_->PushPollAdd(wakeup_fd_, POLLIN, PollData(0, ++wake_generation_));
    }
    if (rearm_starved_.exchange(false)) {
      for (auto& e : entries_) {
        if (e.second.rx && e.second.rx->starved && !e.second.queued) {
          e.second.queued = true;
          arm_queue_.push_back(e.first);
        }
      }
    }
    for (uint64_t key : arm_queue_) {
      auto it = entries_.find(key);
      if (it == entries_.end()) continue;
      Entry& e = it->second;
      e.queued = false;
      uint32_t want = e.in_epoll ? e.registered : 0;
      if (e.rx) want &= ArmReceive(key, e);
      if (e.armed == want) continue;
      if (e.armed) ring_->PushRemoval(IORING_OP_POLL_REMOVE, PollData(key, e.generation));
      e.armed = 0;
      if (want && ring_->PushPollAdd(e.dispatcher->GetDescriptor(), want, PollData(key, ++e.generation))) {
        e.armed = want;
      }
    }
    arm_queue_.clear();
    if (ring_->HasQueued() && ring_->Submit() < 0) {
      RTC_LOG(LS_ERROR) << "PhysicalSocketServer: io_uring submission failed with error " << errno;
    }
  }
  if (ring_->HoldsCompletions()) ring_->GetEvents(false, 0);

  bool woken = false;
  const unsigned available = ring_->Ready();
  if (available > 0) woken = TakeCompletions(available, ready, max, count, removals);
  // After the completions: a socket they already report ready needs no asking.
  Recheck(ready, max, count);
  return woken;
}

RTC_HOT_PATH bool PhysicalSocketServer::TakeCompletions(unsigned available, ReadyEvent* ready, size_t max,
                                                        size_t* count, uint64_t* removals) {
  bool woken = false;
  std::lock_guard<std::mutex> guard(lock_);
  unsigned used = 0;
  for (; used < available && *count < max; ++used) {
    const io_uring_cqe& cqe = ring_->At(used);
    if (cqe.user_data == kRemovalData) continue;
    const uint64_t key = cqe.user_data >> 17;
    const uint16_t generation = static_cast<uint16_t>(cqe.user_data & 0xffff);
    if (cqe.user_data & kReceiveBit) {
      TakeReceive(cqe, key, generation, ready, count, removals);
      continue;
    }
    const bool ended = !(cqe.flags & IORING_CQE_F_MORE);
    if (key == 0) {
      if (generation != wake_generation_) continue;
      if (cqe.res > 0) woken = true;
      if (ended) {
        wake_armed_ = false;
        arm_pending_.store(true);
      }
      continue;
    }
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation || !it->second.armed) continue;
    Entry& e = it->second;
    if (ended) {
      // A multishot poll ends when the completion queue overflowed or its thread went away: armed again,
      // which also reports what is ready now. Any other failure stops watching the socket.
      e.armed = 0;
      if (cqe.res >= 0 || cqe.res == -ECANCELED) {
        if (e.in_epoll) QueueArm(key, e);
      } else {
        RTC_LOG(LS_WARNING) << "PhysicalSocketServer: poll of a socket failed with error " << -cqe.res;
        e.in_epoll = false;
      }
    }
    if (cqe.res > 0) {
      NoteCollected(removals);
      AddReady(ready, count, key, static_cast<uint32_t>(cqe.res), &e);
    }
  }
  ring_->Consume(used);
  return woken;
}

RTC_HOT_PATH void PhysicalSocketServer::Recheck(ReadyEvent* ready, size_t max, size_t* count) {
  if (recheck_.empty() || *count >= max) return;
  constexpr size_t kMaxRecheck = 64;
  pollfd fds[kMaxRecheck];
  uint64_t keys[kMaxRecheck];
  size_t m = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    size_t taken = 0;
    // Queued datagrams join `ready` at once; the rest are polled into the room left after them.
    for (; taken < recheck_.size() && m < kMaxRecheck && *count + m < max; ++taken) {
      const ReadyEvent& r = recheck_[taken];
      auto it = entries_.find(r.key);
      if (it == entries_.end()) continue;
      it->second.rechecking = false;
      if (!it->second.in_epoll) continue;
      const ReadyEvent* reported = std::find_if(ready, ready + *count, [&](const ReadyEvent& e) { return e.key == r.key; });
      if (reported != ready + *count && (reported->events & r.events) == r.events) continue;  // a completion reports it
      uint32_t mask = it->second.registered;
      if (const ReceiveQueue* rx = it->second.rx) {
        // What the ring took is in the queue; the kernel's own queue is asked only while no receive runs.
        if ((rx->count > 0 || rx->error) && (mask & EPOLLIN)) {
          AddReady(ready, count, r.key, EPOLLIN, nullptr);
          continue;
        }
        if (rx->state.load(std::memory_order_relaxed) != ReceiveQueue::kIdle) mask &= ~uint32_t{EPOLLIN};
        if (mask == 0) continue;
      }
      fds[m] = {it->second.dispatcher->GetDescriptor(), static_cast<short>(mask), 0};
      keys[m++] = r.key;
    }
    recheck_.erase(recheck_.begin(), recheck_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  if (m == 0 || ::poll(fds, m, 0) <= 0) return;
  for (size_t i = 0; i < m; ++i) {
    const uint32_t events = fds[i].revents & (POLLIN | POLLPRI | POLLOUT | POLLERR | POLLHUP);
    if (events) AddReady(ready, count, keys[i], events, nullptr);
  }
}

void PhysicalSocketServer::WakeUp() {
  if (wait_signalled_.exchange(true)) return;  // already pending
  uint64_t one = 1;
  ssize_t r = ::write(wakeup_fd_, &one, sizeof(one));
  (void)r;
}

}  // namespace rtc

// Declared with Thread; defined here, with the server it needs.
#include "rtc_base/thread.h"

namespace rtc {

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::make_unique<Thread>(std::make_unique<PhysicalSocketServer>());
}

}  // namespace rtc
