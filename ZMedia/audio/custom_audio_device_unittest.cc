/*
 * Drives the module through its public calls on a fake clock and checks what reaches a fake
 * transport, a fake observer and the log. Pushed samples wait in the device until its capture
 * thread takes one 10 ms frame per tick and hands it through the audio buffer to the transport;
 * playout runs the other way, from the transport to the observer. The fixture moves time in small
 * steps and waits for the device thread to sleep again after each one, which makes delivery times
 * exact. The fakes are written on device threads and read by the test, so their data is guarded by
 * mutexes.
 */
#include "ZMedia/audio/custom_audio_device_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/audio_activity_mask.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace {

// Registers itself for its whole lifetime, so the fixture's instance sees what is logged from
// before the module is created until after it is released. Messages below LS_INFO are not
// collected.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // Searches for a part of a line, because a log message may carry a prefix and a line end around
  // the text.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos)
        return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One call of RecordedDataIsAvailable, stamped with the fake clock so that gaps between frames can
// be compared exactly.
struct Delivery {
  int64_t time_ms;
  size_t samples_per_channel;
  size_t channels;
  uint32_t rate;
};

// Stands in for the engine on both sides: it stores recorded frames and supplies a constant signal
// for playout.
class RecordingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* data, size_t n, size_t, size_t channels, uint32_t rate, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex);
    deliveries.push_back({rtc::TimeMillis(), n, channels, rate});
    const int16_t* s = static_cast<const int16_t*>(data);
    // The count is per channel, so the interleaved block holds n * channels values. They are
    // copied because the pointer is only good during the call.
    samples.insert(samples.end(), s, s + n * channels);
    return 0;
  }
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* out, size_t& n_out, int64_t*,
                           int64_t*) override {
    int16_t* o = static_cast<int16_t*>(out);
    // A constant that the playout test looks for at the observer, proving that the frame came from
    // here.
    for (size_t i = 0; i < n * channels; ++i) o[i] = 321;
    n_out = n;
    return 0;
  }
  std::mutex mutex;
  std::vector<Delivery> deliveries;
  std::vector<int16_t> samples;
};

// Keeps the arrival time of each playout frame but only the format and first sample of the latest
// one.
class PlayoutObserver : public RemoteAudioDataObserver {
 public:
  void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                            uint64_t channels, uint32_t sample_rate) override {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(rtc::TimeMillis());
    last_samples = samples_per_channel;
    last_bytes = bytes_per_sample;
    last_channels = channels;
    last_rate = sample_rate;
    first_value = static_cast<const int16_t*>(data)[0];
  }
  std::mutex mutex;
  std::vector<int64_t> times;
  uint64_t last_samples = 0, last_bytes = 0, last_channels = 0;
  uint32_t last_rate = 0;
  int16_t first_value = 0;
};

class CustomAudioDeviceTest : public ::testing::Test {
 protected:
  // Starts the clock away from zero, before a module or thread exists.
  void SetUp() override { clock_.SetTimeMs(100000); }
  void TearDown() override {
    // The threads are stopped here, while the transport and observer they call are still alive. A
    // test that failed before creating a module leaves the pointer null.
    if (adm_) {
      adm_->StopRecording();
      adm_->StopPlayout();
    }
  }

  // A module recording 16 kHz mono, its capture thread already past its first (empty) tick.
  void StartRecording(int rate = 16000) {
    adm_ = ios_adm::CustomAudioDeviceModule::Create(rate, 1, 16000, 1, &observer_);
    ASSERT_EQ(0, adm_->Init());
    // Must follow Init, which the module requires for this call, and precede the start, so that
    // the first frame has a receiver.
    ASSERT_EQ(0, adm_->RegisterAudioCallback(&transport_));
    ASSERT_EQ(0, adm_->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, adm_->InitRecording());
    ASSERT_EQ(0, adm_->StartRecording());
    // Set before the wait below, which needs the number of device threads expected to be asleep.
    threads_ = 1;
    // The thread's first tick happens at once and finds nothing buffered. Waiting for it to go to
    // sleep fixes the schedule, so audio pushed next is first delivered at start_ms_ + 10.
    ASSERT_TRUE(rtc::WaitForClockSleepers(threads_));
    start_ms_ = rtc::TimeMillis();
  }

