// A histogram that forgets: each new sample takes weight (1 - forget factor) and the older buckets shrink by
// the forget factor, so the quantiles follow the recent distribution. Probabilities are Q30 (1 << 30 is
// the whole), the forget factor Q15. While few samples were added the forget factor starts lower and climbs
// toward its configured value, so the first samples are not drowned by the initial (empty) state.
#ifndef MODULES_VIDEO_CODING_HISTOGRAM_H_
#define MODULES_VIDEO_CODING_HISTOGRAM_H_

#include <cstdint>
#include <vector>

namespace webrtc {

class Histogram {
 public:
  // `num_buckets` buckets of one unit each; `forget_factor` Q15; `start_forget_weight` sets how fast the
  // effective forget factor reaches `forget_factor` (after about start_forget_weight / (1 - factor) samples).
  Histogram(size_t num_buckets, int forget_factor, double start_forget_weight);

  // Values beyond the last bucket count in it; negative ones in the first.
  void Add(int value);
  // The smallest bucket whose cumulative probability reaches `probability` (Q30); 0 before any sample.
  int Quantile(int probability) const;
  void Reset();

  size_t NumBuckets() const { return buckets_.size(); }
  const std::vector<int>& buckets() const { return buckets_; }

 private:
  std::vector<int> buckets_;
  const int base_forget_factor_;
  const double start_forget_weight_;
  int forget_factor_;
  int64_t add_count_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_HISTOGRAM_H_
