/*
 * Checks that VideoFrame returns what its Builder was given, copes with a missing buffer, and
 * handles changed areas correctly at the edges. Frames are built on small I420 buffers whose
 * pixels are never read, as only sizes, times and buffer identity matter here.
 */
#include "api/video/video_frame.h"

#include <gtest/gtest.h>

#include "api/video/i420_buffer.h"

namespace webrtc {
namespace {

TEST(VideoFrameTest, BuilderCarriesEveryField) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(32, 16);
  // The time is set in milliseconds and read back in both units, which covers the factor of 1000
  // in each direction. Each value differs from its default, so a field dropped on the way shows.
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_timestamp_ms(1234)
                         .set_timestamp_rtp(90000)
                         .set_ntp_time_ms(5555)
                         .set_rotation(kVideoRotation_270)
                         .set_id(7)
                         .build();
  EXPECT_EQ(32, frame.width());
  EXPECT_EQ(16, frame.height());
  EXPECT_EQ(512u, frame.size());
  EXPECT_EQ(1234000, frame.timestamp_us());
  EXPECT_EQ(1234, frame.render_time_ms());
  EXPECT_EQ(90000u, frame.timestamp());
  EXPECT_EQ(5555, frame.ntp_time_ms());
  EXPECT_EQ(kVideoRotation_270, frame.rotation());
  EXPECT_EQ(7, frame.id());
  EXPECT_FALSE(frame.is_texture());
  // Copies share the buffer.
  VideoFrame copy = frame;
  EXPECT_EQ(frame.video_frame_buffer().get(), copy.video_frame_buffer().get());
}

TEST(VideoFrameTest, NoBufferMeansZeroSize) {
  // Even the buffer is left out, so the size and texture queries must cope with a null pointer.
  VideoFrame frame = VideoFrame::Builder().build();
  EXPECT_EQ(0, frame.width());
  EXPECT_EQ(0, frame.height());
  EXPECT_EQ(0u, frame.size());
  EXPECT_FALSE(frame.is_texture());
}

TEST(VideoFrameTest, UpdateRectDefaultsToWholeFrameAndIsClipped) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(100, 50);
  VideoFrame whole = VideoFrame::Builder().set_video_frame_buffer(buffer).build();
  EXPECT_FALSE(whole.has_update_rect());
  // With no rectangle set, the whole frame counts as changed.
  EXPECT_EQ((VideoFrame::UpdateRect{0, 0, 100, 50}), whole.update_rect());

  VideoFrame clipped = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_update_rect(VideoFrame::UpdateRect{90, 40, 30, 30})
                           .build();
  // 90 + 30 and 40 + 30 pass the edges at 100 and 50, leaving 10 × 10.
  EXPECT_EQ((VideoFrame::UpdateRect{90, 40, 10, 10}), clipped.update_rect());
}

TEST(VideoFrameTest, UpdateRectUnionAndIntersect) {
  // The rows cover overlapping, separate, empty and nested rectangles. A union is the bounding
  // box, so the separate pair yields 25 × 25 including the gap between them.
  struct Case {
    VideoFrame::UpdateRect a, b, unite, intersect;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 25, 25}, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {3, 4, 5, 6}, {3, 4, 5, 6}, {0, 0, 0, 0}},
      {{2, 2, 4, 4}, {0, 0, 10, 10}, {0, 0, 10, 10}, {2, 2, 4, 4}},
  };
  for (const Case& c : cases) {
    // Both operations change the rectangle in place, so each starts from a fresh copy of a.
    VideoFrame::UpdateRect u = c.a;
    u.Union(c.b);
    EXPECT_EQ(c.unite, u);
    VideoFrame::UpdateRect i = c.a;
    i.Intersect(c.b);
    EXPECT_EQ(c.intersect, i);
  }
}

}  // namespace
}  // namespace webrtc
