// The room client's rules over a scripted signalling client: construction, the connect parameters, the join
// road and its failure codes, the notification table, link events, remote users, network grading and leaving.
// The real signalling manager runs between the two; the real joins against the local service are in
// test/room/.
#include "client/room/room_client.h"

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/config/dispatch_config.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "client/stream/transport_test_util.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using json = nlohmann::json;
using testing_util::RecordingListener;
using testing_util::ReportRecorder;
using testing_util::ScriptedReply;
using testing_util::SignalScript;

// The values reappear as literals in the expectations (user "u1", room 1001, token "tok-secret",
// device "dev-1"), so a change here must be carried into them. Tests that need another shape edit
// a copy, for instance setting roomTemplate to 1 or 3; the 2 given here is what lets the
// data-channel road make its receive transport locally.
json JoinDocument() {
  return json::parse(R"({
    "authInfo": {"token": "tok-secret", "userId": "u1", "nickName": "u1", "appId": "app1", "roomId": 1001,
                 "peerId": 0, "roomTemplate": 2, "controlVersion": 1},
    "deviceInfo": {"deviceId": "dev-1", "deviceName": "n", "deviceType": "phone", "deviceMode": "m",
                   "osVersion": "os-9"},
    "appData": {"k": "v"}})");
}

using testing_util::DefaultReply;
using testing_util::ServerTransportDescription;

// Holds one client at a time between three recorders: script_ plays the server and logs the calls
// made to it, listener_ takes what the application would be told, and reports_ takes the event
// reports. A typical test sets the configuration, calls make(), joins, pushes server messages and
// then reads the recorders. The client works on its own threads, so the helpers flush after each
// input; a check made without a flush could run before the client has handled it.
class RoomClientTest : public ::testing::Test {
 protected:
  // The configuration, the signalling host and the trace log are shared by the whole process, so
  // they are brought to a known state before a test builds its client. DefaultReply is installed
  // here as well, because a test such as JoinFailuresAndTheirCodes swaps the responder.
  void SetUp() override {
    // No dispatch answer of another run: each test's cache is its own.
    config_manager::DispatchConfig::getInstance()->init(dir_.path());
    settings({});
    signal::setHttpHost("https://127.0.0.1:1");
    rtc::TraceLog::Instance()->Enable(true);
    // Tests read the latest "join-room" entry of this shared log, so entries of an earlier test
    // must not be left to be found.
    rtc::TraceLog::Instance()->ClearForTesting();
    script_.setResponder(DefaultReply);
  }
  // The client goes first, while the settings and the trace log it may still be using are as the
  // test left them. Only then are the shared values put back.
  void TearDown() override {
    client_.reset();
    rtc::TraceLog::Instance()->Enable(false);
    signal::setHttpHost("");
    settings({});
  }
  // Replaces the configuration's default section (the built-in registry stays underneath).
  void settings(json items) {
    // Written after the caller's items are in, so a test that passes just its own switch still has
    // a signalling host, and a host it passed itself would be replaced. Since the whole section is
    // replaced, switches from an earlier settings() call do not carry over. An empty argument
    // arrives as a null json, which this subscript turns into an object.
    items["rtc_signal_server_host"] = "wss://127.0.0.1:9";
    testing_util::setConfigItems(items);
  }
  // The old client is destroyed before the connect count is read, so its connects belong to the
  // base and waitConnects() counts those of the new client alone. The recorders are shared by
  // successive clients and are not cleared here; a test that makes several clients and counts
  // calls or codes has to clear them itself.
  RoomClient* make() {
    client_.reset();
    baseConnects_ = script_.connects();
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, &reports_);
    return client_.get();
  }
  // Joins and answers the connect push; returns after the join request went out (or failed).
  void joinUntilRequest(const json& connectAnswer, const json& document = JoinDocument()) {
    // The room document goes in as text. The connect has to be seen before the answer is pushed,
    // because the push stands for the server's reply on that link. When this returns under the
    // default responder, the capability and transport requests have been answered too, but the
    // answer to the join itself has not come: tests push "ZRTC:Signal:JoinRoom" for that.
    client_->joinRoom(document.dump(), nullptr);
    waitConnects(1);
    script_.push("ZRTC:Client:Connect", connectAnswer.dump());
    client_->flushForTesting();
    // The join request's answer callbacks are posted from inside the join, behind the first flush.
    client_->flushForTesting();
  }
  // Waits for the n-th connect of the current client.
  void waitConnects(int n) {
    // Gives up after 500 rounds of 2 ms, about one second plus the time spent in the flushes, so a
    // client that does not connect fails the test rather than hanging it. The count is relative:
    // if earlier clients of the test made 2 connects, waiting for the first one of this client
    // means waiting for a total of 3.
    for (int i = 0; i < 500 && script_.connects() < baseConnects_ + n; ++i) {
      client_->flushForTesting();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(script_.connects(), baseConnects_ + n);
  }
  // Feeds a link state as the signalling client would report it, then lets the room thread handle
  // it, so the listener can be checked on the next line.
  void stats(signal::SignalStats stat, const std::string& text) {
    script_.stats(stat, text);
    client_->flushForTesting();
  }
  // The data is handed over as raw text and not as json, which lets a test send something that
  // does not parse, such as "not json {".
  void push(const std::string& name, const std::string& data) {
    script_.push(name, data);
    client_->flushForTesting();
  }
  // The smallest answer that leads to a full join. It has no "rtpCapabilities", so the client must
  // ask for them, and no "isReconnected", so a join request follows. The peer id is text here; the
  // client keeps it both as the number 42 and as the text "42".
  static json ConnectAnswer() {
    return {{"connectResult", true}, {"sid", "sid-1"}, {"sRoomId", "1001"}, {"peerId", "42"}};
  }

  testing_util::TempDir dir_;
  SignalScript script_;
  RecordingListener listener_;
  ReportRecorder reports_;
  // Declared after the script, the listener and the recorder whose addresses it was given, so it
  // is also destroyed before them.
  std::shared_ptr<RoomClient> client_;
  // Connects already made by earlier clients of the same test; set in make() and added to n in
  // waitConnects().
  int baseConnects_ = 0;
};

// ---- Construction

TEST_F(RoomClientTest, ReportThreadIsTheRoomThreadOnlyWhenConfigured) {
  struct Case {
    const char* value;
    bool shared;
  };
  for (const Case& c : {Case{"true", true}, Case{"false", false}}) {
    SCOPED_TRACE(c.value);
    settings({{"report_on_room_client_thread", c.value}});
    RoomClient* client = make();
    // Compares the thread objects themselves, so "shared" means one and the same thread and not
    // two threads with equal settings.
    EXPECT_EQ(client->reportThreadForTesting() == client->roomClientThreadForTesting(), c.shared);
    EXPECT_EQ(client->roomClientThreadForTesting()->name(), "RoomClientThread");
    if (!c.shared) {
      EXPECT_EQ(client->reportThreadForTesting()->name(), "SDKReportThread");
    }
    // Destroyed before the next pass so that the configuration is not replaced under a living
    // client.
    client_.reset();
  }
}

TEST_F(RoomClientTest, NetworkSignalScoreTakesFourSortedValuesOrKeepsTheOldOnes) {
  struct Case {
    std::string text;
    std::vector<int> expected;
  };
  const std::vector<int> base = {71, 143, 500, 1068};
  // The second entry has five values and shows the order of the steps: the first four are taken,
  // then sorted, giving 10, 20, 30, 40. Sorting before cutting would have let the 5 in and pushed
  // the 40 out. Two values are too few, and a run of 512 digits is no list of four, so both leave
  // the earlier thresholds standing.
  for (const Case& c : std::vector<Case>{{"71,143,500,1068", base},
                                         {"40,10,30,20,5", {10, 20, 30, 40}},
                                         {"1,2", base},
                                         {std::string(512, '1'), base}}) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // The thresholds live outside the client and outlast it. Without this reset the "1,2" pass
    // would find 10, 20, 30, 40 from the pass before it, and "keeps the old ones" would mean
    // something else in every row.
    internal::setNetworkScore(base);
    settings({{"network_signal_score", c.text}});
    RoomClient* client = make();
    EXPECT_EQ(client->networkScoreForTesting(), c.expected);
    client_.reset();
  }
}

// No join has been made, so there is no link to close and no room to leave; exit() has to cope
// with that and still report success.
TEST_F(RoomClientTest, ExitWithoutAConnectionStillReturnsTrue) { EXPECT_TRUE(make()->exit()); }

// ---- The connect parameters

