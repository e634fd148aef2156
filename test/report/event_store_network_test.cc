// The event store against the loopback HTTPS collector: batch limits, spacing and retry on a fake clock,
// acknowledgement and compaction of the files, a hanging service at shutdown, and a writer process killed
// with SIGKILL.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/http/http_settings.h"
#include "client/report/zrtc_event_report_v2.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/helpers.h"
#include "test/report/event_store_peer.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using testing_util::recordLines;
using testing_util::ReportCollector;
using testing_util::TempDir;
using testing_util::TestCa;

// Polls every 5 ms of real time, so the default allows 3,000 tries, whatever the fake clock shows.
// `pred` runs once more after the loop, so it must stay true once it has become true.
template <typename Pred>
bool waitFor(Pred pred, int ms = 15000) {
  for (int i = 0; i < ms / 5 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

// Time for a send that must not happen to show up if the timing were wrong.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

ZRtcEventReportV2::Options optionsFor(const std::string& dir, const std::string& host) {
  ZRtcEventReportV2::Options o;
  o.directory = dir;
  o.host = host;
  o.path = "/v1/peer/sdk";
  o.sdk_version = "3.1.0";
  o.sdk_type = "ohos";
  o.device_type = "phone";
  o.device_model = "M1";
  o.os_version = "5.0";
  o.device_id = "dev-1";
  o.new_id_callback = [] { return rtc::CreateRandomUuid(); };
  o.event_time_callback = [] { return std::string("1700000000000"); };
  return o;
}

// The record's own mark: its one parameter, field 18.
std::string markOf(const std::string& line) {
  // Skipping 17 commas puts `pos` at the start of field 18. The line must have that many: a failed
  // find gives npos, and npos + 1 wraps to 0, which restarts the search at the front.
  size_t pos = 0;
  for (int i = 0; i < 17; ++i) pos = line.find(',', pos) + 1;
  return line.substr(pos, line.find(',', pos) - pos);
}

// Two kinds of time meet here: the store runs on the fake clock, while its requests to the
// collector take real time. The tests therefore move `clock_` by hand and wait with waitFor for
// the effects. Collector, store and directory are new for each test; only the CA is shared.
class EventStoreNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    http::setHttpCaCertFile(ca_->caFile());
    collector_.reset(new ReportCollector(*ca_));
    ASSERT_TRUE(collector_->started());
    rtc::SetClockForTesting(&clock_);
    clock_.SetTimeMs(1000000);
  }
  void TearDown() override {
    // The store goes first, while its clock and its collector are still there for whatever it does
    // on destruction.
    store_.reset();
    rtc::SetClockForTesting(nullptr);
    collector_.reset();
    http::setHttpCaCertFile("");
  }
  // Uses the same directory at each call, so a second call in a test is a restart on the files
  // left behind. reset builds the new store before it deletes the old one, so the old one must be
  // shut down beforehand.
  void start() {
    store_.reset(new ZRtcEventReportV2());
    ASSERT_TRUE(store_->initialize(optionsFor(dir_.file("store"), collector_->origin())));
  }
  void reportMarks(int from, int count, size_t pad = 0) {
    for (int i = from; i < from + count; ++i) {
      std::vector<std::string> params = {"m" + std::to_string(i), std::string(pad, 'x')};
      store_->report("perfStat", 0, "app", "sess", 1, "room", 2, "user", params);
    }
  }
  size_t batchCount() { return collector_->batches().size(); }
  bool waitBatches(size_t n) { return waitFor([&] { return batchCount() >= n; }); }

  static TestCa* ca_;
  rtc::FakeClock clock_;
  TempDir dir_;
  std::unique_ptr<ReportCollector> collector_;
  std::unique_ptr<ZRtcEventReportV2> store_;
};

TestCa* EventStoreNetworkTest::ca_ = nullptr;

