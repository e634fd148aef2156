// The event store's files as an earlier run (or a spoilt disk) left them: the record file and the
// acknowledged offset. Starting the store over them, adding a record and shutting down never crash.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/report/zrtc_event_report_v2.h"
#include "rtc_base/logging.h"

namespace {

std::string Dir() {
  static const std::string dir = [] {
    char templ[] = "/tmp/event_store_fuzz_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) abort();
    return std::string(made);
  }();
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Empties the folder, files the store moved aside included.
void RemoveAll(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) abort();
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = Dir();
  RemoveAll(dir);
  const size_t split = size > 1 ? (static_cast<size_t>(data[0]) * (size - 1)) / 255 : 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  WriteFile(dir + "/ack.meta", rest.substr(0, split));
  WriteFile(dir + "/events.log", rest.substr(split));

  zrtc::client::report::ZRtcEventReportV2 store;
  zrtc::client::report::ZRtcEventReportV2::Options o;
  o.directory = dir;
  o.host = "https://127.0.0.1:1";  // nothing listens: sends fail at once
  o.path = "/v1/peer/sdk";
  o.new_id_callback = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
  o.event_time_callback = [] { return std::string("1700000000000"); };
  if (store.initialize(o)) {
    std::vector<std::string> params = {"p1", "p2"};
    store.report("rtcError", 0, "a", "b", 1, "c", 2, "d", params);
    store.shutdown();
  }
  return 0;
}
