/*
 * Holds the two H.265 helpers that are not inline: a rounded-up base-2 logarithm for field widths
 * and a skipper for scaling lists.
 */
#include "common_video/h265/h265_common.h"

#include <algorithm>

#include "rtc_base/bit_buffer.h"

namespace webrtc {
namespace H265 {

uint32_t Log2Ceiling(uint64_t n) {
  // The first power of two that reaches n ends the loop: 240 passes 128 and stops at 256, giving
  // 8.
  uint32_t bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

bool SkipScalingListData(rtc::BitBuffer* reader) {
  uint32_t flag = 0, code = 0;
  int32_t coef = 0;
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size codes only matrices 0 and 3, hence the step of 3.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      // scaling_list_pred_mode_flag: 0 copies another matrix, 1 codes this one.
      if (!reader->ReadBits(&flag, 1)) return false;
      if (flag == 0) {
        if (!reader->ReadExponentialGolomb(&code)) return false;  // scaling_list_pred_matrix_id_delta
        continue;
      }
      // 16 coefficients for size 0, and 64 from size 1 on, where the cap holds.
      const int coef_num = std::min(64, 1 << (4 + (size_id << 1)));
      if (size_id > 1 && !reader->ReadSignedExponentialGolomb(&coef)) return false;  // scaling_list_dc_coef_minus8
      for (int i = 0; i < coef_num; ++i) {
        if (!reader->ReadSignedExponentialGolomb(&coef)) return false;  // scaling_list_delta_coef
      }
    }
  }
  return true;
}

}  // namespace H265
}  // namespace webrtc
