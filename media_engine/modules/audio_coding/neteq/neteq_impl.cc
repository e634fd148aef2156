/*
 * Buffers incoming RTP audio and produces 10 ms frames from it. InsertPacket parses a payload into
 * frames, feeds the delay estimate and stores them in packet_buffer_. GetAudio repeats Step until
 * sync_ holds enough decoded audio or the loop gives up, and Step asks decision_ whether to Decode
 * the next frame or Conceal. playout_timestamp_ marks the end of the audio in sync_, so the
 * unplayed part must be subtracted to get the position being heard. Public calls that touch shared
 * state take mutex_, which is not recursive, while the private helpers expect it to be held
 * already.
 */
#include "modules/audio_coding/neteq/neteq_impl.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Enough for 120 ms of stereo at 48 kHz, the longest Opus packet.
constexpr size_t kMaxDecodedSamples = 5760 * 2;
constexpr size_t kMaxWaitingTimes = 100;

// Share of `whole` as a Q14 rate, capped at 1.0: 480 of 4800 gives 1638. An empty window gives 0
// instead of a division by zero.
uint16_t Q14(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<uint16_t>(std::min<uint64_t>(16384, (part << 14) / whole));
}

bool IsQuiet(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return n == 0 || std::sqrt(e / double(n)) < 100.0;
}

}  // namespace

std::unique_ptr<NetEq> NetEq::Create(const Config& config, Clock* clock,
                                     rtc::scoped_refptr<AudioDecoderFactory> decoder_factory) {
  if (!clock || !decoder_factory) return nullptr;
  return std::make_unique<NetEqImpl>(config, clock, std::move(decoder_factory));
}

// A configured rate outside 1 to 48000 falls back to 48000. The stretcher and concealer start out
// mono; SetActiveDecoder rebuilds them when a decoder differs in rate or channel count.
NetEqImpl::NetEqImpl(const Config& config, Clock* clock, rtc::scoped_refptr<AudioDecoderFactory> decoder_factory)
    : config_(config),
      clock_(clock),
      factory_(std::move(decoder_factory)),
      fs_hz_(config.sample_rate_hz > 0 && config.sample_rate_hz <= 48000 ? config.sample_rate_hz : 48000),
      packet_buffer_(std::max<size_t>(1, config.max_packets_in_buffer)),
      delay_manager_(config.min_delay_ms, config.max_delay_ms > 0 ? config.max_delay_ms : 2000),
      time_stretch_(std::make_unique<TimeStretch>(fs_hz_, 1)),
      expand_(std::make_unique<Expand>(fs_hz_, 1)) {}

NetEqImpl::~NetEqImpl() {
  // Buffered frames point into their decoders: drop them first.
  packet_buffer_.Flush();
}

bool NetEqImpl::RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A payload type in use is refused, not replaced, so a decoder that buffered frames or
  // active_decoder_ point to is not destroyed here. Remove the type first to change its format.
  if (rtp_payload_type < 0 || rtp_payload_type > 127 || decoders_.count(rtp_payload_type)) return false;
  auto decoder = factory_->MakeAudioDecoder(audio_format);
  if (!decoder) {
    RTC_LOG(LS_WARNING) << "NetEq: no decoder for " << audio_format.name << " (payload type " << rtp_payload_type
                        << ")";
    return false;
  }
  decoders_[rtp_payload_type] = DecoderEntry{audio_format, std::move(decoder)};
  return true;
}

int NetEqImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = decoders_.find(rtp_payload_type);
  if (it == decoders_.end()) return -1;
  // The order matters: buffered frames refer to their decoder and active_decoder_ is a plain
  // pointer to it, so both must let go before the map entry is erased.
  packet_buffer_.DiscardPayloadType(rtp_payload_type);
  if (active_decoder_ == it->second.decoder.get()) {
    active_decoder_ = nullptr;
    active_payload_type_ = -1;
  }
  decoders_.erase(it);
  return 0;
}

void NetEqImpl::RemoveAllPayloadTypes() {
  std::lock_guard<std::mutex> lock(mutex_);
  packet_buffer_.Flush();
  active_decoder_ = nullptr;
  active_payload_type_ = -1;
  decoders_.clear();
}

