/*
 * Turns events into text records, keeps them in an append-only file and posts them in batches.
 * report() puts a record into queue_; the worker thread moves it to events.log, reads a batch from
 * ack_offset_ on and hands it to the network thread, which returns its verdict through the result
 * fields. state_mutex_ guards the queue, the statistics and this handover, while the file and its
 * offsets belong to the worker as long as it runs. An accepted batch is noted in ack.meta before
 * ack_offset_ moves, so an interruption in between repeats a batch rather than losing it.
 * shutdown() joins both threads, after which initialize() may start them again.
 */
#include "client/report/zrtc_event_report_v2.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/common/json_text.h"
#include "client/http/http_client.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace client {
namespace report {

namespace {

constexpr char kTag[] = "[ZRtcEventReportV2] ";
// The first line of events.log is this text followed by a token. ack.meta repeats the token, which
// ties an offset to the one file it was measured in.
constexpr char kHeaderMagic[] = "ZRTC_EVENTS_V2 ";
constexpr size_t kHeaderMagicLen = sizeof(kHeaderMagic) - 1;
// A full record has a comma after each of its 17 leading fields: category, id, time, level, an
// empty one, six from the prefix and six from the caller.
constexpr size_t kMinRecordCommas = 17;
constexpr size_t kCopyChunk = 16384;

int64_t nowNs() { return rtc::TimeNanos(); }
int64_t msToNs(int64_t ms) { return ms * rtc::kNumNanosecsPerMillisec; }

// Line breaks and NUL would end or cut a record, a comma would shift the fields after it.
void appendSanitised(std::string* out, const std::string& field) {
  // Each character is replaced by exactly one, so the length does not change. The size checks in
  // report() and initialize() rely on that when they measure a field before it is appended.
  for (char c : field) {
    if (c == '\n' || c == '\r' || c == '\0') {
      out->push_back(' ');
    } else if (c == ',') {
      out->push_back(';');
    } else {
      out->push_back(c);
    }
  }
}

// The token is read back from ack.meta as a word separated by blanks, so one that contains a blank
// could not be recognised again.
bool validToken(const std::string& token) {
  if (token.empty() || token.size() > 128) return false;
  return token.find_first_of(" \t\r") == std::string::npos;
}

// kTorn is a last line without its newline, as an interrupted append leaves it. kTooLong means the
// limit was reached without a newline, which no record written by report() can cause.
enum class LineRead { kOk, kEnd, kTorn, kTooLong, kError };

// One line of at most kMaxRecordBytes bytes including its newline.
LineRead readLine(FILE* f, std::string* line) {
  line->clear();
  for (;;) {
    int c = getc_unlocked(f);
    if (c == EOF) {
      if (ferror(f)) return LineRead::kError;
      return line->empty() ? LineRead::kEnd : LineRead::kTorn;
    }
    line->push_back(static_cast<char>(c));
    // Tested before the length, so a record of exactly kMaxRecordBytes bytes with its newline at
    // the end is still accepted.
    if (c == '\n') return LineRead::kOk;
    if (line->size() >= ZRtcEventReportV2::kMaxRecordBytes) return LineRead::kTooLong;
  }
}

// A rename lives in the directory, so syncing the renamed file alone does not make the new name
// survive a power loss.
bool fsyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok;
}

bool writeAll(FILE* f, const std::string& data) {
  return data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
}

// On a stream opened for update, C requires a repositioning between reading and writing. Both the
// batch reader and the appender begin with this call.
bool seekTo(FILE* f, int64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; }

std::string oneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

ZRtcEventReportV2::ZRtcEventReportV2() = default;

// Joins the threads first: destroying a std::thread that is still joinable would end the process.
ZRtcEventReportV2::~ZRtcEventReportV2() { shutdown(); }

std::string ZRtcEventReportV2::filePath(const char* name) const { return directory_ + "/" + name; }

bool ZRtcEventReportV2::initialize(const Options& options) {
  {
    std::ostringstream codes;
    bool first = true;
    for (const auto& c : options.error_codes) {
      codes << (first ? "" : ",") << c;
      first = false;
    }
    RTC_LOG(LS_INFO) << kTag << "initialize directory=" << options.directory << " host=" << options.host
                     << " path=" << options.path << " sdk_version=" << options.sdk_version
                     << " sdk_type=" << options.sdk_type << " device_type=" << options.device_type
                     << " device_model=" << options.device_model << " os_version=" << options.os_version
                     << " device_id=" << options.device_id << " sdk_config_version=" << options.sdk_config_version
                     << " error_codes=[" << codes.str() << "]"
                     << " new_id_callback_set=" << (options.new_id_callback ? 1 : 0)
                     << " event_time_callback_set=" << (options.event_time_callback ? 1 : 0);
  }
  // The lifecycle lock is taken before the state lock, here as in shutdown(), and keeps starting
  // and stopping from overlapping.
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  std::unique_lock<std::mutex> lock(state_mutex_);
  // A second call while running succeeds without taking over the new options. If the threads have
  // stopped by themselves but are not joined yet, the call fails until shutdown() has been run.
  if (accepting_) return true;
  if (worker_.joinable() || network_.joinable()) return false;
  if (options.directory.empty() || options.host.empty() || options.path.empty() || !options.new_id_callback ||
      !options.event_time_callback) {
    return false;
  }
  // Records carry device identities; they travel only over TLS.
  if (options.host.compare(0, 8, "https://") != 0) {
    RTC_LOG(LS_ERROR) << kTag << "initialize refused: host must be https";
    return false;
  }
  // Records left over from an earlier run belong to the old store and destination. They must not
  // slip into another one, so a changed address is refused while they are waiting.
  if (!queue_.empty() &&
      (options.directory != options_.directory || options.host != options_.host || options.path != options_.path)) {
    return false;
  }
  // The six device fields are the same for each record, so they are cleaned and joined once, with
  // their commas, and report() copies the result.
  std::string prefix;
  for (const std::string* field : {&options.sdk_version, &options.sdk_type, &options.device_type,
                                   &options.device_model, &options.os_version, &options.device_id}) {
    if (field->size() >= kMaxRecordBytes || prefix.size() + field->size() + 1 > kMaxRecordBytes - 2) return false;
    appendSanitised(&prefix, *field);
    prefix.push_back(',');
  }
  options_ = options;
  prefix_ = prefix;
  directory_ = options.directory;
  new_id_ = options.new_id_callback;

  stopping_ = false;
  periodic_ = false;
  next_periodic_time_ = kNever;
  // Counts just the leftover queue here. scanStore() adds the unsent records of the file again, so
  // keeping the old figures would count those twice.
  stats_.pending_events = queued_events_;
  stats_.pending_bytes = queued_bytes_;
  flush_requested_ = !queue_.empty();
  input_deadline_ = queue_.empty() ? kNever : nowNs();
  pending_ack_offset_ = -1;
  pending_ack_events_ = 0;
  in_flight_ = false;
  restore_offset_ = -1;
  batch_end_offset_ = 0;
  batch_events_ = 0;
  // The smallest time lets the first send and the first attempt to open the store go ahead without
  // a delay.
  next_send_time_ = kSmallest;
  storage_retry_time_ = kSmallest;
  request_body_.clear();
  request_pending_ = false;
  result_ready_ = false;
  result_accepted_ = false;
  result_next_send_ = 0;
  network_idle_ = false;
  data_start_ = file_size_ = ack_offset_ = 0;
  store_open_ = false;
  input_.clear();
  saved_ = true;
  // Set before the threads exist, but state_mutex_ is held through the whole start, so no caller
  // can queue a record before the outcome is known.
  accepting_ = true;

  try {
    network_ = std::thread(&ZRtcEventReportV2::runNetwork, this);
  } catch (...) {
    accepting_ = false;
    stopping_ = true;
    network_idle_ = true;
    return false;
  }
  try {
    worker_ = std::thread(&ZRtcEventReportV2::run, this);
  } catch (...) {
    accepting_ = false;
    stopping_ = true;
    // The network thread needs state_mutex_ to see stopping_ and leave. Joining it with the lock
    // held would block both sides for good.
    lock.unlock();
    network_cv_.notify_all();
    network_.join();
    return false;
  }
  return true;
}

void ZRtcEventReportV2::report(const std::string& category, int /*code*/, const std::string& text1,
                               const std::string& text2, int number1, const std::string& text3, int number2,
                               const std::string& text4, std::vector<std::string>& params) {
  std::string prefix;
  std::function<std::string()> new_id;
  std::function<std::string()> event_time;
  const char* level = "Info";
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A call that is not accepted returns before the caller's list is changed.
    if (!accepting_) return;
    if (category == "rtcError") {
      // The level is taken before the version is appended, so the version cannot be mistaken for a
      // code. With an empty list the level stays "Info".
      if (!params.empty()) level = options_.error_codes.count(params[0]) ? "Error" : "Warn";
      params.push_back(options_.sdk_config_version);
    } else if (category == "rtcEvent") {
      level = "Warn";
    }
    // Everything needed is copied out, because the callbacks and the formatting run without the
    // lock. They may take time or call back into this object.
    prefix = prefix_;
    new_id = options_.new_id_callback;
    event_time = options_.event_time_callback;
  }

