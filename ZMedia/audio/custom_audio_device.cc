/*
 * Turns pushed application PCM into clocked 10 ms recording frames and pulls mixed playout audio
 * on a second thread. Pushes append to pcm_, converting other formats first; the capture thread
 * cuts frames from its front and hands them to the attached AudioDeviceBuffer. The play thread
 * fills play_buffer_ from that same buffer and shows the result to the observer. lock_ guards the
 * formats, queues and pointers, while the atomic playing_ and recording_ flags tell the threads
 * when to end. Both stop methods join their thread without holding lock_, because a running pass
 * may be waiting for it.
 */
#include "ZMedia/audio/custom_audio_device.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "audio/remix_resample.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {
const char kDeviceName[] = "custom_device_ios";
const char kDeviceGuid[] = "custom_device_ios_unique_id";
constexpr int64_t kStatsWindowMs = 10000;

// The array parameters are really pointers, so the sizes come from the constants and not from
// sizeof. Zeroing the whole arrays first leaves no stale caller bytes behind the text, and
// snprintf cuts a text that is too long but still terminates it.
void FillName(char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) {
  std::memset(name, 0, kAdmMaxDeviceNameSize);
  std::memset(guid, 0, kAdmMaxGuidSize);
  std::snprintf(name, kAdmMaxDeviceNameSize, "%s", kDeviceName);
  std::snprintf(guid, kAdmMaxGuidSize, "%s", kDeviceGuid);
}
}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// PlatformThread, and the unique_ptr members need the complete type.
CustomAudioDevice::CustomAudioDevice() = default;

CustomAudioDevice::~CustomAudioDevice() {
  // The module's owner stops both sides first; this only covers a forgotten stop.
  StopRecording();
  // Both threads run on a raw pointer to this object, so they have to be joined before the members
  // are destroyed.
  StopPlayout();
}

// There is no platform audio layer to name: the call fails and leaves the caller's reference
// untouched.
int32_t CustomAudioDevice::ActiveAudioLayer(AudioDeviceModule::AudioLayer&) const { return -1; }

// Index 0 is the one valid device, matching the count of 1 from PlayoutDevices.
int32_t CustomAudioDevice::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                             char guid[kAdmMaxGuidSize]) {
  if (index != 0 || name == nullptr || guid == nullptr)
    return -1;
  FillName(name, guid);
  return 0;
}

int32_t CustomAudioDevice::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                               char guid[kAdmMaxGuidSize]) {
  if (index != 0 || name == nullptr || guid == nullptr)
    return -1;
  FillName(name, guid);
  return 0;
}

int32_t CustomAudioDevice::SetPlayoutDevice(uint16_t index) {
  if (index != 0)
    return -1;
  playout_device_index_ = 0;
  return 0;
}

int32_t CustomAudioDevice::SetRecordingDevice(uint16_t index) {
  if (index != 0)
    return -1;
  recording_device_index_ = 0;
  return 0;
}

// Reports unavailable even after SetPlayoutDevice(0). StartPlayout does not consult this, so
// playout can run all the same.
int32_t CustomAudioDevice::PlayoutIsAvailable(bool& available) {
  available = false;
  return -1;
}

// The index starts at -1, so recording counts as available only once SetRecordingDevice(0) has
// been called.
int32_t CustomAudioDevice::RecordingIsAvailable(bool& available) {
  available = recording_device_index_ == 0;
  return available ? 0 : -1;
}

// Refused while playing, because the play thread uses the frame count on each tick. The count is
// per channel: 48000 Hz gives 480 frames for 10 ms, whether mono or stereo.
int32_t CustomAudioDevice::InitPlayout() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (playing_)
    return -1;
  play_frames_per_10ms_ = play_rate_ / 100;
  if (audio_buffer_) {
    audio_buffer_->SetPlayoutSampleRate(play_rate_);
    audio_buffer_->SetPlayoutChannels(play_channels_);
  }
  return 0;
}

// The frame count is zero until InitPlayout sets it, and StopPlayout does not clear it, so a
// stopped device still counts as initialized.
bool CustomAudioDevice::PlayoutIsInitialized() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return play_frames_per_10ms_ != 0;
}

