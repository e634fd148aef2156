// Crash records, the local log file of the day and its upload.
#include <time.h>

#include <climits>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "client/common/atomic_file.h"
#include "client/common/json_text.h"
#include "client/common/wall_clock.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_client.h"
#include "client/report/event_report.h"
#include "client/signal/string_utils.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace client {
namespace report {

namespace {

// Dates name files, so only "YYYY-MM-DD" is taken: anything else could point outside the directory.
bool isCalendarDate(const std::string& date) {
  // Only the shape is checked, so "2026-99-99" passes. What matters is that no slash or dot gets
  // through: "2026-12-1" fails on its nine characters, "2026/12/14" on the character at index 4.
  if (date.size() != 10) return false;
  for (size_t i = 0; i < date.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

}  // namespace

// The date goes into the path as it is, so callers pass it through isCalendarDate first. Nothing
// here creates the rtcsdk_crash directory.
std::string EventReport::crashFilePath(const std::string& date) {
  return config()->getSDKConfigDir() + "/rtcsdk_crash/crashinfo-" + date + ".txt";
}

// The day's log is named by the bare date with no extension, and the date has to be in the form
// getCurDate gives.
std::string EventReport::logFilePath(const std::string& date) { return config()->getSDKConfigDir() + "/" + date; }

// One file serves all days: it holds a single date and position pair, not one per log.
std::string EventReport::positionFilePath() { return config()->getSDKConfigDir() + "/rtcsdk_logsend.log"; }

// Writes one line of 21 comma-separated fields: seventeen from lineHead, then the crash date,
// 1004, the configuration version and the crash text. Each date has one file, and a later save
// replaces it. Failures are only logged; the caller gets no result.
void EventReport::saveSDKCrashInfoToFile(const UserInfo& info, const std::string& crashDate,
                                         const std::string& crashText) {
  if (crashDate.empty()) {
    RTC_LOG(LS_INFO) << "::saveSDKCrashInfoToFile crashDate empty";
    return;
  }
  if (!isCalendarDate(crashDate)) {
    RTC_LOG(LS_ERROR) << " saveSDKCrashInfoToFile bad crashDate:" << sanitizeReportField(crashDate);
    return;
  }
  try {
    // These replacements must come before sanitizeReportField, which would turn line breaks into
    // spaces and lose the frame borders. "a,b\nframe 1" becomes "a;b|frame 1".
    std::string text = signal::subreplace(crashText, ",", ";");
    text = signal::subreplace(text, "\n", "|");
    std::string record = lineHead("crashReport", "info", info.appId, info.callId, info.roomId, info.userRoomId,
                                  info.peerId, info.userId);
    record += crashDate + ",1004," + sanitizeReportField(configVersionCopy()) + "," + sanitizeReportField(text);
    // Runs on the finished record, before it is logged or written, so that it covers the fields
    // from lineHead as well as the crash text.
    record = redactReportSecrets(record);
    const std::string path = crashFilePath(crashDate);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
      RTC_LOG(LS_ERROR) << " saveSDKCrashInfoToFile open file fail:" << path;
      return;
    }
    RTC_LOG(LS_INFO) << " saveSDKCrashInfoToFile strAll:" << record;
    bool ok = fwrite(record.data(), 1, record.size(), f) == record.size();
    // fclose stands first in the expression so the file is closed even after a short write. Its
    // result counts too, because buffered bytes may reach the disk only at this point.
    ok = fclose(f) == 0 && ok;
    if (!ok) RTC_LOG(LS_ERROR) << " saveSDKCrashInfoToFile write fail:" << path;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << " saveSDKCrashInfoToFile exception:" << e.what();
  }
}

// Reads the files on the calling thread and sends them as one body on the report thread. `done` is
// not called when reporting is off or not started; it gets -1 at once when nothing could be read,
// and otherwise the result of sendAllData from the posted task. The files stay on disk, so naming
// a date again sends it again.
void EventReport::reportCrash(const std::vector<std::string>& crashDates, std::function<void(int)> done) {
  if (!enabled || !reportThread) return;
  std::string aggregate;
  try {
    for (const auto& date : crashDates) {
      if (!isCalendarDate(date)) {
        RTC_LOG(LS_ERROR) << "reportCrash bad date:" << sanitizeReportField(date);
        // A bad or unreadable date is skipped, and the remaining ones still go out.
        continue;
      }
      const std::string path = crashFilePath(date);
      std::string content;
      if (!common::readWholeFile(path, &content)) {
        RTC_LOG(LS_ERROR) << "reportCrash open file fail:" << path;
        continue;
      }
      RTC_LOG(LS_INFO) << "reportCrash item:" << date << " str:" << content;
      aggregate += content;
      // Saved records hold no line break of their own, so this one separates them in the joined
      // body.
      aggregate += '\n';
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "reportCrash exception:" << e.what();
  }
  if (aggregate.empty()) {
    if (done) done(-1);
    return;
  }
  // The text and the callback are captured by copy because this call returns before the task runs.
  // `this` is a plain pointer, so the object has to outlive the task.
  postToThread([this, aggregate, done] {
    int r = sendAllData(aggregate);
    if (done) done(r);
  });
}

// The day is taken in the local time zone, so the log file changes at local midnight.
std::string EventReport::getCurDate() {
  time_t now = static_cast<time_t>(common::wallClockSeconds());
  struct tm local;
  localtime_r(&now, &local);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%d", &local);
  return buf;
}

// Local midnight of the current day in milliseconds, as decimal text. With the zone at UTC,
// 1797328800 (10:00) goes back 36000 seconds and gives "1797292800000".
std::string EventReport::getCurDateTimeStamp() {
  time_t now = static_cast<time_t>(common::wallClockSeconds());
  struct tm local;
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime work out daylight saving for midnight itself. The flag copied from the current
  // time could be wrong on a day the clocks change, and the result would be an hour off.
  local.tm_isdst = -1;
  return std::to_string(static_cast<int64_t>(mktime(&local)) * 1000);
}

// Asks readLogData for the size from offset 0. A missing file gives 0, just like an empty one.
int64_t EventReport::getLocalLogFileSize() {
  long size = 0;
  if (readLogData(logFilePath(getCurDate()).c_str(), 0, nullptr, 0, &size) != 0) {
    RTC_LOG(LS_INFO) << "getLocalLogFileSize get file size failed.";
    return 0;
  }
  return size;
}

// Works in two modes. With a null `data` it stores in `size` the bytes from `offset` to the end;
// otherwise it reads up to `length` bytes into the caller's buffer at `*data` and stores the count
// read. On -1 `size` is left untouched.
int EventReport::readLogData(const char* path, long offset, char** data, long length, long* size) {
  if (!path) {
    RTC_LOG(LS_INFO) << "readLogData pchFilePath is NULL.";
    return -1;
  }
  bool query = !data && size;
  bool read = data && *data && size && length >= 0;
  if (!query && !read) {
    RTC_LOG(LS_INFO) << "readLogData ppData == NULL && llDataSize == NULL or ppData != NULL && llDataSize == NULL.";
    return -1;
  }
  if (offset < 0) {
    RTC_LOG(LS_INFO) << "readLogData negative offset:" << offset;
    return -1;
  }
  FILE* f = fopen(path, "rb");
  if (!f) {
    RTC_LOG(LS_INFO) << "readLogData open file failed.";
    return -1;
  }
  int result = 0;
  if (query) {
    if (fseek(f, 0, SEEK_END) != 0) {
      result = -1;
    } else {
      // An offset at or past the end leaves nothing to send and is no error: in a 10-byte file
      // offset 4 gives 6 and offset 11 gives 0.
      long end = ftell(f);
      if (end < 0) result = -1;
      else *size = offset >= end ? 0 : end - offset;
    }
  } else if (fseek(f, offset, SEEK_SET) != 0) {
    result = -1;
  } else {
    *size = static_cast<long>(fread(*data, 1, static_cast<size_t>(length), f));
  }
  fclose(f);
  return result;
}

// One upload step: takes today's log from the stored position, sends at most one block and moves
// the position only on success.
void EventReport::sendLocalLogFile() {
  if (!logUploadEnabled || !networkGood) return;
  const int64_t now = rtc::TimeMicros();
  // Zero means no step has run yet. The division drops fractions, so with an interval of 60 a call
  // after 59.9 seconds still returns.
  if (lastLogUploadTime != 0 && (now - lastLogUploadTime) / 1000000 < interval) return;
  // Set before any work, so a failed attempt also waits a full interval.
  lastLogUploadTime = now;
  // Read once and used for file, position and header, so a step that runs across midnight does not
  // mix two days.
  const std::string date = getCurDate();
  const std::string file = logFilePath(date);
  RTC_LOG(LS_INFO) << "sendLocalLogFile logfile:" << file;
  const long start = getLogDataSendPosition(date);
  long total = 0;
  if (readLogData(file.c_str(), start, nullptr, 0, &total) != 0) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile get file size failed.";
    return;
  }
  if (total <= 0) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile iDataSize <= 0 iDataSize:" << total;
    return;
  }
  // One request carries at most this much; the rest follows at the next step.
  if (total > kMaxLogUploadBytes) total = kMaxLogUploadBytes;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(total)]());
  if (!buffer) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile malloc memory failed.";
    return;
  }
  char* p = buffer.get();
  long read = 0;
  // The log may have grown since its size was taken; `total` keeps the read within the buffer.
  if (readLogData(file.c_str(), start, &p, total, &read) != 0) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile readData failed.";
    return;
  }
  if (read <= 0) {
    RTC_LOG(LS_INFO) << "sendLocalLogFile iRealReadSize  <= 0 iRealReadSize:" << read;
    return;
  }
  int r = sendLogData(p, read, date);
  RTC_LOG(LS_INFO) << "sendLocalLogFile sendLogData iRet:" << r << " startPos:" << start
                   << " iRealReadSize:" << read << " iDataSize:" << total;
  if (r == 0) {
    // Advances by the bytes really read, not by `total`: a start of 100 with 50 bytes read stores
    // 150.
    setLogDataSendPosition(date, start + read);
  } else {
    RTC_LOG(LS_INFO) << "sendLocalLogFile sendData failed.";
  }
}

