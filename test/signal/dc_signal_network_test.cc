// The data-channel signalling road end to end on loopback: the signalling manager makes the data-channel
// client, which signs its access request to a Node HTTPS stand-in; the stand-in answers with the session
// description of an ICE-lite werift peer, the channel "ZRTC_SIGNAL" opens, and requests, acknowledgements
// and notifications cross it in gzip or Brotli frames that Node's zlib decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Redact.h"
#include "client/http/http_settings.h"
#include "client/signal/impl/signal_envelope.h"
#include "client/signal/impl/signal_client_udp.h"
#include "client/signal/impl/signal_client_udp_impl.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "client/signal/signal_manager_new.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/http/api_peer.h"
#include "test/support/node_json_lines.h"

namespace {

using json = nlohmann::json;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::TempDir;
using zrtc::testing_util::TestPki;
namespace signal = zrtc::client::signal;
namespace http = zrtc::client::http;

const char kSignKey[] = "0123456789abcdef0123456789abcdef";

using brisvel_test::JsonEventQueue;

// The Node stand-in as a child process speaking JSON lines.
class ServicePeer {
 public:
  ServicePeer(const TestPki& pki) {
    dir_.write("options.json", json{{"key", pki.keyFile(TestPki::kRight)},
                                    {"cert", pki.certFile(TestPki::kRight)},
                                    {"signKey", kSignKey}}
                                   .dump());
    process_.reset(new brisvel_test::NodeJsonLinesProcess(
        std::string(BRISVEL_SOURCE_DIR) + "/test/signal/dc_signal_server.js", {dir_.file("options.json")},
        "BRISVEL_DCSIG_LOG"));
    // Anything other than an object with an integer port, such as the null of a time-out, leaves
    // port_ at 0, which SetUp takes as "did not start".
    json port = process_->TakeEvent("port");
    port_ = port.is_object() && port["port"].is_number_integer() ? port["port"].get<int>() : 0;
  }
  // Asks the script to quit first, then gives the process up to 2000 ms to end. The members go
  // only after this body.
  ~ServicePeer() {
    send({{"cmd", "quit"}});
    process_->Stop(2000);
  }
  void send(const json& c) { process_->Send(c); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  json waitEv(const std::string& ev, int ms = 20000) { return process_->TakeEvent(ev, ms); }

 private:
  // Declared before process_, so it is built first and destroyed last: the options file exists for
  // as long as the process object does.
  TempDir dir_;
  std::unique_ptr<brisvel_test::NodeJsonLinesProcess> process_;
  int port_ = 0;
};

// Never deleted, so a config read during process exit still finds a live map. It is reached
// through a function because the getter in setTuning captures nothing.
std::map<std::string, std::string>& tuning() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

// Replaces the whole table and does not merge: a key from an earlier call that is missing here
// reads as the empty string again.
void setTuning(const std::map<std::string, std::string>& values) {
  tuning() = values;
  setGlobalConfigValueGetter([](const std::string& key) {
    auto it = tuning().find(key);
    return it == tuning().end() ? std::string() : it->second;
  });
  // Comes last, so that a configuration instance built after the reset can only see the new values
  // and the new getter.
  ZRtcGlobalConfig::ResetInstanceForTesting();
}

class DcSignalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    // The library's log on standard error, for debugging a failed run.
    if (std::getenv("BRISVEL_DCSIG_LOG")) {
      struct StderrSink : rtc::LogSink {
        void OnLogMessage(const std::string& message) override { std::fputs(message.c_str(), stderr); }
      };
      // A function-local static is set up once, although SetUp runs for each test. Adding a sink
      // each time would print each line once per test already run.
      static StderrSink* sink = [] {
        auto* s = new StderrSink();
        rtc::LogMessage::AddLogToStream(s, rtc::LS_INFO);
        return s;
      }();
      (void)sink;
    }
    ASSERT_TRUE(pki_->ok()) << "openssl could not make the test PKI";
    peer_.reset(new ServicePeer(*pki_));
    ASSERT_GT(peer_->port(), 0) << "node stand-in did not start";
    http::setHttpCaCertFile(pki_->caFile());
    http::setTimeoutsForTesting(5000, 5000, 5000);
    signal::setEnv(2);
    signal::setHttpHost(peer_->origin());
    signal::setColorSecretKey(kSignKey);
    // A recognisable value: the gzip test searches the captured log for it and expects no hit.
    signal::setToken("tok-dcsig-SECRET");
    signal::setAppId("app-1");
    // The callback is global and captures this fixture, so TearDown has to clear it before the
    // fixture goes away.
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& items) {
      ours_.Push({{"kind", "report"}, {"type", type}, {"items", items}});
    });
    room_ = rtc::Thread::Create();
    room_->SetName("RoomClientThread", nullptr);
    room_->Start();
    factory_ = webrtc::test::CreateLoopbackFactory();
  }

  // The manager goes first, while the room thread it was given still runs and the factory still
  // exists. The settings after that are process-wide and would otherwise carry over into the next
  // test.
  void TearDown() override {
    if (manager_) manager_->DisConnect(false, true);
    manager_.reset();
    room_->Stop();
    factory_ = nullptr;
    peer_.reset();
    setGlobalEventReportCallback(nullptr);
    http::setTimeoutsForTesting(0, 0, 0);
    http::setHttpCaCertFile("");
    signal::setHttpHost("");
    setGlobalConfigValueGetter(nullptr);
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }

  // A manager with the room client's registrations, connected over the data channel.
  void Connect(const std::map<std::string, std::string>& tuningValues) {
    // Works on a copy so that the access setting below wins over whatever the caller passed.
    std::map<std::string, std::string> t = tuningValues;
    t["zrtc_access_sdp_enable"] = "false";
    setTuning(t);
    // The tuning is already in place here, so the manager and the client it makes start with it.
    // On a second call in one test the new manager is built before reset destroys the old one.
    manager_.reset(new signal::SignalManagerNew(room_.get(), invoker_));
    for (const char* name : {"ZRTC:Client:Connect", "ZRTC:Signal:JoinRoom", "ZRTC:Client:UserJoined"}) {
      std::string n = name;
      // "room" records whether the handler ran on the room thread; OpenAndJoin checks it for the
      // join reply.
      manager_->OnResponse(n, [this, n](const std::string& data) {
        ours_.Push({{"kind", "notify"}, {"name", n}, {"data", data}, {"room", rtc::Thread::Current() == room_.get()}});
      });
    }
    // The link event is stored as a plain number, so the tests compare integers: 0 for an open
    // channel, 3 for a close by the server, 4 for a failed connect.
    manager_->OnStats([this](signal::SignalStats s, const std::string& text) {
      ours_.Push({{"kind", "stats"}, {"stat", static_cast<int>(s)}, {"text", text}});
    });
    manager_->OnError([this](const std::string& e, const int& c, const std::string& text) {
      ours_.Push({{"kind", "error"}, {"event", e}, {"code", c}, {"text", text}});
    });
    // The leading 1 asks for the data-channel client, which also needs the factory; the socket.io
    // tests pass 0 and no factory.
    manager_->Connect(1, peer_->origin(), {{"roomId", "12"}, {"peerId", "34"}}, "", "9.9.9", "linux-test", nullptr,
                      factory_, false);
  }

  // Returns null when nothing matches in time, which the tests also use to prove absence. "extra"
  // is asked only about events whose kind already matched, so it may index the fields of that kind
  // directly.
  json waitOurs(const std::string& kind, const std::function<bool(const json&)>& extra = nullptr, int ms = 20000) {
    return ours_.Take([&](const json& e) { return e.value("kind", "") == kind && (!extra || extra(e)); }, ms);
  }
  json waitNotify(const std::string& name, int ms = 20000) {
    return waitOurs("notify", [&](const json& e) { return e["name"] == name; }, ms);
  }

  // A request through the manager; its one outcome.
  json Request(const std::string& name, const json& body) {
    // Both callbacks share ownership of the queue, so an answer that comes after the 40000 ms wait
    // still has somewhere to go. The result is {"ok"}, {"err","code","text"}, or null when neither
    // callback ran.
    auto done = std::make_shared<JsonEventQueue>();
    manager_->Request(
        name, body.dump(), [done](const std::string& data) { done->Push({{"ok", data}}); },
        [done](const std::string& n, const int& c, const std::string& t) {
          done->Push({{"err", n}, {"code", c}, {"text", t}});
        });
    return done->Take([](const json&) { return true; }, 40000);
  }

  // The next frame the stand-in decoded, as JSON.
  json NextFrame() {
    // Each call consumes one frame, so a test has to take the frame of each request it sends, or
    // the next call would return an older one.
    json f = peer_->waitEv("frame");
    EXPECT_FALSE(f.is_null());
    if (f.is_null()) return json();
    EXPECT_TRUE(f.value("binary", false)) << f.dump();
    EXPECT_FALSE(f.contains("error")) << f.dump();
    const std::string text = f.value("text", "");
    // With exceptions turned off, text that is not JSON gives a discarded value, and the
    // comparison below fails instead of the parse throwing.
    json env = json::parse(text, nullptr, false);
    // The whole envelope, exactly as the client serialises it: compact, members in key order.
    EXPECT_EQ(signal::SignalDump(env), text);
    return env;
  }

  // "method" only labels failures; the tuning passed to Connect picks the compression. The steps
  // follow the road: access request, link event, channel open, connect result, then a join. A
  // failed ASSERT ends this helper but not the test that called it.
  void OpenAndJoin(const char* method) {
    SCOPED_TRACE(method);
    json access = peer_->waitEv("access");
    ASSERT_FALSE(access.is_null());
    EXPECT_EQ(access["path"], "/v1/getZrtcAccessSdp");
    EXPECT_EQ(access["sign"], "ok");
    const json& body = access["body"];
    EXPECT_EQ(body["sdkVersion"], "9.9.9");
    EXPECT_EQ(body["deviceType"], "linux-test");
    EXPECT_EQ(body["sctpCapabilities"], json::parse(R"({"numStreams":{"MIS":1024,"OS":1024},"tmxSctp":0})"));
    // The DTLS parameters travel here because "signal_direct_srtp" is not set;
    // DirectSrtpKeysTravelOnlyOverHttps covers the exchange of the two members.
    EXPECT_TRUE(body.contains("dtlsParameters"));
    EXPECT_FALSE(body.contains("srtpParameters"));
    // The default "null" makes a missing member parse to a JSON null, so the check fails cleanly
    // instead of the parse throwing on empty text.
    EXPECT_TRUE(json::parse(body.value("c2wData", "null")).is_object());

    json open = waitOurs("stats");
    ASSERT_FALSE(open.is_null()) << "the channel did not open";
    EXPECT_EQ(open["stat"], 0);
    EXPECT_EQ(open["text"], "0");
    ASSERT_FALSE(peer_->waitEv("open").is_null());
    json connected = waitNotify("ZRTC:Client:Connect");
    ASSERT_FALSE(connected.is_null());
    json answer = json::parse(connected.value("data", "null"));
    EXPECT_EQ(answer["sid"], "sid-test-1");
    EXPECT_EQ(answer["room"], "r-1");

    // The body brings its own requestId, and the envelope reuses it: "join-1" comes back below as
    // msgId while eventData still holds the body unchanged.
    json reply = Request("ZRTC:Signal:JoinRoom", {{"requestId", "join-1"}, {"roomId", 12}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(json::parse(reply["ok"].get<std::string>()),
              json::parse(R"({"echo":{"requestId":"join-1","roomId":12},"joined":true})"));
    json env = NextFrame();
    EXPECT_EQ(env["msgId"], "join-1");
    EXPECT_EQ(env["msgType"], 1);
    EXPECT_EQ(env["eventName"], "ZRTC:Signal:JoinRoom");
    EXPECT_EQ(env["eventData"], json::parse(R"({"requestId":"join-1","roomId":12})"));
    EXPECT_TRUE(env["timeStamp"].is_number_integer());
    // The handler registered under the request name runs after the request's own callback, on the room thread.
    json joined = waitNotify("ZRTC:Signal:JoinRoom");
    ASSERT_FALSE(joined.is_null());
    EXPECT_EQ(joined["data"], reply["ok"]);
    EXPECT_TRUE(joined["room"].get<bool>());
  }

  static TestPki* pki_;
  std::unique_ptr<ServicePeer> peer_;
  std::unique_ptr<rtc::Thread> room_;
  // Declared before manager_, which is handed this object, so it is destroyed after the manager.
  rtc::AsyncInvoker invoker_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  std::unique_ptr<signal::SignalManagerNew> manager_;
  // Declared last and so destroyed first. The callbacks that push here must therefore be gone by
  // the end of TearDown, which drops the manager and clears the report callback.
  JsonEventQueue ours_;
};

TestPki* DcSignalTest::pki_ = nullptr;

TEST_F(DcSignalTest, GzipRoadOpensJoinsAndCarriesNotifications) {
  LogCapture log;
  Connect({});
  OpenAndJoin("gzip");

  // A refused request and a request without body id.
  json refused = Request("ZRTC:Signal:Refuse", json::object());
  EXPECT_EQ(refused, json::parse(R"({"err":"ZRTC:Signal:Refuse","code":-1501,"text":"refused by test"})"));
  json env = NextFrame();
  // With no requestId in the body the client makes one of 36 characters, the length of a UUID in
  // text form, and writes the same value into the envelope and into the body.
  EXPECT_EQ(env["msgId"].get<std::string>().size(), 36u);
  EXPECT_EQ(env["eventData"]["requestId"], env["msgId"]);

  // A blocking request on another thread.
  json sync;
  // The test counts on an outcome callback having run by the time RequestSync returns; join then
  // lets this thread read "sync" without a lock.
  std::thread t([&] {
    manager_->RequestSync(
        "ZRTC:Signal:Ping", "{}", [&](const std::string& d) { sync = {{"ok", d}}; },
        [&](const std::string&, const int& c, const std::string&) { sync = {{"code", c}}; });
  });
  t.join();
  ASSERT_TRUE(sync.contains("ok")) << sync.dump();
  // Takes the ping's frame out of the queue; its content was already compared inside NextFrame.
  NextFrame();

  // Notifications wait for the room to be joined, then arrive once each.
  peer_->send({{"cmd", "notify"}, {"name", "ZRTC:Client:UserJoined"}, {"data", {{"userId", "u-2"}}}});
  EXPECT_TRUE(waitNotify("ZRTC:Client:UserJoined", 1500).is_null()) << "delivered before the room was joined";
  // Going online releases the notification held back so far, so "u-2" arrives now without being
  // sent again.
  manager_->SetOnline(true);
  json user = waitNotify("ZRTC:Client:UserJoined");
  ASSERT_FALSE(user.is_null());
  EXPECT_EQ(user["data"], R"({"userId":"u-2"})");
  // Going online a second time must not replay what was delivered. A repeated "u-2" would be the
  // next event taken and would fail the comparison with "u-3" below.
  manager_->SetOnline(true);
  peer_->send({{"cmd", "notify"}, {"name", "ZRTC:Client:UserJoined"}, {"data", {{"userId", "u-3"}}}});
  user = waitNotify("ZRTC:Client:UserJoined");
  ASSERT_FALSE(user.is_null());
  EXPECT_EQ(user["data"], R"({"userId":"u-3"})");
  EXPECT_TRUE(waitNotify("ZRTC:Client:UserJoined", 500).is_null()) << "a notification came twice";

  // The service's echo request comes back byte for byte.
  peer_->send({{"cmd", "echo"}});
  EXPECT_FALSE(peer_->waitEv("echoed").is_null());

  // The server's leave notification is a close by the server.
  peer_->send({{"cmd", "notify"}, {"name", "ZRTC:Client:LeaveRoomByServer"}, {"data", {{"reason", 1}}}});
  // The manager turns this notification into link event 3, so the listener learns of the close
  // through OnStats.
  json closed = waitOurs("stats");
  ASSERT_FALSE(closed.is_null());
  EXPECT_EQ(closed["stat"], 3);
  EXPECT_EQ(closed["text"], "3");

  // No ICE password or SRTP key in the clear in the log.
  for (const std::string& line : log.lines()) {
    for (const char* secret : {"a=ice-pwd:", "inline:"}) {
      // Checks every occurrence in a line, not just the first. "a=ice-pwd:" has 10 characters, so
      // a hit at index 5 has to be followed by the redaction mark from index 15 on.
      for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 1)) {
        EXPECT_EQ(line.compare(at + strlen(secret), strlen(sfuclient::kRedacted), sfuclient::kRedacted), 0) << line;
      }
    }
  }
  EXPECT_FALSE(log.contains("tok-dcsig-SECRET"));
}

