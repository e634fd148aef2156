/*
 * Tests codec matching, H.264 profile-level-id handling and parameter storage, mostly through
 * tables of cases. The profile cases parse a text, write it back and parse it again. The matching
 * and answer tables run pairs of descriptions through Matches and
 * GenerateH264ProfileLevelIdForAnswer. The last test follows rtx validation, feedback merging and
 * integer parameters on single codecs.
 */
#include "media/base/codec.h"

#include "gtest/gtest.h"

namespace cricket {
namespace {

// When ok is false the text must be rejected, and profile and level are mere fillers that are not
// looked at.
struct ProfileCase {
  const char* text;
  bool ok;
  H264Profile profile;
  int level;
};

class H264ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(H264ProfileTest, ParsesAndWritesBack) {
  const ProfileCase& c = GetParam();
  auto id = ParseH264ProfileLevelId(c.text);
  // An assertion and not an expectation, because the code below dereferences the optional.
  ASSERT_EQ(c.ok, id.has_value()) << c.text;
  if (!c.ok) return;
  EXPECT_EQ(c.profile, id->profile) << c.text;
  EXPECT_EQ(c.level, id->level) << c.text;
  // The round trip compares parsed values and not text, since writing is canonical: "4d801f"
  // returns as "42e01f" with the same profile and level.
  auto again = ParseH264ProfileLevelId(H264ProfileLevelIdToString(*id));
  ASSERT_TRUE(again);
  EXPECT_EQ(id->profile, again->profile);
  EXPECT_EQ(id->level, again->level);
}

// The last two hex digits are the level: 0x1f is 31 and 0x34 is 52. The rejected texts cover an
// unlisted level, an unlisted profile, a wrong length and a non-hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264ProfileTest,
    ::testing::Values(ProfileCase{"42e01f", true, H264Profile::kConstrainedBaseline, 31},
                      ProfileCase{"42001f", true, H264Profile::kBaseline, 31},
                      ProfileCase{"4d001f", true, H264Profile::kMain, 31},
                      ProfileCase{"4d801f", true, H264Profile::kConstrainedBaseline, 31},
                      ProfileCase{"640c1f", true, H264Profile::kConstrainedHigh, 31},
                      ProfileCase{"640034", true, H264Profile::kHigh, 52},
                      ProfileCase{"42f00b", true, H264Profile::kConstrainedBaseline, 9},  // level 1b
                      ProfileCase{"640009", true, H264Profile::kHigh, 9},
                      ProfileCase{"42E01F", true, H264Profile::kConstrainedBaseline, 31},
                      ProfileCase{"42e0ff", false, H264Profile::kHigh, 0},   // no such level
                      ProfileCase{"6e001f", false, H264Profile::kHigh, 0},   // High 10 not supported
                      ProfileCase{"42e01", false, H264Profile::kHigh, 0},
                      ProfileCase{"42e01g", false, H264Profile::kHigh, 0},
                      ProfileCase{"", false, H264Profile::kHigh, 0}));

// An empty argument leaves the parameter out altogether, so the defaults for absent entries are
// exercised; an empty profile stored in the map would fail to parse instead.
VideoCodec H264(int id, const std::string& profile, const std::string& mode) {
  VideoCodec codec(id, kH264CodecName);
  if (!profile.empty()) codec.SetParam(kH264FmtpProfileLevelId, profile);
  if (!mode.empty()) codec.SetParam(kH264FmtpPacketizationMode, mode);
  return codec;
}

TEST(CodecMatchTest, Table) {
  struct {
    VideoCodec a;
    VideoCodec b;
    bool match;
  } cases[] = {
      {VideoCodec(96, "VP8"), VideoCodec(120, "vp8"), true},
      {VideoCodec(96, "VP8"), VideoCodec(96, "VP9"), false},
      {H264(102, "42e01f", "1"), H264(108, "42e00b", "1"), true},   // levels may differ
      {H264(102, "42e01f", "1"), H264(108, "42001f", "1"), false},  // Baseline is another profile
      {H264(102, "42e01f", "1"), H264(108, "42e01f", "0"), false},
      {H264(102, "42e01f", ""), H264(108, "42e01f", "0"), true},    // packetization-mode defaults to 0
      {H264(102, "", "1"), H264(108, "42000a", "1"), true},         // the RFC's default profile
      {H264(102, "640c1f", "1"), H264(108, "42e01f", "1"), false},
  };
  // Each pair is tried both ways round, as matching must not depend on which side is local.
  for (const auto& c : cases) {
    EXPECT_EQ(c.match, c.a.Matches(c.b)) << c.a.ToString() << " vs " << c.b.ToString();
    EXPECT_EQ(c.match, c.b.Matches(c.a));
  }
  // Static payload types match by number, dynamic ones by name, clock rate and channels.
  EXPECT_TRUE(AudioCodec(0, "PCMU", 8000, 0, 1).Matches(AudioCodec(0, "", 0, 0, 1)));
  // Numbers 0 and 8 are both static, so they differ even though name, clock rate and channels
  // agree.
  EXPECT_FALSE(AudioCodec(0, "PCMU", 8000, 0, 1).Matches(AudioCodec(8, "PCMU", 8000, 0, 1)));
  // Dynamic numbers may differ between the two sides; the name decides, ignoring case.
  EXPECT_TRUE(AudioCodec(111, "opus", 48000, 0, 2).Matches(AudioCodec(109, "OPUS", 48000, 0, 2)));
  EXPECT_FALSE(AudioCodec(111, "opus", 48000, 0, 2).Matches(AudioCodec(111, "opus", 48000, 0, 1)));
  EXPECT_FALSE(AudioCodec(111, "opus", 48000, 0, 2).Matches(AudioCodec(111, "opus", 16000, 0, 2)));
}

// In the last row the levels are 31 and 40, so 31 is kept. The offered "4d8028" is Constrained
// Baseline, whose canonical spelling starts with "42e0", giving "42e01f".
TEST(H264AnswerTest, LevelTheTwoSidesAgreeOn) {
  struct {
    const char* local;
    const char* offered;
    bool asymmetry_both;
    const char* answer;
  } cases[] = {
      {"42e01f", "42e00b", false, "42e00b"},  // the lower level
      {"42e00b", "42e01f", false, "42e00b"},
      {"42e01f", "42e00b", true, "42e01f"},   // with asymmetry we answer our own level
      {"42e00b", "42f00b", false, "42f00b"},  // 1b is below 1.1
      {"4d001f", "4d8028", false, "42e01f"},  // the offer's profile (Constrained Baseline), lower level
  };
  for (const auto& c : cases) {
    CodecParameterMap local{{kH264FmtpProfileLevelId, c.local}};
    CodecParameterMap offered{{kH264FmtpProfileLevelId, c.offered}};
    // The flag is set on both sides, because one side alone would still lead to the lower level.
    if (c.asymmetry_both) {
      local[kH264FmtpLevelAsymmetryAllowed] = "1";
      offered[kH264FmtpLevelAsymmetryAllowed] = "1";
    }
    CodecParameterMap answer;
    GenerateH264ProfileLevelIdForAnswer(local, offered, &answer);
    // operator[] adds an empty string if no id was written, so a missing answer shows up as a
    // failed comparison.
    EXPECT_EQ(c.answer, answer[kH264FmtpProfileLevelId]) << c.local << " / " << c.offered;
  }
  CodecParameterMap none;
  // The answer starts with an id on purpose, to show that it is erased when neither side names a
  // profile.
  CodecParameterMap answer{{kH264FmtpProfileLevelId, "42e01f"}};
  GenerateH264ProfileLevelIdForAnswer(none, none, &answer);
  EXPECT_EQ(0u, answer.count(kH264FmtpProfileLevelId));
}

TEST(CodecTest, RtxAndParameters) {
  VideoCodec rtx = VideoCodec::CreateRtxCodec(97, 96);
  EXPECT_EQ(VideoCodec::CODEC_RTX, rtx.GetCodecType());
  EXPECT_TRUE(rtx.ValidateCodecFormat());
  // Without apt the rtx codec no longer says what it retransmits, so it must stop being valid.
  rtx.RemoveParam(kCodecParamAssociatedPayloadType);
  EXPECT_FALSE(rtx.ValidateCodecFormat());
  // 200 is above 127, the highest RTP payload type.
  EXPECT_FALSE(VideoCodec(200, "VP8").ValidateCodecFormat());

  VideoCodec vp8(96, "VP8");
  vp8.AddFeedbackParam(FeedbackParam("nack"));
  vp8.AddFeedbackParam(FeedbackParam("nack", "pli"));
  vp8.AddFeedbackParam(FeedbackParam("NACK"));  // already there
  vp8.AddFeedbackParam(FeedbackParam("transport-cc"));
  // Four entries were added but "NACK" equals "nack", so three remain.
  EXPECT_EQ(3u, vp8.feedback_params.params().size());
  VideoCodec other(96, "VP8");
  other.AddFeedbackParam(FeedbackParam("nack", "pli"));
  // Only "nack pli" is common to both. Plain "nack" goes, because the parameter is part of an
  // entry's identity.
  vp8.IntersectFeedbackParams(other);
  ASSERT_EQ(1u, vp8.feedback_params.params().size());
  webrtc::RtpCodecParameters params = vp8.ToCodecParameters();
  // The "video" part depends on the kind that the VideoCodec override sets.
  EXPECT_EQ("video/VP8", params.mime_type());
  ASSERT_EQ(1u, params.rtcp_feedback.size());
  EXPECT_EQ(webrtc::RtcpFeedbackMessageType::PLI, params.rtcp_feedback[0].message_type);

  int value = 0;
  AudioCodec opus(111, "opus", 48000, 0, 2);
  // Text that is not a number makes the integer getter fail although the parameter exists.
  opus.SetParam("minptime", "x");
  EXPECT_FALSE(opus.GetParam("minptime", &value));
  // Replaces the earlier "x", so the next read succeeds.
  opus.SetParam("minptime", 10);
  EXPECT_TRUE(opus.GetParam("minptime", &value));
  EXPECT_EQ(10, value);
  EXPECT_EQ(2, opus.ToCodecParameters().num_channels);
}

}  // namespace
}  // namespace cricket
