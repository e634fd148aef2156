// The RS-FEC payload header in front of each recovery block: the base form (BaseSeq, Index, K, M, Mask) and
// the extended form with a leading 16-bit group key. Multi-byte fields are big-endian. A parsed header views
// its Mask in the buffer it was parsed from and must not outlive it.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_HEADER_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace RSFEC {

class RSFecHeader {
 public:
  static constexpr size_t kFixedLength = 6;
  // The writer's mask room: a group spans at most 257 sequence numbers.
  static constexpr size_t kMaxMaskLength = 32;

  RSFecHeader() = default;
  RSFecHeader(const RSFecHeader&) = delete;
  RSFecHeader& operator=(const RSFecHeader&) = delete;
  virtual ~RSFecHeader() = default;

  // The key receivers file a group under: BaseSeq here, KeyIndex in the extended form.
  virtual uint16_t GetKeyIndex() const { return base_seq; }
  virtual void SetKeyIndex(uint16_t /*key*/) {}
  // Fixed header, Mask, then `length` bytes of `block`.
  virtual std::vector<uint8_t> Serialize(const uint8_t* block, size_t length) const;
  virtual size_t FixedLength() const { return kFixedLength; }

  // Null when `size` does not hold the fixed header and the Mask.
  static std::unique_ptr<RSFecHeader> Parse(const uint8_t* payload, size_t size);

  // Writer side: BaseSeq is the first number, one Mask bit for each of the others. False (header unchanged)
  // when they span more sequence numbers than the mask holds or are not in increasing order.
  bool SetProtected(const std::vector<uint16_t>& sequence_numbers);
  // BaseSeq, then BaseSeq + 1 + i for every set Mask bit i, in that order.
  std::vector<uint16_t> ProtectedSequenceNumbers() const;
  size_t HeaderLength() const { return FixedLength() + mask_length; }
  // Same BaseSeq, K, M and Mask (the fields every recovery block of a group shares).
  bool SameGroupAs(const RSFecHeader& other) const;

  // KeyIndex, BaseSeq, the Mask as 0/1 digits, the protected numbers, K and M.
  std::string ToString() const;

  uint16_t base_seq = 0;
  uint8_t index = 0;
  uint8_t k = 0;
  uint8_t m = 0;
  uint8_t mask_length = 0;
  const uint8_t* mask = nullptr;

 protected:
  // Reads the fields behind `offset` (the fixed part of the base form). False when too short.
  bool ParseFrom(const uint8_t* payload, size_t size, size_t offset);
  void WriteFixed(uint8_t* out) const;

 private:
  uint8_t mask_buffer_[kMaxMaskLength] = {};
};

class RSFecHeaderEx : public RSFecHeader {
 public:
  static constexpr size_t kFixedLength = 8;

  uint16_t GetKeyIndex() const override { return key_index; }
  void SetKeyIndex(uint16_t key) override { key_index = key; }
  std::vector<uint8_t> Serialize(const uint8_t* block, size_t length) const override;
  size_t FixedLength() const override { return kFixedLength; }

  static std::unique_ptr<RSFecHeaderEx> Parse(const uint8_t* payload, size_t size);

  uint16_t key_index = 0;
};

// A header of the given RS-FEC type: 0 the base form, any other value the extended one.
std::unique_ptr<RSFecHeader> CreateRSFecHeader(int type);
std::unique_ptr<RSFecHeader> ParseRSFecHeader(int type, const uint8_t* payload, size_t size);

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RSFEC_HEADER_H_
