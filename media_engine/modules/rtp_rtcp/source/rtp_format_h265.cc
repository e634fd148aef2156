/*
 * Cuts the H.265 NAL units of a frame into RTP payloads, and reads received payloads back into
 * header fields and NAL unit data. On the sending side the constructor plans the whole frame: it
 * fills a queue with views into the caller's memory, and NextPacket() takes them off the front and
 * copies the bytes only then. On the receiving side Parse() deals with one payload per call,
 * sending fragmentation units one way and single or aggregated units the other. It remembers
 * nothing of earlier fragments, so joining them is left to the caller. A first fragment is
 * returned from the depacketizer's own buffer, which the next Parse() clears.
 */
#include "modules/rtp_rtcp/source/rtp_format_h265.h"

#include <cstring>

#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/h265/h265_vps_parser.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// Byte 0 of the payload header: F, Type (6 bits), the high bit of LayerId.
constexpr uint8_t kFAndLayerIdHighBit = 0x81;
// The FU header is one byte: the start bit, the end bit and the six-bit type of the unit that was
// cut up. 0x93, for example, is start set, end clear, type 0x13 = 19.
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;
constexpr uint8_t kFuTypeMask = 0x3F;
// 2 + 2 = 4 bytes. An aggregation packet has to be longer than this to hold any NAL unit data.
constexpr size_t kApHeaderAndFirstLength = kH265PayloadHeaderSize + kH265LengthFieldSize;

}  // namespace

// The packet count is settled when the constructor returns. Only the views are moved in, not the
// bytes, so the frame's memory must stay in place until the last NextPacket().
RtpPacketizerH265::RtpPacketizerH265(std::vector<rtc::ArrayView<const uint8_t>> nalus, PayloadSizeLimits limits,
                                     H265PacketizationMode /*packetization_mode*/)
    : limits_(limits), input_fragments_(std::move(nalus)) {
  if (!GeneratePackets()) {
    // A frame without one of its NAL units would decode wrongly: send none of it.
    num_packets_left_ = 0;
    while (!packets_.empty()) packets_.pop();
  }
}

RtpPacketizerH265::~RtpPacketizerH265() = default;

// Counts the packets still to be fetched, not the total: it falls by one with each successful
// NextPacket().
size_t RtpPacketizerH265::NumPackets() const { return num_packets_left_; }

// Queues the packets of all NAL units in frame order and stops at the first unit that cannot be
// sent. On false the queue may already hold earlier units, which the constructor then throws away.
bool RtpPacketizerH265::GeneratePackets() {
  if (input_fragments_.empty()) return false;
  // Both modes send the same packets: single NAL units, and fragmentation units for what does not fit.
  for (size_t i = 0; i < input_fragments_.size(); ++i) {
    // The room is worked out per NAL unit. That is enough because a packet holds at most one unit:
    // a first unit sent whole is the frame's first packet, and a last unit sent whole is its last.
    // The value is signed because a reduction may exceed the maximum.
    int capacity = limits_.max_payload_len;
    if (input_fragments_.size() == 1) {
      capacity -= limits_.single_packet_reduction_len;
    } else if (i == 0) {
      capacity -= limits_.first_packet_reduction_len;
    } else if (i + 1 == input_fragments_.size()) {
      capacity -= limits_.last_packet_reduction_len;
    }
    // The sign is tested before the cast; a negative capacity turned into size_t would be huge and
    // everything would seem to fit.
    const bool fits = capacity >= 0 && input_fragments_[i].size() <= static_cast<size_t>(capacity);
    if (!(fits ? PacketizeSingleNalu(i, capacity) : PacketizeFu(i))) return false;
  }
  return true;
}

