/*
 * Works out which simulcast layers should be sent. UpdateDynamicSimulcast stores the requested
 * flags, OnBitrateFeedback turns the receivers' lowest expected bitrate into a coverage layer, and
 * AdaptDown and AdaptUp record overload signals. AdaptLayers then combines this state with the
 * codec's current flags: it widens the request to serve the coverage layer, then takes a pending
 * step down or holds back a rise. Separately, ApplyLayerMap moves active flags between the four
 * streams by a configured map. Feedback and adaptation calls only change state, so their effect
 * shows at the next AdaptLayers call.
 */
#include "video/simulcast_layer_control.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {

namespace {
// Five bits, one per recent feedback with the newest in bit 0. The width must match the bitset<5>
// that counts down votes.
constexpr uint8_t kVoteWindow = 0x1F;

std::string Flags(const std::vector<bool>& flags, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < flags.size(); ++i) text += flags[i] ? '1' : '0';
  return text;
}

// A whole base-10 int32 that starts with a digit or '-'.
std::optional<int> ParseInt32(const std::string& piece) {
  // strtoll would skip leading spaces and accept a '+', so the first character is checked here. A
  // lone "-" gets through but is refused below, because no digits are consumed.
  if (piece.empty() || !(piece[0] == '-' || (piece[0] >= '0' && piece[0] <= '9'))) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(piece.c_str(), &end, 10);
  if (errno != 0 || end == piece.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::vector<bool> CodecFlags(const VideoCodec& codec) {
  std::vector<bool> flags;
  for (int i = 0; i < codec.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i) {
    flags.push_back(codec.simulcastStream[i].active);
  }
  return flags;
}

size_t PreferenceIndex(DegradationPreference preference) { return static_cast<size_t>(preference); }
}  // namespace

// Gives exactly four entries or an empty map. A piece that is not a number ends the parsing, while
// a number outside 0 to 3 is skipped: "0,1,7,2,3" gives {0,1,2,3}, but "0,1,x,2,3" stops at two
// entries and gives an empty map.
std::vector<int> SimulcastLayerControl::ParseLayerMap(const std::string& text) {
  std::vector<int> map;
  if (text.empty()) return map;
  std::vector<std::string> pieces;
  splitByDelimiter(text, ",", pieces);
  for (const std::string& piece : pieces) {
    const std::optional<int> value = ParseInt32(piece);
    if (!value) break;
    if (*value >= 0 && *value <= 3) map.push_back(*value);
  }
  if (map.size() != 4) return {};
  RTC_LOG(LS_INFO) << "layer_map_list:" << map[0] << map[1] << map[2] << map[3];
  return map;
}

SimulcastLayerControl SimulcastLayerControl::FromTuning() {
  const ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  Settings settings;
  settings.simulcast_fallback = config->enable_simulcast_fallback;
  settings.coverage = config->e2e_bitrate_allocate_support_nvn;
  settings.full_layer_coverage = config->nvn_support_full_layer_coverage;
  return SimulcastLayerControl(ParseLayerMap(getGlobalConfigValue("simulcast_layer_map_list")), settings);
}

// A map of any size but four becomes empty, which turns ApplyLayerMap into a no-op. The entries
// are not range-checked here and later serve as indices, so they must be 0 to 3.
SimulcastLayerControl::SimulcastLayerControl(std::vector<int> layer_map, Settings settings)
    : layer_map_(layer_map.size() == 4 ? std::move(layer_map) : std::vector<int>()), settings_(settings) {}

// Entry i names the layer that takes over stream i's active flag. With map {0,0,2,3}, flags 1101
// become 1001, as streams 0 and 1 merge into layer 0. The new flags are collected apart so that no
// stream is read after being overwritten.
void SimulcastLayerControl::ApplyLayerMap(std::vector<VideoStream>* streams) const {
  if (layer_map_.size() != 4 || streams->size() != 4) return;
  std::vector<bool> old_flags;
  std::vector<bool> new_flags(4, false);
  for (size_t i = 0; i < 4; ++i) {
    old_flags.push_back((*streams)[i].active);
    if ((*streams)[i].active) new_flags[static_cast<size_t>(layer_map_[i])] = true;
  }
  for (size_t i = 0; i < 4; ++i) (*streams)[i].active = new_flags[i];
  RTC_LOG(LS_INFO) << "ChangeLayerIndexByConfigMap " << " layers:" << Flags(old_flags, 4) << " newLayers"
                   << Flags(new_flags, 4);
}

void SimulcastLayerControl::OnBitrateFeedback(int scenario, int min_remote_expected_bps, int64_t now_ms,
                                              const VideoCodec& send_codec) {
  // Only the change into one-to-one drops the coverage layer. coverage_changed_ms_ is kept, so
  // once a layer has been set, the check for a first lower demand in UpdateCoverage no longer
  // holds back the next choice.
  if (scenario == kScenarioOneToOne && scenario_ != kScenarioOneToOne) {
    coverage_layer_ = -1;
    down_votes_ = 0;
    RTC_LOG(LS_INFO) << "[AA-layers] scenario change to 1v1: " << scenario_ << " -> " << kScenarioOneToOne
                     << ", min_remote_expect_bitrate_kbps:" << min_feedback_kbps_ << ", reset coverage layer.";
  }
  scenario_ = scenario;
  // A negative value means no new figure: the last one stays, and UpdateCoverage still runs and
  // ages the votes.
  if (min_remote_expected_bps >= 0) min_feedback_kbps_ = min_remote_expected_bps / 1000;
  UpdateCoverage(now_ms, send_codec);
}

void SimulcastLayerControl::UpdateCoverage(int64_t now_ms, const VideoCodec& send_codec) {
  if (scenario_ == kScenarioOneToOne || min_feedback_kbps_ == -1) return;
  // Each feedback shifts both windows, even if it then returns early, so a feedback that casts no
  // vote counts as a 0.
  down_votes_ = static_cast<uint8_t>((down_votes_ << 1) & kVoteWindow);
  up_votes_ = static_cast<uint8_t>((up_votes_ << 1) & kVoteWindow);
  // Nobody has asked for less than the stream's maximum yet.
  if (coverage_layer_ == -1 && coverage_changed_ms_ == 0 &&
      static_cast<int64_t>(min_feedback_kbps_) >= static_cast<int64_t>(send_codec.maxBitrate)) {
    return;
  }
  if (!settings_.coverage || (scenario_ != kScenarioUndefined && scenario_ != kScenarioMultiParty)) return;
  const int streams = std::min<int>(send_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  if (streams <= 0) return;
  const unsigned min_kbps = static_cast<unsigned>(min_feedback_kbps_);
  int wanted = -1;
  // Picks the highest layer whose target fits the lowest demand, or layer 0 if even that target is
  // not exceeded. With targets of 150, 500 and 1200, a demand of 700 gives layer 1 and a demand of
  // 100 gives layer 0.
  if (min_kbps <= send_codec.simulcastStream[0].targetBitrate) {
    wanted = 0;
  } else {
    for (int i = streams - 1; i >= 0; --i) {
      if (send_codec.simulcastStream[i].targetBitrate <= min_kbps) {
        wanted = i;
        break;
      }
    }
  }
  if (wanted == -1) return;
  if (coverage_layer_ == -1) {
    SetCoverage(wanted, now_ms);
  } else if (wanted < coverage_layer_) {
    // Going down takes three votes among the last five feedbacks, not necessarily in a row, and
    // has no hold time. The layer set is the one wanted by the latest feedback.
    down_votes_ |= 1;
    if (std::bitset<5>(down_votes_).count() >= 3) {
      SetCoverage(wanted, now_ms);
      down_votes_ = 0;
    }
  } else if (wanted > coverage_layer_) {
    up_votes_ |= 1;
    // Going up is slower: five feedbacks in a row must want a higher layer, and kUpgradeHoldMs
    // must have passed since the last change in either direction.
    if (now_ms - coverage_changed_ms_ >= kUpgradeHoldMs && up_votes_ == kVoteWindow) {
      SetCoverage(wanted, now_ms);
      up_votes_ = 0;
    }
  }
}

void SimulcastLayerControl::SetCoverage(int layer, int64_t now_ms) {
  RTC_LOG(LS_INFO) << "[AA-layers] change coverage layer old_layer:" << coverage_layer_ << ", new_layer:" << layer
                   << ", minFeedbackBr:" << min_feedback_kbps_ << " kbps" << ", scenario:" << scenario_;
  coverage_layer_ = layer;
  coverage_changed_ms_ = now_ms;
}

bool SimulcastLayerControl::LayerMode(DegradationPreference preference, const VideoCodec& send_codec) const {
  return !requested_layers_.empty() && send_codec.numberOfSimulcastStreams == 4 &&
         preference == DegradationPreference::LAYER && settings_.simulcast_fallback;
}

// Returns true only if the stored request changed. When a condition fails, the earlier request is
// kept, not cleared.
bool SimulcastLayerControl::UpdateDynamicSimulcast(const std::vector<bool>& layers, DegradationPreference preference,
                                                   const VideoCodec& send_codec) {
  if (send_codec.numberOfSimulcastStreams == 4 && preference == DegradationPreference::LAYER &&
      settings_.simulcast_fallback && layers != requested_layers_) {
    requested_layers_ = layers;
    return true;
  }
  return false;
}

// Counts a step down without touching any layer; AdaptLayers carries it out later. Returns false
// when the preference is not LAYER, so nothing was recorded.
bool SimulcastLayerControl::AdaptDown(Reason reason, DegradationPreference preference) {
  if (preference != DegradationPreference::LAYER) return false;
  ++layer_counts_[PreferenceIndex(preference)][static_cast<size_t>(reason)];
  last_request_down_ = true;
  const std::array<int, 2>& counts = layer_counts_[PreferenceIndex(preference)];
  RTC_LOG(LS_INFO) << "Downgrade counts: fps: {}, resolution: {}, layer: { cpu:" << counts[1]
                   << " quality:" << counts[0] << "}";
  return true;
}

void SimulcastLayerControl::AdaptUp(Reason reason, DegradationPreference preference) {
  if (preference != DegradationPreference::LAYER) return;
  const std::array<int, 2>& counts = layer_counts_[PreferenceIndex(preference)];
  if (counts[static_cast<size_t>(reason)] == 0) return;
  // The count stays: the layer comes back only with a candidate that is not held.
  last_request_down_ = false;
  RTC_LOG(LS_INFO) << "Upgrade counts: fps: {}, resolution: {}, layer: { cpu:" << counts[1]
                   << " quality:" << counts[0] << "}";
}

void SimulcastLayerControl::OnDegradationPreferenceChanged(DegradationPreference from, DegradationPreference to) {
  if (from == to) return;
  // Counts are dropped for both preferences only when BALANCED is on one side; other switches keep
  // them.
  if (from == DegradationPreference::BALANCED || to == DegradationPreference::BALANCED) {
    layer_counts_[PreferenceIndex(from)] = {};
    layer_counts_[PreferenceIndex(to)] = {};
  }
}

int SimulcastLayerControl::LayerSteps(Reason reason, DegradationPreference preference) const {
  return layer_counts_[PreferenceIndex(preference)][static_cast<size_t>(reason)];
}

// Returns the flags to send and keeps them in target_layers_. With no stored request, the
// candidate is empty and so is the result.
std::vector<bool> SimulcastLayerControl::AdaptLayers(const VideoCodec& send_codec, DegradationPreference preference) {
  const std::vector<bool> current = CodecFlags(send_codec);
  std::vector<bool> candidate = requested_layers_;
  const int size = static_cast<int>(candidate.size());
  if (settings_.coverage && scenario_ != kScenarioOneToOne && coverage_layer_ >= 0 && coverage_layer_ < size) {
    // Full coverage fills every layer from the highest requested one down to the coverage layer:
    // 1001 with coverage layer 1 becomes 1111. A request that lies wholly below the coverage layer
    // is unchanged.
    if (settings_.full_layer_coverage) {
      int highest = -1;
      for (int i = size - 1; i >= 0; --i) {
        if (candidate[i]) {
          highest = i;
          break;
        }
      }
      for (int i = highest; i >= coverage_layer_; --i) candidate[i] = true;
    } else {
      // Otherwise one active layer at or below the coverage layer is enough: 1001 with coverage
      // layer 1 stays, while 0010 becomes 0110.
      bool covered = false;
      for (int i = 0; i <= coverage_layer_; ++i) covered = covered || candidate[i];
      if (!covered) candidate[coverage_layer_] = true;
    }
  }
  bool candidate_higher = false;
  if (candidate.size() == current.size()) {
    // The highest layer that differs decides: candidate 1010 against current 0110 is not higher,
    // since they first differ at layer 1, which the candidate turns off. Flags of unequal length
    // count as not higher.
    for (int i = size - 1; i >= 0; --i) {
      if (candidate[i] != current[i]) {
        candidate_higher = candidate[i];
        break;
      }
    }
  }
  // Only CPU steps are carried out here, one per call, until applied_steps_ catches up with the
  // count.
  const int pending = LayerSteps(Reason::kCpu, preference);
  if (pending > 0 && applied_steps_ < pending) {
    RTC_LOG(LS_INFO) << "AdaptDown Begin....." << pending << ":" << applied_steps_;
    // Starts from the lower of the two sets, so that a step down cannot end above what is being
    // sent now.
    std::vector<bool> result = candidate_higher ? current : candidate;
    int highest = -1;
    for (int i = static_cast<int>(result.size()) - 1; i >= 0; --i) {
      if (result[i]) {
        highest = i;
        break;
      }
    }
    if (highest <= 0) {
      RTC_LOG(LS_INFO) << "Layer reached lowest now! Don't downgrade.";
    } else {
      // The layer below is switched on in exchange, so 1001 becomes 1010 and something is still
      // sent even if only the top layer was active.
      result[highest] = false;
      result[highest - 1] = true;
    }
    target_layers_ = result;
    // The step counts as done even when the lowest layer was already reached, so it is not retried
    // at every call.
    ++applied_steps_;
    std::vector<bool> shown = result;
    // The log line reads four flags, so a copy is padded and the result keeps its own length.
    shown.resize(4, false);
    RTC_LOG(LS_INFO) << "AdaptDown End: {" << shown[0] << " " << shown[1] << " " << shown[2] << " " << shown[3] << "}";
  } else if (last_request_down_.value_or(false) && candidate_higher) {
    // No step back up while a step down is in force.
    target_layers_ = current;
  } else {
    target_layers_ = candidate;
  }
  return target_layers_;
}

}  // namespace webrtc
