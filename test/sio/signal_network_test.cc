// The socket.io signalling client and the signalling manager against the npm socket.io server.
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/http/http_manager.h"
#include "client/signal/impl/signal_client_sio.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_test_util.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/thread.h"
#include "test/sio/sio_peer.h"

namespace zrtc {
namespace client {
namespace signal {
namespace {

using testing_util::kPeerWaitMs;
using testing_util::Recorder;
using testing_util::SioPeer;
using testing_util::TestCa;

class SignalNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    // The CA setting is process-wide, so it is made once, before any test connects.
    http::HttpManager::setCaCertFile(ca_->caFile());
  }
  static void TearDownTestSuite() {
    // Cleared before the CA object is deleted, so the setting does not outlive the object that
    // supplied the file.
    http::HttpManager::setCaCertFile("");
    delete ca_;
  }
  void SetUp() override {
    ASSERT_TRUE(ca_->ok());
    peer_.reset(new SioPeer(*ca_, "sio"));
    ASSERT_TRUE(peer_->started());
  }
  // The space in "room 1" shows that the query is escaped and decoded properly: the server has to
  // see the same text again. The token value is also what the log test searches for.
  std::map<std::string, std::string> query() const { return {{"token", "tok-123"}, {"roomId", "room 1"}}; }

  static TestCa* ca_;
  std::unique_ptr<SioPeer> peer_;
  // A base-class member, so it outlives the client and the manager in the derived fixtures, whose
  // callbacks write to it.
  Recorder rec_;
};
TestCa* SignalNetworkTest::ca_ = nullptr;

// The client directly: link events, replies, failures and notifications.
class SignalClientSioTest : public SignalNetworkTest {
 protected:
  void SetUp() override {
    SignalNetworkTest::SetUp();
    client_.reset(new SignalClientSio());
    // Entries have the form "stat <event> <text>", so an opened link reads "stat 0 0". Replies and
    // notifications both arrive through OnResponse and start with "sink".
    client_->OnStats([this](SignalStats s, const std::string& t) { rec_.add("stat " + std::to_string(s) + " " + t); });
    client_->OnResponse([this](const std::string& n, const std::string& d) { rec_.add("sink " + n + " " + d); });
  }
  // Connect returns before the link is up, so this polls every 10 ms until the client says it is
  // connected or the deadline passes.
  void connect() {
    client_->Connect(peer_->url(), query(), "", "1.0", "test");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    while (!client_->IsConnected() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(client_->IsConnected());
  }
  // Ends the link while the client, the server and the recorder all still exist; members are
  // destroyed only after TearDown.
  void TearDown() override {
    if (client_) client_->DisConnect();
  }
  std::unique_ptr<SignalClientSio> client_;
};

TEST_F(SignalClientSioTest, LinkEventsAndSuccessReply) {
  // Registered before connecting, so the "/client" namespace is known when the link is set up.
  client_->RegisterResponse("/client", "ZRTC:Client:Consumers");
  connect();
  std::string found;
  ASSERT_TRUE(rec_.waitPrefix("stat 5 ", &found));
  // "stat 5 " is 7 characters long, so what follows is the event's JSON text; its first key has to
  // be "session".
  EXPECT_EQ("session", nlohmann::json::parse(found.substr(7)).begin().key());
  ASSERT_TRUE(rec_.waitFor("stat 0 0"));
  auto items = rec_.items();
  auto bind = std::find(items.begin(), items.end(), "stat 1 127.0.0.1");
  ASSERT_NE(items.end(), bind);
  // Compares positions in the record: the event with the local address has to come before the one
  // for the open link.
  EXPECT_LT(bind - items.begin(), std::find(items.begin(), items.end(), "stat 0 0") - items.begin());

  // A promise can be set only once, so a success callback that ran twice would throw instead of
  // passing unnoticed.
  std::promise<std::string> ok;
  client_->Request("ZRTC:Signal:Echo", R"({"requestId":"r1","script":"ok"})",
                   [&](const std::string& d) { ok.set_value(d); }, nullptr);
  auto f = ok.get_future();
  ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(kPeerWaitMs)));
  std::string data = f.get();
  EXPECT_EQ(R"({"echo":{"requestId":"r1","script":"ok"}})", data);
  // The general sink gets the same reply too, under the name of the request.
  EXPECT_TRUE(rec_.waitFor("sink ZRTC:Signal:Echo " + data));
  auto conn = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "connection"; });
  EXPECT_EQ("tok-123", conn["query"]["token"]);
  EXPECT_EQ("room 1", conn["query"]["roomId"]);
}

