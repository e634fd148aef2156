/*
 * Runs one outgoing video stream: it owns an encoder, one RTP module per media SSRC and a sender
 * that spreads packets over those modules, and it takes part in the call's bitrate allocation.
 * Create checks the configuration, then Init builds the modules, configures the encoder and
 * registers with the call, in that order. Encoded frames go from the encoder to the RTP sender,
 * while rates come back through OnBitrateUpdated and are divided between protection and the
 * encoder. Where locks nest, rate_mutex_ is taken first and layers_mutex_ or allocation_mutex_
 * inside it.
 */
#include "video/video_send_stream.h"

#include <algorithm>
#include <set>
#include <utility>

#include "api/video_codecs/video_encoder_factory.h"
#include "call/rtp_video_sender.h"
#include "modules/video_coding/fec_controller_rs.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/zrtc_global_config.h"
#include "video/video_stream_encoder.h"

namespace webrtc {

namespace {
// What a stream asks of the allocation before its encoder knows its streams.
constexpr uint32_t kDefaultMinBitrateBps = 30000;
}  // namespace

// The two lists are matched by position: with protected SSRCs {10, 20} and ssrcs {11, 21}, asking
// for 20 gives 21 and asking for 30 gives 0. Zero means that the layer has no FEC stream of this
// kind, and InitModules tests for it.
uint32_t VideoSendStream::Config::Rtp::Fec::SsrcFor(uint32_t media_ssrc) const {
  if (!IsEnabled()) return 0;
  for (size_t i = 0; i < protected_media_ssrcs.size(); ++i) {
    if (protected_media_ssrcs[i] == media_ssrc) return ssrcs[i];
  }
  return 0;
}

// Brings both ways of naming SSRCs into one form, with an entry per layer in each list. The
// outputs are written even when the result is false. SSRCs {1, 2} without RTX give RTX {0, 0}; {1,
// 2} with RTX {3} fails on the length, and {1, 2} with RTX {2, 0} fails because 2 is taken twice.
bool VideoSendStream::LayerSsrcs(const Config& config, std::vector<uint32_t>* ssrcs,
                                 std::vector<uint32_t>* rtx_ssrcs) {
  if (config.rtp.ssrcs.empty()) {
    *ssrcs = {config.rtp.ssrc};
    *rtx_ssrcs = {config.rtp.rtx_ssrc};
  } else {
    *ssrcs = config.rtp.ssrcs;
    *rtx_ssrcs = config.rtp.rtx_ssrcs;
    if (rtx_ssrcs->empty()) rtx_ssrcs->assign(ssrcs->size(), 0);
  }
  // InitModules and GetStats use the same index for both lists, so lengths that differ are refused
  // and not padded.
  if (ssrcs->size() > kMaxSimulcastStreams || rtx_ssrcs->size() != ssrcs->size()) return false;
  // Every SSRC is taken once; only RTX may be left out (0).
  std::set<uint32_t> seen;
  for (size_t i = 0; i < ssrcs->size(); ++i) {
    if ((*ssrcs)[i] == 0 || !seen.insert((*ssrcs)[i]).second) return false;
    if ((*rtx_ssrcs)[i] != 0 && !seen.insert((*rtx_ssrcs)[i]).second) return false;
  }
  return true;
}

// The payload type is a seven-bit field in the RTP header, hence 0 to 127. The codec test is what
// lets later code dereference CodecTypeOf(config_.format) without testing it again.
bool VideoSendStream::UsableConfig(const Config& config) {
  return config.send_transport && config.encoder_factory && config.rtp.payload_type >= 0 &&
         config.rtp.payload_type <= 127 && CodecTypeOf(config.format);
}

// For one layer only, as Init reads a single size and bitrate range from this configuration. If
// Init fails, the stream is destroyed on return and its destructor gives back whatever was already
// registered.
std::unique_ptr<VideoSendStream> VideoSendStream::Create(Call* call, Clock* clock, const Config& config,
                                                         const EncoderConfig& encoder_config) {
  std::vector<uint32_t> ssrcs;
  std::vector<uint32_t> rtx_ssrcs;
  // The size test has to come last: ssrcs is empty until LayerSsrcs has filled it.
  if (!call || !clock || !UsableConfig(config) || !LayerSsrcs(config, &ssrcs, &rtx_ssrcs) || ssrcs.size() != 1) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: unusable configuration (ssrc " << config.rtp.ssrc << ", codec "
                      << config.format.name << ").";
    return nullptr;
  }
  std::unique_ptr<VideoSendStream> stream(
      new VideoSendStream(call, clock, config, std::move(ssrcs), std::move(rtx_ssrcs)));
  if (!stream->Init(encoder_config)) return nullptr;
  return stream;
}

// Takes several layers, but the encoder must make exactly as many streams as there are SSRCs,
// because stream i of the encoder belongs to ssrcs_[i]. CodecTypeOf can be dereferenced in the
// condition since UsableConfig has passed by then.
std::unique_ptr<VideoSendStream> VideoSendStream::Create(Call* call, Clock* clock, const Config& config,
                                                         VideoEncoderConfig encoder_config) {
  std::vector<uint32_t> ssrcs;
  std::vector<uint32_t> rtx_ssrcs;
  if (!call || !clock || !UsableConfig(config) || !LayerSsrcs(config, &ssrcs, &rtx_ssrcs) ||
      encoder_config.number_of_streams != ssrcs.size() || encoder_config.codec_type != *CodecTypeOf(config.format)) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: unusable configuration (" << ssrcs.size() << " SSRCs for "
                      << encoder_config.number_of_streams << " streams, codec " << config.format.name << ").";
    return nullptr;
  }
  std::unique_ptr<VideoSendStream> stream(
      new VideoSendStream(call, clock, config, std::move(ssrcs), std::move(rtx_ssrcs)));
  if (!stream->Init(std::move(encoder_config))) return nullptr;
  return stream;
}

// Only stores values: the encoder, modules and sender do not exist before InitModules, so the
// object is usable only once Init has returned true. The counter array takes its size from ssrcs_,
// which therefore has to be declared ahead of it in the class.
VideoSendStream::VideoSendStream(Call* call, Clock* clock, const Config& config, std::vector<uint32_t> ssrcs,
                                 std::vector<uint32_t> rtx_ssrcs)
    : call_(call),
      clock_(clock),
      config_(config),
      ssrcs_(std::move(ssrcs)),
      rtx_ssrcs_(std::move(rtx_ssrcs)),
      layer_key_frame_requests_(new std::atomic<uint64_t>[ssrcs_.size()]),
      limit_redundancy_(ZRtcGlobalConfig::Instance()->enable_limit_redundancy) {
  // Before C++20 a default-constructed atomic has no defined value, so the counters need this
  // explicit start.
  for (size_t i = 0; i < ssrcs_.size(); ++i) layer_key_frame_requests_[i] = 0;
}

namespace {
// The allocator's content types: camera video 1, screen share 2.
int32_t AllocationContentType(VideoEncoderConfig::ContentType type) {
  // There is no default label, which lets a compiler point out a content type that is added later.
  // A value outside the enum ends at the 0 below.
  switch (type) {
    case VideoEncoderConfig::ContentType::kRealtimeVideo:
      return 1;
    case VideoEncoderConfig::ContentType::kScreen:
      return BitrateAllocator::kContentScreen;
  }
  return 0;
}
}  // namespace

// Builds in order of dependence: the encoder comes before the feedback object that points to it,
// the shared helpers before the modules, and the modules before the sender. The helpers and
// modules stay owned by this object and are passed on as raw pointers.
bool VideoSendStream::InitModules() {
  // May be null. The modules then go without pacer and feedback hooks, and the sender without the
  // transport's queue and bitrate observer.
  RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend();
  std::vector<RtpRtcp*> modules;
  encoder_ = std::make_unique<VideoStreamEncoder>(clock_, config_.encoder_factory);
  encoder_->SetFirstFrameSentCallback(config_.first_frame_sent_callback);
  // One controller serves every layer and both kinds of FEC. If neither is enabled, the null
  // pointer is what the modules and the sender receive.
  if (config_.rtp.rsfec.IsEnabled() || config_.rtp.rqfec.IsEnabled()) {
    fec_controller_ = std::make_unique<FecControllerRS>(clock_, nullptr);
  }
  // The SSRC lists start empty and gain one entry per pass of the loop below, so entry i belongs
  // to ssrcs_[i].
  RtpVideoSender::Config::FecStreams rsfec{config_.rtp.rsfec.payload_type, {}};
  RtpVideoSender::Config::FecStreams rqfec{config_.rtp.rqfec.payload_type, {}};
  // No maximum until the redundancy sets one.
  retransmission_limiter_ = std::make_unique<RetransmissionRateLimiter>(clock_, 500);
  encoder_rtcp_feedback_ =
      std::make_unique<EncoderRtcpFeedback>(ssrcs_, encoder_.get(), ZRtcGlobalConfig::Instance()->enable_reduce_fps2);
  for (size_t i = 0; i < ssrcs_.size(); ++i) {
    RtpRtcp::Configuration rtp_config;
    rtp_config.clock = clock_;
    rtp_config.outgoing_transport = config_.send_transport;
    // Key frame requests from any module end in OnReceivedIntraFrameRequest, which finds the layer
    // again from the SSRC.
    rtp_config.intra_frame_callback = this;
    rtp_config.css_request_observer = encoder_rtcp_feedback_.get();
    if (transport) {
      rtp_config.paced_sender = transport->packet_sender();
      rtp_config.transport_feedback_callback = transport->transport_feedback_observer();
      rtp_config.bandwidth_callback = transport->GetBandwidthObserver();
    }
    rtp_config.local_media_ssrc = ssrcs_[i];
    rtp_config.second_retransmission_rate_limiter = retransmission_limiter_.get();
    rtp_config.enable_ptp_time_rtp_ext = ZRtcGlobalConfig::Instance()->enable_ptp_time_rtp_ext;
    rtp_config.enable_video_layer_indicator_extension =
        ZRtcGlobalConfig::Instance()->enable_video_layer_indicator_extension;
    // For a layer without RTX the field keeps its default; 0 is never written into it as an SSRC.
    if (rtx_ssrcs_[i] != 0) rtp_config.rtx_send_ssrc = rtx_ssrcs_[i];
    // The module sends the layer's RS-FEC stream (RQ-FEC makes no packets of its own).
    rsfec.ssrcs.push_back(config_.rtp.rsfec.SsrcFor(ssrcs_[i]));
    rqfec.ssrcs.push_back(config_.rtp.rqfec.SsrcFor(ssrcs_[i]));
    if (rsfec.ssrcs.back() != 0) rtp_config.fec_send_ssrc = rsfec.ssrcs.back();
    rtp_config.fec_controller = fec_controller_.get();
    std::unique_ptr<RtpRtcp> module = RtpRtcp::Create(rtp_config);
    module->SetRTCPStatus(RtcpMode::kCompound);
    if (config_.rtp.remote_ssrc != 0) module->SetRemoteSSRC(config_.rtp.remote_ssrc);
    module->SetMaxRtpPacketSize(config_.rtp.max_packet_size);
    module->SetCNAME(config_.rtp.cname.c_str());
    module->SetStorePacketsStatus(config_.rtp.nack_enabled, config_.rtp.history_size);
    // RTX needs both an SSRC of its own and a payload type. The type is registered together with
    // the media payload type it stands for, so that a receiver can map a resent packet back to the
    // original format.
    if (rtx_ssrcs_[i] != 0 && config_.rtp.rtx_payload_type >= 0) {
      module->SetRtxSendStatus(kRtxRetransmitted);
      module->SetRtxSendPayloadType(config_.rtp.rtx_payload_type, config_.rtp.payload_type);
    }
    // Continues the sequence numbers and timestamps of an earlier stream on the same SSRC. Without
    // this a receiver would see them jump when a stream is recreated.
    auto kept = config_.rtp.rtp_states.find(ssrcs_[i]);
    if (kept != config_.rtp.rtp_states.end()) module->SetRtpState(kept->second);
    // A layer without RTX goes straight to end(), so a state stored under key 0 could not be taken
    // for its own.
    kept = rtx_ssrcs_[i] != 0 ? config_.rtp.rtp_states.find(rtx_ssrcs_[i]) : config_.rtp.rtp_states.end();
    if (kept != config_.rtp.rtp_states.end()) module->SetRtxState(kept->second);
    for (const RtpExtension& extension : config_.rtp.extensions) {
      // A refused extension is logged and set-up goes on; it does not make Init fail.
      if (!module->RegisterRtpHeaderExtension(extension.uri, extension.id)) {
        RTC_LOG(LS_WARNING) << "VideoSendStream: header extension not registered: " << extension.uri;
      }
    }
    // There may be fewer rids than layers, or empty ones; such a layer gets no rid. This has to
    // happen before Init calls MaxPayloadSize, which measures the header with these strings in it.
    if (!config_.rtp.mid.empty()) module->SetMid(config_.rtp.mid);
    if (i < config_.rtp.rids.size() && !config_.rtp.rids[i].empty()) module->SetRid(config_.rtp.rids[i]);
    // Both lists keep the order of ssrcs_, so index i means the same layer in the SSRCs, the
    // modules and the sender.
    modules.push_back(module.get());
    rtp_modules_.push_back(std::move(module));
  }

  RtpVideoSender::Config sender_config;
  sender_config.payload_type = config_.rtp.payload_type;
  sender_config.codec_type = *CodecTypeOf(config_.format);
  // In RFC 6184 a missing packetization-mode means 0, one NAL unit per packet. Only an explicit
  // "1" clears the flag: a missing value, "0" and "2" all leave it true.
  auto mode = config_.format.parameters.find("packetization-mode");
  sender_config.h264_single_nal_unit = mode == config_.format.parameters.end() || mode->second != "1";
  if (transport) {
    sender_config.peer_network_feedback = transport->GetPeerNetworkFeedback();
    sender_config.feedback_queue = transport->GetWorkerQueue();
    sender_config.bitrate_observer = this;
    sender_config.transport = transport;
  }
  // A layer without an FEC SSRC of a kind gets no sender of it.
  auto keep_if_all = [](RtpVideoSender::Config::FecStreams* fec) {
    // The payload type is shared by all layers, so one missing SSRC switches the kind off for the
    // whole sender: SSRCs {11, 0} give payload type -1 although the first layer has one.
    if (std::find(fec->ssrcs.begin(), fec->ssrcs.end(), 0u) != fec->ssrcs.end()) fec->payload_type = -1;
  };
  keep_if_all(&rsfec);
  keep_if_all(&rqfec);
  sender_config.rsfec = rsfec;
  sender_config.rqfec = rqfec;
  sender_config.extensions = config_.rtp.extensions;
  sender_config.mid = config_.rtp.mid;
  sender_config.rids = config_.rtp.rids;
  sender_config.fec_controller = fec_controller_.get();
  sender_config.enable_video_rqfec = ZRtcGlobalConfig::Instance()->enable_video_rqfec.load();
  sender_config.retransmission_limiter = retransmission_limiter_.get();
  sender_config.rtp_states = config_.rtp.rtp_states;
  rtp_video_sender_ = std::make_unique<RtpVideoSender>(clock_, modules, sender_config);
  if (ZRtcGlobalConfig::Instance()->enable_video_layer_indicator_extension)
    rtp_video_sender_->SetVideoSpatialLayerIndicatorCallback(this);
  return true;
}

size_t VideoSendStream::MaxPayloadSize() const {
  // The encoder's payload budget: a packet's room minus the header and what RTX adds, on the layer whose
  // header is largest (mid and rid are strings of their own length).
  size_t overhead = 0;
  for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_)
    overhead = std::max(overhead, module->ExpectedPerPacketOverhead());
  // Keeps the unsigned subtraction from wrapping and sets a floor of 100 bytes. A packet size of
  // 1200 with 60 bytes of overhead gives 1140; with a size of 150 the test 150 > 160 fails and the
  // result is 100. The modules must exist, or no overhead would be counted.
  return config_.rtp.max_packet_size > overhead + 100 ? config_.rtp.max_packet_size - overhead : 100;
}

