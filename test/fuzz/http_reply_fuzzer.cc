// Reply bodies and endpoint texts from outside: decoding a content encoding never crashes, never exceeds
// its limit, and what compresses decodes back; URL splitting never crashes and always yields a base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/http/http_client.h"
#include "client/http/http_manager.h"
#include "rtc_base/logging.h"

using zrtc::client::http::decodeContent;
using zrtc::client::http::DecodeResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  const size_t limit = size > 0 ? (data[0] * 97u) % 65536u : 0;
  for (const char* enc : {"gzip", "deflate", "br"}) {
    std::string out;
    DecodeResult r = decodeContent(enc, text, limit, &out);
    if (r == DecodeResult::kOk && out.size() > limit) abort();
  }
  std::string gz, back;
  if (zrtc::client::http::gzipCompress(text, &gz)) {
    if (decodeContent("gzip", gz, text.size(), &back) != DecodeResult::kOk || back != text) abort();
  }
  std::string base, path;
  zrtc::client::http::HttpManager::parseUrl(text, base, path);
  if (base.find("://") == std::string::npos) abort();
  std::string name;
  zrtc::client::http::HttpManager::parsePathFile(text, name);
  return 0;
}
