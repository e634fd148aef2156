/*
 * Receives one remote audio stream and hands it to the mixer in 10 ms frames. OnRtpPacket takes
 * packets in, updates statistics and loss recovery, and inserts the payload into NetEq;
 * GetAudioFrameWithInfo pulls decoded audio out, then resamples, scales and measures it. The two
 * sides meet in NetEq and in state under lock_, such as the codec map, the counters and the packet
 * records that link a pulled frame to its packet. The FEC receiver and the sink have locks of
 * their own, so their callbacks do not run under lock_. Payload types must be registered with
 * SetReceiveCodecs, and packets are buffered only between StartPlayout and StopPlayout.
 */
#include "audio/channel_receive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "api/rtp_headers.h"
#include "audio/audio_level.h"
#include "audio/channel_send.h"
#include "modules/video_coding/network_jitter_window.h"
#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/checks.h"
#include "rtc_base/first_frame_event_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/ntp_time.h"

namespace webrtc {
namespace voe {
namespace {

// Frames between updates of the reported output level (100 ms).
constexpr int kLevelUpdateFrames = 10;
// Packets kept to tell which one a pulled frame came from (over two seconds of 20 ms packets).
constexpr size_t kMaxPacketRecords = 128;
// How far back of a frame its packet may start, in RTP units (120 ms, the longest Opus packet).
constexpr int32_t kMaxPacketSpan = 5760;

}  // namespace

// The activity check and the creation of the RTP dump are decided here from the global config, so
// changing those switches later has no effect on an existing channel.
ChannelReceive::ChannelReceive(const Config& config)
    : clock_(config.clock),
      remote_ssrc_(config.remote_ssrc),
      receive_statistics_(ReceiveStatistics::Create(config.clock)),
      observer_(config.observer),
      on_producer_notice_(config.on_producer_notice),
      on_pulled_frame_(config.on_pulled_frame),
      on_received_packet_(config.on_received_packet),
      first_frame_milestones_(config.first_frame_milestones),
      first_frame_observer_(config.first_frame_observer),
      jitter_window_(std::make_unique<NetworkJitterWindow>()),
      low_level_db_(config.low_level_db),
      low_level_duration_ms_(config.low_level_duration_ms),
      check_audio_data_(ZRtcGlobalConfig::Instance()->check_audio_data_enable) {
  if (ZRtcGlobalConfig::Instance()->dump_audio_rtp) {
    rtp_dump_ = std::make_unique<rtc::RtpDumpRecorder>(GetDumpFilePathBySsrc(remote_ssrc_) + "-audio.rtp");
  }
  // RTC_CHECK ends the process when it fails: a channel without a clock, an RTCP transport or a
  // NetEq is a programming error, not a state to recover from.
  RTC_CHECK(clock_);
  RTC_CHECK(config.rtcp_send_transport);
  RtpRtcp::Configuration rtp_config;
  rtp_config.audio = true;
  rtp_config.receiver_only = true;
  rtp_config.clock = clock_;
  rtp_config.receive_statistics = receive_statistics_.get();
  rtp_config.outgoing_transport = config.rtcp_send_transport;
  rtp_config.local_media_ssrc = config.local_ssrc;
  rtp_config.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  rtp_rtcp_ = RtpRtcp::Create(rtp_config);
  rtp_rtcp_->SetRTCPStatus(RtcpMode::kCompound);
  rtp_rtcp_->SetRemoteSSRC(remote_ssrc_);
  // Makes this channel the monitor for the types listed by ReliableRTCPTypes; their payloads then
  // arrive through OnReliableRTCP.
  rtp_rtcp_->RegisterReliableRTCPMonitor(this);
  neteq_ = NetEq::Create(config.neteq_config, clock_, config.decoder_factory);
  RTC_CHECK(neteq_);
  // Stays null when NACK is off, which is why the other methods test it before use. The module
  // gets this object as its sender and calls back into SendNack.
  if (config.nack_enabled) nack_ = std::make_unique<NackModule>(clock_, static_cast<NackSender*>(this), nullptr);
}

ChannelReceive::~ChannelReceive() { StopPlayout(); }

// Replaces the whole set of payload types and returns how many were taken. An entry outside 0 to
// 127, or one NetEq refuses, is logged and left out while the rest go on: given types 111 and 200,
// at most 111 is registered and the result is at most 1.
size_t ChannelReceive::SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  neteq_->RemoveAllPayloadTypes();
  std::map<int, SdpAudioFormat> registered;
  for (const auto& entry : codecs) {
    if (entry.first < 0 || entry.first > 127 || !neteq_->RegisterPayloadType(entry.first, entry.second)) {
      RTC_LOG(LS_WARNING) << "SetReceiveCodecs: payload type " << entry.first << " (" << entry.second.name
                          << ") left out";
      continue;
    }
    registered.insert(entry);
  }
  // NetEq is set up without lock_, which is needed just to swap the map. Until then OnRtpPacket
  // still looks up clock rates in the old one.
  std::lock_guard<std::mutex> lock(lock_);
  codecs_ = std::move(registered);
  return codecs_.size();
}

// Reports the codec of the last packet NetEq accepted, not merely the last one received. There is
// none before the first such packet, or once SetReceiveCodecs has dropped that payload type.
std::optional<std::pair<int, SdpAudioFormat>> ChannelReceive::GetReceiveCodec() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!last_payload_type_) return std::nullopt;
  auto it = codecs_.find(*last_payload_type_);
  if (it == codecs_.end()) return std::nullopt;
  return std::make_pair(it->first, it->second);
}

