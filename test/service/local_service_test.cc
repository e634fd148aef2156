// The local service against the SDK's own signalling manager and media transport client, by both roads:
// connect answers, the router capabilities a device loads, transport descriptions the device builds
// transports from, join answers and the other users' notifications, and transports whose DTLS comes up.
// Also the test helper itself: start, commands, events.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Device.h"
#include "pc/test/peer_connection_test_util.h"
#include "test/service/service_test_user.h"
#include "test/support/local_service.h"

namespace {

using brisvel_test::IsEvent;
using brisvel_test::JsonEventQueue;
using brisvel_test::LocalService;
using brisvel_test::User;
using json = nlohmann::json;

// The transports' side of a user: connecting goes through the user's signalling; data producers and
// consumers are only the means to start a transport (the service gives them no ids yet).
class TransportUser : public brisvel_test::QuietTransportListeners {
 public:
  explicit TransportUser(User* user) : user_(user) {}
  bool OnConnect(sfuclient::Transport* transport, const json& dtlsParameters, const json&) override {
    connects.push_back(transport->GetId());
    json reply = user_->RequestSync("ZRTC:Signal:ConnectWebRtcTransport",
                                    {{"transportId", transport->GetId()}, {"dtlsParameters", dtlsParameters}});
    return reply.value("ok", false);
  }
  std::string OnProduceData(sfuclient::SendTransport*, const json&, const std::string&, const std::string&,
                            const json&) override {
    return "data-producer-1";
  }

  std::vector<std::string> connects;

 private:
  User* user_;
};

class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new LocalService({"--sign-key", brisvel_test::kServiceSignKey, "--linger-ms", "300"}));
    ASSERT_TRUE(service_->started()) << "the service did not start";
    brisvel_test::PointSdkAt(*service_);
    factory_ = webrtc::test::CreateLoopbackFactory();
    options_.factory = factory_.get();
  }

  void TearDown() override {
    factory_ = nullptr;
    service_.reset();
    brisvel_test::ResetSdkSettings();
  }

  std::unique_ptr<User> Connect(int road, const std::string& user, const std::string& room) {
    return std::unique_ptr<User>(new User(road, service_->origin(), brisvel_test::ServiceQuery(road, user, room),
                                          factory_, {"ZRTC:Client:UserJoinRoom", "ZRTC:Client:UserLeaveRoom",
                                                     "ZRTC:Client:Custom"}));
  }

  // The user's connect answer, checked for what every one carries.
  static json ConnectAnswer(User* user, const std::string& peer_id) {
    json connect = user->Note("ZRTC:Client:Connect");
    EXPECT_TRUE(connect.is_object());
    if (!connect.is_object()) return json::object();
    EXPECT_EQ(true, connect["connectResult"]);
    EXPECT_EQ(peer_id, connect["peerId"]);
    EXPECT_TRUE(connect["sid"].is_string() && !connect["sid"].get<std::string>().empty()) << connect.dump();
    return connect;
  }

  // The router's capabilities by "ZRTC:Signal:GetRtpCapabilities", loaded into the device.
  bool LoadDevice(User* user, sfuclient::Device* device) {
    json caps = user->RequestSync("ZRTC:Signal:GetRtpCapabilities", {{"sdkVersion", "9.9.9"}, {"deviceType", "linux"}});
    EXPECT_EQ(true, caps["ok"]) << caps.dump();
    if (caps["ok"] != true) return false;
    device->Load(caps["data"]["rtpCapabilities"], &options_, true);
    return device->IsLoaded();
  }

  // A send transport from the service's description of it.
  sfuclient::SendTransport* MakeSendTransport(sfuclient::Device* device, TransportUser* listener, const json& d) {
    return device->CreateSendTransport(listener, d["id"], d["iceParameters"], d["iceCandidates"], d["dtlsParameters"],
                                       json(), d["sctpParameters"], &options_);
  }

  json WaitTransport(const std::string& state, const std::string& direction) {
    return service_->WaitEvent([&](const json& e) {
      return IsEvent(e, "transport") && e["state"] == state && e["direction"] == direction;
    });
  }

  std::unique_ptr<LocalService> service_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  sfuclient::PeerConnection::Options options_;
};

