/*
 * Drives the external audio source from its two ends: pushes queue 10 ms frames and
 * GetAudioFrameWithInfo takes them out, as a mixer would. Frames land in a write queue and are
 * played from a read queue, and the tests watch both sizes to see when frames move, are shed or
 * are cleared. A source plays only after enough frames have gathered, so a test that expects
 * kNormal first pushes at least four. Some outcomes show only in the log, and the tests read those
 * through a log sink that lives as long as the test scope.
 */
#include "sdk/ohos/ohos_external_audio_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/logging.h"

namespace ohoswebrtc {
namespace ohos_external_audio_source_unittest {
namespace {

using Info = webrtc::AudioMixer::Source::AudioFrameInfo;

// Collects log lines from construction to destruction. Logging can happen on another thread than
// the one that counts, hence the mutex around the list.
class Lines : public rtc::LogSink {
 public:
  Lines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~Lines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Counts lines that contain the text, so two hits in one line still add one.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// 10 ms of 48 kHz mono whose samples all carry `value`.
int Push(OHOSExternalAudioSourceImpl& source, int16_t value, int rate = 48000, uint16_t timestamp = 0) {
  // A hundredth of a second: 480 samples at 48000, 441 at 44100, 160 at 16000.
  std::vector<int16_t> samples(static_cast<size_t>(rate / 100), value);
  return source.PushAudio(samples.data(), samples.size(), 1, rate, timestamp);
}

TEST(OHOSExternalAudioSourceTest, PlaysOnlyOnceFourFramesArePrefilled) {
  OHOSExternalAudioSourceImpl source;
  EXPECT_EQ(0, source.PreferredSampleRate());
  webrtc::AudioFrame out;
  // Value and timestamp are the same number, so the reads below can tell which frame came out.
  for (int16_t v = 1; v <= 3; ++v) ASSERT_EQ(0, Push(source, v, 48000, v));
  EXPECT_EQ(48000, source.PreferredSampleRate());
  EXPECT_EQ(Info::kError, source.GetAudioFrameWithInfo(48000, &out)) << "three frames are not enough";
  EXPECT_EQ(0u, out.samples_per_channel_) << "the frame is left untouched";
  ASSERT_EQ(0, Push(source, 4, 48000, 4));
  ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
  EXPECT_EQ(1u, out.timestamp_) << "the oldest first";
  EXPECT_EQ(1, out.data()[0]);
  EXPECT_EQ(480u, out.samples_per_channel_);
  // Once playing, it plays down to the last frame, then buffers again.
  for (uint32_t want = 2; want <= 4; ++want) {
    ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
    EXPECT_EQ(want, out.timestamp_);
  }
  EXPECT_EQ(Info::kError, source.GetAudioFrameWithInfo(48000, &out));
  ASSERT_EQ(0, Push(source, 5));
  EXPECT_EQ(Info::kError, source.GetAudioFrameWithInfo(48000, &out)) << "prefilling again";
}

TEST(OHOSExternalAudioSourceTest, BacklogIsShedToThePrefill) {
  Lines lines;
  OHOSExternalAudioSourceImpl source;
  // No read happens in between, so the backlog passes its limit on the last push and is cut once,
  // leaving the frames stamped 497 to 500.
  for (int i = 0; i < 501; ++i) ASSERT_EQ(0, Push(source, static_cast<int16_t>(i), 48000, static_cast<uint16_t>(i)));
  EXPECT_EQ(1, lines.Count("scale write"));
  EXPECT_EQ(4u, source.WriteQueueSizeForTesting());
  for (int i = 0; i < 99; ++i) ASSERT_EQ(0, Push(source, 0));
  // 4 kept plus 99 new ones; this is below the limit, so nothing more is shed.
  EXPECT_EQ(103u, source.WriteQueueSizeForTesting());
  webrtc::AudioFrame out;
  ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
  EXPECT_EQ(497u, out.timestamp_) << "the newest four of the first 501 are the oldest kept";
  // The read took over the whole write queue of 103 and played one frame from it.
  EXPECT_EQ(102u, source.ReadQueueSizeForTesting());
}

TEST(OHOSExternalAudioSourceTest, ARateChangeRestartsAndBadInputIsRefused) {
  OHOSExternalAudioSourceImpl source;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(0, Push(source, 1));
  webrtc::AudioFrame out;
  ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
  // Five 48 kHz frames are still waiting here. The new rate discards them, and only the 44.1 kHz
  // frame remains.
  ASSERT_EQ(0, Push(source, 2, 44100));
  EXPECT_EQ(0u, source.ReadQueueSizeForTesting());
  EXPECT_EQ(1u, source.WriteQueueSizeForTesting());
  EXPECT_EQ(44100, source.PreferredSampleRate());
  EXPECT_EQ(Info::kError, source.GetAudioFrameWithInfo(48000, &out)) << "buffering again";

  // One sample more than an AudioFrame can hold; the other cases use it just as a valid pointer.
  std::vector<int16_t> big(webrtc::AudioFrame::kMaxDataSizeSamples + 1);
  struct Case {
    const char* name;
    const int16_t* data;
    size_t samples;
    size_t channels;
    int rate;
  } cases[] = {
      {"22050 Hz", big.data(), 220, 1, 22050}, {"0 Hz", big.data(), 0, 1, 0},
      {"no data", nullptr, 480, 1, 48000},   {"no samples", big.data(), 0, 1, 48000},
      {"no channels", big.data(), 480, 0, 48000}, {"more than a frame", big.data(), big.size(), 1, 48000},
  };
  // Several cases carry 48000 while the source is at 44100, so a push that switched the rate
  // before checking its input would show up in the checks below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, source.PushAudio(c.data, c.samples, c.channels, c.rate, 0));
    // The sum is checked because a failed read may already have moved the one frame to the read
    // queue.
    EXPECT_EQ(1u, source.WriteQueueSizeForTesting() + source.ReadQueueSizeForTesting())
        << "nothing queued, nothing reset";
    EXPECT_EQ(44100, source.PreferredSampleRate());
  }
  // Each rate differs from the one before it, so every push here is a rate change as well.
  for (int rate : {48000, 44100, 16000, 32000, 8000}) EXPECT_EQ(0, Push(source, 0, rate)) << rate;
}

TEST(OHOSExternalAudioSourceTest, ReadsAtAnotherRateAreResampledKeepingTheTone) {
  OHOSExternalAudioSourceImpl source;
  // 1 kHz at 48 kHz, 20 frames; read at 16 kHz the tone keeps its 20 zero crossings per 10 ms.
  constexpr double kPi = 3.14159265358979;
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> samples(480);
    // The phase runs on across frames through f * 480 + i; restarting it per frame would depend on
    // whole periods fitting in a frame.
    for (int i = 0; i < 480; ++i) samples[i] = static_cast<int16_t>(10000 * std::sin(2 * kPi * 1000 * (f * 480 + i) / 48000.0));
    ASSERT_EQ(0, source.PushAudio(samples.data(), 480, 1, 48000, 0));
  }
  webrtc::AudioFrame out;
  int crossings = 0;
  int16_t last = 0;
  for (int f = 0; f < 20; ++f) {
    ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(16000, &out)) << f;
    ASSERT_EQ(160u, out.samples_per_channel_);
    ASSERT_EQ(1u, out.num_channels_);
    ASSERT_EQ(16000, out.sample_rate_hz_);
    if (f < 2) continue;  // the resampler's start
    for (size_t i = 0; i < 160; ++i) {
      const int16_t v = out.data()[i];
      // Zero counts as positive, so a sample of exactly zero cannot add a second crossing.
      if ((last < 0 && v >= 0) || (last >= 0 && v < 0)) ++crossings;
      last = v;
    }
  }
  // 18 counted frames of 20 crossings make 360; the margin covers the two ends of the stretch.
  EXPECT_NEAR(18 * 20, crossings, 2);
}

TEST(OHOSExternalAudioSourceTest, MissedReadsAreReportedPastAThousandReads) {
  struct Case {
    int misses;
    bool logged;
  } cases[] = {{3, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misses);
    Lines lines;
    OHOSExternalAudioSourceImpl source;
    webrtc::AudioFrame out;
    // The first push sets the rate, which restarts the counters; the misses come after it.
    Push(source, 0);
    // One frame is queued, short of the prefill, so each of these reads fails and counts as a
    // miss.
    for (int i = 0; i < c.misses; ++i) EXPECT_EQ(Info::kError, source.GetAudioFrameWithInfo(48000, &out));
    // Pushed and read in step: no starvation after the prefill.
    for (int i = 0; i < 3; ++i) Push(source, 0);
    // Failed reads count too: with 3 misses the loop does 997 more to reach 1000.
    int reads = c.misses;
    while (reads < 1000) {
      // Pushing before reading keeps four frames queued after each round, so no read finds the
      // queue empty.
      Push(source, 0);
      ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
      ++reads;
    }
    EXPECT_EQ(0, lines.Count("miss ")) << "not before the 1001st read";
    Push(source, 0);
    ASSERT_EQ(Info::kNormal, source.GetAudioFrameWithInfo(48000, &out));
    // The text must match the log line exactly, including the missing space after the 3.
    EXPECT_EQ(c.logged ? 1 : 0, lines.Count("miss 3in frames 1001"));
    // The counters restart: the next thousand reads report nothing.
    for (int i = 0; i < 1000; ++i) {
      Push(source, 0);
      source.GetAudioFrameWithInfo(48000, &out);
    }
    // The sink still holds the earlier line, so an unchanged count means no new report.
    EXPECT_EQ(c.logged ? 1 : 0, lines.Count("miss "));
  }
}

TEST(OHOSExternalAudioSourceTest, PushResetAndReadOnThreeThreads) {
  OHOSExternalAudioSourceImpl source;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Every 500th push switches to 16000 and the next one switches back, so rate restarts also
    // race with the reads and resets.
    for (int i = 0; i < 2000; ++i) Push(source, 1, i % 500 == 499 ? 16000 : 48000);
    done = true;
  });
  std::thread resetter([&] {
    while (!done) source.Reset();
  });
  webrtc::AudioFrame out;
  int normal = 0;
  while (!done)
    if (source.GetAudioFrameWithInfo(16000, &out) == Info::kNormal) ++normal;
  // Both threads use the source and the flag by reference, so they must end before the sizes are
  // read and the locals go away.
  producer.join();
  resetter.join();
  // The interleaving is random, so only an upper bound can be checked: 500 frames for each queue.
  EXPECT_LE(source.WriteQueueSizeForTesting() + source.ReadQueueSizeForTesting(), 2 * 500u);
}

}  // namespace
}  // namespace ohos_external_audio_source_unittest
}  // namespace ohoswebrtc
