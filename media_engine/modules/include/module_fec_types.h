// What the FEC rate controller tells the video FEC senders, and the header-extension sizes they count.
#ifndef MODULES_INCLUDE_MODULE_FEC_TYPES_H_
#define MODULES_INCLUDE_MODULE_FEC_TYPES_H_

#include <stdint.h>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

// One record for key frames and one for delta frames.
struct FecProtectionParams {
  // FEC packets per media packet in 1/255 (0: none).
  int fec_rate = 0;
  int max_fec_frames = 0;
  FecMaskType fec_mask_type = kFecMaskRandom;
  // The stream's typical run of lost packets (from transport feedback).
  int burst_loss_length = 0;
  // Delta record: the fraction lost (0..1) and the round trip; the key record carries the round trip first.
  float loss_fraction = 0;
  float rtt_ms = 0;
};

// The largest value an extension of `type` takes, for overhead estimates.
struct RtpExtensionSize {
  RTPExtensionType type;
  uint8_t value_size;
};

}  // namespace webrtc

#endif  // MODULES_INCLUDE_MODULE_FEC_TYPES_H_
