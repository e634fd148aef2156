// Log upload and the device-log-configuration requests against a Node HTTPS log service on loopback,
// trusted through a test CA.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/http/http_settings.h"
#include "src/main/cpp/logstore/log_store_test_util.h"
#include "src/main/cpp/logstore/logan_http_client.h"
#include "src/main/cpp/logstore/lumo_common_log.h"
#include "test/logstore/log_peer.h"

namespace lumolog {
namespace {

using testing::decodeWithNode;
using testing::FakeWallClock;
using testing::FreshStore;
using testing::NodeLogService;
using testing::ServiceRequest;
using testing::SysLogCapture;
using testing::utcSeconds;
using zrtc::testing_util::TempDir;
using zrtc::testing_util::TestCa;

// Drives the log library's upload and device-configuration calls against a local HTTPS service and
// checks both what the callback receives and what the service recorded. The suite shares one CA
// and one service; each fixture test resets the routes and notes how many requests are already
// recorded, so that it can look at the later ones alone. An Answer turns an asynchronous callback
// into a blocking wait. The wall clock is fixed to 8 March 2024, which makes that day's file
// today's. The last test checks the URL and JSON helpers without any network.
constexpr const char* kKey = "5b91Qx7mPe30kZr#";

// The defaults 1 and -1 match no code or status expected in these tests, so a wait that times out
// also fails the checks that follow it.
struct Result {
  int32_t code = 1;
  int32_t status = -1;
  std::string body;
  // Thread the callback ran on. It tells an answer given inside the call from one delivered by
  // another thread.
  std::thread::id thread;
};

// Collects the one answer of a request.
class Answer {
 public:
  // The returned function holds a plain pointer to this object, so the Answer must stay alive
  // until the callback has run.
  ResultCallback callback() {
    return [this](int32_t code, int32_t status, const std::string& body) {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = {code, status, body, std::this_thread::get_id()};
      ++calls_;
      // Notifying with the lock held keeps wait() from returning, and the Answer from being
      // destroyed, before notify_all has finished.
      cv_.notify_all();
    };
  }
  // The predicate also covers an answer that came before wait() was entered, as happens when a
  // call answers synchronously. After 30 seconds it records a failure and returns the default
  // result instead of hanging the suite.
  Result wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [this] { return calls_ > 0; })) << "no answer";
    return result_;
  }
  // Does not block, so calling it straight after a request shows whether the callback has already
  // run.
  bool answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Result result_;
  int calls_ = 0;
};

class LogUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    // With true the client accepts this service; the certificate test passes false and expects the
    // connection to be refused.
    service_ = new NodeLogService(*ca_, true);
  }
  static void TearDownTestSuite() {
    // The service was built from a reference to the CA, so it is deleted first.
    delete service_;
    delete ca_;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    ASSERT_TRUE(service_->started());
    zrtc::client::http::setHttpCaCertFile(ca_->caFile());
    // Routes are keyed by method and path without the query: "GET /v1/getDeviceLogConfig" also
    // answers a request that ends in "?deviceId=...". Paths with no entry get a 404 with the body
    // "not found", which several tests rely on.
    service_->setRoutes({{"POST /logs/upload", {{"status", 200}, {"body", "{\"ok\":true}"}}},
                         {"POST /", {{"status", 200}, {"body", "root"}}},
                         {"POST /fail", {{"status", 500}, {"body", "server broke"}}},
                         {"POST /v1/addDeviceLogConfig", {{"status", 200}, {"body", "added"}}},
                         {"GET /v1/getDeviceLogConfig", {{"status", 200}, {"body", "{\"need\":1}"}}},
                         {"DELETE /v1/removeDeviceLogConfig", {{"status", 200}, {"body", "removed"}}}});
    // The service lives for the whole suite and keeps earlier requests in its list, so the count
    // at this point marks where the test's own requests start.
    seen_ = service_->requests().size();
  }
  void TearDown() override { zrtc::client::http::setHttpCaCertFile(""); }

  // Requests the service got since the test began.
  std::vector<ServiceRequest> newRequests() const {
    std::vector<ServiceRequest> all = service_->requests();
    // With seen_ at 3 and five requests recorded, this returns the last two. The min keeps the
    // start iterator inside the vector if the list is shorter than seen_.
    return std::vector<ServiceRequest>(all.begin() + std::min(seen_, all.size()), all.end());
  }
  std::string logDir() const { return dir_.file("ZRTCLogV2"); }
  // Sets nothing but the directory, so everything else runs on the configuration's defaults.
  int32_t init() {
    LoganInitConfig c;
    c.logDir = logDir();
    return LUMOCommonLog::Init(c);
  }
  static bool exists(const std::string& path) {
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }

  static TestCa* ca_;
  static NodeLogService* service_;
  size_t seen_ = 0;
  FreshStore store_;
  TempDir dir_;
  // Makes "2024-03-08" the current day and "2024-03-06" a past one, whatever the machine's date
  // is.
  FakeWallClock clock_{utcSeconds(2024, 3, 8, 10)};
  SysLogCapture syslog_;
};

