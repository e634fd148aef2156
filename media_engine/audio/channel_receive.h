// The receive half of one audio stream: RTP in (counted for the receiver reports), into the jitter buffer,
// decoded 10 ms at a time when the mixer asks. Reports about the stream leave through its receive-only
// RTP/RTCP module; the sender's reports come back through it.
#ifndef AUDIO_CHANNEL_RECEIVE_H_
#define AUDIO_CHANNEL_RECEIVE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/audio_sink.h"
#include "api/call/transport.h"
#include "api/scoped_refptr.h"
#include "audio/audio_decoding_call_stats.h"
#include "call/media_stream_observers.h"
#include "call/rtp_packet_sink_interface.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/audio_rsfec_receiver.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/dump_file_write.h"

namespace webrtc {

class Clock;
class RtpPacketReceived;

namespace voe {

class ChannelSend;

struct ChannelReceiveStatistics {
  int32_t cumulative_lost = 0;
  uint32_t extended_max_sequence_number = 0;
  uint32_t jitter = 0;  // RTP timestamp units.
  int64_t rtt_ms = -1;
  int64_t payload_bytes_rcvd = 0;
  int64_t header_and_padding_bytes_rcvd = 0;
  int packets_rcvd = 0;
  std::optional<int64_t> last_packet_received_timestamp_ms;
  // NTP time of the sender's first report mapped to our first sample; -1 until a sender report arrived.
  int64_t capture_start_ntp_time_ms = -1;
  // Sender reports received from the remote SSRC.
  bool sender_report_received = false;
  // Packets the jitter buffer refused (unknown payload type, malformed, duplicated, too old).
  int64_t packets_discarded = 0;
  // The first CSRC of the latest packet that had one: the publishing peer in a room; 0 before.
  uint32_t remote_peer_id = 0;
  // Over the statistician's window, headers included.
  uint32_t bitrate_bps = 0;
};

class ChannelReceive : public RtpPacketSinkInterface, public AudioMixer::Source, public ReliableRTCPMonitor {
 public:
  struct Config {
    Clock* clock = nullptr;
    // Receiver reports leave through it; required.
    Transport* rtcp_send_transport = nullptr;
    uint32_t local_ssrc = 0;
    uint32_t remote_ssrc = 0;
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
    NetEq::Config neteq_config;
    int rtcp_report_interval_ms = 0;  // 0: the module's audio default.
    // Told the first packet, the first decoded frame and the sender's audio levels (not owned; may be null).
    ReceiveStreamObserver* observer = nullptr;
    // Gets the media server's notices about the stream's producer (reliable type 1), each once, under the
    // RTCP lock: keep it short. May be empty.
    std::function<void(const rtc::CopyOnWriteBuffer&)> on_producer_notice;
    // Every frame played while playing, from the first decoded one on, with whether it was concealment
    // rather than received audio; on the playout thread. May be empty.
    std::function<void(bool blocked)> on_played_frame;
  };

  explicit ChannelReceive(const Config& config);
  ~ChannelReceive() override;
  ChannelReceive(const ChannelReceive&) = delete;
  ChannelReceive& operator=(const ChannelReceive&) = delete;

  // Payload types the jitter buffer decodes; those whose format has no decoder are left out (logged).
  // Returns how many were registered.
  size_t SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs);
  std::optional<std::pair<int, SdpAudioFormat>> GetReceiveCodec() const;

  // RtpPacketSinkInterface: packets of other SSRCs and empty payloads are dropped.
  void OnRtpPacket(const RtpPacketReceived& packet) override;
  void ReceivedRTCPPacket(const uint8_t* data, size_t length);

  void StartPlayout();
  void StopPlayout();
  bool Playing() const { return playing_.load(); }

  // AudioMixer::Source: 10 ms at `sample_rate_hz` (muted while not playing or when nothing is buffered).
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) override;
  int Ssrc() const override { return static_cast<int>(remote_ssrc_); }
  int PreferredSampleRate() const override;

  // Gets the decoded audio of every pull while playing, before the output scaling (not owned; null: none).
  // Once this returns, the sink it replaced is never called again.
  void SetSink(AudioSinkInterface* sink);
  // Scales the output; 0..10, anything else is refused.
  bool SetChannelOutputVolumeScaling(float scaling);
  bool SetMinimumPlayoutDelay(int delay_ms);
  // The send channel of the same endpoint, whose reports measure the round trip this one reports.
  void SetAssociatedSendChannel(const ChannelSend* channel);

