// The socket.io client against the npm socket.io server and raw Engine.IO scripts on loopback.
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sio_client.h"
#include "test/sio/sio_peer.h"

namespace sio {
namespace {

using zrtc::testing_util::kPeerWaitMs;
using zrtc::testing_util::Recorder;
using zrtc::testing_util::SioPeer;
using zrtc::testing_util::TestCa;

// The payload of a test request: `script` tells the peer how to react ("ok", "noack", "drop" and
// so on), and `requestId` ties an answer to its request, even an answer the client makes up
// itself.
message::ptr body(const std::string& request_id, const std::string& script) {
  message::ptr o = object_message::create();
  o->get_map()["requestId"] = string_message::create(request_id);
  o->get_map()["script"] = string_message::create(script);
  return o;
}

// Reads one member of the first list item as text. An empty list, a first item that is not an
// object, or a missing member gives "?", so a request that got no answer shows up as a failed
// comparison and not as a crash. Use it only for integer and string members, because everything
// that is not an integer goes through get_string().
std::string member(const message::list& l, const std::string& key) {
  if (l.size() == 0 || l[0]->get_flag() != message::flag_object) return "?";
  auto it = l[0]->get_map().find(key);
  if (it == l[0]->get_map().end() || !it->second) return "?";
  if (it->second->get_flag() == message::flag_int) return std::to_string(it->second->get_int());
  return it->second->get_string();
}

// One CA serves the whole suite, while each test has its own peer, client and recorder. The
// client's listeners write short strings into rec_, and the tests wait for those strings or count
// them; what the server saw is read from the peer's log instead.
class SioClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  // Connects to a fresh peer and waits for the "/client" namespace.
  // `listen` registers event handlers before connecting, so events the server sends right after the
  // namespace opens are not missed.
  void start(const std::string& mode, int reconnect_attempts = 0, bool wait_namespace = true,
             const std::function<void(const socket::ptr&)>& listen = {}) {
    // The ASSERT macros return from the function they stand in, so start() has to stay void.
    ASSERT_TRUE(ca_->ok());
    peer_.reset(new SioPeer(*ca_, mode));
    ASSERT_TRUE(peer_->started());
    client_.reset(new client());
    client_->set_ca_file(ca_->caFile());
    client_->set_reconnect_attempts(reconnect_attempts);
    // This delay comes back as the second number of the "reconnect 0 100" record.
    client_->set_reconnect_delay(100);
    // Each listener flattens its arguments into one string, so "open 0" or "close 1" can be
    // matched exactly. Changing a format here means changing the strings in the tests.
    client_->set_open_listener([this](unsigned n) { rec_.add("open " + std::to_string(n)); });
    client_->set_fail_listener([this](unsigned n) { rec_.add("fail " + std::to_string(n)); });
    client_->set_close_listener([this](const client::close_reason& r) { rec_.add("close " + std::to_string(r)); });
    client_->set_reconnect_listener(
        [this](unsigned n, unsigned d) { rec_.add("reconnect " + std::to_string(n) + " " + std::to_string(d)); });
    client_->set_reconnecting_listener([this](unsigned n) { rec_.add("reconnecting " + std::to_string(n)); });
    client_->set_session_listener([this](const std::string&) { rec_.add("session"); });
    client_->set_socket_open_listener([this](const std::string& nsp) { rec_.add("nsp open " + nsp); });
    sock_ = client_->socket("/client");
    // Far below kPeerWaitMs, so a missing ack ends in the client's own timeout answer before
    // request() gives up. Tests that need another limit set it again after start().
    sock_->set_event_timeout(2000);
    if (listen) listen(sock_);
    // The space and the slash need care inside a URL query; ConnectsAndGetsAcknowledgement checks
    // that the server reads both values back unchanged.
    client_->connect(peer_->url(), {{"token", "secret value"}, {"roomId", "r/1"}});
    if (wait_namespace) {
      ASSERT_TRUE(rec_.waitFor("nsp open /client")) << "namespace never connected";
    }
  }