// Cuts one NAL unit into fragments. The unit's two header bytes are not sent as data; they are
// kept in each PacketUnit, from which NextFragmentPacket() builds the headers.
bool RtpPacketizerH265::PacketizeFu(size_t fragment_index) {
  const rtc::ArrayView<const uint8_t> fragment = input_fragments_[fragment_index];
  const bool first_nalu = fragment_index == 0;
  const bool last_nalu = fragment_index + 1 == input_fragments_.size();
  PayloadSizeLimits limits = limits_;
  // Every fragment carries 3 bytes of headers, so a maximum of 400 leaves 397 for data.
  limits.max_payload_len -= static_cast<int>(kH265PayloadHeaderSize + kH265FuHeaderSize);
  // The reductions of the frame's first and last packets fall on this unit's fragments only where the unit
  // opens or closes the frame.
  if (input_fragments_.size() > 1) {
    // A unit must not come back from the split as one piece: with both flags set, NextPacket()
    // would send it as a whole NAL unit without its header. Say the last unit has 850 bytes, the
    // maximum is 1000 and the last reduction 200. It does not fit in 800, yet its 848 data bytes
    // are below 997. Counting the reduction against a single piece leaves 797, so the unit is
    // split.
    limits.single_packet_reduction_len =
        last_nalu ? limits_.last_packet_reduction_len : (first_nalu ? limits_.first_packet_reduction_len : 0);
  }
  if (!first_nalu) limits.first_packet_reduction_len = 0;
  if (!last_nalu) limits.last_packet_reduction_len = 0;

  // With no data behind the header there is nothing to fragment. This also guards the subtraction
  // and the two header reads below.
  if (fragment.size() <= kH265PayloadHeaderSize) {
    RTC_LOG(LS_WARNING) << "RtpPacketizerH265: NAL unit of " << fragment.size() << " bytes cannot be fragmented";
    return false;
  }
  const int payload_left = static_cast<int>(fragment.size() - kH265PayloadHeaderSize);
  const std::vector<int> sizes = SplitAboutEqually(payload_left, limits);
  if (sizes.empty()) {
    RTC_LOG(LS_WARNING) << "RtpPacketizerH265: cannot fragment a NAL unit of " << fragment.size()
                        << " bytes within " << limits_.max_payload_len;
    return false;
  }
  // Kept as one big-endian number: 0x26 0x01 becomes 0x2601, so the type is found at bits 9 to 14.
  const uint16_t header = static_cast<uint16_t>(fragment[0] << 8 | fragment[1]);
  size_t offset = kH265PayloadHeaderSize;  // The NAL unit header travels in the payload and FU headers.
  for (size_t i = 0; i < sizes.size(); ++i) {
    PacketUnit unit;
    // The fragments are consecutive views that start right behind the NAL unit header; no bytes
    // are copied here.
    unit.source_fragment = fragment.subview(offset, static_cast<size_t>(sizes[i]));
    unit.first_fragment = i == 0;
    unit.last_fragment = i + 1 == sizes.size();
    unit.header = header;
    packets_.push(unit);
    offset += static_cast<size_t>(sizes[i]);
  }
  num_packets_left_ += sizes.size();
  return true;
}

bool RtpPacketizerH265::PacketizeSingleNalu(size_t fragment_index, int capacity) {
  const rtc::ArrayView<const uint8_t> fragment = input_fragments_[fragment_index];
  // GeneratePackets() calls this only for a unit that fits, so the test restates the precondition.
  // Signed and unsigned are compared only after the negative case is ruled out.
  if (capacity < 0 || fragment.size() > static_cast<size_t>(capacity)) {
    RTC_LOG(LS_WARNING) << "Failed to fit a fragment to packet in SingleNalu packetization mode. Payload size left "
                        << capacity << ", fragment length " << fragment.size() << ", packet capacity "
                        << limits_.max_payload_len;
    return false;
  }
  PacketUnit unit;
  unit.source_fragment = fragment;
  // Both flags together mark a whole NAL unit for NextPacket(). The header field stays 0, as the
  // data already begins with the unit's own header.
  unit.first_fragment = true;
  unit.last_fragment = true;
  packets_.push(unit);
  ++num_packets_left_;
  return true;
}

