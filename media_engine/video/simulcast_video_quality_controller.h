// The send-side quality controller of one simulcast stream ("[VQC]"). It decides which configured layer the
// encoder really produces and at which frame rate: in a one-to-one call one layer, chosen from the smoothed
// target (or, clarity first, the top layer at a lower frame rate), moved into a fixed stream slot, with the
// allocation written by the controller; among several receivers the layers the rate allocator funds; and a
// highest layer and frame-rate cap from the device's performance level.
//
// Every operation but the arrival of a performance level runs where the owner runs its encoder (its encoder
// queue); a level arriving elsewhere is posted there, and such a task does nothing once the controller is gone.
#ifndef VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_
#define VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/task_queue/task_queue_base.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"
#include "rtc_base/zrtc_perf_monitor.h"
#include "video/video_quality_rules.h"

namespace webrtc {

class Clock;

// What the controller asks of the encoder that owns it.
class VideoQualityProcessor {
 public:
  virtual ~VideoQualityProcessor() = default;
  // Reconfigure later (the reconfiguration hands the codec to VQCSetVideoCodec again). Any thread.
  virtual void VQCNeedReconfigEncoder() = 0;
  // The input frame rate of one layer. Called from inside the controller's operations.
  virtual void VQCSetCodecInputRate(int layer, int fps) = 0;
};

class SimulcastVideoQualityController : public rtc::ZRtcPerfProcessor {
 public:
  // `processor`, `config` and `encoder_queue` must not be null; `processor`, `encoder_queue`, `clock` and
  // `monitor` must outlive the controller. Settings come from the tuning configuration.
  SimulcastVideoQualityController(VideoQualityProcessor* processor, const VideoEncoderConfig* config,
                                  TaskQueueBase* encoder_queue, Clock* clock,
                                  rtc::ZRtcPerfMonitor* monitor = rtc::ZRtcPerfMonitor::Instance());
  ~SimulcastVideoQualityController() override;
  SimulcastVideoQualityController(const SimulcastVideoQualityController&) = delete;
  SimulcastVideoQualityController& operator=(const SimulcastVideoQualityController&) = delete;

  // Only logged.
  void VQCNotifyRoomUserChange(uint64_t count);
  // The codec a reconfiguration is about to use, edited in place; true when it was edited.
  bool VQCSetVideoCodec(VideoCodec* codec);
  // The receivers' feedback of a bitrate update (scenario 0 none, 1 one-to-one, 2 multi-party).
  void SetFeedBackInfo(bool feed, const std::vector<uint16_t>& spatial_layers,
                       const std::vector<uint16_t>& temporal_layers, int min_layer, int scenario);
  bool VQCSetFeedBackLayer(const std::vector<uint16_t>& spatial_layers, const std::vector<uint16_t>& temporal_layers);
  void SetMinDownGradeLayer(int allowance);
  // One-to-one: decides on the total target (bps); true when `allocation` (written here) is to be used.
  bool VQCOnBitrateUpdated(uint32_t total_bitrate_bps, VideoBitrateAllocation* allocation);
  // Multi-party: `allocation` is the rate allocator's for the unedited codec.
  void OnBitrateUpdatedForNvN(VideoBitrateAllocation* allocation);

  // rtc::ZRtcPerfProcessor.
  int getProcessorType() override { return kVQC; }
  void onPerfLevelChanged(Level level) override;

  // The state the rules leave, for the owner's logs and for tests.
  int active_stream_index() const { return active_stream_index_; }
  int min_layer() const { return min_layer_; }
  int user_want_layer() const { return user_want_layer_; }
  int current_layer() const { return current_layer_; }
  int feedback_max_layer() const { return feedback_max_layer_; }
  int last_clarity_index() const { return last_clarity_index_; }
  int64_t smoothed_bitrate_bps() const { return smoothed_bps_; }
  const std::vector<uint16_t>& bitrate_layers() const { return bitrate_layers_; }
  const std::vector<std::vector<vqc::ClarityEntry>>& clarity_table() const { return clarity_; }
  const vqc::ProfileTable& profile_table() const { return profile_table_; }
  std::optional<int> profile_resolution() const { return profile_resolution_; }
  std::optional<int> profile_framerate() const { return profile_framerate_; }
  std::optional<int> profile_layer() const { return profile_layer_; }

 private:
  // The codec handed in becomes the input codec when its streams' rates changed; the clarity table follows.
  void UpdateInputCodec(const VideoCodec& codec);
  void ApplyPerfLevel(int level);
  void ClearProfile();
  void WriteAllocation(VideoBitrateAllocation* allocation) const;
  int64_t NowMs() const;

  VideoQualityProcessor* const processor_;
  TaskQueueBase* const encoder_queue_;
  Clock* const clock_;
  rtc::ZRtcPerfMonitor* const monitor_;
  // Cleared by the destructor: a posted level change that finds it false does nothing.
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  bool clarity_first_ = false;
  bool allocate_ = true;
  int32_t smoothing_mode_ = 0;
  float clarity_min_fps_ = 5;
  int64_t reset_interval_ms_ = 2000;
  bool change_stream_ = true;
  bool multi_party_ = false;
  int64_t hold_ms_ = 5000;
  int64_t configured_streams_ = 0;
  bool simulcast_ = false;
  int active_stream_index_ = 0;
  int64_t last_reset_ms_ = 0;

  VideoCodec input_codec_;
  VideoCodec output_codec_;
  std::vector<std::vector<vqc::ClarityEntry>> clarity_;
  uint64_t room_users_ = 0;
  int min_layer_ = 0;
  int last_allowance_ = -1;
  int user_want_layer_ = -1;
  int current_layer_ = -1;
  int feedback_max_layer_ = -1;
  int64_t min_layer_entry_ms_ = -1;
  int last_clarity_index_ = -1;
  int64_t smoothed_bps_ = 0;
  int64_t last_smooth_ms_ = 0;
  bool feed_ = true;
  int scenario_ = 0;
  std::vector<uint16_t> feedback_spatial_;
  std::vector<uint16_t> feedback_temporal_;
  std::vector<uint16_t> bitrate_layers_;
  vqc::ProfileTable profile_table_;
  std::optional<int> profile_resolution_;
  std::optional<int> profile_framerate_;
  std::optional<int> profile_layer_;
  std::optional<int> last_level_;
  int64_t last_info_log_ms_ = -1;
};

}  // namespace webrtc

#endif  // VIDEO_SIMULCAST_VIDEO_QUALITY_CONTROLLER_H_
