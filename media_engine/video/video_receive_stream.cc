/*
 * Receives one remote video stream, from RTP packet to rendered picture. Media packets and packets
 * restored from RTX go to rtp_receiver_, which hands complete frames to OnCompleteFrame; these
 * pass an optional transformer and enter frame_buffer_. Process, called repeatedly, takes the due
 * frames, decodes them under decode_mutex_ and runs the timed reports. Pictures come back through
 * Decoded and reach RenderFrame either directly or by way of the render queue. Create builds and
 * registers the stream, Start must come before anything is decoded, and the destructor undoes the
 * registrations and calls Stop itself. Locks are taken as decode_mutex_ first, then render_mutex_
 * or stats_mutex_, never the other way round.
 */
#include "video/video_receive_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "api/video_codecs/video_decoder_factory.h"
#include "call/fec_receive_stream.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/incoming_video_stream.h"
#include "common_video/video_render_block_stat.h"
#include "modules/congestion_controller/receive_side_send_side_bwe.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_user_module.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/timing.h"
#include "rtc_base/event.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"
#include "system_wrappers/include/clock.h"
#include "video/rtp_streams_synchronizer.h"
#include "video/rtp_video_stream_receiver.h"

namespace webrtc {
namespace {
// Rendering gaps longer than this count as blocks for the adaptive subscription.
constexpr int64_t kQualityBlockThresholdMs = 600;
// Span of packet history that TakeNetworkStats asks the receiver for. It is independent of how
// often a report goes out, so one report can cover several windows and keeps the worst of them.
constexpr int64_t kNetworkStatsWindowMs = 2000;

// The worst-window record after a report: every figure 0.
NetworkJitterStats ZeroNetworkStats() {
  // TakeNetworkStats replaces the record only when a window's jitter100 is strictly larger, so
  // starting at 0 lets the first window with any jitter win.
  NetworkJitterStats stats;
  stats.jitter100 = stats.jitter95 = stats.jitter90 = 0;
  return stats;
}
}  // namespace

// Retransmissions arrive on their own SSRC with the original sequence number in front of the payload
// (RFC 4588); restored, they go to the receiver like the media packet they replace.
class VideoReceiveStream::RtxSink : public RtpPacketSinkInterface {
 public:
  explicit RtxSink(VideoReceiveStream* stream) : stream_(stream) {}
  // The stream is itself the sink of its media SSRC, so the RTX SSRC needs this second object to
  // lead to a different method.
  void OnRtpPacket(const RtpPacketReceived& packet) override { stream_->OnRtxPacket(packet); }

 private:
  VideoReceiveStream* const stream_;
};

// Where the render queue releases frames.
class VideoReceiveStream::RenderSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  explicit RenderSink(VideoReceiveStream* stream) : stream_(stream) {}
  // Only pictures that waited in incoming_video_stream_ come this way; for the others Decoded
  // calls RenderFrame itself.
  void OnFrame(const VideoFrame& frame) override { stream_->RenderFrame(frame); }

 private:
  VideoReceiveStream* const stream_;
};

// Counts the NACKs and key-frame requests the receiver sends through the module. No NACK leaves while the
// adaptive subscription has unsubscribed the stream: its packets are not forwarded then.
class VideoReceiveStream::FeedbackCounter : public NackSender, public KeyFrameRequestSender {
 public:
  FeedbackCounter(RtpRtcpFeedbackSender* sender, const MasVideoReceiveStream* stream)
      : sender_(sender), stream_(stream) {}
  void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) override {
    // A suppressed NACK is not counted either, so nacks() tells what was handed to the sender.
    // Key-frame requests below have no such gate and go out while unsubscribed too.
    if (stream_->mas_unsubscribed()) return;
    // Counts sequence numbers, not messages: one call that lists 3 missing packets adds 3.
    nacks_ += sequence_numbers.size();
    sender_->SendNack(sequence_numbers, buffering_allowed);
  }
  void RequestKeyFrame() override {
    ++key_frame_requests_;
    sender_->RequestKeyFrame();
  }
  uint64_t nacks() const { return nacks_.load(); }
  uint64_t key_frame_requests() const { return key_frame_requests_.load(); }

 private:
  RtpRtcpFeedbackSender* const sender_;
  const MasVideoReceiveStream* const stream_;
  // Atomic because CollectStats reads both counters without a lock while the receiver may be
  // adding to them.
  std::atomic<uint64_t> nacks_{0};
  std::atomic<uint64_t> key_frame_requests_{0};
};

// Where the transformer returns frames; detached when the stream goes (a frame coming back meanwhile
// finishes first, later ones are dropped).
class VideoReceiveStream::TransformedFrameSink : public rtc::RefCountedObject<TransformedFrameCallback> {
 public:
  explicit TransformedFrameSink(VideoReceiveStream* stream) : stream_(stream) {}
  void OnTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override {
    MutexLock lock(&mutex_);
    // Goes to InsertFrame rather than OnCompleteFrame, or the frame would be counted twice and
    // sent to the transformer again.
    if (stream_ && frame) stream_->InsertFrame(std::move(frame));
  }
  // Takes the lock that OnTransformedFrame holds during the insertion, so once this returns no
  // call is still inside the stream. The transformer may keep its reference to the sink for
  // longer; it then reaches a null stream_.
  void Detach() {
    MutexLock lock(&mutex_);
    stream_ = nullptr;
  }

 private:
  Mutex mutex_;
  VideoReceiveStream* stream_;
};

// Returns null for an unusable configuration or when Init fails. In the second case the destructor
// of the half-built stream runs, which is why registered_with_mas_, registered_with_av_sync_ and
// sync_thread_ are set only next to their registrations: the destructor undoes just those that
// were made.
std::unique_ptr<VideoReceiveStream> VideoReceiveStream::Create(Call* call, Clock* clock, const Config& config) {
  bool decoders_usable = !config.decoders.empty();
  for (const Decoder& decoder : config.decoders) {
    // Payload types are 7 bits wide in RTP, hence 0 to 127. Checking CodecTypeOf here is what
    // allows Init to dereference its result without a test.
    decoders_usable &= decoder.payload_type >= 0 && decoder.payload_type <= 127 && CodecTypeOf(decoder.format);
  }
  // An RTX SSRC of 0 is accepted and means no retransmission stream. One equal to the media SSRC
  // is refused, because the two are registered with the call as separate streams, each with its
  // own sink.
  if (!call || !clock || !config.rtcp_send_transport || !config.decoder_factory || !decoders_usable ||
      config.rtp.remote_ssrc == 0 || config.rtp.rtx_ssrc == config.rtp.remote_ssrc) {
    RTC_LOG(LS_ERROR) << "VideoReceiveStream: unusable configuration (remote ssrc " << config.rtp.remote_ssrc
                      << ").";
    return nullptr;
  }
  // Only a stream that would use a cache takes one from the budget.
  const int64_t max_cached_frames =
      config.enable_prerenderer_smoothing ? call->GetRenderCacheBudget()->OnCreateStream(config.rtp.remote_ssrc) : 0;
  std::unique_ptr<VideoReceiveStream> stream(new VideoReceiveStream(call, clock, config, max_cached_frames));
  if (!stream->Init()) return nullptr;
  call->AddMasVideoReceiveStream(stream.get());
  stream->registered_with_mas_ = true;
  // The assignment inside the condition is intended: a call may have no sync thread, and then the
  // synchroniser is not registered and the destructor skips the whole audio reset.
  if ((stream->sync_thread_ = call->GetSyncProcessThread()))
    stream->sync_thread_->RegisterModule(stream->rtp_stream_sync_.get(), RTC_FROM_HERE);
  call->AddAVSyncVideoReceiveStream(stream.get());
  stream->registered_with_av_sync_ = true;
  return stream;
}

// The global settings stored in members here are read once, so a later change does not reach a
// living stream. The report interval is clamped to 2 to 10 seconds: 500 becomes 2000 and 60000
// becomes 10000. The sinks receive this before the object is complete, which is fine as they just
// store the pointer.
VideoReceiveStream::VideoReceiveStream(Call* call, Clock* clock, const Config& config, int64_t max_cached_frames)
    : call_(call),
      clock_(clock),
      config_(config),
      max_cached_frames_(max_cached_frames),
      render_sink_(std::make_unique<RenderSink>(this)),
      sei_reader_(std::make_unique<H264BitstreamParser>()),
      extreme_speed_(ZRtcGlobalConfig::Instance()->video_receive_extreme_speed),
      max_wait_for_keyframe_ms_(ZRtcGlobalConfig::Instance()->max_wait_for_keyframe_ms),
      max_wait_for_frame_ms_(ZRtcGlobalConfig::Instance()->max_wait_for_frame_ms),
      smooth_render_wait_(ZRtcGlobalConfig::Instance()->enableVcmSmoothRenderTime()),
      vcm_max_wait_for_frame_ms_(ZRtcGlobalConfig::Instance()->vcm_max_wait_for_frame_ms),
      jitter_quantile_adaption_(ZRtcGlobalConfig::Instance()->enableVideoJtrbufQuantileAdaption()),
      first_frame_milestones_(ZRtcGlobalConfig::Instance()->support_first_frame_callback),
      first_frame_forwarder_(config.first_frame_observer),
      dump_frames_(ZRtcGlobalConfig::Instance()->dump_h264_stream),
      quality_feedback_enabled_(ZRtcGlobalConfig::Instance()->enable_recent_video_quality_feedback),
      network_stats_enabled_(ZRtcGlobalConfig::Instance()->enable_video_report_network_stats),
      network_stats_interval_ms_(std::clamp<int64_t>(
          ZRtcGlobalConfig::Instance()->video_report_network_stats_interval_ms, 2000, 10000)),
      worst_network_stats_(ZeroNetworkStats()),
      ptp_timer_(config.ptp_timer ? config.ptp_timer : rtc::PtpTimer::Instance()),
      transformed_frame_sink_(new TransformedFrameSink(this)) {}