// Set-up for a single stream: the plain limits are put into a VideoCodec, which counts in kbit/s,
// and then into the allocation, which counts in bit/s. InitModules comes first because
// MaxPayloadSize measures its modules.
bool VideoSendStream::Init(const EncoderConfig& encoder_config) {
  InitModules();
  VideoCodec codec;
  codec.codecType = *CodecTypeOf(config_.format);
  codec.plType = static_cast<unsigned char>(config_.rtp.payload_type);
  codec.width = static_cast<unsigned short>(encoder_config.width);
  codec.height = static_cast<unsigned short>(encoder_config.height);
  codec.maxFramerate = encoder_config.max_framerate > 0 ? encoder_config.max_framerate : 30;
  codec.minBitrate = encoder_config.min_bitrate_kbps;
  codec.startBitrate = encoder_config.start_bitrate_kbps;
  codec.maxBitrate = encoder_config.max_bitrate_kbps;
  // The highest quantizer depends on the codec: 51 is the top of the H.264 scale, while VP8 uses a
  // different one.
  codec.qpMax = codec.codecType == kVideoCodecVP8 ? 56 : 51;
  // Key frames come on request (loss, new receivers), not on a timer.
  codec.VP8()->keyFrameInterval = 3000;
  codec.H264()->keyFrameInterval = 0;
  // Tests the original ints, not the narrowed copies in codec: a width of 70000 would have become
  // 4464 there and looked valid. The encoder call stands last in the chain, so it is not reached
  // with a rejected size or range.
  if (encoder_config.width <= 0 || encoder_config.height <= 0 || encoder_config.width > 0xFFFF ||
      encoder_config.height > 0xFFFF || encoder_config.min_bitrate_kbps < 0 ||
      encoder_config.max_bitrate_kbps < encoder_config.min_bitrate_kbps ||
      !encoder_->ConfigureEncoder(config_.format, codec, MaxPayloadSize())) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: the encoder could not be configured.";
    return false;
  }
  // These limits hold until the encoder reports its streams, when OnEncoderConfigurationChanged
  // replaces both. No lock is needed yet, since the encoder is given this object as observer only
  // in RegisterWithCall.
  allocation_config_.min_bitrate_bps = static_cast<uint32_t>(encoder_config.min_bitrate_kbps) * 1000;
  allocation_config_.max_bitrate_bps = static_cast<uint32_t>(encoder_config.max_bitrate_kbps) * 1000;
  allocation_config_.pausable = true;
  allocation_config_.content_type = AllocationContentType(VideoEncoderConfig::ContentType::kRealtimeVideo);
  return RegisterWithCall();
}

