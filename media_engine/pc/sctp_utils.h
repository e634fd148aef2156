// The data channel establishment protocol: the open message a channel's opener sends on its stream, and
// the one-byte acknowledgement the other end answers with. Both travel with the control ppid.
#ifndef PC_SCTP_UTILS_H_
#define PC_SCTP_UTILS_H_

#include <cstdint>
#include <string>

#include "api/data_channel_interface.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace webrtc {

// Message types.
constexpr uint8_t kDataChannelOpenAckMessageType = 0x02;
constexpr uint8_t kDataChannelOpenMessageType = 0x03;

// Channel types of the open message: bit 7 unordered, the low bits the reliability kind.
enum DataChannelOpenType : uint8_t {
  kDcomReliable = 0x00,
  kDcomPartialReliableRexmit = 0x01,
  kDcomPartialReliableTimed = 0x02,
  kDcomUnorderedBit = 0x80,
};

// The priority we announce; the peer's is read and not used.
constexpr uint16_t kDataChannelPriorityNormal = 256;

// Whether `payload` (a control message) is an open message, by its first byte.
bool IsOpenMessage(const rtc::CopyOnWriteBuffer& payload);

// Reads an open message into `label` and `config` (ordered, limits, protocol; `negotiated` and `id` are
// left alone). False, with a log line, on a short or malformed message or an unknown channel type.
bool ParseDataChannelOpenMessage(const rtc::CopyOnWriteBuffer& payload, std::string* label,
                                 DataChannelInit* config, uint16_t* priority = nullptr);
bool ParseDataChannelOpenAckMessage(const rtc::CopyOnWriteBuffer& payload);

// False when the label or protocol does not fit its 16-bit length or both limits are set.
bool WriteDataChannelOpenMessage(const std::string& label, const DataChannelInit& config,
                                 rtc::CopyOnWriteBuffer* payload);
void WriteDataChannelOpenAckMessage(rtc::CopyOnWriteBuffer* payload);

}  // namespace webrtc

#endif  // PC_SCTP_UTILS_H_