void NetEqImpl::TrackSequence(uint16_t seq) {
  if (!have_sequence_) {
    have_sequence_ = true;
    highest_sequence_ = seq;
    // One below the first number, so that this first packet counts as expected in the loss figure.
    window_start_sequence_ = highest_sequence_ - 1;
    return;
  }
  // The signed 16-bit difference unwraps the number: with 65535 as the highest, sequence 2 is 3
  // ahead and becomes 65538. A late packet yields a lower value and leaves the maximum alone.
  const int64_t unwrapped = highest_sequence_ + static_cast<int16_t>(seq - static_cast<uint16_t>(highest_sequence_));
  highest_sequence_ = std::max(highest_sequence_, unwrapped);
}

int NetEqImpl::InsertPacket(const RTPHeader& header, rtc::ArrayView<const uint8_t> payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = decoders_.find(header.payloadType);
  if (payload.empty() || it == decoders_.end()) {
    ++lifetime_.packets_discarded;
    return -1;
  }
  AudioDecoder* decoder = it->second.decoder.get();
  const int64_t now = clock_->TimeInMilliseconds();
  auto parsed = decoder->ParsePayload(rtc::Buffer(payload.data(), payload.size()), header.timestamp);
  // Priority 0 marks the packet's own audio, higher values redundant frames. Without a primary
  // frame of non-zero length the packet is refused before anything is stored or timed.
  auto primary = std::find_if(parsed.begin(), parsed.end(), [](const AudioDecoder::ParseResult& r) {
    return r.priority == 0 && r.frame && r.frame->Duration() > 0;
  });
  if (primary == parsed.end()) {
    ++lifetime_.packets_discarded;
    return -1;
  }
  const size_t duration = primary->frame->Duration();
  const int rate = decoder->SampleRateHz();
  delay_manager_.SetPacketAudioLengthMs(static_cast<int>(duration * 1000 / static_cast<size_t>(rate)));
  // Late packets count too: they are exactly what the target must grow for.
  lifetime_.relative_packet_arrival_delay_ms += static_cast<uint64_t>(delay_manager_.Update(header.timestamp, rate, now));
  ++lifetime_.jitter_buffer_packets_received;

  bool primary_kept = false;
  for (auto& r : parsed) {
    if (!r.frame || r.frame->Duration() == 0) continue;
    const bool redundant = r.priority > 0;
    if (redundant) {
      ++lifetime_.fec_packets_received;
      ++window_.fec_received;
    }
    Packet p;
    p.timestamp = r.timestamp;
    p.sequence_number = header.sequenceNumber;
    p.payload_type = header.payloadType;
    p.priority = r.priority;
    p.arrival_time_ms = now;
    p.frame = std::move(r.frame);
    if (started_ && IsNewerTimestamp(playout_timestamp_, p.timestamp)) {
      // Its time has passed.
      if (redundant) {
        ++lifetime_.fec_packets_discarded;
        ++window_.fec_discarded;
      }
      continue;
    }
    switch (packet_buffer_.Insert(std::move(p))) {
      case PacketBuffer::InsertResult::kOk:
        primary_kept |= !redundant;
        break;
      case PacketBuffer::InsertResult::kFlushed:
        ++lifetime_.packet_buffer_flushes;
        RTC_LOG(LS_WARNING) << "NetEq: packet buffer full, flushed";
        // Clearing started_ makes the next decision on a buffered frame a jump, so playout picks
        // up at that frame instead of measuring a gap from the old position.
        started_ = false;
        primary_kept |= !redundant;
        break;
      case PacketBuffer::InsertResult::kReplacedSecondary:
        ++lifetime_.fec_packets_discarded;
        ++window_.fec_discarded;
        primary_kept = true;
        break;
      case PacketBuffer::InsertResult::kDuplicate:
        if (redundant) {
          ++lifetime_.fec_packets_discarded;
          ++window_.fec_discarded;
        }
        break;
    }
  }
  // The result depends on the primary frame alone: redundant frames from the same payload may have
  // been stored even though -1 is returned. Returning here also keeps duplicates out of
  // received_packets, where they would hide real losses.
  if (!primary_kept) {
    ++lifetime_.packets_discarded;
    return -1;
  }
  TrackSequence(header.sequenceNumber);
  ++window_.received_packets;
  return 0;
}

// Frames from the play position to the end of the buffered audio. Before playout starts there is
// no position to measure the packets from, so only decoded audio counts.
size_t NetEqImpl::BufferLevelFrames() const {
  return (started_ ? packet_buffer_.SpanSamples(playout_timestamp_) : 0) + SyncFrames();
}

