// H.264 Annex B helpers: finding NAL units behind 3- and 4-byte start codes, NAL unit types, and the
// emulation-prevention escaping between RBSP and NAL unit payload.
#ifndef COMMON_VIDEO_H264_H264_COMMON_H_
#define COMMON_VIDEO_H264_H264_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc_base/buffer.h"

namespace webrtc {
namespace H264 {

constexpr size_t kNaluLongStartSequenceSize = 4;
constexpr size_t kNaluShortStartSequenceSize = 3;
constexpr size_t kNaluTypeSize = 1;

enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kEndOfSequence = 10,
  kEndOfStream = 11,
  kFiller = 12,
  kStapA = 24,
  kFuA = 28,
};

// Where one NAL unit lies in a buffer.
struct NaluIndex {
  // First byte of the start code.
  size_t start_offset;
  // First byte after the start code (the NAL header).
  size_t payload_start_offset;
  // Bytes from the NAL header up to the next start code or the end of the buffer.
  size_t payload_size;
};

// The NAL units of an Annex B buffer, in order. A start code is 00 00 01 or 00 00 00 01; bytes before the
// first start code belong to no NAL unit. Trailing zero bytes before a 4-byte start code count as part of
// that start code.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

// The type in the low five bits of a NAL header byte.
NaluType ParseNaluType(uint8_t data);

// Removes the emulation-prevention bytes (the 03 of each 00 00 03) from a NAL unit payload.
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length);

// Appends `bytes` to `destination`, inserting an emulation-prevention 03 wherever two zero bytes are followed
// by a byte of 00 to 03, so the result never contains a start code.
void WriteRbsp(const uint8_t* bytes, size_t length, rtc::Buffer* destination);

// How many bytes WriteRbsp would append.
size_t EscapedSize(const uint8_t* bytes, size_t length);

}  // namespace H264
}  // namespace webrtc

#endif  // COMMON_VIDEO_H264_H264_COMMON_H_
