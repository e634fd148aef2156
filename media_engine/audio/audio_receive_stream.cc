/*
 * Ties one received audio stream together: the channel that receives and decodes, the mixer it
 * plays into, the call's routing, and the sync and subscription controllers. Create builds the
 * stream and registers it step by step; the destructor undoes the steps that were done. In
 * between, Start and Stop switch playback and timers. The channel reports packets, notices and
 * pulled frames through callbacks, and GetStats and the subscription getters turn the collected
 * state into figures. stats_lock_ guards the block statistics, mas_lock_ the subscription samples,
 * and sync_guard_ tells posted delay tasks whether the stream still exists.
 */
#include "audio/audio_receive_stream.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

#include "audio/audio_decoding_call_stats.h"
#include "audio/audio_send_stream.h"
#include "audio/audio_state.h"
#include "audio/channel_receive.h"
#include "audio/channel_send.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_config.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// NetEq's rates are Q14.
float Q14ToFloat(uint16_t value) { return static_cast<float>(value) / (1 << 14); }

// Beyond this without a packet the stream's diagnostic lines stop.
constexpr int64_t kReceivedRecentlyMs = 15001;

// A stream that has never had a packet counts as recent, so its lines are not held back. A packet
// 15000 ms old still counts, one 15001 ms old does not.
bool ReceivedRecently(const AudioReceiveStream::Stats& stats, int64_t now_ms) {
  return !stats.last_packet_received_timestamp_ms ||
         now_ms - *stats.last_packet_received_timestamp_ms < kReceivedRecentlyMs;
}

}  // namespace

// Create logs this for configurations it refuses, so it has to work with null pointers: the
// transport is shown only as present or null, and the decoder factory is not looked at.
std::string AudioReceiveStream::Config::ToString() const {
  std::ostringstream out;
  out << "{rtp: {remote_ssrc: " << rtp.remote_ssrc << ", remote_fec_ssrc: " << rtp.remote_fec_ssrc
      << ", local_ssrc: " << rtp.local_ssrc
      << ", transport_cc: " << (rtp.transport_cc ? "on" : "off") << ", extensions: " << rtp.extensions.size()
      << "}, rtcp_send_transport: " << (rtcp_send_transport ? "(Transport)" : "null") << ", decoders: {";
  bool first = true;
  for (const auto& entry : decoder_map) {
    out << (first ? "" : ", ") << entry.first << ": " << entry.second.name << "/" << entry.second.clockrate_hz << "/"
        << entry.second.num_channels;
    first = false;
  }
  out << "}}";
  return out.str();
}

