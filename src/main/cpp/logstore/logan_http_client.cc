/*
 * Sends log files and device log settings over HTTPS, each request on a detached thread of its
 * own. A public method checks its arguments and fills a Request; on the thread, runRequest splits
 * the URL, makes the call and reports through the callback. The callback gets 0 with the HTTP
 * status once a server has answered, -2 for unusable arguments, -3 for an unreadable file and -4
 * when no response came. Arguments the method itself refuses are reported on the caller's thread,
 * before it returns.
 */
#include "src/main/cpp/logstore/logan_http_client.h"

#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "client/http/http_client.h"
#include "src/main/cpp/logstore/log_store_log.h"

namespace lumolog {
namespace {

using zrtc::client::http::HttpCall;
using zrtc::client::http::HttpHeaders;
using zrtc::client::http::HttpResult;

constexpr int kDefaultTimeoutSec = 60;

// The HTTP client's error number for the name it reports.
int errorNumber(const std::string& name) {
  // Tries codes from 0 up until one yields the name. The comparison comes before the break, so the
  // name "Invalid" still gets a number, while for other names the first "Invalid" ends the search.
  for (int code = 0; code < 64; ++code) {
    const std::string n = zrtc::client::http::httpErrorName(code);
    if (n == name) return code;
    if (n == "Invalid") break;
  }
  return -1;
}

// Holds its own copies of what a call needs, because the call runs on a thread that can outlive
// the caller's strings.
struct Request {
  std::string what;  // DoPostBinary, DoPostJson, DoGet, DoDelete
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string content_type;
  std::string body;
  int timeout_sec = kDefaultTimeoutSec;
};

void runRequest(const Request& r, const ResultCallback& callback) {
  std::string origin, path;
  if (!LoganHttpClient::SplitUrl(r.url, &origin, &path)) {
    LUMO_LOG(kLogError, "[%s] %s invalid url=%s", r.what.c_str(), r.url.c_str());
    callback(-2, 0, std::string());
    return;
  }
  HttpCall call;
  call.method = r.method;
  call.base = origin;
  call.path = path;
  call.headers = r.headers;
  call.body = r.body;
  call.content_type = r.content_type;
  // Connecting, reading and writing each get the full limit, so a whole call can last longer than
  // timeout_sec.
  call.connect_timeout_s = r.timeout_sec;
  call.read_timeout_s = r.timeout_sec;
  call.write_timeout_s = r.timeout_sec;
  HttpResult res = zrtc::client::http::performHttpCall(call);
  if (!res.hasResponse()) {
    LUMO_LOG(kLogError, "[%s] %s failed url=%s err=%d", r.what.c_str(), r.url.c_str(), errorNumber(res.error));
    callback(-4, 0, std::string());
    return;
  }
  // An HTTP error status also ends here with code 0, so a 404 or 500 has to be told apart by the
  // second argument.
  callback(0, res.status, res.body);
}

// The thread is not joined, so whatever the callback refers to must stay alive until it has run.
void startDetached(Request request, ResultCallback callback) {
  std::thread([request = std::move(request), callback = std::move(callback)] {
    runRequest(request, callback);
  }).detach();
}

}  // namespace

LoganHttpClient& LoganHttpClient::Instance() {
  static LoganHttpClient* client = new LoganHttpClient();
  return *client;
}

void LoganHttpClient::UploadFile(const std::string& url, const std::string& filePath, const std::string& fileDate,
                                 const std::string& appId, const std::string& unionId, const std::string& deviceId,
                                 const std::string& appVersion, const std::string& bundleVersion, int32_t platform,
                                 int32_t timeoutSec, ResultCallback callback) {
  if (!callback) return;
  if (url.empty() || filePath.empty()) {
    callback(-2, 0, std::string());
    return;
  }
  Request r;
  r.what = "DoPostBinary";
  r.method = "POST";
  r.url = url;
  r.content_type = "binary/octet-stream";  // sent once, as the call's content type
  auto add = [&r](const char* name, const std::string& value) {
    if (!value.empty()) r.headers.emplace(name, value);
  };
  add("appId", appId);
  add("unionId", unionId);
  add("bundleVersion", bundleVersion);
  add("deviceId", deviceId);
  add("appVersion", appVersion);
  // Platform and fileDate are sent even when zero or empty, unlike the values added above.
  r.headers.emplace("platform", std::to_string(platform));
  r.headers.emplace("fileDate", fileDate);
  r.timeout_sec = timeoutSec < 1 ? kDefaultTimeoutSec : timeoutSec;
  // The file is opened on the new thread, so it must stay in place until the callback runs; a
  // snapshot may be removed only after that. The lambda is mutable because it fills r.body.
  std::thread([r = std::move(r), filePath, callback = std::move(callback)]() mutable {
    std::ifstream in(filePath, std::ios::binary);
    if (!in) {
      LUMO_LOG(kLogError, "[%s] UploadFile read file failed: %s", filePath.c_str());
      callback(-3, 0, std::string());
      return;
    }
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      LUMO_LOG(kLogError, "[%s] UploadFile read file failed: %s", filePath.c_str());
      callback(-3, 0, std::string());
      return;
    }
    runRequest(r, callback);
  }).detach();
}

