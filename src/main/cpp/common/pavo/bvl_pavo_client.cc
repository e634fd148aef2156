/*
 * Collects business and launch monitors and sends them in batches through an HTTP callback
 * supplied by the application. Initializing starts a worker thread and queues an init request,
 * whose answer brings the secret, the token and the server settings. The first answer processed
 * without error also starts a report loop; both the init request and the report then queue their
 * own successors. Application threads fill the pending lists and the worker empties them, with
 * shared state copied out under a mutex so that no lock is held during a request. Without a report
 * callback nothing can be sent.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace BVLPAVO {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Applies to the first report only; later rounds use logInterval from the server settings.
constexpr int kReportLoopDelaySeconds = 10;

// Guards the origin, which application threads may replace while the worker reads it for a
// request.
std::mutex g_origin_mutex;
// The string is allocated once and never freed, so it stays usable for threads that still run
// while static objects are destroyed at exit.
std::string& originStorage() {
  static std::string* origin = new std::string("https://apm.brisvel.invalid");
  return *origin;
}

// Strings that are not valid UTF-8 are written with replacement characters instead of failing the text.
std::string dumpJson(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Six significant digits, as the service has always received; written as an integer when that is exact.
OrderedJson sixDigitNumber(double value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return OrderedJson(nullptr);
  char text[64];
  std::snprintf(text, sizeof(text), "%.6g", value);
  const double rounded = std::strtod(text, nullptr);
  // The bound is 2^53, under which a double holds whole numbers exactly and the cast fits 64 bits.
  // For example 1234567 is rounded to the text 1.23457e+06 and written as the integer 1234570,
  // while 0.1234567 stays a fraction, 0.123457.
  if (std::fabs(rounded) < 9007199254740992.0 && rounded == std::trunc(rounded)) {
    return OrderedJson(static_cast<int64_t>(rounded));
  }
  return OrderedJson(rounded);
}

std::string localTimestamp() {
  const time_t now = static_cast<time_t>(zrtc::common::wallClockSeconds());
  struct tm parts {};
  // localtime_r fills a local struct, which matters because the worker and application threads can
  // log at the same moment.
  localtime_r(&now, &parts);
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// A JSON number or boolean as a decimal text; a fraction is cut toward zero. Values far outside 32 bits give a
// text that parseFromMap refuses, so they leave the setting unchanged.
std::string intMemberText(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  // The library counts unsigned numbers as integers too, so they are excluded here and converted
  // below as uint64_t; otherwise a value above the signed range would turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // The limit lies below the largest int64_t, about 9.22e18, which keeps the cast defined.
    // 2999.9 gives "2999", while 1e19 gives a text without leading digits that parseInt32 rejects.
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) return std::to_string(static_cast<int64_t>(d));
    return "out of range";
  }
  // Anything else raises the library's type error.
  return std::to_string(v.get<int32_t>());
}

// Writes to out only on success, so a caller's value survives bad input. The number is read as 64
// bits first and then checked against the 32-bit range: "3000000000" parses but is refused.
bool parseInt32(const std::string& text, int32_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would make a good
  // number look too large.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// Error and any value outside the enumeration share the final return, so the result is never null.
const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      break;
  }
  return "ERROR";
}

bool isHttpsUrl(const std::string& url) { return url.compare(0, 8, "https://") == 0 && url.size() > 8; }

// Takes effect from the next request, since the origin is read again for each one. Batches use it
// only while the server has set no report domain.
void setPavoServiceOrigin(const std::string& origin) {
  // Batches carry the monitoring token and secret: an origin that is not https is refused.
  if (!isHttpsUrl(origin)) {
    RTC_LOG(LS_ERROR) << "pavo: service origin refused, not https: " << origin;
    return;
  }
  std::lock_guard<std::mutex> lock(g_origin_mutex);
  originStorage() = origin;
}

std::string getPavoServiceOrigin() {
  std::lock_guard<std::mutex> lock(g_origin_mutex);
  return originStorage();
}

// Overlays the given values on the current settings: a missing key leaves its field alone, and so
// does a number that cannot be parsed. A boolean that is present but neither "1" nor "true"
// becomes false. With logInterval "30000" and launchState "0", only those two fields change.
void ServerConfig::parseFromMap(const std::map<std::string, std::string>& values) {
  auto boolean = [&](const char* key, bool* field) {
    auto it = values.find(key);
    if (it != values.end()) *field = it->second == "1" || it->second == "true";
  };
  auto integer = [&](const char* key, int32_t* field) {
    auto it = values.find(key);
    int32_t parsed = 0;
    if (it != values.end() && parseInt32(it->second, &parsed)) *field = parsed;
  };
  boolean("launchState", &launchState);
  integer("initInterval", &initInterval);
  integer("logInterval", &logInterval);
  integer("logBatchMax", &logBatchMax);
  // An empty domain is accepted and means a return to the shared service origin, see sendBatch.
  auto domain = values.find("reportDomain");
  if (domain != values.end()) {
    // The server may move reports elsewhere, but not into the clear.
    if (domain->second.empty() || isHttpsUrl(domain->second)) {
      reportDomain = domain->second;
    } else {
      RTC_LOG(LS_ERROR) << "pavo: report domain from the server refused, not https: " << domain->second;
    }
  }
  boolean("compressState", &compressState);
  boolean("businessLogState", &businessLogState);
}

// Builds the time point from the rtc clock instead of steady_clock::now(), so due times follow
// whatever clock rtc is set to. Compare the result only with other values from this function.
std::chrono::steady_clock::time_point steadyNow() {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(rtc::TimeNanos())));
}

// Returns after one second, or at once while interrupted_ is set. The predicate covers an
// interrupt that came before the wait began and also absorbs spurious wake-ups.
void SecondPacer::waitTick() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(1), [this] { return interrupted_; });
}

void SecondPacer::interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag stays set until resume(), so an interrupt that falls between two waits is not lost.
  interrupted_ = true;
  cv_.notify_all();
}

// start() calls this before it creates a worker; with the flag still set from the last stop, each
// wait would return at once and the loop would spin.
void SecondPacer::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = false;
}

// ---------------------------------------------------------------------------------------------------------------

RequestQueue::RequestQueue(Handler handler, std::unique_ptr<QueuePacer> pacer)
    : handler_(std::move(handler)), pacer_(std::move(pacer)) {
  // Refused here because the worker swallows exceptions: an empty handler would otherwise throw on
  // each request without a trace.
  if (!handler_) throw std::invalid_argument("Request handler cannot be null");
  if (!pacer_) pacer_ = std::make_unique<SecondPacer>();
}

RequestQueue::~RequestQueue() {
  stop();
  clear();
}

// The worker uses pacer_ without taking the mutex, so the pacer may only be exchanged while there
// is no worker. A late call or a null pacer is ignored without notice.
void RequestQueue::setPacer(std::unique_ptr<QueuePacer> pacer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || worker_.joinable() || !pacer) return;
  pacer_ = std::move(pacer);
}

void RequestQueue::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While stop() runs, a handler that enqueues must not bring up a second worker on a queue being torn down.
  if (running_ || stopping_) return;
  pacer_->resume();
  // Must be set before the thread is created, because workerLoop leaves as soon as it reads false.
  running_ = true;
  worker_ = std::thread(&RequestQueue::workerLoop, this);
}

// Ends the worker and waits for it, but keeps the requests that have not run; a later start()
// picks them up. The thread handle is moved out under the lock and joined without it, since the
// worker needs the same mutex to finish its walk.
void RequestQueue::stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    running_ = false;
    worker = std::move(worker_);
  }
  // Comes after running_ is cleared, so the woken worker sees that it has to leave.
  pacer_->interrupt();
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
    worker.join();
  } else if (worker.joinable()) {
    // Reached when a handler stops the queue from the worker itself, where joining would mean a
    // thread waiting for its own end.
    worker.detach();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

// May be called from inside a handler, because the worker releases the mutex while one runs. An
// idle queue is started by its first request.
void RequestQueue::enqueue(const UnifiedRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sequence numbers only grow, which lets the worker tell requests queued before its walk from
    // those added during it.
    requests_.push_back({request, next_seq_++});
  }
  // Outside the block because start() locks the same mutex; it checks running_ again, so two
  // threads arriving together still create one worker.
  if (!running_) start();
}

size_t RequestQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void RequestQueue::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Wakes once per pacer tick and runs what is due, so with the one-second pacer a request can start
// about a second after its due time. running_ is tested between walks, not within one: stop()
// waits for the requests still due in the current walk.
void RequestQueue::workerLoop() {
  while (running_) {
    pacer_->waitTick();
    if (!running_) break;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto reading = steadyNow();
    // Requests queued during this walk wait for the next wake, so a zero delay cannot spin the worker.
    const uint64_t walk_limit = next_seq_;
    auto it = requests_.begin();
    while (it != requests_.end()) {
      if (it->seq < walk_limit && it->request.dueTime <= reading) {
        // The request is moved out and erased before the lock is dropped. It therefore runs once
        // even if it throws, and no iterator is held while other threads may change the list.
        UnifiedRequest request = std::move(it->request);
        requests_.erase(it);
        lock.unlock();
        try {
          handler_(request);
        } catch (...) {
          // A failing handler must not end the worker.
        }
        lock.lock();
        // The list may have changed meanwhile; earlier entries were not due, so starting over is the same walk.
        it = requests_.begin();
      } else {
        ++it;
      }
    }
    lock.unlock();
    pacer_->tickDone();
  }
}

// ---------------------------------------------------------------------------------------------------------------

class BVLPAVOClient::Impl {
 public:
  // The handler captures this, so an Impl must stay at one address while the queue lives.
  // maxPending limits each of the two pending lists separately.
  Impl(std::unique_ptr<QueuePacer> pacer, size_t maxPending)
      : maxPending(maxPending), requestQueue([this](const UnifiedRequest& r) { dispatch(r); }, std::move(pacer)) {}
  ~Impl() { requestQueue.stop(); }

  void logMessage(LogLevel level, const std::string& text);
  std::string buildBaseMonitorJson();
  void dispatch(const UnifiedRequest& request);
  void performInitRequest();
  void parseInitResponse(const std::string& body);
  void performReportTask();
  void sendBatch(const std::deque<BusinessMonitor>& business, const std::deque<LaunchMonitor>& launch);
  void schedule(int32_t type, const std::string& name, int64_t seconds);

  Config config;
  bool initialized = false;
  std::string userId;
  // Guards the configuration, user id, report callback, cached base JSON, secret, token and server
  // settings, and both flags. Where locks nest, the order is stateMutex, then monitorsMutex, then
  // logMutex; keep to it, or two threads can block each other.
  std::mutex stateMutex;

  // The log callback and level are read without stateMutex (logMessage runs with and without it held).
  std::mutex logMutex;
  // Shared so that logMessage can keep the callback alive while it runs, even if another thread
  // replaces it meanwhile.
  std::shared_ptr<const LogCallback> logCallback;
  std::atomic<int32_t> logLevel{static_cast<int32_t>(LogLevel::Error)};

  ReportCallback reportCallback;
  std::string baseMonitorJson;
  // Signs nothing by itself here: it comes from the init answer and is handed to the callback with
  // each batch, whereas init requests pass the configured appSecret.
  std::string secret;
  std::string token;
  ServerConfig serverConfig;
  // Set by the first init answer processed without error, so the repeated init requests do not
  // start further report loops.
  bool reportLoopStarted = false;

  const size_t maxPending;
  std::deque<BusinessMonitor> pendingBusiness;
  std::deque<LaunchMonitor> pendingLaunch;
  std::mutex monitorsMutex;

  // Last member: destroyed first, so the worker is gone before the state it uses.
  RequestQueue requestQueue;
};

// The callback runs after logMutex is released, but many callers still hold stateMutex. A log
// callback must therefore not call client methods that take that mutex.
void BVLPAVOClient::Impl::logMessage(LogLevel level, const std::string& text) {
  std::shared_ptr<const LogCallback> callback;
  {
    std::lock_guard<std::mutex> lock(logMutex);
    callback = logCallback;
  }
  if (!callback || static_cast<int32_t>(level) < logLevel.load()) return;
  (*callback)(logLevelName(level), text, localTimestamp());
}

// Call with stateMutex held, as it reads config and userId. The result is cached as text and goes
// into each batch until initialize() or setUserId() builds a new one.
std::string BVLPAVOClient::Impl::buildBaseMonitorJson() {
  const int64_t st = zrtc::common::wallClockMicros() / 1000;
  OrderedJson base = OrderedJson::object();
  base["v"] = config.sdkVer;
  base["ap"] = config.appId;
  base["apv"] = config.appVer;
  base["osv"] = config.osVersion;
  base["cpu"] = "unknown";
  base["mod"] = config.deviceModel;
  base["jab"] = 0;
  base["ch"] = config.channel;
  base["res"] = config.resolution;
  base["ne"] = config.network;
  base["nes"] = 0;
  base["ca"] = config.carrier;
  base["uid"] = userId;
  base["dev"] = config.deviceId;
  base["amv"] = config.appMinVer;
  // The group id joins device id and build time in milliseconds: "d1" at 1800000000123 gives
  // "d1_1800000000123". Each rebuild therefore brings a new gid and st.
  base["gid"] = config.deviceId + "_" + std::to_string(st);
  base["st"] = st;
  return dumpJson(base);
}

void BVLPAVOClient::Impl::schedule(int32_t type, const std::string& name, int64_t seconds) {
  UnifiedRequest request;
  request.type = type;
  request.name = name;
  request.dueTime = steadyNow() + std::chrono::seconds(seconds);
  requestQueue.enqueue(request);
}

// Runs on the queue's worker. An init request queues its successor whether or not it succeeded,
// which is also how a failed one is retried.
void BVLPAVOClient::Impl::dispatch(const UnifiedRequest& request) {
  if (request.type == 1) {
    performInitRequest();
    int32_t interval = 0;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // Read after the request, so an interval that has just arrived already sets the next delay.
      interval = serverConfig.initInterval;
    }
    // The interval is in milliseconds and the division cuts: 1500 gives 1 second, and 999 gives 0,
    // which means the worker's next wake.
    const int64_t seconds = interval / 1000;
    schedule(1, "init", seconds);
    logMessage(LogLevel::Info, "Next SDK init request scheduled in " + std::to_string(seconds) + " seconds");
  } else if (request.type == 2) {
    logMessage(LogLevel::Debug, "Processing timer task: " + request.name);
    if (request.name == "report_task") performReportTask();
  } else {
    logMessage(LogLevel::Warn, "Unknown request type: " + std::to_string(request.type));
  }
}

// Sends the device description and passes a usable answer to parseInitResponse. Standard
// exceptions end here as a log line, so dispatch still goes on to schedule the next attempt.
void BVLPAVOClient::Impl::performInitRequest() {
  try {
    logMessage(LogLevel::Info, "Performing SDK init request...");
    InitRequest init;
    ReportCallback callback;
    std::string appId, sdkVer, appSecret;
    {
      // Everything needed is copied under the lock, so a slow network call does not hold up
      // threads that add monitors.
      std::lock_guard<std::mutex> lock(stateMutex);
      init = {config.deviceId,    config.appVer,     config.appMinVer, config.deviceModel,
              config.channel,     config.resolution, config.network,   config.osVersion};
      callback = reportCallback;
      appId = config.appId;
      sdkVer = config.sdkVer;
      appSecret = config.appSecret;
    }
    OrderedJson json = OrderedJson::object();
    json["dev"] = init.deviceId;
    json["apv"] = init.appVer;
    json["amv"] = init.appMinVer;
    json["mod"] = init.deviceModel;
    json["ch"] = init.channel;
    json["res"] = init.resolution;
    json["ne"] = init.network;
    json["osv"] = init.osVersion;
    const std::string body = dumpJson(json);
    logMessage(LogLevel::Debug, "Init request JSON: " + body);
    if (!callback) {
      logMessage(LogLevel::Warn, "No report callback registered, cannot send init request");
      return;
    }
    const std::map<std::string, std::string> headers = {{"Pavo-App-Id", appId}, {"Pavo-SDK-Version", sdkVer}};
    // Goes to the service origin even when the server has named a report domain; that one serves
    // batches only.
    const HttpResponse response = callback(getPavoServiceOrigin(), "/ios/init", headers, body, appSecret);
    if (!response.success) {
      logMessage(LogLevel::Error, "Failed to send init request, status: " + std::to_string(response.statusCode));
      return;
    }
    logMessage(LogLevel::Info, "Init request sent successfully, status: " + std::to_string(response.statusCode));
    // success and the status are judged separately: a completed exchange with status 500 gets this
    // far but is not parsed.
    if (response.statusCode < 200 || response.statusCode > 299) {
      logMessage(LogLevel::Warn, "Init request returned non-success status: " + std::to_string(response.statusCode));
    } else if (response.body.empty()) {
      logMessage(LogLevel::Warn, "Empty response body, cannot process");
    } else {
      // The answer carries the secret and the token, so its text is never logged.
      parseInitResponse(response.body);
    }
  } catch (const std::exception& e) {
    logMessage(LogLevel::Error, std::string("Exception in performInitRequest: ") + e.what());
  }
}

// Stores secret and token first, then gathers the settings and applies them together. A member of
// the wrong type throws before parseFromMap, so no setting changes and the report loop is not
// started by that answer; a secret or token stored before that remains.
void BVLPAVOClient::Impl::parseInitResponse(const std::string& body) {
  logMessage(LogLevel::Info, "Parsing init response JSON...");
  bool startLoop = false;
  try {
    const nlohmann::json doc = zrtc::common::parseOutsideJson(body);
    if (doc.is_discarded()) {
      logMessage(LogLevel::Error, "JSON parse error: the init response is not JSON, or nests too deep");
      return;
    }
    std::map<std::string, std::string> values;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      if (doc.is_object() && doc.contains("secret")) {
        secret = doc.at("secret").get<std::string>();
        logMessage(LogLevel::Debug, "Extracted secret from response");
      } else {
        logMessage(LogLevel::Warn, "No secret in init response, keeping the previous one");
      }
      if (doc.is_object() && doc.contains("token")) {
        token = doc.at("token").get<std::string>();
        logMessage(LogLevel::Debug, "Extracted token from response");
      } else {
        logMessage(LogLevel::Warn, "No token in init response, keeping the previous one");
      }
    }
    if (doc.is_object() && doc.contains("config") && doc.at("config").is_object()) {
      const nlohmann::json& cfg = doc.at("config");
      for (const char* key : {"launchState", "compressState", "businessLogState"}) {
        // get<bool> accepts only a JSON boolean; a number or a string here raises the type error
        // handled below.
        if (cfg.contains(key)) values[key] = cfg.at(key).get<bool>() ? "1" : "0";
      }
      for (const char* key : {"initInterval", "logInterval", "logBatchMax"}) {
        if (cfg.contains(key)) values[key] = intMemberText(cfg.at(key));
      }
      if (cfg.contains("reportDomain")) values["reportDomain"] = cfg.at("reportDomain").get<std::string>();
    }
    std::string secretLength;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      serverConfig.parseFromMap(values);
      logMessage(LogLevel::Info, "Server config updated - initInterval: " +
                                     std::to_string(serverConfig.initInterval / 1000) +
                                     "s, logInterval: " + std::to_string(serverConfig.logInterval / 1000) + "s");
      secretLength = std::to_string(secret.size());
      // The flag is read and set under one lock, and the loop itself is queued further down, after
      // the lock is released.
      startLoop = !reportLoopStarted;
      reportLoopStarted = true;
    }
    logMessage(LogLevel::Info, "Init response parsed successfully");
    logMessage(LogLevel::Debug, "Dynamic secret length: " + secretLength);
  } catch (const nlohmann::json::parse_error& e) {
    logMessage(LogLevel::Error, std::string("JSON parse error: ") + e.what());
    return;
  } catch (const nlohmann::json::exception& e) {
    logMessage(LogLevel::Error, std::string("JSON processing error: ") + e.what());
    return;
  } catch (const std::exception& e) {
    logMessage(LogLevel::Error, std::string("Unexpected error in parseInitResponse: ") + e.what());
    return;
  }
  if (startLoop) {
    schedule(2, "report_task", kReportLoopDelaySeconds);
    logMessage(LogLevel::Info,
               "Report task scheduled to start in " + std::to_string(kReportLoopDelaySeconds) + " seconds");
  }
}

// Sends what has been collected and queues the next round, also when there was nothing to send or
// sending threw a standard exception. That last step is what keeps the loop going.
void BVLPAVOClient::Impl::performReportTask() {
  logMessage(LogLevel::Info, "Performing periodic report task...");
  std::deque<BusinessMonitor> business;
  std::deque<LaunchMonitor> launch;
  {
    std::lock_guard<std::mutex> lock(monitorsMutex);
    // Swapping leaves empty lists behind, so new monitors can be added while the batch is sent.
    // The batch is not put back if sending fails.
    business.swap(pendingBusiness);
    launch.swap(pendingLaunch);
  }
  logMessage(LogLevel::Info, "Collected " + std::to_string(business.size()) + " business monitors, " +
                                 std::to_string(launch.size()) + " launch monitors");
  if (business.empty() && launch.empty()) {
    logMessage(LogLevel::Debug, "No pending monitors to report");
  } else {
    try {
      sendBatch(business, launch);
    } catch (const std::exception& e) {
      logMessage(LogLevel::Error, std::string("Exception in report task: ") + e.what());
    }
    logMessage(LogLevel::Info, "Batch report sent with " + std::to_string(business.size()) + " business + " +
                                   std::to_string(launch.size()) + " launch monitors");
  }
  int32_t interval = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    interval = serverConfig.logInterval;
  }
  const int64_t seconds = interval / 1000;
  schedule(2, "report_task", seconds);
  logMessage(LogLevel::Debug, "Next report task scheduled in " + std::to_string(seconds) + " seconds");
}

void BVLPAVOClient::Impl::sendBatch(const std::deque<BusinessMonitor>& business,
                                    const std::deque<LaunchMonitor>& launch) {
  ReportCallback callback;
  std::string base, domain, appId, sdkVer, tokenCopy, secretCopy;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    callback = reportCallback;
    base = baseMonitorJson;
    domain = serverConfig.reportDomain;
    appId = config.appId;
    sdkVer = config.sdkVer;
    tokenCopy = token;
    secretCopy = secret;
  }
  if (!callback) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  OrderedJson batch = OrderedJson::object();
  // The cached base is text; it is parsed again so that it is embedded as an object and not as a
  // quoted string.
  batch["base"] = OrderedJson::parse(base);
  OrderedJson l = OrderedJson::array();
  for (const LaunchMonitor& m : launch) {
    OrderedJson r = OrderedJson::object();
    r["t"] = "laun";
    r["pma"] = m.premain;
    r["man"] = m.main;
    r["ctl"] = m.ctrl;
    r["stu"] = m.startup;
    r["url"] = m.openurl;
    r["st"] = m.start;
    r["und"] = m.uniqueId;
    r["ext"] = m.ext;
    l.push_back(std::move(r));
  }
  OrderedJson bu = OrderedJson::array();
  for (const BusinessMonitor& m : business) {
    OrderedJson r = OrderedJson::object();
    r["t"] = "busi";
    r["key"] = m.key;
    r["val"] = sixDigitNumber(m.value);
    r["del"] = m.delayMill;
    r["sta"] = m.status;
    r["msg"] = m.msg;
    OrderedJson tags = OrderedJson::object();
    for (const auto& tag : m.tags) tags[tag.first] = tag.second;  // std::map: ascending byte order
    r["tag"] = std::move(tags);
    bu.push_back(std::move(r));
  }
  // Both arrays are present even if one is empty: two business monitors and no launch give an "l"
  // of [].
  batch["l"] = std::move(l);
  batch["bu"] = std::move(bu);

  std::map<std::string, std::string> headers = {{"Pavo-App-Id", appId}, {"Pavo-SDK-Version", sdkVer}};
  // Until the server has issued a token the header is left out, not sent empty.
  if (!tokenCopy.empty()) headers["Pavo-Token"] = tokenCopy;
  const std::string origin = domain.empty() ? getPavoServiceOrigin() : domain;
  const HttpResponse response = callback(origin, "/ios", headers, dumpJson(batch), secretCopy);
  if (response.success) {
    logMessage(LogLevel::Info, "External callback reported successfully status: " +
                                   std::to_string(response.statusCode));
    if (!response.body.empty()) logMessage(LogLevel::Debug, "Response: " + response.body);
  } else {
    logMessage(LogLevel::Error, "External callback report failed status: " + std::to_string(response.statusCode));
  }
}

// ---------------------------------------------------------------------------------------------------------------

BVLPAVOClient& BVLPAVOClient::getInstance() {
  // Created on first use, with initialization that the language makes thread-safe.
  static BVLPAVOClient client;
  return client;
}

BVLPAVOClient::BVLPAVOClient(std::unique_ptr<QueuePacer> pacer, size_t maxPending)
    : impl_(std::make_unique<Impl>(std::move(pacer), maxPending)) {}

BVLPAVOClient::~BVLPAVOClient() {
  // Joins the worker while Impl is still whole, since a running handler uses its members.
  impl_->requestQueue.stop();
  impl_.reset();
}

// Has an effect only before the queue starts, so call it before initialize().
void BVLPAVOClient::setPacerForTesting(std::unique_ptr<QueuePacer> pacer) {
  impl_->requestQueue.setPacer(std::move(pacer));
}

// Both ids are checked before anything is stored, so a refused call leaves an earlier
// configuration in place. stateMutex is held throughout; the worker may wake early, but it cannot
// copy the configuration until this returns.
bool BVLPAVOClient::initialize(const Config& config) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  if (config.appId.empty()) {
    d.logMessage(LogLevel::Error, "AppId cannot be empty");
    return false;
  }
  if (config.deviceId.empty()) {
    d.logMessage(LogLevel::Error, "DeviceId cannot be empty");
    return false;
  }
  d.config = config;
  // Set before the messages below, so that they are already filtered by the new level.
  d.logLevel = static_cast<int32_t>(config.logLevel);
  d.logMessage(LogLevel::Info, "BVLPAVOClient initialized successfully");
  d.logMessage(LogLevel::Info, "AppId: " + config.appId);
  d.logMessage(LogLevel::Info, "SDK Version: " + config.sdkVer);
  d.logMessage(LogLevel::Info, "Device ID: " + config.deviceId);
  d.logMessage(LogLevel::Info, "App Version: " + config.appVer);
  d.logMessage(LogLevel::Info, "OS Type: " + config.osType);
  d.baseMonitorJson = d.buildBaseMonitorJson();
  d.logMessage(LogLevel::Info, "BaseMonitor JSON generated and cached");
  d.requestQueue.start();
  UnifiedRequest first;
  first.type = 1;
  first.name = "init";
  // Due at once, yet it runs on the worker's next wake and not inside this call.
  first.dueTime = steadyNow();
  d.requestQueue.enqueue(first);
  d.logMessage(LogLevel::Info, "SDK init request scheduled immediately");
  d.initialized = true;
  return true;
}

bool BVLPAVOClient::addBusinessMonitor(const BusinessMonitor& monitor) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  if (!d.initialized) {
    d.logMessage(LogLevel::Error, "Client not initialized");
    return false;
  }
  if (monitor.key.empty()) {
    d.logMessage(LogLevel::Error, "Business key cannot be empty");
    return false;
  }
  if (!d.serverConfig.businessLogState) {
    d.logMessage(LogLevel::Debug, "Business monitor disabled, skipping: " + monitor.key);
    // Disabled by the server counts as handled, so the caller gets true although nothing is kept;
    // false means refused or dropped.
    return true;
  }
  std::lock_guard<std::mutex> monitors(d.monitorsMutex);
  // A full list drops the new monitor and keeps the older ones. The next report empties the list
  // and makes room again.
  if (d.pendingBusiness.size() >= d.maxPending) {
    d.logMessage(LogLevel::Warn, "Pending business monitors full (" + std::to_string(d.maxPending) +
                                     "), dropping: " + monitor.key);
    return false;
  }
  d.pendingBusiness.push_back(monitor);
  return true;
}

// Follows the same rules as addBusinessMonitor, with uniqueId as the required member and
// launchState as the server's switch.
bool BVLPAVOClient::addLaunchMonitor(const LaunchMonitor& monitor) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  if (!d.initialized) {
    d.logMessage(LogLevel::Error, "Client not initialized");
    return false;
  }
  if (monitor.uniqueId.empty()) {
    d.logMessage(LogLevel::Error, "Launch monitor uniqueId cannot be empty");
    return false;
  }
  if (!d.serverConfig.launchState) {
    d.logMessage(LogLevel::Debug, "Launch monitor disabled, skipping: " + monitor.uniqueId);
    return true;
  }
  {
    std::lock_guard<std::mutex> monitors(d.monitorsMutex);
    if (d.pendingLaunch.size() >= d.maxPending) {
      d.logMessage(LogLevel::Warn, "Pending launch monitors full (" + std::to_string(d.maxPending) +
                                       "), dropping: " + monitor.uniqueId);
      return false;
    }
    d.pendingLaunch.push_back(monitor);
  }
  d.logMessage(LogLevel::Info, "Launch monitor collected: " + monitor.uniqueId);
  return true;
}

// The base is attached when a batch is sent, so monitors that are already waiting go out under the
// new user id as well.
void BVLPAVOClient::setUserId(const std::string& userId) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  d.userId = userId;
  d.baseMonitorJson = d.buildBaseMonitorJson();
  d.logMessage(LogLevel::Info, "BaseMonitor JSON generated and cached");
  d.logMessage(LogLevel::Info, "User ID set to: " + userId);
}

// An empty function unregisters the callback. The worker copies it for each request, so one
// already under way finishes with the old callback.
void BVLPAVOClient::setReportCallback(ReportCallback callback) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  const bool registered = static_cast<bool>(callback);
  d.reportCallback = std::move(callback);
  d.logMessage(LogLevel::Info,
               registered ? "External report callback registered" : "External report callback unregistered");
}

void BVLPAVOClient::setLogCallback(LogCallback callback) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  // Tested before the move below, because the state of a moved-from function is unspecified.
  const bool registered = static_cast<bool>(callback);
  {
    std::lock_guard<std::mutex> logLock(d.logMutex);
    d.logCallback = registered ? std::make_shared<const LogCallback>(std::move(callback)) : nullptr;
  }
  d.logMessage(LogLevel::Info,
               registered ? "External log callback registered" : "External log callback unregistered");
}

void BVLPAVOClient::setLogLevel(LogLevel level) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stateMutex);
  d.config.logLevel = level;
  // This atomic is what logMessage compares against; the copy in config alone would filter
  // nothing. The message below appears only if the new level lets Info through.
  d.logLevel = static_cast<int32_t>(level);
  const int32_t value = static_cast<int32_t>(level);
  // logLevelName would call an unknown value ERROR, so a level outside 0 to 3 is logged without a
  // name.
  d.logMessage(LogLevel::Info, std::string("Log level set to: ") +
                                   (value >= 0 && value <= 3 ? logLevelName(level) : ""));
}

}  // namespace BVLPAVO