TestCa* LogUploadTest::ca_ = nullptr;
NodeLogService* LogUploadTest::service_ = nullptr;

TEST_F(LogUploadTest, TodaysUploadCarriesTheFileAndItsHeaders) {
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::SetAppVersion("5.1.0");
  LUMOCommonLog::SetBundleVersion("510");
  LUMOCommonLog::SetUploadPlatform(7);
  // The lines are numbered 0 to 49, so finding 50 records with "upload me 49" at index 49 shows
  // that none was lost before the upload.
  for (int i = 0; i < 50; ++i) LUMOCommonLog::AddLog("upload me " + std::to_string(i), 1);
  Answer answer;
  LUMOCommonLog::UploadByDate(service_->origin() + "/logs/upload", "2024-03-08", "app-1", "union-1", "device-1",
                              answer.callback());
  Result r = answer.wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_FALSE(exists(logDir() + "/2024-03-08.temp"));  // the snapshot went after the upload
  // Only the temporary copy may go; the daily file has to survive its own upload.
  EXPECT_TRUE(exists(logDir() + "/2024-03-08"));

  std::vector<ServiceRequest> got = newRequests();
  // Stops the test here on a wrong count, because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  const ServiceRequest& req = got[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "/logs/upload");
  EXPECT_EQ(req.headers["content-type"], "binary/octet-stream");
  // Counting occurrences catches a header sent twice, which a lookup by name would not show.
  for (const char* name : {"content-type", "appid", "unionid", "deviceid", "appversion", "bundleversion", "platform",
                           "filedate"})
    EXPECT_EQ(req.headerCount(name), 1) << name;
  EXPECT_EQ(req.headers["appid"], "app-1");
  EXPECT_EQ(req.headers["unionid"], "union-1");
  EXPECT_EQ(req.headers["deviceid"], "device-1");
  EXPECT_EQ(req.headers["appversion"], "5.1.0");
  EXPECT_EQ(req.headers["bundleversion"], "510");
  EXPECT_EQ(req.headers["platform"], "7");
  EXPECT_EQ(req.headers["filedate"], "2024-03-08");
  // The bytes are the daily file, which holds every line added before the request.
  LUMOCommonLog::FlushSync();
  EXPECT_EQ(req.body, dir_.read("ZRTCLogV2/2024-03-08"));
  // The decoder takes a path, so the received body is written to a file first.
  dir_.write("uploaded", req.body);
  // init() sets no key, so the file has to decode with what the library uses by default.
  nlohmann::json decoded = decodeWithNode(dir_.file("uploaded"), kKey, kKey);
  ASSERT_TRUE(decoded.is_object());
  ASSERT_EQ(decoded["records"].size(), 50u);
  EXPECT_EQ(decoded["records"][49]["c"], "upload me 49");
}

TEST_F(LogUploadTest, PastDayUploadKeepsTheFileAndEmptyValuesSendNoHeader) {
  ASSERT_EQ(init(), 0);
  // The length is given because the data contains a zero byte; without it the string would end
  // after three bytes.
  dir_.write("ZRTCLogV2/2024-03-06", std::string("\x01\x02\x03\x00\xff", 5));
  Answer answer;
  LUMOCommonLog::UploadByDate(service_->origin() + "/logs/upload", "2024-03-06", "", "", "", answer.callback());
  Result r = answer.wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(exists(logDir() + "/2024-03-06"));
  std::vector<ServiceRequest> got = newRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, std::string("\x01\x02\x03\x00\xff", 5));
  // This test sets no app or bundle version, so these checks also fail if values from another test
  // linger.
  for (const char* absent : {"appid", "unionid", "deviceid", "appversion", "bundleversion"})
    EXPECT_FALSE(got[0].headers.contains(absent)) << absent;
  // The platform sent when none has been set; the 7 from the other upload test must not carry
  // over.
  EXPECT_EQ(got[0].headers["platform"], "4");
  EXPECT_EQ(got[0].headers["filedate"], "2024-03-06");
  Answer no_date;
  TempDir files;
  files.write("f", "bytes");
  // Calls the HTTP client directly because the date has to be empty here, while UploadByDate
  // derives the file from the date.
  LoganHttpClient::Instance().UploadFile(service_->origin() + "/logs/upload", files.file("f"), "", "", "", "", "", "",
                                         4, 5, no_date.callback());
  EXPECT_EQ(no_date.wait().code, 0);
  got = newRequests();
  // newRequests() counts from the start of the test, so the first upload is still in the list.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].headerCount("filedate"), 1);  // sent even when empty
  EXPECT_EQ(got[1].headers["filedate"], "");
}

