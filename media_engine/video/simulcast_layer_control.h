// Which of a video send stream's (at most four) simulcast layers are active, beyond what the application and
// the negotiation set: a layer index map applied whenever the streams are made; in multi-party (and undefined)
// scenarios a coverage layer that the weakest receiver's expected rate can carry, moved by votes; and the layer
// degradation preference, in which each CPU step switches the highest active layer off (and the one below it
// on) instead of lowering the resolution or frame rate. Pure state: the encoder feeds it and applies the flags.
#ifndef VIDEO_SIMULCAST_LAYER_CONTROL_H_
#define VIDEO_SIMULCAST_LAYER_CONTROL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"

namespace webrtc {

class SimulcastLayerControl {
 public:
  enum class Reason { kQuality = 0, kCpu = 1 };
  // Scenarios carried with every bitrate update.
  static constexpr int kScenarioUndefined = 0;
  static constexpr int kScenarioOneToOne = 1;
  static constexpr int kScenarioMultiParty = 2;
  static constexpr int64_t kUpgradeHoldMs = 30000;

  struct Settings {
    // enable_simulcast_fallback: the layer degradation preference may act.
    bool simulcast_fallback = true;
    // e2e_bitrate_allocate_support_nvn: the coverage layer.
    bool coverage = false;
    // nvn_support_full_layer_coverage: every layer from the coverage layer up to the highest active one.
    bool full_layer_coverage = false;
  };

  // "a,b,c,d" (spaces ignored): four values 0..3, or an empty map. Values outside 0..3 are skipped; the first
  // piece that is not a whole int32 ends the list.
  static std::vector<int> ParseLayerMap(const std::string& text);
  // The map from simulcast_layer_map_list and the switches, from the tuning configuration.
  static SimulcastLayerControl FromTuning();

  SimulcastLayerControl(std::vector<int> layer_map, Settings settings);

  const std::vector<int>& layer_map() const { return layer_map_; }
  // Moves each active flag i to map[i]; only with a four-entry map and exactly four streams.
  void ApplyLayerMap(std::vector<VideoStream>* streams) const;

  // The scenario and the lowest rate a receiver expects (bps; negative: not reported), with every bitrate
  // update; moves the coverage layer over `send_codec`'s streams.
  void OnBitrateFeedback(int scenario, int min_remote_expected_bps, int64_t now_ms, const VideoCodec& send_codec);
  int scenario() const { return scenario_; }
  int coverage_layer() const { return coverage_layer_; }
  int min_feedback_kbps() const { return min_feedback_kbps_; }

  // Whether the requested layers drive the layers (degradation preference by layer, four streams, fallback on).
  bool LayerMode(DegradationPreference preference, const VideoCodec& send_codec) const;
  // The send stream's per-layer flags. True when they became the requested layers (layer mode, new flags);
  // false when the caller sets the configuration's flags itself.
  bool UpdateDynamicSimulcast(const std::vector<bool>& layers, DegradationPreference preference,
                              const VideoCodec& send_codec);
  const std::vector<bool>& requested_layers() const { return requested_layers_; }

  // A step down or up for `reason`. In the layer preference a step down adds one layer step and is always
  // taken; a step up only records itself (the layer comes back with the next unheld candidate). Other
  // preferences: false, nothing changes (rate-driven scaling handles them).
  bool AdaptDown(Reason reason, DegradationPreference preference);
  void AdaptUp(Reason reason, DegradationPreference preference);
  // The counts of a preference are cleared when it changes to or from balanced.
  void OnDegradationPreferenceChanged(DegradationPreference from, DegradationPreference to);
  int LayerSteps(Reason reason, DegradationPreference preference) const;
  int applied_steps() const { return applied_steps_; }
  // The last step asked for was a step down.
  bool StepDownInForce() const { return last_request_down_.value_or(false); }

  // The layers to encode, from the requested ones, the coverage layer and the pending CPU steps (layer mode).
  std::vector<bool> AdaptLayers(const VideoCodec& send_codec, DegradationPreference preference);

 private:
  void UpdateCoverage(int64_t now_ms, const VideoCodec& send_codec);
  void SetCoverage(int layer, int64_t now_ms);

  const std::vector<int> layer_map_;
  const Settings settings_;
  int scenario_ = kScenarioUndefined;
  int min_feedback_kbps_ = -1;
  int coverage_layer_ = -1;
  int64_t coverage_changed_ms_ = 0;
  // The last five votes, newest in bit 0.
  uint8_t down_votes_ = 0;
  uint8_t up_votes_ = 0;
  std::vector<bool> requested_layers_;
  std::vector<bool> target_layers_;
  int applied_steps_ = 0;
  // [preference][reason]
  std::array<std::array<int, 2>, 5> layer_counts_{};
  // The direction of the last step asked for (true: down).
  std::optional<bool> last_request_down_;
};

}  // namespace webrtc

#endif  // VIDEO_SIMULCAST_LAYER_CONTROL_H_
