// One incoming audio stream of a call: the call routes its RTP here, the jitter buffer decodes it, and
// while it runs it is a source of the audio state's mixer.
#ifndef AUDIO_AUDIO_RECEIVE_STREAM_H_
#define AUDIO_AUDIO_RECEIVE_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/e2e_delay_info.h"
#include "api/rtp_media_feedback.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/audio_codecs/audio_format.h"
#include "api/call/audio_sink.h"
#include "api/call/transport.h"
#include "api/multi_stream_adaptive_sub.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "call/call.h"
#include "call/media_stream_observers.h"
#include "common_audio/audio_block_stat.h"
#include "media/base/first_frame_callback.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/e2e_delay_samples.h"
#include "modules/video_coding/network_jitter_stats.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/message_handler.h"

namespace rtc {
class PtpTimer;
class QoETrace;
class Thread;
}

namespace webrtc {

class AudioSendStream;
class AudioState;
class Clock;

namespace voe {
class ChannelReceive;
struct PulledFrame;
struct RecoveryCounters;
}

class AudioReceiveStream : public MasAudioReceiveStream,
                           public rtc::MessageHandler,
                           public Syncable,
                           public AVSyncAudioStream {
 public:
  struct Config {
    std::string ToString() const;

    struct Rtp {
      uint32_t remote_ssrc = 0;
      // Sender of our receiver reports.
      uint32_t local_ssrc = 0;
      bool transport_cc = false;
      // Missing packets are asked for with RTCP NACK (negotiated for the codec).
      bool nack_enabled = false;
      std::vector<RtpExtension> extensions;
      // Non-zero: audio FEC packets protecting the stream arrive on this SSRC.
      uint32_t remote_fec_ssrc = 0;
    } rtp;

    // Receiver reports leave through it; required, not owned.
    Transport* rtcp_send_transport = nullptr;
    // Payload type to format; at least one must have a decoder.
    std::map<int, SdpAudioFormat> decoder_map;
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;

    size_t jitter_buffer_max_packets = 200;
    bool jitter_buffer_fast_accelerate = false;
    int jitter_buffer_min_delay_ms = 0;
    int rtcp_report_interval_ms = 0;
    std::string sync_group;
    // Told the first packet, the first decoded frame and the sender's audio levels (not owned; may be null).
    ReceiveStreamObserver* observer = nullptr;
    // The clock shared with the media server, for its producer notices; null: the process-wide one.
    rtc::PtpTimer* ptp_timer = nullptr;
    // Told the first received packet (support_first_frame_callback; not owned; may be null).
    cricket::AudioFirstFrameReceivedCallback* first_frame_observer = nullptr;
  };

  struct Stats {
    uint32_t remote_ssrc = 0;
    int64_t payload_bytes_rcvd = 0;
    int64_t header_and_padding_bytes_rcvd = 0;
    uint32_t packets_rcvd = 0;
    int32_t packets_lost = 0;
    uint64_t packets_discarded = 0;
    std::string codec_name;
    std::optional<int> codec_payload_type;
    uint32_t jitter_ms = 0;
    uint32_t jitter_buffer_ms = 0;
    uint32_t jitter_buffer_preferred_ms = 0;
    uint32_t delay_estimate_ms = 0;
    int32_t audio_level = 0;  // 0..32767 of the output.
    double total_output_energy = 0.0;
    double total_output_duration = 0.0;
    uint64_t total_samples_received = 0;
    uint64_t concealed_samples = 0;
    uint64_t silent_concealed_samples = 0;
    uint64_t concealment_events = 0;
    double jitter_buffer_delay_seconds = 0.0;
    uint64_t jitter_buffer_emitted_count = 0;
    double jitter_buffer_target_delay_seconds = 0.0;
    uint64_t inserted_samples_for_deceleration = 0;
    uint64_t removed_samples_for_acceleration = 0;
    uint64_t fec_packets_received = 0;
    uint64_t fec_packets_discarded = 0;
    // Fractions (0..1) over the window since the previous call.
    float expand_rate = 0.0f;
    float speech_expand_rate = 0.0f;
    float secondary_decoded_rate = 0.0f;
    float secondary_discarded_rate = 0.0f;
    float accelerate_rate = 0.0f;
    float preemptive_expand_rate = 0.0f;
    int32_t decoding_calls_to_silence_generator = 0;
    int32_t decoding_calls_to_neteq = 0;
    int32_t decoding_normal = 0;
    int32_t decoding_plc = 0;
    int32_t decoding_codec_plc = 0;
    int32_t decoding_cng = 0;
    int32_t decoding_plc_cng = 0;
    int32_t decoding_muted_output = 0;
    int64_t capture_start_ntp_time_ms = -1;
    bool sender_report_received = false;
    std::optional<int64_t> last_packet_received_timestamp_ms;
    uint64_t jitter_buffer_flushes = 0;
    double relative_packet_arrival_delay_seconds = 0.0;
    int32_t interruption_count = 0;
    int32_t total_interruption_duration_ms = 0;
    int64_t rtt_ms = -1;
    // NACK packets sent about the stream; what the sender's reports said (unset before the first).
    uint32_t nack_packets_sent = 0;
    std::optional<RtcpSenderReportStats> sender_report;
    // The publishing peer its packets name (first CSRC); 0 before one did.
    uint32_t remote_peer_id = 0;
    // Received over the last second or so, headers included.
    uint32_t bitrate_bps = 0;
    // Whether the media server's latest notice said the stream's producer is there.
    bool is_register_produce = false;
    // Since the previous reporting call (`get_and_clear_legacy_stats`; 0 on other calls): the playout
    // delay the server's notices of an absent producer added, the played duration, how much of it stalled
    // (concealment longer than the block threshold) in how many stalls, one digit per 3 s of its stalled
    // tenths.
    uint32_t revised_ms = 0;
    uint32_t render_duration_ms = 0;
    uint32_t block_duration_ms = 0;
    uint16_t block_count = 0;
    std::string block_info;
    // Loss among the played packets (their sequence numbers), 0..1.
    float render_rtp_loss = 0.0f;
    // The reporting call's window: how losses were repaired (retransmission only: no FEC or RTX stream
    // here), late packets the jitter buffer refused, the end-to-end delay of the PTP-stamped packets played
    // (when fresh), the pulls' mean interval and duration, the once-a-second samples' averages and the
    // time from a played packet's arrival to its pull.
    FecRtxRecoverStats recover;
    std::string fec_type = "nofec";
    uint32_t total_drop_packet_with_out_order = 0;
    std::optional<E2EDelayInfo> e2e_delay;
    int64_t avg_audio_sample_interval_ms = 0;
    int64_t avg_get_audio_use_ms = 0;
    int jitter_avg_ms = 0;
    int rtt_avg_ms = 0;
    float loss_avg = 0.0f;
    int jitter_buffer_avg_ms = 0;
    int audio_level_avg_db = 0;
    int receive_to_pull_avg_ms = 0;
  };

  // Null (logged) when the configuration is unusable: no transport, remote SSRC 0 or taken in the call, no
  // decodable payload type.
  // `call`, `clock` and the transports must outlive the stream.
  static std::unique_ptr<AudioReceiveStream> Create(const Config& config,
                                                    const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                                    Call* call, Clock* clock);
  ~AudioReceiveStream() override;
  AudioReceiveStream(const AudioReceiveStream&) = delete;
  AudioReceiveStream& operator=(const AudioReceiveStream&) = delete;

  const Config& GetConfig() const { return config_; }
  // Starting joins the mixer and lets playout run, and starts the stream's periodic work on the calling
  // thread (an rtc::Thread; none without one); stopping leaves the mixer and ends that work.
  void Start();
  void Stop();
  bool IsRunning() const;

  // `get_and_clear_legacy_stats`: the window figures (rates) start a new window.
  Stats GetStats(bool get_and_clear_legacy_stats) const;
  // 0..10.
  bool SetGain(float gain);
  // The decoded audio of every playout pull, before the gain (not owned; null: none). Once this returns,
  // the sink it replaced is never called again.
  void SetSink(AudioSinkInterface* sink);
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms);
  // The send stream of the same endpoint; its reports give this stream's round trip. Null clears it.
  void AssociateSendStream(AudioSendStream* send_stream);

