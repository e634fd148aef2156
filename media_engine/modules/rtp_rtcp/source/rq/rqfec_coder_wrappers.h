// Staging of RQ-FEC groups for an RQ erasure code, which this system does not have: the wrappers check and
// stage their input in 1400-byte slots, then report that RQ coding is not supported. Each is used only by
// its owner's thread.
#ifndef MODULES_RTP_RTCP_SOURCE_RQ_RQFEC_CODER_WRAPPERS_H_
#define MODULES_RTP_RTCP_SOURCE_RQ_RQFEC_CODER_WRAPPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace webrtc {

// Slots of kSlotSize bytes: 255 on the first allocation, n + 200 when more are needed later.
class RqfecSlots {
 public:
  static constexpr size_t kSlotSize = 1400;
  // 0, or -1 when the memory could not be had (`what` names it in the log).
  int Reserve(int n, const char* what);
  uint8_t* Slot(int i) const;
  int capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> memory_;
  int capacity_ = -1;
};

class RqfecEncoderWrapper {
 public:
  static constexpr uint8_t kVersion = 1;
  static constexpr int kNotSupported = -4;
  RqfecEncoderWrapper();

  int VerifyAndAllocateBuffer(int n);
  // Repair packets for `media` packets at `rate` (1/255 per packet); -1 when they would not fit.
  int CalculateFecPackets(int media, int rate);
  uint8_t* GetBuffer(int i) const { return slots_.Slot(i); }
  int Encode(int media, int repair, size_t largest_block, size_t reserved);
  uint8_t version() const { return kVersion; }

 private:
  RqfecSlots slots_;
};

class RqfecDecoderWrapper {
 public:
  struct Packet {
    int index = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
  };
  enum Result : int {
    kNotEnabled = -2,
    kAllocationFailed = -10,
    kInvalidCapacity = -11,
    kEmptyPacketList = -12,
    kInvalidPacketSize = -13,
    kInvalidParameters = -14,
    kCapacityExceeded = -15,
    kSizeMismatch = -16,
  };
  RqfecDecoderWrapper();

  // Zeroes every slot and flag too.
  int VerifyAndAllocateBuffer(int n);
  // Restored packets would go to `restored`; here the code always ends in kNotEnabled after staging.
  int Decode(const std::vector<Packet>& packets, int total, int repair,
             std::vector<std::vector<uint8_t>>* restored);
  bool CheckVersion(uint8_t /*version*/) const { return true; }
  bool received(int slot) const { return slot >= 0 && slot < static_cast<int>(received_.size()) && received_[slot]; }

 private:
  RqfecSlots slots_;
  std::vector<bool> received_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQ_RQFEC_CODER_WRAPPERS_H_