TEST_F(LocalServiceTest, HelperReportsWhereItListensAndRunsCommands) {
  struct stat st;
  EXPECT_EQ(0, stat(service_->caFile().c_str(), &st)) << service_->caFile();
  json done = service_->Command({{"cmd", "state"}});
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(true, done["ok"]);
  EXPECT_EQ(json::array(), done["rooms"]);
  done = service_->Command({{"cmd", "drop"}, {"user", "nobody"}});
  EXPECT_EQ(false, done["ok"]);
  EXPECT_EQ("no such peer", done["error"]);
  done = service_->Command({{"cmd", "no-such-command"}});
  EXPECT_EQ(false, done["ok"]);
}

TEST_F(LocalServiceTest, SocketIoRoadJoinsLoadsTheDeviceAndConnectsBothTransports) {
  auto alice = Connect(0, "alice", "room-1");
  json connect = ConnectAnswer(alice.get(), "1");
  const std::string room_id = connect["sRoomId"];

  sfuclient::Device device;
  ASSERT_TRUE(LoadDevice(alice.get(), &device));
  EXPECT_TRUE(device.CanProduce("audio"));
  EXPECT_TRUE(device.CanProduce("video"));

  json send = alice->RequestSync("ZRTC:Signal:CreateWebRtcTransport",
                                 {{"forceTcp", false}, {"producing", true}, {"consuming", false}});
  json recv = alice->RequestSync("ZRTC:Signal:CreateWebRtcTransport",
                                 {{"forceTcp", false},
                                  {"producing", false},
                                  {"consuming", true},
                                  {"sctpCapabilities", device.GetSctpCapabilities()}});
  ASSERT_EQ(true, send["ok"]) << send.dump();
  ASSERT_EQ(true, recv["ok"]) << recv.dump();
  TransportUser listener(alice.get());
  const json& s = send["data"];
  const json& r = recv["data"];
  std::unique_ptr<sfuclient::SendTransport> send_transport(MakeSendTransport(&device, &listener, s));
  std::unique_ptr<sfuclient::RecvTransport> recv_transport(device.CreateRecvTransport(
      &listener, r["id"], r["iceParameters"], r["iceCandidates"], r["dtlsParameters"], json(), r["sctpParameters"],
      &options_));
  ASSERT_TRUE(send_transport && recv_transport);

  const json join_body = {{"device", {{"deviceType", "linux"}}},
                          {"controlVersion", 1},
                          {"rtpCapabilities", device.GetRtpCapabilities()},
                          {"sctpCapabilities", device.GetSctpCapabilities()},
                          {"sdkCapabilities", {{"v", "1"}, {"cs", {{"3", {0}}}}}}};
  json joined = alice->Request("ZRTC:Signal:JoinRoom", join_body);
  ASSERT_EQ(true, joined["ok"]) << joined.dump();
  // The answer reaches the handler of the request's name once.
  json answer = alice->Note("ZRTC:Signal:JoinRoom");
  EXPECT_EQ(json::array(), answer["peers"]);
  EXPECT_EQ(1, answer["videoSubMode"]);
  EXPECT_TRUE(alice->Note("ZRTC:Signal:JoinRoom", 300).is_null());
  // The service saw the body as sent, with the request id the manager added.
  std::vector<json> recorded = service_->Requests("ZRTC:Signal:JoinRoom");
  ASSERT_EQ(1u, recorded.size());
  json body = recorded[0]["body"];
  EXPECT_TRUE(body["requestId"].is_string());
  body.erase("requestId");
  EXPECT_EQ(join_body, body);

  std::unique_ptr<sfuclient::DataProducer> producer(
      send_transport->ProduceData(&listener, "chat", "", true, 0, 0, json::object()));
  EXPECT_TRUE(producer);
  EXPECT_FALSE(WaitTransport("connected", "send").is_null());
  std::unique_ptr<sfuclient::DataConsumer> consumer(
      recv_transport->ConsumeData(&listener, "data-consumer-1", "data-producer-x", "chat", "", json::object()));
  EXPECT_TRUE(consumer);
  EXPECT_FALSE(WaitTransport("connected", "recv").is_null());
  EXPECT_EQ((std::vector<std::string>{s["id"], r["id"]}), listener.connects);

  // A second user finds the first in the join answer; the first hears of the second, then of its leaving.
  auto bob = Connect(0, "bob", "room-1");
  json bob_connect = bob->Note("ZRTC:Client:Connect");
  EXPECT_EQ(room_id, bob_connect["sRoomId"]);
  EXPECT_EQ("2", bob_connect["peerId"]);
  ASSERT_EQ(true, bob->Request("ZRTC:Signal:JoinRoom", {{"device", json::object()}})["ok"]);
  json bob_answer = bob->Note("ZRTC:Signal:JoinRoom");
  ASSERT_EQ(1u, bob_answer["peers"].size());
  EXPECT_EQ("1", bob_answer["peers"][0]["peerId"]);
  EXPECT_EQ("alice", bob_answer["peers"][0]["userId"]);
  json user_joined = alice->Note("ZRTC:Client:UserJoinRoom");
  EXPECT_EQ("2", user_joined["peerId"]);
  EXPECT_EQ("bob", user_joined["userId"]);
  EXPECT_EQ(true, bob->RequestSync("ZRTC:Signal:LeaveRoom", {{"roomId", room_id}, {"peerId", "2"}})["ok"]);
  json user_left = alice->Note("ZRTC:Client:UserLeaveRoom");
  EXPECT_EQ("2", user_left["peerId"]);

  consumer.reset();
  producer.reset();
  EXPECT_EQ(true, alice->RequestSync("ZRTC:Signal:LeaveRoom", {{"roomId", room_id}, {"peerId", "1"}})["ok"]);
  EXPECT_FALSE(WaitTransport("closed", "send").is_null());
  EXPECT_FALSE(WaitTransport("closed", "recv").is_null());
}