size_t NetEqImpl::TargetFrames() const {
  return static_cast<size_t>(delay_manager_.TargetDelayMs()) * static_cast<size_t>(fs_hz_) / 1000;
}

void NetEqImpl::SetActiveDecoder(uint8_t payload_type, AudioDecoder* decoder) {
  if (decoder == active_decoder_) return;
  // A decoder taking over from another may hold state from earlier use that does not fit the new
  // frames. No reset happens when there was no active decoder.
  if (active_decoder_) decoder->Reset();
  active_decoder_ = decoder;
  active_payload_type_ = payload_type;
  const int fs = decoder->SampleRateHz();
  const size_t ch = decoder->Channels();
  // Samples in sync_ have the old rate or channel layout and can't be mixed with the new ones, so
  // they are dropped unplayed. The filtered level is counted in samples and would mislead at a new
  // rate.
  if (fs != fs_hz_ || ch != channels_) {
    fs_hz_ = fs;
    channels_ = ch;
    sync_.clear();
    sync_read_ = 0;
    time_stretch_ = std::make_unique<TimeStretch>(fs_hz_, channels_);
    expand_ = std::make_unique<Expand>(fs_hz_, channels_);
    decision_.Reset();
  }
}

void NetEqImpl::EndConcealment() {
  if (!concealing_) return;
  concealing_ = false;
  const int episode_ms = static_cast<int>(episode_frames_ * 1000 / static_cast<size_t>(fs_hz_));
  if (episode_ms >= 150) {
    ++lifetime_.interruption_count;
    lifetime_.total_interruption_duration_ms += episode_ms;
  }
  lifetime_.delayed_packet_outage_samples += outage_frames_;
  episode_frames_ = 0;
  outage_frames_ = 0;
}

// Appends a stretch of substitute audio to sync_: the decoder's own concealment if it yields
// samples, otherwise zeros for comfort noise or Expand's output for loss. kExpand leaves
// playout_timestamp_ alone, kExpandAdvance moves it, and kCodecCng moves it only if a packet is
// waiting.
void NetEqImpl::Conceal(DecisionLogic::Operation op) {
  const size_t frames = static_cast<size_t>(fs_hz_ / 100);
  const size_t old = sync_.size();
  const bool cng = op == DecisionLogic::Operation::kCodecCng;
  bool silent_output = false;
  // Compared as products to avoid rounding: with 500 ms at 48000 Hz, silence begins at 24000
  // frames. Comfort noise has no such limit.
  if (!cng && continuous_expand_frames_ * 1000 >= static_cast<size_t>(config_.max_expand_ms) * fs_hz_) {
    // Concealing this long only makes noise: go quiet until packets return.
    sync_.resize(old + frames * channels_, 0);
    silent_output = true;
  } else {
    size_t n = 0;
    if (active_decoder_ && active_decoder_->HasDecodePlc()) {
      sync_.resize(old + kMaxDecodedSamples);
      n = active_decoder_->DecodePlc(1, sync_.data() + old);
      n = std::min(n, kMaxDecodedSamples) / channels_ * channels_;
      sync_.resize(old + n);
    }
    if (n == 0) {
      if (cng) {
        sync_.resize(old + frames * channels_, 0);
      } else {
        std::vector<int16_t> gen;
        expand_->Generate(frames, &gen);
        sync_.insert(sync_.end(), gen.begin(), gen.end());
      }
    }
  }
  const size_t made = (sync_.size() - old) / channels_;
  if (op == DecisionLogic::Operation::kExpandAdvance) {
    const Packet* next = packet_buffer_.PeekNext();
    const uint32_t gap = next ? next->timestamp - playout_timestamp_ : static_cast<uint32_t>(made);
    // Capped at the gap so the position can't pass the waiting packet, which Step would then
    // discard as too old. With a gap of 960 and 480 made per round, two rounds reach the packet.
    playout_timestamp_ += static_cast<uint32_t>(std::min<size_t>(made, gap));
  } else if (cng && packet_buffer_.PeekNext()) {
    const uint32_t gap = packet_buffer_.PeekNext()->timestamp - playout_timestamp_;
    playout_timestamp_ += static_cast<uint32_t>(std::min<size_t>(made, gap));
  }
  // Comfort noise leaves here, so it adds nothing to the concealment counters or the mute limit.
  if (cng) {
    frame_cng_ = true;
    frame_muted_ = false;
    last_operation_ = NetEqOperation::kCodecCng;
    return;
  }
  frame_concealed_ = true;
  frame_muted_ = false;
  last_operation_ = NetEqOperation::kExpand;
  continuous_expand_frames_ += made;
  window_.expanded += made;
  lifetime_.concealed_samples += made;
  if (silent_output || IsQuiet(sync_.data() + old, sync_.size() - old)) {
    lifetime_.silent_concealed_samples += made;
  } else {
    window_.speech_expanded += made;
  }
  if (!concealing_) {
    concealing_ = true;
    ++lifetime_.concealment_events;
  }
  episode_frames_ += made;
  if (op == DecisionLogic::Operation::kExpand) outage_frames_ += made;
}

