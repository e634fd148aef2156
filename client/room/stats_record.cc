/*
 * Wraps statistics objects from an engine report or a JSON array in adapters, so that callers read
 * both in the same way. FromReport and FromJson build the list, and each adapter keeps a pointer
 * into its source plus a copy of the type text. Get looks a member up afresh on each call and tags
 * the result with a kind, which decides the field the number conversions read. The lookups by type
 * scan the records in stored order and hand out pointers that the list still owns.
 */
#include "client/room/stats_record.h"

#include <cmath>
#include <limits>
#include <utility>

#include "api/stats/rtc_stats.h"
#include "api/stats/rtc_stats_report.h"

namespace zrtc {
namespace client {
namespace room {

namespace {

int64_t ClampToInt64(double value) {
  // NaN compares false with both bounds, so without this test it would reach the cast, which is
  // undefined for values that do not fit.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

uint64_t ClampToUint64(double value) {
  // Negative values are cut off before the cast as well, so -0.5 and -12.7 both give 0.
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2^64 because UINT64_MAX has no exact double. The largest double below 2^64 still
  // fits the cast.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Borrows the engine object, so the report must outlive the record; the list's report_ takes care
// of that. The type text is copied because type() has to return a reference to a std::string that
// stays valid.
class ReportRecord : public StatsRecord {
 public:
  explicit ReportRecord(const webrtc::RTCStats* stats) : stats_(stats), type_(stats->type()) {}
  const std::string& type() const override { return type_; }
  const std::string& id() const override { return stats_->id(); }
  int64_t timestamp_us() const override { return stats_->timestamp_us(); }

  StatsValue Get(const std::string& name) const override {
    using webrtc::RTCStatsMember;
    using webrtc::RTCStatsMemberInterface;
    StatsValue v;
    const RTCStatsMemberInterface* member = stats_->GetMember(name);
    // The default value already means kMissing with empty text, and returning here keeps a null
    // pointer from the dereferences below.
    if (!member) return v;
    // Set before the switch for every kind, so the kString case only has to set the kind and
    // kOther still carries a readable form.
    v.text = member->ValueToString();
    switch (member->type()) {
      case RTCStatsMemberInterface::kBool:
        v.kind = StatsValue::Kind::kBool;
        // The cast must name exactly the type that the case label reports, here and in the cases
        // below.
        v.b = *member->cast_to<RTCStatsMember<bool>>();
        break;
      case RTCStatsMemberInterface::kInt32:
        v.kind = StatsValue::Kind::kSigned;
        v.i = *member->cast_to<RTCStatsMember<int32_t>>();
        break;
      case RTCStatsMemberInterface::kInt64:
        v.kind = StatsValue::Kind::kSigned;
        v.i = *member->cast_to<RTCStatsMember<int64_t>>();
        break;
      case RTCStatsMemberInterface::kUint32:
        v.kind = StatsValue::Kind::kUnsigned;
        v.u = *member->cast_to<RTCStatsMember<uint32_t>>();
        break;
      case RTCStatsMemberInterface::kUint64:
        v.kind = StatsValue::Kind::kUnsigned;
        v.u = *member->cast_to<RTCStatsMember<uint64_t>>();
        break;
      case RTCStatsMemberInterface::kDouble:
        v.kind = StatsValue::Kind::kDouble;
        v.d = *member->cast_to<RTCStatsMember<double>>();
        break;
      case RTCStatsMemberInterface::kString:
        v.kind = StatsValue::Kind::kText;
        break;
      default:
        v.kind = StatsValue::Kind::kOther;
        break;
    }
    return v;
  }

 private:
  const webrtc::RTCStats* stats_;
  std::string type_;
};

class JsonRecord : public StatsRecord {
 public:
  // The object must stay in place while the record lives, since Get reads from it. A missing or
  // non-text id leaves id_ empty instead of throwing.
  explicit JsonRecord(const nlohmann::json* object) : object_(object) {
    auto type = object_->find("type");
    if (type != object_->end() && type->is_string()) type_ = type->get<std::string>();
    auto it = object_->find("id");
    if (it != object_->end() && it->is_string()) id_ = it->get<std::string>();
  }
  const std::string& type() const override { return type_; }
  const std::string& id() const override { return id_; }
  // Goes through Get, so a missing or text timestamp gives 0 and a fractional one is truncated.
  int64_t timestamp_us() const override { return Get("timestamp").AsInt64(); }

  StatsValue Get(const std::string& name) const override {
    StatsValue v;
    auto it = object_->find(name);
    if (it == object_->end()) return v;
    const nlohmann::json& value = *it;
    switch (value.type()) {
      case nlohmann::json::value_t::boolean:
        v.kind = StatsValue::Kind::kBool;
        v.b = value.get<bool>();
        v.text = v.b ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        v.kind = StatsValue::Kind::kSigned;
        v.i = value.get<int64_t>();
        v.text = std::to_string(v.i);
        break;
      // Parsed non-negative integers land here even if the engine member is signed: an int32 of 3
      // is kSigned in a report and kUnsigned here, yet AsInt64 gives 3 for both.
      case nlohmann::json::value_t::number_unsigned:
        v.kind = StatsValue::Kind::kUnsigned;
        v.u = value.get<uint64_t>();
        v.text = std::to_string(v.u);
        break;
      case nlohmann::json::value_t::number_float:
        v.kind = StatsValue::Kind::kDouble;
        v.d = value.get<double>();
        // dump keeps the shortest form that reads back to the same double, "12.7", where
        // std::to_string would give "12.700000".
        v.text = value.dump();
        break;
      case nlohmann::json::value_t::string:
        v.kind = StatsValue::Kind::kText;
        v.text = value.get<std::string>();
        break;
      // A JSON null ends up here too, so such a member counts as present but converts to 0.
      default:
        v.kind = StatsValue::Kind::kOther;
        v.text = value.dump();
        break;
    }
    return v;
  }

 private:
  const nlohmann::json* object_;
  std::string type_;
  std::string id_;
};

}  // namespace

int64_t StatsValue::AsInt64() const {
  switch (kind) {
    case Kind::kSigned:
      return i;
    case Kind::kUnsigned:
      // Compared as unsigned, so that 2^63 is seen as too large and clamped instead of turning
      // negative in the cast.
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
    case Kind::kDouble:
      return ClampToInt64(d);
    default:
      return 0;
  }
}

uint64_t StatsValue::AsUint64() const {
  switch (kind) {
    case Kind::kSigned:
      // Without the sign test, -5 would wrap to 2^64 - 5.
      return i < 0 ? 0 : static_cast<uint64_t>(i);
    case Kind::kUnsigned:
      return u;
    case Kind::kDouble:
      return ClampToUint64(d);
    default:
      return 0;
  }
}

// Integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
double StatsValue::AsDouble() const {
  switch (kind) {
    case Kind::kSigned:
      return static_cast<double>(i);
    case Kind::kUnsigned:
      return static_cast<double>(u);
    case Kind::kDouble:
      return d;
    default:
      return 0;
  }
}

// Defined here because releasing report_ needs the complete RTCStatsReport, which the header only
// forward-declares. Members are destroyed in reverse order, so the records go before the report
// they point into.
StatsRecordList::~StatsRecordList() = default;

StatsRecordList StatsRecordList::FromReport(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
  StatsRecordList list;
  if (!report) return list;
  // This reference keeps the objects behind the raw pointers taken below alive after the caller
  // drops its own.
  list.report_ = report;
  for (const webrtc::RTCStats& stats : *report) list.records_.push_back(std::make_unique<ReportRecord>(&stats));
  return list;
}

StatsRecordList StatsRecordList::FromJson(const nlohmann::json& document) {
  StatsRecordList list;
  // Iterating a JSON object would visit its member values, so an object is turned away here along
  // with plain values.
  if (!document.is_array()) return list;
  for (const nlohmann::json& element : document) {
    if (!element.is_object()) continue;
    auto type = element.find("type");
    if (type == element.end() || !type->is_string()) continue;
    // Points at the element inside the document, so changing the document's array can leave the
    // record dangling.
    list.records_.push_back(std::make_unique<JsonRecord>(&element));
  }
  return list;
}

// The pointers stay valid when the list is moved, since each record is its own heap allocation,
// but not once the list is destroyed.
std::vector<const StatsRecord*> StatsRecordList::OfType(const std::string& type) const {
  std::vector<const StatsRecord*> out;
  for (const auto& record : records_)
    if (record->type() == type) out.push_back(record.get());
  return out;
}

const StatsRecord* StatsRecordList::FirstOfType(const std::string& type) const {
  for (const auto& record : records_)
    if (record->type() == type) return record.get();
  return nullptr;
}

std::map<std::string, const StatsRecord*> StatsRecordList::IndexById(const std::string& type) const {
  std::map<std::string, const StatsRecord*> index;
  for (const auto& record : records_)
    if (record->type() == type) index.emplace(record->id(), record.get());
  return index;
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