// What the scripting hook does to a link is what the signalling manager reports: a drop and a close by the
// server, by each road (link events: 2 closed with a reason, 3 closed by the server, 4 failed).
TEST_F(LocalServiceTest, DroppedAndServerClosedLinksGiveTheLinkEvents) {
  struct Case {
    int road;
    const char* command;
    std::vector<std::pair<int, std::string>> stats;  // after the link's open (0)
  } cases[] = {
      {0, "drop", {{2, "1"}}},
      {0, "closeByServer", {{3, "2"}}},
      {1, "drop", {{4, "0"}}},
      {1, "closeByServer", {{3, "3"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " road " + std::to_string(c.road));
    const std::string user = "link-user-" + std::to_string(++n);
    auto u = Connect(c.road, user, "room-links");
    ConnectAnswer(u.get(), std::to_string(n));
    if (c.road == 1) u->SetOnline();  // the data channel holds the server's leave notice until then
    json open = u->notes.Take([](const json& e) { return e["name"] == "stats" && e["stat"] == 0; });
    ASSERT_FALSE(open.is_null());
    json done = service_->Command({{"cmd", c.command}, {"user", user}});
    ASSERT_EQ(true, done["ok"]) << done.dump();
    for (const auto& want : c.stats) {
      json got = u->notes.Take([&](const json& e) { return e["name"] == "stats" && e["stat"] == want.first; });
      ASSERT_FALSE(got.is_null()) << "no link event " << want.first;
      EXPECT_EQ(want.second, got["text"]);
    }
    EXPECT_FALSE(service_->WaitEvent([&](const json& e) {
                   return IsEvent(e, "link") && e["state"] == "close" && e["user"] == user;
                 }).is_null());
  }
}

// The data-channel road: the connect answer travels in the access answer, the receive transport is made by
// the client and announced in the join request, the send transport comes with the join answer.
TEST_F(LocalServiceTest, DataChannelRoadJoinsWithTheReceiveTransportMadeLocally) {
  auto carol = Connect(1, "carol", "room-2");
  json connect = ConnectAnswer(carol.get(), "1");
  EXPECT_TRUE(connect["sdp"].is_string());
  // The access request was signed and carried the connect parameters, the token as "zrtcToken".
  std::vector<json> access = service_->Requests("/v1/getZrtcAccessSdp");
  ASSERT_EQ(1u, access.size());
  EXPECT_EQ("ok", access[0]["sign"]);
  EXPECT_EQ("carol", access[0]["query"]["userId"]);
  EXPECT_TRUE(access[0]["query"]["zrtcToken"].get<std::string>().rfind("redacted:", 0) == 0);
  EXPECT_FALSE(access[0]["query"].contains("token"));

  sfuclient::Device device;
  ASSERT_TRUE(LoadDevice(carol.get(), &device));
  TransportUser listener(carol.get());
  std::unique_ptr<sfuclient::RecvTransport> recv_transport(device.CreateRecvTransportV2(&listener, &options_));
  ASSERT_TRUE(recv_transport);
  ASSERT_TRUE(recv_transport->GetLocalDtlsParameters().is_object());

  json joined = carol->Request("ZRTC:Signal:JoinRoom",
                               {{"device", json::object()},
                                {"createRecvTransportInfo",
                                 {{"dtlsParameters", recv_transport->GetLocalDtlsParameters()},
                                  {"sctpCapabilities", device.GetSctpCapabilities()}}},
                                {"createSendTransport", 1}});
  ASSERT_EQ(true, joined["ok"]) << joined.dump();
  json answer = carol->Note("ZRTC:Signal:JoinRoom");
  ASSERT_TRUE(answer["recvTransportInfo"].is_object()) << answer.dump();
  ASSERT_TRUE(answer["sendTransportInfo"].is_object()) << answer.dump();
  // The room's audio channels, consumers of the receive transport the join answer connects.
  EXPECT_EQ(3u, answer["fixAudioConsumerList"].size());

  const json& r = answer["recvTransportInfo"];
  ASSERT_TRUE(recv_transport->Connect(r["id"], r["iceParameters"], r["iceCandidates"], r["dtlsParameters"], json(),
                                      r["sctpParameters"]));
  const json& s = answer["sendTransportInfo"];
  std::unique_ptr<sfuclient::SendTransport> send_transport(MakeSendTransport(&device, &listener, s));
  ASSERT_TRUE(send_transport);
  std::unique_ptr<sfuclient::DataConsumer> consumer(
      recv_transport->ConsumeData(&listener, "data-consumer-1", "data-producer-x", "chat", "", json::object()));
  EXPECT_FALSE(WaitTransport("connected", "recv").is_null());
  std::unique_ptr<sfuclient::DataProducer> producer(
      send_transport->ProduceData(&listener, "chat", "", true, 0, 0, json::object()));
  EXPECT_FALSE(WaitTransport("connected", "send").is_null());
  // Only the send transport is connected by request: the receive side's DTLS travelled in the join.
  EXPECT_EQ(std::vector<std::string>{s["id"]}, listener.connects);

  // A notification pushed to the peer is held by the client until the room is online.
  json done = service_->Command({{"cmd", "notify"}, {"user", "carol"}, {"name", "ZRTC:Client:Custom"},
                                 {"data", {{"n", 7}}}});
  ASSERT_EQ(true, done["ok"]) << done.dump();
  EXPECT_TRUE(carol->Note("ZRTC:Client:Custom", 500).is_null()) << "delivered before the room is online";
  carol->SetOnline();
  EXPECT_EQ(json({{"n", 7}}), carol->Note("ZRTC:Client:Custom"));
}

}  // namespace
