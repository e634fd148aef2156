// The send half of one audio stream: 10 ms frames in, encoded by the stream's codec, packetized into RTP
// with the audio level and talk-spurt marker, sent through the stream's RTP/RTCP module. What the remote
// end reports (loss, round trip) comes back through the same module and steers the encoder's redundancy.
// With an audio FEC SSRC it protects its packets with audio FEC, whose level follows the network (default mode)
// or the audio FEC controller registered in allocate mode; the receiver's burst-loss reports go to one of them.
#ifndef AUDIO_CHANNEL_SEND_H_
#define AUDIO_CHANNEL_SEND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/array_view.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/call/transport.h"
#include "call/bitrate_allocator.h"
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/buffer.h"

namespace webrtc {

class AudioFecController;
class Clock;
class FecRedundantRateMonitor;
class RTPSenderAudio;
class RtpTransportControllerSendInterface;

namespace voe {

struct ChannelSendStatistics {
  int64_t rtt_ms = -1;  // -1 until a report block brought one.
  int64_t payload_bytes_sent = 0;
  int64_t header_and_padding_bytes_sent = 0;
  uint64_t retransmitted_bytes_sent = 0;
  int packets_sent = 0;
  uint64_t retransmitted_packets_sent = 0;
  // From the latest report block about this stream; -1 before one arrived.
  int32_t packets_lost = -1;
  float fraction_lost = -1.0f;
  uint32_t jitter_samples = 0;
  // Frames the encoder was given, and those it refused (wrong format).
  int64_t frames_encoded = 0;
  int64_t frames_rejected = 0;
};

class ChannelSend;

// The RTCP receiver's way into the channel for the receiver's burst-loss reports.
class FecBurstLossLengthObserver : public RtcpFecBurstLossLengthObserver {
 public:
  explicit FecBurstLossLengthObserver(ChannelSend* channel) : channel_(channel) {}
  void OnRemoteBurstLossLength(uint64_t word) override;

 private:
  ChannelSend* const channel_;
};

// The same for the media server's recent-quality reports, which the send side does not use.
class RemoteRecentRtpQualityObserver : public RtcpRemoteRecentRtpQualityObserver {
 public:
  explicit RemoteRecentRtpQualityObserver(ChannelSend* channel) : channel_(channel) {}
  void OnRemoteRecentRtpQuality(uint64_t word) override;

 private:
  ChannelSend* const channel_;
};

class ChannelSend : public ReportBlockDataObserver, public RtcpRttStats {
 public:
  struct Config {
    Clock* clock = nullptr;
    // RTP and RTCP leave through it; required.
    Transport* rtp_transport = nullptr;
    uint32_t ssrc = 0;
    // Optional: with it media is paced and transport-wide feedback reaches its congestion controller.
    RtpTransportControllerSendInterface* transport_controller = nullptr;
    int rtcp_report_interval_ms = 0;  // 0: the module's audio default.
    // Packets kept for retransmission on NACK; 0: no history.
    uint16_t nack_history_packets = 0;
    // Non-zero: the SSRC of the audio FEC packets protecting this stream.
    uint32_t audio_fec_ssrc = 0;
    // Told each change of the audio FEC redundancy (the audio send stream; not owned, may be null).
    FecRedundantRateMonitor* fec_rate_observer = nullptr;
  };
  // The payload type of the audio FEC packets.
  static constexpr uint8_t kAudioFecPayloadType = 107;

  explicit ChannelSend(const Config& config);
  ~ChannelSend() override;
  ChannelSend(const ChannelSend&) = delete;
  ChannelSend& operator=(const ChannelSend&) = delete;

  // The codec: RTP payload type, its SDP name and RTP clock rate, and the encoder. False (encoder kept)
  // for a null encoder or a payload type outside 0..127.
  bool SetEncoder(int payload_type, const std::string& payload_name, std::unique_ptr<AudioEncoder> encoder);
  // Runs `modifier` on the encoder under the encoder lock (it may replace or reset it).
  void ModifyEncoder(const std::function<void(std::unique_ptr<AudioEncoder>*)>& modifier);
  // 0: remove. False when the id is taken or out of range.
  bool SetSendAudioLevelIndicationStatus(bool enable, int id);
  // The transport-wide sequence number and MID also go on the audio FEC packets.
  bool RegisterHeaderExtension(const std::string& uri, int id);
  void DeregisterHeaderExtension(const std::string& uri);
  void SetRTCP_CNAME(const std::string& c_name);
  void SetMid(const std::string& mid);

  void StartSend();
  void StopSend();
  bool Sending() const { return sending_.load(); }

