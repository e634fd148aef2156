/*
 * Carries pushed audio to a mixer through two queues. PushAudio() appends to the write queue, and
 * a read that finds the read queue short moves everything across, then hands out the oldest frame,
 * resampled if the rates differ. After running dry, reads fail until enough frames have gathered
 * again.
 */
#include "sdk/ohos/ohos_external_audio_source.h"

#include <iterator>

#include "audio/remix_resample.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"

namespace ohoswebrtc {
namespace {

constexpr int kAcceptedRates[] = {48000, 44100, 16000, 32000, 8000};
// Reads between two reports of the missed ones.
constexpr uint32_t kReadsPerReport = 1000;

bool Accepted(int rate) {
  for (int accepted : kAcceptedRates)
    if (rate == accepted) return true;
  return false;
}

// Drops the oldest frames of `queue` until `keep` remain.
void ShedTo(std::list<std::shared_ptr<webrtc::AudioFrame>>* queue, size_t keep) {
  while (queue->size() > keep) queue->pop_front();
}

}  // namespace

OHOSExternalAudioSourceImpl::OHOSExternalAudioSourceImpl() : source_id_(static_cast<int>(rtc::CreateRandomId())) {
  RTC_LOG(LS_INFO) << "ctor.";
}

OHOSExternalAudioSourceImpl::~OHOSExternalAudioSourceImpl() { RTC_LOG(LS_INFO) << "~dtor."; }

int OHOSExternalAudioSourceImpl::PushAudio(const int16_t* data, size_t samples_per_channel, size_t channels,
                                           int sample_rate_hz, uint16_t timestamp) {
  if (!Accepted(sample_rate_hz)) return -1;
  if (!data || samples_per_channel == 0 || channels == 0 ||
      samples_per_channel * channels > webrtc::AudioFrame::kMaxDataSizeSamples)
    return -1;
  // Frames of different rates never share the queues. Reset() locks mutex_ itself, so it has to
  // run before the lock below is taken.
  if (sample_rate_hz != input_sample_rate_.load()) {
    Reset();
    input_sample_rate_.store(sample_rate_hz);
  }
  auto frame = std::make_shared<webrtc::AudioFrame>();
  frame->UpdateFrame(timestamp, data, samples_per_channel, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                     webrtc::AudioFrame::kVadUnknown, channels);
  std::lock_guard<std::mutex> lock(mutex_);
  write_queue_.push_back(std::move(frame));
  if (write_queue_.size() > kMaxFrames) {
    RTC_LOG(LS_INFO) << "scale write";
    // The 501st frame triggers this and only the newest 4 stay, which brings the delay down in one
    // step.
    ShedTo(&write_queue_, kPrefillFrames);
  }
  return 0;
}

webrtc::AudioMixer::Source::AudioFrameInfo OHOSExternalAudioSourceImpl::GetAudioFrameWithInfo(
    int sample_rate_hz, webrtc::AudioFrame* audio_frame) {
  std::shared_ptr<webrtc::AudioFrame> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
    // Splicing relinks the list nodes, so order is kept, no audio is copied and the write queue
    // ends up empty.
    if (read_queue_.size() < kPrefillFrames) read_queue_.splice(read_queue_.end(), write_queue_);
    // Both queues can be within their limits and still exceed it together: 3 + 500 = 503 is cut to
    // 4.
    if (read_queue_.size() > kMaxFrames) {
      RTC_LOG(LS_INFO) << "scale read";
      ShedTo(&read_queue_, kPrefillFrames);
    }
    if (read_queue_.empty()) {
      // Running dry restarts the prefill: with 1 to 3 frames the next reads fail too, and from 4
      // on they succeed until the queue is empty again.
      buffering_ = true;
      ++missed_reads_;
      return AudioFrameInfo::kError;
    }
    if (buffering_ && read_queue_.size() < kPrefillFrames) {
      ++missed_reads_;
      return AudioFrameInfo::kError;
    }
    buffering_ = false;
    if (reads_ > kReadsPerReport) {
      if (missed_reads_ != 0) RTC_LOG(LS_INFO) << "miss " << missed_reads_ << "in frames " << reads_;
      missed_reads_ = 0;
      reads_ = 0;
    }
    // The frame leaves the queue under the lock, but copying and resampling happen after it, so
    // they do not hold up PushAudio().
    frame = std::move(read_queue_.front());
    read_queue_.pop_front();
  }
  if (!audio_frame) return AudioFrameInfo::kError;
  if (frame->sample_rate_hz_ == sample_rate_hz) {
    audio_frame->CopyFrom(*frame);
  } else {
    audio_frame->sample_rate_hz_ = sample_rate_hz;
    // Ten milliseconds of samples per channel, for example 480 at 48000 Hz.
    audio_frame->samples_per_channel_ = static_cast<size_t>(sample_rate_hz / 100);
    audio_frame->num_channels_ = frame->num_channels_;
    webrtc::voe::RemixAndResample(*frame, &resampler_, audio_frame);
  }
  return AudioFrameInfo::kNormal;
}

void OHOSExternalAudioSourceImpl::Reset() {
  RTC_LOG(LS_INFO) << "Reset";
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked();
}

// The caller must hold mutex_. The input rate is left as it is.
void OHOSExternalAudioSourceImpl::ResetLocked() {
  missed_reads_ = 0;
  reads_ = 0;
  buffering_ = true;
  write_queue_.clear();
  read_queue_.clear();
}

size_t OHOSExternalAudioSourceImpl::WriteQueueSizeForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_queue_.size();
}

size_t OHOSExternalAudioSourceImpl::ReadQueueSizeForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_queue_.size();
}

}  // namespace ohoswebrtc