// The lock makes the change wait for a packet the old receiver is still handling. A null receiver
// turns FEC off.
void ChannelReceive::SetAudioFecReceiver(std::unique_ptr<AudioFECReceiver> receiver) {
  std::lock_guard<std::mutex> lock(fec_lock_);
  fec_receiver_ = std::move(receiver);
}

void ChannelReceive::OnRtpPacket(const RtpPacketReceived& packet) {
  {
    std::lock_guard<std::mutex> lock(fec_lock_);
    if (fec_receiver_) fec_receiver_->OnRtpPacket(packet);
  }
  // The FEC receiver above has already seen the packet, so it also gets packets with other SSRCs;
  // everything below concerns this stream alone.
  if (packet.Ssrc() != remote_ssrc_) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // It records another participant: only while the local setting the server cannot push allows dumps.
  if (rtp_dump_ && rtc::LocalMediaDumpsAllowed()) rtp_dump_->Record(packet.data(), packet.size(), now_ms);
  // The statistics need the payload's RTP clock to measure interarrival jitter.
  RtpPacketReceived counted(packet);
  bool late = false;
  bool first_milestone = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The flag is set under the lock, so one packet gets the milestone, but the reporting waits
    // until the lock is released further down.
    if (first_frame_milestones_ && !first_milestone_packet_seen_) first_milestone = first_milestone_packet_seen_ = true;
    auto it = codecs_.find(packet.PayloadType());
    // A payload type that is not registered gives a rate of 0 and not a guess; the packet is still
    // counted.
    const int clock_rate = it != codecs_.end() ? it->second.clockrate_hz : 0;
    counted.set_payload_type_frequency(clock_rate);
    last_packet_time_ms_ = now_ms;
    last_rtp_timestamp_ = packet.Timestamp();
    if (!first_rtp_timestamp_) first_rtp_timestamp_ = packet.Timestamp();
    // A packet without a contributing source leaves the last known peer in place.
    if (const uint32_t peer = packet.FirstCsrc()) remote_peer_id_ = peer;
    // Unwrapping turns the 16-bit number into one that keeps growing: 65535 followed by 0 becomes
    // 65535 and 65536, so the comparisons below hold across the wrap.
    const int64_t sequence_number = unwrapper_.Unwrap(packet.SequenceNumber());
    // Must be worked out before the newest number is updated on the next line. The comparison is
    // strict, so a repeat of the newest packet does not count as late.
    late = newest_sequence_number_ && sequence_number < *newest_sequence_number_;
    if (!newest_sequence_number_ || sequence_number > *newest_sequence_number_) newest_sequence_number_ = sequence_number;
    // Set by the first packet; from then on TakeRecoveryCounters moves it to the start of the next
    // window.
    if (!window_first_sequence_number_) window_first_sequence_number_ = sequence_number;
    ++recovery_.received;
    if (packet.recovery_type() == RtpPacketReceived::kRecoveredByFec) ++recovery_.fec_recovered;
    jitter_window_->OnPacket(now_ms, sequence_number, packet.Timestamp(), clock_rate);
  }
  // Packets restored by FEC reach the decoder but not the statistics, so the sender sees the network's loss.
  const bool fec_recovered = packet.recovery_type() == RtpPacketReceived::kRecoveredByFec;
  if (!fec_recovered) receive_statistics_->OnRtpPacket(counted);
  if (first_milestone) {
    FirstFrameEventReporter::Instance()->OnAudioFirstPacketReceived(remote_ssrc_);
    if (first_frame_observer_) first_frame_observer_->OnAudioFirstPacketReceived(this, remote_ssrc_, rtc::TimeMillis());
  }
  if (on_received_packet_) on_received_packet_(packet.FirstCsrc());
  // From here on lock_ must be free: the module may call SendNack, which takes it, and a
  // std::mutex cannot be locked twice by one thread.
  if (nack_) {
    // A positive result means the packet had been asked for. One restored by FEC is not credited
    // to retransmission; it was already counted as recovered by FEC.
    if (nack_->OnReceivedPacket(packet.SequenceNumber(), false, fec_recovered) > 0 && !fec_recovered) {
      std::lock_guard<std::mutex> lock(lock_);
      ++recovery_.recovered;
    }
    // Retries of what is still missing, once a round trip has passed.
    if (nack_->TimeUntilNextProcess() == 0) nack_->Process();
  }
  if (observer_) {
    // The atomic exchange lets a single call see false, so the observer hears of the first packet
    // once.
    if (!first_packet_received_.exchange(true)) observer_->OnFirstPacketReceived();
    bool voice = false;
    uint8_t level = 0;
    if (packet.GetExtension<AudioLevel>(&voice, &level)) observer_->OnAudioLevel(StreamAudioLevel(remote_ssrc_, level));
  }
  // Padding only; and while not playing nothing is buffered (it would only be played late).
  if (packet.payload_size() == 0 || !playing_.load()) return;
  RTPHeader header;
  packet.GetHeader(&header);
  // A refused packet is counted as discarded, and also as dropped out of order if it was older
  // than the newest. It leaves no packet record and does not change the current payload type.
  if (neteq_->InsertPacket(header, packet.payload()) != 0) {
    std::lock_guard<std::mutex> lock(lock_);
    ++packets_discarded_;
    if (late) ++recovery_.dropped_out_of_order;
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  last_payload_type_ = header.payloadType;
  // Remembers where the packet starts in RTP time, so FindPulledPacketLocked can later tell which
  // one a decoded frame came from.
  PacketRecord record;
  record.rtp_timestamp = packet.Timestamp();
  record.packet.sequence_number = packet.SequenceNumber();
  record.packet.arrival_ms = now_ms;
  record.packet.ptp = packet.GetExtension<PTPTimeStamp>();
  packet_records_.push_back(record);
  // Bounds the list when nothing pulls audio: the 129th record pushes out the oldest.
  if (packet_records_.size() > kMaxPacketRecords) packet_records_.pop_front();
}

