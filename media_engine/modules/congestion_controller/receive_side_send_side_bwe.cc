/*
 * Holds the newest send-side estimate report under a lock and stamps it with the local clock on
 * arrival, so that readers can judge its age.
 */
#include "modules/congestion_controller/receive_side_send_side_bwe.h"

#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {
// The unsigned difference wraps: 3 after 32779 gives 32760, below half the range, so 3 is newer.
// At exactly half, both directions give the same difference, and the larger value wins.
bool IsNewerSequence(uint16_t value, uint16_t previous) {
  const uint16_t diff = static_cast<uint16_t>(value - previous);
  if (diff == 0x8000) return value > previous;
  return diff != 0 && diff < 0x8000;
}
}  // namespace

ReceiveSideSendSideBwe::ReceiveSideSendSideBwe(Clock* clock) : clock_(clock) {}

void ReceiveSideSendSideBwe::OnSendSideBweFeedback(uint32_t sendside_bwe_bps, uint16_t tcc_rtt_ms,
                                                   uint8_t fraction_loss, uint16_t sequence) {
  MutexLock lock(&mutex_);
  // A rejected report leaves the arrival time alone too, so repeats do not make an old estimate
  // look fresh.
  if (latest_ && !IsNewerSequence(sequence, latest_->sequence)) return;
  latest_ = Report{sendside_bwe_bps, tcc_rtt_ms, fraction_loss, sequence, clock_->TimeInMilliseconds()};
}

std::optional<ReceiveSideSendSideBwe::Report> ReceiveSideSendSideBwe::Latest() const {
  MutexLock lock(&mutex_);
  return latest_;
}

}  // namespace webrtc
