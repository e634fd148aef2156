/*
 * Checks the frame operations on small frames whose expected samples can be worked out by hand,
 * and the copy, reset and sizing behaviour of AudioFrame they build on. Fill gives each test its
 * input by repeating a short pattern across interleaved samples. Several tests reuse one frame
 * from step to step, so the order of their calls matters.
 */
#include "audio/utility/audio_frame_operations.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

// The pattern runs over interleaved slots, so with two channels {100, 300} puts 100 in every left
// and 300 in every right sample. It must not be empty, since its size is the divisor.
void Fill(AudioFrame* f, size_t per_channel, size_t channels, std::vector<int16_t> pattern) {
  std::vector<int16_t> d(per_channel * channels);
  for (size_t i = 0; i < d.size(); ++i) d[i] = pattern[i % pattern.size()];
  f->UpdateFrame(0, d.data(), per_channel, 48000, channels);
}

TEST(AudioFrameOperationsTest, AddSaturatesAndTakesAnEmptyResultWhole) {
  AudioFrame a, b;
  Fill(&a, 4, 1, {30000, -30000, 100, 0});
  Fill(&b, 4, 1, {10000, -10000, -50, 7});
  ASSERT_TRUE(AudioFrameOperations::Add(b, &a));
  const int16_t want[] = {32767, -32768, 50, 7};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.data()[i], want[i]);

  // A default frame has no samples, so Add copies the whole input instead of refusing the format.
  AudioFrame empty;
  ASSERT_TRUE(AudioFrameOperations::Add(b, &empty));
  EXPECT_EQ(empty.samples(), 4u);
  EXPECT_EQ(empty.data()[3], 7);

  AudioFrame stereo;
  Fill(&stereo, 4, 2, {1});
  EXPECT_FALSE(AudioFrameOperations::Add(stereo, &a));  // Different format: untouched.
  EXPECT_EQ(a.data()[0], 32767);
}

TEST(AudioFrameOperationsTest, AddIntoMutedResultCopiesInsteadOfSummingStaleSamples) {
  AudioFrame a, b;
  Fill(&a, 2, 1, {1000});
  a.Mute();  // Old samples 1000 are still in the buffer; they must not leak into the sum.
  Fill(&b, 2, 1, {5});
  ASSERT_TRUE(AudioFrameOperations::Add(b, &a));
  EXPECT_FALSE(a.muted());
  EXPECT_EQ(a.data()[0], 5);
}

TEST(AudioFrameOperationsTest, ChannelConversions) {
  AudioFrame f;
  Fill(&f, 3, 1, {1, 2, 3});
  ASSERT_EQ(AudioFrameOperations::MonoToStereo(&f), 0);
  const int16_t stereo[] = {1, 1, 2, 2, 3, 3};
  ASSERT_EQ(f.num_channels_, 2u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.data()[i], stereo[i]);
  EXPECT_EQ(AudioFrameOperations::MonoToStereo(&f), -1);  // Not mono any more.

  Fill(&f, 2, 2, {100, 300});
  AudioFrameOperations::SwapStereoChannels(&f);
  EXPECT_EQ(f.data()[0], 300);
  // The swapped pair 300, 100 averages to 200.
  ASSERT_EQ(AudioFrameOperations::StereoToMono(&f), 0);
  EXPECT_EQ(f.num_channels_, 1u);
  EXPECT_EQ(f.data()[0], 200);

  Fill(&f, 2, 4, {4, 8, 12, 16});
  ASSERT_EQ(AudioFrameOperations::DownmixChannels(1, &f), 0);
  // Index 1 is the second mono sample: (4 + 8 + 12 + 16) / 4 = 10.
  EXPECT_EQ(f.data()[1], 10);
  // The frame is mono by now, and downmixing cannot add channels.
  EXPECT_EQ(AudioFrameOperations::DownmixChannels(2, &f), -1);

  // Four channels to two: each side from its front and back channel, in place.
  Fill(&f, 2, 4, {100, -200, 300, 400});
  ASSERT_EQ(AudioFrameOperations::DownmixChannels(2, &f), 0);
  ASSERT_EQ(f.num_channels_, 2u);
  // Left is (100 + 300) / 2 = 200, right is (-200 + 400) / 2 = 100.
  EXPECT_EQ(f.data()[0], 200);
  EXPECT_EQ(f.data()[1], 100);
  EXPECT_EQ(f.data()[2], 200);
  EXPECT_EQ(f.data()[3], 100);

  // Upmix that would not fit the frame is refused.
  Fill(&f, 960, 1, {1});
  // 960 samples in 9 channels need 8640 slots, more than a frame holds.
  EXPECT_EQ(AudioFrameOperations::UpmixChannels(9, &f), -1);
  EXPECT_EQ(f.num_channels_, 1u);
}

TEST(AudioFrameOperationsTest, MuteTransitionsAndGains) {
  AudioFrame f;
  Fill(&f, 100, 1, {1000});
  AudioFrameOperations::Mute(&f, false, true);  // Fading out.
  EXPECT_EQ(f.data()[0], 1000);
  // The last of 100 samples has a gain of about 0.01, which leaves 10; the fade in below ends at
  // 990.
  EXPECT_LT(f.data()[99], 20);
  Fill(&f, 100, 1, {1000});
  AudioFrameOperations::Mute(&f, true, false);  // Fading in.
  EXPECT_EQ(f.data()[0], 0);
  EXPECT_GT(f.data()[99], 980);
  AudioFrameOperations::Mute(&f);
  EXPECT_TRUE(f.muted());

  Fill(&f, 2, 2, {20000, 1000});
  EXPECT_EQ(AudioFrameOperations::Scale(2.0f, 0.5f, &f), 0);
  // 20000 doubled is 40000 and saturates, while the right channel is halved on its own.
  EXPECT_EQ(f.data()[0], 32767);
  EXPECT_EQ(f.data()[1], 500);
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(-1.0f, &f), -1);
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(0.5f, &f), 0);
  EXPECT_EQ(f.data()[1], 250);
  AudioFrameOperations::ApplyHalfGain(&f);
  EXPECT_EQ(f.data()[1], 125);
}

TEST(AudioFrameTest, CopyFromAndResetKeepTheMutedState) {
  AudioFrame a, b;
  Fill(&a, 10, 2, {9});
  a.timestamp_ = 1234;
  a.speech_type_ = AudioFrame::kPLC;
  b.CopyFrom(a);
  EXPECT_EQ(b.timestamp_, 1234u);
  EXPECT_EQ(b.speech_type_, AudioFrame::kPLC);
  EXPECT_EQ(b.data()[19], 9);
  a.Mute();
  b.CopyFrom(a);
  EXPECT_TRUE(b.muted());
  // The copy takes over the muted state, and a muted frame reads as zeros although 9s were stored
  // earlier.
  EXPECT_EQ(b.data()[0], 0);
  b.Reset();
  EXPECT_EQ(b.samples(), 0u);
  EXPECT_EQ(b.speech_type_, AudioFrame::kUndefined);
  b.SetSampleRateAndChannelSize(96000, 9);  // 8640 samples: more than the frame holds.
  EXPECT_EQ(b.samples(), 0u);
  b.SetSampleRateAndChannelSize(44100, 2);
  EXPECT_EQ(b.samples_per_channel(), 441u);
}

}  // namespace
}  // namespace webrtc
