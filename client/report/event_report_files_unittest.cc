/*
 * Checks crash records, the dated log file and the stored upload position against real files in
 * the directory that ReporterEnv provides. The fixture fixes the time zone and the clock, so file
 * names and timestamps come out the same on any machine. Tests of plain file work build an
 * EventReport directly on the environment's configuration, while those that need a running
 * reporter call startReporter. Many of the methods return nothing on failure, so LogCapture and
 * the directory's contents serve as evidence.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"
#include "client/report/event_report.h"
#include "client/report/event_report_test_util.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using testing_util::LogCapture;
using testing_util::ReporterEnv;

// Starts with one empty field so that back() is valid from the first character. Empty fields are
// kept: "a,,b" gives three and an empty text gives one.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

class EventReportFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so the new zone is loaded here.
    tzset();
    // 2026-12-15 10:00:00 UTC.
    common::setWallClockForTesting([] { return 1797328800LL * 1000000; });
  }
  // The replaced clock is not part of the fixture object and would otherwise stay in force for
  // later tests.
  void TearDown() override { common::setWallClockForTesting(nullptr); }
  // The reporter does not create this directory, so tests that expect a crash file to be written
  // call this first.
  void makeCrashDir() { ASSERT_EQ(mkdir(env_.dir().file("rtcsdk_crash").c_str(), 0700), 0); }
  // Every field has a different value, so two swapped columns in a record show up.
  UserInfo user() {
    UserInfo info;
    info.appId = "app-1";
    info.callId = "call-1";
    info.roomId = 1001;
    info.userRoomId = "ur-1";
    info.peerId = -7;
    info.userId = "user-1";
    return info;
  }
  ReporterEnv env_;
};

// The clock stands at 10:00 UTC, so midnight lies 36000 seconds earlier. No settings are needed,
// as neither method reads the configuration.
TEST_F(EventReportFilesTest, DatesAndMidnight) {
  EventReport r;
  EXPECT_EQ(r.getCurDate(), "2026-12-15");
  EXPECT_EQ(r.getCurDateTimeStamp(), "1797292800000");
}

TEST_F(EventReportFilesTest, CrashRecordFields) {
  env_.settings({});
  makeCrashDir();
  EventReport* r = env_.startReporter();
  r->setSDKConfigVer("cv-3");
  // The text holds both characters that would break the record: a comma, which would add a field,
  // and line breaks, which would split the line.
  r->saveSDKCrashInfoToFile(user(), "2026-12-14", "SIGSEGV at a,b\nframe 1\nframe 2");
  std::string record = env_.dir().read("rtcsdk_crash/crashinfo-2026-12-14.txt");
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.find('\n'), std::string::npos);
  auto f = split(record);
  // Seventeen shared fields plus date, code, configuration version and text. A comma left in the
  // crash text would raise the count.
  ASSERT_EQ(f.size(), 21u) << record;
  EXPECT_EQ(f[0], "crashReport");
  // Fields 1 and 2 are checked only for length and presence; the fields from index 5 on are
  // compared exactly.
  EXPECT_EQ(f[1].size(), 36u);
  EXPECT_FALSE(f[2].empty());
  EXPECT_EQ(f[3], "info");
  EXPECT_EQ(f[4], "");
  EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.end()),
            (std::vector<std::string>{"3.2.1", "native", "phone", "M1", "os-5", "dev-1", "app-1", "call-1", "1001",
                                      "ur-1", "-7", "user-1", "2026-12-14", "1004", "cv-3",
                                      "SIGSEGV at a;b|frame 1|frame 2"}));
  // A second save under the same date replaces the first.
  r->saveSDKCrashInfoToFile(user(), "2026-12-14", "second");
  // The crash text is the last field, so it alone shows which save the file holds.
  EXPECT_EQ(split(env_.dir().read("rtcsdk_crash/crashinfo-2026-12-14.txt")).back(), "second");
}

TEST_F(EventReportFilesTest, CrashDatesThatWriteNothing) {
  env_.settings({});
  makeCrashDir();
  EventReport r(env_.config());
  LogCapture log;
  r.saveSDKCrashInfoToFile(user(), "", "x");
  EXPECT_TRUE(log.contains("::saveSDKCrashInfoToFile crashDate empty"));
  // A date names a file: anything but YYYY-MM-DD could reach outside the directory.
  for (const char* date : {"../../escape", "2026-12-1", "2026/12/14", "2026-12-14/../x", "2026-12-14\n"}) {
    r.saveSDKCrashInfoToFile(user(), date, "x");
  }
  // Five, not six: the empty date returns earlier with a message of its own.
  EXPECT_EQ(log.count(" saveSDKCrashInfoToFile bad crashDate:"), 5);
  // The -A option lists hidden files too, so no leftover of any name goes unnoticed.
  EXPECT_EQ(testing_util::runCommand("ls -A " + testing_util::shellQuote(env_.dir().file("rtcsdk_crash"))), "");
}

// makeCrashDir is left out on purpose, so fopen fails and the error line is the only sign of it.
TEST_F(EventReportFilesTest, CrashFileWithoutDirectoryIsLogged) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  LogCapture log;
  r->saveSDKCrashInfoToFile(user(), "2026-12-14", "x");
  EXPECT_EQ(log.severityOf(" saveSDKCrashInfoToFile open file fail:" +
                           env_.dir().file("rtcsdk_crash/crashinfo-2026-12-14.txt")),
            rtc::LS_ERROR);
}

TEST_F(EventReportFilesTest, ReportCrashWithoutRecordsOrReporter) {
  env_.settings({});
  makeCrashDir();
  {
    EventReport idle(env_.config());
    int calls = 0;
    idle.reportCrash({"2026-12-14"}, [&calls](int) { ++calls; });
    EXPECT_EQ(calls, 0);  // not started: ignored without a callback
  }
  EventReport* r = env_.startReporter();
  LogCapture log;
  int result = 1;
  // The first date is well formed but has no file, the second fails the date check. Both are
  // skipped, the joined text stays empty and the callback gets -1. Starting `result` at 1 proves
  // that it was called.
  r->reportCrash({"2026-12-13", "bad-date"}, [&result](int v) { result = v; });
  EXPECT_EQ(result, -1);  // at once, on this thread
  EXPECT_TRUE(log.contains("reportCrash open file fail:" + env_.dir().file("rtcsdk_crash/crashinfo-2026-12-13.txt")));
  EXPECT_TRUE(log.contains("reportCrash bad date:bad-date"));
}

TEST_F(EventReportFilesTest, ReadLogData) {
  env_.settings({});
  EventReport r(env_.config());
  env_.dir().write("log", "0123456789");
  const std::string path = env_.dir().file("log");
  const struct {
    long offset;
    int rc;
    long size;
  } queries[] = {{0, 0, 10}, {4, 0, 6}, {10, 0, 0}, {11, 0, 0}, {-1, -1, 99}};
  for (const auto& q : queries) {
    // Preset to 99 so that the row with offset -1 can show that a failed call leaves the size
    // alone.
    long size = 99;
    EXPECT_EQ(r.readLogData(path.c_str(), q.offset, nullptr, 0, &size), q.rc) << q.offset;
    EXPECT_EQ(size, q.size) << q.offset;
  }
  char buf[8] = {};
  char* p = buf;
  long size = 0;
  ASSERT_EQ(r.readLogData(path.c_str(), 3, &p, 4, &size), 0);
  EXPECT_EQ(std::string(buf, size), "3456");
  // Asks for eight bytes with only two left: a short read succeeds and reports 2.
  ASSERT_EQ(r.readLogData(path.c_str(), 8, &p, 8, &size), 0);
  EXPECT_EQ(std::string(buf, size), "89");
  LogCapture log;
  EXPECT_EQ(r.readLogData(nullptr, 0, nullptr, 0, &size), -1);
  EXPECT_TRUE(log.contains("readLogData pchFilePath is NULL."));
  // This call has a buffer but no size, the next has neither. Both fit no mode and log the same
  // message, hence the count of 2 below.
  EXPECT_EQ(r.readLogData(path.c_str(), 0, &p, 4, nullptr), -1);
  EXPECT_EQ(r.readLogData(path.c_str(), 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(log.count("readLogData ppData == NULL && llDataSize == NULL or"), 2);
  EXPECT_EQ(r.readLogData(env_.dir().file("missing").c_str(), 0, nullptr, 0, &size), -1);
  EXPECT_TRUE(log.contains("readLogData open file failed."));
}

TEST_F(EventReportFilesTest, LocalLogFileSize) {
  env_.settings({});
  EventReport r(env_.config());
  LogCapture log;
  EXPECT_EQ(r.getLocalLogFileSize(), 0);
  EXPECT_TRUE(log.contains("getLocalLogFileSize get file size failed."));
  env_.dir().write("2026-12-15", std::string(123, 'x'));
  // A log of another day, which must not add its 7 bytes to the 123.
  env_.dir().write("2026-12-14", std::string(7, 'x'));
  EXPECT_EQ(r.getLocalLogFileSize(), 123);
}

TEST_F(EventReportFilesTest, PositionFile) {
  env_.settings({});
  EventReport r(env_.config());
  EXPECT_EQ(r.getLogDataSendPosition("2026-12-15"), 0);
  r.setLogDataSendPosition("2026-12-15", 100);
  EXPECT_EQ(env_.dir().read("rtcsdk_logsend.log"), "{\"date\":\"2026-12-15\",\"pos\":100}");
  EXPECT_EQ(r.getLogDataSendPosition("2026-12-15"), 100);
  // The stored position belongs to one date only, so the day before starts at 0.
  EXPECT_EQ(r.getLogDataSendPosition("2026-12-14"), 0);
  // The order of the members does not matter, but the types do: only a whole, non-negative number
  // beside a matching date string is taken.
  const struct {
    std::string text;
    long pos;
  } stored[] = {{"", 0},
                {"{\"date\":\"2026-12-15\",\"pos\":7}", 7},
                {"{\"pos\":7,\"date\":\"2026-12-15\"}", 7},
                {"{\"date\":\"2026-12-15\",\"pos\":-7}", 0},
                {"{\"date\":\"2026-12-15\",\"pos\":\"7\"}", 0},
                {"{\"date\":\"2026-12-15\",\"pos\":7.5}", 0},
                {"{\"date\":20261215,\"pos\":7}", 0},
                {"[1,2]", 0},
                {"{\"date\":\"2026-12-15\",", 0}};
  for (const auto& s : stored) {
    env_.dir().write("rtcsdk_logsend.log", s.text);
    EXPECT_EQ(r.getLogDataSendPosition("2026-12-15"), s.pos) << s.text;
  }
  // Created after the loop because the cut-off last row logs the same message; the error found
  // here can only come from the text below.
  LogCapture log;
  env_.dir().write("rtcsdk_logsend.log", "{broken");
  EXPECT_EQ(r.getLogDataSendPosition("2026-12-15"), 0);
  EXPECT_EQ(log.severityOf("getLogDataSendPosition exception:"), rtc::LS_ERROR);
}

TEST_F(EventReportFilesTest, UploadStepIsOffUnlessSwitchedOn) {
  env_.settings({});
  EventReport* r = env_.startReporter();
  env_.dir().write("2026-12-15", "log text");
  LogCapture log;
  r->updateNetworkInfo(10, 0.0f);
  r->sendToServer();
  // Waits for the tasks already posted; without it the checks could pass before the send step had
  // run.
  r->flushForTesting();
  EXPECT_FALSE(env_.dir().exists("rtcsdk_logsend.log"));
  // The stronger of the two checks: the position file appears only after a successful upload,
  // while this line is logged as soon as a step gets past its conditions.
  EXPECT_FALSE(log.contains("sendLocalLogFile logfile:"));
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
