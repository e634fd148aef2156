/*
 * Takes a finished RTP packet through its last steps before the transport. SendPacket refuses
 * packets it cannot account for, fills the header extensions that depend on the send time,
 * announces the packet to the feedback observer, stores media in the history, sends, and then
 * counts what the transport accepted. The order matters, since the stored copy and the announced
 * size both rely on the extensions being written. The counters, the rates and the media-sent flag
 * share lock_, which is released before the transport or an observer is called.
 */
#include "modules/rtp_rtcp/source/rtp_sender_egress.h"

#include <string.h>

#include <memory>
#include <utility>

#include "api/transport/network_types.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/logging.h"
#include "rtc_base/ptp_timer.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kBitrateWindowMs = 1000;
// Transmission offset ticks of the 90 kHz video clock.
constexpr int kTimestampTicksPerMs = 90;
}  // namespace

// send_rates_ is indexed by the numeric value of RtpPacketMediaType, so kNumMediaTypes has to
// cover a newly added type.
RtpSenderEgress::RtpSenderEgress(const RtpRtcp::Configuration& config, RtpPacketHistory* packet_history)
    : ssrc_(config.local_media_ssrc),
      rtx_ssrc_(config.rtx_send_ssrc),
      fec_ssrc_(config.fec_send_ssrc),
      audio_(config.audio),
      clock_(config.clock),
      ptp_timer_(config.ptp_timer ? config.ptp_timer : rtc::PtpTimer::Instance()),
      packet_history_(packet_history),
      transport_(config.outgoing_transport),
      transport_feedback_observer_(config.transport_feedback_callback),
      transport_sequence_number_allocator_(config.transport_sequence_number_allocator),
      send_bitrate_observer_(config.send_bitrate_observer),
      rtp_stats_callback_(config.rtp_stats_callback),
      send_rates_(kNumMediaTypes, RateStatistics(kBitrateWindowMs, RateStatistics::kBpsScale)),
      total_send_rate_(kBitrateWindowMs, RateStatistics::kBpsScale) {}

RtpSenderEgress::~RtpSenderEgress() = default;

// Writes the capture moment in PTP time, then the milliseconds from capture to packetization and
// from there to sending. With capture at 1000, packetization at 1012, now_ms at 1030 and a PTP
// time of 500030, it stores 500000, 12 and 18. Only space already reserved in the header is
// filled, so packets without the extension stay as they are.
void RtpSenderEgress::FillPtpTimeStamp(RtpPacketToSend* packet, int64_t now_ms) {
  const std::optional<RtpPacketMediaType> type = packet->packet_type();
  const bool media = type == RtpPacketMediaType::kAudio || type == RtpPacketMediaType::kVideo;
  const bool reserved = packet->HasExtension<PTPTimeStamp>();
  const bool log = packet->SequenceNumber() % 10000 == 0;
  const char* kind = type == RtpPacketMediaType::kAudio ? " Audio" : " Video";
  // The timer is asked only when its answer can be used: a media packet with the space reserved.
  const std::pair<bool, int64_t> ptp = reserved && media ? ptp_timer_->GetPtpTimeMs() : std::make_pair(false, int64_t{0});
  if (!reserved || !media || !ptp.first) {
    // Zeros, which the receiver reads as absent; a retransmission copies its original's bytes, so they are
    // cleared here rather than trusted to be the reserved ones.
    if (reserved) {
      rtc::ArrayView<uint8_t> slot = packet->AllocateExtension(kRtpExtensionPtpTimeStamp, PTPTimeStamp::kValueSizeBytes);
      if (!slot.empty()) memset(slot.data(), 0, slot.size());
    }
    if (log && reserved) {
      RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension PTPTimeStamp" << kind << " skipped:"
                       << (!media ? " packet type not media" : " clock offset unknown");
    }
    return;
  }
  const int64_t capture = packet->capture_time_ms();
  // A negative packetization time means it was not set; using now_ms then puts the whole delay in
  // the first figure and 0 in the second.
  const int64_t built = packet->packetized_time_ms() >= 0 ? packet->packetized_time_ms() : now_ms;
  // The cast keeps the low 32 bits, so the value wraps about every 49.7 days.
  const uint32_t ptp_time = static_cast<uint32_t>(ptp.second + capture - now_ms);
  uint8_t value[PTPTimeStamp::kValueSizeBytes];
  PTPTimeStamp::Write(value, ptp_time);
  value[4] = PTPTimeStamp::ClampElapsedMs(built - capture);
  value[5] = PTPTimeStamp::ClampElapsedMs(now_ms - built);
  rtc::ArrayView<uint8_t> slot = packet->AllocateExtension(kRtpExtensionPtpTimeStamp, sizeof(value));
  if (slot.size() != sizeof(value)) {
    RTC_LOG(LS_WARNING) << "[PTPTimeStamp] SetExtension PTPTimeStamp Failed";
    return;
  }
  memcpy(slot.data(), value, sizeof(value));
  if (log) {
    RTC_LOG(LS_INFO) << "[PTPTimeStamp] SetExtension PTPTimeStamp" << kind << " " << ptp_time
                     << " encode_elapsed:" << int{value[4]} << " pacing_elapsed:" << int{value[5]};
  }
}