void LoganHttpClient::AddDeviceLogConfig(const std::string& domain, const std::string& deviceId,
                                         const std::string& date, ResultCallback callback) {
  if (!callback) return;
  if (deviceId.empty() || date.empty()) {
    callback(-2, 0, std::string());
    return;
  }
  Request r;
  r.what = "DoPostJson";
  r.method = "POST";
  r.url = domain + "/v1/addDeviceLogConfig";
  r.content_type = "application/json";
  // dump throws on text that is not valid UTF-8; caught here, it becomes -2 instead of an
  // exception in the caller.
  try {
    nlohmann::ordered_json body;
    body["deviceId"] = deviceId;
    body["date"] = date;
    r.body = body.dump();
  } catch (const nlohmann::json::exception&) {
    LUMO_LOG(kLogError, "[%s] DoPostJson text is not UTF-8");
    callback(-2, 0, std::string());
    return;
  }
  startDetached(std::move(r), std::move(callback));
}

namespace {

// The device-log-configuration GET and DELETE differ only in method and path; "-config" marks the
// configuration record of the device.
bool deviceConfigRequest(const char* what, const char* method, const std::string& url, const std::string& deviceId,
                         bool config, Request* r) {
  if (deviceId.empty()) return false;
  r->what = what;
  r->method = method;
  // For deviceId "a b" with config set, the query becomes ?deviceId=a%20b-config. Encoding keeps a
  // character such as & from starting another parameter.
  r->url = url + "?deviceId=" + LoganHttpClient::UrlEncode(config ? deviceId + "-config" : deviceId);
  return true;
}

}  // namespace

void LoganHttpClient::GetDeviceLogConfig(const std::string& domain, const std::string& deviceId, bool config,
                                         ResultCallback callback) {
  if (!callback) return;
  Request r;
  if (!deviceConfigRequest("DoGet", "GET", domain + "/v1/getDeviceLogConfig", deviceId, config, &r)) {
    callback(-2, 0, std::string());
    return;
  }
  startDetached(std::move(r), std::move(callback));
}

void LoganHttpClient::RemoveDeviceLogConfig(const std::string& domain, const std::string& deviceId, bool config,
                                            ResultCallback callback) {
  if (!callback) return;
  Request r;
  if (!deviceConfigRequest("DoDelete", "DELETE", domain + "/v1/removeDeviceLogConfig", deviceId, config, &r)) {
    callback(-2, 0, std::string());
    return;
  }
  r.content_type = "application/json";
  startDetached(std::move(r), std::move(callback));
}

bool LoganHttpClient::SplitUrl(const std::string& url, std::string* origin, std::string* path) {
  const size_t scheme_end = url.find("://");
  // Uploads carry the device's logs and tokens: https only.
  if (scheme_end == std::string::npos || url.compare(0, scheme_end, "https") != 0) return false;
  // The search starts behind the scheme's own slashes, so it finds the one that begins the path.
  // The path keeps that slash and any query after it; a URL without one gets "/".
  const size_t slash = url.find('/', scheme_end + 3);
  if (slash == std::string::npos) {
    *origin = url;
    *path = "/";
  } else {
    *origin = url.substr(0, slash);
    *path = url.substr(slash);
  }
  return !origin->empty();
}

bool LoganHttpClient::JsonEscape(const std::string& s, std::string* out) {
  try {
    // dump puts the text in quotes, so the result has at least two characters, and cutting the
    // first and last leaves just the escaped text. On invalid UTF-8 it throws before out is
    // changed.
    const std::string quoted = nlohmann::json(s).dump();
    *out = quoted.substr(1, quoted.size() - 2);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string LoganHttpClient::UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The byte must be unsigned: as a signed char 0xE4 would be negative and the shift would index
  // outside kHex. Here it gives 14 and 4, written as %E4.
  for (unsigned char ch : s) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    }
  }
  return out;
}

}  // namespace lumolog
