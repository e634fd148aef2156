// The performance monitor's threshold lists come from server configuration documents: any text in any of
// them must be taken (or rejected) without crashing, and the level must stay within 1..9.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_perf_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;

  // Five texts split at NUL bytes, one per list key; the rest of the input feeds the inputs.
  std::vector<std::string> texts(5);
  size_t pos = 0;
  for (std::string& text : texts) {
    while (pos < size && data[pos] != 0) text.push_back(static_cast<char>(data[pos++]));
    if (pos < size) ++pos;
  }
  setGlobalConfigValueGetter([&texts](const std::string& key) -> std::string {
    if (key == "perf_mon_enable") return "true";
    if (key == "perf_mon_cpu") return texts[0];
    if (key == "perf_mon_enc_time") return texts[1];
    if (key == "perf_mon_freq") return texts[2];
    if (key == "perf_mon_thread_dispatch") return texts[3];
    if (key == "perf_mon_level") return texts[4];
    return "true";
  });
  {
    rtc::ZRtcPerfMonitor monitor;
    float values[4] = {0.75f, 6.f, 0.3f, 50.f};
    for (size_t i = 0; i < 4 && pos + 4 <= size; ++i, pos += 4) {
      uint32_t bits = uint32_t{data[pos]} | uint32_t{data[pos + 1]} << 8 | uint32_t{data[pos + 2]} << 16 |
                      uint32_t{data[pos + 3]} << 24;
      std::memcpy(&values[i], &bits, sizeof(bits));  // Any float, NaN and infinities included.
    }
    monitor.setEnableMocData(true);
    monitor.updateMocData(values[0], values[1], values[2], values[3]);
    if (monitor.level() < 1 || monitor.level() > 9) std::abort();
  }
  setGlobalConfigValueGetter(nullptr);
  return 0;
}
