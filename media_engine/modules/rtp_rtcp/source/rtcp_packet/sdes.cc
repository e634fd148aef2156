#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

constexpr uint8_t kTerminatorTag = 0;
constexpr uint8_t kCnameTag = 1;

// A chunk: SSRC, one CNAME item (type, length, text), then 1 to 4 zero bytes ending the item list on a
// 32-bit boundary.
size_t ChunkSize(const Sdes::Chunk& chunk) {
  size_t chunk_payload_size = 4 + 2 + chunk.cname.size() + 1;
  return (chunk_payload_size + 3) & ~size_t{3};
}

}  // namespace

constexpr uint8_t Sdes::kPacketType;
constexpr size_t Sdes::kMaxNumberOfChunks;

// Source Description (SDES) (RFC 3550).
//         0                   1                   2                   3
//         0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//        +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// header |V=2|P|    SC   |  PT=SDES=202  |             length            |
//        +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// chunk  |                          SSRC/CSRC_1                          |
//   1    +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//        |                           SDES items                          |
//        |                              ...                              |
//        +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// chunk  |                          SSRC/CSRC_2                          |
// Item:  | type (1 byte) | length (1 byte) | text (length bytes)  ...

Sdes::Sdes() : block_length_(RtcpPacket::kHeaderLength) {}

Sdes::~Sdes() {}

bool Sdes::Parse(const CommonHeader& packet) {
  const size_t number_of_chunks = packet.count();
  std::vector<Chunk> chunks;
  size_t block_length = kHeaderLength;

  if (packet.payload_size_bytes() % 4 != 0) {
    RTC_LOG(LS_WARNING) << "Invalid payload size " << packet.payload_size_bytes()
                        << " bytes for a valid Sdes packet. Size should be multiple of 4 bytes";
    return false;
  }
  const uint8_t* const payload_end = packet.payload() + packet.payload_size_bytes();
  const uint8_t* looking_at = packet.payload();
  for (size_t i = 0; i < number_of_chunks; ++i) {
    // Each chunk has at least the SSRC and one terminating word.
    if (payload_end - looking_at < 8) {
      RTC_LOG(LS_WARNING) << "Not enough space left for chunk #" << (i + 1);
      return false;
    }
    const uint8_t* const chunk_start = looking_at;
    Chunk chunk;
    chunk.ssrc = ByteReader<uint32_t>::ReadBigEndian(looking_at);
    looking_at += 4;
    bool cname_found = false;
    uint8_t item_type;
    // Safe to read: every item below is checked to leave room for at least the terminator.
    while ((item_type = *(looking_at++)) != kTerminatorTag) {
      if (looking_at >= payload_end) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << (i + 1)
                            << ". Expected to find size of the text.";
        return false;
      }
      uint8_t item_length = *(looking_at++);
      const size_t kTerminatorSize = 1;
      if (looking_at + item_length + kTerminatorSize > payload_end) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << (i + 1)
                            << ". Expected to find text of size " << static_cast<int>(item_length);
        return false;
      }
      if (item_type == kCnameTag) {
        if (cname_found) {
          RTC_LOG(LS_WARNING) << "Found extra CNAME for same ssrc in chunk #" << (i + 1);
          return false;
        }
        cname_found = true;
        chunk.cname.assign(reinterpret_cast<const char*>(looking_at), item_length);
      }
      looking_at += item_length;
    }
    // The item list ends with zeros up to the next 32-bit boundary of the chunk.
    const size_t consumed = looking_at - chunk_start;
    looking_at = chunk_start + ((consumed + 3) & ~size_t{3});
    if (looking_at > payload_end) {
      RTC_LOG(LS_WARNING) << "Chunk #" << (i + 1) << " runs past the end of the packet.";
      return false;
    }
    // Only CNAMEs are kept; a chunk without one carries nothing this engine reads.
    if (cname_found) {
      block_length += ChunkSize(chunk);
      chunks.push_back(std::move(chunk));
    }
  }

  chunks_ = std::move(chunks);
  block_length_ = block_length;
  return true;
}

bool Sdes::AddCName(uint32_t ssrc, std::string cname) {
  if (chunks_.size() >= kMaxNumberOfChunks) {
    RTC_LOG(LS_WARNING) << "Max SDES chunks reached.";
    return false;
  }
  if (cname.size() > 0xFF) {
    RTC_LOG(LS_WARNING) << "CNAME of " << cname.size() << " bytes does not fit an SDES item.";
    return false;
  }
  Chunk chunk;
  chunk.ssrc = ssrc;
  chunk.cname = std::move(cname);
  block_length_ += ChunkSize(chunk);
  chunks_.push_back(std::move(chunk));
  return true;
}

bool Sdes::Create(uint8_t* packet, size_t* index, size_t max_length, PacketReadyCallback callback) const {
  while (*index + BlockLength() > max_length) {
    if (!OnBufferFull(packet, index, callback))
      return false;
  }
  const size_t index_end = *index + BlockLength();
  CreateHeader(chunks_.size(), kPacketType, BlockLength(), packet, index);
  for (const Chunk& chunk : chunks_) {
    ByteWriter<uint32_t>::WriteBigEndian(&packet[*index + 0], chunk.ssrc);
    packet[*index + 4] = kCnameTag;
    packet[*index + 5] = static_cast<uint8_t>(chunk.cname.size());
    memcpy(&packet[*index + 6], chunk.cname.data(), chunk.cname.size());
    *index += 6 + chunk.cname.size();
    // The terminator and the zeros up to the chunk's 32-bit boundary.
    const size_t padding_size = ChunkSize(chunk) - 6 - chunk.cname.size();
    memset(packet + *index, 0, padding_size);
    *index += padding_size;
  }
  RTC_DCHECK_EQ(index_end, *index);
  (void)index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
