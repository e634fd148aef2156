/*
 * Drives the audio processing module through its public interface, mostly with synthetic tones and
 * noise cut into 10 ms frames, and judges it by the change in energy, by return codes, by captured
 * log lines and by what the implementation class exposes. Tests that depend on a configuration
 * text install it before building the module, because some keys are read while the module is
 * constructed. Time-based howling detection runs on a fake clock that moves 10 ms per frame. The
 * last test processes no audio: it inspects the system library's ELF data to see where its symbols
 * would bind.
 */
#include "modules/audio_processing/include/audio_processing.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/residual_echo_detector_v2.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

constexpr int kRate = 16000;
// Samples per channel in 10 ms, the frame length the module accepts: 16000 / 100 = 160. A frame of
// 159 samples is refused in BadFramesAreRefusedUntouched.
constexpr size_t kFrame = kRate / 100;

// Mean square of the samples in [from, to). The divisor is the length asked for, even when the
// vector ends earlier, and an empty range gives 0 because the divisor is at least 1.
double Energy(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e / std::max<size_t>(1, to - from);
}

double Db(double ratio) { return 10 * std::log10(ratio); }

// Goertzel filter: the power of x at the single frequency f, so noise at other frequencies hardly
// counts. A sine of amplitude A gives about A * A * N / 4 over N samples, which grows with N, so
// compare only windows of equal length. The range is not checked against the vector: `to` must be
// above `from` and at most x.size().
double TonePower(const std::vector<int16_t>& x, size_t from, size_t to, double f) {
  const double w = 2 * M_PI * f / kRate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(to - from);
}

// Deterministic noise in [-1, 1].
class Noise {
 public:
  // A 64-bit linear congruential step, where the unsigned overflow wraps as intended. The upper 32
  // bits are read as a signed number and divided by 2^31, which gives at least -1 and less than 1.
  double Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(static_cast<int32_t>(state_ >> 32)) / 2147483648.0;
  }

 private:
  // A fixed seed, so every instance yields the same sequence and the thresholds in the tests meet
  // the same signal on each run.
  uint64_t state_ = 12345;
};

// Clamps before scaling, so a sum slightly beyond full scale saturates instead of wrapping. The
// result is symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.3 gives 9830.
int16_t S(double v) { return static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767)); }

// Runs `capture` (and, when given, `render` as the far end, `delay_ms` ahead) through `apm` frame by frame.
std::vector<int16_t> ProcessAll(AudioProcessing* apm, const std::vector<int16_t>& capture, const std::vector<int16_t>* render,
                         int delay_ms) {
  std::vector<int16_t> out;
  AudioFrame frame;
  // Only whole frames are processed, so a shorter tail is dropped and the result may be shorter
  // than the input. `render` must hold at least as many samples as `capture`, since only the
  // capture length bounds the loop.
  for (size_t pos = 0; pos + kFrame <= capture.size(); pos += kFrame) {
    // The far-end frame goes in before the capture frame of the same position, so the canceller
    // knows the reference before its echo arrives. The delay is set again ahead of each capture
    // frame.
    if (render) {
      frame.UpdateFrame(0, render->data() + pos, kFrame, kRate, 1);
      EXPECT_EQ(0, apm->ProcessReverseStream(&frame));
      apm->set_stream_delay_ms(delay_ms);
    }
    frame.UpdateFrame(0, capture.data() + pos, kFrame, kRate, 1);
    const int r = apm->ProcessStream(&frame);
    // The stream parameter warning is accepted next to 0, and the frame's samples are collected in
    // both cases. Any other code fails the test but does not stop the loop.
    EXPECT_TRUE(r == 0 || r == AudioProcessing::kBadStreamParameterWarning) << r;
    out.insert(out.end(), frame.data(), frame.data() + kFrame);
  }
  return out;
}

