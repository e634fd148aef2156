// The HTTP API client of the SDK: edge access dispatch, the access SDP request, the device capability
// query, the room REST calls, resource downloads and file helpers, uploads, the speech-recognition task
// start, the second client's telemetry calls and the two local diagnostics servers. Every request builds its
// own client (http_client.h), runs on the calling thread (uploads and preloads on their own threads) and
// reports by return value or by callbacks that run before the operation returns.
#ifndef CLIENT_HTTP_HTTP_MANAGER_H_
#define CLIENT_HTTP_HTTP_MANAGER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "client/http/http_client.h"
#include "client/http/http_settings.h"
#include "rtc_base/zrtc_global_callback.h"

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

// The room REST calls report through this; exactly one operation per accepted call.
class ListenerZRTCHttp {
 public:
  virtual ~ListenerZRTCHttp() = default;
  virtual void onFailure(int code, const std::string& message) = 0;
  virtual void onSuccess(const std::string& result) = 0;
};

using AccessSdpSuccess = std::function<void(const std::string& reply)>;
using AccessSdpError = std::function<void(int32_t code, const std::string& message)>;

class HttpManager : public std::enable_shared_from_this<HttpManager> {
 public:
  virtual ~HttpManager() = default;
  virtual int exit();

  // URL splitting. The host may be a bracketed IPv6 literal ("[::1]"), which stays bracketed.
  static void parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port, std::string& path);
  // base = scheme "://" host ":" port.
  static void parseUrl(const std::string& url, std::string& base, std::string& path);
  static void parsePathFile(const std::string& path, std::string& fileName);
  // "x-brisvel-token", "x-brisvel-app", "Accept-Encoding: gzip".
  static void buildCommonHeader(HttpHeaders& headers);

  // One request on a fresh variant-0 client, for the configuration code.
  static HttpResult request(const std::string& method, const std::string& base, const std::string& path,
                            const std::string& body = std::string(), const std::string& content_type = std::string(),
                            int connect_timeout_s = 30, int read_timeout_s = 5, int write_timeout_s = 5);
  static void setCaCertFile(const std::string& path) { setHttpCaCertFile(path); }
  static std::string getCaCertFile() { return getHttpCaCertFile(); }

  // Edge access dispatch; true when a reply was received, decoded and handed to the dispatch cache.
  static bool getDespatchInfo(const std::string& appId, const std::string& userId, const std::string& userRoomId,
                              int32_t roomId, int32_t peerId, bool appIdOnly, int32_t cityCode, int32_t accessType);

  // Access SDP: exactly one callback, once, before returning.
  static void getZrtcAccessSdp(const std::string& url, HttpParams params, const std::string& body,
                               AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost);
  static void getZrtcAccessSdpV2(const std::string& url, HttpParams params, const std::string& body,
                                 AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost);

  static void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                    std::function<void(const DeviceCapabilityResponse&)> callback);

  // Room REST API (https always). False when the arguments are refused; then nothing is sent.
  bool init(std::string body, ListenerZRTCHttp* listener);
  bool createRoom(const std::string& body, ListenerZRTCHttp* listener);
  bool getRoomInfo(int roomId, int peerId, ListenerZRTCHttp* listener);
  bool getRoomList(int peerId, ListenerZRTCHttp* listener);
  bool destroyRoom(int roomId, int peerId, bool force, ListenerZRTCHttp* listener);
  void dealResult(int status, nlohmann::json reply, ListenerZRTCHttp* listener);

  // Digests, downloads and files.
  static std::string calcBufferMD5(const unsigned char* data, int length);
  static std::string calcMD5(const std::string& bytes);
  static std::string calcFileMD5(const std::string& path);
  // Only https URLs are fetched; the body is stored only when its digest equals `md5`.
  static bool downloadBinFile(const std::string& url, const std::string& path, const std::string& md5);
  static void readStringToFile(std::string& out, const std::string& path);
  // False when the file could not be written (an earlier file stays as it was).
  static bool writeStringToFile(const std::string& content, const std::string& path);
  static bool copyFileAndDelete(const std::string& source, const std::string& destination);
  static void preloadSDKUrl(const std::string& url);
  // The log cache the preload threads write to.
  static rtc::LogLineCache& preloadLogCache();

  // Uploads to the upload endpoint (http_settings.h), gzip-compressed.
  static int uploadFile(const std::string& filePath);
  static void upload_rtp_loss_info(const std::string& fileName, const std::string& content);
  // Tests: blocks until every upload queued so far has run.
  static void flushUploadThreadForTesting();

  // Local diagnostics servers (only when enabled in the settings; 127.0.0.1 only).
  static void startFileServer(const std::string& path);
  static void startAPIServer();
  // Bound ports once listening, else 0.
  static int fileServerPort();
  static int apiServerPort();
  static std::string generate_file_list2(const std::string& root, const std::string& dir);
  static std::string generate_file_list(const std::string& dir);
  static std::string generate_html(const std::string& items);

  // Speech-recognition task start; the outcome is only logged.
  static void enableASR(const std::string& baseUrl, const std::string& appId, const std::string& userRoomId,
                        int taskType);
};

class HttpManagerV2 {
 public:
  static void getZrtcAccessSdp(const std::string& url, const HttpParams& params, const std::string& body,
                               AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost);
  static void queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                    std::function<void(const DeviceCapabilityResponse&)> callback);
  static int reportEventInfo(const std::string& reportUrl, const std::string& body);
  static int sendLogData(const std::string& url, const std::string& deviceId, const std::string& appId,
                         const char* data, int64_t length, const std::string& fileDate, const std::string& unionId,
                         const std::string& appVersion);
  static void queryDevLogConfig(const std::string& url, const std::string& deviceId,
                                std::function<void(const std::string&)> onSuccess,
                                std::function<void(const std::string&)> onFailure);
  static void deleteDevLogConfig(const std::string& url, const std::string& deviceId,
                                 std::function<void(const std::string&)> onSuccess,
                                 std::function<void(const std::string&)> onFailure);
};

// One attempt of the access SDP request (first two entry points / second client).
void accessSdpRequestWorker(const std::string& url, const HttpParams& params, const std::string& body,
                            const AccessSdpSuccess& onSuccess, const AccessSdpError& onError, bool useAltHost);
void accessSdpRequestWorkerV2(const std::string& url, const HttpParams& params, const std::string& body,
                              const AccessSdpSuccess& onSuccess, const AccessSdpError& onError, bool useAltHost);

// The gateway signature: HMAC-SHA-256 over the values of `params` joined by "&", as lower-case hex.
class TokenUtils {
 public:
  static std::string hmacSha256(std::map<std::string, std::string> params, const std::string& key);
};

// Adds "functionId", "appid" ("TMXMeeting") and "t" (never replacing a caller's value), then "sign".
void signGatewayParams(HttpParams& params, const std::string& functionId);

}  // namespace http
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_HTTP_HTTP_MANAGER_H_
