/*
 * Builds, signs and sends the client's requests for edge access info, access SDP and device
 * capability, and turns the replies into a stored dispatch answer or a callback. A request splits
 * its URL with parseUrl, fills an HttpCall and waits in performHttpCall for the result. Where a
 * request is signed, that must happen after its last parameter is added and before buildQuery. The
 * access SDP entry points share one routine that makes a first attempt and, where allowed, a
 * second at a fallback endpoint. Hosts, tokens and switches are read from settings at call time,
 * so no request state is kept here between calls.
 */
#include "client/http/http_manager.h"

#include <cctype>
#include <stdexcept>

#include "client/common/json_text.h"
#include "client/config/dispatch_config.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

// The built-in default of zrtc_access_sdp_url, used when the configured text is empty.
const char kDefaultAccessSdpUrl[] = "https://internal-api.brisvel.invalid";

// Parses without raising; false for text that is not JSON.
bool parseJson(const std::string& text, nlohmann::json* out) {
  *out = zrtc::common::parseOutsideJson(text);
  return !out->is_discarded();
}

}  // namespace

int HttpManager::exit() {
  RTC_LOG(LS_INFO) << "HttpManager::exit";
  return 1;
}

namespace {

struct UrlParts {
  std::string scheme, host, port, path;
  // Lets parseUrl tell a URL without a scheme apart, so that it keeps whatever scheme the caller
  // passed in.
  bool has_scheme = false;
};

// The host (a bracketed IPv6 literal, else up to the first ':' or '/'), an optional ":" port of digits and
// the rest, which may hold no line break, starting at `pos`.
bool matchAfterScheme(const std::string& url, size_t pos, UrlParts* out) {
  const size_t n = url.size();
  size_t end = std::string::npos;
  // Colons inside brackets belong to the address. For "[::1]:8080/x" the host is "[::1]" with its
  // brackets, the port "8080" and the path "/x".
  if (pos < n && url[pos] == '[') {
    size_t k = pos + 1;
    while (k < n && (isxdigit(static_cast<unsigned char>(url[k])) || url[k] == ':' || url[k] == '.')) ++k;
    if (k > pos + 1 && k < n && url[k] == ']') end = k + 1;
  }
  // Also reached when a bracket is not closed properly; the text is then read by the plain host
  // rule.
  if (end == std::string::npos) {
    size_t k = pos;
    while (k < n && url[k] != ':' && url[k] != '/') ++k;
    if (k == pos) return false;
    end = k;
  }
  size_t p = end;
  std::string port;
  // A colon counts as a port separator only when a digit follows. In "host:/x" it stays with the
  // rest, and the path is ":/x".
  if (p + 1 < n && url[p] == ':' && isdigit(static_cast<unsigned char>(url[p + 1]))) {
    size_t k = p + 1;
    while (k < n && isdigit(static_cast<unsigned char>(url[k]))) ++k;
    port = url.substr(p + 1, k - p - 1);
    p = k;
  }
  // Mirrors the "." of the regular expression, which does not match line breaks.
  if (url.find_first_of("\r\n", p) != std::string::npos) return false;
  // The result is written only after every check has passed, so a failed try leaves `out`
  // untouched for matchUrl's second try.
  out->host = url.substr(pos, end - pos);
  out->port = port;
  out->path = url.substr(p);
  return true;
}

// Linear equivalent of matching "^(([^:/]+)://)?(\[[0-9A-Fa-f:.]+\]|[^:/]+)(?::(\d+))?(.*)$" (ECMAScript),
// without the recursion that makes std::regex overflow the stack on long texts.
bool matchUrl(const std::string& url, UrlParts* out) {
  size_t k = 0;
  while (k < url.size() && url[k] != ':' && url[k] != '/') ++k;
  if (k > 0 && url.compare(k, 3, "://") == 0 && matchAfterScheme(url, k + 3, out)) {
    out->scheme = url.substr(0, k);
    out->has_scheme = true;
    return true;
  }
  return matchAfterScheme(url, 0, out);
}

}  // namespace

