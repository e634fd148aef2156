/*
 * Checks who shares and who owns bytes in the encoded frame types. An EncodedImage copy shares its
 * buffer, while EncodedImageBuffer and RTPFragmentationHeader must keep their contents when
 * resized.
 */
#include "api/video/encoded_image.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/include/module_common_types.h"
#include "modules/video_coding/encoded_frame.h"

namespace webrtc {
namespace {

TEST(EncodedImage, CopiesShareTheBufferAndSizeStaysWithinIt) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  EncodedImage image;
  EXPECT_EQ(image.data(), nullptr);
  image.SetEncodedData(EncodedImageBuffer::Create(bytes, sizeof(bytes)));
  // Create copied the array, so the image does not depend on its lifetime.
  EXPECT_NE(image.data(), bytes);
  EXPECT_EQ(image.size(), 4u);
  EncodedImage copy = image;
  EXPECT_EQ(copy.data(), image.data());
  // Shrinking the copy changes only its own size; the shared buffer and the first image still show
  // 4 bytes.
  copy.set_size(2);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(image.size(), 4u);
  // The capacity is still 4 after set_size(2), so 5 is refused.
  EXPECT_DEATH(copy.set_size(5), "");
}

TEST(EncodedImageBuffer, ReallocKeepsLeadingBytesAndZeroFillsGrowth) {
  const uint8_t bytes[] = {9, 8, 7};
  auto buffer = EncodedImageBuffer::Create(bytes, 3);
  buffer->Realloc(6);
  EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + 6), (std::vector<uint8_t>{9, 8, 7, 0, 0, 0}));
  buffer->Realloc(2);
  EXPECT_EQ(buffer->size(), 2u);
  EXPECT_EQ(buffer->data()[1], 8);
}

TEST(RTPFragmentationHeader, ResizeKeepsEntriesAndMovesTransferThem) {
  RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(2);
  header.fragmentationOffset[0] = 4;
  header.fragmentationLength[0] = 10;
  header.fragmentationOffset[1] = 18;
  header.fragmentationLength[1] = 3;
  header.Resize(3);
  ASSERT_EQ(header.Size(), 3u);
  // Entry 1 survives the growth from 2 to 3, and the new entry starts at zero.
  EXPECT_EQ(header.Offset(1), 18u);
  EXPECT_EQ(header.Length(2), 0u);

  RTPFragmentationHeader copy;
  copy.CopyFrom(header);
  video_coding::EncodedFrame frame;
  frame.SetFragmentation(std::move(header));
  EXPECT_EQ(header.Size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  ASSERT_EQ(frame.fragmentation().Size(), 3u);
  EXPECT_EQ(frame.fragmentation().Length(0), 10u);
  // The copy was taken before the move and must not lose its entries.
  EXPECT_EQ(copy.Length(1), 3u);
}

}  // namespace
}  // namespace webrtc
