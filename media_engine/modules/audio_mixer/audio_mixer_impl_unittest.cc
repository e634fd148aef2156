/*
 * Checks the mixer with sine sources of known frequency and level. ToneSource supplies the frames,
 * MixFor collects a run of mixed output, and BandRms measures how much of one frequency is in it,
 * so a test can tell which sources were mixed. The cases cover rate and channel choice, selection
 * by loudness, limiting and the empty mixer.
 */
#include "modules/audio_mixer/audio_mixer_impl.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// The public fields let a test switch to muted, failing or mislabelled frames, and record what the
// mixer asked for.
class ToneSource : public AudioMixer::Source {
 public:
  ToneSource(double freq, double amplitude, int preferred_rate, size_t channels, int ssrc)
      : freq_(freq), amplitude_(amplitude), preferred_(preferred_rate), channels_(channels), ssrc_(ssrc) {}
  AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
    ++calls;
    asked_rate = rate;
    if (info != AudioFrameInfo::kNormal) {
      frame->UpdateFrame(0, nullptr, rate / 100, rate, channels_);
      return info;
    }
    auto tone = brisvel_test::MakeTone(freq_, rate, rate / 100, channels_, amplitude_, position_);
    // Moving the position on keeps the sine's phase continuous across frames; a restart would
    // spread energy into other frequencies.
    position_ += rate / 100;
    // With wrong_rate the sample count fits the asked rate but the label says half of it, which
    // the mixer has to reject.
    frame->UpdateFrame(static_cast<uint32_t>(position_), tone.data(), rate / 100, wrong_rate ? rate / 2 : rate,
                       channels_);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return ssrc_; }
  int PreferredSampleRate() const override { return preferred_; }

  AudioFrameInfo info = AudioFrameInfo::kNormal;
  bool wrong_rate = false;
  int calls = 0;
  int asked_rate = 0;

 private:
  double freq_, amplitude_;
  int preferred_;
  size_t channels_;
  int ssrc_;
  size_t position_ = 0;
};

// Appends interleaved samples; rate, when given, ends up as that of the last frame.
std::vector<int16_t> MixFor(AudioMixer& mixer, int frames, size_t channels, int* rate = nullptr) {
  std::vector<int16_t> out;
  AudioFrame f;
  for (int i = 0; i < frames; ++i) {
    mixer.Mix(channels, &f);
    EXPECT_EQ(f.num_channels_, channels);
    out.insert(out.end(), f.data(), f.data() + f.samples());
    if (rate) *rate = f.sample_rate_hz_;
  }
  return out;
}

double BandRms(const std::vector<int16_t>& x, size_t channels, int rate, double freq) {
  // Energy of one tone by correlation with it (both phases).
  double s = 0, c = 0;
  const size_t n = x.size() / channels;
  for (size_t i = 0; i < n; ++i) {
    s += x[i * channels] * std::sin(2 * M_PI * freq * double(i) / rate);
    c += x[i * channels] * std::cos(2 * M_PI * freq * double(i) / rate);
  }
  // For a sine of amplitude A the root is about A * n / 2, so the result is A / sqrt(2): 5000
  // measures as about 3536. Just the first channel is read.
  return 2 * std::sqrt(s * s + c * c) / double(n) / std::sqrt(2.0);
}

