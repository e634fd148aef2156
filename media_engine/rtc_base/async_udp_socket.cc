#include "rtc_base/async_udp_socket.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/hot_path.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Datagrams read per readable event before other sockets get their turn: a batch of 32 sent in one call
// takes one read.
constexpr int kMaxReadsPerEvent = 32;

// The buffers a batch of reads lands in, one set per thread that dispatches sockets (not per socket: a
// socket server has many sockets and one dispatching thread). A handler that dispatches other sockets
// meanwhile finds it taken; those then read one datagram at a time into their own buffer.
struct BatchBuffers {
  std::unique_ptr<char[]> data;
  Socket::Datagram datagrams[kMaxReadsPerEvent];  // Each on its part of `data`.
  bool taken = false;
};

class BatchLease {
 public:
  BatchLease() {
    thread_local BatchBuffers buffers;
    if (buffers.taken) return;
    if (!buffers.data) {
      buffers.data.reset(new char[kMaxReadsPerEvent * AsyncUDPSocket::kMaxPacketSize]);
      for (int i = 0; i < kMaxReadsPerEvent; ++i) {
        buffers.datagrams[i].buffer = buffers.data.get() + static_cast<size_t>(i) * AsyncUDPSocket::kMaxPacketSize;
        buffers.datagrams[i].capacity = AsyncUDPSocket::kMaxPacketSize;
      }
    }
    buffers.taken = true;
    buffers_ = &buffers;
  }
  ~BatchLease() {
    if (buffers_) buffers_->taken = false;
  }
  BatchLease(const BatchLease&) = delete;
  BatchLease& operator=(const BatchLease&) = delete;
  // Null without a lease.
  Socket::Datagram* datagrams() const { return buffers_ ? buffers_->datagrams : nullptr; }

 private:
  BatchBuffers* buffers_ = nullptr;
};

}  // namespace

AsyncUDPSocket* AsyncUDPSocket::Create(AsyncSocket* socket, const SocketAddress& bind_address) {
  std::unique_ptr<AsyncSocket> owned(socket);
  if (!socket) return nullptr;
  if (socket->Bind(bind_address) < 0) {
    RTC_LOG(LS_ERROR) << "AsyncUDPSocket: bind to " << bind_address.ToSensitiveString() << " failed with error "
                      << socket->GetError();
    return nullptr;
  }
  return new AsyncUDPSocket(owned.release());
}

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory, const SocketAddress& bind_address) {
  if (!factory) return nullptr;
  AsyncSocket* socket = factory->CreateAsyncSocket(bind_address.family(), SOCK_DGRAM);
  if (!socket) {
    RTC_LOG(LS_ERROR) << "AsyncUDPSocket: socket creation failed with error " << errno;
    return nullptr;
  }
  return Create(socket, bind_address);
}

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket) : socket_(socket) {
  RTC_DCHECK(socket_);
  socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncUDPSocket::OnWriteEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() {
  if (destroyed_) *destroyed_ = true;
}

SocketAddress AsyncUDPSocket::GetLocalAddress() const { return socket_->GetLocalAddress(); }

SocketAddress AsyncUDPSocket::GetRemoteAddress() const { return socket_->GetRemoteAddress(); }

RTC_HOT_PATH void AsyncUDPSocket::ApplyDscp(DiffServCodePoint dscp) {
  if (dscp == DSCP_NO_CHANGE || dscp == dscp_) return;
  if (socket_->SetOption(Socket::OPT_DSCP, dscp) == 0) {
    dscp_ = dscp;
  } else {
    RTC_LOG(LS_WARNING) << "AsyncUDPSocket: setting DSCP " << dscp << " failed with error " << socket_->GetError();
  }
}

RTC_HOT_PATH int AsyncUDPSocket::LocalFamily() {
  if (local_family_ == AF_UNSPEC) local_family_ = GetLocalAddress().family();
  return local_family_;
}

RTC_HOT_PATH void AsyncUDPSocket::ReportSent(int sent, const PacketOptions& options, size_t cb, int64_t send_time_ms) {
  // A packet the system refused never left: it is not reported as sent. The error stays in GetError().
  if (sent < 0) return;
  SentPacket sent_packet(options.packet_id, send_time_ms, options.info_signaled_after_sent);
  CopySocketInformationToPacketInfo(cb, LocalFamily(), true, &sent_packet.info);
  SignalSentPacket(this, sent_packet);
}

// The send time is read just before the system call: on kernels that flush the TLB on every call, a clock
// read right after it pays for the clock's pages again, and the millisecond is the same.
RTC_HOT_PATH int AsyncUDPSocket::Send(const void* pv, size_t cb, const PacketOptions& options) {
  ApplyDscp(options.dscp);
  const int64_t send_time_ms = TimeMillis();
  int ret = socket_->Send(pv, cb);
  ReportSent(ret, options, cb, send_time_ms);
  return ret;
}

RTC_HOT_PATH int AsyncUDPSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr,
                                        const PacketOptions& options) {
  ApplyDscp(options.dscp);
  const int64_t send_time_ms = TimeMillis();
  int ret = socket_->SendTo(pv, cb, addr);
  ReportSent(ret, options, cb, send_time_ms);
  return ret;
}