// Set-up for a layered configuration. Everything the allocation needs is read from encoder_config
// before it is moved into the encoder, so those steps cannot change places.
bool VideoSendStream::Init(VideoEncoderConfig encoder_config) {
  InitModules();
  // Until the encoder knows its streams (at the first frame): what the layers start with, else the
  // configuration's maximum, else a modest rate.
  int64_t start_bps = 0;
  // Only active layers with a positive target count: 150000 and 500000 with an inactive third
  // layer give 650000.
  for (size_t i = 0; i < encoder_config.simulcast_layers.size() && i < ssrcs_.size(); ++i) {
    const VideoStream& layer = encoder_config.simulcast_layers[i];
    if (layer.active && layer.target_bitrate_bps > 0) start_bps += layer.target_bitrate_bps;
  }
  if (start_bps == 0) start_bps = encoder_config.max_bitrate_bps > 0 ? encoder_config.max_bitrate_bps : 300000;
  allocation_config_.min_bitrate_bps = kDefaultMinBitrateBps;
  // The start sum is used as the maximum, so the stream asks for no more than this before its real
  // layers are known. The 64-bit sum is capped before it is narrowed.
  allocation_config_.max_bitrate_bps = static_cast<uint32_t>(std::min<int64_t>(start_bps, UINT32_MAX));
  allocation_config_.bitrate_priority = encoder_config.bitrate_priority;
  allocation_config_.pausable = true;
  allocation_config_.content_type = AllocationContentType(encoder_config.content_type);
  if (!encoder_->ConfigureEncoder(config_.format, std::move(encoder_config), MaxPayloadSize())) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: the encoder could not be configured.";
    return false;
  }
  return RegisterWithCall();
}

