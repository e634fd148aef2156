/*
 * Replaces and reads whole files. A write holds its path's lock while it fills a temporary file,
 * then syncs, closes and renames it, in that order. A failure after the open removes the temporary
 * file, so the target changes only through the rename.
 */
#include "client/common/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace zrtc {
namespace common {

namespace {

// The table mutex covers only the lookup. The returned reference outlives it because entries are
// never erased and each mutex sits in its own allocation.
std::mutex& pathLockFor(const std::string& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>>* table =
      new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard<std::mutex> lock(table_mutex);
  auto& slot = (*table)[path];
  if (!slot) slot.reset(new std::mutex());
  return *slot;
}

// Reads errno, so it has to run before the close and unlink of the clean-up, which may overwrite
// it.
void setError(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + strerror(errno);
}

}  // namespace

bool writeFileAtomic(const std::string& path, const std::string& bytes, std::string* error) {
  if (path.empty()) {
    if (error) *error = "empty path";
    return false;
  }
  std::lock_guard<std::mutex> lock(pathLockFor(path));
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the counter keeps calls within one process apart.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    setError(error, "open");
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      setError(error, "write");
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    // write may take fewer bytes than offered; the next round continues after them.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    setError(error, "fsync");
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    setError(error, "close");
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    setError(error, "rename");
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool readWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail state on ss, not on in, so it still reads as empty text with true.
  if (in.bad()) return false;
  *bytes = ss.str();
  return true;
}

}  // namespace common
}  // namespace zrtc
