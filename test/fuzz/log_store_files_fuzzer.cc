// What the log store finds on disk at start: a daily file and a write cache left by an earlier run (a crash,
// another version, a spoilt disk). Opening, recovering, appending and flushing never crash, and afterwards
// the daily file is a run of whole chunks that the next open leaves as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/common/atomic_file.h"
#include "src/main/cpp/logstore/clogan_core.h"

namespace {

const char kKey[] = "5b91Qx7mPe30kZr#";

std::string Dir() {
  static const std::string dir = [] {
    char templ[] = "/tmp/log_store_fuzz_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) abort();
    return std::string(made);
  }();
  return dir;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = Dir();
  const std::string daily = dir + "/2024-03-08";
  const std::string cache = dir + "/" + CLOGAN_CACHE_FILE;
  clogan_reset_for_testing();
  unlink(daily.c_str());
  unlink((daily + ".damaged").c_str());
  unlink(cache.c_str());
  // The first byte splits the rest between the cache file and the daily file.
  const size_t split = size > 1 ? (static_cast<size_t>(data[0]) * (size - 1)) / 255 : 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!WriteFile(cache, rest.substr(0, split)) || !WriteFile(daily, rest.substr(split))) abort();

  clogan_init(dir, dir, 1 << 20, kKey, kKey);
  if (clogan_open("2024-03-08") == CLOGAN_OPEN_SUCCESS) {
    clogan_write(1, "line after the start", 1, "fuzz", 1, 0);
    clogan_flush();
  }
  clogan_reset_for_testing();

  // A second open finds nothing to set aside: the file is whole chunks now.
  std::string before, after;
  zrtc::common::readWholeFile(daily, &before);
  clogan_init(dir, dir, 1 << 20, kKey, kKey);
  clogan_open("2024-03-08");
  clogan_reset_for_testing();
  zrtc::common::readWholeFile(daily, &after);
  if (before != after) abort();
  return 0;
}
