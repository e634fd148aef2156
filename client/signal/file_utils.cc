/*
 * Creates directories, measures free disk space, builds dump file names and prunes a directory by
 * file age or by total size, straight on POSIX calls. Both pruning functions look at entries with
 * lstat and unlink regular files, so subdirectories and symbolic links stay. Pruning by age
 * deletes while it walks the directory, whereas pruning by size first collects a full listing,
 * because it needs the total and the order of ages before the first deletion. No state is kept
 * between calls, and ages and time stamps are taken from the common wall clock.
 */
#include "client/signal/file_utils.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "client/common/wall_clock.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace client {
namespace signal {

namespace {

// stat follows symbolic links, so a link to a directory counts as one here, unlike in the lstat
// checks used for pruning.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dumpTimeStamp() {
  int64_t micros = common::wallClockMicros();
  time_t secs = static_cast<time_t>(micros / 1000000);
  struct tm local;
  localtime_r(&secs, &local);
  char buf[64];
  // The milliseconds are the part below one second: 1700000000042000 % 1000000 = 42000, and 42000
  // / 1000 prints as "042".
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros % 1000000 / 1000));
  std::string out = buf;
  // "2023-11-14 22:13:20.042" becomes "2023-11-14-22-13-20-042", so the stamp brings no blanks or
  // colons into a file name.
  for (char& c : out) {
    if (c == ' ' || c == ':' || c == '.') c = '-';
  }
  return out;
}

// The regular files directly in `dir`, examined without following symbolic links.
std::vector<FileData> listRegularFiles(const std::string& dir) {
  std::vector<FileData> files;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    RTC_LOG(LS_INFO) << "Failed to open directory: " << dir;
    return files;
  }
  // An exception while paths are built or stored must not skip closedir, which would leak the
  // handle; the files gathered so far are still returned.
  try {
    while (struct dirent* entry = readdir(d)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string path = dir + "/" + entry->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        RTC_LOG(LS_INFO) << "Failed to stat file:" << path;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      files.push_back({path, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "deleteFilesEMTS err:" << e.what();
  }
  closedir(d);
  return files;
}

}  // namespace

int32_t createDir(const std::string& path) {
  // Ends the recursion at the deepest level that exists. Existence alone counts, so a regular file
  // also gives 1, and the mkdir beneath it then fails with -1.
  if (access(path.c_str(), F_OK) == 0) return 1;
  size_t sep = path.find_last_of("/\\");
  // Also stops the recursion for an empty path.
  if (sep == std::string::npos) return -1;
  // Everything before a leading separator is the root, which always exists.
  int parent = sep == 0 ? 1 : createDir(path.substr(0, sep));
  if (parent != 0 && parent != 1) return -1;
  if (mkdir(path.c_str(), 0755) == 0) return 0;
  // Made meanwhile by someone else, or named with a trailing separator: the directory is there.
  return errno == EEXIST && isDirectory(path) ? 0 : -1;
}

uint64_t getFreeDiskSpaceSize() {
  struct statvfs vfs;
  std::string dir = getAppFilesDir();
  if (statvfs(dir.c_str(), &vfs) != 0 && statvfs(".", &vfs) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes; both are widened first so that the product is formed
  // in 64 bits.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

void deleteFilesOlderThanDays(const std::string& dir, int32_t dayCount) {
  RTC_LOG(LS_INFO) << "deleteFilesOlderThanDays:" << dir << " dayCount:" << dayCount;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    RTC_LOG(LS_INFO) << "Failed to open directory: " << dir;
    return;
  }
  try {
    // In 64 bits: a day count beyond 24,855 would overflow 32.
    int64_t cutoff = common::wallClockSeconds() - static_cast<int64_t>(dayCount) * 86400;
    while (struct dirent* entry = readdir(d)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string path = dir + "/" + entry->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        RTC_LOG(LS_INFO) << "Failed to stat file:" << path;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      // With dayCount 5 the cut-off lies 432000 seconds back. Day count 0 bypasses the comparison,
      // so even files stamped in the future go.
      if (dayCount != 0 && static_cast<int64_t>(st.st_mtime) >= cutoff) continue;
      if (unlink(path.c_str()) != 0) RTC_LOG(LS_INFO) << "Failed to delete file: " << path;
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "deleteFilesOlderThanDays err:" << e.what();
  }
  closedir(d);
}

std::string getDumpFileNameByName(const std::string& name) {
  // The random number keeps apart names made within the same millisecond.
  return getAppFilesDir() + "/dump_data/dump_" + dumpTimeStamp() + "_" + std::to_string(rtc::CreateRandomId()) + "_" +
         name;
}

bool CompareByLastModified(const FileData& a, const FileData& b) { return a.lastModified < b.lastModified; }

void deleteFilesExceedingMaxTotalSize(const std::string& dir, int64_t maxTotalSize, int64_t& elapsed, int64_t& freed) {
  int64_t start = rtc::TimeMicros();
  // Reset before the listing, so a caller's old value does not survive when the directory cannot
  // be opened.
  freed = 0;
  try {
    std::vector<FileData> files = listRegularFiles(dir);
    int64_t total = 0;
    for (const auto& f : files) total += f.size;
    RTC_LOG(LS_INFO) << "deleteFilesEMTS dir:" << dir << " totalSize:" << total << " maxTotalSize:" << maxTotalSize;
    if (total <= maxTotalSize) {
      RTC_LOG(LS_INFO) << "No files exceeding the maximum total size.";
    } else {
      std::sort(files.begin(), files.end(), CompareByLastModified);
      for (const auto& f : files) {
        // Sizes 100, 200 and 300 with a limit of 350 go 600 -> 500 -> 300, which frees 300 and
        // keeps the newest file.
        if (total <= maxTotalSize) break;
        if (unlink(f.path.c_str()) != 0) {
          // The total stays as it was, so newer files are tried in place of the one that could not
          // be removed.
          RTC_LOG(LS_INFO) << "Failed to delete file: " << f.path;
          continue;
        }
        total -= f.size;
        freed += f.size;
      }
      RTC_LOG(LS_INFO) << "deleteFilesEMTS freed:" << freed << " totalSize:" << total;
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_INFO) << "deleteFilesEMTS err:" << e.what();
  }
  // Set after the catch, so the duration is reported for a failed run too.
  elapsed = rtc::TimeMicros() - start;
  RTC_LOG(LS_INFO) << "deleteFilesEMTS t:" << elapsed;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
