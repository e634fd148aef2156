// The send half of one audio stream: 10 ms frames in, encoded by the stream's codec, packetized into RTP
// with the audio level and talk-spurt marker, sent through the stream's RTP/RTCP module. What the remote
// end reports (loss, round trip) comes back through the same module and steers the encoder's redundancy.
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
#include "modules/rtp_rtcp/include/report_block_data.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/buffer.h"

namespace webrtc {

class Clock;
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
  };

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
  bool RegisterHeaderExtension(const std::string& uri, int id);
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
  void OnUplinkPacketLossFraction(float fraction);

  // ReportBlockDataObserver: loss the remote end reported about this stream.
  void OnReportBlockDataUpdated(ReportBlockData report_block_data) override;
  // RtcpRttStats.
  void OnRttUpdate(int64_t rtt) override;
  int64_t LastProcessedRtt() const override;

  void ReceivedRTCPPacket(const uint8_t* data, size_t length);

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
