/*
 * Takes encoded images to RTP, with one Stream for each RTP module, and keeps FEC, the resend
 * limit and the layer signalling in step with the bitrate. OnEncodedImage picks the stream and
 * builds the payload header, then either sends at once through SendLocked or hands the frame to a
 * transformer, from which it returns by way of TransformedFrameSink and SendTransformedFrame.
 * OnBitrateAllocationUpdated records which layers are funded, and SendLocked reads that state for
 * each frame when layer indication is on. Methods ending in Locked need mutex_ held, while the
 * layer callback and the transformer are called after it is released. The RTP modules are used
 * through raw pointers and must outlive the sender.
 */
#include "call/rtp_video_sender.h"

#include "call/rtp_transport_controller_send_interface.h"

#include <algorithm>
#include <string>
#include <utility>

#include "call/peer_network_feedback.h"

#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// Where the transformer returns frames. Detached when the sender goes; a frame coming back meanwhile finishes
// first, later ones are dropped.
class RtpVideoSender::TransformedFrameSink : public rtc::RefCountedObject<TransformedFrameCallback> {
 public:
  explicit TransformedFrameSink(RtpVideoSender* sender) : sender_(sender) {}
  void OnTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override {
    // The mutex is held through the whole send, which fixes the lock order: the sink's mutex
    // first, then the sender's mutex_. Detach must therefore not be called with the sender's
    // mutex_ held, or the two could deadlock.
    MutexLock lock(&mutex_);
    if (sender_) sender_->SendTransformedFrame(std::move(frame));
  }
  void Detach() {
    MutexLock lock(&mutex_);
    sender_ = nullptr;
  }

 private:
  Mutex mutex_;
  RtpVideoSender* sender_;
};

// An image on its way through the transformer, with the payload header made for it before it left.
class RtpVideoSender::TransformableFrame : public video_coding::EncodedFrame {
 public:
  TransformableFrame(const EncodedImage& image, VideoCodecType codec, const RTPFragmentationHeader* fragmentation,
                     const RTPVideoHeader& header, size_t stream_index)
      : header(header), stream_index(stream_index) {
    // Assigns only the EncodedImage part of this object; codec, fragmentation, header and stream
    // index are set separately.
    static_cast<EncodedImage&>(*this) = image;
    SetCodecType(codec);
    if (fragmentation) {
      // The caller's fragmentation is only a pointer lent for the call, while the frame may stay
      // in the transformer after it returns, so the frame takes a copy of its own.
      RTPFragmentationHeader copy;
      copy.CopyFrom(*fragmentation);
      SetFragmentation(std::move(copy));
    }
  }
  const RTPVideoHeader header;
  // Brings the frame back to the stream it was numbered for, whatever spatial index it carries on
  // return.
  const size_t stream_index;
};

// A single module is the one-stream case of the general constructor; several methods treat a
// streams_ of size one specially.
RtpVideoSender::RtpVideoSender(Clock* clock, RtpRtcp* rtp_rtcp, const Config& config)
    : RtpVideoSender(clock, std::vector<RtpRtcp*>{rtp_rtcp}, config) {}

