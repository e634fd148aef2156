/*
 * Checks which pushed frames reach the audio device and what the operations without effect return.
 * FakeContext supplies a wrapper whose device keeps each push, so the tests compare what arrived
 * with what was sent.
 */
#include "ZEngine/zrtc_audio_engine_imp.h"

#include <vector>

#include <gtest/gtest.h>

#include "ZEngine/testing/fake_context.h"

namespace ZRtcEngine {
namespace testing {
namespace {

TEST(ZRtcAudioEngineImpTest, PushedPcmReachesTheAudioDeviceWithItsFormat) {
  FakeContext context;
  ZRtcAudioEngineImp audio(&context);
  // 480 samples in 2 channels make 960 values of 2 bytes, 1920 bytes in all. The non-zero fill
  // tells copied samples from an empty buffer.
  std::vector<int16_t> pcm(480 * 2, 3);
  audio.pushExternalAudioFrame(pcm.data(), 480, 2, 48000);
  // ASSERT stops the test here, so pushes[0] is never read from an empty list.
  ASSERT_EQ(1u, context.wrapper->adm->pushes.size());
  const RecordingAudioDevice::Push& push = context.wrapper->adm->pushes[0];
  EXPECT_EQ(480u, push.samples);
  EXPECT_EQ(2u, push.channels);
  EXPECT_EQ(48000u, push.sample_rate);
  EXPECT_EQ(pcm, push.pcm) << "1920 bytes";
}

TEST(ZRtcAudioEngineImpTest, IncompleteFramesNeverReachTheAudioDevice) {
  FakeContext context;
  ZRtcAudioEngineImp audio(&context);
  std::vector<int16_t> pcm(960);
  // Each of the four calls spoils one argument only, so every part of the parameter check is tried
  // alone.
  audio.pushExternalAudioFrame(nullptr, 480, 2, 48000);
  audio.pushExternalAudioFrame(pcm.data(), 0, 2, 48000);
  audio.pushExternalAudioFrame(pcm.data(), 480, 0, 48000);
  audio.pushExternalAudioFrame(pcm.data(), 480, 2, 0);
  EXPECT_TRUE(context.wrapper->adm->pushes.empty());
  context.wrapper->adm = nullptr;
  audio.pushExternalAudioFrame(pcm.data(), 480, 2, 48000);  // no device: only logged
}

TEST(ZRtcAudioEngineImpTest, OperationsWithoutEffect) {
  ZRtcAudioEngineImp audio(nullptr);
  EXPECT_TRUE(audio.initialize(nullptr));
  EXPECT_EQ(0, audio.setAudioCaptureVolume(0, 50));
  EXPECT_EQ(0, audio.pushBGMData(nullptr, 0, 0, 0));
  EXPECT_EQ(0, audio.pushShareAudioData(nullptr, 0, 0, 0));
  // Starts at 7 so that the later 0 proves a write.
  uint16_t delay = 7;
  EXPECT_EQ(-1, audio.OnPlayoutDelay(nullptr));
  EXPECT_EQ(0, audio.OnPlayoutDelay(&delay));
  EXPECT_EQ(0, delay);
  audio.pushExternalAudioFrame(nullptr, 1, 1, 1);  // no context
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