int32_t CustomAudioDevice::InitRecording() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (recording_)
    return -1;
  rec_frames_per_10ms_ = rec_rate_ / 100;
  if (audio_buffer_) {
    audio_buffer_->SetRecordingSampleRate(rec_rate_);
    audio_buffer_->SetRecordingChannels(rec_channels_);
  }
  return 0;
}

// The frame count starts at 160, so this already holds before InitRecording; a rate below 100 Hz
// would make it zero.
bool CustomAudioDevice::RecordingIsInitialized() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return rec_frames_per_10ms_ != 0;
}

int32_t CustomAudioDevice::StartPlayout() {
  if (playing_)
    return 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Zero marks the first pass, which then takes its own current time as the base and pulls audio
    // at once.
    next_play_deadline_ms_ = 0;
    playing_ = true;
    // Sized for one 10 ms frame over all channels, for example 480 * 2 = 960 samples at 48000 Hz
    // stereo. StopPlayout empties it, so the next start sizes it for the format then in force.
    if (play_buffer_.empty())
      play_buffer_.assign(static_cast<size_t>(play_rate_ / 100) * play_channels_, 0);
  }
  play_thread_ = std::make_unique<rtc::PlatformThread>(
      &CustomAudioDevice::PlayThreadFunc, this, "webrtc_audio_module_play_thread" + std::to_string(thread_number_),
      rtc::kRealtimePriority);
  play_thread_->Start();
  return 0;
}

int32_t CustomAudioDevice::StopPlayout() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The flag goes false before the sleepers are woken, so the woken thread reads false and
    // leaves its loop instead of sleeping again.
    playing_ = false;
  }
  rtc::WakeClockSleepers();
  if (play_thread_) {
    // Stop waits for the thread to finish. Holding lock_ here would deadlock with a pass that is
    // about to take it.
    play_thread_->Stop();
    play_thread_.reset();
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Freed only after the join, since the play thread writes into this buffer.
  play_buffer_.clear();
  play_buffer_.shrink_to_fit();
  return 0;
}

int32_t CustomAudioDevice::StartRecording() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (capture_thread_)
      return 0;  // already running: a second thread would race the first over the buffer
    recording_ = true;
    next_rec_deadline_ms_ = 0;
    catch_up_ = false;
    stats_window_start_ms_ = 0;
    pushed_samples_ = delivered_samples_ = deadline_misses_ = dropped_samples_window_ = 0;
    // Recomputed at each start, so a rate set since the last InitRecording decides the frame size.
    rec_frames_per_10ms_ = rec_rate_ / 100;
  }
  capture_thread_ = std::make_unique<rtc::PlatformThread>(
      &CustomAudioDevice::RecThreadFunc, this,
      "webrtc_audio_module_capture_thread" + std::to_string(thread_number_), rtc::kRealtimePriority);
  capture_thread_->Start();
  return 0;
}

int32_t CustomAudioDevice::StopRecording() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    recording_ = false;
  }
  rtc::WakeClockSleepers();
  if (capture_thread_) {
    capture_thread_->Stop();
    capture_thread_.reset();
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Audio left over from this session, converted or not, is discarded so that it cannot open the
  // next recording.
  pcm_.clear();
  convert_pending_.clear();
  return 0;
}

int32_t CustomAudioDevice::StereoPlayoutIsAvailable(bool& available) {
  available = false;
  return -1;
}

// Changes the stored count only; the module passes the new count to the audio buffer itself.
int32_t CustomAudioDevice::SetStereoPlayout(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  play_channels_ = enable ? 2 : 1;
  return 0;
}

int32_t CustomAudioDevice::StereoPlayout(bool& enabled) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  enabled = play_channels_ == 2;
  return 0;
}

int32_t CustomAudioDevice::StereoRecordingIsAvailable(bool& available) {
  available = false;
  return -1;
}

int32_t CustomAudioDevice::SetStereoRecording(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  rec_channels_ = enable ? 2 : 1;
  return 0;
}

