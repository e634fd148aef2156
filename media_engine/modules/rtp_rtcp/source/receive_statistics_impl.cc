/*
 * Keeps loss, jitter, byte and bitrate statistics per SSRC and turns them into RTCP report blocks.
 * An arriving packet goes to its SSRC's statistician, where UpdateCounters counts its bytes,
 * UpdateSequence places it in the sequence, and packets that advance the stream also move the
 * jitter and arrival references. Loss is not counted as it happens: it is the packets expected
 * from the sequence range minus those received, so late arrivals lower it again. The map and each
 * statistician have their own lock; where both are held, the map's is taken first, and the reverse
 * order could deadlock.
 */
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kRateWindowMs = 1000;
}  // namespace

StreamStatistician::~StreamStatistician() = default;

StreamStatisticianImpl::StreamStatisticianImpl(uint32_t ssrc, Clock* clock, int max_reordering_threshold)
    : ssrc_(ssrc),
      clock_(clock),
      incoming_bitrate_(kRateWindowMs, RateStatistics::kBpsScale),
      max_reordering_threshold_(max_reordering_threshold) {}

StreamStatisticianImpl::~StreamStatisticianImpl() = default;

// Begins a new sequence run. The old run's expected count is banked before its bounds are
// overwritten: after 100 to 102, a restart at 40000 and 40001 gives 3 + 2 = 5 expected. The very
// first packet skips this, since the zeroed bounds would count as one packet. The fresh unwrapper
// makes numbering start from the new place.
void StreamStatisticianImpl::StartSequence(uint16_t first, uint16_t newest) {
  if (received_any_) base_expected_ = ExpectedPackets();
  seq_unwrapper_ = SequenceNumberUnwrapper();
  received_seq_first_ = seq_unwrapper_.Unwrap(first);
  received_seq_max_ = seq_unwrapper_.Unwrap(newest);
  received_any_ = true;
}

bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RtpPacketReceived& packet, int64_t now_ms) const {
  int frequency_khz = packet.payload_type_frequency() / 1000;
  // A clock rate below 1000 Hz, or an unset one, gives 0 here and would divide by zero below.
  if (frequency_khz <= 0) return false;
  // How much later than the newest packet this one arrived, against how much older its media is.
  int64_t arrival_gap_ms = now_ms - last_receive_time_ms_;
  // Unsigned subtraction stays right when the timestamp wraps. At 90 kHz a gap of 2700 ticks is 30
  // ms of media, so a packet arriving 80 ms after the newest is 50 ms late.
  uint32_t media_gap = last_received_timestamp_ - packet.Timestamp();
  int64_t media_gap_ms = media_gap / frequency_khz;
  // Two standard deviations of the jitter cover ordinary reordering.
  double jitter_std = std::sqrt(static_cast<double>(jitter_q4_ >> 4));
  // A jitter of 8100 ticks gives a deviation of 90, so 180 / 90 = 2 ms are allowed. The floor of 1
  // ms absorbs rounding when jitter is near zero.
  int64_t allowed_delay_ms = std::max<int64_t>(static_cast<int64_t>(2 * jitter_std / frequency_khz), 1);
  return arrival_gap_ms > media_gap_ms + allowed_delay_ms;
}

