/*
 * Exercises the trial string parser, its lookups, the entries forced by configuration, the log
 * output and the two audio switches. The trial table and the switches are process-wide and outlive
 * a test, so each test that reads the table applies its own string first, and the switch test puts
 * its values back. The fixture installs a known configuration and a log sink around every test.
 */
#include "system_wrappers/include/field_trial.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace webrtc {
namespace {

// Keeps the logged lines in arrival order, which the name order test relies on. The mutex covers
// both appending and searching, so a line logged from another thread cannot disturb a search.
class LineSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> Matching(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a configuration answering audio_send_transport_seq, with a fresh tuning snapshot.
void UseSendTransportSeq(bool on) {
  setGlobalConfigValueGetter([on](const std::string& key) -> std::string {
    if (key == "audio_send_transport_seq") return on ? "true" : "false";
    return std::string();
  });
  // Comes after the getter is installed, so that the next snapshot is taken from the new answers.
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

class FieldTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts with the forced audio entries off; otherwise they would appear in the table and in
    // the logged entries of every test.
    UseSendTransportSeq(false);
    rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_INFO);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so it must be unregistered before the fixture is
    // destroyed.
    rtc::LogMessage::RemoveLogToStream(&sink_);
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  LineSink sink_;
};

TEST_F(FieldTrialTest, ParsesPairsUntilTheFirstMalformedOne) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> expect;  // name -> FindFullName
  };
  // Several cases show that a bad pair also hides the good ones after it. In
  // "A/Enabled//Enabled/C/Enabled/" the second name is empty, so parsing stops there and C is
  // never stored. An empty expected value means that the name is not in the table.
  const Case cases[] = {
      {"WebRTC-Foo/Enabled/WebRTC-Bar/Disabled/", {{"WebRTC-Foo", "Enabled"}, {"WebRTC-Bar", "Disabled"}}},
      // A group with parameters is not exactly "Enabled".
      {"WebRTC-Foo/Enabled-100/", {{"WebRTC-Foo", "Disabled"}}},
      {"A/Enabled/B", {{"A", "Enabled"}, {"B", ""}}},
      {"A/Enabled/B/", {{"A", "Enabled"}, {"B", ""}}},
      {"A/Enabled//Enabled/C/Enabled/", {{"A", "Enabled"}, {"C", ""}}},
      {"A//B/Enabled/", {{"A", ""}, {"B", ""}}},
      {"/Enabled/", {{"", ""}}},
      {"A/Disabled/A/Enabled/", {{"A", "Enabled"}}},
      {"A/enabled/", {{"A", "Disabled"}}},
      {"", {{"A", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    field_trial::ApplyFieldTrialString(c.text);
    // The text is kept whole even when parsing stopped partway through it.
    EXPECT_EQ(field_trial::GetFieldTrialString(), c.text);
    for (const auto& e : c.expect) EXPECT_EQ(field_trial::FindFullName(e.first), e.second) << e.first;
  }
}

TEST_F(FieldTrialTest, EnabledAndDisabledChecksFollowTheGroup) {
  // Y has an unrecognised group and counts as disabled; Z is absent and is neither enabled nor
  // disabled.
  field_trial::ApplyFieldTrialString("X/Enabled/Y/Other/");
  EXPECT_TRUE(field_trial::IsEnabled("X"));
  EXPECT_FALSE(field_trial::IsDisabled("X"));
  EXPECT_FALSE(field_trial::IsEnabled("Y"));
  EXPECT_TRUE(field_trial::IsDisabled("Y"));
  EXPECT_FALSE(field_trial::IsEnabled("Z"));
  EXPECT_FALSE(field_trial::IsDisabled("Z"));
}

TEST_F(FieldTrialTest, ASecondStringForgetsTheFirst) {
  field_trial::ApplyFieldTrialString("First/Enabled/");
  field_trial::ApplyFieldTrialString("Second/Enabled/");
  EXPECT_EQ(field_trial::FindFullName("First"), "");
  EXPECT_EQ(field_trial::FindFullName("Second"), "Enabled");
}

TEST_F(FieldTrialTest, NullChangesNothing) {
  field_trial::ApplyFieldTrialString("Kept/Enabled/");
  field_trial::ApplyFieldTrialString(nullptr);
  EXPECT_EQ(field_trial::FindFullName("Kept"), "Enabled");
  EXPECT_EQ(field_trial::GetFieldTrialString(), "Kept/Enabled/");
  EXPECT_EQ(sink_.Matching("[Debug SDP]Setting field trial string:Null").size(), 1u);
}

TEST_F(FieldTrialTest, SendTransportSeqForcesTheAudioBweTrials) {
  UseSendTransportSeq(true);
  // The string asks for the opposite of both forced values, so a pass shows that the configuration
  // wins.
  field_trial::ApplyFieldTrialString("WebRTC-Audio-ABWENoTWCC/Enabled/WebRTC-Audio-SendSideBwe/Disabled/");
  EXPECT_EQ(field_trial::FindFullName("WebRTC-Audio-ABWENoTWCC"), "Disabled");
  EXPECT_EQ(field_trial::FindFullName("WebRTC-Audio-SendSideBwe"), "Enabled");

  // Changing the configuration alone leaves the table as it was; the next string rebuilds it, and
  // the forced entries are gone.
  UseSendTransportSeq(false);
  field_trial::ApplyFieldTrialString("WebRTC-Audio-ABWENoTWCC/Enabled/");
  EXPECT_EQ(field_trial::FindFullName("WebRTC-Audio-ABWENoTWCC"), "Enabled");
  EXPECT_EQ(field_trial::FindFullName("WebRTC-Audio-SendSideBwe"), "");
}

TEST_F(FieldTrialTest, LogsTheStringAndEveryEntryInNameOrder) {
  field_trial::ApplyFieldTrialString("B/Enabled/A/Disabled/");
  EXPECT_EQ(sink_.Matching("[Debug SDP]Setting field trial string:B/Enabled/A/Disabled/").size(), 1u);
  auto entries = sink_.Matching("[Debug SDP] trials key:");
  // Exactly two entries depends on SetUp having turned the forced ones off.
  ASSERT_EQ(entries.size(), 2u);
  // A is logged first although the string names B first, because the table is a sorted map.
  EXPECT_NE(entries[0].find("[Debug SDP] trials key:A -> Disabled"), std::string::npos);
  EXPECT_NE(entries[1].find("[Debug SDP] trials key:B -> Enabled"), std::string::npos);
}

TEST_F(FieldTrialTest, AudioSwitchesStartFecOffRtxOnAndLogTheirChange) {
  // These are the process's starting values, so they hold only if nothing changed the switches
  // earlier in the same process.
  EXPECT_FALSE(field_trial::IsAudioFecFieldTrialEnabled());
  EXPECT_TRUE(field_trial::IsAudioRtxFieldTrialEnabled());
  field_trial::SetAudioFecFieldTrial(true);
  field_trial::SetAudioRtxFieldTrial(false);
  EXPECT_TRUE(field_trial::IsAudioFecFieldTrialEnabled());
  EXPECT_FALSE(field_trial::IsAudioRtxFieldTrialEnabled());
  EXPECT_EQ(sink_.Matching("[AudioFEC]Setting Audio Fec field trial :Enable").size(), 1u);
  EXPECT_EQ(sink_.Matching("[AudioRTX]Setting Audio Rtx field trial :Disable").size(), 1u);
  // Puts the starting values back for whatever runs next in this process.
  field_trial::SetAudioFecFieldTrial(false);
  field_trial::SetAudioRtxFieldTrial(true);
}

}  // namespace
}  // namespace webrtc