TEST_F(LogUploadTest, UploadOutcomes) {
  TempDir files;
  files.write("f", "bytes");
  struct Case {
    std::string url;
    std::string path;
    // Stays 0 whenever an HTTP answer arrived, even a 500 or 404, which shows up in status alone.
    // Without an answer status is 0 and the code gives the reason: -2 for a malformed URL, -3 for
    // a file that cannot be read, -4 for a failed connection.
    int32_t code;
    int32_t status;
    std::string body;
    const char* served_path;  // null: nothing reaches the service
  } cases[] = {
      {service_->origin(), files.file("f"), 0, 200, "root", "/"},
      {service_->origin() + "/fail", files.file("f"), 0, 500, "server broke", "/fail"},
      {service_->origin() + "/elsewhere", files.file("f"), 0, 404, "not found", "/elsewhere"},
      {service_->origin() + "/logs/upload", files.file("missing"), -3, 0, "", nullptr},
      {"127.0.0.1/no-scheme", files.file("f"), -2, 0, "", nullptr},
      {"https://127.0.0.1:1/closed", files.file("f"), -4, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that the list must grow by exactly one request or not at all.
    const size_t before = service_->requests().size();
    Answer answer;
    LoganHttpClient::Instance().UploadFile(c.url, c.path, "2024-03-08", "", "", "", "", "", 4, 5, answer.callback());
    Result r = answer.wait();
    EXPECT_EQ(r.code, c.code) << c.url;
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
    // Even the missing file and the malformed URL are reported from another thread; only empty
    // arguments are answered on the caller's own.
    EXPECT_NE(r.thread, std::this_thread::get_id()) << c.url;
    std::vector<ServiceRequest> all = service_->requests();
    if (c.served_path) {
      ASSERT_EQ(all.size(), before + 1) << c.url;
      EXPECT_EQ(all.back().url, c.served_path);
      EXPECT_EQ(all.back().body, "bytes");
    } else {
      EXPECT_EQ(all.size(), before) << c.url;
    }
  }
  // Each of the three cases that send nothing leaves exactly one line, naming the path or URL
  // concerned.
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] UploadFile read file failed: " + files.file("missing")), 1);
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] DoPostBinary invalid url=127.0.0.1/no-scheme"), 1);
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] DoPostBinary failed url=https://127.0.0.1:1/closed err=2"), 1);
}