RTC_HOT_PATH int AsyncUDPSocket::SendToMany(const Socket::OutgoingDatagram* datagrams, int count,
                                            const SocketAddress& addr, const PacketOptions& options) {
  ApplyDscp(options.dscp);
  const int64_t send_time_ms = TimeMillis();
  const int sent = socket_->SendToMany(datagrams, count, addr);
  if (sent <= 0) return sent;
  // They left in one call: one send time and one socket description for all, only the sizes differ.
  SentPacket sent_packet(options.packet_id, send_time_ms, options.info_signaled_after_sent);
  CopySocketInformationToPacketInfo(datagrams[0].size, LocalFamily(), true, &sent_packet.info);
  for (int i = 0; i < sent; ++i) {
    sent_packet.info.packet_size_bytes = datagrams[i].size;
    SignalSentPacket(this, sent_packet);
  }
  return sent;
}

int AsyncUDPSocket::Close() {
  closed_ = true;
  return socket_->Close();
}

AsyncUDPSocket::State AsyncUDPSocket::GetState() const { return closed_ ? STATE_CLOSED : STATE_BOUND; }

int AsyncUDPSocket::GetOption(Socket::Option opt, int* value) { return socket_->GetOption(opt, value); }

int AsyncUDPSocket::SetOption(Socket::Option opt, int value) {
  int ret = socket_->SetOption(opt, value);
  if (ret == 0 && opt == Socket::OPT_DSCP) dscp_ = static_cast<DiffServCodePoint>(value);
  return ret;
}

int AsyncUDPSocket::GetError() const { return socket_->GetError(); }

void AsyncUDPSocket::SetError(int error) { socket_->SetError(error); }

RTC_HOT_PATH void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  RTC_DCHECK(socket_.get() == socket);
  bool destroyed = false;
  destroyed_ = &destroyed;
  BatchLease lease;
  Socket::Datagram* datagrams = lease.datagrams();
  int batch = kMaxReadsPerEvent;
  if (!datagrams) {
    // Made when first needed: most sockets never read this way, and 64 KiB each between the small objects
    // a packet's path touches would spread them over more pages.
    if (!buf_) {
      buf_.reset(new char[kMaxPacketSize]);
      single_.buffer = buf_.get();
      single_.capacity = kMaxPacketSize;
    }
    datagrams = &single_;
    batch = 1;
  }
  for (int read = 0; read < kMaxReadsPerEvent;) {
    const int want = std::min(batch, kMaxReadsPerEvent - read);
    const int n = socket_->RecvFromMany(datagrams, want);
    if (n < 0) {
      int error = socket_->GetError();
      if (!IsBlockingError(error)) {
        // ICMP reports on a connected socket, oversized datagrams: logged, the socket keeps reading.
        RTC_LOG(LS_WARNING) << "AsyncUDPSocket[" << GetLocalAddress().ToSensitiveString()
                            << "] receive failed with error " << error;
      }
      break;
    }
    for (int i = 0; i < n; ++i) {
      const Socket::Datagram& d = datagrams[i];
      if (d.size < 0) continue;  // Did not fit; logged by the socket.
      const int64_t timestamp = d.timestamp < 0 ? TimeMicros() : d.timestamp;
      SignalReadPacket(this, static_cast<const char*>(d.buffer), static_cast<size_t>(d.size), d.from, timestamp);
      if (destroyed) return;
      if (closed_) {
        destroyed_ = nullptr;
        return;
      }
    }
    read += n;
    // A short batch emptied the queue (one-at-a-time reads go on until the system says so).
    if (n < want && batch > 1) break;
  }
  destroyed_ = nullptr;
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* socket) {
  RTC_DCHECK(socket_.get() == socket);
  SignalReadyToSend(this);
}

}  // namespace rtc