  // Emits a scripted request and blocks until its ack callback runs, which makes the asynchronous
  // emit usable as a plain call. It returns the ack's arguments, or an empty list when nothing
  // comes within `timeout_ms`.
  message::list request(const std::string& id, const std::string& script, int timeout_ms = kPeerWaitMs) {
    // The callback shares ownership of the promise, because it can still run after this function
    // has timed out and returned.
    auto done = std::make_shared<std::promise<message::list>>();
    sock_->emit("ZRTC:Signal:Test", message::list(body(id, script)),
                [done](const message::list& l) { done->set_value(l); });
    auto f = done->get_future();
    if (f.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return message::list();
    return f.get();
  }

  // The listeners capture `this` and write to rec_. Members are destroyed in reverse order, rec_
  // before client_, so the client has to be closed and deleted here, while the recorder still
  // exists. client_ is null if a test stopped before making one.
  void TearDown() override {
    if (client_) client_->sync_close();
    client_.reset();
  }

  static TestCa* ca_;
  std::unique_ptr<SioPeer> peer_;
  std::unique_ptr<client> client_;
  socket::ptr sock_;
  Recorder rec_;
};

TestCa* SioClientTest::ca_ = nullptr;

TEST_F(SioClientTest, ConnectsAndGetsAcknowledgement) {
  start("sio");
  EXPECT_TRUE(rec_.waitFor("session"));
  EXPECT_EQ(1u, rec_.count("open 0"));
  EXPECT_EQ("127.0.0.1", client_->get_bind_ip());
  message::list reply = request("r1", "ok");
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ("1", member(reply, "status"));
  const auto& data = reply[0]->get_map().at("data")->get_map();
  EXPECT_EQ("r1", data.at("echo")->get_map().at("requestId")->get_string());
  auto conn = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "connection"; });
  ASSERT_FALSE(conn.is_null());
  EXPECT_EQ("secret value", conn["query"]["token"]);
  EXPECT_EQ("r/1", conn["query"]["roomId"]);
  // No test code passes EIO; the client adds it to the query itself.
  EXPECT_EQ("4", conn["query"]["EIO"]);
}

TEST_F(SioClientTest, MissingAckGivesTimeoutAnswerWithRequestId) {
  start("sio");
  // Replaces the 2000 ms set by start(), so the test is quick.
  sock_->set_event_timeout(200);
  auto start = std::chrono::steady_clock::now();
  message::list reply = request("req-42", "noack");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(1u, reply.size());
  // No server reply exists here: the client builds this answer, with status -1 and the requestId
  // copied out of the request.
  EXPECT_EQ("-1", member(reply, "status"));
  EXPECT_EQ("timeout", member(reply, "msg"));
  EXPECT_EQ("req-42", member(reply, "requestId"));
  // The lower bound shows that the answer came from the timer and not at once; 150 instead of 200
  // leaves 50 ms of slack.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
}

TEST_F(SioClientTest, EmitBeforeNamespaceConnectIsAnsweredAtOnce) {
  start("sio", 0, false);
  socket::ptr other = client_->socket("/elsewhere");  // never acknowledged by the server
  bool called = false;
  std::string rid;
  other->emit("x", message::list(body("early", "ok")), [&](const message::list& l) {
    called = true;
    rid = member(l, "requestId");
  });
  // Nothing waits before this check, so the callback must have run by the time emit() returned.
  // That is also why plain locals captured by reference are enough.
  EXPECT_TRUE(called);
  EXPECT_EQ("early", rid);
}

TEST_F(SioClientTest, NotificationWithAckAndAckSeenByServer) {
  start("sio");
  std::promise<std::string> seen;
  sock_->on("ZRTC:Client:Consumers", socket::event_listener_aux([](const std::string&, const message::ptr& data,
                                                                   bool need_ack, message::list& ack) {
              if (!need_ack) return;
              message::ptr o = object_message::create();
              // The id is copied from the event's own data, so the "c7" expected below has
              // travelled to the client and back.
              o->get_map()["consumerId"] = string_message::create(data->get_map().at("consumerId")->get_string());
              ack.push(o);
            }));
  request("p1", "push");
  auto line = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "consumerAck"; });
  ASSERT_FALSE(line.is_null());
  EXPECT_TRUE(line["err"].is_null());
  EXPECT_EQ(nlohmann::json::parse(R"({"consumerId":"c7"})"), line["reply"]);
}

