// webrtc::AudioFECReceiver: the receiving end of audio RS-FEC for one audio stream. The audio channel hands it
// every RTP packet it gets, those of the FEC SSRC included; the RS-FEC engine (extended header) restores lost
// audio packets, which go back to the call as recovered audio packets and come back through the channel, where
// they are dropped, fed again up to a limit, or fed again later through the worker thread's queue. It also
// measures the burst-loss lengths of the stream before and after FEC and sends them to the sender every 5 s.
// All calls on the channel's delivery thread (the worker); no lock of its own.
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <optional>

#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"
#include "modules/rtp_rtcp/source/rsfec_receiver.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/message_handler.h"

namespace webrtc {

class ReceiveStatistics;

// The longest runs of missing audio packets over the last 5 s, before FEC (restored packets count as missing)
// and after it, from a history of the stream in which every packet is marked received or restored.
class AudioBurstLossMeter {
 public:
  static constexpr int64_t kIntervalMs = 5001;
  // The last second is left out of a measurement (restorations may still come); 48 kHz RTP units.
  static constexpr uint32_t kRecentTimestamps = 48000;
  static constexpr uint32_t kMeasuredTimestamps = 240000;
  static constexpr size_t kMinEntries = 100;

  AudioBurstLossMeter();

  // One packet of the stream; a restored packet that later arrives from the network counts as received.
  void Record(uint16_t sequence_number, uint32_t timestamp, bool restored);
  // Every 5001 ms at most: (before, after), each capped at 255; nothing (logged) while too little is recorded.
  std::optional<std::pair<uint8_t, uint8_t>> Measure(int64_t now_ms);
  size_t size() const { return history_.size(); }

 private:
  struct Entry {
    uint16_t sequence_number;
    uint32_t timestamp;
    bool restored;
  };
  std::list<Entry> history_;
  int64_t last_measurement_ms_;
};

class AudioFECReceiver : public RtpPacketSinkInterface, public rtc::MessageHandler, public RSFEC::RSFec::Listener {
 public:
  // Where the burst-loss reports leave (the audio receive channel).
  class BurstLossReportSender {
   public:
    virtual ~BurstLossReportSender() = default;
    virtual void SendBurstLossLengthEstimate(uint64_t word) = 0;
  };

  // `recovered_receiver` (the call), `channel` and `statistics` (the channel's, so its receiver reports cover
  // the FEC SSRC) may be null; none is owned.
  AudioFECReceiver(RecoveredPacketReceiver* recovered_receiver, uint32_t fec_ssrc, uint32_t protected_ssrc,
                   BurstLossReportSender* channel, ReceiveStatistics* statistics);
  ~AudioFECReceiver() override;
  AudioFECReceiver(const AudioFECReceiver&) = delete;
  AudioFECReceiver& operator=(const AudioFECReceiver&) = delete;

  // RtpPacketSinkInterface: packets of both SSRCs; others are logged and dropped.
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  // RSFEC::RSFec::Listener.
  void OnRecoveredPacket(const uint8_t* data, size_t length) override;
  // rtc::MessageHandler: a posted second pass of a restored packet.
  void OnMessage(rtc::Message* message) override;

  uint32_t fec_ssrc() const { return fec_ssrc_; }
  uint32_t protected_ssrc() const { return protected_ssrc_; }

 private:
  void OnRtpPakcetInternal(const RtpPacketReceived& packet, bool redecode);
  void MeasureBurstLoss(const RtpPacketReceived& packet);

  const uint32_t fec_ssrc_;
  const uint32_t protected_ssrc_;
  RecoveredPacketReceiver* const recovered_receiver_;
  BurstLossReportSender* const channel_;
  ReceiveStatistics* const statistics_;
  const bool repost_;
  const bool accept_restored_;
  const int limit_;
  const bool measure_;
  int consecutive_ = 0;
  RSFEC::RSFec engine_;
  AudioBurstLossMeter meter_;
  uint16_t report_id_ = 0;
  // Last: its queued packets go first.
  RSFEC::ReDecodeQueue redecode_{this};
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_RSFEC_RECEIVER_H_