int32_t CustomAudioDevice::StereoRecording(bool& enabled) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  enabled = rec_channels_ == 2;
  return 0;
}

int32_t CustomAudioDevice::PlayoutDelay(uint16_t& delay_ms) const {
  delay_ms = 0;
  return 0;
}

// Rates and channels may have been set while no buffer was attached, when the setters could only
// store them, so all four are sent again here. The pointer is borrowed: the module owns the
// buffer.
void CustomAudioDevice::AttachAudioBuffer(AudioDeviceBuffer* audio_buffer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  audio_buffer_ = audio_buffer;
  if (audio_buffer_) {
    audio_buffer_->SetRecordingSampleRate(rec_rate_);
    audio_buffer_->SetPlayoutSampleRate(play_rate_);
    audio_buffer_->SetRecordingChannels(rec_channels_);
    audio_buffer_->SetPlayoutChannels(play_channels_);
  }
}

int32_t CustomAudioDevice::SetPlayoutSampleRate(uint32_t sample_rate) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (audio_buffer_ && sample_rate != play_rate_)
    audio_buffer_->SetPlayoutSampleRate(sample_rate);
  play_rate_ = sample_rate;
  return 0;
}

int32_t CustomAudioDevice::SetRecordingSampleRate(uint32_t sample_rate) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (audio_buffer_ && sample_rate != rec_rate_)
    audio_buffer_->SetRecordingSampleRate(sample_rate);
  rec_rate_ = sample_rate;
  return 0;
}

// Counts interleaved samples over all channels: 16000 Hz mono with 2000 ms gives 16000 * 1 * 2000
// / 1000 = 32000. The caller holds lock_.
size_t CustomAudioDevice::MaxBufferedSamplesLocked() const {
  return static_cast<size_t>(rec_rate_) * rec_channels_ * static_cast<size_t>(max_buffered_ms_) / 1000;
}

void CustomAudioDevice::AppendLocked(const int16_t* samples, size_t count) {
  const size_t new_count = pcm_.size() + count;
  // Grows by at least half the capacity, so a run of small pushes does not reallocate each time.
  if (new_count > pcm_.capacity())
    pcm_.reserve(std::max(pcm_.capacity() + pcm_.capacity() / 2, new_count));
  pcm_.insert(pcm_.end(), samples, samples + count);
  pushed_samples_ += count;
  // Bounded: the application pushing faster than real time must not grow memory without end. The oldest
  // audio goes first, in whole frames.
  const size_t max = MaxBufferedSamplesLocked();
  // A limit of zero switches the bound off instead of dropping everything.
  if (max > 0 && pcm_.size() > max) {
    size_t drop = pcm_.size() - max;
    // Rounds the drop up to whole frames, or left and right would swap from here on. With stereo
    // and 5 samples too many, 5 % 2 is 1, so one more goes and 6 are dropped. The min below keeps
    // the rounded count within the buffer.
    drop += (rec_channels_ - drop % rec_channels_) % rec_channels_;
    // Warns on the first drop of a statistics window only; later drops are just counted and appear
    // in the window's summary.
    if (dropped_samples_window_ == 0)
      RTC_LOG(LS_WARNING) << "Pushed audio beyond " << max_buffered_ms_ << " ms; dropping the oldest " << drop
                          << " samples";
    pcm_.erase(pcm_.begin(), pcm_.begin() + std::min(drop, pcm_.size()));
    dropped_samples_ += drop;
    dropped_samples_window_ += drop;
  }
}

void CustomAudioDevice::sendAudioCustomData(const void* data, size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!recording_ || static_cast<size_t>(rec_rate_ * rec_channels_ * 0.01) == 0 || data == nullptr)
    return;
  AppendLocked(static_cast<const int16_t*>(data), bytes / 2);
}

