/*
 * Round-trips ids from VpsRbsp through ParseVps, then tries one-byte and empty input.
 */
#include "common_video/h265/h265_vps_parser.h"

#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(H265VpsParser, ReadsTheId) {
  for (uint32_t id : {0u, 5u, 15u}) {
    const h265_test::Bytes rbsp = h265_test::VpsRbsp(id);
    EXPECT_EQ(H265VpsParser::ParseVps(rbsp.data(), rbsp.size()), id);
  }
  // The top four bits are 0101, so one byte suffices for id 5.
  const uint8_t half_byte[] = {0x50};
  EXPECT_EQ(H265VpsParser::ParseVps(half_byte, 1), 5u);
  EXPECT_EQ(H265VpsParser::ParseVps(nullptr, 0), std::nullopt);
}

}  // namespace
}  // namespace webrtc
