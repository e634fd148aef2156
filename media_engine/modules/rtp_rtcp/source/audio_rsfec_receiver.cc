/*
 * Feeds the media and FEC packets of one audio stream to the Reed-Solomon engine and measures loss
 * bursts on the way. Packets enter at OnRtpPacket and, unless filtered out, reach engine_; what
 * the engine restores comes out at OnRecoveredPacket, which hands it to the call and marks it in
 * the meter as restored. A restored packet that comes back in is dropped, fed at once within a
 * limit, or posted and fed from OnMessage. Network media packets drive the measurement, so a
 * silent stream sends no report.
 */
#include "modules/rtp_rtcp/source/audio_rsfec_receiver.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/audio_fec_level.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Equality is tested apart because IsNewerTimestamp is false for equal values; the comparison
// holds across the 32-bit wrap.
bool AtOrBefore(uint32_t timestamp, uint32_t reference) {
  return timestamp == reference || IsNewerTimestamp(reference, timestamp);
}

uint8_t Saturated(int length) { return static_cast<uint8_t>(std::min(length, 255)); }

}  // namespace

AudioBurstLossMeter::AudioBurstLossMeter() : last_measurement_ms_(rtc::TimeMillis()) {}

// Keeps history_ in sequence order with one entry per number, however late a packet comes. Measure
// relies on both for its gap arithmetic.
void AudioBurstLossMeter::Record(uint16_t sequence_number, uint32_t timestamp, bool restored) {
  // In-order audio lands at the end: the walk starts there.
  auto it = history_.end();
  while (it != history_.begin() && !IsNewerSequenceNumber(sequence_number, std::prev(it)->sequence_number)) --it;
  if (it != history_.end() && it->sequence_number == sequence_number) {
    // The flag goes one way, from restored to received; a restored copy of a received packet
    // leaves the entry alone.
    if (!restored) it->restored = false;
  } else {
    history_.insert(it, Entry{sequence_number, timestamp, restored});
  }
  // Trimming waits for a network packet, so a restored one never drops entries.
  if (restored) return;
  // Keep the last second and the 5 s before it.
  const uint32_t recent = history_.back().timestamp - kRecentTimestamps;
  auto older = history_.rbegin();
  while (older != history_.rend() && !AtOrBefore(older->timestamp, recent)) ++older;
  if (older == history_.rend()) return;
  // With 960 units a packet and 999 the newest, older is 949 and the limit falls on 699, which
  // leaves 700 to 999: 300 entries.
  const uint32_t limit = older->timestamp - kMeasuredTimestamps;
  while (!history_.empty() && AtOrBefore(history_.front().timestamp, limit)) history_.pop_front();
}

std::optional<std::pair<uint8_t, uint8_t>> AudioBurstLossMeter::Measure(int64_t now_ms) {
  if (now_ms - last_measurement_ms_ < kIntervalMs) return std::nullopt;
  // The interval restarts before the size checks, so an attempt that finds too little history also
  // waits another 5001 ms.
  last_measurement_ms_ = now_ms;
  if (history_.size() < kMinEntries) {
    RTC_LOG(LS_INFO) << "[AudioFEC] too few buffered rtp information to calculate burst loss length : buffer size = "
                     << history_.size();
    return std::nullopt;
  }
  // The size check above guarantees that back() exists. The subtraction may wrap; AtOrBefore copes
  // with that.
  const uint32_t recent = history_.back().timestamp - kRecentTimestamps;
  size_t in_last_second = 0;
  for (auto it = history_.rbegin(); it != history_.rend() && !AtOrBefore(it->timestamp, recent); ++it) {
    ++in_last_second;
  }
  const size_t measured = history_.size() - in_last_second;
  if (measured < kMinEntries) {
    RTC_LOG(LS_INFO)
        << "[AudioFEC] too few real buffered rtp information to calculate burst loss length : buffer size = "
        << measured;
    return std::nullopt;
  }
  // A run of losses is measured from a received packet, so restored entries at the front are
  // skipped. If nothing was received, both lengths stay 0.
  auto it = history_.begin();
  const auto end = std::next(history_.begin(), static_cast<std::ptrdiff_t>(measured));
  while (it != end && it->restored) ++it;
  int before = 0;
  int after = 0;
  if (it != end) {
    // Gaps between neighbouring entries give the length after FEC, gaps between received entries
    // the length before it. With 149 and 153 received, 151 restored and 150 and 152 missing,
    // before is 153 - 149 - 1 = 3 and after is 1. The uint16_t cast keeps this right across the
    // wrap: 65534 to 1 is a distance of 3, so 2 are missing.
    uint16_t last_received = it->sequence_number;
    uint16_t last_any = it->sequence_number;
    for (++it; it != end; ++it) {
      after = std::max(after, static_cast<uint16_t>(it->sequence_number - last_any) - 1);
      if (!it->restored) {
        before = std::max(before, static_cast<uint16_t>(it->sequence_number - last_received) - 1);
        last_received = it->sequence_number;
      }
      last_any = it->sequence_number;
    }
  }
  // The report has a byte for each: a longer burst is reported as the longest it can carry.
  return std::make_pair(Saturated(before), Saturated(after));
}

