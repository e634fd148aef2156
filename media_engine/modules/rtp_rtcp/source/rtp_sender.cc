/*
 * Prepares the packets of one RTP stream and hands them to the pacer, or straight to the egress
 * without one. Media passes through AllocatePacket, AssignSequenceNumber and then SendToNetwork or
 * EnqueuePackets. NACKs and proactive audio resends both end in ReSendPacket, which copies a
 * packet out of the history, wrapped as RTX when that mode is on. GeneratePadding draws from the
 * same sequence counters as media and RTX, so numbering happens under send_mutex_. The observer
 * and the resend level have two locks of their own, taken in the order observer_delivery_mutex_,
 * then observer_mutex_, with the latter released before the observer is called.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "api/transport/network_types.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_sender_egress.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr size_t kRtxHeaderSize = 2;  // Original sequence number.
// RTP stores the padding length in a single byte, so a packet's padding has to stay below 256.
constexpr size_t kMaxPaddingLength = 224;
// Serves twice in GeneratePadding: below this remainder no more old payload is looked for, and a
// payload may overshoot the remainder by up to this much.
constexpr size_t kMinPayloadPaddingBytes = 50;
constexpr uint16_t kMaxInitRtpSeqNumber = 32767;  // Leaves room before the first wrap (RFC 3550 5.1).
// The proactive-resend level falls at most this often, and reports older than this count as none.
constexpr int64_t kActiveNackHoldMs = 10000;

// Extensions whose size is fixed and that the egress stamps at send time.
size_t ReservedExtensionBytes(const RtpHeaderExtensionMap& map) {
  size_t bytes = 0;
  // One-byte header per element, plus value.
  if (map.IsRegistered(kRtpExtensionTransmissionTimeOffset)) bytes += 1 + TransmissionOffset::kValueSizeBytes;
  if (map.IsRegistered(kRtpExtensionAbsoluteSendTime)) bytes += 1 + AbsoluteSendTime::kValueSizeBytes;
  if (map.IsRegistered(kRtpExtensionTransportSequenceNumber))
    bytes += 1 + TransportSequenceNumber::kValueSizeBytes;
  return bytes;
}
}  // namespace

RTPSender::RTPSender(const RtpRtcp::Configuration& config, RtpPacketHistory* packet_history,
                     RtpPacketSender* packet_sender, RtpSenderEgress* egress)
    : clock_(config.clock),
      audio_configured_(config.audio),
      reserve_ptp_time_(config.enable_ptp_time_rtp_ext),
      reserve_video_layer_indicator_(!config.audio && config.enable_video_layer_indicator_extension),
      ssrc_(config.local_media_ssrc),
      rtx_ssrc_(config.rtx_send_ssrc),
      packet_history_(packet_history),
      paced_sender_(packet_sender),
      egress_(egress),
      retransmission_rate_limiter_(config.retransmission_rate_limiter),
      second_retransmission_rate_limiter_(config.second_retransmission_rate_limiter),
      max_packet_size_(kDefaultMaxPacketSize),
      rtp_header_extension_map_(config.extmap_allow_mixed) {
  // Random start values (RFC 3550 5.1), so streams of a restarted sender are not confused.
  timestamp_offset_ = rtc::CreateRandomId();
  // The modulo gives 0..32766 and the added one shifts it to 1..32767, so 0 is not a start value.
  // A random id of 32767 yields 1.
  sequence_number_ = static_cast<uint16_t>(rtc::CreateRandomId() % kMaxInitRtpSeqNumber + 1);
  sequence_number_rtx_ = static_cast<uint16_t>(rtc::CreateRandomId() % kMaxInitRtpSeqNumber + 1);
  // Runs without send_mutex_, which is fine here because no other thread can know the object yet;
  // the setters call it with the lock held.
  UpdateHeaderSizes();
  // 0 lets reports raise the level later, while -1 makes UpdateActiveNackLevel return early until
  // an observer is registered.
  active_retransmission_count_ = ZRtcGlobalConfig::Instance()->audio_active_nack ? 0 : -1;
}

RTPSender::~RTPSender() = default;

// Takes observer_delivery_mutex_, which is also held during SetGain and OnNetWorkQuality. An
// observer must therefore not call this method, UpdateActiveNackLevel or OnReceivedReportBlock
// from inside those callbacks, or the thread would wait for itself.
void RTPSender::SetRtpSenderObserver(RtpSenderObserver* observer) {
  // Waits for a call to the old observer in progress; the new one hears the level from the start.
  MutexLock delivery(&observer_delivery_mutex_);
  std::optional<int> gain;
  {
    MutexLock lock(&observer_mutex_);
    observer_ = observer;
    if (observer) gain = SetActiveRetransmissionCountLocked(0);
  }
  if (gain) observer->SetGain(*gain);
}

// The upper bounds belong to the lower level: exactly 10 % is 0, 25 % is 1 and 40 % is 2. A round
// trip above 150 ms adds one step, capped at 3, so 5 % loss at 200 ms gives 1, and 50 % at 200 ms
// stays at 3.
int RTPSender::ActiveNackLevelFor(float loss_percent, int rtt_ms) {
  int level = loss_percent <= 10.0f ? 0 : loss_percent <= 25.0f ? 1 : loss_percent <= 40.0f ? 2 : 3;
  if (rtt_ms > 150) ++level;
  return std::min(level, 3);
}

void RTPSender::UpdateActiveNackLevel(uint8_t fraction_lost, int rtt_ms) {
  // The observer already hears every report (OnReceivedReportBlock); only the level is left to it here.
  if (!audio_configured_) return;
  // Scales the 0..255 fraction to percent: 63 becomes about 24.7 and gives level 1, 64 becomes
  // about 25.1 and gives level 2 (before any round-trip step).
  const float loss = static_cast<float>(fraction_lost) * 100.0f / 255.0f;
  const int level = ActiveNackLevelFor(loss, rtt_ms);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Held until SetGain returns, so that two reports arriving together deliver their levels to the
  // observer in the order in which they were set.
  MutexLock delivery(&observer_delivery_mutex_);
  RtpSenderObserver* observer;
  std::optional<int> gain;
  {
    MutexLock lock(&observer_mutex_);
    // Noted before the early returns: a report that leaves the level alone still counts as fresh
    // for OnAudioMediaPacketStored.
    last_active_nack_report_ms_ = now_ms;
    const int current = active_retransmission_count_;
    if (current < 0 || level == current) return;
    // The hold runs from the last change made here, a rise included. After a rise at 20000 ms, a
    // better report at 30000 ms is still ignored and one at 30001 ms takes effect. The level then
    // drops straight to the reported one, for example from 3 to 0, not step by step.
    if (level < current) {
      // Down slowly: one good report after a bad spell says little.
      if (now_ms - active_nack_level_time_ms_ <= kActiveNackHoldMs) return;
      // From 0 the next rise measures the interval from the round trip of then.
      if (level == 0) packet_history_->ResetActiveNackIntervals();
    }
    active_nack_level_time_ms_ = now_ms;
    RTC_LOG(LS_INFO) << "[ACTIVE_NACK] ReSendTime Updata New Time:" << level << " loss:" << loss << " rtt:" << rtt_ms;
    gain = SetActiveRetransmissionCountLocked(level);
    // Read under the same lock as the level change, and called only after that lock is released,
    // so the observer can query ActiveNackLevel without blocking itself.
    observer = observer_;
  }
  if (gain && observer) observer->SetGain(*gain);
}

int RTPSender::ActiveNackLevel() const {
  MutexLock lock(&observer_mutex_);
  return active_retransmission_count_;
}

// Copies the level under the lock and resends after releasing it, so observer_mutex_ is not held
// while the history, the limiters and the pacer are at work. A level of -1 or 0 makes the loop run
// zero times. Before the first report the stored level applies as it is; the jump to three needs
// at least one earlier report.
void RTPSender::OnAudioMediaPacketStored(uint16_t sequence_number) {
  if (!audio_configured_ || !ZRtcGlobalConfig::Instance()->audio_active_nack) return;
  int resends;
  {
    MutexLock lock(&observer_mutex_);
    if (observer_) return;
    resends = active_retransmission_count_;
    // Without fresh reports the network may be anything: protect as much as we can.
    if (resends >= 0 && last_active_nack_report_ms_ > 0 &&
        clock_->TimeInMilliseconds() - last_active_nack_report_ms_ > kActiveNackHoldMs) {
      resends = 3;
    }
  }
  for (int i = 1; i <= resends; ++i) {
    const std::optional<uint16_t> older = packet_history_->GetPacketSeqForActiveNack(i, sequence_number);
    // When the history has no packet for this step the remaining, further steps are skipped too.
    if (!older) break;
    const int32_t result = ReSendPacket(*older);
    // Logging is thinned by sequence number: successes at multiples of 200, misses at multiples of
    // 1000. A negative result, a refusal, is not logged here.
    if (result > 0 && *older % 200 == 0) {
      RTC_LOG(LS_INFO) << "[ACTIVE_NACK] Time:" << i << " ReSendPacket:" << *older
                       << " Success Newest Packet:" << sequence_number;
    } else if (result == 0 && *older % 1000 == 0) {
      RTC_LOG(LS_INFO) << "[ACTIVE_NACK] Time:" << i << " ReSendPacket:" << *older
                       << " Failed Newest Packet:" << sequence_number << " ret:" << 0;
    }
  }
}

// An empty result means the level was already the requested one, which spares the observer a
// SetGain that changes nothing.
std::optional<int> RTPSender::SetActiveRetransmissionCountLocked(int count) {
  if (count == active_retransmission_count_) return std::nullopt;
  active_retransmission_count_ = count;
  return count;
}

// The pointer is copied under observer_mutex_ but used under the delivery lock alone; since
// SetRtpSenderObserver needs the delivery lock too, the observer cannot be replaced halfway
// through the call.
void RTPSender::OnReceivedReportBlock(int64_t rtt_ms, uint8_t fraction_lost) {
  MutexLock delivery(&observer_delivery_mutex_);
  RtpSenderObserver* observer;
  {
    MutexLock lock(&observer_mutex_);
    observer = observer_;
  }
  if (observer) observer->OnNetWorkQuality(rtt_ms, fraction_lost);
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  MutexLock lock(&send_mutex_);
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  MutexLock lock(&send_mutex_);
  return sending_media_;
}

uint32_t RTPSender::TimestampOffset() const {
  MutexLock lock(&send_mutex_);
  return timestamp_offset_;
}

void RTPSender::SetTimestampOffset(uint32_t timestamp) {
  MutexLock lock(&send_mutex_);
  timestamp_offset_ = timestamp;
}

void RTPSender::SetRid(const std::string& rid) {
  MutexLock lock(&send_mutex_);
  rid_ = rid;
  UpdateHeaderSizes();
}

void RTPSender::SetMid(const std::string& mid) {
  MutexLock lock(&send_mutex_);
  mid_ = mid;
  UpdateHeaderSizes();
}

uint16_t RTPSender::SequenceNumber() const {
  MutexLock lock(&send_mutex_);
  return sequence_number_;
}

// The history is cleared after send_mutex_ is released. ReSendPacket and GeneratePadding enter the
// history first and take send_mutex_ inside its callback, so calling it with send_mutex_ held
// would nest the two the other way round.
void RTPSender::SetSequenceNumber(uint16_t seq) {
  bool updated;
  {
    MutexLock lock(&send_mutex_);
    updated = sequence_number_ != seq;
    sequence_number_ = seq;
  }
  // Old packets with the same numbers would answer NACKs for the new ones.
  if (updated) packet_history_->Clear();
}

void RTPSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  MutexLock lock(&send_mutex_);
  csrcs_ = csrcs;
  UpdateHeaderSizes();
}

// A size out of range leaves the old limit in place. A new limit applies to packets created from
// then on, by AllocatePacket, BuildRtxPacket or GeneratePadding.
void RTPSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  if (max_packet_size < 100 || max_packet_size > IP_PACKET_SIZE) {
    RTC_LOG(LS_WARNING) << "Ignoring RTP packet size " << max_packet_size << " outside [100, " << IP_PACKET_SIZE
                        << "].";
    return;
  }
  MutexLock lock(&send_mutex_);
  max_packet_size_ = max_packet_size;
}

size_t RTPSender::MaxRtpPacketSize() const {
  MutexLock lock(&send_mutex_);
  return max_packet_size_;
}

bool RTPSender::RegisterRtpHeaderExtension(const std::string& uri, int id) {
  MutexLock lock(&send_mutex_);
  bool registered = rtp_header_extension_map_.RegisterByUri(id, uri);
  // Padding depends on this flag: without one of these three timing or numbering extensions
  // SupportsPadding reports false and GeneratePadding returns nothing. It is recomputed from the
  // map, so it is right even when the registration above failed.
  supports_bwe_extension_ = rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber) ||
                            rtp_header_extension_map_.IsRegistered(kRtpExtensionAbsoluteSendTime) ||
                            rtp_header_extension_map_.IsRegistered(kRtpExtensionTransmissionTimeOffset);
  UpdateHeaderSizes();
  return registered;
}

bool RTPSender::IsRtpHeaderExtensionRegistered(RTPExtensionType type) const {
  MutexLock lock(&send_mutex_);
  return rtp_header_extension_map_.IsRegistered(type);
}

void RTPSender::DeregisterRtpHeaderExtension(const std::string& uri) {
  MutexLock lock(&send_mutex_);
  rtp_header_extension_map_.Deregister(uri);
  // Removing the last of the three turns padding off; while another one remains, padding goes on.
  supports_bwe_extension_ = rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber) ||
                            rtp_header_extension_map_.IsRegistered(kRtpExtensionAbsoluteSendTime) ||
                            rtp_header_extension_map_.IsRegistered(kRtpExtensionTransmissionTimeOffset);
  UpdateHeaderSizes();
}

bool RTPSender::SupportsPadding() const {
  MutexLock lock(&send_mutex_);
  return sending_media_ && supports_bwe_extension_;
}

// The answer can be outdated as soon as the lock is released, which is why GeneratePadding tests
// the conditions again under its own lock.
bool RTPSender::SupportsRtxPayloadPadding() const {
  MutexLock lock(&send_mutex_);
  return sending_media_ && supports_bwe_extension_ && rtx_ssrc_ && (rtx_ & kRtxRedundantPayloads) &&
         !rtx_payload_type_map_.empty();
}

void RTPSender::SetRtxStatus(int mode) {
  MutexLock lock(&send_mutex_);
  // The RTX SSRC is fixed at construction, so a sender built without one can never leave kRtxOff.
  if (mode != kRtxOff && !rtx_ssrc_) {
    RTC_LOG(LS_WARNING) << "RTX needs an RTX SSRC in the configuration; staying off.";
    return;
  }
  rtx_ = mode;
}

// Depends on the SSRC and not on the current mode. The value therefore stays the same for the
// sender's lifetime, needs no lock, and leaves packets sized before RTX was switched on with room
// to be wrapped.
size_t RTPSender::RtxPacketOverhead() const { return rtx_ssrc_ ? kRtxHeaderSize : 0; }

int RTPSender::RtxStatus() const {
  MutexLock lock(&send_mutex_);
  return rtx_;
}

// The RTX type comes first, but the map is keyed by the media type: (97, 96) stores 96 -> 97, so
// BuildRtxPacket can look up by the type of the stored packet. The range check also makes the
// casts to int8_t lossless.
void RTPSender::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  if (payload_type < 0 || payload_type > 127 || associated_payload_type < 0 || associated_payload_type > 127) {
    RTC_LOG(LS_WARNING) << "Invalid RTX payload type mapping " << payload_type << " -> " << associated_payload_type;
    return;
  }
  MutexLock lock(&send_mutex_);
  rtx_payload_type_map_[static_cast<int8_t>(associated_payload_type)] = static_cast<int8_t>(payload_type);
}

std::unique_ptr<RtpPacketToSend> RTPSender::AllocatePacket() const {
  MutexLock lock(&send_mutex_);
  auto packet = std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, max_packet_size_);
  packet->SetSsrc(ssrc_);
  packet->SetCsrcs(csrcs_);
  // Room for the values the egress writes just before sending.
  packet->ReserveExtension<AbsoluteSendTime>();
  packet->ReserveExtension<TransmissionOffset>();
  packet->ReserveExtension<TransportSequenceNumber>();
  // Our own: the synchronised capture time is written at send time; the layer state by the video sender.
  if (reserve_ptp_time_ && !packet->ReserveExtension<PTPTimeStamp>()) {
    RTC_LOG(LS_WARNING) << "[PTPTimeStamp] ReserveExtension PTPTimeStamp type Failed for "
                        << (audio_configured_ ? "Audio" : "Video");
  }
  if (reserve_video_layer_indicator_ && !packet->ReserveExtension<VideoLayerIndicatorExtension>()) {
    RTC_LOG(LS_WARNING) << "[ERROR][VideoLayerIndication] ReserveExtension VideoLayerIndicatorExtension type Failed";
  }
  packet->set_packetized_time_ms(clock_->TimeInMilliseconds());
  if (!mid_.empty()) packet->SetExtension<RtpMid>(mid_);
  if (!rid_.empty()) packet->SetExtension<RtpStreamId>(rid_);
  return packet;
}

// Marker, timestamp and capture time must be set on the packet before this call, because they are
// remembered here for GeneratePadding, which reuses them and looks at the marker to tell whether a
// frame is complete. The counter is 16 bits wide and wraps from 65535 to 0.
bool RTPSender::AssignSequenceNumber(RtpPacketToSend* packet) {
  MutexLock lock(&send_mutex_);
  if (!sending_media_) return false;
  last_payload_type_ = static_cast<int8_t>(packet->PayloadType());
  packet->SetSequenceNumber(sequence_number_++);
  last_packet_marker_bit_ = packet->Marker();
  last_rtp_timestamp_ = packet->Timestamp();
  last_timestamp_time_ms_ = clock_->TimeInMilliseconds();
  capture_time_ms_ = packet->capture_time_ms();
  media_has_been_sent_ = true;
  return true;
}

bool RTPSender::SendToNetwork(std::unique_ptr<RtpPacketToSend> packet) {
  if (!packet) return false;
  if (!packet->packet_type()) {
    RTC_LOG(LS_WARNING) << "Refusing to send a packet without a packet type.";
    return false;
  }
  return SendOne(std::move(packet));
}

bool RTPSender::EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) {
  if (paced_sender_) {
    paced_sender_->EnqueuePackets(std::move(packets));
    return true;
  }
  bool all_sent = true;
  // SendOne stands left of && so that it runs for every packet; with the operands swapped, the
  // first failure would keep the rest from being sent.
  for (auto& packet : packets) all_sent = SendOne(std::move(packet)) && all_sent;
  return all_sent;
}

// With a pacer, true means queued, not sent. Without one the egress gets a bare pointer for the
// duration of the call, and the packet is destroyed when this method returns.
bool RTPSender::SendOne(std::unique_ptr<RtpPacketToSend> packet) {
  if (paced_sender_) {
    std::vector<std::unique_ptr<RtpPacketToSend>> packets;
    packets.push_back(std::move(packet));
    paced_sender_->EnqueuePackets(std::move(packets));
    return true;
  }
  if (!egress_) return false;
  return egress_->SendPacket(packet.get(), PacedPacketInfo());
}

void RTPSender::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers, int64_t avg_rtt) {
  // A little margin over the round trip, so a resend and its NACK repeat do not cross.
  packet_history_->SetRtt(5 + avg_rtt);
  for (uint16_t seq_no : nack_sequence_numbers) {
    const int32_t bytes_sent = ReSendPacket(seq_no);
    // Only a negative result ends the loop. Zero concerns that one packet, so the next number is
    // still tried.
    if (bytes_sent < 0) {
      // The budget is spent: the rest would be refused too.
      RTC_LOG(LS_WARNING) << "Failed resending RTP packet " << seq_no << ", discarding the rest of the NACK.";
      break;
    }
  }
}

// The limiters and the copy run inside the history's callback, so no budget is used for a packet
// the history does not offer. `refused` separates the two reasons for an empty result: a limiter
// or a failed RTX build gives -1, the history itself gives 0. A null limiter sets no limit. The
// returned size is the one stored in the history, without the two bytes RTX adds.
int32_t RTPSender::ReSendPacket(uint16_t packet_id) {
  std::optional<RtpPacketHistory::PacketState> stored = packet_history_->GetPacketState(packet_id);
  if (!stored) return 0;  // Not (or no longer) in the history.
  const int32_t packet_size = static_cast<int32_t>(stored->packet_size);
  const bool rtx = (RtxStatus() & kRtxRetransmitted) != 0;
  bool refused = false;

  std::unique_ptr<RtpPacketToSend> packet = packet_history_->GetPacketAndMarkAsPending(
      packet_id, [&](const RtpPacketToSend& stored_packet) -> std::unique_ptr<RtpPacketToSend> {
        if ((retransmission_rate_limiter_ && !retransmission_rate_limiter_->TryUseRate(packet_size)) ||
            (second_retransmission_rate_limiter_ && !second_retransmission_rate_limiter_->TryUseRate(packet_size))) {
          refused = true;
          return nullptr;
        }
        // Without RTX the copy keeps its SSRC and sequence number and goes out as a plain repeat
        // on the media stream.
        std::unique_ptr<RtpPacketToSend> retransmit_packet =
            rtx ? BuildRtxPacket(stored_packet) : std::make_unique<RtpPacketToSend>(stored_packet);
        if (!retransmit_packet) {
          refused = true;
          return nullptr;
        }
        // An RTX copy has a number of its own, so the original one travels with the packet
        // separately.
        retransmit_packet->set_retransmitted_sequence_number(stored_packet.SequenceNumber());
        return retransmit_packet;
      });
  if (!packet) return refused ? -1 : 0;
  packet->set_packet_type(RtpPacketMediaType::kRetransmission);
  SendOne(std::move(packet));
  return packet_size;
}

// Returns null when media is off, no RTX SSRC exists, the media payload type has no RTX mapping,
// or the payload plus two bytes does not fit. Takes send_mutex_ itself, so callers must not hold
// it.
std::unique_ptr<RtpPacketToSend> RTPSender::BuildRtxPacket(const RtpPacketToSend& packet) {
  std::unique_ptr<RtpPacketToSend> rtx_packet;
  {
    MutexLock lock(&send_mutex_);
    if (!sending_media_ || !rtx_ssrc_) return nullptr;
    auto kv = rtx_payload_type_map_.find(static_cast<int8_t>(packet.PayloadType()));
    if (kv == rtx_payload_type_map_.end()) return nullptr;
    rtx_packet = std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, max_packet_size_);
    // Same timestamp, marker and extensions; own SSRC, numbering and payload type (RFC 4588).
    rtx_packet->CopyHeaderFrom(packet);
    rtx_packet->SetPayloadType(kv->second);
    rtx_packet->SetSsrc(*rtx_ssrc_);
    rtx_packet->SetSequenceNumber(sequence_number_rtx_++);
    // The repair stream names the layer it repairs by its repaired-rid, not its rid (RFC 8852).
    if (!rid_.empty()) {
      rtx_packet->RemoveExtension(kRtpExtensionRtpStreamId);
      rtx_packet->SetExtension<RepairedRtpStreamId>(rid_);
    }
  }
  uint8_t* rtx_payload = rtx_packet->AllocatePayload(packet.payload_size() + kRtxHeaderSize);
  if (!rtx_payload) return nullptr;
  // The payload starts with the original number in network byte order: 0x1234 becomes the bytes 12
  // 34, followed by the media payload unchanged.
  ByteWriter<uint16_t>::WriteBigEndian(rtx_payload, packet.SequenceNumber());
  auto payload = packet.payload();
  if (!payload.empty()) memcpy(rtx_payload + kRtxHeaderSize, payload.data(), payload.size());
  rtx_packet->set_capture_time_ms(packet.capture_time_ms());
  rtx_packet->set_is_key_frame(packet.is_key_frame());
  return rtx_packet;
}

// First fills the target with old payloads over RTX, then tops up with pure padding. The result
// may exceed the target, since padding packets have one fixed size: 300 bytes with 224 per packet
// become two packets, 448 bytes. The first part must run unlocked because
// SupportsRtxPayloadPadding and BuildRtxPacket each take send_mutex_.
std::vector<std::unique_ptr<RtpPacketToSend>> RTPSender::GeneratePadding(size_t target_size_bytes,
                                                                         bool media_has_been_sent) {
  std::vector<std::unique_ptr<RtpPacketToSend>> padding_packets;
  size_t bytes_left = target_size_bytes;
  if (SupportsRtxPayloadPadding()) {
    // Old payload on RTX is padding the receiver can use.
    while (bytes_left >= kMinPayloadPaddingBytes) {
      std::unique_ptr<RtpPacketToSend> packet =
          packet_history_->GetPayloadPaddingPacket([&](const RtpPacketToSend& stored) -> std::unique_ptr<RtpPacketToSend> {
            // With 100 bytes left, payloads of up to 148 bytes are accepted, as 148 + 2 equals 100
            // + 50; a larger one would overshoot too far.
            if (stored.payload_size() + kRtxHeaderSize > bytes_left + kMinPayloadPaddingBytes) return nullptr;
            return BuildRtxPacket(stored);
          });
      if (!packet) break;
      // The size counted includes the two RTX bytes. Taking the minimum keeps the unsigned
      // remainder from wrapping when the payload is larger than what is left.
      bytes_left -= std::min(bytes_left, packet->payload_size());
      packet->set_packet_type(RtpPacketMediaType::kPadding);
      padding_packets.push_back(std::move(packet));
    }
  }

  MutexLock lock(&send_mutex_);
  if (!sending_media_ || !supports_bwe_extension_) return padding_packets;
  const bool use_rtx = (rtx_ & kRtxRedundantPayloads) && rtx_ssrc_ && !rtx_payload_type_map_.empty();
  size_t header_size = max_padding_fec_packet_header_;
  size_t padding_bytes_in_packet = std::min(kMaxPaddingLength, max_packet_size_ > header_size
                                                                   ? max_packet_size_ - header_size
                                                                   : size_t{0});
  // If the headers use up the whole packet size there is no room for padding, and the loop below
  // would never reduce bytes_left.
  if (padding_bytes_in_packet == 0) return padding_packets;
  while (bytes_left > 0) {
    auto padding_packet = std::make_unique<RtpPacketToSend>(&rtp_header_extension_map_, max_packet_size_);
    padding_packet->set_packet_type(RtpPacketMediaType::kPadding);
    padding_packet->SetMarker(false);
    padding_packet->SetTimestamp(last_rtp_timestamp_);
    padding_packet->set_capture_time_ms(capture_time_ms_);
    // A middlebox that routes by mid and rid places padding like the media it pads.
    if (!mid_.empty()) padding_packet->SetExtension<RtpMid>(mid_);
    if (use_rtx) {
      padding_packet->SetSsrc(*rtx_ssrc_);
      padding_packet->SetSequenceNumber(sequence_number_rtx_++);
      // Pure padding repeats no particular media packet, so the first mapping, the one with the
      // lowest media type, is used.
      padding_packet->SetPayloadType(rtx_payload_type_map_.begin()->second);
      if (!rid_.empty()) padding_packet->SetExtension<RepairedRtpStreamId>(rid_);
    } else {
      // Padding on the media SSRC only between frames, and only for video.
      if (audio_configured_ || !media_has_been_sent || !last_packet_marker_bit_ || last_payload_type_ < 0) break;
      padding_packet->SetSsrc(ssrc_);
      padding_packet->SetSequenceNumber(sequence_number_++);
      padding_packet->SetPayloadType(static_cast<uint8_t>(last_payload_type_));
      if (!rid_.empty()) padding_packet->SetExtension<RtpStreamId>(rid_);
    }
    padding_packet->ReserveExtension<TransportSequenceNumber>();
    padding_packet->ReserveExtension<TransmissionOffset>();
    padding_packet->ReserveExtension<AbsoluteSendTime>();
    if (!padding_packet->SetPadding(padding_bytes_in_packet)) break;
    bytes_left -= std::min(bytes_left, padding_bytes_in_packet);
    padding_packets.push_back(std::move(padding_packet));
  }
  return padding_packets;
}

size_t RTPSender::RtpHeaderLength() const {
  MutexLock lock(&send_mutex_);
  return max_media_packet_header_;
}

// Needs send_mutex_ and must follow each change to the extension map, mid, rid or CSRCs, or
// RtpHeaderLength and the padding size go stale.
void RTPSender::UpdateHeaderSizes() {
  const size_t extensions = ReservedExtensionBytes(rtp_header_extension_map_);
  size_t strings = 0;
  if (!mid_.empty() && rtp_header_extension_map_.IsRegistered(kRtpExtensionMid)) strings += 1 + mid_.size();
  if (!rid_.empty() && rtp_header_extension_map_.IsRegistered(kRtpExtensionRtpStreamId)) strings += 1 + rid_.size();
  // Padding carries the rid on the media SSRC, the repaired-rid (as long) on RTX.
  size_t padding_strings = strings;
  if (!rid_.empty() && !rtp_header_extension_map_.IsRegistered(kRtpExtensionRtpStreamId) &&
      rtp_header_extension_map_.IsRegistered(kRtpExtensionRepairedRtpStreamId)) {
    padding_strings += 1 + rid_.size();
  }
  // Four-byte extension block header, padded to whole words.
  auto block = [](size_t bytes) { return bytes == 0 ? 0 : 4 + (bytes + 3) / 4 * 4; };
  const size_t fixed = RtpPacket::kFixedHeaderSize + 4 * csrcs_.size();
  // Leaves out the CSRCs, since GeneratePadding sets none. As an example, the three fixed
  // extensions take 11 bytes and a one-character mid 2 more; 13 rounds up to 16, plus 4 for the
  // block header and 12 for the fixed header makes 32.
  max_padding_fec_packet_header_ = RtpPacket::kFixedHeaderSize + block(extensions + padding_strings);
  max_media_packet_header_ = fixed + block(extensions + strings);
}

// The marker and the last payload type are not part of the state, so a fresh sender makes no
// padding on the media SSRC until it has numbered a packet, even after a restore.
void RTPSender::SetRtpState(const RtpState& rtp_state) {
  MutexLock lock(&send_mutex_);
  sequence_number_ = rtp_state.sequence_number;
  timestamp_offset_ = rtp_state.start_timestamp;
  last_rtp_timestamp_ = rtp_state.timestamp;
  capture_time_ms_ = rtp_state.capture_time_ms;
  last_timestamp_time_ms_ = rtp_state.last_timestamp_time_ms;
  media_has_been_sent_ = rtp_state.media_has_been_sent;
}

RtpState RTPSender::GetRtpState() const {
  MutexLock lock(&send_mutex_);
  RtpState state;
  state.sequence_number = sequence_number_;
  state.start_timestamp = timestamp_offset_;
  state.timestamp = last_rtp_timestamp_;
  state.capture_time_ms = capture_time_ms_;
  state.last_timestamp_time_ms = last_timestamp_time_ms_;
  state.media_has_been_sent = media_has_been_sent_;
  return state;
}

void RTPSender::SetRtxRtpState(const RtpState& rtp_state) {
  MutexLock lock(&send_mutex_);
  sequence_number_rtx_ = rtp_state.sequence_number;
}

RtpState RTPSender::GetRtxRtpState() const {
  MutexLock lock(&send_mutex_);
  RtpState state;
  state.sequence_number = sequence_number_rtx_;
  // RTX copies carry the timestamps of the media they repeat, so both streams share one offset;
  // SetRtxRtpState accordingly takes back only the sequence number.
  state.start_timestamp = timestamp_offset_;
  return state;
}

void RTPSender::SetLastTimestampTime(int64_t capture_time_ms, uint32_t timestamp) {
  MutexLock lock(&send_mutex_);
  capture_time_ms_ = capture_time_ms;
  last_rtp_timestamp_ = timestamp;
  last_timestamp_time_ms_ = clock_->TimeInMilliseconds();
}

int64_t RTPSender::LastTimestampTimeMs() const {
  MutexLock lock(&send_mutex_);
  return last_timestamp_time_ms_;
}

}  // namespace webrtc
