// Subscription control with the media server. Type 221: a receiving client's request (switch the forwarded
// simulcast layer, pause or resume a stream) and the server's acknowledgement; unlike standard RTCP it has
// no sender SSRC. Type 220: the server tells a sending client which of its simulcast layers are subscribed.
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_USER_REQUEST_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_USER_REQUEST_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {
class CommonHeader;

class UserRequest : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 221;
  enum Type : uint8_t { kUnknown = 0, kAck = 1, kVersion = 2, kSetLayer = 3, kPause = 4, kResume = 5 };
  static constexpr size_t kFixedSize = 4;  // type, 1, sequence

  // "unknown", "ack", "version", "set_layer", "pause", "resume"; "unknown" beyond them.
  static const char* TypeName(uint8_t type);

  UserRequest() : UserRequest(kUnknown, 0) {}
  UserRequest(uint8_t request_type, uint16_t sequence) : request_type_(request_type), sequence_(sequence) {}

  uint8_t request_type() const { return request_type_; }
  uint16_t sequence() const { return sequence_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 protected:
  virtual size_t EntriesSize() const { return 0; }
  virtual void WriteEntries(uint8_t* /*out*/) const {}

 private:
  uint8_t request_type_;
  uint16_t sequence_;
};

// Acknowledgement (type 1): one 4-byte block, the acknowledged sequence and two reserved bytes.
class UserRequestAck : public UserRequest {
 public:
  static constexpr size_t kBlockSize = 4;
  UserRequestAck() : UserRequestAck(0, 0) {}
  UserRequestAck(uint16_t sequence, uint16_t acked_sequence) : UserRequest(kAck, sequence), acked_(acked_sequence) {}
  // False for anything but a type-1 request whose block is exactly 4 bytes.
  bool Parse(const CommonHeader& packet);
  uint16_t acked_sequence() const { return acked_; }

 protected:
  size_t EntriesSize() const override { return kBlockSize; }
  void WriteEntries(uint8_t* out) const override;

 private:
  uint16_t acked_;
};

// set_layer (type 3): entries of media SSRC (4), layer (2), two zero bytes.
class UserRequestLayer : public UserRequest {
 public:
  struct Entry {
    uint32_t media_ssrc;
    uint16_t layer;
  };
  explicit UserRequestLayer(uint16_t sequence) : UserRequest(kSetLayer, sequence) {}
  void AddEntry(uint32_t media_ssrc, uint16_t layer) { entries_.push_back({media_ssrc, layer}); }
  const std::vector<Entry>& entries() const { return entries_; }

 protected:
  size_t EntriesSize() const override { return entries_.size() * 8; }
  void WriteEntries(uint8_t* out) const override;

 private:
  std::vector<Entry> entries_;
};

// pause (type 4) or resume (type 5): entries of a media SSRC each.
class UserPauseOrResume : public UserRequest {
 public:
  UserPauseOrResume(bool pause, uint16_t sequence) : UserRequest(pause ? kPause : kResume, sequence) {}
  void AddEntry(uint32_t media_ssrc) { ssrcs_.push_back(media_ssrc); }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

 protected:
  size_t EntriesSize() const override { return ssrcs_.size() * 4; }
  void WriteEntries(uint8_t* out) const override;

 private:
  std::vector<uint32_t> ssrcs_;
};

// Type 220: sender SSRC (the server), then n entries of media SSRC (4), flags (1, bit 7: nobody subscribes),
// subscribed-layers bit mask (1), two reserved bytes; n is the count field.
class RemoteSimulcastControl : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 220;
  static constexpr size_t kMaxEntries = 31;
  static constexpr uint8_t kNobodySubscribes = 0x80;
  struct Entry {
    uint32_t media_ssrc = 0;
    uint32_t layers = 0;
    bool nobody_subscribes = false;
    uint8_t flags = 0;
  };

  // False for a payload shorter than the count's entries.
  bool Parse(const CommonHeader& packet);
  // At most 31 entries; the rest are refused.
  bool AddEntry(uint32_t media_ssrc, uint8_t layers, bool nobody_subscribes);
  const std::vector<Entry>& entries() const { return entries_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const override;

 private:
  std::vector<Entry> entries_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_USER_REQUEST_H_