void HttpManager::parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port,
                           std::string& path) {
  try {
    UrlParts m;
    std::string port_text;
    if (matchUrl(url, &m)) {
      if (m.has_scheme) scheme = m.scheme;
      host = m.host;
      port_text = m.port;
      path = m.path;
    }
    if (scheme.empty()) scheme = "https";
    // Text that does not match at all is taken whole as the host, so the host ends up empty only
    // for an empty URL.
    if (host.empty()) host = url;
    if (!port_text.empty()) {
      // stoi throws when the digits do not fit an int. The catch below then leaves `port` as the
      // caller set it, which is why callers start it at 443.
      port = std::stoi(port_text);
    } else {
      port = scheme == "http" ? 80 : 443;
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "exception: " << e.what();
  }
  RTC_LOG(LS_ERROR) << "parseUrl url:" << url << " scheme:" << scheme << " host:" << host << " nport:" << port
                    << " path:" << path;
}

void HttpManager::parseUrl(const std::string& url, std::string& base, std::string& path) {
  std::string scheme, host;
  int port = 443;
  parseUrl(url, scheme, host, port, path);
  base = scheme + "://" + host + ":" + std::to_string(port);
}

// Takes the part after the last separator of either kind, so "dir/sub\f.bin" gives "f.bin". An
// empty path leaves `fileName` unchanged, and a path without separators is returned whole.
void HttpManager::parsePathFile(const std::string& path, std::string& fileName) {
  if (path.empty()) return;
  size_t slash = path.rfind('/');
  size_t back = path.rfind('\\');
  size_t a = slash == std::string::npos ? 0 : slash;
  size_t b = back == std::string::npos ? 0 : back;
  size_t pos = a > b ? a : b;
  fileName = pos == 0 ? path : path.substr(pos + 1);
}

// Adds the token and app id, so it must be skipped for a host that should not receive them;
// runAccessAttempt then sets only the encoding header itself.
void HttpManager::buildCommonHeader(HttpHeaders& headers) {
  headers.emplace(signal::getTokenKey(), signal::getToken());
  headers.emplace(signal::getAppIdKey(), signal::getAppId());
  headers.emplace("Accept-Encoding", "gzip");
}

HttpResult HttpManager::request(const std::string& method, const std::string& base, const std::string& path,
                                const std::string& body, const std::string& content_type, int connect_timeout_s,
                                int read_timeout_s, int write_timeout_s) {
  HttpCall call;
  call.method = method;
  call.base = base;
  call.path = path;
  call.body = body;
  call.content_type = content_type;
  call.connect_timeout_s = connect_timeout_s;
  // Only the read/write values of variant 2 differ from these; pick the variant whose values match.
  call.variant = read_timeout_s >= 300 ? HttpVariant::kV2 : HttpVariant::kV0;
  (void)write_timeout_s;
  return performHttpCall(call);
}

// ---- Signing

std::string TokenUtils::hmacSha256(std::map<std::string, std::string> params, const std::string& key) {
  // Signs the values alone, joined by '&' in the sorted order of their keys. With appid=A,
  // functionId=f and t=5 the message is "A&f&5", so renaming a key can change the signature by
  // moving its value.
  std::string message;
  bool first = true;
  for (const auto& kv : params) {
    if (!first) message.push_back('&');
    first = false;
    message += kv.second;
  }
  std::string mac;
  // A failed computation gives an empty signature, not an exception; the caller still sends its
  // request with that empty value.
  if (!rtc::ComputeHmac("sha-256", key, message, &mac)) mac.clear();
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(mac.size() * 2);
  // Read as unsigned so that bytes from 0x80 up do not index the digit table with a negative
  // number. Byte 0x3f becomes "3f", and a full SHA-256 result becomes 64 characters.
  for (unsigned char c : mac) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  // The signature proves the request; only its length goes to the log.
  RTC_LOG(LS_INFO) << "hmacSha256 sign length:" << out.size();
  return out;
}

// Must run after the last parameter has been added, because a value added later is not covered by
// the signature. emplace keeps an entry that is already there, so a "t" or "appid" supplied by the
// caller wins over the one set here.
void signGatewayParams(HttpParams& params, const std::string& functionId) {
  params.emplace("functionId", functionId);
  params.emplace("appid", "TMXMeeting");
  params.emplace("t", signal::getCurrentTime());
  std::string sign = TokenUtils::hmacSha256(params, signal::getColorSecretKey());
  // Added after the computation so the signature does not cover itself. Signing the same map twice
  // would include the old "sign" value, so each request starts from unsigned parameters.
  params["sign"] = sign;
}

// ---- Edge access dispatch

bool HttpManager::getDespatchInfo(const std::string& appId, const std::string& userId, const std::string& userRoomId,
                                  int32_t roomId, int32_t peerId, bool appIdOnly, int32_t cityCode,
                                  int32_t accessType) {
  // Turns true only after a 200 reply with a result object has been stored; every other outcome is
  // logged and returns false.
  bool ok = false;
  const std::string url = signal::getHttpHost();
  std::string base, path;
  parseUrl(url, base, path);
  RTC_LOG(LS_INFO) << "getDespatchInfo strUrl = " << url;
  RTC_LOG(LS_INFO) << "getDespatchInfo parseUrl host = " << base << " path = " << path;

  HttpParams params;
  params.emplace("appId", appId);
  if (!appIdOnly) {
    params.emplace("roomId", std::to_string(roomId));
    params.emplace("userId", userId);
    params.emplace("userRoomId", userRoomId);
    params.emplace("peerId", std::to_string(peerId));
    params.emplace("accessType", std::to_string(accessType));
  }
  // A city code of 0 means none was given, so the parameter is left out instead of being sent as
  // 0. This has to be settled before signing.
  if (cityCode != 0) params.emplace("cityCode", std::to_string(cityCode));
  signGatewayParams(params, "zrtc_api.describeEdgeAccessInfo");

  HttpCall call;
  call.method = "GET";
  call.base = base;
  call.path = path + "/v1/describeEdgeAccessInfo" + buildQuery(params);
  // The transport variant is looked up for each call, so a changed setting takes effect with the
  // next request.
  call.variant = httpVariantFromSelector(ZRtcGlobalConfig::Instance()->httplib_version);
  HttpResult r = performHttpCall(call);

  if (!r.hasResponse()) {
    RTC_LOG(LS_ERROR) << "getDespatchInfo network error res == null, err:" << r.error;
  } else if (r.body.empty()) {
    RTC_LOG(LS_ERROR) << "getDespatchInfo response is null";
  } else {
    RTC_LOG(LS_ERROR) << "getDespatchInfo body size = " << r.body.size() << " status = " << r.status;
    if (r.status == 200) {
      nlohmann::json doc;
      if (!parseJson(r.body, &doc) || !doc.is_object()) {
        RTC_LOG(LS_ERROR) << "getDespatchInfo parse exception : "
                          << (doc.is_discarded() ? "body is not JSON" : "body is not an object");
      } else if (!doc.contains("result") || !doc["result"].is_object()) {
        // Nothing to keep: a cache entry without the dispatch answer would hide the next real one.
        RTC_LOG(LS_ERROR) << "getDespatchInfo parse exception : no result object";
      } else {
        // Only the inner "result" object is kept, not the envelope around it.
        config_manager::DispatchConfig::getInstance()->saveDispatchInfo(doc["result"]);
        ok = true;
      }
    }
  }
  RTC_LOG(LS_ERROR) << "getDespatchInfo end";
  return ok;
}

// ---- Access SDP

namespace {

// Selects between two versions of the same flow: log texts, error messages, the code reported for
// a plain failure, the transport variant and the extra host check.
enum class AccessForm { kV1, kV2 };

// Everything that may differ between the first try and the fallback. The second attempt is a copy
// of the first with another URL and its own credentials decision; body and variant carry over.
struct AccessAttempt {
  std::string url;
  HttpParams params;
  std::string body;
  bool send_credentials = true;
  HttpVariant variant = HttpVariant::kV0;
};

// Classifies one reply into exactly one callback (the table of the access SDP request).
void classifyAccessReply(AccessForm form, const HttpResult& r, const AccessSdpSuccess& onSuccess,
                         const AccessSdpError& onError) {
  const bool v2 = form == AccessForm::kV2;
  if (!r.hasResponse()) {
    // 500 stands in for a status when there was no reply or an empty one, in both forms.
    onError(500, (v2 ? "network error, err:" : "network error res == null, err:") + r.error);
    return;
  }
  if (r.body.empty()) {
    onError(500, (v2 ? "empty response body, err:" : "error null response:") + r.error);
    return;
  }
  nlohmann::json doc;
  // Decoded before the status is looked at, because error replies are searched for a JSON error
  // object too.
  bool decoded = parseJson(r.body, &doc);
  if (r.status == 200) {
    // A body that does not decode, or carries no "result", is no answer to apply.
    if (!decoded || !doc.is_object() || !doc.contains("result")) {
      onError(500, "error invalid response:" + r.error);
      return;
    }
    // The caller receives the whole document re-serialized, including the envelope around
    // "result".
    onSuccess(common::dumpJsonLenient(doc));
    return;
  }
  // A structured error needs an "error" object with a text "status". It is passed on as JSON with
  // the real HTTP status in both forms.
  if (decoded && doc.is_object() && doc.contains("error") && doc["error"].is_object() &&
      doc["error"].contains("status") && doc["error"]["status"].is_string()) {
    onError(r.status, common::dumpJsonLenient(doc["error"]));
    return;
  }
  // Here the forms differ: a bare 503 is reported as 503 by V2 but as 500 by V1.
  onError(v2 ? r.status : 500, "error response:" + r.error);
}

void runAccessAttempt(AccessForm form, const AccessAttempt& a, const AccessSdpSuccess& onSuccess,
                      const AccessSdpError& onError) {
  const bool v2 = form == AccessForm::kV2;
  std::string base, path;
  HttpManager::parseUrl(a.url, base, path);
  RTC_LOG(LS_ERROR) << (v2 ? "HttpManagerV2 getZrtcAccessSdp base:" : "getZrtcAccessSdp base:") << base;
  std::string scheme, host, p2;
  int port = 443;
  if (v2) {
    // Parsed again for the host alone. The base string has "://" and a port in it even when the
    // host is empty, so testing the base for emptiness would not reveal that.
    HttpManager::parseUrl(a.url, scheme, host, port, p2);
    if (host.empty()) {
      RTC_LOG(LS_ERROR) << "HttpManagerV2 getZrtcAccessSdp: invalid url, host is empty, url:" << a.url;
      onError(-1, "invalid url, host is empty");
      return;
    }
  }
  // Signs a copy. The second attempt therefore starts without the first one's "sign" and takes a
  // new time value.
  HttpParams params = a.params;
  signGatewayParams(params, "zrtc_api.getZrtcAccessSdp");

  HttpCall call;
  call.method = "POST";
  call.base = base;
  call.path = path + "/v1/getZrtcAccessSdp" + buildQuery(params);
  call.body = a.body;
  call.content_type = "application/json";
  call.variant = a.variant;
  call.connect_timeout_s = 15;
  // Without credentials the token and app id headers are left out, but the request is still
  // signed.
  if (a.send_credentials) {
    HttpManager::buildCommonHeader(call.headers);
  } else {
    call.headers.emplace("Accept-Encoding", "gzip");
  }
  HttpResult r = performHttpCall(call);

  if (r.hasResponse()) {
    // Response headers are logged only for V1 on a variant other than kV0, and only while the
    // debug switch is on.
    if (!v2 && a.variant != HttpVariant::kV0 && ZRtcGlobalConfig::Instance()->enable_httplib_debug) {
      for (const auto& h : r.headers) RTC_LOG(LS_INFO) << "stage:response " << h.first << ": " << h.second;
    }
    // The reply carries the SDP answer with ICE credentials and the DTLS fingerprint: log its size only.
    if (v2) {
      RTC_LOG(LS_INFO) << "HttpManagerV2 getZrtcAccessSdp, url:" << a.url << " body size: " << r.body.size()
                       << " status: " << r.status;
    } else {
      RTC_LOG(LS_INFO) << (a.variant == HttpVariant::kV0 ? "use http lib v0, url:" : "use http lib v1, url:") << a.url
                       << " body size: " << r.body.size() << " status: " << r.status;
    }
  }
  // Runs before this function returns, so the caller may read variables set by the callbacks
  // straight afterwards.
  classifyAccessReply(form, r, onSuccess, onError);
}

// Both forms: one attempt; on failure exactly one more against the fallback endpoint when `fallback`.
void accessSdpWithFallback(AccessForm form, const std::string& url, const HttpParams& params, const std::string& body,
                           const AccessSdpSuccess& onSuccess, const AccessSdpError& onError, bool useAltHost,
                           bool fallback) {
  const bool v2 = form == AccessForm::kV2;
  AccessAttempt first;
  first.url = url;
  first.params = params;
  first.body = body;
  // The alternative host is the test proxy: it gets the credentials only when a setting trusts it.
  first.send_credentials = !useAltHost || getAccessSdpFallbackSendsCredentials();
  first.variant =
      v2 ? HttpVariant::kV2
         : httpVariantFromSelector(config_manager::SDKConfigManager::getInstance()->getConfigString("httplib_version"));
  // An exception inside an attempt becomes its error, unless a callback already ran (a callback that
  // throws must not lead to a second callback).
  auto guarded = [&](const AccessAttempt& a, const AccessSdpSuccess& ok, const AccessSdpError& err) {
    // Set before the caller's function is entered, so a callback that throws halfway still counts
    // as called.
    bool called = false;
    // These wrappers refer to locals by reference; that holds because runAccessAttempt finishes
    // with them before `guarded` returns.
    AccessSdpSuccess ok_once = [&](const std::string& text) {
      called = true;
      ok(text);
    };
    AccessSdpError err_once = [&](int32_t code, const std::string& text) {
      called = true;
      err(code, text);
    };
    try {
      runAccessAttempt(form, a, ok_once, err_once);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << (v2 ? "HttpManagerV2 getZrtcAccessSdp exception:" : "getZrtcAccessSdp exception:")
                        << e.what();
      // Code -1 marks a failure raised on this side, as opposed to the HTTP-like codes from
      // classifyAccessReply.
      if (!called && err) err(-1, std::string("exception:") + e.what());
    } catch (...) {
      RTC_LOG(LS_ERROR) << (v2 ? "HttpManagerV2 getZrtcAccessSdp unknown exception"
                               : "getZrtcAccessSdp unknown exception");
      if (!called && err) err(-1, "unknown exception");
    }
  };
  if (!fallback) {
    guarded(first, onSuccess, onError);
    return;
  }
  bool failed = false;
  int32_t first_code = 0;
  std::string first_message;
  // Success goes straight to the caller, but a first failure is only recorded, so the caller does
  // not hear of an error that the second attempt may still repair.
  guarded(first, onSuccess, [&](int32_t code, const std::string& message) {
    failed = true;
    first_code = code;
    first_message = message;
  });
  // Also taken when onSuccess itself threw: the reply had already been delivered, so `failed`
  // stayed false and no second request is sent.
  if (!failed) return;
  // accessSdpFallback: one more attempt, outside the first one's error path so it can never chain.
  if (v2) {
    RTC_LOG(LS_INFO) << "HttpManagerV2 access failed, code:" << first_code << " errMsg:" << first_message;
  } else {
    RTC_LOG(LS_INFO) << "access failed,code: " << first_code << "errMsg:" << first_message;
  }
  AccessAttempt second = first;
  second.url = ZRtcGlobalConfig::Instance()->zrtc_access_sdp_url;
  if (second.url.empty()) second.url = kDefaultAccessSdpUrl;
  second.params = params;
  // Decided by the setting alone. A first attempt that carried credentials does not entitle the
  // fallback endpoint to them.
  second.send_credentials = getAccessSdpFallbackSendsCredentials();
  // The caller's own error callback is used now, so the code and message it sees are those of the
  // second attempt; the first ones appear only in the log.
  guarded(second, onSuccess, onError);
}

}  // namespace

// Makes a single attempt at the URL given, without a fallback. `useAltHost` does not choose the
// host here; it only decides whether credentials are withheld.
void accessSdpRequestWorker(const std::string& url, const HttpParams& params, const std::string& body,
                            const AccessSdpSuccess& onSuccess, const AccessSdpError& onError, bool useAltHost) {
  accessSdpWithFallback(AccessForm::kV1, url, params, body, onSuccess, onError, useAltHost, false);
}

void accessSdpRequestWorkerV2(const std::string& url, const HttpParams& params, const std::string& body,
                              const AccessSdpSuccess& onSuccess, const AccessSdpError& onError, bool useAltHost) {
  accessSdpWithFallback(AccessForm::kV2, url, params, body, onSuccess, onError, useAltHost, false);
}

void HttpManager::getZrtcAccessSdp(const std::string& /*url*/, HttpParams params, const std::string& body,
                                   AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost) {
  // Calling an empty std::function throws, and with one of the two missing an outcome could not be
  // delivered, so nothing is sent.
  if (!onSuccess || !onError) {
    RTC_LOG(LS_ERROR) << "getZrtcAccessSdp: response or error callback is null";
    return;
  }
  // The endpoint comes from the settings, and the URL argument has no influence on it.
  const std::string endpoint = useAltHost ? signal::getGMHttpHost() : signal::getHttpHost();
  accessSdpWithFallback(AccessForm::kV1, endpoint, params, body, onSuccess, onError, useAltHost,
                        ZRtcGlobalConfig::Instance()->zrtc_access_sdp_enable);
}

// Despite its name it takes the V1 path, with V1 codes and the configurable fallback; the V2 form
// is reached through HttpManagerV2.
void HttpManager::getZrtcAccessSdpV2(const std::string& url, HttpParams params, const std::string& body,
                                     AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost) {
  getZrtcAccessSdp(url, params, body, onSuccess, onError, useAltHost);
}

void HttpManagerV2::getZrtcAccessSdp(const std::string& /*url*/, const HttpParams& params, const std::string& body,
                                     AccessSdpSuccess onSuccess, AccessSdpError onError, bool useAltHost) {
  if (!onSuccess || !onError) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 getZrtcAccessSdp: response or error callback is null";
    return;
  }
  const std::string endpoint = useAltHost ? signal::getGMHttpHost() : signal::getHttpHost();
  // Reported at once. Passed on, an empty endpoint would fail the first attempt's host check and
  // send the request to the fallback endpoint.
  if (endpoint.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 getZrtcAccessSdp: http host is empty";
    onError(-1, "http host is empty");
    return;
  }
  // The fallback is always on for this form, whereas V1 depends on zrtc_access_sdp_enable.
  accessSdpWithFallback(AccessForm::kV2, endpoint, params, body, onSuccess, onError, useAltHost, true);
}

