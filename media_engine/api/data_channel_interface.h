// The data channel as applications see it: a bidirectional message stream on one SCTP stream of a peer
// connection. Channels are reference counted; their observer is called on the signaling thread.
#ifndef API_DATA_CHANNEL_INTERFACE_H_
#define API_DATA_CHANNEL_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// What a channel is asked to be when it is created.
struct DataChannelInit {
  // Kept for callers that still set it; the limits below decide reliability.
  bool reliable = false;
  // Whether messages arrive in the order they were sent.
  bool ordered = true;
  // Partly reliable channels: how long (ms) a message may be retransmitted, or how often. At most one.
  std::optional<int> maxRetransmitTime;
  std::optional<int> maxRetransmits;
  // Sub-protocol name carried in the open message.
  std::string protocol;
  // true: both ends set the channel up themselves with the same `id`; no open handshake on the wire.
  bool negotiated = false;
  // The SCTP stream id for a negotiated channel (0..1023); -1 lets the engine choose.
  int id = -1;
};

// One message: text (UTF-8) or binary.
struct DataBuffer {
  DataBuffer(const rtc::CopyOnWriteBuffer& data, bool binary) : data(data), binary(binary) {}
  explicit DataBuffer(const std::string& text) : data(text), binary(false) {}
  size_t size() const { return data.size(); }

  rtc::CopyOnWriteBuffer data;
  bool binary;
};

class DataChannelObserver {
 public:
  // The channel's state() changed.
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;
  // `sent_data_size` bytes left the channel's send buffer; buffered_amount() has fallen by as much.
  virtual void OnBufferedAmountChange(uint64_t sent_data_size) { (void)sent_data_size; }

 protected:
  virtual ~DataChannelObserver() = default;
};

class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState {
    kConnecting,
    kOpen,
    kClosing,
    kClosed,
  };

  static const char* DataStateString(DataState state) {
    switch (state) {
      case kConnecting:
        return "connecting";
      case kOpen:
        return "open";
      case kClosing:
        return "closing";
      case kClosed:
        return "closed";
    }
    return "";
  }

  // One observer at a time; a new one replaces the old. Messages that arrived before any observer was
  // registered are delivered to the first one.
  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;

  virtual std::string label() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<int> maxRetransmitTime() const = 0;
  virtual std::optional<int> maxRetransmits() const = 0;
  virtual std::string protocol() const = 0;
  virtual bool negotiated() const = 0;
  // The SCTP stream id; -1 until it is chosen (when the DTLS role is known).
  virtual int id() const = 0;
  virtual DataState state() const = 0;

  virtual uint32_t messages_sent() const = 0;
  virtual uint64_t bytes_sent() const = 0;
  virtual uint32_t messages_received() const = 0;
  virtual uint64_t bytes_received() const = 0;

  // Bytes accepted by Send() and not yet handed to the transport.
  virtual uint64_t buffered_amount() const = 0;

  // Starts the closing procedure: what is buffered still goes out, then the stream is reset.
  virtual void Close() = 0;
  // Queues the message. False when the channel is not open, the message exceeds the transport's largest
  // message, or the send buffer is full; the channel stays as it is.
  virtual bool Send(const DataBuffer& buffer) = 0;

 protected:
  ~DataChannelInterface() override = default;
};

}  // namespace webrtc

#endif  // API_DATA_CHANNEL_INTERFACE_H_
