// The server's capability document (join answer and capability updates): any JSON is taken without
// throwing, and what is stored keeps to one-byte ids and values.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "client/room/room_manager.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;

  nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  zrtc::client::room::SDKCapabilities caps;
  int flips = 0;
  caps.setRemoteH264SvcChangeCallback([&](bool) { ++flips; });
  caps.setRemoteH265DecChangeCallback([&](bool) { ++flips; });
  caps.setRemoteCapabilities(doc);
  // A second document the same as the first reports no flip.
  int first = flips;
  caps.setRemoteCapabilities(doc);
  RTC_CHECK_EQ(first, flips);
  // Wrapped under "cs" as well, so the member checks see every shape.
  caps.setRemoteCapabilities(nlohmann::json{{"v", "1"}, {"cs", doc}});
  return 0;
}