// Builds the parts in order of dependence, since most keep raw pointers to earlier ones: the RTCP
// module before its feedback sender, the timing and jitter estimator before the frame buffer, the
// receiver before anything that delivers packets. False means a decoder could not be created or
// the call refused a stream; Create then destroys the object.
bool VideoReceiveStream::Init() {
  receive_statistics_ = ReceiveStatistics::Create(clock_);
  RtpRtcp::Configuration rtp_config;
  rtp_config.clock = clock_;
  rtp_config.receiver_only = true;
  rtp_config.rtcp_xr_receiver_reference_time = config_.rtp.rtcp_xr_rrtr;
  rtp_config.user_request_ack_observer = this;
  rtp_config.send_side_bwe_feedback_observer = call_->GetReceiveSideSendSideBwe();
  rtp_config.multi_stream_source_br_observer = call_->GetMultiStreamSourceBrObserver();
  rtp_config.receive_statistics = receive_statistics_.get();
  rtp_config.outgoing_transport = config_.rtcp_send_transport;
  // A local SSRC of 0 counts as not configured and becomes 1. The receiver's configuration below
  // copies this value instead of config_.rtp.local_ssrc, so both name the same sender in RTCP.
  rtp_config.local_media_ssrc = config_.rtp.local_ssrc != 0 ? config_.rtp.local_ssrc : 1;
  rtp_rtcp_ = RtpRtcp::Create(rtp_config);
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);
  rtp_rtcp_->SetRemoteSSRC(config_.rtp.remote_ssrc);
  feedback_sender_ = std::make_unique<RtpRtcpFeedbackSender>(rtp_rtcp_.get());
  feedback_counter_ = std::make_unique<FeedbackCounter>(feedback_sender_.get(), this);

  // Two independent gauges of playout stalls. This one, with the fixed threshold, always exists
  // and serves the feedback, the adaptive subscription and the jitter estimator;
  // report_block_stat_ exists only when a threshold is configured, so its users must test it for
  // null.
  quality_block_stat_ = std::make_unique<VideoRenderBlockStat>(clock_, kQualityBlockThresholdMs);
  if (const int64_t threshold = ZRtcGlobalConfig::Instance()->video_block_report_threshold; threshold != 0)
    report_block_stat_ = std::make_unique<VideoRenderBlockStat>(clock_, threshold);
  RTC_LOG(LS_SENSITIVE) << "VideoReceiveStream: remote ssrc " << config_.rtp.remote_ssrc
                        << ", is_need_sync: " << (config_.is_need_sync ? "true" : "false")
                        << " Mode:" << (extreme_speed_ ? "true" : "false");
  timing_ = std::make_unique<VCMTiming>(clock_);
  if (extreme_speed_) {
    // Every frame plays the moment it is decoded.
    timing_->set_min_playout_delay(0);
    timing_->set_max_playout_delay(0);
    timing_->set_render_delay(0);
  } else {
    timing_->set_render_delay(config_.render_delay_ms);
  }
  jitter_estimator_ = std::make_unique<VCMJitterEstimator>(clock_);
  frame_buffer_ = std::make_unique<video_coding::FrameBuffer>(clock_, jitter_estimator_.get(), timing_.get(), nullptr,
                                                              ZRtcGlobalConfig::Instance()->enableVideoNcbJitbuf());
  frame_buffer_->SetProtectionMode(config_.rtp.nack_enabled);

  RtpVideoStreamReceiver::Config receiver_config;
  receiver_config.remote_ssrc = config_.rtp.remote_ssrc;
  receiver_config.local_ssrc = rtp_config.local_media_ssrc;
  receiver_config.nack_enabled = config_.rtp.nack_enabled;
  receiver_config.rtcp_module = rtp_rtcp_.get();
  receiver_config.first_frame_milestones = first_frame_milestones_;
  receiver_config.first_frame_observer = &first_frame_forwarder_;
  // Decoders are kept by codec type, payload types by number. If two payload types name the same
  // codec, both entries lead to that type and the decoder created last replaces the first one in
  // decoders_.
  for (const Decoder& decoder : config_.decoders) {
    const VideoCodecType type = *CodecTypeOf(decoder.format);
    receiver_config.payload_types[static_cast<uint8_t>(decoder.payload_type)] = type;
    std::unique_ptr<VideoDecoder> video_decoder = config_.decoder_factory->CreateVideoDecoder(decoder.format);
    if (!video_decoder) {
      RTC_LOG(LS_ERROR) << "VideoReceiveStream: no decoder for " << decoder.format.name;
      return false;
    }
    video_decoder->RegisterDecodeCompleteCallback(this);
    decoders_[type] = std::move(video_decoder);
  }
  // feedback_counter_ is passed twice because it plays two roles, NACK sender and key-frame
  // requester. The final argument makes this object the receiver of complete frames, through
  // OnCompleteFrame.
  rtp_receiver_ = std::make_unique<RtpVideoStreamReceiver>(clock_, receiver_config, receive_statistics_.get(),
                                                           feedback_counter_.get(), feedback_counter_.get(), this);
  rtcp_user_module_ = std::make_unique<RtcpUserModule>(call_->GetModuleProcessThread(), clock_, rtp_receiver_.get());
  rtx_sink_ = std::make_unique<RtxSink>(this);
  rtp_stream_sync_ = std::make_shared<RtpStreamsSynchronizer>(clock_, this);

  // From CreateReceiveStream on, packets and RTCP may be delivered to this object, so everything
  // their handlers use has been built above.
  Call::ReceiveStreamConfig media;
  media.media_type = MediaType::VIDEO;
  media.remote_ssrc = config_.rtp.remote_ssrc;
  media.extensions = config_.rtp.extensions;
  media.transport_cc = config_.rtp.transport_cc;
  media.remb = config_.rtp.remb;
  media.rtp_sink = this;
  media.rtcp_sink = this;
  media.rtp_rtcp = rtp_rtcp_.get();
  Call::ReceiveStream* media_stream = call_->CreateReceiveStream(media);
  if (!media_stream) return false;
  call_streams_.push_back(media_stream);
  if (config_.rtp.rtx_ssrc != 0) {
    // A copy of the media settings with its own SSRC and sink. RTCP is cleared because the media
    // stream already handles it; with both set, the same reports would be processed twice.
    Call::ReceiveStreamConfig rtx = media;
    rtx.remote_ssrc = config_.rtp.rtx_ssrc;
    rtx.rtp_sink = rtx_sink_.get();
    rtx.rtcp_sink = nullptr;
    rtx.rtp_rtcp = nullptr;
    Call::ReceiveStream* rtx_stream = call_->CreateReceiveStream(rtx);
    if (!rtx_stream) return false;
    call_streams_.push_back(rtx_stream);
  }
  // With use_call_process_thread off, this object is not registered and its owner has to call
  // TimeUntilNextProcess and Process: frames are decoded nowhere else. The two RTCP modules run on
  // the call's thread in either case.
  if (ProcessThread* thread = call_->GetModuleProcessThread()) {
    thread->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
    thread->RegisterModule(rtcp_user_module_.get(), RTC_FROM_HERE);
    if (config_.use_call_process_thread) thread->RegisterModule(this, RTC_FROM_HERE);
    registered_with_process_thread_ = true;
  }
  // Uses the snapshot, not GetStats, so that tracing does not consume the averages and peaks meant
  // for the reports. It captures this and reads nearly every part of the stream, so it is created
  // last and destroyed first.
  qoe_trace_ = std::make_unique<rtc::QoETrace>(
      rtc::QoETrace::kMedia, [this] { return "VideoReceive Stats:" + GetStatsSnapshot().ToString(); },
      rtc::Thread::Current());
  return true;
}

// Tears down from the outside in: first what may call in from elsewhere (trace, synchroniser,
// transformer, process thread, call), then decoding and rendering through Stop, and the decoders
// last. Moving a step up risks a callback into a part that is already gone.
VideoReceiveStream::~VideoReceiveStream() {
  qoe_trace_.reset();
  if (registered_with_av_sync_) call_->RemoveAVSyncVideoReceiveStream(this);
  if (sync_thread_) {
    // The paired audio gets its delay back on the thread that set it.
    constexpr int kMaxResetWaitMs = 3000;
    // Waiting for a posted task on the very thread that should run it could only end in the
    // timeout, so there the reset is called directly.
    if (sync_thread_->IsCurrent()) {
      rtp_stream_sync_->ResetAudioDelay();
    } else {
      // Event and synchroniser are shared with the task, which does not capture this. If the wait
      // gives up after 3 seconds, the task can still run later without touching the destroyed
      // stream.
      auto done = std::make_shared<rtc::Event>();
      sync_thread_->PostTask(ToQueuedTask([sync = rtp_stream_sync_, done] {
        sync->ResetAudioDelay();
        done->Set();
      }));
      if (!done->Wait(kMaxResetWaitMs)) {
        RTC_LOG(LS_WARNING) << "[AVSync] " << config_.rtp.remote_ssrc << " audio delay reset took over "
                            << kMaxResetWaitMs << " ms";
      }
    }
    // A reset still queued then finds no audio, which may go before it runs.
    rtp_stream_sync_->ConfigureSync(nullptr);
    sync_thread_->DeRegisterModule(rtp_stream_sync_.get());
  }
  if (registered_with_mas_) call_->RemoveMasVideoReceiveStream(this);
  // Unregistering tells the transformer to stop; the Detach that follows also covers one that
  // still returns a frame late.
  SetDepacketizerToDecoderFrameTransformer(nullptr);
  transformed_frame_sink_->Detach();
  if (registered_with_process_thread_) {
    ProcessThread* thread = call_->GetModuleProcessThread();
    if (config_.use_call_process_thread) thread->DeRegisterModule(this);
    thread->DeRegisterModule(rtcp_user_module_.get());
    thread->DeRegisterModule(rtp_rtcp_.get());
  }
  // Ends the delivery of packets before Stop, so no new frame is assembled while the render queue
  // and the decoders are taken down.
  for (Call::ReceiveStream* stream : call_streams_) call_->DestroyReceiveStream(stream);
  Stop();
  // Zero means no cache share was requested or granted, so there is nothing to give back. A stream
  // whose Init failed still returns its share here.
  if (max_cached_frames_ > 0) call_->GetRenderCacheBudget()->OnDestroyStream(config_.rtp.remote_ssrc);
  CloseFrameDump();
  // Excludes a decode still in progress. Release comes after Stop, so a picture that a decoder
  // flushes out now finds no render queue.
  MutexLock lock(&decode_mutex_);
  for (auto& entry : decoders_) entry.second->Release();
}

