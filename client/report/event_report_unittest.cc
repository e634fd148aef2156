/*
 * Drives an EventReport through its public calls and its ForTesting accessors, on the settings and
 * base information that ReporterEnv supplies. A test that records lines calls settings() before
 * startReporter(), because the road, the hosts and the interval are chosen while the reporter
 * starts. Lines are read back with queuedLinesForTesting() and cut by fieldsOf(), and expectHead()
 * checks the part they have in common. The timing tests move a fake clock and count send tasks in
 * the captured log, so they need no server. The last two tests take the second-generation road,
 * where records go to a store instead of the line queue.
 */
#include "client/report/event_report.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/http/http_settings.h"
#include "client/report/event_report_test_util.h"
#include "client/report/zrtc_event_report_v2.h"
#include "rtc_base/fake_clock.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using testing_util::LogCapture;
using testing_util::ReporterEnv;

// Accepts a lower-case UUID of version 4: the third group starts with 4 and the fourth with 8, 9,
// a or b.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Splits at each comma and keeps empty fields, so n commas give n + 1 entries: "a,,b,\n" becomes
// "a", "", "b" and "\n". Tests can therefore address a field by its fixed position even when its
// neighbours are empty.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);  // what follows the last comma: "\n" for a whole line
  return out;
}

// The seventeen leading fields every line shares, given the six caller fields.
void expectHead(const std::vector<std::string>& f, const std::string& category, const std::string& level,
                const std::vector<std::string>& user) {
  // Seventeen fields plus the line end make 18, and the ranges below reach up to index 16. An
  // ASSERT in a helper leaves the helper alone and not the test, so a caller that indexes further
  // must know the size itself.
  ASSERT_GE(f.size(), 18u);
  EXPECT_EQ(f[0], category);
  EXPECT_TRUE(std::regex_match(f[1], kUuid)) << f[1];
  int64_t t = std::stoll(f[2]);
  // The time field is in milliseconds. A minute of slack keeps a slow run from failing while still
  // catching a value in seconds.
  EXPECT_LE(std::llabs(t - signal::getCurrentTimeMS()), 60000) << f[2];
  EXPECT_EQ(f[3], level);
  EXPECT_EQ(f[4], "");
  // Fields 5 to 10 hold the base information in this fixed order; the values are the ones
  // ReporterEnv returns from its callback.
  EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.begin() + 11),
            (std::vector<std::string>{"3.2.1", "native", "phone", "M1", "os-5", "dev-1"}));
  EXPECT_EQ(std::vector<std::string>(f.begin() + 11, f.begin() + 17), user);
}

// A new fixture object is made for each test, so settings, store directory and reporter start
// fresh. The environment's destructor drops the reporter before it clears the process-wide
// callback and token.
class EventReportTest : public ::testing::Test {
 protected:
  ReporterEnv env_;
};