bool StreamStatisticianImpl::UpdateSequence(const RtpPacketReceived& packet, int64_t now_ms) {
  // Unwrapped without moving the reference, so a stray or late packet cannot shift how later
  // numbers unwrap; the reference moves below, once the packet is known to advance the stream.
  int64_t sequence_number = seq_unwrapper_.UnwrapWithoutUpdate(packet.SequenceNumber());
  if (received_seq_out_of_order_) {
    uint16_t jump = *received_seq_out_of_order_;
    // Cleared whether or not this packet confirms the jump, as the confirmation has to come from
    // the very next packet.
    received_seq_out_of_order_.reset();
    if (packet.SequenceNumber() == static_cast<uint16_t>(jump + 1)) {
      // Two packets in a row after the jump: the sender restarted its sequence. The jump packet counts now.
      StartSequence(jump, packet.SequenceNumber());
      // Two, because the jump packet was left out of the count when it was set aside.
      received_packets_ += 2;
      return true;
    }
  }
  // Jumps count in both directions; a distance equal to the threshold still passes as reordering.
  if (std::llabs(sequence_number - received_seq_max_) > max_reordering_threshold_) {
    // Too far to be reordering: keep it aside until the next packet tells whether the stream restarted.
    received_seq_out_of_order_ = packet.SequenceNumber();
    return false;
  }
  // Duplicates are counted too, so received can exceed expected and the loss can turn negative.
  received_packets_ += 1;
  if (sequence_number > received_seq_max_) {
    received_seq_max_ = sequence_number;
    seq_unwrapper_.UpdateLast(sequence_number);
    return true;
  }
  // Late, within the reordering window.
  if (enable_retransmit_detection_ && IsRetransmitOfOldPacket(packet, now_ms)) {
    // These bytes are already in the transmitted counters; this is a subset of them, not a
    // separate total.
    receive_counters_.retransmitted.header_bytes += packet.headers_size();
    receive_counters_.retransmitted.payload_bytes += packet.payload_size();
    receive_counters_.retransmitted.padding_bytes += packet.padding_size();
    receive_counters_.retransmitted.packets += 1;
  }
  // A packet from before the first one widens the range, so it is expected as well as received: 10
  // followed by 9 gives two of each, no loss.
  if (sequence_number < received_seq_first_) received_seq_first_ = sequence_number;
  return false;
}

void StreamStatisticianImpl::UpdateJitter(const RtpPacketReceived& packet, int64_t receive_time_ms) {
  int frequency = packet.payload_type_frequency();
  if (frequency <= 0) return;
  int64_t arrival_rtp = receive_time_ms * frequency / 1000;
  // The first packet has no predecessor to compare with and just sets the reference.
  if (!has_jitter_reference_) {
    has_jitter_reference_ = true;
  } else {
    // Transit-time difference of consecutive packets (RFC 3550 6.4.1), in RTP units.
    int64_t d = (arrival_rtp - last_received_rtp_time_units_) -
                static_cast<int32_t>(packet.Timestamp() - last_received_timestamp_);
    d = std::min<int64_t>(std::llabs(d), 450000);  // Cap absurd steps (5 s at 90 kHz).
    // Moves the estimate a sixteenth of the way to the new difference; adding 8 rounds the shift.
    // From 0, a difference of 30 ticks gives (480 + 8) >> 4 = 30 in Q4, just under 2 ticks.
    int64_t jitter_diff_q4 = (d << 4) - static_cast<int64_t>(jitter_q4_);
    jitter_q4_ = static_cast<uint32_t>(static_cast<int64_t>(jitter_q4_) + ((jitter_diff_q4 + 8) >> 4));
  }
  last_received_rtp_time_units_ = arrival_rtp;
}