// Writes the packet at the front of the queue into `rtp_packet`. Returns false for a null packet
// or once the queue is empty, so callers can loop until false.
bool RtpPacketizerH265::NextPacket(RtpPacketToSend* rtp_packet) {
  if (!rtp_packet || packets_.empty()) return false;
  const PacketUnit& packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    const size_t bytes = packet.source_fragment.size();
    uint8_t* buffer = rtp_packet->AllocatePayload(bytes);
    if (!buffer) return false;
    memcpy(buffer, packet.source_fragment.data(), bytes);
    // `packet` refers to the queue's front element and is gone after this, so the copy has to come
    // first.
    packets_.pop();
  } else {
    NextFragmentPacket(rtp_packet);
  }
  if (rtp_packet->payload_size() == 0) return false;
  --num_packets_left_;
  // The marker goes on the frame's last packet. This works because the unit just written has
  // already left the queue.
  rtp_packet->SetMarker(packets_.empty());
  return true;
}

void RtpPacketizerH265::NextFragmentPacket(RtpPacketToSend* rtp_packet) {
  // Taken by value, because the element is popped before its fields are used.
  const PacketUnit packet = packets_.front();
  packets_.pop();
  const rtc::ArrayView<const uint8_t> fragment = packet.source_fragment;
  uint8_t* buffer = rtp_packet->AllocatePayload(kH265PayloadHeaderSize + kH265FuHeaderSize + fragment.size());
  if (!buffer) return;
  // F, LayerId and TID of the fragmented unit, type FU.
  buffer[0] = static_cast<uint8_t>(((packet.header >> 8) & kFAndLayerIdHighBit) | (H265::kFu << 1));
  // The second header byte holds the low LayerId bits and the TID and is the same in both headers.
  buffer[1] = static_cast<uint8_t>(packet.header & 0xFF);
  // For a unit with header 0x2601 the type is 19, so the first fragment gets 0x93, a middle one
  // 0x13 and the last 0x53.
  buffer[2] = static_cast<uint8_t>((packet.first_fragment ? kFuStartBit : 0) | (packet.last_fragment ? kFuEndBit : 0) |
                                   ((packet.header >> 9) & kFuTypeMask));
  memcpy(buffer + kH265PayloadHeaderSize + kH265FuHeaderSize, fragment.data(), fragment.size());
}

// ---- Depacketizer ----

RtpDepacketizerH265::~RtpDepacketizerH265() = default;

