/*
 * Manages the paired offset and length arrays that describe a frame's fragments. Resize does all
 * the allocating and CopyFrom builds on it, while both move operations go through swap. The count
 * and the two pointers change together, and a count of zero goes with null pointers.
 */
#include "modules/include/module_common_types.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "rtc_base/checks.h"

namespace webrtc {

RTPFragmentationHeader::RTPFragmentationHeader() = default;

// Starting from the empty state leaves the source with no arrays after the swap, so nothing is
// freed twice.
RTPFragmentationHeader::RTPFragmentationHeader(RTPFragmentationHeader&& other) : RTPFragmentationHeader() {
  swap(*this, other);
}

RTPFragmentationHeader& RTPFragmentationHeader::operator=(RTPFragmentationHeader&& other) {
  swap(*this, other);
  return *this;
}

RTPFragmentationHeader::~RTPFragmentationHeader() {
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
}

void swap(RTPFragmentationHeader& a, RTPFragmentationHeader& b) {
  using std::swap;
  swap(a.fragmentationVectorSize, b.fragmentationVectorSize);
  swap(a.fragmentationOffset, b.fragmentationOffset);
  swap(a.fragmentationLength, b.fragmentationLength);
}

void RTPFragmentationHeader::CopyFrom(const RTPFragmentationHeader& src) {
  // Copying onto itself would pass overlapping ranges to memcpy, which is undefined.
  if (this == &src)
    return;
  Resize(src.fragmentationVectorSize);
  if (src.fragmentationVectorSize > 0) {
    std::memcpy(fragmentationOffset, src.fragmentationOffset, src.fragmentationVectorSize * sizeof(size_t));
    std::memcpy(fragmentationLength, src.fragmentationLength, src.fragmentationVectorSize * sizeof(size_t));
  }
}

void RTPFragmentationHeader::Resize(size_t size) {
  // The count is stored in 16 bits: without this check 65536 would become 0 and drop every
  // fragment.
  RTC_CHECK_LE(size, std::numeric_limits<uint16_t>::max());
  const uint16_t size16 = static_cast<uint16_t>(size);
  if (size16 == fragmentationVectorSize)
    return;
  size_t* offsets = size16 > 0 ? new size_t[size16]() : nullptr;
  size_t* lengths = size16 > 0 ? new size_t[size16]() : nullptr;
  // Growing from 3 to 5 keeps 3 entries and leaves two zeroed; shrinking from 5 to 2 keeps the
  // first 2.
  const uint16_t kept = std::min(size16, fragmentationVectorSize);
  if (kept > 0) {
    std::memcpy(offsets, fragmentationOffset, kept * sizeof(size_t));
    std::memcpy(lengths, fragmentationLength, kept * sizeof(size_t));
  }
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
  fragmentationOffset = offsets;
  fragmentationLength = lengths;
  fragmentationVectorSize = size16;
}

}  // namespace webrtc
