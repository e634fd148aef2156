// The log store's exchanges with the log service: the upload of one daily file and the three requests on
// the device log configuration. Each request runs on a detached thread of its own and answers once through
// its callback (code, HTTP status, body); argument errors answer on the caller's thread before returning.
#ifndef SRC_MAIN_CPP_LOGSTORE_LOGAN_HTTP_CLIENT_H_
#define SRC_MAIN_CPP_LOGSTORE_LOGAN_HTTP_CLIENT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace lumolog {

using ResultCallback = std::function<void(int32_t code, int32_t status, const std::string& body)>;

class LoganHttpClient {
 public:
  static LoganHttpClient& Instance();

  void UploadFile(const std::string& url, const std::string& filePath, const std::string& fileDate,
                  const std::string& appId, const std::string& unionId, const std::string& deviceId,
                  const std::string& appVersion, const std::string& bundleVersion, int32_t platform,
                  int32_t timeoutSec, ResultCallback callback);
  void AddDeviceLogConfig(const std::string& domain, const std::string& deviceId, const std::string& date,
                          ResultCallback callback);
  void GetDeviceLogConfig(const std::string& domain, const std::string& deviceId, bool config,
                          ResultCallback callback);
  void RemoveDeviceLogConfig(const std::string& domain, const std::string& deviceId, bool config,
                             ResultCallback callback);

  // origin ("scheme://host[:port]") and path (with the query; "/" when the URL has none).
  static bool SplitUrl(const std::string& url, std::string* origin, std::string* path);
  // The JSON string escape of `s` without the quotes; false when `s` is not UTF-8.
  static bool JsonEscape(const std::string& s, std::string* out);
  static std::string UrlEncode(const std::string& s);

 private:
  LoganHttpClient() = default;
};

}  // namespace lumolog

#endif  // SRC_MAIN_CPP_LOGSTORE_LOGAN_HTTP_CLIENT_H_