  std::string record;
  record.reserve(1024);
  bool abandoned = false;
  auto add = [&](const std::string& field) {
    if (abandoned) return;
    // The two spare bytes are the comma after this field and the final newline, so a finished
    // record stays within kMaxRecordBytes. A record that would exceed it is given up whole and not
    // cut.
    if (field.size() >= kMaxRecordBytes || record.size() + field.size() > kMaxRecordBytes - 2) {
      abandoned = true;
      return;
    }
    appendSanitised(&record, field);
    record.push_back(',');
  };
  add(category);
  add(new_id());
  add(event_time());
  add(level);
  // The fifth field is empty in each record: a lone comma after the level, as in
  // "rtcEvent,<id>,<time>,Warn,,".
  if (!abandoned) record.push_back(',');
  if (!abandoned) {
    if (record.size() + prefix.size() + 1 <= kMaxRecordBytes) {
      record += prefix;
    } else {
      abandoned = true;
    }
  }
  add(text1);
  add(text2);
  add(std::to_string(number1));
  add(text3);
  add(std::to_string(number2));
  add(text4);
  for (const auto& p : params) add(p);
  record.push_back('\n');

  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Checked again, since shutdown() may have run while the record was being built without the
    // lock.
    if (!accepting_) return;
    const int64_t size = static_cast<int64_t>(record.size());
    if (abandoned || queued_events_ >= static_cast<int64_t>(kMaxQueueEvents) ||
        size > static_cast<int64_t>(kMaxQueueBytes) - queued_bytes_) {
      stats_.dropped += 1;
      return;
    }
    // True once the unsent records, in queue and file together, would fill a batch by size or by
    // number.
    auto over = [this] {
      return stats_.pending_bytes >= static_cast<int64_t>(kMaxBatchBytes) ||
             stats_.pending_events >= static_cast<int64_t>(kMaxBatchEvents);
    };
    const bool before = over();
    const int64_t now = nowNs();
    // The first record of an empty queue sets the time for writing to the file. Later ones share
    // that deadline, so a steady stream cannot keep pushing it back.
    if (queue_.empty()) {
      input_deadline_ = now + msToNs(kPersistDelayMs);
      wake = true;
    }
    queue_.push_back(std::move(record));
    queued_events_ += 1;
    queued_bytes_ += size;
    stats_.pending_events += 1;
    stats_.pending_bytes += size;
    stats_.accepted += 1;
    const bool after = over();
    // Outside the periodic phase each record asks to be sent soon. Within it, records wait for the
    // next tick unless a batch is full; crossing that limit also makes the file write due at once.
    if (!periodic_ || after) {
      if (!flush_requested_) wake = true;
      flush_requested_ = true;
      if (after && !before) {
        input_deadline_ = now;
        wake = true;
      }
    }
  }
  if (wake) worker_cv_.notify_all();
}

