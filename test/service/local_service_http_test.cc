// The local service's HTTP services against the SDK's own clients on loopback: the device capability
// query, the configuration description and document, the per-device configuration record, the event
// reports of both generations, the log and file uploads, and the monitoring exchanges. Each test checks what
// the service received and what the SDK made of the answer, and that a failing answer loses nothing.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/config/config_test_util.h"
#include "client/config/zrtc_config_manager.h"
#include "client/http/http_manager.h"
#include "client/http/http_settings.h"
#include "client/report/event_report.h"
#include "client/report/event_report_test_util.h"
#include "client/report/zrtc_event_report_v2.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/base64.h"
#include "rtc_base/fake_clock.h"
#include "src/main/cpp/common/pavo/bvl_pavo_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"
#include "src/main/cpp/common/pavo/bvl_pavo_test_util.h"
#include "test/support/local_service.h"

namespace local_service_http_test {
namespace {

using brisvel_test::LocalService;
using json = nlohmann::json;
using zrtc::client::config_manager::SDKConfigManager;
using zrtc::testing_util::TempDir;
namespace http = zrtc::client::http;
namespace signal = zrtc::client::signal;

// Given both to the service and to the SDK in SetUp; the two must agree for the service to record
// a call's signature as "ok".
constexpr char kSignKey[] = "0123456789abcdef0123456789abcdef";

// Takes the length from the string, so zero bytes inside it are encoded as well.
std::string Base64(const std::string& bytes) {
  std::string out;
  rtc::Base64::EncodeFromArray(bytes.data(), bytes.size(), &out);
  return out;
}

// Strict decoding takes only properly padded base64 without stray characters, so a sloppy encoder
// does not slip through.
std::string Unbase64(const std::string& text) {
  std::string out;
  rtc::Base64::DecodeFromArray(text.data(), text.size(), rtc::Base64::DO_STRICT, &out, nullptr);
  return out;
}

// Each test gets its own service and folder. A test sets the service up with Command and Rule,
// drives an SDK client against it, then compares what the service recorded with what the SDK
// returned or stored. The SDK's settings are global to the process, so SetUp points them at this
// service and TearDown resets them.
class LocalServiceHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new LocalService({"--sign-key", kSignKey}));
    // The lines below ask the service for its certificate file and origin, so a failed start has
    // to stop the test here.
    ASSERT_TRUE(service_->started()) << "the service did not start";
    http::setHttpCaCertFile(service_->caFile());
    signal::setColorSecretKey(kSignKey);
    signal::setHttpHost(service_->origin());
    signal::setSDKConfigString("");
    zrtc::client::config_manager::setAppFilesDirForTesting(dir_.path());
  }
  void TearDown() override {
    // The manager goes first, while its folder setting, the host and the service are still in
    // place; the service itself goes last.
    manager_.reset();
    zrtc::client::config_manager::setAppFilesDirForTesting("");
    signal::setSDKConfigString("");
    signal::setHttpHost("");
    // The capability test installs a callback, and other tests change the upload address or the
    // time-outs; without these resets the next test would inherit them.
    signal::setGetSDKBaseInfoCallback(nullptr);
    http::setHttpCaCertFile("");
    http::setUploadUrl("");
    http::setTimeoutsForTesting(0, 0, 0);
    service_.reset();
  }

  // Sends one command and marks the test failed, without stopping it, unless the answer is an
  // object with "ok" true. is_object is asked first because value() throws on other JSON types.
  // The answer is returned because it also carries service state, such as deviceLogConfigs or
  // pavoSessions.
  json Command(json command) {
    json done = service_->Command(std::move(command));
    EXPECT_TRUE(done.is_object() && done.value("ok", false)) << done.dump();
    return done;
  }
  // Makes the service treat calls to `path` as the rule says. With "times" 1 the tests count on
  // the first call being refused and the next one getting through.
  void Rule(const std::string& path, json rule) {
    rule["cmd"] = "rule";
    rule["name"] = path;
    Command(rule);
  }
  // The recorded calls of a path, waiting up to 20 s for at least `n`.
  std::vector<json> Calls(const std::string& path, size_t n = 1) {
    std::vector<json> calls;
    // 2000 rounds of 10 ms make the 20 s. With n = 0 the first reading is returned at once. The
    // result may be shorter or longer than n, so callers check the size themselves.
    for (int i = 0; i < 2000; ++i) {
      calls = service_->Requests(path);
      if (calls.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
  }

  // A configuration manager started from `defaults` in the test's folder.
  SDKConfigManager* StartManager(const json& defaults, const std::string& deviceId = "dev-7") {
    // The configuration string is put in place before the manager is built and started.
    signal::setSDKConfigString(json({{"default", defaults}}).dump());
    // Replaces the manager of an earlier call, so a pointer returned before is no longer valid.
    // The new one is constructed before the old one is destroyed.
    manager_.reset(new SDKConfigManager());
    manager_->setCapabilityQueryDelayMsForTesting(0);
    manager_->setBaseInfo("deviceid", deviceId);
    manager_->setBaseInfo("sdkver", "2.5.1");
    // The folder stays the same for the whole test, so a second manager finds the files that the
    // first one stored. That is how the tests imitate a restart.
    manager_->init(dir_.path());
    return manager_.get();
  }

  std::unique_ptr<LocalService> service_;
  TempDir dir_;
  std::unique_ptr<SDKConfigManager> manager_;
};

TEST_F(LocalServiceHttpTest, DeviceCapabilityByBothClientsIsTakenAndStored) {
  // The callback can only return strings, yet the service must receive cpuCores as a number: "8"
  // here is checked as 8 below.
  signal::setGetSDKBaseInfoCallback([](const std::string& key) {
    if (key == "osType") return std::string("OpenHarmony");
    if (key == "deviceModel") return std::string("M1");
    if (key == "cpuCores") return std::string("8");
    return std::string();
  });
  // The H.265 decoder is deliberately not mentioned, and the SDK must report decoder_h265 as
  // false.
  Command({{"cmd", "httpServices"}, {"capability", {{"encoderH265Supported", true}, {"hardwareAecSupported", true}}}});
  const std::string url = service_->origin() + "/v1/describeSdkCapability";
  // `v2` is the value of the switch that selects the HTTP client, `sign` the signature state the
  // service should record: the first client sends none, the second a valid one.
  struct Case {
    const char* v2;
    const char* sign;
  } cases[] = {{"false", "none"}, {"true", "ok"}};
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v2);
    // Without this the second round could pass on the record stored by the first. In the first
    // round there is no file yet and the failed removal does not matter.
    std::remove(dir_.file("dev_cap.json").c_str());
    SDKConfigManager* m = StartManager({{"device_capability_url", url}, {"zrtc_http_manage_v2", c.v2}});
    ASSERT_TRUE(m->waitCapabilityQuery(20000));
    // The service keeps its records through both rounds, so the expected total is 1 and then 2.
    std::vector<json> calls = Calls("/v1/describeSdkCapability", ++seen);
    ASSERT_EQ(calls.size(), seen);
    EXPECT_EQ(calls.back()["sign"], c.sign);
    EXPECT_EQ(calls.back()["body"]["osType"], "OpenHarmony");
    EXPECT_EQ(calls.back()["body"]["cpuCores"], 8);
    EXPECT_TRUE(m->getDeviceCapabilityByKey("encoder_h265"));
    EXPECT_TRUE(m->getDeviceCapabilityByKey("hardware_aec"));
    EXPECT_FALSE(m->getDeviceCapabilityByKey("decoder_h265"));
    EXPECT_NE(dir_.read("dev_cap.json").find("\"encoderH265Supported\": true"), std::string::npos);
  }
  // A failing answer leaves the stored record as it was.
  Rule("/v1/describeSdkCapability", {{"action", "fail"}, {"httpStatus", 500}});
  // The service would now deny H.265 encoding, so the last check can only hold if the SDK kept its
  // stored record instead of taking a new answer.
  Command({{"cmd", "httpServices"}, {"capability", {{"encoderH265Supported", false}}}});
  SDKConfigManager* m = StartManager({{"device_capability_url", url}});
  ASSERT_TRUE(m->waitCapabilityQuery(20000));
  // The total is 3, the failed query included, which shows that the manager really asked and did
  // not just read its file.
  EXPECT_EQ(Calls("/v1/describeSdkCapability", seen + 1).size(), seen + 1);
  EXPECT_TRUE(m->getDeviceCapabilityByKey("encoder_h265"));
}

