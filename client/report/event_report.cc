/*
 * Turns events into comma-separated lines and posts them in batches to an https endpoint, or hands
 * them to a V2 store when the settings choose it. start() collects device data, hosts and the
 * interval, creates the report thread and fixes the choice between the two paths. On the built-in
 * path report() formats and masks a line on the caller's thread, then posts it to the report
 * thread, where the queue, the timers and the batch upload live. Lines leave the queue after the
 * server has confirmed them. Texts set from other threads are guarded by one mutex, and the
 * destructor stops the thread before freeing what its tasks use.
 */
#include "client/report/event_report.h"

#include <cmath>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "client/common/json_text.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_client.h"
#include "client/http/http_manager.h"
#include "client/http/http_settings.h"
#include "client/report/zrtc_event_report_v2.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/string_utils.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace zrtc {
namespace client {
namespace report {

// A code that is not listed here is reported as "Warn". The entries with level "Error" are also
// passed to the V2 store, so a change here affects both paths.
const std::unordered_map<std::string, ZRTC_ERROR_LEVEL_VItem> g_rtc_error_level_map = {
    {"10001001", {"Error"}}, {"10001002", {"Error"}}, {"10001003", {"Error"}}, {"10004001", {"Error"}},
    {"10004003", {"Error"}}, {"10004004", {"Error"}}, {"10006006", {"Error"}}, {"10006009", {"Error"}},
    {"31001001", {"Error"}}, {"31001002", {"Error"}}, {"31001003", {"Error"}}, {"31001004", {"Error"}},
    {"31001008", {"Error"}},
};

namespace {

// The cap on waiting lines while the server cannot be reached; at 1001 lines the oldest is dropped
// for each new one.
constexpr size_t kMaxQueuedLines = 1001;
constexpr int kFirstTickDelayMs = 20000;
constexpr int kLeaveResendDelayMs = 10000;
constexpr int kReportTimeoutSec = 10;
constexpr const char* kBuiltInLogHost = "https://log-upload.brisvel.invalid:443";

// The token and secrets of this process, read once per record.
class Secrets {
 public:
  // The values are read again for each object, so a token that changes is masked from the next
  // record on.
  Secrets() {
    add(signal::getToken());
    add(signal::getColorSecretKey());
    add(http::getAsrPinCredential());
  }
  std::string apply(const std::string& text) const {
    std::string out = text;
    for (const auto& secret : list_) {
      size_t pos = 0;
      while ((pos = out.find(secret, pos)) != std::string::npos) {
        out.replace(pos, secret.size(), "***");
        // The search goes on behind the inserted mask, so text that was already replaced is not
        // scanned again.
        pos += 3;
      }
    }
    return out;
  }