// Matching audio is appended directly. Other formats are cut into 10 ms source blocks, each
// remixed and resampled to the recording format, so up to one block of latency is added while a
// remainder waits.
void CustomAudioDevice::sendAudioCustomData(const void* data, size_t samples_per_channel, size_t channels,
                                            uint32_t sample_rate) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!recording_ || rec_rate_ / 100 == 0 || data == nullptr || samples_per_channel == 0)
    return;
  if (sample_rate == rec_rate_ && channels == rec_channels_) {
    AppendLocked(static_cast<const int16_t*>(data), samples_per_channel * channels);
    return;
  }
  // The rate must divide by 100 so that a 10 ms block holds a whole number of frames.
  if (channels == 0 || channels > PushResampler<int16_t>::kMaxChannels || sample_rate % 100 != 0 ||
      sample_rate < 8000 || sample_rate > 192000) {
    RTC_LOG(LS_ERROR) << "sendAudioCustomData: unsupported format " << sample_rate << " Hz, " << channels
                      << " channels; dropped";
    return;
  }
  if (sample_rate != convert_rate_ || channels != convert_channels_) {
    convert_pending_.clear();  // a new source format starts afresh
    convert_rate_ = sample_rate;
    convert_channels_ = channels;
  }
  const int16_t* s = static_cast<const int16_t*>(data);
  convert_pending_.insert(convert_pending_.end(), s, s + samples_per_channel * channels);
  // At 48000 Hz stereo a block is 480 * 2 = 960 samples: a first push of 500 frames brings 1000,
  // so one block is converted and 40 samples wait for the next push.
  const size_t block = static_cast<size_t>(sample_rate / 100) * channels;
  size_t offset = 0;
  while (convert_pending_.size() - offset >= block) {
    // The frame's rate and channel count tell RemixAndResample which output format to produce, so
    // they are set before each call.
    convert_frame_.sample_rate_hz_ = static_cast<int>(rec_rate_);
    convert_frame_.num_channels_ = rec_channels_;
    voe::RemixAndResample(convert_pending_.data() + offset, sample_rate / 100, channels,
                          static_cast<int>(sample_rate), &resampler_, &convert_frame_);
    AppendLocked(convert_frame_.data(), convert_frame_.samples_per_channel_ * convert_frame_.num_channels_);
    offset += block;
  }
  // Consumed blocks are erased once after the loop, not one by one, which would shift the
  // remainder each time.
  convert_pending_.erase(convert_pending_.begin(), convert_pending_.begin() + offset);
}

// The play thread calls the observer under lock_, so once this returns the previous observer is no
// longer being called and may be destroyed.
void CustomAudioDevice::setObserver(RemoteAudioDataObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  observer_ = observer;
}

// Only leaves a request; the capture thread carries it out on its next due pass. A second request
// before then replaces the fade time, and zero or negative seconds mean one second.
void CustomAudioDevice::cleanRecordingBuffer(float seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  clean_requested_ = true;
  fade_seconds_ = seconds > 0 ? seconds : 1.0f;
  RTC_LOG(LS_INFO) << "Need to Clean Buffer. Set fade out seconds to: " << fade_seconds_;
}

bool CustomAudioDevice::CleanRecordingBufferWithFadeOut(int samples_per_10ms, float seconds) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (samples_per_10ms <= 0) {
    RTC_LOG(LS_WARNING) << "CleanRecordingBufferWithFadeOut: invalid basic parameters";
    return false;
  }
  const float d = seconds > 0 ? seconds : 1.0f;
  RTC_LOG(LS_INFO) << "CleanRecordingBufferWithFadeOut: start fade out (" << d << "s)";
  // One second is 100 blocks of 10 ms: at 16000 Hz mono that is 160 * 100 = 16000 samples. If less
  // is waiting, the fade is squeezed into what there is.
  const size_t total = static_cast<size_t>(samples_per_10ms) * static_cast<size_t>(d * 100);
  const size_t n = std::min(total, pcm_.size());
  for (size_t i = 0; i < n; ++i) {
    // Falls from 1 to 1/n: four samples get gains of 1, 0.75, 0.5 and 0.25. With n at zero the
    // loop does not run, so nothing divides by zero.
    const float gain = static_cast<float>(n - i) / static_cast<float>(n);
    pcm_[i] = static_cast<int16_t>(pcm_[i] * gain);
  }
  pcm_.resize(n);
  RTC_LOG(LS_INFO) << "CleanRecordingBufferWithFadeOut: success. Decayed samples: " << n << " (fade time: " << d
                   << "s)";
  return true;
}

