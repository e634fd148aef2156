// One view of a statistics object, whether it comes from the engine's RTCStatsReport or from the JSON
// array a transport hands out: a type, an id and named members with their values. The statistics reporter
// builds its lists from this view only, so both sources go through one builder.
#ifndef CLIENT_ROOM_STATS_RECORD_H_
#define CLIENT_ROOM_STATS_RECORD_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/scoped_refptr.h"

namespace webrtc {
class RTCStats;
class RTCStatsReport;
}  // namespace webrtc

namespace zrtc {
namespace client {
namespace room {

// A member's value as its source holds it.
struct StatsValue {
  enum class Kind {
    kMissing,   // no such member (or, in a report, one without a value)
    kBool,
    kSigned,    // engine int32/int64, JSON negative or signed integer
    kUnsigned,  // engine uint32/uint64, JSON non-negative integer
    kDouble,    // engine double, JSON fractional number
    kText,
    kOther,     // sequences, maps, JSON arrays, objects and null
  };

  Kind kind = Kind::kMissing;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  // For kText the text. For members of an engine report the engine's value-to-text form of any kind
  // (integers in decimal, doubles "%.6g", booleans "true"/"false").
  std::string text;

  bool present() const { return kind != Kind::kMissing; }
  bool is_number() const { return kind == Kind::kSigned || kind == Kind::kUnsigned || kind == Kind::kDouble; }
  bool is_integer() const { return kind == Kind::kSigned || kind == Kind::kUnsigned; }
  // Numbers converted (fractions truncated toward zero, out-of-range values clamped); 0 for anything else.
  int64_t AsInt64() const;
  uint64_t AsUint64() const;
  double AsDouble() const;
};

class StatsRecord {
 public:
  virtual ~StatsRecord() = default;
  // The type text; empty when the object has none.
  virtual const std::string& type() const = 0;
  virtual const std::string& id() const = 0;
  virtual StatsValue Get(const std::string& name) const = 0;
  // The object's own timestamp (us); what a document carries under "timestamp" when no member has that name.
  virtual int64_t timestamp_us() const = 0;
};

// The objects of one report or document, in the source's order (ascending id for a report, array order
// for a document).
class StatsRecordList {
 public:
  StatsRecordList() = default;
  StatsRecordList(StatsRecordList&&) = default;
  StatsRecordList& operator=(StatsRecordList&&) = default;
  ~StatsRecordList();

  // A null report gives an empty list. The list keeps the report alive.
  static StatsRecordList FromReport(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report);
  // Elements that are not objects, or whose "type" is missing or not a text, are passed over. The
  // document must outlive the list (members are read from it in place). A non-array gives an empty list.
  static StatsRecordList FromJson(const nlohmann::json& document);

  const std::vector<std::unique_ptr<StatsRecord>>& records() const { return records_; }
  size_t size() const { return records_.size(); }
  std::vector<const StatsRecord*> OfType(const std::string& type) const;
  // The first object of that type; null when there is none.
  const StatsRecord* FirstOfType(const std::string& type) const;
  // Objects of that type by id; the first of equal ids is kept.
  std::map<std::string, const StatsRecord*> IndexById(const std::string& type) const;

 private:
  rtc::scoped_refptr<const webrtc::RTCStatsReport> report_;
  std::vector<std::unique_ptr<StatsRecord>> records_;
};

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_STATS_RECORD_H_
