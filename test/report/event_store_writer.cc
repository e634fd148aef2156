// A process that owns an event store, for the crash test: it stores records and is killed with SIGKILL, or
// it reopens the store, sends what it finds and exits.
// Usage: event_store_writer <directory> <host> <ca-file> <records> <ready-file>
//   records > 0: report records "w0".."w<records-1>", wait until 200 are acknowledged and the rest had time
//                to reach the file, write <ready-file>, then wait to be killed.
//   records = 0: wait until every recovered record is acknowledged, shut down, print "sent=<n>", exit 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "client/http/http_settings.h"
#include "client/report/zrtc_event_report_v2.h"
#include "rtc_base/helpers.h"

using zrtc::client::report::ZRtcEventReportV2;

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s <directory> <host> <ca-file> <records> <ready-file>\n", argv[0]);
    return 2;
  }
  zrtc::client::http::setHttpCaCertFile(argv[3]);
  ZRtcEventReportV2::Options o;
  o.directory = argv[1];
  o.host = argv[2];
  o.path = "/v1/peer/sdk";
  o.sdk_version = "3.1.0";
  o.device_id = "writer";
  o.new_id_callback = [] { return rtc::CreateRandomUuid(); };
  o.event_time_callback = [] { return std::string("1700000000000"); };
  const int records = atoi(argv[4]);
  static ZRtcEventReportV2 store;  // never destroyed before the kill
  if (!store.initialize(o)) return 3;
  auto waitFor = [](auto pred) {
    for (int i = 0; i < 4000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
  };
  if (records > 0) {
    for (int i = 0; i < records; ++i) {
      std::vector<std::string> params = {"w" + std::to_string(i)};
      store.report("perfStat", 0, "", "", 0, "", 0, "", params);
    }
    if (!waitFor([] { return store.getStats().sent >= 200; })) return 4;
    // The rest goes to the file within a second; the next batch waits 10 s after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    FILE* f = fopen(argv[5], "w");
    if (!f) return 5;
    fclose(f);
    for (;;) pause();
  }
  if (!waitFor([] {
        ZRtcEventReportV2::Stats s = store.getStats();
        return s.recovered > 0 && s.sent >= s.recovered;
      })) {
    return 6;
  }
  const bool saved = store.shutdown();
  printf("sent=%lld recovered=%lld\n", static_cast<long long>(store.getStats().sent),
         static_cast<long long>(store.getStats().recovered));
  return saved ? 0 : 7;
}
