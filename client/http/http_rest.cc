// Room REST calls, the speech-recognition task start and the second client's telemetry calls.
#include <openssl/rand.h>

#include <cstdio>

#include "client/http/http_manager.h"
#include "client/common/json_text.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

// The REST base always speaks https: a scheme in the host setting is dropped (with a warning when it asked
// for plain http), an explicit port is kept, and a path after the host becomes the prefix of every request.
void restEndpoint(std::string* base, std::string* prefix) {
  std::string url = signal::getHttpHost();
  size_t sep = url.find("://");
  if (sep != std::string::npos) {
    // The comparison is case-sensitive and covers the whole scheme, so "http" and "HTTPS" both log
    // the warning; either way the request goes out over https.
    if (url.compare(0, sep, "https") != 0) {
      RTC_LOG(LS_WARNING) << "HttpManager:: room api host scheme " << url.substr(0, sep) << " replaced by https";
    }
    // The scheme must go before parseUrl runs. With "http" still in front, a host without a port
    // would get 80, and the https base would then point at port 80.
    url = url.substr(sep + 3);
  }
  std::string scheme, host, path;
  int port = 443;
  HttpManager::parseUrl(url, scheme, host, port, path);
  *base = "https://" + host + ":" + std::to_string(port);
  *prefix = path;
  while (!prefix->empty() && prefix->back() == '/') prefix->pop_back();
}

// Reads host, token and app id from the settings on each call, so a change applies from the next
// request on. The path may already carry a query, because the prefix is only put in front of it.
HttpResult restCall(const std::string& method, const std::string& path, const std::string& body) {
  HttpCall call;
  call.method = method;
  std::string prefix;
  restEndpoint(&call.base, &prefix);
  call.path = prefix + path;
  call.headers.emplace(signal::getTokenKey(), signal::getToken());
  call.headers.emplace(signal::getAppIdKey(), signal::getAppId());
  // Only POST sends the body and a content type; for GET and DELETE the body argument is ignored,
  // and callers pass "".
  if (method == "POST") {
    call.body = body;
    call.content_type = "application/json";
  }
  return performHttpCall(call);
}

std::string randomUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) {
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  // These two lines mark the bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the
  // top two bits of byte 8 become 10. For example, 0xab in byte 6 turns into 0x4b, and 0xff in
  // byte 8 into 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // Room for 32 hex digits, 4 dashes and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof(out), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// Splits a caller's url into the base and path of an HttpCall. Unlike restEndpoint it keeps the
// scheme that was given. False means an empty host, as for an empty url; true does not prove a
// well-formed one, since text that parseUrl cannot match comes back whole as the host.
bool hostOf(const std::string& url, std::string* base, std::string* path) {
  std::string scheme, host;
  int port = 443;
  HttpManager::parseUrl(url, scheme, host, port, *path);
  *base = scheme + "://" + host + ":" + std::to_string(port);
  return !host.empty();
}

}  // namespace

// ---- Room REST API

void HttpManager::dealResult(int status, nlohmann::json reply, ListenerZRTCHttp* listener) {
  // Turns a decoded reply into one listener call. Status 200 succeeds only with an object under
  // "result", and just that object is passed on. Other statuses keep their code when the reply has
  // a string at error.status; whatever is left becomes failure 500.
  if (!listener) return;
  if (status == 200) {
    if (reply.is_object() && reply.contains("result") && reply["result"].is_object()) {
      listener->onSuccess(common::dumpJsonLenient(reply["result"]));
    } else {
      listener->onFailure(500, "error response");
    }
    return;
  }
  // Every level is checked for its type before it is indexed, because indexing a JSON value that
  // is no object would throw. A reply like {"error":"x"} therefore falls through to the generic
  // failure.
  if (reply.is_object() && reply.contains("error") && reply["error"].is_object() && reply["error"].contains("status") &&
      reply["error"]["status"].is_string()) {
    listener->onFailure(status, common::dumpJsonLenient(reply["error"]["status"]));
    return;
  }
  listener->onFailure(500, "error response");
}