TEST_F(DcSignalTest, BrotliRoad) {
  Connect({{"enable_dc_signal_brotli", "true"}});
  OpenAndJoin("brotli");
}

TEST_F(DcSignalTest, RefusedAndFailedAccess) {
  peer_->send({{"cmd", "mode"}, {"mode", "403"}});
  ASSERT_FALSE(peer_->waitEv("moded").is_null());
  Connect({});
  // A 403 counts as an answer from the service: it reaches OnError with an empty event name, code
  // 0 and the response body as text, and no link event follows.
  json e = waitOurs("error");
  ASSERT_FALSE(e.is_null());
  EXPECT_EQ(e["event"], "");
  EXPECT_EQ(e["code"], 0);
  EXPECT_EQ(e["text"], R"({"msg":"forbidden by test"})");
  EXPECT_TRUE(waitOurs("stats", nullptr, 500).is_null()) << "a refusal is no link failure";

  peer_->send({{"cmd", "mode"}, {"mode", "500"}});
  ASSERT_FALSE(peer_->waitEv("moded").is_null());
  // Connect builds a fresh manager with its callbacks registered again. This time the 500 counts
  // as a link failure, giving event 4 and an "rtcEvent" report.
  Connect({});
  json fail = waitOurs("stats");
  ASSERT_FALSE(fail.is_null());
  EXPECT_EQ(fail["stat"], 4);
  EXPECT_EQ(fail["text"], "1");
  // Filtered by type, since reports of other types would go into the same queue.
  json report = waitOurs("report", [](const json& r) { return r["type"] == "rtcEvent"; });
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report["items"], json::parse(R"(["100018","127.0.0.1","127.0.0.1","1004"])"));
}