TEST_F(LogUploadTest, EmptyArgumentsAnswerBeforeReturning) {
  struct Case {
    std::string url, path;
  } cases[] = {{"", "/x"}, {service_->origin(), ""}};
  for (const Case& c : cases) {
    Answer answer;
    LoganHttpClient::Instance().UploadFile(c.url, c.path, "2024-03-08", "", "", "", "", "", 4, 0, answer.callback());
    // Checked before wait(), which would otherwise hide an answer that arrives late.
    ASSERT_TRUE(answer.answered());
    Result r = answer.wait();
    EXPECT_EQ(r.code, -2);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
  Answer empty_id;
  // An empty device id, and below an empty date, are answered in the same synchronous way.
  LoganHttpClient::Instance().GetDeviceLogConfig(service_->origin(), "", false, empty_id.callback());
  EXPECT_TRUE(empty_id.answered());
  Answer empty_date;
  LoganHttpClient::Instance().AddDeviceLogConfig(service_->origin(), "dev", "", empty_date.callback());
  EXPECT_TRUE(empty_date.answered());
  // Covers all four calls above: none of them may reach the service.
  EXPECT_EQ(newRequests().size(), 0u);
}

TEST_F(LogUploadTest, UploadOfTodayRemovesTheSnapshotEvenWhenItFails) {
  ASSERT_EQ(init(), 0);
  LUMOCommonLog::AddLog("a line", 1);
  Answer answer;
  // The connection to port 1 is refused, so the upload fails after the file has been chosen and
  // the snapshot must still be removed.
  LUMOCommonLog::UploadByDate("https://127.0.0.1:1/closed", "2024-03-08", "a", "u", "d", answer.callback());
  EXPECT_EQ(answer.wait().code, -4);
  EXPECT_FALSE(exists(logDir() + "/2024-03-08.temp"));
  Answer no_url;
  LUMOCommonLog::UploadByDate("", "2024-03-08", "a", "u", "d", no_url.callback());
  EXPECT_EQ(no_url.wait().code, -2);
  EXPECT_FALSE(exists(logDir() + "/2024-03-08.temp"));
  Answer bad_date;
  // Joined to the log directory, this date leads back to the existing daily file. The -2 must
  // therefore come from checking the date's form, not from failing to find a file.
  LUMOCommonLog::UploadByDate(service_->origin(), "../ZRTCLogV2/2024-03-08", "a", "u", "d", bad_date.callback());
  EXPECT_EQ(bad_date.wait().code, -2);
  EXPECT_EQ(newRequests().size(), 0u);
}

TEST_F(LogUploadTest, TheServiceCertificateIsVerified) {
  // Uses the same CA the client has been told to trust, so a known issuer alone must not be enough
  // for the connection.
  NodeLogService wrong_name(*ca_, false);
  ASSERT_TRUE(wrong_name.started());
  Answer answer;
  TempDir files;
  files.write("f", "bytes");
  LoganHttpClient::Instance().UploadFile(wrong_name.origin() + "/x", files.file("f"), "2024-03-08", "", "", "", "",
                                         "", 4, 5, answer.callback());
  EXPECT_EQ(answer.wait().code, -4);
  // The TLS handshake fails before any HTTP data is sent, so the log file's bytes do not reach
  // this peer.
  EXPECT_TRUE(wrong_name.requests().empty());
}

TEST_F(LogUploadTest, DeviceLogConfigurationRequests) {
  LUMOCommonLog::SetDomain(service_->origin());
  // The space and the slash show the encoding: in the query they become %20 and %2F, while the
  // JSON body keeps them as they are.
  const std::string id = "a b/c";
  // The two DevConfig calls use the same endpoints as their plain counterparts and differ only in
  // the "-config" added to the device id. The GET requests carry no content type; DELETE and POST
  // send application/json.
  struct Case {
    std::function<void(ResultCallback)> call;
    const char* method;
    std::string url;
    const char* content_type;  // null: no header
    const char* reply;
  } cases[] = {
      {[&](ResultCallback cb) { LUMOCommonLog::QueryNeedUpload(id, cb); }, "GET",
       "/v1/getDeviceLogConfig?deviceId=a%20b%2Fc", nullptr, "{\"need\":1}"},
      {[&](ResultCallback cb) { LUMOCommonLog::QueryDevConfigNeedUpload(id, cb); }, "GET",
       "/v1/getDeviceLogConfig?deviceId=a%20b%2Fc-config", nullptr, "{\"need\":1}"},
      {[&](ResultCallback cb) { LUMOCommonLog::DeleteLogUploaded(id, cb); }, "DELETE",
       "/v1/removeDeviceLogConfig?deviceId=a%20b%2Fc", "application/json", "removed"},
      {[&](ResultCallback cb) { LUMOCommonLog::DeleteDevConfigUploaded(id, cb); }, "DELETE",
       "/v1/removeDeviceLogConfig?deviceId=a%20b%2Fc-config", "application/json", "removed"},
      {[&](ResultCallback cb) { LUMOCommonLog::AddUploadRecord(id, "2024-03-08", cb); }, "POST",
       "/v1/addDeviceLogConfig", "application/json", "added"},
  };
  for (const Case& c : cases) {
    const size_t before = service_->requests().size();
    Answer answer;
    c.call(answer.callback());
    Result r = answer.wait();
    EXPECT_EQ(r.code, 0) << c.url;
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.body, c.reply) << c.url;
    std::vector<ServiceRequest> all = service_->requests();
    ASSERT_EQ(all.size(), before + 1) << c.url;
    EXPECT_EQ(all.back().method, c.method);
    EXPECT_EQ(all.back().url, c.url);
    if (c.content_type)
      EXPECT_EQ(all.back().headers["content-type"], c.content_type) << c.url;
    else
      EXPECT_FALSE(all.back().headers.contains("content-type")) << c.url;
  }
  // The POST is the last case, so its request is the last one recorded.
  EXPECT_EQ(service_->requests().back().body, "{\"deviceId\":\"a b/c\",\"date\":\"2024-03-08\"}");
}

