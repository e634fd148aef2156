#include "video/video_send_stream.h"

#include <strings.h>

#include <utility>

#include "api/video_codecs/video_encoder_factory.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "video/video_stream_encoder.h"

namespace webrtc {

namespace {
std::optional<VideoCodecType> CodecTypeOf(const SdpVideoFormat& format) {
  if (strcasecmp(format.name.c_str(), "VP8") == 0) return kVideoCodecVP8;
  if (strcasecmp(format.name.c_str(), "H264") == 0) return kVideoCodecH264;
  return std::nullopt;
}
}  // namespace

std::unique_ptr<VideoSendStream> VideoSendStream::Create(Call* call, Clock* clock, const Config& config,
                                                         const EncoderConfig& encoder_config) {
  if (!call || !clock || !config.send_transport || !config.encoder_factory || config.rtp.ssrc == 0 ||
      config.rtp.rtx_ssrc == config.rtp.ssrc || config.rtp.payload_type < 0 || config.rtp.payload_type > 127 ||
      !CodecTypeOf(config.format)) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: unusable configuration (ssrc " << config.rtp.ssrc << ", codec "
                      << config.format.name << ").";
    return nullptr;
  }
  std::unique_ptr<VideoSendStream> stream(new VideoSendStream(call, clock, config));
  if (!stream->Init(encoder_config)) return nullptr;
  return stream;
}

VideoSendStream::VideoSendStream(Call* call, Clock* clock, const Config& config)
    : call_(call), clock_(clock), config_(config) {}

bool VideoSendStream::Init(const EncoderConfig& encoder_config) {
  RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend();
  RtpRtcp::Configuration rtp_config;
  rtp_config.clock = clock_;
  rtp_config.outgoing_transport = config_.send_transport;
  rtp_config.intra_frame_callback = this;
  if (transport) {
    rtp_config.paced_sender = transport->packet_sender();
    rtp_config.transport_feedback_callback = transport->transport_feedback_observer();
    rtp_config.bandwidth_callback = transport->GetBandwidthObserver();
  }
  rtp_config.local_media_ssrc = config_.rtp.ssrc;
  if (config_.rtp.rtx_ssrc != 0) rtp_config.rtx_send_ssrc = config_.rtp.rtx_ssrc;
  rtp_rtcp_ = RtpRtcp::Create(rtp_config);
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);
  if (config_.rtp.remote_ssrc != 0) rtp_rtcp_->SetRemoteSSRC(config_.rtp.remote_ssrc);
  rtp_rtcp_->SetMaxRtpPacketSize(config_.rtp.max_packet_size);
  rtp_rtcp_->SetCNAME(config_.rtp.cname.c_str());
  rtp_rtcp_->SetStorePacketsStatus(config_.rtp.nack_enabled, config_.rtp.history_size);
  if (config_.rtp.rtx_ssrc != 0 && config_.rtp.rtx_payload_type >= 0) {
    rtp_rtcp_->SetRtxSendStatus(kRtxRetransmitted);
    rtp_rtcp_->SetRtxSendPayloadType(config_.rtp.rtx_payload_type, config_.rtp.payload_type);
  }
  for (const RtpExtension& extension : config_.rtp.extensions) {
    if (!rtp_rtcp_->RegisterRtpHeaderExtension(extension.uri, extension.id)) {
      RTC_LOG(LS_WARNING) << "VideoSendStream: header extension not registered: " << extension.uri;
    }
  }

  RtpVideoSender::Config sender_config;
  sender_config.payload_type = config_.rtp.payload_type;
  sender_config.codec_type = *CodecTypeOf(config_.format);
  auto mode = config_.format.parameters.find("packetization-mode");
  sender_config.h264_single_nal_unit = mode == config_.format.parameters.end() || mode->second != "1";
  rtp_video_sender_ = std::make_unique<RtpVideoSender>(clock_, rtp_rtcp_.get(), sender_config);