 private:
  // A secret of a few characters would blank out ordinary text all over the line.
  void add(std::string s) {
    // The length test also keeps out an empty secret, which would match at every position and make
    // the loop in apply() insert masks without end.
    if (s.size() >= 4) list_.push_back(std::move(s));
  }
  std::vector<std::string> list_;
};

// Guards the two texts that callers on any thread may set while records are being made.
std::mutex& sharedTextMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Commas separate the fields and a newline ends the record, so neither may appear inside a value.
// The replacement keeps the length: "a,b" followed by a newline becomes "a;b" followed by a space.
std::string sanitizeReportField(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == ',') {
      c = ';';
    } else if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return out;
}

std::string redactReportSecrets(const std::string& text) { return Secrets().apply(text); }

// A 2xx status alone is not enough: the body has to be a JSON object whose code is the integer
// 200. A body with the string "200", or one without a code, counts as not delivered, and the lines
// are kept for another attempt.
bool isReportDelivered(int status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  nlohmann::json doc = zrtc::common::parseOutsideJson(body);
  if (!doc.is_object()) return false;
  auto it = doc.find("code");
  return it != doc.end() && it->is_number_integer() && it->get<int64_t>() == 200;
}

bool splitHttpsUrl(const std::string& url, std::string* host, std::string* path) {
  std::string base, rest;
  http::HttpManager::parseUrl(url, base, rest);
  // The prefix is 8 characters long, so a base of exactly 8 has no host. On refusal the outputs
  // are left untouched, which lets logHost keep its built-in value when the configured address is
  // rejected.
  if (base.compare(0, 8, "https://") != 0 || base.size() <= 8) return false;
  *host = base;
  *path = rest;
  return true;
}

EventReport::EventReport(config_manager::SDKConfigManager* config)
    : invoker(new rtc::AsyncInvoker()), logHost(kBuiltInLogHost), config_(config) {}

// The V2 store is shut down first, while the object is still whole. The cache file is closed last,
// after the thread that writes to it has stopped.
EventReport::~EventReport() {
  shutdownV2();
  // The thread goes first: its queued tasks use the invoker, and stopping discards them.
  if (reportThread) reportThread->Stop();
  invoker.reset();
  store.reset();
  eventCallback = nullptr;
  errorActionCallback = nullptr;
  reportThread.reset();
  if (cacheFile) fclose(cacheFile);
  cacheFile = nullptr;
}

config_manager::SDKConfigManager* EventReport::config() {
  // A configuration given to the constructor takes precedence; without one the shared instance is
  // looked up at each call.
  return config_ ? config_ : config_manager::SDKConfigManager::getInstance();
}

std::string EventReport::setting(const std::string& key) { return config()->getConfigString(key); }

void EventReport::postToThread(std::function<void()> task) {
  // Before start() has created the thread a task is dropped without a trace, so callers that need
  // an effect at that stage must handle the case themselves.
  if (reportThread) reportThread->PostTask(RTC_FROM_HERE, std::move(task));
}

void EventReport::start() {
  // Only a running V2 path makes a second call do nothing. On the built-in path a repeated start()
  // reads the settings again, and after a failed V2 initialization, which clears enabled, it tries
  // once more.
  if (v2Enabled.load(std::memory_order_acquire) && enabled) return;
  RTC_LOG(LS_SENSITIVE) << "EventReport::start";
  std::string type = signal::getUserDeviceInfo("deviceType");
  deviceType = type.empty() ? signal::getSDKBaseInfoByKey("deviceType") : type;
  osVersion = signal::getSDKBaseInfoByKey("osVersion");
  deviceId = signal::getSDKBaseInfoByKey("deviceId");
  sdkType = signal::getSDKBaseInfoByKey("sdkType");
  sdkVersion = signal::getSDKBaseInfoByKey("sdkVersion");
  enabled = true;
  cacheEnabled = false;
  deviceModel = signal::getSDKBaseInfoByKey("deviceModel");

  int64_t seconds = config()->getConfigLong("interval_eventReportSend", 60);
  if (seconds < kMinIntervalSec || seconds > kMaxIntervalSec) {
    // A value below the minimum becomes 60, not the minimum itself, while one above the maximum is
    // cut to the maximum.
    int64_t replaced = seconds < kMinIntervalSec ? 60 : kMaxIntervalSec;
    RTC_LOG(LS_WARNING) << "EventReport interval_eventReportSend out of range:" << seconds << " using:" << replaced;
    seconds = replaced;
  }
  interval = seconds;
  cacheFilePath = config()->getSDKConfigDir() + "/rtcsdk_event.log";

  std::string logUrl = setting("dev_log_upload_url");
  if (!logUrl.empty() && !splitHttpsUrl(logUrl, &logHost, &logPath))
    RTC_LOG(LS_ERROR) << "EventReport dev_log_upload_url rejected, https required:" << logUrl;

  // Once the thread runs, this flag belongs to it, so the change is posted instead of written from
  // here.
  if (reportThread) {
    postToThread([this] { logUploadEnabled = false; });
  } else {
    logUploadEnabled = false;
  }
  if (setting("event_report_cache_disable") == "true") cacheEnabled = false;

  // The report address is resolved while it is still empty, so a later start() keeps the one found
  // first. The configured host takes precedence over the one from the signal settings.
  if (reportHost.empty()) {
    std::string url = signal::getReportHttpHost();
    std::string configured = setting("event_report_http_host");
    if (!configured.empty()) url = configured;
    RTC_LOG(LS_INFO) << " getReportHttpHost:" << url;
    if (!splitHttpsUrl(url, &reportHost, &reportPath))
      RTC_LOG(LS_ERROR) << "EventReport report host rejected, https required:" << url;
  }

  // The thread is created once and reused by later calls. It starts after the fields above are
  // filled, so on the first start its tasks see finished values.
  if (!reportThread) {
    reportThread = rtc::Thread::Create();
    reportThread->SetName("EventReport_thread");
    reportThread->Start();
  }

  if (!v2Decided) {
    bool chosen = setting("event_report_v2_enable") == "true";
    if (chosen && !store) store.reset(new ZRtcEventReportV2());
    // The release store comes after the store object exists and pairs with the acquire loads
    // elsewhere: a thread that reads true here also sees a valid pointer. The choice then holds
    // until shutdownV2() clears v2Decided.
    v2Enabled.store(chosen, std::memory_order_release);
    v2Decided = true;
  }

  if (v2Enabled.load(std::memory_order_acquire)) {
    ZRtcEventReportV2::Options options;
    options.directory = config()->getSDKConfigDir() + "/event_report_v2";
    options.host = reportHost;
    options.path = reportPath;
    options.sdk_version = sdkVersion;
    options.sdk_type = sdkType;
    options.device_type = deviceType;
    options.device_model = deviceModel;
    options.os_version = osVersion;
    options.device_id = deviceId;
    {
      std::lock_guard<std::mutex> lock(sharedTextMutex());
      options.sdk_config_version = sdkConfigVersion;
    }
    for (const auto& entry : g_rtc_error_level_map)
      if (entry.second.level == "Error") options.error_codes.insert(entry.first);
    options.new_id_callback = [] { return rtc::CreateRandomUuid(); };
    options.event_time_callback = [] { return signal::getCurrentTime(); };
    cacheEnabled = false;
    if (!store->initialize(options)) {
      // Clearing enabled lets the next start() pass its early return and initialize the store
      // again.
      enabled = false;
      RTC_LOG(LS_ERROR) << "EventReport V2 initialization failed";
    }
  } else {
    loadLocalEventFileCache();
  }
}

std::string EventReport::lineHead(const std::string& category, const std::string& level, const std::string& text1,
                                  const std::string& text2, int number1, const std::string& text3, int number2,
                                  const std::string& text4) {
  // The order of these 17 fields is the record format, and the parameters of the event follow
  // them. The empty fifth field keeps its place so that later fields do not shift. Each field is
  // followed by a comma, the last one included, so parameters can be appended directly.
  const std::string fields[] = {category,     rtc::CreateRandomUuid(),  signal::getCurrentTime(),
                                level,        std::string(),            sdkVersion,
                                sdkType,      deviceType,               deviceModel,
                                osVersion,    deviceId,                 text1,
                                text2,        std::to_string(number1),  text3,
                                std::to_string(number2), text4};
  std::string line;
  line.reserve(256);
  for (const auto& f : fields) {
    line += sanitizeReportField(f);
    line += ',';
  }
  return line;
}

void EventReport::report(const std::string& category, int code, const std::string& text1, const std::string& text2,
                         int number1, const std::string& text3, int number2, const std::string& text4,
                         std::vector<std::string>& params) {
  if (v2Enabled.load(std::memory_order_acquire)) {
    // The store writes what it is given; secrets are taken out here, and what the store appends reaches the
    // caller's list as it would have without the copy.
    Secrets secrets;
    std::vector<std::string> copy;
    copy.reserve(params.size() + 1);
    for (const auto& p : params) copy.push_back(secrets.apply(p));
    const size_t before = copy.size();
    store->report(secrets.apply(category), code, secrets.apply(text1), secrets.apply(text2), number1,
                  secrets.apply(text3), number2, secrets.apply(text4), copy);
    for (size_t i = before; i < copy.size(); ++i) params.push_back(copy[i]);
    return;
  }
  // Without a started thread the event is dropped here, before the caller's list is changed.
  if (!enabled || !reportThread) return;

  std::string level = "Info";
  if (category == "rtcError" && !params.empty()) {
    // The first parameter of an rtcError is its code. The lookup has to come before the
    // configuration version is appended below; otherwise an empty list would have the version read
    // as a code. An rtcError without parameters stays at "Info".
    level = getErrorLevelByCode(params[0]);
  } else if (category == "rtcEvent") {
    level = "Warn";
  }
  std::string line = lineHead(category, level, text1, text2, number1, text3, number2, text4);
  if (category == "rtcError") {
    std::lock_guard<std::mutex> lock(sharedTextMutex());
    // The version goes into the caller's own list, so a caller that reuses the list for another
    // rtcError sends it twice.
    params.push_back(sdkConfigVersion);
  }
  for (const auto& p : params) {
    line += sanitizeReportField(p);
    line += ',';
  }
  line += '\n';
  // Masking is done on the finished line, before it is logged or queued, so the log and the upload
  // carry the same masked text.
  line = Secrets().apply(line);

  if (category == "rtcEvent" || category == "rtcError" || category == "perfStat") {
    RTC_LOG(LS_INFO) << line;
    std::function<void(const std::string&)> action;
    {
      std::lock_guard<std::mutex> lock(sharedTextMutex());
      // The callback is copied under the lock and called after it is released. The mutex is not
      // recursive, so a callback that reports an error or sets a new callback would otherwise
      // block on it.
      action = errorActionCallback;
    }
    if (action) action(category);
  } else if (category == "operateEvent" || category == "profileEvent") {
    RTC_LOG(LS_INFO) << line;
  }

  // The line is captured by value because the task runs after this call may have returned. With an
  // event callback set, the line goes there and is neither queued nor written to the cache file.
  postToThread([this, line] {
    if (eventCallback) {
      eventCallback(line);
      return;
    }
    if (queue.size() >= kMaxQueuedLines) queue.pop_front();
    queue.push_back(line);
    writeFileCache(line);
  });
}

void EventReport::report(const std::string& category, int code, const UserInfo& info,
                         std::vector<std::string>& params) {
  // The fields go by position: roomId and peerId fill the two number slots, and the other four
  // fill the texts around them.
  report(category, code, info.appId, info.callId, info.roomId, info.userRoomId, info.peerId, info.userId, params);
}

void EventReport::startTimeSendServer() {
  if (v2Enabled.load(std::memory_order_acquire)) {
    store->startTimeSendServer();
    return;
  }
  if (!enabled || !reportThread) return;
  RTC_LOG(LS_INFO) << "startTimeSendServer";
  // One batch goes out at once, the first timer tick follows after 20 s, and later ticks come at
  // the configured interval.
  sendToServer();
  // The timers are re-armed on the thread itself, so a tick running now cannot re-arm behind the cancel.
  postToThread([this] {
    invoker->Clear();
    invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, reportThread.get(), [this] { onTimerTick(); },
                                      kFirstTickDelayMs);
  });
}

void EventReport::onTimerTick() {
  if (!enabled || !reportThread) return;
  // The next tick is armed before the send is posted, so a failed or slow upload does not end the
  // series. An interval of 60 gives a delay of 60000 ms.
  invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, reportThread.get(), [this] { onTimerTick(); },
                                    static_cast<uint32_t>(interval * 1000));
  sendToServer();
}

