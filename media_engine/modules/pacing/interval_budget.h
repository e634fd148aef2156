// A byte budget that refills at a target rate: the pacer's media and padding allowances.
#ifndef MODULES_PACING_INTERVAL_BUDGET_H_
#define MODULES_PACING_INTERVAL_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

class IntervalBudget {
 public:
  explicit IntervalBudget(int initial_target_rate_kbps);
  // With can_build_up_underuse, unused budget carries over to later intervals (up to the window);
  // without it, each refill starts from zero when the budget was not used.
  IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse);

  void set_target_rate_kbps(int target_rate_kbps);
  // Adds budget for an elapsed time.
  void IncreaseBudget(int64_t delta_time_ms);
  // Spends budget; it may go negative (an overdraft), down to minus one window.
  void UseBudget(size_t bytes);

  size_t bytes_remaining() const;
  // Remaining budget as a fraction of the window (negative when overdrawn).
  double budget_ratio() const;
  int target_rate_kbps() const { return target_rate_kbps_; }

 private:
  int target_rate_kbps_;
  int64_t max_bytes_in_budget_;
  int64_t bytes_remaining_;
  bool can_build_up_underuse_;
};

}  // namespace webrtc

#endif  // MODULES_PACING_INTERVAL_BUDGET_H_
