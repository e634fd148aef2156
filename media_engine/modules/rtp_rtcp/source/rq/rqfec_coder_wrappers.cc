/*
 * Sizes and fills the slot memory that both wrappers work on. The encoder side computes how many
 * repair packets a group gets and grows the slots to hold media and repair together, which Encode
 * then checks. The decoder side wipes its slots, checks the packet list, and copies media packets
 * to the front and repair packets to the back. Either way the call ends in a negative code and no
 * coded output.
 */
#include "modules/rtp_rtcp/source/rq/rqfec_coder_wrappers.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr int kFirstCapacity = 255;
constexpr int kGrowth = 200;
}  // namespace

constexpr size_t RqfecSlots::kSlotSize;
constexpr uint8_t RqfecEncoderWrapper::kVersion;

int RqfecSlots::Reserve(int n, const char* what) {
  if (capacity_ >= n) return 0;
  // A capacity of -1 marks that nothing was allocated yet: a first request for 10 gives 255 slots,
  // a later one for 300 gives 500.
  const int capacity = capacity_ < 0 ? std::max(kFirstCapacity, n) : n + kGrowth;
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[static_cast<size_t>(capacity) * kSlotSize]);
  if (!memory) {
    RTC_LOG(LS_ERROR) << what << capacity;
    return -1;
  }
  // The old contents are not copied over, so growing invalidates every pointer that Slot() gave
  // out; on a failed allocation above, the old memory and capacity stay in use.
  memory_ = std::move(memory);
  capacity_ = capacity;
  return 0;
}

uint8_t* RqfecSlots::Slot(int i) const {
  if (!memory_ || i < 0 || i >= capacity_) return nullptr;
  return memory_.get() + static_cast<size_t>(i) * kSlotSize;
}

RqfecEncoderWrapper::RqfecEncoderWrapper() { VerifyAndAllocateBuffer(kFirstCapacity); }

int RqfecEncoderWrapper::VerifyAndAllocateBuffer(int n) {
  return slots_.Reserve(n, "[Rqfec] Allocate enc fec_output_buffer error, capacity:");
}

int RqfecEncoderWrapper::CalculateFecPackets(int media, int rate) {
  if (media <= 0 || rate <= 0) return 0;
  // Rounded up: 10 media packets at rate 52 need 520 / 255 = 2.04, so 3 repair packets.
  const int f =
      std::max(1, static_cast<int>(std::ceil(static_cast<float>(media) * static_cast<float>(rate) / 255.0f)));
  if (f > 65535 - media || VerifyAndAllocateBuffer(media + f) != 0) return -1;
  return f;
}

int RqfecEncoderWrapper::Encode(int media, int repair, size_t largest_block, size_t reserved) {
  // `reserved` is tested first because the subtraction after it is unsigned and would wrap if
  // `reserved` exceeded the slot size.
  if (slots_.capacity() < 0 || reserved > RqfecSlots::kSlotSize || largest_block > RqfecSlots::kSlotSize - reserved ||
      slots_.capacity() < media + repair) {
    return -1;
  }
  RTC_LOG(LS_WARNING) << "[Rqfec] not support rq fec feature.";
  return kNotSupported;
}

RqfecDecoderWrapper::RqfecDecoderWrapper() { VerifyAndAllocateBuffer(kFirstCapacity); }

int RqfecDecoderWrapper::VerifyAndAllocateBuffer(int n) {
  if (slots_.Reserve(n, "[Rqfec] Allocate rqfec_dec_buf error, capacity:") != 0) return -1;
  received_.assign(static_cast<size_t>(slots_.capacity()), false);
  memset(slots_.Slot(0), 0, static_cast<size_t>(slots_.capacity()) * RqfecSlots::kSlotSize);
  return 0;
}

int RqfecDecoderWrapper::Decode(const std::vector<Packet>& packets, int total, int repair,
                                std::vector<std::vector<uint8_t>>* /*restored*/) {
  if (VerifyAndAllocateBuffer(total) != 0) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Allocate memory error.";
    return kAllocationFailed;
  }
  const int capacity = slots_.capacity();
  if (capacity < 0) {
    RTC_LOG(LS_ERROR) << "[Rqfec] Invalid buffer capacity: " << capacity;
    return kInvalidCapacity;
  }
  if (packets.empty()) {
    RTC_LOG(LS_WARNING) << "[Rqfec] Empty packet list for decoding";
    return kEmptyPacketList;
  }
  const int media = total - repair;
  // Repair packets, when there are any, set the size limit alone; a longer media packet is then
  // refused in the staging loop. Repair of 1000 bytes with media of 1100 ends in kSizeMismatch.
  size_t largest = 0;
  bool any_repair = false;
  for (const Packet& p : packets) {
    if (p.index >= media) {
      largest = any_repair ? std::max(largest, p.length) : p.length;
      any_repair = true;
    }
  }
  if (!any_repair) {
    for (const Packet& p : packets) largest = std::max(largest, p.length);
  }
  if (largest == 0 || largest > RqfecSlots::kSlotSize) {
    RTC_LOG(LS_WARNING) << "[Rqfec] Invalid packet size: " << largest << ", max allowed: " << RqfecSlots::kSlotSize;
    return kInvalidPacketSize;
  }
  if (total < repair) {
    RTC_LOG(LS_WARNING) << "[Rqfec] Invalid parameters: total_pkt_num=" << total << " < fec_packet_num=" << repair;
    return kInvalidParameters;
  }
  if (capacity < static_cast<int>(packets.size())) {
    RTC_LOG(LS_WARNING) << "[Rqfec] Packet capacity exceeded: packets=" << packets.size()
                        << ", capacity=" << capacity;
    return kCapacityExceeded;
  }
  for (const Packet& p : packets) {
    // A media packet takes its two length bytes in the slot as well: one that would not fit is refused.
    const bool is_media = p.index < media;
    if (p.length > largest || (is_media && p.length + 2 > RqfecSlots::kSlotSize) || p.index < 0) {
      RTC_LOG(LS_WARNING) << "[Rqfec] Packet size mismatch: packet_length=" << p.length << ", max_size=" << largest;
      return kSizeMismatch;
    }
    if (p.index >= total) continue;
    // Repair slots are counted back from the end of the capacity: with total 12, repair 2 and
    // capacity 255, indexes 10 and 11 go to slots 253 and 254. received() therefore takes a slot
    // number, not a packet index.
    const int slot_index = is_media ? p.index : p.index + capacity - total;
    uint8_t* slot = slots_.Slot(slot_index);
    if (!slot) continue;
    if (is_media) {
      // The length goes in low byte first: 300 is stored as 0x2C, 0x01.
      slot[0] = static_cast<uint8_t>(p.length & 0xFF);
      slot[1] = static_cast<uint8_t>(p.length >> 8);
      if (p.length) memcpy(slot + 2, p.data, p.length);
    } else if (p.length) {
      memcpy(slot, p.data, p.length);
    }
    received_[static_cast<size_t>(slot_index)] = true;
  }
  RTC_LOG(LS_VERBOSE) << "[Rqfec] RQ FEC not enabled";
  return kNotEnabled;
}

}  // namespace webrtc
