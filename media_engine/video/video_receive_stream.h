// One video receive stream on a call: RTP (and RTX restored to media) → RtpVideoStreamReceiver → frame
// buffer → decoder → render queue (with prerender smoothing) → render sink. Runs as a module on the call's
// process thread: each Process() decodes the frames that are due and lets the receiver send its NACKs. A frame the decoder refuses, or a stream
// that stops producing decodable frames, asks the sender for a key frame and waits for one.
#ifndef VIDEO_VIDEO_RECEIVE_STREAM_H_
#define VIDEO_VIDEO_RECEIVE_STREAM_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/e2e_delay_info.h"
#include "api/multi_stream_adaptive_sub.h"
#include "api/rtp_parameters.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_decoder.h"
#include "api/frame_transformer_interface.h"
#include "call/call.h"
#include "media/base/first_frame_callback.h"
#include "call/media_stream_observers.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/include/module.h"
#include "modules/rtp_rtcp/source/e2e_delay_samples.h"
#include "modules/rtp_rtcp/source/recent_bitrate_history.h"
#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/network_jitter_stats.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "modules/rtp_rtcp/include/fec_rtx_recover_stats.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/mutex.h"

namespace rtc {
class PtpTimer;
class QoETrace;
}  // namespace rtc

namespace webrtc {

class Clock;
class FecReceiveStream;
class IncomingVideoStream;
class VideoRenderBlockStat;
class H264BitstreamParser;
class RQfecReceiveStream;
class RSfecReceiveStream;
class ReceiveStatistics;
class RtpRtcp;
class RtcpUserModule;
class RtpRtcpFeedbackSender;
class RtpStreamsSynchronizer;
class RtpVideoStreamReceiver;
class Transport;
class VCMJitterEstimator;
class VCMTiming;
class VideoDecoderFactory;
class ProcessThread;
namespace video_coding {
class FrameBuffer;
}  // namespace video_coding

class VideoReceiveStream : public Module,
                           public RtpPacketSinkInterface,
                           public RtcpPacketSinkInterface,
                           public DecodedImageCallback,
                           public video_coding::OnCompleteFrameCallback,
                           public RtcpUserRequestAckObserver,
                           public MasVideoReceiveStream,
                           public Syncable,
                           public AVSyncVideoStream {
 public:
  struct Decoder {
    int payload_type = 96;
    SdpVideoFormat format{"VP8"};
  };
  struct Config {
    struct Rtp {
      uint32_t remote_ssrc = 0;
      uint32_t local_ssrc = 0;
      // 0: no retransmission stream. Retransmissions of a media payload type arrive with `rtx_payload_types`'s
      // key and are restored to its value.
      uint32_t rtx_ssrc = 0;
      std::map<int, int> rtx_payload_types;
      bool nack_enabled = true;
      // The bandwidth feedback the sender takes: transport-wide feedback, else REMB (abs-send-time).
      bool transport_cc = false;
      bool remb = false;
      // Receiver reference times (RTCP XR) negotiated ("rrtr"): the stream measures its round trip by them.
      bool rtcp_xr_rrtr = false;
      std::vector<RtpExtension> extensions;
    } rtp;
    std::vector<Decoder> decoders;
    // Not owned. RTCP (reports, NACK, PLI) leaves through it; required.
    Transport* rtcp_send_transport = nullptr;
    VideoDecoderFactory* decoder_factory = nullptr;
    // Decoded frames go here (not owned; may be null).
    rtc::VideoSinkInterface<VideoFrame>* renderer = nullptr;
    // Decoded frames pass a render queue on a thread of their own before the renderer: the smart one when
    // the call's render cache budget gave the stream a cache size, else the one that releases frames by
    // their render time. Off: the renderer gets each frame on the decoding thread as it is decoded.
    bool enable_prerenderer_smoothing = true;
    // How long before its render time a frame is handed to the renderer (the timing and the render queue).
    int render_delay_ms = 10;
    // Register with the call's process thread (tests driving Process() themselves turn it off).
    bool use_call_process_thread = true;
    // Told the first packet, the first decoded frame and the SEI messages of H.264 frames (not owned; may be
    // null).
    ReceiveStreamObserver* observer = nullptr;
    // The sender's clock for end-to-end delays (not owned); null: the process-wide one.
    rtc::PtpTimer* ptp_timer = nullptr;
    // Whether the AV sync controller may pair the stream with its peer's audio.
    bool is_need_sync = false;
    // Told the first-frame milestones of the stream while it runs (support_first_frame_callback; not owned;
    // may be null; no longer told once the stream stops).
    cricket::VideoFirstFrameReceivedCallback* first_frame_observer = nullptr;
  };

  // Told once, with true, when the stream's first picture reaches its renderer.
  class FirstRenderNotifier {
   public:
    virtual ~FirstRenderNotifier() = default;
    virtual void OnFirstRender(bool rendered) = 0;
  };

  struct Stats {
    int width = 0;
    int height = 0;
    uint64_t frames_assembled = 0;
    uint64_t frames_decoded = 0;
    uint64_t key_frames_decoded = 0;
    uint64_t frames_rendered = 0;
    uint64_t decode_errors = 0;
    uint64_t frames_dropped = 0;
    uint64_t packets_received = 0;
    uint64_t packets_lost = 0;
    uint64_t rtx_packets_received = 0;
    uint64_t nack_requests_sent = 0;
    uint64_t key_frame_requests_sent = 0;
    // The playout timing: current and target delay, the minimum playout delay applied, the render delay.
    int current_delay_ms = 0;
    int target_delay_ms = 0;
    int min_playout_delay_ms = 0;
    int render_delay_ms = 0;
    // The media SSRC's packets (`packets_received` also counts the retransmission stream's padding-only
    // packets, which restore nothing, as the sender counts them in the stream's own): payload bytes, header
    // and padding bytes, jitter (ms: the largest 95th percentile of the network windows since the previous
    // call, 0 without one), the loss fraction of the last report interval (0..1),
    // when the last one came (ms since the epoch).
    uint64_t payload_bytes_received = 0;
    uint64_t header_and_padding_bytes_received = 0;
    double jitter_ms = 0;
    float fraction_lost = 0;
    std::optional<int64_t> last_packet_received_timestamp_ms;
    // RTCP feedback packets sent about the stream.
    uint32_t nack_packets_sent = 0;
    uint32_t pli_packets_sent = 0;
    uint32_t fir_packets_sent = 0;
    uint64_t total_decode_time_ms = 0;
    // Frames per second over the last second.
    int framerate_decoded = 0;
    int framerate_rendered = 0;
    // What the sender's reports said; unset before the first.
    std::optional<RtcpSenderReportStats> sender_report;
    // The payload type of the last media packet; unset before the first.
    std::optional<int> payload_type;
    // The decoder that took the last frame ("FFmpeg (fallback from ...)" once a hardware one refused).
    std::string decoder_implementation;
    // The publishing peer its packets name (first CSRC); 0 before one did.
    uint32_t remote_peer_id = 0;
    // The media SSRC's packets over the last second or so, headers included.
    uint32_t bitrate_bps = 0;
    // The FEC stream's (the RQ-FEC one when both are set; 0 with none) and the RTX packets' bitrates over
    // the same second, and their share of the media bitrate: min((FEC + RTX) / media, 6), 6 without media.
    uint32_t fec_bitrate_bps = 0;
    uint32_t rtx_bitrate_bps = 0;
    float fec_rtx_redundancy_ratio = 0;
    // Each FEC receive stream's own bitrate over that second; unset without that stream.
    std::optional<uint32_t> rsfec_bitrate_bps;
    std::optional<uint32_t> rqfec_bitrate_bps;
    // The average end-to-end delay of the PTP-stamped frames decoded since the previous statistics call, while
    // the newest is under 3 s old; taking it starts a new average.
    std::optional<E2EDelayInfo> e2e_delay;
    // Rendering stalls since the previous report: those over 600 ms (the adaptive subscription's figures)
    // and those over video_block_report_threshold (`block_report_threshold_ms`; all 0 while that key is 0).
    // Only GetStats(true) takes them and starts new collections.
    uint32_t block_duration_ms = 0;
    uint32_t render_duration_ms = 0;
    uint16_t block_count = 0;
    uint32_t block_duration_ex_ms = 0;
    uint32_t render_duration_ex_ms = 0;
    uint16_t block_count_ex = 0;
    int64_t block_report_threshold_ms = 0;
    // The mean time from the first packet of a frame to its rendering since the previous report.
    int receive_to_render_ms = 0;
    // The adaptive subscription's state of the stream (GetMasState).
    int mas_state = 0;
    // How losses were repaired since the previous report (the report only; the consumer's pause and resume
    // start it anew), with the media, RTX, FEC and total bitrates; the redundancy ratios are the channel's.
    FecRtxRecoverStats recover;
    // The media SSRC's once-a-second samples since the previous statistics call: the mean loss of the
    // report interval (percent, as the audio streams give it) and the mean interarrival jitter (ms).
    float loss_avg = 0;
    int jitter_avg_ms = 0;
    // The round trip the call's RTCP measures for the stream: the latest average and maximum (0: none yet).
    int64_t rtt_ms = 0;
    int64_t max_rtt_ms = 0;
    // The render queue's figures since the previous GetStats (0 without a queue; the snapshot leaves them
    // 0, as reading them starts a new period): frames rendered per second, the mean time a frame waited in
    // the cache, and the frames it dropped.
    int32_t smooth_render_fps = 0;
    int32_t smooth_render_cost_ms = 0;
    int32_t smooth_render_drop_frames = 0;

    // One line of label-value pairs, for the QoE trace and the channel's "[QOE]" lines.
    std::string ToString() const;
  };

  // Null (logged) when the configuration is unusable: no transport, factory or decoder, SSRC 0, or the
  // call refuses the SSRC. `call` and `clock` are not owned and must outlive the stream.
  static std::unique_ptr<VideoReceiveStream> Create(Call* call, Clock* clock, const Config& config);
  ~VideoReceiveStream() override;
  VideoReceiveStream(const VideoReceiveStream&) = delete;
  VideoReceiveStream& operator=(const VideoReceiveStream&) = delete;

  void Start();
  void Stop();

  // `is_report`: the periodic report's call, which takes the interval figures (block statistics,
  // receive-to-render delay) and starts new ones. Every call takes the end-to-end average (when fresh), the
  // largest network jitter and the once-a-second averages.
  Stats GetStats(bool is_report = false) const;
  // The same figures, taking nothing: what the QoE trace reads.
  Stats GetStatsSnapshot() const;
  // The same average without starting a new one.
  std::optional<E2EDelayInfo> GetE2EDelay() const;
  // The room's id of the stream: the first item of its "netStats" events.
  void SetStreamId(const std::string& stream_id);
  // Asks the sender for a key frame (the application wants one: a new view, say).
  void GenerateKeyFrame();
  // The transport can carry the stream's feedback from now on (its DTLS-SRTP came up). A started stream still
  // waiting for a key frame asks for one at once rather than when its wait for one runs out, which would
  // otherwise be the first request to leave. Any thread.
  void OnTransportReady();
  // Replaces (and destroys) the previous notifier; null removes it. One installed after the first picture
  // is told nothing.
  void SetFirstRenderNotifier(std::unique_ptr<FirstRenderNotifier> notifier);

  // Every assembled frame goes through `transformer` before it is decoded (null: none). The stream
  // registers its sink callback for its remote SSRC.
  void SetDepacketizerToDecoderFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer);

