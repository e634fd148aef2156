// The media server's send-side estimate for the streams we receive, kept on the receive side beside the
// transport-wide feedback it answers: only the newest report (by its 16-bit sequence) counts.
#ifndef MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_SEND_SIDE_BWE_H_
#define MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_SEND_SIDE_BWE_H_

#include <cstdint>
#include <optional>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;

class ReceiveSideSendSideBwe : public SendSideBweFeedbackObserver {
 public:
  struct Report {
    uint32_t sendside_bwe_bps = 0;
    uint16_t tcc_rtt_ms = 0;
    uint8_t fraction_loss = 0;
    uint16_t sequence = 0;
    int64_t arrival_time_ms = 0;
  };

  explicit ReceiveSideSendSideBwe(Clock* clock);

  // SendSideBweFeedbackObserver. Older or repeated sequences are ignored (serial order; a difference of
  // exactly half the range counts as newer when the new value is larger).
  void OnSendSideBweFeedback(uint32_t sendside_bwe_bps, uint16_t tcc_rtt_ms, uint8_t fraction_loss,
                             uint16_t sequence) override;
  std::optional<Report> Latest() const;

 private:
  Clock* const clock_;
  mutable Mutex mutex_;
  std::optional<Report> latest_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_SEND_SIDE_BWE_H_
