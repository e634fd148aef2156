/*
 * Turns one encoded frame into a batch of RTP packets and hands the whole batch to the RTP sender
 * in one call. SendVideo fills a template packet, copies it for each part of the payload, numbers
 * the packets, then lets ProtectFrameLocked append repair packets behind the media before the
 * batch is enqueued. An early return therefore leaves nothing of the frame enqueued. stats_mutex_
 * covers the retransmission setting, the rotation state and the video rate, while send_mutex_
 * covers FEC parameters, FEC senders' frame input and FEC rates. SendVideo takes the two locks one
 * after the other and never nests them, and no lock is held while enqueuing.
 */
#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rqfec_sender.h"
#include "modules/rtp_rtcp/source/rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kVideoBitrateWindowMs = 1000;
}  // namespace

// All three rate counters use the same one-second window. They are fed with byte counts, and
// kBpsScale turns these into bits per second.
RTPSenderVideo::RTPSenderVideo(const Config& config)
    : clock_(config.clock),
      rtp_sender_(config.rtp_sender),
      video_bitrate_(kVideoBitrateWindowMs, RateStatistics::kBpsScale),
      rsfec_sender_(config.rsfec_sender),
      rqfec_sender_(config.rqfec_sender),
      enable_video_rqfec_(config.enable_video_rqfec),
      fec_bitrate_(kVideoBitrateWindowMs, RateStatistics::kBpsScale),
      fec_header_bitrate_(kVideoBitrateWindowMs, RateStatistics::kBpsScale) {}

// Both parameter sets are replaced under one lock, so a frame is protected with a matching pair.
// Only a changed fec_rate is logged, but the other fields are stored on every call.
void RTPSenderVideo::SetFecParameters(const FecProtectionParams& delta_params, const FecProtectionParams& key_params) {
  MutexLock lock(&send_mutex_);
  if (delta_params.fec_rate != delta_fec_params_.fec_rate || key_params.fec_rate != key_fec_params_.fec_rate) {
    RTC_LOG(LS_INFO) << "[FEC] Fec Stream " << (rsfec_sender_ ? rsfec_sender_->ssrc() : 0)
                     << " Set FecParameter  KeyFrame:" << key_params.fec_rate
                     << " DeltaFrame:" << delta_params.fec_rate;
  }
  delta_fec_params_ = delta_params;
  key_fec_params_ = key_params;
}

