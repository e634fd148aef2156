/*
 * Checks the howling detector with synthetic signals whose report times can be worked out by hand.
 * Feed plays segments block by block on a fake clock and returns the block numbers at which Detect
 * answered true; ScopedThresholds supplies the configuration text that the detector's constructor
 * reads. The remaining tests cover the parsing of that text, the frame sizes, the FFT against its
 * defining sum, and what Enable forgets.
 */
#include "modules/audio_processing/tmx_howling_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"

namespace webrtc {
namespace tmx_howling_detector_unittest {
namespace {

// At this rate the FFT has 256 points and bins 62.5 Hz apart, so 1000 Hz falls exactly on bin 16.
constexpr int kRate = 16000;
constexpr size_t kBlock = kRate / 100;

// Deterministic noise in [-1, 1].
class Noise {
 public:
  float Next() {
    // The unsigned product wraps modulo 2^64 by design. The upper half is used because the low
    // bits of such a generator repeat after short periods.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(static_cast<int32_t>(state_ >> 32)) / 2147483648.0f;
  }

 private:
  uint64_t state_ = 99;
};

// A run of blocks, one sample generator for each (sample index from the run's start).
struct Segment {
  int blocks;
  std::function<float(size_t)> sample;
};

Segment Silence(int blocks) {
  return {blocks, [](size_t) { return 0.0f; }};
}
Segment Tone(int blocks, double hz, double amplitude) {
  return {blocks, [=](size_t i) { return static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / kRate)); }};
}

// The blocks (counted from 0 over all segments) after which the detector reported, on a fake clock of 10 ms
// a block.
std::vector<int> Feed(TMXHowlingDetector* detector, const std::vector<Segment>& segments) {
  // Block b is heard at 1000 + 10 * b ms. Each call sets the clock to 1000 ms again, so time does
  // not run on between two Feed calls.
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(1000);
  std::vector<int> reports;
  int block = 0;
  for (const Segment& s : segments) {
    // Restarts with each segment but runs on across its blocks, which keeps a tone free of phase
    // jumps at block borders.
    size_t i = 0;
    for (int b = 0; b < s.blocks; ++b, ++block) {
      std::vector<float> x(kBlock);
      for (float& v : x) v = s.sample(i++);
      if (detector->Detect(x)) reports.push_back(block);
      clock.AdvanceTimeMs(10);
    }
  }
  return reports;
}

// Replaces the process-wide configuration getter while it lives. It must exist before the detector
// is built, since the text is read in the constructor.
class ScopedThresholds {
 public:
  explicit ScopedThresholds(const std::string& text) {
    // The text is captured by value, so the getter does not depend on the caller's string.
    setGlobalConfigValueGetter([text](const std::string& key) {
      return key == "howling_config_thresholds" ? text : std::string();
    });
  }
  ~ScopedThresholds() { setGlobalConfigValueGetter(nullptr); }
};

TEST(TMXHowlingDetectorTest, ThresholdsFromTheConfigurationText) {
  struct Case {
    const char* text;
    float ptpr, papr, pnpr;
    int window;
  };
  // One bad piece brings back all four defaults: "20|18|18x|4" must give 17.5 for the first value,
  // not 20.
  const Case cases[] = {
      {"20|18|18|4", 20, 18, 18, 4},
      {"17.5|15|15.6|6", 17.5f, 15, 15.6f, 6},
      {"-1.5|0|2e1|1", -1.5f, 0, 20, 1},
      {"", 17.5f, 15, 15.6f, 6},
      {"20|18|18", 17.5f, 15, 15.6f, 6},
      {"a|18|18|4", 17.5f, 15, 15.6f, 6},
      {"20||18|4", 17.5f, 15, 15.6f, 6},
      {"20|18|18|4|", 17.5f, 15, 15.6f, 6},
      {"20|18|18|0", 17.5f, 15, 15.6f, 6},
      {"20|18|18|4.0", 17.5f, 15, 15.6f, 6},
      {"20|18|18x|4", 17.5f, 15, 15.6f, 6},
      {"20|18|18|2147483647", 17.5f, 15, 15.6f, 6},  // a history that long per bin is refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedThresholds config(c.text);
    TMXHowlingDetector detector(kRate, 1);
    EXPECT_FLOAT_EQ(detector.thresholds().ptpr_db, c.ptpr);
    EXPECT_FLOAT_EQ(detector.thresholds().papr_db, c.papr);
    EXPECT_FLOAT_EQ(detector.thresholds().pnpr_db, c.pnpr);
    EXPECT_EQ(detector.thresholds().candidates_window, c.window);
  }
}

// For 16000 Hz: 15 ms is 240 samples, a third less is 160, and the next power of two is 256.
TEST(TMXHowlingDetectorTest, FrameSizesFollowTheRate) {
  struct Case {
    int rate;
    size_t frame, hop, fft;
  };
  const Case cases[] = {{8000, 120, 80, 128}, {16000, 240, 160, 256}, {32000, 480, 320, 512}, {48000, 720, 480, 1024}};
  for (const Case& c : cases) {
    TMXHowlingDetector detector(c.rate, 1);
    EXPECT_EQ(detector.frame_length(), c.frame) << c.rate;
    EXPECT_EQ(detector.hop(), c.hop) << c.rate;
    EXPECT_EQ(detector.fft_size(), c.fft) << c.rate;
  }
}

TEST(TMXHowlingDetectorTest, FftMatchesTheDefinitionBothWays) {
  constexpr int kN = 64;
  Noise noise;
  std::vector<double> re(kN), im(kN);
  for (int i = 0; i < kN; ++i) {
    re[i] = noise.Next();
    im[i] = noise.Next();
  }
  const std::vector<double> re0 = re, im0 = im;
  HowlingFft fft;
  ASSERT_TRUE(fft.Transform(&re, &im, kN));
  for (int k = 0; k < kN; ++k) {
    std::complex<double> sum = 0;
    // The defining sum, slow but independent of the tables and butterflies under test.
    for (int n = 0; n < kN; ++n) sum += std::complex<double>(re0[n], im0[n]) * std::polar(1.0, -2 * M_PI * k * n / kN);
    EXPECT_NEAR(re[k], sum.real(), 1e-9) << k;
    EXPECT_NEAR(im[k], sum.imag(), 1e-9) << k;
  }
  ASSERT_TRUE(fft.Transform(&re, &im, -kN));
  for (int i = 0; i < kN; ++i) EXPECT_NEAR(re[i], re0[i], 1e-12);
  // The arrays still hold 64 values: 48 would fit and fails only for not being a power of two,
  // while 128 is a valid size they are too short for.
  EXPECT_FALSE(fft.Transform(&re, &im, 48)) << "not a power of two";
  EXPECT_FALSE(fft.Transform(&re, &im, 128)) << "arrays too short";
}

// Which signals report howling, and when (the block after which Detect returned true).
TEST(TMXHowlingDetectorTest, SignalsThatHowlAndSignalsThatDoNot) {
  Noise noise;
  // A loud click every 10 ms, all of them negative: no quiet stretch, although no sample rises above the
  // quiet amplitude.
  Segment negative_clicks{250, [](size_t i) { return i % kBlock == 80 ? -0.9f : 0.0f; }};
  // Holds the generator by reference, so the pass with the detector on hears the noise that
  // follows what the pass with it off used up.
  Segment white{300, [&noise](size_t) { return 0.316f * noise.Next(); }};
  // Once this is loud enough for the level test, all 8 history frames carry it. A step of 1 dB per
  // frame still gives an entropy near 1.95, so 1.95 * 1.95 / 4 = 0.95 exceeds the limit of 0.75.
  Segment rising{60, [](size_t i) {
    const double db = -40.0 + static_cast<double>(i / kBlock);  // 1 dB louder every 10 ms
    return static_cast<float>(std::pow(10.0, db / 20.0) * std::sin(2 * M_PI * 1000.0 * i / kRate));
  }};
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::string thresholds;
    std::vector<int> reports;
  };
  // A full-scale tone peaks at about 35.5 dB and one of amplitude 0.1 at about 15.5 dB: under the
  // normal 17.5 but over the sensitive 8. With the default window five passes are needed, at
  // blocks 1 to 5. From the sixth steady frame the entropy test rejects the tone, so even 300
  // blocks give one report.
  const Case cases[] = {
      {"silence, also past the sensitive start", {Silence(400)}, "", {}},
      // Frames analysed from the second block on; the fifth analysed frame with the peak reports.
      {"full-scale 1 kHz from the start", {Tone(300, 1000, 1.0)}, "", {5}},
      {"full-scale 1 kHz after silence", {Silence(50), Tone(300, 1000, 1.0)}, "", {55}},
      {"-20 dBFS 1 kHz", {Tone(300, 1000, 0.1)}, "", {}},
      {"-20 dBFS 1 kHz after 250 silent blocks", {Silence(250), Tone(100, 1000, 0.1)}, "", {255}},
      {"-20 dBFS 1 kHz after loud negative clicks", {negative_clicks, Tone(100, 1000, 0.1)}, "", {}},
      {"a tone rising 1 dB a block", {rising}, "", {}},
      {"white noise at -10 dBFS", {white}, "", {}},
      {"window 1: every frame howls, one report a second", {Tone(300, 1000, 1.0)}, "17.5|15|15.6|1", {1, 101, 201}},
      {"window 4: reported at the third", {Tone(100, 1000, 1.0)}, "17.5|15|15.6|4", {3}},
      {"window 2: at the first analysed frame", {Tone(300, 1000, 1.0)}, "17.5|15|15.6|2", {1}},
      {"bin 3 is too low for the neighbour test", {Tone(300, 187.5, 1.0)}, "17.5|15|15.6|2", {}},
      {"bin 124 is too high for it", {Tone(300, 7750.0, 1.0)}, "17.5|15|15.6|2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedThresholds config(c.thresholds);
    TMXHowlingDetector detector(kRate, 1);
    // While off, Detect returns before it stores any samples, so this pass leaves nothing behind
    // for the next.
    EXPECT_TRUE(Feed(&detector, c.segments).empty()) << "off: nothing";
    detector.Enable(true);
    EXPECT_EQ(Feed(&detector, c.segments), c.reports);
  }
}

TEST(TMXHowlingDetectorTest, EnablingAgainForgetsTheToneAndTheLastReport) {
  TMXHowlingDetector detector(kRate, 1);
  detector.Enable(true);
  // Six blocks are the fewest that report: the first only fills the buffer, the other five each
  // complete a frame.
  EXPECT_EQ(Feed(&detector, {Tone(6, 1000, 1.0)}), std::vector<int>{5});
  const std::vector<float> hz = detector.last_howling_hz();
  ASSERT_FALSE(hz.empty());
  EXPECT_FLOAT_EQ(hz[0], 1000.0f);
  // The tone goes on; a fresh start reports it again although the second since the report is not over.
  detector.Enable(true);
  // Both reports fall at 1050 ms on their clocks, so a remembered report time would have
  // suppressed this one.
  EXPECT_EQ(Feed(&detector, {Tone(100, 1000, 1.0)}), std::vector<int>{5});
  // Full-scale samples in the 16-bit range go through the same way.
  detector.Enable(true);
  int reports = 0;
  rtc::ScopedFakeClock clock;
  for (int b = 0; b < 20; ++b) {
    std::vector<float> x(kBlock);
    // The amplitude lies beyond the 16-bit range on purpose, so the clamp is exercised too. The
    // index counts over all blocks to keep the phase continuous.
    for (size_t i = 0; i < kBlock; ++i) x[i] = 40000.0f * std::sin(2 * M_PI * 1000.0 * (b * kBlock + i) / kRate);
    reports += detector.AnalyzeCaptureAudio(x) ? 1 : 0;
    clock.AdvanceTimeMs(10);
  }
  EXPECT_EQ(reports, 1);
  detector.Enable(false);
  EXPECT_FALSE(detector.AnalyzeCaptureAudio(std::vector<float>(kBlock, 30000.0f)));
  EXPECT_FALSE(detector.Detect({}));
}

}  // namespace
}  // namespace tmx_howling_detector_unittest
}  // namespace webrtc
