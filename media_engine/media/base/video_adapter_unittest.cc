/*
 * Drives the adapter through tables of limits and input frames and checks which frames survive and
 * at what size. Each table row gets a fresh adapter, so neither limits nor frame pacing carry
 * over. Limits go in first, from the format request, the sink wants or the encoder request,
 * because the adapter applies what it holds when a frame arrives. Adapt() then offers one frame
 * and gathers the results in an Output.
 */
#include "media/base/video_adapter.h"

#include <gtest/gtest.h>

#include <limits>

namespace cricket {
namespace {

constexpr int64_t kNsPerSec = 1000000000;

struct Output {
  bool keep;
  int cropped_width, cropped_height, out_width, out_height;
};

// Starts from a zeroed Output, so the sizes are defined even if a dropped frame leaves them
// unwritten. Tests that look only at size can leave the timestamp at 0.
Output Adapt(VideoAdapter& adapter, int width, int height, int64_t timestamp_ns = 0) {
  Output o{};
  o.keep = adapter.AdaptFrameResolution(width, height, timestamp_ns, &o.cropped_width, &o.cropped_height,
                                        &o.out_width, &o.out_height);
  return o;
}

// Some rows worked through: a 4:3 format keeps the height of 720 and crops the width to 720 × 4 /
// 3 = 960, then scales to 640x480. With alignment 16 the step is 3/4, and 720 × 3/4 = 540 is no
// multiple of 16, so the height is cropped to 704, which gives 528 = 33 × 16. The target of 500000
// yields 960x540 (518400 pixels), the step nearest to it, as no hard cap forbids going slightly
// over.
TEST(VideoAdapterTest, ScalingTable) {
  struct Case {
    const char* name;
    int in_width, in_height;
    std::optional<VideoFormat> format;
    int max_pixels;
    std::optional<int> target_pixels;
    int alignment;
    bool keep;
    int cropped_width, cropped_height, out_width, out_height;
  } cases[] = {
      {"no request", 1280, 720, std::nullopt, std::numeric_limits<int>::max(), std::nullopt, 1, true, 1280, 720,
       1280, 720},
      {"format 640x360", 1280, 720, VideoFormat(640, 360, 0, 0), std::numeric_limits<int>::max(), std::nullopt, 1,
       true, 1280, 720, 640, 360},
      {"format 4:3 crops 16:9", 1280, 720, VideoFormat(640, 480, 0, 0), std::numeric_limits<int>::max(),
       std::nullopt, 1, true, 960, 720, 640, 480},
      {"portrait frame, landscape request", 720, 1280, VideoFormat(640, 360, 0, 0),
       std::numeric_limits<int>::max(), std::nullopt, 1, true, 720, 1280, 360, 640},
      {"sink cap 3/4", 1280, 720, std::nullopt, 1280 * 720 - 1, std::nullopt, 1, true, 1280, 720, 960, 540},
      {"sink cap quarter area", 1280, 720, std::nullopt, 640 * 360, std::nullopt, 1, true, 1280, 720, 640, 360},
      {"sink target between steps", 1280, 720, std::nullopt, std::numeric_limits<int>::max(), 500000, 1, true,
       1280, 720, 960, 540},
      {"format and sink: smaller wins", 1280, 720, VideoFormat(960, 540, 0, 0), 320 * 180, std::nullopt, 1, true,
       1280, 720, 320, 180},
      {"alignment 16", 1280, 720, std::nullopt, 960 * 540, std::nullopt, 16, true, 1280, 704, 960, 528},
      {"format 0x0 drops", 1280, 720, VideoFormat(0, 0, 0, 0), std::numeric_limits<int>::max(), std::nullopt, 1,
       false, 0, 0, 0, 0},
      {"sink cap 0 drops", 1280, 720, std::nullopt, 0, std::nullopt, 1, false, 0, 0, 0, 0},
      {"odd input", 641, 361, std::nullopt, std::numeric_limits<int>::max(), std::nullopt, 2, true, 640, 360, 640,
       360},
  };
  for (const Case& c : cases) {
    VideoAdapter adapter(c.alignment);
    adapter.OnOutputFormatRequest(c.format);
    rtc::VideoSinkWants wants;
    wants.max_pixel_count = c.max_pixels;
    wants.target_pixel_count = c.target_pixels;
    adapter.OnSinkWants(wants);
    Output o = Adapt(adapter, c.in_width, c.in_height);
    EXPECT_EQ(c.keep, o.keep) << c.name;
    // The sizes mean nothing for a dropped frame, and a wrong keep has already been reported
    // above.
    if (!c.keep || !o.keep) continue;
    EXPECT_EQ(c.cropped_width, o.cropped_width) << c.name;
    EXPECT_EQ(c.cropped_height, o.cropped_height) << c.name;
    EXPECT_EQ(c.out_width, o.out_width) << c.name;
    EXPECT_EQ(c.out_height, o.out_height) << c.name;
  }
}

TEST(VideoAdapterTest, AbsurdInputIsDropped) {
  VideoAdapter adapter;
  EXPECT_FALSE(Adapt(adapter, 0, 720).keep);
  EXPECT_FALSE(Adapt(adapter, -640, 480).keep);
  // Huge but positive sizes do not overflow the area arithmetic.
  adapter.OnOutputFormatRequest(VideoFormat(640, 360, 0, 0));
  Output o = Adapt(adapter, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
  // Dropping the frame is accepted too; only a kept frame has to fit the requested area.
  if (o.keep) {
    EXPECT_LE(static_cast<int64_t>(o.out_width) * o.out_height, 640 * 360);
    EXPECT_GT(o.out_width, 0);
  }
}

// Input at in_fps for two seconds through a max_fps cap: the frames let through per second.
TEST(VideoAdapterTest, FrameRateTable) {
  // An empty format_fps means no format request is made, and the int maximum as sink_fps means no
  // sink cap. With both set the lower one counts: format 20 and sink 10 give 10.
  struct Case {
    int in_fps;
    std::optional<int> format_fps;
    int sink_fps;
    int expected_per_second;
  } cases[] = {
      {30, std::nullopt, std::numeric_limits<int>::max(), 30},
      {30, 15, std::numeric_limits<int>::max(), 15},
      {30, 10, std::numeric_limits<int>::max(), 10},
      {30, std::nullopt, 15, 15},
      {30, 20, 10, 10},
      {60, 30, std::numeric_limits<int>::max(), 30},
      {15, 30, std::numeric_limits<int>::max(), 15},
      {30, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    VideoAdapter adapter;
    // The size equals the input frames, so this request limits only the rate.
    if (c.format_fps) adapter.OnOutputFormatRequest(VideoFormat(1280, 720, VideoFormat::FpsToInterval(*c.format_fps), 0));
    rtc::VideoSinkWants wants;
    wants.max_framerate_fps = c.sink_fps;
    adapter.OnSinkWants(wants);
    int kept_second_second = 0;
    // Only the second half is counted, which leaves the start of the pacing out of the result. The
    // jitter cycles through -1, 0 and +1 ms, too little to reorder frames even at 60 fps, where
    // they are about 16.7 ms apart.
    for (int i = 0; i < 2 * c.in_fps; ++i) {
      // A little jitter on the capture times.
      int64_t ts = i * kNsPerSec / c.in_fps + ((i % 3) - 1) * 1000000;
      bool keep = Adapt(adapter, 1280, 720, ts).keep;
      if (i >= c.in_fps && keep) ++kept_second_second;
    }
    // One frame of tolerance, since jitter can move a frame across the edge of the counted second.
    EXPECT_NEAR(c.expected_per_second, kept_second_second, 1)
        << c.in_fps << " fps in, format " << c.format_fps.value_or(-1) << " sink " << c.sink_fps;
  }
}

TEST(VideoAdapterTest, RequestedFormatOfTheOhosAdapter) {
  // fps 0 means the smallest interval the format can express: nothing is dropped for rate.
  VideoAdapter adapter;
  // An fps of 0 becomes an interval of 100000 ns, far shorter than the 33 ms between these frames.
  adapter.OnOutputFormatRequest(VideoFormat(640, 360, VideoFormat::FpsToInterval(0), 0));
  int kept = 0;
  for (int i = 0; i < 30; ++i) kept += Adapt(adapter, 1280, 720, i * kNsPerSec / 30).keep;
  EXPECT_EQ(30, kept);
  EXPECT_EQ(640, Adapt(adapter, 1280, 720, kNsPerSec).out_width);
}

TEST(VideoAdapterTest, EncoderRequestOverridesSinkCaps) {
  VideoAdapter adapter;
  adapter.OnResolutionFramerateRequest(std::nullopt, 640 * 360, 30);
  Output o = Adapt(adapter, 1280, 720);
  EXPECT_EQ(640, o.out_width);
  EXPECT_EQ(30, adapter.GetTargetFramerate());
  // A new request replaces the previous one, so passing the int maximum lifts both encoder caps
  // and the full width returns.
  adapter.OnResolutionFramerateRequest(std::nullopt, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
  EXPECT_EQ(1280, Adapt(adapter, 1280, 720, kNsPerSec).out_width);
}

}  // namespace
}  // namespace cricket
