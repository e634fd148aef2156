#include "client/http/http_manager.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>
#include <stdio.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "client/common/atomic_file.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

std::mutex g_ca_mutex;
std::string* g_ca_file = new std::string();

std::string hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

std::string schemeOf(const std::string& base) {
  size_t p = base.find("://");
  return p == std::string::npos ? std::string() : base.substr(0, p);
}

}  // namespace

std::string urlEncode(const std::string& value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xf]);
    }
  }
  return out;
}

int HttpManager::exit() {
  RTC_LOG(LS_INFO) << "HttpManager::exit";
  return 1;
}

void HttpManager::parseUrl(const std::string& url, std::string& scheme, std::string& host, int& port,
                           std::string& path) {
  try {
    static const std::regex kUrl("^(([^:/]+)://)?([^:/]+)(?::(\\d+))?(.*)$", std::regex::ECMAScript);
    std::smatch m;
    std::string port_text;
    if (std::regex_match(url, m, kUrl)) {
      if (m[2].matched) scheme = m[2].str();
      if (m[3].matched) host = m[3].str();
      if (m[4].matched) port_text = m[4].str();
      if (m[5].matched) path = m[5].str();
    }
    if (scheme.empty()) scheme = "https";
    if (host.empty()) host = url;
    if (!port_text.empty()) {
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

void HttpManager::setCaCertFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  *g_ca_file = path;
}

std::string HttpManager::getCaCertFile() {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  return *g_ca_file;
}

HttpResult HttpManager::request(const std::string& method, const std::string& base, const std::string& path,
                                const std::string& body, const std::string& content_type, int connect_timeout_s,
                                int read_timeout_s, int write_timeout_s) {
  HttpResult result;
  std::string scheme = schemeOf(base);
  if (scheme != "http" && scheme != "https") {
    result.error = "UnsupportedScheme";
    return result;
  }
  try {
    httplib::Client client(base);
    if (!client.is_valid()) {
      result.error = "InvalidClient";
      return result;
    }
    client.set_connection_timeout(connect_timeout_s, 0);
    client.set_read_timeout(read_timeout_s, 0);
    client.set_write_timeout(write_timeout_s, 0);
    client.set_keep_alive(false);
    client.set_follow_location(false);
    if (scheme == "https") {
      client.enable_server_certificate_verification(true);
      // The system store stays trusted (the library adds its default paths); a configured CA file is
      // trusted in addition.
      std::string ca = getCaCertFile();
      if (!ca.empty()) {
        X509_STORE* store = X509_STORE_new();
        if (store && X509_STORE_load_file(store, ca.c_str()) == 1) {
          client.set_ca_cert_store(store);
        } else {
          X509_STORE_free(store);
          result.error = "CaCertFile";
          return result;
        }
      }
    }
    if (method != "GET" && method != "POST" && method != "DELETE") {
      result.error = "UnsupportedMethod";
      return result;
    }
    httplib::Result res = method == "GET"    ? client.Get(path.c_str())
                          : method == "POST" ? client.Post(path.c_str(), body, content_type.c_str())
                                             : client.Delete(path.c_str());
    if (!res) {
      result.error = httplib::to_string(res.error());
      return result;
    }
    result.status = res->status;
    result.body = res->body;
  } catch (const std::exception& e) {
    result.status = -1;
    result.error = std::string("Exception:") + e.what();
  }
  return result;
}

std::string HttpManager::calcMD5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr)) return std::string();
  return hex(digest, n);
}

std::string HttpManager::calcFileMD5(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    RTC_LOG(LS_ERROR) << "Failed to open file:" << path;
    return std::string();
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || !EVP_DigestInit_ex(ctx, EVP_md5(), nullptr)) {
    EVP_MD_CTX_free(ctx);
    RTC_LOG(LS_ERROR) << "Memory allocation failed";
    return std::string();
  }
  std::vector<char> buf(64 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
  }
  if (in.bad()) {
    EVP_MD_CTX_free(ctx);
    RTC_LOG(LS_ERROR) << "Error occurred while reading file:" << path;
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  return hex(digest, n);
}