TEST(AudioProcessing, EchoOfTheFarEndIsRemovedNearEndTonePasses) {
  // 0..4 s: the far end talks (noise) and its echo, 40 ms later at half level, reaches the microphone.
  // 4..6 s: the far end is silent and only the near end's 1 kHz tone is captured.
  const size_t n = kRate * 6;
  // 16000 * 40 / 1000 = 640 samples, or four frames. It has to agree with the 40 ms passed to
  // ProcessAll below.
  const size_t delay = kRate * 40 / 1000;
  Noise noise;
  std::vector<int16_t> far(n, 0), mic(n, 0);
  for (size_t i = 0; i < kRate * 4; ++i) far[i] = S(0.3 * noise.Next());
  for (size_t i = delay; i < n; ++i) mic[i] = static_cast<int16_t>(far[i - delay] / 2);
  // Runs after the echo loop and overwrites everything from 4 s on, including the last 640 samples
  // of echo, so the final two seconds hold the tone alone.
  for (size_t i = kRate * 4; i < n; ++i) mic[i] = S(0.1 * std::sin(2 * M_PI * 1000.0 * i / kRate));

  for (bool enabled : {false, true}) {
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    AudioProcessing::Config config;
    config.echo_canceller.enabled = enabled;
    apm->ApplyConfig(config);
    const std::vector<int16_t> out = ProcessAll(apm.get(), mic, &far, 40);
    // Only the fourth second is measured, which leaves the canceller three seconds to adapt. The +
    // 1 below keeps the ratio finite if the output is completely silent. 15 dB means that less
    // than about 1/32 of the echo's energy remains; with the canceller off the two energies must
    // agree within 0.5 dB.
    const double echo_in = Energy(mic, kRate * 3, kRate * 4);
    const double echo_out = Energy(out, kRate * 3, kRate * 4);
    if (enabled) {
      EXPECT_GT(Db(echo_in / (echo_out + 1)), 15.0) << "echo return loss enhancement";
      EXPECT_TRUE(apm->GetConfig().echo_canceller.enabled);
    } else {
      EXPECT_NEAR(0.0, Db(echo_in / (echo_out + 1)), 0.5);
    }
    // The near end's tone is not cancelled.
    const double tone_in = TonePower(mic, kRate * 5, n, 1000);
    const double tone_out = TonePower(out, kRate * 5, n, 1000);
    EXPECT_NEAR(0.0, Db(tone_out / tone_in), 3.0) << "enabled=" << enabled;
  }
}

TEST(AudioProcessing, NoiseSuppressionLowersNoiseNotTheTone) {
  // Steady noise with 300 ms tone bursts every 600 ms: the bursts are the "speech", the noise between
  // them is what the suppressor learns and removes.
  const size_t n = kRate * 6;
  // 4800 samples, or 300 ms, so the signal has 96000 / 4800 = 20 segments: even ones carry the
  // tone plus noise, odd ones noise alone.
  const size_t half = kRate * 3 / 10;
  Noise noise;
  std::vector<int16_t> mic(n);
  for (size_t i = 0; i < n; ++i) {
    const bool burst = (i / half) % 2 == 0;
    mic[i] = S((burst ? 0.2 * std::sin(2 * M_PI * 500.0 * i / kRate) : 0.0) + 0.02 * noise.Next());
  }
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
  AudioProcessing::Config config;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = AudioProcessing::Config::NoiseSuppression::kHigh;
  apm->ApplyConfig(config);
  const std::vector<int16_t> out = ProcessAll(apm.get(), mic, nullptr, 0);
  double gap_in = 0, gap_out = 0, tone_in = 0, tone_out = 0;
  for (size_t seg = 6; seg < n / half; ++seg) {  // after the first 1.8 s
    // Leaves out a quarter of the segment at each end, 1200 samples or 75 ms, so that processing
    // latency and the suppressor's reaction to a burst edge do not blur gap and tone. The middle
    // 2400 samples are measured.
    const size_t from = seg * half + half / 4, to = (seg + 1) * half - half / 4;
    if (seg % 2 == 1) {
      gap_in += Energy(mic, from, to);
      gap_out += Energy(out, from, to);
    } else {
      tone_in += TonePower(mic, from, to, 500);
      tone_out += TonePower(out, from, to, 500);
    }
  }
  // The gaps must lose more than 6 dB, about three quarters of their energy, while the summed
  // power at 500 Hz may move by at most 6 dB either way.
  EXPECT_GT(Db(gap_in / (gap_out + 1)), 6.0);
  EXPECT_NEAR(0.0, Db(tone_out / tone_in), 6.0);
}

TEST(AudioProcessing, DigitalGainControlRaisesAQuietTone) {
  const size_t n = kRate * 4;
  std::vector<int16_t> mic(n);
  for (size_t i = 0; i < n; ++i) mic[i] = S(0.01 * std::sin(2 * M_PI * 300.0 * i / kRate));  // about -43 dBFS
  using Agc = AudioProcessing::Config::GainController1;
  // The gain is checked against a band and not an exact value: with 9 dB of compression gain, 6 to
  // 12 dB pass in both digital modes. The disabled case must stay within 0.1 dB, which shows that
  // the rise comes from the gain control.
  struct Case {
    bool enabled;
    Agc::Mode mode;
    int compression_gain_db;
    double min_gain_db;
    double max_gain_db;
  } cases[] = {
      {false, Agc::kAdaptiveDigital, 9, -0.1, 0.1},
      {true, Agc::kAdaptiveDigital, 9, 6.0, 12.0},
      {true, Agc::kFixedDigital, 9, 6.0, 12.0},
  };
  for (const Case& c : cases) {
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    AudioProcessing::Config config;
    config.gain_controller1.enabled = c.enabled;
    config.gain_controller1.mode = c.mode;
    config.gain_controller1.compression_gain_db = c.compression_gain_db;
    apm->ApplyConfig(config);
    const std::vector<int16_t> out = ProcessAll(apm.get(), mic, nullptr, 0);
    // Uses the last of the four seconds, when the adaptive mode has had three seconds to settle.
    const double gain_db = Db(Energy(out, kRate * 3, n) / Energy(mic, kRate * 3, n));
    EXPECT_GE(gain_db, c.min_gain_db) << c.mode << "/" << c.compression_gain_db;
    EXPECT_LE(gain_db, c.max_gain_db) << c.mode << "/" << c.compression_gain_db;
  }
}