  ChannelReceiveStatistics GetRTCPStatistics() const;
  // Fills the window figures of the jitter buffer and starts a new window.
  NetEqNetworkStatistics GetNetworkStatistics();
  NetEqLifetimeStatistics GetLifetimeStatistics() const;
  AudioDecodingCallStats GetDecodingCallStatistics() const;
  // Level of the output, 0..32767 of the loudest recent frame; total energy and duration of the output.
  int GetSpeechOutputLevelFullRange() const;
  double GetTotalOutputEnergy() const;
  double GetTotalOutputDuration() const;
  int GetDelayEstimate() const;
  int64_t GetRTT() const;
  RtpRtcp* GetRtpRtcp() const { return rtp_rtcp_.get(); }

  // Our reports about the stream to the media server, each alone in a packet of its own: a burst-loss
  // estimate (application sub-type 20) and a recent-quality report (19), given as their 64-bit words.
  void SendBurstLossLengthEstimate(uint64_t word);
  void SendRecentRtpQualityStats(uint64_t word);

  // ReliableRTCPMonitor: the producer notices.
  void OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) override;
  std::vector<rtcp::RTCPReliableType> ReliableRTCPTypes() const override;

  // Audio FEC: the receiver gets every RTP packet the channel gets (those of its FEC SSRC included) before the
  // channel looks at it; null removes it. Packets it restores must come back after the delivery in progress, as
  // the call hands them over. Restored packets count as received for the jitter buffer, not for the receiver
  // reports, which keep telling the sender the loss of the network.
  void SetAudioFecReceiver(std::unique_ptr<AudioFECReceiver> receiver);
  ReceiveStatistics* receive_statistics() const { return receive_statistics_.get(); }
  AudioFECReceiver::BurstLossReportSender* burst_loss_report_sender() { return &burst_loss_reports_; }

 private:
  class BurstLossReports : public AudioFECReceiver::BurstLossReportSender {
   public:
    explicit BurstLossReports(ChannelReceive* channel) : channel_(channel) {}
    void SendBurstLossLengthEstimate(uint64_t word) override { channel_->SendBurstLossLengthEstimate(word); }

   private:
    ChannelReceive* const channel_;
  };

  // The decoded 10 ms (`result` and `muted` from the jitter buffer) at `sample_rate_hz` into `audio_frame`,
  // with the statistics and levels it moves.
  AudioFrameInfo MixDecodedLocked(int result, bool muted, int sample_rate_hz, AudioFrame* audio_frame);

  Clock* const clock_;
  const uint32_t remote_ssrc_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  std::unique_ptr<NetEq> neteq_;
  std::atomic<bool> playing_{false};
  ReceiveStreamObserver* const observer_;
  const std::function<void(const rtc::CopyOnWriteBuffer&)> on_producer_notice_;
  const std::function<void(bool)> on_played_frame_;
  std::atomic<bool> first_packet_received_{false};
  // Audio thread only.
  bool first_frame_decoded_ = false;
  std::mutex sink_lock_;
  AudioSinkInterface* sink_ = nullptr;

  mutable std::mutex lock_;
  std::map<int, SdpAudioFormat> codecs_;
  std::optional<int> last_payload_type_;
  std::optional<int64_t> last_packet_time_ms_;
  std::optional<uint32_t> first_rtp_timestamp_;
  uint32_t remote_peer_id_ = 0;
  const ChannelSend* associated_send_channel_ = nullptr;
  float output_gain_ = 1.0f;
  AudioDecodingCallStats decoding_stats_;
  int64_t packets_discarded_ = 0;
  int16_t output_level_max_ = 0;
  int output_level_frames_ = 0;
  int output_level_ = 0;
  double total_output_energy_ = 0.0;
  double total_output_duration_ = 0.0;
  AudioFrame decoded_;
  PushResampler<int16_t> resampler_;

  // The rtpdump of what arrives, while dump_audio_rtp is on.
  std::unique_ptr<rtc::RtpDumpRecorder> rtp_dump_;

  BurstLossReports burst_loss_reports_{this};
  // Held while a packet is handed to the receiver and while it is replaced.
  std::mutex fec_lock_;
  std::unique_ptr<AudioFECReceiver> fec_receiver_;
};

}  // namespace voe
}  // namespace webrtc

#endif  // AUDIO_CHANNEL_RECEIVE_H_
