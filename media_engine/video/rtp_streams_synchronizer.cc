/*
 * Turns the receive statistics and sender reports of a video stream and its paired audio stream
 * into minimum playout delays for both. Process refreshes the two RTP-to-NTP mappings, measures
 * how much later video arrives than audio and hands that to sync_, which picks the targets. The
 * per-frame offset query relies on those mappings and leaves behind the video sample that
 * GetAVSyncStats reports. mutex_ guards the pairing, mappings and samples and is held during calls
 * into the streams, so those must not call back into this class.
 */
#include "video/rtp_streams_synchronizer.h"

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

constexpr int64_t kSyncIntervalMs = 1000;
// Arrival and capture gaps further apart than this are not one stream pair running normally.
constexpr int kMaxRelativeDelayMs = 10000;
// The statistics sample is withheld once its video or audio half is older than these.
constexpr int64_t kMaxVideoSampleAgeMs = 600;
constexpr int64_t kMaxAudioSampleAgeMs = 200;

}  // namespace

// Starting the timer at the current time puts the first run one full interval after construction.
RtpStreamsSynchronizer::RtpStreamsSynchronizer(Clock* clock, Syncable* syncable_video)
    : clock_(clock),
      syncable_video_(syncable_video),
      limited_(ZRtcGlobalConfig::Instance()->enableLimitedAvsync()),
      last_sync_time_ns_(clock->TimeInMicroseconds() * 1000) {}

RtpStreamsSynchronizer::~RtpStreamsSynchronizer() = default;

int64_t RtpStreamsSynchronizer::TimeUntilNextProcess() {
  // The clock difference is in nanoseconds, hence the division by 1000000. 400 ms after a run this
  // gives 600; 1250 ms after it, -250, meaning overdue.
  return kSyncIntervalMs - (clock_->TimeInMicroseconds() * 1000 - last_sync_time_ns_) / 1000000;
}

bool RtpStreamsSynchronizer::UpdateMeasurements(Measurements* measurements, const Syncable::Info& info) {
  measurements->latest_timestamp = info.latest_received_capture_timestamp;
  measurements->latest_receive_time_ms = info.latest_receive_time_ms;
  return measurements->rtp_to_ntp.UpdateMeasurements(info.capture_time_ntp_secs, info.capture_time_ntp_frac,
                                                     info.capture_time_source_clock);
}

void RtpStreamsSynchronizer::Process() {
  // Set before the early returns, so a run that finds nothing to do also waits a full interval.
  last_sync_time_ns_ = clock_->TimeInMicroseconds() * 1000;
  MutexLock lock(&mutex_);
  if (!syncable_audio_ || !sync_) return;

  const std::optional<Syncable::Info> audio_info = syncable_audio_->GetInfo();
  if (!audio_info || !UpdateMeasurements(&audio_measurement_, *audio_info)) return;

  // Has to be read before UpdateMeasurements replaces it; the comparison below tells whether video
  // has arrived since the previous run.
  const int64_t last_video_receive_ms = video_measurement_.latest_receive_time_ms;
  const std::optional<Syncable::Info> video_info = syncable_video_->GetInfo();
  if (!video_info || !UpdateMeasurements(&video_measurement_, *video_info)) return;
  if (last_video_receive_ms == video_measurement_.latest_receive_time_ms) return;  // no new video

  int64_t audio_capture_ms = 0;
  int64_t video_capture_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(audio_measurement_.latest_timestamp, &audio_capture_ms) ||
      !video_measurement_.rtp_to_ntp.Estimate(video_measurement_.latest_timestamp, &video_capture_ms) ||
      video_capture_ms < 0) {
    return;
  }
  // Positive when video takes longer to arrive. Video captured 20 ms after the audio but received
  // 320 ms after it gives 320 - 20 = 300.
  const int64_t relative64 =
      (video_measurement_.latest_receive_time_ms - audio_measurement_.latest_receive_time_ms) -
      (video_capture_ms - audio_capture_ms);
  if (relative64 < -kMaxRelativeDelayMs || relative64 > kMaxRelativeDelayMs) return;
  const int relative_delay_ms = static_cast<int>(relative64);

  const int audio_current = audio_info->current_delay_ms;
  const int video_current = video_info->current_delay_ms;
  int target_audio_ms = 0;
  int target_video_ms = video_current;
  const bool changed =
      limited_ ? sync_->ComputeLimitedDelays(relative_delay_ms, audio_current, &target_audio_ms, &target_video_ms)
               : sync_->ComputeDelays(relative_delay_ms, audio_current, &target_audio_ms, &target_video_ms);
  RTC_LOG(LS_VERBOSE) << "[AV_SYNC_DEBUG] audio_current_delay=" << audio_current
                      << ", video_current_delay=" << video_current << ", trans_diff_ms=" << relative_delay_ms
                      << ", cur_relative_delay_ms=" << (video_current + relative_delay_ms - audio_current)
                      << ", sync_extra_audio_delay_ms=" << target_audio_ms
                      << ", sync_extra_video_delay_ms=" << target_video_ms;

  // Inside the classic dead zone the targets come back untouched (0 and the video's own delay), while the
  // delays set last still apply: the figures follow those.
  const int applied_audio_ms = changed ? target_audio_ms : sync_->audio_last_ms();
  const int applied_video_ms = changed ? target_video_ms : sync_->video_last_ms();
  // Each run moves the figure a quarter of the way: from 0 towards 80 it goes 20, 35, 46. Integer
  // division truncates, so a rising figure can settle up to 3 ms short, here at 77.
  smoothed_extra_audio_ms_ = ((smoothing_length_ - 1) * smoothed_extra_audio_ms_ + applied_audio_ms) / smoothing_length_;
  smoothed_extra_video_ms_ = ((smoothing_length_ - 1) * smoothed_extra_video_ms_ + applied_video_ms) / smoothing_length_;
  if (!changed) return;
  RTC_LOG(LS_VERBOSE) << "[AV_SYNC_DEBUG] syncable_audio_->SetMinimumPlayoutDelay(" << target_audio_ms << ")"
                      << ", syncable_video_->SetMinimumPlayoutDelay(" << target_video_ms << ")";
  syncable_audio_->SetMinimumPlayoutDelay(target_audio_ms);
  syncable_video_->SetMinimumPlayoutDelay(target_video_ms);
}