  // Module: decoding of due frames, NACK and stall handling.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // RtpPacketSinkInterface: media and RTX packets from the call.
  void OnRtpPacket(const RtpPacketReceived& packet) override;

  // Asks the media server to forward `layer` of the stream; repeated until it acknowledges (RtcpUserModule).
  void ChangeLayer(int layer);
  // The cache size the call's render cache budget gave the stream (0: none).
  int64_t max_cached_frames() const { return max_cached_frames_; }

  // The consumer paused (true) or resumed: rendering gaps meanwhile are no blocks. Nothing goes to the
  // sender, and the stream keeps receiving.
  void ConsumerPauseOrResume(bool pause);
  // The media server acknowledged a user request; handed on to the RTCP user module.
  void OnRtcpUserRequestAck(uint32_t ssrc, uint16_t sequence, uint16_t ack_sequence) override;
  RtcpUserModule* rtcp_user_module() { return rtcp_user_module_.get(); }
  // RtcpPacketSinkInterface.
  void OnRtcpPacket(rtc::ArrayView<const uint8_t> packet) override;
  // DecodedImageCallback.
  int32_t Decoded(VideoFrame& decoded_image) override;
  // video_coding::OnCompleteFrameCallback: assembled frames from the receiver.
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override;

  RtpRtcp* rtp_rtcp() { return rtp_rtcp_.get(); }
  // The FEC receive streams see the media packets after the receiver (not owned; removed before they go).
  void AddSecondarySink(RtpPacketSinkInterface* sink);
  void RemoveSecondarySink(const RtpPacketSinkInterface* sink);
  // The FEC receive streams of this stream, for its statistics (null clears; not owned, cleared before they
  // go).
  void SetRSfecReceiveStream(const RSfecReceiveStream* stream);
  void SetRQfecReceiveStream(const RQfecReceiveStream* stream);

