// Persistent, acknowledged event store with its own sender. Records go from an in-memory queue into an
// append-only file ("events.log") about once a second; the unacknowledged part of the file is posted in
// batches, and the acknowledged offset is kept in "ack.meta", so records survive a crash or restart and are
// sent at least once. A worker thread does the file work and timing, a network thread the requests; report
// calls never wait for either.
#ifndef CLIENT_REPORT_ZRTC_EVENT_REPORT_V2_H_
#define CLIENT_REPORT_ZRTC_EVENT_REPORT_V2_H_

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zrtc {
namespace client {
namespace http {
class HttpCallCancel;
}
namespace report {

class ZRtcEventReportV2 {
 public:
  struct Options {
    std::string directory;  // created with mode 0700 when missing (one level)
    std::string host;       // scheme://host:port of the report service; must be https
    std::string path;       // request path of the POST
    std::string sdk_version;
    std::string sdk_type;
    std::string device_type;
    std::string device_model;
    std::string os_version;
    std::string device_id;
    std::string sdk_config_version;  // appended to the parameters of "rtcError" records
    std::unordered_set<std::string> error_codes;  // first parameters that make an "rtcError" record "Error"
    std::function<std::string()> new_id_callback;      // fresh unique id (UUID text)
    std::function<std::string()> event_time_callback;  // wall-clock milliseconds as decimal text
  };

  struct Stats {
    int64_t accepted = 0;
    int64_t sent = 0;
    int64_t failed = 0;
    int64_t recovered = 0;
    int64_t dropped = 0;
    int64_t storageErrors = 0;
    int64_t pending_events = 0;
    int64_t pending_bytes = 0;
  };

  // Limits and timing.
  static constexpr size_t kMaxRecordBytes = 65536;
  static constexpr size_t kMaxQueueEvents = 1024;
  static constexpr size_t kMaxQueueBytes = 1048576;
  static constexpr int64_t kMaxFileBytes = 4194304;
  static constexpr size_t kMaxBatchEvents = 200;
  static constexpr size_t kMaxBatchBytes = 262144;
  static constexpr int64_t kPeriodMs = 60000;
  static constexpr int64_t kMinSendIntervalMs = 10000;
  static constexpr int64_t kRetryDelayMs = 60000;
  static constexpr int64_t kStorageRetryMs = 60000;
  static constexpr int64_t kPersistDelayMs = 1000;

  ZRtcEventReportV2();
  ~ZRtcEventReportV2();
  ZRtcEventReportV2(const ZRtcEventReportV2&) = delete;
  ZRtcEventReportV2& operator=(const ZRtcEventReportV2&) = delete;

  // Starts the threads; true when the store runs afterwards (also when it already ran).
  bool initialize(const Options& options);
  // Final save, then the threads end; returns whether the save succeeded.
  bool shutdown();

  // Adds one record; `code` is not used. For "rtcError" the configuration version is appended to `params`.
  void report(const std::string& category, int code, const std::string& text1, const std::string& text2,
              int number1, const std::string& text3, int number2, const std::string& text4,
              std::vector<std::string>& params);

  // Periodic sending on (every 60 s) and off (every record asks for a send).
  void startTimeSendServer();
  void stopTimeSendServer();

  void setSDKConfigVer(const std::string& version);
  Stats getStats() const;
  void dropInput(int64_t events, int64_t bytes);

  // A reply accepts a batch only with a 2xx status and a JSON object body whose "code" is the integer 200.
  static bool responseAccepted(int status, const std::string& body);

 private:
  static constexpr int64_t kNever = INT64_MAX;
  static constexpr int64_t kSmallest = INT64_MIN;

  enum class ScanResult { kOk, kBadFormat, kIoError };

  void run();
  void runNetwork();
  std::pair<bool, int64_t> sendBatch(const std::string& body);
  void consumeNetworkResult();
  bool openStore();
  ScanResult scanStore();
  bool createStoreFile();
  void moveAside(const std::string& reason);
  bool restoreAppend();
  bool compact();
  bool commitAck();
  bool appendInput(std::deque<std::string>& input);
  bool readBatch(std::string* body, size_t* events, int64_t* end);
  bool saveAck(int64_t offset);
  void storageError(const std::string& operation);
  void waitForWork();
  bool fileWorkLeft() const;
  void finalSave();
  void putBackInput();
  bool reopenFile();
  void closeFile();
  std::string filePath(const char* name) const;

  // Held by initialize and shutdown for their whole run; taken before state_mutex_.
  std::mutex lifecycle_mutex_;
  mutable std::mutex state_mutex_;
  std::condition_variable worker_cv_;
  std::condition_variable network_cv_;

  // Guarded by state_mutex_.
  Options options_;
  std::string prefix_;
  bool accepting_ = false;
  bool stopping_ = false;
  bool periodic_ = false;
  bool flush_requested_ = false;
  bool saved_ = true;
  int64_t next_periodic_time_ = kNever;
  int64_t input_deadline_ = kNever;
  std::deque<std::string> queue_;
  int64_t queued_events_ = 0;
  int64_t queued_bytes_ = 0;
  Stats stats_;
  std::shared_ptr<http::HttpCallCancel> current_client_;
  std::string request_body_;
  bool request_pending_ = false;
  bool result_ready_ = false;
  bool result_accepted_ = false;
  int64_t result_next_send_ = 0;
  bool network_idle_ = true;

  std::thread worker_;
  std::thread network_;

  // Worker only.
  FILE* file_ = nullptr;
  bool store_open_ = false;
  std::string token_;
  int64_t data_start_ = 0;
  int64_t file_size_ = 0;
  int64_t ack_offset_ = 0;
  int64_t restore_offset_ = -1;
  int64_t pending_ack_offset_ = -1;
  int64_t pending_ack_events_ = 0;
  bool in_flight_ = false;
  int64_t batch_end_offset_ = 0;
  int64_t batch_events_ = 0;
  int64_t next_send_time_ = kSmallest;
  int64_t storage_retry_time_ = kSmallest;
  std::deque<std::string> input_;
  // Copies the worker reads without the lock (the Options do not change while the threads run).
  std::string directory_;
  std::function<std::string()> new_id_;
};

}  // namespace report
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_ZRTC_EVENT_REPORT_V2_H_