// Called back by the NACK module, so it may run inside OnRtpPacket. The request goes out before
// lock_ is taken.
void ChannelReceive::SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) {
  if (sequence_numbers.empty()) return;
  rtp_rtcp_->SendNack(sequence_numbers);
  // Only the first request for a packet goes with buffering allowed.
  if (!buffering_allowed) return;
  std::lock_guard<std::mutex> lock(lock_);
  // Counts packets, not messages. Retries return above, so a packet asked for three times is
  // counted once.
  recovery_.requested += static_cast<uint32_t>(sequence_numbers.size());
}

// Sends the module's current list at once, outside its own timing, and returns its length. These
// requests do not go into the recovery counters.
size_t ChannelReceive::SendNackList() {
  if (!nack_) return 0;
  const std::vector<uint16_t> list = nack_->NackList();
  if (!list.empty()) rtp_rtcp_->SendNack(list);
  return list.size();
}

double ChannelReceive::UpdateDynamicQuantile() { return neteq_->UpdateDynamicQuantile(); }

std::vector<uint16_t> ChannelReceive::NackList() const { return nack_ ? nack_->NackList() : std::vector<uint16_t>(); }

void ChannelReceive::UpdateNackRtt(int64_t rtt_ms) {
  if (nack_) nack_->UpdateRtt(rtt_ms);
}