bool HttpManager::downloadBinFile(const std::string& url, const std::string& path, const std::string& md5) {
  RTC_LOG(LS_ERROR) << "downloadBinFile url:" << url << " md5:" << md5;
  std::string base, rest;
  parseUrl(url, base, rest);
  // Resources are only fetched over verified TLS; a URL of any other scheme is refused before any request.
  if (url.compare(0, 8, "https://") != 0 || schemeOf(base) != "https") {
    RTC_LOG(LS_ERROR) << "downloadBinFile refused, not an https url";
    return false;
  }
  HttpResult r = request("GET", base, rest);
  if (r.status != 200) {
    RTC_LOG(LS_ERROR) << "downloadBinFile network error res == null, err:"
                      << (r.status < 0 ? r.error : "status " + std::to_string(r.status));
    return false;
  }
  std::string got = calcMD5(r.body);
  if (got != md5) {
    RTC_LOG(LS_ERROR) << "downloadBinFile faild md5_new:" << got << " md5:" << md5;
    return false;
  }
  std::string error;
  if (!common::writeFileAtomic(path, r.body, &error)) {
    RTC_LOG(LS_ERROR) << "downloadBinFile save fail path:" << path << " (" << error << ")";
    return false;
  }
  RTC_LOG(LS_ERROR) << "downloadBinFile save size:" << r.body.size();
  return true;
}

bool HttpManager::writeStringToFile(const std::string& content, const std::string& path) {
  RTC_LOG(LS_INFO) << "writeStringToFile path:" << path;
  std::string error;
  if (!common::writeFileAtomic(path, content, &error)) {
    RTC_LOG(LS_ERROR) << "writeStringToFile open file fail:" << path << " (" << error << ")";
    return false;
  }
  return true;
}

bool HttpManager::copyFileAndDelete(const std::string& source, const std::string& destination) {
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete Failed to open source file.";
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete  Error occurred while reading source file.";
    return false;
  }
  in.close();
  std::string error;
  if (!common::writeFileAtomic(destination, ss.str(), &error)) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete  Failed to create destination file. (" << error << ")";
    return false;
  }
  if (remove(source.c_str()) != 0) {
    RTC_LOG(LS_ERROR) << "copyFileAndDelete Failed to delete source file.";
    return false;
  }
  RTC_LOG(LS_ERROR) << "copyFileAndDelete remove source file ok.";
  return true;
}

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
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DeviceCapabilityResponse readCapabilityAnswer(const HttpResult& r, const std::string& prefix) {
  DeviceCapabilityResponse out;
  if (r.status < 0) {
    out.code = -1;
    out.message = "network error: " + r.error;
    RTC_LOG(LS_ERROR) << prefix << "queryDeviceCapability network error: " << out.message;
    return out;
  }
  RTC_LOG(LS_INFO) << prefix << "queryDeviceCapability, res->body size: " << r.body.size();
  try {
    nlohmann::json doc = nlohmann::json::parse(r.body);
    out.code = doc.at("code").get<int32_t>();
    if (r.status == 200 && out.code == 200) {
      const auto& result = doc.at("result");
      out.encoderH265Supported = result.at("encoderH265Supported").get<bool>();
      out.decoderH265Supported = result.at("decoderH265Supported").get<bool>();
      out.hardwareAecSupported = result.at("hardwareAecSupported").get<bool>();
      out.superResolutionSupported = result.at("superResolutionSupported").get<bool>();
    }
  } catch (const std::exception& e) {
    // A 200 whose body cannot be read is no answer: never let it pass as code 200, so the caller keeps
    // its previous record.
    out = DeviceCapabilityResponse();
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
  std::string body = capabilityBody(request);
  RTC_LOG(LS_ERROR) << "queryDeviceCapability body size:" << body.size();
  HttpResult r = HttpManager::request("POST", base, path, body, "application/json");
  DeviceCapabilityResponse out = readCapabilityAnswer(r, "");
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
  std::string base = scheme + "://" + host + ":" + std::to_string(port);
  std::map<std::string, std::string> params;
  params.emplace("functionId", "zrtc_api.describeSdkCapability");
  params.emplace("appid", "TMXMeeting");
  params.emplace("t", signal::getCurrentTime());
  std::string sign = TokenUtils::hmacSha256(params, signal::getColorSecretKey());
  params.emplace("sign", sign);
  std::string query;
  for (const auto& kv : params) {
    query += query.empty() ? "?" : "&";
    query += urlEncode(kv.first) + "=" + urlEncode(kv.second);
  }
  std::string body = capabilityBody(request);
  RTC_LOG(LS_ERROR) << "HttpManagerV2 queryDeviceCapability body size:" << body.size();
  HttpResult r = HttpManager::request("POST", base, path + query, body, "application/json", 300, 300, 5);
  DeviceCapabilityResponse out = readCapabilityAnswer(r, "HttpManagerV2 ");
  if (callback) callback(out);
}

std::string TokenUtils::hmacSha256(std::map<std::string, std::string> params, const std::string& key) {
  std::string message;
  bool first = true;
  for (const auto& kv : params) {
    if (!first) message.push_back('&');
    first = false;
    message += kv.second;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &n);
  std::string out = hex(mac, n);
  RTC_LOG(LS_INFO) << "hmacSha256 sign length:" << out.size();
  return out;
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
