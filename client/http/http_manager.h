// The HTTP API client: URL splitting, the device-capability query, binary downloads checked against an MD5
// digest and the small file helpers the configuration uses. Every request builds its own client, runs on the
// calling thread and verifies the server certificate and host name on https.
#ifndef CLIENT_HTTP_HTTP_MANAGER_H_
#define CLIENT_HTTP_HTTP_MANAGER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zrtc {
namespace client {
namespace http {

struct DeviceCapabilityRequest {
  std::string cpuModel;
  std::string osType;
  std::string osVersion;
  std::string deviceModel;
  double cpuFrequency = 0;
  int32_t cpuCores = 0;
  double memorySize = 0;
};

struct DeviceCapabilityResponse {
  int32_t code = 0;
  std::string message;
  bool encoderH265Supported = false;
  bool decoderH265Supported = false;
  bool hardwareAecSupported = false;
  bool superResolutionSupported = false;
};

// Outcome of one request: status -1 when no answer came (then `error` names the failure).
struct HttpResult {
  int status = -1;
  std::string body;
  std::string error;
};

// Percent-encodes everything but the unreserved characters (RFC 3986), for values put into a URL.
std::string urlEncode(const std::string& value);

class HttpManager : public std::enable_shared_from_this<HttpManager> {
 public:
  virtual ~HttpManager() = default;
  virtual int exit();

  static void parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port,
                       std::string& path);
  static void parseUrl(const std::string& url, std::string& base, std::string& path);

  // One GET/POST/DELETE on a fresh client for `base` (scheme://host:port). Only http and https are spoken;
  // https verifies the peer against the system store plus the CA file set with setCaCertFile.
  static HttpResult request(const std::string& method, const std::string& base, const std::string& path,
                            const std::string& body = std::string(),
                            const std::string& content_type = std::string(), int connect_timeout_s = 30,
                            int read_timeout_s = 5, int write_timeout_s = 5);

  // Extra trusted CA bundle (deployments and tests); empty uses the system store only.
  static void setCaCertFile(const std::string& path);
  static std::string getCaCertFile();

  static std::string calcMD5(const std::string& bytes);
  static std::string calcFileMD5(const std::string& path);
  // Only https URLs are fetched; the body is stored only when its digest equals `md5`.
  static bool downloadBinFile(const std::string& url, const std::string& path, const std::string& md5);
  // Returns false when the file could not be written (the old file, if any, stays).
  static bool writeStringToFile(const std::string& content, const std::string& path);
  static bool copyFileAndDelete(const std::string& source, const std::string& destination);

  static void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                    std::function<void(const DeviceCapabilityResponse&)> callback);
};

class HttpManagerV2 {
 public:
  static void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                    std::function<void(const DeviceCapabilityResponse&)> callback);
};

// The gateway signature: HMAC-SHA-256 over the values of `params` joined by "&", as lower-case hex.
class TokenUtils {
 public:
  static std::string hmacSha256(std::map<std::string, std::string> params, const std::string& key);
};

}  // namespace http
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_HTTP_HTTP_MANAGER_H_
