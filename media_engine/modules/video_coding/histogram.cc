/*
 * Keeps a decaying distribution in fixed-point buckets. After each Add the buckets sum to exactly
 * 1 << 30, and Quantile relies on that when it walks the running total up to its target.
 */
#include "modules/video_coding/histogram.h"

#include <algorithm>

namespace webrtc {
namespace {

constexpr int64_t kOneQ30 = int64_t{1} << 30;
constexpr int kOneQ15 = 1 << 15;

}  // namespace

// At least one bucket exists, so the last index is valid, and the factor stays below 1.0, so a new
// sample keeps some weight.
Histogram::Histogram(size_t num_buckets, int forget_factor, double start_forget_weight)
    : buckets_(std::max<size_t>(num_buckets, 1), 0),
      base_forget_factor_(std::clamp(forget_factor, 0, kOneQ15 - 1)),
      start_forget_weight_(start_forget_weight),
      forget_factor_(0) {}

void Histogram::Add(int value) {
  const int index = std::clamp(value, 0, static_cast<int>(buckets_.size()) - 1);
  // Shrink the old mass, then give the new sample whatever makes the whole 1.0 again (rounding included).
  int64_t sum = 0;
  for (int& bucket : buckets_) {
    bucket = static_cast<int>((static_cast<int64_t>(bucket) * forget_factor_) >> 15);
    sum += bucket;
  }
  buckets_[index] += static_cast<int>(kOneQ30 - sum);
  ++add_count_;
  // The effective factor climbs from 0 toward the configured one: 1 - weight / (samples + 1).
  if (forget_factor_ < base_forget_factor_) {
    // With a start weight of 2 the factor is 0 after one sample, 10922 after two and 16384 after
    // three, up to the configured limit; the clamp keeps it from falling.
    const double climbing = kOneQ15 * (1.0 - start_forget_weight_ / static_cast<double>(add_count_ + 1));
    forget_factor_ = std::clamp(static_cast<int>(climbing), forget_factor_, base_forget_factor_);
  }
}

int Histogram::Quantile(int probability) const {
  if (add_count_ == 0) return 0;
  const int64_t target = std::clamp<int64_t>(probability, 0, kOneQ30);
  int64_t cumulative = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    cumulative += buckets_[i];
    if (cumulative >= target) return static_cast<int>(i);
  }
  return static_cast<int>(buckets_.size()) - 1;
}

// Clearing the factor too makes the climb start over.
void Histogram::Reset() {
  std::fill(buckets_.begin(), buckets_.end(), 0);
  forget_factor_ = 0;
  add_count_ = 0;
}

}  // namespace webrtc