TEST_F(RoomClientTest, ConnectParametersByRoad) {
  struct Case {
    int signal;
    bool token;
    bool zrtcToken;
    std::string host;
  };
  // The switch "rtc_udp_signal" chooses both the host and the name of the token parameter: with 1
  // the client goes to the HTTP host and sends "zrtcToken", with 0 it goes to the configured
  // signalling host and sends "token". The checks below also require that the other name is
  // absent.
  for (const Case& c : {Case{1, false, true, "https://127.0.0.1:1"}, Case{0, true, false, "wss://127.0.0.1:9"}}) {
    SCOPED_TRACE(c.signal);
    settings({{"rtc_udp_signal", std::to_string(c.signal)}});
    make();
    json document = JoinDocument();
    // Makes the case explicit: with no "userRoomId" in the document, the query must fall back to
    // the room id and carry "1001".
    document["authInfo"].erase("userRoomId");
    // The template is kept out of the query but is not lost: it turns up as userMode 3 in the user
    // information checked below.
    document["authInfo"]["roomTemplate"] = 3;
    // These two extra fields show how document values become query text. A boolean is left out,
    // and a floating-point number is cut to its whole part, so 2.75 is sent as "2" and not rounded
    // to "3".
    document["authInfo"]["flag"] = true;
    document["authInfo"]["ratio"] = 2.75;
    client_->joinRoom(document.dump(), nullptr);
    waitConnects(1);
    std::map<std::string, std::string> query = script_.query();
    EXPECT_EQ(query.count("token"), c.token ? 1u : 0u);
    EXPECT_EQ(query.count("zrtcToken"), c.zrtcToken ? 1u : 0u);
    EXPECT_EQ(c.token ? query["token"] : query["zrtcToken"], "tok-secret");
    EXPECT_EQ(script_.host(), c.host);
    EXPECT_EQ(query["userRoomId"], "1001");
    EXPECT_EQ(query["roomId"], "1001");
    EXPECT_EQ(query["ratio"], "2");
    EXPECT_EQ(query["forceTcp"], "true");
    EXPECT_EQ(query["deviceType"], "phone");
    EXPECT_EQ(query.count("roomTemplate"), 0u);
    EXPECT_EQ(query.count("flag"), 0u);
    // A first connect must not look like a resumed one; the marker is expected once
    // reconnectForTesting() has run, in the next test.
    EXPECT_EQ(query.count("reconn"), 0u);
    EXPECT_EQ(client_->userInfoForTesting().userMode, 3);
    // The token reaches neither the connect report nor the join report.
    for (const auto& r : reports_.named("signalStartConnect")) {
      ASSERT_EQ(r.items.size(), 5u);
      EXPECT_EQ(r.items[3].find("tok-secret"), std::string::npos);
      // Proves that the item really holds the query text. Without it, the check for the missing
      // token would also pass on an empty item.
      EXPECT_NE(r.items[3].find("userId=u1&"), std::string::npos);
    }
    auto joins = reports_.named("joinRoom");
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(joins.empty());
    EXPECT_EQ(joins.back().items.size(), 13u);
    EXPECT_EQ(joins.back().items[0].find("tok-secret"), std::string::npos);
    EXPECT_EQ(joins.back().items[0].find(','), std::string::npos);
    client_.reset();
  }
}

// A session id can be offered once. The first reconnect sends "sid-1" as "hsid" together with
// "reconn" and uses the id up. The second finds none, so the application is told to rejoin through
// code -1011 with label 73, and the client stays marked as reconnecting.
TEST_F(RoomClientTest, ReconnectCarriesThePreviousSessionOrAsksForARejoin) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  client_->reconnectForTesting();
  client_->flushForTesting();
  std::map<std::string, std::string> query = script_.query();
  EXPECT_EQ(query["reconn"], "1");
  EXPECT_EQ(query["hsid"], "sid-1");
  EXPECT_EQ(query["token"], "tok-secret");
  // The session id went with it: a second reconnect has none to give.
  listener_.clear();
  client_->reconnectForTesting();
  client_->flushForTesting();
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1011, 73}}));
  EXPECT_TRUE(client_->isReconnectingForTesting());
  rtc::TraceLog::Entry entry;
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("join-room", &entry));
  // The latest "join-room" entry after both reconnects. For comparison, a join request that has
  // just gone out leaves 116 and its answer 118, as JoinTracesItsMilestones checks.
  EXPECT_EQ(entry.code, 103);
}

// ---- The join road

TEST_F(RoomClientTest, SocketIoJoinRequestsCapabilitiesAndBothTransportsBeforeJoining) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  std::vector<std::string> names;
  for (const auto& call : script_.calls()) names.push_back(call.name);
  // The order is part of the rule, so the whole list is compared. The capabilities come first,
  // then the transport for sending, then the one for receiving, and the join last. An extra or
  // repeated request would fail here too.
  EXPECT_EQ(names, (std::vector<std::string>{"ZRTC:Signal:GetRtpCapabilities", "ZRTC:Signal:CreateWebRtcTransport",
                                             "ZRTC:Signal:CreateWebRtcTransport", "ZRTC:Signal:JoinRoom"}));
  auto calls = script_.calls();
  // The version sent is the "osVersion" of the device document, which is why "os-9" is expected
  // under this key.
  EXPECT_EQ(calls[0].body["sdkVersion"], "os-9");
  EXPECT_EQ(calls[0].body["deviceType"], "phone");
  EXPECT_TRUE(calls[0].sync);
  // The two transport requests share a name and are told apart by their flags: producing without
  // consuming is the send side, and the next call is the receive side. The SCTP capabilities
  // belong to the receive request alone.
  EXPECT_EQ(calls[1].body["producing"], true);
  EXPECT_EQ(calls[1].body["consuming"], false);
  EXPECT_EQ(calls[1].body["forceTcp"], false);
  EXPECT_FALSE(calls[1].body.contains("sctpCapabilities"));
  EXPECT_EQ(calls[2].body["producing"], false);
  EXPECT_TRUE(calls[2].body.contains("sctpCapabilities"));
  const json& join = calls[3].body;
  // The capability request above blocks the room thread until it is answered, whereas the join
  // does not. Its answer comes back later as a message of the same name, which is why other tests
  // push it by hand.
  EXPECT_FALSE(calls[3].sync);
  EXPECT_FALSE(join.contains("createRecvTransportInfo"));
  EXPECT_FALSE(join.contains("createSendTransport"));
  EXPECT_EQ(join["device"]["deviceId"], "dev-1");
  EXPECT_EQ(join["controlVersion"], 1);
  EXPECT_EQ(join["appData"], json({{"k", "v"}}));
  EXPECT_TRUE(join.contains("rtpCapabilities"));
  EXPECT_TRUE(join["sctpCapabilities"].contains("tmxSctp"));
  EXPECT_TRUE(join.contains("sdkCapabilities"));
  EXPECT_TRUE(join.contains("requestId"));
  bool send = false, recv = false;
  client_->hasTransportsForTesting(&send, &recv);
  EXPECT_TRUE(send && recv);
  UserInfo user = client_->userInfoForTesting();
  EXPECT_EQ(user.sid, "sid-1");
  EXPECT_EQ(user.roomId, 1001);
  EXPECT_EQ(user.peerId, 42);
  EXPECT_EQ(user.sPeerId, "42");
}

TEST_F(RoomClientTest, DataChannelJoinMakesTheReceiveTransportLocallyAndCarriesItsParameters) {
  settings({{"rtc_udp_signal", "1"}});
  make();
  joinUntilRequest(ConnectAnswer());
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:CreateWebRtcTransport").empty());
  auto joins = script_.callsNamed("ZRTC:Signal:JoinRoom");
  ASSERT_EQ(joins.size(), 1u);
  const json& join = joins[0].body;
  // The reads below use the subscript on a const json, which is undefined for a missing key, so a
  // missing block has to end the test first.
  ASSERT_TRUE(join.contains("createRecvTransportInfo"));
  EXPECT_EQ(join["createRecvTransportInfo"]["dtlsParameters"]["role"], "client");
  // On this road the client describes its receive transport in the join and asks the server for
  // the send transport in the same message. That is why the send flag below is still false: the
  // send side can be made only from the "sendTransportInfo" of the answer.
  EXPECT_EQ(join["createSendTransport"], 1);
  // Both flags start at the opposite of what is expected, so a call that left them untouched would
  // fail the checks.
  bool send = true, recv = false;
  client_->hasTransportsForTesting(&send, &recv);
  EXPECT_FALSE(send);
  EXPECT_TRUE(recv);
}

TEST_F(RoomClientTest, DataChannelInAnOrdinaryRoomRequestsTheTransportsAsSocketIoDoes) {
  settings({{"rtc_udp_signal", "1"}});
  make();
  json document = JoinDocument();
  // The template decides here and not the link. With 2 the same data-channel setting makes no
  // transport request at all; with 1 it makes both, and the join carries no transport description.
  document["authInfo"]["roomTemplate"] = 1;
  joinUntilRequest(ConnectAnswer(), document);
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:CreateWebRtcTransport").size(), 2u);
  EXPECT_FALSE(script_.callsNamed("ZRTC:Signal:JoinRoom").at(0).body.contains("createRecvTransportInfo"));
}

