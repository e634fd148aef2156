/*
 * Exercises I420Buffer through creation, copying, turning, cropping, scaling and pasting. The
 * copy, turn, crop and paste tests fill a source with PositionPattern, run the operation and read
 * single samples back through Y, so an expected 5 * 16 + 7 stands for the source sample at x 7, y
 * 5. Buffers passed through SetBlack give a known background, luma 0 and chroma near 128, against
 * which a refused or partial write shows.
 */
#include "api/video/i420_buffer.h"

#include <gtest/gtest.h>

#include "api/video/video_frame.h"

namespace webrtc {
namespace {

// Each luma sample encodes its position, so a copy, turn or crop shows where every sample went.
rtc::scoped_refptr<I420Buffer> PositionPattern(int width, int height) {
  // Luma values are unique up to 16 × 16: a wider row runs into the values of the next one, and
  // from row 16 on the cast to 8 bits wraps.
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(y * 16 + x);
  for (int y = 0; y < buffer->ChromaHeight(); ++y)
    for (int x = 0; x < buffer->ChromaWidth(); ++x) {
      // U counts up from 100 and V down from 200, so swapped chroma planes show: at 8 × 6, U spans
      // 100 to 119 and V 181 to 200.
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(100 + y * 8 + x);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(200 - y * 8 - x);
    }
  return buffer;
}

// Steps by stride, not width, so it also reads padded rows. There is no bounds check; x and y must
// lie inside the plane.
uint8_t Y(const I420BufferInterface& b, int x, int y) { return b.DataY()[y * b.StrideY() + x]; }

TEST(I420BufferTest, RejectsBadSizesAndStrides) {
  struct Case {
    int width, height, stride_y, stride_u, stride_v;
    bool ok;
  } cases[] = {
      {640, 360, 640, 320, 320, true},  {641, 361, 641, 321, 321, true},   {1, 1, 1, 1, 1, true},
      {0, 360, 640, 320, 320, false},   {640, 0, 640, 320, 320, false},    {-2, 4, 4, 2, 2, false},
      {640, 360, 639, 320, 320, false}, {641, 360, 641, 320, 321, false},  {641, 360, 641, 321, 320, false},
      {16385, 2, 16385, 8193, 8193, false}, {16384, 16384, 16384, 8192, 8192, false},
      {8192, 8192, 8192, 4096, 4096, true},
      {64, 64, 1 << 30, 32, 32, false},
  };
  // An odd width needs the rounded-up chroma stride: 641 takes 321, and 320 in either chroma plane
  // is refused. The refused 16384 × 16384 needs 402,653,184 bytes over its three planes, the
  // accepted 8192 × 8192 needs 100,663,296. A stride of 1 << 30 over 64 rows comes to 2^36 bytes,
  // more than 32 bits can hold.
  for (const Case& c : cases) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(c.width, c.height, c.stride_y, c.stride_u, c.stride_v);
    EXPECT_EQ(c.ok, buffer != nullptr) << c.width << "x" << c.height << " strides " << c.stride_y << "/"
                                       << c.stride_u << "/" << c.stride_v;
  }
}

TEST(I420BufferTest, OddSizeChromaPlanesRoundUp) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(5, 3);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(3, buffer->ChromaWidth());
  EXPECT_EQ(2, buffer->ChromaHeight());
  // The planes do not overlap: the last chroma row of U ends where V begins.
  EXPECT_EQ(buffer->DataU() + buffer->StrideU() * 2, buffer->DataV());
  // Without explicit strides the luma stride equals the width, so U starts right after 15 luma
  // bytes.
  EXPECT_EQ(buffer->DataY() + 5 * 3, buffer->DataU());
  EXPECT_EQ(buffer.get(), buffer->GetI420());
  // Same address: the conversion hands out another reference to this buffer, not a copy.
  EXPECT_EQ(buffer.get(), buffer->ToI420().get());
}

TEST(I420BufferTest, CopyIsDeep) {
  rtc::scoped_refptr<I420Buffer> source = PositionPattern(8, 6);
  rtc::scoped_refptr<I420Buffer> copy = I420Buffer::Copy(*source);
  ASSERT_TRUE(copy);
  // Changed after the copy was made; shared storage would make the next check read 0xEE instead of
  // 0.
  source->MutableDataY()[0] = 0xEE;
  EXPECT_EQ(0, Y(*copy, 0, 0));
  EXPECT_EQ(5 * 16 + 7, Y(*copy, 7, 5));
  EXPECT_EQ(100 + 2 * 8 + 3, copy->DataU()[2 * copy->StrideU() + 3]);
  // A null plane pointer yields a null buffer.
  EXPECT_FALSE(I420Buffer::Copy(8, 6, nullptr, 8, source->DataU(), 4, source->DataV(), 4));
}

