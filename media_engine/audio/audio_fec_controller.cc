/*
 * Turns bitrate grants and link figures into an encoder bitrate and an FEC level. OnNetworkUpdate
 * and OnNetWorkQuality only store and smooth figures under network_mutex_; nothing is split until
 * UpdateAllocation copies them out, runs the level rules, which hand their parameter back through
 * OnFecParam, and divides the grant. GetTotalBitrate and GetMediaBitrate calculate in opposite
 * directions and share Overhead, which from mode 3 on can change its average on each call, so the
 * number and order of calls matter. SetBitrateConstraints has to come before the first split,
 * which works within its limits.
 */
#include "audio/audio_fec_controller.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

constexpr int64_t kControllerHoldMs = 10000;
// From mode 1 on a grant that retransmissions already fill leaves this much.
constexpr int64_t kLeftOverBps = 5000;
// Loss (of 255) above which FEC packets may be retransmitted too.
constexpr int kFecRetransmissionLoss = 25;

AudioFecLevelControl::Settings ControllerSettings(int32_t mode) {
  AudioFecLevelControl::Settings settings;
  settings.hold_ms = kControllerHoldMs;
  settings.max_param = mode >= 3 ? 500 : 700;
  settings.burst_loss_fec = ZRtcGlobalConfig::Instance()->enable_audio_burst_loss_fec;
  return settings;
}

uint32_t ToBps(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)); }

}  // namespace

// level_ gets this object as its listener. fec_param_ and fec_sender_ are declared before it, so
// they are built earlier and destroyed later than the member that calls back.
AudioFecController::AudioFecController(int32_t mode, bool fec_sender)
    : mode_(mode), fec_sender_(fec_sender), level_(ControllerSettings(mode), this) {}

AudioFecController::~AudioFecController() = default;

void AudioFecController::SetBitrateConstraints(int32_t min_bitrate_bps, int32_t max_bitrate_bps) {
  if (max_bitrate_bps < min_bitrate_bps) {
    RTC_LOG(LS_WARNING) << "[AudioFecController] SetBitrateConstraints refused: max_bitrate_bps:" << max_bitrate_bps
                        << " below min_bitrate:" << min_bitrate_bps << "; keeping " << min_bitrate_bps_ << ".."
                        << max_bitrate_bps_;
    return;
  }
  min_bitrate_bps_ = min_bitrate_bps;
  max_bitrate_bps_ = max_bitrate_bps;
  // Until the next split the encoder may have the whole maximum, also when a split was already
  // made.
  allocated_bitrate_bps_ = max_bitrate_bps;
  RTC_LOG(LS_INFO) << "[AudioFecController] SetBitrateConstraints audio min_bitrate:" << min_bitrate_bps
                   << " max_bitrate_bps:" << max_bitrate_bps;
}

void AudioFecController::UpdateNetwork(std::optional<int32_t> target_bitrate_bps, int64_t rtt_ms,
                                       uint8_t fraction_lost) {
  MutexLock lock(&network_mutex_);
  if (target_bitrate_bps) target_bitrate_bps_ = *target_bitrate_bps;
  last_fraction_lost_ = fraction_lost;
  last_rtt_ms_ = static_cast<int32_t>(std::clamp<int64_t>(rtt_ms, 0, INT32_MAX));
  // Both averages start at 0, so a first round trip of 1000 ms gives 500 and a first loss of 100
  // gives 10. UpdateAllocation makes up for this by taking the larger of the average and the
  // latest figure.
  smoothed_rtt_ms_ = 0.5f * smoothed_rtt_ms_ + 0.5f * static_cast<float>(last_rtt_ms_);
  smoothed_loss_ = 0.9f * smoothed_loss_ + 0.1f * static_cast<float>(fraction_lost);
}

void AudioFecController::OnNetworkUpdate(int32_t target_bitrate_bps, int64_t rtt_ms, uint8_t fraction_lost) {
  UpdateNetwork(target_bitrate_bps, rtt_ms, fraction_lost);
}

void AudioFecController::OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) {
  UpdateNetwork(std::nullopt, rtt_ms, fraction_lost);
}

void AudioFecController::SetGain(int count) { level_.SetGain(count, /*apply=*/false); }

void AudioFecController::OnBurstLossLength(uint64_t report) { level_.OnBurstLossReport(report); }

int32_t AudioFecController::GetFecParam() const { return fec_sender_ ? fec_param_.load() : 0; }

void AudioFecController::OnFecParam(const AudioFecLevelControl::Result& result) {
  fec_param_.store(result.value);
  RTC_LOG(LS_INFO) << "[AudioFEC]Fec Ratio:" << result.param << " delta:" << result.delta
                   << " M:" << int{result.level->m} << " Gain:" << result.gain << " Move:" << int{result.level->move}
                   << " realFecParam:" << result.value;
}

int32_t AudioFecController::Overhead() {
  if (mode_ < 3) return kDefaultOverheadBps;
  if (media_bitrate_bps_ != 0 && previous_allocated_bitrate_bps_ != 0) {
    // The packets measured now were encoded under the previous split, hence the comparison with
    // that allocation. With 56200 sent for 26200 allocated the sample is 30000: from 0 the average
    // goes to 15000 and is raised to 20000, and the next call gives 25000.
    const double sample = static_cast<double>(media_bitrate_bps_) - previous_allocated_bitrate_bps_;
    smoothed_overhead_bps_ = static_cast<int32_t>(std::trunc(0.5 * smoothed_overhead_bps_ + 0.5 * sample));
    if (smoothed_overhead_bps_ <= kDefaultOverheadBps) smoothed_overhead_bps_ = kDefaultOverheadBps;
  }
  return smoothed_overhead_bps_ > 0 ? smoothed_overhead_bps_ : kDefaultOverheadBps;
}