// Does nothing on a stream already started. Lock order matters here: StartRenderQueue takes
// render_mutex_ while decode_mutex_ is held.
void VideoReceiveStream::Start() {
  MutexLock lock(&decode_mutex_);
  if (started_) return;
  // Before the first frame can be decoded.
  StartRenderQueue();
  started_ = true;
  // Without a reference picture, delta frames cannot be decoded, so the frame buffer is asked for
  // key frames until the first success.
  keyframe_required_ = true;
  // The wait for a decodable frame is measured from here. Left at an old value, it would make the
  // first DecodeDueFrames report a timeout and request a key frame at once.
  last_decoded_ms_ = clock_->TimeInMilliseconds();
  next_quality_feedback_ms_ = last_decoded_ms_ + kQualityFeedbackIntervalMs;
  next_sample_ms_ = last_decoded_ms_ + kSampleIntervalMs;
  next_network_stats_ms_ = last_decoded_ms_ + kNetworkStatsIntervalMs;
  frame_buffer_->Start();
  // The stream started last hears the call's receive loss.
  call_->SetTransportRecvLossObserver(rtp_receiver_.get());
}

// Safe to repeat: the destructor calls it again after the owner has. The two detaching calls come
// before the started_ test, so they also happen for a stream that was never started.
void VideoReceiveStream::Stop() {
  first_frame_forwarder_.Detach();
  call_->ClearTransportRecvLossObserver(rtp_receiver_.get());
  {
    MutexLock lock(&decode_mutex_);
    if (!started_) return;
    started_ = false;
    frame_buffer_->Stop();
  }
  // Outside the decoder's lock: the render thread finishes the frame it is rendering first.
  StopRenderQueue();
}

void VideoReceiveStream::StartRenderQueue() {
  if (!config_.enable_prerenderer_smoothing) return;
  std::shared_ptr<VideoRenderBlockStat> block_stat;
  if (max_cached_frames_ > 0) {
    // This third stall gauge belongs to the queue and its cache. Without a cache share the queue
    // still runs, only without the gauge, so its users test render_queue_block_stat_ for null.
    block_stat = std::make_shared<VideoRenderBlockStat>(clock_, ZRtcGlobalConfig::Instance()->spr_block_threshold_ms);
  }
  // The render delay is raised to at least 0 before the cast: -1 would otherwise turn into
  // 4294967295 ms. The queue is built before render_mutex_ is taken, which keeps the lock short.
  auto queue = std::make_unique<IncomingVideoStream>(
      clock_, call_->GetTaskQueueFactory(), static_cast<uint32_t>(std::max(config_.render_delay_ms, 0)),
      max_cached_frames_, block_stat, render_sink_.get());
  MutexLock lock(&render_mutex_);
  if (block_stat) {
    // What the consumer and the room said before the queue existed.
    if (is_screen()) block_stat->SetIsScreen();
    if (consumer_paused_) block_stat->SetPaused(true);
  }
  render_queue_block_stat_ = std::move(block_stat);
  incoming_video_stream_ = std::move(queue);
}

void VideoReceiveStream::StopRenderQueue() {
  std::unique_ptr<IncomingVideoStream> queue;
  {
    MutexLock lock(&render_mutex_);
    queue = std::move(incoming_video_stream_);
    render_queue_block_stat_.reset();
  }
  // Joins the render thread (the frames still queued are dropped) without the lock its renders take.
  queue.reset();
}

void VideoReceiveStream::OnRtpPacket(const RtpPacketReceived& packet) {
  if (packet.Ssrc() != config_.rtp.remote_ssrc) return;
  if (config_.observer && !first_packet_received_.exchange(true)) config_.observer->OnFirstPacketReceived();
  // Packets with nothing but padding do not change the payload type shown in the statistics.
  if (packet.payload_size() > 0) last_payload_type_.store(packet.PayloadType(), std::memory_order_relaxed);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    // The RTP timestamp and arrival time are stored as one pair under the lock, because GetInfo
    // compares video with audio by them; halves from two packets would give a false offset.
    MutexLock lock(&latest_packet_mutex_);
    latest_packet_.emplace(packet.Timestamp(), now_ms);
  }
  // The first CSRC is taken as the id of the sending peer; 0 means none. The time is renewed with
  // each such packet for IsPeerIdFresh, while the call hears only of changes: packets from 7, 7
  // and 9 make two notifications.
  if (const uint32_t peer = packet.FirstCsrc()) {
    last_csrc_time_ms_.store(now_ms);
    if (remote_peer_id_.exchange(peer) != peer) {
      RTC_LOG(LS_WARNING) << "[AVSync] Recv Video From Peer " << peer;
      call_->OnRecvRtpPacketFromPeer(static_cast<AVSyncVideoStream*>(this), peer);
    }
  }
  rtp_receiver_->OnRtpPacket(packet);
}

// The pointer is swapped under the lock and the two transformers are called outside it. Passing
// null removes the current one, as the destructor does; passing the same one again changes
// nothing.
void VideoReceiveStream::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  rtc::scoped_refptr<FrameTransformerInterface> old;
  {
    MutexLock lock(&transformer_mutex_);
    if (transformer_ == transformer) return;
    old = transformer_;
    transformer_ = transformer;
  }
  // Outside the lock: a transformer may hand a frame back from inside these calls.
  if (old) old->UnregisterTransformedFrameSinkCallback(config_.rtp.remote_ssrc);
  if (transformer) transformer->RegisterTransformedFrameSinkCallback(transformed_frame_sink_, config_.rtp.remote_ssrc);
}

// Rebuilds the media packet from a retransmission. Its payload starts with the original sequence
// number in two big-endian bytes: of 1002 bytes starting with 0x12 0x34, the sequence number is
// 4660 and the other 1000 are the media payload. Packets with an unmapped payload type, or too
// short for the number, are dropped.
void VideoReceiveStream::OnRtxPacket(const RtpPacketReceived& packet) {
  if (packet.Ssrc() != config_.rtp.rtx_ssrc) return;
  auto media_pt = config_.rtp.rtx_payload_types.find(packet.PayloadType());
  if (media_pt == config_.rtp.rtx_payload_types.end()) return;
  if (packet.payload_size() == 0) {
    // A probe: nothing to restore, yet a packet the sender counts as the stream's.
    ++rtx_padding_packets_;
    rtx_padding_bytes_ += packet.headers_size() + packet.padding_size();
    return;
  }
  if (packet.payload_size() < 2) return;
  rtc::ArrayView<const uint8_t> payload = packet.payload();
  std::vector<uint8_t> media_payload(payload.begin() + 2, payload.end());
  RtpPacketReceived restored = packet;
  restored.SetSsrc(config_.rtp.remote_ssrc);
  restored.SetSequenceNumber(ByteReader<uint16_t>::ReadBigEndian(payload.data()));
  restored.SetPayloadType(static_cast<uint8_t>(media_pt->second));
  uint8_t* dst = restored.AllocatePayload(media_payload.size());
  if (!dst) return;
  // An empty vector may give a null data pointer, which memcpy must not receive even for a length
  // of 0.
  if (!media_payload.empty()) memcpy(dst, media_payload.data(), media_payload.size());
  // These marks let the code behind the receiver tell a repaired packet from one that arrived on
  // its first sending.
  restored.set_recovered(true);
  restored.set_recovery_type(RtpPacketReceived::kRecoveredByRtx);
  ++rtx_packets_;
  {
    MutexLock lock(&stats_mutex_);
    // Both counters take the size of the packet as it arrived, with the RTX overhead. rtx_rate_
    // serves the reports, rtx_recent_ the windows that GetRecentReceivedBitrate is asked for.
    rtx_rate_.Update(static_cast<int64_t>(packet.size()), clock_->TimeInMilliseconds());
    rtx_recent_.Update(static_cast<int64_t>(packet.size()), clock_->TimeInMilliseconds());
  }
  // Handed straight to the receiver, not through OnRtpPacket: an old packet that arrives late must
  // not become the latest one that audio sync works with.
  rtp_receiver_->OnRtpPacket(restored);
}

// The pointer is not owned. Whoever destroys the FEC stream must set null here first; since the
// readers use it under stats_mutex_, none of them still holds the old pointer when this returns.
// The same goes for SetRQfecReceiveStream.
void VideoReceiveStream::SetRSfecReceiveStream(const RSfecReceiveStream* stream) {
  MutexLock lock(&stats_mutex_);
  rsfec_stream_ = stream;
}