TEST_F(LogUploadTest, AddBodyEscapesTheDeviceId) {
  LUMOCommonLog::SetDomain(service_->origin());
  Answer answer;
  LUMOCommonLog::AddUploadRecord("q\"n\n\x01 \xc3\xa9", "2024-03-08", answer.callback());
  EXPECT_EQ(answer.wait().code, 0);
  std::vector<ServiceRequest> got = newRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "{\"deviceId\":\"q\\\"n\\n\\u0001 \xc3\xa9\",\"date\":\"2024-03-08\"}");
  EXPECT_EQ(nlohmann::json::parse(got[0].body)["deviceId"], "q\"n\n\x01 \xc3\xa9");

  Answer not_utf8;
  // The byte 0xff cannot occur in UTF-8, so the id is refused with -2 and the request count stays
  // at 1.
  LUMOCommonLog::AddUploadRecord("bad \xff", "2024-03-08", not_utf8.callback());
  EXPECT_EQ(not_utf8.wait().code, -2);
  EXPECT_EQ(newRequests().size(), 1u);
}

TEST_F(LogUploadTest, ErrorStatusesArriveUnchangedAndMissingServiceIsReported) {
  // The domain's own path is kept in front of the endpoint, which gives a path without a route and
  // so a 404.
  LUMOCommonLog::SetDomain(service_->origin() + "/nothing-here");
  Answer not_found;
  LUMOCommonLog::QueryNeedUpload("dev", not_found.callback());
  Result r = not_found.wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not found");

  LUMOCommonLog::SetDomain("https://127.0.0.1:1");
  Answer closed;
  LUMOCommonLog::DeleteLogUploaded("dev", closed.callback());
  EXPECT_EQ(closed.wait().code, -4);
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] DoDelete failed url=https://127.0.0.1:1/v1/removeDeviceLogConfig?deviceId=dev"), 1);
  // The bad domain shows only when a request is made: the endpoint is appended to it and the
  // combined URL is rejected.
  LUMOCommonLog::SetDomain("not a url");
  Answer invalid;
  LUMOCommonLog::AddUploadRecord("dev", "2024-03-08", invalid.callback());
  EXPECT_EQ(invalid.wait().code, -2);
  EXPECT_EQ(syslog_.count("[LUMOCommonLog] DoPostJson invalid url=not a url/v1/addDeviceLogConfig"), 1);
}

TEST(LogUrlHelpersTest, SplitAndEncode) {
  struct Split {
    const char* url;
    bool ok;
    const char* origin;
    const char* path;
  } splits[] = {{"https://h:8443/a/b?x=1", true, "https://h:8443", "/a/b?x=1"},
                {"https://h", true, "https://h", "/"},
                {"http://h/", false, "", ""},  // logs and tokens never travel in the clear
                {"h/path", false, "", ""}};
  for (const Split& s : splits) {
    std::string origin, path;
    EXPECT_EQ(LoganHttpClient::SplitUrl(s.url, &origin, &path), s.ok) << s.url;
    // The outputs are compared only after a successful split; the empty strings in the failing
    // rows are placeholders.
    if (s.ok) {
      EXPECT_EQ(origin, s.origin);
      EXPECT_EQ(path, s.path);
    }
  }
  EXPECT_EQ(LoganHttpClient::UrlEncode("a b/c-config"), "a%20b%2Fc-config");
  EXPECT_EQ(LoganHttpClient::UrlEncode("AZaz09-._~"), "AZaz09-._~");
  // Encoding works byte by byte with uppercase digits: the two-byte letter gives %C3%A9, the
  // percent sign %25 and the plus %2B.
  EXPECT_EQ(LoganHttpClient::UrlEncode("\xc3\xa9%+"), "%C3%A9%25%2B");
  std::string escaped;
  ASSERT_TRUE(LoganHttpClient::JsonEscape("t\tq\"b\\\x1f", &escaped));
  EXPECT_EQ(escaped, "t\\tq\\\"b\\\\\\u001f");
  EXPECT_FALSE(LoganHttpClient::JsonEscape("\xff", &escaped));
}

}  // namespace
}  // namespace lumolog
