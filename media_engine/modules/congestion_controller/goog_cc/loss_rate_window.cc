/*
 * Reports are stored by sequence number in Record and turned into a loss ratio by LossRate, which
 * first runs Update to evict old entries and then count those past the delay. last_counted_ splits
 * the map: entries up to it are in received_ and lost_, while later ones can still be repaired.
 * Both the counters and eviction advance only through LossRate.
 */
#include "modules/congestion_controller/goog_cc/loss_rate_window.h"

#include <iterator>
#include <sstream>

#include "rtc_base/logging.h"

namespace webrtc {

LossRateWindow::LossRateWindow(int64_t window_ms, int64_t delay_ms) : window_ms_(window_ms), delay_ms_(delay_ms) {}

bool LossRateWindow::Record(int64_t sequence_number, bool lost, int64_t time_ms) {
  bool is_new = true;
  if (marker_armed_ && sequence_number < marker_sequence_)
    is_new = false;
  else
    marker_armed_ = false;
  // Outcomes up to last_counted_ are frozen: flipping one after it was counted would make Update
  // decrement the wrong counter on eviction.
  if (last_counted_ && sequence_number <= *last_counted_)
    return is_new;
  auto it = packets_.find(sequence_number);
  if (it != packets_.end()) {
    // A repeated report: a late arrival repairs an earlier loss, never the other way round.
    if (it->second.lost && !lost)
      it->second.lost = false;
    return is_new;
  }
  packets_.emplace(sequence_number, Entry{lost, time_ms});
  return is_new;
}

void LossRateWindow::MarkSent(int64_t sequence_number) {
  if (marker_armed_)
    return;
  marker_sequence_ = sequence_number;
  marker_armed_ = true;
}

void LossRateWindow::Update(int64_t now_ms) {
  // With the defaults and now_ms 10000, entries stamped before 7000 are evicted and those stamped
  // before 9000 are counted.
  const int64_t oldest_kept = now_ms - (window_ms_ + delay_ms_);
  for (auto it = packets_.begin(); it != packets_.end();) {
    if (it->second.time_ms >= oldest_kept) {
      ++it;
      continue;
    }
    if (last_counted_ && it->first <= *last_counted_) {
      uint32_t& counter = it->second.lost ? lost_ : received_;
      if (counter > 0)
        --counter;
    }
    it = packets_.erase(it);
  }
  auto next = packets_.begin();
  if (last_counted_) {
    auto last = packets_.find(*last_counted_);
    // The boundary entry has itself expired, so the counters restart at zero and the remaining
    // entries are counted again from the front.
    if (last == packets_.end()) {
      received_ = 0;
      lost_ = 0;
      last_counted_.reset();
    } else {
      next = std::next(last);
    }
  }
  const int64_t newest_counted = now_ms - delay_ms_;
  // Stopping at the first entry that is too young keeps the counted ones contiguous in sequence
  // order.
  for (; next != packets_.end() && next->second.time_ms < newest_counted; ++next) {
    ++(next->second.lost ? lost_ : received_);
    last_counted_ = next->first;
  }
  if (packets_.size() < static_cast<size_t>(received_) + lost_) {
    std::ostringstream ends;
    if (!packets_.empty()) {
      ends << ", first:" << packets_.begin()->first << " (" << now_ms - packets_.begin()->second.time_ms
           << " ms), last:" << packets_.rbegin()->first << " (" << now_ms - packets_.rbegin()->second.time_ms
           << " ms)";
    }
    RTC_LOG(LS_WARNING) << "something wrong, do reset. received:" << received_ << ", lost:" << lost_
                        << ", size:" << packets_.size() << ends.str();
    Clear();
  }
}

std::optional<float> LossRateWindow::LossRate(int64_t now_ms) {
  Update(now_ms);
  const uint32_t total = received_ + lost_;
  if (total == 0)
    return std::nullopt;
  return static_cast<float>(lost_) / static_cast<float>(total);
}

void LossRateWindow::Clear() {
  packets_.clear();
  last_counted_.reset();
  received_ = 0;
  lost_ = 0;
  marker_armed_ = false;
}

}  // namespace webrtc