TEST_F(SignalClientSioTest, FailuresCarryTableCodes) {
  connect();
  // The error texts are JSON strings with their quotes, so a time-out reads "\"timeout\"" here,
  // while the data-channel client gives the bare word. The first row has ample time for the
  // server's refusal; the second waits just 200 ms for an answer that never comes.
  struct Case {
    const char* script;
    long timeout;
    int code;
    const char* text;
  } cases[] = {{"status5", 10000, -1504, "\"no such room\""}, {"noack", 200, -1401, "\"timeout\""}};
  for (const auto& c : cases) {
    // Set anew for each case, because the value stays with the client for later requests.
    client_->SetTimeOut(c.timeout);
    std::promise<std::pair<int, std::string>> err;
    client_->Request("ZRTC:Signal:Fail", std::string(R"({"requestId":"x","script":")") + c.script + "\"}", nullptr,
                     [&](const std::string& n, const int& code, const std::string& text) {
                       EXPECT_EQ("ZRTC:Signal:Fail", n);
                       err.set_value({code, text});
                     });
    auto f = err.get_future();
    ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(kPeerWaitMs))) << c.script;
    auto got = f.get();
    EXPECT_EQ(c.code, got.first) << c.script;
    EXPECT_EQ(c.text, got.second) << c.script;
  }
}

// The server pushes a notification that asks for an acknowledgement. The client hands the whole
// body to the sink but answers with the consumerId alone, so "kind" is missing from the reply the
// server logs.
TEST_F(SignalClientSioTest, ConsumerNotificationIsAcknowledged) {
  client_->RegisterResponse("/client", "ZRTC:Client:Consumers");
  connect();
  client_->Request("ZRTC:Signal:Push", R"({"requestId":"p","script":"push"})", nullptr, nullptr);
  EXPECT_TRUE(rec_.waitFor(R"(sink ZRTC:Client:Consumers {"consumerId":"c7","kind":"video"})"));
  auto line = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "consumerAck"; });
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(nlohmann::json::parse(R"({"consumerId":"c7"})"), line["reply"]);
}

TEST_F(SignalClientSioTest, BlockingRequestsEachEnd) {
  connect();
  // Long enough for an answer on a loaded machine; the unanswered one still ends at it.
  client_->SetTimeOut(2000);
  const char* scripts[] = {"ok", "noack", "status5", "ok"};
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The starting 0 is no valid outcome, so a call that ended without a callback would
  // show.
  std::vector<int> codes(4, 0);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it; everything else is
    // captured by reference and lives until the joins.
    threads.emplace_back([&, i] {
      client_->RequestSync("ZRTC:Signal:Sync", std::string(R"({"requestId":"s)") + std::to_string(i) +
                                                   R"(","script":")" + scripts[i] + "\"}",
                           [&, i](const std::string&) { codes[i] = 1; },
                           [&, i](const std::string&, const int& code, const std::string&) { codes[i] = code; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ((std::vector<int>{1, -1401, -1504, 1}), codes);
}

// One thread blocks on a request the server leaves unanswered, and a second request makes the
// server cut the link. The blocked call must then end with -1401, the code of a time-out, although
// no time-out is set.
TEST_F(SignalClientSioTest, BlockingRequestEndsWhenLinkDrops) {
  connect();
  client_->SetTimeOut(0);  // no time-out: only the link's end can release it
  std::promise<int> done;
  std::thread t([&] {
    client_->RequestSync("ZRTC:Signal:Wait", R"({"requestId":"w","script":"noack"})", nullptr,
                         [&](const std::string&, const int& code, const std::string&) { done.set_value(code); });
  });
  // The drop may be sent only after the server has seen the blocking request. Otherwise the link
  // could be gone first, and the request would get the same -1401 for not being connected, which
  // proves nothing about release.
  ASSERT_FALSE(peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "request"; }).is_null());
  client_->Request("ZRTC:Signal:Drop", R"({"requestId":"d","script":"drop"})", nullptr, nullptr);
  auto f = done.get_future();
  EXPECT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(kPeerWaitMs)));
  t.join();
  EXPECT_EQ(-1401, f.get());
  EXPECT_TRUE(rec_.waitFor("stat 2 1"));
}

// There is no connect() and no waiting: the failure callback has to run inside Request itself,
// since the code is read on the next line.
TEST_F(SignalClientSioTest, RequestWhileNotConnectedAnsweredAtOnce) {
  int code = 0;
  client_->Request("ZRTC:Signal:Early", R"({"requestId":"e"})", nullptr,
                   [&](const std::string&, const int& c, const std::string&) { code = c; });
  EXPECT_EQ(-1401, code);
}

