// The SDK-facing side of the monitoring client: initialises it once, plugs in the encrypted transport as its
// report callback and the WebRTC log as its log callback, and turns plain arguments into its record types.
#ifndef SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_REPORTER_H_
#define SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_REPORTER_H_

#include <cstdint>
#include <map>
#include <string>

#include "src/main/cpp/common/pavo/bvl_pavo_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"

namespace BVLPAVO {

class BVLPavoReporter {
 public:
  static BVLPavoReporter& getInstance();

  bool initialize(const Config& config);
  bool addBusinessMonitor(const std::string& key, double value, int32_t status, int32_t delayMill,
                          const std::string& msg, const std::map<std::string, std::string>& tags);
  bool addLaunchMonitor(int32_t premain, int32_t main, int32_t ctrl, int32_t startup, const std::string& openurl,
                        int64_t start, const std::string& uniqueId, const std::string& ext);
  void setUserId(const std::string& userId);
  void setLogLevel(LogLevel level);
  // The client singleton, the handle of the exported functions.
  void* getNativeHandler();

  static HttpResponse onReportCallback(const std::string& baseUrl, const std::string& path,
                                       const std::map<std::string, std::string>& headers, const std::string& body,
                                       const std::string& secret);
  static void onLogCallback(const std::string& level, const std::string& message, const std::string& timestamp);

 private:
  BVLPavoReporter() = default;
  // Written once, on the JS thread, before any other operation can pass the check.
  bool initialized = false;
};

}  // namespace BVLPAVO

#endif  // SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_REPORTER_H_