  // What the adaptive subscription reads (MasVideoReceiveStream). The FEC bitrate is the RQ-FEC stream's when
  // both are set, always its largest second; the media statistician also counts the packets restored from
  // retransmissions, which are taken off it.
  uint32_t remote_ssrc() const override { return config_.rtp.remote_ssrc; }
  uint32_t GetRecentReceivedBitrate(int window_ms, float* red_ratio, bool max) const override;
  // The blocked share of rendering, from block statistics with a 600 ms threshold.
  std::optional<float> GetRecentBlockRatio(bool reset) override;
  // The average round trip of the stream's module; 0 while it has none.
  int64_t GetRtt() const override;
  // The stream carries screen content (once set, for good): screen thresholds for the quality block
  // statistics, the screen congestion-burst switch for the frame buffer, no smooth playout.
  void SetIsScreen();
  // A floor under the playout delay the application asks for: 0..3000 ms, false (nothing kept) otherwise.
  // The timing takes the larger of it and AV sync's minimum, except in extreme-speed mode
  // (video_receive_extreme_speed), where no playout delay is ever applied and the render delay is 0.
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms);
  int GetBaseMinimumPlayoutDelayMs() const;

  // Syncable: what the synchroniser reads of the video (nothing plays out by RTP timestamp here) and the
  // minimum playout delay it sets.
  uint32_t id() const override { return config_.rtp.remote_ssrc; }
  std::optional<Info> GetInfo() const override;
  bool GetPlayoutRtpTimestamp(uint32_t* /*rtp_timestamp*/, int64_t* /*time_ms*/) const override { return false; }
  void SetMinimumPlayoutDelay(int delay_ms) override;
  // AVSyncVideoStream: the AV sync controller's view.
  bool is_need_sync() const override { return config_.is_need_sync; }
  bool IsPeerIdFresh() const override;
  void SetSync(Syncable* audio) override;
  bool GetAVSyncStats(AVSyncStatsInfo* info) override;

  // Periodic work while started: the recent block ratio to the sender (enable_recent_video_quality_feedback),
  // and the "netStats" event (enable_video_report_network_stats), at most every
  // video_report_network_stats_interval_ms (kept within 2..10 s).
  static constexpr int64_t kQualityFeedbackIntervalMs = 1000;
  // How often the media SSRC's loss and jitter are sampled for the statistics' averages.
  static constexpr int64_t kSampleIntervalMs = 1000;
  static constexpr int64_t kNetworkStatsIntervalMs = 2000;

  // Longest wait between decode attempts. How long without a decodable frame before a key frame is asked
  // for: max_wait_for_keyframe_ms while one is needed, else max_wait_for_frame_ms; a camera stream with
  // enable_vcm_smooth_render_time waits vcm_max_wait_for_frame_ms either way.
  static constexpr int64_t kMaxWaitMs = 10;
  static constexpr int kMaxBaseMinimumPlayoutDelayMs = 3000;

 private:
  class RtxSink;
  class RenderSink;
  class FeedbackCounter;
  class TransformedFrameSink;
  // Passes the milestones on to the configured observer until the stream stops.
  class FirstFrameForwarder : public cricket::VideoFirstFrameReceivedCallback {
   public:
    explicit FirstFrameForwarder(cricket::VideoFirstFrameReceivedCallback* target) : target_(target) {}
    void Detach() {
      MutexLock lock(&mutex_);
      target_ = nullptr;
    }
    void OnVideoFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override {
      MutexLock lock(&mutex_);
      if (target_) target_->OnVideoFirstPacketReceived(source, ssrc, abs_tm);
    }
    void OnVideoFirstKeyPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override {
      MutexLock lock(&mutex_);
      if (target_) target_->OnVideoFirstKeyPacketReceived(source, ssrc, abs_tm);
    }
    void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override {
      MutexLock lock(&mutex_);
      if (target_) target_->OnVideoFirstKeyFrameComplete(source, ssrc, abs_tm);
    }
    void OnVideoFirstFramePreDecode(void* source, int64_t abs_tm) override {
      MutexLock lock(&mutex_);
      if (target_) target_->OnVideoFirstFramePreDecode(source, abs_tm);
    }
    void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override {
      MutexLock lock(&mutex_);
      if (target_) target_->OnVideoFirstFrameDecoded(source, abs_tm);
    }

   private:
    Mutex mutex_;
    cricket::VideoFirstFrameReceivedCallback* target_;
  };
  VideoReceiveStream(Call* call, Clock* clock, const Config& config, int64_t max_cached_frames);
  bool Init();
  void DecodeDueFrames();
  bool DecodeFrame(std::unique_ptr<video_coding::EncodedFrame> frame);
  void RequestKeyFrame();
  // How long without a decodable frame before a key frame is asked for.
  int64_t FrameWaitMs() const;
  // The timing's minimum playout delay from the base and AV sync minimums (playout_delay_mutex_ held).
  void ApplyPlayoutDelaysLocked();
  void OnRtxPacket(const RtpPacketReceived& packet);
  // A decoded frame reaching the renderer: from the render queue's thread, or straight from Decoded.
  void RenderFrame(const VideoFrame& frame);
  // The render queue and its block statistics while started with prerender smoothing (Start makes them, Stop
  // releases them).
  void StartRenderQueue();
  void StopRenderQueue();
  // An assembled frame (back from the transformer, if any) into the frame buffer.
  void InsertFrame(std::unique_ptr<video_coding::EncodedFrame> frame);
  // The periodic work that is due (from Process()).
  void RunPeriodicWork();
  // The figures of GetStats; with `take` false nothing is taken or reset, whatever `is_report` says.
  Stats CollectStats(bool is_report, bool take) const;
  // The once-a-second loss and jitter sample of the media SSRC.
  void SampleLossAndJitter();
  void SendQualityFeedback();
  // The items of a "netStats" event when one is due, else none.
  std::optional<std::vector<std::string>> TakeNetworkStats(int64_t now_ms);
  // The end-to-end record of a decoded PTP-stamped frame.
  void AddE2ESample(const video_coding::EncodedFrame& frame, int64_t decode_start_ms);
  // The message of an assembled H.264 frame, to the observer: read as the frame reaches the frame buffer, so
  // a frame that is never decoded (dropped while a key frame is awaited, or come after a later one was
  // decoded) still hands its message on.
  void ReadSei(const video_coding::EncodedFrame& frame);

  Call* const call_;
  Clock* const clock_;
  const Config config_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  std::unique_ptr<RtpRtcpFeedbackSender> feedback_sender_;
  std::unique_ptr<FeedbackCounter> feedback_counter_;
  std::unique_ptr<VCMTiming> timing_;
  std::unique_ptr<VCMJitterEstimator> jitter_estimator_;
  std::unique_ptr<video_coding::FrameBuffer> frame_buffer_;
  std::unique_ptr<RtpVideoStreamReceiver> rtp_receiver_;
  // Built right after the receiver that writes its packets; on the call's process thread.
  std::unique_ptr<RtcpUserModule> rtcp_user_module_;
  // On the call's synchronisation thread; shared with a delay reset posted there as the stream goes.
  std::shared_ptr<RtpStreamsSynchronizer> rtp_stream_sync_;
  ProcessThread* sync_thread_ = nullptr;
  bool registered_with_av_sync_ = false;
  // The latest media packet (its RTP timestamp and arrival) and when a packet last named its peer (-1: never).
  mutable Mutex latest_packet_mutex_;
  std::optional<std::pair<uint32_t, int64_t>> latest_packet_;
  std::atomic<int64_t> last_csrc_time_ms_{-1};
  std::unique_ptr<RtxSink> rtx_sink_;
  std::vector<Call::ReceiveStream*> call_streams_;
  bool registered_with_process_thread_ = false;

  // Decoder state: used from Process() only, guarded for Stop and GetStats.
  mutable Mutex decode_mutex_;
  std::map<int, std::unique_ptr<VideoDecoder>> decoders_;
  std::map<int, bool> decoder_initialized_;
  bool started_ = false;
  bool keyframe_required_ = true;
  int64_t last_decoded_ms_ = -1;
  int64_t last_keyframe_request_ms_ = -1;
  std::string decoder_implementation_;
  // Counters the decoder's callback updates (it runs inside Decode, with `decode_mutex_` held).
  mutable Mutex stats_mutex_;
  Stats stats_;
  // Under stats_mutex_.
  RateStatistics decode_rate_{1000, 1000.0f};
  RateStatistics render_rate_{1000, 1000.0f};
  RateStatistics rtx_rate_{1000, 8000.0f};  // bits per second
  RecentBitrateHistory rtx_recent_;
  const FecReceiveStream* rsfec_stream_ = nullptr;
  const FecReceiveStream* rqfec_stream_ = nullptr;
  std::atomic<uint64_t> rtx_packets_{0};
  // Padding-only packets of the retransmission stream (the sender's probes), and their header and padding bytes.
  std::atomic<uint64_t> rtx_padding_packets_{0};
  std::atomic<uint64_t> rtx_padding_bytes_{0};
  std::atomic<uint64_t> frames_assembled_{0};
  std::atomic<bool> first_packet_received_{false};
  std::atomic<int> last_payload_type_{-1};
  std::atomic<uint32_t> remote_peer_id_{0};
  std::unique_ptr<VideoRenderBlockStat> quality_block_stat_;
  // With a non-zero video_block_report_threshold only.
  std::unique_ptr<VideoRenderBlockStat> report_block_stat_;
  // Under stats_mutex_: the once-a-second samples since the last statistics call, and the latest round trip.
  struct Average {
    double sum = 0;
    int64_t count = 0;
    void Add(double v) { sum += v, ++count; }
    double Mean() const { return count ? sum / count : 0.0; }
  };
  mutable Average loss_avg_;
  mutable Average jitter_avg_;
  int64_t rtt_avg_ms_ = 0;
  int64_t rtt_max_ms_ = 0;
  // Under stats_mutex_.
  mutable int64_t receive_to_render_sum_ms_ = 0;
  mutable uint64_t receive_to_render_count_ = 0;
  bool registered_with_mas_ = false;
  // From the call's render cache budget, given back when the stream goes.
  const int64_t max_cached_frames_;
  std::unique_ptr<RenderSink> render_sink_;
  // The render queue and the render-queue block statistics (shared with it); the consumer's pause and the
  // screen mark, kept for a queue made later.
  mutable Mutex render_mutex_;
  std::unique_ptr<IncomingVideoStream> incoming_video_stream_;
  std::shared_ptr<VideoRenderBlockStat> render_queue_block_stat_;
  bool consumer_paused_ = false;
  // The render queue orders frames by id: one per decoded frame, in decoding order.
  std::atomic<uint16_t> next_frame_id_{0};
  // Decoder side (decode_mutex_).
  std::atomic<bool> first_frame_decoded_{false};
  // The SEI side (sei_mutex_): frames come from the RTP receiver or from a transformer's thread.
  Mutex sei_mutex_;
  std::unique_ptr<H264BitstreamParser> sei_reader_;
  // Appends the assembled frame to the stream's enciphered frame dump, while dump_h264_stream (read at
  // construction) and the local media dump setting both allow it.
  void DumpFrame(const video_coding::EncodedFrame& frame);
  void CloseFrameDump();

  // Tuning read at construction.
  const bool extreme_speed_;
  const int64_t max_wait_for_keyframe_ms_;
  const int64_t max_wait_for_frame_ms_;
  const bool smooth_render_wait_;
  const int64_t vcm_max_wait_for_frame_ms_;
  const bool jitter_quantile_adaption_;
  mutable Mutex playout_delay_mutex_;
  int base_min_playout_delay_ms_ = 0;
  int syncable_min_playout_delay_ms_ = 0;
  const bool first_frame_milestones_;
  FirstFrameForwarder first_frame_forwarder_;
  // Decoder side (decode_mutex_).
  bool first_frame_pre_decode_reported_ = false;
  std::atomic<bool> first_frame_render_reported_{false};
  Mutex first_render_mutex_;
  std::unique_ptr<FirstRenderNotifier> first_render_notifier_;
  bool first_render_told_ = false;
  const bool dump_frames_;
  const bool quality_feedback_enabled_;
  const bool network_stats_enabled_;
  const int64_t network_stats_interval_ms_;
  // Periodic work (decode_mutex_): when each is next due, the worst window since the last "netStats" event
  // (by its jitter100) and the largest half round trip.
  int64_t next_quality_feedback_ms_ = 0;
  int64_t next_sample_ms_ = 0;
  int64_t next_network_stats_ms_ = 0;
  int64_t last_network_stats_report_ms_ = 0;
  NetworkJitterStats worst_network_stats_;
  int32_t max_half_rtt_ms_ = 0;
  // Under stats_mutex_.
  std::string stream_id_;
  Mutex dump_mutex_;
  std::unique_ptr<PcmDumpWriter> frame_dump_;
  std::string frame_dump_path_;
  // Bytes short of a whole cipher block, written with the next frame or at the close.
  std::vector<uint8_t> frame_dump_pending_;
  // The frames handed to the decoder and not decoded yet, oldest first, by RTP time stamp: a hardware decoder
  // hands its pictures out later, on its own thread.
  struct DecodingFrame {
    uint32_t rtp_timestamp = 0;
    int64_t render_time_ms = 0;
    RtpPacketInfos packet_infos;
  };
  DecodingFrame TakeDecodingFrame(uint32_t rtp_timestamp);
  Mutex decoding_mutex_;
  std::deque<DecodingFrame> decoding_frames_;
  rtc::PtpTimer* const ptp_timer_;
  // Under stats_mutex_; GetStats takes them.
  mutable E2EDelaySamples e2e_samples_;
  Mutex transformer_mutex_;
  rtc::scoped_refptr<FrameTransformerInterface> transformer_;
  const rtc::scoped_refptr<TransformedFrameSink> transformed_frame_sink_;
  // "VideoReceive Stats:" and a snapshot every 3 s while enable_debug_qoe_trace is on; on the constructing
  // thread. Made last, gone first.
  std::unique_ptr<rtc::QoETrace> qoe_trace_;
};

}  // namespace webrtc

#endif  // VIDEO_VIDEO_RECEIVE_STREAM_H_
