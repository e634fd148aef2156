/*
 * Packs the NAL units of one H.264 frame into RTP payloads and turns received payloads back into
 * Annex B data. The packetizer plans everything in its constructor: each unit is sent alone,
 * aggregated with its neighbours or fragmented, and the plan is queued as PacketUnit entries that
 * view the caller's memory. NextPacket then consumes the queue in order, writing one payload per
 * call. The depacketizer handles each payload by itself, keeping no fragment state between calls;
 * its output buffer is reused, so a result must be consumed before the next Parse.
 */
#include "modules/rtp_rtcp/source/rtp_format_h264.h"

#include <cstring>
#include <optional>

#include "common_video/h264/h264_common.h"
#include "common_video/h264/sps_parser.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// The first three masks split a NAL header byte: 0x65 has F clear, NRI bits 0x60 and type 5.
constexpr uint8_t kFBit = 0x80;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kTypeMask = 0x1F;
// The S and E bits belong to the FU header, the second byte of a fragment, where they take the
// positions that F and the upper NRI bit have in a NAL header.
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

}  // namespace

// Returns views into the payload and copies nothing. Leaving out empty units matters to the
// packetizer, which reads byte 0 of each unit as its NAL header.
std::vector<rtc::ArrayView<const uint8_t>> RtpPacketizerH264::SplitNalus(
    rtc::ArrayView<const uint8_t> payload, const RTPFragmentationHeader* fragmentation) {
  std::vector<rtc::ArrayView<const uint8_t>> nalus;
  // A fragmentation header without entries is treated like none, and the buffer is scanned for
  // start codes.
  if (fragmentation && fragmentation->Size() > 0) {
    for (size_t i = 0; i < fragmentation->Size(); ++i) {
      const size_t offset = fragmentation->Offset(i);
      const size_t length = fragmentation->Length(i);
      // The offset is tested before the subtraction, because payload.size() - offset would wrap
      // around for an offset past the end.
      if (length == 0 || offset > payload.size() || length > payload.size() - offset) continue;
      nalus.emplace_back(payload.data() + offset, length);
    }
    // There is no fallback to scanning when entries were dropped. If none survive, the list is
    // empty and the packetizer ends up with no packets.
    return nalus;
  }
  for (const H264::NaluIndex& index : H264::FindNaluIndices(payload.data(), payload.size())) {
    if (index.payload_size == 0) continue;
    nalus.emplace_back(payload.data() + index.payload_start_offset, index.payload_size);
  }
  return nalus;
}

RtpPacketizerH264::RtpPacketizerH264(std::vector<rtc::ArrayView<const uint8_t>> nalus, PayloadSizeLimits limits,
                                     H264PacketizationMode packetization_mode)
    : limits_(limits), input_fragments_(std::move(nalus)) {
  if (!GeneratePackets(packetization_mode)) {
    // Nothing half-sent: a frame that cannot be packetized whole is not packetized at all.
    num_packets_left_ = 0;
    while (!packets_.empty()) packets_.pop();
  }
}

RtpPacketizerH264::~RtpPacketizerH264() = default;

size_t RtpPacketizerH264::NumPackets() const { return num_packets_left_; }