TEST(AudioProcessing, BadFramesAreRefusedUntouched) {
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
  // Every row breaks one rule and keeps the others, so the code returned identifies the check.
  // 44100 Hz with 441 samples is a correct 10 ms length at a refused rate, while 48000 Hz with 160
  // samples is an accepted rate that would need 480.
  struct Case {
    int rate;
    size_t channels;
    size_t samples_per_channel;
    int error;
  } cases[] = {
      {44100, 1, 441, AudioProcessing::kBadSampleRateError},
      {22050, 1, 220, AudioProcessing::kBadSampleRateError},
      {16000, 3, 160, AudioProcessing::kBadNumberChannelsError},
      {16000, 1, 159, AudioProcessing::kBadDataLengthError},
      {48000, 2, 160, AudioProcessing::kBadDataLengthError},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> data(c.samples_per_channel * c.channels, 1234);
    AudioFrame frame;
    frame.UpdateFrame(0, data.data(), c.samples_per_channel, c.rate, c.channels);
    EXPECT_EQ(c.error, apm->ProcessStream(&frame)) << c.rate << "/" << c.channels;
    EXPECT_EQ(c.error, apm->ProcessReverseStream(&frame));
    // The marker value must survive both refused calls: a frame that is turned down is not to be
    // partly processed.
    EXPECT_EQ(1234, frame.data()[0]);
  }
  EXPECT_EQ(AudioProcessing::kNullPointerError, apm->ProcessStream(nullptr));
}

TEST(AudioProcessing, StereoAt48kAndConfigRoundTrip) {
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
  AudioProcessing::Config config;
  config.high_pass_filter.enabled = true;
  config.noise_suppression.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.target_level_dbfs = 50;  // beyond the range: clamped
  config.gain_controller1.compression_gain_db = -4;
  apm->ApplyConfig(config);
  // GetConfig returns the clamped values and not the ones handed in: target 50 becomes 31 and
  // compression -4 becomes 0.
  const AudioProcessing::Config got = apm->GetConfig();
  EXPECT_TRUE(got.high_pass_filter.enabled);
  EXPECT_TRUE(got.noise_suppression.enabled);
  EXPECT_EQ(31, got.gain_controller1.target_level_dbfs);
  EXPECT_EQ(0, got.gain_controller1.compression_gain_db);
  std::vector<int16_t> data(480 * 2);
  for (size_t i = 0; i < 480; ++i) {
    // Interleaved stereo, left sample first, with a different tone in each channel. The same 10 ms
    // block is sent 50 times; only the return codes and the unchanged frame format are checked,
    // not the sound.
    data[2 * i] = S(0.2 * std::sin(2 * M_PI * 440.0 * i / 48000));
    data[2 * i + 1] = S(0.2 * std::sin(2 * M_PI * 660.0 * i / 48000));
  }
  AudioFrame frame;
  for (int k = 0; k < 50; ++k) {
    frame.UpdateFrame(0, data.data(), 480, 48000, 2);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
  }
  EXPECT_EQ(480u, frame.samples_per_channel_);
  EXPECT_EQ(2u, frame.num_channels_);
}