// Returns the counters since the last call and starts a new window. With first number 100 and
// newest 109, 10 packets were expected and the next window starts at 110.
RecoveryCounters ChannelReceive::TakeRecoveryCounters() {
  std::lock_guard<std::mutex> lock(lock_);
  RecoveryCounters counters = recovery_;
  // If nothing newer has come since the last call, the newest number is one below the window's
  // start and expected keeps its initial value. A late packet from the previous window still adds
  // to received, so received can exceed expected.
  if (newest_sequence_number_ && window_first_sequence_number_ &&
      *newest_sequence_number_ >= *window_first_sequence_number_) {
    counters.expected = static_cast<uint32_t>(*newest_sequence_number_ - *window_first_sequence_number_ + 1);
  }
  recovery_ = RecoveryCounters();
  if (newest_sequence_number_) window_first_sequence_number_ = *newest_sequence_number_ + 1;
  return counters;
}

NetworkJitterStats ChannelReceive::GetNetworkJitterStats(int64_t window_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  return jitter_window_->Compute(clock_->TimeInMilliseconds(), window_ms);
}

// Gives the level as decibels below full scale, so a larger number is quieter: 32767 gives 0, 3277
// gives 20 and 1 gives 90. Zero has no logarithm and is reported as 127.
int ChannelReceive::GetOutputLevelDb() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (output_level_ <= 0) return 127;
  return std::clamp(static_cast<int>(std::lround(-20.0 * std::log10(output_level_ / 32767.0))), 0, 127);
}

// A start time below zero means the level is not low at present; otherwise the quiet spell must
// have lasted the configured time.
bool ChannelReceive::IsOutputLevelLow() const {
  std::lock_guard<std::mutex> lock(lock_);
  return low_level_since_ms_ >= 0 && clock_->TimeInMilliseconds() - low_level_since_ms_ >= low_level_duration_ms_;
}

// The caller must hold lock_. It searches from the newest record back, so where several packets
// could cover the timestamp the closest one wins. If none fits, the records and the packet list
// stay as they are.
void ChannelReceive::FindPulledPacketLocked(uint32_t timestamp) {
  for (auto it = packet_records_.rbegin(); it != packet_records_.rend(); ++it) {
    // The signed difference survives the wrap of the 32-bit timestamp: 100 less 4294967200 gives
    // 196. Packets that start after the frame come out negative and are passed over.
    const int32_t into = static_cast<int32_t>(timestamp - it->rtp_timestamp);
    if (into < 0 || into > kMaxPacketSpan) continue;
    // The base of a reverse iterator points one past its element, so base minus 1 in the erase
    // below is the matched record itself, and just those before it go.
    pulled_.packets.push_back(it->packet);
    // Older packets have been played; this one may give the next pull too.
    packet_records_.erase(packet_records_.begin(), it.base() - 1);
    return;
  }
}

void ChannelReceive::ReceivedRTCPPacket(const uint8_t* data, size_t length) {
  if (!data || length == 0) return;
  rtp_rtcp_->IncomingRtcpPacket(data, length);
}

std::vector<rtcp::RTCPReliableType> ChannelReceive::ReliableRTCPTypes() const {
  return {rtcp::RTCPReliableType::kProducerRegistration};
}

void ChannelReceive::OnReliableRTCP(rtcp::RTCPReliableType type, const rtc::CopyOnWriteBuffer& payload) {
  if (type == rtcp::RTCPReliableType::kProducerRegistration && on_producer_notice_) on_producer_notice_(payload);
}

void ChannelReceive::SendBurstLossLengthEstimate(uint64_t word) {
  rtp_rtcp_->SendCombinedRtcpPacket(rtcp::LoneWordReport<rtcp::RemoteBurstLossLengthEstimate>(word));
}