namespace {

// Outcome of init, createRoom, getRoomInfo and getRoomList.
void finishRestCall(HttpManager* self, const HttpResult& r, ListenerZRTCHttp* listener) {
  if (!r.hasResponse()) {
    listener->onFailure(500, "network error:" + r.error);
    return;
  }
  // Checked without looking at the status, so even a 200 or 204 without a body is reported as a
  // failure.
  if (r.body.empty()) {
    listener->onFailure(500, "response is null");
    return;
  }
  nlohmann::json reply = zrtc::common::parseOutsideJson(r.body);
  if (reply.is_discarded()) {
    // A reply that does not decode is a failure, never an exception for the caller.
    RTC_LOG(LS_ERROR) << "HttpManager:: reply is not JSON, size:" << r.body.size() << " status:" << r.status;
    listener->onFailure(500, "error response");
    return;
  }
  self->dealResult(r.status, reply, listener);
}

}  // namespace

bool HttpManager::init(std::string body, ListenerZRTCHttp* listener) {
  if (!listener || body.empty()) return false;
  // The parse is only a check: the request carries the caller's original text. A refusal here
  // returns false without calling the listener.
  if (zrtc::common::parseOutsideJson(body).is_discarded()) {
    RTC_LOG(LS_ERROR) << "HttpManager:: init: body is not JSON";
    return false;
  }
  finishRestCall(this, restCall("POST", "/v1/identificationLogin/", body), listener);
  // True means that the request was accepted, not that it succeeded. The listener has already been
  // told the outcome by now.
  return true;
}

bool HttpManager::createRoom(const std::string& body, ListenerZRTCHttp* listener) {
  // Unlike init, this does not check that the body is JSON; only an empty one is refused.
  if (!listener || body.empty()) return false;
  // The body is the caller's and may carry credentials: its size is enough for the log.
  RTC_LOG(LS_INFO) << "HttpManager:: createRoom: body size:" << body.size();
  finishRestCall(this, restCall("POST", "/v1/createRoom/", body), listener);
  return true;
}

bool HttpManager::getRoomInfo(int roomId, int peerId, ListenerZRTCHttp* listener) {
  // Zero is a valid id; only negative ones are refused. Room 7 and peer 3 request
  // "/v1/rooms/7?peerId=3", and plain digits need no URL encoding.
  if (roomId < 0 || peerId < 0 || !listener) return false;
  finishRestCall(this, restCall("GET", "/v1/rooms/" + std::to_string(roomId) + "?peerId=" + std::to_string(peerId), ""),
                 listener);
  return true;
}

bool HttpManager::getRoomList(int peerId, ListenerZRTCHttp* listener) {
  if (peerId < 0 || !listener) return false;
  finishRestCall(this, restCall("GET", "/v1/rooms?peerId=" + std::to_string(peerId), ""), listener);
  return true;
}

bool HttpManager::destroyRoom(int roomId, int peerId, bool force, ListenerZRTCHttp* listener) {
  if (roomId < 0 || peerId < 0 || !listener) return false;
  // This does not go through finishRestCall, because a 200 here needs no "result" object in the
  // reply. The body must still be present and decode as JSON.
  HttpResult r = restCall("DELETE",
                          "/v1/rooms/" + std::to_string(roomId) + "?peerId=" + std::to_string(peerId) +
                              (force ? "&force=true" : "&force=false"),
                          "");
  if (!r.hasResponse()) {
    listener->onFailure(500, "network error");
    return true;
  }
  if (r.body.empty()) {
    listener->onFailure(500, "response is null");
    return true;
  }
  nlohmann::json reply = zrtc::common::parseOutsideJson(r.body);
  if (reply.is_discarded()) {
    listener->onFailure(500, "error response");
    return true;
  }
  if (r.status == 200) {
    // The listener gets this fixed text; the content of the server's reply is not passed on.
    listener->onSuccess(common::dumpJsonLenient(nlohmann::json{{"result", "success"}}));
  } else {
    // The status is not 200 here, so dealResult can only end in onFailure.
    dealResult(r.status, reply, listener);
  }
  return true;
}

// ---- Speech recognition