TEST_F(RoomClientTest, JoinOptionsCarryTheFecFlagsAndTheCryptoSwitches) {
  struct Case {
    json items;
    bool gm;
    uint16_t fecFlags;
  };
  // The expected number is a sum of bits: 1 for FlexFEC, 2 for RS-FEC and 4 for the
  // "enable_video_rqfec" switch. So type 7 without RS-FEC gives 1, adding the third switch gives 1
  // + 4 = 5, and type 0 with the other two on gives 2 + 4 = 6. The untouched registry gives 1 + 2
  // = 3.
  const std::vector<Case> cases = {
      {json::object(), false, 3},  // the registry: FlexFEC and RS-FEC
      {{{"fec_type", "7"}, {"video_rsfec", "false"}}, true, 1},
      {{{"fec_type", "7"}, {"video_rsfec", "false"}, {"enable_video_rqfec", "true"}}, false, 5},
      {{{"fec_type", "0"}, {"video_rsfec", "true"}, {"enable_video_rqfec", "true"}}, true, 6},
      // A value that is not a number never reaches the room client: the configuration keeps the registry's.
      {{{"fec_type", "many"}}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.dump());
    json items = c.items;
    items["rtc_udp_signal"] = "0";
    settings(items);
    // The script outlives the clients of this loop, so the join requests of earlier passes must be
    // dropped for the count of one below to hold.
    script_.clear();
    make();
    // Set between construction and joining, so that the switch is already in place when the join
    // runs.
    client_->enableGMSecurity(c.gm);
    joinUntilRequest(ConnectAnswer());
    ASSERT_EQ(script_.callsNamed("ZRTC:Signal:JoinRoom").size(), 1u);
    uint16_t fec = 0;
    bool gm = !c.gm, gcm = false, dtlsSrtpSet = true;
    // The options belong to the room thread and are read there. Invoke blocks until the lambda has
    // run, which is what makes the captures by reference valid. A failed ASSERT leaves the lambda
    // and not the test, but gm and dtlsSrtpSet then keep their starting values, and those fail the
    // checks below.
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      const sfuclient::PeerConnection::Options* options = client_->peerConnectionOptionsForTesting();
      ASSERT_NE(options, nullptr);
      fec = options->fecFlags;
      ASSERT_TRUE(options->config.crypto_options.has_value());
      gm = options->config.crypto_options->srtp.enable_gm_security;
      gcm = options->config.crypto_options->srtp.enable_gcm_crypto_suites;
      dtlsSrtpSet = options->config.enable_dtls_srtp.has_value();
    });
    EXPECT_EQ(fec, c.fecFlags);
    EXPECT_EQ(gm, c.gm);
    // Compared with the global configuration and not with a constant, so the test holds whichever
    // way that switch is set.
    EXPECT_EQ(gcm, static_cast<bool>(::ZRtcGlobalConfig::Instance()->enable_srtp_aes_gcm));
    // The option must be left without a value, which is not the same as being set to false.
    EXPECT_FALSE(dtlsSrtpSet);
    client_.reset();
  }
}

TEST_F(RoomClientTest, CapabilitiesOfTheConnectAnswerSaveTheRequest) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  json answer = ConnectAnswer();
  // When the answer brings the router's capabilities along, the blocking request for them is
  // skipped, and the join still goes out exactly once.
  answer["rtpCapabilities"] = testing_util::RouterCaps();
  joinUntilRequest(answer);
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:GetRtpCapabilities").empty());
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:JoinRoom").size(), 1u);
}

TEST_F(RoomClientTest, JoinFailuresAndTheirCodes) {
  struct Case {
    const char* what;
    std::function<ScriptedReply(const std::string&, const json&)> responder;
    json connectAnswer;
    std::vector<std::pair<int, int>> expected;
    std::string text;
  };
  // Builds a responder that fails one named request and answers the others as usual, so the join
  // gets exactly as far as the step under test.
  auto failing = [](const char* request, int code) {
    return [request, code](const std::string& name, const json& body) {
      return name == request ? ScriptedReply::Fail(code) : DefaultReply(name, body);
    };
  };
  json refused = ConnectAnswer();
  refused["connectResult"] = false;
  // A null result must count as a refusal just as false does. This row leaves its text empty,
  // which means the message is not compared.
  json nullResult = ConnectAnswer();
  nullResult["connectResult"] = nullptr;
  // The listener's code tells how far the join came and not what the server said: a refused
  // connect gives -1009 with label 32, and the three later steps share -1000 with label 34. They
  // differ in the text, and the server's own code shows there only for the join, as in "signal
  // join room failed!!!-1503".
  std::vector<Case> cases = {
      {"connect refused", DefaultReply, refused, {{-1009, 32}},
       "sio connect failed by connectResult = false, please rejoinroom !"},
      {"connect result null", DefaultReply, nullResult, {{-1009, 32}}, ""},
      {"no capabilities", failing("ZRTC:Signal:GetRtpCapabilities", -1401), ConnectAnswer(), {{-1000, 34}},
       "Device not Loaded!"},
      {"no transport", failing("ZRTC:Signal:CreateWebRtcTransport", -1500), ConnectAnswer(), {{-1000, 34}},
       "requestCreateWebRTCTransport failed!!!"},
      {"join refused", failing("ZRTC:Signal:JoinRoom", -1503), ConnectAnswer(), {{-1000, 34}},
       "signal join room failed!!!-1503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings({{"rtc_udp_signal", "0"}});
    // Both the codes and the first message are compared exactly, so reports of the previous pass
    // must be gone.
    listener_.clear();
    script_.setResponder(c.responder);
    make();
    joinUntilRequest(c.connectAnswer);
    client_->flushForTesting();
    EXPECT_EQ(listener_.codes(), c.expected);
    if (!c.text.empty()) {
      EXPECT_EQ(listener_.snapshot().at(0).json, c.text);
    }
    client_.reset();
  }
}

// A join answer that comes out of turn (after the device refused the capabilities, after a resumed session's
// connect answer, or before any connect answer) makes no send transport: leaving afterwards closes nothing
// that has no listener.
TEST_F(RoomClientTest, AJoinAnswerOutOfTurnMakesNoSendTransport) {
  struct Case {
    const char* what;
    bool refuseCapabilities;
    bool resumed;
    bool connectAnswered;
  };
  // The rows reach the same point from three sides. In the first the capability request fails, so
  // no device is loaded; in the second the session is resumed and no join was sent; in the third
  // the answer arrives on a link whose connect answer has not come yet.
  for (const Case& c : {Case{"device not loaded", true, false, true}, Case{"resumed session", false, true, true},
                        Case{"before the connect answer", false, false, false}}) {
    SCOPED_TRACE(c.what);
    settings({{"rtc_udp_signal", "0"}});
    script_.setResponder([&c](const std::string& name, const json& body) {
      return c.refuseCapabilities && name == "ZRTC:Signal:GetRtpCapabilities" ? ScriptedReply::Fail(-1401)
                                                                                 : DefaultReply(name, body);
    });
    make();
    json connect = ConnectAnswer();
    if (c.resumed) connect["isReconnected"] = true;
    if (c.connectAnswered) {
      joinUntilRequest(connect);
    } else {
      client_->joinRoom(JoinDocument().dump(), nullptr);
      waitConnects(1);
    }
    // The answer carries a complete send transport description on purpose. On the data-channel
    // road such a block makes the send transport, so here the client must refuse it because of its
    // state and not for want of data.
    push("ZRTC:Signal:JoinRoom", json({{"sendTransportInfo", ServerTransportDescription("st9")}}).dump());
    bool send = true, recv = true;
    client_->hasTransportsForTesting(&send, &recv);
    EXPECT_FALSE(send);
    // Leaving is part of the test: the release has to get through a room whose transports were
    // made partly or not at all.
    client_->leaveRoom(0, 0, true);
    client_.reset();
  }
}

// A transport that fails cuts short the blocking request the room thread is in, at once: the interrupt does
// not wait behind that request.
TEST_F(RoomClientTest, ATransportFailureInterruptsTheBlockingRequestAtOnce) {
  settings({{"rtc_udp_signal", "0"}});
  script_.setResponder([](const std::string& name, const json& body) {
    ScriptedReply reply = DefaultReply(name, body);
    // Only the capability request is slowed down. It is the first request of a join, so the room
    // thread is held there for up to five seconds unless something interrupts it.
    if (name == "ZRTC:Signal:GetRtpCapabilities") reply.waitMs = 5000;
    return reply;
  });
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // Pushed without joinUntilRequest(), whose flushes would wait behind the blocked room thread
  // until the request had ended by itself. The loop below sleeps without flushing for the same
  // reason.
  script_.push("ZRTC:Client:Connect", ConnectAnswer().dump());
  for (int i = 0; i < 500 && script_.callsNamed("ZRTC:Signal:GetRtpCapabilities").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(script_.callsNamed("ZRTC:Signal:GetRtpCapabilities").size(), 1u);
  // The listener of the receive side is already there although no transport has been requested
  // yet, which lets the test report a failure at this early point.
  ASSERT_TRUE(client_->recvTransportListenerForTesting());
  // Called from the test's thread while the room thread is stuck in its request. An interrupt that
  // was posted to the room thread would be handled only after the wait.
  client_->recvTransportListenerForTesting()->OnConnectionStateChange(nullptr, "failed");
  client_->flushForTesting();
  // The script notes how the slow request ended: "interrupted" must be there, and "waited", the
  // mark of a wait that ran its full time, must not.
  const std::vector<std::string> events = script_.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "interrupted"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "waited"), events.end());
}