void VideoReceiveStream::SetRQfecReceiveStream(const RQfecReceiveStream* stream) {
  MutexLock lock(&stats_mutex_);
  rqfec_stream_ = stream;
}

void VideoReceiveStream::AddSecondarySink(RtpPacketSinkInterface* sink) { rtp_receiver_->AddSecondarySink(sink); }

void VideoReceiveStream::RemoveSecondarySink(const RtpPacketSinkInterface* sink) {
  rtp_receiver_->RemoveSecondarySink(sink);
}

void VideoReceiveStream::OnRtcpPacket(rtc::ArrayView<const uint8_t> packet) {
  rtp_rtcp_->IncomingRtcpPacket(packet.data(), packet.size());
}

void VideoReceiveStream::OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  ++frames_assembled_;
  // Before the transformer, so the dump holds the frames as they were received.
  if (dump_frames_ && frame) DumpFrame(*frame);
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  {
    // A counted reference is copied under the lock and used outside it, so a concurrent change of
    // transformer cannot destroy this one during the call, and a frame returned from inside the
    // call meets no held lock.
    MutexLock lock(&transformer_mutex_);
    transformer = transformer_;
  }
  if (transformer) {
    transformer->TransformFrame(std::move(frame), config_.rtp.remote_ssrc);
    return;
  }
  InsertFrame(std::move(frame));
}

void VideoReceiveStream::DumpFrame(const video_coding::EncodedFrame& frame) {
  // It records another participant's video: never on the server's word alone.
  if (!rtc::LocalMediaDumpsAllowed() || !frame.data() || frame.size() == 0) return;
  MutexLock lock(&dump_mutex_);
  if (!frame_dump_) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    // struct tm counts years from 1900 and months from 0, hence the two additions.
    snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d-%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    frame_dump_ = std::make_unique<PcmDumpWriter>();
    frame_dump_path_ = getAppFilesDir() + "/" + std::to_string(config_.rtp.remote_ssrc) + "-" + stamp + ".h264";
  }
  // Whole cipher blocks only, the rest waits for the next frame: the file then deciphers as one stream
  // whatever the frames' sizes. A file that could not be opened is tried again with the next frame.
  frame_dump_pending_.insert(frame_dump_pending_.end(), frame.data(), frame.data() + frame.size());
  // Integer division rounds down to whole blocks of 16 bytes: with 100 bytes pending, 96 are
  // written and 4 stay for the next frame.
  const size_t whole = frame_dump_pending_.size() / rtc::Aes128Context::kBlockSize * rtc::Aes128Context::kBlockSize;
  if (whole == 0) return;
  frame_dump_->Write(frame_dump_path_.c_str(), frame_dump_pending_.data(), whole, /*full_path=*/true);
  if (!frame_dump_->is_open()) {
    frame_dump_pending_.clear();  // Nothing is kept for a file that is not there.
    return;
  }
  frame_dump_pending_.erase(frame_dump_pending_.begin(), frame_dump_pending_.begin() + whole);
}

void VideoReceiveStream::CloseFrameDump() {
  MutexLock lock(&dump_mutex_);
  if (!frame_dump_) return;
  // Less than one block is left here, as DumpFrame wrote all whole ones. Only the end of the file
  // may have such a short piece, so this belongs at the close.
  if (!frame_dump_pending_.empty()) {
    frame_dump_->Write(frame_dump_path_.c_str(), frame_dump_pending_.data(), frame_dump_pending_.size(),
                       /*full_path=*/true);
  }
  frame_dump_pending_.clear();
  frame_dump_->Close();
}

void VideoReceiveStream::InsertFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  // SEI is read before the frame buffer takes ownership. The observer therefore gets messages as
  // frames are assembled, ahead of decoding, and also those of frames that are never shown.
  if (frame && frame->CodecType() == kVideoCodecH264) ReadSei(*frame);
  const int64_t continuous = frame_buffer_->InsertFrame(std::move(frame));
  // -1 means the insertion yielded no continuous frame to tell the receiver about.
  if (continuous != -1) rtp_receiver_->FrameContinuous(continuous);
}

// The cap makes the caller come back for due frames and timed work even when the receiver has
// nothing planned for long; a receiver that is overdue and answers -5 gives 0.
int64_t VideoReceiveStream::TimeUntilNextProcess() {
  int64_t wait = std::min<int64_t>(kMaxWaitMs, rtp_receiver_->TimeUntilNextProcess());
  return std::max<int64_t>(0, wait);
}

void VideoReceiveStream::Process() {
  // Process wakes at least every kMaxWaitMs, often before the receiver's own work is due, hence
  // the test.
  if (rtp_receiver_->TimeUntilNextProcess() <= 0) rtp_receiver_->Process();
  int64_t rtt = 0, avg = 0, min = 0, max = 0;
  // RTT returns 0 on success. The largest value is passed on rather than the average, so
  // retransmissions on a varying path are given enough time; 0 would mean nothing has been
  // measured yet.
  if (rtp_rtcp_->RTT(config_.rtp.remote_ssrc, &rtt, &avg, &min, &max) == 0 && max > 0) {
    rtp_receiver_->UpdateRtt(max);
    frame_buffer_->UpdateRtt(max);
  }
  DecodeDueFrames();
  RunPeriodicWork();
}

// Decides under decode_mutex_ what is due and does the sending after releasing it. Each next time
// counts from now, not from the missed deadline, so a thread that was held up runs a task once
// instead of catching up in a burst.
void VideoReceiveStream::RunPeriodicWork() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  bool feedback_due = false;
  bool sample_due = false;
  std::optional<std::vector<std::string>> network_stats;
  {
    MutexLock lock(&decode_mutex_);
    if (!started_) return;
    if (now_ms >= next_sample_ms_) {
      next_sample_ms_ = now_ms + kSampleIntervalMs;
      sample_due = true;
    }
    if (quality_feedback_enabled_ && now_ms >= next_quality_feedback_ms_) {
      next_quality_feedback_ms_ = now_ms + kQualityFeedbackIntervalMs;
      feedback_due = true;
    }
    if (network_stats_enabled_ && now_ms >= next_network_stats_ms_) {
      next_network_stats_ms_ = now_ms + kNetworkStatsIntervalMs;
      // Empty while the report interval has not passed; the call still has to be made, since it
      // collects the worst window and feeds the frame buffer.
      network_stats = TakeNetworkStats(now_ms);
    }
  }
  if (sample_due) SampleLossAndJitter();
  // Outside the lock: the event callable and the RTCP transport are someone else's code.
  if (feedback_due) SendQualityFeedback();
  if (network_stats) callGlobalEventReportCallback("netStats", 0, *network_stats);
}

void VideoReceiveStream::SampleLossAndJitter() {
  StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.rtp.remote_ssrc);
  // There is no statistician before packets of this SSRC have been counted.
  if (!statistician) return;
  const std::optional<int> loss = statistician->GetFractionLostInPercent();
  constexpr uint32_t kVideoClockKhz = 90;
  // Jitter is kept in RTP clock units, 90 to the millisecond for video: 450 units are 5 ms.
  const uint32_t jitter_ms = statistician->GetStats().jitter / kVideoClockKhz;
  MutexLock lock(&stats_mutex_);
  if (loss) loss_avg_.Add(*loss);
  jitter_avg_.Add(jitter_ms);
}

// Sends the share of playing time spent in stalls. The figures are read without a reset because
// the reports and the adaptive subscription read the same gauge.
void VideoReceiveStream::SendQualityFeedback() {
  uint32_t render_ms = 0;
  uint32_t block_ms = 0;
  uint16_t blocks = 0;
  float loss = 0;
  quality_block_stat_->GetBlockStats(&render_ms, &block_ms, &blocks, &loss, /*reset=*/false);
  if (render_ms == 0) return;
  // Whole percent, rounded down: 500 ms of stalls in 20000 ms is 2.5 and becomes 2. The early
  // return above keeps the divisor from being 0.
  const uint64_t ratio = blocks == 0 ? 0 : static_cast<uint64_t>(block_ms * 100.0 / render_ms);
  // The shift binds tighter than the OR: the percentage fills the top 16 bits, the SSRC the low
  // 32, and the 16 bits between stay 0.
  rtp_receiver_->SendRecentRtpQualityStats(ratio << 48 | config_.rtp.remote_ssrc);
}

// Called with decode_mutex_ held, which guards the worst window, the largest half RTT and the time
// of the last report. The items follow a fixed order: stream id, peer id, kind, then the figures.
std::optional<std::vector<std::string>> VideoReceiveStream::TakeNetworkStats(int64_t now_ms) {
  const std::optional<NetworkJitterStats> window = rtp_receiver_->GetRecentNetworkStats(kNetworkStatsWindowMs);
  // The congestion-burst detector learns from every valid window.
  if (window) frame_buffer_->OnNetworkJitter(*window, now_ms);
  max_half_rtt_ms_ = std::max(max_half_rtt_ms_, static_cast<int32_t>(GetRtt() / 2));
  if (window && window->jitter100 > worst_network_stats_.jitter100) worst_network_stats_ = *window;
  // The last report time starts at 0, so the first call reports at once. Later calls return
  // nothing until the interval has passed, while the maxima above keep growing; after a report
  // both start again from 0.
  if (last_network_stats_report_ms_ != 0 && now_ms - last_network_stats_report_ms_ < network_stats_interval_ms_)
    return std::nullopt;
  std::vector<std::string> items;
  {
    MutexLock lock(&stats_mutex_);
    items.push_back(stream_id_);
  }
  items.push_back(std::to_string(remote_peer_id_.load(std::memory_order_relaxed)));
  items.push_back(is_screen() ? "screen" : "video");
  for (std::string& figure : NetworkStatsEventFigures(worst_network_stats_, max_half_rtt_ms_))
    items.push_back(std::move(figure));
  last_network_stats_report_ms_ = now_ms;
  worst_network_stats_ = ZeroNetworkStats();
  max_half_rtt_ms_ = 0;
  return items;
}