TEST_F(EventReportTest, FirstGenerationLines) {
  struct Case {
    std::string category;
    std::vector<std::string> params;
    std::string level;
    std::vector<std::string> tail;  // the fields after the seventeenth, then the line end
  };
  // The level of "rtcError" follows its first parameter: a code in the error table gives "Error",
  // another code "Warn", and no parameter "Info". "rtcEvent" is "Warn" even with the same code. In
  // the last row "\r\n" turns into two spaces, since each character is replaced by one.
  const Case cases[] = {
      {"rtcError", {"10001001"}, "Error", {"10001001", "cv-9", "\n"}},
      {"rtcError", {"31001008", "x"}, "Error", {"31001008", "x", "cv-9", "\n"}},
      {"rtcError", {"10001004"}, "Warn", {"10001004", "cv-9", "\n"}},
      {"rtcError", {}, "Info", {"cv-9", "\n"}},
      {"rtcEvent", {"10001001"}, "Warn", {"10001001", "\n"}},
      {"rtcEvent", {}, "Warn", {"\n"}},
      {"perfStat", {}, "Info", {"\n"}},
      {"rtcSignal", {"a", "", "b"}, "Info", {"a", "", "b", "\n"}},
      // A comma or line break inside a field neither shifts fields nor starts a record.
      {"rtcEvent", {"a,b", "c\nd", "e\r\nf"}, "Warn", {"a;b", "c d", "e  f", "\n"}},
  };
  env_.settings({});
  EventReport* r = env_.startReporter();
  ASSERT_FALSE(r->v2EnabledForTesting());
  ASSERT_TRUE(r->isEnable());
  r->setSDKConfigVer("cv-9");
  for (const auto& c : cases) {
    // report() takes the list by reference and may lengthen it, so each case works on a copy and
    // compares it with the original below.
    std::vector<std::string> params = c.params;
    r->report(c.category, 777, "app", "sess", -12, "uroom", 34, "user", params);
    auto lines = r->queuedLinesForTesting();
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    SCOPED_TRACE(line);
    auto f = fieldsOf(line);
    // The code is not written: no field outside the random id and the time holds it.
    for (size_t i = 3; i < f.size(); ++i) EXPECT_EQ(f[i].find("777"), std::string::npos) << i;
    expectHead(f, c.category, c.level, {"app", "sess", "-12", "uroom", "34", "user"});
    EXPECT_EQ(std::vector<std::string>(f.begin() + 17, f.end()), c.tail);
    // Only "rtcError" lengthens the caller's list, by the configuration version.
    std::vector<std::string> expected = c.params;
    if (c.category == "rtcError") expected.push_back("cv-9");
    EXPECT_EQ(params, expected);
  }
  // Nine cases must leave nine lines: a line break in a parameter has not made an extra record,
  // and no case has been dropped.
  EXPECT_EQ(r->queuedLinesForTesting().size(), sizeof(cases) / sizeof(cases[0]));
}

// Covers the overload that takes a UserInfo. Its fields have to land in the same six places as the
// separate arguments, with separators replaced one for one: "u,\n" arrives as "u; ".
TEST_F(EventReportTest, FieldBreaksInUserAndBaseFieldsAreReplaced) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  UserInfo info;
  info.appId = "a,pp";
  info.callId = "s\ness";
  info.roomId = 7;
  info.userRoomId = "r\r1";
  info.peerId = 8;
  info.userId = "u,\n";
  std::vector<std::string> params;
  r->report("rtcSignal", 0, info, params);
  auto lines = r->queuedLinesForTesting();
  ASSERT_EQ(lines.size(), 1u);
  auto f = fieldsOf(lines[0]);
  ASSERT_EQ(f.size(), 18u) << lines[0];
  expectHead(f, "rtcSignal", "Info", {"a;pp", "s ess", "7", "r 1", "8", "u; "});
  EXPECT_EQ(f[17], "\n");
}

// Codes are matched as whole strings. "1000100" is a known code without its last digit and
// "310010081" is one with a digit added, and both must fall to "Warn". The size check makes a code
// that is added to the table fail here until it is listed too.
TEST_F(EventReportTest, ErrorLevelTable) {
  EventReport r;
  for (const char* code : {"10001001", "10001002", "10001003", "10004001", "10004003", "10004004", "10006006",
                           "10006009", "31001001", "31001002", "31001003", "31001004", "31001008"})
    EXPECT_EQ(r.getErrorLevelByCode(code), "Error") << code;
  EXPECT_EQ(g_rtc_error_level_map.size(), 13u);
  for (const char* code : {"", "10001004", "1000100", "310010081", "abc"})
    EXPECT_EQ(r.getErrorLevelByCode(code), "Warn") << code;
}

TEST_F(EventReportTest, TokenAndSecretsNeverReachALine) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  // Set after the reporter has started, so the mask must use the token that is current when the
  // line is built. The value is process-wide; ReporterEnv clears it again.
  signal::setToken("tok-5ecret-77");
  const std::string key = signal::getColorSecretKey();
  ASSERT_FALSE(key.empty());
  std::vector<std::string> params = {"Bearer tok-5ecret-77", "k=" + key};
  r->report("rtcEvent", 0, "tok-5ecret-77", "", 0, "", 0, "", params);
  auto lines = r->queuedLinesForTesting();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("tok-5ecret-77"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(key), std::string::npos) << lines[0];
  auto f = fieldsOf(lines[0]);
  // Index 11 is the first caller field and 17 the first parameter. Masking replaces just the
  // secret, so the text around it stays readable.
  EXPECT_EQ(f[11], "***");
  EXPECT_EQ(f[17], "Bearer ***");
  EXPECT_EQ(f[18], "k=***");
}

