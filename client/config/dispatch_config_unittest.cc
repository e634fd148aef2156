/*
 * Exercises the dispatch cache in a scratch directory with the wall clock held still, so expiry
 * times can be compared to the microsecond. Cases either save through the cache and compare the
 * file's bytes, or write a file by hand and load it. Many use a new DispatchConfig, because a
 * member already filled is answered from memory and would hide what the file gives.
 */
#include "client/config/dispatch_config.h"

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"
#include "client/config/config_test_util.h"
#include "client/signal/sdk_settings.h"

namespace {

using zrtc::client::config_manager::DispatchConfig;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;

// The microsecond digits are not zero, so an expiry cut to seconds or milliseconds would not
// match.
constexpr int64_t kNow = 1700000000123456LL;

class DispatchConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads now_ through this, so TearDown has to remove it before the fixture is
    // destroyed.
    zrtc::common::setWallClockForTesting([this] { return now_; });
    // Environment 2 gives the "normal" file name that the cases spell out; TearDown sets it again
    // because some cases switch to 1 or 6.
    zrtc::client::signal::setEnv(2);
    cache_.init(dir_.path());
  }
  void TearDown() override {
    zrtc::common::setWallClockForTesting(nullptr);
    zrtc::client::signal::setEnv(2);
  }
  int64_t now_ = kNow;
  TempDir dir_;
  DispatchConfig cache_;
};

TEST_F(DispatchConfigTest, SavesCompactFileAndAnswersFromMemory) {
  nlohmann::json result = {{"protocol", "wss"}, {"domain", "edge.example.invalid"}, {"cityCode", "755"},
                           {"extranetIp", "203.0.113.7"}, {"extra", {1, 2}}};
  // Must exist before the save, or the lines that the save logs would escape the checks below.
  LogCapture log;
  ASSERT_TRUE(cache_.saveDispatchInfo(result));
  // The library's default object sorts its keys, so cityCode comes first although protocol was
  // given first. The unread "extra" member shows that the answer is kept whole.
  EXPECT_EQ(dir_.read("dispatch_config_normal.json"),
            "{\"dispatch\":{\"cityCode\":\"755\",\"domain\":\"edge.example.invalid\",\"extra\":[1,2],"
            "\"extranetIp\":\"203.0.113.7\",\"protocol\":\"wss\"},\"upTodate\":" +
                std::to_string(kNow + 86400000000LL) + "}");
  EXPECT_EQ(cache_.getDispatchHost(), "wss://edge.example.invalid");
  EXPECT_EQ(cache_.getCityCode(), "755");
  EXPECT_EQ(cache_.getExtranetIp(), "203.0.113.7");
  // The public address and the answer never reach the log.
  EXPECT_EQ(log.count("203.0.113.7"), 0);
  EXPECT_EQ(log.count("edge.example.invalid"), 0);
}

// An expiry equal to now is stale and one microsecond later is fresh. The last two rows lie in the
// future but are a float and a string, which count as 0.
TEST_F(DispatchConfigTest, FreshnessBoundaryInMicroseconds) {
  struct Case {
    std::string up;
    bool valid;
  } cases[] = {
      {std::to_string(kNow), false},         {std::to_string(kNow + 1), true},     {std::to_string(kNow - 1), false},
      {std::to_string(kNow + 1) + ".0", false}, {"\"" + std::to_string(kNow + 9) + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.up);
    // With a shared object, the host loaded by the one valid row would still answer in the rows
    // after it.
    DispatchConfig fresh;
    fresh.init(dir_.path());
    dir_.write("dispatch_config_normal.json",
               "{\"dispatch\":{\"protocol\":\"wss\",\"domain\":\"h\"},\"upTodate\":" + c.up + "}");
    EXPECT_EQ(fresh.loadLocalConfig(), c.valid);
    EXPECT_EQ(fresh.getDispatchHost(), c.valid ? "wss://h" : "");
  }
}