void ZRtcEventReportV2::startTimeSendServer() {
  bool before;
  int64_t n, m;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!accepting_) {
      RTC_LOG(LS_INFO) << kTag << "startTimeSendServer ignored=1 reason=not_accepting";
      return;
    }
    before = periodic_;
    // A repeated call keeps the schedule already running and does not push the next tick back, but
    // it still asks for a flush.
    if (!periodic_) next_periodic_time_ = nowNs() + msToNs(kPeriodMs);
    periodic_ = true;
    flush_requested_ = true;
    // A batch is read from the file and not from the queue, so waiting records must be written at
    // once to be part of this flush.
    if (!queue_.empty()) input_deadline_ = nowNs();
    n = stats_.pending_events;
    m = stats_.pending_bytes;
  }
  worker_cv_.notify_all();
  RTC_LOG(LS_INFO) << kTag << "startTimeSendServer periodic_before=" << (before ? 1 : 0)
                   << " periodic_after=1 flush_requested=1 period_s=" << kPeriodMs / 1000 << " pending_events=" << n
                   << " pending_bytes=" << m;
}

void ZRtcEventReportV2::stopTimeSendServer() {
  bool before;
  int64_t n, m;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!accepting_) {
      RTC_LOG(LS_INFO) << kTag << "stopTimeSendServer ignored=1 reason=not_accepting";
      return;
    }
    before = periodic_;
    // With the periodic phase over, report() asks for a flush with each new record, so later
    // events do not wait for a tick that no longer comes.
    periodic_ = false;
    next_periodic_time_ = kNever;
    flush_requested_ = true;
    if (!queue_.empty()) input_deadline_ = nowNs();
    n = stats_.pending_events;
    m = stats_.pending_bytes;
  }
  worker_cv_.notify_all();
  RTC_LOG(LS_INFO) << kTag << "stopTimeSendServer periodic_before=" << (before ? 1 : 0)
                   << " periodic_after=0 flush_requested=1 pending_events=" << n << " pending_bytes=" << m;
}

void ZRtcEventReportV2::setSDKConfigVer(const std::string& version) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Applies to "rtcError" records built from now on; those already queued or stored keep the
  // version they were written with.
  options_.sdk_config_version = version;
}

ZRtcEventReportV2::Stats ZRtcEventReportV2::getStats() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return stats_;
}

void ZRtcEventReportV2::dropInput(int64_t events, int64_t bytes) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  queued_events_ -= events;
  stats_.pending_events -= events;
  queued_bytes_ -= bytes;
  stats_.pending_bytes -= bytes;
  stats_.dropped += events;
}

// Must not be called from the worker or network thread, since it joins both. A repeated call finds
// nothing to join and returns the result of the last run.
bool ZRtcEventReportV2::shutdown() {
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  std::shared_ptr<http::HttpCallCancel> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    accepting_ = false;
    stopping_ = true;
    periodic_ = false;
    // Shares ownership of the cancel handle under the lock, so it stays alive even if sendBatch()
    // drops its own reference meanwhile. Cancelling spares the join a wait for the request's time
    // limits.
    client = current_client_;
  }
  worker_cv_.notify_all();
  network_cv_.notify_all();
  if (client) client->cancel();
  if (network_.joinable()) network_.join();
  const bool worker_ran = worker_.joinable();
  if (worker_ran) worker_.join();
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (worker_ran) {
    RTC_LOG(LS_INFO) << kTag << "stopped saved=" << (saved_ ? 1 : 0) << " accepted=" << stats_.accepted
                     << " sent=" << stats_.sent << " recovered=" << stats_.recovered << " dropped=" << stats_.dropped
                     << " failed=" << stats_.failed << " storageErrors=" << stats_.storageErrors
                     << " pending_events=" << stats_.pending_events << " pending_bytes=" << stats_.pending_bytes;
  }
  return saved_;
}

// ---- worker ----

