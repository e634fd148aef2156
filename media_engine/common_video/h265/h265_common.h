// H.265 NAL unit helpers: types, the two-byte header, and the Annex B and emulation-prevention rules, which
// are the same as H.264's.
#ifndef COMMON_VIDEO_H265_H265_COMMON_H_
#define COMMON_VIDEO_H265_H265_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_video/h264/h264_common.h"

namespace rtc {
class BitBuffer;
}  // namespace rtc

namespace webrtc {
namespace H265 {

constexpr size_t kNaluHeaderSize = 2;

// Highest ids the standard allows; larger ones are refused by the parsers.
constexpr uint32_t kMaxVpsId = 15;
constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;

enum NaluType : uint8_t {
  kTrailN = 0,
  kTrailR = 1,
  kTsaN = 2,
  kTsaR = 3,
  kStsaN = 4,
  kStsaR = 5,
  kRadlN = 6,
  kRadlR = 7,
  kRaslN = 8,
  kRaslR = 9,
  kBlaWLp = 16,
  kBlaWRadl = 17,
  kBlaNLp = 18,
  kIdrWRadl = 19,
  kIdrNLp = 20,
  kCra = 21,
  kRsvIrapVcl23 = 23,
  kVps = 32,
  kSps = 33,
  kPps = 34,
  kAud = 35,
  kEos = 36,
  kEob = 37,
  kFd = 38,
  kPrefixSei = 39,
  kSuffixSei = 40,
  kAp = 48,
  kFu = 49,
};

using NaluIndex = H264::NaluIndex;

// The NAL units of an Annex B buffer, in order (see H264::FindNaluIndices).
inline std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  return H264::FindNaluIndices(buffer, buffer_size);
}

// The type in bits 1..6 of the first header byte.
inline NaluType ParseNaluType(uint8_t data) { return static_cast<NaluType>((data >> 1) & 0x3F); }

// Removes the emulation-prevention bytes (see H264::ParseRbsp).
inline std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) { return H264::ParseRbsp(data, length); }

// IDR and CRA pictures: where a receiver can start decoding and what a key frame of this payload format is.
inline bool IsIdrOrCra(uint8_t type) { return type == kIdrWRadl || type == kIdrNLp || type == kCra; }

// Ceil(Log2(n)) for n >= 1 (0 for n = 1); 0 for n = 0.
uint32_t Log2Ceiling(uint64_t n);

// Reads past a scaling_list_data() structure (SPS and PPS keep nothing of it); false when it is cut off.
bool SkipScalingListData(rtc::BitBuffer* reader);

}  // namespace H265
}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_COMMON_H_
