/*
 * Drives the event store through its public calls and judges it by its counters, its log lines and
 * the bytes it leaves on disk. The host refuses every connection, so records stay unacknowledged
 * and the file can be compared with what was reported. The usual path is to build options, call
 * initialize(), report(), then shutdown(), and read "events.log" last, because the final save in
 * shutdown() is what completes the file. The fixture shares one clock and one temporary directory,
 * so time moves when a test moves it and a second store can reopen what the first left. Reply
 * checking needs neither and is tested on its own.
 */
#include "client/report/zrtc_event_report_v2.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/helpers.h"

namespace zrtc {
namespace client {
namespace report {
namespace {

using testing_util::LogCapture;
using testing_util::TempDir;

// Nothing listens on port 1: every send fails at once and the records stay in the file.
constexpr char kDeadHost[] = "https://127.0.0.1:1";

// Returns a complete, valid set, so a test can break a single field and know what caused the
// refusal. The time is a constant and can be compared exactly; the id is random, so tests check no
// more than its length. "cfg-7" and the two error codes feed the expectations about "rtcError"
// records.
ZRtcEventReportV2::Options makeOptions(const std::string& dir, const std::string& host = kDeadHost) {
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
  o.sdk_config_version = "cfg-7";
  o.error_codes = {"10001001", "31001004"};
  o.new_id_callback = [] { return rtc::CreateRandomUuid(); };
  o.event_time_callback = [] { return std::string("1700000000000"); };
  return o;
}

// A newline at the end adds no extra line, so a file with its header and three records counts as
// four. An unfinished last line would count as well, which is how a torn tail left in the file
// would show up.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Cuts after each comma, so "a,,b," gives "a", "" and "b". Empty fields are kept because the tests
// address fields by position.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t p; (p = line.find(',', start)) != std::string::npos; start = p + 1) {
    fields.push_back(line.substr(start, p - start));
  }
  // After the last comma `start` points just behind it, which is the end of the line when the line
  // is well formed. Text without a closing comma would otherwise vanish from the result unnoticed.
  EXPECT_EQ(start, line.size()) << "every field ends with a comma: " << line;
  return fields;
}

// With a four-character id the line is 90 bytes long including the newline; the reopening test
// derives acknowledged offsets from such lengths.
std::string recordLine(const std::string& id) {
  // 17 fields, each followed by a comma, and one parameter.
  return "rtcEvent," + id + ",1700000000000,Warn,,3.1.0,ohos,phone,M1,5.0,dev-1,app,sess,1,room,2,user,p,\n";
}

// Both members outlive the store a test creates as a local variable, so several stores can run one
// after another on the same directory within one test.
class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::SetClockForTesting(&clock_); }
  // Runs before the members are destroyed, so the global clock pointer is cleared while clock_
  // still exists.
  void TearDown() override { rtc::SetClockForTesting(nullptr); }
  // The directory is not created here. The store has to make it, unless a test puts something in
  // its place first.
  std::string storeDir() const { return dir_.file("store"); }
  // Runs one initialize/shutdown cycle; the final save opens (and scans) the store.
  ZRtcEventReportV2::Stats openAndClose() {
    ZRtcEventReportV2 store;
    EXPECT_TRUE(store.initialize(makeOptions(storeDir())));
    EXPECT_TRUE(store.shutdown());
    // The counters are read after shutdown(), so they include what the final save found in the
    // file.
    return store.getStats();
  }
  rtc::FakeClock clock_;
  TempDir dir_;
};

