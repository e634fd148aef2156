/*
 * Deletes the dump writers' old files and reports their write statistics. start() does one age
 * clean-up on the caller's thread unless the managed setting leaves it to the housekeeper, where
 * one tick applies the size cap and the other the age limit. Each tick re-arms itself through its
 * own invoker and then posts its report to the same thread. The housekeeper's tasks capture this,
 * so the thread has to end before the object does, which the destructor sees to.
 */
#include "client/report/dump_file_manage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "client/common/wall_clock.h"
#include "client/config/zrtc_config_manager.h"
#include "client/signal/file_utils.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace dump {

namespace {

using config_manager::SDKConfigManager;

void reportStat(const std::string& bytes, const std::string& text) {
  std::vector<std::string> args = {"1004", "dumpFile", bytes, text};
  callGlobalEventReportCallback("profileEvent", 0, args);
}

bool digits(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

DumpFileManage::DumpFileManage()
    : invoker(std::make_unique<rtc::AsyncInvoker>()), invoker2(std::make_unique<rtc::AsyncInvoker>()) {}

DumpFileManage::~DumpFileManage() { stopHousekeeper(); }

void DumpFileManage::startHousekeeper() {
  if (housekeeperThread) return;
  housekeeperThread = rtc::Thread::Create();
  housekeeperThread->SetName("dump_housekeeper", nullptr);
  housekeeperThread->Start();
  RTC_LOG(LS_INFO) << "DumpFileManage housekeeper started";
  // Both first ticks are queued without delay; each later one is armed by the tick before it.
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, housekeeperThread.get(), [this] { onTimerTick(); });
  invoker2->AsyncInvoke<void>(RTC_FROM_HERE, housekeeperThread.get(), [this] { onTimerTick2(); });
}

void DumpFileManage::stopHousekeeper() {
  if (!housekeeperThread) return;
  // The thread ends first, so no tick is re-arming while its scheduler is cleared.
  housekeeperThread->Stop();
  invoker->Clear();
  invoker2->Clear();
  // A null thread pointer makes later ticks return at once and lets startHousekeeper build a new
  // thread.
  housekeeperThread.reset();
  RTC_LOG(LS_INFO) << "DumpFileManage housekeeper stopped";
}

std::string DumpFileManage::dumpDirectory() { return getAppFilesDir() + "/" + "dump_data"; }

int64_t DumpFileManage::dayLimit() {
  int64_t days = SDKConfigManager::getInstance()->getConfigLong("dump_file_day_count", 5);
  // Examples: 30 gives 15, 5 stays 5, and 0 or -3 gives 0, which the removal takes as nothing to
  // remove.
  int64_t limit = std::min(days, kMaxDayCount);
  return limit < 1 ? 0 : limit;
}

bool DumpFileManage::isDatedDumpFileName(const std::string& name) {
  // dump_YYYY-MM-DD-HH-MM-SS-mmm_<number>_<name>
  static const char kStamp[] = "dddd-dd-dd-dd-dd-dd-ddd";
  const size_t stamp_len = sizeof(kStamp) - 1;
  // The stamp is 23 characters, so a name needs at least 31: the prefix, the stamp, and room for
  // "_", one digit and "_". The loop and the read of name[28] below rely on this length.
  if (name.compare(0, 5, "dump_") != 0 || name.size() < 5 + stamp_len + 3) return false;
  for (size_t i = 0; i < stamp_len; ++i) {
    char c = name[5 + i];
    if (kStamp[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != '-') return false;
  }
  size_t pos = 5 + stamp_len;
  if (name[pos] != '_') return false;
  size_t end = pos + 1;
  while (end < name.size() && isdigit(static_cast<unsigned char>(name[end]))) ++end;
  if (end == pos + 1 || !digits(name, pos + 1, end - pos - 1)) return false;
  // Something must follow the second underscore: "..._42_" is refused, "..._42_a" is accepted.
  return end + 1 < name.size() && name[end] == '_';
}

int DumpFileManage::removeDatedFilesOlderThanDays(const std::string& dir, int64_t days) {
  RTC_LOG(LS_INFO) << "deleteFilesOlderThanDays:" << dir << " dayCount:" << days;
  if (days <= 0) {
    RTC_LOG(LS_INFO) << "DumpFileManage day count " << days << ": no file removed";
    return 0;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    RTC_LOG(LS_INFO) << "Failed to open directory: " << dir;
    return 0;
  }
  int removed = 0;
  // Five days put the cutoff 432000 seconds back; a file modified exactly at the cutoff stays.
  const int64_t cutoff = common::wallClockSeconds() - days * 86400;
  while (struct dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !isDatedDumpFileName(name)) continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes a link itself, so a link fails the regular-file test below even when it
    // points to a regular file. A failure on one entry skips that entry and the scan goes on.
    if (lstat(path.c_str(), &st) != 0) {
      RTC_LOG(LS_INFO) << "Failed to stat file:" << path;
      continue;
    }
    if (!S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_mtime) >= cutoff) continue;
    if (unlink(path.c_str()) != 0) {
      RTC_LOG(LS_INFO) << "Failed to delete file: " << path;
      continue;
    }
    ++removed;
  }
  closedir(d);
  return removed;
}