TEST_F(LocalServiceHttpTest, ConfigurationDocumentIsDescribedDownloadedAndStored) {
  // "x" differs from the version 12 that the service announces, so the check for "12" below shows
  // which of the two ends up in the stored file.
  json document = {{"configVer", "x"}, {"default", {{"interval_getStats", "4"}}}};
  Command({{"cmd", "httpServices"}, {"clientConfig", {{"document", document}, {"version", 12}}}});
  SDKConfigManager* m = StartManager({{"interval_getStats", "15"}});
  // A refused description changes nothing; the next one is taken.
  Rule("/v1/describeClientConfig", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  // Meets the refusal: no file may be stored, and the document itself must not even be requested.
  m->updateRemoteConfigSync();
  EXPECT_FALSE(dir_.exists("sdk_config.json"));
  // Asking for 0 calls returns immediately instead of waiting 20 s for a request that should not
  // come.
  EXPECT_TRUE(Calls("/v1/clientConfigDocument", 0).empty());
  m->updateRemoteConfigSync();
  // The refused call is recorded too, so the accepted one is at index 1.
  std::vector<json> described = Calls("/v1/describeClientConfig", 2);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[1]["query"]["deviceType"], m->getDeviceType());
  ASSERT_EQ(Calls("/v1/clientConfigDocument").size(), 1u);
  json stored = json::parse(dir_.read("sdk_config.json"), nullptr, false);
  EXPECT_EQ(stored["configVer"], "12");
  EXPECT_EQ(stored["default"]["interval_getStats"], "4");
  EXPECT_FALSE(m->clientConfig().empty());
}