TEST(AudioMixerTest, MixesSourcesAtTheHighestPreferredRateIntoTheWantedChannels) {
  auto mixer = AudioMixerImpl::Create();
  ToneSource a(440, 5000, 16000, 1, 1), b(1000, 5000, 32000, 2, 2);
  ASSERT_TRUE(mixer->AddSource(&a));
  ASSERT_TRUE(mixer->AddSource(&b));
  // Adding the same source again is refused.
  EXPECT_FALSE(mixer->AddSource(&a));
  int rate = 0;
  auto out = MixFor(*mixer, 100, 2, &rate);
  EXPECT_EQ(rate, 32000);
  EXPECT_EQ(a.asked_rate, 32000);
  // The two tones sum to at most 10000, so the limiter stays idle and both keep their level. The
  // tolerance covers the fade-in of the first frame.
  EXPECT_NEAR(BandRms(out, 2, 32000, 440), 5000 / std::sqrt(2.0), 200);
  EXPECT_NEAR(BandRms(out, 2, 32000, 1000), 5000 / std::sqrt(2.0), 200);
  mixer->RemoveSource(&b);
  EXPECT_EQ(mixer->NumberOfSources(), 1u);
  MixFor(*mixer, 1, 1, &rate);
  // With the 32000 Hz source gone, the rate follows the remaining one down.
  EXPECT_EQ(rate, 16000);
}

TEST(AudioMixerTest, OnlyTheLoudestThreeAreMixedAndMutedOrBrokenSourcesNever) {
  auto mixer = AudioMixerImpl::Create();
  ToneSource loud1(300, 6000, 48000, 1, 1), loud2(500, 5000, 48000, 1, 2), loud3(700, 4000, 48000, 1, 3),
      quiet(900, 500, 48000, 1, 4), muted(1100, 6000, 48000, 1, 5), broken(1300, 6000, 48000, 1, 6),
      bad_rate(1500, 6000, 48000, 1, 7);
  muted.info = AudioMixer::Source::AudioFrameInfo::kMuted;
  broken.info = AudioMixer::Source::AudioFrameInfo::kError;
  bad_rate.wrong_rate = true;
  // The three loudest peak at 15000 together, so limiting does not disturb the levels.
  for (auto* s : {&loud1, &loud2, &loud3, &quiet, &muted, &broken, &bad_rate}) mixer->AddSource(s);
  auto out = MixFor(*mixer, 100, 1);
  out.erase(out.begin(), out.begin() + 480);  // Past the fade-in.
  EXPECT_GT(BandRms(out, 1, 48000, 300), 3000);
  EXPECT_GT(BandRms(out, 1, 48000, 700), 2000);
  // 900 Hz is the fourth loudest, 1100 is muted, 1300 reports an error and 1500 carries the wrong
  // rate.
  for (double f : {900.0, 1100.0, 1300.0, 1500.0}) EXPECT_LT(BandRms(out, 1, 48000, f), 50) << f;
}

TEST(AudioMixerTest, LimiterKeepsLoudTalkersFromClipping) {
  struct Case {
    bool limiter;
    bool expect_clipping;
  };
  for (auto c : {Case{true, false}, Case{false, true}}) {
    auto mixer = AudioMixerImpl::Create(c.limiter, 3);
    // Same frequency and phase, so the sum peaks at 50000.
    ToneSource a(440, 25000, 48000, 1, 1), b(440, 25000, 48000, 1, 2);
    mixer->AddSource(&a);
    mixer->AddSource(&b);
    auto out = MixFor(*mixer, 50, 1);
    size_t pinned = 0;
    // Skips the first ten frames, 100 ms, so the start does not count.
    for (size_t i = 4800; i < out.size(); ++i) pinned += out[i] == 32767 || out[i] == -32768;
    // The limiter aims a frame's peak at 32767, so a few samples may touch it. Plain saturation
    // pins over half of them.
    EXPECT_EQ(pinned > 100, c.expect_clipping) << pinned;
  }
}

TEST(AudioMixerTest, NoSourcesGivesSilenceOfTheRightSize) {
  auto mixer = AudioMixerImpl::Create();
  AudioFrame f;
  // Without sources the rate falls back to 48000, hence 480 samples per channel.
  mixer->Mix(2, &f);
  EXPECT_TRUE(f.muted());
  EXPECT_EQ(f.samples_per_channel_, 480u);
  EXPECT_EQ(f.num_channels_, 2u);
}

}  // namespace
}  // namespace webrtc
