/*
 * Turns each loss report into a delta and a key protection rate, passes them to the callback and
 * returns the bitrate left for the encoder. UpdateFecRates does this in one pass: it feeds the
 * loss mask to the burst collector, looks up and scales a percentage, and weighs the result
 * against the remembered pair under mutex_. With the lock dropped it calls the callback and works
 * out the overhead from the sent amounts filled in there. OnGetPadding raises the same remembered
 * pair between updates.
 */
#include "modules/video_coding/fec_controller_rs.h"

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {
namespace {

// Compared strictly, so a record exactly 10000 ms old still counts.
constexpr int64_t kBurstWindowMs = 10000;
constexpr int64_t kHoldMs = 5000;
constexpr int64_t kPaddingStepMs = 20;
// In single precision this is slightly above 0.85, so an estimate of 1000000 at the cap leaves
// 149999, not 150000.
constexpr float kMaxProtectionOverhead = 0.85f;

// Protection in percent by fraction lost (entry i for fraction lost i + 1), one table per round-trip band:
// [0] above 150 ms, [1] 101..150, [2] 51..100, [3] at most 50.
const uint8_t kFirstSet0[] = {
    4,   7,   7,   10,  11,  13,  13,  16,  16,  17,  19,  20,  21,  22,  23,  23,  25,  28,  28,  28,
    28,  31,  31,  34,  34,  36,  36,  38,  38,  38,  40,  40,  40,  46,  46,  47,  47,  49,  49,  49,
    52,  52,  53,  53,  53,  57,  57,  58,  58,  61,  62,  62,  64,  66,  66,  67,  68,  68,  68,  70,
    70,  71,  71,  74,  76,  79,  82,  82,  82,  85,  87,  88,  89,  89,  92,  92,  97,  97,  101, 103,
    104, 105, 107, 107, 109, 109, 110, 110, 112, 113, 115, 115, 115, 118, 125, 126, 128, 128, 129, 133,
    138, 138, 140, 143, 143, 147, 147, 148, 149, 150, 151, 160, 161, 165, 167, 167, 171, 173, 174, 180,
    180, 181, 182, 182, 186, 187, 189, 191, 193, 194, 196};
const uint8_t kFirstSet1[] = {
    1,   4,   4,   7,   7,   7,   10,  10,  10,  13,  13,  14,  16,  17,  19,  19,  19,  22,  22,  22,
    24,  26,  26,  26,  26,  28,  29,  31,  31,  32,  34,  34,  35,  37,  37,  38,  40,  41,  42,  44,
    45,  46,  46,  46,  46,  49,  49,  52,  52,  52,  56,  56,  57,  58,  58,  58,  58,  61,  62,  62,
    66,  67,  67,  67,  70,  73,  74,  74,  74,  76,  79,  79,  80,  82,  82,  85,  85,  85,  85,  88,
    88,  88,  92,  93,  95,  96,  98,  101, 101, 105, 105, 105, 110, 113, 114, 116, 119, 119, 119, 119,
    119, 124, 129, 129, 131, 131, 131, 137, 140, 141, 141, 141, 144, 150, 150, 151, 156, 160, 161, 164,
    166, 166, 166, 169, 171, 174, 180, 183, 183, 185, 192, 192, 194, 197, 197};
const uint8_t kFirstSet2[] = {
    0,   0,   0,   1,   1,   4,   4,   4,   6,   7,   7,   7,   10,  10,  10,  10,  13,  13,  13,  15,
    16,  16,  16,  19,  19,  20,  22,  22,  23,  23,  25,  25,  25,  28,  28,  28,  29,  31,  31,  31,
    31,  34,  34,  35,  36,  37,  37,  37,  40,  40,  42,  43,  43,  46,  46,  49,  49,  49,  49,  49,
    52,  52,  55,  55,  55,  58,  59,  59,  61,  61,  65,  65,  65,  67,  68,  70,  71,  72,  73,  73,
    76,  76,  78,  79,  79,  79,  82,  82,  85,  85,  88,  88,  90,  92,  92,  95,  95,  96,  98,  104,
    104, 106, 107, 107, 112, 113, 116, 117, 118, 118, 122, 122, 122, 130, 130, 131, 132, 134, 135, 140,
    142, 142, 144, 146, 146, 149, 154, 154, 155, 159, 163, 164, 167, 171, 173, 173, 179, 179, 182, 188,
    188, 188, 194, 194};
const uint8_t kFirstSet3[] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   1,   1,   2,   2,   4,   4,   5,   5,   5,   10,  10,  10,  13,  13,  13,  13,
    16,  16,  16,  16,  19,  19,  19,  20,  22,  22,  22,  22,  25,  25,  25,  25,  28,  29,  31,  31,
    32,  34,  34,  35,  37,  37,  37,  40,  40,  40,  43,  43,  44,  44,  46,  46,  46,  49,  49,  49,
    49,  53,  53,  53,  58,  58,  58,  59,  61,  62,  64,  65,  66,  67,  67,  67,  70,  71,  71,  74,
    76,  76,  76,  77,  82,  82,  82,  85,  87,  88,  91,  91,  93,  94,  95,  97,  98,  101, 104, 105,
    108, 109, 113, 113, 116, 116, 119, 120, 122, 123, 127, 129, 129, 131, 132, 134, 138, 143, 143, 148,
    149, 152, 152, 156, 158, 161, 161, 165, 170, 172, 173, 177, 179, 183, 185, 191, 194, 197};

// FirstSetRate uses these byte sizes as entry counts, which works because an entry is one byte.
// The length also decides where the fixed 200 takes over: fraction lost 140 is past the end of
// table 0 but still inside table 3.
static_assert(sizeof(kFirstSet0) == 131 && sizeof(kFirstSet1) == 135 && sizeof(kFirstSet2) == 144 &&
                  sizeof(kFirstSet3) == 158,
              "table lengths");

// The second set: runs of equal values, {last fraction lost of the run, rate}, 100 entries per table.
struct Run {
  // Inclusive; a run starts one above the end of the previous one, so in table 0 a fraction lost
  // of 26 to 50 gives 50.
  int last;
  int rate;
};
const Run kSecondSet0[] = {{25, 33}, {50, 50}, {100, 100}};
const Run kSecondSet1[] = {{37, 33}, {75, 50}, {100, 100}};
const Run kSecondSet2[] = {{11, 20}, {37, 25}, {50, 33}, {75, 50}, {100, 100}};
const Run kSecondSet3[] = {{11, 16}, {37, 20}, {50, 25}, {75, 50}, {100, 100}};

// Gives the table index for both sets, so both must list their tables in this order. 150 ms falls
// in band 1, 151 ms in band 0.
int Band(int64_t rtt_ms) {
  if (rtt_ms > 150) return 0;
  if (rtt_ms > 100) return 1;
  if (rtt_ms > 50) return 2;
  return 3;  // also a negative round trip
}

}  // namespace

