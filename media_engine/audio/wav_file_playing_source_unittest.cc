#include "audio/wav_file_playing_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rtc_base/dump_test_util.h"
#include "test/audio/tone_analysis.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace wav_file_playing_source_unittest {
namespace {

// Makes `file` in `dir` with sox (`args` between the output and the effects, as sox takes them).
bool Sox(const dump_test::ScratchDir& dir, const std::string& file, const std::string& format,
         const std::string& synth) {
  const std::string cmd = "sox -n " + format + " '" + dir.File(file) + "' synth " + synth + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct Played {
  std::vector<int16_t> samples;  // the normal frames, interleaved stereo
  int normal_frames = 0;
  int muted_frames = 0;
  std::vector<int> calls;
};

// Pulls `pulls` frames at `rate`.
Played Play(WavFilePlayingSource* source, int rate, int pulls, const std::vector<int>* calls) {
  Played out;
  AudioFrame frame;
  for (int i = 0; i < pulls; ++i) {
    const AudioMixer::Source::AudioFrameInfo info = source->GetAudioFrameWithInfo(rate, &frame);
    EXPECT_EQ(frame.num_channels(), 2u);
    EXPECT_EQ(frame.samples_per_channel(), static_cast<size_t>(rate / 100));
    if (info == AudioMixer::Source::AudioFrameInfo::kNormal) {
      EXPECT_EQ(out.muted_frames, 0) << "a normal frame after the end";
      ++out.normal_frames;
      out.samples.insert(out.samples.end(), frame.data(), frame.data() + frame.samples());
    } else {
      EXPECT_TRUE(frame.muted());
      ++out.muted_frames;
    }
  }
  if (calls) out.calls = *calls;
  return out;
}

// sox-made files: the playable ones come out as 48 kHz stereo frames, whole 10 ms only, and end with one
// callback of 0; the ones the source cannot play call back at once with a non-zero code.
TEST(WavFilePlayingSourceTest, SoxFilesPlayAtTheAskedRateOrAreRefused) {
  if (!dump_test::HaveBinary("sox")) SKIP_WITHOUT_PEER("sox is not installed");
  dump_test::ScratchDir dir;
  struct Case {
    const char* name;
    const char* format;
    const char* synth;
    bool playable;
    int frames;          // whole 10 ms blocks of the file
    double tone_hz;      // 0: no tone to find
    double right_hz;     // the right channel's tone (0: as the left)
  };
  const Case cases[] = {
      {"16 kHz mono 1.005 s", "-r 16000 -c 1 -b 16", "1.005 sine 1000", true, 100, 1000, 0},
      {"44.1 kHz stereo", "-r 44100 -c 2 -b 16", "0.5 sine 700 sine 1500", true, 50, 700, 1500},
      {"48 kHz noise", "-r 48000 -c 1 -b 16", "0.3 whitenoise", true, 30, 0, 0},
      {"8 kHz four channels", "-r 8000 -c 4 -b 16", "0.2 sine 400", true, 20, 400, 0},
      {"24-bit", "-r 48000 -c 1 -b 24", "0.2 sine 1000", false, 0, 0, 0},
      {"32-bit float", "-r 48000 -c 1 -e floating-point -b 32", "0.2 sine 1000", false, 0, 0, 0},
      {"three channels", "-r 48000 -c 3 -b 16", "0.2 sine 1000", false, 0, 0, 0},
      {"8-bit", "-r 8000 -c 1 -b 8", "0.2 sine 400", false, 0, 0, 0},
      {"22.05 kHz: no whole 10 ms", "-r 22050 -c 1 -b 16", "0.2 sine 400", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sox(dir, "f.wav", c.format, c.synth));
    WavFilePlayingSource source;
    std::vector<int> calls;
    source.startPlay(dir.File("f.wav"), [&calls](int code) { calls.push_back(code); });
    if (!c.playable) {
      EXPECT_EQ(calls, std::vector<int>{WavFilePlayingSource::kWavPlayFailed});
      EXPECT_FALSE(source.IsPlaying());
      const Played p = Play(&source, 48000, 5, &calls);
      EXPECT_EQ(p.normal_frames, 0);
      EXPECT_EQ(p.calls.size(), 1u) << "nothing more after the refusal";
      continue;
    }
    EXPECT_TRUE(calls.empty());
    const Played p = Play(&source, 48000, c.frames + 10, &calls);
    EXPECT_EQ(p.normal_frames, c.frames);
    EXPECT_EQ(p.calls, std::vector<int>{0}) << "the end, once";
    EXPECT_TRUE(source.IsPlaying()) << "ended, silent until stopped";
    if (c.tone_hz > 0) {
      std::vector<int16_t> tail(p.samples.begin() + p.samples.size() / 4, p.samples.end());
      EXPECT_NEAR(brisvel_test::Analyse(tail, 2, 0, 48000).peak_hz, c.tone_hz, 30);
      EXPECT_NEAR(brisvel_test::Analyse(tail, 2, 1, 48000).peak_hz, c.right_hz > 0 ? c.right_hz : c.tone_hz, 30);
    }
    source.stopPlay();
    EXPECT_FALSE(source.IsPlaying());
  }
}

TEST(WavFilePlayingSourceTest, EndsOncePerFileAndTheCallbackMayStopThePlaying) {
  if (!dump_test::HaveBinary("sox")) SKIP_WITHOUT_PEER("sox is not installed");
  dump_test::ScratchDir dir;
  ASSERT_TRUE(Sox(dir, "a.wav", "-r 16000 -c 1 -b 16", "0.1 sine 500"));
  ASSERT_TRUE(Sox(dir, "b.wav", "-r 32000 -c 2 -b 16", "0.05 sine 500"));
  WavFilePlayingSource source;
  std::vector<int> calls;
  source.startPlay(dir.File("a.wav"), [&](int code) { calls.push_back(code); });
  EXPECT_EQ(Play(&source, 16000, 15, nullptr).normal_frames, 10);
  EXPECT_EQ(calls, std::vector<int>{0});

  // A second file replaces the ended one and reports its own end; this callback stops the playing from
  // inside, as the audio device module's does.
  std::vector<int> second;
  source.startPlay(dir.File("b.wav"), [&](int code) {
    second.push_back(code);
    source.stopPlay();
  });
  EXPECT_EQ(Play(&source, 48000, 8, nullptr).normal_frames, 5);
  EXPECT_EQ(second, std::vector<int>{0});
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_EQ(calls.size(), 1u);

  // A failed start calls its own callback and keeps the one stored for the file before.
  source.startPlay(dir.File("a.wav"), [&](int code) { calls.push_back(code); });
  std::vector<int> failed;
  source.startPlay(dir.File("missing.wav"), [&](int code) { failed.push_back(code); });
  EXPECT_EQ(failed, std::vector<int>{WavFilePlayingSource::kWavPlayFailed});
  EXPECT_FALSE(source.IsPlaying());
  EXPECT_EQ(Play(&source, 48000, 3, nullptr).muted_frames, 3);
}

}  // namespace
}  // namespace wav_file_playing_source_unittest
}  // namespace webrtc
