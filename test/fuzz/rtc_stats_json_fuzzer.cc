// Any text as the statistics document: the record is built, then freed, without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZEngine/rtc_stats_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRtcEngine::RtcStats stats =
      ZRtcEngine::ParseRtcStatsJson(std::string(reinterpret_cast<const char*>(data), size), nullptr);
  ZRtcEngine::FreeRtcStats(&stats);
  return 0;
}
