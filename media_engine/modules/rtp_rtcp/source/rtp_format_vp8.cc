/*
 * Cuts a VP8 frame into RTP payloads and reads such payloads back. The packetizer's constructor
 * builds one descriptor and plans all packet sizes; NextPacket then puts that descriptor and the
 * next stretch of the frame into each packet. The frame is only viewed, so its buffer must stay
 * alive until the last packet is taken. A failed constructor leaves no sizes, which shows as zero
 * packets. The depacketizer keeps no state: Parse lets ParseDescriptor read the fields, then hands
 * out a pointer behind them.
 */
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <cstring>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Required byte.
constexpr uint8_t kXBit = 0x80;
constexpr uint8_t kNBit = 0x20;
constexpr uint8_t kVp8StartBit = 0x10;
constexpr uint8_t kPidMask = 0x07;
// Extension byte.
constexpr uint8_t kIBit = 0x80;
constexpr uint8_t kLBit = 0x40;
constexpr uint8_t kTBit = 0x20;
constexpr uint8_t kKBit = 0x10;
// Picture id: M bit marks the 15-bit form.
constexpr uint8_t kMBit = 0x80;
// T/K byte.
constexpr uint8_t kYBit = 0x20;

// A key frame's first partition starts with a 3-byte frame tag, the start code and the dimensions.
constexpr size_t kKeyFrameHeaderSize = 10;

}  // namespace

// A valid descriptor has at least one byte, so an empty result can only mean a refused field.
// Picture id 0x1234, TL0PICIDX 17, temporal index 2 with sync and key index 5 give 90 F0 92 34 11
// A5 when `start` is set.
std::vector<uint8_t> RtpPacketizerVp8::BuildHeader(const RTPVideoHeaderVP8& hdr_info, bool start) {
  std::vector<uint8_t> header;
  if (hdr_info.pictureId != kNoPictureId && hdr_info.pictureId < 0) return {};  // int16: at most 15 bits.
  if (hdr_info.temporalIdx != kNoTemporalIdx && hdr_info.temporalIdx > 3) return {};
  if (hdr_info.keyIdx != kNoKeyIdx && (hdr_info.keyIdx < 0 || hdr_info.keyIdx > 31)) return {};
  if (hdr_info.tl0PicIdx != kNoTl0PicIdx && (hdr_info.tl0PicIdx < 0 || hdr_info.tl0PicIdx > 0xFF)) return {};

  const bool has_picture_id = hdr_info.pictureId != kNoPictureId;
  const bool has_tl0 = hdr_info.tl0PicIdx != kNoTl0PicIdx;
  const bool has_tid = hdr_info.temporalIdx != kNoTemporalIdx;
  const bool has_key_idx = hdr_info.keyIdx != kNoKeyIdx;
  const bool extended = has_picture_id || has_tl0 || has_tid || has_key_idx;

  uint8_t required = 0;
  if (extended) required |= kXBit;
  if (hdr_info.nonReference) required |= kNBit;
  if (start) required |= kVp8StartBit;
  // Partition index 0: the whole frame goes as one partition sequence.
  header.push_back(required);
  if (!extended) return header;

  uint8_t x = 0;
  if (has_picture_id) x |= kIBit;
  if (has_tl0) x |= kLBit;
  if (has_tid) x |= kTBit;
  if (has_key_idx) x |= kKBit;
  header.push_back(x);
  if (has_picture_id) {
    // Always the 15-bit form: it is what receivers expect from a sender that wraps at 0x7FFF.
    header.push_back(kMBit | static_cast<uint8_t>((hdr_info.pictureId >> 8) & 0x7F));
    header.push_back(static_cast<uint8_t>(hdr_info.pictureId & 0xFF));
  }
  if (has_tl0) header.push_back(static_cast<uint8_t>(hdr_info.tl0PicIdx));
  if (has_tid || has_key_idx) {
    uint8_t tk = 0;
    if (has_tid) {
      // The range check above keeps the index within the top two bits.
      tk |= static_cast<uint8_t>(hdr_info.temporalIdx << 6);
      if (hdr_info.layerSync) tk |= kYBit;
    }
    if (has_key_idx) tk |= static_cast<uint8_t>(hdr_info.keyIdx & 0x1F);
    header.push_back(tk);
  }
  return header;
}

RtpPacketizerVp8::RtpPacketizerVp8(rtc::ArrayView<const uint8_t> payload, PayloadSizeLimits limits,
                                   const RTPVideoHeaderVP8& hdr_info)
    : hdr_info_(hdr_info), remaining_payload_(payload) {
  header_ = BuildHeader(hdr_info, /*start=*/true);
  if (header_.empty()) {
    RTC_LOG(LS_WARNING) << "RtpPacketizerVp8: payload descriptor fields out of range";
    return;
  }
  // Every packet repeats the descriptor, so its size comes off the limit before the split: 1200
  // with a 6-byte descriptor leaves 1194 for data.
  limits.max_payload_len -= static_cast<int>(header_.size());
  payload_sizes_ = SplitAboutEqually(static_cast<int>(payload.size()), limits);
  if (payload_sizes_.empty()) {
    RTC_LOG(LS_WARNING) << "RtpPacketizerVp8: a frame of " << payload.size() << " bytes does not fit the limits";
  }
}

RtpPacketizerVp8::~RtpPacketizerVp8() = default;

size_t RtpPacketizerVp8::NumPackets() const { return payload_sizes_.size() - current_packet_; }