  // Every received packet of the stream with its first CSRC (the publishing peer; 0 without one), on the
  // delivery thread: the NACK time-out starts again.
  void OnRecvRtpCsrcs(uint32_t first_csrc);
  // The average end-to-end delay of the played PTP-stamped packets; none when the newest is more than
  // 3000 ms old. The samples stay.
  std::optional<E2EDelayInfo> GetE2EDelay() const;
  // The id the room gives the stream (its "netStats" reports name it).
  void SetStreamId(const std::string& stream_id);
  std::string stream_id() const;
  // The output level (dB below full scale, as a negative number) in the high word; the peer id in the low
  // word, 0 while nothing arrived for 5 s or, with enable_audio_low_level_detect, while the level is low.
  ZRTCAudioLevel GetAudioLevel() const;

  // Syncable: what the paired video stream's synchroniser reads, and the delay it sets (0..3000 ms).
  uint32_t id() const override { return config_.rtp.remote_ssrc; }
  std::optional<Info> GetInfo() const override;
  bool GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override;
  void SetMinimumPlayoutDelay(int delay_ms) override;
  // AVSyncAudioStream: the AV sync controller's view. The delay is set on the call's synchronisation thread
  // (at once when already there), waiting for it at most 3000 ms.
  Syncable* syncable() override { return this; }
  bool IsPeerIdFresh() const override;
  void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) override;

  // rtc::MessageHandler: the periodic work.
  void OnMessage(rtc::Message* msg) override;
  // At the time-out NACK's expiry: true when it is due now; false when it was re-posted or the stream stopped.
  bool NackTimeOutExpired();

  uint32_t remote_ssrc() const override { return config_.rtp.remote_ssrc; }
  AudioMixer::Source* source() const;
  voe::ChannelReceive* channel() const { return channel_receive_.get(); }

  // What the adaptive subscription reads (MasAudioReceiveStream). The round-trip samples and the decoder's
  // rates are taken at most once a second, when they are read; the samples go with each statistics report
  // (GetStats with `get_and_clear_legacy_stats`). The audio has no FEC or retransmission stream here, so the
  // received bitrate is the media SSRC's.
  bool IsReceiving() const override;
  uint32_t GetRecentReceivedBitrate(int window_ms, bool max) const override;
  // From stall records of its own (the statistics report keeps its own), started afresh with `reset`; without
  // the pull timing of the playout.
  float GetRecentBlockRatio(bool reset) override;
  RttSamples GetRttSamples() override;
  DecoderRates GetDecoderRates() override;

 private:
  AudioReceiveStream(const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state, Call* call,
                     Clock* clock);

  // The media server's notice about the stream's producer (reliable type 1): byte 0 non-zero while it is
  // there; without one, bytes 1..4 may carry when it went on the shared clock. Under the RTCP lock.
  void OnProducerNotice(const rtc::CopyOnWriteBuffer& payload);
  // The once-a-second round-trip sample and decoder rates, when a second has passed since the last.
  void SampleForMasLocked(int64_t now_ms);

  // Periodic work (messages on the thread that started the stream) and the figures of the pulls.
  enum : uint32_t {
    kMsgSample = 10,         // once a second: the samples of the averages
    kMsgTimeOutNack = 11,    // 40 ms after the latest packet: the NACK list again
    kMsgDynamicQuantile = 12,  // every 500 ms: the jitter buffer's quantile follows its underruns
    kMsgQualityReport = 13,  // once a second: the recent block ratio to the sender
    kMsgNetworkStats = 14,   // every 2 s: the "netStats" event
  };
  void OnPulledFrame(const voe::PulledFrame& frame);
  void Sample();
  void SendQualityReport(int64_t now_ms);
  void ReportNetworkStats(int64_t now_ms);
  // Whether a packet arrived within `ms`.
  bool ReceivedWithin(int64_t ms, int64_t now_ms) const;
  // The mean pull interval since the window began (0 without pulls). Under stats_lock_.
  int64_t MeanPullIntervalLocked(int64_t now_ms) const;
  std::string QoEText() const;
  // The reporting call's window figures into `stats` (recovery, pull timing, averages, end-to-end delay);
  // the next window starts. Under stats_lock_.
  void FillReportFieldsLocked(Stats* stats, const voe::RecoveryCounters& recovery, int64_t now_ms,
                              const std::string& network_text) const;

  const Config config_;
  rtc::PtpTimer* const ptp_timer_;
  const rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  Call* const call_;
  Clock* const clock_;
  // Taken by the producer notices (declared before the channel, which calls them) and the statistics call;
  // nothing else is taken under it.
  mutable std::mutex stats_lock_;
  bool publisher_registered_ = false;
  mutable AudioBlockStat block_stat_;
  // The adaptive subscription's stall records.
  AudioBlockStat mas_block_stat_;
  std::unique_ptr<voe::ChannelReceive> channel_receive_;
  Call::ReceiveStream* call_stream_ = nullptr;
  // The FEC SSRC's route to the channel.
  Call::ReceiveStream* fec_call_stream_ = nullptr;
  bool registered_with_process_thread_ = false;
  bool registered_with_mas_ = false;
  bool playing_ = false;

  // The adaptive subscription's samples.
  mutable std::mutex mas_lock_;
  int64_t last_mas_sample_ms_ = -1;
  mutable RttSamples rtt_samples_;
  DecoderRates decoder_rates_;
  NetEqLifetimeStatistics last_lifetime_;

  // Read from the tuning configuration at construction.
  const bool time_out_nack_;
  const bool dynamic_quantile_;
  const bool quality_feedback_;
  const bool report_network_stats_;
  const int64_t network_stats_interval_ms_;
  const int64_t sample_block_threshold_ms_;
  const bool low_level_detect_;
  // The thread the periodic work runs on while started (null otherwise); the delivery thread reads it and
  // posts under post_lock_, which Stop takes to clear it.
  std::atomic<rtc::Thread*> thread_{nullptr};
  std::mutex post_lock_;
  // Under post_lock_: the time-out NACK is posted once and, when packets came meanwhile, re-posted at its
  // expiry for what is left (a post per packet would search the thread's queue on every packet).
  bool nack_armed_ = false;
  int64_t nack_due_ms_ = 0;  // engine clock
  std::string stream_id_;  // under stats_lock_
  // Under stats_lock_: the pulls since the last reporting call, the time from arrival to pull, the
  // end-to-end records, the once-a-second samples.
  mutable int64_t first_pull_ms_ = -1;
  mutable int64_t pull_count_ = 0;
  mutable int64_t pull_time_ms_ = 0;
  mutable int64_t receive_to_pull_sum_ms_ = 0;
  mutable int64_t receive_to_pull_count_ = 0;
  // When the recovery bitrates were last taken (-1: never).
  mutable int64_t last_recover_window_ms_ = -1;
  mutable E2EDelaySamples e2e_samples_;
  std::optional<uint16_t> last_e2e_sequence_number_;
  struct Average {
    double sum = 0;
    int64_t count = 0;
    void Add(double v) { sum += v, ++count; }
    double Take() {
      const double mean = count ? sum / count : 0.0;
      sum = 0, count = 0;
      return mean;
    }
  };
  mutable Average jitter_buffer_avg_, audio_level_avg_, loss_avg_, rtt_avg_, jitter_avg_;
  // Worker thread only: the "netStats" state.
  NetworkJitterStats worst_jitter_;
  int64_t last_network_report_ms_ = 0;
  Average network_rtt_;
  int32_t max_half_rtt_ms_ = 0;
  // The last network statistics text of a reporting call (the trace reads it; asking NetEq would take its
  // window from the reporting call).
  mutable std::string last_network_text_;  // under stats_lock_
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
  // AV sync: the peer the packets named last and when a packet named one (-1: never).
  std::atomic<uint32_t> sync_peer_id_{0};
  std::atomic<int64_t> last_csrc_time_ms_{-1};
  bool registered_with_av_sync_ = false;
  // A delay posted to the synchronisation thread reaches the stream only while it lives.
  struct SyncGuard {
    std::mutex lock;
    AudioReceiveStream* stream = nullptr;
  };
  const std::shared_ptr<SyncGuard> sync_guard_ = std::make_shared<SyncGuard>();
};

}  // namespace webrtc

#endif  // AUDIO_AUDIO_RECEIVE_STREAM_H_