// Connects the encoder to its sink and observers, then registers one call stream per module. Both
// Init methods call it last, so a stream whose encoder was refused never appears in the call.
// After a refusal part-way, the streams already made stay in call_streams_ for the destructor to
// return.
bool VideoSendStream::RegisterWithCall() {
  encoder_->SetSink(rtp_video_sender_.get());
  encoder_->SetBitrateAllocationObserver(this);
  // The first profile the encoder applies goes to the media server once.
  encoder_->SetVideoProfileListener(rtp_video_sender_.get());
  // Paused until Start.
  encoder_->OnBitrateUpdated(DataRate::Zero(), 0, 0);

  // RTCP comes in once, through the first layer's registration; the sender hands it to every layer.
  static class : public RtcpPacketSinkInterface {
    // Has no state, so one static object can serve the further layers of every stream. Passing
    // this object for each layer would register the same handler several times.
    void OnRtcpPacket(rtc::ArrayView<const uint8_t>) override {}
  } taken_by_first_layer;
  for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) {
    Call::SendStreamConfig stream_config;
    stream_config.media_type = MediaType::VIDEO;
    stream_config.rtp_rtcp = module.get();
    // call_streams_ grows at the end of each pass, so it is empty only for the first layer.
    stream_config.rtcp_sink =
        call_streams_.empty() ? static_cast<RtcpPacketSinkInterface*>(this) : &taken_by_first_layer;
    // The room's user count goes to the encoder once per stream.
    if (call_streams_.empty()) stream_config.user_count_observer = this;
    Call::SendStream* call_stream = call_->CreateSendStream(stream_config);
    if (!call_stream) {
      RTC_LOG(LS_ERROR) << "VideoSendStream: the call refused SSRC " << module->SSRC();
      return false;
    }
    call_streams_.push_back(call_stream);
  }
  // Reached only when the call has accepted every layer. The flag tells the destructor whether
  // there are modules to take off the thread, which is not so after an early return above.
  if (ProcessThread* thread = call_->GetModuleProcessThread()) {
    for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) thread->RegisterModule(module.get(), RTC_FROM_HERE);
    registered_with_process_thread_ = true;
  }
  return true;
}

// Works through set-up backwards: Stop ends sending and leaves the allocation, the encoder is
// halted and cut off from its observers, and only then are the modules and call streams released.
// It also serves a stream whose Init failed, as the flag and call_streams_ record how far
// registration got.
VideoSendStream::~VideoSendStream() {
  Stop();
  if (encoder_) {
    encoder_->Stop();
    encoder_->SetSource(nullptr);
    encoder_->SetSink(nullptr);
    encoder_->SetBitrateAllocationObserver(nullptr);
    encoder_->SetVideoProfileListener(nullptr);
  }
  if (registered_with_process_thread_) {
    for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) {
      call_->GetModuleProcessThread()->DeRegisterModule(module.get());
    }
  }
  for (Call::SendStream* call_stream : call_streams_) call_->DestroySendStream(call_stream);
}

// Switches on the modules, the layers and the packet sender before it joins the allocation. The
// other way round, the first share could arrive while sending_ is still false, and
// OnBitrateUpdated would discard it. A second call returns at once.
void VideoSendStream::Start() {
  {
    MutexLock lock(&rate_mutex_);
    if (sending_) return;
    sending_ = true;
    for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) module->SetSendingStatus(true);
    {
      // Taken inside rate_mutex_, as in Stop. Code that took the two in the opposite order could
      // deadlock with either method.
      MutexLock lock(&layers_mutex_);
      media_on_ = true;
      ApplyLayerStatesLocked();
    }
    rtp_video_sender_->SetActive(true);
    // A receiver joining now needs a key frame.
    encoder_->SendKeyFrame();
  }
  // A probe request left from a pause is withdrawn, then the allocation's first share starts the encoder.
  RequestStreamProbe(0, 0);
  {
    // started_ says that the stream is switched on, allocated_ that it should hold a share. They
    // differ while an idle encoder has given its share back.
    MutexLock lock(&allocation_mutex_);
    started_ = true;
    allocated_ = true;
    UpdateAllocationLocked();
  }
  // The present frame count is the baseline, so frames from an earlier run do not pass for new
  // activity. Without a transport there is no queue to run the checks on, and idleness is not
  // watched.
  if (RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend()) {
    last_frames_encoded_ = encoder_->GetStats().frames_encoded;
    encoder_timed_out_ = false;
    // Each Start makes its own token. A check left over from an earlier run holds the old one,
    // which Stop set to false, and so ends without queuing another.
    activity_token_ = std::make_shared<std::atomic<bool>>(true);
    ScheduleActivityCheck(activity_token_);
  }
}

