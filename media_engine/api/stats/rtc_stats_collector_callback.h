// Receives a statistics report when the engine has gathered one.
#ifndef API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_
#define API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class RTCStatsCollectorCallback : public rtc::RefCountInterface {
 public:
  // Called once per request, on the signaling thread.
  virtual void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) = 0;

 protected:
  ~RTCStatsCollectorCallback() override = default;
};

}  // namespace webrtc

#endif  // API_STATS_RTC_STATS_COLLECTOR_CALLBACK_H_
