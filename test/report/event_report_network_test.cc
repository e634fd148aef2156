// The event reporter against the loopback HTTPS collector: what a send carries, which answers count as
// delivered, crash records in one request and the local log upload.
#include <sys/stat.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"
#include "client/http/http_settings.h"
#include "client/report/event_report.h"
#include "client/report/event_report_test_util.h"
#include "rtc_base/fake_clock.h"
#include "test/report/collector_peer.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using nlohmann::json;
using testing_util::CollectorPeer;
using testing_util::ReporterEnv;
using testing_util::TestCa;

// One CA and one collector process serve the whole suite, while `env_` is new for each test.
// Because the collector outlives a test, SetUp must reset its answers and its request log, or
// counts such as `requests.size() == 1` would include earlier tests.
class EventReportNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    if (ca_->ok()) collector_ = new CollectorPeer(*ca_);
  }
  static void TearDownTestSuite() {
    delete collector_;
    delete ca_;
    collector_ = nullptr;
    ca_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    ASSERT_TRUE(collector_ && collector_->started());
    http::setHttpCaCertFile(ca_->caFile());
    collector_->setAnswers(json::object());
    collector_->clearRequests();
  }
  void TearDown() override { http::setHttpCaCertFile(""); }

  // The settings go in before the reporter starts. `more` may add entries, but its host entry is
  // replaced by the collector's address.
  EventReport* startV1(std::map<std::string, std::string> more = {}) {
    more["event_report_http_host"] = collector_->origin() + "/v1/peer/sdk";
    env_.settings(more);
    return env_.startReporter();
  }
  static void perfStat(EventReport* r, const std::string& value) {
    std::vector<std::string> params = {value};
    r->report("perfStat", 0, "app", "call", 1, "ur", 2, "user", params);
  }
  // Adds no separator, because a request body is expected to be the queued lines back to back.
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
  }

  static TestCa* ca_;
  static CollectorPeer* collector_;
  ReporterEnv env_;
};

TestCa* EventReportNetworkTest::ca_ = nullptr;
CollectorPeer* EventReportNetworkTest::collector_ = nullptr;

TEST_F(EventReportNetworkTest, OneGzipPostCarriesEveryQueuedLine) {
  EventReport* r = startV1();
  perfStat(r, "a");
  perfStat(r, "b,c");
  perfStat(r, "d");
  // Taken before the send, since an accepted send empties the queue.
  const std::string body = joined(r->queuedLinesForTesting());
  r->sendToServer();
  r->flushForTesting();
  auto requests = collector_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& q = requests[0];
  EXPECT_EQ(q["method"], "POST");
  EXPECT_EQ(q["url"], "/v1/peer/sdk");
  EXPECT_TRUE(q["headersOk"].get<bool>()) << q["headers"].dump();
  EXPECT_TRUE(q["gzipOk"].get<bool>());
  EXPECT_EQ(q["headers"]["content-type"], "application/json");
  EXPECT_EQ(q["body"], body);
  EXPECT_TRUE(r->queuedLinesForTesting().empty());
  // Nothing queued: no request.
  r->sendToServer();
  r->flushForTesting();
  EXPECT_EQ(collector_->requests().size(), 1u);
}

TEST_F(EventReportNetworkTest, OnlyAnAcceptedAnswerDeliversTheLines) {
  // Both the HTTP status and the `code` in the body have to say success: the first case has a good
  // body under status 500, the fourth a refusal under status 200. The others cover an empty body,
  // plain text, a 404 page and a dropped connection.
  const json refusals[] = {
      {{"status", 500}, {"body", "{\"code\":200}"}}, {{"status", 200}, {"body", ""}},
      {{"status", 200}, {"body", "busy"}},           {{"status", 200}, {"body", "{\"code\":500}"}},
      {{"status", 404}, {"body", "<html></html>"}},  {{"destroy", true}},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.dump());
    collector_->clearRequests();
    // The first send gets the refusal and the second the accepted answer, so each pass makes
    // exactly two requests.
    collector_->setAnswers({{"report", {refusal, {{"status", 200}, {"body", "{\"code\":200,\"msg\":\"ok\"}"}}}}});
    EventReport* r = startV1();
    perfStat(r, "first");
    const std::string first = joined(r->queuedLinesForTesting());
    // The queue is read right after this call with no flush between, so the outcome of the send
    // must be settled when it returns.
    r->sendToServer();
    ASSERT_EQ(r->queuedLinesForTesting().size(), 1u);  // kept for the next attempt
    perfStat(r, "second");
    // Holds the kept line as well as the new one, so the second body must carry both.
    const std::string both = joined(r->queuedLinesForTesting());
    r->sendToServer();
    EXPECT_TRUE(r->queuedLinesForTesting().empty());
    auto requests = collector_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["body"], first);
    EXPECT_EQ(requests[1]["body"], both);
  }
}

TEST_F(EventReportNetworkTest, SendTimingReachesTheCollector) {
  // Declared before the reporter starts so that its timers run on this clock from the beginning.
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(5000000);
  // Every answer refuses, so each send carries the same line again.
  collector_->setAnswers({{"report", {{{"status", 503}, {"body", "{\"code\":503}"}}}}});
  EventReport* r = startV1({{"interval_eventReportSend", "30"}});
  perfStat(r, "x");
  r->startTimeSendServer();
  r->flushForTesting();
  clock.AdvanceTimeMs(20000);
  clock.AdvanceTimeMs(30000);
  r->stopTimeSendServer();
  r->flushForTesting();
  clock.AdvanceTimeMs(10000);
  // Two full 30 s intervals pass here, so a periodic timer that survived the stop would raise the
  // count above five.
  clock.AdvanceTimeMs(60000);
  r->flushForTesting();
  EXPECT_EQ(collector_->requests().size(), 5u);  // join, +20 s, +30 s, leave, leave + 10 s
}

