// How a picture's samples map to colours: primaries, transfer characteristics and matrix coefficients with
// their ITU-T H.273 code points, and the sample range.
#ifndef API_VIDEO_COLOR_SPACE_H_
#define API_VIDEO_COLOR_SPACE_H_

#include <cstdint>

namespace webrtc {

// A small value type holding four independent codes. It stores what it is given and neither
// converts samples nor checks that the codes make sense together.
class ColorSpace {
 public:
  // The numbers are the standard's code points, so the gaps must stay and entries must not be
  // renumbered.
  enum class PrimaryID : uint8_t {
    kBT709 = 1,
    kUnspecified = 2,
    kBT470M = 4,
    kBT470BG = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kFILM = 8,
    kBT2020 = 9,
    kSMPTEST428 = 10,
    kSMPTEST431 = 11,
    kSMPTEST432 = 12,
    kJEDECP22 = 22,
  };
  // Numbered apart from PrimaryID: 8 is kLINEAR here but kFILM there, so a raw code means nothing
  // without its enum.
  enum class TransferID : uint8_t {
    kBT709 = 1,
    kUnspecified = 2,
    kGAMMA22 = 4,
    kGAMMA28 = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kLINEAR = 8,
    kLOG = 9,
    kLOG_SQRT = 10,
    kIEC61966_2_4 = 11,
    kBT1361_ECG = 12,
    kIEC61966_2_1 = 13,
    kBT2020_10 = 14,
    kBT2020_12 = 15,
    kSMPTEST2084 = 16,
    kSMPTEST428 = 17,
    kARIB_STD_B67 = 18,
  };
  // Here 0 is a real entry, kRGB, so zero cannot serve as a marker for a missing matrix;
  // kUnspecified is 2.
  enum class MatrixID : uint8_t {
    kRGB = 0,
    kBT709 = 1,
    kUnspecified = 2,
    kFCC = 4,
    kBT470BG = 5,
    kSMPTE170M = 6,
    kSMPTE240M = 7,
    kYCOCG = 8,
    kBT2020_NCL = 9,
    kBT2020_CL = 10,
    kSMPTE2085 = 11,
  };
  enum class RangeID : uint8_t {
    kInvalid = 0,
    kLimited = 1,  // Luma 16..235, chroma 16..240 for 8 bits.
    kFull = 2,
    kDerived = 3,  // From the transfer and matrix.
  };

  // Leaves the first three codes at kUnspecified and the range at kInvalid, so a default object
  // makes no claim about the picture.
  ColorSpace() = default;
  ColorSpace(PrimaryID primaries, TransferID transfer, MatrixID matrix, RangeID range)
      : primaries_(primaries), transfer_(transfer), matrix_(matrix), range_(range) {}

  PrimaryID primaries() const { return primaries_; }
  TransferID transfer() const { return transfer_; }
  MatrixID matrix() const { return matrix_; }
  RangeID range() const { return range_; }

  // Compares the stored codes literally: kDerived differs from kLimited even if the derivation
  // would end in limited range.
  bool operator==(const ColorSpace& other) const {
    return primaries_ == other.primaries_ && transfer_ == other.transfer_ && matrix_ == other.matrix_ &&
           range_ == other.range_;
  }
  bool operator!=(const ColorSpace& other) const { return !(*this == other); }

 private:
  PrimaryID primaries_ = PrimaryID::kUnspecified;
  TransferID transfer_ = TransferID::kUnspecified;
  MatrixID matrix_ = MatrixID::kUnspecified;
  RangeID range_ = RangeID::kInvalid;
};

}  // namespace webrtc

#endif  // API_VIDEO_COLOR_SPACE_H_
