// JSON replies of the HTTP API, the room REST calls and the report services, as a server may send them: the
// checked reader, the reply classification and the printing of what came back never crash, and a text the
// reader refuses is never handed on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/common/json_text.h"
#include "client/http/http_manager.h"
#include "client/report/event_report.h"
#include "client/report/zrtc_event_report_v2.h"
#include "client/signal/signal_client.h"
#include "rtc_base/logging.h"

namespace {

class Listener : public zrtc::client::http::ListenerZRTCHttp {
 public:
  void onFailure(int, const std::string& message) override { last = message; }
  void onSuccess(const std::string& result) override {
    // What the caller gets is JSON text again.
    if (zrtc::common::parseOutsideJson(result).is_discarded()) abort();
    last = result;
  }
  std::string last;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kStatuses[] = {200, 201, 204, 302, 400, 401, 403, 404, 500, 503, 0, -1};
  const int status = kStatuses[data[0] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const nlohmann::json reply = zrtc::common::parseOutsideJson(body);
  if (!reply.is_discarded()) {
    zrtc::client::http::HttpManager manager;
    Listener listener;
    manager.dealResult(status, reply, &listener);
  }
  zrtc::client::report::ZRtcEventReportV2::responseAccepted(status, body);
  zrtc::client::report::isReportDelivered(status, body);
  zrtc::client::signal::RedactForLog(body);
  return 0;
}
