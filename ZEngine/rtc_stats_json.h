// The room client's statistics document condensed into the application's RtcStats.
#ifndef ZENGINE_RTC_STATS_JSON_H_
#define ZENGINE_RTC_STATS_JSON_H_

#include <string>

#include "ZEngine/rtc_engine_defines.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {

// Never fails: what cannot be read stays 0. The CPU figures come from `info` (none without it). The arrays
// and user ids are malloc-ed; FreeRtcStats releases them.
RtcStats ParseRtcStatsJson(const std::string& json, IDeviceInfo* info);

}  // namespace ZRtcEngine

#endif  // ZENGINE_RTC_STATS_JSON_H_