  // Encodes one 10 ms frame at the encoder's rate and channel count (anything else is remixed and
  // resampled by the caller) and sends the packet the encoder completes, if any. Ignored while not sending.
  void ProcessAndEncodeAudio(std::unique_ptr<AudioFrame> audio_frame);
  // Sends one frame the application encoded itself as the stream's next frame, stamped with the stream's
  // payload type and RTP time. False (nothing sent) while not sending, for an empty payload, a frame without
  // its duration, or an Opus frame on a stream of another codec.
  bool SendEncodedAudio(rtc::ArrayView<const uint8_t> payload, const AudioEncoder::EncodedInfo& info);

  // Sender-side bitrate and loss the encoder adapts to.
  void OnTargetBitrate(int bitrate_bps);
  // A share of the allocation: the encoder's target; outside allocate mode the round trip and loss it carries
  // also reach the audio FEC level (a round trip of 300 ms while none is known).
  void OnBitrateAllocation(const BitrateAllocationUpdate& update);
  void OnUplinkPacketLossFraction(float fraction);

  // ReportBlockDataObserver: loss the remote end reported about this stream.
  void OnReportBlockDataUpdated(ReportBlockData report_block_data) override;
  // RtcpRttStats.
  void OnRttUpdate(int64_t rtt) override;
  int64_t LastProcessedRtt() const override;

  void ReceivedRTCPPacket(const uint8_t* data, size_t length);

  // Audio FEC. Allocate mode only: the controller (not owned; null clears it) becomes the RTP sender's observer
  // and hears the burst-loss reports.
  void SetAudioFecController(AudioFecController* controller);
  // The receiver's burst-loss report: to the FEC sender (default mode) or the controller (allocate mode; dropped
  // with a log while none is registered).
  void OnBurstLossLength(uint64_t report);
  void OnRemoteRecentRtpQuality(uint64_t word);
  // Allocate mode: the FEC level the controller chose, in percent; false when it is not taken.
  bool SetAudioFecLevel(int level);
  void SetFecRetransmission(bool enable);
  // Bits per second over the last second: the audio packets, the FEC packets, the retransmissions.
  uint32_t GetMediaRate() const;
  uint32_t GetFecRate() const;
  uint32_t GetRetransmissionRate() const;
  bool allocate_mode() const { return allocate_mode_; }
  RTPSenderAudio* rtp_sender_audio() const { return rtp_sender_audio_.get(); }

  ChannelSendStatistics GetRTCPStatistics() const;
  std::vector<ReportBlockData> GetRemoteRTCPReportBlocks() const;
  int64_t GetRTT() const;
  int GetTargetBitrate() const;
  uint32_t ssrc() const { return ssrc_; }
  RtpRtcp* GetRtpRtcp() const { return rtp_rtcp_.get(); }
  // The encoder's sample rate and channels (0 before an encoder is set).
  int encoder_sample_rate_hz() const;
  size_t encoder_num_channels() const;

 private:
  void SendEncoded(const AudioEncoder::EncodedInfo& info, std::optional<uint8_t> level,
                   rtc::ArrayView<const uint8_t> payload);
  // The RTP time of the next frame; the encoder lock is held.
  uint32_t NextTimestampLocked();

  Clock* const clock_;
  const uint32_t ssrc_;
  const bool allocate_mode_;
  // Before the module, which calls them.
  FecBurstLossLengthObserver burst_loss_observer_{this};
  RemoteRecentRtpQualityObserver recent_quality_observer_{this};
  // Held while the controller is registered or cleared and while a report is handed to it.
  mutable std::mutex fec_controller_lock_;
  AudioFecController* fec_controller_ = nullptr;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  std::unique_ptr<RTPSenderAudio> rtp_sender_audio_;
  std::atomic<bool> sending_{false};
  std::atomic<int64_t> rtt_ms_{-1};
  std::atomic<int64_t> frames_encoded_{0};
  std::atomic<int64_t> frames_rejected_{0};

  mutable std::mutex encoder_lock_;
  std::unique_ptr<AudioEncoder> encoder_;
  int payload_type_ = -1;
  std::string payload_name_;
  // RTP time of the next frame handed to the encoder; it starts at the module's random start timestamp.
  uint32_t timestamp_ = 0;
  bool timestamp_started_ = false;
  rtc::Buffer encoded_;
  bool audio_level_enabled_ = false;
  // Energy of the frames since the last packet, for its audio-level extension.
  double level_energy_ = 0.0;
  size_t level_samples_ = 0;
  float last_loss_fraction_ = 0.0f;
};

}  // namespace voe
}  // namespace webrtc

#endif  // AUDIO_CHANNEL_SEND_H_