TEST_F(LocalServiceHttpTest, PerDeviceDocumentIsTakenRemovedAndAppliedAtTheNextStart) {
  const std::string doc = json({{"expireTime", 4102444800}, {"configVer", "8"},
                                {"default", {{"interval_getStats", "3"}}}}).dump();
  // The manager runs as "dev-7" but its record is kept under "dev-7-config", the name that the
  // removal below must use as well. The document travels base64-coded in "date".
  Command({{"cmd", "httpServices"}, {"deviceLogConfig", {{"deviceId", "dev-7-config"}, {"date", Base64(doc)}}}});
  SDKConfigManager* m = StartManager({{"dev_log_conf_url", service_->origin()}, {"interval_getStats", "15"}});
  // A failing query keeps the record at the service for the next attempt.
  Rule("/v1/getDeviceLogConfig", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  m->checkAndUpdateZrtcConfig();
  // The flush makes the test wait for the configuration thread; without it the checks below could
  // look before the update has finished.
  m->flushConfigUpdateThread();
  EXPECT_FALSE(dir_.exists("sdk_config_postback.json"));
  // A command without settings changes nothing and returns the current state. The record must
  // still be there, or the second attempt would find nothing.
  EXPECT_TRUE(Command({{"cmd", "httpServices"}})["deviceLogConfigs"].contains("dev-7-config"));
  m->checkAndUpdateZrtcConfig();
  m->flushConfigUpdateThread();
  ASSERT_TRUE(dir_.exists("sdk_config_postback.json"));
  std::vector<json> removed = Calls("/v1/removeDeviceLogConfig");
  // One removal in total: the failed query must not have triggered any.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["query"]["deviceId"], "dev-7-config");
  EXPECT_TRUE(Command({{"cmd", "httpServices"}})["deviceLogConfigs"].empty());
  // Nothing is reloaded now; the next start takes the stored document.
  EXPECT_EQ(m->getConfigString("interval_getStats"), "15");
  // The new manager gets the same default of 15 and no address to query, so the 3 can only come
  // from the file stored before.
  m = StartManager({{"interval_getStats", "15"}});
  EXPECT_EQ(m->getConfigString("interval_getStats"), "3");
}

// The event reporter on a configuration of its own pointed at the service.
class LocalServiceReportTest : public LocalServiceHttpTest {
 protected:
  // The settings have to be in place before the reporter starts. `v2` selects the generation under
  // test; both send to the same path of the service.
  zrtc::client::report::EventReport* StartReporter(bool v2) {
    env_.settings({{"event_report_v2_enable", v2 ? "true" : "false"},
                   {"event_report_http_host", service_->origin() + "/v1/peer/sdk"}});
    return env_.startReporter();
  }
  // Records one event with `what` as its first parameter; the tests recognise the event by finding
  // that text in the sent line.
  static void Report(zrtc::client::report::EventReport* r, const std::string& what) {
    std::vector<std::string> params = {what, "1"};
    r->report("perfStat", 0, "app-1", "call-1", 5, "room-1", 6, "user-1", params);
  }
  // The report lines the service received so far, in order.
  std::vector<std::string> ReceivedLines() {
    std::vector<std::string> lines;
    for (const json& call : service_->Requests("/v1/peer/sdk")) {
      for (const json& l : call["lines"]) lines.push_back(l.is_string() ? l.get<std::string>() : l.dump());
    }
    return lines;
  }
  static bool Mentions(const std::vector<std::string>& lines, const std::string& what) {
    for (const auto& l : lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }

  zrtc::testing_util::ReporterEnv env_;
};

TEST_F(LocalServiceReportTest, FirstGenerationKeepsLinesUntilTheServiceTakesThem) {
  // A reply that never comes ends at the read time-out.
  http::setTimeoutsForTesting(5000, 500, 5000);
  zrtc::client::report::EventReport* r = StartReporter(false);
  // Two ways to fail: an answer with an error status, and no answer at all.
  const json refusals[] = {{{"action", "fail"}, {"httpStatus", 500}, {"times", 1}},
                           {{"action", "silent"}, {"times", 1}}};
  size_t sent = 0;
  for (const json& refusal : refusals) {
    SCOPED_TRACE(refusal.dump());
    Report(r, "event-" + std::to_string(sent));
    // The rule is set right before the send and lasts for one call, so each round meets its own
    // refusal.
    Rule("/v1/peer/sdk", refusal);
    r->sendToServer();
    ASSERT_EQ(Calls("/v1/peer/sdk", ++sent).size(), sent);
    // Kept lines add up: one after the first round, two after the second.
    EXPECT_EQ(r->queuedLinesForTesting().size(), sent);  // not taken: kept
  }
  Report(r, "last-event");
  r->sendToServer();
  std::vector<json> calls = Calls("/v1/peer/sdk", sent + 1);
  ASSERT_EQ(calls.size(), sent + 1);
  const json& last = calls.back();
  EXPECT_EQ(last["headers"]["content-encoding"], "gzip");
  EXPECT_EQ(last["headers"]["track"], "zrtc-client-sdk-event");
  // The send that succeeds carries both kept lines and the new one, oldest first.
  ASSERT_EQ(last["lines"].size(), 3u);
  // rfind with position 0 returns 0 only if the line starts with the text.
  EXPECT_EQ(last["lines"][0].get<std::string>().rfind("perfStat,", 0), 0u);
  const char* kEvents[] = {"event-0", "event-1", "last-event"};
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(last["lines"][i].get<std::string>().find(kEvents[i]), std::string::npos) << i;
  EXPECT_TRUE(r->queuedLinesForTesting().empty());  // taken: the queue is empty
}

TEST_F(LocalServiceReportTest, SecondGenerationStoreIsAcknowledgedOnlyByAnAcceptedBatch) {
  // Declared before `stop`, so it is destroyed after it: the reporter is stopped while the fake
  // clock is still in place.
  rtc::ScopedFakeClock clock;
  zrtc::testing_util::ReporterEnv::StopAtScopeEnd stop(&env_);
  zrtc::client::report::EventReport* r = StartReporter(true);
  ASSERT_TRUE(r->v2EnabledForTesting());
  zrtc::client::report::ZRtcEventReportV2* store = r->storeForTesting();
  Rule("/v1/peer/sdk", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  r->stopTimeSendServer();  // every record asks for a send
  Report(r, "stored-event");
  // Moves fake time on by 100 ms per round and sleeps 5 ms of real time so that the worker threads
  // can react. 4000 rounds cover 400 s of fake time, well beyond the retry a minute later, in
  // about 20 s of real time.
  auto waitFor = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) {
      clock.AdvanceTimeMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // Waits for the refusal to be counted; before that, a pending record would only show that
  // nothing had been sent yet.
  ASSERT_TRUE(waitFor([&] { return store->getStats().failed >= 1; }));
  EXPECT_EQ(store->getStats().pending_events, 1);  // refused: still in the store
  // The retry, a minute later, carries the same record, and the service's answer empties the store.
  ASSERT_TRUE(waitFor([&] { return store->getStats().pending_events == 0; }));
  std::vector<std::string> lines = ReceivedLines();
  // The record arrives at least twice, first in the refused batch and last in the accepted one.
  // Both must contain it, since a refused batch may not lose it.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(Mentions({lines.front()}, "stored-event"));
  EXPECT_TRUE(Mentions({lines.back()}, "stored-event"));
  EXPECT_GE(store->getStats().sent, 1);
}

TEST_F(LocalServiceReportTest, DayLogGoesUpInStepsAndOnlyAnAcceptedStepMovesThePosition) {
  rtc::ScopedFakeClock clock;
  zrtc::testing_util::ReporterEnv::StopAtScopeEnd stop(&env_);
  env_.settings({{"event_report_http_host", service_->origin() + "/v1/peer/sdk"},
                 {"dev_log_upload_url", service_->origin()}});
  zrtc::client::report::EventReport* r = env_.startReporter();
  r->setLogUploadEnabledForTesting(true);
  const std::string date = r->getCurDate();
  // The day's log is a file in the configuration folder named after the date alone, so the test
  // can write it directly.
  const std::string dayLog = env_.config()->getSDKConfigDir() + "/" + date;
  // Appends without touching earlier bytes, because the send position is an offset into this file.
  // The assertion leaves only the lambda, not the test.
  auto append = [&](const std::string& text) {
    FILE* f = fopen(dayLog.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  // One upload opportunity: fake time passes the interval, the send is requested, and the flush
  // waits for it to finish. That is why the checks can use Requests without polling.
  auto step = [&] {
    clock.AdvanceTimeMs(61000);  // one upload per report interval
    r->sendToServer();
    r->flushForTesting();
  };
  append("morning lines\n");
  Rule("/logan/upload.json", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  step();
  // Each step ran its upload before flushForTesting returned: the service's record is there.
  ASSERT_EQ(service_->Requests("/logan/upload.json").size(), 1u);
  // The position counts bytes that the service accepted, so after a refusal it is still at the
  // start of the file.
  EXPECT_EQ(r->getLogDataSendPosition(date), 0);  // refused: sent again
  append("noon lines\n");
  // The first step sends from offset 0 again, now with the noon lines included; the second finds
  // nothing beyond the position.
  step();
  step();
  std::vector<json> calls = service_->Requests("/logan/upload.json");
  ASSERT_EQ(calls.size(), 2u);  // nothing new after the accepted step: no third upload
  EXPECT_EQ(Unbase64(calls[0]["data"]), "morning lines\n");
  EXPECT_EQ(Unbase64(calls[1]["data"]), "morning lines\nnoon lines\n");
  EXPECT_EQ(calls[1]["headers"]["filedate"], date);
  // 14 bytes of "morning lines\n" and 11 of "noon lines\n" make 25.
  EXPECT_EQ(r->getLogDataSendPosition(date), 25);
  append("evening\n");
  step();
  calls = service_->Requests("/logan/upload.json");
  ASSERT_EQ(calls.size(), 3u);
  // Only the bytes from offset 25 on are sent, and these 8 move the position to 33.
  EXPECT_EQ(Unbase64(calls[2]["data"]), "evening\n");
  EXPECT_EQ(r->getLogDataSendPosition(date), 33);
}

TEST_F(LocalServiceHttpTest, LogAndFileUploadsArriveWhole) {
  // The explicit length keeps the zero byte in the middle. 24 also counts the zero that ends the
  // literal, so the data has a zero at its end as well.
  const std::string data("log bytes\0\x01\xff of the day", 24);
  Rule("/logan/upload.json", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  // The refused upload returns -1 and the repeated one 0. The client does not repeat by itself, as
  // the total of two calls below shows.
  EXPECT_EQ(http::HttpManagerV2::sendLogData(service_->origin(), "dev-1", "app-1", data.data(), data.size(), "2026-12-16",
                                             "un-1", "1.0"),
            -1);
  EXPECT_EQ(http::HttpManagerV2::sendLogData(service_->origin(), "dev-1", "app-1", data.data(), data.size(), "2026-12-16",
                                             "un-1", "1.0"),
            0);
  std::vector<json> logs = Calls("/logan/upload.json", 2);
  ASSERT_EQ(logs.size(), 2u);
  // Both attempts must have carried the complete data and headers, the refused one too.
  for (const json& call : logs) {
    EXPECT_EQ(Unbase64(call["data"]), data);
    EXPECT_EQ(call["headers"]["filedate"], "2026-12-16");
    // The caller passes "un-1"; the header carries it with "ZRTC-" in front.
    EXPECT_EQ(call["headers"]["unionid"], "ZRTC-un-1");
    EXPECT_EQ(call["headers"]["deviceid"], "dev-1");
  }

  http::setUploadUrl(service_->origin() + "/zrtc-upload/mgmt/upload");
  // The space and the "&" in the name would break an address if sent unescaped; the service must
  // get the name back unchanged.
  dir_.write("rtp loss&1.txt", "loss figures\n");
  EXPECT_EQ(http::HttpManager::uploadFile(dir_.file("rtp loss&1.txt")), 0);
  std::vector<json> files = Calls("/zrtc-upload/mgmt/upload");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["file"], "rtp loss&1.txt");
  EXPECT_EQ(Unbase64(files[0]["data"]), "loss figures\n");  // gzip undone by the service
}

TEST_F(LocalServiceHttpTest, SecondClientReportAndDeviceRecordCalls) {
  EXPECT_EQ(http::HttpManagerV2::reportEventInfo(service_->origin() + "/v1/peer/sdk", "{\"crash\":\"c-1\"}"), 0);
  std::vector<json> reports = Calls("/v1/peer/sdk");
  ASSERT_EQ(reports.size(), 1u);
  // A single object is passed in, and the service records it as a list with one line.
  EXPECT_EQ(reports[0]["lines"], json::parse("[{\"crash\":\"c-1\"}]"));
  EXPECT_EQ(reports[0]["headers"]["p"], "mt-zrtc");

  // The space in the device id has to survive the query, the removal and the second query.
  Command({{"cmd", "httpServices"}, {"deviceLogConfig", {{"deviceId", "dev 3"}, {"date", "2026-12-01"}}}});
  std::vector<std::string> answers, failures;
  // Both callbacks append to plain vectors that are read right after the calls, so the test relies
  // on each call being finished when it returns.
  auto ok = [&](const std::string& body) { answers.push_back(body); };
  auto bad = [&](const std::string& text) { failures.push_back(text); };
  http::HttpManagerV2::queryDevLogConfig(service_->origin(), "dev 3", ok, bad);
  http::HttpManagerV2::deleteDevLogConfig(service_->origin(), "dev 3", ok, bad);
  http::HttpManagerV2::queryDevLogConfig(service_->origin(), "dev 3", ok, bad);
  EXPECT_TRUE(failures.empty());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(json::parse(answers[0])["result"], json({{"deviceId", "dev 3"}, {"date", "2026-12-01"}}));
  EXPECT_EQ(json::parse(answers[1])["result"]["removed"], true);
  // The record is gone by now. The 404 stands in the body of the answer, so it reaches `ok` and
  // not `bad`, and `failures` stays empty.
  EXPECT_EQ(json::parse(answers[2])["code"], 404);
}

TEST_F(LocalServiceHttpTest, MonitoringInitThenEncryptedBatch) {
  rtc::ScopedFakeClock clock;
  // The driver runs the client's pacer on the fake clock, so ticks() decides how much time the
  // client sees.
  BVLPAVO::PacerDriver driver(&clock);
  const std::string appSecret = "MDLvPcS7Lhv6ZTFgE7GzHw==";  // "0123456789abcdef"
  Command({{"cmd", "httpServices"}, {"pavoAppSecret", appSecret}});
  BVLPAVO::setPavoServiceOrigin(service_->origin());
  BVLPAVO::BVLPAVOClient client(driver.pacer());
  // Hands the client the function that sends its encrypted batches; the service must be able to
  // open what it produces.
  client.setReportCallback(&BVLPAVO::BVLPavoHttpClient::executeEncryptedRequest);
  BVLPAVO::Config config;
  config.appId = "app-9";
  config.appSecret = appSecret;
  config.deviceId = "dev-9";
  config.deviceModel = "M1";
  // The first init is refused: the client tries again at its next init time and only then reports.
  Rule("/ios/init", {{"action", "fail"}, {"httpStatus", 500}, {"times", 1}});
  // Returns true although the service is about to refuse the init call: the refusal only shows up
  // while the pacer runs.
  ASSERT_TRUE(client.initialize(config));
  ASSERT_TRUE(driver.ticks(2));
  ASSERT_EQ(Calls("/ios/init").size(), 1u);
  BVLPAVO::BusinessMonitor metric;
  metric.key = "join";
  metric.value = 12.5;
  metric.tags = {{"room", "r-1"}};
  // The metric is added before any session exists, so it has to wait inside the client until the
  // init succeeds.
  ASSERT_TRUE(client.addBusinessMonitor(metric));
  ASSERT_TRUE(driver.ticks(30));
  // Requests is used because Calls would wait 20 s for a batch that must not come yet.
  EXPECT_TRUE(service_->Requests("/ios").empty());
  ASSERT_TRUE(driver.ticks(600));
  std::vector<json> inits = Calls("/ios/init", 2);
  // The refused init and one retry; once accepted, the init is not repeated within these ticks.
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1]["body"]["dev"], "dev-9");
  EXPECT_EQ(inits[1]["body"]["mod"], "M1");
  EXPECT_EQ(inits[1]["headers"]["pavo-app-id"], "app-9");
  ASSERT_TRUE(driver.ticks(15));
  std::vector<json> reports = Calls("/ios");
  // One batch in total, sent after the accepted init, and it contains the metric added before it.
  ASSERT_EQ(reports.size(), 1u);
  // The batch opened with the session's key; the token is recorded only as its digest.
  ASSERT_EQ(reports[0]["body"]["bu"].size(), 1u);
  EXPECT_EQ(reports[0]["body"]["bu"][0]["key"], "join");
  EXPECT_EQ(reports[0]["body"]["bu"][0]["tag"]["room"], "r-1");
  EXPECT_EQ(reports[0]["headers"]["pavo-token"].get<std::string>().rfind("redacted:", 0), 0u);
  // The refused init must not have opened a session, so there is one and not two.
  EXPECT_EQ(Command({{"cmd", "httpServices"}})["pavoSessions"], 1);
}

}  // namespace
}  // namespace local_service_http_test
