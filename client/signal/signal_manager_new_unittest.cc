// The manager's own rules, with a recording client in place of a network one (the network paths are
// covered against the npm server under test/sio).
#include "client/signal/signal_manager_new.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "rtc_base/event.h"

namespace zrtc {
namespace client {
namespace signal {
namespace {

// Entries arrive from the test's own thread and from the thread that disposes of a client, so both
// methods take the mutex. get() returns a copy, which lets a test hold iterators into it while a
// late disposal still adds to the original.
struct Record {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(s);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// Stands in for the network client and logs what the manager asks of it. It owns neither the
// record nor the event, and since it may be deleted on another thread, both must outlive it.
class RecordingClient : public SignalClient {
 public:
  RecordingClient(Record* r, rtc::Event* gone) : r_(r), gone_(gone) {}
  ~RecordingClient() override {
    rtc::Thread* t = rtc::Thread::Current();
    // Current() gives null on a thread that has no rtc::Thread, hence the "?".
    r_->add("deleted on " + (t ? t->name() : std::string("?")));
    // Set after the entry is logged, so a test woken by the event is sure to find "deleted on ..."
    // in the record.
    if (gone_) gone_->Set();
  }
  void Connect(const std::string& url, const std::map<std::string, std::string>&, const std::string&,
               const std::string&, const std::string&) override {
    r_->add("connect " + url);
  }
  void DisConnect() override { r_->add("disconnect"); }
  void OnResponse(const ResponseSink& s) override { response = s; }
  void Request(const std::string& name, const std::string& body, const SuccessCallback& ok,
               const ErrorCallback&) override {
    r_->add("request " + name + " " + body);
    // Both callbacks run inside the call, the request's own success callback before the shared
    // response sink. The order test relies on this sequence.
    if (ok) ok("{\"x\":1}");
    if (response) response(name, "{\"x\":1}");
  }
  void RequestSync(const std::string& name, const std::string&, const SuccessCallback&,
                   const ErrorCallback& err) override {
    r_->add("sync " + name);
    // Fails at once with a fixed code, without waiting for the timeout set before it. A test can
    // tell that its callback ran by seeing -1401.
    if (err) err(name, -1401, "\"timeout\"");
  }
  void OnStats(const StatsSink& s) override { stats = s; }
  void OnError(const ErrorCallback&) override {}
  void RegisterResponse(const std::string& nsp, const std::string& name) override { r_->add("register " + nsp + " " + name); }
  void Clear() override {
    r_->add("clear");
    response = ResponseSink();
    stats = StatsSink();
  }
  void SetTimeOut(long ms) override { r_->add("timeout " + std::to_string(ms)); }
  bool IsConnected() override { return connected; }
  // The arguments are ignored, so a test picks the judgement by setting verdict beforehand.
  SignalNetWorkStats UpdateNewWorkInfo(const std::vector<ZRTCNetWorkInfo>&, float) override { return verdict; }
  void SetOnline(bool) override {}

  ResponseSink response;
  StatsSink stats;
  bool connected = true;
  SignalNetWorkStats verdict = kSignalNetGood;

 private:
  Record* r_;
  rtc::Event* gone_;
};

class SignalManagerUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_ = rtc::Thread::Create();
    room_->SetName("RoomClientThread", nullptr);
    room_->Start();
    manager_.reset(new SignalManagerNew(room_.get(), invoker_));
    // The manager owns the client it gets here. last_ is a plain pointer to the newest one and is
    // good only until the manager disposes of it, so tests use it after the Connect that made it.
    manager_->SetClientFactoryForTesting([this](const SignalType&) {
      auto c = std::unique_ptr<RecordingClient>(new RecordingClient(&rec_, &gone_));
      last_ = c.get();
      return std::unique_ptr<SignalClient>(std::move(c));
    });
  }
  void TearDown() override {
    // The manager was given a raw pointer to the room thread, so it goes first, while that thread
    // still runs and the record and event are still alive.
    manager_.reset();
    room_->Stop();
  }
  // Runs everything posted to the room thread so far.
  void flush() {
    rtc::Event done;
    // The thread takes its tasks in posting order, so once this one has signalled, those posted
    // earlier have finished.
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, room_.get(), [&done] { done.Set(); });
    ASSERT_TRUE(done.Wait(5000));
  }

