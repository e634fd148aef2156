/*
 * Checks that report and JSON records agree, that number conversions clamp, and that lists filter,
 * order and keep their sources as promised. The first test builds one engine report and reads it
 * both directly and through its JSON text. The others use hand-made values, a literal document and
 * a report whose local reference is dropped before the list is read.
 */
#include "client/room/stats_record.h"

#include <string>

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using Kind = StatsValue::Kind;

// Builds three objects of different types whose members cover each kind but kMissing, which comes
// from members left unset. The values are picked to expose narrowing: 4000000000 does not fit
// int32, and 2^40 does not fit 32 bits at all.
rtc::scoped_refptr<webrtc::RTCStatsReport> MixedReport() {
  auto report = webrtc::RTCStatsReport::Create(0);
  auto in = std::make_unique<webrtc::RTCInboundRTPStreamStats>("I1", 0);
  in->ssrc = 4000000000u;                // uint32
  // Negative on purpose: the JSON parser stores a non-negative integer as unsigned, so 2 would
  // give kUnsigned on one side and kSigned on the other.
  in->packets_lost = -2;                 // int32
  in->bytes_received = 1ull << 40;       // uint64
  in->jitter = 12.7;                     // double
  in->media_type = "audio";              // text
  in->block_info = "a,b";                // text with a comma
  report->AddStats(std::move(in));
  auto track = std::make_unique<webrtc::RTCMediaStreamTrackStats>("A-track", 0, "audio");
  track->ended = true;
  report->AddStats(std::move(track));
  auto stream = std::make_unique<webrtc::RTCMediaStreamStats>("0-stream", 0);
  stream->track_ids = std::vector<std::string>{"x", "y"};
  report->AddStats(std::move(stream));
  return report;
}

// The two views of the same object agree on kind and value; only the text of doubles differs (the
// engine's "%.6g" against JSON's shortest round trip).
TEST(StatsRecordTest, ReportAndItsJsonGiveTheSameValues) {
  auto report = MixedReport();
  // Parsing the text lets the parser choose the number types, as for a received document. The
  // parsed value is a named local because fromJson points into it.
  nlohmann::json document = nlohmann::json::parse(report->ToJson());
  StatsRecordList fromReport = StatsRecordList::FromReport(report);
  StatsRecordList fromJson = StatsRecordList::FromJson(document);
  ASSERT_EQ(fromReport.size(), 3u);
  ASSERT_EQ(fromJson.size(), 3u);

  // One row holds the expectations for both sources; reportText applies to the JSON side too,
  // except for doubles.
  struct Case {
    const char* name;
    Kind kind;
    int64_t asInt;
    double asDouble;
    const char* reportText;
  } cases[] = {
      {"ssrc", Kind::kUnsigned, 4000000000ll, 4e9, "4000000000"},
      {"packetsLost", Kind::kSigned, -2, -2, "-2"},
      {"bytesReceived", Kind::kUnsigned, 1ll << 40, 1099511627776.0, "1099511627776"},
      {"jitter", Kind::kDouble, 12, 12.7, "12.7"},
      {"mediaType", Kind::kText, 0, 0, "audio"},
      {"blockInfo", Kind::kText, 0, 0, "a,b"},
      {"frameWidth", Kind::kMissing, 0, 0, ""},  // declared but without a value
      {"noSuchMember", Kind::kMissing, 0, 0, ""},
  };
  const StatsRecord* r = fromReport.FirstOfType("inbound-rtp");
  const StatsRecord* j = fromJson.FirstOfType("inbound-rtp");
  // Stops the test before the loop would dereference a null record.
  ASSERT_TRUE(r && j);
  EXPECT_EQ(r->id(), "I1");
  EXPECT_EQ(j->id(), "I1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatsValue rv = r->Get(c.name), jv = j->Get(c.name);
    EXPECT_EQ(rv.kind, c.kind);
    EXPECT_EQ(jv.kind, c.kind);
    EXPECT_EQ(rv.AsInt64(), c.asInt);
    EXPECT_EQ(jv.AsInt64(), c.asInt);
    EXPECT_DOUBLE_EQ(rv.AsDouble(), c.asDouble);
    EXPECT_DOUBLE_EQ(jv.AsDouble(), c.asDouble);
    EXPECT_EQ(rv.text, c.reportText);
    // Only the text of doubles may differ between the sources, so it is checked for the report
    // alone.
    if (c.kind != Kind::kDouble) {
      EXPECT_EQ(jv.text, c.reportText);
    }
  }
  EXPECT_EQ(fromReport.FirstOfType("track")->Get("ended").kind, Kind::kBool);
  EXPECT_EQ(fromJson.FirstOfType("track")->Get("ended").kind, Kind::kBool);
  // A sequence of strings has no field of its own in StatsValue, so both sources must report it as
  // kOther.
  EXPECT_EQ(fromReport.FirstOfType("stream")->Get("trackIds").kind, Kind::kOther);
  EXPECT_EQ(fromJson.FirstOfType("stream")->Get("trackIds").kind, Kind::kOther);
}