TEST_F(SioClientTest, WaitingAckAnsweredWhenLinkDrops) {
  start("sio");
  sock_->set_event_timeout(0);  // no timer: only the link's end can answer it
  auto pending = std::make_shared<std::promise<message::list>>();
  sock_->emit("ZRTC:Signal:Test", message::list(body("w1", "noack")),
              [pending](const message::list& l) { pending->set_value(l); });
  // Waits until the peer has logged the first request, so its ack is surely outstanding when the
  // next request drops the link.
  ASSERT_FALSE(peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "request"; }).is_null());
  request("d1", "drop");
  // The promise may already be set by now; its shared state keeps the value, so taking the future
  // late loses nothing.
  auto f = pending->get_future();
  ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(kPeerWaitMs)));
  message::list reply = f.get();
  EXPECT_EQ("-1", member(reply, "status"));
  EXPECT_EQ("w1", member(reply, "requestId"));
  // With no reconnect attempts allowed, the lost link is final and is reported as a close.
  EXPECT_TRUE(rec_.waitFor("close 1"));
}

TEST_F(SioClientTest, ReconnectsAfterServerDropsTheLink) {
  start("sio", 3);
  request("d1", "drop");
  // The first number is the listener's count, still 0, and the second is the 100 ms delay from
  // start().
  ASSERT_TRUE(rec_.waitFor("reconnect 0 100"));
  ASSERT_TRUE(rec_.waitFor("reconnecting 1"));
  // The first connection already left one "open 0" and one namespace record, so only a second of
  // each proves the reconnect.
  ASSERT_TRUE(rec_.waitFor("open 0", kPeerWaitMs, 2));
  ASSERT_TRUE(rec_.waitFor("nsp open /client", kPeerWaitMs, 2));
  // Uses the same sock_ as before the drop, so the socket object has to stay usable across a
  // reconnect.
  message::list reply = request("after", "ok");
  EXPECT_EQ("1", member(reply, "status"));
  // A link that is going to be retried must not be reported as closed.
  EXPECT_EQ(0u, rec_.count("close 1"));
}

TEST_F(SioClientTest, ServerCloseReportedOnce) {
  start("sio");
  request("k1", "kick");
  ASSERT_TRUE(rec_.waitFor("close 2"));
  // Gives a second close report time to arrive; without the pause the counts below could be taken
  // too early to see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1u, rec_.count("close 2"));
  EXPECT_EQ(0u, rec_.count("close 1"));
  EXPECT_EQ(0u, rec_.count("close 0"));
}

TEST_F(SioClientTest, UserCloseEndsWithReasonNormal) {
  start("sio");
  client_->sync_close();
  EXPECT_TRUE(rec_.waitFor("close 0", 100));
  EXPECT_FALSE(client_->opened());
  // A closed client connects again.
  // The closed namespace socket is gone; asking again makes a new one.
  sock_ = client_->socket("/client");
  // The listeners are not set again, so the second namespace record also depends on the client
  // keeping them through sync_close().
  client_->connect(peer_->url());
  EXPECT_TRUE(rec_.waitFor("nsp open /client", kPeerWaitMs, 2));
}

TEST_F(SioClientTest, BindsToChosenLocalAddress) {
  ASSERT_TRUE(ca_->ok());
  peer_.reset(new SioPeer(*ca_, "sio"));
  client_.reset(new client());
  client_->set_ca_file(ca_->caFile());
  client_->set_reconnect_attempts(0);
  client_->set_bind_ip("127.0.0.2");
  client_->set_open_listener([this](unsigned) { rec_.add("open"); });
  client_->connect(peer_->url());
  ASSERT_TRUE(rec_.waitFor("open"));
  EXPECT_EQ("127.0.0.2", client_->get_bind_ip());
}

TEST_F(SioClientTest, BadBindAddressFails) {
  ASSERT_TRUE(ca_->ok());
  peer_.reset(new SioPeer(*ca_, "sio"));
  client_.reset(new client());
  client_->set_reconnect_attempts(0);
  client_->set_bind_ip("not-an-address");
  client_->set_fail_listener([this](unsigned n) { rec_.add("fail " + std::to_string(n)); });
  client_->connect(peer_->url());
  ASSERT_TRUE(rec_.waitFor("fail 0"));
  // Not stuck in "opening": the next connect starts a new attempt.
  client_->set_bind_ip("");
  // The second attempt has to complete the TLS handshake, so it needs the CA as well as the
  // cleared bind address.
  client_->set_ca_file(ca_->caFile());
  client_->set_open_listener([this](unsigned) { rec_.add("open"); });
  client_->connect(peer_->url());
  EXPECT_TRUE(rec_.waitFor("open"));
}