  Record rec_;
  rtc::Event gone_;
  rtc::AsyncInvoker invoker_;
  std::unique_ptr<rtc::Thread> room_;
  std::unique_ptr<SignalManagerNew> manager_;
  RecordingClient* last_ = nullptr;
};

// Two connects of type 0 in a row make the second replace the first. The handlers are registered
// as B then A, yet the expected "register" entries run A then B for both clients: the order
// follows the name, and the handlers carry over to the new client.
TEST_F(SignalManagerUnitTest, ReplacedSocketIoClientDisposedOnGarbageThread) {
  manager_->OnResponse("ZRTC:Client:B", [](const std::string&) {});
  manager_->OnResponse("ZRTC:Client:A", [](const std::string&) {});
  manager_->Connect(0, "https://a.invalid", {}, "", "", "", nullptr, nullptr, false);
  manager_->Connect(0, "https://b.invalid", {}, "", "", "", nullptr, nullptr, false);
  // The first client's destructor sets the event. Without the wait the snapshot below could be
  // taken before the disposal has finished.
  ASSERT_TRUE(gone_.Wait(5000));
  // The disposal runs on the garbage thread, in its own time relative to the new client's start.
  auto calls = rec_.get();
  auto disconnect = std::find(calls.begin(), calls.end(), "disconnect");
  auto deleted = std::find(calls.begin(), calls.end(), "deleted on GarbageThread");
  ASSERT_NE(calls.end(), disconnect);
  ASSERT_NE(calls.end(), deleted);
  EXPECT_LT(disconnect, deleted);
  std::vector<std::string> rest;
  // The two disposal entries may land anywhere among those of the new client, so they are taken
  // out and the remaining ones compared in exact order.
  for (const auto& c : calls)
    if (c != "disconnect" && c != "deleted on GarbageThread") rest.push_back(c);
  std::vector<std::string> want = {"register /client ZRTC:Client:A", "register /client ZRTC:Client:B",
                                   "connect https://a.invalid",       "clear",
                                   "register /client ZRTC:Client:A", "register /client ZRTC:Client:B",
                                   "connect https://b.invalid"};
  EXPECT_EQ(want, rest);
}

// Here the second connect is of type 1. No wait is needed, since the old client must be gone
// before the new one connects.
TEST_F(SignalManagerUnitTest, ReplacedByDataChannelClientDisposedAtOnce) {
  manager_->Connect(0, "https://a.invalid", {}, "", "", "", nullptr, nullptr, false);
  manager_->Connect(1, "https://b.invalid", {}, "", "", "", nullptr, nullptr, false);
  // Disposed on the calling thread, before the new client connects.
  auto calls = rec_.get();
  auto connect_b = std::find(calls.begin(), calls.end(), "connect https://b.invalid");
  // rfind with position 0 is a prefix test. It matches whatever name the calling thread has, and
  // the check below then rules out the garbage thread.
  auto deleted = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("deleted on ", 0) == 0; });
  ASSERT_NE(calls.end(), connect_b);
  ASSERT_NE(calls.end(), deleted);
  EXPECT_LT(deleted, connect_b);
  EXPECT_NE("deleted on GarbageThread", *deleted);
  // If "disconnect" were missing, find would return the end, which is not before the deletion, so
  // this also proves that the entry exists.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "disconnect"), deleted);
}

