/*
 * Carries captured audio to the encoder and RTP channel of one call, and moves the encoder's
 * bitrate as the network and the FEC redundancy change. Create checks the configuration, builds
 * the channel and registers it with the call; Start and Stop join and leave the audio state and
 * the bitrate allocation, and the destructor undoes the registrations. Frames come in through
 * SendAudioData on the capture thread, bitrate grants through OnBitrateUpdated on the transport
 * controller's worker queue. The lock covers the sending and mute flags, the resampler and the
 * level figures, and is released before calls to the audio state, allocator, observer or channel.
 * The last FEC values and limits belong to the worker queue and take no lock.
 */
#include "audio/audio_send_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "audio/audio_level.h"
#include "audio/audio_state.h"
#include "audio/channel_send.h"
#include "audio/remix_resample.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Frames between updates of the reported input level (as the receive side: about 100 ms).
constexpr int kLevelUpdateFrames = 10;

// Casting a float outside the integer's range is undefined behaviour, so large values are caught
// first. The negated comparison also sends NaN to the maximum, because every ordered comparison
// with NaN is false. A ratio of -1 in OnFecRateChange divides by zero, gives infinity and ends up
// here as the maximum, which the caller then clamps to its limits.
int64_t SaturatedTrunc(float value) {
  if (!(value < static_cast<float>(std::numeric_limits<int64_t>::max()))) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(value);
}

}  // namespace

// Used for logging, also by Create for a configuration it rejects, so a null transport and an
// absent codec must print without being dereferenced.
std::string AudioSendStream::Config::ToString() const {
  std::ostringstream out;
  out << "{rtp: {ssrc: " << rtp.ssrc << ", extensions: " << rtp.extensions.size() << ", mid: " << rtp.mid
      << ", c_name: " << rtp.c_name << "}, send_transport: " << (send_transport ? "(Transport)" : "null")
      << ", audio_fec_ssrc: " << rtp.audio_fec_ssrc << ", paced: " << (paced ? "true" : "false")
      << ", send_codec: ";
  if (send_codec) {
    out << "{payload_type: " << send_codec->payload_type << ", format: " << send_codec->format.name << "/"
        << send_codec->format.clockrate_hz << "/" << send_codec->format.num_channels << "}";
  } else {
    out << "none";
  }
  out << "}";
  return out.str();
}

std::unique_ptr<AudioSendStream> AudioSendStream::Create(const Config& config,
                                                         const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                                         Call* call, Clock* clock) {
  // Later code relies on these checks: ApplyCodec dereferences send_codec and encoder_factory, and
  // the constructor and destructor use the call without testing it.
  if (!config.send_transport || config.rtp.ssrc == 0 || !audio_state || !call || !clock ||
      !config.send_codec || !config.encoder_factory) {
    RTC_LOG(LS_ERROR) << "AudioSendStream: unusable configuration " << config.ToString();
    return nullptr;
  }
  std::unique_ptr<AudioSendStream> stream(new AudioSendStream(config, audio_state, call, clock));
  // From here on an early return destroys a partly set up stream. The destructor copes because
  // Stop does nothing before Start, and the call stream and process thread registration are each
  // undone only if they were made.
  if (!stream->ApplyCodec(config) || !stream->ApplyExtensions(config)) return nullptr;
  Call::SendStreamConfig call_config;
  call_config.media_type = MediaType::AUDIO;
  call_config.rtp_rtcp = stream->channel_send_->GetRtpRtcp();
  stream->call_stream_ = call->CreateSendStream(call_config);
  if (!stream->call_stream_) return nullptr;
  call->GetModuleProcessThread()->RegisterModule(stream->channel_send_->GetRtpRtcp(), RTC_FROM_HERE);
  // Set only after registration, so the destructor never deregisters a module that was not
  // registered.
  stream->registered_with_process_thread_ = true;
  RTC_LOG(LS_INFO) << "AudioSendStream: " << config.ToString() << " MaxBitRate:" << stream->allow_max_bps_
                   << " enalbeAudioAllocate:" << stream->allocate_mode_
                   << " enableAudioFecOptimize:" << stream->fec_mode_;
  // The controller gets its limits already here, since a stream that stays out of the allocation
  // returns early from ConfigureBitrateObserver.
  stream->UpdateFecControllerBitrate();
  return stream;
}

