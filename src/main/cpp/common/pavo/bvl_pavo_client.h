// The process-wide client of the monitoring service. It collects business metrics and launch timings in memory
// and, on its one worker thread, runs the init exchange ("/ios/init", which yields the report secret, a token
// and the service's settings) and the periodic report task ("/ios", one JSON batch of everything collected).
// The client does no I/O itself: exchanges go to a report callback and diagnostics to a log callback.
#ifndef SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_CLIENT_H_
#define SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"

namespace BVLPAVO {

enum class LogLevel : int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR"; any other value is "ERROR".
const char* logLevelName(LogLevel level);

struct Config {
  std::string appId;
  std::string appSecret;  // Base64 of the 16-byte init key; never logged, never put in any JSON
  std::string sdkVer = "1.0.0";
  std::string deviceId;
  std::string appVer;
  std::string appMinVer;
  std::string deviceModel;
  std::string osType;
  std::string osVersion;
  std::string channel;
  std::string network;
  std::string carrier;
  std::string resolution;
  LogLevel logLevel = LogLevel::Error;
};

struct BusinessMonitor {
  std::string key;
  double value = 0;
  std::map<std::string, std::string> tags;
  int32_t delayMill = 0;
  int32_t status = 0;
  std::string msg;
};

struct LaunchMonitor {
  int32_t premain = 0;
  int32_t main = 0;
  int32_t ctrl = 0;
  int32_t startup = 0;
  std::string openurl;
  int64_t start = 0;
  std::string uniqueId;
  std::string ext;
};

struct InitRequest {
  std::string deviceId;
  std::string appVer;
  std::string appMinVer;
  std::string deviceModel;
  std::string channel;
  std::string resolution;
  std::string network;
  std::string osVersion;
};

struct ServerConfig {
  bool launchState = true;
  int32_t initInterval = 600000;  // ms
  int32_t logInterval = 60000;    // ms
  int32_t logBatchMax = 100;
  std::string reportDomain;       // empty: the built-in origin
  bool compressState = false;
  bool businessLogState = true;

  // Only keys present change a field; an integer text that does not convert leaves its field as it was.
  void parseFromMap(const std::map<std::string, std::string>& values);
};

struct UnifiedRequest {
  int32_t type = 0;  // 1 init exchange, 2 timer task
  std::string name;
  std::chrono::steady_clock::time_point dueTime;
};

// Monotonic time of the engine clock (fake in tests).
std::chrono::steady_clock::time_point steadyNow();

// Paces the worker: one wait per poll period. Tests replace it to step fake time.
class QueuePacer {
 public:
  virtual ~QueuePacer() = default;
  // Blocks for one poll period, or until interrupt().
  virtual void waitTick() = 0;
  // The worker finished the walk that followed a waitTick().
  virtual void tickDone() {}
  virtual void interrupt() = 0;
  // Clears an earlier interrupt before a new worker starts.
  virtual void resume() = 0;
};

// Waits one second of real time.
class SecondPacer : public QueuePacer {
 public:
  void waitTick() override;
  void interrupt() override;
  void resume() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

// Timed requests served in insertion order by one thread that wakes once per poll period.
class RequestQueue {
 public:
  using Handler = std::function<void(const UnifiedRequest&)>;
  // Throws std::invalid_argument("Request handler cannot be null") for an empty handler.
  explicit RequestQueue(Handler handler, std::unique_ptr<QueuePacer> pacer = nullptr);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  void start();
  void stop();
  void enqueue(const UnifiedRequest& request);
  size_t size() const;
  void clear();
  bool isRunning() const { return running_.load(); }
  void handleRequest(const UnifiedRequest& request) { handler_(request); }
  // Only while no worker runs.
  void setPacer(std::unique_ptr<QueuePacer> pacer);

 private:
  struct Entry {
    UnifiedRequest request;
    uint64_t seq;
  };
  void workerLoop();

  mutable std::mutex mutex_;
  std::list<Entry> requests_;
  uint64_t next_seq_ = 0;
  std::thread worker_;
  std::atomic<bool> running_{false};
  bool stopping_ = false;  // guarded by mutex_
  Handler handler_;
  std::unique_ptr<QueuePacer> pacer_;
};

// The built-in origin of the monitoring service (scheme and host): a setting, read for every exchange.
void setPavoServiceOrigin(const std::string& origin);
std::string getPavoServiceOrigin();

class BVLPAVOClient {
 public:
  using LogCallback = std::function<void(const std::string& level, const std::string& message,
                                         const std::string& timestamp)>;
  using ReportCallback = std::function<HttpResponse(const std::string& baseUrl, const std::string& path,
                                                    const std::map<std::string, std::string>& headers,
                                                    const std::string& body, const std::string& secret)>;

  // Records waiting for the report task, per kind; further adds are refused until a report empties them.
  static constexpr size_t kDefaultMaxPending = 1000;

  static BVLPAVOClient& getInstance();

  // Own instances for tests; the library uses getInstance().
  explicit BVLPAVOClient(std::unique_ptr<QueuePacer> pacer = nullptr, size_t maxPending = kDefaultMaxPending);
  ~BVLPAVOClient();
  BVLPAVOClient(const BVLPAVOClient&) = delete;
  BVLPAVOClient& operator=(const BVLPAVOClient&) = delete;

  bool initialize(const Config& config);
  bool addBusinessMonitor(const BusinessMonitor& monitor);
  bool addLaunchMonitor(const LaunchMonitor& monitor);
  void setUserId(const std::string& userId);
  void setReportCallback(ReportCallback callback);
  void setLogCallback(LogCallback callback);
  void setLogLevel(LogLevel level);

  // Tests: replaces the worker's pacing; ignored once the worker runs.
  void setPacerForTesting(std::unique_ptr<QueuePacer> pacer);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace BVLPAVO

#endif  // SRC_MAIN_CPP_COMMON_PAVO_BVL_PAVO_CLIENT_H_
