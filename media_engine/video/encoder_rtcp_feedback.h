// The encoder's side of the media server's subscription control: which simulcast layers anyone subscribes
// to switches the encoder's layers on and off, and (with enable_reduce_fps2) an unsubscribed stream is
// encoded at a low frame rate.
#ifndef VIDEO_ENCODER_RTCP_FEEDBACK_H_
#define VIDEO_ENCODER_RTCP_FEEDBACK_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

// What the feedback needs of the encoder (VideoStreamEncoder).
class EncoderLayerControl {
 public:
  virtual ~EncoderLayerControl() = default;
  // One active flag per simulcast stream, in stream order.
  virtual void UpdateDynamicSimulcast(const std::vector<bool>& actives) = 0;
  // A cap on the encoded frame rate; -1 lifts it.
  virtual void SetEncoderFps(int fps) = 0;
};

class EncoderRtcpFeedback : public RtcpCSSRequestObserver {
 public:
  EncoderRtcpFeedback(std::vector<uint32_t> ssrcs, EncoderLayerControl* encoder, bool reduce_fps);

  // RtcpCSSRequestObserver.
  void OnRtcpCSSRequest(uint32_t media_ssrc, uint32_t layers, bool nobody_subscribes) override;

  static constexpr int kUnsubscribedFps = 2;

 private:
  const std::vector<uint32_t> ssrcs_;
  EncoderLayerControl* const encoder_;
  const bool reduce_fps_;
  Mutex mutex_;
  std::optional<uint32_t> last_requested_;
};

}  // namespace webrtc

#endif  // VIDEO_ENCODER_RTCP_FEEDBACK_H_
