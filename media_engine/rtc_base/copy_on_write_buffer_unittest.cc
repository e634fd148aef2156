/*
 * Checks that buffers sharing one storage behave as independent values. The tests compare storage
 * through SharesStorageWith and raw cdata pointers, and contents through Str or operator==, so
 * both an unwanted copy and a leaked write show up. They start from a buffer and a copy, slice or
 * move of it, change one side, then look at both. The last test repeats this with copies held by
 * several threads.
 */
#include "rtc_base/copy_on_write_buffer.h"

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace copy_on_write_buffer_unittest {
namespace {

const uint8_t kData[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};

// Passes the size explicitly, so zero bytes inside the buffer are kept instead of ending the
// string.
std::string Str(const CopyOnWriteBuffer& b) { return std::string(b.cdata<char>(), b.size()); }

TEST(CopyOnWriteBufferTest, CopiesShareUntilWritten) {
  CopyOnWriteBuffer a(kData, 8, 16);
  CopyOnWriteBuffer b(a);
  const uint8_t* shared = a.cdata();
  EXPECT_TRUE(a.SharesStorageWith(b));
  EXPECT_EQ(shared, b.cdata());
  EXPECT_EQ(a, b);

  b.MutableData()[0] = 0xaa;  // b detaches; a keeps the original bytes
  EXPECT_FALSE(a.SharesStorageWith(b));
  EXPECT_EQ(shared, a.cdata());
  EXPECT_EQ(0x0, a[0]);
  EXPECT_EQ(0xaa, b[0]);
  EXPECT_EQ(0, std::memcmp(a.cdata() + 1, b.cdata() + 1, 7));
  // The 16 comes from the constructor's third argument. A detach sized to the 8 bytes in use would
  // fail here.
  EXPECT_EQ(16u, b.capacity());  // capacity survives the detach
}

TEST(CopyOnWriteBufferTest, ConstReadsNeverCopy) {
  CopyOnWriteBuffer a(kData, 4);
  const CopyOnWriteBuffer b(a);
  EXPECT_EQ(a.cdata(), b.data());
  EXPECT_EQ(0x3, b[3]);
  EXPECT_TRUE(a.SharesStorageWith(b));
  // A read-only view of a non-const copy reads in place, too.
  ArrayView<const uint8_t> view(a);
  EXPECT_EQ(b.cdata(), view.data());
  EXPECT_TRUE(a.SharesStorageWith(b));
  // A writable view needs private storage.
  ArrayView<uint8_t> writable(a);
  EXPECT_FALSE(a.SharesStorageWith(b));
  EXPECT_EQ(a.cdata(), writable.data());
}

// Capacity 32 holds the 4 + 4 bytes after the append, so no step has a reason to reallocate and
// the storage pointer must stay the same throughout.
TEST(CopyOnWriteBufferTest, UniqueOwnerWritesInPlace) {
  CopyOnWriteBuffer a(kData, 4, 32);
  const uint8_t* storage = a.cdata();
  a.MutableData()[1] = 9;
  a.AppendData(kData, 4);
  a.SetSize(6);
  EXPECT_EQ(storage, a.cdata());
  EXPECT_EQ(6u, a.size());
  EXPECT_EQ(9, a[1]);
}

// Every writing operation on a shared copy must leave the other copy as it was.
TEST(CopyOnWriteBufferTest, EveryWriteDetaches) {
  // One row per writing operation: a label for failure traces, the operation, and the text the
  // written copy must hold afterwards.
  struct Case {
    const char* name;
    void (*op)(CopyOnWriteBuffer*);
    std::string want;
  } cases[] = {
      {"SetData", [](CopyOnWriteBuffer* b) { b->SetData("xy", 2); }, "xy"},
      {"AppendData", [](CopyOnWriteBuffer* b) { b->AppendData("!", 1); }, "abcd!"},
      {"SetSizeShrink", [](CopyOnWriteBuffer* b) { b->SetSize(2); }, "ab"},
      {"Clear", [](CopyOnWriteBuffer* b) { b->Clear(); }, ""},
      {"EnsureCapacity", [](CopyOnWriteBuffer* b) { b->EnsureCapacity(100); }, "abcd"},
      {"MutableData", [](CopyOnWriteBuffer* b) { b->MutableData<char>()[3] = 'z'; }, "abcz"},
      {"NonConstData", [](CopyOnWriteBuffer* b) { b->data<char>()[0] = 'q'; }, "qbcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each row, because the operation before it has already split its own pair.
    CopyOnWriteBuffer original(std::string("abcd"));
    CopyOnWriteBuffer copy = original;
    c.op(&copy);
    EXPECT_EQ("abcd", Str(original));
    EXPECT_EQ(c.want, Str(copy));
  }
}

TEST(CopyOnWriteBufferTest, SetDataFromSharedCopyShares) {
  CopyOnWriteBuffer a(std::string("hello"));
  CopyOnWriteBuffer b;
  b.SetData(a);
  EXPECT_TRUE(a.SharesStorageWith(b));
  CopyOnWriteBuffer c;
  c.AppendData(a);  // append copies bytes
  EXPECT_FALSE(a.SharesStorageWith(c));
  EXPECT_EQ(a, c);
}

TEST(CopyOnWriteBufferTest, AppendOwnBytesWhileSharedAndUnique) {
  CopyOnWriteBuffer a(std::string("ab"));
  CopyOnWriteBuffer keep = a;
  // The source pointer aims into the storage that the append detaches from, so those bytes must
  // stay readable until they are copied. With keep still sharing, "ab" grows to "abab" in new
  // storage.
  a.AppendData(a.cdata(), a.size());  // source is the shared storage
  EXPECT_EQ("abab", Str(a));
  EXPECT_EQ("ab", Str(keep));
  // Drops the other reference to the old storage, leaving a to be tested as the owner of its own
  // bytes.
  keep = CopyOnWriteBuffer();
  // Growth from 4 to 8 bytes may replace the very storage the source points into. Releasing the
  // old block before copying would read freed memory.
  a.AppendData(a.cdata(), a.size());  // now unique; the append must grow safely
  EXPECT_EQ("abababab", Str(a));
}

TEST(CopyOnWriteBufferTest, SliceSharesAndDetaches) {
  CopyOnWriteBuffer whole(std::string("0123456789"));
  CopyOnWriteBuffer mid = whole.Slice(3, 4);
  EXPECT_EQ("3456", Str(mid));
  EXPECT_TRUE(mid.SharesStorageWith(whole));
  EXPECT_EQ(whole.cdata() + 3, mid.cdata());

  mid.MutableData<char>()[0] = 'X';
  EXPECT_EQ("X456", Str(mid));
  EXPECT_EQ("0123456789", Str(whole));

  // Only two bytes follow offset 8 in a ten-byte buffer, so the requested length of 10 is cut to
  // 2. An offset at or past the end gives an empty slice.
  CopyOnWriteBuffer tail = whole.Slice(8, 10);  // clipped
  EXPECT_EQ("89", Str(tail));
  EXPECT_TRUE(whole.Slice(10, 1).empty());
  EXPECT_TRUE(whole.Slice(99, 1).empty());
  // Offsets add up across nested slices: 2 + 1 = 3, so the two bytes are "34".
  CopyOnWriteBuffer sub = whole.Slice(2, 6).Slice(1, 2);
  EXPECT_EQ("34", Str(sub));

  // A sliced view appends after its own end, not after the shared buffer's.
  CopyOnWriteBuffer head = whole.Slice(0, 2);
  whole = CopyOnWriteBuffer();
  head.AppendData("!", 1);
  EXPECT_EQ("01!", Str(head));
}

// The moved-from buffer is read on purpose: it must be empty with a null pointer, and still accept
// an append.
TEST(CopyOnWriteBufferTest, MovedFromIsEmptyAndReusable) {
  CopyOnWriteBuffer a(kData, 5);
  CopyOnWriteBuffer b(std::move(a));
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(nullptr, a.cdata());
  EXPECT_EQ(5u, b.size());
  a.AppendData(kData, 3);
  EXPECT_EQ(3u, a.size());
  swap(a, b);
  EXPECT_EQ(5u, a.size());
  EXPECT_EQ(3u, b.size());
}

TEST(CopyOnWriteBufferTest, EqualityComparesBytes) {
  EXPECT_EQ(CopyOnWriteBuffer(std::string("abc")), CopyOnWriteBuffer(std::string("abc")));
  EXPECT_NE(CopyOnWriteBuffer(std::string("abc")), CopyOnWriteBuffer(std::string("abd")));
  EXPECT_NE(CopyOnWriteBuffer(std::string("abc")), CopyOnWriteBuffer(std::string("ab")));
  // Two empty buffers are equal even though one has a capacity of 10, so capacity takes no part in
  // equality.
  EXPECT_EQ(CopyOnWriteBuffer(), CopyOnWriteBuffer(0, 10));
}

TEST(CopyOnWriteBufferTest, EmptyBufferOperations) {
  CopyOnWriteBuffer b;
  EXPECT_EQ(nullptr, b.MutableData());
  EXPECT_EQ(0u, b.capacity());
  b.Clear();
  b.SetSize(0);
  b.EnsureCapacity(8);
  EXPECT_EQ(8u, b.capacity());
  b.SetSize(3);
  EXPECT_EQ(3u, b.size());
}

// Copies handed to other threads detach there while this thread keeps reading the original (TSan).
TEST(CopyOnWriteBufferTest, CopiesOnOtherThreadsDetachSafely) {
  const CopyOnWriteBuffer original(std::string(1000, 'a'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The init-capture gives each thread its own buffer object over the common storage, and
    // mutable lets the lambda treat that object as non-const.
    threads.emplace_back([copy = original, t]() mutable {
      for (int i = 0; i < 100; ++i) {
        // Another copy on every pass keeps the storage shared, so each write has to detach anew
        // rather than only the first one.
        CopyOnWriteBuffer mine = copy;
        mine.MutableData<char>()[i] = static_cast<char>('b' + t);
        // Thread t writes 'b' + t, from 'b' to 'e', which can't be confused with the 'a' of the
        // original.
        ASSERT_EQ('b' + t, mine[i]);
      }
    });
  }
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ('a', original[i % 1000]);
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(std::string(1000, 'a'), Str(original));
}

}  // namespace
}  // namespace copy_on_write_buffer_unittest
}  // namespace rtc
