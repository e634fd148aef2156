/*
 * Checks the conversion by sending a tone through a table of formats and measuring pitch and
 * loudness in each output channel, then checks that refused input yields silence in the
 * destination's format.
 */
#include "audio/remix_resample.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace voe {
namespace {

TEST(RemixAndResampleTest, FormatTable) {
  struct Case {
    int src_rate;
    size_t src_ch;
    int dst_rate;
    size_t dst_ch;
  };
  // The six-channel row works because down-mixing precedes the resampler; the last row reaches the
  // loop that repeats the last channel.
  const Case cases[] = {{16000, 1, 48000, 2}, {48000, 2, 16000, 1}, {44100, 2, 48000, 2}, {48000, 1, 48000, 2},
                        {32000, 2, 8000, 1},  {48000, 6, 48000, 1}, {8000, 1, 16000, 1},  {48000, 2, 44100, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_rate << "x" << c.src_ch << " -> " << c.dst_rate << "x" << c.dst_ch);
    // One resampler serves all 40 blocks of a case, so its state carries across block borders.
    PushResampler<int16_t> resampler;
    AudioFrame src, dst;
    std::vector<int16_t> out;
    for (size_t b = 0; b < 40; ++b) {
      auto tone = brisvel_test::MakeTone(1000, c.src_rate, c.src_rate / 100, c.src_ch, 8000, b * (c.src_rate / 100));
      // The timestamp steps by 480 at every rate, which shows that it is copied and not rescaled.
      src.UpdateFrame(static_cast<uint32_t>(b * 480), tone.data(), c.src_rate / 100, c.src_rate, c.src_ch);
      dst.num_channels_ = c.dst_ch;
      dst.sample_rate_hz_ = c.dst_rate;
      RemixAndResample(src, &resampler, &dst);
      ASSERT_EQ(dst.samples_per_channel_, static_cast<size_t>(c.dst_rate / 100));
      ASSERT_EQ(dst.num_channels_, c.dst_ch);
      EXPECT_EQ(dst.timestamp_, b * 480);
      // The first 8 blocks, 80 ms, are left out so that the resampler's start-up does not affect
      // the measurement.
      if (b >= 8) out.insert(out.end(), dst.data(), dst.data() + dst.samples());
    }
    for (size_t ch = 0; ch < c.dst_ch; ++ch) {
      auto s = brisvel_test::Analyse(out, c.dst_ch, ch, c.dst_rate);
      EXPECT_NEAR(s.peak_hz, 1000.0, c.dst_rate / 4096.0 * 1.5) << "channel " << ch;
      // A sine's RMS is its peak over the square root of 2: about 5657 here, give or take 339.
      EXPECT_NEAR(s.rms, 8000 * 0.7071, 8000 * 0.7071 * 0.06) << "channel " << ch;
    }
  }
}

TEST(RemixAndResampleTest, UnsupportedFormatGivesSilenceNotStaleSamples) {
  PushResampler<int16_t> resampler;
  AudioFrame dst;
  std::vector<int16_t> old(960, 1234);
  // Non-zero old samples make any leftovers visible.
  dst.UpdateFrame(0, old.data(), 480, 48000, 2);
  std::vector<int16_t> src(160 * 12, 5);
  // The stereo target rules out the early down-mix, so all 12 channels meet the resampler's limit.
  RemixAndResample(src.data(), 160, 12, 16000, &resampler, &dst);  // 12 channels: beyond the resampler.
  EXPECT_EQ(dst.samples_per_channel_, 480u);
  EXPECT_EQ(dst.num_channels_, 2u);
  EXPECT_TRUE(dst.muted());
  EXPECT_EQ(dst.data()[0], 0);
  RemixAndResample(nullptr, 160, 1, 16000, &resampler, &dst);
  EXPECT_TRUE(dst.muted());
}

}  // namespace
}  // namespace voe
}  // namespace webrtc
