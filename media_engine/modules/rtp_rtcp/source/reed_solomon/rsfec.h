// RSFEC::RSFec: the RS-FEC protocol engine of one protected media stream. Sending: one group of media packets
// in, M FEC payloads out. Receiving: every packet of the media SSRC and of the FEC SSRC in; FEC packets are
// filed into groups, recent media packets kept, and each group that holds K blocks is decoded, its restored
// packets handed to the listener. No thread and no lock: its owner serialises every call.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "modules/rtp_rtcp/source/reed_solomon/rsfec_header.h"

namespace webrtc {
class RtpPacket;
class RtpPacketReceived;
}  // namespace webrtc

namespace RSFEC {

// Wrap-aware order of 16-bit sequence numbers and group keys: a before b when b is newer.
bool IsNewerSequenceNumber(uint16_t value, uint16_t previous);
struct SequenceNumberLess {
  bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};

struct RSFecParam {
  uint8_t k = 0;
  uint8_t m = 0;
};

// One received media packet framed as a source block: 16-bit length L, then L bytes of the packet (padding
// excluded) with its mutable header extensions zeroed.
struct ReceivedMediaPacket {
  uint32_t ssrc = 0;
  uint16_t sequence_number = 0;
  std::vector<uint8_t> block;
};

struct ReceivedFecPacket {
  uint32_t ssrc = 0;
  uint16_t sequence_number = 0;
  std::vector<uint8_t> bytes;  // RTP header and payload, no padding
  size_t payload_offset = 0;
  std::unique_ptr<RSFecHeader> header;  // views `bytes`
};

class RSFec {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // One restored RTP packet; the bytes live only during the call.
    virtual void OnRecoveredPacket(const uint8_t* data, size_t length) = 0;
  };

  // `role` (senders 0, receivers 1) changes nothing. `type` 0: base header, media packets belong to one
  // group; otherwise the extended header, media packets shared between groups.
  RSFec(int role, int type, uint32_t protected_ssrc, uint32_t fec_ssrc);
  ~RSFec();
  RSFec(const RSFec&) = delete;
  RSFec& operator=(const RSFec&) = delete;

  void SetListener(Listener* listener) { listener_ = listener; }

  // `packets`: the group, K packets of the protected stream in increasing sequence order; their mutable
  // extensions are zeroed in place (pass copies). Appends M payloads to the output, or none when the group
  // cannot be coded.
  void Encode(const std::vector<webrtc::RtpPacket*>& packets, RSFecParam param);
  // The payloads made so far, in row order; the output is empty afterwards.
  std::vector<std::vector<uint8_t>> GetFecPackets();
  // Fixed header of this engine's type + MaskLength; 0 when `size` is below the fixed part.
  size_t FecHeaderLength(const uint8_t* payload, size_t size) const;

  // Packets of other SSRCs are ignored. Restored packets reach the listener from inside this call.
  void ReceivePacket(const webrtc::RtpPacketReceived& packet);

  // For tests and statistics.
  size_t group_count() const { return groups_.size(); }
  size_t media_count() const { return media_.size(); }
  uint32_t window() const { return window_; }

 private:
  using MediaMap = std::map<uint16_t, std::shared_ptr<ReceivedMediaPacket>, SequenceNumberLess>;
  struct RecvInfo {
    uint16_t key = 0;
    bool decoded = false;
    int64_t created_ms = 0;
    std::set<uint16_t, SequenceNumberLess> protected_seqs;
    std::vector<std::unique_ptr<ReceivedFecPacket>> fec_packets;
    MediaMap media;
  };
  struct DecodeJob {
    std::vector<std::unique_ptr<ReceivedFecPacket>> fec_packets;
    std::set<uint16_t, SequenceNumberLess> protected_seqs;
    MediaMap media;
  };

  void ReceiveFecPacket(const webrtc::RtpPacketReceived& packet);
  void ReceiveMediaPacket(const webrtc::RtpPacketReceived& packet);
  // Whether the new packet may join the group's earlier ones (same group fields, a row of its own).
  bool FitsGroup(const RecvInfo& group, const ReceivedFecPacket& fec) const;
  static DecodeJob TakeJob(RecvInfo* group);
  void DecodeGroup(DecodeJob job);
  void Purge(int64_t now_ms);

  const int type_;
  const uint32_t protected_ssrc_;
  const uint32_t fec_ssrc_;
  Listener* listener_ = nullptr;

  uint16_t key_index_ = 0;
  std::vector<std::vector<uint8_t>> output_;

  MediaMap media_;
  std::map<uint16_t, RecvInfo, SequenceNumberLess> groups_;
  uint32_t window_ = 1000;
  uint16_t interval_oldest_ = 0;
  uint16_t interval_newest_ = 0;
  int64_t interval_start_ms_ = 0;
};

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_H_