void NetEqImpl::Decode(DecisionLogic::Operation op, int64_t now_ms) {
  const size_t level_before = BufferLevelFrames();
  std::optional<Packet> packet = packet_buffer_.PopNext();
  if (!packet) return;
  auto entry = decoders_.find(packet->payload_type);
  if (entry == decoders_.end()) return;
  // Must come before the decoding, since the checks on the result use the channel count of this
  // decoder.
  SetActiveDecoder(packet->payload_type, entry->second.decoder.get());
  const size_t duration = packet->duration();
  decoded_.resize(kMaxDecodedSamples);
  auto result = packet->frame->Decode(rtc::ArrayView<int16_t>(decoded_.data(), decoded_.size()));
  if (!result || result->num_decoded_samples == 0 || result->num_decoded_samples % channels_ != 0 ||
      result->num_decoded_samples > kMaxDecodedSamples) {
    // A frame that will not decode is a lost frame: conceal its length.
    RTC_LOG(LS_WARNING) << "NetEq: decoding the frame at " << packet->timestamp << " failed";
    ++lifetime_.packets_discarded;
    // At least one sample, so the position moves beyond the bad frame even when its duration is 0.
    // Conceal gets kExpand because the position has already been moved here.
    const uint32_t end = packet->timestamp + static_cast<uint32_t>(std::max<size_t>(duration, 1));
    playout_timestamp_ = end;
    Conceal(DecisionLogic::Operation::kExpand);
    return;
  }
  decoded_.resize(result->num_decoded_samples);
  const size_t frames = decoded_.size() / channels_;
  last_packet_frames_ = frames;
  // Steers later decisions towards comfort noise for gaps and turns off time-stretching for this
  // frame.
  in_dtx_ = packet->frame->IsDtxPacket() || result->speech_type == AudioDecoder::kComfortNoise;

  const int waiting_ms = static_cast<int>(std::max<int64_t>(0, now_ms - packet->arrival_time_ms));
  if (window_.waiting_times_ms.size() >= kMaxWaitingTimes) {
    window_.waiting_times_ms.erase(window_.waiting_times_ms.begin());
  }
  window_.waiting_times_ms.push_back(waiting_ms);
  // Weighted by frames, so dividing by jitter_buffer_emitted_count gives the mean wait: 40 ms over
  // 960 frames adds 38400.
  lifetime_.jitter_buffer_delay_ms += static_cast<uint64_t>(waiting_ms) * frames;
  lifetime_.jitter_buffer_target_delay_ms += static_cast<uint64_t>(delay_manager_.TargetDelayMs()) * frames;
  lifetime_.jitter_buffer_emitted_count += frames;
  window_.decoded += frames;
  if (packet->priority > 0) window_.secondary_decoded += frames;

  // Goes before the stretch, because AdjustFilteredLevel must act on the updated average. The
  // other way round, a tenth of the correction would be smoothed away.
  decision_.UpdateFilteredLevel(level_before);
  NetEqOperation done = NetEqOperation::kNormal;
  if (op == DecisionLogic::Operation::kMerge) {
    if (!active_decoder_->HasDecodePlc()) expand_->Merge(&decoded_);
    done = NetEqOperation::kMerge;
  } else if (op == DecisionLogic::Operation::kAccelerate && !in_dtx_) {
    const size_t removed = time_stretch_->Accelerate(decoded_, &stretched_);
    if (removed > 0) {
      decoded_.swap(stretched_);
      window_.accelerated += removed;
      lifetime_.removed_samples_for_acceleration += removed;
      decision_.AdjustFilteredLevel(-static_cast<long>(removed));
      done = NetEqOperation::kAccelerate;
    }
  } else if (op == DecisionLogic::Operation::kPreemptiveExpand && !in_dtx_) {
    const size_t added = time_stretch_->PreemptiveExpand(decoded_, &stretched_);
    if (added > 0) {
      decoded_.swap(stretched_);
      window_.preemptive += added;
      lifetime_.inserted_samples_for_deceleration += added;
      decision_.AdjustFilteredLevel(static_cast<long>(added));
      done = NetEqOperation::kPreemptiveExpand;
    }
  }
  EndConcealment();
  continuous_expand_frames_ = 0;
  last_operation_ = done;
  sync_.insert(sync_.end(), decoded_.begin(), decoded_.end());
  // Fed after Merge, since new history restarts the fade that Merge continues.
  expand_->AddHistory(decoded_.data(), decoded_.size());
  // Uses the length before stretching: a 960-frame packet moves the position by 960 even if fewer
  // or more samples went to sync_, which is how stretching changes the buffered delay.
  playout_timestamp_ = packet->timestamp + static_cast<uint32_t>(frames);
  frame_muted_ = false;
  if (in_dtx_) frame_cng_ = true;
}

