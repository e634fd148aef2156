/*
 * Checks codec matching between SDP formats with a table of pairs and expected answers, then
 * contrasts it with operator==. The H.264 rows vary the level, the packetization mode and the
 * profile, and include one profile that cannot be parsed.
 */
#include "api/video_codecs/sdp_video_format.h"

#include <gtest/gtest.h>

#include "modules/video_coding/codecs/h264/include/h264.h"

namespace webrtc {
namespace {

TEST(SdpVideoFormatTest, SameCodecTable) {
  struct Case {
    SdpVideoFormat a, b;
    bool same;
  } cases[] = {
      {SdpVideoFormat("VP8"), SdpVideoFormat("vp8"), true},
      {SdpVideoFormat("VP8"), SdpVideoFormat("VP9"), false},
      {CreateH264Format("42e01f", "1"), CreateH264Format("42e01f", "1"), true},
      // Levels may differ.
      {CreateH264Format("42e01f", "1"), CreateH264Format("42e00b", "1"), true},
      {CreateH264Format("42e01f", "1"), CreateH264Format("42e01f", "0"), false},
      {CreateH264Format("42e01f", "1"), CreateH264Format("640c1f", "1"), false},
      // No packetization-mode means mode 0.
      {SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}}), CreateH264Format("42e01f", "0"), true},
      // An unparsable profile matches nothing.
      {SdpVideoFormat("H264", {{"profile-level-id", "zz"}}), CreateH264Format("42e01f", "0"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, c.a.IsSameCodec(c.b)) << c.a.ToString() << " vs " << c.b.ToString();
    // Asks the same pair the other way round, since the answer must not depend on which format is
    // asked.
    EXPECT_EQ(c.same, c.b.IsSameCodec(c.a)) << c.b.ToString() << " vs " << c.a.ToString();
  }
  EXPECT_EQ(CreateH264Format("42e01f", "1"), CreateH264Format("42e01f", "1"));
  // Equality is stricter than IsSameCodec: these names differ only in case, so they compare
  // unequal although the table's first row matches them.
  EXPECT_NE(SdpVideoFormat("VP8"), SdpVideoFormat("vp8"));
}

}  // namespace
}  // namespace webrtc