// streams_ gets its final size here. Later code depends on that: SendLocked derives a stream's
// index from its address, and ProtectionRequest walks the vector without taking mutex_.
RtpVideoSender::RtpVideoSender(Clock* clock, const std::vector<RtpRtcp*>& rtp_modules, const Config& config)
    : clock_(clock),
      config_(config),
      streams_(rtp_modules.size()),
      layer_indication_enabled_(ZRtcGlobalConfig::Instance()->enable_video_layer_indicator_extension),
      stable_reference_ms_(ZRtcGlobalConfig::Instance()->spatial_layer_stable_reference_ms),
      critical_indication_factor_(static_cast<float>(ZRtcGlobalConfig::Instance()->video_critical_indication_factor)),
      max_rtx_limit_(static_cast<float>(ZRtcGlobalConfig::Instance()->video_max_rtx_limit)),
      pacing_feedback_enabled_(ZRtcGlobalConfig::Instance()->enable_video_pacing_stats_feedback),
      transformed_frame_sink_(new TransformedFrameSink(this)) {
  // The FEC controller takes the reports over from the streams' RTP senders.
  fec_controller_attached_ = config_.fec_controller && ZRtcGlobalConfig::Instance()->enable_video_fec_optimize >= 2;
  for (size_t i = 0; i < rtp_modules.size(); ++i) {
    Stream& stream = streams_[i];
    stream.rtp_rtcp = rtp_modules[i];
    // Every module that exists contributes its SSRC, even one that turns out not to send.
    // OnBitrateUpdated uses the list to pick this sender's packets out of the transport's loss
    // verdicts.
    if (stream.rtp_rtcp) media_ssrcs_.push_back(stream.rtp_rtcp->SSRC());
    // The cast is unchecked, so each module passed in must really be a ModuleRtpRtcpImpl.
    RTPSender* rtp_sender = stream.rtp_rtcp ? static_cast<ModuleRtpRtcpImpl*>(stream.rtp_rtcp)->RtpSender() : nullptr;
    if (!rtp_sender) {
      RTC_LOG(LS_ERROR) << "RtpVideoSender: the module of stream " << i << " does not send; its frames will be dropped.";
      // The stream keeps its place with a null sender_video, so indices still match the encoder's
      // layers. Other methods test sender_video to see whether a stream can send, and must go on
      // doing so.
      continue;
    }
    RTPSenderVideo::Config video_config;
    video_config.clock = clock_;
    video_config.rtp_sender = rtp_sender;
    // Builds the settings of one FEC stream for module i. It indexes fec.ssrcs[i] directly, so
    // callers first check that the list is long enough; a missing rid is simply left unset.
    auto fec_config = [&](const Config::FecStreams& fec) {
      FecRtpStream::Config stream_config;
      stream_config.payload_type = fec.payload_type;
      stream_config.ssrc = fec.ssrcs[i];
      stream_config.protected_media_ssrc = stream.rtp_rtcp->SSRC();
      stream_config.mid = config_.mid;
      if (i < config_.rids.size()) stream_config.rid = config_.rids[i];
      stream_config.extensions = config_.extensions;
      stream_config.clock = clock_;
      // A state kept under this SSRC, such as one returned by GetRtpStates of an earlier sender,
      // lets the FEC stream continue from it instead of starting anew.
      auto kept = config_.rtp_states.find(stream_config.ssrc);
      if (kept != config_.rtp_states.end()) stream_config.rtp_state = kept->second;
      return stream_config;
    };
    auto log_fec = [&](const char* prefix, const FecRtpStream::Config& c) {
      RTC_LOG(LS_INFO) << prefix << c.payload_type << " ssrc:" << c.ssrc << " protect:" << c.protected_media_ssrc
                       << " rid:" << c.rid << " mid:" << c.mid << " rtp_state:" << (c.rtp_state ? "restored" : "new");
    };
    // A negative payload type turns this FEC kind off, and a stream beyond the SSRC list goes
    // without it. The rqfec block below follows the same rule, so one stream may have both, either
    // or neither.
    if (config_.rsfec.payload_type >= 0 && i < config_.rsfec.ssrcs.size()) {
      const FecRtpStream::Config c = fec_config(config_.rsfec);
      log_fec("[FEC] New RSfecSender pt:", c);
      stream.rsfec = std::make_unique<RSfecSender>(c);
    }
    if (config_.rqfec.payload_type >= 0 && i < config_.rqfec.ssrcs.size()) {
      const FecRtpStream::Config c = fec_config(config_.rqfec);
      log_fec("[rqfec] New RqfecSender pt:", c);
      stream.rqfec = std::make_unique<RqfecSender>(c);
    }
    // Only raw pointers are passed on: the Stream owns both FEC senders, and they are null when
    // that kind is not configured.
    video_config.rsfec_sender = stream.rsfec.get();
    video_config.rqfec_sender = stream.rqfec.get();
    video_config.enable_video_rqfec = config_.enable_video_rqfec;
    stream.sender_video = std::make_unique<RTPSenderVideo>(video_config);
    stream.rtp_rtcp->RegisterSendPayloadFrequency(config_.payload_type, 90000);
    stream.rtp_rtcp->RegisterReliableRTCPMonitor(this);
    // The flag is stored rather than worked out again, so the destructor clears exactly the
    // observers that were set here.
    if (fec_controller_attached_) rtp_sender->SetRtpSenderObserver(config_.fec_controller);
  }
  // Set after the loop, so a ProtectionRequest made in answer already finds the streams built.
  if (config_.fec_controller) config_.fec_controller->SetProtectionCallback(this);
}

// Returns the rate the FEC controller gives back, or the whole target when there is no controller.
// The target is remembered first, since UpdateRedundancyRate computes the resend limit from it.
uint32_t RtpVideoSender::OnBitrateUpdated(uint32_t target_bps, uint8_t fraction_lost, int64_t rtt_ms, int framerate) {
  {
    MutexLock lock(&mutex_);
    last_target_bps_ = target_bps;
  }
  if (!config_.fec_controller) return target_bps;
  // The mask stays empty unless there is a transport and the controller asks for it.
  // loss_mask_cursor_ moves on with each read, so a verdict is handed over once and not counted
  // again on the next update.
  std::vector<bool> loss_mask;
  if (config_.transport && config_.fec_controller->UseLossVectorMask()) {
    loss_mask = config_.transport->LossMaskSince(&loss_mask_cursor_, media_ssrcs_);
  }
  return config_.fec_controller->UpdateFecRates(target_bps, framerate, fraction_lost, std::move(loss_mask), rtt_ms);
}