TEST(I420BufferTest, RotateMovesCorners) {
  // 8 wide, 4 high: top-left sample is 0, top-right 7, bottom-left 48.
  rtc::scoped_refptr<I420Buffer> source = PositionPattern(8, 4);
  struct Case {
    VideoRotation rotation;
    int width, height;
    uint8_t top_left, top_right;
  } cases[] = {
      {kVideoRotation_0, 8, 4, 0, 7},
      {kVideoRotation_90, 4, 8, 48, 0},     // clockwise: the left column becomes the top row
      {kVideoRotation_180, 8, 4, 55, 48},
      {kVideoRotation_270, 4, 8, 7, 55},
  };
  // Two corners of the top row are enough to tell the four turns apart. At 180 degrees the old
  // bottom-right sample, 3 * 16 + 7 = 55, comes first and the old bottom-left, 48, ends the row.
  for (const Case& c : cases) {
    rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*source, c.rotation);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(c.width, rotated->width()) << c.rotation;
    EXPECT_EQ(c.height, rotated->height()) << c.rotation;
    EXPECT_EQ(c.top_left, Y(*rotated, 0, 0)) << c.rotation;
    EXPECT_EQ(c.top_right, Y(*rotated, c.width - 1, 0)) << c.rotation;
  }
}

TEST(I420BufferTest, CropWindowOutsideSourceIsRefused) {
  rtc::scoped_refptr<I420Buffer> source = PositionPattern(8, 8);
  rtc::scoped_refptr<I420Buffer> target = I420Buffer::Create(4, 4);
  I420Buffer::SetBlack(target.get());
  // Refused in turn: a window ending at 6 + 4 = 10 in a source 8 wide, a negative offset, and a
  // window of zero width.
  EXPECT_FALSE(target->CropAndScaleFrom(*source, 6, 0, 4, 4));
  EXPECT_FALSE(target->CropAndScaleFrom(*source, -2, 0, 4, 4));
  EXPECT_FALSE(target->CropAndScaleFrom(*source, 0, 0, 0, 4));
  // Still black, so the refusals left this sample alone.
  EXPECT_EQ(0, Y(*target, 0, 0));
  // A same-size crop copies the window.
  ASSERT_TRUE(target->CropAndScaleFrom(*source, 4, 2, 4, 4));
  // Target (0, 0) comes from source (4, 2), which is 36, and target (3, 3) from (7, 5), which is
  // 87.
  EXPECT_EQ(2 * 16 + 4, Y(*target, 0, 0));
  EXPECT_EQ(5 * 16 + 7, Y(*target, 3, 3));
}

TEST(I420BufferTest, ScaleKeepsFlatColour) {
  rtc::scoped_refptr<I420Buffer> source = I420Buffer::Create(64, 36);
  I420Buffer::SetBlack(source.get());
  rtc::scoped_refptr<I420Buffer> target = I420Buffer::Create(16, 9);
  // Both sides shrink by four. Averaging equal samples gives the same value, so the result must
  // stay flat; chroma is allowed a rounding step of 1.
  target->ScaleFrom(*source);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(0, Y(*target, x, y));
  EXPECT_NEAR(128, target->DataU()[0], 1);
}

TEST(I420BufferTest, PasteChecksBounds) {
  rtc::scoped_refptr<I420Buffer> canvas = I420Buffer::Create(8, 8);
  I420Buffer::SetBlack(canvas.get());
  rtc::scoped_refptr<I420Buffer> picture = PositionPattern(4, 4);
  EXPECT_FALSE(canvas->PasteFrom(*picture, 6, 0));
  // This one would fit, as 1 + 4 = 5, yet is refused: with chroma at half resolution, an odd luma
  // offset falls between two chroma samples.
  EXPECT_FALSE(canvas->PasteFrom(*picture, 1, 0));
  ASSERT_TRUE(canvas->PasteFrom(*picture, 4, 4));
  // (3, 3) lies just outside the pasted area and stays black; (7, 7) receives the picture's last
  // sample, 51.
  EXPECT_EQ(0, Y(*canvas, 3, 3));
  EXPECT_EQ(0, Y(*canvas, 4, 4));
  EXPECT_EQ(3 * 16 + 3, Y(*canvas, 7, 7));
}

}  // namespace
}  // namespace webrtc
