/*
 * Drives the feedback object with subscription requests and checks what reaches a recording
 * encoder. One test covers how a mask, or its absence, becomes active flags. The other covers
 * which calls are suppressed when a request is foreign or repeated.
 */
#include "video/encoder_rtcp_feedback.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace encoder_rtcp_feedback_unittest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps every call in arrival order, so a test can check both the arguments and how many calls
// were made.
class RecordingEncoder : public EncoderLayerControl {
 public:
  void UpdateDynamicSimulcast(const std::vector<bool>& actives) override { updates.push_back(actives); }
  void SetEncoderFps(int fps) override { fps_calls.push_back(fps); }
  std::vector<std::vector<bool>> updates;
  std::vector<int> fps_calls;
};

constexpr uint32_t kSsrcs[] = {11, 12, 13};

TEST(EncoderRtcpFeedbackTest, SubscribedLayersBecomeActiveFlags) {
  const struct {
    const char* name;
    uint32_t layers;
    bool nobody;
    std::vector<bool> actives;
  } kCases[] = {
      {"nobody subscribes: only layer 1", 0, true, {false, true, false}},
      {"no layer named: only layer 0", 0, false, {true, false, false}},
      {"layers 0 and 2", 0b101, false, {true, false, true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingEncoder encoder;
    // A new object per case is needed because the last mask is remembered, and an equal one would
    // produce no update.
    EncoderRtcpFeedback feedback({kSsrcs[0], kSsrcs[1], kSsrcs[2]}, &encoder, false);
    feedback.OnRtcpCSSRequest(kSsrcs[1], c.layers, c.nobody);
    EXPECT_THAT(encoder.updates, ElementsAre(c.actives));
    EXPECT_THAT(encoder.fps_calls, IsEmpty());
  }
}

TEST(EncoderRtcpFeedbackTest, RepeatsChangeNothingButTheFrameRateCap) {
  RecordingEncoder encoder;
  EncoderRtcpFeedback feedback({kSsrcs[0], kSsrcs[1], kSsrcs[2]}, &encoder, /*reduce_fps=*/true);
  feedback.OnRtcpCSSRequest(99, 0b11, false);  // not one of ours
  EXPECT_THAT(encoder.updates, IsEmpty());
  feedback.OnRtcpCSSRequest(kSsrcs[0], 0b11, false);
  feedback.OnRtcpCSSRequest(kSsrcs[0], 0b11, false);
  // A zero mask with nobody subscribing becomes mask 2, which differs from the previous 3 and so
  // causes a second update.
  feedback.OnRtcpCSSRequest(kSsrcs[0], 0, true);
  EXPECT_THAT(encoder.updates, ElementsAre(ElementsAre(true, true, false), ElementsAre(false, true, false)));
  // Three accepted requests give three caps, although the repeated one added no layer update.
  EXPECT_THAT(encoder.fps_calls, ElementsAre(-1, -1, EncoderRtcpFeedback::kUnsubscribedFps));
}

}  // namespace
}  // namespace encoder_rtcp_feedback_unittest
}  // namespace webrtc