// Fills `parsed_payload` from one RTP payload. On false its header fields may be partly filled,
// and its payload pointer has not been set by this call.
bool RtpDepacketizerH265::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                size_t payload_data_length) {
  if (!parsed_payload) return false;
  modified_buffer_.Clear();
  if (!payload_data || payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  // A fresh header keeps values of an earlier packet from showing through. The H.265 part must be
  // put in here, because both helpers fetch it with std::get, which throws if it is absent.
  parsed_payload->video = RTPVideoHeader();
  parsed_payload->video.codec = kVideoCodecH265;
  parsed_payload->video.video_type_header.emplace<RTPVideoHeaderH265>();
  if (H265::ParseNaluType(payload_data[0]) == H265::kFu) {
    return ParseFuNalu(parsed_payload, payload_data, payload_data_length);
  }
  return ProcessApOrSingleNalu(parsed_payload, payload_data, payload_data_length);
}

bool RtpDepacketizerH265::ParseFuNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t length) {
  // Three bytes are enough: a fragment with headers and no data is accepted and gives an empty
  // payload, or just the rebuilt header if the start bit is set.
  if (length <= kH265PayloadHeaderSize) {
    RTC_LOG(LS_ERROR) << "FU NAL units truncated.";
    return false;
  }
  RTPVideoHeader& video = parsed_payload->video;
  auto& h265 = std::get<RTPVideoHeaderH265>(video.video_type_header);
  const uint8_t fu_header = payload_data[kH265PayloadHeaderSize];
  const uint8_t original_type = fu_header & kFuTypeMask;
  const bool first_fragment = (fu_header & kFuStartBit) != 0;
  const size_t header_bytes = kH265PayloadHeaderSize + kH265FuHeaderSize;
  if (first_fragment) {
    H265NaluInfo info;
    info.type = original_type;
    // The slice header stands at the start of the unit, so the PPS id is looked for in the first
    // fragment alone. If it cannot be read, the fragment is still passed on without an id.
    const std::optional<uint32_t> pps_id = H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(
        payload_data + header_bytes, length - header_bytes, original_type);
    if (pps_id) {
      info.pps_id = static_cast<int>(*pps_id);
    } else {
      RTC_LOG(LS_WARNING) << "Failed to parse PPS from first fragment of FU NAL unit with original type: "
                          << static_cast<int>(original_type);
    }
    h265.nalus[h265.nalus_length++] = info;
    // The fragmented unit's own header, rebuilt from the payload header and the FU type, then its data.
    modified_buffer_.SetData(payload_data + 1, length - 1);
    // Copying from byte 1 leaves two bytes in front of the data, just the room the NAL unit header
    // needs. 62 01 93 A0 is copied as 01 93 A0 and becomes 26 01 A0.
    modified_buffer_.data()[0] =
        static_cast<uint8_t>((payload_data[0] & kFAndLayerIdHighBit) | (original_type << 1));
    modified_buffer_.data()[1] = payload_data[1];
    parsed_payload->payload = modified_buffer_.data();
    parsed_payload->payload_length = modified_buffer_.size();
  } else {
    // Later fragments are plain data and point straight into the received packet.
    parsed_payload->payload = payload_data + header_bytes;
    parsed_payload->payload_length = length - header_bytes;
  }
  // The FU header repeats the type, so middle and last fragments of a key frame are marked as key
  // too.
  video.frame_type = H265::IsIdrOrCra(original_type) ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  // True at the start of each fragmented unit, even when that unit is not the first of its frame.
  video.is_first_packet_in_frame = first_fragment;
  h265.nalu_type = original_type;
  h265.packetization_type = kH265FU;
  return true;
}