void ChannelReceive::SendRecentRtpQualityStats(uint64_t word) {
  rtp_rtcp_->SendCombinedRtcpPacket(rtcp::LoneWordReport<rtcp::RemoteRecentRtpQualityStats>(word));
}

void ChannelReceive::StartPlayout() { playing_.store(true); }

void ChannelReceive::StopPlayout() {
  // The exchange means that the call that really stops playout does the flush; a repeated stop
  // does nothing. Without the flush, old audio would still be waiting at the next start.
  if (playing_.exchange(false)) neteq_->FlushBuffers();
}

// Pulls one 10 ms frame for the mixer. A null frame or a rate outside 8000 to 48000 is an error,
// and a stopped channel gives silence without asking NetEq; none of these early returns reaches
// the pulled-frame callback.
AudioMixer::Source::AudioFrameInfo ChannelReceive::GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) {
  if (!audio_frame) return AudioFrameInfo::kError;
  if (sample_rate_hz < 8000 || sample_rate_hz > 48000) {
    audio_frame->UpdateFrame(0, nullptr, 0, sample_rate_hz, 1);
    return AudioFrameInfo::kError;
  }
  const size_t per_channel = static_cast<size_t>(sample_rate_hz / 100);
  if (!playing_.load()) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++decoding_stats_.calls_to_silence_generator;
    }
    audio_frame->UpdateFrame(0, nullptr, per_channel, sample_rate_hz, 1);
    return AudioFrameInfo::kMuted;
  }
  // Taken before decoding; it serves both as the time of the playout timestamp and as the start of
  // the pull.
  const int64_t start_ms = clock_->TimeInMilliseconds();
  bool muted = false;
  // decoded_ and pulled_ are used in this method without a lock, so two pulls on one channel must
  // not overlap.
  const int result = neteq_->GetAudio(&decoded_, &muted);
  const AudioFrameInfo info = MixDecodedLocked(result, muted, sample_rate_hz, audio_frame);
  if (const std::optional<uint32_t> playout = neteq_->GetPlayoutTimestamp()) {
    std::lock_guard<std::mutex> lock(lock_);
    playout_timestamp_ = playout;
    playout_time_ms_ = start_ms;
  }
  pulled_.packets.clear();
  // Concealment and comfort noise are generated, not read from a packet, so for those the list
  // stays empty.
  if (info == AudioFrameInfo::kNormal && decoded_.speech_type_ == AudioFrame::kNormalSpeech) {
    std::lock_guard<std::mutex> lock(lock_);
    FindPulledPacketLocked(decoded_.timestamp());
  }
  if (info == AudioFrameInfo::kNormal) {
    if (check_audio_data_) LogReceiveActivity();
    {
      // The sink gets NetEq's own output, before resampling and output gain. The lock is held
      // during the callback, so once SetSink returns the old sink is no longer in use; a sink must
      // not call SetSink from OnData.
      std::lock_guard<std::mutex> lock(sink_lock_);
      if (sink_) {
        AudioSinkInterface::Data data;
        data.data = decoded_.data();
        data.samples_per_channel = decoded_.samples_per_channel();
        data.sample_rate = decoded_.sample_rate_hz();
        data.channels = decoded_.num_channels();
        data.timestamp = decoded_.timestamp();
        sink_->OnData(data);
      }
    }
    // Waits for real speech: concealed audio or comfort noise at the start does not count as the
    // first frame.
    if (!first_frame_decoded_ && decoded_.speech_type_ == AudioFrame::kNormalSpeech) {
      first_frame_decoded_ = true;
      if (observer_) observer_->OnFirstFrameDecoded();
    }
  }
  if (on_pulled_frame_) {
    const AudioFrame::SpeechType type = decoded_.speech_type_;
    pulled_.start_ms = start_ms;
    pulled_.end_ms = clock_->TimeInMilliseconds();
    // Stays true once speech has been decoded, and already includes the present frame.
    pulled_.played = first_frame_decoded_;
    // An error, silence or one of the three concealment types counts as blocked. Comfort noise,
    // kCNG, does not.
    pulled_.blocked = info != AudioFrameInfo::kNormal || type == AudioFrame::kPLC || type == AudioFrame::kCodecPLC ||
                      type == AudioFrame::kPLCCNG;
    on_pulled_frame_(pulled_);
  }
  return info;
}

