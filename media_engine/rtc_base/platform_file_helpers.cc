/*
 * Finds the directory of the loaded library and puts null checks around the dynamic linker calls.
 * getOwnLibraryPath hands a dladdr lookup to one shared cache, which cuts the file name and keeps
 * the result.
 */
#include "rtc_base/platform_file_helpers.h"

#include <dlfcn.h>

#include <cstring>

namespace {

constexpr char kAppFilesDir[] = "data/storage/el2/base/files";
constexpr size_t kMaxLibraryNameLength = 1023;

const char* OwnLibraryFileName() {
  Dl_info info;
  std::memset(&info, 0, sizeof(info));
  // dladdr returns 0 on failure; the address of a function defined here selects the module holding
  // this code.
  if (dladdr(reinterpret_cast<const void*>(&getOwnLibraryPath), &info) == 0) return nullptr;
  return info.dli_fname;
}

}  // namespace

std::string getAppFilesDir() { return std::string(kAppFilesDir); }

namespace rtc {
namespace platform_file_internal {

std::string LibraryDirectoryFromFileName(const char* file_name) {
  if (!file_name) return std::string();
  char buffer[kMaxLibraryNameLength + 1];
  std::strncpy(buffer, file_name, kMaxLibraryNameLength);
  // strncpy adds no terminator when the name has 1023 or more characters.
  buffer[kMaxLibraryNameLength] = '\0';
  char* slash = std::strrchr(buffer, '/');
  // Keeps the slash: "/a/b/libx.so" becomes "/a/b/".
  if (slash) slash[1] = '\0';
  return std::string(buffer);
}

std::string OwnLibraryPathCache::Get(const std::function<const char*()>& lookup) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lookup runs with the mutex held, so it must not call Get on this cache.
  if (path_.empty()) path_ = LibraryDirectoryFromFileName(lookup());
  return path_;
}

}  // namespace platform_file_internal
}  // namespace rtc

std::string getOwnLibraryPath() {
  // Never deleted, so calls during static destruction still find it.
  static auto* cache = new rtc::platform_file_internal::OwnLibraryPathCache();
  return cache->Get(&OwnLibraryFileName);
}

void* openSharedLibrary(const char* path) {
  if (!path) return nullptr;  // dlopen(NULL) would hand out the main program
  return dlopen(path, RTLD_LAZY);
}

// A null handle is a failed open, not the linker's default search scope.
void* getSharedLibrarySymbol(void* handle, const char* symbol) {
  if (!handle || !symbol) return nullptr;
  return dlsym(handle, symbol);
}

int closeSharedLibrary(void* handle) {
  if (!handle) return -1;
  return dlclose(handle);
}