bool RtpPacketizerVp8::NextPacket(RtpPacketToSend* packet) {
  if (!packet || current_packet_ >= payload_sizes_.size()) return false;
  const size_t packet_payload_len = static_cast<size_t>(payload_sizes_[current_packet_]);
  uint8_t* buffer = packet->AllocatePayload(header_.size() + packet_payload_len);
  // Nothing has been advanced yet, so after a failed allocation the same packet can be asked for
  // again.
  if (!buffer) return false;
  memcpy(buffer, header_.data(), header_.size());
  // Clears S in the packet's copy only; the stored descriptor stays as it is.
  if (current_packet_ > 0) buffer[0] &= static_cast<uint8_t>(~kVp8StartBit);
  memcpy(buffer + header_.size(), remaining_payload_.data(), packet_payload_len);
  remaining_payload_ = remaining_payload_.subview(packet_payload_len);
  ++current_packet_;
  // Compared after the increment, so it is true just for the last packet.
  packet->SetMarker(current_packet_ == payload_sizes_.size());
  return true;
}

// ---- Depacketizer ----

RtpDepacketizerVp8::~RtpDepacketizerVp8() = default;

// Checks the length before each optional byte. On a 0 result `vp8` may already hold some of the
// fields.
size_t RtpDepacketizerVp8::ParseDescriptor(const uint8_t* data, size_t length, RTPVideoHeaderVP8* vp8) {
  if (!data || length == 0) return 0;
  vp8->InitRTPVideoHeaderVP8();
  size_t offset = 0;
  const uint8_t required = data[offset++];
  vp8->nonReference = (required & kNBit) != 0;
  vp8->beginningOfPartition = (required & kVp8StartBit) != 0;
  vp8->partitionId = required & kPidMask;
  if (!(required & kXBit)) return offset;

  if (offset >= length) return 0;
  const uint8_t x = data[offset++];
  if (x & kIBit) {
    if (offset >= length) return 0;
    int picture_id = data[offset] & 0x7F;
    if (data[offset] & kMBit) {
      if (offset + 1 >= length) return 0;
      // Bytes 0x92 0x34 give 0x12 << 8 | 0x34 = 0x1234.
      picture_id = (picture_id << 8) | data[offset + 1];
      offset += 2;
    } else {
      offset += 1;
    }
    vp8->pictureId = static_cast<int16_t>(picture_id);
  }
  if (x & kLBit) {
    if (offset >= length) return 0;
    vp8->tl0PicIdx = data[offset++];
  }
  // T and K share one byte, present if either is set; only the flagged part is taken from it.
  if (x & (kTBit | kKBit)) {
    if (offset >= length) return 0;
    const uint8_t tk = data[offset++];
    if (x & kTBit) {
      vp8->temporalIdx = static_cast<uint8_t>(tk >> 6);
      vp8->layerSync = (tk & kYBit) != 0;
    }
    if (x & kKBit) vp8->keyIdx = tk & 0x1F;
  }
  return offset;
}

bool RtpDepacketizerVp8::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                               size_t payload_data_length) {
  if (!parsed_payload) return false;
  parsed_payload->video = RTPVideoHeader();
  RTPVideoHeader& video = parsed_payload->video;
  auto& vp8 = video.video_type_header.emplace<RTPVideoHeaderVP8>();
  const size_t descriptor_size = ParseDescriptor(payload_data, payload_data_length, &vp8);
  if (descriptor_size == 0) {
    RTC_LOG(LS_WARNING) << "RtpDepacketizerVp8: malformed payload descriptor";
    return false;
  }
  // Also makes sure that there is a first data byte to read the P bit from.
  if (descriptor_size >= payload_data_length) {
    // The frame data may not be empty.
    RTC_LOG(LS_WARNING) << "RtpDepacketizerVp8: payload without frame data";
    return false;
  }
  const uint8_t* vp8_payload = payload_data + descriptor_size;
  const size_t vp8_length = payload_data_length - descriptor_size;

  video.codec = kVideoCodecVP8;
  video.is_first_packet_in_frame = vp8.beginningOfPartition && vp8.partitionId == 0;
  // Stays so for packets after the frame's start, even within a key frame, as they carry no frame
  // tag.
  video.frame_type = VideoFrameType::kVideoFrameDelta;
  if (video.is_first_packet_in_frame) {
    // P bit of the frame tag: 0 for a key frame.
    if ((vp8_payload[0] & 0x01) == 0) {
      video.frame_type = VideoFrameType::kVideoFrameKey;
      // The length is tested first because the bytes up to index 9 are read below.
      if (vp8_length < kKeyFrameHeaderSize || vp8_payload[3] != 0x9d || vp8_payload[4] != 0x01 ||
          vp8_payload[5] != 0x2a) {
        RTC_LOG(LS_WARNING) << "RtpDepacketizerVp8: key frame without a valid start code";
        return false;
      }
      // The low 14 bits are the size and the top two a scaling hint: 0x40 0x01 gives 0x0140 = 320.
      video.width = static_cast<uint16_t>((vp8_payload[6] | (vp8_payload[7] << 8)) & 0x3FFF);
      video.height = static_cast<uint16_t>((vp8_payload[8] | (vp8_payload[9] << 8)) & 0x3FFF);
    }
  }
  // Points into the caller's buffer, and is set only on success.
  parsed_payload->payload = vp8_payload;
  parsed_payload->payload_length = vp8_length;
  return true;
}

}  // namespace webrtc
