// Test seam of the C test: sets the process-wide client up on fake time with a recording report callback.
// The library's own plain-named exports come along in the same shared library.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rtc_base/fake_clock.h"
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_reporter.h"
#include "src/main/cpp/common/pavo/bvl_pavo_test_util.h"

namespace {

std::mutex g_mutex;
std::string g_last_batch;
rtc::FakeClock* g_clock = nullptr;
BVLPAVO::PacerDriver* g_driver = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* pavo_shim_start(void) {
  g_clock = new rtc::ScopedFakeClock();
  g_driver = new BVLPAVO::PacerDriver(g_clock);
  BVLPAVO::BVLPAVOClient& client = BVLPAVO::BVLPAVOClient::getInstance();
  client.setPacerForTesting(g_driver->pacer());
  client.setReportCallback([](const std::string&, const std::string& path, const std::map<std::string, std::string>&,
                              const std::string& body, const std::string&) -> BVLPAVO::HttpResponse {
    if (path == "/ios/init") return {200, R"({"secret":"s","token":"t"})", true};
    std::lock_guard<std::mutex> lock(g_mutex);
    g_last_batch = body;
    return {200, "", true};
  });
  BVLPAVO::Config config;
  config.appId = "app-c";
  config.deviceId = "dev-c";
  if (!client.initialize(config)) return nullptr;
  return BVLPAVO::BVLPavoReporter::getInstance().getNativeHandler();
}

__attribute__((visibility("default"))) int pavo_shim_advance(int seconds) {
  return g_driver && g_driver->ticks(seconds) ? 1 : 0;
}

// The last batch text; valid until the next call.
__attribute__((visibility("default"))) const char* pavo_shim_last_batch(void) {
  static std::string copy;
  std::lock_guard<std::mutex> lock(g_mutex);
  copy = g_last_batch;
  return copy.c_str();
}

}  // extern "C"
