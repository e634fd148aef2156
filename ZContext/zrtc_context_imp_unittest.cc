#include "ZContext/zrtc_context_imp.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZContext/zrtc_log_manage_imp.h"
#include "ZEngine/testing/engine_fixture.h"
#include "ZEngine/testing/fake_context.h"
#include "client/config/zrtc_config_manager.h"
#include "client/report/event_monitor.h"
#include "client/report/event_report.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/platform_file_helpers.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_global_callback.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {
namespace testing {
namespace {

using zrtc::client::config_manager::SDKConfigManager;

// False for a missing path as well as for one that is not a directory, because a failed stat ends
// the test early.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ContextStartUpTest : public EngineTest {};

// A tuning read before the configuration getter is installed would take every tuning value from nothing.
TEST_F(ContextStartUpTest, ConfigurationGetterIsInstalledBeforeTheRoomIsMade) {
  // Counts reads that still reach this placeholder getter. Start-up replaces it, so a count above
  // zero means a value was read before the real getter was in place.
  std::atomic<int> early_reads{0};
  setGlobalConfigValueGetter([&early_reads](const std::string&) {
    ++early_reads;
    return std::string();
  });
  std::string seen_by_room;
  // The factory runs at the moment the room is made, so the value read inside it shows which
  // getter was installed by then.
  ZRtcEngineImp::setFactoriesForTesting(nullptr, [&](IRtcContext*) {
    seen_by_room = getGlobalConfigValue("event_report_enable");
    return std::make_unique<FakeRtcRoom>();
  });
  initializedEngine();
  EXPECT_EQ(0, early_reads.load()) << "something read the tuning configuration during start-up";
  EXPECT_EQ(SDKConfigManager::getInstance()->getConfigString("event_report_enable"), seen_by_room);
  // Without this, two empty strings would satisfy the comparison above and prove nothing.
  EXPECT_FALSE(seen_by_room.empty());
}

TEST_F(ContextStartUpTest, StartUpMakesTheDirectoriesStartsReportingAndLeavesTheMonitorUnloaded) {
  initializedEngine();
  const std::string files = getAppFilesDir();
  EXPECT_TRUE(IsDirectory(files));
  EXPECT_TRUE(IsDirectory(files + "/dump_data"));
  EXPECT_TRUE(IsDirectory(files + "/download"));
  struct stat st;
  ASSERT_EQ(0, ::stat(files.c_str(), &st));
  // The mask drops the file-type bits and leaves the permissions: read, write and search for the
  // owner, nothing for group and others.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(zrtc::client::report::EventReport::getInstance()->isEnable()) << "event_report_enable defaults to 1";
  EXPECT_FALSE(zrtc::client::report::EventMonitor::getInstance()->scriptLoadedForTesting());
  EXPECT_EQ(getDeviceModel(), SDKConfigManager::getInstance()->getBaseInfo("devicemodel"));
  EXPECT_EQ(getOsVersion(), SDKConfigManager::getInstance()->getBaseInfo("osver"));
  EXPECT_EQ("v5.5.100", SDKConfigManager::getInstance()->getBaseInfo("sdkver"));
}

// Off, every trace point of a real run is dropped and the log shows nothing of how far a join got.
TEST_F(ContextStartUpTest, StartUpSwitchesTheTraceRecorderOn) {
  // The recorder is shared by the whole process; switching it off and emptying it first means that
  // a pass can come only from this start-up.
  rtc::TraceLog::Instance()->Enable(false);
  rtc::TraceLog::Instance()->ClearForTesting();
  initializedEngine();
  EXPECT_TRUE(rtc::TraceLog::Instance()->IsEnabled());
  ZRTC_TRACE_POINT("join-room", 101, "roomclient joinRoom");
  rtc::TraceLog::Entry entry;
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("join-room", &entry));
  EXPECT_EQ(101, entry.code);
  rtc::TraceLog::Instance()->Enable(false);
  rtc::TraceLog::Instance()->ClearForTesting();
}

TEST_F(ContextStartUpTest, ConfigurationGetterOutlivesTheEngine) {
  initializedEngine();
  const std::string before = getGlobalConfigValue("event_report_enable");
  // The getter captures nothing and asks the configuration singleton, so the same value must come
  // back once the engine and its context are gone.
  ZRtcEngineImp::destroyInstance();
  EXPECT_EQ(before, getGlobalConfigValue("event_report_enable"));
}

TEST_F(ContextStartUpTest, BaseInformationForTheRequestBuilders) {
  initializedEngine();
  using zrtc::client::signal::getSDKBaseInfoByKey;
  EXPECT_EQ("harmonyos", getSDKBaseInfoByKey("osType"));
  EXPECT_EQ("v5.5.100", getSDKBaseInfoByKey("sdkVersion"));
  EXPECT_EQ("zrtc_sdk", getSDKBaseInfoByKey("sdkType"));
  // This key is in the context's table, so the getter's empty answer is returned as it is and base
  // information is not consulted.
  EXPECT_EQ("", getSDKBaseInfoByKey("netType"));
  EXPECT_EQ(getDeviceId(), getSDKBaseInfoByKey("deviceId"));
  EXPECT_EQ(getCpuCoreCount(), getSDKBaseInfoByKey("cpuCoreCount"));
  // Set to empty first, since the singleton may still hold an appid from an earlier test.
  SDKConfigManager::getInstance()->setBaseInfo("appid", "");
  EXPECT_EQ("", getSDKBaseInfoByKey("appid"));
  SDKConfigManager::getInstance()->setBaseInfo("appid", "app-3");
  EXPECT_EQ("app-3", getSDKBaseInfoByKey("appid")) << "keys outside the table come from the base information";
  EXPECT_EQ(getDeviceModel(), contextBaseInfo("deviceModel"));
}

// The application's configuration text chooses the local service: environment 6 at the origin it names.
class LocalServiceChoiceTest : public EngineTest {
 protected:
  // The engine goes first, then the process-wide settings return to what the cases expect at their
  // start: environment 2, the built-in address and no loopback networks. The table test also calls
  // this between its rows.
  void TearDown() override {
    EngineTest::TearDown();
    // The singleton keeps the last document in force: leave an empty one for the tests that follow.
    zrtc::client::signal::setSDKConfigString(R"({"default":{}})");
    // Source 2 is the application's text, so the empty document just set is loaded and then
    // evaluated in place of the last one.
    SDKConfigManager::getInstance()->loadConfigFromSouce(2);
    SDKConfigManager::getInstance()->loadConfigJson();
    zrtc::client::signal::setSDKConfigString("");
    zrtc::client::signal::setEnv(2);
    zrtc::client::signal::setLocalServerUrl(kBuiltIn);
    zrtc::ohos::OhosDeviceManager::Inst()->SetAllowLoopbackNetworks(false);
  }
  static constexpr char kBuiltIn[] = "https://127.0.0.1:3000";
};

TEST_F(LocalServiceChoiceTest, TextHandedInAfterStartUpChoosesTheLocalService) {
  using namespace zrtc::client::signal;
  // The result is what setSDKConfig returns, and env is the environment afterwards. The host is
  // compared only when env is 6, so the other rows leave it null.
  struct Case {
    const char* text;
    int result;
    int env;
    const char* host;
  };
  const Case cases[] = {
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://127.0.0.1:4443"})", 0, 6,
       "https://127.0.0.1:4443"},
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://[::1]:4443/"})", 0, 6,
       "https://[::1]:4443/"},
      // Without the switch the address is kept but the environment stays.
      {R"({"default":{"sdk_local_server_enable":"false"},"localServerUrl":"https://127.0.0.1:4443"})", 0, 2,
       nullptr},
      // The switch alone: the built-in address.
      {R"({"default":{"sdk_local_server_enable":"true"}})", 0, 6, kBuiltIn},
      // Not an https origin: refused, nothing stored.
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"http://127.0.0.1:4443"})", -1, 2, nullptr},
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://127.0.0.1:4443/v1"})", -1, 2,
       nullptr},
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://a@127.0.0.1"})", -1, 2, nullptr},
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://"})", -1, 2, nullptr},
      {R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":4443})", -1, 2, nullptr},
  };
  for (const Case& c : cases) {
    initializedEngine();
    EXPECT_EQ(c.result, engine()->setSDKConfig(c.text)) << c.text;
    // The documents are reloaded on sdk_thread, so the queue is drained before the environment is
    // read.
    flush();
    EXPECT_EQ(c.env, getEnv()) << c.text;
    if (c.env == 6) {
      // The address is expected exactly as handed in: the row ending in "4443/" keeps its final
      // slash for both hosts.
      EXPECT_EQ(c.host, getHttpHost()) << c.text;
      EXPECT_EQ(c.host, getSocketHost()) << c.text;
    }
    // A refused text must leave no trace: neither its address nor the text itself is kept, even
    // where its switch was "true".
    if (c.result != 0) {
      EXPECT_EQ(kBuiltIn, getLocalServerUrl()) << c.text;
      EXPECT_EQ("", getSDKConfigString()) << c.text;
    }
    // Each row needs a fresh engine and clean singletons. The closing SetUp also leaves a live
    // fixture for the TearDown that the test framework runs after the last row.
    TearDown();
    SetUp();
  }
}