void ChannelReceive::LogReceiveActivity() {
  // A mask comes back only when a period is complete; for the other blocks there is nothing to
  // log.
  const std::optional<uint64_t> mask =
      recv_stat_.AddBlock(decoded_.data(), decoded_.samples_per_channel(), decoded_.num_channels(), false);
  if (!mask) return;
  char line[1024];
  // The 64-bit mask is printed as two halves, low word first: 0x4003fffffffffffe appears as
  // L0xfffffffe-H0x4003ffff.
  std::snprintf(line, sizeof(line), "[audio stats]recv 10s ssrc:0x%08x : L0x%08x-H0x%08x(%s)",
                static_cast<unsigned>(remote_ssrc_), static_cast<unsigned>(*mask & 0xffffffffu),
                static_cast<unsigned>(*mask >> 32), AudioActivityStat::MaskText(*mask).c_str());
  RTC_LOG(LS_INFO) << line;
}

// Turns NetEq's output into the mixer's frame and updates the decoding counters and levels. It
// takes lock_ itself, so the caller must not hold it, unlike with FindPulledPacketLocked.
AudioMixer::Source::AudioFrameInfo ChannelReceive::MixDecodedLocked(int result, bool muted, int sample_rate_hz,
                                                                    AudioFrame* audio_frame) {
  const size_t per_channel = static_cast<size_t>(sample_rate_hz / 100);
  std::lock_guard<std::mutex> lock(lock_);
  ++decoding_stats_.calls_to_neteq;
  // These frames are returned silent at the requested length, with at least one channel even if
  // nothing was ever decoded. Returning here also leaves the level, the low-level timer, the
  // energy and the duration as they were.
  if (result != 0 || muted || decoded_.samples_per_channel() == 0) {
    ++decoding_stats_.decoded_muted_output;
    audio_frame->UpdateFrame(decoded_.timestamp(), nullptr, per_channel, sample_rate_hz,
                             std::max<size_t>(decoded_.num_channels(), 1));
    audio_frame->speech_type_ = decoded_.speech_type_;
    return result != 0 ? AudioFrameInfo::kError : AudioFrameInfo::kMuted;
  }
  switch (decoded_.speech_type_) {
    case AudioFrame::kNormalSpeech:
      ++decoding_stats_.decoded_normal;
      break;
    case AudioFrame::kPLC:
      ++decoding_stats_.decoded_neteq_plc;
      break;
    case AudioFrame::kCodecPLC:
      ++decoding_stats_.decoded_codec_plc;
      break;
    case AudioFrame::kCNG:
      ++decoding_stats_.decoded_cng;
      break;
    case AudioFrame::kPLCCNG:
      ++decoding_stats_.decoded_plc_cng;
      break;
    case AudioFrame::kUndefined:
      break;
  }
  if (decoded_.sample_rate_hz() == sample_rate_hz) {
    audio_frame->CopyFrom(decoded_);
  } else {
    // The resampler takes its target format from the destination frame, so the rate and channel
    // count have to be set before the call. The channels stay as decoded; just the rate changes.
    audio_frame->sample_rate_hz_ = sample_rate_hz;
    audio_frame->num_channels_ = decoded_.num_channels();
    voe::RemixAndResample(decoded_, &resampler_, audio_frame);
    audio_frame->speech_type_ = decoded_.speech_type_;
    audio_frame->vad_activity_ = decoded_.vad_activity_;
  }
  // Applied before the measurements below, so the reported level and energy are those of the audio
  // as scaled. Samples that would overflow are clipped.
  if (output_gain_ != 1.0f) AudioFrameOperations::ScaleWithSat(output_gain_, audio_frame);

  const int16_t* data = audio_frame->data();
  const size_t samples = audio_frame->samples();
  double energy = 0.0;
  for (size_t i = 0; i < samples; ++i) {
    // -32768 has no positive counterpart in 16 bits, so it is taken as 32767.
    const int16_t magnitude = data[i] == -32768 ? 32767 : static_cast<int16_t>(std::abs(data[i]));
    output_level_max_ = std::max(output_level_max_, magnitude);
    energy += (data[i] / 32768.0) * (data[i] / 32768.0);
  }
  // The published level is the peak of the last ten frames and stays fixed until ten more have
  // been mixed.
  if (++output_level_frames_ >= kLevelUpdateFrames) {
    output_level_ = output_level_max_;
    output_level_max_ = 0;
    output_level_frames_ = 0;
    // low_level_db_ is a distance below full scale. With a threshold of 40, a peak of 327 is about
    // 40.02 dB down and counts as low, while 400 is about 38.3 dB down and does not. The zero test
    // comes first to keep zero out of the logarithm.
    const bool low = output_level_ <= 0 || -20.0 * std::log10(output_level_ / 32767.0) >= low_level_db_;
    if (!low) {
      low_level_since_ms_ = -1;
    } else if (low_level_since_ms_ < 0) {
      // Set only at the start of a quiet spell, so the time covers the whole spell; one louder
      // window clears it.
      low_level_since_ms_ = clock_->TimeInMilliseconds();
    }
  }
  // Adds mean square times seconds, averaged over the channels. A 10 ms frame steady at half scale
  // adds 0.25 times 0.01, or 0.0025, so energy divided by duration gives the mean power.
  if (samples > 0) {
    const double duration = static_cast<double>(audio_frame->samples_per_channel()) / sample_rate_hz;
    total_output_energy_ += energy / samples * duration;
    total_output_duration_ += duration;
  }
  return AudioFrameInfo::kNormal;
}