TEST_F(StoreFileTest, RecordLinesCarryLevelPrefixAndSanitisedFields) {
  struct Case {
    std::string category;
    std::vector<std::string> params;
    std::string level;
    std::vector<std::string> written_params;
  };
  const std::vector<Case> cases = {
      {"rtcError", {"10001001"}, "Error", {"10001001", "cfg-7"}},
      {"rtcError", {"99999999", "x"}, "Warn", {"99999999", "x", "cfg-7"}},
      {"rtcError", {}, "Info", {"cfg-7"}},
      {"rtcEvent", {"10001001"}, "Warn", {"10001001"}},
      {"perfStat", {}, "Info", {}},
      // A comma or a line break inside a field cannot shift the fields or start a record.
      {"operateEvent", {"a,b\nc\rd"}, "Info", {"a;b c d"}},
  };
  ZRtcEventReportV2 store;
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  for (const auto& c : cases) {
    // report() may append to the vector it is given, so it gets a copy and the case keeps its
    // original parameters for the later comparison.
    std::vector<std::string> params = c.params;
    // The code 77 must not turn up in any field. The explicit length 5 keeps the NUL byte inside
    // the string; as a plain literal it would end after "us" and the replacement by a space would
    // go untested.
    store.report(c.category, 77, "app,1", "sess", -5, "room", 9, std::string("us\0er", 5), params);
    if (c.category == "rtcError") {
      EXPECT_EQ(params.size(), c.params.size() + 1) << "the caller sees the appended version";
    }
  }
  EXPECT_TRUE(store.shutdown());
  std::string file = dir_.read("store/events.log");
  std::vector<std::string> lines = splitLines(file);
  ASSERT_EQ(lines.size(), cases.size() + 1);
  EXPECT_EQ(lines[0].rfind("ZRTC_EVENTS_V2 ", 0), 0u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].category);
    std::vector<std::string> f = splitFields(lines[i + 1]);
    // 17 fixed fields come before the parameters: "rtcError" with "99999999" and "x" gives 17 + 3
    // = 20, since the configuration version counts as a parameter too.
    ASSERT_EQ(f.size(), 17 + cases[i].written_params.size());
    EXPECT_EQ(f[0], cases[i].category);
    EXPECT_EQ(f[1].size(), 36u);
    EXPECT_EQ(f[2], "1700000000000");
    EXPECT_EQ(f[3], cases[i].level);
    EXPECT_EQ(f[4], "");
    // Fields 5 to 10 come from the options and are the same in every record, while fields 11 to 16
    // are the arguments of the single call.
    EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.begin() + 11),
              (std::vector<std::string>{"3.1.0", "ohos", "phone", "M1", "5.0", "dev-1"}));
    EXPECT_EQ(std::vector<std::string>(f.begin() + 11, f.begin() + 17),
              (std::vector<std::string>{"app;1", "sess", "-5", "room", "9", "us er"}));
    EXPECT_EQ(std::vector<std::string>(f.begin() + 17, f.end()), cases[i].written_params);
  }
  EXPECT_EQ(store.getStats().accepted, static_cast<int64_t>(cases.size()));
}

// Before initialize() a report leaves no trace: no counter moves, the version is not appended to
// the caller's vector, and no directory appears. shutdown() still returns true because there is
// nothing to save.
TEST_F(StoreFileTest, IdleStoreIgnoresReportsAndSwitches) {
  ZRtcEventReportV2 store;
  std::vector<std::string> params = {"10001001"};
  store.report("rtcError", 0, "", "", 0, "", 0, "", params);
  store.startTimeSendServer();
  EXPECT_EQ(params.size(), 1u);
  ZRtcEventReportV2::Stats s = store.getStats();
  EXPECT_EQ(s.accepted + s.dropped + s.pending_events, 0);
  EXPECT_TRUE(store.shutdown());
  EXPECT_FALSE(dir_.exists("store"));
}