// Each check queues the next, so they repeat about every two seconds until the token turns false.
// The task shares ownership of the token and can read it after the stream has dropped its own
// reference.
void VideoSendStream::ScheduleActivityCheck(std::shared_ptr<std::atomic<bool>> token) {
  constexpr uint32_t kEncoderActivityPeriodMs = 2000;
  call_->GetTransportControllerSend()->GetWorkerQueue()->PostDelayedTask(
      [this, token] {
        // Has to come before any use of a member: a queued task can outlive the stream, and the
        // token is all it may touch then.
        if (!token->load())
          return;
        CheckEncoderActivity();
        ScheduleActivityCheck(token);
      },
      kEncoderActivityPeriodMs);
}

// Reports changes only, not every check. From a baseline of 90, counts of 100, 100, 100 and 130
// give nothing, a time-out, nothing, and active again.
void VideoSendStream::CheckEncoderActivity() {
  const uint64_t frames = encoder_->GetStats().frames_encoded;
  const bool active = frames != last_frames_encoded_;
  last_frames_encoded_ = frames;
  if (!active && !encoder_timed_out_) {
    encoder_timed_out_ = true;
    OnEncoderTimedOut();
  } else if (active && encoder_timed_out_) {
    encoder_timed_out_ = false;
    OnEncoderActive();
  }
}

void VideoSendStream::OnEncoderTimedOut() {
  // Read once, so that leaving the allocation and asking for a probe are decided on the same
  // state. A stream that is not paused never asks for a probe here.
  const bool paused = IsStreamPaused();
  BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator();
  // An idle encoder gives its share back; a paused stream stays in the allocation, where it counts for the
  // weak-network test.
  if (encoder_->GetStats().target_bitrate_bps != 0 && !paused) {
    RTC_LOG(LS_INFO) << "SignalEncoderTimedOut, Encoder timed out.";
    {
      MutexLock lock(&allocation_mutex_);
      // Cleared before RemoveObserver, so that a report from the encoder in between does not add
      // the stream again. The lock ends first, since OnBitrateUpdated on the allocator's side
      // takes it too.
      allocated_ = false;
    }
    if (allocator)
      allocator->RemoveObserver(this);
  }
  const bool weak = allocator && allocator->IsNetworkWeak();
  if (paused && weak) {
    uint32_t max_bps = 0;
    {
      MutexLock lock(&allocation_mutex_);
      max_bps = allocation_config_.max_bitrate_bps;
    }
    // Asks for half as much again as the maximum: 200000 gives 300000. For a paused stream that
    // maximum is the lowest layer's minimum, as set in OnEncoderConfigurationChanged.
    const int64_t bitrate = static_cast<int64_t>(1.5f * static_cast<float>(max_bps));
    // The request counts in milliseconds, so a setting of 5 becomes 5000.
    const int64_t interval = ZRtcGlobalConfig::Instance()->stream_pause_probe_interval * 1000;
    RTC_LOG(LS_INFO) << "Probe ,EncoderTimedOut Signal Probe Task:" << bitrate << " Interval:" << interval;
    RequestStreamProbe(bitrate, interval);
  } else {
    RTC_LOG(LS_INFO) << "Probe ,EncoderTimedOut But NoSignal Probe Task:" << (paused ? "Stream Pause" : "Stream No Pause")
                     << (weak ? " NetWork Weak" : " NetWork NoWeak");
  }
}

// Reverses OnEncoderTimedOut by withdrawing the probe and joining the allocation again. IsSending
// is only an early way out; started_, read under the lock, decides, because Stop may run between
// the two tests.
void VideoSendStream::OnEncoderActive() {
  if (!IsSending())
    return;
  RTC_LOG(LS_INFO) << "SignalEncoderActive, Encoder is active.";
  RequestStreamProbe(0, 0);
  // Under the lock Stop takes first: a stream stopped meanwhile is not registered again.
  MutexLock lock(&allocation_mutex_);
  if (!started_)
    return;
  allocated_ = true;
  UpdateAllocationLocked();
}

// A bitrate of 0 withdraws the request, and the object's address as the id ties the two calls
// together. The layer states are changed first, so that the lowest module of a paused stream can
// already send padding when the probe is asked for.
void VideoSendStream::RequestStreamProbe(int64_t bitrate_bps, int64_t interval_ms) {
  RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend();
  if (!transport)
    return;
  {
    MutexLock lock(&layers_mutex_);
    probe_padding_ = bitrate_bps > 0;
    ApplyLayerStatesLocked();
  }
  StreamProbeRequest request;
  request.stream_id = reinterpret_cast<uintptr_t>(this);
  request.bitrate_bps = bitrate_bps;
  request.interval_ms = interval_ms;
  transport->AddStreamProbe(request);
}

// Sets the encoder's rate to zero before closing the sender, the layers and the modules below it.
// Both allocation flags are cleared ahead of RemoveObserver, so neither an activity check nor a
// report from the encoder can register the stream again afterwards.
void VideoSendStream::Stop() {
  {
    MutexLock lock(&rate_mutex_);
    if (!sending_) return;
    sending_ = false;
    encoder_->OnBitrateUpdated(DataRate::Zero(), 0, 0);
    rtp_video_sender_->SetActive(false);
    {
      MutexLock lock(&layers_mutex_);
      media_on_ = false;
      ApplyLayerStatesLocked();
    }
    for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) module->SetSendingStatus(false);
  }
  {
    MutexLock lock(&allocation_mutex_);
    started_ = false;
    allocated_ = false;
  }
  if (activity_token_) {
    activity_token_->store(false);
    activity_token_.reset();
  }
  // Waits for the allocation's queue, which may be calling OnBitrateUpdated or the activity check: no lock of
  // ours is held.
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator()) allocator->RemoveObserver(this);
}

// The caller holds allocation_mutex_. The same AddObserver call serves for joining and for
// changing the limits. While allocated_ is false nothing is sent, and the stored limits go out
// with the next Start or OnEncoderActive.
void VideoSendStream::UpdateAllocationLocked() {
  if (!allocated_) return;
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
    allocator->AddObserver(this, allocation_config_);
}