TEST_F(RoomClientTest, LinkOpenSendsNothingTheJoinWaitsForTheConnectPush) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // The open link is not yet a session, so no request may go out on it. The join starts with the
  // connect push below, which brings the session and peer ids.
  stats(signal::kSignalOpen, "0");
  EXPECT_TRUE(script_.calls().empty());
  push("ZRTC:Client:Connect", ConnectAnswer().dump());
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:JoinRoom").size(), 1u);
}

TEST_F(RoomClientTest, LaterConnectAnswersOnlyReplaceTheSession) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  // The same answer with a new session id, as it can come later on a link that has already joined.
  // The stored id changes to "sid-2", which a later reconnect would offer, but the number of join
  // requests stays at one.
  json again = ConnectAnswer();
  again["sid"] = "sid-2";
  push("ZRTC:Client:Connect", again.dump());
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:JoinRoom").size(), 1u);
  EXPECT_EQ(client_->userInfoForTesting().sid, "sid-2");
}

TEST_F(RoomClientTest, ResumedSessionSendsNoJoinRequest) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  json answer = ConnectAnswer();
  // Tells the client that the server still knows the session. Its identity is stored as usual, but
  // joining again is left out.
  answer["isReconnected"] = true;
  joinUntilRequest(answer);
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:JoinRoom").empty());
  EXPECT_EQ(client_->userInfoForTesting().sid, "sid-1");
}

TEST_F(RoomClientTest, JoinTracesItsMilestones) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  rtc::TraceLog::Entry entry;
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("join-room", &entry));
  EXPECT_EQ(entry.code, 116);
  // An empty object is a valid join answer; many tests use it as the shortest way to bring the
  // room online.
  push("ZRTC:Signal:JoinRoom", "{}");
  ASSERT_TRUE(rtc::TraceLog::Instance()->Last("join-room", &entry));
  EXPECT_EQ(entry.code, 118);
  EXPECT_NE(entry.text.find("OnResponseJoinRooms"), std::string::npos);
}

TEST_F(RoomClientTest, LogsCarryNoTokenNorTransportSecrets) {
  // Starts capturing before the client exists, so that the lines of its construction are covered
  // too.
  testing_util::LogCapture log;
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  json answer = {{"recvTransportInfo", ServerTransportDescription("rt9")}};
  push("ZRTC:Signal:JoinRoom", answer.dump());
  stats(signal::kSignalBindIp, "127.0.0.1");
  client_->leaveRoom(0, 0, true);
  // Without this check a capture that recorded nothing would pass each of the zero counts below.
  ASSERT_FALSE(log.lines().empty());
  // One secret from each source: the token from the join document, then the password and the
  // fingerprint from the server's transport description. The steps above pass them through
  // connecting, the join answer and leaving.
  for (const char* secret : {"tok-secret", "srvpassword0123456789abcd", testing_util::kFingerprint}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.count(secret), 0);
  }
}

// ---- The join answer

TEST_F(RoomClientTest, JoinAnswerMakesTheRoomOnlineAndReportsItWithTheIdentity) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  // Mixes good and odd entries. Peer 8 has a numeric id and is dropped, so the peer list becomes
  // "7" and "9"; peer 7 carries its extra data as json text inside a string.
  json answer = json::parse(R"({"videoSubMode": 2.0,
      "streamInfos": [{"kind": "audio", "peerId": "7"}, {"kind": "video", "peerId": "8"}],
      "peers": [{"peerId": "7", "c2pData": "{\"peerPriority\":\"3\"}"}, {"peerId": 8}, {"peerId": "9"}],
      "dataStreamInfos": [{"streamId": "1001.7.d.4.0"}]})");
  push("ZRTC:Signal:JoinRoom", answer.dump());
  ASSERT_TRUE(listener_.waitFor(34));
  const auto response = listener_.snapshot().back();
  // Label 34 reports the outcome of a join either way: code 1 is success, while the failures of
  // JoinFailuresAndTheirCodes come with the same label and -1000. The identity fields checked
  // below were not in the pushed answer; the client adds them.
  EXPECT_EQ(response.code, 1);
  json reported = json::parse(response.json);
  EXPECT_EQ(reported["sRoomId"], "1001");
  EXPECT_EQ(reported["sPeerId"], "42");
  EXPECT_EQ(reported["roomTemplate"], 2);
  EXPECT_TRUE(client_->isOnlineForTesting());
  EXPECT_FALSE(client_->isReconnectingForTesting());
  EXPECT_EQ(client_->roomPeersForTesting(), (std::vector<std::string>{"7", "9"}));
  auto success = reports_.named("joinRoomSuccess");
  ASSERT_EQ(success.size(), 1u);
  ASSERT_EQ(success[0].items.size(), 9u);
  EXPECT_EQ(success[0].items[3], "1");  // a floating-point "videoSubMode" counts as absent
  EXPECT_EQ(success[0].items[4], "0");
  EXPECT_EQ(success[0].items[5], "1");
  // A data stream new to the client gets an unsubscribed record and no request.
  EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:SubscribeDataStreamsByInfo").empty());
  // The room manager exists once the join answer has been handled, even though this answer led to
  // no subscription.
  EXPECT_NE(client_->roomManagerForTesting(), nullptr);
}

TEST_F(RoomClientTest, JoinAnswerSubscribesAgainTheDataStreamsSubscribedBefore) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  // What a link that came back finds: records of data streams subscribed or being subscribed, and one left
  // unsubscribed.
  struct Before {
    const char* streamId;
    stream::SubscribeState state;
  };
  const std::vector<Before> before = {{"1001.7.d.4.0", stream::SubscribeState::kSubscribed},
                                      {"1001.9.d.4.0", stream::SubscribeState::kSubscribing},
                                      {"1001.5.d.4.0", stream::SubscribeState::kUnsubscribed}};
  // Records are added on the room thread because the room manager is used there. The pointer is
  // handed over with addConsumer(); the test does not delete it.
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
    for (const Before& b : before) {
      auto* record = new stream::StreamConsumerInfo(b.streamId, std::make_unique<stream::ConsumerWrapper>());
      record->kind = stream::StreamType::kData;
      record->setState(b.state);
      client_->roomManagerForTesting()->addConsumer(record);
    }
  });
  // Six entries for four outcomes. Streams 7 and 9 were wanted before and are subscribed again, 5
  // was left unsubscribed and stays so, 8 is new and gets a record without a request, and the last
  // two have no text id and are skipped.
  json answer = {{"dataStreamInfos",
                  {{{"streamId", "1001.7.d.4.0"}}, {{"streamId", "1001.8.d.4.0"}}, {{"streamId", "1001.9.d.4.0"}},
                   {{"streamId", "1001.5.d.4.0"}}, {{"streamId", 12}}, "not an object"}}};
  push("ZRTC:Signal:JoinRoom", answer.dump());
  ASSERT_TRUE(listener_.waitFor(34));

  auto unsubscribes = script_.callsNamed("ZRTC:Signal:UnsubscribeStreams");
  // The old subscriptions are given up one request at a time, but the new ones are gathered into a
  // single request that names both streams.
  ASSERT_EQ(unsubscribes.size(), 2u);
  EXPECT_EQ(unsubscribes[0].body["streamIds"], json::array({"1001.7.d.4.0"}));
  EXPECT_EQ(unsubscribes[1].body["streamIds"], json::array({"1001.9.d.4.0"}));
  auto subscribes = script_.callsNamed("ZRTC:Signal:SubscribeDataStreamsByInfo");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0].body["streamIds"], json::array({"1001.7.d.4.0", "1001.9.d.4.0"}));
  EXPECT_EQ(subscribes[0].body["subInfos"],
            json::parse(R"([{"streamId": "1001.7.d.4.0"}, {"streamId": "1001.9.d.4.0"}])"));

  struct After {
    const char* streamId;
    stream::SubscribeState state;
    bool isNeed;
  };
  // Stream 7 goes from subscribed back to subscribing, because its new request is under way. The
  // isNeed flag separates streams the application wants from those merely known: it is true for 7
  // and 9 and false for 5 and 8.
  for (const After& a : {After{"1001.7.d.4.0", stream::SubscribeState::kSubscribing, true},
                         After{"1001.9.d.4.0", stream::SubscribeState::kSubscribing, true},
                         After{"1001.5.d.4.0", stream::SubscribeState::kUnsubscribed, false},
                         After{"1001.8.d.4.0", stream::SubscribeState::kUnsubscribed, false}}) {
    SCOPED_TRACE(a.streamId);
    bool found = false;
    stream::SubscribeState state{};
    bool isNeed = false;
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      stream::StreamConsumerInfo* record =
          client_->roomManagerForTesting()->containConsumerByStreamId(a.streamId, nullptr);
      found = record != nullptr;
      if (record) {
        state = record->getState();
        isNeed = record->isNeed;
      }
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(state, a.state);
    EXPECT_EQ(isNeed, a.isNeed);
  }
  // Entries without a text stream id leave no record behind.
  EXPECT_EQ(client_->roomClientThreadForTesting()->Invoke<uint32_t>(
                RTC_FROM_HERE, [this] { return client_->roomManagerForTesting()->consumerSize(stream::StreamType::kAll); }),
            4u);
}