void ZRtcEventReportV2::storageError(const std::string& operation) {
  // Puts off the next round of file work, so a full or missing disk is retried at intervals and
  // not in a tight loop.
  storage_retry_time_ = nowNs() + msToNs(kStorageRetryMs);
  int64_t total;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    total = ++stats_.storageErrors;
  }
  RTC_LOG(LS_WARNING) << kTag << "storage_error operation=" << operation << " total=" << total;
}

void ZRtcEventReportV2::run() {
  RTC_LOG(LS_INFO) << kTag << "worker_started period_s=" << kPeriodMs / 1000 << " max_batch_events=" << kMaxBatchEvents
                   << " max_batch_bytes=" << kMaxBatchBytes << " min_send_interval_ms=" << kMinSendIntervalMs
                   << " persist_interval_s=" << kPersistDelayMs / 1000 << " network_thread=1 debug=0";
  int64_t logged_dropped = 0;
  int64_t next_drop_log = kSmallest;
  try {
    for (;;) {
      consumeNetworkResult();
      int64_t now = nowNs();
      bool stopping;
      int64_t dropped, pending_events, pending_bytes;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // The next tick counts from now and not from the missed time, so a worker that wakes late
        // sends once instead of catching up in a burst.
        if (periodic_ && now >= next_periodic_time_) {
          flush_requested_ = true;
          next_periodic_time_ = now + msToNs(kPeriodMs);
        }
        stopping = stopping_;
        dropped = stats_.dropped;
        pending_events = stats_.pending_events;
        pending_bytes = stats_.pending_bytes;
      }
      if (stopping) {
        finalSave();
        return;
      }
      // Logs drops at most once per period and gives the number since the last message, so an
      // overfull queue does not flood the log.
      if (dropped != logged_dropped && now >= next_drop_log) {
        RTC_LOG(LS_WARNING) << kTag << "events_dropped delta=" << (dropped - logged_dropped) << " total=" << dropped
                            << " pending_events=" << pending_events << " pending_bytes=" << pending_bytes;
        next_drop_log = now + msToNs(kPeriodMs);
        logged_dropped = dropped;
      }
      if (now >= storage_retry_time_) {
        // A lambda lets any failed step leave early through storageError() while the loop still
        // goes on to waitForWork().
        [&] {
          bool ready;
          if (!store_open_) {
            ready = openStore();
            if (ready) store_open_ = true;
          } else if (restore_offset_ >= 0) {
            ready = restoreAppend();
          } else {
            ready = file_ != nullptr || reopenFile();
          }
          if (!ready || !file_) return storageError("open_or_restore");
          // Saving the acknowledgement comes before appending, so that a compaction in
          // appendInput() can already discard the records just delivered.
          if (!commitAck()) return storageError("save_ack");
          bool flush;
          {
            std::lock_guard<std::mutex> lock(state_mutex_);
            // Input left from a failed write goes first. Taking more from the queue before it is
            // stored would mix up the order of the records.
            if (input_.empty() && !queue_.empty() && now >= input_deadline_) {
              input_.swap(queue_);
              input_deadline_ = kNever;
            }
            flush = flush_requested_;
          }
          if (!appendInput(input_)) return storageError("append_or_compact");
          // One batch at a time: ack_offset_ does not move until the verdict is in, so a second
          // batch would contain the same records again.
          if (flush && !in_flight_ && ack_offset_ < file_size_ && nowNs() >= next_send_time_) {
            std::string body;
            size_t events = 0;
            int64_t end = 0;
            if (!readBatch(&body, &events, &end)) return storageError("read_batch");
            {
              std::lock_guard<std::mutex> lock(state_mutex_);
              // Once stopping, no request is handed over. The records are in the file already, and
              // the next pass goes to finalSave().
              if (stopping_) return;
              in_flight_ = true;
              batch_end_offset_ = end;
              batch_events_ = static_cast<int64_t>(events);
              request_body_ = std::move(body);
              request_pending_ = true;
            }
            network_cv_.notify_all();
          }
        }();
      }
      waitForWork();
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << kTag << "worker exception: " << e.what();
  } catch (...) {
    RTC_LOG(LS_ERROR) << kTag << "worker exception";
  }
  // Unexpected failure: stop taking records, keep the unwritten ones for a later run.
  storageError("worker_exception");
  std::shared_ptr<http::HttpCallCancel> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    saved_ = false;
    accepting_ = false;
    stopping_ = true;
    client = current_client_;
  }
  // Wakes the network thread and breaks off its request, so that a later shutdown() does not have
  // to wait for it.
  network_cv_.notify_all();
  if (client) client->cancel();
  closeFile();
  putBackInput();
}

bool ZRtcEventReportV2::fileWorkLeft() const {
  return !store_open_ || pending_ack_offset_ >= 0 || restore_offset_ >= 0 || !input_.empty();
}