void VideoReceiveStream::SetStreamId(const std::string& stream_id) {
  MutexLock lock(&stats_mutex_);
  stream_id_ = stream_id;
}

void VideoReceiveStream::DecodeDueFrames() {
  MutexLock lock(&decode_mutex_);
  if (!started_) return;
  while (true) {
    // keyframe_required_ is read afresh in each round because DecodeFrame changes it: after a
    // refused frame, the next round already insists on a key frame.
    if (frame_buffer_->NextFrameWaitTime(kMaxWaitMs, keyframe_required_) > 0) break;
    std::unique_ptr<video_coding::EncodedFrame> frame = frame_buffer_->TakeNextFrame(keyframe_required_);
    if (!frame) break;
    DecodeFrame(std::move(frame));
  }
  // Nothing decodable for too long: a key frame (asked for again at the same interval until one comes).
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t limit = FrameWaitMs();
  // Counts from the later of the last decode and the last request, which spaces the requests: with
  // a limit of 200 ms and a last decode at 1000, they go out at 1200, 1400 and so on, not on each
  // pass.
  const int64_t since = std::max(last_decoded_ms_, last_keyframe_request_ms_);
  if (now - since >= limit) {
    RTC_LOG(LS_WARNING) << "No decodable frame in " << limit << " ms, requesting keyframe.";
    RequestKeyFrame();
  }
}

// With smooth waiting on, camera video has one limit whether or not a key frame is needed. Screen
// content, or smooth waiting off, uses the two separate limits.
int64_t VideoReceiveStream::FrameWaitMs() const {
  if (smooth_render_wait_ && !is_screen()) return vcm_max_wait_for_frame_ms_;
  return keyframe_required_ ? max_wait_for_keyframe_ms_ : max_wait_for_frame_ms_;
}

// Runs with decode_mutex_ held, also during the decoder's own call. A decoder may deliver its
// picture from inside Decode, so Decoded and whatever it calls must not take that lock. Returns
// true when the decoder accepted the frame, even if no picture comes of it.
bool VideoReceiveStream::DecodeFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  auto decoder = decoders_.find(frame->CodecType());
  if (decoder == decoders_.end()) {
    MutexLock lock(&stats_mutex_);
    ++stats_.decode_errors;
    return false;
  }
  // Each decoder is initialised with its first frame, because the picture size is unknown earlier.
  // A failure leaves last_decoded_ms_ alone, so the key-frame timeout in DecodeDueFrames keeps
  // running.
  if (!decoder_initialized_[frame->CodecType()]) {
    VideoCodec settings;
    settings.codecType = frame->CodecType();
    // The codec settings hold 16-bit sizes: without the limit, a width of 70000 would wrap to
    // 4464.
    settings.width = static_cast<unsigned short>(std::min<uint32_t>(frame->_encodedWidth, 0xFFFF));
    settings.height = static_cast<unsigned short>(std::min<uint32_t>(frame->_encodedHeight, 0xFFFF));
    if (decoder->second->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) {
      // Tried again with the next frame: what this attempt set up goes now.
      decoder->second->Release();
      MutexLock lock(&stats_mutex_);
      ++stats_.decode_errors;
      return false;
    }
    decoder_initialized_[frame->CodecType()] = true;
  }
  if (first_frame_milestones_ && !first_frame_pre_decode_reported_) {
    first_frame_pre_decode_reported_ = true;
    FirstFrameEventReporter::Instance()->OnVideoFirstFramePreDecode(static_cast<int>(frame->_encodedWidth),
                                                                   static_cast<int>(frame->_encodedHeight));
    first_frame_forwarder_.OnVideoFirstFramePreDecode(this, rtc::TimeMillis());
  }
  const bool key = frame->is_keyframe();
  const uint32_t rtp_timestamp = frame->Timestamp();
  {
    // A decoder holds at most 30 frames; what it never decodes is dropped with the oldest.
    constexpr size_t kMaxUndecoded = 32;
    MutexLock lock(&decoding_mutex_);
    // Noted before Decode, since a synchronous decoder calls Decoded before it returns and looks
    // for this entry. The packet infos are moved out, so frame no longer has them afterwards.
    decoding_frames_.push_back({rtp_timestamp, frame->RenderTime(), std::move(frame->packet_infos)});
    if (decoding_frames_.size() > kMaxUndecoded) decoding_frames_.pop_front();
  }
  const int64_t decode_start_ms = clock_->TimeInMilliseconds();
  const int32_t result = decoder->second->Decode(*frame, false, frame->RenderTime());
  const char* implementation = decoder->second->ImplementationName();
  if (decoder_implementation_ != implementation) {
    // Changes when a decoder falls back to software.
    decoder_implementation_ = implementation;
    MutexLock lock(&stats_mutex_);
    stats_.decoder_implementation = decoder_implementation_;
  }
  // NO_OUTPUT is not among these: the decoder used the frame but will give no picture, so its
  // entry must go. Below, it still counts as a successful decode.
  const bool taken = result == WEBRTC_VIDEO_CODEC_OK || result == WEBRTC_VIDEO_CODEC_OK_REQUEST_KEYFRAME;
  if (!taken) {
    // No picture will come for it; those before it may still come.
    MutexLock lock(&decoding_mutex_);
    for (auto it = decoding_frames_.begin(); it != decoding_frames_.end(); ++it) {
      if (it->rtp_timestamp != rtp_timestamp) continue;
      decoding_frames_.erase(it);
      break;
    }
  }
  if (frame->ptp_time_stamp) AddE2ESample(*frame, decode_start_ms);
  if (result == WEBRTC_VIDEO_CODEC_OK || result == WEBRTC_VIDEO_CODEC_NO_OUTPUT ||
      result == WEBRTC_VIDEO_CODEC_OK_REQUEST_KEYFRAME) {
    keyframe_required_ = false;
    last_decoded_ms_ = clock_->TimeInMilliseconds();
    // Decode times feed the playout timing (how early frames must be taken).
    timing_->StopDecodeTimer(static_cast<int32_t>(last_decoded_ms_ - decode_start_ms), last_decoded_ms_);
    rtp_receiver_->FrameDecoded(frame->id);
    {
      MutexLock lock(&stats_mutex_);
      ++stats_.frames_decoded;
      if (key) ++stats_.key_frames_decoded;
      stats_.total_decode_time_ms += static_cast<uint64_t>(last_decoded_ms_ - decode_start_ms);
      decode_rate_.Update(1, last_decoded_ms_);
    }
    // The decoder coped but wants a fresh start. keyframe_required_ stays false, so delta frames
    // go on being decoded until the key frame arrives.
    if (result == WEBRTC_VIDEO_CODEC_OK_REQUEST_KEYFRAME) RequestKeyFrame();
    return true;
  }
  // The decoder refused the frame: what follows depends on it, so wait for a key frame.
  RTC_LOG(LS_WARNING) << "VideoReceiveStream: decoding failed (" << result << "); asking for a key frame.";
  {
    MutexLock lock(&stats_mutex_);
    ++stats_.decode_errors;
  }
  keyframe_required_ = true;
  RequestKeyFrame();
  return false;
}

// Splits the local delay in two: a frame received at 1000, given to the decoder at 1040 and
// finished at 1052 spent 40 ms waiting and 12 ms decoding. With a decoder that works
// asynchronously, the second figure covers just the call.
void VideoReceiveStream::AddE2ESample(const video_coding::EncodedFrame& frame, int64_t decode_start_ms) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  E2EDelayInfo record =
      E2EDelaySamples::MakeRecord(*frame.ptp_time_stamp, decode_start_ms - frame.ReceivedTime(),
                                  now_ms - decode_start_ms, ptp_timer_->GetPtpTimeMs());
  MutexLock lock(&stats_mutex_);
  e2e_samples_.Add(std::move(record), now_ms);
}

std::optional<E2EDelayInfo> VideoReceiveStream::GetE2EDelay() const {
  MutexLock lock(&stats_mutex_);
  return e2e_samples_.Average(clock_->TimeInMilliseconds());
}

void VideoReceiveStream::ReadSei(const video_coding::EncodedFrame& frame) {
  if (!config_.observer || !frame.data() || frame.size() == 0) return;
  std::optional<std::string> message;
  {
    // The parser keeps state between calls, and frames may come from the receiver or from a
    // transformer's thread. The observer is called after the lock is released, so it may take its
    // time.
    MutexLock lock(&sei_mutex_);
    sei_reader_->ParseBitstream(frame.data(), frame.size());
    message = sei_reader_->GetLastSei();
  }
  if (message) config_.observer->OnSeiMessage(*message);
}

// Does not go through RequestKeyFrame, which writes last_keyframe_request_ms_ and needs
// decode_mutex_. A request from outside therefore does not postpone the stream's own timeout.
void VideoReceiveStream::GenerateKeyFrame() { rtp_receiver_->RequestKeyFrame(); }