int FecControllerRS::FirstSetRate(int64_t rtt_ms, int fraction_lost) {
  struct Table {
    const uint8_t* rates;
    int size;
  };
  static const Table kTables[] = {{kFirstSet0, sizeof(kFirstSet0)},
                                  {kFirstSet1, sizeof(kFirstSet1)},
                                  {kFirstSet2, sizeof(kFirstSet2)},
                                  {kFirstSet3, sizeof(kFirstSet3)}};
  if (fraction_lost <= 0) return 0;
  const Table& table = kTables[Band(rtt_ms)];
  // Past the end of the table the rate is a flat 200 percent: at a 200 ms round trip, fraction
  // lost 131 reads the last entry, 196, and 132 gives 200.
  if (fraction_lost > table.size) return 200;
  return table.rates[fraction_lost - 1];
}

int FecControllerRS::SecondSetRate(int64_t rtt_ms, int fraction_lost) {
  struct Table {
    const Run* runs;
    size_t size;
  };
  static const Table kTables[] = {{kSecondSet0, 3}, {kSecondSet1, 3}, {kSecondSet2, 5}, {kSecondSet3, 5}};
  if (fraction_lost <= 0) return 0;
  const Table& table = kTables[Band(rtt_ms)];
  for (size_t i = 0; i < table.size; ++i) {
    if (fraction_lost <= table.runs[i].last) return table.runs[i].rate;
  }
  // Reached for a fraction lost above 100, where the last run of each table ends.
  return 100;
}

// Stores a run of losses when a received packet ends it: {lost, lost, received, lost, received}
// adds 2 and 1. Runs of one mask share the time now_ms, which must not go backwards between calls
// because Prune looks only at the oldest end. Counting starts at 0 for each mask, so a run across
// two masks is not joined.
void BurstLossCollector::Add(const std::vector<bool>& loss_mask, int64_t now_ms) {
  int run = 0;
  for (bool lost : loss_mask) {
    if (lost) {
      ++run;
      continue;
    }
    if (run > 0) {
      records_.emplace_back(now_ms, run);
      lengths_.insert(run);
    }
    run = 0;
  }
  // A run still going at the end of the mask is not a measured length.
  Prune(now_ms);
}

// records_ and lengths_ hold the same runs, one in time order for expiry and one sorted by length
// for the percentile; they must change together.
void BurstLossCollector::Prune(int64_t now_ms) {
  while (!records_.empty() && records_.front().first < now_ms - kBurstWindowMs) {
    const int length = records_.front().second;
    auto it = lengths_.find(length);
    // The two containers disagree, so both are emptied and measuring starts afresh.
    if (it == lengths_.end()) {
      RTC_LOG(LS_ERROR) << "SmartFEC Error Loss:" << length;
      records_.clear();
      lengths_.clear();
      return;
    }
    // Erasing through the iterator removes one element; erasing by value would drop every run of
    // that length, even those still in the window.
    lengths_.erase(it);
    records_.pop_front();
  }
}