void EventReport::stopTimeSendServer() {
  if (v2Enabled.load(std::memory_order_acquire)) {
    store->stopTimeSendServer();
    return;
  }
  if (!enabled || !reportThread) return;
  RTC_LOG(LS_INFO) << "stopTimeSendServer";
  sendToServer();
  postToThread([this] {
    invoker->Clear();
    // After the periodic ticks are cancelled, one last send follows 10 s later and picks up lines
    // that the first attempt could not deliver or that arrived in between.
    invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, reportThread.get(), [this] { sendToServer(); },
                                      kLeaveResendDelayMs);
  });
}

void EventReport::sendToServer() {
  if (v2Enabled.load(std::memory_order_acquire) || !enabled || !reportThread) return;
  RTC_LOG(LS_INFO) << "sendToServer";
  // The upload blocks the report thread, so lines reported meanwhile wait as tasks behind it. That
  // is why clearing the queue after a success removes just the lines that were in the body. Text
  // from an earlier run goes ahead of the queue to keep the order. On failure nothing is cleared
  // and the next send repeats the whole batch, so a lost reply can lead to duplicates at the
  // server.
  postToThread([this] {
    std::string body;
    if (!cachedText.empty()) {
      RTC_LOG(LS_INFO) << "localEventCache =" << cachedText.size();
      body = cachedText;
    }
    for (const auto& line : queue) body += line;
    if (sendAllData(body) == 0) {
      cachedText.clear();
      queue.clear();
      clearFileCache();
    }
    sendLocalLogFile();
  });
}

