// Types shared by the coding modules: where the NAL units (or partitions) of an encoded frame lie.
#ifndef MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
#define MODULES_INCLUDE_MODULE_COMMON_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc {

// One offset and one length per fragment (for H.264: per NAL unit, the offset past its start code).
class RTPFragmentationHeader {
 public:
  RTPFragmentationHeader();
  RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader(RTPFragmentationHeader&& other);
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader& other) = delete;
  RTPFragmentationHeader& operator=(RTPFragmentationHeader&& other);
  ~RTPFragmentationHeader();

  friend void swap(RTPFragmentationHeader& a, RTPFragmentationHeader& b);

  void CopyFrom(const RTPFragmentationHeader& src);
  // Resizes to `size` fragments; fragments kept keep their values, new ones are zero.
  void VerifyAndAllocateFragmentationHeader(size_t size) { Resize(size); }
  void Resize(size_t size);
  size_t Size() const { return fragmentationVectorSize; }

  size_t Offset(size_t index) const { return fragmentationOffset[index]; }
  size_t Length(size_t index) const { return fragmentationLength[index]; }

  uint16_t fragmentationVectorSize = 0;
  size_t* fragmentationOffset = nullptr;
  size_t* fragmentationLength = nullptr;
};

// Receive-side modules ask for retransmissions and key frames through these.
class NackSender {
 public:
  // `buffering_allowed`: the request may wait for the next compound report instead of leaving at once.
  virtual void SendNack(const std::vector<uint16_t>& sequence_numbers, bool buffering_allowed) = 0;

 protected:
  virtual ~NackSender() {}
};

class KeyFrameRequestSender {
 public:
  virtual void RequestKeyFrame() = 0;

 protected:
  virtual ~KeyFrameRequestSender() {}
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_COMMON_TYPES_H_