  // Moves one millisecond at a time so that a wake-up after 5 or 10 ms is handled at its own time.
  // With one large jump, several ticks would see the same late clock.
  void Advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_.AdvanceTimeMs(1);
      ASSERT_TRUE(rtc::WaitForClockSleepers(threads_)) << "at +" << i << " ms";
    }
  }

  void Push(const std::vector<int16_t>& pcm) {
    // The byte count is twice the sample count. The cast is needed because this overload takes a
    // non-const pointer.
    adm_->sendAudioCustomData(const_cast<int16_t*>(pcm.data()), pcm.size() * 2);
  }

  // Returns a copy, so a test can go through it without holding the lock the capture thread needs.
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    return transport_.deliveries;
  }

  rtc::ScopedFakeClock clock_;
  LogCapture log_;
  RecordingTransport transport_;
  PlayoutObserver observer_;
  // Declared after the fakes so that it is released before them.
  rtc::scoped_refptr<ios_adm::CustomAudioDeviceModule> adm_;
  // The number of device threads that must be asleep before time moves on.
  size_t threads_ = 0;
  int64_t start_ms_ = 0;
};

TEST_F(CustomAudioDeviceTest, ModuleBeforeAndAfterInit) {
  adm_ = ios_adm::CustomAudioDeviceModule::Create(16000, 2, 48000, 2, &observer_);
  CustomAudioDevice* device = adm_->device();
  // The stereo requests came before Init: still mono; the rates took effect.
  EXPECT_EQ(1u, device->recording_channels());
  EXPECT_EQ(1u, device->playout_channels());
  EXPECT_EQ(16000u, device->recording_rate());
  EXPECT_EQ(48000u, device->playout_rate());

  char name[kAdmMaxDeviceNameSize];
  char guid[kAdmMaxGuidSize];
  bool flag = true;
  EXPECT_FALSE(adm_->Initialized());
  EXPECT_EQ(-1, adm_->PlayoutDevices());
  EXPECT_EQ(-1, adm_->RegisterAudioCallback(&transport_));
  EXPECT_EQ(-1, adm_->PlayoutDeviceName(0, name, guid));
  EXPECT_EQ(-1, adm_->InitRecording());
  EXPECT_EQ(-1, adm_->StartRecording());
  EXPECT_EQ(-1, adm_->InitMicrophone());
  EXPECT_FALSE(adm_->Recording());
  // 20 ms of audio pushed before Init must leave the device's buffer empty.
  std::vector<int16_t> pcm(320, 1);
  Push(pcm);
  EXPECT_EQ(0u, device->buffered_samples());

  ASSERT_EQ(0, adm_->Init());
  EXPECT_EQ(1, adm_->PlayoutDevices());
  EXPECT_EQ(1, adm_->RecordingDevices());
  // Filling both arrays with a non-zero byte makes the checks of the last byte meaningful: a zero
  // there can only have been written by the call.
  std::memset(name, 'x', sizeof(name));
  std::memset(guid, 'x', sizeof(guid));
  EXPECT_EQ(0, adm_->PlayoutDeviceName(0, name, guid));
  EXPECT_STREQ("custom_device_ios", name);
  EXPECT_STREQ("custom_device_ios_unique_id", guid);
  EXPECT_EQ(0, name[kAdmMaxDeviceNameSize - 1]);
  EXPECT_EQ(0, guid[kAdmMaxGuidSize - 1]);
  // There is one device, so index 1 is out of range.
  EXPECT_EQ(-1, adm_->PlayoutDeviceName(1, name, guid));
  EXPECT_EQ(-1, adm_->PlayoutDeviceName(0, nullptr, guid));
  EXPECT_EQ(-1, adm_->PlayoutIsAvailable(&flag));
  EXPECT_TRUE(flag);  // untouched on -1
  EXPECT_EQ(-1, adm_->RecordingIsAvailable(&flag));  // no recording device selected yet
  EXPECT_EQ(0, adm_->SetRecordingDevice(uint16_t{0}));
  EXPECT_EQ(-1, adm_->SetRecordingDevice(uint16_t{1}));
  EXPECT_EQ(0, adm_->RecordingIsAvailable(&flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(0, adm_->InitMicrophone());
  EXPECT_EQ(-1, adm_->InitSpeaker());
  EXPECT_EQ(-1, adm_->ActiveAudioLayer(nullptr));
  EXPECT_EQ(-1, adm_->GetCaptureAudioLevel());
  // Starts at 9 so that a zero afterwards shows the call wrote it.
  uint16_t delay = 9;
  EXPECT_EQ(0, adm_->PlayoutDelay(&delay));
  EXPECT_EQ(0, delay);

  // Stereo: playout only before the first InitPlayout, and never again after it.
  EXPECT_EQ(0, adm_->SetStereoPlayout(true));
  EXPECT_EQ(2u, device->playout_channels());
  // The device and the AudioDeviceBuffer each hold a channel count, and both must follow the
  // change.
  EXPECT_EQ(2u, adm_->audio_buffer()->PlayoutChannels());
  EXPECT_EQ(0, adm_->InitPlayout());
  EXPECT_EQ(-1, adm_->SetStereoPlayout(false));
  EXPECT_TRUE(log_.Contains("unable to set stereo mode while playing side is initialized"));
  EXPECT_EQ(0, adm_->StartPlayout());
  EXPECT_EQ(0, adm_->StopPlayout());
  EXPECT_EQ(-1, adm_->SetStereoPlayout(false));
  // The limit on changing stereo belongs to playout: recording, not initialised here, still
  // accepts it.
  EXPECT_EQ(0, adm_->SetStereoRecording(true));
  EXPECT_EQ(2u, device->recording_channels());
  EXPECT_EQ(0, adm_->Terminate());
  EXPECT_FALSE(adm_->Initialized());
  EXPECT_EQ(-1, adm_->PlayoutDevices());
}

TEST_F(CustomAudioDeviceTest, SecondStartRecordingStartsNothing) {
  StartRecording();
  // Tries the repeated start at both levels, through the module and directly on the device. Each
  // reports success.
  EXPECT_EQ(0, adm_->StartRecording());
  EXPECT_EQ(0, adm_->device()->StartRecording());
  // 1600 samples are 100 ms at 16 kHz mono. That is exactly the backlog that does not turn
  // catch-up on, so ten ticks of 10 ms drain it.
  Push(std::vector<int16_t>(1600, 5));
  Advance(100);
  // One thread: one frame per 10 ms, not two.
  EXPECT_EQ(10u, Deliveries().size());
}

// Init after Terminate while recording keeps the buffer the capture thread uses and the transport on it.
TEST_F(CustomAudioDeviceTest, InitAfterTerminateKeepsTheBufferInUse) {
  StartRecording();
  // Recording is not stopped first, so the capture thread lives through both calls.
  ASSERT_EQ(0, adm_->Terminate());
  ASSERT_EQ(0, adm_->Init());
  Push(std::vector<int16_t>(1600, 5));
  Advance(100);
  // The callback is not registered again after Init, so these frames show that the first
  // registration still holds.
  EXPECT_EQ(10u, Deliveries().size());
}

TEST_F(CustomAudioDeviceTest, SteadyPushesGiveOneFramePer10ms) {
  StartRecording();
  for (int block = 0; block < 10; ++block) {
    Push(std::vector<int16_t>(800, static_cast<int16_t>(block)));  // 50 ms
    // The previous 800 samples should be gone by the next push; the extra 160 allow for one frame
    // not yet taken.
    EXPECT_LE(adm_->device()->buffered_samples(), 800u + 160u);
    Advance(50);
  }
  const auto d = Deliveries();
  ASSERT_EQ(50u, d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(160u, d[i].samples_per_channel);
    EXPECT_EQ(16000u, d[i].rate);
    // Ties each frame to the schedule instead of to the one before it, so a drift cannot build up:
    // frame 0 is due at +10 ms and frame 49 at +500 ms.
    EXPECT_EQ(start_ms_ + 10 + 10 * static_cast<int64_t>(i), d[i].time_ms) << i;
  }
  EXPECT_FALSE(log_.Contains("enable 2x catch-up"));
}

// The device compares the backlog with its limits at a tick before taking that tick's frame. From
// 150 ms the ticks see 150, 140 and so on down to 80, where catch-up ends: eight ticks with seven
// 5 ms gaps between them. From 101 ms they see 101, 91, 81 and 71, which gives three gaps.
struct CatchUpCase {
  int initial_ms;
  bool turns_on;
  int ticks_at_5ms;  // deliveries before the schedule is back at 10 ms
  // This text and the next are looked up only when turns_on is set.
  const char* on_log;
  const char* off_log;
};

class CatchUp : public CustomAudioDeviceTest, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(CatchUp, OnAbove100msOffAt80ms) {
  const CatchUpCase c = GetParam();
  StartRecording();
  // 16 samples make one millisecond at 16 kHz mono.
  Push(std::vector<int16_t>(static_cast<size_t>(c.initial_ms) * 16, 7));
  // Long enough for every case, since even the 100 ms backlog at normal speed needs only 100 ms.
  Advance(300);
  const auto d = Deliveries();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(start_ms_ + 10, d[0].time_ms);
  int fast = 0;
  for (size_t i = 1; i < d.size(); ++i) {
    const int64_t gap = d[i].time_ms - d[i - 1].time_ms;
    ASSERT_TRUE(gap == 5 || gap == 10) << gap;
    if (gap == 5) {
      // As long as the gaps before this one were all 5 ms, fast equals i - 1. A 10 ms gap in
      // between breaks the equality.
      ASSERT_EQ(static_cast<int>(i) - 1, fast) << "5 ms ticks come first, in one run";
      ++fast;
    }
  }
  EXPECT_EQ(c.ticks_at_5ms, fast);
  // The division rounds down because only whole frames go out: 101 ms gives 10 frames and leaves 1
  // ms, or 16 samples, behind.
  EXPECT_EQ(static_cast<size_t>(c.initial_ms / 10), d.size());  // everything delivered, nothing invented
  if (c.turns_on) {
    EXPECT_TRUE(log_.Contains(c.on_log));
    EXPECT_TRUE(log_.Contains(c.off_log));
  } else {
    EXPECT_FALSE(log_.Contains("enable 2x catch-up"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backlogs, CatchUp,
    ::testing::Values(CatchUpCase{100, false, 0, "", ""},
                      CatchUpCase{101, true, 3, "[audio stats] enable 2x catch-up, buffered=101 ms",
                                  "[audio stats] disable 2x catch-up, buffered=71 ms"},
                      CatchUpCase{150, true, 7, "[audio stats] enable 2x catch-up, buffered=150 ms",
                                  "[audio stats] disable 2x catch-up, buffered=80 ms"}));

TEST_F(CustomAudioDeviceTest, OddByteCountDropsTheLastByte) {
  StartRecording();
  // 200 samples are 400 bytes, so the 321 bytes passed below lie inside the array.
  std::vector<int16_t> pcm(200, 3);
  adm_->sendAudioCustomData(pcm.data(), 321);
  EXPECT_EQ(160u, adm_->device()->buffered_samples());
}

// The kept count is the smaller of what is buffered and the fade length in samples at 16 kHz.
struct FadeCase {
  float seconds;
  size_t buffered;
  size_t kept;
};

class Fade : public CustomAudioDeviceTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(Fade, KeepsTheOldestAudioFadedToSilence) {
  const FadeCase c = GetParam();
  StartRecording();
  // At most 20000 samples, below the 2 s limit of 32000, so the push itself drops nothing.
  Push(std::vector<int16_t>(c.buffered, 8000));
  adm_->cleanSendBuffer(c.seconds);
  EXPECT_EQ(c.buffered, adm_->device()->buffered_samples());  // done by the capture thread, not the caller
  Advance(10);
  EXPECT_TRUE(log_.Contains("Recording buffer cleaned now"));
  // The same tick cleans the buffer and then delivers one frame, hence 160 samples fewer than were
  // kept.
  EXPECT_EQ(c.kept - 160, adm_->device()->buffered_samples());
  // kept / 16 is the playing time in milliseconds at normal speed, and the extra 400 ms would
  // reveal audio sent beyond it. The kept counts in the table are multiples of 160, so no partial
  // frame stays behind.
  Advance(static_cast<int>(c.kept / 16) + 400);
  std::vector<int16_t> out;
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    out = transport_.samples;
  }
  ASSERT_EQ(c.kept, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // 8000 × (n − i) / n, truncated.
    const int expected = static_cast<int>(8000 * (static_cast<float>(c.kept - i) / static_cast<float>(c.kept)));
    ASSERT_EQ(expected, out[i]) << i;
  }
  EXPECT_EQ(8000, out.front());
  // The last factor is 1 / n, not 0: 8000 kept samples end in 1, 4000 end in 2, and 16000 end in 0
  // after truncation.
  EXPECT_EQ(static_cast<int>(8000.0f / c.kept), out.back());
}

INSTANTIATE_TEST_SUITE_P(Lengths, Fade,
                         ::testing::Values(FadeCase{0.5f, 20000, 8000},   // 0.5 s at 16 kHz
                                           FadeCase{0.0f, 20000, 16000},  // 0 means the 1.0 s default
                                           FadeCase{-3.0f, 20000, 16000},
                                           FadeCase{2.0f, 4000, 4000}));  // shorter than the fade: all kept

TEST_F(CustomAudioDeviceTest, FadeWithInvalidFrameSizeIsRefused) {
  StartRecording();
  // Calls the device directly, because the module's cleanSendBuffer passes on only the seconds and
  // gives no way to choose the frame size.
  EXPECT_FALSE(adm_->device()->CleanRecordingBufferWithFadeOut(0, 1.0f));
  EXPECT_TRUE(log_.Contains("CleanRecordingBufferWithFadeOut: invalid basic parameters"));
}

TEST_F(CustomAudioDeviceTest, PushedAudioIsBoundedOldestDropped) {
  StartRecording();
  // The two values mark age: 1 for the oldest 3 s, 2 for the part that must survive.
  std::vector<int16_t> pcm(16000 * 5, 1);                          // 5 s at once
  std::fill(pcm.end() - 16000 * 2, pcm.end(), static_cast<int16_t>(2));  // the newest 2 s
  Push(pcm);
  EXPECT_EQ(16000u * 2, adm_->device()->buffered_samples());
  // 80000 samples pushed less the 32000 that fit leaves 48000 dropped.
  EXPECT_EQ(16000u * 3, adm_->device()->dropped_samples());
  Advance(20);
  std::lock_guard<std::mutex> lock(transport_.mutex);
  ASSERT_FALSE(transport_.samples.empty());
  // A single 1 here would mean the newest audio had been dropped instead of the oldest.
  for (int16_t s : transport_.samples) ASSERT_EQ(2, s);
}

TEST_F(CustomAudioDeviceTest, StopDiscardsPendingAudioAndRestartIsClean) {
  StartRecording();
  Push(std::vector<int16_t>(5000, 4));
  EXPECT_EQ(0, adm_->StopRecording());
  // Checked without moving the clock, so the samples were discarded by the stop and not delivered.
  EXPECT_EQ(0u, adm_->device()->buffered_samples());
  Push(std::vector<int16_t>(500, 4));  // not recording: dropped
  EXPECT_EQ(0u, adm_->device()->buffered_samples());
  ASSERT_EQ(0, adm_->InitRecording());
  ASSERT_EQ(0, adm_->StartRecording());
  // The count is still 1, because the new capture thread takes the place of the stopped one.
  ASSERT_TRUE(rtc::WaitForClockSleepers(threads_));
  EXPECT_FALSE(adm_->device()->catch_up());
  EXPECT_EQ(0u, adm_->device()->buffered_samples());
}

// Goertzel's algorithm: a two-term recurrence tuned to f, whose final state gives the squared
// magnitude of x at that frequency. The result is not divided by the length, so only values from
// the same vector can be compared.
double TonePower(const std::vector<int16_t>& x, double f, int rate) {
  const double w = 2 * M_PI * f / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// A format the application may push, with the number of frames, each one sample per channel, in a
// push.
struct FormatCase {
  uint32_t rate;
  size_t channels;
  size_t frames_per_push;
};

class PushedFormat : public CustomAudioDeviceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PushedFormat, ConvertedToTheRecordingFormat) {
  const FormatCase c = GetParam();
  StartRecording();
  // 600 ms of a 1 kHz tone in the application's format, pushed every 20 ms.
  const size_t total = c.rate * 6 / 10;
  size_t pos = 0;
  while (pos < total) {
    std::vector<int16_t> pcm(c.frames_per_push * c.channels);
    for (size_t f = 0; f < c.frames_per_push; ++f)
      for (size_t ch = 0; ch < c.channels; ++ch)
        pcm[f * c.channels + ch] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * (pos + f) / c.rate));
    adm_->sendAudioCustomData(pcm.data(), c.frames_per_push, c.channels, c.rate);
    // Counts frames, not values, so the channel count does not alter the tone or its duration.
    pos += c.frames_per_push;
    Advance(20);
  }
  // Gives the capture thread time to deliver what is still buffered after the last push.
  Advance(100);
  std::vector<int16_t> out;
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    out = transport_.samples;
    for (const auto& d : transport_.deliveries) {
      ASSERT_EQ(1u, d.channels);
      ASSERT_EQ(16000u, d.rate);
    }
  }
  // The duration is kept (to within one 10 ms block), not stretched by a wrong rate or channel count.
  EXPECT_NEAR(16000 * 6 / 10, static_cast<double>(out.size()), 320);
  // Keeps the trimmed vector below from being empty or too short to measure.
  ASSERT_GT(out.size(), 3200u);
  // Cuts 50 ms from each end, where the tone starts and stops and a resampler has not settled.
  std::vector<int16_t> steady(out.begin() + 800, out.end() - 800);
  const double at_tone = TonePower(steady, 1000, 16000);
  // Each other frequency must be at least 20 dB weaker than the tone. Reading interleaved stereo
  // as mono, for example, would move the tone to 500 Hz and double the duration.
  for (double f : {500.0, 750.0, 1333.0, 2000.0, 3000.0, 6000.0})
    EXPECT_GT(at_tone, 100 * TonePower(steady, f, 16000)) << f;
}

// Four of the formats push exactly 20 ms. The 333 frames at 32 kHz are about 10.4 ms, not a whole
// number of 10 ms blocks, so the remainder has to carry over to the next push.
INSTANTIATE_TEST_SUITE_P(Formats, PushedFormat,
                         ::testing::Values(FormatCase{48000, 2, 960}, FormatCase{44100, 1, 882},
                                           FormatCase{32000, 2, 333}, FormatCase{8000, 1, 160},
                                           FormatCase{16000, 1, 320}));

TEST_F(CustomAudioDeviceTest, UnsupportedPushedFormatIsDropped) {
  StartRecording();
  std::vector<int16_t> pcm(441 * 2);
  // The channel count is fine here and only the rate is refused; the next call has a usable rate
  // and too many channels.
  adm_->sendAudioCustomData(pcm.data(), 441, 2, 22050);
  adm_->sendAudioCustomData(pcm.data(), 10, 9, 48000);
  EXPECT_EQ(0u, adm_->device()->buffered_samples());
  EXPECT_TRUE(log_.Contains("sendAudioCustomData: unsupported format 22050 Hz"));
}

TEST_F(CustomAudioDeviceTest, PlayoutFramesGoToTheObserverEvery10ms) {
  adm_ = ios_adm::CustomAudioDeviceModule::Create(16000, 1, 16000, 1, &observer_);
  ASSERT_EQ(0, adm_->Init());
  ASSERT_EQ(0, adm_->RegisterAudioCallback(&transport_));
  ASSERT_EQ(0, adm_->InitPlayout());
  ASSERT_EQ(0, adm_->StartPlayout());
  // A second playout thread would deliver twice per tick and show up below as gaps of 0 ms.
  EXPECT_EQ(0, adm_->StartPlayout());
  threads_ = 1;
  ASSERT_TRUE(rtc::WaitForClockSleepers(threads_));
  Advance(100);
  // Cleared while the thread runs. The next 30 ms hold three more ticks, none of which may reach
  // the observer.
  adm_->setObserver(nullptr);
  Advance(30);
  std::lock_guard<std::mutex> lock(observer_.mutex);
  // One frame at 0 ms and ten more up to 100 ms.
  ASSERT_EQ(11u, observer_.times.size());  // the first tick at once, then every 10 ms until cleared
  for (size_t i = 1; i < observer_.times.size(); ++i) EXPECT_EQ(10, observer_.times[i] - observer_.times[i - 1]);
  EXPECT_EQ(160u, observer_.last_samples);
  EXPECT_EQ(2u, observer_.last_bytes);
  EXPECT_EQ(1u, observer_.last_channels);
  EXPECT_EQ(16000u, observer_.last_rate);
  EXPECT_EQ(321, observer_.first_value);
}

// Steady -20 dBFS pushes: every 1000 frames the device logs its windows with sound (bit 0 of the first
// period covers only its first frame) and what is left buffered; the mask carries no direction marker.
TEST_F(CustomAudioDeviceTest, ActivityOfTheDeliveredFramesIsLoggedEvery10s) {
  StartRecording();
  // 400 pushes of 50 ms make 20 s, or 2000 frames, which is enough for two logged periods.
  for (int block = 0; block < 400; ++block) {
    Push(std::vector<int16_t>(800, 3277));  // 50 ms
    for (int tick = 0; tick < 5; ++tick) {
      // Whole 10 ms steps are enough because a 50 ms backlog never turns on the 5 ms schedule.
      clock_.AdvanceTimeMs(10);
      ASSERT_TRUE(rtc::WaitForClockSleepers(threads_)) << block;
    }
  }
  // 1000 frames form 50 groups of 20, so a full mask has bits 0 to 49: 32 in the low word and 18
  // in the high word. The first period lacks bit 0.
  EXPECT_TRUE(log_.Contains("[audio stats]adm device 10s: L0xfffffffe-H0x0003ffff left: 0"));
  EXPECT_TRUE(log_.Contains("[audio stats]adm device 10s: L0xffffffff-H0x0003ffff left: 0"));
}

// Tests the mask function directly: first the level of a single frame, then the grouping of frames
// into bits, then the length limit.
TEST(AudioActivityMask, LevelsAndBits) {
  struct Case {
    double amplitude;  // of a sine, fraction of full scale
    bool active;
  } cases[] = {{0.0, false}, {0.5, true}, {0.02, true}, {0.01, false}, {0.0005, false}};  // 37 dB active, 43 not
  // A sine of peak 0.02 is at -34 dB, and its mean power lies 3 dB lower, at -37 dB. Halving the
  // amplitude takes off another 6 dB, giving -43 dB.
  for (const Case& c : cases) {
    std::vector<int16_t> frame(160);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<int16_t>(32767 * c.amplitude * std::sin(2 * M_PI * i / 16.0));
    uint64_t mask = 0, active = 0;
    // Frame number 1 is not a multiple of 20, so no group is closed and the active count can be
    // read directly.
    UpdateAudioActivityMask(160, 1, frame.data(), 1, &mask, &active);
    EXPECT_EQ(c.active ? 1u : 0u, active) << c.amplitude;
  }
  // More than 9 active frames in a group of 20 set the group's bit at the next multiple of 20.
  std::vector<int16_t> loud(480 * 2);
  // The left channel is silent and the right one swings between -8000 and 8000, so a detector that
  // looked only at the first channel would miss it.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 1) ? static_cast<int16_t>((i / 2) % 2 ? 8000 : -8000) : 0;
  std::vector<int16_t> quiet(480 * 2, 0);
  uint64_t mask = 0, active = 0;
  // Runs to 60 inclusive because a group's bit is decided at the multiple of 20 that ends it.
  for (uint64_t n = 0; n <= 60; ++n) {
    const bool group1 = n > 20 && n <= 40;  // frames 21..40: 10 of them loud
    const bool loud_frame = group1 ? (n % 2 == 0) : (n > 40 && n % 3 == 0);
    UpdateAudioActivityMask(480, 2, loud_frame ? loud.data() : quiet.data(), n, &mask, &active);
  }
  // Group 21 to 40 closes at frame 40, and 40 / 20 gives bit 2. Its ten loud frames, 22 to 40 in
  // steps of two, are just above the limit of 9.
  EXPECT_EQ(uint64_t{1} << 2, mask);  // frames 41..60 had only 6 loud: no bit 3
  // Frames longer than 480 samples per channel are ignored.
  std::vector<int16_t> big(481, 8000);
  // Cleared so that a count left by the loop cannot hide or imitate a result of the next call.
  active = 0;
  UpdateAudioActivityMask(481, 1, big.data(), 1, &mask, &active);
  EXPECT_EQ(0u, active);
}

}  // namespace
}  // namespace webrtc