void ZRtcEventReportV2::waitForWork() {
  std::unique_lock<std::mutex> lock(state_mutex_);
  // Checked under the same lock that wait() releases, so a result or stop set after the last look
  // is not slept through.
  if (stopping_ || result_ready_) return;
  // A flush request ends here, when nothing is pending any more. Until then it stays set, so one
  // request sends batch after batch until the backlog is gone.
  if (stats_.pending_events == 0) flush_requested_ = false;
  int64_t deadline = periodic_ ? next_periodic_time_ : kNever;
  if (fileWorkLeft()) deadline = std::min(deadline, storage_retry_time_);
  // The earliest deadline wins, but after a storage error no file work is due before the retry
  // time. If the write is due in 2 s and the retry in 5 s, the worker sleeps 5 s.
  if (!queue_.empty()) deadline = std::min(deadline, std::max(storage_retry_time_, input_deadline_));
  if (store_open_ && flush_requested_ && !in_flight_ && file_size_ > ack_offset_) {
    deadline = std::min(deadline, std::max(storage_retry_time_, next_send_time_));
  }
  if (deadline == kNever) {
    worker_cv_.wait(lock);
    return;
  }
  const int64_t now = nowNs();
  if (now >= deadline) return;
  int64_t wait_ns = deadline - now;
  // Under a test clock time moves without waking anyone, so the wait is cut into short slices.
  if (rtc::GetClockForTesting() != nullptr) wait_ns = std::min<int64_t>(wait_ns, msToNs(5));
  // A wakeup that comes early does no harm, because the loop works out again what is due.
  worker_cv_.wait_for(lock, std::chrono::nanoseconds(wait_ns));
}

void ZRtcEventReportV2::consumeNetworkResult() {
  bool accepted;
  int64_t next;
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!result_ready_) return;
    result_ready_ = false;
    accepted = result_accepted_;
    next = result_next_send_;
    stopping = stopping_;
  }
  next_send_time_ = next;
  in_flight_ = false;
  if (accepted) {
    // Just noted here; commitAck() writes it on the worker's next step. After a refusal no offset
    // changes, so readBatch() picks up the same records again.
    pending_ack_offset_ = batch_end_offset_;
    pending_ack_events_ = batch_events_;
  } else if (!stopping) {
    RTC_LOG(LS_WARNING) << kTag << "retry_scheduled events=" << batch_events_ << " delay_ms=" << kRetryDelayMs;
  }
}

void ZRtcEventReportV2::closeFile() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

// Mode "r+b" does not create a file, so a store that has disappeared shows up as a failure and not
// as an empty file without its header.
bool ZRtcEventReportV2::reopenFile() {
  closeFile();
  file_ = fopen(filePath("events.log").c_str(), "r+b");
  return file_ != nullptr;
}

// The header is written and synced under a temporary name and then renamed, so events.log does not
// appear with half a header.
bool ZRtcEventReportV2::createStoreFile() {
  const std::string tmp = filePath("events.log.tmp");
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const std::string token = new_id_();
  bool ok = validToken(token) && writeAll(f, kHeaderMagic + token + "\n") && fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), filePath("events.log").c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return fsyncDirectory(directory_);
}

void ZRtcEventReportV2::moveAside(const std::string& reason) {
  closeFile();
  const std::string aside = filePath("events.log.bad");
  // The rename replaces an earlier events.log.bad, so at most one such file takes up space.
  if (rename(filePath("events.log").c_str(), aside.c_str()) == 0) {
    RTC_LOG(LS_WARNING) << kTag << "cache_moved_aside reason=" << reason << " file=events.log.bad";
  } else {
    RTC_LOG(LS_WARNING) << kTag << "cache_move_aside_failed reason=" << reason << " errno=" << errno;
  }
}

