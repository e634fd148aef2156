/*
 * Turns round trip, fraction lost, a gain count and burst-loss reports into one audio FEC
 * parameter and its level table row. Each network-quality update picks a target from the loss
 * table and round trip, holds decreases back for a while, then evaluates the burst-loss reports
 * filed since. Reports are only queued on arrival, so they change nothing until the next such
 * update. Every change ends in one recomputation, which adds parameter, delta and gain, caps the
 * sum and calls the listener with the lock held.
 */
#include "modules/rtp_rtcp/source/audio_fec_level.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "modules/video_coding/fec_controller_rs.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

// In each row the parameter is 100 * m / move, so 175 is 7 FEC packets per 4 audio packets. Rows
// must stay in ascending order, because the lookup returns the first one that is high enough.
constexpr AudioFecLevel kLevels[] = {{0, 0, 1},   {25, 1, 4},  {50, 1, 2},  {75, 3, 4},  {100, 1, 1}, {125, 5, 4},
                                     {150, 3, 2}, {175, 7, 4}, {200, 2, 1}, {250, 5, 2}, {300, 3, 1}, {350, 7, 2},
                                     {400, 4, 1}, {500, 5, 1}, {600, 6, 1}, {700, 7, 1}};
constexpr int kParamLadder[] = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
// Same steps as kParamLadder with a leading 0, so a network parameter up to 400 with no delta is
// already on this ladder.
constexpr int kBurstLossLadder[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
constexpr int kLossTableSize = 144;
// The audio loss table is the video FEC table of the 51..100 ms band, shifted by one fraction lost.
constexpr int64_t kLossTableRttMs = 75;
constexpr int kMaxParam = 700;
constexpr int kMaxBurstParam = 300;
constexpr int64_t kReportSilenceMs = 45000;
constexpr int64_t kDeltaIntervalMs = 13125;
constexpr size_t kReportsKept = 3;

int RttStep(int64_t rtt_ms) {
  if (rtt_ms <= 199) return 0;
  if (rtt_ms <= 399) return 1;
  if (rtt_ms <= 599) return 2;
  if (rtt_ms <= 999) return 3;
  if (rtt_ms <= 1999) return 4;
  if (rtt_ms <= 4999) return 5;
  return 10;
}

// Index of the burst-loss ladder step nearest to `value`; on a tie the lower one.
size_t NearestBurstStep(int value) {
  size_t best = 0;
  for (size_t i = 1; i < std::size(kBurstLossLadder); ++i) {
    if (std::abs(kBurstLossLadder[i] - value) < std::abs(kBurstLossLadder[best] - value)) best = i;
  }
  return best;
}

}  // namespace

const AudioFecLevel* LookupAudioFecLevel(float value) {
  for (const AudioFecLevel& level : kLevels) {
    if (static_cast<float>(level.param) >= value) return &level;
  }
  return nullptr;
}

BurstLossReport BurstLossReport::FromWord(uint64_t word) {
  BurstLossReport report;
  // The narrowing casts do the masking: each keeps just the low bits left after the shift.
  report.ssrc = static_cast<uint32_t>(word);
  report.before = static_cast<uint8_t>(word >> 32);
  report.after = static_cast<uint8_t>(word >> 40);
  report.id = static_cast<uint16_t>(word >> 48);
  return report;
}

uint64_t BurstLossReport::ToWord() const {
  // Each field is widened before its shift, since shifting a promoted 32-bit int by 32 or more is
  // undefined. Id 1, after 1, before 3 and ssrc 1 give 0x0001010300000001.
  return uint64_t{id} << 48 | uint64_t{after} << 40 | uint64_t{before} << 32 | ssrc;
}

AudioFecLevelControl::AudioFecLevelControl(const Settings& settings, Listener* listener)
    : settings_(settings),
      listener_(listener),
      last_report_ms_(rtc::TimeMillis()),
      last_delta_change_ms_(last_report_ms_) {}

int AudioFecLevelControl::param() const {
  MutexLock lock(&mutex_);
  return param_;
}