AudioSendStream::AudioSendStream(const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                 Call* call, Clock* clock)
    : config_(config),
      ssrc_(config.rtp.ssrc),
      observer_(config.observer),
      audio_state_(audio_state),
      call_(call),
      clock_(clock),
      fec_mode_(ZRtcGlobalConfig::Instance()->enable_audio_fec_optimize),
      allow_max_bps_(static_cast<uint32_t>(
          std::clamp<int64_t>(ZRtcGlobalConfig::Instance()->audio_allow_max_bitrate, 0, UINT32_MAX))),
      allocate_mode_(ZRtcGlobalConfig::Instance()->enable_audio_allocate_bitrate) {
  voe::ChannelSend::Config channel_config;
  channel_config.clock = clock_;
  channel_config.rtp_transport = config.send_transport;
  channel_config.ssrc = config.rtp.ssrc;
  // Without pacing the channel gets no transport controller and has just the plain transport set
  // above.
  channel_config.transport_controller = config.paced ? call->GetTransportControllerSend() : nullptr;
  channel_config.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  // Packets are kept for retransmission only when the codec was negotiated with NACK; zero keeps
  // no history.
  channel_config.nack_history_packets =
      config.send_codec && config.send_codec->nack_enabled ? 600 : 0;
  channel_config.audio_fec_ssrc = config.rtp.audio_fec_ssrc;
  // The channel reports redundancy changes to OnFecRateChange.
  channel_config.fec_rate_observer = this;
  channel_send_ = std::make_unique<voe::ChannelSend>(channel_config);
  // Without an FEC SSRC nothing sends FEC: the encoder keeps the whole grant.
  fec_controller_ = std::make_unique<AudioFecController>(fec_mode_, config.rtp.audio_fec_ssrc != 0);
  // The channel holds a raw pointer to the controller, so the destructor clears it before freeing
  // the controller.
  channel_send_->SetAudioFecController(fec_controller_.get());
  if (!config.rtp.c_name.empty()) channel_send_->SetRTCP_CNAME(config.rtp.c_name);
  if (!config.rtp.mid.empty()) channel_send_->SetMid(config.rtp.mid);
  channel_send_->GetRtpRtcp()->RegisterReliableRTCPMonitor(this);
}

// Must agree with OnReliableRTCP, which drops other types: a type added here also needs handling
// there.
std::vector<rtcp::RTCPReliableType> AudioSendStream::ReliableRTCPTypes() const {
  return {rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo};
}

// Moves a report from the calling thread to the worker queue. The task holds its own reference to
// the payload buffer, so the bytes outlive this call.
void AudioSendStream::OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) {
  RtpTransportControllerSendInterface* transport = call_ ? call_->GetTransportControllerSend() : nullptr;
  if (!transport || type != rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo) return;
  PeerNetworkFeedback* const feedback = transport->GetPeerNetworkFeedback();
  // The class has several bases, so a pointer to this base can differ in address from `this`.
  // Converting once here gives the feedback object the same identity for each report.
  BitrateAllocatorObserver* const identity = this;
  transport->GetWorkerQueue()->PostTask([feedback, identity, payload] {
    constexpr int kAudioMediaKind = 0;
    feedback->OnReliableRTCP(identity, static_cast<uint8_t>(rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo),
                             kAudioMediaKind, rtc::ArrayView<const uint8_t>(payload.cdata(), payload.size()));
  });
}

// The order matters. First the sources of new work are cut off: capture, allocator, process thread
// and the call's routing. Then the queue is drained, because posted tasks hold a raw `this` or use
// the controller. Only after that are the peer feedback entry and the FEC controller dropped.
AudioSendStream::~AudioSendStream() {
  Stop();
  if (registered_with_process_thread_) call_->GetModuleProcessThread()->DeRegisterModule(channel_send_->GetRtpRtcp());
  if (call_stream_) call_->DestroySendStream(call_stream_);
  // Nothing posted for the stream may run once it is gone.
  FlushWorkerQueue();
  if (RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend()) {
    if (PeerNetworkFeedback* feedback = transport->GetPeerNetworkFeedback()) feedback->Forget(this);
  }
  channel_send_->SetAudioFecController(nullptr);
  fec_controller_.reset();
}