// Returns null on failure at any step. The half-built stream is then destroyed, and its destructor
// goes by the registered flags and the call stream pointers, so each must be set right after its
// own registration and not earlier.
std::unique_ptr<AudioReceiveStream> AudioReceiveStream::Create(
    const Config& config, const rtc::scoped_refptr<webrtc::AudioState>& audio_state, Call* call, Clock* clock) {
  if (!config.rtcp_send_transport || config.rtp.remote_ssrc == 0 || !config.decoder_factory ||
      config.decoder_map.empty() || !audio_state || !call || !clock) {
    RTC_LOG(LS_ERROR) << "AudioReceiveStream: unusable configuration " << config.ToString();
    return nullptr;
  }
  std::unique_ptr<AudioReceiveStream> stream(new AudioReceiveStream(config, audio_state, call, clock));
  // The result is the number of codecs accepted. One is enough to go on; none would leave a stream
  // that can't decode anything.
  if (stream->channel_receive_->SetReceiveCodecs(config.decoder_map) == 0) {
    RTC_LOG(LS_ERROR) << "AudioReceiveStream: no decodable payload type in " << config.ToString();
    return nullptr;
  }
  Call::ReceiveStreamConfig call_config;
  call_config.media_type = MediaType::AUDIO;
  call_config.remote_ssrc = config.rtp.remote_ssrc;
  call_config.extensions = config.rtp.extensions;
  call_config.transport_cc = config.rtp.transport_cc;
  // The call delivers this SSRC's packets straight to the channel, not to the stream. The pointer
  // is borrowed, which is why the destructor removes the route before the channel goes.
  call_config.rtp_sink = stream->channel_receive_.get();
  call_config.rtp_rtcp = stream->channel_receive_->GetRtpRtcp();
  stream->call_stream_ = call->CreateReceiveStream(call_config);
  if (!stream->call_stream_) return nullptr;
  if (config.rtp.remote_fec_ssrc != 0) {
    // The FEC receiver is handed over to the channel and borrows the channel's own report sender
    // and statistics, so it has to live and die with the channel. Recovered packets go to the
    // call's receiver.
    voe::ChannelReceive* channel = stream->channel_receive_.get();
    channel->SetAudioFecReceiver(std::make_unique<AudioFECReceiver>(
        call->GetRecoveredPacketReceiver(), config.rtp.remote_fec_ssrc, config.rtp.remote_ssrc,
        channel->burst_loss_report_sender(), channel->receive_statistics()));
    // The FEC packets go through the channel too, which serialises them with the media.
    Call::ReceiveStreamConfig fec_config;
    fec_config.media_type = MediaType::AUDIO;
    fec_config.remote_ssrc = config.rtp.remote_fec_ssrc;
    fec_config.extensions = config.rtp.extensions;
    fec_config.transport_cc = config.rtp.transport_cc;
    fec_config.rtp_sink = channel;
    stream->fec_call_stream_ = call->CreateReceiveStream(fec_config);
    if (!stream->fec_call_stream_) return nullptr;
  }
  // Done only after the routes exist, so a stream refused above was never on the process thread.
  call->GetModuleProcessThread()->RegisterModule(stream->channel_receive_->GetRtpRtcp(), RTC_FROM_HERE);
  stream->registered_with_process_thread_ = true;
  call->AddMasAudioReceiveStream(stream.get());
  stream->registered_with_mas_ = true;
  {
    // Until this is set, a delay task finds null and does nothing. It is set before the AV sync
    // controller gets the stream.
    std::lock_guard<std::mutex> lock(stream->sync_guard_->lock);
    stream->sync_guard_->stream = stream.get();
  }
  call->AddAVSyncAudioReceiveStream(stream.get());
  stream->registered_with_av_sync_ = true;
  RTC_LOG(LS_INFO) << "AudioReceiveStream: " << config.rtp.remote_ssrc;
  return stream;
}

// The settings copied in the initialiser list are fixed for the life of the stream. The network
// report interval is forced into 2 to 10 seconds: a configured 500 becomes 2000.
AudioReceiveStream::AudioReceiveStream(const Config& config,
                                       const rtc::scoped_refptr<webrtc::AudioState>& audio_state, Call* call,
                                       Clock* clock)
    : config_(config),
      ptp_timer_(config.ptp_timer ? config.ptp_timer : rtc::PtpTimer::Instance()),
      audio_state_(audio_state),
      call_(call),
      clock_(clock),
      block_stat_(clock),
      mas_block_stat_(clock),
      time_out_nack_(ZRtcGlobalConfig::Instance()->audio_time_out_send_nack),
      dynamic_quantile_(ZRtcGlobalConfig::Instance()->enableNeteqV2DynamicQuantile()),
      quality_feedback_(ZRtcGlobalConfig::Instance()->enable_recent_audio_quality_feedback),
      report_network_stats_(ZRtcGlobalConfig::Instance()->enable_audio_report_network_stats),
      network_stats_interval_ms_(
          std::clamp<int64_t>(ZRtcGlobalConfig::Instance()->audio_report_network_stats_interval_ms, 2000, 10000)),
      sample_block_threshold_ms_(ZRtcGlobalConfig::Instance()->audio_frame_sample_block_thread),
      low_level_detect_(ZRtcGlobalConfig::Instance()->enable_audio_low_level_detect) {
  voe::ChannelReceive::Config channel_config;
  channel_config.clock = clock;
  channel_config.rtcp_send_transport = config.rtcp_send_transport;
  channel_config.local_ssrc = config.rtp.local_ssrc;
  channel_config.remote_ssrc = config.rtp.remote_ssrc;
  channel_config.decoder_factory = config.decoder_factory;
  channel_config.neteq_config.max_packets_in_buffer = config.jitter_buffer_max_packets;
  channel_config.neteq_config.enable_fast_accelerate = config.jitter_buffer_fast_accelerate;
  channel_config.neteq_config.min_delay_ms = config.jitter_buffer_min_delay_ms;
  channel_config.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  channel_config.observer = config.observer;
  // The three callbacks capture this stream. That holds because the stream owns the channel, but
  // the fields they use must still be there for as long as the channel can call.
  channel_config.on_producer_notice = [this](const rtc::CopyOnWriteBuffer& payload) { OnProducerNotice(payload); };
  channel_config.on_pulled_frame = [this](const voe::PulledFrame& frame) { OnPulledFrame(frame); };
  channel_config.on_received_packet = [this](uint32_t first_csrc) { OnRecvRtpCsrcs(first_csrc); };
  channel_config.nack_enabled = config.rtp.nack_enabled;
  channel_config.first_frame_milestones = ZRtcGlobalConfig::Instance()->support_first_frame_callback;
  channel_config.first_frame_observer = config.first_frame_observer;
  channel_config.low_level_db = static_cast<int>(ZRtcGlobalConfig::Instance()->audio_low_level_active_db_level);
  channel_config.low_level_duration_ms = ZRtcGlobalConfig::Instance()->audio_low_level_active_duration;
  channel_receive_ = std::make_unique<voe::ChannelReceive>(channel_config);
  // The trace calls QoEText on this stream, so the destructor drops it before it takes the routes
  // and the channel apart. It is bound to the thread that constructs the stream.
  qoe_trace_ = std::make_unique<rtc::QoETrace>(rtc::QoETrace::kRender, [this] { return QoEText(); },
                                               rtc::Thread::Current());
}

