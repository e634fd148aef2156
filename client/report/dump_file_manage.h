// Keeps the media dump directory from growing without end: at start, the dump writers' own dated files older
// than "dump_file_day_count" days are removed. Two 20-minute ticks (size cap, repeated age clean-up), each
// followed by a report of the dump writers' statistics, run on a housekeeper thread that lives from
// startHousekeeper to stopHousekeeper (the engine's log management calls them at start-up and teardown).
#ifndef CLIENT_REPORT_DUMP_FILE_MANAGE_H_
#define CLIENT_REPORT_DUMP_FILE_MANAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "client/common/singleton.h"

namespace rtc {
class AsyncInvoker;
class Thread;
}  // namespace rtc

namespace zrtc {
namespace client {
namespace dump {

class DumpFileManage : public zrtc::common::singleton<DumpFileManage> {
 public:
  static constexpr int kTickMs = 1200000;
  static constexpr int64_t kMaxDayCount = 15;

  DumpFileManage();
  ~DumpFileManage() override;

  void start();
  void onTimerTick();
  void onTimerTick2();
  // Creates the housekeeper thread and runs both ticks on it now and every kTickMs; a second call while it
  // runs does nothing. stopHousekeeper cancels the ticks and ends the thread. Both from one thread at a time.
  void startHousekeeper();
  void stopHousekeeper();

  // The application files directory + "/dump_data".
  static std::string dumpDirectory();
  // "dump_file_day_count" clamped to 15; 0 when below 1.
  static int64_t dayLimit();
  // Whether `name` has the form of the dump writers' files: "dump_" + local time stamp
  // (YYYY-MM-DD-HH-MM-SS-mmm) + "_" + number + "_" + name.
  static bool isDatedDumpFileName(const std::string& name);
  // Removes the dated dump files of `dir` (regular files only, links not followed) last modified more than
  // `days` days ago. `days` <= 0 removes nothing. Returns how many were removed.
  static int removeDatedFilesOlderThanDays(const std::string& dir, int64_t days);

 private:
  std::unique_ptr<rtc::Thread> housekeeperThread;
  // One scheduler per tick: each tick cancels its own pending call before re-arming, never the other's.
  std::unique_ptr<rtc::AsyncInvoker> invoker;
  std::unique_ptr<rtc::AsyncInvoker> invoker2;
  int64_t maxTotalSizeMB = 0;
  int64_t dumpSettingA = 0;
  int64_t dumpSettingB = 0;
  bool dumpFlag = false;
};

}  // namespace dump
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_REPORT_DUMP_FILE_MANAGE_H_