// Falls back to 0 when the file is missing, malformed or holds another date, so a new day starts
// at the beginning of its log.
long EventReport::getLogDataSendPosition(const std::string& date) {
  std::string text;
  if (!common::readWholeFile(positionFilePath(), &text) || text.empty()) return 0;
  try {
    nlohmann::json doc = common::parseOutsideJson(text);
    if (doc.is_discarded()) {
      RTC_LOG(LS_ERROR) << "getLogDataSendPosition exception: the position file is not JSON, or nests too deep";
      return 0;
    }
    if (!doc.is_object()) return 0;
    std::string stored;
    long pos = 0;
    // A member of the wrong type is ignored: a date that is no string leaves `stored` empty, and a
    // position of 7.5 stays 0.
    auto d = doc.find("date");
    if (d != doc.end() && d->is_string()) stored = d->get<std::string>();
    auto p = doc.find("pos");
    if (p != doc.end() && p->is_number_integer()) {
      // A negative or oversized value is no position in any file.
      if (p->is_number_unsigned()) {
        // Compared while still unsigned, since a value above LONG_MAX would not survive the cast.
        uint64_t v = p->get<uint64_t>();
        pos = v > static_cast<uint64_t>(LONG_MAX) ? 0 : static_cast<long>(v);
      } else {
        int64_t v = p->get<int64_t>();
        pos = v < 0 ? 0 : static_cast<long>(v);
      }
    }
    return stored == date ? pos : 0;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "getLogDataSendPosition exception:" << e.what();
    return 0;
  }
}