// Audio and video media decide by their own type; the audio flag matters for retransmissions and
// FEC, which either kind of sender can produce. The switch has no default, so compilers can warn
// when a type is added, and the last return catches values outside the enumeration.
int RtpTrafficType(bool audio, RtpPacketMediaType type) {
  using rtc::TrafficStatistics;
  switch (type) {
    case RtpPacketMediaType::kAudio:
      return TrafficStatistics::kAudioRtp;
    case RtpPacketMediaType::kVideo:
      return TrafficStatistics::kVideoRtp;
    case RtpPacketMediaType::kRetransmission:
      return audio ? TrafficStatistics::kAudioRtx : TrafficStatistics::kVideoRtx;
    case RtpPacketMediaType::kForwardErrorCorrection:
      return audio ? TrafficStatistics::kAudioFec : TrafficStatistics::kVideoFec;
    case RtpPacketMediaType::kPadding:
      return TrafficStatistics::kPadding;
  }
  return audio ? TrafficStatistics::kAudioRtp : TrafficStatistics::kVideoRtp;
}

bool RtpSenderEgress::SendPacket(RtpPacketToSend* packet, const PacedPacketInfo& pacing_info) {
  if (!packet) return false;
  const uint32_t packet_ssrc = packet->Ssrc();
  if (packet_ssrc != ssrc_ && (!rtx_ssrc_ || packet_ssrc != *rtx_ssrc_) && (!fec_ssrc_ || packet_ssrc != *fec_ssrc_)) {
    RTC_LOG(LS_WARNING) << "Dropping a packet of SSRC " << packet_ssrc << " that this sender does not own.";
    return false;
  }
  // UpdateRtpStats reads the type without checking it, so a packet without one must not get past
  // this point.
  if (!packet->packet_type()) {
    RTC_LOG(LS_WARNING) << "Dropping a packet without a packet type.";
    return false;
  }
  const RtpPacketMediaType type = *packet->packet_type();
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (packet->HasExtension<TransmissionOffset>() && packet->capture_time_ms() > 0) {
    // A packet captured at 1000 ms and sent at 1015 ms gets 90 * 15 = 1350 ticks. A capture time
    // of 0 or less counts as unset.
    packet->SetExtension<TransmissionOffset>(
        static_cast<int32_t>(kTimestampTicksPerMs * (now_ms - packet->capture_time_ms())));
  }
  if (packet->HasExtension<AbsoluteSendTime>()) {
    packet->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));
  }
  FillPtpTimeStamp(packet, now_ms);

  PacketOptions options;
  options.traffic_type = RtpTrafficType(audio_, type);
  if (packet->HasExtension<TransportSequenceNumber>()) {
    uint16_t transport_sequence_number = 0;
    if (transport_sequence_number_allocator_) {
      // Drawn anew on each send, so a retransmission is told apart from its original in the
      // feedback. Without an allocator the number already in the packet is used.
      transport_sequence_number = transport_sequence_number_allocator_->AllocateSequenceNumber();
      packet->SetExtension<TransportSequenceNumber>(transport_sequence_number);
    } else {
      packet->GetExtension<TransportSequenceNumber>(&transport_sequence_number);
    }
    options.packet_id = transport_sequence_number;
    options.included_in_feedback = true;
    options.included_in_allocation = true;
    if (transport_feedback_observer_) {
      RtpPacketSendInfo info;
      info.transport_sequence_number = transport_sequence_number;
      info.ssrc = packet_ssrc;
      // For a retransmission this is the number of the original media packet, not the one in its
      // own header.
      info.rtp_sequence_number = packet->retransmitted_sequence_number().value_or(packet->SequenceNumber());
      info.length = packet->size();
      info.packet_type = type;
      info.pacing_info = pacing_info;
      // Announced before the packet goes out, so that feedback cannot arrive for a number the
      // observer does not know yet.
      transport_feedback_observer_->OnAddPacket(info);
    }
  }

  // Keep media for NACK before sending, so a send failure does not lose it from the history.
  const bool is_media = type == RtpPacketMediaType::kAudio || type == RtpPacketMediaType::kVideo;
  const bool stored = is_media && packet->allow_retransmission();
  if (stored) {
    // The history gets its own copy, because the caller keeps ownership of the packet.
    packet_history_->PutRtpPacket(std::make_unique<RtpPacketToSend>(*packet), now_ms);
  } else if (type == RtpPacketMediaType::kRetransmission && packet->retransmitted_sequence_number()) {
    // A retransmission is not stored a second time; the entry of its original is updated instead.
    packet_history_->MarkPacketAsSent(*packet->retransmitted_sequence_number());
  }

  const bool sent = SendPacketToNetwork(*packet, options);
  if (sent) {
    {
      MutexLock lock(&lock_);
      // The lock ends with this block because UpdateRtpStats takes it again.
      if (is_media) media_has_been_sent_ = true;
    }
    UpdateRtpStats(*packet, now_ms);
  }
  // The older packets go right behind the new one.
  if (stored && type == RtpPacketMediaType::kAudio && audio_media_stored_observer_) {
    // Runs without lock_, so the observer may send through this object again. A retransmission
    // never counts as stored, so it cannot set off another round. The transport's result plays no
    // part: the packet is in the history either way.
    audio_media_stored_observer_->OnAudioMediaPacketStored(packet->SequenceNumber());
  }
  return sent;
}