// Posts a marker behind the tasks already queued and blocks until it runs; the queue runs tasks in
// order, so the earlier ones are finished by then. The event can live on the stack because this
// function does not return before it is set.
void AudioSendStream::FlushWorkerQueue() {
  RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend();
  // Waiting on the queue's own thread would deadlock: the marker could not run while that thread
  // is blocked here.
  if (!transport || transport->GetWorkerQueue()->IsCurrent()) return;
  rtc::Event done;
  transport->GetWorkerQueue()->PostTask([&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

// Builds the encoder and hands it to the channel. Both failure returns come before
// configured_bitrate_bps_ changes, so the allocation limits still describe the previous encoder.
bool AudioSendStream::ApplyCodec(const Config& config) {
  const Config::SendCodecConfig& codec = *config.send_codec;
  std::unique_ptr<AudioEncoder> encoder = config.encoder_factory->MakeAudioEncoder(codec.payload_type, codec.format);
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "AudioSendStream: no encoder for " << codec.format.name << "/" << codec.format.clockrate_hz;
    return false;
  }
  // The configured rate is applied first and then read back, so the stored value is what the
  // encoder accepted, or its default when none was given. The read must precede the std::move
  // below.
  if (codec.target_bitrate_bps) encoder->OnReceivedTargetAudioBitrate(*codec.target_bitrate_bps);
  const int configured_bps = encoder->GetTargetBitrate();
  if (!channel_send_->SetEncoder(codec.payload_type, codec.format.name, std::move(encoder))) return false;
  configured_bitrate_bps_ = configured_bps;
  bool sending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    sending = sending_;
  }
  // Outside our lock: the capture thread takes the transport's lock and then ours.
  if (sending) {
    // A codec change while sending can alter the sample rate, channel count and maximum bitrate,
    // so the audio state and the allocator are told again. Before Start this is skipped, because
    // Start does both.
    InternalState(audio_state_)->AddSendingStream(this, channel_send_->encoder_sample_rate_hz(),
                                                  channel_send_->encoder_num_channels());
    ConfigureBitrateObserver();
  }
  return true;
}

// Returns without registering in default mode with a bitrate limit set, where OnFecRateChange
// steers the encoder instead.
void AudioSendStream::ConfigureBitrateObserver() {
  BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator();
  if (!allocator || !JoinsAllocation()) return;
  const MediaStreamAllocationConfig allocation = AllocationConfig();
  RTC_LOG(LS_INFO) << "[AudioGCC] AudioSendStream::Start Min:" << allocation.min_bitrate_bps
                   << " Max:" << allocation.max_bitrate_bps;
  allocator->AddObserver(this, allocation);
  // Must follow AddObserver: the allocator now holds the usual limits, and the posted task resets
  // the worker queue's record to match.
  UpdateFecControllerBitrate();
}

// The limits are computed on the calling thread and captured by value; the controller and the
// last_* fields are touched only inside the task, which keeps them on one thread without a lock.
void AudioSendStream::UpdateFecControllerBitrate() {
  RtpTransportControllerSendInterface* transport = call_->GetTransportControllerSend();
  if (!transport) return;
  const MediaStreamAllocationConfig limits = AllocationConfig();
  transport->GetWorkerQueue()->PostTask([this, limits] {
    fec_controller_->SetBitrateConstraints(static_cast<int32_t>(limits.min_bitrate_bps),
                                           static_cast<int32_t>(limits.max_bitrate_bps));
    // The allocator has the usual constraints again: widen them anew at the next split.
    last_fec_param_ = -1;
    // UpdateBitrateObserver compares against this pair, so the next widened range reaches the
    // allocator only if it really differs from the usual one.
    last_min_bitrate_bps_ = limits.min_bitrate_bps;
    last_max_bitrate_bps_ = limits.max_bitrate_bps;
  });
}

// Switches both supported extensions off before applying the list, so one absent from the new
// configuration does not linger. Other URIs are skipped without an error. A refusal leaves the
// list half applied, which is why Reconfigure calls this again with the old configuration.
bool AudioSendStream::ApplyExtensions(const Config& config) {
  channel_send_->SetSendAudioLevelIndicationStatus(false, 0);
  channel_send_->DeregisterHeaderExtension(RtpExtension::kTransportSequenceNumberUri);
  for (const RtpExtension& extension : config.rtp.extensions) {
    bool ok = true;
    if (extension.uri == RtpExtension::kAudioLevelUri) {
      ok = channel_send_->SetSendAudioLevelIndicationStatus(true, extension.id);
    } else if (extension.uri == RtpExtension::kTransportSequenceNumberUri) {
      ok = channel_send_->RegisterHeaderExtension(extension.uri, extension.id);
    }
    if (!ok) {
      RTC_LOG(LS_ERROR) << "AudioSendStream: extension " << extension.uri << " id " << extension.id << " refused";
      return false;
    }
  }
  return true;
}

// Rejects changes to what was fixed at construction, then applies extensions before the codec, as
// they are the easier step to roll back. config_ is replaced last, so until then it still holds
// the values needed for the rollback.
bool AudioSendStream::Reconfigure(const Config& config) {
  if (config.rtp.ssrc != config_.rtp.ssrc || config.send_transport != config_.send_transport ||
      !config.send_codec || !config.encoder_factory || config.paced != config_.paced) {
    RTC_LOG(LS_ERROR) << "AudioSendStream::Reconfigure: SSRC, transport and pacing are fixed; needs a codec";
    return false;
  }
  // Try the new encoder before touching the running one.
  if (!config.encoder_factory->MakeAudioEncoder(config.send_codec->payload_type, config.send_codec->format)) {
    RTC_LOG(LS_ERROR) << "AudioSendStream::Reconfigure: no encoder for " << config.send_codec->format.name;
    return false;
  }
  if (!ApplyExtensions(config)) {
    ApplyExtensions(config_);
    return false;
  }
  if (!ApplyCodec(config)) {
    ApplyExtensions(config_);
    return false;
  }
  config_ = config;
  return true;
}

// A second call returns at once. The flag is set under the lock, which is released before calling
// out, and the channel starts before the audio state can deliver frames to it.
void AudioSendStream::Start() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (sending_) return;
    sending_ = true;
  }
  channel_send_->StartSend();
  InternalState(audio_state_)->AddSendingStream(this, channel_send_->encoder_sample_rate_hz(),
                                                channel_send_->encoder_num_channels());
  ConfigureBitrateObserver();
}