TEST_F(RoomClientTest, DataChannelJoinAnswerMakesTheSendTransportAndConnectsTheReceiveOne) {
  settings({{"rtc_udp_signal", "1"}});
  make();
  joinUntilRequest(ConnectAnswer());
  // The two blocks play different parts. The send transport is created from the first, while the
  // receive transport was already made before the join and now takes over the server's id, so
  // GetId() must return "rt9".
  json answer = {{"sendTransportInfo", ServerTransportDescription("st9")},
                 {"recvTransportInfo", ServerTransportDescription("rt9")}};
  // No "fixAudioConsumerList": the receive transport is connected all the same.
  push("ZRTC:Signal:JoinRoom", answer.dump());
  ASSERT_TRUE(listener_.waitFor(34));
  bool send = false, recv = false;
  client_->hasTransportsForTesting(&send, &recv);
  EXPECT_TRUE(send && recv);
  std::string recvId = client_->roomClientThreadForTesting()->Invoke<std::string>(
      RTC_FROM_HERE, [this] { return client_->recvTransportForTesting()->GetId(); });
  EXPECT_EQ(recvId, "rt9");
  auto events = script_.events();
  // Once the join answer has been handled, the signalling client is told that the room is online,
  // which the script records as this event.
  EXPECT_NE(std::find(events.begin(), events.end(), "online"), events.end());
}

// ---- The notification table

TEST_F(RoomClientTest, TheThirtyEightNotificationNamesAreRegistered) {
  const std::set<std::string> expected = {
      "ZRTC:Client:Connect", "ZRTC:Signal:JoinRoom", "ZRTC:Signal:GetChannelConsumers", "ZRTC:Client:UserJoinRoom",
      "ZRTC:Client:UserLeaveRoom", "ZRTC:Client:StreamPublished", "ZRTC:Client:DataStreamPublished",
      "ZRTC:Client:StreamUnpublish", "ZRTC:Client:Consumers", "ZRTC:Client:ConsumerSdp", "ZRTC:Client:ConsumerClosed",
      "ZRTC:Client:DataStreamUnpublish", "ZRTC:Client:DataConsumers", "ZRTC:Client:DataConsumerClosed",
      "ZRTC:Client:PauseConsumer", "ZRTC:Client:ResumeConsumer", "ZRTC:Client:UpdateNickName",
      "ZRTC:Client:AudioVolumes", "ZRTC:Client:ReceiveUserMessage", "ZRTC:Client:RevokeMessage",
      "ZRTC:Client:AudioMuteToRoom", "ZRTC:Client:AudioMuteToPeer", "ZRTC:Client:VideoCloseToRoom",
      "ZRTC:Client:VideoCloseToPeer", "ZRTC:Client:ForbiddenChatToRoom", "ZRTC:Client:UnforbiddenChatToRoom",
      "ZRTC:Client:CustomSignalToRoom", "ZRTC:Client:CustomSignalToPeer", "ZRTC:Client:VideoConsumeDowngrade",
      "ZRTC:Client:CloseProducer", "ZRTC:Client:CloseProducerBySsrc", "ZRTC:Client:UpdateSdkCapabilities",
      "ZRTC:Client:Removed", "ZRTC:Signal:StartMixStream", "ZRTC:Signal:UpdateMixStream", "ZRTC:Client:Reconnection",
      "ZRTC:Client:UpdateCustomStreamType", "ZRTC:Client:ReSubStream"};
  // Guards the test's own list: a name typed twice would vanish in the set and leave fewer than
  // 38.
  ASSERT_EQ(expected.size(), 38u);
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  std::vector<std::string> registered = script_.registered();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), expected);
  // Counts the raw list, since a name registered twice would go unnoticed in the comparison of
  // sets above.
  EXPECT_EQ(registered.size(), 38u);
}

TEST_F(RoomClientTest, NamesMatchExactlyCaseIncluded) {
  testing_util::LogCapture log;
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // Differs from the registered name by one capital P. The signalling manager finds no handler and
  // logs that, while the exact name further down reaches the handler, which logs itself with
  // underscores in place of the colons.
  push("ZRTC:Client:StreamUnPublish", "{}");
  EXPECT_TRUE(log.contains("SignalManager::OnResponse failed: unRegister ZRTC:Client:StreamUnPublish"));
  push("ZRTC:Client:StreamUnpublish", "{}");
  EXPECT_TRUE(log.contains("ZRTC_Client_StreamUnpublish {}"));
}

TEST_F(RoomClientTest, ReconnectionNotificationAsksForARejoin) {
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // The content of the notification plays no part: the application gets a fixed text, and the
  // client is marked as reconnecting.
  push("ZRTC:Client:Reconnection", "{\"x\":1}");
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1400, 73}}));
  EXPECT_EQ(listener_.snapshot()[0].json, "Worker Error, Please RejoinRoom!");
  EXPECT_TRUE(client_->isReconnectingForTesting());
}

// ---- Link events

