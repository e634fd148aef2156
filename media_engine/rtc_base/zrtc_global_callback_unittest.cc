/*
 * Exercises the process-wide getter and report callable, the delimiter splitter and the
 * timestamped log lines. The callback tests install lambdas through the public setters and observe
 * them through captured locals, so a fixture uninstalls both after each test. The splitter runs
 * through a table of inputs. The timestamp tests pin the process time zone to UTC for their
 * duration, because the formatter prints local time.
 */
#include "rtc_base/zrtc_global_callback.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class GlobalCallbackTest : public ::testing::Test {
 protected:
  // The slots outlive a test while the lambdas refer to its locals, so leaving one installed would
  // let a later test call into a dead stack frame.
  void TearDown() override {
    setGlobalConfigValueGetter(nullptr);
    setGlobalEventReportCallback(nullptr);
  }
};

TEST_F(GlobalCallbackTest, LookupWithoutGetterIsEmpty) {
  EXPECT_EQ(getGlobalConfigValue("enable_mas"), "");
}

TEST_F(GlobalCallbackTest, GetterAnswersAndASecondOneReplacesTheFirst) {
  auto first_alive = std::make_shared<int>(1);
  // The sole strong reference moves into the lambda below, so `watch` expires exactly when the
  // installed callable is destroyed.
  std::weak_ptr<int> watch = first_alive;
  std::vector<std::string> asked;
  setGlobalConfigValueGetter([held = std::move(first_alive), &asked](const std::string& key) {
    asked.push_back(key);
    return key == "a" ? std::string("1") : std::string();
  });
  EXPECT_EQ(getGlobalConfigValue("a"), "1");
  EXPECT_EQ(getGlobalConfigValue("b"), "");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(watch.expired());

  setGlobalConfigValueGetter([](const std::string& key) { return "second:" + key; });
  EXPECT_TRUE(watch.expired());  // the first getter is gone
  EXPECT_EQ(getGlobalConfigValue("a"), "second:a");
  // Still two entries: the lookup after the replacement did not reach the first getter.
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(GlobalCallbackTest, ReportWithoutCallableIsDroppedAndLeavesArguments) {
  std::vector<std::string> args = {"100008", "x"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
  EXPECT_EQ(args, (std::vector<std::string>{"100008", "x"}));
}

TEST_F(GlobalCallbackTest, ReportPassesTypeCodeAndTheListByReference) {
  std::string seen_type;
  int32_t seen_code = -1;
  setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
    seen_type = type;
    seen_code = code;
    // Changing the list inside the callable shows that the caller's own vector is passed through,
    // not a copy.
    args.push_back("appended");
  });
  std::vector<std::string> args = {"31001002"};
  callGlobalEventReportCallback("rtcError", 0, args);
  EXPECT_EQ(seen_type, "rtcError");
  EXPECT_EQ(seen_code, 0);
  EXPECT_EQ(args, (std::vector<std::string>{"31001002", "appended"}));
}

TEST_F(GlobalCallbackTest, ReplacingTheGetterWhileOthersReadIsSafe) {
  setGlobalConfigValueGetter([](const std::string&) { return std::string("old"); });
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string v = getGlobalConfigValue("k");
        // Either text is valid during a swap; an empty answer would mean that a reader saw the
        // slot without a getter.
        if (v != "old" && v != "new") bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Even rounds install "new" and odd ones "old", so both texts keep alternating under the
    // readers.
    setGlobalConfigValueGetter([i](const std::string&) { return std::string(i % 2 ? "old" : "new"); });
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(SplitByDelimiterTest, Cases) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> items;
  } cases[] = {
      {" 100, 200,,300 ", ",", {"100", "200", "300"}},
      {"a;b,c", ";,", {"a", "b", "c"}},
      {"    ", ",", {}},
      {"5", ",", {"5"}},
      {",,,", ",", {}},
      {"a,b", "", {}},
      {"", ",", {}},
      {",a,", ",", {"a"}},
      {"a\t,b", ",", {"a\t", "b"}},  // only spaces are removed
      {"0.6,0.9,0.4", ",", {"0.6", "0.9", "0.4"}},
  };
  for (const Case& c : cases) {
    // The item already present must survive, which proves that the splitter appends without
    // clearing.
    std::vector<std::string> out = {"kept"};
    uint32_t n = splitByDelimiter(c.text, c.delimiters, out);
    EXPECT_EQ(n, c.items.size()) << c.text;
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(out, expected) << c.text;
  }
}

class TimestampedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // localtime_r is not required to notice a changed TZ by itself, so the zone is reloaded
    // explicitly here and again after restoring.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one are different settings, hence the separate flag.
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(TimestampedLineTest, FormatsLocalTimeWithThreeDigitMilliseconds) {
  // 2024-05-01 09:03:07 UTC
  const int64_t base = 1714554187LL * 1000000;
  // 45000 microseconds are 45 ms and must be padded to "045"; 999999 must give "999" without
  // carrying into the next second.
  struct Case {
    int64_t micros;
    const char* expected;
  } cases[] = {
      {base + 45000, "[2024-05-01 09:03:07.045] hello"},
      {base + 7000, "[2024-05-01 09:03:07.007] hello"},
      {base + 999999, "[2024-05-01 09:03:07.999] hello"},
      {base, "[2024-05-01 09:03:07.000] hello"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtc::FormatTimestampedLine(c.micros, "hello"), c.expected);
}

TEST_F(TimestampedLineTest, WritesAppendToTheCache) {
  rtc::LogLineCache cache;
  writeTimestampedLine(cache, "preloadSDKUrl parseUrl url:x");
  writeTimestampedLine(cache, "second");
  ASSERT_EQ(cache.lines.size(), 2u);
  EXPECT_EQ(cache.lines[0].front(), '[');
  // "[YYYY-MM-DD HH:MM:SS" takes 20 characters, so the point sits at index 20, the milliseconds at
  // 21 to 23 and the bracket at 24.
  EXPECT_EQ(cache.lines[0].substr(24), "] preloadSDKUrl parseUrl url:x");
  EXPECT_EQ(cache.lines[0][20], '.');
  EXPECT_EQ(cache.lines[1].substr(cache.lines[1].size() - 8), "] second");
}

}  // namespace
