/*
 * Pushes synthetic tones through the resampler in 10 ms blocks and judges the output by measured
 * peak frequency, purity and level, not against stored samples. RunTone holds the feeding loop
 * that the two spectral tests share; one looks at tones that must survive, the other at a tone
 * that must vanish. The remaining tests compare the float and int16 paths, check refusals, and
 * feed uneven block lengths to see that the running output count follows the rate ratio.
 */
#include "common_audio/resampler/include/push_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

using brisvel_test::Analyse;
using brisvel_test::MakeTone;

// With per-channel tones, channel ch is expected at tone_hz × (ch + 1), so the highest multiple
// must stay below half of the lower rate: 700 Hz in stereo reaches 1400 Hz, under the 4000 Hz
// limit of 8 kHz output.
struct RateCase {
  int src;
  int dst;
  size_t channels;
  double tone_hz;
};

// Feeds `blocks` × 10 ms of a tone and returns the output with the first 100 ms (filter delay) dropped.
std::vector<int16_t> RunTone(PushResampler<int16_t>& r, const RateCase& c, size_t blocks, bool per_channel) {
  const size_t in_frames = c.src / 100;
  const size_t out_len = c.dst / 100 * c.channels;
  std::vector<int16_t> all;
  // The 16 spare samples let a slightly too long block come back as a wrong count instead of being
  // refused with -1 for lack of room.
  std::vector<int16_t> out(out_len + 16);
  for (size_t b = 0; b < blocks; ++b) {
    // The start offset is the number of frames already fed, so the tone carries on from the
    // previous block.
    auto in = MakeTone(c.tone_hz, c.src, in_frames, c.channels, 10000.0, b * in_frames, per_channel);
    int n = r.Resample(in.data(), in.size(), out.data(), out.size());
    EXPECT_EQ(n, static_cast<int>(out_len)) << c.src << "->" << c.dst << " block " << b;
    // EXPECT_EQ does not stop the loop, and a -1 must not reach the iterator arithmetic below.
    if (n <= 0) break;
    if (b >= 10) all.insert(all.end(), out.begin(), out.begin() + n);
  }
  return all;
}

TEST(PushResamplerTest, ToneKeepsItsFrequencyAcrossRatesAndChannels) {
  const RateCase cases[] = {
      {8000, 48000, 1, 1000},  {16000, 48000, 2, 1500}, {48000, 16000, 1, 1000}, {48000, 8000, 2, 700},
      {44100, 48000, 2, 2000}, {48000, 44100, 1, 3000}, {32000, 48000, 1, 5000}, {48000, 32000, 2, 4000},
      {24000, 16000, 1, 1200}, {96000, 48000, 2, 6000}, {16000, 8000, 1, 440},   {48000, 48000, 2, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst << " x" << c.channels);
    PushResampler<int16_t> r;
    ASSERT_EQ(r.InitializeIfNeeded(c.src, c.dst, c.channels), 0);
    // A different frequency per channel shows channels kept apart.
    auto out = RunTone(r, c, 60, true);
    for (size_t ch = 0; ch < c.channels; ++ch) {
      const double want = c.tone_hz * double(ch + 1);
      auto s = Analyse(out, c.channels, ch, c.dst);
      // The tolerance follows the output rate: about 17.6 Hz at 48000 and 2.9 Hz at 8000.
      EXPECT_NEAR(s.peak_hz, want, double(c.dst) / 4096.0 * 1.5) << "channel " << ch;
      EXPECT_GT(s.purity_db, 40.0) << "channel " << ch;
      // Amplitude 10000 → RMS 7071, within 0.5 dB.
      EXPECT_NEAR(s.rms, 7071.0, 7071.0 * 0.06) << "channel " << ch;
    }
  }
}

