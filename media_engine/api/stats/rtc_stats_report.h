// A set of statistics objects keyed by id, taken at one moment. Reports are reference counted and handed
// out as const; iteration runs in ascending id order.
#ifndef API_STATS_RTC_STATS_REPORT_H_
#define API_STATS_RTC_STATS_REPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class RTCStatsReport : public rtc::RefCountInterface {
 public:
  typedef std::map<std::string, std::unique_ptr<const RTCStats>> StatsMap;

  class ConstIterator {
   public:
    ConstIterator(ConstIterator&& other) = default;
    ConstIterator(const ConstIterator& other) = default;
    ~ConstIterator();

    ConstIterator& operator++();
    ConstIterator operator++(int);
    const RTCStats& operator*() const;
    const RTCStats* operator->() const;
    bool operator==(const ConstIterator& other) const;
    bool operator!=(const ConstIterator& other) const;

   private:
    friend class RTCStatsReport;
    ConstIterator(const rtc::scoped_refptr<const RTCStatsReport>& report, StatsMap::const_iterator it);

    // Keeps the report alive while the iterator exists.
    rtc::scoped_refptr<const RTCStatsReport> report_;
    StatsMap::const_iterator it_;
  };

  static rtc::scoped_refptr<RTCStatsReport> Create(int64_t timestamp_us = 0);

  explicit RTCStatsReport(int64_t timestamp_us);
  RTCStatsReport(const RTCStatsReport&) = delete;
  RTCStatsReport& operator=(const RTCStatsReport&) = delete;

  // A deep copy (every object copied).
  rtc::scoped_refptr<RTCStatsReport> Copy() const;

  int64_t timestamp_us() const { return timestamp_us_; }

  // Adds the object. An object whose id is already present is refused (false, logged) and the report
  // keeps the first one; a null object is refused too.
  bool AddStats(std::unique_ptr<const RTCStats> stats);
  const RTCStats* Get(const std::string& id) const;
  size_t size() const { return stats_.size(); }

  // The object of that id if it is a T, else null. (Audio and video sources share a type text, so the
  // class is checked, not just the text.)
  template <typename T>
  const T* GetAs(const std::string& id) const {
    return dynamic_cast<const T*>(Get(id));
  }

  // Removes the object and hands it over; null when there is none with that id.
  std::unique_ptr<const RTCStats> Take(const std::string& id);
  // Moves every object of `victim` into this report, emptying it; objects whose id this report already
  // has are dropped (this report's one is kept).
  void TakeMembersFrom(rtc::scoped_refptr<RTCStatsReport> victim);

  ConstIterator begin() const;
  ConstIterator end() const;

  // Objects of class T, in id order.
  template <typename T>
  std::vector<const T*> GetStatsOfType() const {
    std::vector<const T*> stats_of_type;
    for (const auto& entry : stats_) {
      if (const T* stats = dynamic_cast<const T*>(entry.second.get())) stats_of_type.push_back(stats);
    }
    return stats_of_type;
  }
  // Objects whose type text equals `type`, in id order.
  std::vector<const RTCStats*> GetStatsOfType(const std::string& type) const;

  // "" for an empty report, else "[" + each object's ToJson joined by "," + "]".
  std::string ToJson() const;

 protected:
  ~RTCStatsReport() override;

 private:
  int64_t timestamp_us_;
  StatsMap stats_;
};

}  // namespace webrtc

#endif  // API_STATS_RTC_STATS_REPORT_H_