// With a configured rate of 48000 the range is 6000 to 48000. A rate of 4000 is raised to the
// floor, giving 6000 to 6000, and an encoder reporting zero or less gets 6000 to 32000. The
// maximum is thus never below the minimum, as the clamps elsewhere require.
MediaStreamAllocationConfig AudioSendStream::AllocationConfig() const {
  // Opus' floor; the encoder's own rate (its configuration's, else its default) is the most it asks for.
  constexpr uint32_t kMinBitrateBps = 6000;
  constexpr uint32_t kDefaultMaxBitrateBps = 32000;
  MediaStreamAllocationConfig allocation;
  const int configured = configured_bitrate_bps_.load();
  allocation.min_bitrate_bps = kMinBitrateBps;
  allocation.max_bitrate_bps =
      configured > 0 ? std::max<uint32_t>(static_cast<uint32_t>(configured), kMinBitrateBps) : kDefaultMaxBitrateBps;
  return allocation;
}

// In allocate mode the grant is capped, given to the FEC controller and split by
// UpdateFecAllocation. In default mode the whole grant goes to the channel, clamped to the
// encoder's own range.
uint32_t AudioSendStream::OnBitrateUpdated(BitrateAllocationUpdate update) {
  if (allocate_mode_) {
    int64_t target = update.target_bitrate.IsFinite() ? update.target_bitrate.bps() : 0;
    // Zero means no limit. With a limit of 40000, a grant of 64000 becomes 40000 before the split,
    // so encoder and FEC together are planned within it.
    if (allow_max_bps_ != 0 && allow_max_bps_ < target) target = allow_max_bps_;
    const int64_t rtt_ms = update.round_trip_time.IsFinite() ? std::llround(update.round_trip_time.us() / 1000.0) : 0;
    const double loss = std::clamp(update.packet_loss_ratio, 0.0, 1.0);
    // Loss is passed on a scale of 0 to 255, truncated: a ratio of 0.1 gives 25.5 and is sent as
    // 25. The clamp above keeps the cast within a byte.
    fec_controller_->OnNetworkUpdate(static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX)), rtt_ms,
                                     static_cast<uint8_t>(loss * 255));
    update.target_bitrate = DataRate::BitsPerSec(target);
    // Keeps the capped grant along with its loss and round trip time, which UpdateFecAllocation
    // copies for the encoder's share.
    last_update_ = update;
    UpdateFecAllocation();
    return 0;
  }
  // Zero before the first estimate: the encoder keeps its own rate.
  if (update.target_bitrate.bps() > 0) {
    const MediaStreamAllocationConfig limits = AllocationConfig();
    // With limits of 6000 to 32000, a grant of 64000 becomes 32000 and one of 3000 becomes 6000.
    update.target_bitrate = DataRate::BitsPerSec(
        std::clamp<int64_t>(update.target_bitrate.bps(), limits.min_bitrate_bps, limits.max_bitrate_bps));
  }
  channel_send_->OnBitrateAllocation(update);
  return 0;
}