uint32_t AudioFecController::GetTotalBitrate(uint32_t media_bitrate_bps, int32_t fec_param) {
  const int64_t gross = int64_t{media_bitrate_bps} + Overhead();
  // FEC covers media and overhead together: 32000 at parameter 100 makes 52000 gross plus 59600 of
  // FEC, 111600 in all.
  const float fec = static_cast<float>(fec_param) / 100.0f * static_cast<float>(gross + kFecPacketAllowanceBps);
  return ToBps(gross + static_cast<int64_t>(fec));
}

uint32_t AudioFecController::GetMediaBitrate(uint32_t available_bitrate_bps, int32_t fec_param) {
  // Solves GetTotalBitrate for the media: the part that does not depend on it goes off first, then
  // the rest is divided by one plus the FEC share. 100000 at parameter 100 has 47600 fixed, and
  // half of the remaining 52400 is 26200.
  int64_t fixed = Overhead();
  fixed += static_cast<int64_t>(static_cast<float>(fec_param) / 100.0f *
                                static_cast<float>(fixed + kFecPacketAllowanceBps));
  if (available_bitrate_bps <= fixed) return 0;
  return ToBps(static_cast<int64_t>(static_cast<float>(available_bitrate_bps - fixed) /
                                    (static_cast<float>(fec_param) / 100.0f + 1.0f)));
}

AudioFecAllocationLimits AudioFecController::WidenedLimits(int32_t configured_min_bps, int32_t configured_max_bps,
                                                          uint32_t retransmission_bps, uint32_t allow_max_bps,
                                                          int64_t usual_priority_bps) {
  const int32_t param = GetFecParam();
  const int64_t retransmission = mode_ >= 1 ? retransmission_bps : 0;
  int64_t max_bps = int64_t{GetTotalBitrate(ToBps(configured_max_bps), param)} + retransmission;
  if (allow_max_bps != 0 && allow_max_bps < max_bps) max_bps = allow_max_bps;
  const int64_t min_bps = int64_t{GetTotalBitrate(ToBps(configured_min_bps), mode_ >= 2 ? param : 0)} +
                          (mode_ >= 2 ? retransmission : 0);
  AudioFecAllocationLimits limits;
  limits.min_bitrate_bps = ToBps(min_bps);
  limits.max_bitrate_bps = ToBps(std::max(min_bps, max_bps));
  limits.priority_bitrate_bps = mode_ >= 1 ? limits.max_bitrate_bps : usual_priority_bps;
  return limits;
}

void AudioFecController::UpdateAllocation(uint32_t retransmission_bitrate_bps, uint32_t media_bitrate_bps) {
  float smoothed_loss, smoothed_rtt;
  int last_loss, last_rtt;
  int64_t target;
  {
    // Copied out so that the lock is not held while the level rules run and call back.
    MutexLock lock(&network_mutex_);
    smoothed_loss = smoothed_loss_;
    smoothed_rtt = smoothed_rtt_ms_;
    last_loss = last_fraction_lost_;
    last_rtt = last_rtt_ms_;
    target = target_bitrate_bps_;
  }
  media_bitrate_bps_ = static_cast<int32_t>(std::min<uint32_t>(media_bitrate_bps, INT32_MAX));
  const int loss = std::max(static_cast<int>(smoothed_loss), last_loss);
  const int rtt = std::max(static_cast<int>(smoothed_rtt), last_rtt);
  level_.OnNetworkQuality(rtt, loss);
  const int32_t param = GetFecParam();

  int64_t available = target;
  if (mode_ >= 1) available = retransmission_bitrate_bps < target ? target - retransmission_bitrate_bps : kLeftOverBps;
  int64_t media;
  int32_t level = param;
  // No grant yet. From mode 1 on, available is either a positive remainder or kLeftOverBps, so
  // only mode 0 comes here.
  if (available == 0) {
    media = max_bitrate_bps_;
  } else {
    const uint32_t fits = std::min<uint32_t>(ToBps(available), GetTotalBitrate(ToBps(max_bitrate_bps_), param));
    media = std::min<int64_t>(max_bitrate_bps_, GetMediaBitrate(fits, param));
    if (media < min_bitrate_bps_) {
      // Even the minimum does not fit with this much FEC: keep the minimum and lower the FEC to what is left.
      const int64_t needed = std::max<int64_t>(min_bitrate_bps_, media) + Overhead();
      // With 60000 available and 36000 needed for a minimum of 16000, 24000 is left for FEC: 24000
      // * 100 / 43600 gives level 55. Rounding down leaves a little over, so the media comes out
      // at 16012. If the need takes everything, the level is 0 and the minimum stands even above
      // the grant.
      level = needed >= available ? 0
                                  : static_cast<int32_t>((available - needed) * 100 / (needed + kFecPacketAllowanceBps));
      media = std::max<int64_t>(min_bitrate_bps_,
                                std::min<int64_t>(max_bitrate_bps_, GetMediaBitrate(ToBps(available), level)));
    }
  }
  allocated_bitrate_bps_ = previous_allocated_bitrate_bps_ = static_cast<int32_t>(media);
  fec_level_ = level;
  fec_retransmission_ = loss > kFecRetransmissionLoss;
}

}  // namespace webrtc
