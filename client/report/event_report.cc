#include "client/report/event_report.h"

#include <nlohmann/json.hpp>

#include "client/http/http_manager.h"
#include "client/http/http_settings.h"
#include "client/signal/sdk_settings.h"

namespace zrtc {
namespace client {
namespace report {

const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem> g_rtc_error_level_map = {
    {"10001001", {"Error"}}, {"10001002", {"Error"}}, {"10001003", {"Error"}}, {"10004001", {"Error"}},
    {"10004003", {"Error"}}, {"10004004", {"Error"}}, {"10006006", {"Error"}}, {"10006009", {"Error"}},
    {"31001001", {"Error"}}, {"31001002", {"Error"}}, {"31001003", {"Error"}}, {"31001004", {"Error"}},
    {"31001008", {"Error"}},
};

std::string sanitizeReportField(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == ',') c = ';';
    else if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

namespace {

void replaceAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  static const std::string kMask = "***";
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), kMask);
    pos += kMask.size();
  }
}

}  // namespace

std::string redactReportSecrets(const std::string& text) {
  std::string out = text;
  replaceAll(out, signal::getToken());
  replaceAll(out, signal::getColorSecretKey());
  replaceAll(out, http::getAsrPinCredential());
  return out;
}

bool isReportDelivered(int status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return false;
  auto it = doc.find("code");
  return it != doc.end() && it->is_number_integer() && it->get<int64_t>() == 200;
}

bool splitHttpsUrl(const std::string& url, std::string* host, std::string* path) {
  std::string base, rest;
  http::HttpManager::parseUrl(url, base, rest);
  if (base.compare(0, 8, "https://") != 0) return false;
  *host = base;
  *path = rest;
  return true;
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