// The controller must be updated before its results are read. FEC level, limits and retransmission
// setting are passed on only when changed, while the encoder's share is sent each time.
void AudioSendStream::UpdateFecAllocation() {
  // Read once, so the split, the change test and the widened limits below use the same figure.
  const uint32_t retransmission = channel_send_->GetRetransmissionRate();
  fec_controller_->UpdateAllocation(retransmission, channel_send_->GetMediaRate());
  const int32_t allocated = fec_controller_->GetAllocatedBitrate();
  const int32_t level = fec_controller_->GetFecLevel();
  if (level != last_fec_level_) {
    channel_send_->SetAudioFecLevel(level);
    last_fec_level_ = level;
  }
  const int32_t param = fec_controller_->GetFecParam();
  // The stored -1 forces a first pass after the usual limits were set. With a FEC mode above zero,
  // a changed retransmission rate also changes the limits, even if the parameter stays the same.
  if (param != last_fec_param_ || (fec_mode_ > 0 && retransmission != last_retransmission_bps_)) {
    // Widening starts from the usual limits, not from the last widened ones, so repeated updates
    // do not add up.
    const MediaStreamAllocationConfig usual = AllocationConfig();
    UpdateBitrateObserver(fec_controller_->WidenedLimits(static_cast<int32_t>(usual.min_bitrate_bps),
                                                         static_cast<int32_t>(usual.max_bitrate_bps), retransmission,
                                                         allow_max_bps_, usual.priority_bitrate_bps),
                          /*reallocate=*/false);
    last_fec_param_ = param;
    last_retransmission_bps_ = retransmission;
  }
  const bool fec_retransmission = fec_controller_->GetFecRetransmission();
  if (fec_retransmission != last_fec_retransmission_) {
    channel_send_->SetFecRetransmission(fec_retransmission);
    last_fec_retransmission_ = fec_retransmission;
  }
  // A copy, so last_update_ still holds the full grant while the encoder sees only its share, with
  // the network's loss and round trip time unchanged.
  BitrateAllocationUpdate share = last_update_;
  share.target_bitrate = share.stable_target_bitrate = DataRate::BitsPerSec(allocated);
  channel_send_->OnBitrateAllocation(share);
}

void AudioSendStream::UpdateBitrateObserver(const AudioFecAllocationLimits& limits, bool reallocate) {
  // Repeating the same range would only trouble the allocator. The record is updated here and in
  // UpdateFecControllerBitrate, both times on the worker queue.
  if (limits.min_bitrate_bps == last_min_bitrate_bps_ && limits.max_bitrate_bps == last_max_bitrate_bps_) return;
  last_min_bitrate_bps_ = limits.min_bitrate_bps;
  last_max_bitrate_bps_ = limits.max_bitrate_bps;
  MediaStreamAllocationConfig config;
  config.min_bitrate_bps = limits.min_bitrate_bps;
  config.max_bitrate_bps = limits.max_bitrate_bps;
  config.pad_up_bitrate_bps = 0;
  config.priority_bitrate_bps = limits.priority_bitrate_bps;
  config.enforce_min_bitrate = true;
  config.bitrate_priority = AllocationConfig().bitrate_priority;
  config.pausable = false;
  config.content_type = 0;
  // Without reallocation the widened range takes effect with the next estimate: the controller's split of the
  // current grant stays as it is.
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator())
    allocator->AddObserverWithReallocation(this, config, reallocate);
}