bool ZRtcEventReportV2::openStore() {
  if (mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A file that is not in the store's format is kept for inspection under another name and a fresh store
  // is started, so reporting does not stay off for good.
  for (int attempt = 0; attempt < 2; ++attempt) {
    closeFile();
    file_ = fopen(filePath("events.log").c_str(), "r+b");
    if (!file_) {
      // A new store is made just when the file does not exist. Another error, such as missing
      // permission, must not lead to existing records being replaced.
      if (errno != ENOENT) return false;
      if (!createStoreFile() || !reopenFile()) return false;
    }
    ScanResult r = scanStore();
    if (r == ScanResult::kOk) return true;
    if (r == ScanResult::kIoError) {
      closeFile();
      return false;
    }
    moveAside("bad_format");
  }
  return false;
}

ZRtcEventReportV2::ScanResult ZRtcEventReportV2::scanStore() {
  if (fseeko(file_, 0, SEEK_END) != 0) return ScanResult::kIoError;
  file_size_ = ftello(file_);
  if (file_size_ < 0) return ScanResult::kIoError;
  if (file_size_ > kMaxFileBytes) return ScanResult::kBadFormat;
  if (!seekTo(file_, 0)) return ScanResult::kIoError;
  std::string line;
  LineRead lr = readLine(file_, &line);
  if (lr == LineRead::kError) return ScanResult::kIoError;
  if (lr != LineRead::kOk || line.compare(0, kHeaderMagicLen, kHeaderMagic) != 0) return ScanResult::kBadFormat;
  // The line still ends in its newline, which accounts for the last byte taken off.
  std::string token = line.substr(kHeaderMagicLen, line.size() - kHeaderMagicLen - 1);
  if (!validToken(token)) return ScanResult::kBadFormat;
  token_ = token;
  data_start_ = static_cast<int64_t>(line.size());

  // Without a usable ack.meta everything counts as unsent. An offset is taken over if the file has
  // exactly two words, its token matches and the number lies within the data; sending twice is
  // preferred to skipping records.
  int64_t candidate = data_start_;
  {
    FILE* a = fopen(filePath("ack.meta").c_str(), "rb");
    if (a) {
      std::string text;
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), a)) > 0 && text.size() < 4096) text.append(buf, n);
      fclose(a);
      std::istringstream in(text);
      std::string word, number, extra;
      if (in >> word >> number && !(in >> extra) && word == token_) {
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(number.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0' && v >= data_start_ && v <= file_size_) candidate = v;
      }
    }
  }

  int64_t pos = data_start_;
  int64_t lines = 0;
  // Minus one means that the offset has not yet been met at the end of a record; the start of the
  // data counts as met from the outset.
  int64_t lines_before_ack = candidate == data_start_ ? 0 : -1;
  for (;;) {
    lr = readLine(file_, &line);
    if (lr == LineRead::kEnd) break;
    if (lr == LineRead::kError) return ScanResult::kIoError;
    if (lr == LineRead::kTooLong) return ScanResult::kBadFormat;
    if (lr == LineRead::kTorn) {
      // Reading to the end has set the end-of-file mark. The unfinished last line is cut off, so
      // the next append starts on a line of its own.
      clearerr(file_);
      const int64_t removed = file_size_ - pos;
      if (fflush(file_) != 0 || ftruncate(fileno(file_), static_cast<off_t>(pos)) != 0 || !seekTo(file_, pos)) {
        return ScanResult::kIoError;
      }
      RTC_LOG(LS_WARNING) << kTag << "cache_tail_truncated bytes=" << removed;
      file_size_ = pos;
      break;
    }
    if (static_cast<size_t>(std::count(line.begin(), line.end(), ',')) < kMinRecordCommas) {
      return ScanResult::kBadFormat;
    }
    pos += static_cast<int64_t>(line.size());
    ++lines;
    if (pos == candidate) lines_before_ack = lines;
  }
  // An offset inside a record, or past the tail just cut, is not trusted. With data from 40 and
  // records ending at 140 and 260, an offset of 140 leaves one record to send, while 150 starts
  // again at 40 and sends both.
  if (lines_before_ack < 0 || candidate > file_size_) {
    ack_offset_ = data_start_;
    lines_before_ack = 0;
  } else {
    ack_offset_ = candidate;
  }
  const int64_t n = lines - lines_before_ack;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.pending_events += n;
    stats_.recovered += n;
    stats_.pending_bytes += file_size_ - ack_offset_;
    if (ack_offset_ < file_size_) flush_requested_ = true;
  }
  if (n > 0) {
    RTC_LOG(LS_INFO) << kTag << "cache_open recovered_events=" << n << " recovered_bytes=" << (file_size_ - ack_offset_)
                     << " file_bytes=" << file_size_;
  }
  return ScanResult::kOk;
}

bool ZRtcEventReportV2::restoreAppend() {
  if (restore_offset_ < 0) return true;
  // Closing first pushes out whatever the stream still buffers, so the cut that follows removes
  // those bytes as well. On failure restore_offset_ stays set and the next pass tries again.
  if (!reopenFile()) return false;
  clearerr(file_);
  if (ftruncate(fileno(file_), static_cast<off_t>(restore_offset_)) != 0 || !seekTo(file_, restore_offset_)) {
    return false;
  }
  restore_offset_ = -1;
  return true;
}

bool ZRtcEventReportV2::appendInput(std::deque<std::string>& input) {
  if (input.empty()) return true;
  int64_t sum = 0;
  for (const auto& r : input) sum += static_cast<int64_t>(r.size());
  if (ack_offset_ > data_start_) {
    const int64_t acked = ack_offset_ - data_start_;
    // Compaction runs if all data has been sent, if the sent part is at least half the file and 1
    // MiB, or if the new input would not fit. A file of 3,000,000 bytes with 1,600,000 sent
    // qualifies by the second rule.
    if (ack_offset_ == file_size_ || (acked * 2 >= file_size_ && acked >= 1048576) || file_size_ + sum > kMaxFileBytes) {
      if (!compact()) return false;
    }
  }
  while (!input.empty()) {
    if (file_size_ + sum <= kMaxFileBytes) {
      // Remembered before the first byte is written, so a partly written append can be cut back to
      // this length.
      restore_offset_ = file_size_;
      bool ok = seekTo(file_, file_size_);
      for (auto it = input.begin(); ok && it != input.end(); ++it) ok = writeAll(file_, *it);
      // This hands the data to the system but does not force it onto the disk, so it survives the
      // end of the process but perhaps not a power loss. finalSave() syncs the file.
      if (ok) ok = fflush(file_) == 0;
      if (!ok) {
        restoreAppend();
        return false;
      }
      restore_offset_ = -1;
      file_size_ += sum;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // The records have left memory but are still unsent, so the queue counters go down while
        // the pending ones stay.
        queued_events_ -= static_cast<int64_t>(input.size());
        queued_bytes_ -= sum;
      }
      input.clear();
      return true;
    }
    // If the file has no room even after compaction, the newest records are given up one by one
    // until the rest fits; the older ones are kept.
    const int64_t size = static_cast<int64_t>(input.back().size());
    input.pop_back();
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      queued_events_ -= 1;
      queued_bytes_ -= size;
      stats_.pending_events -= 1;
      stats_.pending_bytes -= size;
      stats_.dropped += 1;
    }
    sum -= size;
  }
  return true;
}

