// File housekeeping of the library under the application files directory: directory creation, dump file
// names and pruning of the dump directory by age and by total size.
#ifndef CLIENT_SIGNAL_FILE_UTILS_H_
#define CLIENT_SIGNAL_FILE_UTILS_H_

#include <cstdint>
#include <string>

namespace zrtc {
namespace client {
namespace signal {

// One regular file of a directory listing.
struct FileData {
  std::string path;
  int64_t size = 0;
  int64_t lastModified = 0;  // seconds since the epoch
};

// Creates every missing directory of `path` (separators "/" or "\"), outermost first, each with mode 0755.
// 1 when the path already exists, 0 when it was created, -1 on failure (also for a relative name without a
// separator that does not exist). A leading "/" names the root, so "/name" is created directly under it.
int32_t createDir(const std::string& path);

// Space available to the process on the file system of the application files directory (of the working
// directory while that does not exist), in bytes; 0 when it cannot be read.
uint64_t getFreeDiskSpaceSize();

// Removes the regular files of `dir` (not its subdirectories, not what symbolic links point to) last
// modified before now - dayCount days; a file modified exactly at that cut-off stays. dayCount 0 removes every
// regular file.
void deleteFilesOlderThanDays(const std::string& dir, int32_t dayCount);

// The application files directory + "/dump_data/dump_" + local time stamp + "_" + random number + "_" + name.
std::string getDumpFileNameByName(const std::string& name);

// True when `a` was modified earlier than `b`.
bool CompareByLastModified(const FileData& a, const FileData& b);

// Removes the regular files of `dir`, oldest first, until their total size is at most `maxTotalSize` bytes.
// `freed` gets the bytes removed, `elapsed` the microseconds the call took.
void deleteFilesExceedingMaxTotalSize(const std::string& dir, int64_t maxTotalSize, int64_t& elapsed, int64_t& freed);

}  // namespace signal
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_SIGNAL_FILE_UTILS_H_
