// Transport statistics documents and the application's statistics document: any JSON gives full lists or
// nothing, never an exception, a crash or undefined arithmetic.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "client/room/room_clent_stats.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

using zrtc::client::room::BuildTransportReports;
using zrtc::client::room::RoomClentStats;
using zrtc::client::room::StatsBaseInfo;
using zrtc::client::room::StatsNotation;
using zrtc::client::room::StatsRecordList;
using zrtc::client::room::StatsStreamCountInfo;

// Parses the input once, then uses the document in two ways: as transport records turned into
// report events for both directions, and as every input of the application's statistics document.
// Only the shape of the results is checked, since the values are arbitrary. Input that doesn't
// parse ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;

  nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  // The ids mix a dotted id, one without dots and an empty one, so splitting them meets short
  // input too.
  const std::map<uint32_t, std::string> ids = {{1, "1.2.2.3.0"}, {2, "x"}, {3, ""}};
  const std::unordered_map<std::string, std::string> publishers = {{"1", "1"}};
  StatsRecordList records = StatsRecordList::FromJson(doc);
  for (int direction : {0, 1}) {
    StatsStreamCountInfo counts;
    for (const auto& event : BuildTransportReports(StatsBaseInfo(), records, StatsNotation::kDocument, direction,
                                                   ids, publishers, &counts, {}))
      RTC_CHECK(event.items.size() == (event.event == "base" ? 199u : 8u));
  }
  RoomClentStats stats{RoomClentStats::Outlets()};
  // The output starts as the input, so even for a document of 5 the call has to leave an object
  // containing "screen".
  nlohmann::json out = doc;
  stats.getSDKStats(doc, doc, doc, out);
  RTC_CHECK(out.is_object() && out.contains("screen"));
  return 0;
}