bool ZRtcEventReportV2::compact() {
  if (ack_offset_ == data_start_) return true;
  // The copy gets a new token, so the old ack.meta no longer applies to it. Should the process end
  // between the rename and saveAck(), the new file is read from its start, which is just the
  // unsent part.
  const std::string token = new_id_();
  if (!validToken(token)) return false;
  const std::string tmp = filePath("events.log.tmp");
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) return false;
  const std::string header = kHeaderMagic + token + "\n";
  bool ok = writeAll(out, header) && seekTo(file_, ack_offset_);
  std::vector<char> buf(kCopyChunk);
  int64_t left = file_size_ - ack_offset_;
  while (ok && left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kCopyChunk)));
    size_t got = fread(buf.data(), 1, want, file_);
    if (got != want || fwrite(buf.data(), 1, got, out) != got) ok = false;
    left -= static_cast<int64_t>(got);
  }
  if (ok) ok = fflush(out) == 0 && fsync(fileno(out)) == 0;
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  closeFile();
  if (rename(tmp.c_str(), filePath("events.log").c_str()) != 0) {
    unlink(tmp.c_str());
    reopenFile();
    return false;
  }
  const int64_t h = static_cast<int64_t>(header.size());
  // Data moves to right behind the new header, so open offsets shift by h - ack_offset_. With h
  // 40, ack 5040 and size 9040, a batch ending at 7040 now ends at 2040 and the size becomes 4040.
  // This must happen before ack_offset_ is overwritten.
  if (in_flight_) batch_end_offset_ += h - ack_offset_;
  if (pending_ack_offset_ >= 0) pending_ack_offset_ += h - ack_offset_;
  file_size_ = h + file_size_ - ack_offset_;
  data_start_ = ack_offset_ = h;
  token_ = token;
  if (!reopenFile() || !fsyncDirectory(directory_)) return false;
  return saveAck(h);
}

// Written aside and renamed, so a reader finds either the old or the new offset in full. It is not
// synced: losing it costs a repeated batch, not a record.
bool ZRtcEventReportV2::saveAck(int64_t offset) {
  const std::string tmp = filePath("ack.meta.tmp");
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = writeAll(f, token_ + " " + std::to_string(offset) + "\n");
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  return rename(tmp.c_str(), filePath("ack.meta").c_str()) == 0;
}

bool ZRtcEventReportV2::commitAck() {
  if (pending_ack_offset_ < 0) return true;
  // Statistics and offsets change after the save has succeeded; on failure the acknowledgement
  // stays pending for the next attempt.
  if (!saveAck(pending_ack_offset_)) return false;
  int64_t n = pending_ack_events_, s, p, b;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.sent += pending_ack_events_;
    stats_.pending_events -= pending_ack_events_;
    // Needs the old ack_offset_, so it must come before the assignment below: from 140 to 260 it
    // takes off 120 bytes.
    stats_.pending_bytes -= pending_ack_offset_ - ack_offset_;
    s = stats_.sent;
    p = stats_.pending_events;
    b = stats_.pending_bytes;
  }
  RTC_LOG(LS_INFO) << kTag << "ack_saved events=" << n << " sent_total=" << s << " pending_events=" << p
                   << " pending_bytes=" << b;
  ack_offset_ = pending_ack_offset_;
  pending_ack_offset_ = -1;
  pending_ack_events_ = 0;
  return true;
}

bool ZRtcEventReportV2::readBatch(std::string* body, size_t* events, int64_t* end) {
  body->clear();
  *events = 0;
  *end = ack_offset_;
  if (!seekTo(file_, ack_offset_)) return false;
  std::string line;
  while (*end < file_size_ && *events < kMaxBatchEvents) {
    if (readLine(file_, &line) != LineRead::kOk) return false;
    // A record that would exceed the batch size is left for the next batch, and end still points
    // to its start, so a batch holds whole records.
    if (body->size() + line.size() > kMaxBatchBytes) break;
    body->append(line);
    *events += 1;
    *end += static_cast<int64_t>(line.size());
  }
  // The worker asks for a batch when unsent bytes exist, so an empty body counts as a failure.
  return !body->empty();
}

void ZRtcEventReportV2::putBackInput() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Moving from the back of one list to the front of the other keeps the order: input 1, 2 and
  // queue 3 give 1, 2, 3. The counters still include these records.
  while (!input_.empty()) {
    queue_.push_front(std::move(input_.back()));
    input_.pop_back();
  }
}

void ZRtcEventReportV2::finalSave() {
  bool appended = false;
  bool acked = true;
  bool ready = true;
  if (!store_open_) {
    ready = openStore();
    if (ready) store_open_ = true;
  }
  if (ready) ready = restoreAppend();
  if (ready && !file_) ready = reopenFile();
  if (ready) {
    if (!commitAck()) {
      storageError("shutdown_save_ack");
      acked = false;
      // Gives up this acknowledgement so that the later commit deals with a late network result
      // alone. The batch is sent again in the next run.
      pending_ack_offset_ = -1;
      pending_ack_events_ = 0;
    }
    // Older input goes to the file first and the queue is taken after that, which keeps the order
    // in which the events came.
    appended = appendInput(input_);
    if (appended) {
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        while (!queue_.empty()) {
          input_.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        input_deadline_ = kNever;
      }
      appended = appendInput(input_);
    }
    if (file_) appended = appended && fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  }
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    // The network thread sets this flag on its way out, so no result can arrive after it. A batch
    // accepted at the last moment is then still acknowledged below and not sent twice.
    worker_cv_.wait(lock, [this] { return network_idle_; });
  }
  consumeNetworkResult();
  in_flight_ = false;
  if (appended && !commitAck()) {
    storageError("shutdown_save_ack");
    acked = false;
  }
  bool saved = appended && acked;
  // Closing can report a write error that was held back until then, so its result counts towards
  // saved.
  if (file_ && fclose(file_) != 0) saved = false;
  file_ = nullptr;
  store_open_ = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    saved_ = saved;
  }
  // Whatever did not reach the file returns to the queue, where a later initialize() with the same
  // store and address picks it up.
  putBackInput();
}