int AudioFecLevelControl::delta() const {
  MutexLock lock(&mutex_);
  return delta_;
}

int AudioFecLevelControl::TargetParam(int64_t rtt_ms, int fraction_lost) {
  if (fraction_lost >= kLossTableSize) return 400;
  const int g = FecControllerRS::FirstSetRate(kLossTableRttMs, std::max(fraction_lost, 0) + 1);
  // -1 means that loss asks for no FEC; round-trip steps can still lift it onto the ladder. With
  // no loss, 250 ms gives index 0, so 25. With a table value of 16, 2 * 16 = 32 selects 50 at a
  // short round trip.
  int i = -1;
  if (g > 0) {
    // Always found: the table stays below 200.
    i = static_cast<int>(std::lower_bound(std::begin(kParamLadder), std::end(kParamLadder), 2 * g) -
                         std::begin(kParamLadder));
  }
  i += RttStep(rtt_ms);
  if (i < 0) return 0;
  return kParamLadder[std::min<int>(i, std::size(kParamLadder) - 1)];
}

int AudioFecLevelControl::AdjustFecParamDelta(int param, int delta) {
  const int real = param + std::max(delta, 0);
  // 150 + 75 = 225 ties between 200 and 250, takes 200 and returns 50. 280 + 50 = 330 is nearest
  // to 350, is cut to 300 and returns 20.
  const int adjusted = kBurstLossLadder[NearestBurstStep(real)];
  const int result = std::max(std::min(adjusted, kMaxBurstParam) - param, 0);
  RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] AdjustFecParamDelta fec_param = " << param << ", delta = " << delta
                   << ", real_fec_param = " << real << ", adjusted_fec_param = " << adjusted
                   << ", adjusted_delta = " << result;
  return result;
}

void AudioFecLevelControl::SetGain(int count, bool apply) {
  // Stored outside the lock; without apply it takes effect at the next recomputation, which an
  // update with an unchanged target does not trigger.
  gain_.store(count);
  if (!apply) return;
  MutexLock lock(&mutex_);
  SetFecParamLocked();
}

void AudioFecLevelControl::OnNetworkQuality(int64_t rtt_ms, int fraction_lost) {
  const int64_t now_ms = rtc::TimeMillis();
  MutexLock lock(&mutex_);
  const int target = TargetParam(rtt_ms, fraction_lost);
  if (fraction_lost >= kLossTableSize) {
    if (param_ != target) {
      param_ = target;
      RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms << " loss:" << fraction_lost
                       << " tFecParam:" << target;
      SetFecParamLocked();
    }
    param_change_ms_ = now_ms;
  } else if (target < param_ && now_ms <= param_change_ms_ + settings_.hold_ms) {
    // A decrease inside the hold: a small step restarts the hold, a large one just waits it out.
    if (target >= 40 && target >= param_ - 50) {
      param_change_ms_ = now_ms;
      RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality hold fecParam:" << param_ << " tFecParam:" << target;
    }
  } else if (target == param_) {
    // Meeting the current level also renews the hold, so a later decrease is timed from the last
    // update that still asked for this level.
    param_change_ms_ = now_ms;
  } else {
    RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms << " loss:" << fraction_lost
                     << " fecParam:" << param_ << " tFecIndexMoveForRtt:" << RttStep(rtt_ms)
                     << " tFecParam:" << target;
    param_ = target;
    param_change_ms_ = now_ms;
    SetFecParamLocked();
  }
  EvaluateBurstLossLocked(now_ms);
}

void AudioFecLevelControl::SetFecParamLocked() {
  const int gain = gain_.load();
  int value = param_ + 100 * gain;
  if (settings_.burst_loss_fec) {
    // The delta is snapped again for the current parameter, so it can shrink when the parameter
    // moves: 25 on top of 100 stays 25, but on top of 200 the sum 225 falls back to 200 and the
    // delta becomes 0.
    delta_ = AdjustFecParamDelta(param_, delta_);
    value += delta_;
  }
  // 700 is also the last table row, so the capped value always finds one. Parameter 100, delta 25
  // and gain 2 give 325, served by the 350 row; the listener receives both 325 and that row.
  value = std::min(value, std::min(settings_.max_param, kMaxParam));
  const AudioFecLevel* level = LookupAudioFecLevel(static_cast<float>(value));
  if (!level) {
    RTC_LOG(LS_WARNING) << "SetFecParam FecParam Not Support " << " Ratio:" << param_ << " delta:" << delta_;
    return;
  }
  // The lock is held here, so the listener must not call back into param(), delta() or any other
  // method that takes it.
  if (listener_) listener_->OnFecParam({param_, delta_, gain, value, level});
}

