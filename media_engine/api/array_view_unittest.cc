/*
 * Checks how ArrayView is built from arrays, containers and null, and that it aliases its storage
 * instead of copying it. Further tests cover fixed-size layout, clipping in subview, identity
 * comparison and reverse iteration.
 */
#include "api/array_view.h"

#include <array>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/buffer.h"

namespace rtc {
namespace {

// The by-value view parameter makes each caller's argument go through an implicit ArrayView
// conversion, which is what the first test relies on.
size_t Sum(ArrayView<const int> v) {
  size_t s = 0;
  for (int x : v)
    s += x;
  return s;
}

TEST(ArrayViewTest, FromContainersAndArrays) {
  int arr[] = {1, 2, 3};
  std::vector<int> vec = {4, 5};
  std::array<int, 2> stdarr = {{6, 7}};
  const std::vector<int> cvec = {8};
  EXPECT_EQ(6u, Sum(arr));
  EXPECT_EQ(9u, Sum(vec));
  EXPECT_EQ(13u, Sum(stdarr));
  EXPECT_EQ(8u, Sum(cvec));
  EXPECT_EQ(0u, Sum(nullptr));
  Buffer buf(3);
  ArrayView<uint8_t> bv(buf);
  EXPECT_EQ(3u, bv.size());
  EXPECT_EQ(buf.data(), bv.data());
  std::string s = "abc";
  ArrayView<const char> sv(s);
  EXPECT_EQ('b', sv[1]);
}

TEST(ArrayViewTest, WritesGoThroughToStorage) {
  std::vector<int> vec = {1, 2, 3};
  ArrayView<int> v(vec);
  v[1] = 20;
  EXPECT_EQ(20, vec[1]);
}

TEST(ArrayViewTest, FixedSizeStoresOnlyThePointer) {
  int arr[4] = {1, 2, 3, 4};
  ArrayView<int, 4> fixed(arr);
  // The size lives in the type, so a fixed view of four ints takes no more room than its pointer.
  static_assert(sizeof(fixed) == sizeof(int*), "");
  static_assert(ArrayView<int, 4>::size() == 4, "");
  ArrayView<int> var = fixed;  // fixed converts to variable
  EXPECT_EQ(4u, var.size());
  ArrayView<int, 0> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(nullptr, none.data());
}

TEST(ArrayViewTest, EmptyViewsHaveNullData) {
  std::vector<int> empty;
  ArrayView<int> v(empty);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(nullptr, v.data());
  EXPECT_EQ(v.begin(), v.end());
}

TEST(ArrayViewTest, SubviewClipsToBounds) {
  int arr[] = {0, 1, 2, 3, 4};
  ArrayView<int> v(arr);
  struct Case {
    size_t offset, size, want_size;
    int want_first;
  } cases[] = {{0, 5, 5, 0}, {1, 2, 2, 1}, {3, 10, 2, 3}, {4, 1, 1, 4}, {5, 1, 0, -1}, {99, 1, 0, -1}};
  for (const Case& c : cases) {
    ArrayView<int> sub = v.subview(c.offset, c.size);
    EXPECT_EQ(c.want_size, sub.size()) << c.offset << "," << c.size;
    // Indexing an empty view would fail the bounds check in operator[].
    if (c.want_size > 0) {
      EXPECT_EQ(c.want_first, sub[0]);
    }
  }
  EXPECT_EQ(3u, v.subview(2).size());
}

TEST(ArrayViewTest, EqualityIsIdentity) {
  int a[] = {1, 2};
  int b[] = {1, 2};
  EXPECT_EQ(ArrayView<int>(a), MakeArrayView(a, 2));
  EXPECT_NE(ArrayView<int>(a), ArrayView<int>(b));
  // Same pointer, but sizes 2 and 1, so the views differ.
  EXPECT_NE(ArrayView<int>(a), MakeArrayView(a, 1));
}

TEST(ArrayViewTest, ReverseIteration) {
  int a[] = {1, 2, 3};
  ArrayView<int> v(a);
  std::vector<int> rev(v.rbegin(), v.rend());
  EXPECT_EQ((std::vector<int>{3, 2, 1}), rev);
}

}  // namespace
}  // namespace rtc