TEST_F(SignalClientSioTest, ServerCloseIsLinkEvent3Once) {
  connect();
  client_->Request("ZRTC:Signal:Kick", R"({"requestId":"k","script":"kick"})", nullptr, nullptr);
  ASSERT_TRUE(rec_.waitFor("stat 3 2"));
  // Leaves a second event time to arrive before counting; checking at once could miss a late
  // duplicate.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, rec_.count("stat 3 2"));
}

// The manager: callbacks on the room thread, request ids, leave time-out, reconnecting with a new client.
class SignalManagerTest : public SignalNetworkTest {
 protected:
  void SetUp() override {
    SignalNetworkTest::SetUp();
    room_ = rtc::Thread::Create();
    room_->SetName("RoomClientThread", nullptr);
    room_->Start();
    // The manager gets a raw pointer to the room thread, so the thread has to be running before
    // this and must outlive the manager.
    manager_.reset(new SignalManagerNew(room_.get(), invoker_));
    manager_->OnStats([this](SignalStats s, const std::string& t) {
      // The prefix records which thread ran the callback, so waiting for "room stat 0 0" checks
      // the thread and the event together.
      rec_.add(std::string(room_->IsCurrent() ? "room " : "other ") + "stat " + std::to_string(s) + " " + t);
    });
    manager_->OnResponse("ZRTC:Signal:JoinRoom", [this](const std::string& d) {
      rec_.add(std::string(room_->IsCurrent() ? "room " : "other ") + "handler JoinRoom " + d);
    });
    manager_->OnResponse("ZRTC:Client:Consumers", [this](const std::string& d) { rec_.add("handler Consumers " + d); });
  }
  void TearDown() override {
    // Destroyed while the room thread still runs, because the manager posts its callbacks there.
    manager_.reset();
    room_->Stop();
  }
  // Link event 0 comes when the WebSocket opens; the namespace opens a moment after the server logs the
  // connection, and a request before that is refused at once: probe until one is answered.
  void connect(size_t times = 1) {
    manager_->Connect(0, peer_->url(), query(), "", "1.0", "test", nullptr, nullptr, false);
    ASSERT_TRUE(rec_.waitFor("room stat 0 0", kPeerWaitMs, times));
    // One deadline covers both loops below, so time spent waiting for the log entry shortens the
    // probing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t n = 0;
      for (const auto& j : peer_->log()) n += j["ev"] == "connection";
      if (n >= times) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < deadline;) {
      // Each probe has its own promise, since one can be set only once. Shared ownership keeps it
      // alive for a reply that comes after this pass has stopped waiting.
      auto reply = std::make_shared<std::promise<bool>>();
      manager_->Request("ZRTC:Signal:Probe", R"({"script":"ok"})", [reply](const std::string&) { reply->set_value(true); },
                        [reply](const std::string&, const int&, const std::string&) { reply->set_value(false); });
      auto f = reply->get_future();
      answered = f.wait_for(std::chrono::milliseconds(kPeerWaitMs)) == std::future_status::ready && f.get();
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Declared first, so it is destroyed after the manager that was given it.
  rtc::AsyncInvoker invoker_;
  std::unique_ptr<rtc::Thread> room_;
  std::unique_ptr<SignalManagerNew> manager_;
};

TEST_F(SignalManagerTest, RequestReplyThenSameNameHandlerOnRoomThread) {
  // Starts before connect(), so the lines about the connection query are captured as well.
  testing_util::LogCapture logs;
  connect();
  EXPECT_EQ(kSignalNetGood, manager_->GetNetWorkStats());
  EXPECT_EQ("127.0.0.1", manager_->GetBindIp());
  // No requestId is given, so the manager has to add one; the echoed body shows it below with 36
  // characters. The server echoes the token too, so the reply must be redacted in the log as well
  // as the request.
  manager_->Request("ZRTC:Signal:JoinRoom", R"({"roomId":"r1","script":"ok","token":"secret"})",
                    [this](const std::string& d) { rec_.add(std::string(room_->IsCurrent() ? "room " : "other ") + "success " + d); },
                    nullptr);
  std::string success;
  ASSERT_TRUE(rec_.waitPrefix("room success ", &success));
  std::string data = success.substr(std::string("room success ").size());
  ASSERT_TRUE(rec_.waitFor("room handler JoinRoom " + data));
  auto items = rec_.items();
  // Success and handler carry the same data, so their positions in the record prove the order: the
  // request's own callback first, then the handler registered under that name.
  EXPECT_LT(std::find(items.begin(), items.end(), success), std::find(items.begin(), items.end(), "room handler JoinRoom " + data));
  auto body = nlohmann::json::parse(data)["echo"];
  EXPECT_EQ(36u, body["requestId"].get<std::string>().size());
  EXPECT_EQ("r1", body["roomId"]);
  // Neither the connection query's token nor the body's reaches the log, the WebSocket layer's lines included.
  EXPECT_TRUE(logs.contains("SignalManager::Request start"));
  EXPECT_TRUE(logs.contains("EIO=4"));
  EXPECT_FALSE(logs.contains("tok-123"));
  EXPECT_FALSE(logs.contains("secret"));
}

TEST_F(SignalManagerTest, FailureAndTimeoutCodes) {
  connect();
  std::promise<std::pair<int, std::string>> err;
  manager_->Request("ZRTC:Signal:Publish", R"({"requestId":"q7","script":"status5"})", nullptr,
                    [&](const std::string&, const int& code, const std::string& text) { err.set_value({code, text}); });
  auto f = err.get_future();
  ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(kPeerWaitMs)));
  EXPECT_EQ(-1504, f.get().first);
  // The leave request waits only the leave time-out (500 ms by default) and sets 10000 ms again afterwards.
  auto t0 = std::chrono::steady_clock::now();
  int code = 0;
  manager_->RequestSync("ZRTC:Signal:LeaveRoom", R"({"script":"noack"})", nullptr,
                        [&](const std::string&, const int& c, const std::string&) { code = c; });
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(-1401, code);
  // The bounds tell the two time-outs apart: 400 ms leaves some slack below the default 500, and
  // 5000 ms is still far below the ordinary 10000.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

