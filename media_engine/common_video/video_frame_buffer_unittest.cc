/*
 * Checks that a wrapped buffer points into the caller's pixels and that the release callback fires
 * once, with the last reference.
 */
#include "common_video/include/video_frame_buffer.h"

#include <vector>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(WrapI420Buffer, ReadsThePlanesInPlaceAndTellsWhenDone) {
  // Y takes 64 * 10 = 640 bytes, and U and V 32 * 5 = 160 each, so V starts at 800. The strides
  // exceed the 20 visible columns on purpose.
  std::vector<uint8_t> pixels(64 * 10 + 2 * 32 * 5, 0);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  int released = 0;
  rtc::scoped_refptr<I420BufferInterface> wrapped =
      WrapI420Buffer(20, 10, pixels.data(), 64, pixels.data() + 640, 32, pixels.data() + 640 + 160, 32,
                     [&released] { ++released; });
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->width(), 20);
  EXPECT_EQ(wrapped->ChromaWidth(), 10);
  EXPECT_EQ(wrapped->DataU(), pixels.data() + 640);
  EXPECT_EQ(wrapped->StrideV(), 32);
  rtc::scoped_refptr<I420BufferInterface> copy_of_ref = wrapped->ToI420();
  EXPECT_EQ(copy_of_ref.get(), wrapped.get());
  rtc::scoped_refptr<I420Buffer> deep_copy = I420Buffer::Copy(*wrapped);
  EXPECT_EQ(deep_copy->DataY()[64 * 0 + 5], pixels[5]);
  // Row 2, column 3 of V is byte 800 + 64 + 3 = 867, which the fill loop set to 867 % 256 = 99.
  EXPECT_EQ(deep_copy->DataV()[deep_copy->StrideV() * 2 + 3], pixels[640 + 160 + 32 * 2 + 3]);
  wrapped = nullptr;
  EXPECT_EQ(released, 0);
  copy_of_ref = nullptr;
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace webrtc
