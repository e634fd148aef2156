// Keeps one video receive stream in step with the audio stream it is paired with: once a second it
// compares how far apart the two arrive against how far apart they were captured and sets both minimum
// playout delays; on each rendered frame it tells how far the audio playing is from that frame; and it
// keeps the sample the statistics report for the pair.
#ifndef VIDEO_RTP_STREAMS_SYNCHRONIZER_H_
#define VIDEO_RTP_STREAMS_SYNCHRONIZER_H_

#include <cstdint>
#include <memory>

#include "call/av_sync_stats_info.h"
#include "call/syncable.h"
#include "modules/include/module.h"
#include "rtc_base/synchronization/mutex.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/rtp_to_ntp_estimator.h"
#include "video/stream_synchronization.h"

namespace webrtc {

class RtpStreamsSynchronizer : public Module {
 public:
  // Reads enable_limited_avsync once, here.
  RtpStreamsSynchronizer(Clock* clock, Syncable* syncable_video);
  ~RtpStreamsSynchronizer() override;

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // Pairs with `syncable_audio` (null: none); a new pairing starts from no extra delay.
  void ConfigureSync(Syncable* syncable_audio);
  // For a rendered frame: the NTP distance from the audio playing now to the frame, and the video clock
  // rate. False while unpaired or before the clocks can be mapped.
  bool GetStreamSyncOffsetInMs(uint32_t rtp_timestamp, int64_t render_time_ms, int64_t* stream_offset_ms,
                               double* estimated_freq_khz);
  // Fills the playout figures of `info`; false while unpaired or when either sample is stale.
  bool GetAVSyncStats(AVSyncStatsInfo* info);
  // Gives the paired audio its delay back (the video stream goes away).
  void ResetAudioDelay();

  bool limited() const { return limited_; }

 private:
  struct Measurements {
    RtpToNtpEstimator rtp_to_ntp;
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_timestamp = 0;
  };
  static bool UpdateMeasurements(Measurements* measurements, const Syncable::Info& info);

  Clock* const clock_;
  Syncable* const syncable_video_;
  const bool limited_;

  Mutex mutex_;
  Syncable* syncable_audio_ = nullptr;
  std::unique_ptr<StreamSynchronization> sync_;
  Measurements audio_measurement_;
  Measurements video_measurement_;
  int64_t last_sync_time_ns_;
  int smoothed_extra_audio_ms_ = 0;
  int smoothed_extra_video_ms_ = 0;
  const int smoothing_length_ = 4;
  int64_t latest_video_ntp_ms_ = 0;
  uint32_t last_video_rtp_timestamp_ = 0;
  int64_t last_video_sample_ms_ = 0;
};

}  // namespace webrtc

#endif  // VIDEO_RTP_STREAMS_SYNCHRONIZER_H_