// The client test's push, now through the manager: registering the handler with OnResponse in
// SetUp is enough for the notification to arrive and be acknowledged.
TEST_F(SignalManagerTest, NotificationReachesHandlerAndConsumerAckSeen) {
  connect();
  manager_->Request("ZRTC:Signal:Push", R"({"script":"push"})", nullptr, nullptr);
  EXPECT_TRUE(rec_.waitFor(R"(handler Consumers {"consumerId":"c7","kind":"video"})"));
  auto line = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "consumerAck"; });
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(nlohmann::json::parse(R"({"consumerId":"c7"})"), line["reply"]);
}

TEST_F(SignalManagerTest, ReconnectAfterServerDropsTheLink) {
  connect();
  manager_->Request("ZRTC:Signal:Drop", R"({"script":"drop"})", nullptr, nullptr);
  // The drop has to be reported before reconnecting, so that the second connect starts from a link
  // known to be dead.
  ASSERT_TRUE(rec_.waitFor("room stat 2 1"));
  // Waits for the second open event and then probes, so the request below goes out on the new
  // link.
  connect(2);
  std::promise<std::string> ok;
  manager_->Request("ZRTC:Signal:Echo", R"({"script":"ok"})", [&](const std::string& d) { ok.set_value(d); }, nullptr);
  EXPECT_EQ(std::future_status::ready, ok.get_future().wait_for(std::chrono::milliseconds(kPeerWaitMs)));
}

// Without a client the manager stays silent and runs neither callback, unlike SignalClientSio,
// which answers -1401 at once when it is not connected.
TEST_F(SignalManagerTest, NoClientNoCallbacksAndDisconnectResetsState) {
  bool called = false;
  manager_->Request("ZRTC:Signal:Echo", "{}", [&](const std::string&) { called = true; },
                    [&](const std::string&, const int&, const std::string&) { called = true; });
  // There is no link yet to rate, so even a good adapter score gives the unknown state.
  EXPECT_EQ(kSignalNetUnknown, manager_->UpdateNewWorkInfo({testing_util::ScoredAdapter("127.0.0.1", 1.0f, true)}));
  connect();
  EXPECT_EQ(kSignalNetGood, manager_->UpdateNewWorkInfo({testing_util::ScoredAdapter("127.0.0.1", 1.0f, true)}));
  // The same address with a score of 5000 instead of 1 turns the rating from good to weak, so the
  // score alone decides here.
  EXPECT_EQ(kSignalNetWeak, manager_->UpdateNewWorkInfo({testing_util::ScoredAdapter("127.0.0.1", 5000.0f, true)}));
  manager_->DisConnect(true, true);
  // The last rating survives the disconnect, while the bound address is cleared.
  EXPECT_EQ(kSignalNetWeak, manager_->GetNetWorkStats());
  EXPECT_EQ("", manager_->GetBindIp());
  // Checked only now, so a callback from the first request that came late would be caught too.
  EXPECT_FALSE(called);
  auto gone = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "disconnect"; });
  EXPECT_FALSE(gone.is_null());
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace zrtc