// ---- Device capability

namespace {

std::string capabilityBody(const DeviceCapabilityRequest& r) {
  nlohmann::json body = nlohmann::json::object();
  body["cpuModel"] = r.cpuModel;
  body["osType"] = r.osType;
  body["osVersion"] = r.osVersion;
  body["deviceModel"] = r.deviceModel;
  body["cpuFrequency"] = r.cpuFrequency;
  body["cpuCores"] = r.cpuCores;
  body["memorySize"] = r.memorySize;
  return common::dumpJsonLenient(body);
}

// Turns any reply into a response struct and reports problems through its code, so both callers
// can invoke their callback without handling errors. `prefix` affects only the log text.
DeviceCapabilityResponse readCapabilityAnswer(const HttpResult& r, const std::string& prefix) {
  DeviceCapabilityResponse out;
  if (!r.hasResponse()) {
    out.code = -1;
    out.message = "network error: " + r.error;
    RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability network error: " << out.message;
    return out;
  }
  RTC_LOG(LS_INFO) << prefix << "queryDeviceCapability, res->body size: " << r.body.size() << " status: " << r.status;
  try {
    nlohmann::json doc = common::parseOutsideJson(r.body);
    // Thrown so that unreadable text ends up in the same handler as a missing or mistyped field.
    if (doc.is_discarded()) throw std::runtime_error("not JSON, or nested too deep");
    out.code = doc.at("code").get<int32_t>();
    // Both the HTTP status and the code in the body must be 200 before the flags are read.
    // Otherwise the flags keep their defaults and the body's code is passed on.
    if (r.status == 200 && out.code == 200) {
      const auto& result = doc.at("result");
      // at() throws on a missing field and get<bool>() on a wrong type. If the encoder flag was
      // read but the decoder flag is absent, the handler discards both along with code 200.
      out.encoderH265Supported = result.at("encoderH265Supported").get<bool>();
      out.decoderH265Supported = result.at("decoderH265Supported").get<bool>();
      out.hardwareAecSupported = result.at("hardwareAecSupported").get<bool>();
      out.superResolutionSupported = result.at("superResolutionSupported").get<bool>();
    }
  } catch (const std::exception& e) {
    // A 200 whose body cannot be read is no answer: never let it pass as code 200, so the caller keeps
    // its previous record.
    out = DeviceCapabilityResponse();
    // An HTML page sent with status 502 is reported as 502, while the same page with status 200
    // becomes -1.
    out.code = r.status == 200 ? -1 : r.status;
    out.message = std::string("parse response error: ") + e.what();
    RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability parse error: " << e.what();
  }
  return out;
}

}  // namespace

