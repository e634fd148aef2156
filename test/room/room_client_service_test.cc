// The room client against the local test service, by both signalling roads: the requests of a join as the
// service received them, the join answer, both transports' DTLS, leaving, and a link that drops mid-session.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/room/room_client.h"
#include "client/room/room_client_test_util.h"
#include "rtc_base/logging.h"
#include "test/room/room_service_fixture.h"
#include "test/support/local_service.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using brisvel_test::IsEvent;
using brisvel_test::LocalService;
using json = nlohmann::json;
using testing_util::RecordingListener;
using testing_util::ReportRecorder;
using testing_util::Keys;
using testing_util::WithoutRequestId;

// Checks a room client's session from both sides: its own state and listener reports, and the
// requests and events the service recorded. Each test joins as alice first and then follows one
// course: a full join and leave, a second user coming and going, or a link cut by the service. The
// test parameter selects the signalling road, and expectations branch on it where the two differ.
// Reports accumulate in the listener, so the drop test clears it before waiting for new ones.
class RoomClientServiceTest : public service_fixture::RoomServiceFixture {};

TEST_P(RoomClientServiceTest, JoinsWithTheExactRequestsConnectsBothTransportsAndLeaves) {
  json answer = Join("alice");
  ASSERT_TRUE(answer.is_object()) << "no join answer";
  EXPECT_EQ(answer["sPeerId"], "1");
  // The type is tested first because reading a non-string value as a string would throw and not
  // merely fail the check.
  EXPECT_TRUE(answer["sRoomId"].is_string() && !answer["sRoomId"].get<std::string>().empty());
  EXPECT_EQ(answer["roomTemplate"], roomTemplate());
  EXPECT_TRUE(client_->isOnlineForTesting());

  // The connect: the token under the road's own name.
  std::vector<json> connects = service_->Requests("connect");
  ASSERT_EQ(connects.size(), 1u);
  const json& query = connects[0]["query"];
  // Exactly one of the two names may be present: token on road 0, zrtcToken on road 1.
  EXPECT_EQ(query.contains("token"), road() == 0);
  EXPECT_EQ(query.contains("zrtcToken"), road() != 0);
  EXPECT_EQ(query["userRoomId"], "room-1");
  EXPECT_EQ(query["deviceType"], "linux-test");
  // The join answer returns the room template, but the connect query must not carry it.
  EXPECT_FALSE(query.contains("roomTemplate"));

  std::vector<json> caps = service_->Requests("ZRTC:Signal:GetRtpCapabilities");
  ASSERT_EQ(caps.size(), 1u);
  // Comparing the whole body means that an added field fails as well as a missing one. The request
  // id is taken out first, as it is not part of the expectation.
  EXPECT_EQ(WithoutRequestId(caps[0]["body"]), json({{"sdkVersion", "9.9.9"}, {"deviceType", "linux-test"}}));
  std::vector<json> creates = service_->Requests("ZRTC:Signal:CreateWebRtcTransport");
  std::vector<json> joins = service_->Requests("ZRTC:Signal:JoinRoom");
  ASSERT_EQ(joins.size(), 1u);
  const json join = WithoutRequestId(joins[0]["body"]);
  EXPECT_EQ(join["device"], JoinDocument("alice")["deviceInfo"]);
  EXPECT_EQ(join["controlVersion"], 1);
  EXPECT_EQ(join["appData"], json({{"app", 1}}));
  EXPECT_EQ(join["sdkCapabilities"]["v"], "1");
  EXPECT_EQ(join["sctpCapabilities"]["tmxSctp"], 0);
  // Road 0 asks for its transports in two separate requests, the sending one first. Road 1 sends
  // none of these and puts both transports' data into the join request, which explains its two
  // extra keys.
  if (road() == 0) {
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(WithoutRequestId(creates[0]["body"]), json({{"forceTcp", false}, {"producing", true}, {"consuming", false}}));
    const json recv = WithoutRequestId(creates[1]["body"]);
    // Only the receiving transport's request has SCTP capabilities. The key set is compared here,
    // so their values are left open.
    EXPECT_EQ(Keys(recv), (std::set<std::string>{"consuming", "forceTcp", "producing", "sctpCapabilities"}));
    EXPECT_EQ(recv["consuming"], true);
    EXPECT_EQ(Keys(join), (std::set<std::string>{"appData", "controlVersion", "device", "rtpCapabilities",
                                                  "sctpCapabilities", "sdkCapabilities"}));
  } else {
    EXPECT_TRUE(creates.empty());
    EXPECT_EQ(Keys(join), (std::set<std::string>{"appData", "controlVersion", "createRecvTransportInfo",
                                                  "createSendTransport", "device", "rtpCapabilities",
                                                  "sctpCapabilities", "sdkCapabilities"}));
    EXPECT_EQ(join["createRecvTransportInfo"]["dtlsParameters"]["role"], "client");
    EXPECT_EQ(join["createSendTransport"], 1);
  }

  OpenBothTransports();
  EXPECT_FALSE(WaitTransport("connected", "send").is_null());
  EXPECT_FALSE(WaitTransport("connected", "recv").is_null());
  // Over socket.io both transports were connected on the server by request; the data-channel road's
  // receive transport announced its side in the join request.
  std::vector<json> connected = service_->Requests("ZRTC:Signal:ConnectWebRtcTransport");
  ASSERT_EQ(connected.size(), road() == 0 ? 2u : 1u);
  EXPECT_EQ(Keys(WithoutRequestId(connected[0]["body"])), (std::set<std::string>{"dtlsParameters", "transportId"}));
  CloseDataObjects();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->leaveRoom(0, 0, true), 1);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The duration is only recorded in the test results; no limit is asserted, so a slow machine
  // cannot fail the test here.
  RecordProperty("leave_ms", static_cast<int>(ms));
  std::vector<json> leaves = service_->Requests("ZRTC:Signal:LeaveRoom");
  ASSERT_EQ(leaves.size(), 1u);
  // The body carries zeros for both ids, although the join gave this user peer id 1.
  EXPECT_EQ(WithoutRequestId(leaves[0]["body"]), json({{"peerId", "0"}, {"roomId", "0"}}));
  // Both start as true, so a call that left them untouched would fail the check that follows.
  bool send = true, recv = true;
  EXPECT_FALSE(client_->hasTransportsForTesting(&send, &recv));
  EXPECT_FALSE(send || recv);
  EXPECT_FALSE(client_->isOnlineForTesting());
  EXPECT_FALSE(service_->WaitEvent([](const json& e) { return IsEvent(e, "left") && e["why"] == "leave"; }).is_null());
  EXPECT_FALSE(WaitTransport("closed", "send").is_null());
  EXPECT_FALSE(WaitTransport("closed", "recv").is_null());
}