TEST_F(EventReportNetworkTest, CrashRecordsGoInOneRequest) {
  EventReport* r = startV1();
  ASSERT_EQ(mkdir(env_.dir().file("rtcsdk_crash").c_str(), 0700), 0);
  UserInfo info;
  info.appId = "app";
  r->saveSDKCrashInfoToFile(info, "2026-12-01", "crash one");
  r->saveSDKCrashInfoToFile(info, "2026-12-02", "crash, two\nline");
  // The expected body is read back from the files, so the test does not depend on how the comma
  // and the line break are stored.
  const std::string one = env_.dir().read("rtcsdk_crash/crashinfo-2026-12-01.txt");
  const std::string two = env_.dir().read("rtcsdk_crash/crashinfo-2026-12-02.txt");
  std::promise<int> done;
  // The middle date has no file: it is skipped, adds nothing to the body and does not turn the
  // result into a failure. The records follow the order of this list.
  r->reportCrash({"2026-12-01", "2026-12-03", "2026-12-02"}, [&done](int v) { done.set_value(v); });
  EXPECT_EQ(done.get_future().get(), 0);
  auto requests = collector_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["headersOk"].get<bool>());
  EXPECT_EQ(requests[0]["body"], one + "\n" + two + "\n");

  collector_->setAnswers({{"report", {{{"status", 500}, {"body", "{\"code\":500}"}}}}});
  std::promise<int> failed;
  r->reportCrash({"2026-12-01"}, [&failed](int v) { failed.set_value(v); });
  EXPECT_EQ(failed.get_future().get(), -1);
  EXPECT_EQ(env_.dir().read("rtcsdk_crash/crashinfo-2026-12-01.txt"), one);  // files stay
}

TEST_F(EventReportNetworkTest, LocalLogUploadSendsWhatIsNewAndKeepsThePositionOnFailure) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(7000000);
  // A fixed wall clock keeps the date from rolling over during the test; the date names the log
  // file and appears in the `filedate` header and the position file.
  common::setWallClockForTesting([] { return 1797328800LL * 1000000; });
  EventReport* r = startV1({{"dev_log_upload_url", collector_->origin() + "/logs"},
                            {"interval_eventReportSend", "30"}});
  const std::string date = r->getCurDate();
  r->setLogUploadEnabledForTesting(true);
  env_.dir().write(date, "hello ");
  // Picks the uploads out of the shared request log, where event reports land too, and reads it
  // afresh at each call.
  auto uploads = [] {
    std::vector<json> out;
    for (auto& q : collector_->requests())
      if (q["kind"] == "upload") out.push_back(q);
    return out;
  };

  r->updateNetworkInfo(10, 0.0f);
  r->flushForTesting();
  auto u = uploads();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0]["url"], "/logs/logan/upload.json");
  EXPECT_EQ(u[0]["body"], "hello ");
  EXPECT_EQ(u[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(u[0]["headers"]["platform"], "2");
  EXPECT_EQ(u[0]["headers"]["deviceid"], "dev-1");
  EXPECT_EQ(u[0]["headers"]["filedate"], date);
  EXPECT_EQ(u[0]["headers"]["unionid"], "ZRTC-LOG-REAL");
  EXPECT_EQ(u[0]["headers"]["appid"], "appid-android");
  // The position counts the bytes delivered: "hello " is 6 long, so the next upload starts at byte
  // 6.
  EXPECT_EQ(env_.dir().read("rtcsdk_logsend.log"), "{\"date\":\"" + date + "\",\"pos\":6}");

  env_.dir().write(date, "hello world");
  r->updateNetworkInfo(10, 0.0f);  // within the interval: held back
  r->flushForTesting();
  EXPECT_EQ(uploads().size(), 1u);

  collector_->setAnswers({{"upload", {{{"status", 500}, {"body", "{\"code\":500}"}}}}});
  clock.AdvanceTimeMs(30000);
  r->updateNetworkInfo(10, 0.0f);
  r->flushForTesting();
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1]["body"], "world");
  EXPECT_EQ(env_.dir().read("rtcsdk_logsend.log"), "{\"date\":\"" + date + "\",\"pos\":6}");

  collector_->setAnswers(json::object());
  clock.AdvanceTimeMs(30000);
  // The interval is over by now, so only the reading of 600 holds the upload back. It does not use
  // up the turn either: the good reading below uploads without the clock moving.
  r->updateNetworkInfo(600, 0.0f);  // a bad network sends nothing
  r->flushForTesting();
  EXPECT_EQ(uploads().size(), 2u);
  r->updateNetworkInfo(10, 0.0f);
  r->flushForTesting();
  ASSERT_EQ(uploads().size(), 3u);
  EXPECT_EQ(uploads()[2]["body"], "world");
  EXPECT_EQ(env_.dir().read("rtcsdk_logsend.log"), "{\"date\":\"" + date + "\",\"pos\":11}");
  common::setWallClockForTesting(nullptr);
}

TEST_F(EventReportNetworkTest, SampleRecordOfTestApi) {
  EventReport* r = startV1();
  r->testApi();
  auto requests = collector_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["headersOk"].get<bool>());
  // Only the first five characters are compared; the rest of the record is left open.
  EXPECT_EQ(requests[0]["body"].get<std::string>().compare(0, 5, "base,"), 0);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