  encoder_ = std::make_unique<VideoStreamEncoder>(clock_, config_.encoder_factory);
  VideoCodec codec;
  codec.codecType = sender_config.codec_type;
  codec.plType = static_cast<unsigned char>(config_.rtp.payload_type);
  codec.width = static_cast<unsigned short>(encoder_config.width);
  codec.height = static_cast<unsigned short>(encoder_config.height);
  codec.maxFramerate = encoder_config.max_framerate > 0 ? encoder_config.max_framerate : 30;
  codec.minBitrate = encoder_config.min_bitrate_kbps;
  codec.startBitrate = encoder_config.start_bitrate_kbps;
  codec.maxBitrate = encoder_config.max_bitrate_kbps;
  codec.qpMax = codec.codecType == kVideoCodecVP8 ? 56 : 51;
  // Key frames come on request (loss, new receivers), not on a timer.
  codec.VP8()->keyFrameInterval = 3000;
  codec.H264()->keyFrameInterval = 0;
  // The encoder's payload budget: a packet's room minus the header and what RTX adds.
  const size_t overhead = rtp_rtcp_->ExpectedPerPacketOverhead();
  const size_t max_payload =
      config_.rtp.max_packet_size > overhead + 100 ? config_.rtp.max_packet_size - overhead : 100;
  if (encoder_config.width <= 0 || encoder_config.height <= 0 || encoder_config.width > 0xFFFF ||
      encoder_config.height > 0xFFFF || encoder_config.min_bitrate_kbps < 0 ||
      encoder_config.max_bitrate_kbps < encoder_config.min_bitrate_kbps ||
      !encoder_->ConfigureEncoder(config_.format, codec, max_payload)) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: the encoder could not be configured.";
    return false;
  }
  encoder_->SetSink(rtp_video_sender_.get());
  // Paused until Start.
  start_rate_ = DataRate::KilobitsPerSec(encoder_config.start_bitrate_kbps);
  encoder_->OnBitrateUpdated(DataRate::Zero(), 0, 0);

  Call::SendStreamConfig stream_config;
  stream_config.media_type = MediaType::VIDEO;
  stream_config.rtp_rtcp = rtp_rtcp_.get();
  call_stream_ = call_->CreateSendStream(stream_config);
  if (!call_stream_) {
    RTC_LOG(LS_ERROR) << "VideoSendStream: the call refused SSRC " << config_.rtp.ssrc;
    return false;
  }
  if (ProcessThread* thread = call_->GetModuleProcessThread()) {
    thread->RegisterModule(rtp_rtcp_.get(), RTC_FROM_HERE);
    registered_with_process_thread_ = true;
  }
  return true;
}

VideoSendStream::~VideoSendStream() {
  Stop();
  if (encoder_) {
    encoder_->SetSource(nullptr);
    encoder_->SetSink(nullptr);
  }
  if (registered_with_process_thread_) call_->GetModuleProcessThread()->DeRegisterModule(rtp_rtcp_.get());
  if (call_stream_) call_->DestroySendStream(call_stream_);
}

void VideoSendStream::Start() {
  MutexLock lock(&rate_mutex_);
  if (sending_) return;
  sending_ = true;
  rtp_rtcp_->SetSendingStatus(true);
  rtp_rtcp_->SetSendingMediaStatus(true);
  rtp_video_sender_->SetActive(true);
  // A receiver joining now needs a key frame.
  encoder_->SendKeyFrame();
  encoder_->OnBitrateUpdated(target_.IsZero() ? start_rate_ : target_, fraction_lost_, rtt_ms_);
}

void VideoSendStream::Stop() {
  MutexLock lock(&rate_mutex_);
  if (!sending_) return;
  sending_ = false;
  encoder_->OnBitrateUpdated(DataRate::Zero(), 0, 0);
  rtp_video_sender_->SetActive(false);
  rtp_rtcp_->SetSendingMediaStatus(false);
  rtp_rtcp_->SetSendingStatus(false);
}

bool VideoSendStream::IsSending() const {
  MutexLock lock(&rate_mutex_);
  return sending_;
}

void VideoSendStream::SetSource(rtc::VideoSourceInterface<VideoFrame>* source) { encoder_->SetSource(source); }

void VideoSendStream::OnBitrateUpdated(DataRate target, uint8_t fraction_lost, int64_t rtt_ms) {
  MutexLock lock(&rate_mutex_);
  target_ = target;
  fraction_lost_ = fraction_lost;
  rtt_ms_ = rtt_ms;
  if (sending_) encoder_->OnBitrateUpdated(target, fraction_lost, rtt_ms);
}

void VideoSendStream::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  if (ssrc != config_.rtp.ssrc) return;
  ++key_frame_requests_;
  encoder_->SendKeyFrame();
}

VideoSendStream::Stats VideoSendStream::GetStats() const {
  Stats stats;
  const VideoStreamEncoder::Stats encoder_stats = encoder_->GetStats();
  stats.input_width = encoder_stats.input_width;
  stats.input_height = encoder_stats.input_height;
  stats.encode_width = encoder_stats.encode_width;
  stats.encode_height = encoder_stats.encode_height;
  stats.frames_encoded = encoder_stats.frames_encoded;
  stats.key_frames_encoded = encoder_stats.key_frames_encoded;
  stats.frames_dropped = encoder_stats.frames_dropped_by_rate + encoder_stats.frames_dropped_by_encoder +
                         encoder_stats.frames_dropped_bad_input;
  stats.encoded_bytes = encoder_stats.encoded_bytes;
  stats.target_media_bitrate_bps = encoder_stats.target_bitrate_bps;
  stats.media_bitrate_bps = rtp_video_sender_->GetStats().video_bitrate_bps;
  StreamDataCounters rtp;
  StreamDataCounters rtx;
  rtp_rtcp_->GetSendStreamDataCounters(&rtp, &rtx);
  stats.packets_sent = rtp.transmitted.packets + rtx.transmitted.packets;
  stats.retransmitted_packets = rtp.retransmitted.packets + rtx.retransmitted.packets;
  stats.key_frame_requests = key_frame_requests_.load();
  if (config_.rtp.remote_ssrc != 0) {
    int64_t rtt = 0, avg = 0, min = 0, max = 0;
    if (rtp_rtcp_->RTT(config_.rtp.remote_ssrc, &rtt, &avg, &min, &max) == 0) stats.rtt_ms = rtt;
  }
  return stats;
}

}  // namespace webrtc
