/*
 * Turns logging calls into ordered work on one worker thread: AddLog checks, cuts and counts a
 * line on the caller's thread, then posts a task that hands it to clogan_write. Flushing, clearing
 * and the snapshot of today's file go through the same queue, so they take effect after whatever
 * was posted before them. Init has to succeed first, since it sets up the file manager and starts
 * the worker; Shutdown drains the queue and ends it. Settings and counters live in one
 * FacadeState, from which the upload and configuration requests copy what they need before calling
 * LoganHttpClient.
 */
#include "src/main/cpp/logstore/lumo_common_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "client/common/wall_clock.h"
#include "src/main/cpp/logstore/clogan_core.h"
#include "src/main/cpp/logstore/log_store_log.h"

#include "log_store_build_settings.h"

namespace lumolog {
namespace {

constexpr int32_t kUploadTimeoutSec = 60;

// A first-in, first-out queue with one consumer. running_ changes only under mutex_, so Post
// cannot add a task between Stop's decision and the worker's last look at the queue; being atomic,
// it can also be read by running() without the lock.
class WriteQueue {
 public:
  using Task = std::function<void()>;

  // Starts the worker when it is not running.
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_.load()) return;
    running_.store(true, std::memory_order_release);
    worker_ = std::thread([this] { Loop(); });
  }

  // Runs every task already queued, then ends the worker. Tasks posted afterwards are discarded.
  void Stop() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_.load()) return;
      running_.store(false, std::memory_order_release);
      // Taking the thread handle out under the lock gives this call sole ownership of it, and the
      // join below then runs without the mutex that Loop needs to drain the queue.
      worker = std::move(worker_);
    }
    cv_.notify_one();
    if (worker.joinable()) {
      // Stop called from inside a task runs on the worker itself, and a thread cannot join itself.
      // Detached, it goes back to Loop and ends once the queue is empty.
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else
        worker.join();
    }
  }

  bool running() const { return running_.load(std::memory_order_acquire); }

  // Discarded when the worker is not running.
  bool Post(Task task) {
    bool was_empty;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_.load()) return false;
      was_empty = tasks_.empty();
      tasks_.push_back(std::move(task));
    }
    // The worker waits only on an empty queue; a busy one finds the task without a wake-up.
    if (was_empty) cv_.notify_one();
    return true;
  }

  // Runs `task` on the worker and returns once it has run (at once when the worker is not running).
  void RunAndWait(Task task) {
    // These locals are captured by reference, which holds because this function stays here until
    // the task has run. It must not be called from a task, as the worker would then wait for
    // itself.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool posted = Post([&] {
      task();
      // Notifying with done_mutex held keeps the waiter from returning and destroying done_cv
      // while notify_all is still using it.
      std::lock_guard<std::mutex> lock(done_mutex);
      done = true;
      done_cv.notify_all();
    });
    if (!posted) return;
    std::unique_lock<std::mutex> lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
  }

 private:
  void Loop() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so a task posted while the worker was busy is
        // found even though Post sent no wake-up for it.
        cv_.wait(lock, [this] { return !tasks_.empty() || !running_.load(); });
        if (tasks_.empty()) break;  // stopped, and everything queued has run
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // An exception that left the thread function would end the process through std::terminate;
      // caught here, it costs one task and the loop goes on.
      try {
        task();
      } catch (...) {
        LUMO_LOG(kLogError, "[%s] write task exception");
      }
    }
  }

  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::thread worker_;
};

WriteQueue& queue() {
  // Deliberately left undestroyed: the destructor of a std::thread that is still joinable calls
  // std::terminate, which a plain static would risk at process exit.
  static WriteQueue* q = new WriteQueue();
  return *q;
}

// The mutex covers the settings; the counters are atomics, so AddLog and the worker update them
// without it.
struct FacadeState {
  std::mutex mutex;
  std::string domain = BRISVEL_LOG_DOMAIN;
  bool mirror_to_hilog = false;
  std::string app_version;
  std::string bundle_version;
  int32_t upload_platform = 4;
  std::atomic<int> dropped_before_init{0};
  std::atomic<int> truncated{0};
  // Bytes of the lines accepted but not yet picked up by the worker. AddLog adds a line's size,
  // and its write task subtracts the same amount.
  std::atomic<size_t> pending_bytes{0};
  std::atomic<int> dropped_queue_full{0};
};

FacadeState& state() {
  static FacadeState* s = new FacadeState();
  return *s;
}

int64_t kernelThreadId() {
  // The system call is made once per thread; later lines from that thread reuse the stored id.
  thread_local const int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));
  return tid;
}

std::string domainCopy() {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.domain;
}

// Runs on the worker for each queued line. A failed write is reported with its code and the line
// is not tried again.
void writeLine(const std::string& text, int32_t level, int64_t time_ms, int64_t tid) {
  LoganFileManager::Instance().EnsureRolling();
  int rc = clogan_write(level, text, time_ms, "ohos", tid, 0);
  if (rc != CLOGAN_WRITE_SUCCESS) LUMO_LOG(kLogError, "[%s] clogan_write failed code=%d len=%zu", rc, text.size());
}

}  // namespace