void AudioFecLevelControl::OnBurstLossReport(uint64_t word) {
  const BurstLossReport report = BurstLossReport::FromWord(word);
  const int64_t now_ms = rtc::TimeMillis();
  MutexLock lock(&mutex_);
  // Must run before last_report_ms_ is updated, or the silence could not be seen. Restarting the
  // delta clock puts the reset itself a full interval away.
  if (now_ms - last_report_ms_ >= kReportSilenceMs) {
    reports_.clear();
    last_delta_change_ms_ = now_ms;
    reset_ = true;
  }
  // Updated before the validity check, so a dropped report still counts as a sign of life and
  // keeps the delta from timing out.
  last_report_ms_ = now_ms;
  if (report.before < report.after) {
    RTC_LOG(LS_WARNING) << "[AudioFEC] [BLL] invalid burst_loss_length : burst_loss_length_before("
                        << int{report.before} << ") is less than burst_loss_length_after(" << int{report.after}
                        << "), and drop it whose id is " << report.id << " and meida ssrc is " << report.ssrc;
    return;
  }
  reports_.push_back(report);
  while (reports_.size() > kReportsKept) reports_.pop_front();
  new_report_ = true;
}

void AudioFecLevelControl::EvaluateBurstLossLocked(int64_t now_ms) {
  if (!settings_.burst_loss_fec) return;
  // The other end has gone quiet: drop the delta without waiting for the interval.
  if (delta_ > 0 && now_ms - last_report_ms_ >= kReportSilenceMs) {
    delta_ = 0;
    SetFecParamLocked();
    last_delta_change_ms_ = now_ms;
  }
  if (now_ms - last_delta_change_ms_ < kDeltaIntervalMs) return;
  if (reset_) {
    delta_ = 0;
    SetFecParamLocked();
    reset_ = false;
    new_report_ = false;
    return;
  }
  if (!new_report_) return;
  // Consumed even when too few reports are queued, so the next evaluation needs another arrival.
  // The queue itself is kept, so one new report is then enough to judge the latest three again.
  new_report_ = false;
  if (reports_.size() < kReportsKept) return;
  int longest_before = 0;
  int longest_after = 0;
  for (const BurstLossReport& report : reports_) {
    longest_before = std::max<int>(longest_before, report.before);
    longest_after = std::max<int>(longest_after, report.after);
  }
  RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] max_burst_loss_length : [" << longest_before << ", " << longest_after
                   << "]";
  // Stays 0 when none of the three reports saw a burst, which removes the whole delta at once
  // rather than step by step.
  int new_delta = 0;
  if (longest_before > 0) {
    // Bursts that FEC repaired leave the delta alone; longer ones raise it one step.
    if (longest_after < 2) return;
    const int real = param_ + delta_;
    if (real >= kMaxBurstParam) {
      new_delta = std::max(kMaxBurstParam - param_, 0);
    } else {
      // One step above the current sum: parameter 100 with no delta goes to 125, so the delta
      // becomes 25.
      const size_t step = std::min(NearestBurstStep(real) + 1, std::size(kBurstLossLadder) - 1);
      new_delta = std::max(std::min(kBurstLossLadder[step], kMaxBurstParam) - param_, 0);
    }
  }
  // An unchanged delta does not restart the interval, so the next new report can be evaluated at
  // the following update.
  if (new_delta == delta_) return;
  delta_ = new_delta;
  SetFecParamLocked();
  last_delta_change_ms_ = now_ms;
}

}  // namespace webrtc
