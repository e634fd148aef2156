// Test-only: writes H.265 parameter sets and slice segment headers field by field, so the parsers can be
// fed exactly the values a case needs (including ones no encoder would write).
#ifndef COMMON_VIDEO_H265_H265_TEST_BITSTREAMS_H_
#define COMMON_VIDEO_H265_H265_TEST_BITSTREAMS_H_

#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc {
namespace h265_test {

using Bytes = std::vector<uint8_t>;

// Appends bits most significant first.
class BitWriter {
 public:
  void U(uint64_t value, int bits);
  void Ue(uint32_t value);
  void Se(int32_t value);
  void Flag(bool value) { U(value ? 1 : 0, 1); }
  // rbsp_trailing_bits(): a one, then zeros to the byte boundary.
  void Trailing();
  size_t bit_count() const { return bit_count_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bit_count_ = 0;
};

// A NAL unit of `type` (layer 0, temporal id 0) around `rbsp`, with emulation prevention.
Bytes Nalu(uint8_t type, const Bytes& rbsp);
// The 2-byte header alone.
Bytes NaluHeader(uint8_t type);
// Annex B: each unit behind a 4-byte start code.
Bytes AnnexB(const std::vector<Bytes>& nalus);

struct TestRps {
  bool inter = false;
  // Predicted sets.
  uint32_t delta_idx_minus1 = 0;
  uint32_t abs_delta_rps_minus1 = 0;
  std::vector<bool> used_by_curr_pic;  // One per delta POC of the reference set, plus one.
  std::vector<bool> use_delta;         // Written where used_by_curr_pic is false.
  // Explicit sets: {delta_poc_minus1, used_by_curr_pic}.
  std::vector<std::pair<uint32_t, bool>> negative;
  std::vector<std::pair<uint32_t, bool>> positive;
};

struct TestSps {
  uint32_t vps_id = 0;
  uint32_t max_sub_layers_minus1 = 0;
  uint32_t id = 0;
  uint32_t chroma_format_idc = 1;
  bool separate_colour_plane = false;
  uint32_t width = 176;
  uint32_t height = 104;
  bool conformance_window = false;
  uint32_t conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 0;
  uint32_t log2_max_poc_lsb_minus4 = 4;
  bool sub_layer_ordering_info = true;
  uint32_t max_dec_pic_buffering_minus1 = 3;
  uint32_t log2_min_cb_minus3 = 0;
  uint32_t log2_diff_max_min_cb = 3;  // 64×64 CTBs.
  bool scaling_list = false;          // With explicit lists.
  bool sao = true;
  bool pcm = false;
  std::vector<TestRps> short_term_sets;
  std::optional<uint32_t> num_short_term_sets_override;  // Written instead of the vector's size.
  bool long_term = false;
  std::vector<bool> long_term_used;
  std::optional<uint32_t> num_long_term_override;
  bool temporal_mvp = true;
};

struct TestPps {
  uint32_t id = 0;
  uint32_t sps_id = 0;
  bool dependent_slice_segments = false;
  bool output_flag_present = false;
  uint32_t num_extra_slice_header_bits = 0;
  bool cabac_init_present = false;
  uint32_t num_ref_idx_l0_default_minus1 = 0;
  uint32_t num_ref_idx_l1_default_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  bool cu_qp_delta = false;
  bool weighted_pred = false;
  bool weighted_bipred = false;
  bool tiles = false;
  bool uniform_spacing = true;
  uint32_t tile_columns_minus1 = 1, tile_rows_minus1 = 1;
  bool deblocking_control = false;
  bool scaling_list = false;
  bool lists_modification = false;
};

struct TestLongTerm {
  bool from_sps = false;
  uint32_t lt_idx_sps = 0;  // When from the SPS.
  uint32_t poc_lsb = 0;     // Otherwise.
  bool used = false;
};

struct TestSlice {
  uint8_t nalu_type = 1;
  bool first_slice_segment = true;
  uint32_t pps_id = 0;
  bool dependent = false;
  uint32_t address = 0;
  uint32_t slice_type = 2;  // 0 B, 1 P, 2 I.
  uint32_t poc_lsb = 1;
  bool short_term_from_sps = false;
  uint32_t short_term_idx = 0;
  TestRps own_rps;
  std::optional<uint32_t> num_long_term_sps_override;
  std::vector<TestLongTerm> long_term;
  bool temporal_mvp = true;
  bool override_ref_idx = false;
  uint32_t num_ref_idx_l0_minus1 = 0, num_ref_idx_l1_minus1 = 0;
  // With lists_modification_present_flag and more than one picture for reference: the modification flag of
  // each list, set when its entries are given, which take `list_entry_bits` each.
  bool write_list_modification = false;
  std::vector<uint32_t> list_entries_l0;
  std::vector<uint32_t> list_entries_l1;
  uint32_t list_entry_bits = 1;
  int32_t qp_delta = 0;
};

Bytes VpsRbsp(uint32_t id);
Bytes SpsRbsp(const TestSps& sps);
Bytes PpsRbsp(const TestPps& pps);
// The slice segment header as the SPS and PPS make it read, with some slice data behind it.
Bytes SliceRbsp(const TestSlice& slice, const TestSps& sps, const TestPps& pps);

// Whole NAL units.
// One access unit of an Annex B stream.
struct AccessUnit {
  Bytes annex_b;             // As the encoder wrote it, start codes included.
  std::vector<Bytes> nalus;  // Without start codes.
  bool irap = false;         // Holds an IDR or CRA picture.
};
// Cuts an Annex B stream where the standard starts access units: at an AUD, parameter set or prefix SEI
// after a picture's slices, and at a slice that opens a picture.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream);

Bytes Vps(uint32_t id = 0);
Bytes Sps(const TestSps& sps = TestSps());
Bytes Pps(const TestPps& pps = TestPps());
Bytes Slice(const TestSlice& slice, const TestSps& sps = TestSps(), const TestPps& pps = TestPps());

}  // namespace h265_test
}  // namespace webrtc

#endif  // COMMON_VIDEO_H265_H265_TEST_BITSTREAMS_H_