bool RtpPacketizerH264::GeneratePackets(H264PacketizationMode mode) {
  // A frame without units counts as a failure, which leaves NumPackets at 0.
  if (input_fragments_.empty()) return false;
  // The loop has no step of its own, since PacketizeStapA may consume several units and returns
  // the index of the next one.
  for (size_t i = 0; i < input_fragments_.size();) {
    // Room for unit i if it had a packet to itself. The reduction depends on whether that packet
    // would be the frame's only, first or last one; the capacity lambda in PacketizeStapA follows
    // the same rule and the two must agree.
    int single_packet_capacity = limits_.max_payload_len;
    if (input_fragments_.size() == 1) {
      single_packet_capacity -= limits_.single_packet_reduction_len;
    } else if (i == 0) {
      single_packet_capacity -= limits_.first_packet_reduction_len;
    } else if (i + 1 == input_fragments_.size()) {
      single_packet_capacity -= limits_.last_packet_reduction_len;
    }
    const size_t length = input_fragments_[i].size();
    if (mode == H264PacketizationMode::SingleNalUnit) {
      // The sign is tested first, because a negative capacity cast to size_t would become huge and
      // let any length through.
      if (single_packet_capacity < 0 || length > static_cast<size_t>(single_packet_capacity)) {
        RTC_LOG(LS_WARNING) << "RtpPacketizerH264: NAL unit of " << length
                            << " bytes does not fit a packet of " << single_packet_capacity
                            << " in single NAL unit mode";
        return false;
      }
      if (!PacketizeSingleNalu(i)) return false;
      // In non-interleaved mode a unit too large for its packet is fragmented; one that fits goes
      // on to aggregation, which may still send it alone.
      ++i;
    } else if (single_packet_capacity < 0 || length > static_cast<size_t>(single_packet_capacity)) {
      if (!PacketizeFuA(i)) return false;
      ++i;
    } else {
      i = PacketizeStapA(i);
    }
  }
  return true;
}

// Splits one unit over two or more packets. A 3001-byte unit with a maximum of 1200 and no
// reductions has 3000 bytes behind its header; at 1198 per packet that takes three parts of 1000,
// each sent as a 1002-byte payload.
bool RtpPacketizerH264::PacketizeFuA(size_t fragment_index) {
  const rtc::ArrayView<const uint8_t> fragment = input_fragments_[fragment_index];
  PayloadSizeLimits limits = limits_;
  // Taking the two FU bytes off the maximum lets the split deal in unit data alone.
  limits.max_payload_len -= static_cast<int>(kH264FuAHeaderSize);
  const bool first_nalu = fragment_index == 0;
  const bool last_nalu = fragment_index + 1 == input_fragments_.size();
  // The frame's first (last) packet is only among this unit's fragments when the unit opens (closes) it.
  if (!first_nalu) limits.first_packet_reduction_len = 0;
  if (!last_nalu) limits.last_packet_reduction_len = 0;
  // A fragmentation unit always has at least two fragments, so the single-packet reduction never applies;
  // make the split believe one packet cannot hold it.
  limits.single_packet_reduction_len = limits.max_payload_len;

  // The NAL header byte is not sent as data, and each of the two or more fragments needs at least
  // one byte, so a unit shorter than three bytes cannot be fragmented.
  const int payload_left = static_cast<int>(fragment.size()) - 1;
  if (payload_left < 2) return false;
  std::vector<int> sizes = SplitAboutEqually(payload_left, limits);
  // With the one-packet answer ruled out, fewer than two sizes means the split returned an empty
  // list.
  if (sizes.size() < 2) {
    RTC_LOG(LS_WARNING) << "RtpPacketizerH264: cannot fragment a NAL unit of " << fragment.size()
                        << " bytes within " << limits_.max_payload_len;
    return false;
  }
  size_t offset = 1;  // The NAL header travels in the FU indicator and header.
  for (size_t i = 0; i < sizes.size(); ++i) {
    PacketUnit unit;
    unit.source_fragment = fragment.subview(offset, static_cast<size_t>(sizes[i]));
    unit.first_fragment = i == 0;
    unit.last_fragment = i + 1 == sizes.size();
    unit.aggregated = false;
    // Each fragment keeps the original header, because NextFragmentPacket rebuilds both FU bytes
    // from it.
    unit.header = fragment[0];
    packets_.push(unit);
    offset += static_cast<size_t>(sizes[i]);
  }
  num_packets_left_ += sizes.size();
  return true;
}