void AudioSendStream::GetSendBitrate(uint32_t* send_bitrate_bps) {
  // Summed in 64 bits, since three 32-bit rates could wrap; the result saturates instead.
  const uint64_t total = static_cast<uint64_t>(channel_send_->GetMediaRate()) + channel_send_->GetFecRate() +
                         channel_send_->GetRetransmissionRate();
  *send_bitrate_bps = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Keeps media plus redundancy near the limit. With a limit of 48000, a ratio of 0.5 gives 48000 /
// 1.5 = 32000 for the encoder, and a ratio of 1 gives 24000. The result is then clamped to the
// encoder's range.
void AudioSendStream::OnFecRateChange(float ratio) {
  // In allocate mode UpdateFecAllocation already sets the encoder's share, and a second source
  // would overwrite it.
  if (allocate_mode_) return;
  const MediaStreamAllocationConfig limits = AllocationConfig();
  // With equal limits there is nothing to adjust; without a limit the allocation sets the rate.
  if (limits.min_bitrate_bps == limits.max_bitrate_bps || allow_max_bps_ == 0) return;
  const int64_t target = SaturatedTrunc(static_cast<float>(allow_max_bps_) / (ratio + 1.0f));
  const int64_t stable = SaturatedTrunc(static_cast<float>(allow_max_bps_) * 1.5f / (ratio + 1.0f));
  RTC_LOG(LS_INFO) << "[AudioGCC] AudioSendStream::OnFecRateChange RedundantRate:" << ratio
                   << " Min:" << limits.min_bitrate_bps << " Max:" << limits.max_bitrate_bps << " Target:" << target
                   << " Stable:" << stable;
  // Only the encoder's target: the level rules that call here are not told a network they did not measure.
  channel_send_->OnTargetBitrate(static_cast<int>(
      std::clamp<int64_t>(target, limits.min_bitrate_bps, limits.max_bitrate_bps)));
}

// Capture is detached before the channel stops, the reverse of Start. Calling it again, or before
// Start, does nothing, which lets the destructor call it unconditionally.
void AudioSendStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!sending_) return;
    sending_ = false;
  }
  InternalState(audio_state_)->RemoveSendingStream(this);
  channel_send_->StopSend();
  // Waits for the allocation's queue: no lock of ours is held.
  if (BitrateAllocatorInterface* allocator = call_->GetBitrateAllocator()) allocator->RemoveObserver(this);
}

bool AudioSendStream::IsSending() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sending_;
}

// Takes effect with the next frame SendAudioData processes under the lock; capture keeps running.
void AudioSendStream::SetMuted(bool muted) {
  std::lock_guard<std::mutex> lock(lock_);
  muted_ = muted;
}

// Converts, mutes and measures a frame under the lock, then notifies the observer and encodes
// after releasing it.
void AudioSendStream::SendAudioData(std::unique_ptr<AudioFrame> audio_frame) {
  if (!audio_frame) return;
  const int rate = channel_send_->encoder_sample_rate_hz();
  const size_t channels = channel_send_->encoder_num_channels();
  if (rate <= 0 || channels == 0) return;
  std::optional<ZRTCAudioLevel> level;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!sending_) return;
    // The resampler is used under the lock and before muting, so its history follows the real
    // capture and unmuting does not start from stale silence.
    if (audio_frame->sample_rate_hz() != rate || audio_frame->num_channels() != channels) {
      auto converted = std::make_unique<AudioFrame>();
      converted->sample_rate_hz_ = rate;
      converted->num_channels_ = channels;
      voe::RemixAndResample(*audio_frame, &resampler_, converted.get());
      audio_frame = std::move(converted);
    }
    // Muting comes before the measurement, so a muted stream reports silence as its level and adds
    // no energy.
    if (muted_) audio_frame->Mute();
    // Input level and energy, as the statistics report them.
    const int16_t* data = audio_frame->data();
    const size_t samples = audio_frame->samples();
    double sum_of_squares = 0.0;
    for (size_t i = 0; i < samples; ++i) {
      // The magnitude of -32768 is 32768, which does not fit in int16_t, so it is reported as
      // 32767. The sum of squares uses the original sample.
      const int16_t magnitude = data[i] == -32768 ? 32767 : static_cast<int16_t>(std::abs(data[i]));
      level_max_ = std::max(level_max_, magnitude);
      sum_of_squares += static_cast<double>(data[i]) * data[i];
    }
    const double energy = sum_of_squares / (32768.0 * 32768.0);
    level_energy_ += sum_of_squares;
    level_samples_ += samples;
    // The published peak is the largest over ten frames and then starts afresh; between updates
    // readers see the previous one.
    if (++level_frames_ >= kLevelUpdateFrames) {
      audio_level_ = level_max_;
      level_max_ = 0;
      level_frames_ = 0;
      // Computed from the window's raw sum and sample count, so frames of different sizes weigh by
      // their samples. The optional stays empty for the other nine frames, and the observer is not
      // called.
      level = StreamAudioLevel(ssrc_, AudioLevelDbov(level_energy_, level_samples_));
      last_level_ = *level;
      level_energy_ = 0.0;
      level_samples_ = 0;
    }
    // An empty frame would divide by zero below.
    if (samples > 0) {
      const double duration = static_cast<double>(audio_frame->samples_per_channel()) / rate;
      // Mean square relative to full scale, times the frame's seconds. A mono frame of 480 samples
      // at 48000 Hz, all at 16384, has a mean square of 0.25 and lasts 0.01 s, so it adds 0.0025.
      total_input_energy_ += energy / samples * duration;
      total_input_duration_ += duration;
    }
  }
  // Called without the lock, so the observer may call GetAudioLevel or GetStats; the mutex is not
  // recursive and would otherwise deadlock.
  if (level && observer_) observer_->OnAudioLevel(*level);
  channel_send_->ProcessAndEncodeAudio(std::move(audio_frame));
}

