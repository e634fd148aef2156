// How an outgoing video stream decides its FEC protection. The RTP video sender drives a FecController on
// every bitrate update and hears the result as protection callback; the RTP sender tells its observer the
// round trip, loss and retransmission state it learns from receiver reports.
#ifndef API_FEC_CONTROLLER_H_
#define API_FEC_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/video/video_frame_type.h"
#include "modules/include/module_fec_types.h"

namespace webrtc {

class RtpSenderObserver {
 public:
  virtual ~RtpSenderObserver() = default;
  // The active-retransmission count (0..3) changed.
  virtual void SetGain(int count) = 0;
  // From a receiver report: round trip in ms, fraction lost 0..255.
  virtual void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) = 0;
};

// Takes the protection a controller decided and answers what was sent in the last period (bits per second).
class VCMProtectionCallback {
 public:
  virtual ~VCMProtectionCallback() = default;
  virtual int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                uint32_t* sent_fec_rate_bps) = 0;
};

class FecController : public RtpSenderObserver {
 public:
  ~FecController() override = default;
  virtual void SetProtectionCallback(VCMProtectionCallback* callback) = 0;
  virtual void SetProtectionMethod(bool enable_fec, bool enable_nack) = 0;
  // The share of the rate FEC may use at most, in percent.
  virtual void UpdateRedundancyRate(float rate) = 0;
  virtual void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                               size_t max_payload_size) = 0;
  // Returns the encoder's share of `estimated_bitrate_bps` once protection is paid. `loss_mask` has one
  // entry per packet reported by transport feedback, true for a lost one.
  virtual uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate, uint8_t fraction_lost,
                                  std::vector<bool> loss_mask, int64_t round_trip_time_ms) = 0;
  // Called by the RTP sender each time it made padding.
  virtual void OnGetPadding() = 0;
  virtual void UpdateWithEncodedData(size_t encoded_image_length, VideoFrameType frame_type) = 0;
  virtual bool UseLossVectorMask() = 0;
};

}  // namespace webrtc

#endif  // API_FEC_CONTROLLER_H_