namespace {

http::HttpCall reportCall(const std::string& host, const std::string& path, const std::string& body) {
  http::HttpCall call;
  call.method = "POST";
  call.base = host;
  call.path = path;
  call.body = body;
  call.content_type = "application/json";
  call.gzip_body = true;
  call.connect_timeout_s = kReportTimeoutSec;
  call.read_timeout_s = kReportTimeoutSec;
  call.write_timeout_s = kReportTimeoutSec;
  call.headers.emplace("track", "zrtc-client-sdk-event");
  // A new id is drawn for each call, so a repeated batch travels under a different one.
  call.headers.emplace("uk", rtc::CreateRandomUuid());
  call.headers.emplace("v", "1.2.0");
  call.headers.emplace("p", "mt-zrtc");
  return call;
}

}  // namespace

// Returns 0 when the server has confirmed the batch and -1 otherwise. An empty body also gives -1
// without a request, which does no harm because there is nothing to clear.
int EventReport::sendAllData(const std::string& body) {
  if (body.empty() || reportHost.empty()) return -1;
  http::HttpResult res = http::performHttpCall(reportCall(reportHost, reportPath, body));
  if (!res.hasResponse()) {
    RTC_LOG(LS_INFO) << "EventReport sendAllData2 error:" << "network error:" << res.error;
    return -1;
  }
  if (res.body.empty()) {
    RTC_LOG(LS_INFO) << "EventReport sendAllData2 error:" << "response is null" << " status:" << res.status;
    return -1;
  }
  if (!isReportDelivered(res.status, res.body)) {
    RTC_LOG(LS_INFO) << "EventReport sendAllData2 error:" << "not accepted, status:" << res.status
                     << " body:" << res.body;
    return -1;
  }
  RTC_LOG(LS_INFO) << "EventReport sendAllData2 finish body:" << res.body;
  return 0;
}