// This path does not go through SendAudioData, so muting, level and energy do not apply to these
// frames.
void AudioSendStream::SendEncodedData(const uint8_t* payload, size_t size, const AudioEncoder::EncodedInfo& info) {
  if (!payload || size == 0) return;
  channel_send_->SendEncodedAudio(rtc::ArrayView<const uint8_t>(payload, size), info);
}

// Gathers processing, channel and codec figures first and takes the lock only for the values the
// capture thread writes, so audio is not held up by the channel's queries.
AudioSendStream::Stats AudioSendStream::GetStats(bool has_remote_tracks) const {
  Stats stats;
  if (AudioProcessing* apm = audio_state_->audio_processing()) stats.apm_statistics = apm->GetStatistics(has_remote_tracks);
  stats.typing_noise_detected = InternalState(audio_state_)->typing_noise_detected();
  stats.local_ssrc = config_.rtp.ssrc;
  voe::ChannelSendStatistics channel = channel_send_->GetRTCPStatistics();
  stats.payload_bytes_sent = channel.payload_bytes_sent;
  stats.header_and_padding_bytes_sent = channel.header_and_padding_bytes_sent;
  stats.retransmitted_bytes_sent = channel.retransmitted_bytes_sent;
  stats.packets_sent = channel.packets_sent;
  stats.retransmitted_packets_sent = channel.retransmitted_packets_sent;
  stats.packets_lost = channel.packets_lost;
  stats.fraction_lost = channel.fraction_lost;
  stats.rtt_ms = channel.rtt_ms;
  if (config_.send_codec) {
    stats.codec_name = config_.send_codec->format.name;
    stats.codec_payload_type = config_.send_codec->payload_type;
    const int clock_rate = config_.send_codec->format.clockrate_hz;
    // A negative loss count leaves jitter_ms at its default of -1. Otherwise RTP clock units
    // become milliseconds: at 48000 Hz, 480 units / 48 = 10 ms.
    if (clock_rate > 0 && channel.packets_lost >= 0) {
      stats.jitter_ms = static_cast<int32_t>(channel.jitter_samples / (clock_rate / 1000));
    }
  }
  stats.target_bitrate_bps = channel_send_->GetTargetBitrate();
  stats.report_block_datas = channel_send_->GetRemoteRTCPReportBlocks();
  std::lock_guard<std::mutex> lock(lock_);
  stats.muted = muted_;
  stats.audio_level = audio_level_;
  stats.total_input_energy = total_input_energy_;
  stats.total_input_duration = total_input_duration_;
  return stats;
}

// Changes once per ten frames, together with the peak in the statistics.
ZRTCAudioLevel AudioSendStream::GetAudioLevel() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_level_;
}

int AudioSendStream::send_sample_rate_hz() const { return channel_send_->encoder_sample_rate_hz(); }

size_t AudioSendStream::send_num_channels() const { return channel_send_->encoder_num_channels(); }

}  // namespace webrtc