// Finds the NAL units of the payload, then records type and parameter-set ids for each. All
// aggregation lengths are checked before the first unit is parsed.
bool RtpDepacketizerH265::ProcessApOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                                size_t length) {
  RTPVideoHeader& video = parsed_payload->video;
  auto& h265 = std::get<RTPVideoHeaderH265>(video.video_type_header);
  video.is_first_packet_in_frame = true;
  video.frame_type = VideoFrameType::kVideoFrameDelta;

  // Where each NAL unit starts; one more entry, two bytes past the end, closes the last one.
  std::vector<size_t> starts;
  const uint8_t payload_type = H265::ParseNaluType(payload_data[0]);
  if (payload_type == H265::kAp) {
    if (length < kApHeaderAndFirstLength + 1) {
      RTC_LOG(LS_ERROR) << "AP header truncated.";
      return false;
    }
    size_t offset = kH265PayloadHeaderSize;
    size_t remaining = length - kH265PayloadHeaderSize;
    // The loop runs only while a whole two-byte length field is left, so neither the read nor the
    // subtraction below can go out of range. One stray byte ends the loop and is refused after it.
    while (remaining > 1) {
      const size_t size = ByteReader<uint16_t>::ReadBigEndian(payload_data + offset);
      if (remaining - kH265LengthFieldSize < size) {
        RTC_LOG(LS_ERROR) << "AP packet with incorrect NALU packet lengths.";
        return false;
      }
      starts.push_back(offset + kH265LengthFieldSize);
      offset += kH265LengthFieldSize + size;
      remaining -= kH265LengthFieldSize + size;
    }
    if (remaining != 0) {
      RTC_LOG(LS_ERROR) << "AP packet with incorrect NALU packet lengths.";
      return false;
    }
    h265.packetization_type = kH265AP;
    h265.nalu_type = H265::kAp;
  } else {
    starts.push_back(0);
    h265.packetization_type = kH265SingleNalu;
    h265.nalu_type = payload_type;
  }
  // Each unit ends two bytes before the next start, where the next length field sits. An
  // aggregation packet of 12 bytes with two 3-byte units has starts 4, 9 and 14, giving 4 to 7 and
  // 9 to 12. A single unit has 0 and length + 2, giving the whole payload.
  starts.push_back(length + kH265LengthFieldSize);

  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const size_t start = starts[i];
    const size_t end = starts[i + 1] - kH265LengthFieldSize;
    // Also catches zero-length units, which pass the length walk, and a single NAL unit packet of
    // one byte.
    if (end - start < H265::kNaluHeaderSize) {
      RTC_LOG(LS_ERROR) << "AP packet too short";
      return false;
    }
    const uint8_t* body = payload_data + start + H265::kNaluHeaderSize;
    const size_t body_length = end - start - H265::kNaluHeaderSize;
    H265NaluInfo info;
    info.type = H265::ParseNaluType(payload_data[start]);
    switch (info.type) {
      case H265::kIdrWRadl:
      case H265::kIdrNLp:
      case H265::kCra:
        // Within a packet the frame type only ever changes from delta to key, so a later delta
        // slice or PPS does not undo it.
        video.frame_type = VideoFrameType::kVideoFrameKey;
        [[fallthrough]];
      case H265::kTrailN:
      case H265::kTrailR: {
        const std::optional<uint32_t> pps_id =
            H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(body, body_length, info.type);
        if (pps_id) {
          info.pps_id = static_cast<int>(*pps_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id from slice of type: " << static_cast<int>(info.type);
        }
        break;
      }
      case H265::kVps: {
        const std::optional<uint32_t> vps_id = H265VpsParser::ParseVps(body, body_length);
        if (vps_id) {
          info.vps_id = static_cast<int>(*vps_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse VPS id from VPS slice.";
        }
        break;
      }
      case H265::kSps: {
        const std::optional<H265SpsParser::SpsState> sps = H265SpsParser::ParseSps(body, body_length);
        if (sps) {
          video.width = static_cast<uint16_t>(sps->width);
          video.height = static_cast<uint16_t>(sps->height);
          info.sps_id = static_cast<int>(sps->id);
          info.vps_id = static_cast<int>(sps->vps_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse SPS and VPS id from SPS slice.";
        }
        // Set outside the check on purpose of order: an SPS marks a key frame even when its
        // contents cannot be parsed. Width and height then stay as they were.
        video.frame_type = VideoFrameType::kVideoFrameKey;
        break;
      }
      case H265::kPps: {
        uint32_t pps_id = 0, sps_id = 0;
        if (H265PpsParser::ParsePpsIds(body, body_length, &pps_id, &sps_id)) {
          info.pps_id = static_cast<int>(pps_id);
          info.sps_id = static_cast<int>(sps_id);
        } else {
          RTC_LOG(LS_WARNING) << "Failed to parse PPS id and SPS id from PPS slice.";
        }
        break;
      }
      // Packets of these types were sorted out by their first byte, so here they can only be
      // nested inside an aggregation packet.
      case H265::kAp:
      case H265::kFu:
        RTC_LOG(LS_WARNING) << "Unexpected AP or FU received.";
        return false;
      // Other types are listed without ids and leave the frame type alone.
      default:
        break;
    }
    // The limit applies to the descriptions only; units beyond it are still checked and still part
    // of the payload.
    if (h265.nalus_length < kMaxNalusPerPacket) {
      h265.nalus[h265.nalus_length++] = info;
    } else {
      RTC_LOG(LS_WARNING) << "Received packet containing more than " << kMaxNalusPerPacket
                          << " NAL units. Will not keep track sps and pps ids for all of them.";
    }
  }
  // The NAL units go on as received, aggregation header and lengths included; the tracker writes Annex B.
  parsed_payload->payload = payload_data;
  parsed_payload->payload_length = length;
  return true;
}

}  // namespace webrtc