TEST_F(EventStoreNetworkTest, BatchesKeepTheirLimitsAndSpacing) {
  struct Case {
    const char* name;
    int records;
    size_t pad;
    std::vector<size_t> batches;  // empty: computed from the byte limit
  };
  // With 3,000 bytes of padding, 200 records come to over 600,000 bytes, so the byte limit cuts
  // the batches before the count does.
  const std::vector<Case> cases = {
      {"by count", 450, 0, {200, 200, 50}},
      {"by bytes", 200, 3000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    collector_.reset(new ReportCollector(*ca_));
    ASSERT_TRUE(collector_->started());
    store_.reset(new ZRtcEventReportV2());
    ASSERT_TRUE(store_->initialize(optionsFor(dir_.file(std::string("store-") + c.name), collector_->origin())));
    reportMarks(0, c.records, c.pad);
    // Crossing 200 records or 262,144 bytes sends without waiting for the one-second move to the file.
    ASSERT_TRUE(waitBatches(1));
    size_t expected_batches = c.batches.size();
    if (c.batches.empty()) {
      // The size of a line as sent gives the batch count. A line of 3,200 bytes, for instance,
      // fits 262,144 / 3,200 = 81 times, and 200 records then need (200 + 80) / 81 = 3 batches.
      const size_t line = collector_->batches()[0][0].size();
      const size_t per = ZRtcEventReportV2::kMaxBatchBytes / line;
      expected_batches = (static_cast<size_t>(c.records) + per - 1) / per;
    }
    for (size_t k = 1; k < expected_batches; ++k) {
      // The next batch starts no sooner than 10 s after the start of the delivered one.
      clock_.AdvanceTimeMs(9900);
      settle();
      EXPECT_EQ(batchCount(), k) << "batch " << k + 1 << " came early";
      clock_.AdvanceTimeMs(200);
      ASSERT_TRUE(waitBatches(k + 1));
    }
    // A batch reaches the collector before the store has handled the answer, so the counters are
    // read only after `sent` has caught up.
    ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == c.records; }));
    const auto batches = collector_->batches();
    ASSERT_EQ(batches.size(), expected_batches);
    std::vector<std::string> marks;
    for (size_t k = 0; k < batches.size(); ++k) {
      size_t bytes = 0;
      for (const auto& l : batches[k]) bytes += l.size();
      EXPECT_LE(batches[k].size(), ZRtcEventReportV2::kMaxBatchEvents);
      EXPECT_LE(bytes, ZRtcEventReportV2::kMaxBatchBytes);
      if (!c.batches.empty()) {
        EXPECT_EQ(batches[k].size(), c.batches[k]);
      } else if (k + 1 < batches.size()) {
        EXPECT_GT(bytes + batches[k + 1][0].size(), ZRtcEventReportV2::kMaxBatchBytes) << "batch " << k << " too small";
      }
      for (const auto& l : batches[k]) marks.push_back(markOf(l));
    }
    ASSERT_EQ(marks.size(), static_cast<size_t>(c.records));
    for (int i = 0; i < c.records; ++i) EXPECT_EQ(marks[static_cast<size_t>(i)], "m" + std::to_string(i));
    for (const auto& r : collector_->requests()) {
      EXPECT_TRUE(r["headersOk"].get<bool>());
      EXPECT_TRUE(r["gzipOk"].get<bool>());
      EXPECT_EQ(r["url"], "/v1/peer/sdk");
      EXPECT_EQ(r["headers"]["content-type"], "application/json");
    }
    ZRtcEventReportV2::Stats s = store_->getStats();
    EXPECT_EQ(s.pending_events, 0);
    EXPECT_EQ(s.pending_bytes, 0);
    EXPECT_EQ(s.failed, 0);
    EXPECT_TRUE(store_->shutdown());
  }
}