// Gathers as many consecutive units as fit from fragment_index on and returns the index of the
// first unit not taken. With 1200 bytes of room, units of 20 and 8 bytes add up to 1 + 2 + 20 + 2
// + 8 = 33; a following 1500-byte unit ends the aggregate and is left to the caller's next round.
size_t RtpPacketizerH264::PacketizeStapA(size_t fragment_index) {
  const size_t count = input_fragments_.size();
  // Room in a packet that carries the units first..last of the frame.
  auto capacity = [&](size_t first, size_t last) {
    int cap = limits_.max_payload_len;
    if (first == 0 && last + 1 == count) {
      cap -= limits_.single_packet_reduction_len;
    } else if (first == 0) {
      cap -= limits_.first_packet_reduction_len;
    } else if (last + 1 == count) {
      cap -= limits_.last_packet_reduction_len;
    }
    return cap;
  };
  // The caller made sure the first unit fits a packet on its own.
  size_t last = fragment_index;
  size_t aggregate_size = kH264StapAHeaderSize + kH264LengthFieldSize + input_fragments_[fragment_index].size();
  while (last + 1 < count) {
    const size_t next_size = aggregate_size + kH264LengthFieldSize + input_fragments_[last + 1].size();
    // The room is worked out anew for each candidate, since taking in the frame's final unit can
    // bring the last or the single-packet reduction into play.
    const int cap = capacity(fragment_index, last + 1);
    if (cap < 0 || next_size > static_cast<size_t>(cap)) break;
    aggregate_size = next_size;
    ++last;
  }
  // A unit without partners goes out plain. This is needed as well as shorter: a 1199-byte unit
  // fits a 1200-byte packet, but with the three bytes of aggregation overhead it would take 1202.
  if (last == fragment_index) {
    PacketizeSingleNalu(fragment_index);
    return fragment_index + 1;
  }
  for (size_t i = fragment_index; i <= last; ++i) {
    PacketUnit unit;
    unit.source_fragment = input_fragments_[i];
    // These flags mark where the aggregate starts and ends in the queue; NextAggregatePacket
    // collects entries until it meets last_fragment.
    unit.first_fragment = i == fragment_index;
    unit.last_fragment = i == last;
    unit.aggregated = true;
    unit.header = input_fragments_[i][0];
    packets_.push(unit);
  }
  // The whole aggregate is one packet although it occupies several queue entries, so
  // num_packets_left_ and the queue's size differ.
  ++num_packets_left_;
  return last + 1;
}

// Both flags set on one entry is how NextPacket recognizes a unit that travels unchanged, its own
// NAL header serving as the payload header.
bool RtpPacketizerH264::PacketizeSingleNalu(size_t fragment_index) {
  PacketUnit unit;
  unit.source_fragment = input_fragments_[fragment_index];
  unit.first_fragment = true;
  unit.last_fragment = true;
  unit.aggregated = false;
  unit.header = unit.source_fragment[0];
  packets_.push(unit);
  ++num_packets_left_;
  return true;
}

bool RtpPacketizerH264::NextPacket(RtpPacketToSend* rtp_packet) {
  if (!rtp_packet || packets_.empty()) return false;
  // Taken by value, as the entry is popped before the function is done.
  PacketUnit packet = packets_.front();
  // Only single units carry both flags: an aggregate spans at least two entries, and so does a
  // fragmented unit.
  if (packet.first_fragment && packet.last_fragment) {
    // A single NAL unit packet.
    const size_t bytes = packet.source_fragment.size();
    uint8_t* buffer = rtp_packet->AllocatePayload(bytes);
    if (!buffer) return false;
    memcpy(buffer, packet.source_fragment.data(), bytes);
    packets_.pop();
  } else if (packet.aggregated) {
    NextAggregatePacket(rtp_packet);
  } else {
    NextFragmentPacket(rtp_packet);
  }
  // The two helpers return nothing, so the payload size tells whether anything was written.
  if (rtp_packet->payload_size() == 0) return false;
  --num_packets_left_;
  // The queue is empty only once the frame's last entry has been popped, so the marker has to be
  // set after the pop.
  rtp_packet->SetMarker(packets_.empty());
  return true;
}