// The FEC controller's way back into the sender: applies the same delta and key parameters to
// every sending stream and reports the summed rates. Both parameter pointers are dereferenced and
// must not be null, whereas any of the rate outputs may be.
int RtpVideoSender::ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                      uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                      uint32_t* sent_fec_rate_bps) {
  uint32_t video = 0, nack = 0, fec = 0;
  for (Stream& stream : streams_) {
    if (!stream.sender_video) continue;
    stream.sender_video->SetFecParameters(*delta_params, *key_params);
    uint32_t total = 0, video_rate = 0, fec_rate = 0, nack_rate = 0;
    stream.rtp_rtcp->BitrateSent(&total, &video_rate, &fec_rate, &nack_rate);
    video += video_rate;
    nack += nack_rate;
    // The FEC rate comes from the video sender; the one the module reports in fec_rate is not
    // used.
    fec += stream.sender_video->FecOverheadRate();
  }
  if (sent_video_rate_bps) *sent_video_rate_bps = video;
  if (sent_nack_rate_bps) *sent_nack_rate_bps = nack;
  if (sent_fec_rate_bps) *sent_fec_rate_bps = fec;
  return 0;
}

// Passes the redundancy to the FEC controller, then turns it into a cap on resends relative to the
// last target rate. The cap reaches only the retransmission limiter, if one is configured.
void RtpVideoSender::UpdateRedundancyRate(float redundancy_percent) {
  if (config_.fec_controller) config_.fec_controller->UpdateRedundancyRate(redundancy_percent);
  MutexLock lock(&mutex_);
  // The largest uint32_t stands for a target that is not known, so no cap can be computed and the
  // limiter keeps the one it has.
  if (last_target_bps_ == std::numeric_limits<uint32_t>::max()) {
    RTC_LOG(LS_INFO) << "[RedundancyLimit] Video Send Refuse BitRate:" << -1 << " Retrans BitRate:" << -1
                     << " Limit:" << " Target BitRate:" << -1 << " RedundancyRate:" << redundancy_percent;
    return;
  }
  uint32_t limit = std::numeric_limits<uint32_t>::max();
  // Written as a negation so that an undefined percentage (NaN) enters the branch and ends with a
  // limit of 0. From 100 percent up, the limit stays at the maximum, meaning no cap.
  if (!(redundancy_percent >= 100.0f)) {
    // With max_rtx_limit_ at 0.5, a redundancy of 20 percent and a target of 1000000 bps, the
    // limit is 0.5 * 20 * 1000000 / 100 = 100000 bps.
    const float bps = max_rtx_limit_ * redundancy_percent * static_cast<float>(last_target_bps_) / 100.0f;
    // A negative or undefined redundancy allows no resends; a product beyond the range is no limit.
    if (!(bps > 0.0f)) {
      limit = 0;
    } else if (bps < 4294967296.0f) {
      // Reached only below 2^32, because converting a larger float to uint32_t is undefined
      // behaviour.
      limit = static_cast<uint32_t>(bps);
    }
  }
  // -1 appears in the log when there is no limiter or it has no rate to report.
  int64_t refused = -1;
  int64_t retrans = -1;
  if (config_.retransmission_limiter) {
    config_.retransmission_limiter->SetMaxRate(limit);
    if (auto rate = config_.retransmission_limiter->RefusedRate()) refused = *rate;
    if (auto rate = config_.retransmission_limiter->AcceptedRate()) retrans = *rate;
  }
  RTC_LOG(LS_INFO) << "[RedundancyLimit] Video Send Refuse BitRate:" << refused << " Retrans BitRate:" << retrans
                   << " Limit:" << std::to_string(limit) << " Target BitRate:" << last_target_bps_
                   << " RedundancyRate:" << redundancy_percent;
}

