/*
 * Tests reuse, layout changes and limits of the buffer pool, telling buffers apart by the address
 * of their luma plane. The local references play the part of frames in use, so the order in which
 * they are taken and dropped decides what each CreateBuffer call can return.
 */
#include "common_video/include/i420_buffer_pool.h"

#include <algorithm>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(I420BufferPool, AReleasedBufferIsHandedOutAgain) {
  I420BufferPool pool;
  rtc::scoped_refptr<I420Buffer> first = pool.CreateBuffer(64, 48);
  ASSERT_TRUE(first);
  const uint8_t* pixels = first->DataY();
  rtc::scoped_refptr<I420Buffer> second = pool.CreateBuffer(64, 48);
  ASSERT_TRUE(second);
  EXPECT_NE(second->DataY(), pixels) << "a buffer in use is not shared";
  // Leaves the pool's own reference as the last one, which frees the buffer for the next request.
  first = nullptr;
  rtc::scoped_refptr<I420Buffer> third = pool.CreateBuffer(64, 48);
  EXPECT_EQ(third->DataY(), pixels);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(I420BufferPool, LayoutsAndLimits) {
  I420BufferPool pool(true, 2);
  rtc::scoped_refptr<I420Buffer> a = pool.CreateBuffer(65, 33, 128, 64, 64);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->StrideY(), 128);
  EXPECT_EQ(a->StrideU(), 64);
  // The odd height rounds up: (33 + 1) / 2.
  EXPECT_EQ(a->ChromaHeight(), 17);
  // Zero-initialised, padding included.
  EXPECT_TRUE(std::all_of(a->DataY(), a->DataY() + 128 * 33, [](uint8_t v) { return v == 0; }));
  rtc::scoped_refptr<I420Buffer> b = pool.CreateBuffer(65, 33, 128, 64, 64);
  ASSERT_TRUE(b);
  EXPECT_FALSE(pool.CreateBuffer(65, 33, 128, 64, 64)) << "both buffers are in use";
  // Another layout drops the old buffers from the pool; those in use live on.
  rtc::scoped_refptr<I420Buffer> other = pool.CreateBuffer(32, 32);
  ASSERT_TRUE(other);
  // Both 65x33 buffers left the list, so the limit of 2 no longer stands in the way.
  EXPECT_EQ(pool.size(), 1u);
  a->MutableDataY()[0] = 7;
  EXPECT_EQ(a->DataY()[0], 7);

  EXPECT_FALSE(pool.CreateBuffer(0, 10));
  EXPECT_FALSE(pool.CreateBuffer(64, 48, 32, 32, 32)) << "stride below the width";
  EXPECT_FALSE(pool.CreateBuffer(I420Buffer::kMaxDimension + 1, 2));
  pool.Release();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(other->width(), 32);
}

}  // namespace
}  // namespace webrtc
