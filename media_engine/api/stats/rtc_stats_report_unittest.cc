/*
 * Checks how a report owns, finds, orders, merges, copies and prints its objects. Most tests fill
 * a report with small data channel objects whose label tells apart two objects that share an id.
 * Other concrete types are added where a lookup must depend on the class or the type text.
 */
#include "api/stats/rtc_stats_report.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::unique_ptr<RTCDataChannelStats> Channel(const std::string& id, const std::string& label) {
  // The fixed timestamp of 1 shows up in the JSON text expected further down.
  auto stats = std::make_unique<RTCDataChannelStats>(id, 1);
  stats->label = label;
  return stats;
}

TEST(RTCStatsReportTest, AddGetTakeAndDuplicates) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(99);
  EXPECT_EQ(99, report->timestamp_us());
  EXPECT_TRUE(report->AddStats(Channel("D1", "first")));
  EXPECT_FALSE(report->AddStats(Channel("D1", "second")));
  EXPECT_FALSE(report->AddStats(nullptr));
  EXPECT_EQ(1u, report->size());
  // The arrow binds tighter than the star, so the star reads the label member's value; "first"
  // shows that the refused duplicate did not overwrite it.
  EXPECT_EQ("first", *report->GetAs<RTCDataChannelStats>("D1")->label);
  // The id exists, but the object is of another class, so the dynamic cast gives null.
  EXPECT_EQ(nullptr, report->GetAs<RTCTransportStats>("D1"));
  EXPECT_EQ(nullptr, report->Get("D2"));

  std::unique_ptr<const RTCStats> taken = report->Take("D1");
  ASSERT_NE(nullptr, taken);
  EXPECT_EQ("D1", taken->id());
  EXPECT_EQ(0u, report->size());
  EXPECT_EQ(nullptr, report->Take("D1"));
}

TEST(RTCStatsReportTest, TakeMembersFromKeepsOwnObjectsOnCollision) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(1);
  report->AddStats(Channel("D1", "mine"));
  rtc::scoped_refptr<RTCStatsReport> victim = RTCStatsReport::Create(2);
  victim->AddStats(Channel("D1", "theirs"));
  victim->AddStats(Channel("D2", "new"));
  report->TakeMembersFrom(victim);
  EXPECT_EQ(0u, victim->size());
  EXPECT_EQ(2u, report->size());
  EXPECT_EQ("mine", *report->GetAs<RTCDataChannelStats>("D1")->label);
  EXPECT_EQ("new", *report->GetAs<RTCDataChannelStats>("D2")->label);
  report->TakeMembersFrom(report);  // self: nothing happens
  EXPECT_EQ(2u, report->size());
}

TEST(RTCStatsReportTest, IterationAndTypeQueriesInIdOrder) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(0);
  // Added as SV2, D9, SA1, T01 so that insertion order differs from the id order expected below.
  report->AddStats(std::make_unique<RTCVideoSourceStats>("SV2", 0));
  report->AddStats(Channel("D9", "x"));
  report->AddStats(std::make_unique<RTCAudioSourceStats>("SA1", 0));
  report->AddStats(std::make_unique<RTCTransportStats>("T01", 0));

  std::vector<std::string> ids;
  for (const RTCStats& stats : *report) ids.push_back(stats.id());
  EXPECT_EQ((std::vector<std::string>{"D9", "SA1", "SV2", "T01"}), ids);
  auto it = report->begin();
  // The postfix form returns the old position, D9, and leaves the iterator on SA1.
  EXPECT_EQ("D9", (it++)->id());
  EXPECT_EQ("SA1", it->id());

  // Audio and video sources share the type text.
  std::vector<std::string> sources;
  for (const RTCStats* stats : report->GetStatsOfType("media-source")) sources.push_back(stats->id());
  EXPECT_EQ((std::vector<std::string>{"SA1", "SV2"}), sources);
  EXPECT_EQ(1u, report->GetStatsOfType<RTCTransportStats>().size());
  EXPECT_EQ(1u, report->GetStatsOfType<RTCVideoSourceStats>().size());
  EXPECT_EQ(nullptr, report->GetAs<RTCVideoSourceStats>("SA1"));
  EXPECT_NE(nullptr, report->GetAs<RTCAudioSourceStats>("SA1"));
  EXPECT_TRUE(report->GetStatsOfType("inbound-rtp").empty());
}

TEST(RTCStatsReportTest, IteratorKeepsReportAlive) {
  // On the heap so that the iterator can outlive the block that holds the only other reference to
  // the report.
  RTCStatsReport::ConstIterator* it = nullptr;
  {
    rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(0);
    report->AddStats(Channel("D1", "alive"));
    it = new RTCStatsReport::ConstIterator(report->begin());
  }
  EXPECT_EQ("D1", (*it)->id());
  // Releases the last reference, which destroys the report.
  delete it;
}

TEST(RTCStatsReportTest, JsonOfEmptyAndFilledReport) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(0);
  EXPECT_EQ("", report->ToJson());
  report->AddStats(Channel("D1", "a"));
  report->AddStats(std::make_unique<RTCPeerConnectionStats>("P", 5));
  const std::string text = report->ToJson();
  // D1 sorts before P, and members without a value are left out, so the second object has just its
  // three leading keys.
  EXPECT_EQ(
      "[{\"type\":\"data-channel\",\"id\":\"D1\",\"timestamp\":1,\"label\":\"a\"},"
      "{\"type\":\"peer-connection\",\"id\":\"P\",\"timestamp\":5}]",
      text);
  EXPECT_TRUE(nlohmann::json::parse(text).is_array());
}

TEST(RTCStatsReportTest, CopyIsDeep) {
  rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(3);
  report->AddStats(Channel("D1", "a"));
  rtc::scoped_refptr<RTCStatsReport> copy = report->Copy();
  // The returned pointer is discarded, which destroys the original object; the copy can pass only
  // if it owns another one.
  report->Take("D1");
  EXPECT_EQ(3, copy->timestamp_us());
  ASSERT_NE(nullptr, copy->GetAs<RTCDataChannelStats>("D1"));
  EXPECT_EQ("a", *copy->GetAs<RTCDataChannelStats>("D1")->label);
}

}  // namespace
}  // namespace webrtc