TEST_F(SignalManagerUnitTest, LeaveUsesLeaveTimeoutThenTenSeconds) {
  manager_->Connect(0, "https://a.invalid", {}, "", "", "", nullptr, nullptr, false);
  int code = 0;
  manager_->RequestSync("ZRTC:Signal:LeaveRoom", "{}", nullptr,
                        [&](const std::string&, const int& c, const std::string&) { code = c; });
  EXPECT_EQ(-1401, code);
  auto calls = rec_.get();
  // Three entries are compared: the leave timeout, the request itself and the return to 10000.
  // Setup entries such as the connect come before them.
  std::vector<std::string> tail(calls.end() - 3, calls.end());
  EXPECT_EQ((std::vector<std::string>{"timeout 500", "sync ZRTC:Signal:LeaveRoom", "timeout 10000"}), tail);
  // calls still holds the snapshot from the first leave, so an equal size afterwards means that
  // the second one reached the client with nothing at all, not even a timeout change.
  last_->connected = false;
  code = 0;
  manager_->RequestSync("ZRTC:Signal:LeaveRoom", "{}", nullptr,
                        [&](const std::string&, const int& c, const std::string&) { code = c; });
  EXPECT_EQ(0, code);  // not connected: nothing sent, no callback
  EXPECT_EQ(calls.size(), rec_.get().size());
}

// The request text must reach the client unchanged, with the "requestId" it already has. Of the
// two events, the bind address is kept for GetBindIp() and not passed to the stats handler, so
// seen holds a single "stat" entry, the one for the open event.
TEST_F(SignalManagerUnitTest, SuccessBeforeHandlerAndBindAddressEvent) {
  std::vector<std::string> seen;
  manager_->OnResponse("ZRTC:Signal:JoinRoom", [&](const std::string& d) { seen.push_back("handler " + d); });
  manager_->OnStats([&](SignalStats s, const std::string& t) { seen.push_back("stat " + std::to_string(s) + " " + t); });
  manager_->Connect(0, "https://a.invalid", {}, "", "", "", nullptr, nullptr, false);
  manager_->Request("ZRTC:Signal:JoinRoom", R"({"requestId":"j1"})", [&](const std::string& d) { seen.push_back("success " + d); },
                    nullptr);
  last_->stats(kSignalBindIp, "10.1.1.1");
  last_->stats(kSignalOpen, "0");
  // Work posted to the room thread may still be adding to seen, so it is drained before the vector
  // is read.
  flush();
  EXPECT_EQ((std::vector<std::string>{"success {\"x\":1}", "handler {\"x\":1}", "stat 0 0"}), seen);
  EXPECT_EQ(kSignalNetGood, manager_->GetNetWorkStats());
  EXPECT_EQ("10.1.1.1", manager_->GetBindIp());
  auto calls = rec_.get();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "request ZRTC:Signal:JoinRoom {\"requestId\":\"j1\"}"));
}

TEST_F(SignalManagerUnitTest, OpeningWithoutABindAddressMarksTheLinkUpUntilDisconnect) {
  // Before the link opens the transport may already have judged the network: weak, or unknown when its
  // first adapter list came before any path was selected.
  for (SignalNetWorkStats before : {kSignalNetWeak, kSignalNetUnknown}) {
    SCOPED_TRACE(before);
    // Both rounds use the same manager, so the second one also shows that a fresh connect starts
    // again from weak after a disconnect.
    manager_->Connect(1, "https://a.invalid", {}, "", "", "", nullptr, nullptr, false);
    EXPECT_EQ(kSignalNetWeak, manager_->GetNetWorkStats());
    last_->verdict = before;
    // The list has one default entry so that it is not empty. The result comes from the verdict
    // set above, and the manager must both return it and store it.
    EXPECT_EQ(before, manager_->UpdateNewWorkInfo({ZRTCNetWorkInfo()}));
    last_->stats(kSignalOpen, "0");
    flush();
    EXPECT_EQ(kSignalNetGood, manager_->GetNetWorkStats());
    // A later verdict still counts.
    last_->verdict = kSignalNetWeak;
    EXPECT_EQ(kSignalNetWeak, manager_->UpdateNewWorkInfo({ZRTCNetWorkInfo()}));
    EXPECT_EQ(kSignalNetWeak, manager_->GetNetWorkStats());
    manager_->DisConnect(false, true);
    EXPECT_EQ(kSignalNetWeak, manager_->GetNetWorkStats());
  }
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace zrtc