void EventReport::setEventCallback(std::function<void(const std::string&)> callback) {
  if (reportThread) {
    // The swap runs on the report thread, the one that calls the callback, so a line being
    // delivered does not see it change. The shared holder keeps the old callback until the task is
    // gone. Lines posted before this call still go to the previous target.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(callback));
    postToThread([this, shared] { eventCallback.swap(*shared); });
  } else {
    eventCallback.swap(callback);
  }
}

void EventReport::setEventErrorActionCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> lock(sharedTextMutex());
  // After the swap the old callback sits in the parameter, which is destroyed after the lock is
  // released, so its cleanup does not run under the mutex.
  errorActionCallback.swap(callback);
}

void EventReport::updateNetworkInfo(int avgRtt, float lossRate) {
  if (!enabled || !reportThread) return;
  postToThread([this, avgRtt, lossRate] {
    // Both limits are exclusive: a loss of 9.9 with 499 ms counts as good, while a loss of 10 or a
    // time of 500 ms does not.
    networkGood = lossRate < 10.0f && avgRtt < 500;
    sendLocalLogFile();
  });
}

void EventReport::onSDKConfigChanged() {
  RTC_LOG(LS_INFO) << "onSDKConfigChanged";
  if (!enabled || !reportThread) return;
  postToThread([this] { logUploadEnabled = false; });
}

void EventReport::setSDKConfigVer(const std::string& version) {
  {
    std::lock_guard<std::mutex> lock(sharedTextMutex());
    sdkConfigVersion = version;
  }
  // The lock is released before the store is called. If V2 is not active yet, start() passes the
  // saved version on through the options.
  if (v2Enabled.load(std::memory_order_acquire) && store) store->setSDKConfigVer(version);
}

std::string EventReport::configVersionCopy() {
  std::lock_guard<std::mutex> lock(sharedTextMutex());
  return sdkConfigVersion;
}

std::string EventReport::getErrorLevelByCode(const std::string& code) {
  // For example, 10004003 is listed and gives "Error", while 10004002 is not and gives "Warn".
  auto it = g_rtc_error_level_map.find(code);
  return it == g_rtc_error_level_map.end() ? "Warn" : it->second.level;
}

std::string EventReport::getBaseInfo(const std::string& key) { return signal::getSDKBaseInfoByKey(key); }

void EventReport::shutdownV2() {
  // Testing v2Decided as well keeps a second call, such as the one from the destructor, from
  // shutting the store down twice. Clearing it below makes the next start() read the V2 setting
  // again.
  if (v2Enabled.load(std::memory_order_acquire) && v2Decided) {
    enabled = false;
    store->shutdown();
  }
  v2Decided = false;
}

