// Application-defined packet, type 204 (RFC 3550 section 6.7): a 5-bit sub-type, a four-byte name and data
// of a multiple of four bytes.

#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/rtcp_packet.h"
#include "rtc_base/buffer.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

class App : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 204;
  static constexpr size_t kMaxDataSize = 0xffff * 4 - 8;

  App();
  App(const App& other);
  App(App&& other);
  App& operator=(const App& other);
  App& operator=(App&& other);
  ~App() override;

  // False for a payload shorter than 8 bytes (sender SSRC and name) or not a multiple of 4.
  bool Parse(const CommonHeader& packet);

  // Values above 31 are refused (debug check; ignored otherwise).
  void SetSubType(uint8_t subtype);
  // The four name characters, first character in the high byte.
  void SetName(uint32_t name) { name_ = name; }
  // `data_length` must be a multiple of 4 and at most kMaxDataSize (debug check; ignored otherwise).
  void SetData(const uint8_t* data, size_t data_length);

  uint8_t sub_type() const { return sub_type_; }
  uint32_t name() const { return name_; }
  size_t data_size() const { return data_.size(); }
  const uint8_t* data() const { return data_.data(); }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

  static inline constexpr uint32_t NameToInt(const char name[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
  }

 private:
  static constexpr size_t kAppBaseLength = 8;  // Sender SSRC and name.

  uint8_t sub_type_;
  uint32_t name_;
  rtc::Buffer data_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_