TEST(PushResamplerTest, ToneAboveTheOutputBandIsRemoved) {
  // 12 kHz cannot exist at 16 kHz; it must not fold back to 4 kHz.
  const RateCase c{48000, 16000, 1, 12000};
  PushResampler<int16_t> r;
  ASSERT_EQ(r.InitializeIfNeeded(c.src, c.dst, c.channels), 0);
  auto out = RunTone(r, c, 40, false);
  // The filter for 3:1 has its cutoff at 0.94 × 8000 = 7520 Hz, so 12 kHz lies well inside the
  // stopband.
  EXPECT_LT(Analyse(out, 1, 0, c.dst).rms, 7071.0 / 100);  // At least 40 dB down.
}

TEST(PushResamplerTest, FloatMatchesInt16Path) {
  PushResampler<float> rf;
  PushResampler<int16_t> ri;
  ASSERT_EQ(rf.InitializeIfNeeded(16000, 48000, 1), 0);
  ASSERT_EQ(ri.InitializeIfNeeded(16000, 48000, 1), 0);
  for (int b = 0; b < 5; ++b) {
    auto in = MakeTone(1000, 16000, 160, 1, 10000, b * 160);
    std::vector<float> inf(in.begin(), in.end());
    std::vector<float> outf(480);
    std::vector<int16_t> outi(480);
    ASSERT_EQ(rf.Resample(inf.data(), inf.size(), outf.data(), outf.size()), 480);
    ASSERT_EQ(ri.Resample(in.data(), in.size(), outi.data(), outi.size()), 480);
    // Rounding to int16 moves a value by at most 0.5; the extra 0.01 is slack for the comparison.
    for (size_t i = 0; i < 480; ++i) EXPECT_NEAR(outf[i], outi[i], 0.51f);
  }
}

TEST(PushResamplerTest, RefusesBadSettingsAndBadCalls) {
  struct InitCase { int src; int dst; size_t ch; };
  // Nine channels is one above kMaxChannels, and 500000 Hz exceeds the 384000 Hz limit.
  const InitCase bad[] = {{0, 48000, 1}, {48000, -1, 1}, {48000, 16000, 0}, {48000, 16000, 9}, {500000, 48000, 1}};
  for (const auto& c : bad) {
    PushResampler<int16_t> r;
    EXPECT_EQ(r.InitializeIfNeeded(c.src, c.dst, c.ch), -1) << c.src << " " << c.dst << " " << c.ch;
    int16_t in[10] = {}, out[10];
    EXPECT_EQ(r.Resample(in, 10, out, 10), -1);  // Never initialised.
  }
  PushResampler<int16_t> r;
  ASSERT_EQ(r.InitializeIfNeeded(16000, 48000, 2), 0);
  // 320 samples are 160 stereo frames, which become 480 frames or 960 samples at three times the
  // rate.
  std::vector<int16_t> in(320, 100), out(960);
  EXPECT_EQ(r.Resample(in.data(), 319, out.data(), out.size()), -1);  // Not whole frames.
  EXPECT_EQ(r.Resample(in.data(), in.size(), out.data(), 959), -1);   // No room.
  // The refused call consumed nothing: the next good call still yields exactly one 10 ms block.
  EXPECT_EQ(r.Resample(in.data(), in.size(), out.data(), out.size()), 960);
}

TEST(PushResamplerTest, OddBlockSizesStillAddUpToTheRateRatio) {
  PushResampler<int16_t> r;
  ASSERT_EQ(r.InitializeIfNeeded(44100, 48000, 1), 0);
  std::vector<int16_t> in(1000, 0), out(2000);
  size_t total_in = 0, total_out = 0;
  // The ratio reduces to 160/147. The single first sample already yields two outputs, because the
  // phase goes 0, 147, 294 and passes 160 on the second step. The lengths add up to 1608, and 1608
  // × 160 / 147 truncates to 1750, so the total must lie between 1749 and 1751.
  for (size_t len : {1u, 7u, 441u, 999u, 13u, 147u}) {
    int n = r.Resample(in.data(), len, out.data(), out.size());
    ASSERT_GE(n, 0);
    total_in += len;
    total_out += n;
  }
  // Output never runs ahead of the input and lags by at most one sample.
  EXPECT_LE(total_out, total_in * 48000 / 44100 + 1);
  EXPECT_GE(total_out + 1, total_in * 48000 / 44100);
}

}  // namespace
}  // namespace webrtc
