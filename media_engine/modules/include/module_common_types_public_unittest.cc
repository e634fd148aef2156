#include "modules/include/module_common_types_public.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(SequenceNumberOrderTest, SerialNumberComparison) {
  struct Case {
    uint16_t value;
    uint16_t prev;
    bool newer;
  } cases[] = {
      {1, 0, true},         {0, 1, false},         {0, 65535, true},     {65535, 0, false},
      {5, 5, false},        {0x8000, 0, true},     {0, 0x8000, false},   {0x7fff, 0, true},
      {0x8001, 0, false},   {100, 65500, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerSequenceNumber(c.value, c.prev), c.newer) << c.value << " vs " << c.prev;
  }
  // Exactly half the range apart: exactly one of the two is newer.
  EXPECT_NE(IsNewerTimestamp(0x80000000u, 0), IsNewerTimestamp(0, 0x80000000u));
  EXPECT_EQ(LatestSequenceNumber(65535, 2), 2);
  EXPECT_EQ(LatestTimestamp(10, 0xFFFFFFF0u), 10u);
}

TEST(SequenceNumberUnwrapperTest, FollowsForwardAndBackwardAcrossWraps) {
  SequenceNumberUnwrapper unwrapper;
  EXPECT_EQ(unwrapper.Unwrap(65534), 65534);
  EXPECT_EQ(unwrapper.Unwrap(65535), 65535);
  EXPECT_EQ(unwrapper.Unwrap(0), 65536);
  EXPECT_EQ(unwrapper.Unwrap(3), 65539);
  // A late packet from before the wrap.
  EXPECT_EQ(unwrapper.Unwrap(65533), 65533);
  EXPECT_EQ(unwrapper.UnwrapWithoutUpdate(4), 65540);
  // Going back below zero is allowed.
  SequenceNumberUnwrapper from_zero;
  EXPECT_EQ(from_zero.Unwrap(0), 0);
  EXPECT_EQ(from_zero.Unwrap(65535), -1);
}

}  // namespace
}  // namespace webrtc
