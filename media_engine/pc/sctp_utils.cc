/*
 * Converts the data channel open message and its ack between structs and bytes. An open message is
 * a fixed big-endian header followed directly by the label and the protocol, whose lengths are in
 * the header. The parser makes all its checks before it writes to the caller's outputs, and the
 * writer makes its own before it touches the payload, so a false return leaves both as they were.
 */
#include "pc/sctp_utils.h"

#include <limits>

#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Type 1, channel type 1, priority 2, reliability 4, label length 2 and protocol length 2 bytes.
constexpr size_t kOpenMessageFixedSize = 12;

// Bytes 0x01 0x00 give 256 on a host of either endianness. These helpers check no bounds; callers
// must know the bytes exist.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
  // Widened before the shift: a plain byte is promoted to signed int, which a top byte of 0x80 or
  // more would overflow.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
  Write16(p, static_cast<uint16_t>(v >> 16));
  Write16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace

bool IsOpenMessage(const rtc::CopyOnWriteBuffer& payload) {
  // The size test comes first so that an empty payload is not indexed. A true result covers the
  // type byte only; the message may still fail to parse.
  return payload.size() >= 1 && payload.cdata()[0] == kDataChannelOpenMessageType;
}

bool ParseDataChannelOpenMessage(const rtc::CopyOnWriteBuffer& payload, std::string* label,
                                 DataChannelInit* config, uint16_t* priority) {
  const uint8_t* p = payload.cdata();
  if (payload.size() < kOpenMessageFixedSize) {
    RTC_LOG(LS_WARNING) << "Data channel open message too short: " << payload.size() << " bytes";
    return false;
  }
  if (p[0] != kDataChannelOpenMessageType) {
    RTC_LOG(LS_WARNING) << "Not a data channel open message: type " << static_cast<int>(p[0]);
    return false;
  }
  const uint8_t channel_type = p[1];
  const uint16_t prio = Read16(p + 2);
  const uint32_t reliability = Read32(p + 4);
  // Held as size_t so the sum below cannot wrap: at most 12 + 65535 + 65535 = 131082. Bytes beyond
  // that sum are ignored, not rejected.
  const size_t label_length = Read16(p + 8);
  const size_t protocol_length = Read16(p + 10);
  if (payload.size() < kOpenMessageFixedSize + label_length + protocol_length) {
    RTC_LOG(LS_WARNING) << "Data channel open message shorter than its label and protocol";
    return false;
  }
  // Dropping the unordered bit leaves the reliability kind: 0x81 becomes 1 and passes, 0x83
  // becomes 3 and is refused.
  const uint8_t kind = channel_type & static_cast<uint8_t>(~kDcomUnorderedBit);
  if (kind > kDcomPartialReliableTimed) {
    RTC_LOG(LS_WARNING) << "Unknown data channel type " << static_cast<int>(channel_type);
    return false;
  }
  // The SCTP limit is 32 bits; the API's is an int.
  const int limit = static_cast<int>(std::min<uint32_t>(reliability, std::numeric_limits<int>::max()));
  DataChannelInit parsed = *config;
  parsed.ordered = (channel_type & kDcomUnorderedBit) == 0;
  // The caller's config may already hold limits. Clearing both means a reliable message leaves
  // none and the other kinds leave exactly one.
  parsed.maxRetransmits.reset();
  parsed.maxRetransmitTime.reset();
  if (kind == kDcomPartialReliableRexmit)
    parsed.maxRetransmits = limit;
  else if (kind == kDcomPartialReliableTimed)
    parsed.maxRetransmitTime = limit;
  // With a 7-byte label the protocol starts at offset 12 + 7 = 19. Neither string has a
  // terminator, so the lengths alone bound them.
  parsed.protocol.assign(reinterpret_cast<const char*>(p + kOpenMessageFixedSize + label_length), protocol_length);
  label->assign(reinterpret_cast<const char*>(p + kOpenMessageFixedSize), label_length);
  *config = std::move(parsed);
  if (priority)
    *priority = prio;
  return true;
}

bool ParseDataChannelOpenAckMessage(const rtc::CopyOnWriteBuffer& payload) {
  if (payload.size() != 1 || payload.cdata()[0] != kDataChannelOpenAckMessageType) {
    RTC_LOG(LS_WARNING) << "Malformed data channel open ack (" << payload.size() << " bytes)";
    return false;
  }
  return true;
}

bool WriteDataChannelOpenMessage(const std::string& label, const DataChannelInit& config,
                                 rtc::CopyOnWriteBuffer* payload) {
  if (label.size() > 0xffff || config.protocol.size() > 0xffff) {
    RTC_LOG(LS_WARNING) << "Data channel label or protocol longer than 65535 bytes";
    return false;
  }
  // The header has one reliability field and one kind, so it cannot express both limits.
  if (config.maxRetransmits && config.maxRetransmitTime)
    return false;
  uint8_t channel_type = kDcomReliable;
  uint32_t reliability = 0;
  // Tests whether a limit is set, not its value: zero retransmits is written as kind 1 with
  // reliability 0, which differs from a reliable channel.
  if (config.maxRetransmits) {
    channel_type = kDcomPartialReliableRexmit;
    reliability = static_cast<uint32_t>(*config.maxRetransmits);
  } else if (config.maxRetransmitTime) {
    channel_type = kDcomPartialReliableTimed;
    reliability = static_cast<uint32_t>(*config.maxRetransmitTime);
  }
  if (!config.ordered)
    channel_type |= kDcomUnorderedBit;
  uint8_t header[kOpenMessageFixedSize];
  header[0] = kDataChannelOpenMessageType;
  header[1] = channel_type;
  Write16(header + 2, kDataChannelPriorityNormal);
  Write32(header + 4, reliability);
  Write16(header + 8, static_cast<uint16_t>(label.size()));
  Write16(header + 10, static_cast<uint16_t>(config.protocol.size()));
  // SetData replaces whatever the buffer held; the appends must then follow in this order, label
  // before protocol, as the parser expects.
  payload->SetData(header, sizeof(header));
  payload->AppendData(reinterpret_cast<const uint8_t*>(label.data()), label.size());
  payload->AppendData(reinterpret_cast<const uint8_t*>(config.protocol.data()), config.protocol.size());
  return true;
}

void WriteDataChannelOpenAckMessage(rtc::CopyOnWriteBuffer* payload) {
  const uint8_t ack = kDataChannelOpenAckMessageType;
  payload->SetData(&ack, 1);
}

}  // namespace webrtc