bool NetEqImpl::Step(int64_t now_ms) {
  if (started_) {
    size_t redundant = 0;
    // Drops frames that playout has passed before PeekNext looks for the next one. Redundant
    // frames go to the FEC counters, the rest to packets_discarded.
    const size_t dropped = packet_buffer_.DiscardOlderThan(playout_timestamp_, &redundant);
    lifetime_.fec_packets_discarded += redundant;
    window_.fec_discarded += redundant;
    lifetime_.packets_discarded += dropped - redundant;
  }
  const Packet* next = packet_buffer_.PeekNext();
  if (!started_ && !next) return false;  // Nothing received yet: the caller plays silence.
  DecisionLogic::Status s;
  s.started = started_;
  s.has_packet = next != nullptr;
  s.next_timestamp = next ? next->timestamp : 0;
  s.playout_timestamp = playout_timestamp_;
  s.buffer_level_samples = BufferLevelFrames();
  s.target_level_samples = TargetFrames();
  s.packet_samples = last_packet_frames_;
  s.sample_rate_hz = fs_hz_;
  s.last_operation = last_operation_;
  s.in_dtx = in_dtx_;
  s.in_outage = concealing_ && outage_frames_ > 0;
  DecisionLogic::Operation op = decision_.GetDecision(s);
  switch (op) {
    case DecisionLogic::Operation::kJump:
      // `next` is set here, as GetDecision returns kJump only when a packet is available.
      playout_timestamp_ = next->timestamp;
      started_ = true;
      Decode(last_operation_ == NetEqOperation::kExpand ? DecisionLogic::Operation::kMerge
                                                        : DecisionLogic::Operation::kNormal,
             now_ms);
      break;
    case DecisionLogic::Operation::kExpand:
    case DecisionLogic::Operation::kExpandAdvance:
    case DecisionLogic::Operation::kCodecCng:
      Conceal(op);
      break;
    default:
      Decode(op, now_ms);
      break;
  }
  return true;
}

