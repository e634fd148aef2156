/*
 * Carries packets over a TCP stream by putting a two-byte length before each one and cutting the
 * incoming bytes back into packets. Send queues a whole frame in out_ and Flush writes as much as
 * the stream accepts; write events later push out the rest and tell a refused sender when to
 * resume. Read events pass raw chunks through the frame reader to SignalReadPacket. Handlers run
 * in the middle of that loop and may close or delete the socket, so closed_ and destroyed_ are
 * checked after each frame.
 */
#include "rtc_base/async_tcp_socket.h"

#include <cerrno>
#include <cstring>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {

namespace {

// EINPROGRESS is what a non-blocking connect reports while the handshake is still running, so it
// counts as pending, not failed.
bool IsBlocking(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS; }

// One read takes at most this much; the reader keeps partial frames between reads.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

AsyncTCPSocket* AsyncTCPSocket::Connect(SocketFactory* factory, const SocketAddress& local,
                                        const SocketAddress& remote) {
  if (!factory || remote.IsNil() || remote.port() == 0) return nullptr;
  std::unique_ptr<AsyncSocket> socket(factory->CreateAsyncSocket(remote.family(), SOCK_STREAM));
  if (!socket) return nullptr;
  // Only the IP of the local address is used; its port is replaced by 0.
  if (!local.IsNil() && socket->Bind(SocketAddress(local.ipaddr(), 0)) != 0) {
    RTC_LOG(LS_WARNING) << "AsyncTCPSocket: bind to " << local.ToSensitiveString() << " failed, error "
                        << socket->GetError();
    return nullptr;
  }
  if (socket->Connect(remote) != 0 && !IsBlocking(socket->GetError())) {
    RTC_LOG(LS_WARNING) << "AsyncTCPSocket: connect to " << remote.ToSensitiveString() << " failed, error "
                        << socket->GetError();
    return nullptr;
  }
  auto* out = new AsyncTCPSocket(socket.release());
  out->connecting_ = out->socket_->GetState() == Socket::CS_CONNECTING;
  return out;
}

AsyncTCPSocket::AsyncTCPSocket(AsyncSocket* socket) : socket_(socket) {
  connecting_ = socket_->GetState() == Socket::CS_CONNECTING;
  // Checks and media are small packets that must not wait for Nagle.
  socket_->SetOption(Socket::OPT_NODELAY, 1);
  socket_->SignalConnectEvent.connect(this, &AsyncTCPSocket::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncTCPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncTCPSocket::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncTCPSocket::OnCloseEvent);
}

AsyncTCPSocket::~AsyncTCPSocket() {
  // Points at a local variable of a running OnReadEvent, which learns this way that its members
  // are gone.
  if (destroyed_) *destroyed_ = true;
}

SocketAddress AsyncTCPSocket::GetLocalAddress() const { return socket_->GetLocalAddress(); }
SocketAddress AsyncTCPSocket::GetRemoteAddress() const { return socket_->GetRemoteAddress(); }

AsyncPacketSocket::State AsyncTCPSocket::GetState() const {
  if (closed_) return STATE_CLOSED;
  switch (socket_->GetState()) {
    case Socket::CS_CONNECTING:
      return STATE_CONNECTING;
    case Socket::CS_CONNECTED:
      return STATE_CONNECTED;
    default:
      return STATE_CLOSED;
  }
}

int AsyncTCPSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr, const PacketOptions& options) {
  if (addr != GetRemoteAddress()) {
    error_ = ENOTCONN;
    return -1;
  }
  return Send(pv, cb, options);
}

int AsyncTCPSocket::Send(const void* pv, size_t cb, const PacketOptions& options) {
  // A longer packet would not fit the two length bytes.
  if (cb > FrameReader::kMaxFrame) {
    error_ = EMSGSIZE;
    return -1;
  }
  if (GetState() != STATE_CONNECTED) {
    error_ = ENOTCONN;
    return -1;
  }
  // Checked before anything is appended, so a refused packet leaves no partial frame in the
  // stream. With 261000 bytes queued, a 1200-byte packet needs 1202 more, and 262202 exceeds
  // 262144: it is refused, and blocked_ makes OnWriteEvent announce the room later.
  if (buffered() + cb + 2 > kMaxOutgoing) {
    blocked_ = true;
    error_ = EWOULDBLOCK;
    return -1;
  }
  const int64_t send_time_ms = TimeMillis();
  // High byte first: 1200 is 0x04B0, so 0x04 goes out before 0xB0.
  out_.push_back(static_cast<char>(cb >> 8));
  out_.push_back(static_cast<char>(cb & 0xFF));
  const char* bytes = static_cast<const char*>(pv);
  out_.insert(out_.end(), bytes, bytes + cb);
  if (!Flush()) return -1;
  // Taken is as good as sent for the stream: it goes out in order or the connection fails.
  SentPacket sent_packet(options.packet_id, send_time_ms, options.info_signaled_after_sent);
  // Reports the payload size, without the length prefix.
  CopySocketInformationToPacketInfo(cb, GetLocalAddress().family(), false, &sent_packet.info);
  SignalSentPacket(this, sent_packet);
  return static_cast<int>(cb);
}