// The caller holds layers_mutex_. With media on and layers {true, false}, module 0 sends and
// module 1 does not; with {false, false}, module 0 is on only while probe_padding_ is set. A layer
// beyond the end of layers_on_ counts as on, which covers the time before the encoder has reported
// its streams.
void VideoSendStream::ApplyLayerStatesLocked() {
  // none_of is true for an empty list, so without the emptiness test a stream with unknown layers
  // would count as paused.
  const bool paused = media_on_ && !layers_on_.empty() &&
                      std::none_of(layers_on_.begin(), layers_on_.end(), [](bool on) { return on; });
  for (size_t i = 0; i < rtp_modules_.size(); ++i) {
    // The encoder gives a layer that is off no frames: the lowest one's module only pads.
    const bool pads = i == 0 && paused && probe_padding_;
    rtp_modules_[i]->SetSendingMediaStatus(pads || (media_on_ && (i >= layers_on_.size() || layers_on_[i])));
  }
}

bool VideoSendStream::IsSending() const {
  MutexLock lock(&rate_mutex_);
  return sending_;
}

void VideoSendStream::SetSource(rtc::VideoSourceInterface<VideoFrame>* source) { encoder_->SetSource(source); }

// SSRCs and modules are fixed at creation, so the layer count and the codec must stay as they are.
// A configuration refused here leaves the running one untouched.
bool VideoSendStream::ReconfigureEncoder(VideoEncoderConfig encoder_config) {
  if (encoder_config.number_of_streams != ssrcs_.size() ||
      encoder_config.codec_type != *CodecTypeOf(config_.format)) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: a reconfiguration must keep " << ssrcs_.size()
                      << " layers and the codec.";
    return false;
  }
  {
    // Must come before encoder_config is moved from. The new type reaches the allocator with the
    // next UpdateAllocationLocked. The lock ends before ConfigureEncoder because the encoder holds
    // its own lock when it calls OnEncoderConfigurationChanged, which takes this one; holding both
    // in opposite orders could deadlock.
    MutexLock lock(&allocation_mutex_);
    allocation_config_.content_type = AllocationContentType(encoder_config.content_type);
  }
  return encoder_->ConfigureEncoder(config_.format, std::move(encoder_config), MaxPayloadSize());
}

void VideoSendStream::GetSendBitrate(uint32_t* send_bitrate_bps) {
  uint64_t total = 0;
  for (const std::unique_ptr<RtpRtcp>& module : rtp_modules_) {
    uint32_t video = 0, fec = 0, retransmission = 0;
    module->BitrateSent(nullptr, &video, &fec, &retransmission);
    // Widening the first operand makes the whole addition 64-bit, so the sum cannot wrap before it
    // is capped below.
    total += static_cast<uint64_t>(video) + fec + retransmission;
  }
  *send_bitrate_bps = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Takes layers_mutex_ itself, so it must not be called with that lock held. A stopped stream, or
// one whose layers are still unknown, is not paused.
bool VideoSendStream::IsStreamPaused() {
  MutexLock lock(&layers_mutex_);
  if (!media_on_ || layers_on_.empty())
    return false;
  return std::none_of(layers_on_.begin(), layers_on_.end(), [](bool on) { return on; });
}

void VideoSendStream::SetDegradationPreference(DegradationPreference preference) {
  encoder_->SetDegradationPreference(preference);
}

// Receives this stream's share, lets the RTP sender keep what protection needs and gives the
// encoder the rest. The result is the part that protection takes: a share of 1000000 with 900000
// left for the encoder returns 100000.
uint32_t VideoSendStream::OnBitrateUpdated(BitrateAllocationUpdate update) {
  // Turns the loss ratio into the 8-bit fraction used in RTCP: 0.25 becomes 64, while 1.0 would
  // become 256 and is held at 255.
  const uint8_t fraction_lost = static_cast<uint8_t>(std::clamp(update.packet_loss_ratio * 256, 0.0, 255.0));
  // An infinite round trip has no value in milliseconds, so it is passed on as 0.
  const int64_t rtt_ms = update.round_trip_time.IsFinite() ? update.round_trip_time.ms() : 0;
  const uint32_t target_bps = static_cast<uint32_t>(std::clamp<int64_t>(update.target_bitrate.bps(), 0, UINT32_MAX));
  bool changed = false;
  uint32_t encoder_bps = target_bps;
  {
    MutexLock lock(&rate_mutex_);
    // Tested under the lock that Stop holds while it sets the encoder to zero, so a late update
    // cannot give the encoder a rate again.
    if (!sending_) return 0;
    encoder_bps = rtp_video_sender_->OnBitrateUpdated(target_bps, fraction_lost, rtt_ms, 30);
    if (limit_redundancy_) {
      // Up quickly while the rate carries the encoder's minimum, down slowly while it does not.
      uint32_t min_bps;
      {
        // Nested inside rate_mutex_, so code that holds allocation_mutex_ must not try to take
        // rate_mutex_.
        MutexLock allocation_lock(&allocation_mutex_);
        min_bps = allocation_config_.min_bitrate_bps;
      }
      int redundancy = redundancy_percent_;
      const int64_t now_ms = clock_->TimeInMilliseconds();
      // Goes up by 10 with each update, to at most 100, and down by 10 no more than once a second,
      // to no less than 10. From 50, updates at or below the minimum at 0, 200 and 1000 ms give
      // 40, 40 and 30. A negative time means no step down yet, so the first one is immediate.
      if (target_bps > min_bps) {
        redundancy = std::min(100, redundancy + 10);
      } else if (last_redundancy_step_down_ms_ < 0 || now_ms - last_redundancy_step_down_ms_ >= 1000) {
        redundancy = std::max(10, redundancy - 10);
        last_redundancy_step_down_ms_ = now_ms;
      }
      if (redundancy != redundancy_percent_) {
        redundancy_percent_ = redundancy;
        rtp_video_sender_->UpdateRedundancyRate(static_cast<float>(redundancy));
      }
    }
    const DataRate encoder_target = DataRate::BitsPerSec(encoder_bps);
    // The receivers' feedback goes on with the rates; protection comes off the stable target as well.
    encoder_->OnBitrateUpdated(encoder_target, std::min(update.stable_target_bitrate, encoder_target),
                               DataRate::BitsPerSec(target_bps), fraction_lost, rtt_ms, update.e2e_active,
                               update.spatial_layers, update.temporal_layers, update.max_downgrade_layer,
                               update.scenario, update.min_effective_bitrate);
    changed = target_bps != reported_target_bps_;
    reported_target_bps_ = target_bps;
  }
  // Called after rate_mutex_ is released, so the observer may call back into methods such as
  // IsSending that take it. A repeated target is not reported.
  if (changed && config_.observer) config_.observer->OnTargetBitrateUpdated(target_bps);
  // What FEC takes of the share; retransmissions are paid from the media rate.
  return target_bps - std::min(encoder_bps, target_bps);
}

// Takes an image that is already encoded and passes it to the same sender that the encoder has as
// its sink.
EncodedImageCallback::Result VideoSendStream::SendEncodedImage(const EncodedImage& image,
                                                               const CodecSpecificInfo* info,
                                                               const RTPFragmentationHeader* fragmentation) {
  return rtp_video_sender_->OnEncodedImage(image, info, fragmentation);
}

void VideoSendStream::SetEncoderToPacketizerFrameTransformer(
    rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  rtp_video_sender_->SetFrameTransformer(std::move(transformer));
}

// The position of the SSRC in ssrcs_ is the layer number, so only that layer is asked for a key
// frame. An SSRC outside the list, such as that of an RTX stream, is neither counted nor answered.
void VideoSendStream::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  for (size_t i = 0; i < ssrcs_.size(); ++i) {
    if (ssrcs_[i] != ssrc) continue;
    ++key_frame_requests_;
    ++layer_key_frame_requests_[i];
    encoder_->SendKeyFrame(i);
    if (config_.observer) config_.observer->OnKeyFrameRequested();
    return;
  }
}