void RtpVideoSender::GetSentBitrateBps(uint32_t* total_bps) const {
  if (!total_bps) return;
  // Summed in 64 bits and clamped at the end: two streams of 3000000000 bps would wrap in 32 bits,
  // but are reported as 4294967295.
  uint64_t total = 0;
  for (const Stream& stream : streams_) {
    if (!stream.sender_video) continue;
    uint32_t all = 0, video = 0, fec = 0, nack = 0;
    stream.rtp_rtcp->BitrateSent(&all, &video, &fec, &nack);
    // Video and FEC rates are taken from the video sender and only the resend rate from the
    // module, so the module's total is not added on top of its parts.
    total += static_cast<uint64_t>(stream.sender_video->VideoBitrateSent()) + stream.sender_video->FecOverheadRate() +
             nack;
  }
  *total_bps = static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

// Only stores the delay, the same for every stream, along with the SSRC to report it under.
// Sending is left to DeliverRtcp, so without incoming RTCP no pacing feedback goes out.
void RtpVideoSender::SetPacingDelayMs(uint16_t delay_ms) {
  MutexLock lock(&mutex_);
  for (Stream& stream : streams_) {
    if (!stream.rtp_rtcp) continue;
    stream.pacing_ssrc = stream.rtp_rtcp->SSRC();
    stream.pacing_delay_ms = delay_ms;
  }
}

void RtpVideoSender::DeliverRtcp(const uint8_t* packet, size_t length) {
  // The modules parse the packet before mutex_ is taken, so whatever they call back into does not
  // run under this sender's lock.
  for (Stream& stream : streams_)
    if (stream.rtp_rtcp) stream.rtp_rtcp->IncomingRtcpPacket(packet, length);
  if (!pacing_feedback_enabled_) return;
  MutexLock lock(&mutex_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  for (Stream& stream : streams_) {
    if (!stream.sender_video || stream.sender_video->VideoBitrateSent() == 0) continue;
    // Incoming RTCP serves as the clock here. Each stream has its own interval, so one that was
    // skipped for sending no video does not hold back the others.
    if (now_ms - stream.last_pacing_feedback_ms < stream.pacing_feedback_interval_ms) continue;
    SendPacingFeedbackLocked(&stream, now_ms);
  }
}

void RtpVideoSender::SendPacingFeedbackLocked(Stream* stream, int64_t now_ms) {
  RTC_LOG(LS_SENSITIVE) << "[PACING_FEEDBACK] OnSendPacingStatsFeedback: " << " SSRC: " << stream->pacing_ssrc
                        << ", id: " << stream->pacing_feedback_id << ", pacing_ms: " << stream->pacing_delay_ms;
  // No SSRC named yet: the next RTCP packet tries again.
  if (stream->pacing_ssrc == 0) return;
  // The id is 16 bits wide and wraps from 65535 to 0.
  stream->pacing_feedback_id = static_cast<uint16_t>(stream->pacing_feedback_id + 1);
  stream->rtp_rtcp->SendCombinedRtcpPacket(rtcp::LoneWordReport<rtcp::RemoteVideoRtpPacingStats>(
      rtcp::RemoteVideoRtpPacingStats::MakeWord(stream->pacing_ssrc, stream->pacing_delay_ms,
                                                stream->pacing_feedback_id)));
  // Stamped only after a report has been sent; the early return above leaves the stream due.
  stream->last_pacing_feedback_ms = now_ms;
}

void RtpVideoSender::SetSimulcastStreams(const std::vector<SimulcastStream>& streams) {
  MutexLock lock(&mutex_);
  simulcast_config_ = streams;
  // Kept as long as simulcast_config_, with both indexed by stream. Layers that remain keep their
  // stability state across a reconfiguration, and added ones start fresh.
  layer_states_.resize(streams.size());
}

void RtpVideoSender::SetVideoSpatialLayerIndicatorCallback(VideoSpatialLayerIndicatorCallback* callback) {
  MutexLock lock(&mutex_);
  layer_callback_ = callback;
}

// Must be called without mutex_, which it takes itself. A negative layer means there is nothing to
// ask for. The callback is copied under the lock and invoked outside it, so it may call back into
// the sender.
void RtpVideoSender::RequestKeyFrame(const LayerRequest& request) {
  if (request.layer < 0) return;
  VideoSpatialLayerIndicatorCallback* callback;
  {
    MutexLock lock(&mutex_);
    callback = layer_callback_;
  }
  if (callback) callback->OnFastSPLayerSwitchingKeyFrameRequest(request.layer, request.ssrc);
}

// Describes the layer's current state for the frame about to be sent, and is also the place where
// a layer becomes stable, so stability is evaluated only when a frame goes out. A key frame
// request is written to *request for the caller to deliver once mutex_ is released.
VideoLayerIndication RtpVideoSender::LayerIndicationLocked(size_t index, uint32_t ssrc, LayerRequest* request) {
  // The allocation and the simulcast settings arrive through separate calls, so a frame can come
  // before either. It then gets a default indication and is still sent.
  if (index >= streams_.size() || !streams_[index].layer_bitrate || index >= simulcast_config_.size() ||
      index >= layer_states_.size()) {
    RTC_LOG(LS_ERROR) << "[VideoLayerIndication] GetVideoLayerIndication with invalid ssrc: " << ssrc
                      << ", sp_layer_idx: " << index << ", layer_bitrates_.size(): " << streams_.size();
    return VideoLayerIndication{};
  }
  // OnBitrateAllocationUpdated stores each simulcast layer's share under spatial index 0, so (0,
  // 0) is this layer's own base temporal rate, not that of the lowest layer.
  const uint32_t bps = streams_[index].layer_bitrate->GetBitrate(0, 0);
  const SimulcastStream& limits = simulcast_config_[index];
  LayerState& state = layer_states_[index];
  const int layer = static_cast<int>(index);
  // Only a layer that is funded grows stable.
  if (!state.stable && state.pushing && clock_->TimeInMilliseconds() - state.pushing_start_ms > stable_reference_ms_) {
    // Needs strictly more than the reference time: with stable_reference_ms_ at 1000, a layer
    // funded at time 0 is not stable at 1000 but is at 1001.
    state.stable = true;
    if (layer == urgent_layer_ && layer_callback_ && layer != last_notified_urgent_layer_ && streams_.size() > 1) {
      // Remembers the layer so that one switch asks for one key frame, not one per frame.
      // OnBitrateAllocationUpdated checks and sets the same field.
      last_notified_urgent_layer_ = layer;
      *request = LayerRequest{layer, ssrc};
    }
  }
  VideoLayerIndication indication;
  // The limits are in kbps and bps is in bits per second. With a factor of 0.5 and a minBitrate of
  // 100, the threshold is 1.5 * 100 * 1000 = 150000 bps.
  const uint64_t critical_bps = static_cast<uint64_t>((1.0f + critical_indication_factor_) *
                                                      static_cast<float>(limits.minBitrate) * 1000.0f);
  // Tested from the highest threshold down, so the first match is the best level reached. The
  // 64-bit products keep large limits from wrapping.
  if (bps >= static_cast<uint64_t>(limits.maxBitrate) * 1000) {
    indication.bs = 3;
  } else if (bps >= static_cast<uint64_t>(limits.targetBitrate) * 1000) {
    indication.bs = 2;
  } else if (bps >= critical_bps) {
    indication.bs = 1;
  }
  indication.u = layer == urgent_layer_ ? 1 : 0;
  indication.s = state.stable ? 1 : 0;
  indication.bwtl = 3;
  indication.r = 0;
  RTC_LOG(LS_SENSITIVE) << "[VideoLayerIndication] Layer: " << layer << "| SSRC: " << ssrc
                        << " layer indication: " << indication.ToString();
  return indication;
}

std::vector<rtcp::RTCPReliableType> RtpVideoSender::ReliableRTCPTypes() const {
  return {rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo};
}

void RtpVideoSender::OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) {
  PeerNetworkFeedback* const feedback = config_.peer_network_feedback;
  if (!feedback || type != rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo) return;
  BitrateAllocatorObserver* const observer = config_.bitrate_observer;
  const int media_kind = config_.media_kind;
  // The report names the send stream: once the sender (and with it the stream) is gone, it is dropped.
  auto deliver = [feedback, observer, media_kind, payload, liveness = liveness_] {
    MutexLock lock(&liveness->mutex);
    if (!liveness->alive) return;
    feedback->OnReliableRTCP(observer, static_cast<uint8_t>(rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo),
                             media_kind, rtc::ArrayView<const uint8_t>(payload.cdata(), payload.size()));
  };
  if (config_.feedback_queue) {
    config_.feedback_queue->PostTask(std::move(deliver));
  } else {
    // Without a queue the report is delivered on the calling thread, before this method returns.
    deliver();
  }
}

// Stops what can call in from outside before the members go: first the queued reports, then the
// FEC controller's hooks, last the transformer.
RtpVideoSender::~RtpVideoSender() {
  {
    // Waits for a report being delivered; later ones find the flag cleared.
    MutexLock lock(&liveness_->mutex);
    liveness_->alive = false;
  }
  // Reports about this stream must not reach the next stream the allocator meets at its address.
  if (config_.peer_network_feedback) config_.peer_network_feedback->Forget(config_.bitrate_observer);
  for (Stream& stream : streams_) {
    if (fec_controller_attached_ && stream.sender_video)
      static_cast<ModuleRtpRtcpImpl*>(stream.rtp_rtcp)->RtpSender()->SetRtpSenderObserver(nullptr);
  }
  if (config_.fec_controller) config_.fec_controller->SetProtectionCallback(nullptr);
  // Unregisters the sink from the transformer; Detach then covers frames still on their way back.
  // Neither may run under mutex_, because a returning frame needs it to finish.
  SetFrameTransformer(nullptr);
  transformed_frame_sink_->Detach();
}

// Collects the RTP state of the media, RTX and FEC streams, keyed by SSRC. The constructor looks
// up FEC states in a map of this form, so numbering can go on in a later sender.
std::map<uint32_t, RtpState> RtpVideoSender::GetRtpStates() const {
  // The FEC senders number their packets while a frame is sent, under the lock.
  MutexLock lock(&mutex_);
  std::map<uint32_t, RtpState> states;
  for (const Stream& stream : streams_) {
    if (!stream.rtp_rtcp) continue;
    states[stream.rtp_rtcp->SSRC()] = stream.rtp_rtcp->GetRtpState();
    if (std::optional<uint32_t> rtx = stream.rtp_rtcp->RtxSsrc()) states[*rtx] = stream.rtp_rtcp->GetRtxState();
    if (stream.rsfec) states[stream.rsfec->ssrc()] = stream.rsfec->GetRtpState();
    if (stream.rqfec) states[stream.rqfec->ssrc()] = stream.rqfec->GetRtpState();
  }
  return states;
}

void RtpVideoSender::OnVideoProfileApplied(const std::vector<VideoStream>& streams) {
  MutexLock lock(&mutex_);
  // The first non-empty profile is kept and later ones are ignored. SendLocked sends it once, with
  // the first frame that goes out.
  if (!video_profile_.empty() || streams.empty()) return;
  for (const VideoStream& stream : streams) {
    RtpRtcp::SimulcastStreamLayout layout;
    layout.width = static_cast<int>(stream.width);
    layout.height = static_cast<int>(stream.height);
    // Unset limits (-1) go out as 0.
    layout.max_framerate = std::max(0, stream.max_framerate);
    layout.min_bitrate_bps = std::max(0, stream.min_bitrate_bps);
    layout.max_bitrate_bps = std::max(0, stream.max_bitrate_bps);
    layout.target_bitrate_bps = std::max(0, stream.target_bitrate_bps);
    video_profile_.push_back(layout);
  }
}

// While inactive, images are refused and counted as failed, and allocation updates leave the layer
// states untouched.
void RtpVideoSender::SetActive(bool active) {
  MutexLock lock(&mutex_);
  active_ = active;
}

bool RtpVideoSender::IsActive() const {
  MutexLock lock(&mutex_);
  return active_;
}

// Splits the allocation among the streams and updates which layers are funded and which is urgent.
// The statistics are refreshed even while the sender is inactive.
void RtpVideoSender::OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) {
  LayerRequest request;
  {
    MutexLock lock(&mutex_);
    for (size_t i = 0; i < streams_.size(); ++i) {
      streams_[i].stats.allocated_bitrate_bps = allocation.GetSpatialLayerSum(i);
    }
    if (!active_) return;
    const bool single = streams_.size() == 1;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    for (size_t i = 0; i < streams_.size(); ++i) {
      VideoBitrateAllocation part;
      if (single) {
        // One stream takes the whole allocation (its spatial layers too).
        part = allocation;
      } else {
        // Moves layer i's rates to spatial index 0, since each simulcast stream is a single
        // spatial layer of its own. For stream 2, a rate of 300000 at (2, 0) is stored at (0, 0).
        for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
          if (allocation.HasBitrate(i, t)) part.SetBitrate(0, t, allocation.GetBitrate(i, t));
        }
      }
      streams_[i].layer_bitrate = part;
      if (i >= layer_states_.size()) continue;
      LayerState& state = layer_states_[i];
      if (part.GetBitrate(0, 0) > 0) {
        // The loop runs upwards, so the highest funded layer wins: base rates of 150000, 500000
        // and 0 make layer 1 urgent. If no layer is funded, the previous value stays.
        urgent_layer_ = static_cast<int>(i);
        // The start time is set only when funding begins; repeated updates must not restart it, or
        // the layer would never become stable.
        if (!state.pushing) {
          state.pushing = true;
          state.pushing_start_ms = now_ms;
          RTC_LOG(LS_SENSITIVE) << "[VideoLayerIndication] Layer " << i << " allocate avaliable bps, mark start pusing";
        }
      } else {
        // Losing the rate clears stability too, so the layer has to earn the full reference time
        // again when funding returns.
        state.pushing = false;
        state.stable = false;
        RTC_LOG(LS_SENSITIVE) << "[VideoLayerIndication] Layer " << i << " allocate 0 bps, mark unstable & unpushing";
      }
    }
    // A single stream has no other layer to switch from: no key frame is asked for it.
    if (!single && layer_callback_ && urgent_layer_ >= 0 && urgent_layer_ != last_notified_urgent_layer_ &&
        static_cast<size_t>(urgent_layer_) < layer_states_.size() && layer_states_[urgent_layer_].stable) {
      // Covers a switch to a layer that is already stable, such as falling back from layer 1 to
      // layer 0 when layer 1 loses its rate. A layer that is still settling gets its request
      // later, from LayerIndicationLocked.
      last_notified_urgent_layer_ = urgent_layer_;
      request = LayerRequest{urgent_layer_, streams_[urgent_layer_].rtp_rtcp ? streams_[urgent_layer_].rtp_rtcp->SSRC() : 0};
    }
    RTC_LOG(LS_SENSITIVE) << "[VideoLayerIndication] urgent layer set to " << urgent_layer_;
  }
  RequestKeyFrame(request);
}

