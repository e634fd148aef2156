#include "modules/audio_processing/residual_echo_detector_v2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/metrics.h"

namespace webrtc {
namespace residual_echo_detector_v2_unittest {
namespace {

constexpr int kRate = 48000;
constexpr size_t kFrame = kRate / 100;

class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  float Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(static_cast<int32_t>(state_ >> 32)) / 2147483648.0f;
  }

 private:
  uint64_t state_;
};

// Far-end talk: noise whose loudness changes every frame, so frame powers carry a pattern to correlate.
std::vector<float> Talk(size_t frames, uint64_t seed) {
  Noise noise(seed);
  std::vector<float> x(frames * kFrame);
  for (size_t f = 0; f < frames; ++f) {
    const float gain = 3000.0f * (0.2f + std::fabs(noise.Next()));
    for (size_t i = 0; i < kFrame; ++i) x[f * kFrame + i] = gain * noise.Next();
  }
  return x;
}

// Render `render` frame by frame; the capture of each frame is what `capture` holds at the same place.
void Play(EchoDetector* detector, const std::vector<float>& render, const std::vector<float>& capture) {
  for (size_t pos = 0; pos + kFrame <= render.size(); pos += kFrame) {
    detector->AnalyzeRenderAudio(rtc::ArrayView<const float>(render.data() + pos, kFrame));
    detector->AnalyzeCaptureAudio(rtc::ArrayView<const float>(capture.data() + pos, kFrame));
  }
}

template <typename Detector>
rtc::scoped_refptr<Detector> Make() {
  rtc::scoped_refptr<Detector> d(new rtc::RefCountedObject<Detector>());
  d->Initialize(kRate, 1, kRate, 1);
  return d;
}

// The capture carries the render, 55 ms later (5 frames and a 5 ms part of one) at a quarter of its power:
// the likelihood follows the reliability up. The delay lines find the part frame; one line alone cannot.
// Independent noise stays low.
TEST(ResidualEchoDetectorV2Test, DelayedAttenuatedRenderInTheCaptureIsEcho) {
  const size_t frames = 3000;
  const std::vector<float> render = Talk(frames, 1);
  const size_t delay = 55 * kRate / 1000;
  std::vector<float> echo(render.size(), 0.0f);
  for (size_t i = delay; i < render.size(); ++i) echo[i] = 0.5f * render[i - delay];
  const std::vector<float> other = Talk(frames, 2);

  auto v2 = Make<ResidualEchoDetectorV2>();
  Play(v2.get(), render, echo);
  const EchoDetector::Metrics with_echo = v2->GetMetrics();
  EXPECT_GT(v2->reliability(), 0.94f);
  EXPECT_GT(*with_echo.echo_likelihood, 0.9 * v2->reliability());
  EXPECT_GE(*with_echo.echo_likelihood_recent_max, *with_echo.echo_likelihood);

  auto one_line = Make<ResidualEchoDetector>();
  Play(one_line.get(), render, echo);
  EXPECT_LT(*one_line->GetMetrics().echo_likelihood, *with_echo.echo_likelihood - 0.1);

  auto unrelated = Make<ResidualEchoDetectorV2>();
  Play(unrelated.get(), render, other);
  EXPECT_LT(*unrelated->GetMetrics().echo_likelihood, 0.3);
}

TEST(ResidualEchoDetectorV2Test, FirstCaptureFlushesAndEmptyQueuesChangeNothing) {
  metrics::Reset();
  auto d = Make<ResidualEchoDetectorV2>();
  EXPECT_EQ(*d->GetMetrics().echo_likelihood, 0.0);
  EXPECT_EQ(*d->GetMetrics().echo_likelihood_recent_max, 0.0);
  const std::vector<float> talk = Talk(20, 3);
  // Render queued before any capture is dropped by the first capture, which does nothing else.
  for (size_t f = 0; f < 10; ++f) d->AnalyzeRenderAudio(rtc::ArrayView<const float>(talk.data() + f * kFrame, kFrame));
  d->AnalyzeCaptureAudio(rtc::ArrayView<const float>(talk.data(), kFrame));
  EXPECT_EQ(metrics::NumSamples("WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood"), 0);
  // Without render, capture frames move nothing the metrics show.
  for (size_t f = 0; f < 5; ++f) d->AnalyzeCaptureAudio(rtc::ArrayView<const float>(talk.data() + f * kFrame, kFrame));
  EXPECT_EQ(metrics::NumSamples("WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood"), 0);
  EXPECT_EQ(d->reliability(), 0.0f);
  // With render each capture frame is one analysis.
  Play(d.get(), talk, talk);
  EXPECT_EQ(metrics::NumSamples("WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood"), 20);
  EXPECT_GT(d->reliability(), 0.0f);
  d->Initialize(kRate, 1, kRate, 1);
  EXPECT_EQ(d->reliability(), 0.0f);
  EXPECT_EQ(*d->GetMetrics().echo_likelihood, 0.0);
  // Not the first capture call any more: this one is analysed.
  Play(d.get(), std::vector<float>(talk.begin(), talk.begin() + kFrame), talk);
  EXPECT_EQ(metrics::NumSamples("WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood"), 21);
}

TEST(ResidualEchoDetectorV2Test, SubBlockLengthFollowsTheRenderFrame) {
  struct Case {
    size_t samples;
    size_t sub_block;
  };
  const Case cases[] = {{480, 48}, {441, 44}, {160, 16}, {0, 48}};
  for (const Case& c : cases) {
    auto d = Make<ResidualEchoDetectorV2>();
    std::vector<float> frame(c.samples, 100.0f);
    d->AnalyzeRenderAudio(frame);
    EXPECT_EQ(d->render_sub_block_length(), c.sub_block) << c.samples;
  }
}

// Render frames with no capture to take them: the queues keep at most 30 frames, so a capture that starts
// late still lines up with recent render.
TEST(ResidualEchoDetectorV2Test, RenderWithoutCaptureDoesNotPileUp) {
  const std::vector<float> render = Talk(400, 4);
  auto d = Make<ResidualEchoDetectorV2>();
  d->AnalyzeCaptureAudio(rtc::ArrayView<const float>(render.data(), kFrame));  // the flushing first call
  for (size_t f = 0; f < 100; ++f) d->AnalyzeRenderAudio(rtc::ArrayView<const float>(render.data() + f * kFrame, kFrame));
  metrics::Reset();
  for (size_t f = 0; f < 40; ++f) d->AnalyzeCaptureAudio(rtc::ArrayView<const float>(render.data(), kFrame));
  EXPECT_EQ(metrics::NumSamples("WebRTC.Audio.ResidualEchoDetectorV2.EchoLikelihood"), 30);
}

}  // namespace
}  // namespace residual_echo_detector_v2_unittest
}  // namespace webrtc