// Replaces the whole file, which forgets the previous date. If the write fails, the old position
// stands and the same bytes are sent again.
void EventReport::setLogDataSendPosition(const std::string& date, long pos) {
  const std::string path = positionFilePath();
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["date"] = date;
    doc["pos"] = pos;
    std::string error;
    if (!common::writeFileAtomic(path, doc.dump(), &error))
      RTC_LOG(LS_ERROR) << "setLogDataSendPosition open file fail:" << path << " " << error;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "setLogDataSendPosition exception:" << e.what();
  }
}

// Posts the raw bytes, with device and date in the headers. It returns 0 only for a 2xx status
// with a body that is not empty; the body's content is logged but not examined.
int EventReport::sendLogData(const char* data, int64_t length, const std::string& date) {
  if (logHost.empty() || !data || length < 0) return -1;
  http::HttpCall call;
  call.method = "POST";
  call.base = logHost;
  call.path = logPath + "/logan/upload.json";
  call.body.assign(data, static_cast<size_t>(length));
  call.content_type = "application/octet-stream";
  call.headers.emplace("platform", "2");
  call.headers.emplace("deviceId", deviceId);
  call.headers.emplace("fileDate", date);
  call.headers.emplace("unionId", "ZRTC-LOG-REAL");
  call.headers.emplace("appId", "appid-android");
  http::HttpResult res = http::performHttpCall(call);
  if (!res.hasResponse()) {
    RTC_LOG(LS_INFO) << "sendLogData :" << "network error:" << res.error;
    return -1;
  }
  if (res.body.empty()) {
    RTC_LOG(LS_INFO) << "sendLogData error:" << "response is null";
    return -1;
  }
  // A failure status keeps the position, so the same bytes go out again at the next step.
  if (res.status < 200 || res.status > 299) {
    RTC_LOG(LS_INFO) << "sendLogData error:" << "status:" << res.status << " body:" << res.body;
    return -1;
  }
  RTC_LOG(LS_INFO) << "sendLogData finish body:" << res.body;
  return 0;
}

}  // namespace report
}  // namespace client
}  // namespace zrtc