// Counts the failure on the stream, or as unrouted when no stream could be found, and returns the
// error for the caller to pass on. The counters are read under mutex_, so call it with the lock
// held.
EncodedImageCallback::Result RtpVideoSender::Fail(Stream* stream) {
  if (stream) {
    ++stream->stats.frames_failed;
  } else {
    ++frames_unrouted_;
  }
  return Result(Result::ERROR_SEND_FAILED);
}

void RtpVideoSender::SetFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  rtc::scoped_refptr<FrameTransformerInterface> old;
  std::vector<uint32_t> ssrcs;
  {
    MutexLock lock(&mutex_);
    // Setting the same transformer again changes nothing, which avoids unregistering and
    // registering its callbacks for no reason.
    if (transformer_ == transformer) return;
    old = transformer_;
    transformer_ = transformer;
    for (const Stream& stream : streams_)
      if (stream.rtp_rtcp) ssrcs.push_back(stream.rtp_rtcp->SSRC());
  }
  // Outside the lock: a transformer may hand a frame back from inside these calls.
  for (uint32_t ssrc : ssrcs) {
    // The local references keep both transformers alive through these calls, although transformer_
    // may change again once the lock is released.
    if (old) old->UnregisterTransformedFrameSinkCallback(ssrc);
    if (transformer) transformer->RegisterTransformedFrameSinkCallback(transformed_frame_sink_, ssrc);
  }
}

