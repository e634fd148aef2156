// The receive half of one audio stream: RTP in (counted for the receiver reports), into the jitter buffer,
// decoded 10 ms at a time when the mixer asks. Reports about the stream leave through its receive-only
// RTP/RTCP module; the sender's reports come back through it.
#ifndef AUDIO_CHANNEL_RECEIVE_H_
#define AUDIO_CHANNEL_RECEIVE_H_

#include <atomic>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/audio_sink.h"
#include "api/call/transport.h"
#include "api/scoped_refptr.h"
#include "audio/audio_decoding_call_stats.h"
#include "common_audio/audio_activity_stat.h"
#include "call/media_stream_observers.h"
#include "media/base/first_frame_callback.h"
#include "call/rtp_packet_sink_interface.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/include/module_common_types.h"
#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/video_coding/nack_module.h"
#include "modules/video_coding/network_jitter_stats.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/audio_rsfec_receiver.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/dump_file_write.h"

namespace webrtc {

class Clock;
class NetworkJitterWindow;
class RtpPacketReceived;

namespace voe {

class ChannelSend;

// One packet a pulled frame was decoded from.
struct PulledPacket {
  uint16_t sequence_number = 0;
  int64_t arrival_ms = 0;
  std::optional<PtpTimeStampValue> ptp;
};

// One playout pull while playing.
struct PulledFrame {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  // From the first decoded frame on; then `blocked` says it was concealment rather than received audio.
  bool played = false;
  bool blocked = false;
  // What the frame was decoded from (none for concealment).
  std::vector<PulledPacket> packets;
};

// How the stream's losses were repaired since the previous call: expected packets, received, recovered by
// retransmission, asked for, late packets the jitter buffer refused.
struct RecoveryCounters {
  uint32_t expected = 0;
  uint32_t received = 0;
  uint32_t recovered = 0;
  // Of `received`, the packets the FEC receiver restored.
  uint32_t fec_recovered = 0;
  uint32_t requested = 0;
  uint32_t dropped_out_of_order = 0;
};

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
  // Loss over the whole stream, percent; -1 before the first packet.
  int fraction_lost_percent = -1;
};

class ChannelReceive : public RtpPacketSinkInterface,
                       public AudioMixer::Source,
                       public ReliableRTCPMonitor,
                       private NackSender {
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
    // Every pull while playing, on the playout thread. May be empty.
    std::function<void(const PulledFrame&)> on_pulled_frame;
    // Every packet of the remote SSRC, with its first CSRC (0 when it has none), on the delivery thread.
    // May be empty.
    std::function<void(uint32_t first_csrc)> on_received_packet;
    // Ask for missing packets with RTCP NACK (negotiated for the codec).
    bool nack_enabled = false;
    // The first received packet's milestone: raised when on, and told to the observer (not owned; may be null).
    bool first_frame_milestones = false;
    cricket::AudioFirstFrameReceivedCallback* first_frame_observer = nullptr;
    // Output levels at or below this many dB below full scale for this long count as a low level.
    int low_level_db = 80;
    int64_t low_level_duration_ms = 3000;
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
  // The remote SSRC's recent bitrate (StreamStatistician::GetRecentBitrate); 0 before its first packet.
  uint32_t GetRecentReceivedBitrate(int window_ms, bool max) const;
  // When the latest packet arrived (clock ms); none before the first.
  std::optional<int64_t> LastPacketTimeMs() const;
  // The RTP timestamp of the latest media packet and when it came; false before one did.
  bool GetLatestPacket(uint32_t* rtp_timestamp, int64_t* receive_time_ms) const;
  // The RTP timestamp the last pull played out and when it was pulled; false before one played.
  bool GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const;

  // The missing packets still asked for, sent again now as one RTCP NACK (nothing when none is missing or
  // NACK is off). Returns how many were asked for.
  size_t SendNackList();
  // The jitter buffer's dynamic-quantile update; returns the quantile it now follows.
  double UpdateDynamicQuantile();
  // What the NACK list currently holds.
  std::vector<uint16_t> NackList() const;
  // The round trip the NACK retries wait for.
  void UpdateNackRtt(int64_t rtt_ms);
  // The repair counters since the previous call; the next window starts.
  RecoveryCounters TakeRecoveryCounters();
  // Delay of the packets of the last `window_ms` (2000 for the network reports) against their media time.
  NetworkJitterStats GetNetworkJitterStats(int64_t window_ms);
  // The output level in dB below full scale (0..127), and whether it has stayed low (at or below
  // `low_level_db`) for `low_level_duration_ms`.
  int GetOutputLevelDb() const;
  bool IsOutputLevelLow() const;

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
  // Feeds the played block to the receive activity statistic, logging each 10 s period (playout thread).
  void LogReceiveActivity();
  // The packet the decoded frame starting at RTP time `timestamp` came from, into pulled_.packets.
  void FindPulledPacketLocked(uint32_t timestamp);

  // NackSender: the NACK list's requests leave through the module (first requests count as asked for).
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override;
  // A packet waiting to be played, to tell which one a pulled frame came from.
  struct PacketRecord {
    uint32_t rtp_timestamp = 0;
    PulledPacket packet;
  };

  Clock* const clock_;
  const uint32_t remote_ssrc_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  std::unique_ptr<NetEq> neteq_;
  std::atomic<bool> playing_{false};
  ReceiveStreamObserver* const observer_;
  const std::function<void(const rtc::CopyOnWriteBuffer&)> on_producer_notice_;
  const std::function<void(const PulledFrame&)> on_pulled_frame_;
  const std::function<void(uint32_t)> on_received_packet_;
  std::unique_ptr<NackModule> nack_;
  // Audio thread only.
  PulledFrame pulled_;
  std::atomic<bool> first_packet_received_{false};
  const bool first_frame_milestones_;
  cricket::AudioFirstFrameReceivedCallback* const first_frame_observer_;
  bool first_milestone_packet_seen_ = false;  // under lock_
  // Audio thread only.
  bool first_frame_decoded_ = false;
  std::mutex sink_lock_;
  AudioSinkInterface* sink_ = nullptr;

  mutable std::mutex lock_;
  std::map<int, SdpAudioFormat> codecs_;
  std::optional<int> last_payload_type_;
  std::optional<int64_t> last_packet_time_ms_;
  std::optional<uint32_t> first_rtp_timestamp_;
  uint32_t last_rtp_timestamp_ = 0;
  std::optional<uint32_t> playout_timestamp_;
  int64_t playout_time_ms_ = 0;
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
  // The 10 s activity of the played stream, fed by the playout pulls while check_audio_data_enable is on.
  const bool check_audio_data_;
  AudioActivityStat recv_stat_{AudioActivityStat::Direction::kReceive};
  PushResampler<int16_t> resampler_;
  std::deque<PacketRecord> packet_records_;
  SequenceNumberUnwrapper unwrapper_;
  std::optional<int64_t> newest_sequence_number_;
  std::optional<int64_t> window_first_sequence_number_;
  RecoveryCounters recovery_;
  std::unique_ptr<NetworkJitterWindow> jitter_window_;
  const int low_level_db_;
  const int64_t low_level_duration_ms_;
  int64_t low_level_since_ms_ = -1;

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