// The shared instance is not started here, so it must report itself as disabled. This holds as
// long as no other test in the same process starts it.
TEST_F(EventReportTest, OneInstancePerProcess) {
  EventReport* first = EventReport::getInstance();
  EXPECT_EQ(EventReport::getInstance(), first);
  EXPECT_FALSE(first->isEnable());
}

// Reports numbered 0 to 1001 are 1002 lines for a queue of 1001. The oldest must give way, which
// leaves "1" in front and "1001" at the back.
TEST_F(EventReportTest, QueueKeepsTheNewest1001Lines) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  for (int i = 0; i < 1002; ++i) {
    std::vector<std::string> params = {std::to_string(i)};
    r->report("perfStat", 0, "", "", 0, "", 0, "", params);
  }
  auto lines = r->queuedLinesForTesting();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(fieldsOf(lines.front())[17], "1");
  EXPECT_EQ(fieldsOf(lines.back())[17], "1001");
}

TEST_F(EventReportTest, NothingIsRecordedBeforeStart) {
  EventReport r;
  std::vector<std::string> params = {"10001001"};
  r.report("rtcError", 0, "", "", 0, "", 0, "", params);
  // On a started reporter "rtcError" would append the configuration version. A list that still has
  // one entry shows that report() returned before touching it.
  EXPECT_EQ(params.size(), 1u);
  EXPECT_TRUE(r.queuedLinesForTesting().empty());
  EXPECT_FALSE(r.isEnable());
  r.startTimeSendServer();
  r.stopTimeSendServer();
  r.updateNetworkInfo(1, 0.0f);
  EXPECT_EQ(r.sendAllData("x"), -1);
}

TEST_F(EventReportTest, CallbackTakesLinesInsteadOfTheQueue) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  std::vector<std::string> before = {"before"};
  r->report("perfStat", 0, "", "", 0, "", 0, "", before);
  std::vector<std::string> got;  // written on the report thread, read after a flush
  r->setEventCallback([&got](const std::string& line) { got.push_back(line); });
  std::vector<std::string> after = {"after"};
  // The callback change is queued behind the first report on the reporter's thread, so the order
  // of the calls decides where a line goes: "before" stays in the queue and "after" reaches the
  // callback.
  r->report("perfStat", 0, "", "", 0, "", 0, "", after);
  auto queued = r->queuedLinesForTesting();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(fieldsOf(queued[0])[17], "before");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fieldsOf(got[0])[17], "after");
  EXPECT_EQ(got[0].back(), '\n');
}

TEST_F(EventReportTest, CallbackBeforeStartIsInstalledAtOnce) {
  env_.settings({});
  EventReport r(env_.config());
  int calls = 0;
  r.setEventCallback([&calls](const std::string&) { ++calls; });
  // No thread yet: nothing to post to, so the callback is already in place.
  EXPECT_EQ(calls, 0);
}

TEST_F(EventReportTest, ErrorActionCallbackSeesTheCategoriesThatAskForIt) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  std::vector<std::string> seen;
  r->setEventErrorActionCallback([&seen](const std::string& category) { seen.push_back(category); });
  for (const char* c : {"rtcEvent", "rtcError", "perfStat", "operateEvent", "profileEvent", "rtcSignal"}) {
    std::vector<std::string> params;
    r->report(c, 0, "", "", 0, "", 0, "", params);
  }
  // The list is read without a flush, so the test counts on the callback running inside report()
  // on the calling thread.
  EXPECT_EQ(seen, (std::vector<std::string>{"rtcEvent", "rtcError", "perfStat"}));
  // The callback refers to the local list, while the reporter lives on until the fixture is
  // destroyed. Clearing it here keeps it from outliving what it refers to.
  r->setEventErrorActionCallback(nullptr);
}