// Byte 0 tells whether a producer is registered. When it is 0, bytes 1 to 4 may carry a time
// stamp, most significant byte first, from which the delay is worked out. An empty payload is
// dropped, since there is no byte 0 to read.
void AudioReceiveStream::OnProducerNotice(const rtc::CopyOnWriteBuffer& payload) {
  if (payload.size() == 0) return;
  const bool registered = payload.cdata()[0] != 0;
  int64_t diff_ms = 0;
  int64_t remote_ms = 0;
  if (!registered && payload.size() > 4) {
    // Without a valid PTP clock the stamp has nothing to be compared with, and the delay stays 0.
    const auto [valid, ptp_now_ms] = ptp_timer_->GetPtpTimeMs();
    if (valid) {
      const uint8_t* p = payload.cdata();
      const uint32_t stamp = uint32_t{p[1]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 8 | p[4];
      remote_ms = rtc::PtpTimer::ExpandTimeMs(stamp, ptp_now_ms);
      // The first 200 ms are tolerated. With a stamp of 1000000 and a PTP time of 1000350 the
      // delay is 350, the full distance and not just the excess; at 1000200 it is still 0.
      if (remote_ms + 200 < ptp_now_ms) diff_ms = ptp_now_ms - remote_ms;
    }
  }
  {
    // The clock work is done before the lock is taken. The flag and the delay change together, so
    // GetStats can't see one without the other.
    std::lock_guard<std::mutex> lock(stats_lock_);
    publisher_registered_ = registered;
    // A stamp from long ago must not wrap the sum.
    block_stat_.AddDelay(static_cast<int32_t>(std::min<int64_t>(diff_ms, std::numeric_limits<int32_t>::max())));
  }
  RTC_LOG(LS_INFO) << "Audio Receive Stream Register " << (registered ? "With" : "WithOut") << " Producer"
                   << " SSRC:" << config_.rtp.remote_ssrc << " DiffMs:" << diff_ms << " Data:" << payload.size()
                   << " Remote:" << remote_ms;
}

AudioReceiveStream::~AudioReceiveStream() {
  // The controller unpairs the stream's videos and waits for a delay reset of it under way.
  if (registered_with_av_sync_) call_->RemoveAVSyncAudioReceiveStream(this);
  {
    // Taking the lock waits for a delay task that is using the stream right now; a task that runs
    // later sees null. The task holds its own reference to the guard, so the guard can outlive the
    // stream.
    std::lock_guard<std::mutex> lock(sync_guard_->lock);
    sync_guard_->stream = nullptr;
  }
  if (registered_with_mas_) call_->RemoveMasAudioReceiveStream(this);
  // Takes the stream out of the mixer and clears its timers while the channel still exists. It
  // does nothing if the stream is not playing.
  Stop();
  qoe_trace_.reset();
  // Unrouted first, so no packet reaches the channel while it goes.
  if (call_stream_) call_->DestroyReceiveStream(call_stream_);
  if (fec_call_stream_) call_->DestroyReceiveStream(fec_call_stream_);
  // The module belongs to the channel, which is a member and still alive here; it must leave the
  // process thread before the members are destroyed.
  if (registered_with_process_thread_) {
    call_->GetModuleProcessThread()->DeRegisterModule(channel_receive_->GetRtpRtcp());
  }
}

// A second call is ignored, so the timers are not posted twice. If the mixer refuses the stream,
// playout is switched off again and playing_ stays false, so Start can be tried again.
void AudioReceiveStream::Start() {
  if (playing_) return;
  // Comes before the mixer gets the stream, so that the source is already playing when it is first
  // pulled.
  channel_receive_->StartPlayout();
  if (!InternalState(audio_state_)->AddReceivingStream(this)) {
    channel_receive_->StopPlayout();
    return;
  }
  playing_ = true;
  // The timers need an rtc::Thread; started from another kind of thread, the stream plays without
  // them. The thread is remembered because Stop may be called from a different one and has to
  // clear the messages where they were posted.
  if (rtc::Thread* thread = rtc::Thread::Current()) {
    thread_.store(thread);
    thread->PostDelayed(RTC_FROM_HERE, 1000, this, kMsgSample);
    if (quality_feedback_) thread->PostDelayed(RTC_FROM_HERE, 1000, this, kMsgQualityReport);
    if (report_network_stats_) thread->PostDelayed(RTC_FROM_HERE, 2000, this, kMsgNetworkStats);
    if (dynamic_quantile_) thread->PostDelayed(RTC_FROM_HERE, 500, this, kMsgDynamicQuantile);
  }
}

// Goes the opposite way to Start: timers first, then the mixer, and playout last, so the mixer no
// longer holds the source when it stops playing.
void AudioReceiveStream::Stop() {
  if (!playing_) return;
  {
    // The exchange, the clearing and the reset of nack_armed_ are one step for code that takes the
    // same lock. The exchange leaves thread_ null, which marks that there is no thread to post to.
    std::lock_guard<std::mutex> lock(post_lock_);
    if (rtc::Thread* thread = thread_.exchange(nullptr)) thread->Clear(this);
    nack_armed_ = false;
  }
  InternalState(audio_state_)->RemoveReceivingStream(this);
  channel_receive_->StopPlayout();
  playing_ = false;
}

bool AudioReceiveStream::IsRunning() const { return playing_; }

AudioMixer::Source* AudioReceiveStream::source() const { return channel_receive_.get(); }

bool AudioReceiveStream::SetGain(float gain) { return channel_receive_->SetChannelOutputVolumeScaling(gain); }

void AudioReceiveStream::SetSink(AudioSinkInterface* sink) { channel_receive_->SetSink(sink); }

// Gives a value only when both halves are known: a received packet, and the sender's NTP time from
// RTCP, for which RemoteNTP returns 0. A partly filled result is never handed out. The arrival
// times are asked for but not used.
std::optional<Syncable::Info> AudioReceiveStream::GetInfo() const {
  Info info;
  if (!channel_receive_->GetLatestPacket(&info.latest_received_capture_timestamp, &info.latest_receive_time_ms))
    return std::nullopt;
  uint32_t arrival_secs = 0, arrival_frac = 0;
  if (channel_receive_->GetRtpRtcp()->RemoteNTP(&info.capture_time_ntp_secs, &info.capture_time_ntp_frac,
                                                &arrival_secs, &arrival_frac, &info.capture_time_source_clock) != 0)
    return std::nullopt;
  info.current_delay_ms = channel_receive_->GetDelayEstimate();
  info.remote_ssrc = config_.rtp.remote_ssrc;
  return info;
}

bool AudioReceiveStream::GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const {
  return channel_receive_->GetPlayoutRtpTimestamp(rtp_timestamp, time_ms);
}

// Out-of-range values are pulled in rather than refused: -20 becomes 0 and 4500 becomes 3000.
// SetBaseMinimumPlayoutDelayMs goes to the channel without this clamp.
void AudioReceiveStream::SetMinimumPlayoutDelay(int delay_ms) {
  constexpr int kMaxDelayMs = 3000;
  const int clamped = std::clamp(delay_ms, 0, kMaxDelayMs);
  RTC_LOG(LS_VERBOSE) << "[AVSync] Audio SetMinimumPlayoutDelay " << clamped << " SSrc:" << config_.rtp.remote_ssrc
                      << " PeerId: " << sync_peer_id_.load();
  channel_receive_->SetMinimumPlayoutDelay(clamped);
}

bool AudioReceiveStream::IsPeerIdFresh() const {
  constexpr int64_t kFreshMs = 5000;
  // Read once, so that both tests below use the same value even if a packet updates the time in
  // between. A negative value means no time is stored yet; a time of 10000 is fresh up to 14999.
  const int64_t last = last_csrc_time_ms_.load();
  return last >= 0 && clock_->TimeInMilliseconds() < last + kFreshMs;
}

// Sets the delay on the sync thread and waits for it, so on a normal return the new value is in
// force. After 3000 ms it gives up waiting, but the task stays queued and may still set the delay
// later.
void AudioReceiveStream::SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) {
  constexpr int kMaxWaitMs = 3000;
  ProcessThread* thread = call_->GetSyncProcessThread();
  // On the sync thread itself, posting and waiting would block the very thread that has to run the
  // task, until the time-out. Without a sync thread the value is set directly as well.
  if (!thread || thread->IsCurrent()) {
    SetMinimumPlayoutDelay(delay_ms);
    return;
  }
  // Shared with the task, because a task that runs after the time-out still signals the event when
  // this function has already returned.
  auto done = std::make_shared<rtc::Event>();
  thread->PostTask(ToQueuedTask([guard = sync_guard_, done, delay_ms] {
    {
      std::lock_guard<std::mutex> lock(guard->lock);
      // The guard's lock is held during the call, so the destructor can't get past its own use of
      // the guard until the delay is set.
      if (guard->stream) guard->stream->SetMinimumPlayoutDelay(delay_ms);
    }
    done->Set();
  }));
  if (!done->Wait(kMaxWaitMs)) {
    RTC_LOG(LS_WARNING) << "[AVSync] " << config_.rtp.remote_ssrc << " minimum playout delay not set within "
                        << kMaxWaitMs << " ms";
  }
}