// Without the test CA the certificate is not trusted; with it, it must still name the host dialled.
TEST_F(SioClientTest, UntrustedOrMisnamedCertificateFails) {
  ASSERT_TRUE(ca_->ok());
  for (bool trust_ca : {false, true}) {
    SCOPED_TRACE(trust_ca ? "certificate for another host" : "untrusted certificate");
    // Each round has exactly one thing wrong: first the right name without the CA, then the CA
    // with a wrong name. A failure to reject therefore points to one check.
    peer_.reset(new SioPeer(*ca_, "sio", 60000, /*right_name=*/!trust_ca));
    ASSERT_TRUE(peer_->started());
    Recorder rec;
    client_.reset(new client());
    if (trust_ca) client_->set_ca_file(ca_->caFile());
    client_->set_reconnect_attempts(0);
    client_->set_open_listener([&rec](unsigned) { rec.add("open"); });
    client_->set_fail_listener([&rec](unsigned n) { rec.add("fail " + std::to_string(n)); });
    client_->connect(peer_->url());
    EXPECT_TRUE(rec.waitFor("fail 0"));
    EXPECT_EQ(0u, rec.count("open"));
    // `rec` lives for one round only, so the client that writes to it must be gone before the
    // round ends.
    client_->sync_close();
    client_.reset();
  }
}

// A server asking for a 0 ms ping interval gets the floor, not a ping loop that spins the network thread.
TEST_F(SioClientTest, ZeroPingIntervalIsClamped) {
  start("zeroping");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t pings = 0;
  // Frame "2" is an Engine.IO ping. Each comparison adds 0 or 1, and at most two pings may fall
  // within the 1.5 s.
  for (const auto& line : peer_->log()) pings += line["ev"] == "frame" && line["f"] == "2";
  EXPECT_LE(pings, 2u);
  EXPECT_TRUE(client_->opened());
  EXPECT_EQ(0u, rec_.count("close 1"));
}

TEST_F(SioClientTest, AnswersServerPing) {
  start("ping", 0, true, [this](const socket::ptr& s) {
    s->on("ZRTC:Client:PongSeen", socket::event_listener([this](event&) { rec_.add("pong seen"); }));
  });
  EXPECT_TRUE(rec_.waitFor("pong seen"));
}

TEST_F(SioClientTest, SilentServerClosedByPongTimeout) {
  start("silent", 0, false);
  auto line = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "close"; });
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(1008, line["code"]);
  EXPECT_EQ("Pong timeout", line["reason"]);
  // waitFor() reads the log from its start each time, so it also finds a ping that was logged
  // before the close.
  EXPECT_FALSE(peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "frame" && j["f"] == "2"; }).is_null());
  EXPECT_TRUE(rec_.waitFor("close 1"));
}

TEST_F(SioClientTest, HandshakeWithoutSidClosesWith1008) {
  start("nosid", 0, false);
  auto line = peer_->waitFor([](const nlohmann::json& j) { return j["ev"] == "close"; });
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(1008, line["code"]);
  EXPECT_EQ("Handshake error", line["reason"]);
}

TEST_F(SioClientTest, GarbageFramesAreSurvived) {
  start("garbage", 0, false, [this](const socket::ptr& s) {
    s->on("ZRTC:Client:Big", socket::event_listener([this](event& e) {
            // Records the length and not the content, so the 2 MiB string becomes "big 2097152"; a
            // truncated one would give another number.
            rec_.add("big " + std::to_string(e.get_message()->get_map().at("s")->get_string().size()));
          }));
    s->on("ZRTC:Client:After", socket::event_listener([this](event&) { rec_.add("after"); }));
  });
  // "after" marks the end of the peer's sequence. The big event is then checked without waiting,
  // which relies on events being delivered in the order they were sent.
  EXPECT_TRUE(rec_.waitFor("after", 10000));
  EXPECT_EQ(1u, rec_.count("big " + std::to_string(2 * 1024 * 1024)));
  EXPECT_TRUE(client_->opened());
}

TEST_F(SioClientTest, UnansweredUpgradeFails) {
  start("nohandshake", 0, false);
  // The connection never opened, so the end is reported as a failure and not as a close, and it
  // must come within the default wait.
  EXPECT_TRUE(rec_.waitFor("fail 0"));
  EXPECT_EQ(0u, rec_.count("open 0"));
}

}  // namespace
}  // namespace sio
