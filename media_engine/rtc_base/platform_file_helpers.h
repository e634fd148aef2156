// Where the library keeps its files on the platform, and a thin wrapper of the dynamic linker.
#ifndef RTC_BASE_PLATFORM_FILE_HELPERS_H_
#define RTC_BASE_PLATFORM_FILE_HELPERS_H_

#include <functional>
#include <mutex>
#include <string>

// The application files directory, relative to the working directory, with no leading or trailing "/".
// Callers append "/" and a name.
std::string getAppFilesDir();

// The directory of the file this library was loaded from, ending in "/" (a file name without "/" is
// returned whole); empty when the dynamic linker names no file, in which case the next call asks again.
std::string getOwnLibraryPath();

// dlopen with lazy binding; null on failure (and for a null path).
void* openSharedLibrary(const char* path);
// dlsym; null when absent or when `handle` is null (a failed open, not the default search scope).
void* getSharedLibrarySymbol(void* handle, const char* symbol);
// dlclose; 0 on success, non-zero for a null handle.
int closeSharedLibrary(void* handle);

namespace rtc {
namespace platform_file_internal {

// The cut of getOwnLibraryPath: at most 1023 characters of `file_name`, ended after its last "/".
std::string LibraryDirectoryFromFileName(const char* file_name);

// The once-filled cache behind getOwnLibraryPath; `lookup` names the loaded file (null or empty: none).
class OwnLibraryPathCache {
 public:
  std::string Get(const std::function<const char*()>& lookup);

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace platform_file_internal
}  // namespace rtc

#endif  // RTC_BASE_PLATFORM_FILE_HELPERS_H_