void HttpManager::queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                        std::function<void(const DeviceCapabilityResponse&)> callback) {
  RTC_LOG(LS_ERROR) << "queryDeviceCapability url:" << url;
  std::string base, path;
  parseUrl(url, base, path);
  // This form sends the URL's path as it is, without signed parameters, and leaves the variant at
  // its default.
  HttpCall call;
  call.method = "POST";
  call.base = base;
  call.path = path;
  call.body = capabilityBody(request);
  call.content_type = "application/json";
  RTC_LOG(LS_ERROR) << "queryDeviceCapability body:" << call.body;
  DeviceCapabilityResponse out = readCapabilityAnswer(performHttpCall(call), "");
  // The callback is optional and runs on the calling thread before this function returns.
  if (callback) callback(out);
}

void HttpManagerV2::queryDeviceCapability(const std::string& url, const DeviceCapabilityRequest& request,
                                          std::function<void(const DeviceCapabilityResponse&)> callback) {
  RTC_LOG(LS_ERROR) << "HttpManagerV2 queryDeviceCapability url:" << url;
  std::string scheme, host, path;
  int port = 443;
  HttpManager::parseUrl(url, scheme, host, port, path);
  if (host.empty() || path.empty()) {
    RTC_LOG(LS_ERROR) << "HttpManagerV2 queryDeviceCapability parseUrl failed, host or path is empty, url:" << url;
    DeviceCapabilityResponse out;
    out.code = -1;
    out.message = "invalid url: host or path is empty";
    if (callback) callback(out);
    return;
  }
  HttpParams params;
  // The signature covers the query parameters only; the JSON body is not part of the signed
  // message.
  signGatewayParams(params, "zrtc_api.describeSdkCapability");
  HttpCall call;
  call.method = "POST";
  call.base = scheme + "://" + host + ":" + std::to_string(port);
  call.path = path + buildQuery(params);
  call.body = capabilityBody(request);
  call.content_type = "application/json";
  call.variant = HttpVariant::kV2;
  RTC_LOG(LS_ERROR) << "HttpManagerV2 queryDeviceCapability body:" << call.body;
  DeviceCapabilityResponse out = readCapabilityAnswer(performHttpCall(call), "HttpManagerV2 ");
  if (callback) callback(out);
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