void RtpPacketizerH264::NextAggregatePacket(RtpPacketToSend* rtp_packet) {
  // Size first, then write: the packet's payload is allocated once.
  std::vector<PacketUnit> units;
  // Stops at the aggregate's own end, so that units of the following packet stay queued.
  while (!packets_.empty()) {
    units.push_back(packets_.front());
    packets_.pop();
    if (units.back().last_fragment) break;
  }
  size_t size = kH264StapAHeaderSize;
  uint8_t f_nri = 0;
  for (const PacketUnit& unit : units) {
    size += kH264LengthFieldSize + unit.source_fragment.size();
    // The aggregate's F bit is set when any unit has it; its NRI is the highest of them.
    f_nri |= unit.header & kFBit;
    // NRI values are compared in place, without shifting, and the F bit gathered so far is kept.
    // Headers 0x41 and 0x67 have NRI bits 0x40 and 0x60, so the aggregate gets 0x60.
    if ((unit.header & kNriMask) > (f_nri & kNriMask)) f_nri = (f_nri & kFBit) | (unit.header & kNriMask);
  }
  uint8_t* buffer = rtp_packet->AllocatePayload(size);
  if (!buffer) return;
  buffer[0] = f_nri | H264::NaluType::kStapA;
  size_t index = kH264StapAHeaderSize;
  for (const PacketUnit& unit : units) {
    // The length is 16 bits in network byte order; it counts the unit's header byte but not the
    // length field itself.
    ByteWriter<uint16_t>::WriteBigEndian(&buffer[index], static_cast<uint16_t>(unit.source_fragment.size()));
    index += kH264LengthFieldSize;
    memcpy(&buffer[index], unit.source_fragment.data(), unit.source_fragment.size());
    index += unit.source_fragment.size();
  }
}

void RtpPacketizerH264::NextFragmentPacket(RtpPacketToSend* rtp_packet) {
  PacketUnit packet = packets_.front();
  packets_.pop();
  // The indicator keeps F and NRI of the original header and replaces its type with FU-A, while
  // the real type moves to the FU header. A unit with header 0x65 gives indicator 0x7C, and FU
  // headers 0x85 for the first fragment, 0x05 for middle ones and 0x45 for the last.
  const uint8_t fu_indicator = (packet.header & (kFBit | kNriMask)) | H264::NaluType::kFuA;
  uint8_t fu_header = 0;
  if (packet.first_fragment) fu_header |= kSBit;
  if (packet.last_fragment) fu_header |= kEBit;
  fu_header |= packet.header & kTypeMask;
  const rtc::ArrayView<const uint8_t> fragment = packet.source_fragment;
  uint8_t* buffer = rtp_packet->AllocatePayload(kH264FuAHeaderSize + fragment.size());
  if (!buffer) return;
  buffer[0] = fu_indicator;
  buffer[1] = fu_header;
  memcpy(buffer + kH264FuAHeaderSize, fragment.data(), fragment.size());
}

// ---- Depacketizer ----

RtpDepacketizerH264::~RtpDepacketizerH264() = default;

// Resets the output and the buffer, then branches on the type in the first byte. Whatever an
// earlier call returned may point into modified_buffer_, so it is no longer valid once this runs.
bool RtpDepacketizerH264::Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                size_t payload_data_length) {
  if (!parsed_payload) return false;
  if (!payload_data || payload_data_length == 0) {
    RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: empty payload";
    return false;
  }
  modified_buffer_.Clear();
  parsed_payload->video = RTPVideoHeader();
  parsed_payload->video.codec = kVideoCodecH264;
  // Both helpers fetch this alternative with std::get, which throws if the variant holds another
  // one, so it has to be put in place first.
  parsed_payload->video.video_type_header.emplace<RTPVideoHeaderH264>();
  const uint8_t nal_type = payload_data[0] & kTypeMask;
  if (nal_type == H264::NaluType::kFuA) {
    return ParseFuaNalu(parsed_payload, payload_data, payload_data_length);
  }
  return ProcessStapAOrSingleNalu(parsed_payload, payload_data, payload_data_length);
}