// The common gate for images from the encoder and from the transformer. It counts a refused frame
// itself, so a caller that gets null must return without calling Fail again. A stream it returns
// has a sender_video, which SendLocked relies on.
RtpVideoSender::Stream* RtpVideoSender::SendingStreamLocked(int index, VideoCodecType codec,
                                                            const EncodedImage& image) {
  if (index < 0 || static_cast<size_t>(index) >= streams_.size()) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image for stream " << index << " of " << streams_.size()
                        << "; dropped.";
    Fail(nullptr);
    return nullptr;
  }
  Stream& stream = streams_[index];
  if (!active_ || !stream.sender_video || image.size() == 0 || !image.data()) {
    Fail(&stream);
    return nullptr;
  }
  if (codec != config_.codec_type) {
    RTC_LOG(LS_WARNING) << "RtpVideoSender: encoded image of another codec than configured; dropped.";
    Fail(&stream);
    return nullptr;
  }
  return &stream;
}

// Builds the payload header from the image and the stream's counters. Call it once per frame,
// because it can move the stream's TL0 index; the picture id is only read here and advanced by
// NextPictureId.
RTPVideoHeader RtpVideoSender::HeaderLocked(Stream* stream, const EncodedImage& encoded_image, VideoCodecType codec,
                                            const CodecSpecificInfo* codec_specific_info) {
  RTPVideoHeader header;
  header.frame_type = encoded_image._frameType;
  header.width = static_cast<uint16_t>(encoded_image._encodedWidth);
  header.height = static_cast<uint16_t>(encoded_image._encodedHeight);
  header.rotation = encoded_image.rotation_;
  header.codec = codec;
  const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  if (codec == kVideoCodecVP8) {
    auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
    vp8.pictureId = static_cast<int16_t>(stream->picture_id & 0x7FFF);
    // These defaults also serve frames without codec details, such as those a transformer made
    // itself: they go out with no temporal layer marked.
    uint8_t temporal = kNoTemporalIdx;
    bool layer_sync = false;
    bool non_reference = false;
    if (codec_specific_info) {
      temporal = codec_specific_info->codecSpecific.VP8.temporalIdx;
      layer_sync = codec_specific_info->codecSpecific.VP8.layerSync;
      non_reference = codec_specific_info->codecSpecific.VP8.nonReference;
    }
    // TL0PICIDX counts base-layer frames; it goes with every frame once layers are in use.
    if (temporal != kNoTemporalIdx) {
      if (temporal == 0 && !key) ++stream->tl0_pic_idx;
      vp8.tl0PicIdx = stream->tl0_pic_idx;
      vp8.temporalIdx = temporal;
      vp8.layerSync = layer_sync;
    }
    vp8.nonReference = non_reference;
    vp8.beginningOfPartition = true;
  } else if (codec == kVideoCodecH264) {
    auto& h264 = header.video_type_header.emplace<RTPVideoHeaderH264>();
    h264.packetization_mode =
        config_.h264_single_nal_unit ? H264PacketizationMode::SingleNalUnit : H264PacketizationMode::NonInterleaved;
  }
  return header;
}