void RtpStreamsSynchronizer::ConfigureSync(Syncable* syncable_audio) {
  MutexLock lock(&mutex_);
  // Repeating the current pairing must not rebuild sync_, which would throw away the delays it
  // last set.
  if (syncable_audio == syncable_audio_) return;
  sync_.reset();
  syncable_audio_ = syncable_audio;
  if (syncable_audio_) sync_ = std::make_unique<StreamSynchronization>(syncable_video_->id(), syncable_audio_->id());
}

bool RtpStreamsSynchronizer::GetStreamSyncOffsetInMs(uint32_t rtp_timestamp, int64_t render_time_ms,
                                                     int64_t* stream_offset_ms, double* estimated_freq_khz) {
  MutexLock lock(&mutex_);
  if (!syncable_audio_) return false;
  uint32_t audio_rtp_timestamp = 0;
  int64_t audio_time_ms = 0;
  if (!syncable_audio_->GetPlayoutRtpTimestamp(&audio_rtp_timestamp, &audio_time_ms)) return false;
  int64_t audio_ntp_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(audio_rtp_timestamp, &audio_ntp_ms)) return false;
  // Written straight into the member, for late frames too, so GetAVSyncStats can reuse it; the RTP
  // timestamp and sample time below move only for frames still on time.
  if (!video_measurement_.rtp_to_ntp.Estimate(rtp_timestamp, &latest_video_ntp_ms_)) return false;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (now_ms <= render_time_ms) {
    last_video_rtp_timestamp_ = rtp_timestamp;
    last_video_sample_ms_ = now_ms;
  }
  *stream_offset_ms = audio_ntp_ms - latest_video_ntp_ms_;
  *estimated_freq_khz = video_measurement_.rtp_to_ntp.EstimatedFrequencyKhz();
  return true;
}

bool RtpStreamsSynchronizer::GetAVSyncStats(AVSyncStatsInfo* info) {
  MutexLock lock(&mutex_);
  if (!syncable_audio_) return false;
  uint32_t audio_rtp_timestamp = 0;
  int64_t audio_time_ms = 0;
  if (!syncable_audio_->GetPlayoutRtpTimestamp(&audio_rtp_timestamp, &audio_time_ms)) return false;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // An age equal to the limit still passes: an audio sample 200 ms old is reported, one of 201 ms
  // is not.
  if (last_video_sample_ms_ < now_ms - kMaxVideoSampleAgeMs || audio_time_ms < now_ms - kMaxAudioSampleAgeMs) {
    return false;
  }
  int64_t audio_ntp_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(audio_rtp_timestamp, &audio_ntp_ms)) return false;
  // First write to info, so a false return leaves it untouched. The audio half is sampled in this
  // call, the video half comes from earlier offset queries.
  info->audio_ntp_ms = audio_ntp_ms;
  info->video_ntp_ms = latest_video_ntp_ms_;
  info->audio_rtp_timestamp = audio_rtp_timestamp;
  info->video_rtp_timestamp = last_video_rtp_timestamp_;
  // On the low 32 bits, as the receivers of the figure expect; the subtraction wraps like theirs.
  info->av_sync_diff_ms = static_cast<int32_t>(static_cast<uint32_t>(audio_ntp_ms) -
                                               static_cast<uint32_t>(latest_video_ntp_ms_));
  info->extra_audio_delay_ms = smoothed_extra_audio_ms_;
  info->extra_video_delay_ms = smoothed_extra_video_ms_;
  return true;
}

void RtpStreamsSynchronizer::ResetAudioDelay() {
  MutexLock lock(&mutex_);
  // Has an effect only while paired, so it must come before ConfigureSync(nullptr). The pairing
  // and sync_ stay, and a later Process can set a delay again.
  if (syncable_audio_) syncable_audio_->SetMinimumPlayoutDelay(0);
}

}  // namespace webrtc
