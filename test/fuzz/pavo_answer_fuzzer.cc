// Answers of the monitoring service from outside: the transport's decoding steps and the client's reading of
// an init answer never crash, and whatever the answer says, the client keeps one init chain and one report
// loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "rtc_base/fake_clock.h"
#include "rtc_base/logging.h"
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_test_util.h"

using BVLPAVO::BVLPavoHttpClient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const BVLPavoHttpClient::Bytes bytes(data, data + size);

  const BVLPavoHttpClient::Bytes key = {'f', 'u', 'z', 'z', 0x80, 0xff, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const BVLPavoHttpClient::Bytes decoded = BVLPavoHttpClient::base64Decode(text);
  if (!decoded.empty() && decoded.size() % 16 == 0)
    BVLPavoHttpClient::aesDecrypt(decoded, key, BVLPavoHttpClient::getCBCIvSpec(key));
  BVLPavoHttpClient::gzipDecompress(bytes);

  rtc::ScopedFakeClock clock;
  BVLPAVO::PacerDriver driver(&clock);
  int inits = 0;
  {
    BVLPAVO::BVLPAVOClient client(driver.pacer());
    client.setReportCallback([&](const std::string&, const std::string& path, const std::map<std::string, std::string>&,
                                 const std::string&, const std::string&) -> BVLPAVO::HttpResponse {
      if (path == "/ios/init") ++inits;
      return {200, text, true};
    });
    BVLPAVO::Config config;
    config.appId = "a";
    config.deviceId = "d";
    if (!client.initialize(config) || !client.addBusinessMonitor({"k", 1, {}, 0, 0, ""})) abort();
    if (!driver.ticks(3)) abort();
  }
  // The first init runs at 1 s; a zero or negative interval can add at most one per later wake.
  if (inits < 1 || inits > 3) abort();
  return 0;
}