int NetEqImpl::GetAudio(AudioFrame* audio_frame, bool* muted) {
  if (!audio_frame) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->TimeInMilliseconds();
  frame_concealed_ = false;
  frame_cng_ = false;
  // Silence is assumed until leftover audio or a step proves otherwise. A 20 ms packet fills two
  // calls, so the second finds leftover samples and needs no step.
  frame_muted_ = true;
  const bool leftover = SyncFrames() > 0;
  if (leftover) frame_muted_ = false;
  const size_t want_frames = static_cast<size_t>(fs_hz_ / 100);
  // A few steps suffice for any packet size; the bound keeps a broken decoder from spinning.
  for (int guard = 0; SyncFrames() < want_frames && guard < 32; ++guard) {
    const size_t before = sync_.size();
    const int fs_before = fs_hz_;
    if (!Step(now)) break;
    // Steps that add nothing are tolerated for nine rounds. A changed rate is exempt, because
    // SetActiveDecoder empties sync_ and equal sizes then say nothing.
    if (sync_.size() == before && fs_before == fs_hz_ && guard > 8) break;
  }
  const size_t out_frames = static_cast<size_t>(fs_hz_ / 100);
  const size_t have = std::min(SyncFrames(), out_frames);
  const bool silent_start = !started_ && have == 0;
  if (have < out_frames) {
    // Pad (only before the first packet, or after a decoder failure).
    sync_.resize(sync_.size() + (out_frames - have) * channels_, 0);
  }
  // Taken after the padding, which can move the vector's storage. It must stay valid until
  // UpdateFrame has used it, so sync_ is trimmed only below.
  const int16_t* src = sync_.data() + sync_read_;
  // Past the concealment limit by two frames, everything still buffered is the silence made since.
  const size_t limit_frames = static_cast<size_t>(config_.max_expand_ms) * static_cast<size_t>(fs_hz_) / 1000;
  if (frame_concealed_ && continuous_expand_frames_ >= limit_frames + 2 * out_frames) frame_muted_ = true;
  // Called before sync_read_ advances, so the subtraction yields the timestamp of this frame's
  // first sample. With 960 frames unplayed and playout_timestamp_ at 4800 it is 3840.
  audio_frame->UpdateFrame(started_ ? playout_timestamp_ - static_cast<uint32_t>(SyncFrames()) : 0,
                           frame_muted_ ? nullptr : src, out_frames, fs_hz_, channels_);
  audio_frame->speech_type_ = frame_concealed_ ? AudioFrame::kPLC
                              : frame_cng_     ? AudioFrame::kCNG
                              : silent_start   ? AudioFrame::kUndefined
                                               : AudioFrame::kNormalSpeech;
  audio_frame->vad_activity_ = frame_cng_ ? AudioFrame::kVadPassive : AudioFrame::kVadUnknown;
  sync_read_ += out_frames * channels_;
  // A drained buffer is simply cleared. Otherwise played samples are erased only once more than
  // 46080 have piled up, which saves moving the rest on each call.
  if (sync_read_ >= sync_.size()) {
    sync_.clear();
    sync_read_ = 0;
  } else if (sync_read_ > 4 * kMaxDecodedSamples) {
    sync_.erase(sync_.begin(), sync_.begin() + static_cast<std::ptrdiff_t>(sync_read_));
    sync_read_ = 0;
  }
  // Silence before the first packet is kept apart from the output counts, so it does not dilute
  // the concealment rates.
  if (silent_start) {
    added_zero_samples_ += out_frames;
  } else {
    window_.output += out_frames;
    lifetime_.total_samples_received += out_frames;
  }
  if (muted) *muted = audio_frame->muted();
  return 0;
}

bool NetEqImpl::SetMinimumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return delay_manager_.SetMinimumDelay(delay_ms);
}

// Keeps its own snapshots of the lifetime counters, so NetworkStatistics calls don't disturb its
// period. With no output since the last call the quantile stays as it is.
double NetEqImpl::UpdateDynamicQuantile() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t concealed = lifetime_.concealed_samples - quantile_concealed_;
  const uint64_t received = lifetime_.total_samples_received - quantile_received_;
  quantile_concealed_ = lifetime_.concealed_samples;
  quantile_received_ = lifetime_.total_samples_received;
  if (received > 0) delay_manager_.AdaptQuantile(static_cast<double>(concealed) / static_cast<double>(received));
  return delay_manager_.quantile();
}

bool NetEqImpl::SetMaximumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return delay_manager_.SetMaximumDelay(delay_ms);
}

int NetEqImpl::TargetDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delay_manager_.TargetDelayMs();
}

// Reports the buffer level of this moment, not the smoothed value in decision_.
int NetEqImpl::FilteredCurrentDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(BufferLevelFrames() * 1000 / static_cast<size_t>(fs_hz_));
}