int BurstLossCollector::Percentile(int64_t now_ms) {
  if (lengths_.empty()) return 0;
  Prune(now_ms);
  // Pruning may have removed the last run, and there would be no element to read below.
  if (lengths_.empty()) return 0;
  const size_t count = lengths_.size();
  // Truncated: percentile 0.9 over {1, 1, 2, 5} gives 3.6, so i = 3 and the result is 5. A
  // percentile of 1 gives i = count, which the next line maps to the longest run.
  const size_t i = static_cast<size_t>(percentile_ * static_cast<float>(count));
  if (i >= count) return *lengths_.rbegin();
  return *std::next(lengths_.begin(), static_cast<std::ptrdiff_t>(i));
}

// The mode, the collection flag and the percentile are read from the global configuration once, so
// a later change there does not reach an existing controller.
FecControllerRS::FecControllerRS(Clock* clock, VCMProtectionCallback* callback)
    : clock_(clock),
      mode_(ZRtcGlobalConfig::Instance()->enable_video_fec_optimize),
      collect_burst_loss_(ZRtcGlobalConfig::Instance()->enable_collect_burst_loss_len),
      burst_loss_(ZRtcGlobalConfig::Instance()->brust_loss_percent_threshold),
      callback_(callback) {
  RTC_LOG(LS_INFO) << "[FecControllerRS] fecOptimize:" << mode_
                   << " SmartFec:" << ZRtcGlobalConfig::Instance()->enable_smart_fec
                   << " EnableCollectBurstLossLen:" << collect_burst_loss_;
}

FecControllerRS::~FecControllerRS() = default;

// An update copies the pointer under the lock and calls it after unlocking, so the old callback
// must outlive an update that is already running.
void FecControllerRS::SetProtectionCallback(VCMProtectionCallback* callback) {
  MutexLock lock(&mutex_);
  callback_ = callback;
}

// The limit is a percentage of the table rate. The remembered rates are not rescaled, so a lower
// limit may show no effect until the hold ends.
void FecControllerRS::UpdateRedundancyRate(float rate) {
  RTC_LOG(LS_INFO) << "[RedundancyLimit] UpdateRedundancyRate:" << rate;
  MutexLock lock(&mutex_);
  redundancy_limit_ = rate;
}

void FecControllerRS::SetEncodingData(size_t, size_t, size_t, size_t max_payload_size) {
  MutexLock lock(&mutex_);
  max_payload_size_ = max_payload_size;
}

void FecControllerRS::OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) {
  MutexLock lock(&mutex_);
  OnNetWorkQualityLocked(rtt_ms, fraction_lost);
}

// Needs mutex_ held, as UpdateFecRates calls it inside its own locked section. The averages start
// at 0: a first report of 80 ms and fraction lost 40 moves them to 40 and 4.
void FecControllerRS::OnNetWorkQualityLocked(int64_t rtt_ms, uint8_t fraction_lost) {
  last_fraction_lost_ = fraction_lost;
  last_rtt_ms_ = rtt_ms;
  smoothed_rtt_ms_ = 0.5f * smoothed_rtt_ms_ + 0.5f * static_cast<float>(rtt_ms);
  smoothed_fraction_lost_ = 0.9f * smoothed_fraction_lost_ + 0.1f * static_cast<float>(fraction_lost);
}

std::pair<int, int> FecControllerRS::HeldRatesForTesting() {
  MutexLock lock(&mutex_);
  return {last_delta_rate_, last_key_rate_};
}