// Counts the send tasks asked for (each logs "sendToServer").
int sends(LogCapture& log) {
  // Compares whole log lines, so a longer message that merely contains the word is not counted.
  int n = 0;
  for (const auto& l : log.lines())
    if (l == "sendToServer") ++n;
  return n;
}

TEST_F(EventReportTest, SendTimingOnAFakeClock) {
  rtc::ScopedFakeClock clock;
  ReporterEnv::StopAtScopeEnd stop_reporter(&env_);
  clock.SetTimeMs(1000000);
  env_.settings({{"interval_eventReportSend", "30"}});
  EventReport* r = env_.startReporter();
  LogCapture log;
  r->startTimeSendServer();
  // The send is posted to the reporter's thread. Without the flush the count below could be taken
  // before that task has run.
  r->flushForTesting();
  EXPECT_EQ(sends(log), 1);  // at the join
  // Stopping one millisecond short and then adding it pins each boundary exactly. Measured from
  // the join, sends fall at 0, 20, 50 and 80 s; the leave comes at 85 s and its second send at 95
  // s, six in all.
  clock.AdvanceTimeMs(19999);
  EXPECT_EQ(sends(log), 1);
  clock.AdvanceTimeMs(1);
  EXPECT_EQ(sends(log), 2);  // 20 s later
  clock.AdvanceTimeMs(29999);
  EXPECT_EQ(sends(log), 2);
  clock.AdvanceTimeMs(1);
  EXPECT_EQ(sends(log), 3);  // then every interval
  clock.AdvanceTimeMs(30000);
  EXPECT_EQ(sends(log), 4);
  clock.AdvanceTimeMs(5000);
  r->stopTimeSendServer();
  r->flushForTesting();
  EXPECT_EQ(sends(log), 5);  // at the leave
  clock.AdvanceTimeMs(9999);
  EXPECT_EQ(sends(log), 5);
  clock.AdvanceTimeMs(1);
  EXPECT_EQ(sends(log), 6);  // and 10 s later
  // Ten minutes would hold twenty ticks of 30 s, so a timer left running would show up clearly.
  clock.AdvanceTimeMs(600000);
  EXPECT_EQ(sends(log), 6);  // no tick survives the leave
}

TEST_F(EventReportTest, LeaveWithinTwentySecondsRunsNoTick) {
  rtc::ScopedFakeClock clock;
  ReporterEnv::StopAtScopeEnd stop_reporter(&env_);
  clock.SetTimeMs(1000000);
  env_.settings({});
  EventReport* r = env_.startReporter();
  LogCapture log;
  r->startTimeSendServer();
  r->flushForTesting();
  // The leave comes at 15 s, before the send due at 20 s, which must then be cancelled. What
  // remains is the join, the leave, and the one 10 s after it at 25 s. A surviving timer would
  // make the count four.
  clock.AdvanceTimeMs(15000);
  r->stopTimeSendServer();
  r->flushForTesting();
  EXPECT_EQ(sends(log), 2);
  clock.AdvanceTimeMs(10000);
  EXPECT_EQ(sends(log), 3);
  clock.AdvanceTimeMs(120000);
  EXPECT_EQ(sends(log), 3);
}