TEST_P(RoomClientServiceTest, AnotherUserComesAndGoes) {
  ASSERT_TRUE(Join("alice").is_object());
  // A second user of the room, by the service's own hand: a room client of its own.
  RecordingListener bobListener;
  // Uses the same factory as alice. The listener is declared before this client and so outlives
  // it.
  auto bob = std::make_shared<RoomClient>();
  bob->setListener(&bobListener);
  bob->joinRoom(JoinDocument("bob").dump(), factory_);
  ASSERT_TRUE(bobListener.waitFor(34, 20000));
  // Alice's own listener must report the arrival; Bob's join answer alone does not show that she
  // was told.
  ASSERT_TRUE(listener_.waitFor(2, 20000));
  // The list holds the other users only: Bob's id 2, without alice's own 1.
  EXPECT_EQ(client_->roomPeersForTesting(), (std::vector<std::string>{"2"}));
  bob->leaveRoom(0, 0, true);
  ASSERT_TRUE(listener_.waitFor(3, 20000));
  // Flushes the client before its peer list is read, so that the check does not depend on the
  // leave report alone.
  client_->flushForTesting();
  EXPECT_TRUE(client_->roomPeersForTesting().empty());
  bob.reset();
  client_->leaveRoom(0, 0, true);
}

TEST_P(RoomClientServiceTest, ALinkThatDropsIsReportedAndTheRoomIsJoinedAgain) {
  ASSERT_TRUE(Join("alice").is_object());
  // Drops the reports of the join, so the wait and the codes read below concern only what follows
  // the cut.
  listener_.clear();
  ASSERT_EQ(service_->Command({{"cmd", "drop"}, {"user", "alice"}})["ok"], true);
  ASSERT_TRUE(listener_.waitFor(73, 20000));
  // socket.io closes with a reason (a plain disconnect); the data channel's link fails.
  const auto codes = listener_.codes();
  // Must hold before the last element is read, since that is undefined on an empty list.
  ASSERT_FALSE(codes.empty());
  // Pairs are code, then type. Only the last report is compared, so others may precede it: road 0
  // must end with 1 and 73, road 1 with -1011 and 73.
  EXPECT_EQ(codes.back(), road() == 0 ? std::make_pair(1, 73) : std::make_pair(-1011, 73));
  // The reconnecting state lasts until the application leaves, which the next check confirms.
  EXPECT_TRUE(client_->isReconnectingForTesting());
  // The room client does not rejoin by itself; the application leaves and joins again.
  client_->leaveRoom(0, 0, true);
  EXPECT_FALSE(client_->isReconnectingForTesting());
  // Discards what the drop and the leave reported, so anything recorded from here on belongs to
  // the second join.
  listener_.clear();
  json again = Join("alice");
  ASSERT_TRUE(again.is_object());
  // Having left, alice is given the same peer id as at her first join.
  EXPECT_EQ(again["sPeerId"], "1");
  EXPECT_TRUE(client_->isOnlineForTesting());
  EXPECT_FALSE(client_->isReconnectingForTesting());
  client_->leaveRoom(0, 0, true);
}

// Runs every test above once per road, with the road's name as the suffix in the test output.
INSTANTIATE_TEST_SUITE_P(Roads, RoomClientServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "SocketIo" : "DataChannel";
                         });

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