uint32_t FecControllerRS::UpdateFecRates(uint32_t estimated_bitrate_bps, int /*actual_framerate*/,
                                         uint8_t fraction_lost, std::vector<bool> loss_mask,
                                         int64_t round_trip_time_ms) {
  const int64_t now = clock_->TimeInMilliseconds();
  int burst = 0;
  int delta = 0;
  int key = 0;
  VCMProtectionCallback* callback;
  {
    MutexLock lock(&mutex_);
    if (collect_burst_loss_) {
      burst_loss_.Add(loss_mask, now);
      burst = burst_loss_.Percentile(now);
    }
    int rate;
    if (mode_ < 2) {
      rate = FirstSetRate(round_trip_time_ms, fraction_lost);
    } else {
      OnNetWorkQualityLocked(round_trip_time_ms, fraction_lost);
      // Taking the larger of the latest and the smoothed value lets a rise act at once while a
      // drop fades: after a first report of 40, a report of 0 leaves 3.6, looked up as 3.
      rate = SecondSetRate(std::max<int64_t>(last_rtt_ms_, static_cast<int64_t>(smoothed_rtt_ms_)),
                           std::max<int>(last_fraction_lost_, static_cast<int>(smoothed_fraction_lost_)));
    }
    const int f = static_cast<int>(static_cast<double>(redundancy_limit_ * static_cast<float>(rate)) / 100.0);
    // Moves percent to a scale where 255 is 100 percent: f = 23 gives 58. Nothing caps it, so f =
    // 200 gives 510.
    delta = f * 255 / 100;
    // The key rate is about twice the delta rate below mode 2 and 1.5 times from there on: in mode
    // 2, f = 33 gives 84 and 126.
    key = mode_ < 2 ? f * 510 / 100 : static_cast<int>(f * 1.5 * 255 / 100);
    auto log_update = [&] {
      RTC_LOG(LS_INFO) << "[FEC] Update FecRatio Rtt:" << round_trip_time_ms << " Loss:" << fraction_lost / 256.0
                       << " Limit:" << redundancy_limit_ << " Delta:" << delta << " Key:" << key
                       << " LastDelta:" << last_delta_rate_ << " LastKey:" << last_key_rate_;
    };
    // The new pair is taken on the first update, once the hold has run out, or when either rate
    // rises, even if the other one falls.
    if (last_change_ms_ == 0 || now > last_change_ms_ + kHoldMs || key > last_key_rate_ || delta > last_delta_rate_) {
      // Logged before the assignments, because the lambda reads the remembered rates by reference
      // and reports them as the last ones.
      log_update();
      last_delta_rate_ = delta;
      last_key_rate_ = key;
      last_change_ms_ = now;
    } else if (last_key_rate_ <= 50 || last_delta_rate_ <= 50 ||
               (key <= last_key_rate_ - 30 && delta <= last_delta_rate_ - 30)) {
      // With (58, 117) remembered, (12, 25) is at least 30 lower on both rates and gives way to
      // the remembered pair. If either remembered rate is 50 or less, any decrease is held back.
      delta = last_delta_rate_;
      key = last_key_rate_;
    } else {
      log_update();
      // A small decrease, or a pair equal to the remembered one, is used as computed. The
      // remembered pair stays the yardstick, but the hold starts again.
      last_change_ms_ = now;
    }
    // Copied so that ProtectionRequest runs without mutex_ and may call methods that lock it.
    callback = callback_;
  }

  uint32_t sent_video = 0, sent_nack = 0, sent_fec = 0;
  if (callback) {
    FecProtectionParams delta_params;
    delta_params.fec_rate = delta;
    delta_params.burst_loss_length = burst;
    delta_params.loss_fraction = fraction_lost / 256.0f;
    delta_params.rtt_ms = static_cast<float>(round_trip_time_ms);
    // The key record carries the same measurements as the delta one.
    FecProtectionParams key_params = delta_params;
    key_params.fec_rate = key;
    callback->ProtectionRequest(&delta_params, &key_params, &sent_video, &sent_nack, &sent_fec);
  }
  // Added as doubles, since a sum in uint32_t could wrap.
  const double total = static_cast<double>(sent_video) + sent_nack + sent_fec;
  double overhead = total > 0 ? (static_cast<double>(sent_nack) + sent_fec) / total : 0;
  if (mode_ >= 1) {
    const double m = std::min(key, delta);
    const double share = m / (m + 255);
    // The share implied by the rate, 51 / 306 for a rate of 51, replaces a smaller measured
    // overhead but not a zero one, so the encoder keeps the full estimate until protection has
    // been sent.
    if (share > overhead && overhead > 0) overhead = share;
  }
  overhead = std::min<double>(overhead, kMaxProtectionOverhead);
  return static_cast<uint32_t>((1 - overhead) * estimated_bitrate_bps);
}

// Raises the remembered rates by one per step without restarting the hold. The raised pair reaches
// the callback when a later update falls back on it.
void FecControllerRS::OnGetPadding() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (now <= last_padding_step_ms_ + kPaddingStepMs) return;
  last_padding_step_ms_ = now;
  MutexLock lock(&mutex_);
  // Creeping stops at 255; a remembered rate already above that is left alone.
  if (last_delta_rate_ <= 254) {
    if (last_delta_rate_ % 10 == 0) {
      RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Delta Fec Params On GetPadding delta_fec_params_last:"
                       << last_delta_rate_ + 1;
    }
    ++last_delta_rate_;
  }
  if (last_key_rate_ <= 254) {
    if (last_key_rate_ % 10 == 0) {
      RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Key Fec Params On GetPadding key_fec_params_last:"
                       << last_key_rate_ + 1;
    }
    ++last_key_rate_;
  }
}

}  // namespace webrtc
