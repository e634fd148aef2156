#include "common_video/h264/h264_bitstream_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "rtc_base/logging.h"

namespace webrtc {

namespace {

// Marks the messages of our senders.
constexpr uint8_t kSeiUuid[H264BitstreamParser::kSeiUuidSize] = {
    0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C, 0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

// A payload type or size: 255 per FF byte plus the byte after them. False when the bytes run out.
bool ReadSeiValue(const uint8_t* bytes, size_t count, size_t* pos, size_t* value) {
  size_t v = 0;
  while (*pos < count && bytes[*pos] == 0xFF) {
    v += 255;
    ++*pos;
  }
  if (*pos >= count)
    return false;
  v += bytes[(*pos)++];
  *value = v;
  return true;
}

// Only the RBSP stop bit (0x80) and zero padding are left.
bool OnlyTrailingBits(const uint8_t* bytes, size_t count, size_t pos) {
  if (pos >= count)
    return true;
  if (bytes[pos] != 0x80)
    return false;
  for (size_t i = pos + 1; i < count; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

}  // namespace

H264BitstreamParser::H264BitstreamParser() = default;
H264BitstreamParser::~H264BitstreamParser() = default;

bool H264BitstreamParser::ParseSeiUserData(const uint8_t* bytes, size_t count, SeiUserData* record) {
  if (!bytes || !record)
    return false;
  size_t pos = 0;
  // A SEI NAL unit may carry several messages (an encoder's own before ours); look at each in turn.
  while (!OnlyTrailingBits(bytes, count, pos)) {
    size_t payload_type = 0;
    size_t payload_size = 0;
    if (!ReadSeiValue(bytes, count, &pos, &payload_type) || !ReadSeiValue(bytes, count, &pos, &payload_size))
      return false;
    if (payload_size > count - pos)
      return false;
    if (payload_type == static_cast<size_t>(kSeiPayloadTypeUserDataUnregistered) &&
        payload_size >= kSeiUuidSize && std::memcmp(bytes + pos, kSeiUuid, kSeiUuidSize) == 0) {
      std::memcpy(record->uuid, bytes + pos, kSeiUuidSize);
      std::memset(record->data, 0, sizeof(record->data));
      const size_t length = std::min(payload_size - kSeiUuidSize, kSeiDataCapacity);
      if (length > 0)
        std::memcpy(record->data, bytes + pos + kSeiUuidSize, length);
      record->data_length = static_cast<int32_t>(length);
      return true;
    }
    pos += payload_size;
  }
  return false;
}

void H264BitstreamParser::ParseSei(const uint8_t* payload, size_t length) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(payload, length);
  if (!sei_)
    sei_ = std::make_unique<SeiUserData>();
  if (ParseSeiUserData(rbsp.data(), rbsp.size(), sei_.get())) {
    has_sei_ = true;
    new_sei_ = true;
    // The message is the application's content: only its size is logged.
    RTC_LOG(LS_INFO) << "Parse SEI from H264 bitstream " << sei_->data_length << " bytes";
  } else {
    RTC_LOG(LS_WARNING) << "Unable to parse SEI from H264 bitstream.";
    has_sei_ = false;
  }
}

void H264BitstreamParser::ParseBitstream(const uint8_t* bitstream, size_t length) {
  for (const H264::NaluIndex& index : H264::FindNaluIndices(bitstream, length)) {
    if (index.payload_size < H264::kNaluTypeSize)
      continue;
    const uint8_t* nalu = bitstream + index.payload_start_offset;
    if (H264::ParseNaluType(nalu[0]) == H264::kSei)
      ParseSei(nalu + H264::kNaluTypeSize, index.payload_size - H264::kNaluTypeSize);
  }
}

std::optional<std::string> H264BitstreamParser::GetLastSei() {
  if (!new_sei_ || !has_sei_ || !sei_)
    return std::nullopt;
  new_sei_ = false;
  const char* text = reinterpret_cast<const char*>(sei_->data);
  return std::string(text, strnlen(text, static_cast<size_t>(sei_->data_length)));
}

}  // namespace webrtc
