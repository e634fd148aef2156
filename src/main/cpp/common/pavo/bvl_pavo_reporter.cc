/*
 * Gives C++ code one entry to the shared monitoring client and joins that client to the HTTP and
 * logging code. initialize starts the client and registers two static functions; after that,
 * reports go from the add methods to the client, and the client calls back through
 * onReportCallback to send and onLogCallback to log. Reports and the user id are refused until
 * initialize has succeeded, while setLogLevel and getNativeHandler do not check for it.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_reporter.h"

#include "rtc_base/logging.h"

namespace BVLPAVO {

BVLPavoReporter& BVLPavoReporter::getInstance() {
  // Built on the first call; C++11 guarantees that threads arriving together still get one
  // instance.
  static BVLPavoReporter reporter;
  return reporter;
}

bool BVLPavoReporter::initialize(const Config& config) {
  // A repeated call returns true but ignores its config, so the settings of the first successful
  // call stay in force.
  if (initialized) {
    RTC_LOG(LS_WARNING) << "BVLPavoReporter already initialized";
    return true;
  }
  RTC_LOG(LS_INFO) << "BVLPavoReporter::initialize";
  RTC_LOG(LS_INFO) << "  appId: " << config.appId;
  RTC_LOG(LS_INFO) << "  deviceId: " << config.deviceId;
  RTC_LOG(LS_INFO) << "  appVer: " << config.appVer;
  RTC_LOG(LS_INFO) << "  osType: " << config.osType;
  BVLPAVOClient& client = BVLPAVOClient::getInstance();
  if (!client.initialize(config)) {
    RTC_LOG(LS_ERROR) << "Failed to initialize BVLPAVOClient";
    // initialized is still false here, so a later call can try again.
    return false;
  }
  // The worker first wakes one poll period after it starts, so the first exchange finds these in place.
  client.setReportCallback(&BVLPavoReporter::onReportCallback);
  client.setLogCallback(&BVLPavoReporter::onLogCallback);
  // Set only after both callbacks are registered, so no report is accepted through this class
  // before there is a way to send it.
  initialized = true;
  RTC_LOG(LS_INFO) << "BVLPavoReporter initialized successfully";
  return true;
}

bool BVLPavoReporter::addBusinessMonitor(const std::string& key, double value, int32_t status, int32_t delayMill,
                                         const std::string& msg, const std::map<std::string, std::string>& tags) {
  if (!initialized) {
    RTC_LOG(LS_ERROR) << "BVLPavoReporter not initialized";
    return false;
  }
  // An empty key is refused here, before the client sees it.
  if (key.empty()) {
    RTC_LOG(LS_ERROR) << "Business monitor key cannot be empty";
    return false;
  }
  BusinessMonitor monitor;
  monitor.key = key;
  monitor.value = value;
  monitor.status = status;
  monitor.delayMill = delayMill;
  monitor.msg = msg;
  monitor.tags = tags;
  RTC_LOG(LS_INFO) << "BVLPavoReporter::addBusinessMonitor: " << key << ", value=" << value << ", status=" << status
                   << ", delayMill=" << delayMill << ", msg=" << msg;
  return BVLPAVOClient::getInstance().addBusinessMonitor(monitor);
}

bool BVLPavoReporter::addLaunchMonitor(int32_t premain, int32_t main, int32_t ctrl, int32_t startup,
                                       const std::string& openurl, int64_t start, const std::string& uniqueId,
                                       const std::string& ext) {
  if (!initialized) {
    RTC_LOG(LS_ERROR) << "BVLPavoReporter not initialized";
    return false;
  }
  LaunchMonitor monitor;
  monitor.premain = premain;
  monitor.main = main;
  monitor.ctrl = ctrl;
  monitor.startup = startup;
  monitor.openurl = openurl;
  monitor.start = start;
  monitor.uniqueId = uniqueId;
  monitor.ext = ext;
  RTC_LOG(LS_INFO) << "BVLPavoReporter::addLaunchMonitor: premain=" << premain << ", main=" << main
                   << ", ctrl=" << ctrl << ", startup=" << startup;
  return BVLPAVOClient::getInstance().addLaunchMonitor(monitor);
}

void BVLPavoReporter::setUserId(const std::string& userId) {
  // An id given before initialize is dropped, not kept for later, so it has to be set again
  // afterwards.
  if (!initialized) {
    RTC_LOG(LS_ERROR) << "BVLPavoReporter not initialized";
    return;
  }
  RTC_LOG(LS_INFO) << "BVLPavoReporter::setUserId: " << userId;
  BVLPAVOClient::getInstance().setUserId(userId);
}

// Has no initialized check, so the level can be chosen before the client is started.
void BVLPavoReporter::setLogLevel(LogLevel level) {
  RTC_LOG(LS_INFO) << "BVLPavoReporter::setLogLevel: " << static_cast<int32_t>(level);
  BVLPAVOClient::getInstance().setLogLevel(level);
}

// Gives out the address of the shared client, which BVLPAVOClient_fromHandle casts back. Calls
// made through it bypass the checks in this class, so initialize should come first. The holder
// must not delete it.
void* BVLPavoReporter::getNativeHandler() { return &BVLPAVOClient::getInstance(); }

// Runs on whichever thread the client calls from. The exchange reports its failures in the
// response, so the client sees a bad secret or a lost connection as status 0.
HttpResponse BVLPavoReporter::onReportCallback(const std::string& baseUrl, const std::string& path,
                                               const std::map<std::string, std::string>& headers,
                                               const std::string& body, const std::string& secret) {
  RTC_LOG(LS_INFO) << "BVLPavoReporter::onReportCallback";
  RTC_LOG(LS_INFO) << "  URL: " << baseUrl << " path = " << path;
  RTC_LOG(LS_INFO) << "  Body length: " << body.size();
  HttpResponse response = BVLPavoHttpClient::executeEncryptedRequest(baseUrl, path, headers, body, secret);
  RTC_LOG(LS_INFO) << "  Response status: " << response.statusCode;
  RTC_LOG(LS_INFO) << "  Response success: " << (response.success ? "true" : "false");
  return response;
}

void BVLPavoReporter::onLogCallback(const std::string& level, const std::string& message,
                                    const std::string& /*timestamp*/) {
  // Only the exact texts "ERROR" and "WARN" raise the severity; other levels are logged as info.
  rtc::LoggingSeverity severity = rtc::LS_INFO;
  if (level == "ERROR") {
    severity = rtc::LS_ERROR;
  } else if (level == "WARN") {
    severity = rtc::LS_WARNING;
  }
  // RTC_LOG takes a severity name fixed in the source; the _V form accepts one chosen at run time.
  RTC_LOG_V(severity) << "[PAVO] " << message;
}

}  // namespace BVLPAVO