// A null pointer returns before the window is cleared, so no figures are lost. A successful call
// starts a new window and zeroes the peak count.
int NetEqImpl::NetworkStatistics(NetEqNetworkStatistics* stats) {
  if (!stats) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  NetEqNetworkStatistics s;
  s.current_buffer_size_ms = static_cast<uint16_t>(BufferLevelFrames() * 1000 / static_cast<size_t>(fs_hz_));
  s.preferred_buffer_size_ms = static_cast<uint16_t>(delay_manager_.TargetDelayMs());
  s.jitter_peaks_found = static_cast<uint16_t>(delay_manager_.jitter_peaks());
  delay_manager_.ResetPeaks();
  s.current_expand_rate = Q14(window_.expanded, window_.output);
  s.current_speech_expand_rate = Q14(window_.speech_expanded, window_.output);
  s.current_accelerate_rate = Q14(window_.accelerated, window_.output);
  s.current_preemptive_rate = Q14(window_.preemptive, window_.output);
  s.current_secondary_decoded_rate = Q14(window_.secondary_decoded, window_.decoded);
  s.current_secondary_discarded_rate = Q14(window_.fec_discarded, window_.fec_received);
  s.current_secondary_inband_fec_decoded_rate = s.current_secondary_decoded_rate;
  s.current_secondary_inband_fec_discarded_rate = s.current_secondary_discarded_rate;
  if (have_sequence_) {
    const int64_t expected = highest_sequence_ - window_start_sequence_;
    // With 100 as the start, 110 as the highest and 9 packets received, 1 of 10 is lost, or 1638
    // in Q14. Late packets from the previous window can push the count above the expected number,
    // hence the floor at 0.
    const int64_t lost = std::max<int64_t>(0, expected - static_cast<int64_t>(window_.received_packets));
    s.current_packet_loss_rate = Q14(static_cast<uint64_t>(lost), static_cast<uint64_t>(std::max<int64_t>(0, expected)));
    window_start_sequence_ = highest_sequence_;
  }
  if (!window_.waiting_times_ms.empty()) {
    std::vector<int> w = window_.waiting_times_ms;
    std::sort(w.begin(), w.end());
    long sum = 0;
    for (int v : w) sum += v;
    s.mean_waiting_time_ms = static_cast<int>(sum / static_cast<long>(w.size()));
    s.median_waiting_time_ms = w.size() % 2 ? w[w.size() / 2] : (w[w.size() / 2 - 1] + w[w.size() / 2]) / 2;
    s.min_waiting_time_ms = w.front();
    s.max_waiting_time_ms = w.back();
  }
  s.added_zero_samples = added_zero_samples_;
  s.total_samples_received = lifetime_.total_samples_received;
  s.concealed_samples = lifetime_.concealed_samples;
  s.silent_concealed_samples = lifetime_.silent_concealed_samples;
  s.concealment_events = lifetime_.concealment_events;
  s.jitter_buffer_delay_ms = lifetime_.jitter_buffer_delay_ms;
  s.jitter_buffer_emitted_count = lifetime_.jitter_buffer_emitted_count;
  s.inserted_samples_for_deceleration = lifetime_.inserted_samples_for_deceleration;
  s.removed_samples_for_acceleration = lifetime_.removed_samples_for_acceleration;
  s.neteq_version = 2;
  s.fec_packets_received = lifetime_.fec_packets_received;
  s.fec_packets_discarded = lifetime_.fec_packets_discarded;
  s.inband_fec_packets_received = lifetime_.fec_packets_received;
  s.inband_fec_packets_discarded = lifetime_.fec_packets_discarded;
  s.packet_buffer_flushes = lifetime_.packet_buffer_flushes;
  s.delayed_packet_outage_samples = lifetime_.delayed_packet_outage_samples;
  s.relative_packet_arrival_delay_ms = lifetime_.relative_packet_arrival_delay_ms;
  s.interruption_count = lifetime_.interruption_count;
  s.total_interruption_duration_ms = lifetime_.total_interruption_duration_ms;
  window_ = Window();
  *stats = s;
  return 0;
}

NetEqLifetimeStatistics NetEqImpl::GetLifetimeStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lifetime_;
}

std::optional<uint32_t> NetEqImpl::GetPlayoutTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return std::nullopt;
  // playout_timestamp_ is the end of the decoded audio; taking off the unplayed frames gives the
  // position the output has reached.
  return playout_timestamp_ - static_cast<uint32_t>(SyncFrames());
}

int NetEqImpl::last_output_sample_rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fs_hz_;
}

NetEqOperation NetEqImpl::last_operation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_operation_;
}

std::optional<SdpAudioFormat> NetEqImpl::GetDecoderFormat(int payload_type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = decoders_.find(payload_type);
  if (it == decoders_.end()) return std::nullopt;
  return it->second.format;
}

void NetEqImpl::FlushBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  packet_buffer_.Flush();
  sync_.clear();
  sync_read_ = 0;
  // The next packet sets a new position through kJump. Decoders, the delay estimate, sequence
  // tracking and lifetime counters are kept.
  started_ = false;
  in_dtx_ = false;
  decision_.Reset();
  // Closes a running episode so that its length can still reach the interruption figures.
  EndConcealment();
}

}  // namespace webrtc