TEST_F(EventReportTest, IntervalIsBounded) {
  struct Case {
    std::string setting;
    int64_t interval;
  };
  // Zero, negative and non-numeric values fall back to 60 s, while values above a day are cut to
  // 86400. The eleven-digit value does not fit in 32 bits, so a narrowing parse would be noticed.
  const Case cases[] = {{"", 60}, {"45", 45}, {"1", 1}, {"0", 60}, {"-5", 60}, {"abc", 60},
                        {"86400", 86400}, {"86401", 86400}, {"99999999999", 86400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    env_.settings({{"interval_eventReportSend", c.setting}});
    EXPECT_EQ(env_.startReporter()->intervalForTesting(), c.interval);
  }
}

TEST_F(EventReportTest, ZeroIntervalCannotSpin) {
  rtc::ScopedFakeClock clock;
  ReporterEnv::StopAtScopeEnd stop_reporter(&env_);
  clock.SetTimeMs(1000000);
  env_.settings({{"interval_eventReportSend", "0"}});
  EventReport* r = env_.startReporter();
  LogCapture log;
  r->startTimeSendServer();
  r->flushForTesting();
  clock.AdvanceTimeMs(20000);
  // With the interval back at 60 s the sends fall at 0, 20, 80, 140 and 200 s. A zero taken
  // literally would rearm the timer without any delay.
  for (int i = 0; i < 3; ++i) clock.AdvanceTimeMs(60000);
  EXPECT_EQ(sends(log), 5);  // join, +20 s, then three ticks a minute apart
  r->stopTimeSendServer();
}

TEST_F(EventReportTest, ReportHostComesFromSettingsAndMustBeHttps) {
  struct Case {
    std::string url;
    std::string host;
    std::string path;
    bool rejected;
  };
  const Case cases[] = {
      {"", "https://report.brisvel-rtc.invalid:443", "/v1/peer/sdk", false},
      {"https://127.0.0.1:8443/v1/peer/sdk", "https://127.0.0.1:8443", "/v1/peer/sdk", false},
      {"collector.invalid/v2/x", "https://collector.invalid:443", "/v2/x", false},
      {"http://127.0.0.1:8080/v1/peer/sdk", "", "", true},
      {"ftp://127.0.0.1/v1", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    env_.settings({{"event_report_http_host", c.url}});
    EventReport* r = env_.startReporter();
    if (c.url.empty()) {
      std::string base, path;
      ASSERT_TRUE(splitHttpsUrl(signal::getReportHttpHost(), &base, &path));
      EXPECT_EQ(r->reportHostForTesting(), base);
    } else {
      EXPECT_EQ(r->reportHostForTesting(), c.host);
    }
    EXPECT_EQ(r->reportPathForTesting(), c.path);
    EXPECT_EQ(log.contains("EventReport report host rejected, https required:" + c.url), c.rejected);
    if (c.rejected) {
      // A refused host must not cost records: direct sending fails with -1, and sendToServer()
      // leaves the queued line where it is.
      std::vector<std::string> params = {"kept"};
      r->report("perfStat", 0, "", "", 0, "", 0, "", params);
      EXPECT_EQ(r->sendAllData("line\n"), -1);
      r->sendToServer();
      EXPECT_EQ(r->queuedLinesForTesting().size(), 1u);
    }
  }
}

// Unlike the report host, which goes empty when refused, the log upload host falls back to the
// built-in address when the setting is not https.
TEST_F(EventReportTest, LogUploadHostMustBeHttps) {
  const struct {
    std::string url;
    std::string host;
    std::string path;
  } cases[] = {
      {"", "https://log-upload.brisvel.invalid:443", ""},
      {"https://127.0.0.1:9443/logs", "https://127.0.0.1:9443", "/logs"},
      {"http://127.0.0.1:9080/logs", "https://log-upload.brisvel.invalid:443", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    env_.settings({{"dev_log_upload_url", c.url}});
    EventReport* r = env_.startReporter();
    EXPECT_EQ(r->logHostForTesting(), c.host);
    EXPECT_EQ(r->logPathForTesting(), c.path);
  }
}

TEST_F(EventReportTest, NetworkVerdict) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  // Good means a round trip below 500 and a loss below 10, with both limits already counting as
  // bad. Comparisons with NaN are false, so the NaN row fails a test written as loss < 10 but
  // would pass one written as !(loss >= 10).
  const struct {
    int rtt;
    float loss;
    bool good;
  } cases[] = {{499, 9.9f, true}, {500, 0.0f, false}, {0, 10.0f, false}, {0, 0.0f, true},
               {10, std::nanf(""), false}, {-1, -1.0f, true}};
  for (const auto& c : cases) {
    r->updateNetworkInfo(c.rtt, c.loss);
    EXPECT_EQ(r->networkGoodForTesting(), c.good) << c.rtt << " " << c.loss;
  }
}

TEST_F(EventReportTest, HelpersSanitizeAndJudgeReplies) {
  EXPECT_EQ(sanitizeReportField("a,b\nc\rd"), "a;b c d");
  EXPECT_EQ(sanitizeReportField(""), "");
  // Delivery needs a 2xx status and also a JSON object whose "code" is the number 200. The rows
  // break one of these at a time: wrong status, no JSON, a string "200", another number, an array.
  const struct {
    int status;
    std::string body;
    bool delivered;
  } cases[] = {{200, "{\"code\":200}", true},  {204, "{\"code\":200,\"msg\":\"ok\"}", true},
               {500, "{\"code\":200}", false}, {200, "", false},
               {200, "ok", false},             {200, "{\"code\":\"200\"}", false},
               {200, "{\"code\":500}", false}, {200, "[200]", false},
               {302, "{\"code\":200}", false}, {-1, "", false}};
  for (const auto& c : cases) EXPECT_EQ(isReportDelivered(c.status, c.body), c.delivered) << c.status << c.body;
}

TEST_F(EventReportTest, SecondGenerationHandsRecordsToTheStore) {
  signal::setToken("tok-v2-5ecret");
  env_.settings({{"event_report_v2_enable", "true"}, {"event_report_http_host", "https://127.0.0.1:1/v1/peer/sdk"}});
  EventReport* r = env_.startReporter();
  ASSERT_TRUE(r->v2EnabledForTesting());
  ASSERT_NE(r->storeForTesting(), nullptr);
  EXPECT_TRUE(r->isEnable());
  r->setSDKConfigVer("cv-2");
  std::vector<std::string> params = {"10001001", "key tok-v2-5ecret"};
  r->report("rtcError", 5, "app", "sess", 1, "ur", 2, "user", params);
  // The configuration version is added to the caller's list on this road too. The token is still
  // in that list: masking works on the copy that goes into the record.
  EXPECT_EQ(params, (std::vector<std::string>{"10001001", "key tok-v2-5ecret", "cv-2"}));
  EXPECT_EQ(r->storeForTesting()->getStats().accepted, 1);
  EXPECT_TRUE(r->queuedLinesForTesting().empty());
  r->startTimeSendServer();
  r->stopTimeSendServer();

  // Shutting down joins the store's threads and closes the file, which is why events.log can be
  // read right below without waiting.
  r->shutdownV2();
  EXPECT_FALSE(r->isEnable());
  std::vector<std::string> late = {"late"};
  r->report("perfStat", 0, "", "", 0, "", 0, "", late);  // refused by the stopped store
  EXPECT_EQ(r->storeForTesting()->getStats().accepted, 1);
  EXPECT_TRUE(r->queuedLinesForTesting().empty());
  const std::string stored = env_.dir().read("event_report_v2/events.log");
  EXPECT_NE(stored.find("10001001"), std::string::npos);
  EXPECT_NE(stored.find("key ***"), std::string::npos);
  EXPECT_EQ(stored.find("tok-v2-5ecret"), std::string::npos);

  r->start();  // chooses the road again and restarts the store
  EXPECT_TRUE(r->isEnable());
  r->shutdownV2();
}

// Choosing the road and running it are separate: the second generation stays selected, but its
// store refuses a host that is not https. Nothing falls back to the first road, so isEnable() is
// false and the record is not accepted.
TEST_F(EventReportTest, SecondGenerationWithoutAnHttpsHostStaysOff) {
  env_.settings({{"event_report_v2_enable", "true"}, {"event_report_http_host", "http://127.0.0.1:1/v1/peer/sdk"}});
  LogCapture log;
  EventReport* r = env_.startReporter();
  EXPECT_TRUE(r->v2EnabledForTesting());
  EXPECT_FALSE(r->isEnable());
  EXPECT_EQ(log.severityOf("EventReport V2 initialization failed"), rtc::LS_ERROR);
  std::vector<std::string> params = {"x"};
  r->report("perfStat", 0, "", "", 0, "", 0, "", params);
  EXPECT_EQ(r->storeForTesting()->getStats().accepted, 0);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
