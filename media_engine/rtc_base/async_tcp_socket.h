// A stream socket as a packet socket: every packet travels with a 2-byte big-endian length in front of it
// (RFC 4571, as ICE over TCP uses it, RFC 6544 section 3).
#ifndef RTC_BASE_ASYNC_TCP_SOCKET_H_
#define RTC_BASE_ASYNC_TCP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc_base/async_packet_socket.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/socket_factory.h"

namespace rtc {

// Splits a byte stream into RFC 4571 frames. Bytes that do not make a whole frame yet wait for the next call.
class FrameReader {
 public:
  // Largest payload a 2-byte length can announce.
  static constexpr size_t kMaxFrame = 0xFFFF;
  // Appends `size` bytes; `on_frame(data, size)` runs for every whole frame, in order (empty frames included).
  // It returns false to stop (the reader was torn down): the remaining bytes are then left alone.
  template <typename F>
  bool Feed(const char* data, size_t size, F&& on_frame);
  size_t pending() const { return buffer_.size() - start_; }

 private:
  std::vector<char> buffer_;
  size_t start_ = 0;
};

class AsyncTCPSocket : public AsyncPacketSocket, public sigslot::has_slots<> {
 public:
  // Binds a stream socket to `local` (port 0 lets the system choose) and starts connecting it to `remote`;
  // SignalConnect follows. Null when either step fails at once.
  static AsyncTCPSocket* Connect(SocketFactory* factory, const SocketAddress& local, const SocketAddress& remote);

  // Takes `socket`, connected (accepted) or connecting.
  explicit AsyncTCPSocket(AsyncSocket* socket);
  ~AsyncTCPSocket() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  // Frames `cb` bytes. The whole packet is taken (and then sent as the stream allows) or refused: EMSGSIZE
  // above kMaxFrame, ENOTCONN before the connection is up or after it closed, EWOULDBLOCK while the
  // outgoing buffer is full (SignalReadyToSend follows once it drained).
  int Send(const void* pv, size_t cb, const PacketOptions& options) override;
  // As Send; another address than the peer's is refused (ENOTCONN).
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr, const PacketOptions& options) override;
  int Close() override;
  State GetState() const override;
  int GetOption(Socket::Option opt, int* value) override;
  int SetOption(Socket::Option opt, int value) override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }

  // Bytes taken but not yet written to the stream.
  size_t buffered() const { return out_.size() - out_start_; }
  // Most bytes held back before Send refuses.
  static constexpr size_t kMaxOutgoing = 256 * 1024;

 private:
  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);
  // Writes what the stream takes; false after a hard error (the socket is then closed).
  bool Flush();

  std::unique_ptr<AsyncSocket> socket_;
  FrameReader reader_;
  std::vector<char> out_;
  size_t out_start_ = 0;
  bool connecting_ = false;
  bool closed_ = false;
  bool blocked_ = false;
  int error_ = 0;
  bool* destroyed_ = nullptr;
};

template <typename F>
bool FrameReader::Feed(const char* data, size_t size, F&& on_frame) {
  buffer_.insert(buffer_.end(), data, data + size);
  while (buffer_.size() - start_ >= 2) {
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
    const size_t length = (static_cast<size_t>(p[0]) << 8) | p[1];
    if (buffer_.size() - start_ < 2 + length) break;
    const size_t at = start_ + 2;
    start_ += 2 + length;
    if (!on_frame(buffer_.data() + at, length)) return false;
  }
  // Keep the buffer from growing: drop what was consumed once it is most of it.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return true;
}

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_TCP_SOCKET_H_
