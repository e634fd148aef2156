// The jitter buffer is fed on the network thread and pulled on the playout thread; the mixer is pulled on
// the playout thread while streams come and go on another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/audio_coding/neteq/neteq_test_util.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace {

// How the threads interleave differs from run to run, so the checks cover only what must hold in
// any order: each pull succeeds and yields a full 10 ms frame.
TEST(NetEqThreadsTest, InsertAndPullOnDifferentThreads) {
  SimulatedClock clock(Timestamp::Millis(0));
  auto neteq = NetEq::Create(NetEq::Config(), &clock, CreateBuiltinAudioDecoderFactory());
  // Opus is registered with two channels even for this mono stream, as its SDP format requires.
  ASSERT_TRUE(neteq->RegisterPayloadType(111, SdpAudioFormat("opus", 48000, 2)));
  auto packets = neteq_test::EncodeStream(brisvel_test::MakeVoiceLike(48000, 48000, 1), 1, true);
  std::atomic<bool> done{false};
  std::thread network([&] {
    for (const auto& p : packets) {
      RTPHeader h;
      h.payloadType = 111;
      h.sequenceNumber = p.seq;
      h.timestamp = p.timestamp;
      neteq->InsertPacket(h, p.payload);
      // Statistics are read here so that this call, too, competes with GetAudio on the other
      // thread.
      NetEqNetworkStatistics stats;
      neteq->NetworkStatistics(&stats);
    }
    done = true;
  });
  int frames = 0;
  // Runs until the feeder has finished and at least 100 frames, one simulated second, were pulled,
  // even if all packets went in before the first pull.
  while (!done || frames < 100) {
    AudioFrame f;
    ASSERT_EQ(neteq->GetAudio(&f, nullptr), 0);
    ASSERT_EQ(f.samples_per_channel_, 480u);
    // Only this thread moves the clock, by the 10 ms that 480 samples last at 48 kHz.
    clock.AdvanceTimeMilliseconds(10);
    ++frames;
  }
  network.join();
  EXPECT_GT(neteq->GetLifetimeStatistics().jitter_buffer_packets_received, 0u);
}

// Null data yields a silent frame of 10 ms, rate / 100 samples. Every instance reports the same
// Ssrc, so only the address tells them apart.
class SilentSource : public AudioMixer::Source {
 public:
  AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* frame) override {
    frame->UpdateFrame(0, nullptr, rate / 100, rate, 1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }
};

TEST(NetEqThreadsTest, MixerSourcesChangeWhileMixing) {
  auto mixer = AudioMixerImpl::Create();
  // Never resized, so the addresses given to the mixer stay valid.
  std::vector<SilentSource> sources(8);
  std::atomic<bool> done{false};
  std::thread control([&] {
    // Each round removes all it added, which is why the count must end at zero.
    for (int round = 0; round < 200; ++round) {
      for (auto& s : sources) mixer->AddSource(&s);
      for (auto& s : sources) mixer->RemoveSource(&s);
    }
    done = true;
  });
  AudioFrame f;
  while (!done) mixer->Mix(2, &f);
  // Joined before counting, so that no add or remove is still running.
  control.join();
  EXPECT_EQ(mixer->NumberOfSources(), 0u);
}

}  // namespace
}  // namespace webrtc