// The sink is not owned. Passing null detaches it, and the call waits for a running OnData to
// finish.
void ChannelReceive::SetSink(AudioSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  sink_ = sink;
}

int ChannelReceive::PreferredSampleRate() const {
  // Keeps the answer within the range that GetAudioFrameWithInfo accepts.
  return std::clamp(neteq_->last_output_sample_rate_hz(), 8000, 48000);
}

bool ChannelReceive::SetChannelOutputVolumeScaling(float scaling) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(scaling >= 0.0f && scaling <= 10.0f)) return false;
  std::lock_guard<std::mutex> lock(lock_);
  output_gain_ = scaling;
  return true;
}

bool ChannelReceive::SetMinimumPlayoutDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > 10000) return false;
  return neteq_->SetMinimumDelay(delay_ms);
}

// The channel is not owned. It has to be replaced or set to null here before it is destroyed,
// because GetRTT goes on calling it.
void ChannelReceive::SetAssociatedSendChannel(const ChannelSend* channel) {
  std::lock_guard<std::mutex> lock(lock_);
  associated_send_channel_ = channel;
}

int64_t ChannelReceive::GetRTT() const {
  std::lock_guard<std::mutex> lock(lock_);
  // Called under lock_, so SetAssociatedSendChannel cannot return while the old channel is still
  // in use. Without a send channel the result is -1.
  return associated_send_channel_ ? associated_send_channel_->GetRTT() : -1;
}

uint32_t ChannelReceive::GetRecentReceivedBitrate(int window_ms, bool max) const {
  const StreamStatistician* statistician = receive_statistics_->GetStatistician(remote_ssrc_);
  return statistician ? statistician->GetRecentBitrate(window_ms, max) : 0;
}

std::optional<int64_t> ChannelReceive::LastPacketTimeMs() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_packet_time_ms_;
}

// On false the outputs are left untouched. Both values are set together under the lock, so they
// belong to the same packet.
bool ChannelReceive::GetLatestPacket(uint32_t* rtp_timestamp, int64_t* receive_time_ms) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!last_packet_time_ms_) return false;
  *rtp_timestamp = last_rtp_timestamp_;
  *receive_time_ms = *last_packet_time_ms_;
  return true;
}

// The time is when the pull that last had a playout timestamp began. Before the first one the
// result is false and the outputs are untouched.
bool ChannelReceive::GetPlayoutRtpTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playout_timestamp_) return false;
  *rtp_timestamp = *playout_timestamp_;
  *time_ms = playout_time_ms_;
  return true;
}

