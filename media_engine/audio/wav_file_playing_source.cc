/*
 * Reads a WAV file in 10 ms blocks and delivers each as a stereo frame at the rate the caller asks
 * for. startPlay opens and checks the file and prepares a staging frame; each pull then reads into
 * that frame, folds four channels to two, and remixes and resamples into the output.
 */
#include "audio/wav_file_playing_source.h"

#include <utility>

#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"

namespace webrtc {

WavFilePlayingSource::~WavFilePlayingSource() = default;

void WavFilePlayingSource::startPlay(const std::string& path, std::function<void(int)> callback) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The old reader goes first, so a failed open also ends whatever was playing.
  reader_.reset();
  reader_ = WavReader::Open(path);
  const bool playable = reader_ &&
                        (reader_->num_channels() == 1 || reader_->num_channels() == 2 ||
                         reader_->num_channels() == 4) &&
                        // Whole 10 ms blocks only: a rate like 22050 Hz would come out short of its time.
                        reader_->sample_rate() % 100 == 0 &&
                        static_cast<size_t>(reader_->sample_rate() / 100) * reader_->num_channels() <=
                            AudioFrame::kMaxDataSizeSamples;
  if (!playable) {
    RTC_LOG(LS_INFO) << " startPlay open file fail:" << path;
    reader_.reset();
    staging_.reset();
    // Calls the argument directly and leaves callback_ alone. The lock is held, so the callback
    // may call back into this object from the same thread only.
    if (callback) callback(kWavPlayFailed);
    return;
  }
  RTC_LOG(LS_INFO) << " wav_reader_ open ok";
  callback_ = std::move(callback);
  file_rate_ = reader_->sample_rate();
  file_channels_ = reader_->num_channels();
  staging_ = std::make_unique<AudioFrame>();
  staging_->SetSampleRateAndChannelSize(file_rate_, file_channels_);
  staging_->Mute();
  end_reported_ = false;
}

void WavFilePlayingSource::stopPlay() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  RTC_LOG(LS_INFO) << " stopPlay";
  reader_.reset();
  staging_.reset();
  callback_ = nullptr;
}

bool WavFilePlayingSource::IsPlaying() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return reader_ != nullptr;
}

int WavFilePlayingSource::PreferredSampleRate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_rate_;
}

AudioMixer::Source::AudioFrameInfo WavFilePlayingSource::GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  frame->SetSampleRateAndChannelSize(sample_rate_hz, 2);
  if (!reader_ || !staging_) {
    frame->Mute();
    return AudioFrameInfo::kMuted;
  }
  const size_t per_channel = static_cast<size_t>(file_rate_ / 100);
  const size_t want = per_channel * file_channels_;
  // Fits the staging buffer because startPlay refused files whose 10 ms block exceeds
  // kMaxDataSizeSamples.
  const size_t got = reader_->ReadSamples(want, staging_->mutable_data());
  if (got == want) {
    // Restored on each block, because the four-channel downmix below leaves the staging frame
    // marked as stereo.
    staging_->samples_per_channel_ = per_channel;
    staging_->num_channels_ = file_channels_;
    staging_->sample_rate_hz_ = file_rate_;
    if (file_channels_ == 4) AudioFrameOperations::DownmixChannels(2, staging_.get());
    voe::RemixAndResample(*staging_, &resampler_, frame);
    return AudioFrameInfo::kNormal;
  }
  frame->Mute();
  if (!end_reported_) {
    // Set before the callback runs: if the callback starts another file, startPlay clears the
    // flag, and setting it afterwards would swallow that file's end.
    end_reported_ = true;
    // A copy: the callback may stop the playing, which drops the stored one while it runs.
    std::function<void(int)> callback = callback_;
    if (callback) callback(0);
  }
  return AudioFrameInfo::kMuted;
}

}  // namespace webrtc
