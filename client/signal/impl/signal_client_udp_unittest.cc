// The data-channel client over a transport of the test's own: replies into callbacks and codes, the blocking
// request and its releases, link events.
#include "client/signal/impl/signal_client_udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/signal/impl/signal_envelope.h"
#include "rtc_base/event.h"

namespace zrtc {
namespace client {
namespace signal {
namespace {

// Stands in for the link. It stores the client's listeners so a test can fire them by hand, and
// emit either answers at once from reply_now or parks the acknowledgement in pending until the
// test releases it. The mutex guards pending, because emit runs on request threads while the test
// body drains the queue.
class FakeTransport : public SignalClientInterface {
 public:
  void set_open_listener(const con_listener& l) override { open = l; }
  void set_fail_listener(const con_listener& l) override { fail = l; }
  void set_close_listener(const close_listener& l) override { closeL = l; }
  void clear_con_listeners() override {}
  void connect(const std::string&, const std::map<std::string, std::string>&, const std::string&,
               const std::string&) override {}
  // Discards the parked acknowledgements without calling them, so a request still blocked at this
  // point can be ended only by the client itself.
  void close() override {
    std::lock_guard<std::mutex> g(mutex);
    closed = true;
    pending.clear();  // a closed link answers nothing
  }
  bool opened() override { return true; }
  void on_error(const error_listener& l) override { error = l; }
  void set_event_timeout(long ms) override { timeout = ms; }
  void on(const std::string& name, const data_listener& h) override { handlers[name] = h; }
  std::string get_sessionid() override { return ""; }
  void set_bind_ip(const std::string&) override {}
  std::string get_bind_ip() override { return ""; }
  int get_current_network_stats(const std::vector<ZRTCNetWorkInfo>&, float) override { return 2; }
  void emit(const std::string& name, const std::string&, const data_listener& ack) override {
    // With reply_now set, the acknowledgement runs inside emit and before the mutex is taken, so a
    // request gets its answer without a second thread.
    if (!reply_now.empty()) {
      ack(reply_now);
      return;
    }
    std::lock_guard<std::mutex> g(mutex);
    pending.push_back({name, ack});
    // Signalled only after the push, so a test woken by emitted finds the request already in
    // pending.
    emitted.Set();
  }
  void set_online(bool) override {}

  // Answers the oldest pending request.
  void Answer(const std::string& reply) {
    // The acknowledgement is taken out under the lock and called after it is released. A callback
    // that emitted again would otherwise block on this non-recursive mutex.
    data_listener ack;
    {
      std::lock_guard<std::mutex> g(mutex);
      ASSERT_FALSE(pending.empty());
      ack = pending.front().second;
      pending.erase(pending.begin());
    }
    ack(reply);
  }
  // Hands over the acknowledgements in the order they were sent, so a test can call them one by
  // one, even one whose request has already ended.
  std::vector<std::pair<std::string, data_listener>> takeAll() {
    std::lock_guard<std::mutex> g(mutex);
    auto all = pending;
    pending.clear();
    return all;
  }

  con_listener open, fail;
  close_listener closeL;
  error_listener error;
  std::map<std::string, data_listener> handlers;
  long timeout = 0;
  std::string reply_now;
  bool closed = false;
  std::mutex mutex;
  std::vector<std::pair<std::string, data_listener>> pending;
  // Auto-reset and initially unset: each successful Wait consumes the signal, so the next Wait
  // needs a new emit.
  rtc::Event emitted{false, false};
};

// Turns callbacks into text lines, so one vector comparison checks which callback ran, how often
// and with what. It has no lock of its own; the fixture guards sink_ with mutex_.
struct Outcome {
  std::vector<std::string> log;
  void add(const std::string& s) { log.push_back(s); }
};

// Each test gets a client already connected to a fresh FakeTransport. The three general callbacks
// write to sink_, while the callbacks of a single request write to an Outcome owned by the test.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = std::make_unique<FakeTransport>();
    // The raw pointer is taken before ownership moves into the client. It must not be used once
    // client_ is gone.
    transport_ = t.get();
    client_ = std::make_unique<SignalClientUdp>(std::move(t));
    client_->OnResponse([this](const std::string& name, const std::string& data) {
      std::lock_guard<std::mutex> g(mutex_);
      sink_.add("sink " + name + " " + data);
    });
    client_->OnStats([this](SignalStats s, const std::string& text) {
      std::lock_guard<std::mutex> g(mutex_);
      sink_.add("stats " + std::to_string(s) + " " + text);
    });
    client_->OnError([this](const std::string& e, const int& c, const std::string& text) {
      std::lock_guard<std::mutex> g(mutex_);
      sink_.add("error [" + e + "] " + std::to_string(c) + " " + text);
    });
    client_->Connect("https://signal.invalid", {}, "", "1.0", "test");
  }

