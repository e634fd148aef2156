/*
 * Checks extended reports against a fixed byte string in both directions, then the skipping and
 * refusing of blocks, and finally the item limit.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_helper.h"

namespace webrtc {
namespace rtcp {
namespace extended_reports_unittest {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// The whole packet is 36 bytes or 9 words, so its length field reads 8. The bytes within each
// value differ, so a swapped byte or field would show.
TEST(ExtendedReportsTest, GoldenBytesBothWays) {
  ExtendedReports xr;
  xr.SetSenderSsrc(0x01020304);
  xr.SetRrtr(NtpTime(0x11121314, 0x15161718));
  ASSERT_TRUE(xr.AddDlrrItem({0x21222324, 0x31323334, 0x41424344}));
  const Bytes golden = {0x80, 0xCF, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04,  // header, sender
                        0x04, 0x00, 0x00, 0x02, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // RRTR
                        0x05, 0x00, 0x00, 0x03, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34,  // DLRR
                        0x41, 0x42, 0x43, 0x44};
  const rtc::Buffer built = xr.Build();
  EXPECT_THAT(Bytes(built.data(), built.data() + built.size()), ElementsAreArray(golden));

  ExtendedReports parsed;
  ASSERT_TRUE(ParseSinglePacket(golden, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x01020304u);
  ASSERT_TRUE(parsed.rrtr());
  EXPECT_EQ(*parsed.rrtr(), NtpTime(0x11121314, 0x15161718));
  EXPECT_THAT(parsed.dlrr(), ElementsAre(ReceiveTimeInfo{0x21222324, 0x31323334, 0x41424344}));
}

// In the first case the unknown block moves the position from 4 to 16, where the reference time
// ends exactly at the payload size of 28. In the second, a block at 4 claims 20 bytes of body in a
// 12-byte payload.
TEST(ExtendedReportsTest, UnknownBlocksAreSkippedAndBrokenOnesRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    bool rrtr;
  };
  const Case cases[] = {
      // A VoIP metrics block (7) of two words before the RRTR.
      {"unknown block first", {0x80, 0xCF, 0x00, 0x07, 0, 0, 0, 1, 0x07, 0, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8,
                               0x04, 0, 0x00, 0x02, 0, 0, 0, 9, 0, 0, 0, 10}, true, true},
      {"block past the end", {0x80, 0xCF, 0x00, 0x03, 0, 0, 0, 1, 0x04, 0, 0x00, 0x05, 0, 0, 0, 9}, false, false},
      {"no sender", {0x80, 0xCF, 0x00, 0x00}, false, false},
      {"sender only", {0x80, 0xCF, 0x00, 0x01, 0, 0, 0, 1}, true, false},
      // An RRTR of the wrong length carries no time.
      {"short rrtr", {0x80, 0xCF, 0x00, 0x03, 0, 0, 0, 1, 0x04, 0, 0x00, 0x01, 0, 0, 0, 9}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommonHeader header;
    // The common header is valid in all cases, so a refusal has to come from
    // ExtendedReports::Parse.
    ASSERT_TRUE(header.Parse(c.bytes.data(), c.bytes.size()));
    ExtendedReports xr;
    EXPECT_EQ(xr.Parse(header), c.ok);
    // The reference time is compared only for accepted packets, as a refused one makes no promise
    // about its contents.
    if (c.ok) EXPECT_EQ(xr.rrtr().has_value(), c.rrtr);
  }
}

// The refused item must leave no trace: the size stays at 12 + 12 * 50 = 612 bytes.
TEST(ExtendedReportsTest, ADlrrBlockHoldsAtMostFiftyItems) {
  ExtendedReports xr;
  for (uint32_t i = 0; i < ExtendedReports::kMaxDlrrItems; ++i) EXPECT_TRUE(xr.AddDlrrItem({i, i, i}));
  EXPECT_FALSE(xr.AddDlrrItem({99, 99, 99}));
  const rtc::Buffer built = xr.Build();
  EXPECT_EQ(built.size(), 4u + 4u + 4u + 12u * ExtendedReports::kMaxDlrrItems);
}

}  // namespace extended_reports_unittest
}  // namespace rtcp
}  // namespace webrtc
