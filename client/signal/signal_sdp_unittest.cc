/*
 * Compares built bodies with literal JSON text, so key order, quoted numbers and left-out members
 * are checked together. Builders that depend on their arguments alone run as tables through
 * expectBodies; where only some members matter, the result is parsed back and looked up. The join
 * body also depends on process-wide settings, so its tests share a fixture that sets them before
 * the call and resets them afterwards. Log checks need their capture object to exist before the
 * call they watch.
 */
#include "client/signal/signal_sdp.h"

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/signal/signal_test_util.h"
#include "rtc_base/zrtc_global_config.h"

namespace {

using namespace zrtc::client::signal;
using nlohmann::json;
using zrtc::testing_util::LogCapture;
using zrtc::testing_util::setConfigItems;

// built is filled while the table is being made, so the builders in a table have all run before
// its first comparison. expected points to string literals, which live as long as the program.
struct BodyCase {
  std::string built;
  const char* expected;
};

void expectBodies(const std::vector<BodyCase>& cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The index in the
  // message counts from 0.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].built, cases[i].expected) << "case " << i;
}

TEST(SignalBodies, RoomTransportAndStreamRequests) {
  // Members are given out of key order on purpose, here "role" before "fingerprints" and below
  // "OS" before "MIS". The expected texts have them sorted, which shows that the order of
  // insertion does not matter.
  const json dtls = {{"role", "auto"}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AB"}}})}};
  const json srtp = {{"cryptoSuite", "AES_CM_128_HMAC_SHA1_80"}, {"keyBase64", "k"}};
  const json sctp = {{"numStreams", {{"OS", 1024}, {"MIS", 1024}}}};
  // Rows for one builder sit together and differ in the argument that decides a member. For the
  // connect body, a filled DTLS object wins over SRTP, an empty object or array falls back to
  // SRTP, and the plain string "x" counts as non-empty and is written. For the create body, an
  // empty DTLS object is kept but an array is dropped. An empty stream list must give [] and not
  // null.
  expectBodies({
      {getLeaveRoom(7, 12), R"({"peerId":"12","roomId":"7"})"},
      {getLeaveRoom(-1, 0), R"({"peerId":"0","roomId":"-1"})"},
      {getChangeNickName(1002, 3, "Zoë \"Z\""), R"({"nickName":"Zoë \"Z\"","peerId":"3","roomId":"1002"})"},
      // A producing transport never carries SCTP capabilities; parameters that are not an object are dropped.
      {getCreateWebRtcTransport(true, sctp, true, json::array({1})),
       R"({"consuming":false,"forceTcp":true,"producing":true})"},
      {getCreateWebRtcTransport(false, nullptr, false, dtls),
       R"({"consuming":true,"dtlsParameters":{"fingerprints":[{"algorithm":"sha-256","value":"AB"}],"role":"auto"},)"
       R"("forceTcp":false,"producing":false,"sctpCapabilities":null})"},
      {getCreateWebRtcTransport(false, sctp, false, json::object()),
       R"({"consuming":true,"dtlsParameters":{},"forceTcp":false,"producing":false,)"
       R"("sctpCapabilities":{"numStreams":{"MIS":1024,"OS":1024}}})"},
      {getConnectTransport("t1", {{"role", "client"}}, srtp),
       R"({"dtlsParameters":{"role":"client"},"transportId":"t1"})"},
      {getConnectTransport("t1", json::object(), srtp),
       R"({"srtpParameters":{"cryptoSuite":"AES_CM_128_HMAC_SHA1_80","keyBase64":"k"},"transportId":"t1"})"},
      {getConnectTransport("t1", json::array(), "x"), R"({"srtpParameters":"x","transportId":"t1"})"},
      {getProduce("t", "video", 2, "1280x720", "cam", {{"codecs", json::array()}}, 42, "screen", {{"x", 1}}),
       R"({"appData":{"x":1},"customStreamType":"screen","deviceType":2,"highPriority":42,"kind":"video",)"
       R"("resolution":"1280x720","rtpParameters":{"codecs":[]},"streamName":"cam","transportId":"t"})"},
      {getProduce("t", "audio", 1, "", "", nullptr, 0, "", nullptr),
       R"({"appData":null,"deviceType":1,"kind":"audio","resolution":"","rtpParameters":null,"streamName":"",)"
       R"("transportId":"t"})"},
      {getDataProduce("t", "chat", "", {{"streamId", 0}, {"ordered", true}}, nullptr),
       R"({"appData":null,"label":"chat","protocol":"","sctpStreamParameters":{"ordered":true,"streamId":0},)"
       R"("transportId":"t"})"},
      {getSubscribeDataStreamsByInfo(json::array({{{"streamId", "1.2.4.0.3"}}})),
       R"({"subInfos":[{"streamId":"1.2.4.0.3"}]})"},
      {getSubscribeDataStreamsByInfo(json::object()), R"({"subInfos":[]})"},
      {getUnsubscribeStreams({"a", "b"}), R"({"streamIds":["a","b"]})"},
      {getUnsubscribeStreams({}), R"({"streamIds":[]})"},
      {getProduceId("p1"), R"({"producerId":"p1"})"},
      {getConsumerId("c1"), R"({"consumerId":"c1"})"},
      {getRoomId(7, true, false, false), R"({"audioFec":"1","audioRtx":"0","audioTcc":"0","roomId":"7"})"},
      {getRoomId(7, false, true, true), R"({"audioFec":"0","audioRtx":"1","audioTcc":"1","roomId":"7"})"},
      {UpdateCustomStreamType(5, "s", ""), R"({"customStreamType":"","peerId":"5","streamId":"s"})"},
      {getUnMixStream(7, "d", ""), R"({"destStreamId":"d","roomId":"7"})"},
      {getUnMixStream(7, "d", "rtmp://127.0.0.1/live"),
       R"({"destStreamId":"d","roomId":"7","toPushStreamUrl":"rtmp://127.0.0.1/live"})"},
      {getRouterRtpCapabilities(99), R"({"data":null,"method":"getRouterRtpCapabilities"})"},
  });
}

TEST(SignalBodies, SubscribingRequests) {
  // The second entry is a plain string, to show that the elements are not checked or filtered. The
  // keys of the first come back sorted, since parsing already puts them in the object's map.
  const json entries = json::parse(R"([{"streamId":"r.7.2.1.1","spatialLayer":1,"subModel":1},"kept as given"])");
  // The two layer rows cover both sides of the limit test: -1 leaves a member out, while 0 must
  // stay in the body.
  expectBodies({
      {getSubscribeStreams({"a", "b"}), R"({"appData":{"noResume":1},"streamIds":["a","b"]})"},
      {getSubscribeStreams({}), R"({"appData":{"noResume":1},"streamIds":[]})"},
      {getSubscribeStreamsByInfo(entries),
       R"({"appData":{"noResume":1},"subInfos":[{"spatialLayer":1,"streamId":"r.7.2.1.1","subModel":1},)"
       R"("kept as given"]})"},
      {getSubscribeStreamsBySdp(json::array()), R"({"appData":{"noResume":1},"subInfos":[]})"},
      {getChangeConsumerPreferredLayers("c1", 1, 2, -1, -1), R"({"consumerId":"c1","spatialLayer":2,"subModel":1})"},
      {getChangeConsumerPreferredLayers("c1", 2, 0, 0, 0),
       R"({"consumerId":"c1","maxDownLayer":0,"spatialLayer":0,"subModel":2,"temporalLayer":0})"},
  });
}

TEST(SignalBodies, ProducePriorityClamp) {
  struct Case {
    long priority;
    const char* member;
  } cases[] = {{0, nullptr}, {250, "100"}, {-3, "1"}, {42, "42"}, {1, "1"}, {100, "100"}, {101, "100"}};
  for (const auto& c : cases) {
    json body = json::parse(getProduce("t", "video", 0, "", "", nullptr, c.priority, "", nullptr));
    if (!c.member) {
      EXPECT_FALSE(body.contains("highPriority")) << c.priority;
    } else {
      // value() yields null for a missing key, so that case fails the comparison without throwing.
      // Comparing dumped text also checks the type: a priority sent as a string would dump with
      // quotes around it.
      EXPECT_EQ(body.value("highPriority", json()).dump(), c.member) << c.priority;
    }
  }
}

TEST(SignalBodies, ConnectWithoutParametersLogsAndStillAnswers) {
  // Created before the first call so that its log line is caught.
  LogCapture log;
  // Null and an empty array both count as empty, so neither parameter member appears and the error
  // branch runs.
  EXPECT_EQ(getConnectTransport("t1", nullptr, json::array()), R"({"transportId":"t1"})");
  EXPECT_TRUE(log.contains("getConnectTransport Error dtlsParameters and srtpParameters is empty"));
  EXPECT_EQ(log.severityOf("getConnectTransport Error"), rtc::LS_ERROR);
  // Emptied so that the next check sees output from the following call alone.
  log.clear();
  std::string body = getCreateWebRtcTransport(false, nullptr, true, nullptr);
  // The returned body is part of the text searched for, so the log has to hold exactly what the
  // caller gets.
  EXPECT_TRUE(log.contains("getCreateWebRtcTransport: " + body));
}

TEST(SignalBodies, MessagesModerationAndCustomSignals) {
  // The same chat builders run with one optional id filled and the other empty, which shows that
  // each is left out on its own; the revoke body keeps both even when empty. In the getMessage row
  // the raw literal's \n is a backslash and an n, the escape that JSON writes for the line break
  // in the input.
  expectBodies({
      {getToRoom("hi", "", ""), R"({"msg":"hi"})"},
      {getToRoom("hi", "m1", "g"), R"({"groupId":"g","msg":"hi","msgId":"m1"})"},
      {getToPeer(5, "hi", "", "g"), R"({"groupId":"g","msg":"hi","peerId":"5"})"},
      {getToPeer(5, "hi", "m1", ""), R"({"msg":"hi","msgId":"m1","peerId":"5"})"},
      {getRevokeMsg("", ""), R"({"groupId":"","msgId":""})"},
      {getAppData("d"), R"({"appData":{"data":"d"}})"},
      {getPeerData(9, "d"), R"({"appData":{"data":"d"},"targetPeerId":"9"})"},
      {getSignalToRoom("e", "d"), R"({"appData":{"data":"d"},"eventName":"e"})"},
      {getSignalToPeer(9, "e", "d"), R"({"appData":{"data":"d"},"eventName":"e","targetPeerId":"9"})"},
      {getMsgToPeer(3, "x"), R"({"data":"x","peerId":"3"})"},
      {getMessage("a\"b\n\\"), R"({"data":"a\"b\n\\"})"},
      {getMsgConnect(3, "n").dump(), R"({"nickName":"n","peerId":"3"})"},
      {getOnError(-1503, "e").dump(), R"({"code":-1503,"error":"e"})"},
  });
  // Comparing dumped text alone would not show that these two return a JSON object and not a
  // string, nor state the type of the code.
  EXPECT_TRUE(getMsgConnect(3, "n").is_object());
  EXPECT_TRUE(getOnError(0, "").at("code").is_number_integer());
}

TEST(SignalBodies, ListenerPayloads) {
  // The consumer kind is copied as given, here "video2", whereas the stream info says "video" in
  // each row. Ids keep their order, "b" before "a". Two parts are enough to find a peer, so "r.p7"
  // gives "p7", and the first argument of getStreamInfos leaves no trace in the result.
  expectBodies({
      {getConsumerResponse("12", "s1", "video2"), R"({"kind":"video2","peerId":"12","streamId":"s1"})"},
      {getCloseProducerResponse("server close producer", "s1", ""),
       R"({"errorMsg":"server close producer","streams":["s1"]})"},
      {getCloseProducerResponse("m", "s1", "4"), R"({"errorMsg":"m","fromPeer":"4","streams":["s1"]})"},
      {getCloseProducerBySsrcResponse("m", {}), R"({"errorMsg":"m","streams":[]})"},
      {getCloseProducerBySsrcResponse("m", {"b", "a"}), R"({"errorMsg":"m","streams":["b","a"]})"},
      {getStreamInfos("ignored", "r.p7.v.1", "FakeStreamName"),
       R"({"streamInfos":[{"kind":"video","peerId":"p7","streamId":"r.p7.v.1","streamName":"FakeStreamName"}]})"},
      {getStreamInfos("", "r.p7", "n"),
       R"({"streamInfos":[{"kind":"video","peerId":"p7","streamId":"r.p7","streamName":"n"}]})"},
      // Fewer than two parts: no peer, and nothing is read past the parts that exist.
      {getStreamInfos("", "r", "n"),
       R"({"streamInfos":[{"kind":"video","peerId":"","streamId":"r","streamName":"n"}]})"},
      {getStreamInfos("", "", ""), R"({"streamInfos":[{"kind":"video","peerId":"","streamId":"","streamName":""}]})"},
  });
}

TEST(SignalBodies, TextThatIsNotUtf8IsReplacedNotThrown) {
  // The literals are split because a hex escape takes in all hex digits that follow, and "b" is
  // one. The bytes EF BF BD are U+FFFD in UTF-8; the letters on either side of the bad byte
  // survive.
  EXPECT_EQ(getMessage("a\xff"
                       "b"),
            "{\"data\":\"a\xEF\xBF\xBD"
            "b\"}");
  // C3 opens a two-byte sequence that the string ends before completing, so this covers text cut
  // off in the middle of a character.
  EXPECT_EQ(getToPeer(1, "\xc3", "", ""), "{\"msg\":\"\xEF\xBF\xBD\",\"peerId\":\"1\"}");
}

// Holds the inputs the join tests share, along with the switches that decide "tmxSctp".
class JoinBodyTest : public ::testing::Test {
 protected:
  // The flag and the items belong to the whole process and would otherwise leak into tests that
  // run later.
  void TearDown() override {
    ZRtcGlobalConfig::Instance()->enable_tmxsctp = false;
    setConfigItems(json::object());
  }
  // The items are passed as text, since the builder compares them with the string "true". Call
  // this before getJoinRoom, which reads the settings on each call.
  void configure(bool tuning, const char* send, const char* recv) {
    ZRtcGlobalConfig::Instance()->enable_tmxsctp = tuning;
    setConfigItems({{"enable_send_transport_tmxsctp", send}, {"enable_recv_transport_tmxsctp", recv}});
  }
  const json device_ = {{"name", "d"}};
  const json rtp_ = {{"codecs", json::array()}};
  const json sctp_ = {{"numStreams", {{"OS", 1024}, {"MIS", 1024}}}};
  const json sdk_ = {{"v", "1"}};
};

// One call covers several choices. The send item is "true" and the receive item "false", so the
// outer "tmxSctp" is 1 and the nested one 0. DTLS and SRTP are both given and DTLS is used. " my
// rec " becomes "myrec", the name made of spaces disappears, and the array passed as "appData" is
// left out.
TEST_F(JoinBodyTest, SendAndReceiveFlagsDiffer) {
  configure(true, "true", "false");
  EXPECT_EQ(getJoinRoom(device_, 2, " my rec ", "   ", rtp_, sctp_, json::array({1}), sdk_, {{"role", "auto"}},
                        {{"cryptoSuite", "x"}}),
            R"({"controlVersion":2,"createRecvTransportInfo":{"dtlsParameters":{"role":"auto"},)"
            R"("sctpCapabilities":{"numStreams":{"MIS":1024,"OS":1024},"tmxSctp":0}},"createSendTransport":1,)"
            R"("device":{"name":"d"},"recordFileName":"myrec","rtpCapabilities":{"codecs":[]},)"
            R"("sctpCapabilities":{"numStreams":{"MIS":1024,"OS":1024},"tmxSctp":1},"sdkCapabilities":{"v":"1"}})");
}

// Both items are "true" but the tuning flag is off, so both "tmxSctp" values are 0. The empty DTLS
// object makes SRTP take its place. Removing spaces turns "a b" into "ab" but keeps the tab in
// "a\tb", which appears as an escape in the JSON text.
TEST_F(JoinBodyTest, SrtpWhenNoDtlsAndTheTuningFlagGatesBoth) {
  configure(false, "true", "true");
  EXPECT_EQ(
      getJoinRoom(device_, 0, "a\tb", "a b", rtp_, sctp_, {{"k", "v"}}, sdk_, json::object(), {{"cryptoSuite", "x"}}),
      R"({"appData":{"k":"v"},"controlVersion":0,"createRecvTransportInfo":{"sctpCapabilities":)"
      R"({"numStreams":{"MIS":1024,"OS":1024},"tmxSctp":0},"srtpParameters":{"cryptoSuite":"x"}},)"
      R"("createSendTransport":1,"device":{"name":"d"},"liveStreamName":"ab","recordFileName":"a\tb",)"
      R"("rtpCapabilities":{"codecs":[]},"sctpCapabilities":{"numStreams":{"MIS":1024,"OS":1024},"tmxSctp":0},)"
      R"("sdkCapabilities":{"v":"1"}})");
}

TEST_F(JoinBodyTest, NoTransportInfoWithoutParametersAndOnlyExactTrueCounts) {
  struct Case {
    const char *send, *recv;
  } cases[] = {{"TRUE", "true"}, {"true ", "true"}, {"1", "true"}, {"true", "true"}};
  for (const auto& c : cases) {
    configure(true, c.send, c.recv);
    json body = json::parse(
        getJoinRoom(nullptr, 1, "", "", nullptr, {{"tmxSctp", true}}, "str", nullptr, nullptr, json::array()));
    EXPECT_FALSE(body.contains("createRecvTransportInfo"));
    EXPECT_FALSE(body.contains("createSendTransport"));
    EXPECT_FALSE(body.contains("appData"));
    EXPECT_FALSE(body.contains("recordFileName"));
    EXPECT_FALSE(body.contains("liveStreamName"));
    // Follows from the send item alone, because without transport parameters the receive flag has
    // no place in the body.
    int expected = std::string(c.send) == "true" ? 1 : 0;
    EXPECT_EQ(body["sctpCapabilities"], json({{"tmxSctp", expected}})) << c.send;
    EXPECT_TRUE(body["device"].is_null());
  }
  // No capabilities at all still carry the flag.
  configure(true, "true", "true");
  // The capabilities are null here, which becomes an object holding just the flag, and the two
  // empty names and null parameters add nothing to it.
  EXPECT_EQ(json::parse(getJoinRoom({}, 1, "", "", {}, nullptr, nullptr, {}, nullptr, nullptr))["sctpCapabilities"],
            json({{"tmxSctp", 1}}));
}

}  // namespace