void VideoReceiveStream::OnTransportReady() {
  MutexLock lock(&decode_mutex_);
  // A stream that already decodes needs no key frame from a transport change, and one that is
  // stopped asks for it after Start.
  if (!started_ || !keyframe_required_) return;
  RTC_LOG(LS_INFO) << "Transport ready while waiting for a key frame: asking for a key frame.";
  RequestKeyFrame();
}

void VideoReceiveStream::SetFirstRenderNotifier(std::unique_ptr<FirstRenderNotifier> notifier) {
  // Declared before the lock, so it is destroyed after the lock is released: the old notifier's
  // destructor runs without first_render_mutex_ held.
  std::unique_ptr<FirstRenderNotifier> old;
  MutexLock lock(&first_render_mutex_);
  old = std::move(first_render_notifier_);
  first_render_notifier_ = std::move(notifier);
}

// Callers hold decode_mutex_, which guards the request time that DecodeDueFrames spaces its
// requests by.
void VideoReceiveStream::RequestKeyFrame() {
  last_keyframe_request_ms_ = clock_->TimeInMilliseconds();
  rtp_receiver_->RequestKeyFrame();
}

// Finds what was noted for a picture when its frame went into the decoder. With 3000, 6000 and
// 9000 waiting, a picture stamped 6000 takes its entry, drops 3000 and leaves 9000. An unknown
// timestamp gives a render time of -1, which tells Decoded to leave the picture's time alone.
VideoReceiveStream::DecodingFrame VideoReceiveStream::TakeDecodingFrame(uint32_t rtp_timestamp) {
  MutexLock lock(&decoding_mutex_);
  for (auto it = decoding_frames_.begin(); it != decoding_frames_.end(); ++it) {
    if (it->rtp_timestamp != rtp_timestamp) continue;
    DecodingFrame taken = std::move(*it);
    // Decoders hand pictures out in order: the frames before this one will not come.
    decoding_frames_.erase(decoding_frames_.begin(), it + 1);
    return taken;
  }
  DecodingFrame unknown;
  unknown.rtp_timestamp = rtp_timestamp;
  unknown.render_time_ms = -1;
  return unknown;
}

