/*
 * Chooses which simulcast layers of a video send stream are encoded, from the bitrate, the
 * receivers' feedback and the device's performance level, and can place the chosen layer in one
 * fixed stream slot. VQCSetVideoCodec keeps the incoming settings in input_codec_, edits the
 * caller's codec and keeps the result in output_codec_. The other entry points mostly change the
 * stored decision and call VQCNeedReconfigEncoder; the decision reaches the codec when
 * VQCSetVideoCodec next runs. In scenario 1 VQCOnBitrateUpdated picks a single layer, while in
 * scenario 2 OnBitrateUpdatedForNvN adopts the layers that the allocation funds. Both share
 * last_reset_ms_, which spaces out the changes they request.
 */
#include "video/simulcast_video_quality_controller.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

namespace webrtc {

namespace {
constexpr int64_t kInfoLogIntervalMs = 2000;

std::string LayerList(const std::vector<uint16_t>& layers) {
  std::ostringstream out;
  for (uint16_t layer : layers) out << layer << ",";
  return out.str();
}

// Keeps each loop over the streams inside the fixed simulcastStream array; a codec that reports no
// streams gives 0, which callers must expect.
int StreamCount(const VideoCodec& codec) {
  return std::min<int>(codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
}

// Stream `from` takes the place of stream `to`, which is the one left on.
void MoveStream(VideoCodec* codec, int from, int to) {
  // The whole struct is copied, so rates, frame rate and temporal layers travel together and the
  // slot's own settings are lost from this codec. The flags are set after the copy because the
  // copy also brings over the source's flag. Moving 2 to 0 leaves stream 0 on with layer 2's
  // settings and stream 2 off.
  codec->simulcastStream[to] = codec->simulcastStream[from];
  codec->simulcastStream[from].active = false;
  codec->simulcastStream[to].active = true;
}

// Rounds to the nearest kbps, so 1499 gives 1 and 1500 gives 2; used for log text only.
int64_t Kbps(int64_t bps) { return (bps + 500) / 1000; }
}  // namespace

SimulcastVideoQualityController::SimulcastVideoQualityController(VideoQualityProcessor* processor,
                                                                 const VideoEncoderConfig* config,
                                                                 TaskQueueBase* encoder_queue, Clock* clock,
                                                                 rtc::ZRtcPerfMonitor* monitor)
    : processor_(processor), encoder_queue_(encoder_queue), clock_(clock), monitor_(monitor) {
  RTC_CHECK(processor != nullptr && config != nullptr && encoder_queue != nullptr)
      << "processor != nullptr && config != nullptr && encoder_queue != nullptr";
  const ZRtcGlobalConfig* tuning = ZRtcGlobalConfig::Instance();
  clarity_first_ = tuning->vqc_clarity_is_first;
  allocate_ = tuning->vqc_allocat_bitrate;
  clarity_min_fps_ = static_cast<float>(tuning->vqc_clarity_is_first_min_fps);
  reset_interval_ms_ = tuning->min_vqc_reset_codec_interval;
  change_stream_ = tuning->vqc_change_stream_on_mulit_stream_active;
  multi_party_ = tuning->enable_video_quality_control_nvn;
  // The unsigned cast turns a negative mode into a huge number, so one comparison rejects both
  // ends of the range. A rejected value leaves the member as it was, and the mode then indexes the
  // three-entry table below.
  if (static_cast<uint32_t>(tuning->vqc_bitrate_change_mode) <= 2) smoothing_mode_ = tuning->vqc_bitrate_change_mode;
  static constexpr int64_t kHoldMs[] = {5000, 1000, 10000};
  // How long VQCOnBitrateUpdated holds layer 1 before it lets layer 0 through: 5 s in mode 0, 1 s
  // in mode 1, 10 s in mode 2.
  hold_ms_ = kHoldMs[smoothing_mode_];
  if (config->number_of_streams >= 2) {
    simulcast_ = true;
    configured_streams_ = static_cast<int64_t>(config->number_of_streams);
  }
  // The slot that a moved layer is encoded in: the last configured stream, or stream 0. The max
  // keeps a count of zero from wrapping around in the unsigned subtraction, so 3 streams give 2,
  // and 0 streams give 0.
  active_stream_index_ =
      tuning->vqc_encoder_use_max ? static_cast<int>(std::max<size_t>(config->number_of_streams, 1) - 1) : 0;
  last_reset_ms_ = NowMs();
  processor_->VQCNeedReconfigEncoder();
  profile_table_ = vqc::ParseProfileTable(tuning->vqc_profile_level_config);
  // Registration comes last because the level may arrive during the call, and ApplyPerfLevel
  // ignores levels while the table is empty.
  if (!profile_table_.empty()) {
    // Delivers the current level at once.
    if (monitor_) monitor_->addProcessor(this);
  } else {
    RTC_LOG(LS_INFO) << "[VQC] [Profile] Config Parse Failed Config:" << tuning->vqc_profile_level_config;
  }
}

SimulcastVideoQualityController::~SimulcastVideoQualityController() {
  // Queued level tasks hold their own copy of this flag and test it before they touch the
  // controller, so one that runs after destruction does nothing. The test and the use of the
  // object are not one atomic step, so destruction must not overlap with such a task on the
  // encoder queue.
  alive_->store(false);
  if (monitor_) monitor_->removeProcessor(this);
}

int64_t SimulcastVideoQualityController::NowMs() const { return clock_->TimeInMilliseconds(); }

void SimulcastVideoQualityController::VQCNotifyRoomUserChange(uint64_t count) {
  RTC_LOG(LS_INFO) << "[VQC] VQCNotifyRoomUserChange: " << room_users_ << "->" << count;
  room_users_ = count;
}

void SimulcastVideoQualityController::UpdateInputCodec(const VideoCodec& codec) {
  // Only the stream count and each stream's frame rate, maximum and minimum bitrate are compared.
  // A codec that differs just in its active flags leaves the stored copy alone, so those flags
  // must not be read from input_codec_; user_want_layer_ and output_codec_ carry that information.
  bool unchanged = codec.numberOfSimulcastStreams == input_codec_.numberOfSimulcastStreams;
  for (int i = 0; unchanged && i < StreamCount(codec); ++i) {
    const SimulcastStream& a = codec.simulcastStream[i];
    const SimulcastStream& b = input_codec_.simulcastStream[i];
    unchanged = a.maxFramerate == b.maxFramerate && a.maxBitrate == b.maxBitrate && a.minBitrate == b.minBitrate;
  }
  if (unchanged) return;
  input_codec_ = codec;
  if (!clarity_first_) return;
  // Rebuilt with one list per stream, in stream order, because VQCOnBitrateUpdated indexes it by
  // layer.
  clarity_.clear();
  for (int i = 0; i < StreamCount(codec); ++i) {
    clarity_.push_back(vqc::ClarityList(codec.simulcastStream[i], clarity_min_fps_));
    std::ostringstream entries;
    for (const vqc::ClarityEntry& e : clarity_.back()) {
      entries << "[" << e.framerate << ", " << e.min_kbps << "-" << e.target_kbps << "-" << e.max_kbps << "]";
    }
    RTC_LOG(LS_INFO) << "[VQC] [ClarityFirst] index:" << i << " " << entries.str();
  }
}

// Returns whether the codec was edited. With feedback on, the active set is rebuilt from the
// user's, the bitrate's and the profile's limits; otherwise a profile, if there is one, only trims
// what is already active. The input must be stored before any edit, or the layer decisions would
// later work on streams that have been moved or capped.
bool SimulcastVideoQualityController::VQCSetVideoCodec(VideoCodec* codec) {
  UpdateInputCodec(*codec);
  const int streams = StreamCount(*codec);
  bool edited = false;
  if ((scenario_ == 1 || (scenario_ == 2 && multi_party_)) && simulcast_ && feed_) {
    // Remembers the highest stream the caller had active, or 0 if none was, and turns all of them
    // off so that the flags can be set afresh below.
    user_want_layer_ = 0;
    for (int i = 0; i < streams; ++i) {
      if (codec->simulcastStream[i].active) user_want_layer_ = i;
      codec->simulcastStream[i].active = false;
    }
    int top = user_want_layer_;
    std::vector<uint16_t> active;
    // The last entry is the highest, since scenario 1 stores one layer and scenario 2 stores them
    // in rising order. It only competes for the top place, and the rest are carried along. With
    // the user at layer 1 and bitrate layers 0 and 2, the top becomes 1 and the active set 0 and
    // 1.
    if (!bitrate_layers_.empty()) {
      top = std::min<int>(top, bitrate_layers_.back());
      active.assign(bitrate_layers_.begin(), bitrate_layers_.end() - 1);
    }
    if (profile_layer_) {
      top = std::min(top, *profile_layer_);
      std::vector<uint16_t> kept;
      for (uint16_t layer : active) {
        if (layer <= *profile_layer_) kept.push_back(layer);
      }
      // The frame rate cap touches only the profile's own layer and only ever lowers it. It is
      // applied before the move below, so it goes with the stream into the slot.
      if (*profile_layer_ < streams && profile_framerate_) {
        SimulcastStream& capped = codec->simulcastStream[*profile_layer_];
        if (capped.maxFramerate > *profile_framerate_) {
          RTC_LOG(LS_INFO) << "[VQC] [Profile] Layer:" << *profile_layer_ << " Fps:" << capped.maxFramerate << "->"
                           << *profile_framerate_;
          capped.maxFramerate = static_cast<float>(*profile_framerate_);
        }
      }
      RTC_LOG(LS_INFO) << "[VQC] [Profile] profile allow max layer:" << *profile_layer_
                       << " active layers:" << LayerList(active) << "->" << LayerList(kept);
      active = std::move(kept);
    }
    active.push_back(static_cast<uint16_t>(top));
    for (uint16_t layer : active) {
      if (layer < streams) codec->simulcastStream[layer].active = true;
    }
    // The slot must exist in this codec: a stream factory may have made fewer streams than configured.
    if ((scenario_ == 1 || change_stream_) && top != active_stream_index_ && top < streams &&
        active_stream_index_ < streams) {
      // With bitrate layer 1, the user at 2 and slot 0, the top is 1: stream 0 takes over stream
      // 1's settings and stream 1 goes off.
      MoveStream(codec, top, active_stream_index_);
    }
    RTC_LOG(LS_INFO) << "[VQC] VQCSetVideoCodec: " << top << "->" << active_stream_index_
                     << " UserWantLayer:" << user_want_layer_ << " Bitrate Layers:" << LayerList(bitrate_layers_)
                     << " ActiveLayers:" << LayerList(active);
    edited = true;
  } else if (profile_layer_ && profile_framerate_) {
    // Here the profile acts alone. With streams 0, 1 and 2 active and a profile layer of 1, stream
    // 2 goes off, the highest left is 1, and the count stays 3 because it is taken before
    // trimming.
    int was_active = 0;
    int highest = -1;
    for (int i = 0; i < streams; ++i) {
      if (!codec->simulcastStream[i].active) continue;
      ++was_active;
      if (i > *profile_layer_) {
        codec->simulcastStream[i].active = false;
      } else {
        highest = i;
      }
    }
    // No active stream lies at or below the profile's layer, so that layer is turned on instead;
    // otherwise trimming a lone high stream would leave nothing to encode.
    if (highest == -1 && *profile_layer_ < streams) {
      codec->simulcastStream[*profile_layer_].active = true;
      highest = *profile_layer_;
    }
    // A highest stream below the profile's layer keeps its own frame rate.
    if (highest == *profile_layer_) {
      SimulcastStream& capped = codec->simulcastStream[highest];
      capped.maxFramerate = std::min(capped.maxFramerate, static_cast<float>(*profile_framerate_));
    }
    // A stream that was active alone moves to the slot; when several were active, the move also
    // needs change_stream_.
    if ((was_active == 1 || change_stream_) && highest != active_stream_index_ && highest >= 0 && highest < streams &&
        active_stream_index_ < streams) {
      MoveStream(codec, highest, active_stream_index_);
    }
    edited = true;
  }
  // Stored on the unedited path too, because OnBitrateUpdatedForNvN reads the flags the encoder
  // was really given.
  output_codec_ = *codec;
  return edited;
}

void SimulcastVideoQualityController::SetFeedBackInfo(bool feed, const std::vector<uint16_t>& spatial_layers,
                                                      const std::vector<uint16_t>& temporal_layers, int min_layer,
                                                      int scenario) {
  bool switched = false;
  if (scenario != scenario_) {
    // Only entering or leaving scenario 0 counts as a switch. A change between 1 and 2 is recorded
    // but does not reset the state below.
    switched = scenario == 0 || scenario_ == 0;
    scenario_ = scenario;
  }
  if (feed != feed_) {
    feed_ = feed;
    switched = true;
  }
  // The new layers and the floor are stored even without a switch, and the next
  // VQCOnBitrateUpdated works with them.
  VQCSetFeedBackLayer(spatial_layers, temporal_layers);
  SetMinDownGradeLayer(min_layer);
  if (!switched) return;
  RTC_LOG(LS_INFO) << "[VQC] SetFeedBackInfo:scenario:" << scenario << " feed:" << feed
                   << " S:" << spatial_layers.size() << " T:" << temporal_layers.size() << " MinLayer:" << min_layer;
  smoothed_bps_ = 0;
  min_layer_entry_ms_ = -1;
  // A negative value makes VQCOnBitrateUpdated return early until VQCSetVideoCodec has seen the
  // codec again and set the user's layer.
  user_want_layer_ = -1;
  current_layer_ = -1;
  last_reset_ms_ = NowMs();
  processor_->VQCNeedReconfigEncoder();
}

bool SimulcastVideoQualityController::VQCSetFeedBackLayer(const std::vector<uint16_t>& spatial_layers,
                                                          const std::vector<uint16_t>& temporal_layers) {
  // An empty list is no report: the previous feedback stays in force.
  if (spatial_layers.empty()) return false;
  const int max_layer = *std::max_element(spatial_layers.begin(), spatial_layers.end());
  const bool same =
      max_layer == feedback_max_layer_ && spatial_layers == feedback_spatial_ && temporal_layers == feedback_temporal_;
  if (!same) {
    RTC_LOG(LS_INFO) << "[VQC] VQCSetFeedBackLayer MaxLayer:" << feedback_max_layer_ << "->" << max_layer
                     << " SLayer:" << LayerList(feedback_spatial_) << "->" << LayerList(spatial_layers)
                     << " TLayer:" << LayerList(feedback_temporal_) << "->" << LayerList(temporal_layers);
  }
  feedback_max_layer_ = max_layer;
  feedback_spatial_ = spatial_layers;
  feedback_temporal_ = temporal_layers;
  return !same;
}

void SimulcastVideoQualityController::SetMinDownGradeLayer(int allowance) {
  if (allowance == last_allowance_) return;
  // This is the floor that VQCOnBitrateUpdated falls to when the rate meets no higher layer's
  // minimum. The stream count is fixed at construction, so only a new allowance can change it.
  min_layer_ = vqc::MinDownGradeLayer(configured_streams_, allowance);
  RTC_LOG(LS_INFO) << "[VQC] SetMinDownGradeLayer:" << last_allowance_ << "->" << allowance
                   << " MinLayer:" << min_layer_;
  last_allowance_ = allowance;
}

// Limits the top layer, picks a layer for the smoothed rate, requests it if the reset interval
// allows, then updates the frame rate and the allocation for the layer in force. The result is
// true only when allocation is switched on and the slot exists in the codec.
bool SimulcastVideoQualityController::VQCOnBitrateUpdated(uint32_t total_bitrate_bps,
                                                          VideoBitrateAllocation* allocation) {
  if (scenario_ != 1) {
    RTC_LOG(LS_ERROR) << "VQCOnBitrateUpdated only support scenario 1 but " << scenario_;
    return false;
  }
  if (!simulcast_ || !feed_ || user_want_layer_ < 0) return false;
  int top = user_want_layer_;
  if (feedback_max_layer_ >= 0) top = std::min(top, feedback_max_layer_);
  if (profile_layer_ && top > *profile_layer_) {
    RTC_LOG(LS_INFO) << "[VQC] [Profile] Profile Allow Max Layer:" << *profile_layer_ << "  User Want Layer:" << top;
    top = *profile_layer_;
  }
  top = std::min(top, StreamCount(input_codec_) - 1);
  // A codec without streams leaves nothing to choose from.
  if (top < 0) return false;

  const int64_t now = NowMs();
  // Reached only after the early returns above, so the elapsed time runs from the last update that
  // was really smoothed.
  smoothed_bps_ = vqc::SmoothBitrate(smoothing_mode_, smoothed_bps_, total_bitrate_bps, now - last_smooth_ms_);
  last_smooth_ms_ = now;
  const int64_t smoothed = smoothed_bps_;

  int layer = top;
  int clarity = last_clarity_index_;
  // Walks down from the top and takes the first layer whose minimum the smoothed rate meets. With
  // minimums of 600 and 250 kbps for layers 2 and 1, a floor of 0 and 300 kbps smoothed, layer 2
  // fails and layer 1 is taken; at 200 kbps the floor stays.
  if (top > min_layer_) {
    layer = min_layer_;
    for (int k = top; k > min_layer_; --k) {
      if (smoothed >= static_cast<int64_t>(input_codec_.simulcastStream[k].minBitrate) * 1000) {
        layer = k;
        clarity = -1;
        break;
      }
      // Clarity first settles it on the first pass: the top layer is kept and a frame rate entry
      // is chosen instead of a lower layer. The first entry whose target fits wins, and the last
      // one serves when none does. With targets of 900, 600 and 400 kbps, 650 picks index 1 and
      // 300 picks index 2; without a list the index is -1.
      if (clarity_first_) {
        layer = top;
        clarity = -1;
        if (static_cast<size_t>(top) < clarity_.size() && !clarity_[top].empty()) {
          const std::vector<vqc::ClarityEntry>& list = clarity_[top];
          clarity = static_cast<int>(list.size()) - 1;
          for (size_t i = 0; i < list.size(); ++i) {
            if (static_cast<int64_t>(list[i].target_kbps) * 1000 <= smoothed) {
              clarity = static_cast<int>(i);
              break;
            }
          }
        }
        break;
      }
    }
  }

  // Receivers that take more than the lowest layer keep layer 1 a while before it goes. Never above the top:
  // a lone layer 0 the user or the profile allows stays layer 0.
  if (layer == 0 && feedback_max_layer_ != 0 && top >= 1) {
    // The first decision for layer 0 starts the clock. With a 5000 ms hold begun at 10000, layer 1
    // is returned until 14999 and layer 0 from 15000 on. The clock keeps its start while layer 0
    // is still wanted.
    if (min_layer_entry_ms_ < 0) {
      min_layer_entry_ms_ = now;
      layer = 1;
    } else if (now < min_layer_entry_ms_ + hold_ms_) {
      layer = 1;
    }
  } else {
    // Any other outcome ends the wait, so the next drop gets a full hold again.
    min_layer_entry_ms_ = -1;
  }

  const std::vector<uint16_t> decided = {static_cast<uint16_t>(layer)};
  // A change that comes too soon is not queued; the next update decides anew from the rate at that
  // time.
  if (bitrate_layers_ != decided && now - last_reset_ms_ >= reset_interval_ms_) {
    last_reset_ms_ = now;
    RTC_LOG(LS_INFO) << "[VQC] VQCOnBitrateUpdated: " << LayerList(bitrate_layers_) << "->" << LayerList(decided) << " "
                     << last_clarity_index_ << "->" << clarity << " Allocat:" << Kbps(total_bitrate_bps)
                     << " Smooth:" << Kbps(smoothed) << " Index:" << input_codec_.simulcastStream[layer].minBitrate
                     << " bitrate_enter_min_layer:" << min_layer_entry_ms_;
    // Moves only together with the request, so current_layer_ is the layer in force while the
    // local one is merely wanted.
    current_layer_ = layer;
    bitrate_layers_ = decided;
    processor_->VQCNeedReconfigEncoder();
  }

  // The index was chosen in the top layer's list; a layer change still waiting for the reset interval leaves
  // the current layer's list in force, which may be shorter: its own maximum frame rate then.
  const int previous_clarity = last_clarity_index_;
  if (current_layer_ >= 0 && current_layer_ < StreamCount(input_codec_)) {
    const std::vector<vqc::ClarityEntry>* list =
        static_cast<size_t>(current_layer_) < clarity_.size() ? &clarity_[current_layer_] : nullptr;
    // An index of 3 chosen from the top layer's list becomes -1 if the current layer's list has
    // only two entries, which also keeps the lookup below in range.
    const int in_force = clarity >= 0 && list && static_cast<size_t>(clarity) < list->size() ? clarity : -1;
    if (in_force != last_clarity_index_) {
      const float fps = in_force == -1 ? input_codec_.simulcastStream[current_layer_].maxFramerate
                                       : (*list)[in_force].framerate;
      processor_->VQCSetCodecInputRate(current_layer_, static_cast<int>(fps));
      last_clarity_index_ = in_force;
    }
  }

  // A codec without the slot (its stream factory made fewer streams than configured) has the layer in its own
  // place: the encoder's split of the edited codec serves it.
  const bool slot_exists = active_stream_index_ < StreamCount(input_codec_);
  if (allocate_ && slot_exists) WriteAllocation(allocation);

  // At most one of these lines per two seconds is logged at info level; the updates between them
  // go out at the lower severity.
  const bool info = last_info_log_ms_ < 0 || now - last_info_log_ms_ >= kInfoLogIntervalMs;
  if (info) last_info_log_ms_ = now;
  RTC_LOG_V(info ? rtc::LS_INFO : rtc::LS_SENSITIVE)
      << "[VQC] VQCOnBitrateUpdated: " << current_layer_ << "->" << layer << " " << previous_clarity << "->" << clarity
      << " Allocat:" << Kbps(total_bitrate_bps) << " Smooth:" << Kbps(smoothed)
      << " Index:" << input_codec_.simulcastStream[layer].minBitrate
      << " bitrate_enter_min_layer:" << min_layer_entry_ms_;
  return allocate_ && slot_exists;
}

void SimulcastVideoQualityController::WriteAllocation(VideoBitrateAllocation* allocation) const {
  // Until a layer has been decided, the allocation is left untouched.
  if (!allocation || current_layer_ < 0 || current_layer_ >= StreamCount(input_codec_)) return;
  const SimulcastStream& stream = input_codec_.simulcastStream[current_layer_];
  const int64_t min_bps = static_cast<int64_t>(stream.minBitrate) * 1000;
  const int64_t max_bps = static_cast<int64_t>(stream.maxBitrate) * 1000;
  // The rate is held within the current layer's own range, so it can exceed the estimate: with
  // limits of 200 and 800 kbps, 100 kbps is written as 200 and 1000 as 800.
  const int64_t rate = std::min(std::max(smoothed_bps_, min_bps), max_bps);
  const size_t slot = static_cast<size_t>(active_stream_index_);
  // Indexed by the slot, not by the layer, since that is where VQCSetVideoCodec puts the chosen
  // stream.
  allocation->SetBitrate(slot, 0, static_cast<uint32_t>(std::clamp<int64_t>(rate, 0, UINT32_MAX)));
  const uint32_t written = allocation->GetBitrate(slot, 0);
  // Below 1 kbps there is no whole kilobit to split, so what was written stays in temporal layer
  // 0.
  if (written < 1000) return;
  const uint32_t kbps = written / 1000;
  const int temporal_layers = input_codec_.codecType == kVideoCodecVP8 && input_codec_.numberOfSimulcastStreams == 0
                                  ? input_codec_.VP8().numberOfTemporalLayers
                                  : input_codec_.simulcastStream[slot].numberOfTemporalLayers;
  const std::vector<uint32_t> split = vqc::SplitOverTemporalLayers(kbps, temporal_layers);
  for (size_t t = 0; t < split.size(); ++t) {
    // The first part replaces the full rate written above, which would otherwise be counted on top
    // of the other parts; a zero part leaves its entry as it is.
    if (split[t] != 0) allocation->SetBitrate(slot, t, split[t] * 1000);
  }
}

// Lets the allocator choose the layers in multi-party calls: a stream with a rate in temporal
// layer 0 counts as funded. Rates of 100, 400 and 0 kbps give layers 0 and 1; if that differs from
// the stored set, a new configuration is requested, otherwise the rates may only need to follow a
// moved stream.
void SimulcastVideoQualityController::OnBitrateUpdatedForNvN(VideoBitrateAllocation* allocation) {
  if (scenario_ != 2 || !multi_party_ || !simulcast_ || !feed_ || !allocation) return;
  std::vector<uint16_t> funded;
  std::vector<std::vector<uint32_t>> inactive;
  std::ostringstream text;
  for (int i = 0; i < StreamCount(input_codec_); ++i) {
    const uint32_t bitrate = allocation->GetBitrate(i, 0);
    const bool active = output_codec_.simulcastStream[i].active;
    text << "index:" << i << " bitrate:" << bitrate << " codec:" << (active ? "active" : "inactive");
    if (bitrate == 0) continue;
    funded.push_back(static_cast<uint16_t>(i));
    if (!active) {
      std::vector<uint32_t> rates;
      for (size_t t = 0; t < 4; ++t) rates.push_back(allocation->GetBitrate(i, t));
      inactive.push_back(std::move(rates));
    }
  }
  if (funded == bitrate_layers_) {
    // The one funded stream the codec has off is produced in the slot: its rates go there.
    if (inactive.size() != 1) return;
    RTC_LOG(LS_INFO) << "[VQC] OnBitrateUpdatedForNvN:" << text.str() << " active_stream_index_:" << active_stream_index_;
    // For example, with layer 1 funded alone and moved to slot 0, stream 1 is off in
    // output_codec_, so its four temporal rates are copied to index 0.
    for (size_t t = 0; t < 4; ++t) allocation->SetBitrate(active_stream_index_, t, inactive[0][t]);
    return;
  }
  const int64_t now = NowMs();
  // The stored set is left as it is, so the next update finds the same difference and tries again.
  if (now - last_reset_ms_ < reset_interval_ms_) return;
  last_reset_ms_ = now;
  RTC_LOG(LS_INFO) << "[VQC] OnBitrateUpdatedForNvN: " << LayerList(bitrate_layers_) << "->" << LayerList(funded);
  bitrate_layers_ = std::move(funded);
  processor_->VQCNeedReconfigEncoder();
}

void SimulcastVideoQualityController::onPerfLevelChanged(Level level) {
  if (!encoder_queue_->IsCurrent()) {
    // The monitor calls with its lock held, from its own thread: the change is applied on the queue, by a task
    // that finds out whether the controller still exists.
    encoder_queue_->PostTask(ToQueuedTask([alive = alive_, this, level] {
      if (!alive->load()) return;
      onPerfLevelChanged(level);
    }));
    return;
  }
  // The state is changed without a lock, so this must be reached only on the encoder queue.
  ApplyPerfLevel(static_cast<int>(level));
}

void SimulcastVideoQualityController::ClearProfile() {
  // The three values are cleared together because VQCSetVideoCodec tests some of them and then
  // uses the others.
  profile_resolution_.reset();
  profile_framerate_.reset();
  profile_layer_.reset();
  processor_->VQCNeedReconfigEncoder();
}

void SimulcastVideoQualityController::ApplyPerfLevel(int level) {
  if (profile_table_.empty() || (last_level_ && *last_level_ == level)) return;
  // The profile is matched against real streams, so VQCSetVideoCodec must have stored a codec
  // first. The level is not recorded here, so a later delivery of it is not dropped as a repeat.
  if (input_codec_.numberOfSimulcastStreams == 0) {
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find SetDefaultCodec:" << profile_resolution_.value_or(0);
    return;
  }
  const std::optional<std::pair<int, vqc::Profile>> entry = vqc::ProfileFor(profile_table_, level);
  // A level without a table entry means no limit: the old profile is lifted rather than kept.
  if (!entry) {
    if (profile_resolution_ || profile_framerate_ || profile_layer_) ClearProfile();
    std::ostringstream table;
    for (const auto& [l, p] : profile_table_) table << l << "," << p.resolution << "," << p.framerate << "|";
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find Profile:" << level << " Config Set:" << table.str();
    return;
  }
  const int layer = vqc::ProfileLayer(input_codec_, entry->second.resolution);
  if (layer < 0) {
    RTC_LOG(LS_ERROR) << "[VQC] [Profile] Can`t find Math Profile:" << profile_resolution_.value_or(0);
    if (profile_resolution_ || profile_framerate_) ClearProfile();
    return;
  }
  // Two levels that lead to the same resolution, frame rate and layer do not trigger a
  // reconfiguration.
  if (profile_resolution_ != entry->second.resolution || profile_framerate_ != entry->second.framerate ||
      profile_layer_ != layer) {
    profile_resolution_ = entry->second.resolution;
    profile_framerate_ = entry->second.framerate;
    profile_layer_ = layer;
    processor_->VQCNeedReconfigEncoder();
  }
  RTC_LOG(LS_INFO) << "[VQC] [Profile] Profile:" << last_level_.value_or(10) << "->" << level << " "
                   << profile_resolution_.value_or(-1) << " " << profile_framerate_.value_or(-1) << " "
                   << profile_layer_.value_or(-1);
  last_level_ = level;
  // Restarts the shared interval, so a bitrate-driven layer change waits its full length after a
  // level change.
  last_reset_ms_ = NowMs();
}

}  // namespace webrtc