TEST_F(EventStoreNetworkTest, UnacceptedAnswersKeepTheRecordsForARetry) {
  // Three refusals and then an acceptance: a good body under status 500, a code that is a string
  // instead of a number, and a dropped connection each count as failures.
  collector_->setAnswers({{"report",
                           {{{"status", 500}, {"body", R"({"code":200})"}},
                            {{"status", 200}, {"body", R"({"code":"200"})"}},
                            {{"destroy", true}},
                            {{"status", 200}, {"body", R"({"code":200})"}}}}});
  start();
  reportMarks(0, 5);
  clock_.AdvanceTimeMs(1000);  // the queue reaches the file and the first batch goes out
  ASSERT_TRUE(waitBatches(1));
  for (size_t k = 1; k < 4; ++k) {
    // The failure must be counted before the clock moves, or the 60 s could be measured from a
    // later time than the one the test assumes.
    ASSERT_TRUE(waitFor([&] { return store_->getStats().failed == static_cast<int64_t>(k); }));
    clock_.AdvanceTimeMs(59900);
    settle();
    EXPECT_EQ(batchCount(), k) << "retry " << k << " came before 60 s";
    clock_.AdvanceTimeMs(200);
    ASSERT_TRUE(waitBatches(k + 1));
  }
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 5; }));
  const auto batches = collector_->batches();
  ASSERT_EQ(batches.size(), 4u);
  for (const auto& b : batches) EXPECT_EQ(b, batches[0]) << "every attempt carries the same records";
  ZRtcEventReportV2::Stats s = store_->getStats();
  EXPECT_EQ(s.failed, 3);
  EXPECT_EQ(s.pending_events, 0);
  EXPECT_TRUE(store_->shutdown());
}

TEST_F(EventStoreNetworkTest, PeriodicModeWaitsForTheTickOrTheThreshold) {
  start();
  store_->startTimeSendServer();
  // The switch's own flush finds nothing to send before the records come.
  settle();
  reportMarks(0, 3);
  clock_.AdvanceTimeMs(1000);
  settle();
  EXPECT_EQ(batchCount(), 0u) << "periodic mode sends at the tick";
  // 1 s plus 59 s reach the 60 s tick; after the first second alone nothing had been sent.
  clock_.AdvanceTimeMs(59000);
  ASSERT_TRUE(waitBatches(1));
  EXPECT_EQ(collector_->batches()[0].size(), 3u);
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 3; }));
  // 200 pending records go out before the next tick, still 10 s after the last delivered batch.
  reportMarks(3, 200);
  clock_.AdvanceTimeMs(5000);
  settle();
  EXPECT_EQ(batchCount(), 1u);
  // 5,000 + 5,100 ms make 10.1 s since the last batch, while the next tick is still about 50 s
  // away, so the threshold must have caused this send.
  clock_.AdvanceTimeMs(5100);
  ASSERT_TRUE(waitBatches(2));
  EXPECT_EQ(collector_->batches()[1].size(), 200u);
  // Stopping the periodic send flushes at once.
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 203; }));
  reportMarks(203, 2);
  // Moves past the 10 s spacing, so that it cannot hold back the flush below.
  clock_.AdvanceTimeMs(10100);
  store_->stopTimeSendServer();
  ASSERT_TRUE(waitBatches(3));
  EXPECT_EQ(collector_->batches()[2].size(), 2u);
  EXPECT_TRUE(store_->shutdown());
}