// Runs on the caller's thread and returns the channel's own verdict on the value.
bool AudioReceiveStream::SetBaseMinimumPlayoutDelayMs(int delay_ms) {
  return channel_receive_->SetMinimumPlayoutDelay(delay_ms);
}

// A null stream ends the association, since the channel is then given null.
void AudioReceiveStream::AssociateSendStream(AudioSendStream* send_stream) {
  channel_receive_->SetAssociatedSendChannel(send_stream ? send_stream->channel() : nullptr);
}

// With the flag set this is the reporting call: it takes the jitter buffer's window figures and
// the recovery counters, and restarts the round trip sums and the block window. Only one caller
// should do that, or each gets just part of the period. Without the flag those fields keep their
// defaults and the windows run on.
AudioReceiveStream::Stats AudioReceiveStream::GetStats(bool get_and_clear_legacy_stats) const {
  Stats stats;
  stats.remote_ssrc = config_.rtp.remote_ssrc;
  voe::ChannelReceiveStatistics channel = channel_receive_->GetRTCPStatistics();
  stats.payload_bytes_rcvd = channel.payload_bytes_rcvd;
  stats.header_and_padding_bytes_rcvd = channel.header_and_padding_bytes_rcvd;
  stats.packets_rcvd = static_cast<uint32_t>(channel.packets_rcvd);
  stats.packets_lost = channel.cumulative_lost;
  stats.packets_discarded = static_cast<uint64_t>(channel.packets_discarded);
  stats.capture_start_ntp_time_ms = channel.capture_start_ntp_time_ms;
  stats.sender_report_received = channel.sender_report_received;
  stats.last_packet_received_timestamp_ms = channel.last_packet_received_timestamp_ms;
  stats.rtt_ms = channel.rtt_ms;
  stats.remote_peer_id = channel.remote_peer_id;
  stats.bitrate_bps = channel.bitrate_bps;
  stats.nack_packets_sent = channel_receive_->GetRtpRtcp()->SentRtcpPacketTypeCounter().nack_packets;
  stats.sender_report = channel_receive_->GetRtpRtcp()->GetSenderReportStats();

  if (auto codec = channel_receive_->GetReceiveCodec()) {
    stats.codec_name = codec->second.name;
    stats.codec_payload_type = codec->first;
    // The channel's jitter is in RTP clock ticks. At 48000 Hz there are 48 ticks per ms, so 960
    // becomes 20 ms. A rate below 1000 would make the divisor 0, so jitter_ms then keeps its
    // default.
    if (codec->second.clockrate_hz >= 1000) {
      stats.jitter_ms = channel.jitter / static_cast<uint32_t>(codec->second.clockrate_hz / 1000);
    }
  }
  // A negative estimate would turn into a huge number in the unsigned field, so it is raised to 0
  // before the cast.
  stats.delay_estimate_ms = static_cast<uint32_t>(std::max(0, channel_receive_->GetDelayEstimate()));
  stats.audio_level = channel_receive_->GetSpeechOutputLevelFullRange();
  stats.total_output_energy = channel_receive_->GetTotalOutputEnergy();
  stats.total_output_duration = channel_receive_->GetTotalOutputDuration();

  const NetEqLifetimeStatistics lifetime = channel_receive_->GetLifetimeStatistics();
  stats.total_samples_received = lifetime.total_samples_received;
  stats.concealed_samples = lifetime.concealed_samples;
  stats.silent_concealed_samples = lifetime.silent_concealed_samples;
  stats.concealment_events = lifetime.concealment_events;
  stats.jitter_buffer_delay_seconds = lifetime.jitter_buffer_delay_ms / 1000.0;
  stats.jitter_buffer_emitted_count = lifetime.jitter_buffer_emitted_count;
  stats.jitter_buffer_target_delay_seconds = lifetime.jitter_buffer_target_delay_ms / 1000.0;
  stats.inserted_samples_for_deceleration = lifetime.inserted_samples_for_deceleration;
  stats.removed_samples_for_acceleration = lifetime.removed_samples_for_acceleration;
  stats.fec_packets_received = lifetime.fec_packets_received;
  stats.fec_packets_discarded = lifetime.fec_packets_discarded;
  stats.jitter_buffer_flushes = lifetime.packet_buffer_flushes;
  stats.relative_packet_arrival_delay_seconds = lifetime.relative_packet_arrival_delay_ms / 1000.0;
  stats.interruption_count = lifetime.interruption_count;
  stats.total_interruption_duration_ms = lifetime.total_interruption_duration_ms;

  NetEqNetworkStatistics network;
  if (get_and_clear_legacy_stats) {
    // The window figures: asking starts a new window.
    network = channel_receive_->GetNetworkStatistics();
    stats.jitter_buffer_ms = network.current_buffer_size_ms;
    stats.jitter_buffer_preferred_ms = network.preferred_buffer_size_ms;
    // 16384 stands for 1.0 in Q14, so a rate of 8192 is reported as 0.5.
    stats.expand_rate = Q14ToFloat(network.current_expand_rate);
    stats.speech_expand_rate = Q14ToFloat(network.current_speech_expand_rate);
    stats.secondary_decoded_rate = Q14ToFloat(network.current_secondary_decoded_rate);
    stats.secondary_discarded_rate = Q14ToFloat(network.current_secondary_discarded_rate);
    stats.accelerate_rate = Q14ToFloat(network.current_accelerate_rate);
    stats.preemptive_expand_rate = Q14ToFloat(network.current_preemptive_rate);
  }

  const voe::AudioDecodingCallStats decoding = channel_receive_->GetDecodingCallStatistics();
  stats.decoding_calls_to_silence_generator = decoding.calls_to_silence_generator;
  stats.decoding_calls_to_neteq = decoding.calls_to_neteq;
  stats.decoding_normal = decoding.decoded_normal;
  stats.decoding_plc = decoding.decoded_neteq_plc;
  stats.decoding_codec_plc = decoding.decoded_codec_plc;
  stats.decoding_cng = decoding.decoded_cng;
  stats.decoding_plc_cng = decoding.decoded_plc_cng;
  stats.decoding_muted_output = decoding.decoded_muted_output;

  // The sums that GetRttSamples returns restart with each report. The block ends the lock here, so
  // mas_lock_ and stats_lock_ are not held together.
  if (get_and_clear_legacy_stats) {
    std::lock_guard<std::mutex> lock(mas_lock_);
    rtt_samples_ = RttSamples();
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Built from default figures when the flag is not set, but then it is not logged either.
  const std::string network_text = NetEqNetworkStatisticsToString(network);
  voe::RecoveryCounters recovery;
  if (get_and_clear_legacy_stats) recovery = channel_receive_->TakeRecoveryCounters();
  std::lock_guard<std::mutex> lock(stats_lock_);
  stats.is_register_produce = publisher_registered_;
  stats.fec_type = config_.rtp.remote_fec_ssrc != 0 ? "rsfec" : "nofec";
  if (get_and_clear_legacy_stats) {
    int32_t extra_delay_ms = 0;
    float loss_ratio = 0.0f;
    // Reading with reset starts a new window in block_stat_ only. The subscription's window lives
    // in mas_block_stat_, so the two readers don't shorten each other's periods.
    block_stat_.CollectBlockStats(&stats.render_duration_ms, &stats.block_duration_ms, &stats.block_count,
                                  &stats.block_info, &extra_delay_ms, &loss_ratio, /*reset=*/true);
    stats.revised_ms = static_cast<uint32_t>(std::max(0, extra_delay_ms));
    stats.render_rtp_loss = loss_ratio;
    // Played while nothing arrived for longer: that is the sender gone quiet, not a stall.
    if (stats.last_packet_received_timestamp_ms &&
        stats.render_duration_ms < now_ms - *stats.last_packet_received_timestamp_ms) {
      // For example, 2000 ms rendered and a last packet 3000 ms ago clear the block figures, while
      // the render duration stays. If no packet ever came, the figures are left as collected.
      stats.block_duration_ms = 0;
      stats.block_count = 0;
      stats.block_info = "00000";
    }
    // Needs stats_lock_ held, and has to come before the log lines, which print fields not set
    // elsewhere in this method, such as jitter_avg_ms and recover.
    FillReportFieldsLocked(&stats, recovery, now_ms, network_text);
    if (!stats.codec_name.empty() && ReceivedRecently(stats, now_ms)) {
      // A whole percentage, rounded down: 500 ms blocked in 2000 ms rendered gives 25. With
      // nothing rendered it is 0, which also avoids dividing by zero.
      const uint32_t block_ratio =
          stats.render_duration_ms > 0 ? stats.block_duration_ms * 100 / stats.render_duration_ms : 0;
      // The video-only figures (BDEx, RDEx) are 0 for audio.
      RTC_LOG(LS_INFO) << "[Stat] Audio BlockRatio:" << block_ratio << " BlockCount:" << stats.block_count
                       << " BlockDuration:" << stats.block_duration_ms
                       << " RenderDuration:" << stats.render_duration_ms << " BlockRatioEx:" << 0
                       << " BlockInfo:" << stats.block_info << " RevisedMs:" << stats.revised_ms
                       << " IsRegisterProduce:" << (stats.is_register_produce ? "1" : "0") << " BDEx:" << 0
                       << " RDEx:" << 0 << " PeerId:" << stats.remote_peer_id << " SSRC:" << stats.remote_ssrc;
      RTC_LOG(LS_INFO) << "[AudioLevel] Audio Output Level:" << stats.audio_level
                       << " JitterBufferMs:" << stats.delay_estimate_ms << " JitterAvgMs:" << stats.jitter_avg_ms
                       << " rttAvgMs:" << stats.rtt_avg_ms << " lossAvg:" << stats.loss_avg
                       << " JitterBufferAvgMs:" << stats.jitter_buffer_avg_ms
                       << " AudioLevelAvgDb:" << stats.audio_level_avg_db
                       << " SampleInterval:" << stats.avg_audio_sample_interval_ms
                       << " TotalDropPacketWithOutOrder:" << stats.total_drop_packet_with_out_order
                       << " GetAudioUse:" << stats.avg_get_audio_use_ms << " SSRC:" << stats.remote_ssrc
                       << " PeerId:" << stats.remote_peer_id;
    }
    // Unlike its neighbours this line does not ask for a recent packet, only for a count of
    // expected packets other than 0.
    if (!stats.codec_name.empty() && stats.recover.expected != 0) {
      RTC_LOG(LS_INFO) << "[QOE] Audio Recv PeerId:" << stats.remote_peer_id << " Ssrc:" << stats.remote_ssrc << " "
                       << FecRtxRecoverStatsToString(stats.recover);
    }
    if (!stats.codec_name.empty() && ReceivedRecently(stats, now_ms)) {
      // Only here: the jitter buffer's window figures are taken by the reporting call.
      RTC_LOG(LS_INFO) << "[AudioRecvStat] SSrc:" << stats.remote_ssrc << " Peer:" << stats.remote_peer_id
                       << network_text << voe::AudioDecodingCallStatsToString(decoding);
    }
  }
  return stats;
}

// ---- What the adaptive subscription reads

bool AudioReceiveStream::IsReceiving() const {
  constexpr int64_t kReceivingMs = 5000;
  const std::optional<int64_t> last = channel_receive_->LastPacketTimeMs();
  // False before the first packet. A packet 4999 ms old still counts as receiving, one 5000 ms old
  // does not.
  return last && clock_->TimeInMilliseconds() - *last < kReceivingMs;
}

uint32_t AudioReceiveStream::GetRecentReceivedBitrate(int window_ms, bool max) const {
  const uint32_t media = channel_receive_->GetRecentReceivedBitrate(window_ms, max);
  // A rate of 0 is returned without a line. The total in the line equals the media rate, since the
  // FEC and retransmission parts are printed as 0.
  if (media != 0) {
    RTC_LOG(LS_VERBOSE) << "[MAS][MAS_STAT][MAS_AUDIO] audio ssrc: " << config_.rtp.remote_ssrc
                        << ", total_received_bitrate: " << media << ", media_received_bitrate: " << media
                        << ", fec_received_bitrate: " << 0 << ", rtx_received_bitrate: " << 0;
  }
  return media;
}

// A percentage, not a fraction: 500 ms blocked out of 2000 gives 25.0, and an empty window gives
// 0. With `reset` false the window goes on, so the next call covers the same time again and more.
float AudioReceiveStream::GetRecentBlockRatio(bool reset) {
  uint32_t total_ms = 0;
  uint32_t blocked_ms = 0;
  uint16_t blocks = 0;
  {
    std::lock_guard<std::mutex> lock(stats_lock_);
    mas_block_stat_.CollectBlockStats(&total_ms, &blocked_ms, &blocks, nullptr, nullptr, nullptr, reset);
  }
  return total_ms == 0 ? 0.0f : static_cast<float>(blocked_ms) * 100.0f / static_cast<float>(total_ms);
}

// The caller holds mas_lock_. Both subscription getters call this, and at most one sample is taken
// per second, so calling the two in a row gives figures from the same sample.
void AudioReceiveStream::SampleForMasLocked(int64_t now_ms) {
  constexpr int64_t kSampleIntervalMs = 1000;
  // A negative time means that no sample was taken yet, so the first call goes through.
  if (last_mas_sample_ms_ >= 0 && now_ms - last_mas_sample_ms_ < kSampleIntervalMs) return;
  last_mas_sample_ms_ = now_ms;
  const int64_t rtt = channel_receive_->GetRTT();
  // Other values are left out, so they don't pull down a mean made from the sum and the count.
  if (rtt > 0) {
    rtt_samples_.sum_ms += rtt;
    ++rtt_samples_.count;
  }
  // The rates of the samples played since the previous sample.
  const NetEqLifetimeStatistics now = channel_receive_->GetLifetimeStatistics();
  // The lifetime counters only grow with playback, so the difference to the previous sample is
  // what was played in between, and the basis for each share below.
  const uint64_t played = now.total_samples_received - last_lifetime_.total_samples_received;
  // With 48000 samples played and 2400 more concealed, the share is 0.05. Nothing played gives 0
  // rather than a division by zero, and a counter lower than before gives 0 because the unsigned
  // difference would wrap.
  auto share = [played](uint64_t after, uint64_t before) {
    return played == 0 || after < before ? 0.0f : static_cast<float>(after - before) / static_cast<float>(played);
  };
  // Concealed speech is what remains of the concealed samples without the silent ones: 2400 with
  // 400 silent gives 2000. The min keeps the difference at 0 if the silent count is ever the
  // larger one.
  const uint64_t speech_now = now.concealed_samples - std::min(now.concealed_samples, now.silent_concealed_samples);
  const uint64_t speech_before = last_lifetime_.concealed_samples -
                                 std::min(last_lifetime_.concealed_samples, last_lifetime_.silent_concealed_samples);
  decoder_rates_.expand_rate = share(now.concealed_samples, last_lifetime_.concealed_samples);
  decoder_rates_.speech_expand_rate = share(speech_now, speech_before);
  decoder_rates_.preemptive_expand_rate =
      share(now.inserted_samples_for_deceleration, last_lifetime_.inserted_samples_for_deceleration);
  decoder_rates_.accelerate_rate =
      share(now.removed_samples_for_acceleration, last_lifetime_.removed_samples_for_acceleration);
  // Has to stay last: moved above the shares, it would make each difference 0.
  last_lifetime_ = now;
}

// Returns the sum and the count, not a mean; both can still be 0 right after a report or while no
// round trip is known.
MasAudioReceiveStream::RttSamples AudioReceiveStream::GetRttSamples() {
  std::lock_guard<std::mutex> lock(mas_lock_);
  SampleForMasLocked(clock_->TimeInMilliseconds());
  return rtt_samples_;
}

// Within a second of the last sample this returns the same rates again; they are replaced by each
// new sample, not added up.
MasAudioReceiveStream::DecoderRates AudioReceiveStream::GetDecoderRates() {
  std::lock_guard<std::mutex> lock(mas_lock_);
  SampleForMasLocked(clock_->TimeInMilliseconds());
  return decoder_rates_;
}

}  // namespace webrtc
