// The adaptive subscription manager's decision engine: one pass per tick over the audio and video streams,
// the strategy it leads to, the candidate stream and the decision applied to it.
#include <algorithm>
#include <limits>

#include "api/multi_stream_adaptive_sub_manager.h"
#include "modules/congestion_controller/receive_side_congestion_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "video/mas_config.h"

namespace webrtc {
namespace {

// Bitrates are read over the last three seconds, so the engine judges a short recent history and
// not a single burst.
constexpr int kRecentWindowMs = 3000;
// Caps the loss percentage read for a playing audio stream and for a screen share's confidence
// check. A higher reading is treated as 80.
constexpr float kMaxWindowedLossPercent = 80.0f;
// The cap keeps 100 - loss at 15 or more, so the division in SourceBitrateEstimate never nears
// zero. At the cap the logged ratio is 100 / 15 - 1, about 5.67.
constexpr float kMaxSourceLossPercent = 85.0f;
// What the streams may take while recovering actively (not configurable).
constexpr uint32_t kActiveRecoveryBudgetBps = 100000000;

const char* Flag(bool value) { return value ? "true" : "false"; }

// Narrows by saturating: a sum above 4294967295 becomes that maximum, where a plain cast would
// wrap to a small number and look like very little bandwidth.
uint32_t ToUint32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

bool MultiStreamAdaptiveSubManager::PerfProfileInForce() const {
  return MasPerfProfileInForce(settings_.perf_based, curr_perf_level_, settings_.perf_activate_level);
}

// Ranks a stream between the view priorities at the two ends of the map, which its ordering makes
// the first and last entries. With an empty map or a basis that has lost its stream there is
// nothing to compare, so the answer depends on the screen flag alone. The priorities are read live
// from the streams and not from the keys.
MasViewType MultiStreamAdaptiveSubManager::ViewTypeOf(const MASDecisionBasis& basis) const {
  const bool screen = basis.stream && basis.stream->is_screen();
  if (mas_video_prio_map_.empty() || !basis.stream) return screen ? MasViewType::kScreenView : MasViewType::kMainView;
  return MasComputeViewType(screen, mas_video_prio_map_.size(),
                            mas_video_prio_map_.begin()->first.stream->mas_view_priority_,
                            mas_video_prio_map_.rbegin()->first.stream->mas_view_priority_,
                            basis.stream->mas_view_priority_);
}

// Returns a default pair when the profile is off, the stream is a screen share or the level is
// below the activation level. Otherwise it also refreshes basis.view_type, so the call is not a
// pure read.
MasLayerPair MultiStreamAdaptiveSubManager::GetPerfPreferLayer(MASDecisionBasis& basis) {
  if (!settings_.perf_based || (basis.stream && basis.stream->is_screen()) ||
      curr_perf_level_ < settings_.perf_activate_level) {
    return {};
  }
  const MasViewType view = ViewTypeOf(basis);
  basis.view_type = static_cast<int32_t>(view);
  return MasPerfPreferLayer(settings_.perf_profile, true, curr_perf_level_, view);
}

// Unlike GetPerfPreferLayer this does not exempt screen shares, so the profile can mute one.
// view_type is refreshed only while the profile is in force.
bool MultiStreamAdaptiveSubManager::IsPerfMuted(MASDecisionBasis& basis) {
  if (!PerfProfileInForce()) return false;
  const MasViewType view = ViewTypeOf(basis);
  basis.view_type = static_cast<int32_t>(view);
  return MasPerfMuted(settings_.perf_profile, true, curr_perf_level_, view);
}

// The restart flag from loss_window_ is handed to the controller, while the other loss reads in
// the engine pass false. ProcessMas closes the window with OnPassDone once its streams have been
// read. A null controller counts as no loss and leaves the window untouched.
float MultiStreamAdaptiveSubManager::WindowedLoss(ReceiveSideCongestionController* controller) {
  if (!controller) return 0;
  const bool restart = loss_window_.ReadRestarts();
  return std::min(controller->GetTransportWideLossRate(restart), kMaxWindowedLossPercent);
}

// Combines the received bitrate, the redundancy ratio and the loss rate into what the sender is
// estimated to be producing. A stream without a loss source is taken as lossless. The logged
// supposed redundancy is 100 / (100 - loss) - 1, so a loss of 20 gives 0.25.
uint32_t MultiStreamAdaptiveSubManager::SourceBitrateEstimate(const MASDecisionBasis& basis) const {
  if (!basis.stream) {
    RTC_LOG(LS_ERROR) << "[MAS] Error! SourceBitrateEstimate for null stream!!!";
    return 0;
  }
  float red_ratio = 0;
  const uint32_t received = basis.stream->GetRecentReceivedBitrate(kRecentWindowMs, &red_ratio, true);
  const float loss =
      basis.loss_source ? std::min(basis.loss_source->GetTransportWideLossRate(false), kMaxSourceLossPercent) : 0.0f;
  const uint32_t estimate = MasSourceBitrate(received, red_ratio, loss);
  RTC_LOG(LS_VERBOSE) << "[MAS_PROCESS][MAS_ESTIMATE] SourceBitrateEstimate | ssrc :" << basis.stream->remote_ssrc()
                      << ", isScreen: " << Flag(basis.stream->is_screen()) << ", mas_layer: " << basis.mas_prefer.spatial
                      << " | source_bitrate_estimate(bps): " << estimate << ", receiving_bitrate = " << received
                      << ", tcc_loss_rate = " << loss << ", tcc_supposed_red_ratio = " << 100.0 / (100.0 - loss) - 1.0
                      << ", red_ratio: " << red_ratio << ", this: " << this;
  return estimate;
}

// Feeds three figures to MasLayerBitrate: the measured source scaled to the wanted layer, the
// sender's own report if it is fresh, and the configured nominal rate. For a screen share the
// layer and temporal arguments are ignored in favour of its bwe_prefer layer and temporal 0. For a
// camera the layer is clamped to the valid list, which must be non-empty and ascending.
uint32_t MultiStreamAdaptiveSubManager::EstimateLayerBitrate(const MASDecisionBasis& basis, int64_t now_ms,
                                                             int32_t layer, int32_t temporal) {
  const MasValidLayers& valid = settings_.valid_layers;
  const bool screen = basis.stream && basis.stream->is_screen();
  int32_t index = layer;
  if (screen) {
    index = basis.bwe_prefer.spatial;
    temporal = 0;
  } else {
    index = std::clamp(layer, valid.layers.front(), valid.layers.back());
  }
  // A stream muted for bandwidth contributes no measurement, so its estimate rests on the report
  // and the nominal rate. DecideUpgrade depends on this when it prices a resubscription.
  uint32_t source = basis.bwe_muted_ ? 0 : SourceBitrateEstimate(basis);
  if (!screen && !basis.bwe_muted_) {
    source = MasScaledSourceBitrate(source, index, basis.current_layer, valid.lowest);
  }
  uint32_t reported = 0;
  // A report counts only while its round trip time is under the threshold and the feedback is
  // recent enough. Otherwise reported stays 0, as it does when no value is stored for this layer.
  if (basis.send_side_tcc_rtt_ms_ < settings_.ssbwe_rtt_threshold_ms &&
      now_ms - basis.last_sendside_bwe_feedback_ts_ < settings_.ssbwe_effective_threshold_ms && basis.stream) {
    if (std::optional<uint32_t> value = source_bitrates_.Get(basis.stream->remote_ssrc(), index, temporal)) {
      reported = MasReportedLayerBitrate(*value, basis.send_side_tcc_fraction_loss_);
    }
  }
  const uint32_t nominal = MasNominalBitrate(settings_.spatial_bitrate_profile, index);
  return MasLayerBitrate(source, reported, screen ? settings_.screen_bitrate_profile_bps : nominal, nominal);
}

// Takes the largest send-side estimate but adds up the receive-side ones. Two controllers with
// send-side 2000000 and 1500000 and receive-side 800000 and 700000 pass on 2000000 and 1500000.
// The sum is kept in 64 bits so that it cannot wrap, and with no controllers both figures are 0.
uint32_t MultiStreamAdaptiveSubManager::GetFinalBandwidthEstimate() const {
  uint32_t send_side = 0;
  uint64_t receive_side = 0;
  for (ReceiveSideCongestionController* controller : receive_side_cc_set_) {
    send_side = std::max(send_side, controller->GetSendSideBwe());
    receive_side += controller->GetReceiveSideBwe();
  }
  return MasFinalBandwidthEstimate(send_side, receive_side, settings_.min_valid_ssbwe_bps, settings_.final_bwe_scale);
}

// Both the local capability and the stream's own indication must be within the limit, and the
// limit is stricter for screens. With a capability of 1, an indication of 2 lets a camera be muted
// but protects a screen share. A stream that is already muted or paused has nothing left to give
// up.
bool MultiStreamAdaptiveSubManager::CanUnsubscribe(const MASDecisionBasis& basis) const {
  if (!basis.stream || basis.mas_muted_ || basis.user_paused_) return false;
  const int32_t limit = basis.stream->is_screen() ? 1 : 2;
  return settings_.downgrade_capability <= limit && basis.downgrade_indication <= limit;
}

// Layer changes are for cameras only and are allowed up to level 3, one level beyond
// CanUnsubscribe. A camera with an indication of 3 can therefore be lowered without qualifying for
// CanUnsubscribe. The stream must also be above the lowest valid layer and within
// video_max_down_layer of the user's choice.
bool MultiStreamAdaptiveSubManager::CanDowngradeLayer(const MASDecisionBasis& basis) const {
  if (!basis.stream || basis.mas_muted_ || basis.user_paused_ || basis.stream->is_screen() ||
      settings_.downgrade_capability > 3 || basis.downgrade_indication > 3) {
    return false;
  }
  if (basis.bwe_prefer.spatial <= settings_.valid_layers.lowest) return false;
  if (MasLayerStepDownAllowed(basis.bwe_prefer.spatial, basis.user_prefer.spatial, settings_.valid_layers,
                              settings_.video_max_down_layer)) {
    return true;
  }
  RTC_LOG(LS_VERBOSE) << "[MAS_PROCESS] MAX_DOWN_LAYER: " << settings_.video_max_down_layer
                      << " not allow further layer degradation" << ", basis: " << DumpBasis(basis, false);
  return false;
}

// bwe_prefer holds what bandwidth allows, and mas_prefer what is actually requested after the
// performance profile has had its say. If bandwidth allows layer 2 and the profile 1, bwe_prefer
// becomes 2 and mas_prefer 1, so the bandwidth verdict survives when the device recovers. kBackUp
// returns early and restores the user's spatial layer in both, without consulting the profile.
void MultiStreamAdaptiveSubManager::UpdatePreferLayers(MASDecisionBasis& basis, MasDecision decision) {
  if (decision == MasDecision::kBackUp) {
    basis.mas_prefer = {basis.user_prefer.spatial, 3};
    basis.bwe_prefer = {basis.user_prefer.spatial, 3};
    return;
  }
  const int32_t layer = MasNextLayer(decision, basis.bwe_prefer.spatial, basis.user_prefer.spatial,
                                     settings_.valid_layers, settings_.video_max_down_layer);
  basis.bwe_prefer = {layer, basis.user_prefer.temporal};
  basis.mas_prefer = {layer, 3};
  if (PerfProfileInForce()) {
    basis.perf_prefer = GetPerfPreferLayer(basis);
    if (basis.perf_prefer.spatial <= layer) basis.mas_prefer = basis.perf_prefer;
  }
}

// The checks run in a deliberate order: the per-stream interval, then the performance profile,
// then the bandwidth rules. The profile can mute a stream whose indication forbids a bandwidth
// downgrade, because it is tested first. perf_muted_ and bwe_muted_ record the reason here, and
// AdaptiveSubVideoStream sets mas_muted_ later.
MasDecision MultiStreamAdaptiveSubManager::DecideDowngrade(MASDecisionBasis& basis, int64_t now_ms) {
  if (now_ms - basis.last_mas_operated_ts_ < settings_.downgrade_min_interval_ms) return MasDecision::kWait;
  if (PerfProfileInForce() && IsPerfMuted(basis)) {
    basis.perf_muted_ = true;
    return MasDecision::kUnsubscribe;
  }
  if (settings_.downgrade_capability > 3 || basis.downgrade_indication > 3) return MasDecision::kNone;
  // A screen share gives way only to protect sound: at least one audio stream must be playing and
  // at least one must be damaged. The counters are those ProcessMas filled earlier in the same
  // pass.
  if (basis.stream && basis.stream->is_screen() && (active_audio_stream_cnt_ == 0 || damaged_audio_stream_cnt_ == 0)) {
    return MasDecision::kNone;
  }
  if (CanDowngradeLayer(basis)) {
    // With fast_degradation a camera that could step down is unsubscribed at once instead, and
    // AdaptiveSubVideoStream then moves its layers to the floor.
    if (!settings_.fast_degradation) return MasDecision::kDonwgradeLayer;
    basis.bwe_muted_ = true;
    return MasDecision::kUnsubscribe;
  }
  if (CanUnsubscribe(basis)) {
    basis.bwe_muted_ = true;
    return MasDecision::kUnsubscribe;
  }
  return MasDecision::kNone;
}

// Answers whether this stream can be improved within budget_bps. A paused stream is left alone,
// and one already at the user's layer and not muted is reported as kIdealized before any timing
// check. After that both the stream's own interval and the manager-wide oscillation guard must
// have run out.
MasDecision MultiStreamAdaptiveSubManager::DecideUpgrade(MASDecisionBasis& basis, int64_t now_ms, uint32_t budget_bps) {
  if (basis.user_paused_) return MasDecision::kNone;
  if (basis.mas_prefer.spatial == basis.user_prefer.spatial && !basis.mas_muted_) return MasDecision::kIdealized;
  const int64_t elapsed = now_ms - basis.last_mas_operated_ts_;
  if (elapsed < settings_.upgrade_min_interval_ms) {
    RTC_LOG(LS_VERBOSE) << "[MAS_DEBUG][MAS_MAIN][MAS_OPERATE] Kwait | Elapse: " << elapsed << "ms "
                        << ", upgradation_protection_ms_: " << settings_.upgrade_min_interval_ms << " | "
                        << DumpBasis(basis, false);
    return MasDecision::kWait;
  }
  if (!oscillation_.UpgradeAllowed(now_ms)) {
    RTC_LOG(LS_VERBOSE) << "[MAS_OPERATE] Kwait | not allowed by OSCILLATION " << " | " << DumpBasis(basis, false);
    return MasDecision::kWait;
  }
  if (basis.mas_muted_) {
    // Both mute reasons are worked out afresh, and the stream comes back only when neither holds.
    // The estimate must be taken before bwe_muted_ is overwritten, because EstimateLayerBitrate
    // reads the old flag. A need exactly equal to the budget is accepted here.
    basis.perf_muted_ = IsPerfMuted(basis);
    const uint32_t need = EstimateLayerBitrate(basis, now_ms, basis.bwe_prefer.spatial, 0);
    basis.bwe_muted_ = need > budget_bps;
    return basis.perf_muted_ || basis.bwe_muted_ ? MasDecision::kNone : MasDecision::kResubscribe;
  }
  if (basis.stream && basis.stream->is_screen()) return MasDecision::kIdealized;
  if (basis.mas_prefer.spatial >= basis.user_prefer.spatial) return MasDecision::kNone;
  // The upgrade is tried on a copy, so the real basis keeps its layers if the step turns out not
  // to be worthwhile or affordable.
  MASDecisionBasis next = basis;
  UpdatePreferLayers(next, MasDecision::kUpgradeLayer);
  // bwe_prefer may rise while the performance profile holds mas_prefer down. Such a step would
  // change nothing for the viewer, so it is not taken.
  if (next.mas_prefer.spatial <= basis.mas_prefer.spatial) return MasDecision::kNone;
  const uint32_t need = EstimateLayerBitrate(basis, now_ms, next.bwe_prefer.spatial, 0);
  const uint32_t current = SourceBitrateEstimate(basis);
  // The price is the difference to the current source, or 60 percent of the source when the
  // estimate is no higher. From 1000000, a need of 1500000 costs 500000, while a need of 800000 is
  // charged as 600000. The product is widened to 64 bits because tripling could overflow 32.
  const uint32_t extra = need > current ? need - current : ToUint32(uint64_t{current} * 3 / 5);
  return extra < budget_bps ? MasDecision::kUpgradeLayer : MasDecision::kNone;
}

// Degrading walks from the front of the map, where the lowest priorities are, and recovering walks
// from the back. The first stream with an actionable decision wins, so a call yields at most one
// candidate. With a null candidate the decision is only the last one computed.
std::pair<MASDecisionBasis*, MasDecision> MultiStreamAdaptiveSubManager::FindCandidateStream(MasCandidateWalk walk,
                                                                                            int64_t now_ms,
                                                                                            uint32_t available_bps) {
  MasDecision decision = MasDecision::kNone;
  if (walk == MasCandidateWalk::kDegrade) {
    bool wait = false;
    for (auto& entry : mas_video_prio_map_) {
      MASDecisionBasis& basis = *entry.second;
      if (!basis.stream) continue;
      // Screen shares sort last: one is only degraded when no camera stream had to wait.
      if (basis.stream->is_screen() && wait) {
        decision = MasDecision::kWait;
        continue;
      }
      decision = DecideDowngrade(basis, now_ms);
      if (decision == MasDecision::kWait) {
        wait = true;
        continue;
      }
      if (decision == MasDecision::kNone) continue;
      return {&basis, decision};
    }
    return {nullptr, decision};
  }
  if (walk == MasCandidateWalk::kNone) return {nullptr, decision};
  // Active recovery ignores the measured headroom and tries upgrades against a fixed large budget,
  // while the other upgrade walk is held to available_bps.
  const uint32_t budget = walk == MasCandidateWalk::kActiveRecover ? kActiveRecoveryBudgetBps : available_bps;
  for (auto it = mas_video_prio_map_.rbegin(); it != mas_video_prio_map_.rend(); ++it) {
    MASDecisionBasis& basis = *it->second;
    decision = DecideUpgrade(basis, now_ms, budget);
    // This comparison relies on the order of the MasDecision enumerators: those that ask for
    // action must come after kNone, kWait and kIdealized.
    if (decision >= MasDecision::kUnsubscribe) return {&basis, decision};
  }
  return {nullptr, decision};
}

// One pass measures audio, then video, derives the bandwidth balance, chooses a strategy and
// operates on at most one stream. It must run on the worker thread, since it changes the map and
// the bases without a lock. Besides the tick, activation and a changed user preference also start
// a pass.
void MultiStreamAdaptiveSubManager::ProcessMas() {
  if (!active_ || settings_.downgrade_capability > 3) return;
  // Both walks assume that screens sit at the end of the map, so a stream whose screen flag has
  // changed must be moved before anything iterates.
  ReorderScreens();
  const int64_t now = rtc::TimeMillis();
  // The guard is aged before the walk, because DecideUpgrade asks it whether upgrades are allowed.
  oscillation_.Decay(now);
  const uint32_t final_bwe = GetFinalBandwidthEstimate();

  // Audio: which streams play, which are damaged, how much they need whatever happens to video.
  active_audio_stream_cnt_ = 0;
  damaged_audio_stream_cnt_ = 0;
  bool confident = true;
  uint64_t total_receiving = 0;
  uint64_t unavoidable = 0;
  for (auto& [audio, controller] : audio_streams_) {
    if (!audio->IsReceiving()) continue;
    ++active_audio_stream_cnt_;
    const uint32_t max = audio->GetRecentReceivedBitrate(kRecentWindowMs, true);
    const uint32_t avg = audio->GetRecentReceivedBitrate(kRecentWindowMs, false);
    const float safe_loss =
        controller ? std::min(controller->GetTransportWideLossRate(false), kMaxWindowedLossPercent) : 0.0f;
    const MasAudioReceiveStream::RttSamples rtt = audio->GetRttSamples();
    // No samples gives 0 and avoids a division by zero. A negative sum is raised to 0 first, as it
    // would become huge once converted to unsigned. A sum of 450 ms over 3 samples gives 150.
    const uint32_t rtt_avg = rtt.count == 0 ? 0 : ToUint32(static_cast<uint64_t>(std::max<int64_t>(rtt.sum_ms, 0)) / rtt.count);
    const int64_t window_ms = loss_window_.window_ms();
    const float loss = WindowedLoss(controller);
    if (!MasRecoveryConfident(rtt_avg, loss, settings_.active_recover_rtt_threshold_ms,
                              settings_.active_recover_loss_threshold)) {
      confident = false;
    }
    const MasAudioReceiveStream::DecoderRates rates = audio->GetDecoderRates();
    // Each pass reads the stalls since the previous one.
    const float block_ratio = audio->GetRecentBlockRatio(true);
    if (avg != 0) {
      RTC_LOG(LS_VERBOSE) << "[MAS_AUDIO] Ssrc: " << audio->remote_ssrc() << ", avg_receving_bitrate: " << avg
                          << ", max_receving_bitrate: " << max << ", safe_tcc_loss(%): " << safe_loss
                          << ", audio_block_ratio: " << block_ratio << ", expand_rate: " << rates.expand_rate
                          << ", preemptive_expand_rate: " << rates.preemptive_expand_rate
                          << ", speech_expand_rate: " << rates.speech_expand_rate
                          << ", accelerate_rate: " << rates.accelerate_rate
                          << ", active_recovery_loss_threshold_: " << settings_.active_recover_loss_threshold
                          << ", rtt_avg(ms): " << rtt_avg
                          << ", active_recovery_rtt_threshold_: " << settings_.active_recover_rtt_threshold_ms
                          << ", is_active_recovery_confident: " << Flag(confident) << ", loss_stat for ms: " << window_ms;
    }
    // Demand is computed from the peak rate, while the receiving total uses the average, so audio
    // is budgeted for its busier moments.
    unavoidable += MasAudioUnavoidableBitrate(max, safe_loss);
    total_receiving += avg;
    if (MasAudioDamaged(block_ratio, rates.speech_expand_rate, rates.expand_rate, rates.preemptive_expand_rate,
                        settings_.audio_block_threshold, settings_.audio_expand_threshold)) {
      ++damaged_audio_stream_cnt_;
      confident = false;
    }
  }
  // The counter holds consecutive confident passes: two good ones and a bad one give 1, 2, 0.
  // Without playing audio it is left alone here, so that a screen share can drive it in the video
  // loop.
  if (active_audio_stream_cnt_ > 0) active_recovery_confidence_cnt_ = confident ? active_recovery_confidence_cnt_ + 1 : 0;
  // The strategy sees audio as damaged only if no playing stream is intact. One damaged stream out
  // of two does not count here, although it is enough for DecideDowngrade to consider a screen
  // share.
  const bool audio_damaged = active_audio_stream_cnt_ > 0 && damaged_audio_stream_cnt_ == active_audio_stream_cnt_;

  // Video, lowest priority first: what each stream costs and how much of it a degrade could save.
  uint64_t avoidable = 0;
  bool screen_damaged = false;
  size_t idealized = 0;
  size_t degraded = 0;
  size_t muted = 0;
  for (auto& entry : mas_video_prio_map_) {
    MASDecisionBasis& basis = *entry.second;
    MasVideoReceiveStream* stream = entry.first.stream;
    basis.view_type = static_cast<int32_t>(ViewTypeOf(basis));
    if (basis.mas_muted_) {
      ++muted;
    } else if (basis.mas_prefer.spatial < basis.user_prefer.spatial) {
      ++degraded;
    } else if (basis.mas_prefer.spatial == basis.user_prefer.spatial) {
      ++idealized;
    }
    const bool screen = stream->is_screen();
    if (screen && active_audio_stream_cnt_ == 0) {
      // Without audio to judge by, the screen share's own delay and loss decide the confidence. A
      // round trip time of 0 is treated as unknown and resets the count.
      const int64_t rtt = stream->GetRtt();
      const bool share_confident = rtt != 0 && rtt <= settings_.active_recover_rtt_threshold_ms &&
                                   WindowedLoss(basis.loss_source) <= settings_.active_recover_loss_threshold;
      active_recovery_confidence_cnt_ = share_confident ? active_recovery_confidence_cnt_ + 1 : 0;
    }
    const uint32_t source = SourceBitrateEstimate(basis);
    float red_ratio = 0;
    const uint32_t received = stream->GetRecentReceivedBitrate(kRecentWindowMs, &red_ratio, false);
    if (screen && !basis.mas_muted_ &&
        stream->GetRecentBlockRatio(false).value_or(0) > settings_.screen_block_threshold) {
      screen_damaged = true;
    }
    if (CanUnsubscribe(basis)) {
      avoidable += source;
    } else if (CanDowngradeLayer(basis)) {
      // The floor is the lowest layer this camera may be pushed to. With a source of 900000 and a
      // floor costing 300000, 600000 is avoidable and 300000 is not. A source already below the
      // floor cost is unavoidable as a whole, which also keeps the unsigned subtraction from
      // wrapping.
      const int32_t floor_layer =
          std::max(settings_.valid_layers.lowest, basis.user_prefer.spatial - settings_.video_max_down_layer);
      const uint32_t floor = EstimateLayerBitrate(basis, now, floor_layer, 0);
      if (source < floor) {
        unavoidable += source;
      } else {
        avoidable += source - floor;
        unavoidable += floor;
      }
    } else if (!basis.mas_muted_) {
      unavoidable += source;
    }
    total_receiving += received;
  }

  const uint32_t receiving_estimate = ToUint32(static_cast<uint64_t>(total_receiving * settings_.recv_base_bwe_scale));
  RTC_LOG(LS_VERBOSE) << "[MAS_BWE] total_receiving_bitrate: " << total_receiving
                      << ", bandwidth_estimate_bps: " << final_bwe << ", bwe_by_receiving: " << receiving_estimate;
  // Traffic that is already arriving proves some capacity, so the scaled receiving rate can lift a
  // controller estimate that is lower.
  const uint32_t estimate = std::max(final_bwe, receiving_estimate);
  // Whichever branch a video stream took above, its two shares add up to its source estimate, and
  // a muted stream adds nothing. The split itself shows only in the log, while the sum decides
  // overuse and headroom.
  const uint64_t needed = unavoidable + avoidable;
  const bool overusing = estimate < needed;
  // The run length stops at 65535. Wrapping to 0 would look as if the overuse had ended.
  overusing_continuous_trigge_cnt_ =
      overusing ? static_cast<uint16_t>(std::min<int>(overusing_continuous_trigge_cnt_ + 1, 0xFFFF)) : 0;
  // An estimate of 3000000 against a need of 2200000 leaves 800000. Under overuse the result is
  // set to 0, since the unsigned difference would wrap.
  const uint32_t available = overusing ? 0 : ToUint32(estimate - needed);
  const MasStrategy previous_state = state_;

  MasPassFindings findings;
  findings.audio_damaged = audio_damaged;
  findings.screen_damaged = screen_damaged;
  // An empty map also counts as idealized, as 0 equals 0. A stream whose mas_prefer lies above the
  // user's layer falls in none of the three counts and so prevents it.
  findings.all_idealized = idealized == mas_video_prio_map_.size();
  findings.overusing = overusing;
  findings.overusing_passes = overusing_continuous_trigge_cnt_;
  findings.confident_passes = active_recovery_confidence_cnt_;
  const MasStrategyChoice choice =
      MasChooseStrategy(findings, settings_.bwe_overusing_threshold, settings_.active_recover_confidence_threshold);
  state_ = choice.strategy;
  auto [candidate, decision] = FindCandidateStream(choice.walk, now, available);

  // The device's performance level moved: follow its profile, one stream a pass, until the next change.
  if (settings_.perf_based && !candidate && prev_perf_level_ > curr_perf_level_) {
    // A lower level relaxes the limits, so streams are restored from the highest priority down.
    // This runs only if the bandwidth strategy found no candidate, and a stream still muted for
    // bandwidth is not resubscribed here.
    for (auto it = mas_video_prio_map_.rbegin(); it != mas_video_prio_map_.rend(); ++it) {
      MASDecisionBasis& basis = *it->second;
      if (basis.user_paused_) continue;
      basis.perf_muted_ = IsPerfMuted(basis);
      if (!basis.perf_muted_ && !basis.bwe_muted_ && basis.mas_muted_) {
        candidate = &basis;
        decision = MasDecision::kResubscribe;
        break;
      }
      if (!basis.stream->is_screen()) {
        basis.perf_prefer = GetPerfPreferLayer(basis);
        // The layer must be below both limits to rise. With mas_prefer at 1, bwe_prefer at 2 and
        // perf_prefer at 3 it is upgraded, but with bwe_prefer at 1 bandwidth still holds it.
        if (basis.mas_prefer.spatial < std::min(basis.bwe_prefer.spatial, basis.perf_prefer.spatial)) {
          candidate = &basis;
          decision = MasDecision::kUpgradeLayer;
          break;
        }
      }
    }
  }
  // A higher level tightens the limits, so this walk starts with the lowest priority. A mute
  // reason that is set but not yet carried out also makes a stream the candidate.
  if (settings_.perf_based && !candidate && prev_perf_level_ < curr_perf_level_) {
    for (auto& entry : mas_video_prio_map_) {
      MASDecisionBasis& basis = *entry.second;
      if (basis.user_paused_) continue;
      basis.perf_muted_ = IsPerfMuted(basis);
      if ((basis.perf_muted_ || basis.bwe_muted_) && !basis.mas_muted_) {
        candidate = &basis;
        decision = MasDecision::kUnsubscribe;
        break;
      }
      if (!entry.first.stream->is_screen()) {
        basis.perf_prefer = GetPerfPreferLayer(basis);
        if (basis.perf_prefer.spatial < basis.mas_prefer.spatial) {
          candidate = &basis;
          decision = MasDecision::kDonwgradeLayer;
          break;
        }
      }
    }
  }

  if (candidate) {
    RTC_LOG(LS_INFO) << "[MAS][MAS_MAIN][MAS_PERF] bandwidth_estimate_bps = " << estimate
                     << ", curr_perf_level_: " << curr_perf_level_ << ", prev_perf_level_: " << prev_perf_level_
                     << ", avoidable_downlink_bitrate = " << avoidable
                     << ", unavoidable_downlink_bitrate = " << unavoidable
                     << ", bitrate_estimate_avaliable = " << available
                     << ", active_recovery_confidence_cnt_ = " << active_recovery_confidence_cnt_
                     << ", audio_damaged: " << Flag(audio_damaged)
                     << ", active_audio_stream_cnt_: " << active_audio_stream_cnt_
                     << ", damaged_audio_stream_cnt_: " << damaged_audio_stream_cnt_
                     << ", shared_screen_damaged: " << Flag(screen_damaged) << ", bandwidth_overusing: " << Flag(overusing)
                     << ", overusing_continuous_trigge_cnt_: " << overusing_continuous_trigge_cnt_
                     << ", truly_overusing: " << Flag(choice.truly_overusing)
                     << ", video_stream cnt: " << mas_video_prio_map_.size()
                     << ", prev_stratagy: " << MasStrategyName(static_cast<int>(previous_state))
                     << ", current_strategy: " << MasStrategyName(static_cast<int>(state_))
                     << ", new decision: " << MasDecisionName(static_cast<int>(decision))
                     << ", candicate_stream ssrc: " << (candidate->stream ? candidate->stream->remote_ssrc() : 0)
                     << ", total_video_stream_cnt: " << mas_video_prio_map_.size()
                     << ", idealized_stream_cnt: " << idealized << ", degraded_stream_cnt: " << degraded
                     << ", muted_stream_cnt: " << muted
                     << ", current_reupgrade_interval_ms_: " << oscillation_.interval_ms()
                     << ", oscillation_detected_: " << oscillation_.oscillating() << ", this: " << this;
    OperateMasDecision(decision, *candidate, false);
  }
  // Closes the loss window after the last read of the pass, whether or not a candidate was found,
  // so the streams of one pass are read against the same window state.
  loss_window_.OnPassDone();
}

// Carries a decision out and stamps the stream, which starts the per-stream interval that
// DecideDowngrade and DecideUpgrade check. The oscillation guard hears of a decision even if the
// spacing then refuses it. A forced call skips the spacing, which Deactivate needs to restore many
// streams in a row.
void MultiStreamAdaptiveSubManager::OperateMasDecision(MasDecision decision, MASDecisionBasis& basis, bool forced) {
  if (decision == MasDecision::kWait || decision == MasDecision::kNone) return;
  const int64_t now = rtc::TimeMillis();
  oscillation_.OnDecision(decision, now);
  if (!forced && !spacing_.Admit(decision, now)) return;
  switch (decision) {
    case MasDecision::kUnsubscribe:
    case MasDecision::kResubscribe:
      AdaptiveSubVideoStream(basis, decision);
      break;
    case MasDecision::kUpgradeLayer:
    case MasDecision::kDonwgradeLayer:
      // The layers must be settled first, because ChangePreferLayer copies mas_prefer into
      // current_layer and reports it to the observer.
      UpdatePreferLayers(basis, decision);
      ChangePreferLayer(basis);
      break;
    case MasDecision::kBackUp:
      // A muted stream is resubscribed before its layer is restored, so the observer hears the
      // unmute first.
      if (basis.mas_muted_) AdaptiveSubVideoStream(basis, MasDecision::kResubscribe);
      UpdatePreferLayers(basis, MasDecision::kBackUp);
      ChangePreferLayer(basis);
      break;
    default:
      break;
  }
  if ((decision == MasDecision::kUnsubscribe || decision == MasDecision::kDonwgradeLayer) && basis.stream) {
    // The stream is marked only when the device, and not the network, is the tighter limit. With
    // the user at 3, bandwidth at 2 and the profile at 1 this is true, while with bandwidth at 1
    // and the profile at 2 it is false.
    basis.stream->SetMasDegraded(basis.perf_muted_ || (basis.perf_prefer.spatial < basis.user_prefer.spatial &&
                                                       basis.perf_prefer.spatial <= basis.bwe_prefer.spatial));
  }
  RTC_LOG(LS_INFO) << "[MAS][MAS_OPERATE] Operate MAS Decision done " << MasStrategyName(static_cast<int>(state_)) << " | "
                   << MasDecisionName(static_cast<int>(decision)) << " | current_level: " << curr_perf_level_
                   << " | basis: " << DumpBasis(basis, true);
  basis.last_mas_operated_ts_ = now;
}

}  // namespace webrtc
