/*
 * Estimates how far the local wall clock is ahead of the server's. A sync message stores t1 to t3,
 * and a following delay response supplies t4 and yields a raw offset. That goes into a map keyed
 * by steady time, from which the published offset is averaged again with outliers left out.
 * Samples age by the steady clock, so a wall clock adjustment cannot expire them. One mutex guards
 * the exchange state, the samples and the estimate.
 */
#include "rtc_base/ptp_timer.h"

#include <cmath>
#include <limits>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {

namespace {

constexpr int64_t kWrap = int64_t{1} << 32;

// Integer square root of a 128-bit value, rounded down.
uint64_t ISqrt(unsigned __int128 v) {
  // The floating-point root can be off by rounding; the two loops step it to the exact floor.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (static_cast<unsigned __int128>(r) * r > v) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

PtpTimer* PtpTimer::Instance() {
  // Created on first use and never deleted, so it stays usable while other statics are destroyed.
  static PtpTimer* const instance = new PtpTimer([] { return TimeUTCMillis(); }, [] { return TimeMillis(); });
  return instance;
}

PtpTimer::PtpTimer(std::function<int64_t()> wall_clock_ms, std::function<int64_t()> steady_clock_ms)
    : wall_clock_ms_(std::move(wall_clock_ms)), steady_clock_ms_(std::move(steady_clock_ms)) {}

int64_t PtpTimer::ExpandTimeMs(uint32_t value, int64_t reference_ms) {
  // Joins the reference's upper bits to the 32-bit value, then moves by one wrap if that lands too
  // far away. With reference 2^32 + 16 and value 2^32 - 256, t starts at 2^33 - 256 and drops to
  // 2^32 - 256. A value exactly half a wrap away resolves to the later time.
  int64_t t = (reference_ms & ~(kWrap - 1)) | value;
  if (t - reference_ms > kWrap / 2) t -= kWrap;
  else if (reference_ms - t >= kWrap / 2) t += kWrap;
  return t;
}

int64_t PtpTimer::ExpandTimeMs(uint32_t value) { return ExpandTimeMs(value, TimeUTCMillis()); }

PtpReply PtpTimer::OnMessage(int32_t type, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  PtpReply reply;
  switch (type) {
    case kSyncAndFollowUp:
      t2_ = wall_clock_ms_();
      t1_ = ExpandTimeMs(value, t2_);
      t3_ = wall_clock_ms_();
      has_t1_ = true;
      RTC_LOG(LS_INFO) << "[PTP] Recv Sync_And_Follow_Up remote:" << value << " ts:" << t1_ << " local:" << t2_
                       << ":" << t3_;
      reply.present = true;
      reply.type = kDelayRequest;
      reply.value = t3_;
      return reply;
    case kDelayResponse:
      t4_ = ExpandTimeMs(value, wall_clock_ms_());
      if (has_t1_) {
        // Equal delays in both directions cancel out: t1 = 1000, t2 = t3 = 1600 and t4 = 1200 give
        // (3200 - 2200) / 2 = 500, the local clock being 500 ms ahead.
        const int64_t raw = (t2_ + t3_ - t1_ - t4_) / 2;
        UpdateOffsetLocked(raw);
        RTC_LOG(LS_INFO) << "[PTP] Diff:" << raw << " Sync:" << t1_ << " Recv Sync:" << t2_ << " Req:" << t3_
                         << " Res:" << t4_ << " This Diff:" << offset_;
      } else {
        RTC_LOG(LS_INFO) << "[PTP] Recv Delay_Res But Not Recv Sync";
      }
      reply.present = true;
      reply.type = kEndMarker;
      reply.value = 0;
      return reply;
    default:
      RTC_LOG(LS_WARNING) << "[PTP] Client Recv unknow Type:" << type;
      return reply;
  }
}

void PtpTimer::UpdateOffsetLocked(int64_t raw) {
  const int64_t now = steady_clock_ms_();
  // A second exchange in the same millisecond replaces the first. The entry just stored is never
  // old enough to be erased below, so count is at least 1 and the divisions hold.
  samples_[now] = raw;
  while (!samples_.empty() && samples_.begin()->first + kSampleWindowMs < now) samples_.erase(samples_.begin());
  // Mean, then the samples within one standard deviation of it; 128-bit sums so no offset overflows them.
  __int128 sum = 0;
  for (const auto& s : samples_) sum += s.second;
  const __int128 count = static_cast<__int128>(samples_.size());
  const __int128 mean = sum / count;
  unsigned __int128 squares = 0;
  for (const auto& s : samples_) {
    const __int128 d = s.second - mean;
    const unsigned __int128 sq = static_cast<unsigned __int128>(d < 0 ? -d : d);
    const unsigned __int128 term = sq * sq;
    // Saturates instead of wrapping: offsets this far apart all count as one wide spread.
    squares = term > std::numeric_limits<unsigned __int128>::max() - squares
                  ? std::numeric_limits<unsigned __int128>::max()
                  : squares + term;
  }
  // Raw offsets 1000, 1000 and 4000 have mean 2000 and squares adding up to 6000000; a third of
  // that has the root 1414. The 4000 lies 2000 away and is left out, so the offset becomes 1000.
  const uint64_t deviation = ISqrt(squares / static_cast<unsigned __int128>(count));
  __int128 inlier_sum = 0;
  __int128 inliers = 0;
  for (const auto& s : samples_) {
    const __int128 d = s.second - mean;
    if (static_cast<unsigned __int128>(d < 0 ? -d : d) <= deviation) {
      inlier_sum += s.second;
      ++inliers;
    }
  }
  offset_ = static_cast<int64_t>(inliers > 0 ? inlier_sum / inliers : mean);
  has_offset_ = true;
}

std::pair<bool, int64_t> PtpTimer::GetPtpTimeMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_offset_) return {false, 0};
  // The offset is local minus server, so subtracting it turns local time into server time.
  return {true, wall_clock_ms_() - offset_};
}

std::pair<bool, int64_t> PtpTimer::offset() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {has_offset_, offset_};
}

}  // namespace rtc
