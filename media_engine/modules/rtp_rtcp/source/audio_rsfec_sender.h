// webrtc::AudioFECSender: RS-FEC for one outgoing audio stream. The RTP audio sender hands it every audio packet;
// it keeps the last packets, makes a group of the four oldest each time one arrives, encodes it (extended header)
// into M FEC packets on its own SSRC and then drops the `move` oldest, so groups overlap unless `move` is 4. M and
// `move` come from its own level rules (default mode) or, in allocate mode, from the audio FEC controller. The send
// path calls AddRtpPacket; the level operations come from RTCP handling and the audio channel on other threads: M
// and `move` are atomic (written under the group lock), the extension map has its own lock, the rules theirs.
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_SENDER_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_SENDER_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/audio_fec_level.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// What the network tells an audio FEC sender.
class NetWorkQualityMonitor {
 public:
  virtual ~NetWorkQualityMonitor() = default;
  // Round trip in ms, fraction lost 0..255.
  virtual void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) = 0;
  // The receiver's burst-loss-length report (see BurstLossReport).
  virtual void OnBurstLossLength(uint64_t report) = 0;
};

// Told the redundancy whenever the audio FEC level changes (the audio send stream).
class FecRedundantRateMonitor {
 public:
  virtual ~FecRedundantRateMonitor() = default;
  // FEC packets per audio packet (the effective parameter / 100).
  virtual void OnFecRateChange(float ratio) = 0;
};

class AudioFECSender : public NetWorkQualityMonitor, private AudioFecLevelControl::Listener {
 public:
  static constexpr uint8_t kGroupSize = 4;
  // Packets queued at most once a group has been taken.
  static constexpr size_t kMaxQueuedPackets = 49;
  // A packet larger than this does not fit its queue slot and spoils the group it would belong to.
  static constexpr size_t kQueueSlotBytes = 1600;

  // `observer` may be null; not owned.
  AudioFECSender(uint8_t payload_type, uint32_t fec_ssrc, uint32_t media_ssrc, FecRedundantRateMonitor* observer);
  ~AudioFECSender() override;
  AudioFECSender(const AudioFECSender&) = delete;
  AudioFECSender& operator=(const AudioFECSender&) = delete;

  // The FEC packets to send before `packet` (often none).
  std::vector<std::unique_ptr<RtpPacketToSend>> AddRtpPacket(const RtpPacketToSend& packet);

  // Level rules; all three do nothing in allocate mode.
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override;
  void OnBurstLossLength(uint64_t report) override;
  void SetGain(int count);
  // Allocate mode only (false otherwise): M and `move` of the first table row at or above `level` percent;
  // false for a level above 700.
  bool SetAudioFecLevel(int level);

  // Header extensions of the FEC packets: the transport-wide sequence number and MID only (others are ignored).
  void SetExtension(RTPExtensionType type, int id);
  void SetMid(const std::string& mid);

  uint8_t m() const { return m_.load(); }
  // The level rules' network parameter and burst-loss delta.
  int fec_param() const { return level_.param(); }
  int burst_loss_delta() const { return level_.delta(); }
  uint8_t move() const { return move_.load(); }
  uint32_t fec_ssrc() const { return fec_ssrc_; }
  bool allocate_mode() const { return allocate_mode_; }
  size_t queued_packets() const { return queue_.size(); }

 private:
  // AudioFecLevelControl::Listener.
  void OnFecParam(const AudioFecLevelControl::Result& result) override;
  // Sets M and `move` from `level`; true when either changed.
  bool ApplyLevel(const AudioFecLevel& level);
  // Copies of the four oldest queued packets, then the `move` oldest leave the queue; false (nothing taken)
  // while fewer are queued or when one of them did not fit its slot.
  bool BuildGroup(std::vector<RtpPacketToSend>* group);
  std::unique_ptr<RtpPacketToSend> BuildFecPacket(const std::vector<uint8_t>& payload, int64_t now_ms);

  const uint8_t payload_type_;
  const uint32_t fec_ssrc_;
  const uint32_t media_ssrc_;
  FecRedundantRateMonitor* const observer_;
  const bool allocate_mode_;

  struct QueuedPacket {
    uint16_t sequence_number;
    // Empty when the packet was larger than its slot.
    std::optional<RtpPacketToSend> packet;
  };

  // Send path only.
  uint16_t sequence_number_ = 0;
  std::deque<QueuedPacket> queue_;
  RSFEC::RSFec engine_;

  // Written under the group lock by the level rules, read by the send path.
  Mutex group_mutex_;
  std::atomic<uint8_t> m_{0};
  std::atomic<uint8_t> move_{1};

  Mutex extension_mutex_;
  RtpHeaderExtensionMap extensions_;
  std::string mid_;

  AudioFecLevelControl level_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_SENDER_H_