void RtpVideoSender::NextPictureId(Stream* stream, VideoCodecType codec) {
  // The picture id has 15 bits, so 32767 is followed by 0. Other codecs have no picture id here,
  // and the call does nothing for them.
  if (codec == kVideoCodecVP8) stream->picture_id = static_cast<uint16_t>((stream->picture_id + 1) & 0x7FFF);
}

// Sends one image on a stream that SendingStreamLocked has approved, and counts it as sent or
// failed. It leaves the picture id alone, because the callers advance it at different moments.
EncodedImageCallback::Result RtpVideoSender::SendLocked(Stream* stream, const EncodedImage& encoded_image,
                                                        const RTPVideoHeader& header, LayerRequest* request) {
  RtpRtcp* const rtp_rtcp = stream->rtp_rtcp;
  const bool key = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  // Unsigned addition wraps as RTP timestamps do: a start of 4294967000 plus an image timestamp of
  // 1000 gives 704.
  const uint32_t rtp_timestamp = rtp_rtcp->StartTimestamp() + encoded_image.Timestamp();
  if (!rtp_rtcp->OnSendingRtpFrame(rtp_timestamp, encoded_image.capture_time_ms_, config_.payload_type, key)) {
    return Fail(stream);
  }
  // A single stream is a layer of its own: the server reads its state the same way.
  std::optional<VideoLayerIndication> indication;
  if (layer_indication_enabled_) {
    indication = LayerIndicationLocked(static_cast<size_t>(stream - streams_.data()), rtp_rtcp->SSRC(), request);
  }
  const bool sent = stream->sender_video->SendVideo(
      config_.payload_type, header.codec, rtp_timestamp, encoded_image.capture_time_ms_,
      rtc::ArrayView<const uint8_t>(encoded_image.data(), encoded_image.size()), header,
      rtp_rtcp->ExpectedRetransmissionTimeMs(), indication ? &*indication : nullptr);
  if (!sent) return Fail(stream);
  // The index doubles as the marker that the profile has been sent, so it goes out once, on the
  // stream of the first successful frame.
  if (profile_stream_index_ < 0 && !video_profile_.empty()) {
    profile_stream_index_ = static_cast<int>(stream - streams_.data());
    rtp_rtcp->SendSimulcastStreams(video_profile_);
  }
  ++stream->stats.frames_sent;
  stream->frame_rate.Update(1, clock_->TimeInMilliseconds());
  return Result(Result::OK, rtp_timestamp);
}

