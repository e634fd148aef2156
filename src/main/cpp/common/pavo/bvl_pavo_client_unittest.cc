/*
 * Runs the client and its request queue on a fake clock, one worker wake at a time, and checks
 * what leaves through the report and log callbacks. The fixture wires a client to a scripted
 * service and a log collector, both locked because the worker thread writes them while the test
 * thread reads. A client test initializes, ticks the driver to let the worker serve due requests,
 * then compares the recorded calls and log lines. Expected times count from the first tick: the
 * init exchange runs at 1 s, and the first report follows 10 s after an answer that was processed.
 * The queue tests at the end use the same driver with a handler of their own.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/common/wall_clock.h"
#include "rtc_base/fake_clock.h"
#include "src/main/cpp/common/pavo/bvl_pavo_test_util.h"

namespace BVLPAVO {
namespace {

// In microseconds; the records carry milliseconds, so 1700000000123456 appears in the batch as
// 1700000000123.
constexpr int64_t kWallMicros = 1700000000123456;
// Compared as text only: the fake service receives it as the client hands it over and decodes
// nothing.
const char kAppSecret[] = "QUJDREVGR0hJSktMTU5PUA==";

// The field order matters: FakeService fills this by position, with the headers last, unlike the
// callback, which takes them before the body.
struct Call {
  std::string baseUrl, path, body, secret;
  std::map<std::string, std::string> headers;
};

// The service as the client sees it: scripted init answers (the last one repeats) and report answers.
class FakeService {
 public:
  // Runs on the client's worker thread. Each call is recorded before an answer is picked, so
  // failed exchanges are listed too.
  HttpResponse operator()(const std::string& baseUrl, const std::string& path,
                          const std::map<std::string, std::string>& headers, const std::string& body,
                          const std::string& secret) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({baseUrl, path, body, secret, headers});
    if (path == "/ios/init") {
      // With nothing scripted the exchange succeeds with an empty object: no secret, no token and
      // no settings.
      if (initAnswers_.empty()) return {200, "{}", true};
      HttpResponse r = initAnswers_.front();
      // Drops an answer only while another follows it. With answers A and B the first call gets A,
      // and the second and later ones get B.
      if (initAnswers_.size() > 1) initAnswers_.erase(initAnswers_.begin());
      return r;
    }
    return reportAnswer_;
  }
  void setInitAnswers(std::vector<HttpResponse> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    initAnswers_ = std::move(answers);
  }
  void setReportAnswer(HttpResponse answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportAnswer_ = std::move(answer);
  }
  // Matches the whole path, so asking for "/ios" does not return the "/ios/init" exchanges. The
  // result is a copy that stays valid while the worker goes on recording.
  std::vector<Call> calls(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.path == path) out.push_back(c);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<HttpResponse> initAnswers_;
  // A status, a body and a success flag. The flag and the status are separate: a 302 can come with
  // the flag set, as one case below does.
  HttpResponse reportAnswer_{200, "", true};
};

class LogLines {
 public:
  void add(const std::string& level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Level and text are joined by one space, so a search for "ERROR AppId" checks the level
    // together with the start of the message.
    lines_.push_back(level + " " + message);
  }
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Adds one for each line that contains the text, however often it occurs within that line.
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  bool has(const std::string& text) { return count(text) > 0; }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// sdkVer keeps its default, which is why "1.0.0" is expected in the headers and in the batch. The
// Debug level lets every level through to the log collector.
Config testConfig() {
  Config c;
  c.appId = "app-1";
  c.appSecret = kAppSecret;
  c.deviceId = "dev-1";
  c.appVer = "2.0";
  c.appMinVer = "1.0";
  c.deviceModel = "M1";
  c.osType = "OpenHarmony";
  c.osVersion = "12";
  c.channel = "store";
  c.network = "wifi";
  c.carrier = "cm";
  c.resolution = "1080x2400";
  c.logLevel = LogLevel::Debug;
  return c;
}

BusinessMonitor business(const std::string& key, double value = 1) {
  BusinessMonitor m;
  m.key = key;
  m.value = value;
  return m;
}

LaunchMonitor launch(const std::string& id) {
  LaunchMonitor m;
  m.uniqueId = id;
  return m;
}

class PavoClientTest : public ::testing::Test {
 protected:
  explicit PavoClientTest(size_t maxPending = BVLPAVOClient::kDefaultMaxPending) : driver(&clock) {
    // Fixed before the client exists, so any wall time it takes is the known value.
    zrtc::common::setWallClockForTesting([] { return kWallMicros; });
    // The origin is process-wide, not part of the client, so it is set afresh for each test.
    setPavoServiceOrigin("https://origin.invalid");
    client = std::make_unique<BVLPAVOClient>(driver.pacer(), maxPending);
    client->setLogCallback([this](const std::string& level, const std::string& message, const std::string&) {
      logs.add(level, message);
    });
    client->setReportCallback([this](const std::string& b, const std::string& p,
                                     const std::map<std::string, std::string>& h, const std::string& body,
                                     const std::string& s) { return service(b, p, h, body, s); });
  }
  ~PavoClientTest() override {
    // The client goes first, while the log collector, the service and the driver that its
    // callbacks and pacer use are still alive. Only then is the fixed wall time taken away, so
    // that it does not carry over into later tests.
    client.reset();
    zrtc::common::setWallClockForTesting({});
  }

  // Declared before the driver, which is built with its address. The client is declared last, so
  // it would also be destroyed first.
  rtc::ScopedFakeClock clock;
  PacerDriver driver;
  FakeService service;
  LogLines logs;
  std::unique_ptr<BVLPAVOClient> client;
};

TEST_F(PavoClientTest, InitializeRefusesMissingIds) {
  struct Case {
    const char* appId;
    const char* deviceId;
    const char* error;
  } cases[] = {{"", "dev-1", "AppId cannot be empty"}, {"app-1", "", "DeviceId cannot be empty"}};
  for (const Case& c : cases) {
    Config config = testConfig();
    config.appId = c.appId;
    config.deviceId = c.deviceId;
    EXPECT_FALSE(client->initialize(config));
    EXPECT_TRUE(logs.has(std::string("ERROR ") + c.error));
  }
  // A refused initialize leaves the client unusable: both adds fail and each logs its own error,
  // hence the count of two.
  EXPECT_FALSE(client->addBusinessMonitor(business("k")));
  EXPECT_FALSE(client->addLaunchMonitor(launch("u")));
  EXPECT_EQ(logs.count("ERROR Client not initialized"), 2);
  EXPECT_FALSE(logs.has("SDK init request scheduled immediately"));
}

TEST_F(PavoClientTest, InitExchangeCarriesTheInitTextAndAppSecret) {
  ASSERT_TRUE(client->initialize(testConfig()));
  // initialize() only schedules the exchange; the callback is not reached until the worker's first
  // wake.
  EXPECT_TRUE(service.calls("/ios/init").empty());
  ASSERT_TRUE(driver.tick());
  std::vector<Call> init = service.calls("/ios/init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].baseUrl, "https://origin.invalid");
  EXPECT_EQ(init[0].secret, kAppSecret);
  // The whole map is compared, so an extra header would fail. There is no Pavo-Token yet, since
  // the token comes with the answer to this very exchange.
  EXPECT_EQ(init[0].headers,
            (std::map<std::string, std::string>{{"Pavo-App-Id", "app-1"}, {"Pavo-SDK-Version", "1.0.0"}}));
  // Compared as text, so the order of the keys is part of what is checked.
  EXPECT_EQ(init[0].body,
            R"({"dev":"dev-1","apv":"2.0","amv":"1.0","mod":"M1","ch":"store","res":"1080x2400","ne":"wifi","osv":"12"})");
  EXPECT_EQ(init[0].body.find(kAppSecret), std::string::npos);
}

TEST_F(PavoClientTest, InitAndReportChainsFollowTheServiceIntervals) {
  // Both intervals are in milliseconds, while the log lines checked below give them in seconds.
  service.setInitAnswers({{200, R"({"secret":"S","token":"T","config":{"initInterval":5000,"logInterval":3000}})", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  // Inits at 1 s, 6 s, 11 s, 16 s; reports 10 s after the first answer (11 s), then every 3 s.
  ASSERT_TRUE(driver.ticks(17));
  EXPECT_EQ(service.calls("/ios/init").size(), 4u);
  // The reports fall at 11 s, 14 s and 17 s, the last one on the final tick.
  EXPECT_EQ(logs.count("Performing periodic report task..."), 3);
  // Four init answers arrive in this time, but only the first starts a report chain. A second
  // chain would double the reports.
  EXPECT_EQ(logs.count("Report task scheduled to start in 10 seconds"), 1);
  EXPECT_TRUE(logs.has("Server config updated - initInterval: 5s, logInterval: 3s"));
  EXPECT_TRUE(logs.has("Next SDK init request scheduled in 5 seconds"));
}

TEST_F(PavoClientTest, SubSecondIntervalRunsAtTheNextWakeNotInTheSameWalk) {
  // The answer at 1 s makes the next init due at 1.5 s, between two wakes, so it is served at 2 s.
  // Intervals shorter than the poll period are in effect rounded up to a wake.
  service.setInitAnswers({{200, R"({"config":{"initInterval":500}})", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(driver.tick());
  EXPECT_EQ(service.calls("/ios/init").size(), 1u);
  ASSERT_TRUE(driver.tick());
  EXPECT_EQ(service.calls("/ios/init").size(), 2u);
}

TEST_F(PavoClientTest, BatchIsTheExactJsonWithEscapedStrings) {
  client->setUserId("u\"1");  // before initialize: the base record built there carries it
  service.setInitAnswers({{200, R"({"secret":"report-secret","token":"tok"})", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(driver.tick());

  LaunchMonitor l1 = launch("L1");
  l1.premain = 1;
  l1.main = 2;
  l1.ctrl = 3;
  l1.startup = 4;
  // The C++ literal ends in one backslash, which the JSON must write as two.
  l1.openurl = "app://x?a=1&b=\\";
  l1.start = 1700000000999;
  l1.ext = "e";
  ASSERT_TRUE(client->addLaunchMonitor(l1));
  ASSERT_TRUE(client->addLaunchMonitor(launch("L2")));
  BusinessMonitor b1 = business("join", 1234567.0);
  // Given as b, a but expected as a, b: std::map iterates in key order.
  b1.tags = {{"b", "2"}, {"a", "1"}};
  b1.delayMill = 40;
  b1.status = -3;
  // Quotes and the newline are escaped in the JSON, while the slash in "</script>" stays as it is.
  b1.msg = "said \"hi\"\nthen</script>";
  ASSERT_TRUE(client->addBusinessMonitor(b1));
  ASSERT_TRUE(client->addBusinessMonitor(business("leave", 0.1)));

  // One tick has passed already, so these ten reach 11 s, the time of the first report.
  ASSERT_TRUE(driver.ticks(10));
  std::vector<Call> reports = service.calls("/ios");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].baseUrl, "https://origin.invalid");
  EXPECT_EQ(reports[0].secret, "report-secret");
  // From now on the token of the init answer travels as a third header.
  EXPECT_EQ(reports[0].headers, (std::map<std::string, std::string>{
                                    {"Pavo-App-Id", "app-1"}, {"Pavo-SDK-Version", "1.0.0"}, {"Pavo-Token", "tok"}}));
  // "gid" is the device id, an underscore and the wall time in milliseconds: "dev-1" and
  // 1700000000123 give "dev-1_1700000000123". The osType of the config does not appear in the
  // record.
  const std::string base =
      R"({"v":"1.0.0","ap":"app-1","apv":"2.0","osv":"12","cpu":"unknown","mod":"M1","jab":0,"ch":"store",)"
      R"("res":"1080x2400","ne":"wifi","nes":0,"ca":"cm","uid":"u\"1","dev":"dev-1","amv":"1.0",)"
      R"("gid":"dev-1_1700000000123","st":1700000000123})";
  // Launch records come before business records, and each list keeps the order in which its
  // records were added.
  const std::string want =
      R"({"base":)" + base +
      R"(,"l":[{"t":"laun","pma":1,"man":2,"ctl":3,"stu":4,"url":"app://x?a=1&b=\\","st":1700000000999,"und":"L1","ext":"e"},)"
      R"({"t":"laun","pma":0,"man":0,"ctl":0,"stu":0,"url":"","st":0,"und":"L2","ext":""}],)"
      R"("bu":[{"t":"busi","key":"join","val":1234570,"del":40,"sta":-3,"msg":"said \"hi\"\nthen</script>","tag":{"a":"1","b":"2"}},)"
      R"({"t":"busi","key":"leave","val":0.1,"del":0,"sta":0,"msg":"","tag":{}}]})";
  EXPECT_EQ(reports[0].body, want);
  EXPECT_TRUE(logs.has("Batch report sent with 2 business + 2 launch monitors"));
}

TEST_F(PavoClientTest, ValuesKeepSixSignificantDigits) {
  // The digits are cut by rounding, so 3.14159265 becomes 3.14159 and 1234567 becomes 1234570.
  // JSON has no form for NaN or infinity, so these become null instead of making the batch
  // unreadable.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},     {100.0, "100"},   {0.00001, "1e-05"},  {0.1, "0.1"},
               {1e20, "1e+20"},  {-2.5, "-2.5"},   {3.14159265, "3.14159"}, {1234567.0, "1234570"},
               {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  service.setInitAnswers({{200, R"({"secret":"s"})", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  for (const Case& c : cases) ASSERT_TRUE(client->addBusinessMonitor(business("k", c.value)));
  ASSERT_TRUE(driver.ticks(11));
  std::vector<Call> reports = service.calls("/ios");
  ASSERT_EQ(reports.size(), 1u);
  nlohmann::json batch = nlohmann::json::parse(reports[0].body);
  ASSERT_EQ(batch["bu"].size(), std::size(cases));
  // The value is parsed and written again, which still tells integers from fractions: a double
  // 100.0 would come out as "100.0", so "100" shows that the batch held an integer. The index
  // works because the batch keeps the order of the adds.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(batch["bu"][i]["val"].dump(), cases[i].text) << i;
}

TEST_F(PavoClientTest, TypeErrorKeepsSecretAndTokenButNotSettingsAndStartsNoLoop) {
  // The interval is a JSON string where a number is expected. The secret and the token are taken
  // before that error stops the processing.
  service.setInitAnswers({{200, R"({"secret":"S","token":"T","config":{"initInterval":"30000"}})", true},
                          {200, R"([1,2])", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(client->addBusinessMonitor(business("k")));
  // Long enough to tell the two intervals apart: if "30000" had been accepted, the second init
  // would run at 1 + 30 = 31 s, on the last of these ticks.
  ASSERT_TRUE(driver.ticks(31));
  EXPECT_TRUE(logs.has("ERROR JSON processing error: "));
  EXPECT_EQ(service.calls("/ios/init").size(), 1u);  // interval still 600 s
  EXPECT_EQ(logs.count("Performing periodic report task..."), 0);
  // The next init answer (an array) counts as processed: the loop starts and uses the kept secret and token.
  ASSERT_TRUE(driver.ticks(600 - 31 + 1 + 10));
  // The ticks now add up to 611: the second init ran at 1 + 600 = 601 s and the report 10 s after
  // it.
  EXPECT_EQ(service.calls("/ios/init").size(), 2u);
  EXPECT_TRUE(logs.has("WARN No secret in init response"));
  std::vector<Call> reports = service.calls("/ios");
  // The record added before the first exchange stayed pending for the whole time, as no report
  // task had run to take it.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].secret, "S");
  EXPECT_EQ(reports[0].headers["Pavo-Token"], "T");
}

TEST_F(PavoClientTest, UnusableInitAnswersStartNoReportLoop) {
  struct Case {
    HttpResponse answer;
    const char* log;
  } cases[] = {
      {{200, "not json", true}, "ERROR JSON parse error: "},
      {{500, R"({"secret":"S"})", false}, "ERROR Failed to send init request, status: 500"},
      {{302, R"({"secret":"S"})", true}, "WARN Init request returned non-success status: 302"},
      {{200, "", true}, "WARN Empty response body, cannot process"},
      {{200, R"({"secret":7})", true}, "ERROR JSON processing error: "},
  };
  for (const Case& c : cases) {
    // Each case gets its own clock, driver, service and client, so no state or schedule is left
    // over from the case before. The client is declared last and therefore destroyed before the
    // objects its callbacks refer to.
    rtc::ScopedFakeClock own_clock;
    PacerDriver own_driver(&own_clock);
    FakeService own_service;
    LogLines own_logs;
    own_service.setInitAnswers({c.answer});
    BVLPAVOClient own(own_driver.pacer());
    own.setLogCallback([&](const std::string& level, const std::string& m, const std::string&) { own_logs.add(level, m); });
    own.setReportCallback([&](const std::string& b, const std::string& p, const std::map<std::string, std::string>& h,
                              const std::string& body, const std::string& s) { return own_service(b, p, h, body, s); });
    ASSERT_TRUE(own.initialize(testConfig()));
    // Goes one tick past 11 s, when a report task would have run had the answer started the loop.
    ASSERT_TRUE(own_driver.ticks(12));
    EXPECT_TRUE(own_logs.has(c.log)) << c.log;
    // The log line is checked, not the "/ios" calls: nothing was added here, so even a running
    // report loop would send no batch.
    EXPECT_EQ(own_logs.count("Performing periodic report task..."), 0) << c.log;
    // An unusable answer does not end the init chain. The next attempt is scheduled at the default
    // interval, once for the single exchange made so far.
    EXPECT_EQ(own_logs.count("Next SDK init request scheduled in 600 seconds"), 1) << c.log;
  }
}

TEST_F(PavoClientTest, ServiceSwitchesAndReportDomain) {
  ASSERT_TRUE(client->initialize(testConfig()));
  // Accepted because the switches are on by default until an answer turns them off.
  ASSERT_TRUE(client->addBusinessMonitor(business("before")));
  // The fraction in logBatchMax is no type error: the other settings of the same answer still take
  // effect.
  service.setInitAnswers({{200,
                           R"({"secret":"S","config":{"businessLogState":false,"launchState":false,)"
                           R"("reportDomain":"https://reports.invalid","logBatchMax":2.9}})",
                           true}});
  ASSERT_TRUE(driver.tick());
  // Accepted and dropped.
  EXPECT_TRUE(client->addBusinessMonitor(business("after")));
  EXPECT_TRUE(client->addLaunchMonitor(launch("L")));
  EXPECT_TRUE(logs.has("DEBUG Business monitor disabled, skipping: after"));
  EXPECT_TRUE(logs.has("DEBUG Launch monitor disabled, skipping: L"));
  ASSERT_TRUE(driver.ticks(10));
  std::vector<Call> reports = service.calls("/ios");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].baseUrl, "https://reports.invalid");
  nlohmann::json batch = nlohmann::json::parse(reports[0].body);
  // Switching a kind off stops new records only. The one already pending is still sent.
  ASSERT_EQ(batch["bu"].size(), 1u);
  EXPECT_EQ(batch["bu"][0]["key"], "before");
  EXPECT_TRUE(batch["l"].empty());
  // This exchange is the one that delivers the report domain, so it can only have gone to the
  // built-in origin.
  EXPECT_EQ(service.calls("/ios/init")[0].baseUrl, "https://origin.invalid");
}

// Batches carry the token and secret: neither the server nor a setting can send them over plain http.
TEST_F(PavoClientTest, PlainHttpOriginsAreRefused) {
  setPavoServiceOrigin("http://127.0.0.1:8080");
  // A refused origin leaves the previous one in place, here the one the fixture set.
  EXPECT_EQ(getPavoServiceOrigin(), "https://origin.invalid");
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(client->addBusinessMonitor(business("kept")));
  service.setInitAnswers({{200, R"({"secret":"S","config":{"reportDomain":"http://reports.invalid"}})", true}});
  ASSERT_TRUE(driver.tick());
  ASSERT_TRUE(driver.ticks(10));
  std::vector<Call> reports = service.calls("/ios");
  ASSERT_EQ(reports.size(), 1u);
  // The refused report domain does not stop the report; it goes to the built-in origin instead.
  EXPECT_EQ(reports[0].baseUrl, "https://origin.invalid");
}

TEST_F(PavoClientTest, FailedReportLosesItsRecordsOnly) {
  // With a 2 s interval the report tasks run at 11 s, 13 s and 15 s, which the tick counts below
  // follow.
  service.setInitAnswers({{200, R"({"secret":"S","config":{"logInterval":2000}})", true}});
  service.setReportAnswer({0, "", false});
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(client->addBusinessMonitor(business("first")));
  ASSERT_TRUE(driver.ticks(11));
  EXPECT_TRUE(logs.has("ERROR External callback report failed status: 0"));
  service.setReportAnswer({200, "ok", true});
  ASSERT_TRUE(client->addBusinessMonitor(business("second")));
  ASSERT_TRUE(driver.ticks(2));
  std::vector<Call> reports = service.calls("/ios");
  ASSERT_EQ(reports.size(), 2u);
  nlohmann::json batch = nlohmann::json::parse(reports[1].body);
  // The failed report had already taken "first" off the pending list and did not put it back, so
  // the next batch holds only the later record. The failure does not stop the chain either.
  ASSERT_EQ(batch["bu"].size(), 1u);
  EXPECT_EQ(batch["bu"][0]["key"], "second");
  EXPECT_TRUE(logs.has("DEBUG Response: ok"));
  // An empty period sends nothing.
  ASSERT_TRUE(driver.ticks(2));
  EXPECT_EQ(service.calls("/ios").size(), 2u);
  EXPECT_TRUE(logs.has("DEBUG No pending monitors to report"));
}

class PavoBoundedClientTest : public PavoClientTest {
 protected:
  // A limit of two lets three adds per kind reach the bound.
  PavoBoundedClientTest() : PavoClientTest(2) {}
};

TEST_F(PavoBoundedClientTest, PendingListsAreBoundedUntilAReportEmptiesThem) {
  service.setInitAnswers({{200, R"({"secret":"S"})", true}});
  ASSERT_TRUE(client->initialize(testConfig()));
  EXPECT_TRUE(client->addBusinessMonitor(business("a")));
  EXPECT_TRUE(client->addBusinessMonitor(business("b")));
  // When the list is full the new record is refused and the older ones stay.
  EXPECT_FALSE(client->addBusinessMonitor(business("c")));
  // Each kind has its own bound: launches are still accepted while the business list is full.
  EXPECT_TRUE(client->addLaunchMonitor(launch("1")));
  EXPECT_TRUE(client->addLaunchMonitor(launch("2")));
  EXPECT_FALSE(client->addLaunchMonitor(launch("3")));
  EXPECT_TRUE(logs.has("WARN Pending business monitors full (2), dropping: c"));
  ASSERT_TRUE(driver.ticks(11));
  ASSERT_EQ(service.calls("/ios").size(), 1u);
  // The report at 11 s emptied the list, so there is room again.
  EXPECT_TRUE(client->addBusinessMonitor(business("d")));
}

TEST_F(PavoClientTest, LogLevelFiltersAndSecretsNeverReachTheLog) {
  service.setInitAnswers({{200, R"({"secret":"SECRET-VALUE","token":"TOKEN-VALUE"})", true}});
  service.setReportAnswer({200, "", true});
  ASSERT_TRUE(client->initialize(testConfig()));
  ASSERT_TRUE(client->addBusinessMonitor(business("k")));
  ASSERT_TRUE(driver.ticks(11));
  ASSERT_EQ(service.calls("/ios").size(), 1u);
  // The client logs at Debug level up to here, so this goes through the lines of all levels, after
  // a complete init and report.
  for (const std::string& line : logs.all()) {
    EXPECT_EQ(line.find("SECRET-VALUE"), std::string::npos) << line;
    EXPECT_EQ(line.find("TOKEN-VALUE"), std::string::npos) << line;
    EXPECT_EQ(line.find(kAppSecret), std::string::npos) << line;
  }
  // Only the length is logged: "SECRET-VALUE" has 12 characters.
  EXPECT_TRUE(logs.has("DEBUG Dynamic secret length: 12"));

  client->setLogLevel(LogLevel::Warn);
  EXPECT_FALSE(logs.has("Log level set to: WARN"));  // itself below WARN
  // Below Debug, the lowest named level, so nothing is filtered and the INFO line about the change
  // itself passes.
  client->setLogLevel(static_cast<LogLevel>(-1));
  EXPECT_TRUE(logs.has("INFO Log level set to: "));
  client->setLogLevel(LogLevel::Error);
  // Counted after the switch to Error, so that any line written by the earlier level changes is
  // already included.
  const int before = static_cast<int>(logs.all().size());
  ASSERT_TRUE(client->addBusinessMonitor(business("")) == false);
  // Up to 71 s in all, which includes the second report task, due 60 s after the one at 11 s. Its
  // lines are below ERROR and must be filtered out.
  ASSERT_TRUE(driver.ticks(60));
  // Only the ERROR line of the refused add passed.
  ASSERT_EQ(static_cast<int>(logs.all().size()), before + 1);
  EXPECT_EQ(logs.all().back(), "ERROR Business key cannot be empty");
}

TEST(PavoRequestQueueTest, RefusesAnEmptyHandler) {
  try {
    // nullptr turns into an empty std::function, which the constructor refuses before any worker
    // exists.
    RequestQueue queue(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Request handler cannot be null");
  }
}

TEST(PavoRequestQueueTest, WalkServesDueRequestsInOrderAndSurvivesThrowsAndClears) {
  rtc::ScopedFakeClock clock;
  PacerDriver driver(&clock);
  std::mutex mutex;
  std::vector<std::string> ran;
  // The handler needs the queue, but is built before it. The pointer is set right after
  // construction and before the first enqueue, so the handler never sees it as null.
  RequestQueue* self = nullptr;
  RequestQueue queue(
      [&](const UnifiedRequest& r) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Recorded before the throw below, so a request whose handler fails is in the list as
          // well. The inner block releases the lock before the handler calls back into the queue.
          ran.push_back(r.name);
        }
        if (r.name == "throw") throw std::runtime_error("boom");
        if (r.name == "clear") self->clear();
        if (r.name == "again") self->enqueue({2, "later", steadyNow()});
      },
      driver.pacer());
  self = &queue;
  const auto t0 = steadyNow();
  // Due exactly at the first wake, one second on. It was added first and so runs first, although
  // the others were due earlier: the walk follows insertion order, not due time.
  queue.enqueue({2, "b", t0 + std::chrono::seconds(1)});
  queue.enqueue({2, "throw", t0});
  queue.enqueue({2, "future", t0 + std::chrono::seconds(5)});
  queue.enqueue({2, "again", t0});
  // start() was never called; the first enqueue brought up the worker.
  EXPECT_TRUE(queue.isRunning());
  ASSERT_TRUE(driver.tick());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // "again" is there although "throw" ran before it: an exception from the handler ends neither
    // the walk nor the worker.
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "throw", "again"}));
  }
  EXPECT_EQ(queue.size(), 2u);  // "future", and "later" waits for the next wake
  // Queued behind "future" and "later". On the next wake "later" runs, then "clear" empties the
  // queue from inside the walk, which also removes "future" before its time.
  queue.enqueue({2, "clear", steadyNow()});
  ASSERT_TRUE(driver.tick());
  EXPECT_EQ(queue.size(), 0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran.back(), "clear");
    EXPECT_EQ(ran[ran.size() - 2], "later");
  }
  queue.stop();
  EXPECT_FALSE(queue.isRunning());
}

// A handler that enqueues while the queue is being stopped (as the client's chains do at shutdown) must not
// bring up a new worker.
TEST(PavoRequestQueueTest, EnqueueDuringStopStartsNoWorker) {
  rtc::ScopedFakeClock clock;
  PacerDriver driver(&clock);
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  RequestQueue* self = nullptr;
  RequestQueue queue(
      [&](const UnifiedRequest&) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          entered = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // stop() is under way meanwhile
        self->enqueue({1, "init", steadyNow()});
      },
      driver.pacer());
  self = &queue;
  queue.enqueue({1, "init", steadyNow()});
  // Ticked from a second thread, so that this one is free to call stop() while the handler is
  // still running.
  std::thread ticker([&] { driver.tick(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits in real time, not on the fake clock, until the handler has been entered; without this,
    // stop() could come before the request is served.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  queue.stop();
  ticker.join();
  EXPECT_FALSE(queue.isRunning());
  // The served request is gone and the one its handler added remains, unserved: enqueueing during
  // a stop stores the request but starts nothing.
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace BVLPAVO
