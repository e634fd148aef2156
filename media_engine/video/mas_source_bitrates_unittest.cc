#include "video/mas_source_bitrates.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace mas_source_bitrates_unittest {

TEST(MasSourceBitrates, LooksUpOnlyLayersTheReportHad) {
  MasSourceBitrates table;
  table.Store(1, {{100000, 150000}, {300000}}, true);
  EXPECT_EQ(table.Get(1, 0, 1), 150000u);
  EXPECT_EQ(table.Get(1, 1, 0), 300000u);
  EXPECT_FALSE(table.Get(1, 1, 1));   // temporal layer beyond the row
  EXPECT_FALSE(table.Get(1, 3, 0));   // spatial layer beyond the table
  EXPECT_FALSE(table.Get(1, -1, 0));
  EXPECT_FALSE(table.Get(2, 0, 0));   // unknown ssrc
  table.Store(1, {{90000}}, true);    // a new report replaces the row
  EXPECT_EQ(table.Get(1, 0, 0), 90000u);
  EXPECT_FALSE(table.Get(1, 1, 0));
  table.Erase(1);
  EXPECT_FALSE(table.Get(1, 0, 0));
  EXPECT_EQ(table.size(), 0u);
}

TEST(MasSourceBitrates, UnregisteredRowsAreCapped) {
  MasSourceBitrates table;
  table.Store(7, {{500000}}, true);
  const uint32_t first_unknown = 1000;
  for (uint32_t i = 0; i < MasSourceBitrates::kMaxUnregisteredRows + 5; ++i) {
    table.Store(first_unknown + i, {{1}}, false);
  }
  EXPECT_EQ(table.size(), MasSourceBitrates::kMaxUnregisteredRows + 1);
  EXPECT_EQ(table.Get(7, 0, 0), 500000u);                 // a registered stream's row stays
  EXPECT_FALSE(table.Get(first_unknown, 0, 0));           // the oldest unknown rows went
  EXPECT_FALSE(table.Get(first_unknown + 4, 0, 0));
  EXPECT_TRUE(table.Get(first_unknown + 5, 0, 0));
  // An unknown ssrc reported again counts as the newest.
  table.Store(first_unknown + 5, {{2}}, false);
  table.Store(5000, {{3}}, false);
  EXPECT_TRUE(table.Get(first_unknown + 5, 0, 0));
  EXPECT_FALSE(table.Get(first_unknown + 6, 0, 0));
  // Once its stream is registered, a row is no longer among those dropped.
  table.Store(first_unknown + 5, {{4}}, true);
  for (uint32_t i = 0; i < MasSourceBitrates::kMaxUnregisteredRows * 2; ++i) table.Store(9000 + i, {{1}}, false);
  EXPECT_EQ(table.Get(first_unknown + 5, 0, 0), 4u);
  EXPECT_EQ(table.size(), MasSourceBitrates::kMaxUnregisteredRows + 2);
}

}  // namespace mas_source_bitrates_unittest
}  // namespace webrtc