TEST_F(RoomClientTest, LinkEventsToListenerCodes) {
  // One link event and what it must cause. The listener is cleared before each step, so the
  // reports are those of that step alone, while the reconnecting flag carries over from the steps
  // before it.
  struct Step {
    signal::SignalStats stat;
    std::string text;
    std::vector<std::pair<int, int>> reports;
    bool reconnectingAfter;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The reconnecting flag decides most rows. A first close with reason 1000 gives {1, 73} and sets
  // the flag; the same close again gives -1011 instead. Reason 0 gives -1508 with label 74, or
  // nothing while the flag is set. Text that holds no number, such as "abc" or an empty string,
  // counts as reason 0.
  const std::vector<Case> cases = {
      {"open", {{signal::kSignalOpen, "0", {{1, 71}}, false}}},
      {"bind address", {{signal::kSignalBindIp, "127.0.0.1", {}, false}}},
      {"close with a reason, then again",
       {{signal::kSignalClose, "1000", {{1, 73}}, true}, {signal::kSignalClose, "1000", {{-1011, 73}}, true}}},
      {"close with reason 0", {{signal::kSignalClose, "0", {{-1508, 74}}, false}}},
      {"close with no number", {{signal::kSignalClose, "abc", {{-1508, 74}}, false}}},
      {"close with empty text", {{signal::kSignalClose, "", {{-1508, 74}}, false}}},
      {"reason 0 while reconnecting", {{signal::kSignalFail, "1", {{-1011, 73}}, true},
                                       {signal::kSignalClose, "0", {}, true}}},
      {"closed by the server", {{signal::kSignalServerClose, "1", {{-1402, 78}}, false}}},
      {"connect failed twice", {{signal::kSignalFail, "1", {{-1011, 73}}, true},
                                {signal::kSignalFail, "2", {{-1011, 73}}, true}}},
      {"session", {{signal::kSignalSession, "{\"session\":\"s\"}", {{1, 76}}, false}}},
      {"unknown", {{static_cast<signal::SignalStats>(6), "x", {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    client_->joinRoom(JoinDocument().dump(), nullptr);
    waitConnects(1);
    for (const Step& s : c.steps) {
      listener_.clear();
      stats(s.stat, s.text);
      EXPECT_EQ(listener_.codes(), s.reports);
      EXPECT_EQ(client_->isReconnectingForTesting(), s.reconnectingAfter);
    }
    client_.reset();
  }
}

TEST_F(RoomClientTest, ClosedByTheServerAnswersEmptyAndIsRemembered) {
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  stats(signal::kSignalServerClose, "3");
  // The reason "3" is not passed on to the application, which gets an empty object. The closed
  // state is kept as well, because it suppresses the leave request later.
  EXPECT_EQ(listener_.snapshot().at(0).json, "{}");
  EXPECT_TRUE(client_->isCloseBySignalServerForTesting());
  ASSERT_EQ(reports_.named("SignalSocketClose").size(), 1u);
  EXPECT_EQ(reports_.named("SignalSocketClose")[0].items.size(), 3u);
  EXPECT_EQ(reports_.named("SignalSocketClose")[0].items[2], "1004");
}

TEST_F(RoomClientTest, CertificationErrorReportsTheMessageAndDropsTheLink) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The message is taken in three ways: from a "msg" field that is text, from the whole input when
  // it is not json, and as an empty string when "msg" has another type. The number 5 is not turned
  // into text.
  for (const Case& c : {Case{"{\"msg\":\"bad cert\"}", "bad cert"}, Case{"plain words", "plain words"},
                        Case{"{\"msg\":5}", ""}}) {
    SCOPED_TRACE(c.text);
    make();
    client_->joinRoom(JoinDocument().dump(), nullptr);
    waitConnects(1);
    listener_.clear();
    script_.error("", 0, c.text);
    client_->flushForTesting();
    ASSERT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{-1010, 32}}));
    EXPECT_EQ(listener_.snapshot()[0].json, c.message);
    auto events = script_.events();
    // The link may have been dropped or already destroyed by the time the events are read, so
    // either one is accepted as the last event.
    EXPECT_EQ(events.back() == "disconnect" || events.back() == "deleted", true);
    client_.reset();
  }
  // Other codes only log.
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  listener_.clear();
  // An ordinary request error, with a request name and a code of its own, must not be taken for a
  // certificate failure: the listener hears nothing.
  script_.error("ZRTC:Signal:Produce", -1500, "{}");
  client_->flushForTesting();
  EXPECT_TRUE(listener_.codes().empty());
}

// ---- Remote users

class RemoteUsersTest : public RoomClientTest {
 protected:
  // Brings the client into a joined room before each test: full join, empty answer, no peers. The
  // clear at the end removes what joining reported, so tests see only the codes of their own
  // notifications. UserJoinCases calls this again for each row to get a fresh room.
  void SetUp() override {
    RoomClientTest::SetUp();
    settings({{"rtc_udp_signal", "0"}});
    make();
    joinUntilRequest(ConnectAnswer());
    push("ZRTC:Signal:JoinRoom", "{}");
    listener_.clear();
  }
  // A consumer record as subscribing leaves it: no peer id yet.
  void addPendingRecord(const std::string& streamId, const std::string& peerId) {
    // Adds the record on the room thread, with the peer id given by the caller. An empty one makes
    // a record that belongs to no known peer.
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
      auto* record = new stream::StreamConsumerInfo(streamId, std::make_unique<stream::ConsumerWrapper>());
      record->peerId = peerId;
      client_->roomManagerForTesting()->addConsumer(record);
    });
  }
  // Counts records of all kinds, on the room thread that owns them.
  uint32_t records() {
    return client_->roomClientThreadForTesting()->Invoke<uint32_t>(
        RTC_FROM_HERE, [&] { return client_->roomManagerForTesting()->consumerSize(stream::StreamType::kAll); });
  }
};

TEST_F(RemoteUsersTest, UserJoinCases) {
  struct Case {
    const char* what;
    json notification;
    uint32_t recordsLeft;
    int32_t localPeerId;
    std::vector<std::string> peers;
  };
  // Two records exist, one of peer "7" and one without a peer. When "7" comes back with a user id,
  // its old record is stale and goes, leaving 1. Without a user id the peer is listed but the
  // records stay. The local user is recognised by user id and not by peer id: "u1" as user id
  // changes the own peer id to 77, while "u1" as peer id is just another peer.
  const std::vector<Case> cases = {
      {"a remote peer that comes back", {{"peerId", "7"}, {"userId", "u7"}}, 1, 42, {"7"}},
      {"without userId", {{"peerId", "7"}}, 2, 42, {"7"}},
      {"empty peer id", {{"peerId", ""}, {"userId", "u7"}}, 2, 42, {}},
      {"peer id not a text", {{"peerId", 7}, {"userId", "u7"}}, 2, 42, {}},
      {"the local user", {{"peerId", "77"}, {"userId", "u1"}}, 2, 77, {"77"}},
      {"a remote peer whose peer id is the local user id", {{"peerId", "u1"}, {"userId", "u9"}}, 2, 42, {"u1"}},
      {"not an object", json::array({1, 2}), 2, 42, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    addPendingRecord("1001.7.a.1.0", "7");
    addPendingRecord("1001.8.a.1.0", "");
    push("ZRTC:Client:UserJoinRoom", c.notification.dump());
    EXPECT_EQ(records(), c.recordsLeft);
    EXPECT_EQ(client_->userInfoForTesting().peerId, c.localPeerId);
    EXPECT_EQ(client_->roomPeersForTesting(), c.peers);
    // The application hears of the notification in every row, even where the client itself can
    // make nothing of it, and gets the text as it arrived.
    ASSERT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(listener_.snapshot()[0].json, c.notification.dump());
    client_.reset();
  }
}

TEST_F(RemoteUsersTest, UserLeaveAndTextThatIsNotJson) {
  push("ZRTC:Client:UserJoinRoom", R"({"peerId":"7"})");
  push("ZRTC:Client:UserLeaveRoom", R"({"peerId":"7"})");
  push("ZRTC:Client:UserLeaveRoom", R"({"peerId":"8"})");
  push("ZRTC:Client:UserJoinRoom", "not json {");
  push("ZRTC:Client:UserJoinRoom", R"({"peerId":"9","c2pData":{"peerPriority":1}})");
  // Five pushes give five reports, including the leave of the unknown peer 8 and the text that
  // does not parse. The peer list follows only what makes sense: 7 comes and goes, and 9 is added
  // even though its extra data is an object and not text.
  EXPECT_EQ(listener_.codes(), (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {1, 3}, {1, 2}, {1, 2}}));
  EXPECT_EQ(client_->roomPeersForTesting(), (std::vector<std::string>{"9"}));
}