void HttpManager::enableASR(const std::string& baseUrl, const std::string& appId, const std::string& userRoomId,
                            int taskType) {
  std::string base, path;
  // Only the base is used later: a path in baseUrl is dropped, and the request goes to the fixed
  // path below. A url without a scheme is read as https and so passes the check that follows.
  parseUrl(baseUrl, base, path);
  // The pin is a credential: it only travels over verified TLS.
  if (base.compare(0, 8, "https://") != 0) {
    RTC_LOG(LS_ERROR) << "enableASR fail!!! not an https url";
    return;
  }
  HttpCall call;
  call.method = "POST";
  call.base = base;
  call.path = "/v1/startAsrTask";
  call.headers.emplace("x-brisvel-pin", getAsrPinCredential());
  // Building the body as a JSON object gets the ids escaped, so quotes in them cannot break the
  // text.
  nlohmann::json body = nlohmann::json::object();
  body["appId"] = appId;
  body["asrTaskType"] = taskType;
  body["userRoomId"] = userRoomId;
  call.body = common::dumpJsonLenient(body);
  call.content_type = "application/json";
  HttpResult r = performHttpCall(call);
  if (!r.hasResponse() || r.status != 200) {
    RTC_LOG(LS_ERROR) << "enableASR fail!!! status:" << r.status << " err:" << r.error;
  }
}

// ---- Second client: event report, log upload, device-log configuration

int HttpManagerV2::reportEventInfo(const std::string& reportUrl, const std::string& body) {
  // Each failure has its own code: -1 for an empty url, -2 for an empty body, -3 for no host, -4
  // for no reply, -5 for an empty reply, and -100 or -101 for exceptions.
  if (reportUrl.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo: reportUrl is empty";
    return -1;
  }
  if (body.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo: body is empty";
    return -2;
  }
  try {
    HttpCall call;
    if (!hostOf(reportUrl, &call.base, &call.path)) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo: invalid url, host is empty, url:" << reportUrl;
      return -3;
    }
    call.method = "POST";
    call.variant = HttpVariant::kV2;
    call.connect_timeout_s = 15;
    call.headers.emplace("track", "zrtc-client-sdk-event");
    // A fresh value for each call, so sending the same event twice gives two different ids.
    call.headers.emplace("uk", randomUuid());
    call.headers.emplace("v", "1.2.0");
    call.headers.emplace("p", "mt-zrtc");
    call.body = body;
    call.content_type = "application/json";
    HttpResult r = performHttpCall(call);
    if (!r.hasResponse()) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo network error:" << r.error;
      return -4;
    }
    if (r.body.empty()) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo: response body is empty";
      return -5;
    }
    RTC_LOG(LS_INFO) << "HttpManagerV2 reportCrashInfo success, body size:" << r.body.size() << " status:" << r.status;
    // Zero means that a non-empty reply arrived; its status is logged but does not affect the
    // result.
    return 0;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo exception:" << e.what();
    return -100;
  } catch (...) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 reportCrashInfo unknown exception";
    return -101;
  }
}

int HttpManagerV2::sendLogData(const std::string& url, const std::string& deviceId, const std::string& appId,
                               const char* data, int64_t length, const std::string& fileDate,
                               const std::string& unionId, const std::string& appVersion) {
  RTC_LOG(LS_INFO) << "HttpManagerV2::sendLogData info len:" << length << " strDate:" << fileDate;
  try {
    HttpCall call;
    if (!hostOf(url, &call.base, &call.path)) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2 sendLogData: invalid url, host is empty, url:" << url;
      return -1;
    }
    // Null data is allowed only with length 0. The check also keeps a negative length from turning
    // into a huge size in the cast below.
    if (length < 0 || (length > 0 && !data)) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2::sendLogData error:"
                        << "invalid data";
      return -1;
    }
    call.method = "POST";
    call.variant = HttpVariant::kV2;
    call.connect_timeout_s = 15;
    call.path += "/logan/upload.json";
    call.headers.emplace("platform", "2");
    call.headers.emplace("deviceId", deviceId);
    call.headers.emplace("appVersion", appVersion);
    call.headers.emplace("fileDate", fileDate);
    call.headers.emplace("appId", appId);
    call.headers.emplace("unionId", "ZRTC-" + unionId);
    // The "" stands in for null data with length 0, because assign needs a valid pointer. The
    // explicit length keeps zero bytes inside binary log data.
    call.body.assign(data ? data : "", static_cast<size_t>(length));
    call.content_type = "application/octet-stream";
    HttpResult r = performHttpCall(call);
    if (!r.hasResponse()) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2::sendLogData error:"
                        << "network error:" << r.error;
      return -1;
    }
    if (r.body.empty()) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2::sendLogData error:"
                        << "response is null";
      return -1;
    }
    // A server error is no delivery: the caller keeps the data for the next attempt.
    if (r.status < 200 || r.status >= 300) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2::sendLogData error:"
                        << "status:" << r.status << " body size:" << r.body.size();
      return -1;
    }
    RTC_LOG(LS_INFO) << "HttpManagerV2::sendLogData finish body size:" << r.body.size() << " status:" << r.status;
    return 0;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2::sendLogData exception:" << e.what();
    return -1;
  }
}