// Each body fails for its own reason, such as no text, a parse error, a dispatch member of the
// wrong type, invalid UTF-8 or a missing closing brace. Where the large expiry appears it lies
// well after kNow, so staleness is not what rejects the file.
TEST_F(DispatchConfigTest, BadFilesLoadNothing) {
  const char* bodies[] = {"", "not json", "{\"dispatch\":\"x\",\"upTodate\":99999999999999999}",
                          "{\"dispatch\":[],\"upTodate\":99999999999999999}", "[1,2]",
                          "{\"dispatch\":{\"domain\":\"\xff\"},\"upTodate\":99999999999999999}",
                          "{\"upTodate\":99999999999999999}", "{\"dispatch\":{\"protocol\":\"wss\"}"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    DispatchConfig fresh;
    fresh.init(dir_.path());
    dir_.write("dispatch_config_normal.json", body);
    EXPECT_FALSE(fresh.loadLocalConfig());
    EXPECT_EQ(fresh.getCityCode(), "");
  }
}

// The file is fresh but has no cityCode, so the member stays empty after a successful load and the
// second call loads again. The host and address were filled by the first load and need no further
// one.
TEST_F(DispatchConfigTest, MissingMemberReadsFileAgainOnEveryCall) {
  dir_.write("dispatch_config_normal.json",
             "{\"dispatch\":{\"protocol\":\"wss\",\"domain\":\"h\",\"extranetIp\":\"ip\"},\"upTodate\":" +
                 std::to_string(kNow + 5) + "}");
  LogCapture log;
  EXPECT_EQ(cache_.getCityCode(), "");
  EXPECT_EQ(cache_.getCityCode(), "");
  EXPECT_EQ(log.count("DispatchConfig::loadLocalConfig path:"), 2);
  EXPECT_EQ(cache_.getDispatchHost(), "wss://h");
  EXPECT_EQ(cache_.getExtranetIp(), "ip");
}

TEST_F(DispatchConfigTest, EnvironmentsUseTheirOwnFile) {
  zrtc::client::signal::setEnv(1);
  ASSERT_TRUE(cache_.saveDispatchInfo({{"protocol", "wss"}, {"domain", "gray"}}));
  EXPECT_TRUE(dir_.exists("dispatch_config_gray.json"));
  EXPECT_FALSE(dir_.exists("dispatch_config_normal.json"));
  EXPECT_EQ(cache_.getDispatchHost(), "wss://gray");  // memory belongs to no environment
  zrtc::client::signal::setEnv(2);
  // A new object has nothing in memory, and environment 2 has no file yet, so the host comes back
  // empty.
  DispatchConfig other;
  other.init(dir_.path());
  EXPECT_EQ(other.getDispatchHost(), "");
  zrtc::client::signal::setEnv(6);
  EXPECT_EQ(other.getConfigFilePath(), dir_.path() + "/dispatch_config_local.json");
}

TEST_F(DispatchConfigTest, EmptyResultStillHasTwoMembersAndInvalidTextKeepsOldFile) {
  ASSERT_TRUE(cache_.saveDispatchInfo(nlohmann::json::object()));
  EXPECT_EQ(dir_.read("dispatch_config_normal.json"),
            "{\"dispatch\":{},\"upTodate\":" + std::to_string(kNow + 86400000000LL) + "}");
  std::string before = dir_.read("dispatch_config_normal.json");
  nlohmann::json bad = {{"protocol", "wss"}, {"domain", std::string("bad\xff")}};
  // The byte 0xff is not valid UTF-8, so serialising fails after memory was updated but before the
  // file is touched.
  EXPECT_FALSE(cache_.saveDispatchInfo(bad));
  EXPECT_EQ(dir_.read("dispatch_config_normal.json"), before);
  EXPECT_EQ(cache_.getDispatchHost(), "wss://bad\xff");  // memory holds the new answer
  // The single name also shows that no temporary file was left behind.
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"dispatch_config_normal.json"});
}

// With no directory set, the path is just the slash and the file name, which is why init comes
// before loading or saving.
TEST_F(DispatchConfigTest, PathBeforeInitIsAtTheRoot) {
  DispatchConfig fresh;
  EXPECT_EQ(fresh.getConfigFilePath(), "/dispatch_config_normal.json");
}

}  // namespace