TEST_F(RoomClientTest, TheUserCountIsPublishedOnlyWithASendTransportAndTheSwitchOn) {
  struct Case {
    const char* what;
    const char* road;
    const char* notify;
    std::vector<uint64_t> counts;  // after the join answer, after each notification below
  };
  // The answer lists peers 7 and 9; then 8 joins, 7 leaves, 8 joins again, 5 (never there) leaves.
  const std::vector<std::pair<const char*, const char*>> notifications = {
      {"ZRTC:Client:UserJoinRoom", R"({"peerId":"8"})"},
      {"ZRTC:Client:UserLeaveRoom", R"({"peerId":"7"})"},
      {"ZRTC:Client:UserJoinRoom", R"({"peerId":"8"})"},
      {"ZRTC:Client:UserLeaveRoom", R"({"peerId":"5"})"}};
  // In the first row the answer gives 2, peer 8 makes it 3, and the leave of 7 brings it back to
  // 2. The repeated join of 8 and the leave of 5 change nothing, so peers are counted once and the
  // count cannot fall for a stranger. The other rows keep 0 throughout.
  const std::vector<Case> cases = {
      {"socket.io: the send transport exists before the answer", "0", "true", {2, 3, 2, 2, 2}},
      {"switched off", "0", "false", {0, 0, 0, 0, 0}},
      {"data channel without a send transport in the answer", "1", "true", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings({{"rtc_udp_signal", c.road}, {"notify_room_user_change", c.notify}});
    make();
    joinUntilRequest(ConnectAnswer());
    push("ZRTC:Signal:JoinRoom", R"({"peers": [{"peerId": "7"}, {"peerId": "9"}]})");
    std::vector<uint64_t> counts = {client_->roomUsersCountForTesting()};
    for (const auto& n : notifications) {
      push(n.first, n.second);
      counts.push_back(client_->roomUsersCountForTesting());
    }
    EXPECT_EQ(counts, c.counts);
    // The same list is expected in each row: the peers are tracked even when their number is not
    // published.
    EXPECT_EQ(client_->roomPeersForTesting(), (std::vector<std::string>{"8", "9"}));
    client_.reset();
  }
}

TEST(PeerPriorityTest, C2pDataValuesReadAsNumbers) {
  struct Case {
    json c2p;
    int32_t priority;
    int32_t indication;
  };
  // Numbers may come as text or as json numbers, and 5.7 is cut to 5. A boolean, a null, text that
  // does not start with a number, and a value too large for 32 bits all count as unreadable.
  const std::vector<Case> cases = {
      {"{\"peerPriority\":\"5\",\"downgradeIndication\":2}", 5, 2},
      {"{\"peerPriority\":5.7}", 5, 3},
      {"{\"peerPriority\":\"3\"}", 3, 3},
      {"{\"peerPriority\":true,\"downgradeIndication\":null}", 0, 3},
      {"{\"peerPriority\":\"x5\"}", 0, 3},
      {"{\"peerPriority\":\"99999999999\"}", 0, 3},
      {"not json", 0, 3},
      {json::object(), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c2p.dump());
    // The outputs start at the values expected for missing or unreadable input, 0 and 3, and each
    // field is judged by itself: in the third row the priority is read while the indication stays
    // at 3.
    int32_t priority = 0, indication = 3;
    RoomClient::readPeerPriorityForTesting("7", c.c2p, &priority, &indication);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(indication, c.indication);
  }
}

// ---- Network grading

TEST(NetworkScoreTest, ScoresAndSignalStrengths) {
  // A lower score is better, and the four limits cut the range into five grades. A round trip of
  // 100 with a loss of 10 scores 400, which lies between 143 and 500 and so gives 3; with a loss
  // of 1 the score would be 200.
  const std::vector<int> thresholds = {71, 143, 500, 1068};
  struct Case {
    uint32_t rtt;
    float loss;
    int strength;
  };
  // The later rows are the edges of the loss value: full loss gives the lowest grade even with a
  // round trip of 0, more than 100 gives no worse a grade than 100 itself, and a negative loss
  // does no harm to a good link.
  for (const Case& c : {Case{50, 0, 5}, Case{100, 10, 3}, Case{300, 10, 1}, Case{60, 1, 4}, Case{100, 100, 1},
                        Case{100, 150, 1}, Case{0, 100, 1}, Case{70, -5, 5}}) {
    SCOPED_TRACE(std::to_string(c.rtt) + " " + std::to_string(c.loss));
    EXPECT_EQ(internal::signalStrength(internal::networkScoreOf(c.rtt, c.loss), thresholds), c.strength);
  }
  EXPECT_FLOAT_EQ(internal::networkScoreOf(100, 10), 400.0f);
  EXPECT_FLOAT_EQ(internal::networkScoreOf(100, 1), 200.0f);
  // Grade 0 stands for "no grade" and lies outside the scale of 1 to 5. It is returned for a score
  // that is not a number and for a list with fewer than four limits.
  EXPECT_EQ(internal::signalStrength(std::nanf(""), thresholds), 0);
  EXPECT_EQ(internal::signalStrength(10, {1, 2}), 0);
}

TEST_F(RoomClientTest, NetworkStateDescribesTheSelectedAdapter) {
  settings({{"network_signal_score", "71,143,500,1068"}});
  make();
  rtc::NetWorkInfo wifi;
  wifi.ip = "10.0.0.2";
  wifi.avgRtt = 100;
  wifi.lossRate = 10;
  wifi.gatewayRtt = 7;
  wifi.isSelect = true;
  rtc::NetWorkInfo cell;
  cell.ip = "10.1.0.2";
  cell.avgRtt = 20;
  client_->UpdateNetworkInfo({cell, wifi});
  // The second list has no selected adapter. It is still reported, but the state that goes with it
  // is "null".
  client_->UpdateNetworkInfo({cell});
  client_->flushForTesting();
  // The recorded vectors are read directly here, so the test takes the listener's mutex itself,
  // after the flush has let the updates arrive.
  std::lock_guard<std::mutex> lock(listener_.mutex);
  ASSERT_EQ(listener_.networkStates.size(), 2u);
  // Built from the selected adapter alone. The loss of 10 percent becomes the fraction 0.1 for
  // both directions, and the strength 3 follows from its score of 400 under the limits set above.
  EXPECT_EQ(json::parse(listener_.networkStates[0]),
            json::parse(R"({"avgRtt":100,"gatewayRtt":7,"networkLossDown":0.1,"networkLossUp":0.1,"signalStrength":3})"));
  EXPECT_EQ(listener_.networkStates[1], "null");
  ASSERT_EQ(listener_.networkLists.at(0).size(), 2u);
  // The list given to the application keeps the caller's order and has the scores filled in: the
  // selected adapter is second with 400, and the other one, with a round trip of 20, scores 20.
  EXPECT_FLOAT_EQ(listener_.networkLists[0][1].score, 400.0f);
  EXPECT_FLOAT_EQ(listener_.networkLists[0][0].score, 20.0f);
}

TEST_F(RoomClientTest, AdapterChangeIsKeptOnlyWhileOnlineButAlwaysReported) {
  make();
  rtc::AdapterInfo info;
  info.ip = "10.0.0.3";
  info.type = rtc::ADAPTER_TYPE_WIFI;
  // The client has not joined a room at this point, and the change must reach the listener all the
  // same.
  client_->onNetWorkChange(info);
  client_->flushForTesting();
  std::lock_guard<std::mutex> lock(listener_.mutex);
  ASSERT_EQ(listener_.adapters.size(), 1u);
  EXPECT_EQ(listener_.adapters[0].ip, "10.0.0.3");
}

// ---- Transports

TEST_F(RoomClientTest, AFailedTransportIsReportedOnceAndOnlyWhileOnline) {
  struct Case {
    const char* what;
    bool online;
    std::vector<std::pair<bool, const char*>> states;  // (send side, state)
    std::vector<std::pair<int, int>> codes;
  };
  // The first failure marks the client as reconnecting, which silences a second one from either
  // side. The state is compared exactly, so "Failed" with a capital does not count. Before the
  // join answer the room is not online, and a failure is left unreported.
  const std::vector<Case> cases = {
      {"receive side fails", true, {{false, "failed"}}, {{1, 73}}},
      {"both sides fail", true, {{true, "failed"}, {false, "failed"}}, {{1, 73}}},
      {"the same side fails twice", true, {{false, "failed"}, {false, "failed"}}, {{1, 73}}},
      {"states short of failed", true, {{true, "disconnected"}, {false, "closed"}, {false, "Failed"}}, {}},
      {"fails before the join answer", false, {{true, "failed"}, {false, "failed"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings({{"rtc_udp_signal", "0"}});
    make();
    joinUntilRequest(ConnectAnswer());
    if (c.online) push("ZRTC:Signal:JoinRoom", "{}");
    // Both listeners must exist after the join request, even in the row where the answer has not
    // come, since the loop below calls them directly.
    ASSERT_NE(client_->sendTransportListenerForTesting(), nullptr);
    ASSERT_NE(client_->recvTransportListenerForTesting(), nullptr);
    listener_.clear();
    for (const auto& state : c.states) {
      sfuclient::Transport::Listener* side = state.first ? client_->sendTransportListenerForTesting()
                                                         : client_->recvTransportListenerForTesting();
      side->OnConnectionStateChange(nullptr, state.second);
      // Flushed after each state, so the second failure meets a client that has already dealt with
      // the first.
      client_->flushForTesting();
    }
    EXPECT_EQ(listener_.codes(), c.codes);
    if (!c.codes.empty()) {
      EXPECT_EQ(listener_.snapshot()[0].json, "{}");
    }
    EXPECT_EQ(client_->isReconnectingForTesting(), !c.codes.empty());
    // The room stays joined in the registry until it is left or joined again.
    EXPECT_EQ(client_->isOnlineForTesting(), c.online);
    client_.reset();
  }
}

// ---- Reports and capability changes

TEST_F(RoomClientTest, ErrorsTheFacadeHandsBackBecomeOneRoomErrorReport) {
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // The call id is made for this join. It is read beforehand because both reports must carry this
  // same id.
  const std::string callId = client_->userInfoForTesting().callId;
  ASSERT_FALSE(callId.empty());
  // From the facade's thread, as its time-outs do, and from the room's own.
  client_->onErrorOccur(-1000, "label:34 value:Device not Loaded!");
  client_->flushForTesting();
  // Runs the call on the room thread itself. The report must come out once and with the same
  // fields as when the call comes from another thread.
  client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE,
                                                      [this] { client_->onErrorOccur(-1011, "label:73 value:x"); });
  client_->flushForTesting();
  auto errors = reports_.named("roomError");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].items, (std::vector<std::string>{"-1000", "label:34 value:Device not Loaded!", callId, "1004"}));
  EXPECT_EQ(errors[1].items, (std::vector<std::string>{"-1011", "label:73 value:x", callId, "1004"}));
}

// A report handed over just before a leave is still made: the leave drops pending operations only.
TEST_F(RoomClientTest, AnErrorReportRightBeforeALeaveIsKept) {
  make();
  client_->joinRoom(JoinDocument().dump(), nullptr);
  waitConnects(1);
  // A gate for the room thread: "go" lets the held task proceed and "left" tells that the leave is
  // done. The shared future can be copied into the task, which a plain future cannot.
  std::promise<void> go, left;
  std::shared_future<void> started = go.get_future().share();
  // The leave runs on the room thread ahead of the report queued behind it.
  client_->roomClientThreadForTesting()->PostTask(RTC_FROM_HERE, [this, started, &left] {
    started.wait();
    client_->leaveRoom(0, 0, false);
    left.set_value();
  });
  // Both reports are handed over while the room thread is held at the gate, so they are waiting
  // when the leave drops its pending operations.
  client_->onErrorOccur(-1000, "label:34 value:signal join room failed!!!-1501");
  client_->sendEventReport("custom", 0, {"x"});
  go.set_value();
  // Waits until the leave has finished, which also keeps "left" alive for as long as the task
  // refers to it.
  left.get_future().wait();
  client_->flushForTesting();
  client_->flushForTesting();
  ASSERT_EQ(reports_.named("roomError").size(), 1u);
  EXPECT_EQ(reports_.named("roomError")[0].items[0], "-1000");
  EXPECT_EQ(reports_.named("custom").size(), 1u);
}

// The client goes while its join still runs on the room thread: nothing of it reaches the signalling
// manager once that is gone (a race the thread sanitizer sees, or a crash).
TEST_F(RoomClientTest, DestroyingTheClientWhileItsJoinRunsIsSafe) {
  // Repeated because the outcome depends on timing. There is deliberately no wait between joining
  // and destroying, since a wait would let the join finish; the test has no expectations of its
  // own and passes by getting through.
  for (int i = 0; i < 20; ++i) {
    make();
    client_->joinRoom(JoinDocument().dump(), nullptr);
    client_->getSDKStats([](const std::string&) {});
    client_.reset();
  }
}

TEST_F(RoomClientTest, LosingRoomWideH264SvcIsReportedOnceAndOnlyWithTemporalLayers) {
  struct Case {
    const char* layers;
    std::vector<bool> remoteSupport;
    size_t downgrades;
  };
  const json supported = json::parse(R"({"v": "1", "cs": {"5": [0]}})");
  const json unsupported = json::parse(R"({"v": "1", "cs": {}})");
  // What counts is the change from supported to unsupported. One loss followed by another
  // unsupported state reports once, and losing it again after it came back reports a second time.
  // A room that was unsupported from the start has nothing to lose, and with a single temporal
  // layer nothing is reported.
  for (const Case& c : {Case{"3", {true, false, false}, 1}, Case{"3", {true, false, true, false}, 2},
                        Case{"1", {true, false}, 0}, Case{"3", {false}, 0}}) {
    SCOPED_TRACE(std::string(c.layers) + " layers, " + std::to_string(c.remoteSupport.size()) + " changes");
    settings({{"video_temporal_layer", c.layers}});
    make();
    std::mutex mutex;
    std::vector<std::vector<std::string>> events;
    // The callback is global and captures this pass's locals by reference, so it has to be removed
    // before they go out of scope. The flush before its removal lets reports already on their way
    // arrive. Other report types pass through it too, hence the filter.
    setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(mutex);
      if (type == "rtcEvent") events.push_back(items);
    });
    for (bool support : c.remoteSupport) {
      client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [&] {
        client_->sdkCapabilitiesForTesting()->setRemoteCapabilities(support ? supported : unsupported);
      });
    }
    client_->flushForTesting();
    setGlobalEventReportCallback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), c.downgrades);
    for (const auto& items : events) {
      EXPECT_EQ(items, (std::vector<std::string>{"320014", "H264-svc-downgrade", "", "1004"}));
    }
    client_.reset();
  }
}