// Lists the units as offset and length pairs first, then copies them behind start codes. A plain
// packet is treated as a list of one, so both kinds share the second half.
bool RtpDepacketizerH264::ProcessStapAOrSingleNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                                   size_t length) {
  RTPVideoHeader& video = parsed_payload->video;
  auto& h264 = std::get<RTPVideoHeaderH264>(video.video_type_header);
  // Delta is the starting assumption; a single IDR unit anywhere in the packet turns it into a key
  // frame below.
  video.frame_type = VideoFrameType::kVideoFrameDelta;
  video.is_first_packet_in_frame = true;

  std::vector<std::pair<size_t, size_t>> nalus;  // Offset and length in the payload.
  const uint8_t first_type = payload_data[0] & kTypeMask;
  if (first_type == H264::NaluType::kStapA) {
    size_t offset = kH264StapAHeaderSize;
    // Each round reads a length and steps over the unit. For a 33-byte payload holding units of 20
    // and 8 bytes the offset goes 1, 3, 23, 25, 33, and the list becomes (3, 20) and (25, 8).
    while (offset < length) {
      if (length - offset < kH264LengthFieldSize) {
        RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: STAP-A length field truncated";
        return false;
      }
      const size_t size = ByteReader<uint16_t>::ReadBigEndian(payload_data + offset);
      offset += kH264LengthFieldSize;
      // Compared with the bytes that remain, so that a length reaching past the payload is refused
      // before anything is read there. A zero length is refused too, as the unit's header byte is
      // read later.
      if (size == 0 || size > length - offset) {
        RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: STAP-A unit of " << size << " bytes does not fit";
        return false;
      }
      nalus.emplace_back(offset, size);
      offset += size;
    }
    // Reached when the payload is nothing but the aggregate's header byte.
    if (nalus.empty()) {
      RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: STAP-A without units";
      return false;
    }
    h264.packetization_type = kH264StapA;
    h264.nalu_type = payload_data[nalus[0].first] & kTypeMask;
  } else {
    // 0 is unspecified; 25-27 and 29 (STAP-B, MTAP, FU-B) belong to the interleaved mode; 30 and 31 are unused.
    if (first_type == 0 || first_type > 23) {
      RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: unsupported NAL unit type " << static_cast<int>(first_type);
      return false;
    }
    // The payload's first byte is the unit's own header, so the unit starts at offset 0 and is
    // copied whole.
    nalus.emplace_back(0, length);
    h264.packetization_type = kH264SingleNalu;
    h264.nalu_type = first_type;
  }

  // Reserves the full output up front: units of 20 and 8 bytes need 24 + 12 = 36 bytes with their
  // start codes.
  size_t total = 0;
  for (const auto& nalu : nalus) total += sizeof(kStartCode) + nalu.second;
  modified_buffer_.EnsureCapacity(total);
  for (const auto& nalu : nalus) {
    const uint8_t type = payload_data[nalu.first] & kTypeMask;
    // Units inside an aggregate have not had their type checked yet. One bad type rejects the
    // whole packet, including units already copied.
    if (type == H264::NaluType::kStapA || type == H264::NaluType::kFuA || type == 0 || type > 23) {
      RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: unexpected NAL unit type " << static_cast<int>(type)
                          << " inside STAP-A";
      return false;
    }
    if (type == H264::NaluType::kIdr) video.frame_type = VideoFrameType::kVideoFrameKey;
    if (type == H264::NaluType::kSps) {
      // The picture size: a decoder that must be opened at the stream's size learns it here.
      if (std::optional<SpsParser::SpsState> sps =
              SpsParser::ParseSps(payload_data + nalu.first + 1, nalu.second - 1)) {
        video.width = static_cast<uint16_t>(sps->width);
        video.height = static_cast<uint16_t>(sps->height);
      } else {
        RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: SPS could not be parsed";
      }
    }
    // The array has a fixed size, so units beyond kMaxNalusPerPacket are not listed, but their
    // data is still appended below.
    if (h264.nalus_length < kMaxNalusPerPacket) {
      NaluInfo info;
      info.type = type;
      h264.nalus[h264.nalus_length++] = info;
    }
    modified_buffer_.AppendData(kStartCode, sizeof(kStartCode));
    modified_buffer_.AppendData(payload_data + nalu.first, nalu.second);
  }
  // The pointer is taken only after the last append, when the buffer's contents are final.
  parsed_payload->payload = modified_buffer_.data();
  parsed_payload->payload_length = modified_buffer_.size();
  return true;
}