namespace {

// Serves both the query and the delete; `remove` selects the method, the path and the wording of
// the messages.
void devLogConfigCall(bool remove, const std::string& url, const std::string& deviceId,
                      const std::function<void(const std::string&)>& onSuccess,
                      const std::function<void(const std::string&)>& onFailure) {
  const std::string name = remove ? "deleteDevLogConfig" : "queryDevLogConfig";
  const std::string tag = "HttpManagerV2 " + name;
  // Tested before the callbacks, so an empty url is reported even when only onFailure was given.
  if (url.empty()) {
    RTC_LOG(LS_ERROR) << tag << ": url is empty";
    if (onFailure) onFailure(tag + ": url is empty");
    return;
  }
  // Both callbacks are required: if one is missing nothing is sent, and the other is not called
  // either.
  if (!onSuccess || !onFailure) {
    RTC_LOG(LS_ERROR) << tag << ": callback is null";
    return;
  }
  try {
    HttpCall call;
    if (!hostOf(url, &call.base, &call.path)) {
      RTC_LOG(LS_ERROR) << tag << ": invalid url, host is empty, url:" << url;
      onFailure(tag + ": invalid url, host is empty");
      return;
    }
    if (!deviceId.empty()) {
      call.path += remove ? "/v1/removeDeviceLogConfig" : "/v1/getDeviceLogConfig";
      call.path += "?deviceId=" + urlEncode(deviceId);
    }
    call.method = remove ? "DELETE" : "GET";
    call.variant = HttpVariant::kV2;
    call.connect_timeout_s = 15;
    RTC_LOG(LS_INFO) << tag << " url:" << url;
    HttpResult r = performHttpCall(call);
    const std::string prefix = "HttpManagerV2::" + name + ". ";
    // Any reply with a body counts as success whatever its status, so onSuccess may receive the
    // text of a server error.
    if (r.hasResponse() && !r.body.empty()) {
      RTC_LOG(LS_INFO) << prefix << "finish body size:" << r.body.size() << " status:" << r.status;
      onSuccess(r.body);
    } else if (r.hasResponse()) {
      RTC_LOG(LS_ERROR) << prefix << "error: response is null";
      onFailure(prefix + "error: response is null");
    } else {
      // The two operations word this differently: only the delete text has "error: " before
      // "network error:".
      std::string text = prefix + (remove ? "error: network error:" : "network error:") + r.error;
      RTC_LOG(LS_ERROR) << text;
      onFailure(text);
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << tag << " exception:" << e.what();
    onFailure(std::string("exception:") + e.what());
  } catch (...) {
    RTC_LOG(LS_ERROR) << tag << " unknown exception";
    onFailure("unknown exception");
  }
}

}  // namespace

void HttpManagerV2::queryDevLogConfig(const std::string& url, const std::string& deviceId,
                                      std::function<void(const std::string&)> onSuccess,
                                      std::function<void(const std::string&)> onFailure) {
  // The callbacks can be passed by reference because the call uses them only before it returns.
  devLogConfigCall(false, url, deviceId, onSuccess, onFailure);
}

void HttpManagerV2::deleteDevLogConfig(const std::string& url, const std::string& deviceId,
                                       std::function<void(const std::string&)> onSuccess,
                                       std::function<void(const std::string&)> onFailure) {
  devLogConfigCall(true, url, deviceId, onSuccess, onFailure);
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