TEST_F(RoomClientTest, OnSDKConfigChangedTakesOnlyANonEmptyText) {
  make();
  // Null, an array, an empty object, an empty text, a number and an unrelated key are all turned
  // down by returning false; the call must not fail on a document that is no object.
  for (const json& document : {json(), json::array(), json::object(), json({{"config", ""}}), json({{"config", 5}}),
                               json({{"other", "x"}})}) {
    SCOPED_TRACE(document.dump());
    EXPECT_FALSE(client_->onSDKConfigChanged(document));
  }
}

// ---- Leaving

TEST_F(RoomClientTest, LeavingSendsOneLeaveRequestAndReleasesEverything) {
  settings({{"rtc_udp_signal", "0"}});
  make();
  joinUntilRequest(ConnectAnswer());
  push("ZRTC:Signal:JoinRoom", "{}");
  stats(signal::kSignalBindIp, "127.0.0.1");
  EXPECT_EQ(client_->leaveRoom(0, 0, true), 1);
  auto leaves = script_.callsNamed("ZRTC:Signal:LeaveRoom");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves[0].sync);
  // The ids are the arguments of the call, written as text, and not the joined room 1001 and peer
  // 42.
  EXPECT_EQ(leaves[0].body["roomId"], "0");
  EXPECT_EQ(leaves[0].body["peerId"], "0");
  auto events = script_.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "timeout 500"), events.end());
  bool send = true, recv = true;
  // After the release the call itself returns false, in addition to clearing both flags, which
  // start as true so that the change can be seen.
  EXPECT_FALSE(client_->hasTransportsForTesting(&send, &recv));
  EXPECT_FALSE(send || recv);
  EXPECT_FALSE(client_->isOnlineForTesting());
  // Each leave makes two of these reports, whether or not there was anything to release: 2 here
  // and 4 after the second leave, although the number of leave requests stays at 1.
  EXPECT_EQ(reports_.named("profileEvent").size(), 2u);
  // A second leave finds nothing to release and sends nothing.
  client_->leaveRoom(0, 0, true);
  EXPECT_EQ(script_.callsNamed("ZRTC:Signal:LeaveRoom").size(), 1u);
  EXPECT_EQ(reports_.named("profileEvent").size(), 4u);
}

TEST_F(RoomClientTest, NoLeaveRequestWhenNotAskedOrTheServerClosedTheLink) {
  struct Case {
    const char* what;
    bool sendLeave;
    bool serverClosed;
  };
  // Two reasons for staying silent: the caller did not ask for the request, or the server closed
  // the link, in which case asking for it changes nothing. The transports are released either way.
  for (const Case& c : {Case{"not asked", false, false}, Case{"closed by the server", true, true}}) {
    SCOPED_TRACE(c.what);
    settings({{"rtc_udp_signal", "0"}});
    make();
    joinUntilRequest(ConnectAnswer());
    push("ZRTC:Signal:JoinRoom", "{}");
    stats(signal::kSignalBindIp, "127.0.0.1");
    if (c.serverClosed) stats(signal::kSignalServerClose, "3");
    client_->leaveRoom(0, 0, c.sendLeave);
    EXPECT_TRUE(script_.callsNamed("ZRTC:Signal:LeaveRoom").empty());
    bool send = true, recv = true;
    client_->hasTransportsForTesting(&send, &recv);
    EXPECT_FALSE(send || recv);
    client_.reset();
  }
}

TEST_F(RoomClientTest, LeavingReleasesRecordsBeforeTheTransportsTheyPointInto) {
  struct Case {
    const char* what;
    bool online;
  };
  // The second row leaves before the join answer, so the release has to keep the same order in a
  // room that is not online yet.
  for (const Case& c : {Case{"online", true}, Case{"still joining", false}}) {
    SCOPED_TRACE(c.what);
    testing_util::LogCapture log;
    settings({{"rtc_udp_signal", "0"}});
    make();
    joinUntilRequest(ConnectAnswer());
    if (c.online) push("ZRTC:Signal:JoinRoom", "{}");
    // A data record holding a data consumer of the receive transport, as subscribing leaves one.
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE, [this] {
      auto wrapper = std::make_unique<stream::ConsumerWrapper>("7", "1001.7.d.4.0");
      // The wrapper takes ownership of the data consumer, which itself belongs to a channel of the
      // receive transport. A record freed after its transport would therefore hold a consumer
      // whose transport has already gone.
      wrapper->dataConsumer.reset(client_->recvTransportForTesting()->ConsumeData(
          client_.get(), "dc-1", "dp-1", "chat", "", json::object()));
      auto* record = new stream::StreamConsumerInfo("1001.7.d.4.0", std::move(wrapper));
      record->kind = stream::StreamType::kData;
      record->setConsumerId("dc-1");
      client_->roomManagerForTesting()->addConsumer(record);
    });
    client_->leaveRoom(0, 0, true);
    // Closed by its record, not told by a transport closing under it.
    EXPECT_EQ(log.count("OnTransportClose(dataConsumer)"), 0);
    // Confirms that the release of the records was really reached and logged; otherwise the zero
    // count above would prove nothing.
    EXPECT_GE(log.count("----releaseRoom roomManager_ clean"), 1);
    client_.reset();
  }
}

TEST_F(RoomClientTest, AnOperationPostedBeforeLeavingNeverRuns) {
  make();
  // Keeps the room thread busy for 50 ms, so the join is still waiting in the queue when the leave
  // is called. The leave must remove it, and with no earlier client in this test the total of
  // connects has to stay at 0.
  client_->roomClientThreadForTesting()->PostTask([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  client_->joinRoom(JoinDocument().dump(), nullptr);
  client_->leaveRoom(0, 0, true);
  client_->flushForTesting();
  EXPECT_EQ(script_.connects(), 0);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