// Gathers its values in several steps and takes lock_ separately for each, so a packet arriving
// meanwhile may show in some fields and not in others. Until the stream has statistics, the fields
// taken from them keep their defaults.
ChannelReceiveStatistics ChannelReceive::GetRTCPStatistics() const {
  ChannelReceiveStatistics stats;
  if (StreamStatistician* statistician = receive_statistics_->GetStatistician(remote_ssrc_)) {
    RtpReceiveStats rtp = statistician->GetStats();
    stats.cumulative_lost = rtp.packets_lost;
    stats.jitter = rtp.jitter;
    stats.last_packet_received_timestamp_ms = rtp.last_packet_received_timestamp_ms;
    StreamDataCounters counters = statistician->GetReceiveStreamDataCounters();
    stats.payload_bytes_rcvd = static_cast<int64_t>(counters.transmitted.payload_bytes);
    stats.header_and_padding_bytes_rcvd =
        static_cast<int64_t>(counters.transmitted.header_bytes + counters.transmitted.padding_bytes);
    stats.packets_rcvd = static_cast<int>(counters.transmitted.packets);
    stats.bitrate_bps = statistician->BitrateReceived();
    stats.fraction_lost_percent = statistician->GetFractionLostInPercent().value_or(-1);
  }
  // GetRTT takes lock_ itself, so it must not be called inside one of the locked parts below.
  stats.rtt_ms = GetRTT();
  {
    std::lock_guard<std::mutex> lock(lock_);
    stats.remote_peer_id = remote_peer_id_;
  }
  uint32_t ntp_secs = 0, ntp_frac = 0, arrival_secs = 0, arrival_frac = 0, rtp_timestamp = 0;
  // An NTP time of zero in both halves means that no sender report has arrived, so the capture
  // start is left unset.
  if (rtp_rtcp_->RemoteNTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, &rtp_timestamp) == 0 &&
      (ntp_secs != 0 || ntp_frac != 0)) {
    stats.sender_report_received = true;
    std::lock_guard<std::mutex> lock(lock_);
    // The fallback until a packet has been accepted, and also for registered clock rates under
    // 1000.
    int clock_rate = 48000;
    if (last_payload_type_) {
      auto it = codecs_.find(*last_payload_type_);
      if (it != codecs_.end() && it->second.clockrate_hz >= 1000) clock_rate = it->second.clockrate_hz;
    }
    if (first_rtp_timestamp_) {
      // The sender's wall clock when our first sample was captured.
      const int64_t since_first = static_cast<int32_t>(rtp_timestamp - *first_rtp_timestamp_);
      // Steps back from the sender report to the first packet. With 97000 in the report, 1000 in
      // the first packet and a 48000 Hz clock, 96000 ticks are 2000 ms to subtract. The signed
      // 32-bit difference also covers a wrap, or a report older than the first packet.
      stats.capture_start_ntp_time_ms = NtpTime(ntp_secs, ntp_frac).ToMs() - since_first * 1000 / clock_rate;
    }
  }
  std::lock_guard<std::mutex> lock(lock_);
  stats.packets_discarded = packets_discarded_;
  return stats;
}

NetEqNetworkStatistics ChannelReceive::GetNetworkStatistics() {
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  return stats;
}

NetEqLifetimeStatistics ChannelReceive::GetLifetimeStatistics() const { return neteq_->GetLifetimeStatistics(); }

AudioDecodingCallStats ChannelReceive::GetDecodingCallStatistics() const {
  std::lock_guard<std::mutex> lock(lock_);
  return decoding_stats_;
}

// The raw peak from 0 to 32767, after output gain, as last published by MixDecodedLocked.
int ChannelReceive::GetSpeechOutputLevelFullRange() const {
  std::lock_guard<std::mutex> lock(lock_);
  return output_level_;
}

double ChannelReceive::GetTotalOutputEnergy() const {
  std::lock_guard<std::mutex> lock(lock_);
  return total_output_energy_;
}

double ChannelReceive::GetTotalOutputDuration() const {
  std::lock_guard<std::mutex> lock(lock_);
  return total_output_duration_;
}

int ChannelReceive::GetDelayEstimate() const { return neteq_->FilteredCurrentDelayMs(); }

}  // namespace voe
}  // namespace webrtc