// Configuration texts for the processing module's keys while it lives; the tuning configuration is rebuilt
// from them. Counts how often each key was read.
class ScopedApmConfig {
 public:
  // The getter is installed before the reset, so the rebuilt configuration reads from this map. A
  // key that is not in the map reads as an empty string. The lambda holds `this`, so the object
  // must stay in place while it is installed; the tests declare it before the module, which is
  // therefore destroyed first.
  explicit ScopedApmConfig(std::map<std::string, std::string> values) : values_(std::move(values)) {
    setGlobalConfigValueGetter([this](const std::string& key) {
      ++reads_[key];
      auto it = values_.find(key);
      return it == values_.end() ? std::string() : it->second;
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  ~ScopedApmConfig() {
    // Removes the getter before the rebuild, otherwise the new configuration could call into an
    // object that is being destroyed, and later tests would see this test's texts.
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  int reads(const std::string& key) { return reads_[key]; }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, int> reads_;
};

AudioProcessingImpl* Impl(const rtc::scoped_refptr<AudioProcessing>& apm) {
  // Gives access to the accessors that are not part of the public interface. The pointer is
  // borrowed and valid only while the caller keeps its reference to the module.
  return dynamic_cast<AudioProcessingImpl*>(apm.get());
}

class CountingObserver : public AudioProcessObserver {
 public:
  void OnHowlingDetected(bool howling) override {
    // Only the onset of howling may be reported; a call with false fails the test that is running.
    EXPECT_TRUE(howling);
    ++reports;
  }
  int reports = 0;
};

// Runs `silent` frames of silence and then `tone` frames of a full-scale 1 kHz tone at `rate`; returns the
// frames (counted from the tone's first) after which the observer heard howling. 10 ms of fake time a frame.
std::vector<int> HowlAt(AudioProcessing* apm, CountingObserver* observer, int rate, int silent, int tone) {
  // Each call starts its own fake clock at 5000 ms and puts back the real one on return. Tone
  // frame k is processed at 5000 + 10 * (silent + k) ms, so with 30 silent frames tone frame 5
  // runs at 5350 ms.
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(5000);
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<int> at;
  std::vector<int16_t> data(n);
  AudioFrame frame;
  for (int f = 0; f < silent + tone; ++f) {
    for (size_t i = 0; i < n; ++i) {
      // The phase counts samples from the first tone frame across frame borders, so the tone has
      // no jumps. The sine is evaluated only from that frame on, which keeps f - silent from going
      // negative in the unsigned arithmetic.
      data[i] = f < silent ? 0 : S(std::sin(2 * M_PI * 1000.0 * ((f - silent) * n + i) / rate));
    }
    frame.UpdateFrame(0, data.data(), n, rate, 1);
    // Comparing the counter around the call ties a report to the frame that caused it. This relies
    // on the observer being called inside ProcessStream. A report during the silence would show up
    // as a negative index.
    const int before = observer->reports;
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    if (observer->reports > before) at.push_back(f - silent);
    clock.AdvanceTimeMs(10);
  }
  return at;
}

// A full-scale tone after silence is one detection for the observer, at every capture rate in the same
// frame: the detector hears this frame's band below 8 kHz. With disable_howling_detect (the built-in
// configuration) or the switch off, no detection.
TEST(AudioProcessing, HowlingDetectionReachesTheObserverOnce) {
  // `at` lists all the tone frames with a report. {5} therefore means the sixth frame, 50 ms into
  // the tone, and no second report in the rest of the 300 frames.
  struct Case {
    const char* name;
    std::string disable;
    bool enable;
    int rate;
    std::vector<int> at;
  };
  const Case cases[] = {
      {"16 kHz", "false", true, 16000, {5}},
      {"32 kHz", "false", true, 32000, {5}},
      {"48 kHz", "false", true, 48000, {5}},
      {"switch off", "false", false, 48000, {}},
      {"disable_howling_detect", "true", true, 48000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedApmConfig config(std::map<std::string, std::string>{{"disable_howling_detect", c.disable}});
    test::LogCapture log(rtc::LS_INFO);
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    CountingObserver replaced, observer;
    // The first observer is set only to be replaced, and it must then hear nothing.
    apm->SetAudioProcessObserver(&replaced);
    apm->EnableHowlingDetect(c.enable);
    apm->SetAudioProcessObserver(&observer);
    EXPECT_EQ(HowlAt(apm.get(), &observer, c.rate, 30, 300), c.at);
    EXPECT_EQ(replaced.reports, 0);
    // The detector's existence follows the configuration and not the switch: in the "switch off"
    // case it is there but stays quiet.
    EXPECT_EQ(Impl(apm)->has_howling_detector(), c.disable == "false");
    EXPECT_EQ(log.Count(std::string("EnableHowlingDetect :") + (c.enable ? "1" : "0")), 1u);
    // Without an observer a detection goes nowhere.
    apm->SetAudioProcessObserver(nullptr);
    apm->EnableHowlingDetect(c.enable);
    EXPECT_EQ(HowlAt(apm.get(), &observer, c.rate, 0, 20).size(), 0u);
  }
}

// A configuration change reinitialises once, at the next capture frame, however many came before it; the
// new howling detector carries the stored switch.
TEST(AudioProcessing, AConfigurationChangeReinitialisesAtTheNextFrame) {
  ScopedApmConfig config(std::map<std::string, std::string>{{"disable_howling_detect", "false"}});
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
  CountingObserver observer;
  apm->SetAudioProcessObserver(&observer);
  apm->EnableHowlingDetect(true);
  // Ten silent frames settle the module on 16 kHz before the count is taken. Without them the
  // first frame's own initialisation could be mistaken for the effect of the configuration change.
  EXPECT_EQ(HowlAt(apm.get(), &observer, 16000, 10, 0).size(), 0u);
  const int before = Impl(apm)->initializations();
  ZRtcGlobalConfig::Instance()->onSDKConfigChanged();
  ZRtcGlobalConfig::Instance()->onSDKConfigChanged();
  EXPECT_EQ(Impl(apm)->initializations(), before) << "nothing on the signalling thread";
  // The first tone frame carries out the pending reinitialisation, and both signals together add
  // only one. Detection at frame 5 shows that the rebuilt detector is switched on without another
  // EnableHowlingDetect call.
  EXPECT_EQ(HowlAt(apm.get(), &observer, 16000, 0, 300), std::vector<int>{5});
  EXPECT_EQ(Impl(apm)->initializations(), before + 1);
  // A format change is one too.
  HowlAt(apm.get(), &observer, 48000, 1, 0);
  EXPECT_EQ(Impl(apm)->initializations(), before + 2);
}

// "agc1_config_list" overrides the gain control's settings each time that section changes: seven leading
// numbers or nothing, each field only within its range.
TEST(AudioProcessing, TheAgcListOverridesTheGainControl) {
  using Agc = AudioProcessing::Config::GainController1;
  // The list's order is enabled, mode, target, compression, limiter, minimum, maximum. Empty
  // fields are skipped and an eighth number is ignored, but six numbers or an "x" among the seven
  // leave all settings alone. A value out of range loses only its own field: in
  // "0,1,-1,20,0,70000,300" the target stays 3 and the minimum stays 0, while compression becomes
  // 20 and the maximum 300.
  struct Case {
    const char* list;
    bool enabled;
    Agc::Mode mode;
    int target, compression;
    bool limiter;
    int minimum, maximum;
  };
  // The stored section: enabled, adaptive digital, 3, 9, limiter, 0, 255.
  const Case cases[] = {
      {"1,2,10,20,1,0,255", true, Agc::kFixedDigital, 10, 20, true, 0, 255},
      {" 1 , 2 ,10, 20,1,0,255 ", true, Agc::kFixedDigital, 10, 20, true, 0, 255},
      {"1,2,,10,20,1,0,255", true, Agc::kFixedDigital, 10, 20, true, 0, 255},
      {"1,2,10,20,1,0", true, Agc::kAdaptiveDigital, 3, 9, true, 0, 255},
      {"1,x,10,20,1,0,255", true, Agc::kAdaptiveDigital, 3, 9, true, 0, 255},
      {"1,3,10,20,1,0,255", true, Agc::kAdaptiveDigital, 10, 20, true, 0, 255},
      {"1,2,10,91,1,0,255", true, Agc::kFixedDigital, 10, 9, true, 0, 255},
      {"1,2,10,20,1,0,255,7", true, Agc::kFixedDigital, 10, 20, true, 0, 255},
      {"0,1,-1,20,0,70000,300", false, Agc::kAdaptiveDigital, 3, 20, false, 0, 300},
      {"", true, Agc::kAdaptiveDigital, 3, 9, true, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ScopedApmConfig config(std::map<std::string, std::string>{{"agc1_config_list", c.list}});
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    AudioProcessing::Config settings;
    settings.gain_controller1.enabled = true;
    apm->ApplyConfig(settings);
    // applied_gain_control() gives the settings after the list, while GetConfig() below still
    // returns the section as the caller passed it. The two must stay separate, because the stored
    // section is what the next ApplyConfig is compared with.
    const Agc applied = Impl(apm)->applied_gain_control();
    EXPECT_EQ(applied.enabled, c.enabled);
    EXPECT_EQ(applied.mode, c.mode);
    EXPECT_EQ(applied.target_level_dbfs, c.target);
    EXPECT_EQ(applied.compression_gain_db, c.compression);
    EXPECT_EQ(applied.enable_limiter, c.limiter);
    EXPECT_EQ(applied.analog_level_minimum, c.minimum);
    EXPECT_EQ(applied.analog_level_maximum, c.maximum);
    EXPECT_TRUE(apm->GetConfig().gain_controller1.enabled) << "the stored section stays as given";
    EXPECT_EQ(apm->GetConfig().gain_controller1.target_level_dbfs, 3);
    // The same section again: the list is not read again.
    const int reads = config.reads("agc1_config_list");
    apm->ApplyConfig(settings);
    EXPECT_EQ(config.reads("agc1_config_list"), reads);
  }
}

TEST(AudioProcessing, TheExperimentalGainControlSwitch) {
  // Only the exact text "true" turns the experimental gain control off; "True" and "1" leave it
  // on. Analog mode is then run for 20 frames to show that the library works with either setting.
  struct Case {
    const char* text;
    bool experimental;
  };
  const Case cases[] = {{"true", false}, {"True", true}, {"1", true}, {"", true}, {"false", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedApmConfig config(std::map<std::string, std::string>{{"disable_experimental_agc", c.text}});
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm) << "the library starts either way";
    EXPECT_EQ(Impl(apm)->experimental_agc(), c.experimental);
    AudioProcessing::Config settings;
    settings.gain_controller1.enabled = true;
    settings.gain_controller1.mode = AudioProcessing::Config::GainController1::kAdaptiveAnalog;
    apm->ApplyConfig(settings);
    std::vector<int16_t> data(kFrame, 300);
    AudioFrame frame;
    for (int i = 0; i < 20; ++i) {
      frame.UpdateFrame(0, data.data(), kFrame, kRate, 1);
      EXPECT_EQ(0, apm->ProcessStream(&frame));
    }
  }
}

// The echo controller the configuration chooses: the library's one canceller runs for every choice but
// "off"; the adaptive choices are logged as they would be made.
TEST(AudioProcessing, EchoControllerChoices) {
  using Kind = AudioProcessingImpl::EchoController;
  struct Case {
    const char* name;
    bool enabled, mobile, legacy, own, screen;
    Kind kind;
    const char* log;
  };
  const Case cases[] = {
      {"off", false, false, false, false, false, Kind::kNone, nullptr},
      {"adaptive", true, false, false, false, false, Kind::kAdaptive, "create EchoCanceller3"},
      {"screen", true, false, false, false, true, Kind::kAdaptiveScreen, "create EchoCanceller3 for screen mode"},
      {"screen wins over the own", true, false, false, true, true, Kind::kAdaptiveScreen,
       "create EchoCanceller3 for screen mode"},
      {"the application's own", true, false, false, true, false, Kind::kAdaptiveLeftOut, nullptr},
      {"legacy", true, false, true, false, false, Kind::kLegacy, nullptr},
      {"mobile", true, true, false, false, false, Kind::kMobile, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    // Capturing starts after Create, so only lines written by ApplyConfig are counted.
    test::LogCapture log(rtc::LS_INFO);
    AudioProcessing::Config settings;
    settings.echo_canceller.enabled = c.enabled;
    settings.echo_canceller.mobile_mode = c.mobile;
    settings.echo_canceller.use_legacy_aec = c.legacy;
    settings.echo_canceller.use_tmxai_ans_aec = c.own;
    settings.echo_canceller.screen_mode = c.screen;
    apm->ApplyConfig(settings);
    EXPECT_EQ(Impl(apm)->echo_controller(), c.kind);
    if (c.log) EXPECT_EQ(log.Count(c.log), 1u);
    if (!c.log) EXPECT_EQ(log.Count("create EchoCanceller3"), 0u);
  }
  // The application's own canceller after an adaptive one keeps that one.
  auto apm = AudioProcessingBuilder().Create();
  AudioProcessing::Config settings;
  settings.echo_canceller.enabled = true;
  apm->ApplyConfig(settings);
  // kAdaptiveLeftOut comes about only when no adaptive controller exists yet. Here the first
  // ApplyConfig made one, so choosing the application's own canceller afterwards leaves kAdaptive
  // in force.
  settings.echo_canceller.use_tmxai_ans_aec = true;
  apm->ApplyConfig(settings);
  EXPECT_EQ(Impl(apm)->echo_controller(), Kind::kAdaptive);
}

TEST(AudioProcessing, TheEchoDetectorIsChosenOnceAtConstruction) {
  struct Case {
    std::string v2;
    bool inject;
    const char* log;
  };
  const Case cases[] = {{"true", false, "create ResidualEchoDetectorV2"},
                        {"false", false, "create ResidualEchoDetector"},
                        {"true", true, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v2 + (c.inject ? " injected" : ""));
    ScopedApmConfig config(std::map<std::string, std::string>{{"residual_echo_detector_v2", c.v2}});
    test::LogCapture log(rtc::LS_INFO);
    // Built while the log is already being captured. The count of 0 below therefore also requires
    // that constructing a detector logs nothing itself; the line comes from the code that chooses
    // one.
    rtc::scoped_refptr<EchoDetector> injected(new rtc::RefCountedObject<ResidualEchoDetector>());
    AudioProcessingBuilder builder;
    if (c.inject) builder.SetEchoDetector(injected);
    auto apm = builder.Create();
    ASSERT_TRUE(apm);
    EchoDetector* detector = Impl(apm)->echo_detector();
    if (c.inject) {
      EXPECT_EQ(detector, injected.get());
      EXPECT_EQ(log.Count("create ResidualEchoDetector"), 0u);
    } else {
      EXPECT_EQ(log.Count(c.log), 1u);
      // Count matches part of a line, so the V2 line is counted here as well. Exactly one means
      // that a single detector was made, whichever kind it is.
      EXPECT_EQ(log.Count("create ResidualEchoDetector"), 1u);
      // Recognises the second version by elimination, which works only as long as it does not
      // derive from ResidualEchoDetector.
      const bool is_v2 = dynamic_cast<ResidualEchoDetector*>(detector) == nullptr;
      EXPECT_EQ(is_v2, c.v2 == "true");
    }
  }
}

TEST(AudioProcessing, StatisticsAndTheAddedSwitches) {
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
  AudioProcessingStats none = apm->GetStatistics(false);
  EXPECT_FALSE(none.apm_process_ms);
  // Far end and a capture carrying it.
  Noise noise;
  std::vector<int16_t> far(kRate * 2), mic(kRate * 2);
  for (size_t i = 0; i < far.size(); ++i) far[i] = S(0.3 * noise.Next());
  // The echo lags by 160 samples, exactly one frame, in line with the 10 ms given to ProcessAll.
  for (size_t i = 160; i < mic.size(); ++i) mic[i] = static_cast<int16_t>(far[i - 160] / 2);
  ProcessAll(apm.get(), mic, &far, 10);

  const AudioProcessingStats local = apm->GetStatistics(false);
  ASSERT_TRUE(local.apm_process_ms);
  EXPECT_GE(*local.apm_process_ms, 0.0);
  EXPECT_LT(*local.apm_process_ms, 1000.0);
  // Without remote tracks the echo likelihood, the dlnoise values and the canceller mode are left
  // unset; only the processing time is reported.
  EXPECT_FALSE(local.residual_echo_likelihood);
  EXPECT_FALSE(local.dlnoise_process_ms);
  EXPECT_FALSE(local.aec_process_mode);

  AudioProcessing::Config settings;
  settings.echo_canceller.aec_process_mode = 7;
  apm->ApplyConfig(settings);
  AudioProcessingStats remote = apm->GetStatistics(true);
  ASSERT_TRUE(remote.residual_echo_likelihood);
  // The likelihood stems from frames processed before the ApplyConfig above, so changing only the
  // canceller's mode must not clear the detector's state.
  EXPECT_GT(*remote.residual_echo_likelihood, 0.0) << "the capture carries the far end";
  ASSERT_TRUE(remote.residual_echo_likelihood_recent_max);
  EXPECT_EQ(remote.dlnoise_process_ms, 0.0);
  EXPECT_EQ(remote.dlnoise_process_enabled, 0);
  EXPECT_EQ(remote.dlnoise_model_ver, "");
  EXPECT_EQ(remote.aec_process_mode, 7) << "the mode is reported while the canceller is off";
  settings.echo_canceller.enabled = true;
  settings.residual_echo_detector.enabled = false;
  apm->ApplyConfig(settings);
  remote = apm->GetStatistics(true);
  // The settings still hold mode 7, but with the canceller enabled the statistics report 0.
  EXPECT_EQ(remote.aec_process_mode, 0);
  EXPECT_FALSE(remote.residual_echo_likelihood);

  test::LogCapture log(rtc::LS_INFO);
  apm->EnableAIDenoise(false);
  settings.echo_canceller.use_tmxai_ans_aec = true;
  apm->ApplyConfig(settings);
  apm->EnableAIDenoise(true);
  // The prefix of the log line depends on use_tmxai_ans_aec at the time of the call: the first
  // call is made with it off, the second after ApplyConfig has turned it on.
  EXPECT_EQ(log.Count("noise_suppressor_ex EnableAIDenoise :0"), 1u);
  EXPECT_EQ(log.Count("use_tmxai_ans_aec EnableAIDenoise :1"), 1u);
  EXPECT_EQ(apm->ReservedQuery(), 0);
}

// With every submodule off the module passes the capture through sample for sample (the platform factory
// always has one, for the howling detector).
TEST(AudioProcessing, EverythingOffIsTransparent) {
  for (int rate : {16000, 48000}) {
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    const size_t n = static_cast<size_t>(rate / 100);
    Noise noise;
    for (int f = 0; f < 50; ++f) {
      std::vector<int16_t> data(n * 2);
      for (int16_t& v : data) v = S(0.5 * noise.Next());
      AudioFrame frame;
      frame.UpdateFrame(0, data.data(), n, rate, 2);
      ASSERT_EQ(0, apm->ProcessStream(&frame));
      // Compares bytes, two per sample: 640 for a stereo frame at 16 kHz and 1920 at 48 kHz. A
      // single rounding difference from a conversion to float and back would fail.
      ASSERT_EQ(0, std::memcmp(frame.data(), data.data(), data.size() * 2)) << rate << " frame " << f;
    }
  }
}


// The system library shares our namespaces and class names. Loaded privately it still looks each of its own
// symbols up in the global scope first, so every name of ours there must be one it binds to itself: the
// library is linked symbolic, or no other object defines the name (a tree of shared libraries exports all of
// the engine's, and the library's AudioProcessing::Create then ran our Initialize and hung). Checked on the
// library loaded as the bridge loads it, before any of its code runs.
struct LoadedObject {
  std::string path;
  // An empty range to start from: the first loaded segment lowers begin and raises end.
  uintptr_t begin = UINTPTR_MAX, end = 0;
  bool symbolic = false;
};

// Callback for dl_iterate_phdr. Returning 0 goes on to the next object; returning 1 stops at the
// first path that contains the library's name, and that 1 becomes the result the test asserts.
int FindSystemApm(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<LoadedObject*>(data);
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "webrtc_audio_processing")) return 0;
  found->path = info->dlpi_name;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      found->begin = std::min<uintptr_t>(found->begin, info->dlpi_addr + ph.p_vaddr);
      // Segment addresses are relative to the load address: loaded at 0x10000, a segment at 0x200
      // of size 0x300 ends at 0x10500. The size in memory is used, not the size in the file, so
      // zero-initialised data is covered too.
      found->end = std::max<uintptr_t>(found->end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
      // Symbolic linking can be recorded as a tag of its own or as a bit in DT_FLAGS, so both are
      // looked for.
      if (d->d_tag == DT_SYMBOLIC || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_SYMBOLIC))) found->symbolic = true;
    }
  }
  return 1;
}

// The global functions and objects the file at `path` defines in the rtc and webrtc namespaces.
std::vector<std::string> EngineNamesDefinedBy(const std::string& path) {
  std::vector<std::string> names;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    // A file that can't be opened or mapped yields an empty list. The caller asserts that the list
    // is not empty, so a failed read can't pass for a library without conflicts.
    return names;
  }
  void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return names;
  const auto* base = static_cast<const uint8_t*>(map);
  const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base);
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // sh_link of the dynamic symbol table is the index of the string table that holds its names.
    const char* strings = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
    const auto* syms = reinterpret_cast<const ElfW(Sym)*>(base + sections[i].sh_offset);
    for (size_t k = 0; k < sections[i].sh_size / sizeof(ElfW(Sym)); ++k) {
      const ElfW(Sym)& sym = syms[k];
      const int type = ELF64_ST_TYPE(sym.st_info);
      // Undefined entries are imports that the library only uses. Of the defined ones only
      // functions and objects are kept.
      if (sym.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
      const std::string name = strings + sym.st_name;
      // Mangled names carry the length of each part, so "3rtc" and "6webrtc" match these exact
      // namespaces; the K marks const member functions. Vtables and type information start with
      // other prefixes and are not collected.
      for (const char* prefix : {"_ZN3rtc", "_ZNK3rtc", "_ZN6webrtc", "_ZNK6webrtc"}) {
        if (name.rfind(prefix, 0) == 0) {
          names.push_back(name);
          break;
        }
      }
    }
  }
  munmap(map, st.st_size);
  return names;
}

TEST(AudioProcessing, TheSystemLibraryBindsItsOwnNames) {
  // RTLD_LOCAL keeps the library's names out of the global scope, so the lookups below find what
  // other objects define.
  void* handle = dlopen(BRISVEL_APM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  LoadedObject lib;
  ASSERT_EQ(1, dl_iterate_phdr(&FindSystemApm, &lib)) << BRISVEL_APM_LIBRARY;
  std::vector<std::string> taken;
  if (!lib.symbolic) {
    const std::vector<std::string> names = EngineNamesDefinedBy(lib.path);
    ASSERT_FALSE(names.empty()) << lib.path;
    for (const std::string& name : names) {
      const auto at = reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, name.c_str()));
      // An address of 0 means that no global definition exists and the library falls back to its
      // own. An address inside its range is its own as well. Only one outside [begin, end) shows
      // that another object would be bound first.
      if (at != 0 && (at < lib.begin || at >= lib.end)) taken.push_back(name);
    }
  }
  dlclose(handle);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(taken.empty()) << taken.size() << " of its names bind elsewhere, e.g. " << taken.front();
}

}  // namespace
}  // namespace webrtc
