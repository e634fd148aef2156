// webrtc::RSfecSender: RS-FEC for one outgoing video stream. The video sender hands it each frame's packets
// with the key and delta protection the FEC controller set; it queues them, forms groups by the smart FEC
// mode, encodes each group with its RS-FEC engine and gives back FEC packets on its own SSRC to send behind
// the frame. Runs under the video sender's send lock; no lock of its own.
#ifndef MODULES_RTP_RTCP_SOURCE_RSFEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_RSFEC_SENDER_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "modules/include/module_fec_types.h"
#include "modules/rtp_rtcp/source/fec_rtp_stream.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"

namespace webrtc {

class RtpPacketToSend;

class RSfecSender {
 public:
  // With `enable_smart_fec` > 0 the extended header (type 1), else the base header.
  explicit RSfecSender(const FecRtpStream::Config& config);
  ~RSfecSender();
  RSfecSender(const RSfecSender&) = delete;
  RSfecSender& operator=(const RSfecSender&) = delete;

  // One frame's media packets, in sending order. Always true.
  bool AddRtpPackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets, const FecProtectionParams& key,
                     const FecProtectionParams& delta, bool is_key_frame);
  // The FEC packets built so far; the list is empty afterwards.
  std::vector<std::unique_ptr<RtpPacketToSend>> GetFecPackets();
  size_t MaxPacketOverhead() const;
  RtpState GetRtpState() const { return stream_.GetRtpState(); }
  // The RS-FEC header length of an FEC packet of this sender; 0 for any other packet.
  size_t FecHeaderSize(const RtpPacketToSend& packet) const;
  uint32_t ssrc() const { return stream_.ssrc(); }

  // The M of a group of K packets at `rate` (1/255 per packet): at least 1 for a non-zero rate, and no more
  // than keeps K + M within 255 (0 when K alone is that large).
  static int RepairCount(size_t k, int rate);

 private:
  struct Queued {
    std::shared_ptr<RtpPacketToSend> packet;
    bool key;
  };
  struct Frame {
    std::vector<std::shared_ptr<RtpPacketToSend>> packets;
    bool key;
  };
  struct Group {
    std::vector<std::shared_ptr<RtpPacketToSend>> packets;
    bool has_key = false;
  };

  void QueuePackets(const std::vector<std::unique_ptr<RtpPacketToSend>>& packets, bool is_key_frame);
  std::optional<Group> NextGroup();
  std::optional<Group> NextFrameGroup();
  int RateFor(bool has_key) const { return has_key ? key_.fec_rate : delta_.fec_rate; }
  bool BurstCovered(size_t k, bool has_key) const;
  size_t SlideLength(size_t k, bool has_key);
  void BuildFecRtpPackets();

  FecRtpStream stream_;
  RSFEC::RSFec engine_;
  FecProtectionParams key_;
  FecProtectionParams delta_;
  const int64_t smart_fec_mode_;
  const int fec_optimize_level_;
  const float redundancy_factor_;
  const float max_con_loss_threshold_;
  const float con_max_change_red_threshold_;
  const int burst_tolerance_threshold_;
  const float burst_redundancy_factor_;

  std::deque<Queued> queue_;
  std::deque<Frame> frames_;
  size_t queued_frame_packets_ = 0;
  bool overlap_set_ = false;
  uint16_t overlap_last_seq_ = 0;
  std::vector<std::unique_ptr<RtpPacketToSend>> output_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RSFEC_SENDER_H_
