// Ids, names and JSON values that reach the request bodies and text helpers come from the server and the
// application: none may crash a builder, and every body must stay valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/common/json_text.h"
#include "client/signal/signal_sdp.h"
#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"

namespace signal = zrtc::client::signal;

namespace {

void mustParse(const std::string& body) {
  if (nlohmann::json::parse(body, nullptr, false).is_discarded()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Two texts: before and after the first NUL.
  size_t cut = text.find('\0');
  std::string a = text.substr(0, cut);
  std::string b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  nlohmann::json value = zrtc::common::parseJsonText(text);

  signal::splitString(a, b);
  std::vector<std::string> parts;
  signal::string_split_vector(parts, a, b.empty() ? "." : b);
  signal::splitPeerId(a);
  signal::compare_version(a, b);
  signal::compare_intvalue(a, b);
  signal::subreplace(signal::subreplace(a, "v", ""), "-SNAPSHOT", "");
  signal::ReplaceString(a);

  mustParse(signal::getStreamInfos(b, a, b));
  mustParse(signal::getJoinRoom(value, 1, a, b, value, value, value, value, value, value));
  mustParse(signal::getCreateWebRtcTransport(size & 1, value, size & 2, value));
  mustParse(signal::getConnectTransport(a, value, value));
  mustParse(signal::getProduce(a, b, static_cast<long>(size), a, b, value, static_cast<long>(size) - 50, b, value));
  mustParse(signal::getDataProduce(a, b, a, value, value));
  mustParse(signal::getToPeer(static_cast<int>(size), a, b, a));
  mustParse(signal::getSignalToPeer(-static_cast<int>(size), a, b));
  mustParse(signal::getCloseProducerBySsrcResponse(a, parts));
  mustParse(signal::getConsumerResponse(a, b, a));
  return 0;
}