// The tuning values are read once, here; a later change does not reach an existing receiver.
AudioFECReceiver::AudioFECReceiver(RecoveredPacketReceiver* recovered_receiver, uint32_t fec_ssrc,
                                   uint32_t protected_ssrc, BurstLossReportSender* channel,
                                   ReceiveStatistics* statistics)
    : fec_ssrc_(fec_ssrc),
      protected_ssrc_(protected_ssrc),
      recovered_receiver_(recovered_receiver),
      channel_(channel),
      statistics_(statistics),
      repost_(ZRtcGlobalConfig::Instance()->audio_fec_decode_repost_it_ex),
      accept_restored_(ZRtcGlobalConfig::Instance()->audio_fec_decode_fec_recover_packet),
      limit_(static_cast<int>(ZRtcGlobalConfig::Instance()->audio_fec_decode_fec_recover_count)),
      measure_(ZRtcGlobalConfig::Instance()->calculate_audio_burst_loss),
      engine_(1, 1, protected_ssrc, fec_ssrc) {
  engine_.SetListener(this);
  RTC_LOG(LS_INFO) << "[AudioFEC] Create AudioFECReceiver: Ssrc:" << fec_ssrc_ << " ProtectSsrc:" << protected_ssrc_;
}

AudioFECReceiver::~AudioFECReceiver() = default;

void AudioFECReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  if (statistics_ && packet.Ssrc() == fec_ssrc_) statistics_->OnRtpPacket(packet);
  OnRtpPakcetInternal(packet, /*redecode=*/false);
}

void AudioFECReceiver::OnRtpPakcetInternal(const RtpPacketReceived& packet, bool redecode) {
  // The recovery type decides, not the recovered flag: a packet recovered by other means than FEC
  // is handled like one from the network.
  const bool restored = packet.recovery_type() == RtpPacketReceived::kRecoveredByFec;
  if (restored && !accept_restored_) return;
  if (restored) {
    if (!repost_) {
      // With a limit of 5 the count is 0 to 4 for the first five restored packets in a row, which
      // pass, and 5 for the sixth, which is dropped. A packet not restored by FEC sets it back to
      // 0.
      if (consecutive_++ >= limit_) {
        RTC_LOG(LS_VERBOSE) << "[AudioFEC] Continue Decode More Than " << limit_ << " Time For Ssrc:" << fec_ssrc_
                            << " ProtectSsrc:" << protected_ssrc_ << " Ignore It";
        return;
      }
    } else if (!redecode) {
      // No limit applies on this path; the packet reaches the engine when its message runs.
      redecode_.Post(packet);
      return;
    }
  } else {
    if (packet.Ssrc() == fec_ssrc_) {
      rtc::TrafficStatistics::Instance()->addRecvPacket(rtc::TrafficStatistics::kAudioFec, packet.size());
    }
    if (!repost_) consecutive_ = 0;
  }
  if (packet.Ssrc() != fec_ssrc_ && packet.Ssrc() != protected_ssrc_) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] Recv Unknow Ssrc Packet Ssrc:" << packet.Ssrc() << " FecSsrc:" << fec_ssrc_
                        << " ProtectSsrc:" << protected_ssrc_;
    return;
  }
  // Restored packets must stay out of this call: recording one as received would clear the mark
  // set by OnRecoveredPacket and hide the loss from the length before FEC.
  if (packet.Ssrc() == protected_ssrc_ && !restored && channel_ && measure_) MeasureBurstLoss(packet);
  engine_.ReceivePacket(packet);
}

// Relies on the caller having checked that channel_ is not null.
void AudioFECReceiver::MeasureBurstLoss(const RtpPacketReceived& packet) {
  meter_.Record(packet.SequenceNumber(), packet.Timestamp(), /*restored=*/false);
  const std::optional<std::pair<uint8_t, uint8_t>> lengths = meter_.Measure(rtc::TimeMillis());
  if (!lengths) return;
  RTC_LOG(LS_INFO) << "[AudioFEC] AudioFECReceiver burst_loss_length = " << report_id_ << ", "
                   << int{lengths->first} << ", " << int{lengths->second};
  BurstLossReport report;
  report.ssrc = protected_ssrc_;
  report.before = lengths->first;
  report.after = lengths->second;
  report.id = report_id_++;
  channel_->SendBurstLossLengthEstimate(report.ToWord());
}

// The call gets the bytes first, whether or not they parse here; parsing serves the meter alone.
void AudioFECReceiver::OnRecoveredPacket(const uint8_t* data, size_t length) {
  if (recovered_receiver_) recovered_receiver_->OnRecoveredAudioPacket(data, length);
  if (!channel_ || !measure_) return;
  RtpPacketReceived parsed;
  if (!parsed.Parse(data, length)) {
    RTC_LOG(LS_WARNING) << "[FEC] RSFec::InsertFECPacket Fec Parse Failed";
    return;
  }
  meter_.Record(parsed.SequenceNumber(), parsed.Timestamp(), /*restored=*/true);
}

void AudioFECReceiver::OnMessage(rtc::Message* message) {
  // Passing redecode as true keeps the packet from being posted again, which would repeat without
  // end.
  if (std::unique_ptr<RSFEC::FECReDecodeMessage> data = redecode_.Take(message))
    OnRtpPakcetInternal(data->packet, /*redecode=*/true);
}

}  // namespace webrtc
