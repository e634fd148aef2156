/*
 * Keeps statistics objects in a map from id to owning pointer and serves them by lookup,
 * iteration, transfer or JSON text. Copy and TakeMembersFrom both add through AddStats, so the
 * first object under an id wins there too. Pointers from Get and GetStatsOfType stay owned by the
 * report, while Take gives ownership away. Iterators hold a reference to the report they walk.
 */
#include "api/stats/rtc_stats_report.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

RTCStatsReport::ConstIterator::ConstIterator(const rtc::scoped_refptr<const RTCStatsReport>& report,
                                             StatsMap::const_iterator it)
    : report_(report), it_(it) {}

RTCStatsReport::ConstIterator::~ConstIterator() = default;

RTCStatsReport::ConstIterator& RTCStatsReport::ConstIterator::operator++() {
  ++it_;
  return *this;
}

RTCStatsReport::ConstIterator RTCStatsReport::ConstIterator::operator++(int) {
  ConstIterator previous = *this;
  ++it_;
  return previous;
}

const RTCStats& RTCStatsReport::ConstIterator::operator*() const { return *it_->second; }

const RTCStats* RTCStatsReport::ConstIterator::operator->() const { return it_->second.get(); }

// Compares map positions only, so both iterators must come from the same report.
bool RTCStatsReport::ConstIterator::operator==(const ConstIterator& other) const { return it_ == other.it_; }

bool RTCStatsReport::ConstIterator::operator!=(const ConstIterator& other) const { return !(*this == other); }

rtc::scoped_refptr<RTCStatsReport> RTCStatsReport::Create(int64_t timestamp_us) {
  return rtc::scoped_refptr<RTCStatsReport>(new rtc::RefCountedObject<RTCStatsReport>(timestamp_us));
}

RTCStatsReport::RTCStatsReport(int64_t timestamp_us) : timestamp_us_(timestamp_us) {}

RTCStatsReport::~RTCStatsReport() = default;

// Ids in the source map are already unique, so no AddStats call here is refused as a duplicate.
rtc::scoped_refptr<RTCStatsReport> RTCStatsReport::Copy() const {
  rtc::scoped_refptr<RTCStatsReport> copy = Create(timestamp_us_);
  for (const auto& entry : stats_) copy->AddStats(entry.second->copy());
  return copy;
}

bool RTCStatsReport::AddStats(std::unique_ptr<const RTCStats> stats) {
  if (!stats) return false;
  // Copied before the object is moved into the map, because the warning below needs the id when
  // the object may already be gone.
  const std::string id = stats->id();
  auto result = stats_.emplace(id, std::move(stats));
  if (!result.second) {
    RTC_LOG(LS_WARNING) << "RTCStatsReport: duplicate stats id " << id << " dropped";
    return false;
  }
  return true;
}

const RTCStats* RTCStatsReport::Get(const std::string& id) const {
  auto it = stats_.find(id);
  return it == stats_.end() ? nullptr : it->second.get();
}

std::unique_ptr<const RTCStats> RTCStatsReport::Take(const std::string& id) {
  auto it = stats_.find(id);
  if (it == stats_.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the object together with its entry.
  std::unique_ptr<const RTCStats> stats = std::move(it->second);
  stats_.erase(it);
  return stats;
}

void RTCStatsReport::TakeMembersFrom(rtc::scoped_refptr<RTCStatsReport> victim) {
  // Without the self check, each id would be found present, its object dropped and the map then
  // cleared.
  if (!victim || victim.get() == this) return;
  // Each move leaves a null pointer in the victim's entry, whether the object was added or
  // dropped, so the map must be cleared afterwards.
  for (auto& entry : victim->stats_) AddStats(std::move(entry.second));
  victim->stats_.clear();
}

RTCStatsReport::ConstIterator RTCStatsReport::begin() const {
  return ConstIterator(rtc::scoped_refptr<const RTCStatsReport>(this), stats_.cbegin());
}

RTCStatsReport::ConstIterator RTCStatsReport::end() const {
  return ConstIterator(rtc::scoped_refptr<const RTCStatsReport>(this), stats_.cend());
}

std::vector<const RTCStats*> RTCStatsReport::GetStatsOfType(const std::string& type) const {
  std::vector<const RTCStats*> stats_of_type;
  for (const auto& entry : stats_) {
    if (type == entry.second->type()) stats_of_type.push_back(entry.second.get());
  }
  return stats_of_type;
}

std::string RTCStatsReport::ToJson() const {
  if (stats_.empty()) return "";
  std::string out = "[";
  bool first = true;
  for (const auto& entry : stats_) {
    if (!first) out += ',';
    first = false;
    out += entry.second->ToJson();
  }
  out += ']';
  return out;
}

}  // namespace webrtc