void StreamStatisticianImpl::UpdateCounters(const RtpPacketReceived& packet) {
  MutexLock lock(&lock_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  incoming_bitrate_.Update(static_cast<int64_t>(packet.size()), now_ms);
  recent_bitrate_.Update(static_cast<int64_t>(packet.size()), now_ms);
  receive_counters_.transmitted.header_bytes += packet.headers_size();
  receive_counters_.transmitted.payload_bytes += packet.payload_size();
  receive_counters_.transmitted.padding_bytes += packet.padding_size();
  receive_counters_.transmitted.packets += 1;
  if (receive_counters_.first_packet_time_ms == -1) receive_counters_.first_packet_time_ms = now_ms;

  if (!received_any_) {
    StartSequence(packet.SequenceNumber(), packet.SequenceNumber());
    received_packets_ = 1;
  } else if (!UpdateSequence(packet, now_ms)) {
    // Late and set-aside packets leave the jitter and arrival references alone, so the silence
    // timeout runs from the last packet that advanced the stream.
    return;
  }
  // Jitter only between packets of different frames that arrive in order.
  if (packet.Timestamp() != last_received_timestamp_ || !has_jitter_reference_) UpdateJitter(packet, now_ms);
  // Set after UpdateJitter, which needs the previous packet's timestamp.
  last_received_timestamp_ = packet.Timestamp();
  last_receive_time_ms_ = now_ms;
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  MutexLock lock(&lock_);
  max_reordering_threshold_ = max_reordering_threshold;
}

void StreamStatisticianImpl::EnableRetransmitDetection(bool enable) {
  MutexLock lock(&lock_);
  enable_retransmit_detection_ = enable;
}

RtpReceiveStats StreamStatisticianImpl::GetStats() const {
  MutexLock lock(&lock_);
  RtpReceiveStats stats;
  if (received_any_) {
    stats.packets_lost = static_cast<int32_t>(ExpectedPackets() - received_packets_);
    stats.jitter = jitter_q4_ >> 4;
    stats.last_packet_received_timestamp_ms = last_receive_time_ms_;
  }
  stats.packet_counter = receive_counters_.transmitted;
  return stats;
}

std::optional<int> StreamStatisticianImpl::GetFractionLostInPercent() const {
  MutexLock lock(&lock_);
  if (!received_any_) return std::nullopt;
  int64_t expected = ExpectedPackets();
  if (expected <= 0) return std::nullopt;
  // Duplicates can push this below zero, which is reported as no loss. The percentage covers the
  // stream's whole life, not the last report interval.
  int64_t lost = std::max<int64_t>(expected - received_packets_, 0);
  return static_cast<int>(100 * lost / expected);
}

StreamDataCounters StreamStatisticianImpl::GetReceiveStreamDataCounters() const {
  MutexLock lock(&lock_);
  return receive_counters_;
}

uint32_t StreamStatisticianImpl::BitrateReceived() const {
  MutexLock lock(&lock_);
  return static_cast<uint32_t>(incoming_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

uint32_t StreamStatisticianImpl::GetRecentBitrate(int window_ms, bool max) const {
  MutexLock lock(&lock_);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const uint32_t current = static_cast<uint32_t>(incoming_bitrate_.Rate(now_ms).value_or(0));
  return recent_bitrate_.Rate(window_ms, max, now_ms, current);
}

// Each successful call closes the interval, so a second reader would take losses away from the
// first. When it returns false, the block and the interval's start stay untouched.
bool StreamStatisticianImpl::GetActiveStatisticsAndReset(rtcp::ReportBlock* report_block) {
  MutexLock lock(&lock_);
  int64_t now_ms = clock_->TimeInMilliseconds();
  if (!received_any_ || now_ms - last_receive_time_ms_ >= kStatisticsTimeoutMs) return false;

  int64_t expected = ExpectedPackets();
  int64_t expected_interval = expected - last_report_expected_;
  int64_t received_interval = received_packets_ - last_report_received_;
  int64_t lost_interval = expected_interval - received_interval;
  uint8_t fraction_lost = 0;
  // With 10 expected and 2 lost this is 512 / 10 = 51. An interval with just late arrivals expects
  // nothing new and reports 0. The cap keeps a total loss, 256, from wrapping to 0 in eight bits.
  if (expected_interval > 0 && lost_interval > 0) {
    fraction_lost = static_cast<uint8_t>(std::min<int64_t>(255, (lost_interval << 8) / expected_interval));
  }
  last_report_expected_ = expected;
  last_report_received_ = received_packets_;

  int64_t cumulative_lost = expected - received_packets_;
  // The field holds 24 signed bits.
  cumulative_lost = std::clamp<int64_t>(cumulative_lost, -(1 << 23), (1 << 23) - 1);
  report_block->SetMediaSsrc(ssrc_);
  report_block->SetFractionLost(fraction_lost);
  report_block->SetCumulativeLost(static_cast<int32_t>(cumulative_lost));
  // The low 16 bits are the sequence number and the bits above count its wraps: 65537 is number 1
  // after one wrap.
  report_block->SetExtHighestSeqNum(static_cast<uint32_t>(received_seq_max_));
  report_block->SetJitter(jitter_q4_ >> 4);
  return true;
}

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock) : clock_(clock) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() = default;

std::unique_ptr<ReceiveStatistics> ReceiveStatistics::Create(Clock* clock) {
  return std::make_unique<ReceiveStatisticsImpl>(clock);
}

// Also reached from the per-SSRC setters, so a stream can be configured before its first packet;
// until one arrives it yields no report block.
StreamStatisticianImpl* ReceiveStatisticsImpl::GetOrCreateStatistician(uint32_t ssrc) {
  MutexLock lock(&lock_);
  auto& entry = statisticians_[ssrc];
  if (!entry) entry = std::make_unique<StreamStatisticianImpl>(ssrc, clock_, max_reordering_threshold_);
  return entry.get();
}

void ReceiveStatisticsImpl::OnRtpPacket(const RtpPacketReceived& packet) {
  // Statisticians are never removed, so the pointer outlives the map lock.
  GetOrCreateStatistician(packet.Ssrc())->UpdateCounters(packet);
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  MutexLock lock(&lock_);
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second.get();
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  MutexLock lock(&lock_);
  max_reordering_threshold_ = max_reordering_threshold;
  // Overrides thresholds set earlier for single SSRCs.
  for (auto& kv : statisticians_) kv.second->SetMaxReorderingThreshold(max_reordering_threshold);
}

void ReceiveStatisticsImpl::SetMaxReorderingThreshold(uint32_t ssrc, int max_reordering_threshold) {
  GetOrCreateStatistician(ssrc)->SetMaxReorderingThreshold(max_reordering_threshold);
}

void ReceiveStatisticsImpl::EnableRetransmitDetection(uint32_t ssrc, bool enable) {
  GetOrCreateStatistician(ssrc)->EnableRetransmitDetection(enable);
}

std::vector<rtcp::ReportBlock> ReceiveStatisticsImpl::RtcpReportBlocks(size_t max_blocks) {
  // The pointers are collected under the map lock and queried after its release, so reporting does
  // not hold up packets looking for their statistician.
  std::vector<StreamStatisticianImpl*> ordered;
  {
    MutexLock lock(&lock_);
    // Start after the SSRC the last report stopped at, so every stream gets its turn.
    auto start = statisticians_.upper_bound(last_returned_ssrc_);
    // With streams 101, 202 and 303 and the last report ending at 202, the order is 303, 101, 202.
    for (auto it = start; it != statisticians_.end(); ++it) ordered.push_back(it->second.get());
    for (auto it = statisticians_.begin(); it != start; ++it) ordered.push_back(it->second.get());
  }
  std::vector<rtcp::ReportBlock> result;
  uint32_t last_ssrc = 0;
  bool any = false;
  for (StreamStatisticianImpl* statistician : ordered) {
    // Checked before the query, because querying resets the interval and a stream that no longer
    // fits would lose its losses.
    if (result.size() >= max_blocks) break;
    rtcp::ReportBlock block;
    if (statistician->GetActiveStatisticsAndReset(&block)) {
      last_ssrc = block.source_ssrc();
      any = true;
      result.push_back(block);
    }
  }
  // A flag of its own, since 0 is a valid SSRC. With no block returned, the turn stays where it
  // was.
  if (any) {
    MutexLock lock(&lock_);
    last_returned_ssrc_ = last_ssrc;
  }
  return result;
}

}  // namespace webrtc