int32_t LUMOCommonLog::Init(const LoganInitConfig& config) {
  // On failure the worker is not started and the mirror flag stays as it was. A repeated call is
  // fine: Start returns at once while the worker runs, and after Shutdown it creates a new one.
  int32_t code = LoganFileManager::Instance().Init(config);
  if (code != 0) {
    LUMO_LOG(kLogError, "[%s] init failed code=%d", code);
    return code;
  }
  queue().Start();
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.mirror_to_hilog = config.mirrorToHilog;
  return 0;
}

bool LUMOCommonLog::IsInitialized() { return LoganFileManager::Instance().IsInitialized(); }

void LUMOCommonLog::AddLog(const std::string& text, int32_t level) {
  FacadeState& s = state();
  LoganFileManager& files = LoganFileManager::Instance();
  if (!files.IsInitialized()) {
    // fetch_add returns the value before the addition, so the first three calls see 0, 1 and 2 and
    // warn with counts 1, 2 and 3; later ones are counted silently.
    int before = s.dropped_before_init.fetch_add(1);
    if (before < 3)
      LUMO_LOG(kLogWarn, "[%s] addLog before init, drop. len=%zu (count=%d)", text.size(), before + 1);
    return;
  }
  if (text.empty() || !files.HasFreeSpace()) return;
  // Time and thread id are taken here because the task runs later and on the worker, where both
  // would be wrong for this line.
  const int64_t time_ms = zrtc::common::wallClockMicros() / 1000;
  const int64_t tid = kernelThreadId();
  std::string line;
  if (text.size() > kMaxLogLineBytes) {
    if (s.truncated.fetch_add(1) < 3)
      LUMO_LOG(kLogWarn, "[%s] log size %zu exceeds %zu, truncated", text.size(), kMaxLogLineBytes);
    line.assign(text, 0, kMaxLogLineBytes);
  } else {
    line = text;
  }
  bool mirror;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    mirror = s.mirror_to_hilog;
  }
  // The print happens before the queue bound is checked, so a mirrored line can still be dropped
  // from the file. The precision limits it to 3500 bytes of text.
  if (mirror) zrtc_log_print(kLogInfo, kSysLogTag, "[LOG][%d] %.3500s", level, line.c_str());
  // A caller that logs faster than the disk takes it must not grow the queue without end.
  const size_t bytes = line.size();
  // The bytes are reserved first and checked afterwards, so concurrent callers cannot together
  // pass the bound. 32u << 20 is 33554432, so 512 waiting lines of 65536 bytes fit exactly and one
  // more is refused and its bytes given back.
  size_t pending = s.pending_bytes.fetch_add(bytes);
  if (pending + bytes > kMaxPendingLogBytes) {
    s.pending_bytes.fetch_sub(bytes);
    int before = s.dropped_queue_full.fetch_add(1);
    if (before < 3) LUMO_LOG(kLogWarn, "[%s] write queue full, drop. len=%zu (count=%d)", bytes, before + 1);
    return;
  }
  bool posted = queue().Post([line = std::move(line), level, time_ms, tid] {
    state().pending_bytes.fetch_sub(line.size());
    writeLine(line, level, time_ms, tid);
  });
  // A refused task is destroyed without running, so its reservation is undone here, from bytes,
  // because line has been moved from.
  if (!posted) s.pending_bytes.fetch_sub(bytes);
}

void LUMOCommonLog::Flush() {
  if (!IsInitialized()) return;
  queue().Post([] { clogan_flush(); });
}

void LUMOCommonLog::FlushSync() {
  if (!IsInitialized()) return;
  // Lines this thread added earlier are ahead in the queue, so they are written before the flush
  // and before this returns. With the worker stopped it returns without flushing.
  queue().RunAndWait([] { clogan_flush(); });
}

void LUMOCommonLog::GetUploadFilePathByDate(const std::string& date, PathCallback callback) {
  if (!callback) return;
  LoganFileManager& files = LoganFileManager::Instance();
  if (!files.IsInitialized()) {
    callback(-1, std::string());
    return;
  }
  // The date becomes a file name: only the daily-file shape is accepted.
  if (date.empty() || !LoganFileManager::IsValidDateFile(date)) {
    callback(-2, std::string());
    return;
  }
  // Today's file is still being written to, so the copy is made on the worker, behind the lines
  // already posted, and the callback runs there too. Other dates are answered on the caller's
  // thread.
  if (date == files.CurrentDate()) {
    // The callback is shared with the task because a refused task is destroyed, and the answer
    // must then be given from here.
    auto shared = std::make_shared<PathCallback>(std::move(callback));
    bool posted = queue().Post([shared] {
      const std::string snapshot = LoganFileManager::Instance().CopyTodayToTemp();
      if (snapshot.empty())
        (*shared)(-6, std::string());
      else
        (*shared)(0, snapshot);
    });
    if (!posted) (*shared)(-6, std::string());
    return;
  }
  const std::string path = files.ResolveUploadPath(date);
  if (path.empty())
    callback(-6, std::string());
  else
    callback(0, path);
}