int32_t VideoReceiveStream::Decoded(VideoFrame& decoded_image) {
  DecodingFrame decoding = TakeDecodingFrame(decoded_image.timestamp());
  // Infos that the decoder carried along itself take precedence over the noted ones.
  if (decoded_image.packet_infos().empty()) decoded_image.set_packet_infos(std::move(decoding.packet_infos));
  // The render queue orders and releases frames by these two.
  if (decoding.render_time_ms >= 0) decoded_image.set_timestamp_us(decoding.render_time_ms * 1000);
  decoded_image.set_id(next_frame_id_.fetch_add(1, std::memory_order_relaxed));
  // A hardware decoder draws every picture into one texture: a texture frame left waiting in a queue would
  // show whatever it draws next, so such pictures go to the renderer at once, as they come.
  const rtc::scoped_refptr<VideoFrameBuffer> buffer = decoded_image.video_frame_buffer();
  const bool texture = buffer && buffer->type() == VideoFrameBuffer::Type::kNative;
  if (config_.enable_prerenderer_smoothing && !texture) {
    // A picture a decoder hands out after Stop finds no queue and is not shown.
    MutexLock lock(&render_mutex_);
    if (incoming_video_stream_) incoming_video_stream_->OnFrame(decoded_image);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  RenderFrame(decoded_image);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Reached from the render queue's thread or straight from a decoder, so each group of state is
// locked separately and briefly. The renderer is called with none of these locks held.
void VideoReceiveStream::RenderFrame(const VideoFrame& decoded_image) {
  const int64_t render_time_ms = decoded_image.render_time_ms();
  {
    MutexLock lock(&stats_mutex_);
    if (decoded_image.width() != stats_.width || decoded_image.height() != stats_.height) {
      RTC_LOG(LS_INFO) << "[VideoFrame] SSRC:" << config_.rtp.remote_ssrc
                       << " PeerID:" << remote_peer_id_.load(std::memory_order_relaxed)
                       << " VideoFrame Size Change : " << stats_.width << " x " << stats_.height << " -> "
                       << decoded_image.width() << " x " << decoded_image.height();
    }
    stats_.width = decoded_image.width();
    stats_.height = decoded_image.height();
    ++stats_.frames_rendered;
    render_rate_.Update(1, clock_->TimeInMilliseconds());
  }
  // The exchange lets exactly one picture report the milestone, even if two threads get here
  // together.
  if (first_frame_milestones_ && !first_frame_render_reported_.exchange(true)) {
    const rtc::scoped_refptr<VideoFrameBuffer> buffer = decoded_image.video_frame_buffer();
    FirstFrameEventReporter::Instance()->OnVideoFirstFrameDecoded(decoded_image.width(), decoded_image.height(),
                                                                 buffer ? static_cast<int>(buffer->type()) : -1);
    first_frame_forwarder_.OnVideoFirstFrameDecoded(this, rtc::TimeMillis());
  }
  if (config_.observer && !first_frame_decoded_.exchange(true)) {
    config_.observer->OnFirstFrameDecoded();
  }
  quality_block_stat_->OnRenderedFrame(decoded_image.packet_infos());
  {
    MutexLock lock(&render_mutex_);
    if (render_queue_block_stat_) render_queue_block_stat_->OnRenderedFrame(decoded_image.packet_infos());
  }
  if (report_block_stat_) report_block_stat_->OnRenderedFrame(decoded_image.packet_infos());
  {
    // Delay from the earliest packet of the picture to now: packets received at 1000, 1010 and
    // 1005 and shown at 1080 give 80 ms. Retransmitted packets arrive last, so taking the earliest
    // includes the time spent waiting for them.
    int64_t first_receive_ms = -1;
    for (const RtpPacketInfo& info : decoded_image.packet_infos()) {
      if (first_receive_ms < 0 || info.receive_time_ms() < first_receive_ms) first_receive_ms = info.receive_time_ms();
    }
    const int64_t delay_ms = first_receive_ms < 0 ? 0 : clock_->TimeInMilliseconds() - first_receive_ms;
    MutexLock lock(&stats_mutex_);
    receive_to_render_sum_ms_ += delay_ms;
    ++receive_to_render_count_;
  }
  if (jitter_quantile_adaption_) {
    // The jitter estimator leans on how often playout stalls.
    uint32_t render_ms = 0, block_ms = 0;
    uint16_t blocks = 0;
    float loss = 0;
    quality_block_stat_->GetBlockStats(&render_ms, &block_ms, &blocks, &loss, /*reset=*/false);
    // A fraction here, not the percentage that GetRecentBlockRatio gives: 300 ms of stalls in 6000
    // ms is 0.05.
    if (render_ms != 0) frame_buffer_->UpdateBlockRatio(blocks == 0 ? 0.0f : static_cast<float>(block_ms) / render_ms);
  }
  // Keeps the synchroniser's sample of the frame shown against the audio playing.
  int64_t sync_offset_ms = 0;
  double video_freq_khz = 0;
  rtp_stream_sync_->GetStreamSyncOffsetInMs(decoded_image.timestamp(), render_time_ms, &sync_offset_ms,
                                            &video_freq_khz);
  if (config_.renderer) config_.renderer->OnFrame(decoded_image);
  {
    MutexLock lock(&first_render_mutex_);
    if (!first_render_told_) {
      // Set even when no notifier is present, so one installed after the first picture is not told
      // of it. OnFirstRender runs under first_render_mutex_ and must not call
      // SetFirstRenderNotifier, which takes the same lock.
      first_render_told_ = true;
      if (first_render_notifier_) first_render_notifier_->OnFirstRender(true);
    }
  }
}

// One line of text for the QoE trace. The current jitter is cut to whole milliseconds, and a
// missing end-to-end delay is written as null so that the field is always present.
std::string VideoReceiveStream::Stats::ToString() const {
  std::string t = "width: " + std::to_string(width) + ", height: " + std::to_string(height);
  t += ", frames_assembled: " + std::to_string(frames_assembled) + ", frames_decoded: " + std::to_string(frames_decoded);
  t += ", frames_rendered: " + std::to_string(frames_rendered) + ", frames_dropped: " + std::to_string(frames_dropped);
  t += ", decode_errors: " + std::to_string(decode_errors);
  t += ", decode_fps: " + std::to_string(framerate_decoded) + ", render_fps: " + std::to_string(framerate_rendered);
  t += ", packets_received: " + std::to_string(packets_received) + ", packets_lost: " + std::to_string(packets_lost);
  t += ", rtx_packets_received: " + std::to_string(rtx_packets_received);
  t += ", nack_sent: " + std::to_string(nack_packets_sent) + ", pli_sent: " + std::to_string(pli_packets_sent) +
       ", fir_sent: " + std::to_string(fir_packets_sent);
  t += ", bitrate_bps: " + std::to_string(bitrate_bps) + ", rtx_bitrate_bps: " + std::to_string(rtx_bitrate_bps) +
       ", fec_bitrate_bps: " + std::to_string(fec_bitrate_bps);
  t += ", jitter_ms: " + std::to_string(static_cast<int>(jitter_ms)) + ", jitter_avg_ms: " + std::to_string(jitter_avg_ms);
  t += ", loss_avg: " + std::to_string(loss_avg) + ", rtt_ms: " + std::to_string(rtt_ms) +
       ", max_rtt_ms: " + std::to_string(max_rtt_ms);
  t += ", current_delay_ms: " + std::to_string(current_delay_ms) + ", target_delay_ms: " + std::to_string(target_delay_ms);
  t += ", min_playout_delay_ms: " + std::to_string(min_playout_delay_ms) +
       ", render_delay_ms: " + std::to_string(render_delay_ms);
  t += ", receive_to_render_ms: " + std::to_string(receive_to_render_ms);
  t += ", smooth_render_fps: " + std::to_string(smooth_render_fps) +
       ", smooth_render_cost_ms: " + std::to_string(smooth_render_cost_ms) +
       ", smooth_render_drop_frames: " + std::to_string(smooth_render_drop_frames);
  t += ", peer_id: " + std::to_string(remote_peer_id) + ", mas_state: " + std::to_string(mas_state);
  t += ", e2e: " + (e2e_delay ? E2EDelayInfoToString(*e2e_delay) : std::string("null"));
  return t;
}

// Const, yet it consumes: averages, peaks and queue figures start again after the call. Two
// callers polling it would each see part of the data; GetStatsSnapshot is for those who only look.
VideoReceiveStream::Stats VideoReceiveStream::GetStats(bool is_report) const {
  return CollectStats(is_report, /*take=*/true);
}

VideoReceiveStream::Stats VideoReceiveStream::GetStatsSnapshot() const {
  return CollectStats(/*is_report=*/false, /*take=*/false);
}

// take restarts the running averages, the end-to-end samples, the jitter peak and the queue's
// figures. is_report additionally reads and resets the stall, recovery and receive-to-render
// figures, and has no effect without take.
VideoReceiveStream::Stats VideoReceiveStream::CollectStats(bool is_report, bool take) const {
  is_report = is_report && take;
  Stats stats;
  if (is_report) {
    stats.recover = rtp_receiver_->GetRtpRecoveryStats(/*reset=*/true);
    float loss = 0;
    quality_block_stat_->GetBlockStats(&stats.render_duration_ms, &stats.block_duration_ms, &stats.block_count, &loss,
                                       /*reset=*/true);
    if (report_block_stat_) {
      report_block_stat_->GetBlockStats(&stats.render_duration_ex_ms, &stats.block_duration_ex_ms,
                                        &stats.block_count_ex, &loss, /*reset=*/true);
      stats.block_report_threshold_ms = ZRtcGlobalConfig::Instance()->video_block_report_threshold;
    }
  }
  {
    MutexLock lock(&stats_mutex_);
    // The next line overwrites the whole structure with the running totals, so the figures
    // gathered above are kept aside and copied back one by one. A new field filled before this
    // point needs its own line here.
    const Stats blocks = stats;
    stats = stats_;
    stats.block_duration_ms = blocks.block_duration_ms;
    stats.render_duration_ms = blocks.render_duration_ms;
    stats.block_count = blocks.block_count;
    stats.block_duration_ex_ms = blocks.block_duration_ex_ms;
    stats.render_duration_ex_ms = blocks.render_duration_ex_ms;
    stats.block_count_ex = blocks.block_count_ex;
    stats.block_report_threshold_ms = blocks.block_report_threshold_ms;
    stats.recover = blocks.recover;
    stats.receive_to_render_ms = receive_to_render_count_ == 0
                                     ? 0
                                     : static_cast<int>(receive_to_render_sum_ms_ /
                                                        static_cast<int64_t>(receive_to_render_count_));
    if (is_report) {
      receive_to_render_sum_ms_ = 0;
      receive_to_render_count_ = 0;
    }
    const int64_t now_ms = clock_->TimeInMilliseconds();
    stats.framerate_decoded = static_cast<int>(decode_rate_.Rate(now_ms).value_or(0));
    stats.framerate_rendered = static_cast<int>(render_rate_.Rate(now_ms).value_or(0));
    stats.rtx_bitrate_bps = static_cast<uint32_t>(rtx_rate_.Rate(now_ms).value_or(0));
    // The general FEC figure comes from one stream, RQ before RS when both are set, and is not
    // their sum; the two lines below give them separately.
    if (const FecReceiveStream* fec = rqfec_stream_ ? rqfec_stream_ : rsfec_stream_) {
      stats.fec_bitrate_bps = fec->GetBitrate(1000, true);
    }
    if (rsfec_stream_) stats.rsfec_bitrate_bps = rsfec_stream_->GetBitrate(1000, true);
    if (rqfec_stream_) stats.rqfec_bitrate_bps = rqfec_stream_->GetBitrate(1000, true);
    stats.e2e_delay = e2e_samples_.Average(now_ms);
    stats.loss_avg = static_cast<float>(loss_avg_.Mean());
    stats.jitter_avg_ms = static_cast<int>(jitter_avg_.Mean());
    if (take) {
      loss_avg_ = Average();
      jitter_avg_ = Average();
    }
    if (take && stats.e2e_delay) e2e_samples_.Clear();
  }
  if (const std::optional<E2EDelayInfo>& e2e = stats.e2e_delay; e2e && take) {
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] Video Recv E2E:" << e2e->e2e << " Enc:" << e2e->encode_elapsed
                     << " Pac:" << e2e->pacing_elapsed << " Jb:" << e2e->jitter_buffer_elapsed
                     << " Dec:" << e2e->decode_elapsed;
  }
  stats.frames_assembled = frames_assembled_.load();
  stats.frames_dropped = frame_buffer_->NumDroppedFrames();
  stats.rtx_packets_received = rtx_packets_.load();
  stats.nack_requests_sent = feedback_counter_->nacks();
  stats.key_frame_requests_sent = feedback_counter_->key_frame_requests();
  if (StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.rtp.remote_ssrc)) {
    const RtpReceiveStats rtp = statistician->GetStats();
    // RTX padding never reaches the statistician, because OnRtxPacket stops there, so it is added
    // by hand here and to the padding bytes below.
    stats.packets_received = rtp.packet_counter.packets + rtx_padding_packets_.load();
    // The loss count of RTP can go negative when duplicates arrive; a direct cast would then give
    // a huge number.
    stats.packets_lost = rtp.packets_lost > 0 ? static_cast<uint64_t>(rtp.packets_lost) : 0;
    stats.payload_bytes_received = rtp.packet_counter.payload_bytes;
    stats.header_and_padding_bytes_received =
        rtp.packet_counter.header_bytes + rtp.packet_counter.padding_bytes + rtx_padding_bytes_.load();
    // The worst 95th percentile of the network windows since the last call, as the reports want it.
    stats.jitter_ms = take ? rtp_receiver_->TakeLargestJitter95() : rtp_receiver_->LargestJitter95();
    stats.last_packet_received_timestamp_ms = rtp.last_packet_received_timestamp_ms;
    stats.fraction_lost = statistician->GetFractionLostInPercent().value_or(0) / 100.0f;
    stats.bitrate_bps = statistician->BitrateReceived();
  }
  constexpr float kMaxRedundancyRatio = 6;
  const double redundancy = static_cast<double>(stats.fec_bitrate_bps) + stats.rtx_bitrate_bps;
  // Repair traffic per bit of media: 200000 of FEC and 100000 of RTX on 1000000 give 0.3. The
  // ratio is limited to 6, which also stands for no media at all and avoids a division by 0.
  stats.fec_rtx_redundancy_ratio =
      stats.bitrate_bps == 0 ? kMaxRedundancyRatio
                             : static_cast<float>(std::min(redundancy / stats.bitrate_bps, double{kMaxRedundancyRatio}));
  if (is_report) {
    stats.recover.media_bitrate_bps = stats.bitrate_bps;
    stats.recover.rtx_bitrate_bps = stats.rtx_bitrate_bps;
    stats.recover.fec_bitrate_bps = stats.fec_bitrate_bps;
    stats.recover.total_bitrate_bps = stats.bitrate_bps + stats.rtx_bitrate_bps + stats.fec_bitrate_bps;
  }
  int64_t rtt = 0, avg_rtt = 0, min_rtt = 0, max_rtt = 0;
  if (rtp_rtcp_->RTT(config_.rtp.remote_ssrc, &rtt, &avg_rtt, &min_rtt, &max_rtt) == 0) {
    stats.rtt_ms = avg_rtt;
    stats.max_rtt_ms = max_rtt;
  }
  const RtcpPacketTypeCounter feedback = rtp_rtcp_->SentRtcpPacketTypeCounter();
  stats.nack_packets_sent = feedback.nack_packets;
  stats.pli_packets_sent = feedback.pli_packets;
  stats.fir_packets_sent = feedback.fir_packets;
  stats.sender_report = rtp_rtcp_->GetSenderReportStats();
  const int payload_type = last_payload_type_.load(std::memory_order_relaxed);
  // A negative value means no packet with payload has come yet; the field then keeps its default.
  if (payload_type >= 0) stats.payload_type = payload_type;
  stats.remote_peer_id = remote_peer_id_.load(std::memory_order_relaxed);
  stats.mas_state = GetMasState();
  // Reading the queue also resets its counters, so a snapshot leaves these three fields as they
  // are in stats_.
  if (take) {
    MutexLock lock(&render_mutex_);
    if (incoming_video_stream_) {
      const VideoRenderFramesInterface::Stats queue = incoming_video_stream_->GetAndResetStats();
      stats.smooth_render_fps = queue.render_rate;
      stats.smooth_render_cost_ms = queue.average_cached_time_ms;
      stats.smooth_render_drop_frames = queue.frames_dropped;
    }
  }
  int max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0, render = 0;
  // The limits hold before the first decoded frame too; the delays are measured from it on.
  if (timing_->GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render)) {
    stats.current_delay_ms = current;
    stats.target_delay_ms = target;
  }
  stats.min_playout_delay_ms = min_playout;
  stats.render_delay_ms = render;
  return stats;
}

// ---- What the adaptive subscription reads

