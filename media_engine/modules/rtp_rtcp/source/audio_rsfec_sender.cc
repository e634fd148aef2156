/*
 * Turns outgoing audio RTP packets into Reed-Solomon repair packets with their own numbering.
 * AddRtpPacket queues a copy, BuildGroup takes the oldest four and advances the queue, the engine
 * encodes them, and BuildFecPacket wraps each repair payload. M and the group step are stored
 * through ApplyLevel, which is reached from SetAudioFecLevel in allocate mode and from the level
 * rules' OnFecParam callback in default mode.
 */
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

constexpr uint32_t kTimestampBase = 2022;
// The FEC stream's timestamp runs at this many units per millisecond.
constexpr uint32_t kTimestampFactor = 48000;
constexpr int64_t kSenderHoldMs = 30000;
// A failed BuildGroup removes nothing, so the queue would keep growing behind a packet without a
// copy. Reaching 50 after a push costs the oldest entry, which leaves at most 49.
constexpr size_t kMaxQueueBeforeTrim = 50;

AudioFecLevelControl::Settings SenderSettings() {
  AudioFecLevelControl::Settings settings;
  settings.hold_ms = kSenderHoldMs;
  settings.burst_loss_fec = ZRtcGlobalConfig::Instance()->enable_audio_burst_loss_fec;
  return settings;
}

}  // namespace

// The mode is read once, here, so a later config change does not switch an existing sender.
// `level_` is the last member, so everything its callback touches already exists when it receives
// `this`.
AudioFECSender::AudioFECSender(uint8_t payload_type, uint32_t fec_ssrc, uint32_t media_ssrc,
                               FecRedundantRateMonitor* observer)
    : payload_type_(payload_type),
      fec_ssrc_(fec_ssrc),
      media_ssrc_(media_ssrc),
      observer_(observer),
      allocate_mode_(ZRtcGlobalConfig::Instance()->enable_audio_allocate_bitrate),
      engine_(0, 1, media_ssrc, fec_ssrc),
      level_(SenderSettings(), this) {}

AudioFECSender::~AudioFECSender() = default;

std::vector<std::unique_ptr<RtpPacketToSend>> AudioFECSender::AddRtpPacket(const RtpPacketToSend& packet) {
  const int64_t now_ms = rtc::TimeMillis();
  QueuedPacket queued{packet.SequenceNumber(), std::nullopt};
  // An oversized packet still takes a queue entry, without a copy, so that BuildGroup sees the gap
  // instead of grouping packets that do not follow one another.
  if (packet.size() <= kQueueSlotBytes) queued.packet.emplace(packet);
  queue_.push_back(std::move(queued));

  std::vector<RtpPacketToSend> group;
  // The group is taken even when M is 0: this keeps the queue short, so the first group after FEC
  // is switched on holds recent packets.
  const bool grouped = BuildGroup(&group);
  if (queue_.size() >= kMaxQueueBeforeTrim) queue_.pop_front();
  // One load serves the check, the encoder and the log, so a level change on another thread cannot
  // alter M halfway through.
  const uint8_t m = m_.load();
  if (!grouped || m == 0) return {};

  std::vector<RtpPacket*> pointers;
  for (RtpPacketToSend& copy : group) pointers.push_back(&copy);
  engine_.Encode(pointers, {kGroupSize, m});
  const std::vector<std::vector<uint8_t>> payloads = engine_.GetFecPackets();
  if (payloads.empty()) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] AudioFec Send Ratio:" << level_.param() << " K:" << int{kGroupSize}
                        << " M:" << int{m} << " But No FecPackets";
    return {};
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  out.reserve(payloads.size());
  for (const std::vector<uint8_t>& payload : payloads) out.push_back(BuildFecPacket(payload, now_ms));
  if (packet.SequenceNumber() % 100 == 0 && !out.back()->HasExtension<TransportSequenceNumber>()) {
    RTC_LOG(LS_WARNING) << "Error unset transport cc seq Type Audio FEC:" << packet.SequenceNumber();
  }
  return out;
}

bool AudioFECSender::BuildGroup(std::vector<RtpPacketToSend>* group) {
  if (queue_.size() < kGroupSize) return false;
  for (size_t i = 0; i < kGroupSize; ++i) {
    if (!queue_[i].packet) {
      RTC_LOG(LS_WARNING) << "AudioFEC " << media_ssrc_ << " RtpPacket Parse Packet Failed Seq:"
                          << queue_[i].sequence_number;
      group->clear();
      return false;
    }
    // The engine zeroes the copies' mutable extensions; the packets themselves go out unchanged.
    group->push_back(*queue_[i].packet);
  }
  // A step of 0 would encode the same group again, and one beyond the queue would erase out of
  // range. With step 2, group 1-4 leaves 3 and 4 behind, and the next group is 3-6.
  const size_t consumed = std::clamp<size_t>(move_.load(), 1, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(consumed));
  return true;
}