bool AsyncTCPSocket::Flush() {
  while (out_start_ < out_.size()) {
    // The stream may accept only part of the queue; out_start_ marks the first unwritten byte, so
    // the next pass continues there, even in mid-frame.
    const int n = socket_->Send(out_.data() + out_start_, out_.size() - out_start_);
    if (n < 0) {
      if (IsBlocking(socket_->GetError())) break;
      error_ = socket_->GetError();
      RTC_LOG(LS_WARNING) << "AsyncTCPSocket: send to " << GetRemoteAddress().ToSensitiveString()
                          << " failed, error " << error_;
      out_.clear();
      out_start_ = 0;
      return false;
    }
    out_start_ += static_cast<size_t>(n);
  }
  if (out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
  } else if (out_start_ > kMaxOutgoing / 2) {
    // Erasing shifts all remaining bytes down, so it waits until more than 131072 written bytes
    // have piled up instead of running after each partial write.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_start_));
    out_start_ = 0;
  }
  return true;
}

int AsyncTCPSocket::Close() {
  closed_ = true;
  // Packets taken but not yet written are dropped here, although Send has already reported them as
  // sent.
  out_.clear();
  out_start_ = 0;
  return socket_->Close();
}

int AsyncTCPSocket::GetOption(Socket::Option opt, int* value) { return socket_->GetOption(opt, value); }
int AsyncTCPSocket::SetOption(Socket::Option opt, int value) { return socket_->SetOption(opt, value); }

void AsyncTCPSocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  connecting_ = false;
  SignalConnect(this);
}

void AsyncTCPSocket::OnReadEvent(AsyncSocket* /*socket*/) {
  if (closed_) return;
  // A handler may delete this socket; a nested read (a send from a handler never reads) cannot happen.
  bool destroyed = false;
  destroyed_ = &destroyed;
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  const SocketAddress remote = GetRemoteAddress();
  for (;;) {
    int64_t timestamp = -1;
    const int n = socket_->Recv(chunk.get(), kReadChunk, &timestamp);
    if (n <= 0) break;
    // A negative timestamp means the socket supplied none, so the current time stands in.
    const int64_t at = timestamp >= 0 ? timestamp : TimeMicros();
    // One chunk may complete several frames or none. Returning false makes Feed stop without
    // touching its buffer again, which matters once the reader has been deleted with this socket.
    const bool alive = reader_.Feed(chunk.get(), static_cast<size_t>(n), [&](const char* data, size_t size) {
      if (size > 0) SignalReadPacket(this, data, size, remote, at);
      // The local flag is tested first because closed_ is a member and must not be read after
      // deletion.
      return !destroyed && !closed_;
    });
    if (!alive) break;
  }
  // After deletion even resetting destroyed_ would write to freed memory; otherwise it must be
  // cleared, since it points into this stack frame.
  if (destroyed) return;
  destroyed_ = nullptr;
}

void AsyncTCPSocket::OnWriteEvent(AsyncSocket* /*socket*/) {
  if (closed_) return;
  if (!Flush()) return;
  // Waiting until the queue is below half, 131072 bytes, keeps a sender from being woken for room
  // that one packet would fill again.
  if (blocked_ && buffered() < kMaxOutgoing / 2) {
    // Cleared before the signal, so a Send refused inside the handler can set it again and get
    // another wake-up.
    blocked_ = false;
    SignalReadyToSend(this);
  }
}

void AsyncTCPSocket::OnCloseEvent(AsyncSocket* /*socket*/, int error) {
  // Set before the signal, so handlers already see STATE_CLOSED and a Send from them fails with
  // ENOTCONN.
  closed_ = true;
  error_ = error;
  SignalClose(this, error);
}

}  // namespace rtc