uint32_t VideoReceiveStream::GetRecentReceivedBitrate(int window_ms, float* red_ratio, bool max) const {
  uint32_t fec = 0;
  uint32_t rtx = 0;
  uint32_t media = 0;
  {
    MutexLock lock(&stats_mutex_);
    if (const FecReceiveStream* stream = rqfec_stream_ ? rqfec_stream_ : rsfec_stream_) {
      // The FEC share is the maximum over the window whatever the max argument says; that argument
      // governs the media and RTX figures.
      fec = stream->GetRecentBitrate(window_ms, /*max=*/true);
    }
    const int64_t now_ms = clock_->TimeInMilliseconds();
    rtx = rtx_recent_.Rate(window_ms, max, now_ms, static_cast<uint32_t>(rtx_rate_.Rate(now_ms).value_or(0)));
  }
  if (const StreamStatistician* statistician = receive_statistics_->GetStatistician(config_.rtp.remote_ssrc)) {
    const uint32_t counted = statistician->GetRecentBitrate(window_ms, max);
    // Restored packets pass through the receiver and are counted with the media, so RTX is
    // subtracted: 1200000 counted less 200000 leaves 1000000. The two are measured separately, and
    // if RTX comes out larger the result is 0 instead of wrapping.
    media = counted > rtx ? counted - rtx : 0;
  }
  constexpr float kMaxRedRatio = 6.0f;
  // Summed in 64 bits, as three 32-bit rates can exceed 32 bits together; the return value is cut
  // to the largest 32-bit number.
  const uint64_t total = uint64_t{media} + rtx + fec;
  const float ratio =
      media == 0 ? kMaxRedRatio
                 : static_cast<float>(std::min((static_cast<double>(rtx) + fec) / media, double{kMaxRedRatio}));
  if (red_ratio) *red_ratio = ratio;
  RTC_LOG(LS_VERBOSE) << "[MAS][MAS_STAT][" << (max ? "recent_max_receving_bitrate" : "recent_avg_receving_bitrate")
                      << "] window size: " << window_ms << " | video ssrc: " << config_.rtp.remote_ssrc
                      << ", is screen: " << (is_screen() ? "true" : "false") << ", total_received_bitrate: " << total
                      << ", media_received_bitrate: " << media << ", rtx_received_bitrate: " << rtx
                      << ", fec_received_bitrate: " << fec << ", red_ratio: " << ratio;
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Percent of playing time spent in stalls: 150 ms of 3000 is 5. Empty means nothing was rendered,
// which differs from 0, no stalls. A reset also clears what the next report would have read, since
// both use quality_block_stat_.
std::optional<float> VideoReceiveStream::GetRecentBlockRatio(bool reset) {
  uint32_t render_ms = 0;
  uint32_t block_ms = 0;
  uint16_t blocks = 0;
  float loss = 0;
  quality_block_stat_->GetBlockStats(&render_ms, &block_ms, &blocks, &loss, reset);
  if (render_ms == 0) return std::nullopt;
  if (blocks == 0) return 0.0f;
  return static_cast<float>(block_ms) * 100.0f / static_cast<float>(render_ms);
}

// The average round trip, or 0 while none has been measured; callers cannot tell that from a true
// 0.
int64_t VideoReceiveStream::GetRtt() const {
  int64_t rtt = 0, avg = 0, min = 0, max = 0;
  if (rtp_rtcp_->RTT(config_.rtp.remote_ssrc, &rtt, &avg, &min, &max) != 0) return 0;
  return avg;
}

// ---- AV sync

std::optional<Syncable::Info> VideoReceiveStream::GetInfo() const {
  Info info;
  {
    MutexLock lock(&latest_packet_mutex_);
    if (!latest_packet_) return std::nullopt;
    info.latest_received_capture_timestamp = latest_packet_->first;
    info.latest_receive_time_ms = latest_packet_->second;
  }
  uint32_t arrival_secs = 0, arrival_frac = 0;
  if (rtp_rtcp_->RemoteNTP(&info.capture_time_ntp_secs, &info.capture_time_ntp_frac, &arrival_secs, &arrival_frac,
                           &info.capture_time_source_clock) != 0) {
    return std::nullopt;
  }
  // Frames wait in the render queue's cache on top of the timing's delay.
  int cached_ms = 0;
  {
    MutexLock lock(&render_mutex_);
    if (incoming_video_stream_) cached_ms = incoming_video_stream_->GetAverageCachedTimeMs();
  }
  // With a target delay of 80 ms and an average of 30 ms in the queue, audio has to match 110.
  info.current_delay_ms = timing_->TargetVideoDelay() + cached_ms;
  info.remote_ssrc = config_.rtp.remote_ssrc;
  return info;
}

// Called by the synchroniser. The 500 ms mark changes only the log level: a larger delay is
// applied all the same.
void VideoReceiveStream::SetMinimumPlayoutDelay(int delay_ms) {
  constexpr int kLargeDelayMs = 500;
  const uint32_t peer = remote_peer_id_.load(std::memory_order_relaxed);
  if (delay_ms < kLargeDelayMs) {
    RTC_LOG(LS_SENSITIVE) << "[AVSync] Video SetMinimumPlayoutDelay " << delay_ms << " PeerId: " << peer;
  } else {
    RTC_LOG(LS_INFO) << "[AVSync] Video SetMinimumPlayoutDelay too large " << delay_ms << " PeerId: " << peer;
  }
  MutexLock lock(&playout_delay_mutex_);
  syncable_min_playout_delay_ms_ = delay_ms;
  ApplyPlayoutDelaysLocked();
}

bool VideoReceiveStream::SetBaseMinimumPlayoutDelayMs(int delay_ms) {
  // A value out of range is refused and the earlier one stays in force.
  if (delay_ms < 0 || delay_ms > kMaxBaseMinimumPlayoutDelayMs) return false;
  MutexLock lock(&playout_delay_mutex_);
  base_min_playout_delay_ms_ = delay_ms;
  ApplyPlayoutDelaysLocked();
  return true;
}

int VideoReceiveStream::GetBaseMinimumPlayoutDelayMs() const {
  MutexLock lock(&playout_delay_mutex_);
  return base_min_playout_delay_ms_;
}

// Needs playout_delay_mutex_. The larger of the two wishes wins: a base of 200 with 120 from sync
// gives 200, with 350 it gives 350, so neither source can undercut the other. If both are
// negative, the timing is left as it is. In extreme speed mode the zero delays set by Init must
// stay.
void VideoReceiveStream::ApplyPlayoutDelaysLocked() {
  if (extreme_speed_) return;
  const int minimum = std::max(base_min_playout_delay_ms_, syncable_min_playout_delay_ms_);
  if (minimum >= 0) timing_->set_min_playout_delay(minimum);
}

void VideoReceiveStream::SetIsScreen() {
  quality_block_stat_->SetIsScreen();
  {
    MutexLock lock(&render_mutex_);
    if (render_queue_block_stat_) render_queue_block_stat_->SetIsScreen();
  }
  // From here on is_screen() answers for the stream: it picks the wait limits in FrameWaitMs, and
  // a render queue built by a later Start learns the kind from it.
  MarkScreen();
  frame_buffer_->SetNcbEnabled(ZRtcGlobalConfig::Instance()->enableScreenNcbJitbuf());
  timing_->SetIsScreen();
  RTC_LOG(LS_INFO) << "Set Video Recevice Stream Is Screen  " << config_.rtp.remote_ssrc;
}

bool VideoReceiveStream::IsPeerIdFresh() const {
  constexpr int64_t kFreshMs = 5000;
  const int64_t last = last_csrc_time_ms_.load();
  // A negative time means no packet ever named a peer. With the last one at 10000, the id is fresh
  // up to 14999 and stale at 15000.
  return last >= 0 && clock_->TimeInMilliseconds() < last + kFreshMs;
}

// Null ends the pairing. The caller must do that before the audio goes, as the synchroniser uses
// the pointer from its own thread.
void VideoReceiveStream::SetSync(Syncable* audio) { rtp_stream_sync_->ConfigureSync(audio); }

bool VideoReceiveStream::GetAVSyncStats(AVSyncStatsInfo* info) { return rtp_stream_sync_->GetAVSyncStats(info); }

void VideoReceiveStream::ChangeLayer(int layer) {
  RTC_LOG(LS_INFO) << "ChangeLayer ssrc " << config_.rtp.remote_ssrc << " layer:" << layer;
  rtcp_user_module_->ChangeConsumerLayer(layer);
}

void VideoReceiveStream::ConsumerPauseOrResume(bool pause) {
  RTC_LOG(LS_INFO) << "VideoConsumerPauseOrResume " << (pause ? 1 : 0) << " SSRC:" << config_.rtp.remote_ssrc;
  quality_block_stat_->SetPaused(pause);
  {
    MutexLock lock(&render_mutex_);
    // Stored under the lock that StartRenderQueue also takes, so a queue being built at the same
    // moment learns of the pause either from this flag or from the call below.
    consumer_paused_ = pause;
    if (render_queue_block_stat_) render_queue_block_stat_->SetPaused(pause);
  }
  rtp_receiver_->ResetReceiveHistory();
  if (report_block_stat_) report_block_stat_->SetPaused(pause);
}

void VideoReceiveStream::OnRtcpUserRequestAck(uint32_t ssrc, uint16_t sequence, uint16_t ack_sequence) {
  RTC_LOG(LS_INFO) << "OnRtcpUserRequestAck " << ssrc << " seq: " << sequence;
  // Acknowledgements may arrive while Init still builds the stream.
  if (rtcp_user_module_) rtcp_user_module_->OnRtcpUserRequestAck(ssrc, sequence, ack_sequence);
}

}  // namespace webrtc