TEST(StatsRecordTest, ConversionsClampAndTruncate) {
  struct Case {
    StatsValue value;
    int64_t asInt;
    uint64_t asUint;
  };
  // Fills all three number fields, so a case can put values where the kind says they must not be
  // read. The kText row holds 7 in each and still expects 0.
  auto make = [](Kind k, int64_t i, uint64_t u, double d) {
    StatsValue v;
    v.kind = k;
    v.i = i;
    v.u = u;
    v.d = d;
    return v;
  };
  // Each row gives a value, then its signed and unsigned results. 1e30 exceeds both ranges and
  // hits both maxima, while -1e30 gives INT64_MIN and 0. UINT64_MAX passes unchanged as unsigned
  // but is clamped as signed.
  Case cases[] = {
      {make(Kind::kDouble, 0, 0, 12.7), 12, 12},
      {make(Kind::kDouble, 0, 0, -12.7), -12, 0},
      {make(Kind::kDouble, 0, 0, 1e30), INT64_MAX, UINT64_MAX},
      {make(Kind::kDouble, 0, 0, -1e30), INT64_MIN, 0},
      {make(Kind::kDouble, 0, 0, std::nan("")), 0, 0},
      {make(Kind::kUnsigned, 0, UINT64_MAX, 0), INT64_MAX, UINT64_MAX},
      {make(Kind::kSigned, -5, 0, 0), -5, 0},
      {make(Kind::kText, 7, 7, 7), 0, 0},
      {make(Kind::kBool, 1, 1, 1), 0, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].value.AsInt64(), cases[i].asInt);
    EXPECT_EQ(cases[i].value.AsUint64(), cases[i].asUint);
  }
}

TEST(StatsRecordTest, DocumentElementsWithoutATextTypeArePassedOver) {
  // Of the eleven elements, the first six fail the object or text-type check, leaving two
  // transports and three tracks. T2 stands before T1 so that sorting by id would be noticed.
  nlohmann::json document = nlohmann::json::parse(R"([
    1, "transport", null, [], {"id": "no-type"}, {"type": 5, "id": "numeric-type"},
    {"type": "transport", "id": "T2", "bytesSent": 1},
    {"type": "transport", "id": "T1", "bytesSent": 2},
    {"type": "track", "id": "same", "audioLevel": 0.1},
    {"type": "track", "id": "same", "audioLevel": 0.9},
    {"type": "track"}
  ])");
  StatsRecordList list = StatsRecordList::FromJson(document);
  ASSERT_EQ(list.size(), 5u);
  // Document order, not id order.
  EXPECT_EQ(list.FirstOfType("transport")->id(), "T2");
  EXPECT_EQ(list.OfType("transport").size(), 2u);
  auto tracks = list.IndexById("track");
  ASSERT_EQ(tracks.size(), 2u);  // "same" and "" (no id)
  // The two tracks with id "same" differ only in level, so 0.1 shows that the first one was kept.
  EXPECT_DOUBLE_EQ(tracks["same"]->Get("audioLevel").AsDouble(), 0.1);
  EXPECT_EQ(list.FirstOfType("avsync"), nullptr);

  // None of these is an array; the first is an object with a valid type, which must not be taken
  // for a one-element list. The parsed temporary lives until the end of the full expression, long
  // enough for size().
  for (const char* text : {R"({"type":"transport"})", "null", "3", R"("x")"})
    EXPECT_EQ(StatsRecordList::FromJson(nlohmann::json::parse(text)).size(), 0u) << text;
  EXPECT_EQ(StatsRecordList::FromReport(nullptr).size(), 0u);
}

TEST(StatsRecordTest, ReportRecordsComeInIdOrderAndOutliveTheCallersReference) {
  // Declared outside the block so that it outlives the local report reference, leaving the list's
  // own reference to keep the objects alive.
  StatsRecordList list;
  {
    auto report = webrtc::RTCStatsReport::Create(0);
    // T9 is added before T1, so finding T1 first below proves id order and not insertion order.
    report->AddStats(std::make_unique<webrtc::RTCTransportStats>("T9", 0));
    report->AddStats(std::make_unique<webrtc::RTCTransportStats>("T1", 0));
    list = StatsRecordList::FromReport(report);
  }
  ASSERT_EQ(list.size(), 2u);
  // id() reads through the pointer into the report, so this is the check that depends on the
  // report still being alive; type() returns the record's own copy.
  EXPECT_EQ(list.records()[0]->id(), "T1");
  EXPECT_EQ(list.FirstOfType("transport")->type(), "transport");
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