// A C++ application may hand its text in before initialize: the start-up reads it.
TEST_F(LocalServiceChoiceTest, TextHandedInBeforeStartUpChoosesTheLocalService) {
  ASSERT_EQ(0, engine()->setSDKConfig(
                   R"({"default":{"sdk_local_server_enable":"true"},"localServerUrl":"https://127.0.0.1:4443"})"));
  flush();
  // Handing the text in only stores it; the environment changes when start-up evaluates the
  // documents.
  EXPECT_EQ(2, zrtc::client::signal::getEnv());
  initializedEngine();
  EXPECT_EQ(6, zrtc::client::signal::getEnv());
  EXPECT_EQ("https://127.0.0.1:4443", zrtc::client::signal::getHttpHost());
}

// A pushed document in force keeps its place before the application's text, as at start-up.
TEST_F(LocalServiceChoiceTest, PushedDocumentKeepsItsPlace) {
  initializedEngine();
  // The expiry lies one hour ahead, so the document is still in force when the reload looks at it.
  const nlohmann::json pushed = {{"default", {{"sdk_local_server_enable", "false"}}},
                                 {"expireTime", static_cast<int64_t>(::time(nullptr)) + 3600}};
  // Written after start-up, so only the reload caused by the next call can pick it up.
  std::ofstream(SDKConfigManager::getInstance()->getConfigFilePathPostBack()) << pushed.dump();
  // The text is accepted, hence 0, although the pushed document wins and its "false" keeps
  // environment 2.
  ASSERT_EQ(0, engine()->setSDKConfig(R"({"default":{"sdk_local_server_enable":"true"}})"));
  flush();
  EXPECT_EQ(2, zrtc::client::signal::getEnv());
  EXPECT_EQ("false", SDKConfigManager::getInstance()->getConfigString("sdk_local_server_enable"));
}

struct ServiceCalls {
  int event_report = 0;
  int dump = 0;
  int dump_stopped = 0;
  int shutdown = 0;
};

// The functions keep the pointer, so the counters must be declared before the manager and outlive
// it: its destructor still counts. The event callback setter stays empty, which the manager checks
// for before calling.
LogManageServices Recording(ServiceCalls* calls) {
  LogManageServices services;
  services.startEventReport = [calls] { ++calls->event_report; };
  services.startDumpHousekeeping = [calls] { ++calls->dump; };
  services.stopDumpHousekeeping = [calls] { ++calls->dump_stopped; };
  services.shutdownEventReport = [calls] { ++calls->shutdown; };
  return services;
}

TEST(ZRtcLogManageImpTest, EventReportingFollowsItsSwitchAndDumpHousekeepingAlwaysStarts) {
  struct Case {
    std::optional<long> value;
    int event_report;
  };
  // Only the exact value 1 starts reporting: an absent value counts as 1, while 2 is treated like
  // 0.
  for (const Case& c : {Case{std::nullopt, 1}, Case{1, 1}, Case{0, 0}, Case{2, 0}}) {
    FakeContext context;
    context.config.event_report_enable = c.value;
    ServiceCalls calls;
    {
      // The inner scope ends the manager before the counts are checked, so the calls made by its
      // destructor are included.
      ZRtcLogManageImp logs(&context, Recording(&calls));
      EXPECT_TRUE(logs.initialize());
    }
    EXPECT_EQ(c.event_report, calls.event_report) << (c.value ? *c.value : -1);
    EXPECT_EQ(1, calls.dump);
    EXPECT_EQ(1, calls.dump_stopped) << "the housekeeper's thread ends with the manager";
    EXPECT_EQ(1, calls.shutdown) << "the second-generation store is shut down with the manager";
  }
  // A manager that never started the housekeeping does not stop another's.
  FakeContext context;
  ServiceCalls calls;
  { ZRtcLogManageImp logs(&context, Recording(&calls)); }
  // Without initialize the started flag stays false, and the destructor leaves the housekeeping
  // alone.
  EXPECT_EQ(0, calls.dump_stopped);
}

TEST(ZRtcLogManageImpTest, LinesAtInfoAndAboveReachTheCallbackWhateverTheLogLevel) {
  FakeContext context;
  ServiceCalls calls;
  ZRtcLogManageImp logs(&context, Recording(&calls));
  logs.initializeLogSink();
  std::vector<std::string> seen;
  // The callback runs on whichever thread logs, so the list is guarded.
  std::mutex mutex;
  logs.setLogMessageCallback([&](const std::string& message, int level, const std::string& tag) {
    std::lock_guard<std::mutex> lock(mutex);
    // Lines from other code can arrive too; only those carrying this test's marker are kept.
    if (message.find("log-manager-test") != std::string::npos)
      seen.push_back(std::to_string(level) + "|" + tag + "|" + message.substr(0, message.find(':')));
  });
  // The level is accepted but changes nothing, so the info line below must still arrive.
  EXPECT_EQ(0, logs.setLogLevel(4));
  RTC_LOG(LS_INFO) << "log-manager-test info";
  RTC_LOG(LS_ERROR) << "log-manager-test error";
  RTC_LOG(LS_VERBOSE) << "log-manager-test verbose";
  // The callback refers to the list and the mutex, which are destroyed before the manager, so it
  // is removed while both still exist.
  logs.setLogMessageCallback(nullptr);
  RTC_LOG(LS_INFO) << "log-manager-test after removal";
  std::lock_guard<std::mutex> lock(mutex);
  // Each entry is level, tag and the text before the first colon. The info line gives "2", an
  // empty tag and the file name, hence the double bar; the verbose line and the one after removal
  // are absent.
  EXPECT_THAT(seen, ::testing::ElementsAre("2||zrtc_context_imp_unittest.cc", "4||zrtc_context_imp_unittest.cc"));
}

}  // namespace
}  // namespace testing
}  // namespace ZRtcEngine