void CustomAudioDevice::PlayThreadFunc(void* context) {
  auto* self = static_cast<CustomAudioDevice*>(context);
  while (self->PlayThreadProcess()) {
  }
}

void CustomAudioDevice::RecThreadFunc(void* context) {
  auto* self = static_cast<CustomAudioDevice*>(context);
  while (self->RecThreadProcess()) {
  }
}

// One step of the play loop: it either sleeps until the deadline or handles one 10 ms tick.
// Returning true keeps the thread alive even when a tick produces nothing.
bool CustomAudioDevice::PlayThreadProcess() {
  if (!playing_)
    return false;
  const int64_t now = rtc::TimeMillis();
  if (next_play_deadline_ms_ != 0 && next_play_deadline_ms_ > now) {
    rtc::SleepUntilMs(next_play_deadline_ms_, &playing_);
    return true;
  }
  const int64_t base = next_play_deadline_ms_ != 0 ? next_play_deadline_ms_ : now;
  // Counting from the old deadline and not from now keeps small delays from adding up: due at 1000
  // and run at 1003, the next tick is still 1010. Run at 1012, it would already be past, so the
  // schedule restarts at 1022 without a burst of late ticks.
  next_play_deadline_ms_ = base + 10;
  if (now >= next_play_deadline_ms_) {
    RTC_LOG(LS_WARNING) << "Playout thread missed deadline by " << (now - base) << " ms";
    next_play_deadline_ms_ = now + 10;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // GetPlayoutData writes a full frame into play_buffer_, so a buffer too small for the current
  // channel count skips the tick instead of being overrun.
  if (play_frames_per_10ms_ == 0 || play_buffer_.size() < play_frames_per_10ms_ * play_channels_)
    return true;
  if (audio_buffer_) {
    // The request has to come first: it fetches the mixed audio that GetPlayoutData then copies
    // out.
    audio_buffer_->RequestPlayoutData(play_frames_per_10ms_);
    audio_buffer_->GetPlayoutData(play_buffer_.data());
  }
  if (observer_)
    observer_->OnPlaybackAudioFrame(play_buffer_.data(), play_frames_per_10ms_, 2, play_channels_, play_rate_);
  return true;
}

bool CustomAudioDevice::RecThreadProcess() {
  if (!recording_)
    return false;
  const int64_t now = rtc::TimeMillis();
  if (next_rec_deadline_ms_ == 0) {
    next_rec_deadline_ms_ = now;
    stats_window_start_ms_ = now;
  }
  if (next_rec_deadline_ms_ > now) {
    rtc::SleepUntilMs(next_rec_deadline_ms_, &recording_);
    return true;
  }

  std::vector<int16_t> frame;
  size_t frames_per_10ms = 0;
  size_t channels = 1;
  AudioDeviceBuffer* audio_buffer = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const size_t S = rec_frames_per_10ms_ * rec_channels_;
    // Samples become milliseconds through the 10 ms frame size S: at 16000 Hz stereo S is 320, so
    // 3520 waiting samples are 110 ms.
    const int64_t backlog_ms = S == 0 ? 0 : static_cast<int64_t>(pcm_.size() * 10 / S);
    // The gap between the two thresholds keeps the speed from flipping on every pass. Catch-up
    // takes 20 ms of audio per 10 ms, so with real-time pushes a backlog of 110 ms needs about 30
    // ms to reach 80.
    if (!catch_up_ && backlog_ms > 100) {
      catch_up_ = true;
      RTC_LOG(LS_INFO) << "[audio stats] enable 2x catch-up, buffered=" << backlog_ms << " ms";
    } else if (catch_up_ && backlog_ms <= 80) {
      catch_up_ = false;
      RTC_LOG(LS_INFO) << "[audio stats] disable 2x catch-up, buffered=" << backlog_ms << " ms";
    }
    const int64_t interval = catch_up_ ? 5 : 10;
    const int64_t base = next_rec_deadline_ms_;
    next_rec_deadline_ms_ = base + interval;
    if (now >= next_rec_deadline_ms_) {
      RTC_LOG(LS_WARNING) << "Recording thread missed deadline by " << (now - base) << " ms";
      next_rec_deadline_ms_ = now + interval;
      ++deadline_misses_;
    }
    // Runs on this thread, between two frames, and under the lock already held; the mutex is
    // recursive, so the callee can take it again.
    if (clean_requested_) {
      CleanRecordingBufferWithFadeOut(static_cast<int>(S), fade_seconds_);
      clean_requested_ = false;
      RTC_LOG(LS_INFO) << "Recording buffer cleaned now";
    }
    // Rates use the real window length, at least 10000 ms, so the division is never by zero:
    // 160080 samples in 10005 ms show as 16000/s. Samples count all channels, so stereo shows
    // twice the rate.
    const int64_t window_ms = now - stats_window_start_ms_;
    if (window_ms >= kStatsWindowMs) {
      RTC_LOG(LS_INFO) << "[audio stats] recordingBuffer: " << pcm_.size() << " samples, " << pcm_.size() * 2
                       << " bytes, about " << backlog_ms << " ms; input=" << pushed_samples_ << " ("
                       << pushed_samples_ * 1000 / window_ms << "/s), output=" << delivered_samples_ << " ("
                       << delivered_samples_ * 1000 / window_ms << "/s), deadlineMisses=" << deadline_misses_;
      if (dropped_samples_window_ > 0)
        RTC_LOG(LS_WARNING) << "[audio stats] dropped oldest pushed samples: " << dropped_samples_window_;
      pushed_samples_ = delivered_samples_ = deadline_misses_ = dropped_samples_window_ = 0;
      stats_window_start_ms_ = now;
    }
    // Too little audio for a frame delivers nothing, not silence, and the partial frame waits for
    // more pushes. The deadline has already moved on, so this does not spin.
    if (S == 0 || pcm_.size() < S)
      return true;
    frame.assign(pcm_.begin(), pcm_.begin() + S);
    pcm_.erase(pcm_.begin(), pcm_.begin() + S);
    delivered_samples_ += S;
    frames_per_10ms = rec_frames_per_10ms_;
    channels = rec_channels_;
    audio_buffer = audio_buffer_;
  }
  // Works on the copied frame without the lock, so the application can keep pushing while the
  // frame is handed over and delivered.
  if (audio_buffer)
    audio_buffer->SetRecordedBuffer(frame.data(), frames_per_10ms);
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (std::optional<uint64_t> mask = activity_.AddBlock(frame.data(), frames_per_10ms, channels, false)) {
      char line[1024];
      // Ten seconds hold 50 windows of 200 ms, more than 32 bits, so the mask is printed as a low
      // and a high half.
      std::snprintf(line, sizeof(line), "[audio stats]adm device 10s: L0x%08x-H0x%08x left: %zu",
                    static_cast<unsigned>(*mask & 0xffffffffu), static_cast<unsigned>(*mask >> 32), pcm_.size());
      RTC_LOG(LS_INFO) << line;
    }
  }
  if (audio_buffer)
    audio_buffer->DeliverRecordedData();
  return true;
}

size_t CustomAudioDevice::buffered_samples() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return pcm_.size();
}

// Total since construction; a restart clears only the window's counter.
uint64_t CustomAudioDevice::dropped_samples() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return dropped_samples_;
}

bool CustomAudioDevice::catch_up() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return catch_up_;
}

// Takes effect at the next append and does not trim what is already waiting; 0 removes the limit.
void CustomAudioDevice::set_max_buffered_ms(int ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  max_buffered_ms_ = ms;
}

uint32_t CustomAudioDevice::recording_rate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return rec_rate_;
}

uint32_t CustomAudioDevice::playout_rate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return play_rate_;
}

size_t CustomAudioDevice::recording_channels() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return rec_channels_;
}

size_t CustomAudioDevice::playout_channels() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return play_channels_;
}


}  // namespace webrtc
