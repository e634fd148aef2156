/*
 * Tests the signalling vocabulary by restating its rules independently of the tables and comparing
 * the two. The first test expands the label macro itself, because the exported array carries no
 * enumerator names. The others walk the exported arrays and the level map, and call the lookup
 * functions with both known and unknown keys. The expected sizes are written out as literals, so
 * adding or removing a table row means changing a number here as well.
 */
#include "client/signal/signal_label.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace zrtc::client::signal;
using namespace zrtc::client::model;

TEST(SignalLabel, EveryEnumeratorNamesItsText) {
  struct Named {
    LABEL_Id id;
    const char* name;
    const char* text;
  } named[] = {
#define NAMED(id, name, text) {name, #name, text},
      ZRTC_SIGNAL_LABEL_TABLE(NAMED)
#undef NAMED
  };
  // An enumerator must be its label text with each colon turned into an underscore:
  // "ZRTC:Client:Connect" gives ZRTC_Client_Connect. The text of id 32 already has underscores and
  // passes unchanged.
  for (const auto& n : named) {
    std::string expected = n.text;
    for (char& c : expected) c = c == ':' ? '_' : c;
    EXPECT_EQ(expected, n.name);
  }
}

TEST(SignalLabel, IdsAndTextsAreUniqueAndGroupedByKind) {
  ASSERT_EQ(kLabelTableSize, 88u);
  std::set<int> ids;
  std::set<std::string> texts;
  for (size_t i = 0; i < kLabelTableSize; ++i) {
    const LabelEntry& e = kLabelTable[i];
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    EXPECT_TRUE(texts.insert(e.text).second) << e.text;
    // Each range of ids belongs to one kind of label. Id 32 needs its own arm because its text has
    // underscores where its neighbours up to 70 have colons.
    std::string prefix = e.id <= 31   ? "ZRTC:Client:"
                         : e.id == 32 ? "ZRTC_Signal_Connect"
                         : e.id <= 70 ? "ZRTC:Signal:"
                         : e.id <= 78 ? "ZRTC:Event:Net:"
                         : e.id <= 83 ? "ZMSG:"
                                      : "ZRTC:Http:";
    EXPECT_EQ(std::string(e.text).compare(0, prefix.size(), prefix), 0) << e.id << " " << e.text;
    EXPECT_EQ(getLabelById(e.id), e.text);
  }
  // With 88 distinct ids running from 0 to 88 and 17 absent, every other id in that range must be
  // present.
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 88);
  EXPECT_EQ(ids.count(17), 0u);
}

TEST(SignalLabel, Lookups) {
  struct Case {
    int id;
    const char* text;
  } cases[] = {{17, ""},
               {34, "ZRTC:Signal:JoinRoom"},
               {88, "ZRTC:Http:DestroyRoom"},
               {0, "ZRTC:Client:Connect"},
               {32, "ZRTC_Signal_Connect"},
               {75, "ZRTC:Event:Net:Connect:Error"},
               {89, ""},
               {-1, ""},
               {1 << 30, ""}};
  // The enumeration has int as its fixed underlying type, so casting values such as -1 or 89 is
  // well defined and reaches the lookup unchanged.
  for (const auto& c : cases) EXPECT_EQ(getLabelById(static_cast<LABEL_Id>(c.id)), c.text) << c.id;
  EXPECT_EQ(ZRTC_Client_RevokeMessage, 17);
  EXPECT_EQ(ZRTC_Client_CloseProducer, 28);

  EXPECT_EQ(getActionById(ZRTC_Action_Request), "request");
  EXPECT_EQ(getActionById(ZRTC_Action_Response), "response");
  EXPECT_EQ(getActionById(static_cast<ACTION_ID>(2)), "notify");
  EXPECT_EQ(getActionById(static_cast<ACTION_ID>(3)), "");
  EXPECT_EQ(getActionById(static_cast<ACTION_ID>(-1)), "");
}

TEST(ReportErrors, CodesAreNumberedWithinTheirGroups) {
  ASSERT_EQ(kReportErrorTableSize, 36u);
  std::set<int> errors;
  std::map<int, std::set<int>> groups;
  for (size_t i = 0; i < kReportErrorTableSize; ++i) {
    const ReportErrorEntry& e = kReportErrorTable[i];
    EXPECT_TRUE(errors.insert(e.error).second) << e.error;
    EXPECT_LT(e.error, 0);
    EXPECT_EQ(getReportByError(e.error), e.report) << e.error;
    ASSERT_EQ(e.report / 10000, 1000) << e.report;
    // For 10004010, dividing by 10000 gives 1000, the group is 10004 % 10 = 4 and the number
    // within the group is 10.
    int group = e.report / 1000 % 10;
    EXPECT_TRUE(groups[group].insert(e.report % 1000).second) << e.report;
  }
  // Groups 1 to 9, each counted from 001 without gaps.
  ASSERT_EQ(groups.size(), 9u);
  for (const auto& g : groups) {
    int expected = 1;
    // The set iterates in ascending order, so comparing with a running counter catches a gap as
    // well as a wrong start.
    for (int n : g.second) EXPECT_EQ(n, expected++) << "group " << g.first;
  }
  EXPECT_EQ(groups.begin()->first, 1);
  EXPECT_EQ(groups.rbegin()->first, 9);
}

TEST(ReportErrors, Lookups) {
  struct Case {
    int error, report;
  } cases[] = {{-1521, 10004010}, {-1009, 10009001}, {-1520, 10003002}, {-1702, 10008001},
               {0, -1},           {-1300, -1},       {1000, -1},        {-1, -1}};
  // The sign matters: -1000 is in the table, while 1000 gives -1 like any other unknown code.
  for (const auto& c : cases) EXPECT_EQ(getReportByError(c.error), c.report) << c.error;
  EXPECT_EQ(ZRTC_ERROR_1521, -1521);
  EXPECT_EQ(ZRTC_REPORT_ERROR_10004010, 10004010);
}

TEST(ErrorLevels, ThirteenErrorsEverythingElseWarns) {
  EXPECT_EQ(g_rtc_error_level_map.size(), 13u);
  for (const auto& e : g_rtc_error_level_map) {
    EXPECT_EQ(e.second.level, "Error");
    EXPECT_EQ(getErrorLevel(e.first), "Error");
    // The report codes among them are codes the report table can produce.
    if (e.first.compare(0, 4, "1000") == 0) {
      bool found = false;
      // Only codes beginning with "1000" are looked up here; those beginning with "3100" have no
      // row in the report table.
      for (size_t i = 0; i < kReportErrorTableSize; ++i) found |= std::to_string(kReportErrorTable[i].report) == e.first;
      EXPECT_TRUE(found) << e.first;
    }
  }
  for (const char* code : {"10001001", "10006009", "31001008"}) EXPECT_EQ(getErrorLevel(code), "Error") << code;
  for (const char* code : {"10004002", "31001005", "", "x"}) EXPECT_EQ(getErrorLevel(code), "Warn") << code;
}

}  // namespace