TEST_F(EventStoreNetworkTest, AcknowledgedHeadIsCompactedAway) {
  start();
  reportMarks(0, 3);
  clock_.AdvanceTimeMs(1000);
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 3; }));
  const std::string first = dir_.read("store/events.log");
  // The file's first line is a 15-character prefix and then the token, up to the line break.
  const std::string token1 = first.substr(15, first.find('\n') - 15);
  // The ack names the token and the offset up to which records are delivered, here the whole file.
  // Since it is read as soon as `sent` is 3, the store has to write it before it raises that
  // count.
  EXPECT_EQ(dir_.read("store/ack.meta"), token1 + " " + std::to_string(first.size()) + "\n");

  // Everything is acknowledged: the next append rewrites the file under a new token first.
  reportMarks(3, 1);
  clock_.AdvanceTimeMs(11000);
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 4; }));
  EXPECT_TRUE(store_->shutdown());
  const std::string second = dir_.read("store/events.log");
  const std::string token2 = second.substr(15, second.find('\n') - 15);
  EXPECT_NE(token2, token1);
  std::vector<std::string> lines = recordLines(second.substr(second.find('\n') + 1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(markOf(lines[0]), "m3");
  EXPECT_EQ(dir_.read("store/ack.meta"), token2 + " " + std::to_string(second.size()) + "\n");

  // A restart finds nothing to send.
  start();
  EXPECT_TRUE(store_->shutdown());
  EXPECT_EQ(store_->getStats().recovered, 0);
  // A multiset, because a set would hide a record that was delivered twice.
  std::multiset<std::string> marks;
  for (const auto& b : collector_->batches()) {
    for (const auto& l : b) marks.insert(markOf(l));
  }
  EXPECT_EQ(marks, (std::multiset<std::string>{"m0", "m1", "m2", "m3"}));
}

TEST_F(EventStoreNetworkTest, ShutdownStopsAHangingRequestAndKeepsItsRecords) {
  // A service that takes the connection and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left 0, so the system picks a free one, which getsockname reads back below.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::atomic<int> accepted{-1};
  // accept takes the connection and nothing more, so the https client waits for a TLS handshake
  // that never comes.
  std::thread acceptor([&] { accepted = accept(fd, nullptr, nullptr); });

  store_.reset(new ZRtcEventReportV2());
  ASSERT_TRUE(store_->initialize(
      optionsFor(dir_.file("store"), "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)))));
  reportMarks(0, 2);
  clock_.AdvanceTimeMs(1000);
  ASSERT_TRUE(waitFor([&] { return accepted.load() >= 0; }));
  acceptor.join();
  EXPECT_TRUE(store_->shutdown()) << "the final save succeeds even though the request never ended";
  // Closed only after the shutdown: closing earlier would end the request and there would be
  // nothing hanging to stop.
  close(accepted.load());
  close(fd);
  ZRtcEventReportV2::Stats s = store_->getStats();
  EXPECT_EQ(s.sent, 0);
  EXPECT_EQ(s.pending_events, 2);

  // The records wait in the file for the next run.
  start();
  // No clock step is needed: the recovered records go out on start.
  ASSERT_TRUE(waitFor([&] { return store_->getStats().sent == 2; }));
  EXPECT_EQ(store_->getStats().recovered, 2);
  EXPECT_TRUE(store_->shutdown());
}

// Real time here: two processes.
TEST(EventStoreCrashTest, KilledWriterResendsExactlyTheUnacknowledgedRecordsOnce) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  ReportCollector collector(ca);
  ASSERT_TRUE(collector.started());
  TempDir dir;
  const std::string store = dir.file("store");
  const std::string ready = dir.file("ready");

  pid_t pid = fork();
  if (pid == 0) {
    execl(EVENT_STORE_WRITER, EVENT_STORE_WRITER, store.c_str(), collector.origin().c_str(), ca.caFile().c_str(),
          "250", ready.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // This must come before the kill below: if fork failed, `pid` would be -1, and kill(-1) signals
  // every process the user may signal.
  ASSERT_GT(pid, 0);
  const bool got_ready = waitFor([&] { return dir.exists("ready"); }, 30000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(got_ready) << "the writer did not reach its ready point";
  // Tells a death by signal from a writer that ended by itself, for example with 127 after a
  // failed exec.
  ASSERT_TRUE(WIFSIGNALED(status));
  // One full batch of 200 was sent from the 250 records, which leaves the 50 that the second run
  // must recover.
  ASSERT_EQ(collector.batches().size(), 1u);

  std::string out = testing_util::runCommand(
      testing_util::shellQuote(EVENT_STORE_WRITER) + " " + testing_util::shellQuote(store) + " " +
          testing_util::shellQuote(collector.origin()) + " " + testing_util::shellQuote(ca.caFile()) + " 0 -",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "sent=50 recovered=50\n");

  std::map<std::string, int> seen;
  for (const auto& b : collector.batches()) {
    for (const auto& l : b) seen[markOf(l)] += 1;
  }
  ASSERT_EQ(seen.size(), 250u);
  // 200 from the first run and 50 from the second: a count of 2 would be a resend, a missing mark
  // a loss.
  for (int i = 0; i < 250; ++i) EXPECT_EQ(seen["w" + std::to_string(i)], 1) << i;
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