// Handles one fragment without looking at its neighbours; joining them in sequence order is left
// to the caller. Only the first fragment produces a start code and a NAL header, so the joined
// pieces form a single unit.
bool RtpDepacketizerH264::ParseFuaNalu(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                                       size_t length) {
  // Both FU bytes are read below. A payload of exactly two bytes passes and contributes no
  // fragment data.
  if (length < kH264FuAHeaderSize) {
    RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: FU-A truncated";
    return false;
  }
  RTPVideoHeader& video = parsed_payload->video;
  auto& h264 = std::get<RTPVideoHeaderH264>(video.video_type_header);
  const uint8_t fnri = payload_data[0] & (kFBit | kNriMask);
  const uint8_t original_type = payload_data[1] & kTypeMask;
  const bool first_fragment = (payload_data[1] & kSBit) != 0;
  // The FU header must name a plain unit type, so an aggregate or another fragmentation unit
  // cannot be nested in fragments.
  if (original_type == 0 || original_type > 23) {
    RTC_LOG(LS_WARNING) << "RtpDepacketizerH264: FU-A of NAL unit type " << static_cast<int>(original_type);
    return false;
  }
  if (first_fragment) {
    // The fragmented unit's header, rebuilt from the FU indicator and header, behind a start code.
    modified_buffer_.EnsureCapacity(sizeof(kStartCode) + 1 + length - kH264FuAHeaderSize);
    modified_buffer_.AppendData(kStartCode, sizeof(kStartCode));
    // Reverses what NextFragmentPacket did: indicator 0x7C gives 0x60, FU header 0x85 gives type
    // 5, and together they restore 0x65.
    const uint8_t header = fnri | original_type;
    modified_buffer_.AppendData(&header, 1);
    modified_buffer_.AppendData(payload_data + kH264FuAHeaderSize, length - kH264FuAHeaderSize);
    parsed_payload->payload = modified_buffer_.data();
    parsed_payload->payload_length = modified_buffer_.size();
    // Recorded for the first fragment only, so a unit spread over several packets is listed once.
    NaluInfo info;
    info.type = original_type;
    h264.nalus[h264.nalus_length++] = info;
  } else {
    // Later fragments are not copied. The result points into the received payload, which therefore
    // has to stay alive as long as the result is used.
    parsed_payload->payload = payload_data + kH264FuAHeaderSize;
    parsed_payload->payload_length = length - kH264FuAHeaderSize;
  }
  // The FU header repeats the unit type in each fragment, so a middle or last fragment of an IDR
  // unit is marked as key frame data too.
  video.frame_type =
      original_type == H264::NaluType::kIdr ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  video.is_first_packet_in_frame = first_fragment;
  h264.packetization_type = kH264FuA;
  h264.nalu_type = original_type;
  return true;
}

}  // namespace webrtc