// Entry point from the encoder. With a transformer set, an OK result only means the frame was
// handed over; if sending fails later, that shows in the statistics and not in this result.
EncodedImageCallback::Result RtpVideoSender::OnEncodedImage(const EncodedImage& encoded_image,
                                                            const CodecSpecificInfo* codec_specific_info,
                                                            const RTPFragmentationHeader* fragmentation) {
  std::unique_ptr<TransformableFrame> frame;
  rtc::scoped_refptr<FrameTransformerInterface> transformer;
  uint32_t ssrc = 0;
  uint32_t rtp_timestamp = 0;
  LayerRequest request;
  std::optional<Result> sent;
  {
    MutexLock lock(&mutex_);
    const VideoCodecType codec = codec_specific_info ? codec_specific_info->codecType : config_.codec_type;
    // An image without a spatial index belongs to the first stream.
    const int index = encoded_image.SpatialIndex().value_or(0);
    Stream* stream = SendingStreamLocked(index, codec, encoded_image);
    if (!stream) return Result(Result::ERROR_SEND_FAILED);
    const RTPVideoHeader header = HeaderLocked(stream, encoded_image, codec, codec_specific_info);
    if (!transformer_) {
      sent = SendLocked(stream, encoded_image, header, &request);
      // The picture id moves only for frames that went out, so the receiver sees no gap for a failed one.
      if (sent->error == Result::OK) NextPictureId(stream, codec);
    } else {
      // The frame's picture id is taken now: frames leave the transformer in their order, or not at all.
      NextPictureId(stream, codec);
      frame = std::make_unique<TransformableFrame>(encoded_image, codec, fragmentation, header,
                                                   static_cast<size_t>(index));
      // The local reference keeps the transformer alive after the lock is released, even if
      // SetFrameTransformer replaces it before the call below.
      transformer = transformer_;
      ssrc = stream->rtp_rtcp->SSRC();
      rtp_timestamp = stream->rtp_rtcp->StartTimestamp() + encoded_image.Timestamp();
    }
  }
  if (sent) {
    // Delivered even if the frame failed, because last_notified_urgent_layer_ already counts this
    // layer as notified and the request would not be raised again.
    RequestKeyFrame(request);
    return *sent;
  }
  // Outside the lock: the transformer may hand the frame back at once.
  transformer->TransformFrame(std::move(frame), ssrc);
  return Result(Result::OK, rtp_timestamp);
}

// Second half of the transformer path, entered through the sink. The stream is checked again,
// since the sender may have been deactivated while the frame was away.
void RtpVideoSender::SendTransformedFrame(std::unique_ptr<video_coding::EncodedFrame> frame) {
  if (!frame) return;
  LayerRequest request;
  {
    MutexLock lock(&mutex_);
    // A transformer may hand back a frame of its own making: it gets a header of its own.
    const auto* ours = dynamic_cast<const TransformableFrame*>(frame.get());
    const int index = ours ? static_cast<int>(ours->stream_index) : frame->SpatialIndex().value_or(0);
    const VideoCodecType codec = ours ? ours->header.codec : frame->CodecType();
    Stream* stream = SendingStreamLocked(index, codec, *frame);
    if (!stream) return;
    if (ours) {
      // The picture id was taken before the frame left, so it must not be advanced again here,
      // whether or not the send succeeds.
      SendLocked(stream, *frame, ours->header, &request);
    } else if (SendLocked(stream, *frame, HeaderLocked(stream, *frame, codec, nullptr), &request).error ==
               Result::OK) {
      NextPictureId(stream, codec);
    }
  }
  RequestKeyFrame(request);
}

RtpVideoSender::Stats RtpVideoSender::GetStats() const {
  MutexLock lock(&mutex_);
  Stats stats;
  // Frames that matched no stream count only in this total, so it can exceed the sum of the
  // per-stream failures.
  stats.frames_failed = frames_unrouted_;
  for (const Stream& stream : streams_) {
    StreamStats stream_stats = stream.stats;
    if (stream.sender_video) stream_stats.video_bitrate_bps = stream.sender_video->VideoBitrateSent();
    stream_stats.frames_per_second =
        static_cast<uint32_t>(stream.frame_rate.Rate(clock_->TimeInMilliseconds()).value_or(0));
    stats.frames_sent += stream_stats.frames_sent;
    stats.frames_failed += stream_stats.frames_failed;
    stats.video_bitrate_bps += stream_stats.video_bitrate_bps;
    stats.streams.push_back(stream_stats);
  }
  return stats;
}

}  // namespace webrtc