// ---- network ----

void ZRtcEventReportV2::runNetwork() {
  try {
    for (;;) {
      std::string body;
      {
        std::unique_lock<std::mutex> lock(state_mutex_);
        network_cv_.wait(lock, [this] { return stopping_ || request_pending_; });
        // Stopping takes precedence over a waiting request. The unsent batch is still in the file
        // and is recovered at the next start.
        if (stopping_) break;
        body.swap(request_body_);
        request_pending_ = false;
      }
      std::pair<bool, int64_t> r = sendBatch(body);
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        result_accepted_ = r.first;
        result_next_send_ = r.second;
        result_ready_ = true;
      }
      worker_cv_.notify_all();
    }
  } catch (...) {
    // An exception here ends the reporter as a whole: new records are refused and the worker is
    // told to save and stop.
    std::lock_guard<std::mutex> lock(state_mutex_);
    stats_.failed += 1;
    accepting_ = false;
    stopping_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    request_body_.clear();
    request_pending_ = false;
    network_idle_ = true;
    current_client_.reset();
  }
  worker_cv_.notify_all();
}

std::pair<bool, int64_t> ZRtcEventReportV2::sendBatch(const std::string& body) {
  const int64_t t0 = nowNs();
  int64_t t1 = t0;
  bool accepted = false;
  bool exception = false;
  int status = 0;
  std::string transport_error = "Success";
  std::string response;
  std::string host, path;
  std::function<std::string()> new_id;
  auto cancel = std::make_shared<http::HttpCallCancel>();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // This check and the assignment share one lock with shutdown(). Either shutdown() finds the
    // handle and cancels the call, or this thread sees stopping_ and starts none.
    if (stopping_) return {false, kSmallest};
    current_client_ = cancel;
    host = options_.host;
    path = options_.path;
    new_id = options_.new_id_callback;
  }
  try {
    http::HttpCall call;
    call.method = "POST";
    call.base = host;
    call.path = path;
    call.headers.emplace("track", "zrtc-client-sdk-event");
    // A fresh value for each attempt, so a batch that is sent again carries a different one.
    call.headers.emplace("uk", new_id());
    call.headers.emplace("v", "1.2.0");
    call.headers.emplace("p", "mt-zrtc");
    call.body = body;
    call.content_type = "application/json";
    call.gzip_body = true;
    call.connect_timeout_s = 10;
    call.read_timeout_s = 10;
    call.write_timeout_s = 10;
    call.cancel = cancel;
    t1 = nowNs();
    http::HttpResult res = http::performHttpCall(call);
    transport_error = res.error;
    // Without a response the status stays 0 and the batch counts as refused, with the cause in
    // transport_error.
    if (res.hasResponse()) {
      status = res.status;
      response = std::move(res.body);
      accepted = responseAccepted(status, response);
    }
  } catch (...) {
    exception = true;
    accepted = false;
  }
  bool stopping;
  int64_t done;
  {
    // The retry counts from the moment the failure is recorded: whoever sees the count sees that time too.
    std::lock_guard<std::mutex> lock(state_mutex_);
    current_client_.reset();
    if (!accepted) stats_.failed += 1;
    stopping = stopping_;
    done = nowNs();
  }
  const bool truncated = response.size() > 1024;
  // The reply comes from outside, so the log gets at most 1024 bytes of it, without line breaks.
  const std::string kept = oneLine(response.substr(0, 1024));
  const int64_t elapsed_ms = (done - t0) / rtc::kNumNanosecsPerMillisec;
  RTC_LOG_V(accepted ? rtc::LS_INFO : rtc::LS_WARNING)
      << kTag << "send_result accepted=" << (accepted ? 1 : 0) << " status=" << status << " bytes=" << body.size()
      << " transport_error=" << transport_error << " exception=" << (exception ? 1 : 0)
      << " stopping=" << (stopping ? 1 : 0) << " elapsed_ms=" << elapsed_ms << " response_bytes=" << response.size()
      << " response_truncated=" << (truncated ? 1 : 0) << " response_body=" << kept;
  // After a success the interval counts from the start of the request, so a slow call uses up part
  // of it. After a failure the full delay counts from the end.
  if (accepted) return {true, t1 + msToNs(kMinSendIntervalMs)};
  return {false, done + msToNs(kRetryDelayMs)};
}

bool ZRtcEventReportV2::responseAccepted(int status, const std::string& body) {
  // A proxy or error page may carry a copy of the body; only a successful status counts.
  if (status < 200 || status > 299) return false;
  // The reply must be an object with an integer "code" of 200: {"code":200} passes, while
  // {"code":"200"} and [200] do not.
  nlohmann::json doc = zrtc::common::parseOutsideJson(body);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find("code");
  if (it == doc.end()) return false;
  if (it->is_number_integer()) return it->get<int64_t>() == 200;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == 200u;
  return false;
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