// The access request succeeds but its answer cannot be used. Both listeners must hear of it: the
// connect handler gets a false result, and OnStats gets event 4.
TEST_F(DcSignalTest, UnusableAnswerIsAConnectFailure) {
  peer_->send({{"cmd", "mode"}, {"mode", "unusable"}});
  ASSERT_FALSE(peer_->waitEv("moded").is_null());
  Connect({});
  json connected = waitNotify("ZRTC:Client:Connect");
  ASSERT_FALSE(connected.is_null());
  EXPECT_EQ(connected["data"], R"({"connectResult":false})");
  json fail = waitOurs("stats");
  ASSERT_FALSE(fail.is_null()) << "the listener never heard of the failed connect";
  EXPECT_EQ(fail["stat"], 4);
  // Requests on the unopened link fail at once as time-outs.
  json reply = Request("ZRTC:Signal:JoinRoom", {{"requestId", "j"}});
  EXPECT_EQ(reply["code"], -1401);
  EXPECT_EQ(reply["text"], "timeout");
}

TEST_F(DcSignalTest, AnswerOffersOwnAndOptimizedSctp) {
  // The own SCTP variant needs "enable_tmxsctp" on our side too; optimized SCTP needs the fast recovery.
  setTuning({{"zrtc_access_sdp_enable", "false"}, {"enable_sctp_rto_fast_recover", "true"}});
  peer_->send({{"cmd", "mode"}, {"mode", "optimize"}});
  ASSERT_FALSE(peer_->waitEv("moded").is_null());
  LogCapture log;
  // Uses the client without a manager, so the test can reach the transport underneath.
  signal::SignalClientUdp client(nullptr, factory_, false);
  client.OnStats([this](signal::SignalStats s, const std::string& text) {
    ours_.Push({{"kind", "stats"}, {"stat", static_cast<int>(s)}, {"text", text}});
  });
  client.Connect(peer_->origin(), {}, "", "9.9.9", "linux-test");
  json open = waitOurs("stats");
  ASSERT_FALSE(open.is_null());
  EXPECT_EQ(open["stat"], 0);
  // An unchecked downcast that holds only while the client's transport is this class. The client
  // keeps the pointer; the test does not use it after DisConnect.
  auto* link = static_cast<signal::SignalUdpClientImpl*>(client.transport());
  EXPECT_FALSE(link->own_sctp_in_use());
  EXPECT_TRUE(link->optimized_sctp_in_use());
  EXPECT_EQ(link->get_sessionid(), "sid-test-1");
  // Overwritten at each matching line, so the last logged call decides. It stays false when no
  // such line was logged at all.
  bool marked = false;
  for (const std::string& line : log.lines()) {
    if (line.find("calling pc.setRemoteDescription()") == std::string::npos) continue;
    marked = line.find("a=tmx-sctp:0") != std::string::npos && line.find("a=optimize-sctp:1") != std::string::npos;
  }
  EXPECT_TRUE(marked);
  client.DisConnect();
}

