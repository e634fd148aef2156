/*
 * Follows blocked stretches from frame to frame and files them in time records, the last of which
 * is the one being filled. OnAudioFrame opens and closes both stretches and records; the two
 * report methods close the current record provisionally, one on the record itself with the values
 * put back afterwards, the other on a copy. Totals are the folded sums plus the records still
 * held.
 */
#include "common_audio/audio_block_stat.h"

#include <algorithm>

#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

// The threshold is read once here, so a later configuration change affects only objects built
// after it.
AudioBlockStat::AudioBlockStat(Clock* clock)
    : clock_(clock),
      threshold_ms_(ZRtcGlobalConfig::Instance()->audio_frame_block_threshold != 0
                        ? ZRtcGlobalConfig::Instance()->audio_frame_block_threshold
                        : kDefaultThresholdMs) {}

void AudioBlockStat::Close(Interval* interval, int64_t now_ms) const {
  interval->end_ms = now_ms;
  // The comparison is strict: with a threshold of 80, a stretch of 80 ms is ignored and one of 90
  // ms counts with its full 90 ms.
  if (interval->block_start_ms != 0 && interval->block_start_ms + threshold_ms_ < now_ms) {
    interval->blocked_ms += now_ms - interval->block_start_ms;
    ++interval->block_count;
  }
  const int64_t length = now_ms - interval->start_ms;
  // A record closed in the millisecond it began has no length to divide by.
  interval->blocked_percent = length > 0 ? interval->blocked_ms * 100 / length : 0;
}

void AudioBlockStat::OnAudioFrame(bool blocked, const RtpPacketInfos& packet_infos) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (intervals_.empty()) {
    intervals_.push_back(Interval{now});
    first_start_ms_ = now;
  }
  // A stall running across this boundary is split: the old record takes the part up to now, and
  // the new one starts its own stretch with this frame. Each part must exceed the threshold by
  // itself and counts separately.
  if (now - intervals_.back().start_ms > kIntervalMs) {
    Close(&intervals_.back(), now);
    if (intervals_.size() >= kMaxRecords) {
      // The oldest record is added to the folded sums before it is erased, so totals stay complete
      // and only its digit is lost.
      folded_blocked_ms_ += intervals_.front().blocked_ms;
      folded_count_ += intervals_.front().block_count;
      intervals_.erase(intervals_.begin());
    }
    intervals_.push_back(Interval{now});
  }
  Interval& current = intervals_.back();
  if (blocked) {
    // Only the first blocked frame sets the start; later ones extend the stretch.
    if (current.block_start_ms == 0) current.block_start_ms = now;
  } else if (current.block_start_ms != 0) {
    if (current.block_start_ms + threshold_ms_ < now) {
      current.blocked_ms += now - current.block_start_ms;
      ++current.block_count;
    }
    current.block_start_ms = 0;
  }
  sequence_numbers_.AddPackets(packet_infos);
  sequence_numbers_.KeepNewest(kMaxHeldPackets);
}

void AudioBlockStat::AddDelay(int32_t delay_ms) { extra_delay_ms_ += delay_ms; }

void AudioBlockStat::CollectBlockStats(uint32_t* total_duration_ms, uint32_t* blocked_duration_ms,
                                       uint16_t* block_count, std::string* detail, int32_t* extra_delay_ms,
                                       float* loss_ratio, bool reset) {
  const int64_t now = clock_->TimeInMilliseconds();
  *total_duration_ms = 0;
  *blocked_duration_ms = 0;
  *block_count = 0;
  if (detail) detail->clear();
  if (!intervals_.empty()) {
    // The current record is accounted up to now; an open block stays open in it.
    Interval& current = intervals_.back();
    // Close adds the open stretch to the record, so the values before it are saved for the case
    // without reset.
    const int64_t open_block = current.block_start_ms;
    const int64_t blocked_before = current.blocked_ms;
    const int64_t count_before = current.block_count;
    Close(&current, now);
    int64_t blocked = folded_blocked_ms_, count = folded_count_;
    for (const Interval& interval : intervals_) {
      blocked += interval.blocked_ms;
      count += interval.block_count;
      if (detail) {
        // Integer division gives the tenths: 57 percent becomes '5'. The cap keeps 100 percent to
        // a single digit.
        detail->push_back(interval.blocked_percent >= 100 ? '9'
                                                          : static_cast<char>('0' + interval.blocked_percent / 10));
      }
    }
    *total_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(now - first_start_ms_, 0, UINT32_MAX));
    *blocked_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(blocked, 0, UINT32_MAX));
    *block_count = static_cast<uint16_t>(std::min<int64_t>(count, UINT16_MAX));
    if (reset) {
      // With no records left, the next frame opens a new one and sets `first_start_ms_` again.
      intervals_.clear();
      folded_blocked_ms_ = 0;
      folded_count_ = 0;
    } else {
      // Without a reset the record goes on: its open block must not be counted twice.
      current.block_start_ms = open_block;
      current.blocked_ms = blocked_before;
      current.block_count = count_before;
    }
  }
  if (extra_delay_ms) {
    *extra_delay_ms = extra_delay_ms_;
    extra_delay_ms_ = 0;
  }
  if (loss_ratio) *loss_ratio = sequence_numbers_.TakeLossRatio();
}

void AudioBlockStat::PeekBlockStats(uint32_t* total_duration_ms, uint32_t* blocked_duration_ms) const {
  *total_duration_ms = 0;
  *blocked_duration_ms = 0;
  if (intervals_.empty()) return;
  const int64_t now = clock_->TimeInMilliseconds();
  Interval current = intervals_.back();
  // Working on a copy leaves the real record and its open stretch untouched.
  Close(&current, now);
  int64_t blocked = current.blocked_ms + folded_blocked_ms_;
  // Stops before the last record, which the closed copy already covers.
  for (size_t i = 0; i + 1 < intervals_.size(); ++i) blocked += intervals_[i].blocked_ms;
  *total_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(now - first_start_ms_, 0, UINT32_MAX));
  *blocked_duration_ms = static_cast<uint32_t>(std::clamp<int64_t>(blocked, 0, UINT32_MAX));
}

}  // namespace webrtc