void EventReport::loadLocalEventFileCache() {
  if (!cacheEnabled) return;
  postToThread([this] {
    RTC_LOG(LS_INFO) << " loadFileCacheAndSend:" << cacheFilePath;
    try {
      FILE* f = fopen(cacheFilePath.c_str(), "rb");
      if (!f) return;
      constexpr long kCap = 1048576;
      bool capped = false;
      // The size limit applies only when the setting asks for it; otherwise the whole file is
      // read.
      if (setting("event_report_cache_filesize_limit_enable") == "true" && fseek(f, 0, SEEK_END) == 0) {
        capped = ftell(f) > kCap;
        fseek(f, 0, SEEK_SET);
      }
      std::string text;
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        text.append(buf, n);
        if (capped && text.size() >= static_cast<size_t>(kCap)) break;
      }
      fclose(f);
      if (capped) {
        // A file over the limit keeps its beginning, the oldest lines. Sixteen full reads of 65536
        // bytes reach the cap of 1048576, and the text is then cut after its last newline so that
        // no half record is sent. Without a newline nothing is kept.
        text.resize(std::min(text.size(), static_cast<size_t>(kCap)));
        size_t nl = text.rfind('\n');
        cachedText = nl == std::string::npos ? std::string() : text.substr(0, nl + 1);
      } else if (!text.empty()) {
        cachedText = text;
      }
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << " loadLocalEventFileCache exception:" << e.what();
    }
  });
}

void EventReport::writeFileCache(const std::string& line) {
  if (!cacheEnabled) return;
  if (!cacheFile) cacheFile = fopen(cacheFilePath.c_str(), "ab");
  if (!cacheFile) return;
  fwrite(line.data(), 1, line.size(), cacheFile);
  // Flushing after each line hands it to the system at once, so it does not sit in the process's
  // buffer if the process ends abruptly.
  fflush(cacheFile);
}

void EventReport::clearFileCache() {
  if (!cacheEnabled) return;
  // The append handle is closed before the file is opened for writing, which truncates it; the
  // next write opens it again.
  if (cacheFile) fclose(cacheFile);
  cacheFile = nullptr;
  if (FILE* f = fopen(cacheFilePath.c_str(), "wb")) fclose(f);
}

void EventReport::testApi() {
  // The line has the layout of lineHead(): 17 fields, then the parameters. It goes out directly on
  // the calling thread, so the queue and its state are not involved.
  std::string line = "base," + rtc::CreateRandomUuid() + "," + signal::getCurrentTime() +
                     ",Info,,0.0.0,native,phone,sample-model,sample-os,sample-device,sample-app,,0,,0,,"
                     "perfStat,1004,cpu,12,mem,256,\n";
  RTC_LOG(LS_INFO) << "EventReportTest sendAllData info:" << line;
  RTC_LOG(LS_INFO) << "EventReportTest sendAllData len:" << line.size();
  if (reportHost.empty()) return;
  http::HttpResult res = http::performHttpCall(reportCall(reportHost, reportPath, line));
  if (res.hasResponse() && isReportDelivered(res.status, res.body)) {
    RTC_LOG(LS_INFO) << "EventReportTest sendAllData2 finish body:" << res.body;
  } else {
    RTC_LOG(LS_INFO) << "EventReportTest sendAllData2 error:" << (res.hasResponse() ? res.body : res.error);
  }
}

// Blocking calls overtake posted tasks, so these post and wait: they see every task posted before them.
template <typename T>
static T runOnThreadInOrder(rtc::Thread* thread, std::function<T()> fn,
                            const std::function<void(std::function<void()>)>& post) {
  // Without a thread there is nothing to wait for and the function runs in place. Otherwise the
  // promise is shared because std::function needs a copyable callable and a promise can only be
  // moved. Calling this from the report thread would hang, since the posted task cannot run until
  // the current one ends.
  if (!thread) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  post([promise, fn] { promise->set_value(fn()); });
  return result.get();
}

std::vector<std::string> EventReport::queuedLinesForTesting() {
  return runOnThreadInOrder<std::vector<std::string>>(
      reportThread.get(), [this] { return std::vector<std::string>(queue.begin(), queue.end()); },
      [this](std::function<void()> t) { postToThread(std::move(t)); });
}

void EventReport::flushForTesting() {
  // The returned value has no meaning; its arrival shows that the tasks posted earlier have
  // finished.
  runOnThreadInOrder<bool>(reportThread.get(), [] { return true; },
                           [this](std::function<void()> t) { postToThread(std::move(t)); });
}

bool EventReport::networkGoodForTesting() {
  return runOnThreadInOrder<bool>(reportThread.get(), [this] { return networkGood; },
                                  [this](std::function<void()> t) { postToThread(std::move(t)); });
}

void EventReport::setLogUploadEnabledForTesting(bool on) {
  runOnThreadInOrder<bool>(reportThread.get(), [this, on] { return logUploadEnabled = on; },
                           [this](std::function<void()> t) { postToThread(std::move(t)); });
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