std::map<std::string, uint64_t> LUMOCommonLog::AllFilesInfo() { return LoganFileManager::Instance().AllFilesInfo(); }

void LUMOCommonLog::ClearAllLogs() {
  // Before the first Init the queue does not run, so nothing would happen anyway.
  if (!IsInitialized()) return;
  queue().Post([] {
    clogan_flush();
    LoganFileManager::Instance().ClearAllLogs();
  });
}

void LUMOCommonLog::UploadByDate(const std::string& url, const std::string& date, const std::string& appId,
                                 const std::string& unionId, const std::string& deviceId, ResultCallback callback) {
  if (!callback) return;
  // Captured by value, since for today's date this runs on the worker, possibly after UploadByDate
  // has returned. The version strings and platform are therefore the ones set when the path is
  // ready.
  GetUploadFilePathByDate(date, [=](int32_t code, const std::string& path) {
    if (code != 0) {
      callback(code, 0, std::string());
      return;
    }
    std::string app_version, bundle_version;
    int32_t platform;
    {
      FacadeState& s = state();
      std::lock_guard<std::mutex> lock(s.mutex);
      app_version = s.app_version;
      bundle_version = s.bundle_version;
      platform = s.upload_platform;
    }
    LoganHttpClient::Instance().UploadFile(
        url, path, date, appId, unionId, deviceId, app_version, bundle_version, platform, kUploadTimeoutSec,
        [path, callback](int32_t rc, int32_t status, const std::string& body) {
          // Done for failed uploads as well as successful ones, and before the caller hears of the
          // result, so the callback should not count on the snapshot still existing.
          LoganFileManager::Instance().RemoveTempFile(path);
          callback(rc, status, body);
        });
  });
}

void LUMOCommonLog::AddUploadRecord(const std::string& deviceId, const std::string& date, ResultCallback callback) {
  LoganHttpClient::Instance().AddDeviceLogConfig(domainCopy(), deviceId, date, std::move(callback));
}

void LUMOCommonLog::QueryNeedUpload(const std::string& deviceId, ResultCallback callback) {
  LoganHttpClient::Instance().GetDeviceLogConfig(domainCopy(), deviceId, false, std::move(callback));
}

void LUMOCommonLog::DeleteLogUploaded(const std::string& deviceId, ResultCallback callback) {
  LoganHttpClient::Instance().RemoveDeviceLogConfig(domainCopy(), deviceId, false, std::move(callback));
}

void LUMOCommonLog::QueryDevConfigNeedUpload(const std::string& deviceId, ResultCallback callback) {
  LoganHttpClient::Instance().GetDeviceLogConfig(domainCopy(), deviceId, true, std::move(callback));
}

void LUMOCommonLog::DeleteDevConfigUploaded(const std::string& deviceId, ResultCallback callback) {
  LoganHttpClient::Instance().RemoveDeviceLogConfig(domainCopy(), deviceId, true, std::move(callback));
}

void LUMOCommonLog::SetDomain(const std::string& domain) {
  // An empty domain keeps the previous one, whereas the version setters accept an empty string and
  // store it.
  if (domain.empty()) return;
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.domain = domain;
}

std::string LUMOCommonLog::GetDomain() { return domainCopy(); }

void LUMOCommonLog::SetMirrorToHilog(bool mirror) {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.mirror_to_hilog = mirror;
}

void LUMOCommonLog::SetUploadPlatform(int32_t platform) {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.upload_platform = platform;
}

int32_t LUMOCommonLog::GetUploadPlatform() {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.upload_platform;
}

void LUMOCommonLog::SetAppVersion(const std::string& version) {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.app_version = version;
}

std::string LUMOCommonLog::GetAppVersion() {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.app_version;
}

void LUMOCommonLog::SetBundleVersion(const std::string& version) {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bundle_version = version;
}

std::string LUMOCommonLog::GetBundleVersion() {
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.bundle_version;
}

void LUMOCommonLog::Shutdown() {
  if (!queue().running()) return;
  // Posted before Stop so that the drain ends with lines handed to the core and then flushed.
  queue().Post([] { clogan_flush(); });
  queue().Stop();
}

void LUMOCommonLog::ResetForTesting() {
  // The empty task returns once earlier tasks have run, so none of them is using the file manager
  // while it is reset. pending_bytes needs no reset, as the drained tasks have subtracted their
  // own bytes.
  queue().RunAndWait([] {});
  LoganFileManager::Instance().ResetForTesting();
  FacadeState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.domain = BRISVEL_LOG_DOMAIN;
  s.mirror_to_hilog = false;
  s.app_version.clear();
  s.bundle_version.clear();
  s.upload_platform = 4;
  s.dropped_before_init = 0;
  s.truncated = 0;
  s.dropped_queue_full = 0;
}

}  // namespace lumolog