// The map can be given to a later stream as rtp_states, from which InitModules restores each SSRC
// it finds.
std::map<uint32_t, RtpState> VideoSendStream::GetRtpStates() const { return rtp_video_sender_->GetRtpStates(); }

void VideoSendStream::OnRoomUserCountChanged(uint64_t user_count) { encoder_->NotifyRoomUserChange(user_count); }

// Refreshes the pacing delay before delivering the packet, so that whatever the packet sets off
// works with the present value. The delay is held to 16 bits: 70000 ms is passed as 65535.
void VideoSendStream::OnRtcpPacket(rtc::ArrayView<const uint8_t> packet) {
  if (RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend()) {
    rtp_video_sender_->SetPacingDelayMs(
        static_cast<uint16_t>(std::clamp<int64_t>(transport->GetPacerQueuingDelayMs(), 0, 0xFFFF)));
  }
  rtp_video_sender_->DeliverRtcp(packet.data(), packet.size());
}

void VideoSendStream::OnFastSPLayerSwitchingKeyFrameRequest(int layer, uint32_t ssrc) {
  RTC_LOG(LS_INFO) << "[VideoLayerIndication] OnFastSPLayerSwitchingKeyFrameRequest layer:" << layer
                   << " ssrc:" << ssrc;
  // A negative layer is ignored, as the cast to size_t would turn it into a huge index.
  if (layer >= 0) encoder_->SendKeyFrame(static_cast<size_t>(layer));
}

void VideoSendStream::OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) {
  rtp_video_sender_->OnBitrateAllocationUpdated(allocation);
}