  // The returned callback holds a bare pointer, so the Outcome must outlive the last reply that
  // could still reach it.
  SignalClient::SuccessCallback ok(Outcome* o) {
    return [o](const std::string& d) { o->add("ok " + d); };
  }
  SignalClient::ErrorCallback err(Outcome* o) {
    return [o](const std::string& n, const int& c, const std::string& t) {
      o->add("err " + n + " " + std::to_string(c) + " " + t);
    };
  }
  // Copies the log under the lock, so a test compares a stable snapshot rather than a vector that
  // may still grow.
  std::vector<std::string> sink() {
    std::lock_guard<std::mutex> g(mutex_);
    return sink_.log;
  }

  FakeTransport* transport_;
  std::unique_ptr<SignalClientUdp> client_;
  std::mutex mutex_;
  Outcome sink_;
};

TEST_F(ClientTest, ConnectSetsTheEventTimeout) { EXPECT_EQ(transport_->timeout, 30000); }

TEST_F(ClientTest, RepliesOnBothPaths) {
  // The columns differ where the reply carries less than a full answer. A success without data is
  // "null" for Request but empty text for RequestSync, and a reply with no status, or one that is
  // not JSON, is -1500 against -1505. The first row's keys come back sorted because the JSON
  // object is ordered by key.
  struct Row {
    const char* reply;
    const char* async;  // what Request gives
    const char* sync;   // what RequestSync gives
  } rows[] = {
      {R"({"status":1,"data":{"b":2,"a":1}})", R"(ok {"a":1,"b":2})", R"(ok {"a":1,"b":2})"},
      {R"({"status":1})", "ok null", "ok "},
      {R"({"status":2,"msg":"no room"})", "err N -1501 no room", "err N -1501 no room"},
      {R"({"status":22})", "err N -1500 ", "err N -1500 "},
      {R"({"status":21,"msg":7})", "err N -1521 ", "err N -1521 "},
      {R"({"msg":"timeout","requestId":"r","status":-1})", "err N -1401 timeout", "err N -1401 timeout"},
      {R"({"status":"1"})", "err N -1500 ", "err N -1500 "},
      {R"({"data":1})", "err N -1500 ", "err N -1505 "},
      {"not json", "err N -1500 ", "err N -1505 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    // Makes emit answer inside the call, so both logs are complete when they are compared and no
    // waiting is needed.
    transport_->reply_now = row.reply;
    Outcome a, s;
    client_->Request("N", "{}", ok(&a), err(&a));
    client_->RequestSync("N", "{}", ok(&s), err(&s));
    // Comparing with a one-element vector also proves that exactly one of the two callbacks ran,
    // and only once.
    EXPECT_EQ(a.log, std::vector<std::string>{row.async});
    EXPECT_EQ(s.log, std::vector<std::string>{row.sync});
  }
  // Only the successful asynchronous replies reach the notification sink, with the same text.
  EXPECT_EQ(sink(), (std::vector<std::string>{R"(sink N {"a":1,"b":2})", "sink N null"}));
}

TEST_F(ClientTest, EmptyCallbacksDropTheOutcome) {
  // A failure with no error callback leaves no trace, not even in the sink. The later success
  // without data still arrives there as "null", since the sink does not depend on the request
  // having a success callback.
  transport_->reply_now = R"({"status":3})";
  client_->Request("N", "{}", nullptr, nullptr);
  client_->RequestSync("N", "{}", nullptr, nullptr);
  transport_->reply_now = R"({"status":1})";
  client_->Request("N", "{}", nullptr, nullptr);
  EXPECT_EQ(sink(), std::vector<std::string>{"sink N null"});
}

TEST_F(ClientTest, InterruptedSyncRequestFailsAndItsLateReplyIsDropped) {
  Outcome first;
  std::thread waiter([&] { client_->RequestSync("A", "{}", ok(&first), err(&first)); });
  // Waiting for the emit first ensures that the interrupt meets a request that has already been
  // sent.
  ASSERT_TRUE(transport_->emitted.Wait(5000));
  client_->event_.Set();  // the manager's interrupt
  waiter.join();
  EXPECT_EQ(first.log, std::vector<std::string>{"err A -1505 "});

  // The first request's reply arrives while a second one waits: it must not end the second.
  Outcome second;
  std::thread waiter2([&] { client_->RequestSync("B", "{}", ok(&second), err(&second)); });
  ASSERT_TRUE(transport_->emitted.Wait(5000));
  // The interrupt did not remove A's acknowledgement from the fake, so two are parked: all[0]
  // belongs to A and all[1] to B.
  auto all = transport_->takeAll();
  ASSERT_EQ(all.size(), 2u);
  all[0].second(R"({"status":1,"data":"late"})");
  EXPECT_FALSE(second.log.size());
  all[1].second(R"({"status":1,"data":"mine"})");
  waiter2.join();
  // Had the late reply ended B, the log would hold "late" instead. The inner quotes appear because
  // the data is passed on as JSON text, where a string keeps them.
  EXPECT_EQ(second.log, std::vector<std::string>{R"(ok "mine")"});
}

// Blocking requests from two threads (media-transport listeners do this) each end with their own reply.
TEST_F(ClientTest, ConcurrentSyncRequestsEachGetTheirOwnReply) {
  Outcome a, b;
  std::thread first([&] { client_->RequestSync("A", "{}", ok(&a), err(&a)); });
  // The second thread starts only after A has been sent, which fixes the order of the two
  // requests.
  ASSERT_TRUE(transport_->emitted.Wait(5000));
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    client_->RequestSync("B", "{}", ok(&b), err(&b));
    second_done = true;
  });
  // The second waits for the first to finish before it sends.
  EXPECT_FALSE(transport_->emitted.Wait(200));
  // Answer takes the oldest entry, which is A's. Only when A has finished does B emit, and that
  // sets the event for the Wait below.
  transport_->Answer(R"({"status":1,"data":"for a"})");
  first.join();
  ASSERT_TRUE(transport_->emitted.Wait(5000));
  // B has been sent but not answered, so its call must still be blocking here.
  EXPECT_FALSE(second_done.load());
  transport_->Answer(R"({"status":1,"data":"for b"})");
  second.join();
  EXPECT_EQ(a.log, std::vector<std::string>{R"(ok "for a")"});
  EXPECT_EQ(b.log, std::vector<std::string>{R"(ok "for b")"});
}

TEST_F(ClientTest, DisconnectReleasesAWaitingSyncRequest) {
  Outcome o;
  std::thread waiter([&] { client_->RequestSync("A", "{}", ok(&o), err(&o)); });
  ASSERT_TRUE(transport_->emitted.Wait(5000));
  // Called from the test thread while the waiter blocks. The fake drops the parked
  // acknowledgement, so the -1505 below comes from the client and not from a reply.
  client_->DisConnect();
  waiter.join();
  EXPECT_TRUE(transport_->closed);
  EXPECT_EQ(o.log, std::vector<std::string>{"err A -1505 "});
}

TEST_F(ClientTest, LinkEventsAndErrors) {
  // In each expected line the first number is the reported state and the second the code passed by
  // the link. Close code 3 gives state 3, while close code 7 gives state 2 with 7 kept as text.
  transport_->open(0);
  transport_->closeL(3);
  transport_->closeL(7);
  transport_->fail(1);
  transport_->error("", 0, R"({"msg":"m"})");
  EXPECT_EQ(sink(), (std::vector<std::string>{"stats 0 0", "stats 3 3", "stats 2 7", "stats 4 1",
                                               R"(error [] 0 {"msg":"m"})"}));
  // The fake's clear_con_listeners does nothing and its stored fail listener can still be called,
  // so silence after this point is the client's doing.
  client_->Clear();
  transport_->fail(0);
  EXPECT_EQ(sink().size(), 5u) << "nothing reaches the manager after Clear";
}

TEST_F(ClientTest, RegisteredNotificationsReachTheSink) {
  client_->RegisterResponse("/client", "ZRTC:Client:UserJoined");
  // Checked first because operator[] would insert an empty handler for a missing name, and calling
  // that would throw. The handler is stored under the event name alone, without the "/client"
  // path.
  ASSERT_TRUE(transport_->handlers.count("ZRTC:Client:UserJoined"));
  transport_->handlers["ZRTC:Client:UserJoined"](R"({"u":1})");
  EXPECT_EQ(sink(), std::vector<std::string>{R"(sink ZRTC:Client:UserJoined {"u":1})"});
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace zrtc