uint32_t RTPSenderVideo::FecOverheadRate() const {
  MutexLock lock(&send_mutex_);
  // The rate is evaluated at the current time, so it falls once FEC packets stop. While the window
  // has no rate to give, the result is 0.
  return static_cast<uint32_t>(fec_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

uint32_t RTPSenderVideo::FecHeaderOverheadRate() const {
  MutexLock lock(&send_mutex_);
  return static_cast<uint32_t>(fec_header_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

// If both senders exist, the RS-FEC figure is returned whatever enable_video_rqfec_ says. Without
// a sender, FEC adds nothing.
size_t RTPSenderVideo::FecPacketOverhead() const {
  if (rsfec_sender_) return rsfec_sender_->MaxPacketOverhead();
  if (rqfec_sender_) return rqfec_sender_->MaxPacketOverhead();
  return 0;
}

// The caller must hold send_mutex_. The packets must already have their sequence numbers, and they
// stay in the vector, with the repair packets added after them. At most one sender's output is
// used per frame: RQ-FEC when it yields packets, otherwise RS-FEC if that sender exists.
void RTPSenderVideo::ProtectFrameLocked(std::vector<std::unique_ptr<RtpPacketToSend>>* packets, bool key_frame) {
  std::vector<std::unique_ptr<RtpPacketToSend>> fec;
  bool to_rsfec = rsfec_sender_ != nullptr;
  if (enable_video_rqfec_ && rqfec_sender_) {
    // A false result is only logged. What decides on the fallback is whether GetFecPackets()
    // returns anything, so a successful add without repair packets leads to RS-FEC as well.
    if (!rqfec_sender_->AddRtpPackets(*packets, key_fec_params_, delta_fec_params_, key_frame)) {
      RTC_LOG(LS_VERBOSE) << "[rqfec] AddRtpPackets failed.";
    }
    fec = rqfec_sender_->GetFecPackets();
    // RQ-FEC made no repair for the frame: RS-FEC protects it, so the switch does not take all FEC away.
    to_rsfec = to_rsfec && fec.empty();
    if (to_rsfec && !rqfec_fallback_logged_) {
      // The flag is not cleared again, so the warning appears once per sender object and not for
      // every frame.
      rqfec_fallback_logged_ = true;
      RTC_LOG(LS_WARNING) << "[rqfec] no RQ repair packets: frames are protected by RS-FEC";
    }
  }
  if (to_rsfec) {
    rsfec_sender_->AddRtpPackets(*packets, key_fec_params_, delta_fec_params_, key_frame);
    fec = rsfec_sender_->GetFecPackets();
  }
  const int64_t now = clock_->TimeInMilliseconds();
  for (std::unique_ptr<RtpPacketToSend>& packet : fec) {
    // Only media packets follow the retransmission setting; a lost repair packet is not worth
    // resending.
    packet->set_allow_retransmission(false);
    fec_bitrate_.Update(static_cast<int64_t>(packet->size()), now);
    if (rsfec_sender_) fec_header_bitrate_.Update(static_cast<int64_t>(rsfec_sender_->FecHeaderSize(*packet)), now);
    packets->push_back(std::move(packet));
  }
}

RTPSenderVideo::~RTPSenderVideo() = default;

void RTPSenderVideo::SetRetransmissionSetting(int32_t retransmission_settings) {
  MutexLock lock(&stats_mutex_);
  retransmission_settings_ = retransmission_settings;
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
  MutexLock lock(&stats_mutex_);
  return static_cast<uint32_t>(video_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0));
}

bool RTPSenderVideo::SendVideo(int payload_type, std::optional<VideoCodecType> codec_type,
                               uint32_t rtp_timestamp, int64_t capture_time_ms,
                               rtc::ArrayView<const uint8_t> payload, RTPVideoHeader video_header,
                               std::optional<int64_t> /*expected_retransmission_time_ms*/,
                               const VideoLayerIndication* layer_indication) {
  if (!rtp_sender_ || payload.empty() || video_header.frame_type == VideoFrameType::kEmptyFrame) return false;
  // The RTP payload type has 7 bits, and the byte's top bit is the marker. The check also keeps
  // the cast to uint8_t below from changing the value.
  if (payload_type < 0 || payload_type > 127) return false;
  if (!rtp_sender_->SendingMedia()) return false;

  const bool key_frame = video_header.frame_type == VideoFrameType::kVideoFrameKey;
  bool allow_retransmission;
  bool set_rotation;
  {
    MutexLock lock(&stats_mutex_);
    // This packetizer has no layer information: every frame counts as base layer.
    allow_retransmission = (retransmission_settings_ & kRetransmitBaseLayer) != 0;
    // Orientation goes with key frames and whenever it changes (receivers joining late need it).
    set_rotation = key_frame || !rotation_sent_ || video_header.rotation != last_rotation_;
    // Updated in the same locked block that compares it, so each call is measured against the
    // rotation of the call before it.
    last_rotation_ = video_header.rotation;
    rotation_sent_ = true;
  }

  // The template for every packet of the frame. Whatever is set on it before the copies are made
  // is carried by all of them, so fields common to the frame belong here.
  std::unique_ptr<RtpPacketToSend> base = rtp_sender_->AllocatePacket();
  base->SetPayloadType(static_cast<uint8_t>(payload_type));
  base->SetTimestamp(rtp_timestamp);
  base->set_capture_time_ms(capture_time_ms);
  // The RQ-FEC sender writes the group into this slot later; where fec-info is not negotiated it stays away.
  if (enable_video_rqfec_ && rqfec_sender_) base->SetExtension<RtpFecExtension>(RtpFecInfo());
  if (layer_indication) {
    RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] Layer: " << layer_indication->ToString();
    // Only where the slot was reserved (the switch is on and the extension negotiated).
    if (base->HasExtension<VideoLayerIndicatorExtension>() &&
        !base->SetExtension<VideoLayerIndicatorExtension>(*layer_indication)) {
      const int64_t now = clock_->TimeInMilliseconds();
      // Limits the warning to one every 10 seconds. The initial -1 means none was logged yet,
      // which lets the first failure through at any clock value.
      if (now - last_layer_indication_error_ms_ >= 10000 || last_layer_indication_error_ms_ < 0) {
        last_layer_indication_error_ms_ = now;
        RTC_LOG(LS_WARNING) << "[VideoLayerIndication] SetExtension VideoLayerIndicatorExtension Failed";
      }
    }
  }
  // The last packet carries the orientation (3GPP TS 26.114: on the last packet of the frame).
  auto last = std::make_unique<RtpPacketToSend>(*base);
  // Only the copy gets this extension, so the last packet can have less payload room than the
  // others. The sizes below are taken after this step for that reason.
  if (set_rotation) {
    last->SetExtension<VideoOrientation>(VideoOrientation::CvoByteFromDegrees(video_header.rotation));
  }
  // A retransmission over RTX carries the same payload plus its own overhead. Keeping that room
  // free now lets the packet still fit when it is resent.
  const size_t rtx_room = rtp_sender_->RtxPacketOverhead();
  // The comparison comes before the subtraction because size_t would wrap to a huge value if the
  // overhead exceeded the room.
  auto room = [rtx_room](const RtpPacketToSend& packet) {
    return packet.MaxPayloadSize() > rtx_room ? packet.MaxPayloadSize() - rtx_room : 0;
  };
  const size_t max_payload = std::min(room(*base), room(*last));
  if (max_payload == 0) {
    RTC_LOG(LS_WARNING) << "No room for video payload in a packet of " << base->capacity() << " bytes.";
    return false;
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  // Common last step for both packetizing paths. Sequence numbers are assigned in call order, so
  // it must be called in payload order. Media properties are set before the packet moves into the
  // batch, and a false result makes SendVideo give up the frame.
  auto finish = [&](std::unique_ptr<RtpPacketToSend> packet, bool first) {
    packet->set_packet_type(RtpPacketMediaType::kVideo);
    packet->set_allow_retransmission(allow_retransmission);
    packet->set_is_key_frame(key_frame);
    packet->set_first_packet_of_frame(first);
    if (!rtp_sender_->AssignSequenceNumber(packet.get())) return false;
    packets.push_back(std::move(packet));
    return true;
  };

  // The codec's own packetizer when there is one (H.264 NAL units, VP8 descriptor).
  std::unique_ptr<RtpPacketizer> packetizer;
  if (codec_type && *codec_type != kVideoCodecGeneric) {
    RtpPacketizer::PayloadSizeLimits limits;
    // The packetizer gets the room of an ordinary packet and, separately, how much less the last
    // one has. With room for 1200 bytes in base and 1192 in last, the limits are 1200 and a
    // reduction of 8. A frame that fits in one packet uses last too, hence the same reduction. The
    // difference cannot go below zero, as max_payload is the smaller of the two rooms.
    limits.max_payload_len = static_cast<int>(room(*base));
    limits.last_packet_reduction_len = static_cast<int>(room(*base) - max_payload);
    limits.single_packet_reduction_len = limits.last_packet_reduction_len;
    video_header.codec = *codec_type;
    packetizer = RtpPacketizer::Create(*codec_type, payload, limits, video_header, nullptr);
  }
  if (packetizer) {
    const size_t num_packets = packetizer->NumPackets();
    if (num_packets == 0) {
      RTC_LOG(LS_WARNING) << "Video frame of " << payload.size() << " bytes could not be packetized.";
      return false;
    }
    for (size_t i = 0; i < num_packets; ++i) {
      const bool is_last = i + 1 == num_packets;
      // The prepared last packet is moved, not copied, and is null afterwards. This works because
      // only the final iteration takes it.
      auto packet = is_last ? std::move(last) : std::make_unique<RtpPacketToSend>(*base);
      if (!packetizer->NextPacket(packet.get())) return false;
      if (!finish(std::move(packet), i == 0)) return false;
    }
  } else {
    // Equal-sized parts, so no packet is much smaller than the others.
    const size_t num_packets = (payload.size() + max_payload - 1) / max_payload;
    // Both divisions round up. For 2500 bytes and max_payload 1200 there are 3 packets and
    // part_size is 834, giving 834, 834 and 832 bytes. part_size never exceeds max_payload, so
    // every part also fits the last packet, and offset stays below the payload size until the
    // final part is copied.
    const size_t part_size = (payload.size() + num_packets - 1) / num_packets;
    size_t offset = 0;
    for (size_t i = 0; i < num_packets; ++i) {
      const bool is_last = i + 1 == num_packets;
      auto packet = is_last ? std::move(last) : std::make_unique<RtpPacketToSend>(*base);
      const size_t size = std::min(part_size, payload.size() - offset);
      uint8_t* dst = packet->AllocatePayload(size);
      if (!dst) return false;
      memcpy(dst, payload.data() + offset, size);
      offset += size;
      packet->SetMarker(is_last);
      if (!finish(std::move(packet), i == 0)) return false;
    }
  }
  {
    MutexLock lock(&stats_mutex_);
    // Counts the encoded bytes of the frame once, without RTP headers or repair packets; the
    // latter go into fec_bitrate_.
    video_bitrate_.Update(static_cast<int64_t>(payload.size()), clock_->TimeInMilliseconds());
  }
  if (rsfec_sender_ || rqfec_sender_) {
    MutexLock lock(&send_mutex_);
    ProtectFrameLocked(&packets, key_frame);
  }
  return rtp_sender_->EnqueuePackets(std::move(packets));
}

}  // namespace webrtc
