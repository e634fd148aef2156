// Microphone to speaker through the platform audio device module and the platform stand-in, on virtual
// time: a tone read from a WAV file is recorded, handed to an AudioTransport that plays it straight back,
// and the speaker's output must carry the same tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "testing/ohaudio_testing.h"

namespace webrtc {
namespace {

class LoopbackTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t n, size_t, size_t channels, uint32_t rate,
                                  uint32_t delay_ms, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* s = static_cast<const int16_t*>(samples);
    queue_.insert(queue_.end(), s, s + n * channels);
    ++recorded_chunks;
    last_rate = rate;
    last_delay_ms = delay_ms;
    return 0;
  }
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* out, size_t& n_out, int64_t*,
                           int64_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int16_t* o = static_cast<int16_t*>(out);
    for (size_t i = 0; i < n * channels; ++i) {
      if (queue_.empty()) {
        o[i] = 0;
        ++underruns;
      } else {
        o[i] = queue_.front();
        queue_.pop_front();
      }
    }
    n_out = n;
    ++played_chunks;
    return 0;
  }
  std::mutex mutex_;
  std::deque<int16_t> queue_;
  int recorded_chunks = 0;
  int played_chunks = 0;
  int underruns = 0;
  uint32_t last_rate = 0;
  uint32_t last_delay_ms = 0;
};

// Frequency with the largest power (Goertzel over a 1 Hz grid) in one channel of interleaved samples.
double PeakFrequency(const std::vector<int16_t>& x, int channels, int channel, int rate, double lo, double hi) {
  double best_f = 0, best_p = -1;
  const size_t frames = x.size() / channels;
  for (double f = lo; f <= hi; f += 1.0) {
    const double w = 2 * M_PI * f / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double s0 = x[i * channels + channel] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > best_p) {
      best_p = p;
      best_f = f;
    }
  }
  return best_f;
}

double Rms(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t s : x) sum += double(s) * s;
  return x.empty() ? 0 : std::sqrt(sum / x.size());
}

TEST(AudioDeviceLoop, ToneWavInSameToneOut) {
  ohos_stub::OHAudioReset();
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/adm_loop_in.wav";
  const std::string out_path = dir + "/adm_loop_out.wav";
  // 44.1 kHz mono in: the stand-in converts it to the capturer's 48 kHz stereo.
  std::vector<int16_t> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
  ASSERT_TRUE(ohos_stub::WriteWav16(in_path, 44100, 1, tone));
  ASSERT_TRUE(ohos_stub::OHAudioSetCaptureWav(in_path));
  ohos_stub::OHAudioSetRenderWav(out_path);

  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10000);
  LoopbackTransport transport;
  {
    auto adm = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
    ASSERT_TRUE(adm);
    ASSERT_EQ(0, adm->Init());
    ASSERT_EQ(0, adm->RegisterAudioCallback(&transport));
    ASSERT_EQ(0, adm->InitRecording());
    ASSERT_EQ(0, adm->StartRecording());
    ASSERT_EQ(0, adm->InitPlayout());
    ASSERT_EQ(0, adm->StartPlayout());
    ASSERT_EQ(2, ohos_stub::OHAudioGetStats().running_streams);
    for (int ms = 0; ms < 1500; ++ms) {
      ASSERT_TRUE(rtc::WaitForClockSleepers(2)) << "at " << ms << " ms";
      clock.AdvanceTimeMs(1);
    }
    ASSERT_TRUE(rtc::WaitForClockSleepers(2));
    EXPECT_EQ(0, adm->StopRecording());
    EXPECT_EQ(0, adm->StopPlayout());
    EXPECT_EQ(0, ohos_stub::OHAudioGetStats().running_streams);
  }
  // 1.5 s of virtual time: 150 chunks each way, every 5 ms platform buffer served.
  EXPECT_NEAR(150, transport.recorded_chunks, 1);
  EXPECT_NEAR(150, transport.played_chunks, 2);
  EXPECT_EQ(48000u, transport.last_rate);
  // Recording 5 ms, plus playout: two queued 5 ms buffers reported at the previous callback, 5 ms ago.
  EXPECT_EQ(5u + 5u, transport.last_delay_ms);

  int rate = 0, channels = 0;
  std::vector<int16_t> out;
  ASSERT_TRUE(ohos_stub::ReadWav16(out_path, &rate, &channels, &out));
  EXPECT_EQ(48000, rate);
  ASSERT_EQ(2, channels);
  EXPECT_EQ(ohos_stub::OHAudioRenderedSamples().size(), out.size());
  ASSERT_GT(out.size(), 48000u * 2);
  std::vector<int16_t> steady(out.begin() + 48000 / 5 * 2, out.begin() + (48000 / 5 + 48000) * 2);
  EXPECT_NEAR(1000.0, PeakFrequency(steady, 2, 0, 48000, 200, 4000), 2.0);
  EXPECT_NEAR(1000.0, PeakFrequency(steady, 2, 1, 48000, 200, 4000), 2.0);
  EXPECT_NEAR(12000 / std::sqrt(2.0), Rms(steady), 300);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  ohos_stub::OHAudioReset();
}

}  // namespace
}  // namespace webrtc