// Each case spoils one option of a valid set. The long device model has 70000 characters, more
// than the 65536 bytes a whole record may have, so no record could ever fit behind it.
TEST_F(StoreFileTest, InitializeRefusesIncompleteOrPlainOptions) {
  struct Case {
    const char* name;
    std::function<void(ZRtcEventReportV2::Options&)> change;
  };
  const std::vector<Case> cases = {
      {"no directory", [](ZRtcEventReportV2::Options& o) { o.directory.clear(); }},
      {"no host", [](ZRtcEventReportV2::Options& o) { o.host.clear(); }},
      {"no path", [](ZRtcEventReportV2::Options& o) { o.path.clear(); }},
      {"plain http", [](ZRtcEventReportV2::Options& o) { o.host = "http://127.0.0.1:1"; }},
      {"no id callback", [](ZRtcEventReportV2::Options& o) { o.new_id_callback = nullptr; }},
      {"no time callback", [](ZRtcEventReportV2::Options& o) { o.event_time_callback = nullptr; }},
      {"prefix field too long", [](ZRtcEventReportV2::Options& o) { o.device_model.assign(70000, 'm'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRtcEventReportV2::Options o = makeOptions(storeDir());
    c.change(o);
    ZRtcEventReportV2 store;
    EXPECT_FALSE(store.initialize(o));
    std::vector<std::string> params;
    // A refused store must behave like one that was never started and accept nothing.
    store.report("x", 0, "", "", 0, "", 0, "", params);
    EXPECT_EQ(store.getStats().accepted, 0);
  }
}

// The other fields, commas and newline add about 106 bytes. So 65500 characters give about 65606
// bytes, over the limit of 65536, while 65000 give about 65106 and fit. The second record also
// shows that a drop does not stop later reports.
TEST_F(StoreFileTest, OversizedRecordIsDropped) {
  ZRtcEventReportV2 store;
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  std::vector<std::string> params = {std::string(65500, 'p')};
  store.report("perfStat", 0, "", "", 0, "", 0, "", params);
  params = {std::string(65000, 'p')};
  store.report("perfStat", 0, "", "", 0, "", 0, "", params);
  ZRtcEventReportV2::Stats s = store.getStats();
  EXPECT_EQ(s.dropped, 1);
  EXPECT_EQ(s.accepted, 1);
  EXPECT_TRUE(store.shutdown());
}

TEST_F(StoreFileTest, FullQueueDropsWhileStorageIsPaused) {
  // A regular file where the directory should be: every open fails and file work pauses.
  dir_.write("store", "not a directory");
  LogCapture log;
  ZRtcEventReportV2 store;
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  // One more than the 1024 records the queue may hold, so exactly the last one is dropped.
  for (int i = 0; i < 1025; ++i) {
    std::vector<std::string> params = {std::to_string(i)};
    store.report("perfStat", 0, "", "", 0, "", 0, "", params);
  }
  // The worker's first open fails and pauses file work; a loaded machine may start it only now. (The final
  // save counts no error of its own, so shutting down first would race it.)
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The limit is measured with steady_clock because the fixture's clock stands still and would
  // never reach it.
  while (store.getStats().storageErrors == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZRtcEventReportV2::Stats s = store.getStats();
  EXPECT_EQ(s.storageErrors, 1);
  EXPECT_EQ(s.accepted, 1024);
  EXPECT_EQ(s.dropped, 1);
  EXPECT_EQ(s.pending_events, 1024);
  EXPECT_FALSE(store.shutdown()) << "the final save cannot reach the file";
  EXPECT_TRUE(log.contains("[ZRtcEventReportV2] storage_error operation=open_or_restore"));
  // The records stay queued; a later run with the same place takes them.
  std::remove(storeDir().c_str());
  // While records are waiting, another host is refused, as they would otherwise go to a place they
  // were not recorded for. The original options are then accepted and the 1024 records reach the
  // file, 1025 lines with the header.
  ZRtcEventReportV2::Options o = makeOptions(storeDir());
  o.host = "https://127.0.0.1:2";
  EXPECT_FALSE(store.initialize(o)) << "queued records bind the store to its host";
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  EXPECT_TRUE(store.shutdown());
  EXPECT_EQ(splitLines(dir_.read("store/events.log")).size(), 1025u);
}

struct ReopenCase {
  const char* name;
  std::string events;       // "events.log"; "$T" stands for the token
  std::string ack;          // "ack.meta"; empty: none
  int64_t recovered;        // unacknowledged records found
  size_t lines_after;       // lines of "events.log" after the run (header included)
  bool moved_aside;         // the old file went to "events.log.bad"
};

// Each search starts again at the front, so the token itself must not contain "$T" or the loop
// would not end.
std::string withToken(std::string s, const std::string& token) {
  for (size_t p; (p = s.find("$T")) != std::string::npos;) s.replace(p, 2, token);
  return s;
}

// Places a prepared file and acknowledgement on disk, then runs one start and stop. Whenever the
// acknowledgement cannot be matched to the file, the three records count as unacknowledged:
// sending twice is accepted, losing one is not. A damaged header or complete record moves the
// entire file aside, but a cut last line costs just that line.
TEST_F(StoreFileTest, ReopenFindsExactlyTheUnacknowledgedRecords) {
  const std::string header = "ZRTC_EVENTS_V2 $T\n";
  const std::string r1 = recordLine("id-1"), r2 = recordLine("id-2"), r3 = recordLine("id-3");
  // The offset is counted from the start of the file with the real token in place: 18 bytes of
  // header text plus 90 for the record, minus 2, plus 36, gives 142, the first byte of the second
  // record. Adding 3 gives 145, inside that record.
  const std::string off1 = std::to_string(header.size() + r1.size() - 2 + 36);  // "$T" is 2, the token 36
  const std::vector<ReopenCase> cases = {
      {"no ack", header + r1 + r2 + r3, "", 3, 4, false},
      {"ack after the first", header + r1 + r2 + r3, "$T " + off1 + "\n", 2, 4, false},
      {"foreign token", header + r1 + r2 + r3, "other-token " + off1 + "\n", 3, 4, false},
      {"offset inside a record", header + r1 + r2 + r3, "$T " + std::to_string(std::stoll(off1) + 3) + "\n", 3, 4,
       false},
      {"offset beyond the file", header + r1 + r2 + r3, "$T 999999\n", 3, 4, false},
      {"trailing words", header + r1 + r2 + r3, "$T " + off1 + " extra\n", 3, 4, false},
      {"torn tail", header + r1 + r2 + r3.substr(0, 20), "", 2, 3, false},
      {"bad header", "ZRTC_EVENTS_V1 x\n" + r1, "", 0, 1, true},
      {"record with 16 commas", header + r1 + "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,\n", "", 0, 1, true},
      {"token with a tab", "ZRTC_EVENTS_V2 a\tb\n" + r1, "", 0, 1, true},
  };
  const std::string token = "0b8e5bde-6f0e-4c36-9a0f-6f3b3a0f1c11";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ZRtcEventReportV2::Options o = makeOptions(d.file("store"));
    mkdir(o.directory.c_str(), 0700);
    d.write("store/events.log", withToken(c.events, token));
    if (!c.ack.empty()) d.write("store/ack.meta", withToken(c.ack, token));
    LogCapture log;
    ZRtcEventReportV2 store;
    ASSERT_TRUE(store.initialize(o));
    EXPECT_TRUE(store.shutdown());
    ZRtcEventReportV2::Stats s = store.getStats();
    EXPECT_EQ(s.recovered, c.recovered);
    // Nothing could be sent, so what was found is still waiting when the run ends.
    EXPECT_EQ(s.pending_events, c.recovered);
    EXPECT_EQ(d.exists("store/events.log.bad"), c.moved_aside);
    std::vector<std::string> lines = splitLines(d.read("store/events.log"));
    EXPECT_EQ(lines.size(), c.lines_after);
    if (c.moved_aside) {
      EXPECT_EQ(d.read("store/events.log.bad"), withToken(c.events, token)) << "kept as it was";
      EXPECT_TRUE(log.contains("[ZRtcEventReportV2] cache_moved_aside"));
      EXPECT_EQ(s.storageErrors, 0);
    }
    if (std::string(c.name) == "torn tail") {
      EXPECT_TRUE(log.contains("[ZRtcEventReportV2] cache_tail_truncated bytes=20"));
      EXPECT_EQ(d.read("store/events.log"), withToken(header + r1 + r2, token));
    }
  }
}

// The file is replaced during the same run, so the record reported meanwhile must land behind a
// new header, giving two lines.
TEST_F(StoreFileTest, FreshStoreAfterMovingABadFileAsideTakesRecords) {
  mkdir(storeDir().c_str(), 0700);
  dir_.write("store/events.log", "garbage without a header\n");
  ZRtcEventReportV2 store;
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  std::vector<std::string> params = {"after"};
  store.report("perfStat", 0, "", "", 0, "", 0, "", params);
  EXPECT_TRUE(store.shutdown());
  std::vector<std::string> lines = splitLines(dir_.read("store/events.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(",after,"), std::string::npos);
  // A second start takes the fresh file as it is.
  EXPECT_EQ(openAndClose().recovered, 1);
}

// The code is compared by JSON type as well as value: the text "200" and the fraction 200.0 are
// refused. A matching body does not help a status outside 2xx, including 0.
TEST(ZRtcEventReportV2Response, AcceptsOnlyA2xxWithIntegerCode200) {
  struct Case {
    int status;
    std::string body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {200, R"({"code":200})", true},
      {204, R"({"code":200,"msg":"ok"})", true},
      {200, R"({"code":"200"})", false},
      {200, R"({"code":200.0})", false},
      {200, R"({"code":201})", false},
      {200, R"([{"code":200}])", false},
      {200, "not json", false},
      {200, "", false},
      {200, R"({"status":200})", false},
      {500, R"({"code":200})", false},
      {302, R"({"code":200})", false},
      {0, R"({"code":200})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZRtcEventReportV2::responseAccepted(c.status, c.body), c.accepted) << c.status << " " << c.body;
  }
}

// Four threads with 100 records each stay below the queue's 1024, so any missing record would be a
// loss and not a permitted drop.
TEST_F(StoreFileTest, ConcurrentReportersLoseNothing) {
  ZRtcEventReportV2 store;
  ASSERT_TRUE(store.initialize(makeOptions(storeDir())));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 100; ++i) {
        std::vector<std::string> params = {std::to_string(t), std::to_string(i)};
        store.report("perfStat", 0, "", "", 0, "", 0, "", params);
      }
    });
  }
  for (auto& t : threads) t.join();
  // This is the store's persist delay, so the worker may begin writing just as shutdown() starts
  // its final save. The total must hold whichever of them writes a record.
  clock_.AdvanceTimeMs(1000);
  EXPECT_TRUE(store.shutdown());
  EXPECT_EQ(store.getStats().accepted, 400);
  EXPECT_EQ(splitLines(dir_.read("store/events.log")).size(), 401u);
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace zrtc
