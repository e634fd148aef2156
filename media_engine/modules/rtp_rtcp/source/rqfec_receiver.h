// webrtc::RqFecReceiver: the receiving end of RQ-FEC for one video stream. Packets of the FEC and the
// protected SSRC are filed by the group their fec-info names; a group holding as many packets as it has
// media packets goes to the RQ decoder wrapper, which in this system never restores anything, so groups
// wait and expire. Bounded by 5000 groups of at most 10 s. Worker thread only; no lock.
#ifndef MODULES_RTP_RTCP_SOURCE_RQFEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RQFEC_RECEIVER_H_

#include <stdint.h>

#include <limits>
#include <map>
#include <memory>
#include <string>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/rq/rqfec_coder_wrappers.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

namespace webrtc {

class RqFecReceiver {
 public:
  static constexpr size_t kMaxGroups = 5000;
  static constexpr int64_t kGroupLifetimeMs = 10000;
  static constexpr size_t kMaxRecoveredLength = 1400;

  RqFecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc, RecoveredPacketReceiver* recovered_receiver);
  ~RqFecReceiver();

  void OnRtpPacket(const RtpPacketReceived& packet);

  // The text of a decoder result in the failure log.
  static std::string ResultText(int result);
  // Tests only: the shared rate limit of the logs starts over.
  static void ResetLogRateLimitForTesting();

  // 0 collecting, 1 decoded, 2 failed (tried again with the next packet), 3 failed for lack of coupling
  // (tried again only after a new packet). -1 for no such group.
  int GroupState(uint16_t group_id) const;
  size_t group_count() const { return groups_.size(); }
  // Packets stored in the group (0 for no such group).
  size_t StoredPackets(uint16_t group_id) const;

 private:
  struct Stored {
    RtpPacketReceived packet;
    int64_t arrival_ms = 0;
    bool is_fec = false;
  };
  struct Group {
    uint16_t id = 0;
    uint16_t total = 0;
    uint16_t redundancy = 0;
    int state = 0;
    int64_t created_ms = 0;
    std::map<uint16_t, Stored> packets;
    int media_count = 0;
    int fec_count = 0;
    int attempts = 0;
    int media() const { return total - redundancy; }
  };

  void Cleanup(int64_t now_ms);
  bool AddPacket(Group* group, const RtpPacketReceived& packet, bool is_fec, uint16_t index, int64_t now_ms);
  void TryDecode(uint16_t group_id);

  const uint32_t fec_ssrc_;
  const uint32_t protected_media_ssrc_;
  RecoveredPacketReceiver* const recovered_receiver_;
  RqfecDecoderWrapper decoder_;
  std::map<uint16_t, std::unique_ptr<Group>> groups_;
  // No group expires before this time, so most packets skip the sweep over every group.
  int64_t earliest_expiry_ms_ = std::numeric_limits<int64_t>::max();
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQFEC_RECEIVER_H_