void DumpFileManage::start() {
  const int64_t days = SDKConfigManager::getInstance()->getConfigLong("dump_file_day_count", 5);
  const int64_t limit = dayLimit();
  // Only the exact text "true" counts; with "TRUE" the clean-up is done here.
  const bool managed = SDKConfigManager::getInstance()->getConfigString("dump_file_manage_enable") == "true";
  // A day count below 1 keeps everything: "remove all" is never what a bad setting should mean.
  if (days < 1) {
    RTC_LOG(LS_INFO) << "DumpFileManage start dump_file_day_count:" << days << " nothing removed";
    return;
  }
  if (managed) return;  // the second tick does the age clean-up
  removeDatedFilesOlderThanDays(dumpDirectory(), limit);
}

void DumpFileManage::onTimerTick() {
  if (!housekeeperThread) return;
  invoker->Clear();
  invoker->AsyncInvokeDelayed<void>(RTC_FROM_HERE, housekeeperThread.get(), [this] { onTimerTick(); }, kTickMs);
  RTC_LOG(LS_INFO) << "DumpFileManage onTimerTick";
  // The work is posted after re-arming, so the time it takes is not added to the tick's period.
  invoker->AsyncInvoke<void>(RTC_FROM_HERE, housekeeperThread.get(), [this] {
    int64_t elapsed = 0;
    int64_t bytes = 0;
    // A cap of 0 MiB has no meaning as a limit; it means no cap.
    if (maxTotalSizeMB > 0) {
      // The cap is converted from MiB to bytes, so 100 becomes 104857600. With no cap, elapsed and
      // bytes stay 0 in the report.
      signal::deleteFilesExceedingMaxTotalSize(dumpDirectory(), maxTotalSizeMB * 1048576, elapsed, bytes);
    }
    int64_t cost = 0;
    int64_t pending = 0;
    rtc::DumpFileWrite::getFileWriteStat(&cost, &pending);
    // Eight fields, each closed by a separator, the last one included; the second tick's text has
    // two fields with a single separator between them.
    std::string text = std::to_string(dumpFlag ? 1 : 0) + "|" + std::to_string(dumpSettingA) + "|" +
                       std::to_string(maxTotalSizeMB) + "|" + std::to_string(elapsed) + "|" +
                       std::to_string(dumpSettingB) + "|" + std::to_string(cost) + "|" + std::to_string(pending) +
                       "|" + std::to_string(bytes) + "|";
    reportStat(std::to_string(bytes), text);
  });
}

void DumpFileManage::onTimerTick2() {
  if (!housekeeperThread) return;
  // The limit is read again on each tick, and the removal finishes before the report is posted, so
  // a report from this tick means its clean-up is done.
  removeDatedFilesOlderThanDays(dumpDirectory(), dayLimit());
  invoker2->Clear();
  invoker2->AsyncInvokeDelayed<void>(RTC_FROM_HERE, housekeeperThread.get(), [this] { onTimerTick2(); }, kTickMs);
  RTC_LOG(LS_INFO) << "DumpFileManage onTimerTick2";
  invoker2->AsyncInvoke<void>(RTC_FROM_HERE, housekeeperThread.get(), [] {
    int64_t cost = 0;
    int64_t pending = 0;
    rtc::DumpFileWrite::getFileWriteStat(&cost, &pending);
    reportStat("", std::to_string(cost) + "|" + std::to_string(pending));
  });
}

}  // namespace dump
}  // namespace client
}  // namespace zrtc
