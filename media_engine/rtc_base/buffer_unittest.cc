/*
 * Checks the contract of Buffer and BufferT, from construction and appending to moves and element
 * types. The tests build their own buffers, mostly from kData, whose bytes equal their indices, so
 * a copy from the wrong offset shows up as a wrong value. ExpectContents compares length and bytes
 * together, and capacity is asserted separately where a test depends on it.
 */
#include "rtc_base/buffer.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

const uint8_t kData[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};

// The size is asserted first so that memcmp cannot read past a shorter buffer. With n == 0 memcmp
// is skipped, because data() may be null then. A failed ASSERT leaves only this helper, not the
// calling test.
void ExpectContents(const Buffer& buf, const uint8_t* want, size_t n) {
  ASSERT_EQ(n, buf.size());
  EXPECT_EQ(0, n == 0 ? 0 : std::memcmp(buf.data(), want, n));
}

TEST(BufferTest, ConstructFromDataAndCapacity) {
  Buffer empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(0u, empty.capacity());
  EXPECT_EQ(nullptr, empty.data());

  Buffer b(kData, 7, 20);
  ExpectContents(b, kData, 7);
  EXPECT_EQ(20u, b.capacity());

  // char and uint8_t interchange.
  const char text[] = "hey";
  Buffer c(text, 3);
  EXPECT_EQ('e', c.data<char>()[1]);

  Buffer d(kData);
  ExpectContents(d, kData, sizeof(kData));
}

TEST(BufferTest, SetAndAppend) {
  Buffer b(kData, 4);
  b.AppendData(kData + 4, 4);
  ExpectContents(b, kData, 8);
  // The explicit type makes this a one-element append. Index 8 of kData also holds 8, so the
  // result still matches its first nine bytes.
  b.AppendData(uint8_t{8});
  ExpectContents(b, kData, 9);
  std::vector<uint8_t> tail(kData + 9, kData + 16);
  b.AppendData(tail);
  ExpectContents(b, kData, 16);
  b.SetData(kData + 2, 3);
  ExpectContents(b, kData + 2, 3);
  EXPECT_GE(b.capacity(), 16u);  // storage is kept
  b.SetData(kData);
  ExpectContents(b, kData, 16);
}

TEST(BufferTest, AppendOwnContentsSurvivesGrowth) {
  Buffer b(kData, 16, 16);
  b.AppendData(b.data(), b.size());  // has to grow while the source is its own storage
  ASSERT_EQ(32u, b.size());
  EXPECT_EQ(0, std::memcmp(b.data(), kData, 16));
  EXPECT_EQ(0, std::memcmp(b.data() + 16, kData, 16));
  // Bytes 4 to 11 move to 0 to 7, so source and destination share 4 to 7 and a plain forward
  // memcpy would not be allowed.
  b.SetData(b.data() + 4, 8);  // overlapping set
  ExpectContents(b, kData + 4, 8);
}

TEST(BufferTest, SetterCallbacks) {
  Buffer b(kData, 2);
  // The callback is offered ten bytes but reports two, so the size must become 2 + 2 = 4, not 12.
  size_t written = b.AppendData(10, [](ArrayView<uint8_t> view) {
    EXPECT_EQ(10u, view.size());
    view[0] = 0x2;
    view[1] = 0x3;
    return size_t{2};
  });
  EXPECT_EQ(2u, written);
  ExpectContents(b, kData, 4);
  written = b.SetData<char>(3, [](ArrayView<char> view) {
    std::memcpy(view.data(), "abc", 3);
    return size_t{3};
  });
  EXPECT_EQ(3u, written);
  EXPECT_EQ(std::string("abc"), std::string(b.data<char>(), b.size()));
}

TEST(BufferTest, SizeCapacityAndClear) {
  Buffer b(kData, 10);
  b.SetSize(4);
  ExpectContents(b, kData, 4);
  EXPECT_EQ(10u, b.capacity());
  b.SetSize(30);
  EXPECT_EQ(30u, b.size());
  // Only the first four bytes have a defined value after the shrink to 4 and the growth to 30.
  EXPECT_EQ(0, std::memcmp(b.data(), kData, 4));
  b.EnsureCapacity(100);
  EXPECT_EQ(100u, b.capacity());
  EXPECT_EQ(30u, b.size());
  b.EnsureCapacity(5);  // never shrinks
  EXPECT_EQ(100u, b.capacity());
  b.Clear();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(100u, b.capacity());
}

TEST(BufferTest, MoveAndSwap) {
  Buffer a(kData, 5);
  // Taken before the move, to show that the allocation itself is handed over rather than copied.
  const uint8_t* storage = a.data();
  Buffer b(std::move(a));
  EXPECT_EQ(storage, b.data());
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.capacity());
  a.AppendData(kData, 2);  // a moved-from buffer is usable again
  ExpectContents(a, kData, 2);
  swap(a, b);
  ExpectContents(a, kData, 5);
  ExpectContents(b, kData, 2);
  b = std::move(a);
  ExpectContents(b, kData, 5);
}

TEST(BufferTest, EqualityComparesContents) {
  // Capacity is not part of equality: 3 and 50 compare equal here.
  EXPECT_EQ(Buffer(kData, 3), Buffer(kData, 3, 50));
  EXPECT_NE(Buffer(kData, 3), Buffer(kData, 4));
  EXPECT_NE(Buffer(kData, 3), Buffer(kData + 1, 3));
  EXPECT_EQ(Buffer(), Buffer(0, 10));
}

TEST(BufferTest, OtherElementTypes) {
  BufferT<int32_t> ints;
  const int32_t values[] = {-1, 2, 70000};
  ints.SetData(values);
  // Sizes count elements, not bytes: three int32_t values give 3, not 12.
  ASSERT_EQ(3u, ints.size());
  EXPECT_EQ(70000, ints[2]);
  ZeroOnFreeBuffer<uint8_t> key(kData, 16);
  key.SetSize(4);
  EXPECT_EQ(4u, key.size());
}

}  // namespace
}  // namespace rtc
