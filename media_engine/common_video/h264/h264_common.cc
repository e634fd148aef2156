#include "common_video/h264/h264_common.h"

namespace webrtc {
namespace H264 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  std::vector<NaluIndex> sequences;
  if (!buffer || buffer_size < kNaluShortStartSequenceSize)
    return sequences;
  size_t i = 0;
  while (i + kNaluShortStartSequenceSize <= buffer_size) {
    if (buffer[i + 2] > 1) {
      // No start code can end at i + 2, so none starts at i, i + 1 or i + 2.
      i += 3;
    } else if (buffer[i + 2] == 1 && buffer[i + 1] == 0 && buffer[i] == 0) {
      NaluIndex index = {i, i + kNaluShortStartSequenceSize, 0};
      // The zero before a 3-byte start code makes it the 4-byte form. It cannot be the 01 of the start
      // code before, so it never reaches back into the previous header.
      if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0)
        --index.start_offset;
      if (!sequences.empty())
        sequences.back().payload_size = index.start_offset - sequences.back().payload_start_offset;
      sequences.push_back(index);
      i += kNaluShortStartSequenceSize;
    } else {
      ++i;
    }
  }
  if (!sequences.empty())
    sequences.back().payload_size = buffer_size - sequences.back().payload_start_offset;
  return sequences;
}

NaluType ParseNaluType(uint8_t data) { return static_cast<NaluType>(data & 0x1F); }

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  if (!data)
    return out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    if (length - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
    } else {
      out.push_back(data[i]);
      ++i;
    }
  }
  return out;
}

template <typename Sink>
static void Escape(const uint8_t* bytes, size_t length, Sink&& sink) {
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (zeros >= 2 && b <= 3) {
      sink(3);
      zeros = 0;
    }
    sink(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

void WriteRbsp(const uint8_t* bytes, size_t length, rtc::Buffer* destination) {
  if (!bytes || !destination)
    return;
  Escape(bytes, length, [destination](uint8_t b) { destination->AppendData(&b, 1); });
}

size_t EscapedSize(const uint8_t* bytes, size_t length) {
  if (!bytes)
    return 0;
  size_t size = 0;
  Escape(bytes, length, [&size](uint8_t) { ++size; });
  return size;
}

}  // namespace H264
}  // namespace webrtc
