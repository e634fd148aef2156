// The adaptive subscription's arithmetic and its damping, kept apart from the streams they are applied to:
// layer steps over the valid layers, the bitrate a stream costs or would cost, the receiver's estimate, the
// manager-wide spacing of decisions and the re-upgrade interval that grows on oscillation.
#ifndef VIDEO_MAS_ENGINE_RULES_H_
#define VIDEO_MAS_ENGINE_RULES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "api/multi_stream_adaptive_sub.h"
#include "video/mas_config.h"

namespace webrtc {

// The spatial layer a decision moves the bandwidth layer `bwe` to, for a user layer `user`. `max_down` is the
// most layers below the user's layer a stream may go.
int32_t MasNextLayer(MasDecision decision, int32_t bwe, int32_t user, const MasValidLayers& valid,
                     int32_t max_down);

// Whether one more layer step down is possible from `bwe` without going further than `max_down` below `user`.
bool MasLayerStepDownAllowed(int32_t bwe, int32_t user, const MasValidLayers& valid, int32_t max_down);

// What a stream costs now: its received bitrate grown by the redundancy its loss calls for (loss capped at 85 %)
// or by its own red ratio, whichever is larger.
uint32_t MasSourceBitrate(uint32_t received_bps, double red_ratio, double loss_percent);

// The source estimate taken from `current_layer` to `layer`, in proportion to the layers counted from `lowest`.
uint32_t MasScaledSourceBitrate(uint32_t source_bps, int32_t layer, int32_t current_layer, int32_t lowest);

// A sender's reported layer bitrate grown by the loss it reported and a fifth on top, saturating at the
// uint32 maximum.
uint32_t MasReportedLayerBitrate(uint32_t reported_bps, uint8_t fraction_loss);

// The nominal bitrate of `layer`, the last entry for a layer beyond the list.
uint32_t MasNominalBitrate(const std::vector<uint32_t>& profile, int32_t layer);

// The bitrate a stream would cost at a layer: the larger of the source and report values and `lower`, at most
// six times the layer's nominal bitrate.
uint32_t MasLayerBitrate(uint32_t source_bps, uint32_t reported_bps, uint32_t lower_bps, uint32_t nominal_bps);

// The bitrate an audio stream needs before loss takes its share (loss capped at 80 %).
uint32_t MasAudioUnavoidableBitrate(uint32_t max_received_bps, double safe_loss_percent);

// The receiver's estimate from the largest send-side and the summed receive-side estimates; a send-side value
// at or below `min_valid_send_side_bps` counts as 80 kbit/s.
uint32_t MasFinalBandwidthEstimate(uint32_t max_send_side_bps, uint64_t sum_receive_side_bps,
                                   uint32_t min_valid_send_side_bps, float scale);

// Where a stream is shown: a screen share on its own; with one stream, the main view; with equal view
// priorities at both ends of the map, equal views; else those below the highest priority are side views.
MasViewType MasComputeViewType(bool is_screen, size_t stream_count, int32_t first_view_priority,
                               int32_t last_view_priority, int32_t view_priority);

// The performance profile acts when enabled and the level is at or above the activation level.
bool MasPerfProfileInForce(bool enabled, int level, int activate_level);

// The profile's cap for a view at `level` (clamped to the table); 3/3 when the profile is not in force or for a
// screen share.
MasLayerPair MasPerfPreferLayer(const MasPerfProfile& profile, bool in_force, int level, MasViewType view);
// The profile's mute for a view at `level`; false when the profile is not in force.
bool MasPerfMuted(const MasPerfProfile& profile, bool in_force, int level, MasViewType view);

// What one pass found, for the choice of strategy.
struct MasPassFindings {
  bool audio_damaged = false;
  bool screen_damaged = false;
  bool all_idealized = true;  // also with no video stream
  bool overusing = false;
  uint16_t overusing_passes = 0;    // consecutive, this pass included
  uint32_t confident_passes = 0;    // consecutive passes the audio (or screen share) met the thresholds
};

// Which walk finds the candidate: none, the degrade walk, the recover walk on the spare bitrate, or the
// recover walk on the active-recovery budget.
enum class MasCandidateWalk { kNone = 0, kDegrade = 1, kRecover = 2, kActiveRecover = 3 };

struct MasStrategyChoice {
  MasStrategy strategy = MasStrategy::kInactive;
  MasCandidateWalk walk = MasCandidateWalk::kNone;
  bool truly_overusing = false;
};

// Damage calls for backing off only once the overuse has lasted; without damage the engine recovers when it
// can and holds otherwise.
MasStrategyChoice MasChooseStrategy(const MasPassFindings& findings, uint16_t overusing_threshold,
                                    uint32_t confidence_threshold);

// Audio health from the receive stream's block ratio and its decoder's rates (fractions; thresholds in percent).
bool MasAudioDamaged(double block_ratio_percent, double speech_expand_rate, double expand_rate,
                     double preemptive_expand_rate, float block_threshold, float expand_threshold);
// An audio stream (or a screen share without audio) whose RTT and loss allow recovering actively.
bool MasRecoveryConfident(uint32_t rtt_ms, double loss_percent, uint32_t rtt_threshold, float loss_threshold);

// The window over which the transport-wide loss is read: restarted every 5000 ms of passes.
class MasLossWindow {
 public:
  explicit MasLossWindow(int64_t pass_interval_ms) : pass_interval_ms_(pass_interval_ms) {}
  // True when this read restarts the loss statistics; later reads of the same pass see a fresh window.
  bool ReadRestarts();
  int64_t window_ms() const { return (passes_ % 100) * pass_interval_ms_; }
  void OnPassDone() { ++passes_; }

 private:
  const int64_t pass_interval_ms_;
  uint32_t passes_ = 0;
};

// Spacing of the decisions the manager carries out, across all streams.
class MasDecisionSpacing {
 public:
  MasDecisionSpacing(int64_t upgrade_min_interval_ms, int64_t downgrade_min_interval_ms);
  // False when the decision comes too soon after the last one of its direction; records it otherwise.
  bool Admit(MasDecision decision, int64_t now_ms);

 private:
  const int64_t upgrade_spacing_ms_;
  const int64_t downgrade_spacing_ms_;
  int64_t last_upgrade_ms_ = 0;
  int64_t last_downgrade_ms_ = 0;
};

// The re-upgrade interval: a degrade soon after an upgrade multiplies it (up to the maximum); each stable
// period of twice the interval halves it again, and reaching the minimum ends the oscillation.
class MasOscillationTracker {
 public:
  MasOscillationTracker(int64_t min_interval_ms, int64_t max_interval_ms, float growth_factor);

  void OnDecision(MasDecision decision, int64_t now_ms);
  bool UpgradeAllowed(int64_t now_ms) const;
  void Decay(int64_t now_ms);

  int64_t interval_ms() const { return interval_ms_; }
  bool oscillating() const { return oscillating_; }

 private:
  const int64_t min_interval_ms_;
  const int64_t max_interval_ms_;
  const float growth_factor_;
  int64_t interval_ms_;
  std::optional<int64_t> last_degrade_ms_;
  std::optional<int64_t> last_upgrade_ms_;
  int64_t stable_since_ms_ = 0;
  bool oscillating_ = false;
};

}  // namespace webrtc

#endif  // VIDEO_MAS_ENGINE_RULES_H_