// Brings three parties into line with the streams the encoder now makes: the sender's layer
// limits, the modules' media status and the range asked of the allocator. It runs under the
// encoder's lock, so calling back into the encoder from here could deadlock.
void VideoSendStream::OnEncoderConfigurationChanged(const VideoCodec& send_codec) {
  {
    // The limits the layer indication measures each layer's share against.
    std::vector<SimulcastStream> layers;
    for (int i = 0; i < send_codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i)
      layers.push_back(send_codec.simulcastStream[i]);
    // Without simulcast entries the codec's own fields make up the one layer, with the maximum
    // serving as its target.
    if (layers.empty()) {
      SimulcastStream single;
      single.width = send_codec.width;
      single.height = send_codec.height;
      single.maxBitrate = send_codec.maxBitrate;
      single.targetBitrate = send_codec.maxBitrate;
      single.minBitrate = send_codec.minBitrate;
      single.active = send_codec.active;
      layers.push_back(single);
    }
    rtp_video_sender_->SetSimulcastStreams(layers);
  }
  {
    // A layer switched off sends nothing more: no media, no padding, no retransmission on its SSRCs.
    std::vector<bool> on;
    if (send_codec.numberOfSimulcastStreams > 1) {
      for (int i = 0; i < send_codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i)
        on.push_back(send_codec.simulcastStream[i].active);
    } else {
      on.push_back(send_codec.active);
    }
    MutexLock lock(&layers_mutex_);
    layers_on_ = std::move(on);
    ApplyLayerStatesLocked();
  }
  // The codec counts in kbit/s. Three active layers with minimum/target/maximum of 30/150/200,
  // 150/500/700 and 600/1700/2500 give a minimum of 30, a total of 150 + 500 + 2500 = 3150 and
  // padding of 150 + 500 + 600 = 1250. With the top layer off, the total is 150 + 700 = 850 and
  // the padding 150 + 150 = 300.
  int64_t min_bps = static_cast<int64_t>(send_codec.minBitrate) * 1000;
  int64_t padding_bps = 0;
  int64_t total_bps = static_cast<int64_t>(send_codec.maxBitrate) * 1000;
  if (send_codec.numberOfSimulcastStreams > 1) {
    const int layers = std::min<int>(send_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
    // Both stay -1 if every layer is off. The summing loop then does not run, and the total of 0
    // is what marks the stream as paused further down.
    int bottom = -1;
    int top = -1;
    for (int i = 0; i < layers; ++i) {
      if (!send_codec.simulcastStream[i].active) continue;
      if (bottom < 0) bottom = i;
      top = i;
    }
    // The lowest layer sending needs its minimum; the lower layers never take more than their targets, so
    // they and the top one at its maximum are all the stream can use.
    total_bps = 0;
    for (int i = bottom; i >= 0 && i <= top; ++i) {
      if (!send_codec.simulcastStream[i].active) continue;
      const SimulcastStream& layer = send_codec.simulcastStream[i];
      total_bps += static_cast<int64_t>(i == top ? layer.maxBitrate : layer.targetBitrate) * 1000;
      // The lower layers at their targets and the top one at its minimum: all layers on.
      if (i < top) padding_bps += static_cast<int64_t>(layer.targetBitrate) * 1000;
    }
    // With a single active layer top equals bottom, and no padding is asked for, as there is no
    // higher layer to reach.
    if (top > bottom) padding_bps += static_cast<int64_t>(send_codec.simulcastStream[top].minBitrate) * 1000;
    min_bps = bottom >= 0 ? static_cast<int64_t>(send_codec.simulcastStream[bottom].minBitrate) * 1000 : 0;
  }
  const bool paused = send_codec.numberOfSimulcastStreams > 1 ? total_bps == 0 : !send_codec.active;
  if (paused) {
    // Every layer off: the stream asks for no more than its lowest layer's minimum, so a paused stream on a
    // recovered link counts as served once the estimate passes that.
    min_bps = static_cast<int64_t>(send_codec.numberOfSimulcastStreams > 1 ? send_codec.simulcastStream[0].minBitrate
                                                                          : send_codec.minBitrate) *
              1000;
    // With equal limits the allocator is asked for exactly this rate, and OnEncoderTimedOut works
    // out its probe from the same figure.
    total_bps = min_bps;
    padding_bps = 0;
  }
  MutexLock lock(&allocation_mutex_);
  allocation_config_.min_bitrate_bps = static_cast<uint32_t>(std::clamp<int64_t>(min_bps, 0, UINT32_MAX));
  // Taking the larger value keeps the maximum from falling below the minimum when a layer's limits
  // are at odds.
  allocation_config_.max_bitrate_bps =
      static_cast<uint32_t>(std::clamp<int64_t>(std::max(total_bps, min_bps), 0, UINT32_MAX));
  allocation_config_.pad_up_bitrate_bps = static_cast<uint32_t>(std::clamp<int64_t>(padding_bps, 0, UINT32_MAX));
  // Posted to the allocation's queue: the encoder calls this under its own lock.
  UpdateAllocationLocked();
}

// Collects figures from the encoder, the sender and each module in turn, under no common lock, so
// they may belong to slightly different moments. Index i ties them together; the encoder's and
// sender's lists can be shorter than the modules', hence the size tests.
VideoSendStream::Stats VideoSendStream::GetStats() const {
  Stats stats;
  const VideoStreamEncoder::Stats encoder_stats = encoder_->GetStats();
  stats.input_width = encoder_stats.input_width;
  stats.input_height = encoder_stats.input_height;
  stats.encode_width = encoder_stats.encode_width;
  stats.encode_height = encoder_stats.encode_height;
  stats.input_framerate = encoder_stats.input_framerate;
  stats.frames_encoded = encoder_stats.frames_encoded;
  stats.key_frames_encoded = encoder_stats.key_frames_encoded;
  stats.frames_dropped = encoder_stats.frames_dropped_by_rate + encoder_stats.frames_dropped_by_encoder +
                         encoder_stats.frames_dropped_bad_input +
                         encoder_stats.frames_dropped_by_queue;
  stats.encoded_bytes = encoder_stats.encoded_bytes;
  stats.target_media_bitrate_bps = encoder_stats.target_bitrate_bps;
  const RtpVideoSender::Stats sender_stats = rtp_video_sender_->GetStats();
  stats.media_bitrate_bps = sender_stats.video_bitrate_bps;
  stats.key_frame_requests = key_frame_requests_.load();
  for (size_t i = 0; i < rtp_modules_.size(); ++i) {
    // The lookup creates the entry, so each layer appears even if the encoder and the sender have
    // nothing to say about it yet.
    SubstreamStats& substream = stats.substreams[ssrcs_[i]];
    substream.rtx_ssrc = rtx_ssrcs_[i];
    if (i < encoder_stats.streams.size()) {
      const VideoStreamEncoder::StreamStats& encoded = encoder_stats.streams[i];
      substream.width = encoded.width;
      substream.height = encoded.height;
      substream.frames_encoded = encoded.frames_encoded;
      substream.key_frames_encoded = encoded.key_frames_encoded;
      substream.encoded_bytes = encoded.encoded_bytes;
      substream.target_bitrate_bps = encoded.target_bitrate_bps;
      substream.qp_sum = encoded.qp_sum;
    }
    if (i < config_.rtp.rids.size()) substream.rid = config_.rtp.rids[i];
    if (i < sender_stats.streams.size()) {
      substream.frames_sent = sender_stats.streams[i].frames_sent;
      substream.frames_per_second = sender_stats.streams[i].frames_per_second;
      substream.media_bitrate_bps = sender_stats.streams[i].video_bitrate_bps;
    }
    substream.key_frame_requests = layer_key_frame_requests_[i].load();
    StreamDataCounters rtp;
    StreamDataCounters rtx;
    rtp_modules_[i]->GetSendStreamDataCounters(&rtp, &rtx);
    // What went out on the RTX SSRC is counted with its media layer, so the totals below include
    // it as well.
    substream.packets_sent = rtp.transmitted.packets + rtx.transmitted.packets;
    substream.retransmitted_packets = rtp.retransmitted.packets + rtx.retransmitted.packets;
    substream.payload_bytes_sent = rtp.transmitted.payload_bytes + rtx.transmitted.payload_bytes;
    substream.header_and_padding_bytes_sent = rtp.transmitted.header_bytes + rtp.transmitted.padding_bytes +
                                              rtx.transmitted.header_bytes + rtx.transmitted.padding_bytes;
    substream.retransmitted_bytes_sent = rtp.retransmitted.payload_bytes + rtx.retransmitted.payload_bytes;
    const RtcpPacketTypeCounter feedback = rtp_modules_[i]->ReceivedRtcpPacketTypeCounter();
    substream.nacks_received = feedback.nack_packets;
    substream.plis_received = feedback.pli_packets;
    substream.firs_received = feedback.fir_packets;
    // Report blocks can also concern the layer's other SSRCs; only the one about the media SSRC is
    // kept.
    for (const ReportBlockData& block : rtp_modules_[i]->GetLatestReportBlockData()) {
      if (block.report_block().source_ssrc == ssrcs_[i]) substream.report_block = block;
    }
    stats.packets_sent += substream.packets_sent;
    stats.retransmitted_packets += substream.retransmitted_packets;
  }
  // RTT returns 0 on success; otherwise rtt_ms keeps its default. The first module speaks for all
  // layers, as they share one remote SSRC, and it exists because LayerSsrcs yields at least one
  // entry.
  if (config_.rtp.remote_ssrc != 0) {
    int64_t rtt = 0, avg = 0, min = 0, max = 0;
    if (rtp_modules_.front()->RTT(config_.rtp.remote_ssrc, &rtt, &avg, &min, &max) == 0) stats.rtt_ms = rtt;
  }
  return stats;
}

}  // namespace webrtc