std::unique_ptr<RtpPacketToSend> AudioFECSender::BuildFecPacket(const std::vector<uint8_t>& payload,
                                                                int64_t now_ms) {
  std::unique_ptr<RtpPacketToSend> fec;
  {
    MutexLock lock(&extension_mutex_);
    // Room for the two extensions (a MID is at most 16 bytes in a one-byte header) and the payload.
    fec = std::make_unique<RtpPacketToSend>(&extensions_, RtpPacket::kFixedHeaderSize + 32 + payload.size());
    // Extensions go in before the payload is allocated because they precede it in the packet.
    if (extensions_.IsRegistered(TransportSequenceNumber::kId)) fec->ReserveExtension<TransportSequenceNumber>();
    if (extensions_.IsRegistered(RtpMid::kId) && !mid_.empty()) fec->SetExtension<RtpMid>(mid_);
  }
  fec->SetPayloadType(payload_type_);
  fec->SetMarker(false);
  fec->SetSequenceNumber(sequence_number_++);
  fec->SetTimestamp(kTimestampFactor * static_cast<uint32_t>(now_ms) + kTimestampBase);
  fec->SetSsrc(fec_ssrc_);
  fec->set_capture_time_ms(now_ms);
  if (uint8_t* dst = fec->AllocatePayload(payload.size())) memcpy(dst, payload.data(), payload.size());
  return fec;
}

void AudioFECSender::SetExtension(RTPExtensionType type, int id) {
  if (type != kRtpExtensionTransportSequenceNumber && type != kRtpExtensionMid) return;
  MutexLock lock(&extension_mutex_);
  // Removing the old entry first lets a new id replace it; an id of 0 or below just unregisters
  // the extension.
  extensions_.Deregister(type);
  if (id > 0) extensions_.RegisterByType(id, type);
  RTC_LOG(LS_INFO) << "Set Ext:" << type << " id " << id;
}

void AudioFECSender::SetMid(const std::string& mid) {
  MutexLock lock(&extension_mutex_);
  mid_ = mid;
}

void AudioFECSender::OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) {
  if (allocate_mode_) return;
  level_.OnNetworkQuality(rtt_ms, fraction_lost);
}

void AudioFECSender::OnBurstLossLength(uint64_t report) {
  if (allocate_mode_) return;
  level_.OnBurstLossReport(report);
}

void AudioFECSender::SetGain(int count) {
  if (allocate_mode_) return;
  level_.SetGain(count, /*apply=*/true);
}

bool AudioFECSender::SetAudioFecLevel(int level) {
  if (!allocate_mode_) return false;
  // The lookup comes before any store, so a refused level leaves M and the step as they were.
  const AudioFecLevel* row = LookupAudioFecLevel(static_cast<float>(level));
  if (!row) {
    RTC_LOG(LS_WARNING) << "SetAudioFecLevel FecParam Not Support " << " Ratio:" << level_.param()
                        << " delta:" << level_.delta();
    return false;
  }
  if (ApplyLevel(*row)) {
    RTC_LOG(LS_INFO) << "[AudioFEC] SetAudioFecLevel Fec Ratio:" << level << " delta:" << level_.delta()
                     << " M:" << int{row->m} << " Gain:" << level_.gain() << " Move:" << int{row->move};
  }
  return true;
}

bool AudioFECSender::ApplyLevel(const AudioFecLevel& level) {
  // Holding the lock across the comparison and both stores keeps two writers from leaving the M of
  // one level with the step of another. The send path reads without it.
  MutexLock lock(&group_mutex_);
  const bool changed = m_.load() != level.m || move_.load() != level.move;
  m_.store(level.m);
  move_.store(level.move);
  return changed;
}

void AudioFECSender::OnFecParam(const AudioFecLevelControl::Result& result) {
  // An unchanged level ends here, so the observer hears of real changes only. A value of 300 is
  // reported as 3.0.
  if (!ApplyLevel(*result.level)) return;
  RTC_LOG(LS_INFO) << "[AudioFEC]Fec Ratio:" << result.param << " delta:" << result.delta
                   << " M:" << int{result.level->m} << " Gain:" << result.gain << " Move:" << int{result.level->move};
  if (observer_) observer_->OnFecRateChange(static_cast<float>(result.value) / 100.0f);
}

}  // namespace webrtc