bool RtpSenderEgress::SendPacketToNetwork(const RtpPacketToSend& packet, const PacketOptions& options) {
  if (!transport_) return false;
  if (!transport_->SendRtp(packet.data(), packet.size(), options)) {
    RTC_LOG(LS_WARNING) << "Transport failed to send RTP packet " << packet.SequenceNumber() << " of SSRC "
                        << packet.Ssrc() << ".";
    return false;
  }
  return true;
}

void RtpSenderEgress::UpdateRtpStats(const RtpPacketToSend& packet, int64_t now_ms) {
  StreamDataCounters counters;
  uint32_t ssrc;
  {
    MutexLock lock(&lock_);
    // Packets on the FEC SSRC are counted in rtp_stats_ together with the media; only RTX has
    // separate counters.
    const bool is_rtx = rtx_ssrc_ && packet.Ssrc() == *rtx_ssrc_;
    StreamDataCounters* stats = is_rtx ? &rtx_stats_ : &rtp_stats_;
    if (stats->first_packet_time_ms == -1) stats->first_packet_time_ms = now_ms;
    RtpPacketCounter counter;
    counter.header_bytes = packet.headers_size();
    counter.payload_bytes = packet.payload_size();
    counter.padding_bytes = packet.padding_size();
    counter.packets = 1;
    stats->transmitted.Add(counter);
    RtpPacketMediaType type = *packet.packet_type();
    // Retransmitted and FEC counts are subsets of transmitted: a resent packet is added to both.
    if (type == RtpPacketMediaType::kRetransmission) stats->retransmitted.Add(counter);
    if (type == RtpPacketMediaType::kForwardErrorCorrection) stats->fec.Add(counter);
    // Whole packets are counted, headers included: 50 packets of 172 bytes within the one-second
    // window come to 68800 bits per second.
    send_rates_[static_cast<size_t>(type)].Update(static_cast<int64_t>(packet.size()), now_ms);
    total_send_rate_.Update(static_cast<int64_t>(packet.size()), now_ms);
    // Copied under the lock so that the callback gets a consistent set and may call
    // GetDataCounters without deadlock.
    counters = *stats;
    ssrc = packet.Ssrc();
  }
  if (rtp_stats_callback_) rtp_stats_callback_->DataCountersUpdated(counters, ssrc);
}

void RtpSenderEgress::ProcessBitrateAndNotifyObservers() {
  if (!send_bitrate_observer_) return;
  uint32_t total;
  uint32_t retransmit;
  {
    MutexLock lock(&lock_);
    int64_t now_ms = clock_->TimeInMilliseconds();
    // Both rates are taken at the same now_ms under one lock, so they describe the same window. A
    // rate not yet available is reported as 0.
    total = static_cast<uint32_t>(total_send_rate_.Rate(now_ms).value_or(0));
    retransmit = static_cast<uint32_t>(
        send_rates_[static_cast<size_t>(RtpPacketMediaType::kRetransmission)].Rate(now_ms).value_or(0));
  }
  send_bitrate_observer_->Notify(total, retransmit, ssrc_);
}

uint32_t RtpSenderEgress::SendBitrate() const {
  MutexLock lock(&lock_);
  return static_cast<uint32_t>(total_send_rate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

uint32_t RtpSenderEgress::NackOverheadRate() const { return BitrateOf(RtpPacketMediaType::kRetransmission); }

uint32_t RtpSenderEgress::BitrateOf(RtpPacketMediaType type) const {
  MutexLock lock(&lock_);
  return static_cast<uint32_t>(
      send_rates_[static_cast<size_t>(type)].Rate(clock_->TimeInMilliseconds()).value_or(0));
}

void RtpSenderEgress::GetDataCounters(StreamDataCounters* rtp_stats, StreamDataCounters* rtx_stats) const {
  MutexLock lock(&lock_);
  // Either pointer may be null. Both sets are copied under one lock and so belong to the same
  // moment.
  if (rtp_stats) *rtp_stats = rtp_stats_;
  if (rtx_stats) *rtx_stats = rtx_stats_;
}

void RtpSenderEgress::SetMediaHasBeenSent(bool media_sent) {
  MutexLock lock(&lock_);
  // Overwrites the flag in either direction; SendPacket sets it only after the transport accepted
  // an audio or video packet, not for FEC, padding or retransmissions.
  media_has_been_sent_ = media_sent;
}

bool RtpSenderEgress::MediaHasBeenSent() const {
  MutexLock lock(&lock_);
  return media_has_been_sent_;
}

}  // namespace webrtc
