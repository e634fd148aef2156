/*
 * Builds and parses transport-wide feedback, which tells for a run of sequence numbers which
 * packets arrived and how far apart. Building starts with SetBase; AddReceivedPacket then takes
 * packets in sequence order and marks the gaps as not received. AddDeltaSize gathers these symbols
 * in last_chunk_ and moves finished chunks to encoded_chunks_, while Create writes header, chunks,
 * deltas and padding. Parse expands the chunks and feeds the symbols through the same
 * AddDeltaSize, so a parsed message can be written again. Throughout, size_bytes_ leaves out the
 * pending last_chunk_, and its users add those two bytes themselves.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

// Chunk layouts (draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1):
//  run length:     0 | S S | run length (13 bits)
//  status vector:  1 | 0 | 14 one-bit symbols (0 not received, 1 received, small delta)
//                  1 | 1 | 7 two-bit symbols
constexpr size_t kMaxRunLength = 0x1FFF;
// A vector chunk has 16 bits, two of them taken by the tags; the other 14 hold 14 one-bit or 7
// two-bit symbols.
constexpr size_t kOneBitCapacity = 14;
constexpr size_t kTwoBitCapacity = 7;
// Fits in two bits but names no delta size, so Parse refuses it in run-length and two-bit chunks
// alike.
constexpr uint8_t kReservedSymbol = 3;

// Rounds towards minus infinity, where C++ division rounds towards zero: for -1 and 4 the quotient
// is 0 with remainder -1, so the result becomes -1. Negative times and deltas depend on this.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

}  // namespace

constexpr uint8_t TransportFeedback::kFeedbackMessageType;
constexpr int TransportFeedback::kDeltaScaleFactor;
constexpr int64_t TransportFeedback::kBaseScaleFactor;
constexpr int64_t TransportFeedback::kTimeWrapPeriodUs;
constexpr size_t TransportFeedback::kMaxReportedPackets;
constexpr size_t TransportFeedback::kChunkSizeBytes;
constexpr size_t TransportFeedback::kTransportFeedbackHeaderSizeBytes;

//    Message format
//     0                   1                   2                   3
//     0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//    |V=2|P|  FMT=15 |    PT=205     |           length              |
//    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  0 |                     SSRC of packet sender                     |
//  4 |                      SSRC of media source                     |
//  8 |      base sequence number     |      packet status count      |
// 12 |                 reference time                | fb pkt. count |
// 16 |          packet chunk         |         packet chunk          |
//    .                                                               .
//    |         packet chunk          |  recv delta   |  recv delta   |
//    .                                                               .
//    |           recv delta          |  recv delta   | zero padding  |

bool TransportFeedback::LastChunk::CanAdd(DeltaSize size) const {
  // Below seven symbols any mix still fits a two-bit vector.
  if (sizes.size() < kTwoBitCapacity)
    return true;
  // Equal symbols can go on as a run up to the 13-bit limit of 8191.
  if (all_same && size == sizes[0] && sizes.size() < kMaxRunLength)
    return true;
  // Past seven, a mix fits only the one-bit vector, which cannot express a large delta. Seven
  // small symbols followed by a large one therefore end the chunk.
  if (sizes.size() < kOneBitCapacity && !has_large && size != kLarge)
    return true;
  return false;
}

// Expects CanAdd to have agreed. Comparing with the first symbol is enough to know that all are
// equal.
void TransportFeedback::LastChunk::Add(DeltaSize size) {
  if (!sizes.empty())
    all_same = all_same && size == sizes[0];
  has_large = has_large || size == kLarge;
  sizes.push_back(size);
}

void TransportFeedback::LastChunk::Clear() {
  sizes.clear();
  all_same = true;
  has_large = false;
}

// Encodes the pending symbols without removing them, so the const methods Create and IsConsistent
// can call it. Relies on CanAdd having kept the buffer to a mix that one chunk can hold.
uint16_t TransportFeedback::LastChunk::EncodeLast() const {
  RTC_DCHECK(!sizes.empty());
  // Ten missing packets become the run 0x000A.
  if (all_same && sizes.size() > kTwoBitCapacity)
    return static_cast<uint16_t>((sizes[0] << 13) | sizes.size());
  if (sizes.size() <= kTwoBitCapacity && (has_large || !all_same || sizes.size() < kTwoBitCapacity)) {
    // Two-bit vector; unused trailing slots read as "not received" and are ignored by the count.
    uint16_t chunk = 0xC000;
    // The first symbol goes into the highest slot, bits 13 and 12. Small then large gives 0xC000 +
    // 0x1000 + 0x0800 = 0xD800.
    for (size_t i = 0; i < sizes.size(); ++i)
      chunk |= sizes[i] << (2 * (kTwoBitCapacity - 1 - i));
    return chunk;
  }
  // Reached with exactly seven equal symbols that are not large; seven small ones give 0x2007.
  if (all_same)
    return static_cast<uint16_t>((sizes[0] << 13) | sizes.size());
  // One-bit vector: no large deltas in here.
  uint16_t chunk = 0x8000;
  for (size_t i = 0; i < sizes.size(); ++i)
    chunk |= sizes[i] << (kOneBitCapacity - 1 - i);
  return chunk;
}

// Called once CanAdd has refused the next symbol, so at least seven symbols are waiting. Removes
// those that fit one chunk and reports their number.
uint16_t TransportFeedback::LastChunk::Emit(size_t* consumed) {
  RTC_DCHECK(!sizes.empty());
  if (all_same || (sizes.size() == kOneBitCapacity && !has_large)) {
    // The whole buffer fits one run or one full one-bit vector.
    uint16_t chunk = EncodeLast();
    *consumed = sizes.size();
    Clear();
    return chunk;
  }
  // Mixed symbols with a large delta: the first seven go out as a two-bit vector.
  uint16_t chunk = 0xC000;
  // The buffer itself may hold no large delta: with ten mixed symbols waiting and a large one
  // next, seven leave here and the three that stay can be joined by it.
  for (size_t i = 0; i < kTwoBitCapacity; ++i)
    chunk |= sizes[i] << (2 * (kTwoBitCapacity - 1 - i));
  // Copied out first because Clear empties the buffer.
  std::vector<DeltaSize> rest(sizes.begin() + kTwoBitCapacity, sizes.end());
  *consumed = kTwoBitCapacity;
  Clear();
  // Adding them again recomputes all_same and has_large for the remaining symbols alone.
  for (DeltaSize size : rest)
    Add(size);
  return chunk;
}

TransportFeedback::TransportFeedback()
    : base_seq_no_(0),
      num_seq_no_(0),
      base_time_ticks_(0),
      feedback_seq_(0),
      last_timestamp_us_(0),
      size_bytes_(kTransportFeedbackHeaderSizeBytes) {}

TransportFeedback::TransportFeedback(const TransportFeedback&) = default;
TransportFeedback::TransportFeedback(TransportFeedback&& other) = default;
TransportFeedback& TransportFeedback::operator=(const TransportFeedback&) = default;
TransportFeedback& TransportFeedback::operator=(TransportFeedback&&) = default;
TransportFeedback::~TransportFeedback() = default;

// Forgets the described packets but keeps the base sequence number, base time, feedback number and
// SSRCs.
void TransportFeedback::Clear() {
  num_seq_no_ = 0;
  last_timestamp_us_ = GetBaseTimeUs();
  received_packets_.clear();
  encoded_chunks_.clear();
  last_chunk_.Clear();
  size_bytes_ = kTransportFeedbackHeaderSizeBytes;
}

// Must come before the first packet is added, since sequence numbers and deltas are counted from
// here.
void TransportFeedback::SetBase(uint16_t base_sequence, int64_t ref_timestamp_us) {
  RTC_DCHECK_EQ(num_seq_no_, 0);
  base_seq_no_ = base_sequence;
  // The wire carries the reference time modulo 2^24 units of 64 ms; deltas are counted from the
  // unwrapped time rounded down to those units.
  const int64_t units = FloorDiv(ref_timestamp_us, kBaseScaleFactor);
  // The remainder of a negative number is negative in C++, so 2^24 is added before the second
  // modulo: -1 becomes 16777215.
  base_time_ticks_ = static_cast<int32_t>(((units % (int64_t{1} << 24)) + (int64_t{1} << 24)) % (int64_t{1} << 24));
  Clear();
  // Has to follow Clear, which sets this to the wrapped base time. With units of 64 ms, a
  // reference of 130 ms gives 2 units, and the first delta is counted from 128 ms.
  last_timestamp_us_ = units * kBaseScaleFactor;
}

// Gives the time as the wire carries it, wrapped to 2^24 units, not the full time passed to
// SetBase.
int64_t TransportFeedback::GetBaseTimeUs() const {
  return static_cast<int64_t>(base_time_ticks_) * kBaseScaleFactor;
}

// Distance from an earlier base time to this one, corrected by at most one wrap. With a period of
// 2^24 units, going from unit 16777215 to unit 1 gives 2 units forward instead of a huge step
// back.
int64_t TransportFeedback::GetBaseDeltaUs(int64_t prev_timestamp_us) const {
  int64_t delta = GetBaseTimeUs() - prev_timestamp_us;
  // Pick the wrap that gives the smallest jump.
  if (llabs(delta - kTimeWrapPeriodUs) < llabs(delta))
    delta -= kTimeWrapPeriodUs;
  else if (llabs(delta + kTimeWrapPeriodUs) < llabs(delta))
    delta += kTimeWrapPeriodUs;
  return delta;
}

bool TransportFeedback::AddDeltaSize(DeltaSize delta_size) {
  if (num_seq_no_ == kMaxReportedPackets)
    return false;
  if (!last_chunk_.CanAdd(delta_size)) {
    // One Emit leaves at most six symbols, and those accept any further symbol, so a single pass
    // is enough.
    while (!last_chunk_.CanAdd(delta_size)) {
      size_t consumed = 0;
      encoded_chunks_.push_back(last_chunk_.Emit(&consumed));
      size_bytes_ += kChunkSizeBytes;
    }
  }
  last_chunk_.Add(delta_size);
  ++num_seq_no_;
  return true;
}

// All refusals come before the first change, so after false the message is as it was and can still
// be sent.
bool TransportFeedback::AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us) {
  // Sequence numbers after the last one described (or the base, for the first) are the missing ones.
  const uint16_t next_seq_no = static_cast<uint16_t>(base_seq_no_ + num_seq_no_);
  // The 16-bit subtraction survives the wrap: with 65535 expected and 1 arriving, 2 packets are
  // missing, 65535 and 0. Repeating the last packet gives 0xFFFF, which the half-range test below
  // treats as going backwards.
  const uint16_t missing = static_cast<uint16_t>(sequence_number - next_seq_no);
  if (num_seq_no_ > 0 && missing >= 0x8000) {
    RTC_LOG(LS_WARNING) << "Transport feedback packet " << sequence_number << " is not after "
                        << static_cast<uint16_t>(next_seq_no - 1);
    return false;
  }
  if (num_seq_no_ == 0 && missing >= 0x8000) {
    RTC_LOG(LS_WARNING) << "Transport feedback packet " << sequence_number << " is before the base "
                        << base_seq_no_;
    return false;
  }
  // Counts the gap and the packet itself, so the AddDeltaSize calls below have room and their
  // results need no check.
  if (static_cast<size_t>(num_seq_no_) + missing + 1 > kMaxReportedPackets) {
    RTC_LOG(LS_WARNING) << "Transport feedback full";
    return false;
  }

  // Round to the nearest tick; the next delta starts from the rounded time so errors do not add up.
  const int64_t delta_full = timestamp_us - last_timestamp_us_;
  // Adding half a tick before flooring rounds to the nearest. With 250 us ticks, 374 us gives 1,
  // 375 us gives 2 and -126 us gives -1.
  const int64_t delta64 = FloorDiv(delta_full + kDeltaScaleFactor / 2, kDeltaScaleFactor);
  if (delta64 < INT16_MIN || delta64 > INT16_MAX) {
    RTC_LOG(LS_WARNING) << "Transport feedback delta " << delta_full << " us does not fit 16 bits";
    return false;
  }
  const int16_t delta = static_cast<int16_t>(delta64);
  // One unsigned byte covers 0 to 255 ticks. A larger step, or a negative one from a packet that
  // arrived before its predecessor, takes two signed bytes.
  const DeltaSize delta_size = (delta >= 0 && delta <= 0xff) ? kSmall : kLarge;

  for (uint16_t i = 0; i < missing; ++i)
    AddDeltaSize(kNotReceived);
  AddDeltaSize(delta_size);
  received_packets_.emplace_back(sequence_number, delta);
  // Advances by the rounded delta, not to timestamp_us. With 250 us ticks, 374 us moves it by 250
  // and the other 124 us count towards the next delta.
  last_timestamp_us_ += delta * kDeltaScaleFactor;
  size_bytes_ += delta_size;  // One or two bytes.
  return true;
}

// Works on a local object and takes it over only on success; a failure clears this one instead.
// Type and format are merely asserted, so the caller has to check them, as ParseFrom does.
bool TransportFeedback::Parse(const CommonHeader& packet) {
  RTC_DCHECK_EQ(packet.type(), kPacketType);
  RTC_DCHECK_EQ(packet.fmt(), kFeedbackMessageType);
  TransportFeedback parsed;
  if (packet.payload_size_bytes() < kTransportFeedbackHeaderSizeBytes - kHeaderLength) {
    RTC_LOG(LS_WARNING) << "Buffer too small (" << packet.payload_size_bytes()
                        << " bytes) to fit a FeedbackPacket. Minimum size = "
                        << kTransportFeedbackHeaderSizeBytes - kHeaderLength;
    Clear();
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const size_t end_index = packet.payload_size_bytes();
  parsed.ParseCommonFeedback(payload);
  parsed.base_seq_no_ = ByteReader<uint16_t>::ReadBigEndian(&payload[8]);
  const uint16_t status_count = ByteReader<uint16_t>::ReadBigEndian(&payload[10]);
  parsed.base_time_ticks_ = static_cast<int32_t>(ByteReader<uint32_t, 3>::ReadBigEndian(&payload[12]));
  parsed.feedback_seq_ = payload[15];
  parsed.last_timestamp_us_ = parsed.GetBaseTimeUs();
  if (status_count == 0) {
    RTC_LOG(LS_WARNING) << "Empty feedback messages not allowed.";
    Clear();
    return false;
  }

  // The deltas start only after the last chunk, and where that is follows from expanding all
  // symbols first.
  std::vector<uint8_t> symbols;
  symbols.reserve(status_count);
  size_t index = 16;
  while (symbols.size() < status_count) {
    if (index + kChunkSizeBytes > end_index) {
      RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
      Clear();
      return false;
    }
    const uint16_t chunk = ByteReader<uint16_t>::ReadBigEndian(&payload[index]);
    index += kChunkSizeBytes;
    // The last chunk may have more slots than packets remain. With 3 left, a run of 100 adds 3
    // symbols and a two-bit vector is read for three slots.
    const size_t left = status_count - symbols.size();
    if ((chunk & 0x8000) == 0) {
      const uint8_t symbol = (chunk >> 13) & 0x03;
      const size_t run = chunk & 0x1FFF;
      if (symbol == kReservedSymbol || run == 0) {
        RTC_LOG(LS_WARNING) << "Invalid run-length chunk " << chunk;
        Clear();
        return false;
      }
      symbols.insert(symbols.end(), std::min(run, left), symbol);
    } else if ((chunk & 0x4000) == 0) {
      for (size_t i = 0; i < kOneBitCapacity && i < left; ++i)
        symbols.push_back((chunk >> (kOneBitCapacity - 1 - i)) & 0x01);
    } else {
      for (size_t i = 0; i < kTwoBitCapacity && i < left; ++i) {
        const uint8_t symbol = (chunk >> (2 * (kTwoBitCapacity - 1 - i))) & 0x03;
        // Slots beyond the status count are not looked at, so a reserved value there does not fail
        // the packet.
        if (symbol == kReservedSymbol) {
          RTC_LOG(LS_WARNING) << "Reserved status symbol in chunk " << chunk;
          Clear();
          return false;
        }
        symbols.push_back(symbol);
      }
    }
  }

  uint16_t seq_no = parsed.base_seq_no_;
  for (uint8_t symbol : symbols) {
    const DeltaSize delta_size = static_cast<DeltaSize>(symbol);
    if (delta_size != kNotReceived) {
      // The enum value doubles as the number of bytes the delta takes, 1 or 2.
      if (index + delta_size > end_index) {
        RTC_LOG(LS_WARNING) << "Buffer overflow while parsing packet.";
        Clear();
        return false;
      }
      // The single byte is unsigned, 0 to 255, while the two-byte form is signed.
      int16_t delta = delta_size == kSmall ? payload[index] : ByteReader<int16_t>::ReadBigEndian(&payload[index]);
      index += delta_size;
      parsed.received_packets_.emplace_back(seq_no, delta);
      parsed.last_timestamp_us_ += delta * kDeltaScaleFactor;
      // A sender may spend two bytes on a delta that fits one; we describe it as we would write it, or the
      // rebuilt packet would be shorter than its chunks and length claim.
      const DeltaSize written = delta >= 0 && delta <= 0xFF ? kSmall : kLarge;
      // Only the delta bytes are added here; AddDeltaSize accounts for each chunk it completes.
      parsed.size_bytes_ += written;
      parsed.AddDeltaSize(written);
      ++seq_no;
      continue;
    }
    parsed.AddDeltaSize(delta_size);
    ++seq_no;
  }

  *this = std::move(parsed);
  return true;
}

// Returns null unless the header parses, type and format match, and the body parses.
std::unique_ptr<TransportFeedback> TransportFeedback::ParseFrom(const uint8_t* buffer, size_t length) {
  CommonHeader header;
  if (!header.Parse(buffer, length))
    return nullptr;
  if (header.type() != kPacketType || header.fmt() != kFeedbackMessageType)
    return nullptr;
  auto parsed = std::make_unique<TransportFeedback>();
  if (!parsed->Parse(header))
    return nullptr;
  return parsed;
}

bool TransportFeedback::IsConsistent() const {
  // Decode our own chunks and check them against the packet list and the byte count.
  std::vector<uint16_t> chunks = encoded_chunks_;
  if (!last_chunk_.sizes.empty())
    chunks.push_back(last_chunk_.EncodeLast());
  std::vector<uint8_t> symbols;
  for (uint16_t chunk : chunks) {
    // Stops at the tracked count, because the unused slots of a partly filled vector would
    // otherwise read as extra missing packets.
    const size_t left = num_seq_no_ > symbols.size() ? num_seq_no_ - symbols.size() : 0;
    if ((chunk & 0x8000) == 0) {
      symbols.insert(symbols.end(), std::min<size_t>(chunk & 0x1FFF, left), (chunk >> 13) & 0x03);
    } else if ((chunk & 0x4000) == 0) {
      for (size_t i = 0; i < kOneBitCapacity && i < left; ++i)
        symbols.push_back((chunk >> (kOneBitCapacity - 1 - i)) & 0x01);
    } else {
      for (size_t i = 0; i < kTwoBitCapacity && i < left; ++i)
        symbols.push_back((chunk >> (2 * (kTwoBitCapacity - 1 - i))) & 0x03);
    }
  }
  if (symbols.size() != num_seq_no_) {
    RTC_LOG(LS_ERROR) << "Chunks describe " << symbols.size() << " packets, expected " << num_seq_no_;
    return false;
  }
  size_t packet_size = kTransportFeedbackHeaderSizeBytes + kChunkSizeBytes * chunks.size();
  auto packet_it = received_packets_.begin();
  uint16_t seq_no = base_seq_no_;
  int64_t timestamp_us = GetBaseTimeUs();
  for (uint8_t symbol : symbols) {
    if (symbol != kNotReceived) {
      // Symbols and listed packets advance together: every received symbol must meet the next
      // listed packet, with the sequence number its position implies.
      if (packet_it == received_packets_.end() || packet_it->sequence_number() != seq_no) {
        RTC_LOG(LS_ERROR) << "Packet " << seq_no << " is marked received but not listed";
        return false;
      }
      const int16_t delta = packet_it->delta_ticks();
      // Create picks the width of a delta from its value alone, so a differing symbol would make a
      // reader misplace all later deltas.
      const uint8_t expected = (delta >= 0 && delta <= 0xff) ? kSmall : kLarge;
      if (symbol != expected) {
        RTC_LOG(LS_ERROR) << "Packet " << seq_no << " has delta size " << static_cast<int>(symbol)
                          << ", expected " << static_cast<int>(expected);
        return false;
      }
      packet_size += symbol;
      timestamp_us += delta * kDeltaScaleFactor;
      ++packet_it;
    }
    ++seq_no;
  }
  if (packet_it != received_packets_.end()) {
    RTC_LOG(LS_ERROR) << "Listed packet " << packet_it->sequence_number() << " is not in the chunks";
    return false;
  }
  // For one packet with a small delta, size_bytes_ is 20 + 1 and the pending chunk adds 2, which
  // equals the 23 counted from the chunks.
  if (packet_size != size_bytes_ + (last_chunk_.sizes.empty() ? 0 : kChunkSizeBytes)) {
    RTC_LOG(LS_ERROR) << "Size " << packet_size << " does not match the tracked size";
    return false;
  }
  (void)timestamp_us;
  return true;
}

size_t TransportFeedback::BlockLength() const {
  // Header, chunks, deltas and padding to a 32-bit boundary.
  size_t size = size_bytes_ + (last_chunk_.sizes.empty() ? 0 : kChunkSizeBytes);
  // Rounds up to whole words, so 23 bytes become 24.
  return (size + 3) & ~size_t{3};
}

size_t TransportFeedback::PaddingLength() const {
  return BlockLength() - size_bytes_ - (last_chunk_.sizes.empty() ? 0 : kChunkSizeBytes);
}

bool TransportFeedback::Create(uint8_t* packet, size_t* index, size_t max_length,
                               PacketReadyCallback callback) const {
  // Parse refuses a status count of zero, so such a message is not written either.
  if (num_seq_no_ == 0)
    return false;
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  const size_t position_end = *index + BlockLength();
  const size_t padding_length = PaddingLength();
  // The header's padding bit tells the reader to take the last byte as the number of padding
  // bytes.
  const bool has_padding = padding_length > 0;
  CreateHeader(kFeedbackMessageType, kPacketType, BlockLength(), has_padding, packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;

  ByteWriter<uint16_t>::WriteBigEndian(&packet[*index], base_seq_no_);
  *index += 2;
  ByteWriter<uint16_t>::WriteBigEndian(&packet[*index], num_seq_no_);
  *index += 2;
  ByteWriter<uint32_t, 3>::WriteBigEndian(&packet[*index], static_cast<uint32_t>(base_time_ticks_));
  *index += 3;
  packet[(*index)++] = feedback_seq_;

  for (uint16_t chunk : encoded_chunks_) {
    ByteWriter<uint16_t>::WriteBigEndian(&packet[*index], chunk);
    *index += 2;
  }
  if (!last_chunk_.sizes.empty()) {
    ByteWriter<uint16_t>::WriteBigEndian(&packet[*index], last_chunk_.EncodeLast());
    *index += 2;
  }
  for (const ReceivedPacket& received_packet : received_packets_) {
    int16_t delta = received_packet.delta_ticks();
    // Has to choose the width by the same limits as AddReceivedPacket and Parse, whose symbols
    // already stand in the chunks above.
    if (delta >= 0 && delta <= 0xFF) {
      packet[(*index)++] = static_cast<uint8_t>(delta);
    } else {
      ByteWriter<int16_t>::WriteBigEndian(&packet[*index], delta);
      *index += 2;
    }
  }
  if (padding_length > 0) {
    // Three bytes of padding are written as 0, 0, 3, and a single one is just 1, since the count
    // includes itself.
    for (size_t i = 0; i < padding_length - 1; ++i)
      packet[(*index)++] = 0;
    packet[(*index)++] = static_cast<uint8_t>(padding_length);
  }
  RTC_DCHECK_EQ(*index, position_end);
  (void)position_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
