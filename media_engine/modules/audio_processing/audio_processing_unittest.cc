#include "modules/audio_processing/include/audio_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/audio/audio_frame.h"

namespace webrtc {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = kRate / 100;

double Energy(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e / std::max<size_t>(1, to - from);
}

double Db(double ratio) { return 10 * std::log10(ratio); }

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
  double Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(static_cast<int32_t>(state_ >> 32)) / 2147483648.0;
  }

 private:
  uint64_t state_ = 12345;
};

int16_t S(double v) { return static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767)); }

// Runs `capture` (and, when given, `render` as the far end, `delay_ms` ahead) through `apm` frame by frame.
std::vector<int16_t> ProcessAll(AudioProcessing* apm, const std::vector<int16_t>& capture, const std::vector<int16_t>* render,
                         int delay_ms) {
  std::vector<int16_t> out;
  AudioFrame frame;
  for (size_t pos = 0; pos + kFrame <= capture.size(); pos += kFrame) {
    if (render) {
      frame.UpdateFrame(0, render->data() + pos, kFrame, kRate, 1);
      EXPECT_EQ(0, apm->ProcessReverseStream(&frame));
      apm->set_stream_delay_ms(delay_ms);
    }
    frame.UpdateFrame(0, capture.data() + pos, kFrame, kRate, 1);
    const int r = apm->ProcessStream(&frame);
    EXPECT_TRUE(r == 0 || r == AudioProcessing::kBadStreamParameterWarning) << r;
    out.insert(out.end(), frame.data(), frame.data() + kFrame);
  }
  return out;
}

TEST(AudioProcessing, EchoOfTheFarEndIsRemovedNearEndTonePasses) {
  // 0..4 s: the far end talks (noise) and its echo, 40 ms later at half level, reaches the microphone.
  // 4..6 s: the far end is silent and only the near end's 1 kHz tone is captured.
  const size_t n = kRate * 6;
  const size_t delay = kRate * 40 / 1000;
  Noise noise;
  std::vector<int16_t> far(n, 0), mic(n, 0);
  for (size_t i = 0; i < kRate * 4; ++i) far[i] = S(0.3 * noise.Next());
  for (size_t i = delay; i < n; ++i) mic[i] = static_cast<int16_t>(far[i - delay] / 2);
  for (size_t i = kRate * 4; i < n; ++i) mic[i] = S(0.1 * std::sin(2 * M_PI * 1000.0 * i / kRate));

  for (bool enabled : {false, true}) {
    auto apm = AudioProcessingBuilder().Create();
    ASSERT_TRUE(apm);
    AudioProcessing::Config config;
    config.echo_canceller.enabled = enabled;
    apm->ApplyConfig(config);
    const std::vector<int16_t> out = ProcessAll(apm.get(), mic, &far, 40);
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
    const size_t from = seg * half + half / 4, to = (seg + 1) * half - half / 4;
    if (seg % 2 == 1) {
      gap_in += Energy(mic, from, to);
      gap_out += Energy(out, from, to);
    } else {
      tone_in += TonePower(mic, from, to, 500);
      tone_out += TonePower(out, from, to, 500);
    }
  }
  EXPECT_GT(Db(gap_in / (gap_out + 1)), 6.0);
  EXPECT_NEAR(0.0, Db(tone_out / tone_in), 6.0);
}

TEST(AudioProcessing, DigitalGainControlRaisesAQuietTone) {
  const size_t n = kRate * 4;
  std::vector<int16_t> mic(n);
  for (size_t i = 0; i < n; ++i) mic[i] = S(0.01 * std::sin(2 * M_PI * 300.0 * i / kRate));  // about -43 dBFS
  using Agc = AudioProcessing::Config::GainController1;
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
    const double gain_db = Db(Energy(out, kRate * 3, n) / Energy(mic, kRate * 3, n));
    EXPECT_GE(gain_db, c.min_gain_db) << c.mode << "/" << c.compression_gain_db;
    EXPECT_LE(gain_db, c.max_gain_db) << c.mode << "/" << c.compression_gain_db;
  }
}

TEST(AudioProcessing, BadFramesAreRefusedUntouched) {
  auto apm = AudioProcessingBuilder().Create();
  ASSERT_TRUE(apm);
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
  const AudioProcessing::Config got = apm->GetConfig();
  EXPECT_TRUE(got.high_pass_filter.enabled);
  EXPECT_TRUE(got.noise_suppression.enabled);
  EXPECT_EQ(31, got.gain_controller1.target_level_dbfs);
  EXPECT_EQ(0, got.gain_controller1.compression_gain_db);
  std::vector<int16_t> data(480 * 2);
  for (size_t i = 0; i < 480; ++i) {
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

}  // namespace
}  // namespace webrtc
