// What the receive side of a call knows of its downlink, for the adaptive subscription: the loss of the
// transport-wide numbered packets since the statistics were last restarted (and, in a window of its own, since
// the call last reported it to the media server), the media server's send-side
// estimate for us while it is fresh, and the receive side's own estimate. Packets are counted on the delivery
// thread and read on the worker thread, under its own lock.
#ifndef MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "modules/include/module_common_types_public.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class Clock;
class ReceiveSideSendSideBwe;

class ReceiveSideCongestionController {
 public:
  // `send_side_bwe` (not owned) keeps the server's reports; `receive_side_estimate` gives the receive side's
  // own estimate in bit/s, none yet as 0. Either may be null. The freshness limits of the server's report
  // are the tuning keys ssbwe_rtt_threshold and ssbwe_effective_threshold.
  ReceiveSideCongestionController(Clock* clock, const ReceiveSideSendSideBwe* send_side_bwe,
                                  std::function<uint32_t()> receive_side_estimate);
  virtual ~ReceiveSideCongestionController() = default;

  // A received packet's transport-wide sequence number.
  void OnTransportSequenceNumber(uint16_t sequence_number);

  // Percent of the numbers from the first to the newest since the restart that never arrived; 0 before any
  // arrived. `restart` clears the count after it is read.
  virtual float GetTransportWideLossRate(bool restart);
  // The same percent over the packets since the previous take, none when none arrived. Its window is its
  // own: taking it leaves the adaptive subscription's window as it is, and a restart of that leaves this.
  std::optional<float> TakeReportedLossRate();
  // The server's latest estimate for us, 0 when its round trip is over the limit or it is too old.
  virtual uint32_t GetSendSideBwe() const;
  virtual uint32_t GetReceiveSideBwe() const;

 protected:
  // For stand-ins that answer the three reads themselves.
  ReceiveSideCongestionController();

 private:
  Clock* const clock_;
  const ReceiveSideSendSideBwe* const send_side_bwe_;
  const std::function<uint32_t()> receive_side_estimate_;
  const int64_t rtt_limit_ms_;
  const int64_t age_limit_ms_;

  // The numbers from the first to the newest and how many of them arrived.
  struct LossWindow {
    void Add(int64_t unwrapped);
    float LossRate() const;
    bool any = false;
    int64_t first = 0;
    int64_t newest = 0;
    int64_t received = 0;
  };

  Mutex mutex_;
  SequenceNumberUnwrapper unwrapper_;
  LossWindow subscription_window_;
  LossWindow report_window_;
};

}  // namespace webrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