TEST_F(DcSignalTest, DirectSrtpKeysTravelOnlyOverHttps) {
  setTuning({{"zrtc_access_sdp_enable", "false"}});
  struct Row {
    const char* setting;
    bool direct;
  } rows[] = {{"true", true}, {"TRUE", false}, {"1", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    // Set before the client is made, so that each row's client starts with its own value.
    zrtc::testing_util::setConfigItems({{"signal_direct_srtp", row.setting}});
    signal::SignalClientUdp client(nullptr, factory_, false);
    client.Connect(peer_->origin(), {}, "", "9.9.9", "linux-test");
    json access = peer_->waitEv("access");
    ASSERT_FALSE(access.is_null());
    EXPECT_EQ(access["body"].contains("srtpParameters"), row.direct);
    EXPECT_EQ(access["body"].contains("dtlsParameters"), !row.direct);
    auto* link = static_cast<signal::SignalUdpClientImpl*>(client.transport());
    const auto& dtls = link->connection_options().config.enable_dtls_srtp;
    // The option is a tri-state: direct keys require it to be present and false. Left unset it
    // means the default, which counts as not direct, just like true.
    EXPECT_EQ(dtls.has_value() && !*dtls, row.direct);
    client.DisConnect();
  }

  // An endpoint in the clear never sees the keys: nothing is sent and the connect fails.
  zrtc::testing_util::setConfigItems({{"signal_direct_srtp", "true"}});
  // The same port as before but with a plain http scheme, so the scheme is what makes the client
  // refuse. TearDown clears the host again.
  signal::setHttpHost("http://127.0.0.1:" + std::to_string(peer_->port()));
  signal::SignalClientUdp client(nullptr, factory_, false);
  client.OnStats([this](signal::SignalStats s, const std::string& text) {
    ours_.Push({{"kind", "stats"}, {"stat", static_cast<int>(s)}, {"text", text}});
  });
  client.Connect("http://127.0.0.1", {}, "", "9.9.9", "linux-test");
  json fail = waitOurs("stats");
  ASSERT_FALSE(fail.is_null());
  EXPECT_EQ(fail["stat"], 4);
  EXPECT_EQ(fail["text"], "1");
  EXPECT_TRUE(peer_->waitEv("access", 1000).is_null());
  client.DisConnect();
  // TearDown does not touch these items, so they are cleared here to keep direct keys from leaking
  // into later tests.
  zrtc::testing_util::setConfigItems(json::object());
}

}  // namespace
