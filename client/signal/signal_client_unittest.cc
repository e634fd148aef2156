/*
 * Pins down the helpers around a signalling client without calling Connect: status codes, masking
 * of log text, request ids, conversion between JSON and socket.io messages, and the weak or good
 * verdict on the network. The conversion and network tests call both SignalClientSio and
 * SignalClientSioImpl. Inputs are mostly literals with the expected text beside them.
 */
#include "client/signal/signal_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/signal/impl/signal_client_sio.h"
#include "client/signal/impl/signal_client_sio_impl.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_test_util.h"

namespace zrtc {
namespace client {
namespace signal {
namespace {

// The rows take both ends of the table, -1 and 21, their neighbours -2 and 22, and values in
// between that share -1500.
TEST(SignalStatusToCode, Table) {
  const std::pair<int, int> cases[] = {{-1, -1401}, {0, -1500}, {1, -1500}, {2, -1501}, {5, -1504}, {7, -1506},
                                       {8, -1507},  {9, -1500}, {19, -1500}, {20, -1520}, {21, -1521}, {22, -1500},
                                       {-2, -1500}, {1 << 30, -1500}};
  for (const auto& c : cases) EXPECT_EQ(c.second, SignalStatusToCode(c.first)) << c.first;
}

TEST(RedactForLog, MasksTokensAndKeys) {
  // "keyBase64" is no secret name by itself; it disappears because its parent "srtpParameters" is
  // replaced whole. "keep" shows that siblings survive.
  auto j = nlohmann::json::parse(RedactForLog(
      R"({"token":"t1","a":{"zrtcToken":"t2","srtpParameters":{"keyBase64":"k"},"keep":1},"list":[{"token":"t3"}]})"));
  EXPECT_EQ("***", j["token"]);
  EXPECT_EQ("***", j["a"]["zrtcToken"]);
  EXPECT_EQ("***", j["a"]["srtpParameters"]);
  EXPECT_EQ(1, j["a"]["keep"]);
  EXPECT_EQ("***", j["list"][0]["token"]);
  EXPECT_EQ(std::string::npos, RedactForLog("token=abc not json").find("abc"));
}

// Bodies from outside are printed: one nested 100k deep is summarised, not walked.
TEST(RedactForLog, DeepBodyIsNotWalked) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ("<200000 bytes, not JSON>", RedactForLog(deep));
}

TEST(RedactForLog, MasksSessionDescriptionSecrets) {
  // The data-channel access answer as the connect notification carries it.
  const std::string text = RedactForLog(
      R"({"sid":"s1","sdp":"v=0\r\na=ice-ufrag:u1\r\na=ice-pwd:PWD-SECRET\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY-SECRET\r\n"})");
  EXPECT_EQ(std::string::npos, text.find("PWD-SECRET")) << text;
  EXPECT_EQ(std::string::npos, text.find("KEY-SECRET")) << text;
  // The user fragment has to stay, so masking must work inside the description and not drop it.
  EXPECT_NE(std::string::npos, text.find("ice-ufrag:u1")) << text;
  EXPECT_EQ("s1", nlohmann::json::parse(text)["sid"]);
}

TEST(StampRequestId, AddsOnlyWhereAbsent) {
  // An id passed in is kept; the keys come back in sorted order, so "a" moves ahead.
  EXPECT_EQ(R"({"a":1,"requestId":"mine"})", SignalManagerNew::StampRequestId(R"({"requestId":"mine","a":1})"));
  auto a = nlohmann::json::parse(SignalManagerNew::StampRequestId(R"({"b":2})"));
  auto b = nlohmann::json::parse(SignalManagerNew::StampRequestId(R"({"b":2})"));
  std::string id = a["requestId"];
  EXPECT_EQ(36u, id.size());
  // A textual UUID has 8 digits, a dash, 4 digits and a dash before its version digit, hence index
  // 14, and '4' marks a random one.
  EXPECT_EQ('4', id[14]);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
  EXPECT_NE(a["requestId"], b["requestId"]);
  EXPECT_EQ("not json", SignalManagerNew::StampRequestId("not json"));
}

TEST(SignalClientSioConversions, JsonAndMessages) {
  SignalClientSio c;
  EXPECT_EQ("{}", c.__GetJson(sio::int_message::create(3)));
  EXPECT_EQ("{}", c.__GetJson(sio::message::ptr()));
  EXPECT_EQ("\"timeout\"", c.__GetJson(sio::string_message::create("timeout")));
  // Object keys come back sorted, and a nested null survives both conversions.
  EXPECT_EQ(R"({"a":[1,2],"b":{"c":null}})", c.__GetJson(c.__GetMessage(R"({"b":{"c":null},"a":[1,2]})")));
  EXPECT_EQ(nullptr, c.__GetMessage("not json"));
  EXPECT_EQ(sio::message::flag_object, c.__GetMessage(R"({"x":1})")->get_flag());
  SignalClientSioImpl t;
  EXPECT_EQ("{}", t.__GetJson(sio::bool_message::create(true)));
  EXPECT_EQ(R"(["x"])", t.__GetJson(t.__GetMessage(R"(["x"])")));
}

TEST(SignalClientSioNetwork, VerdictFromBoundAddress) {
  SignalClientSio c;
  std::vector<ZRTCNetWorkInfo> infos = {testing_util::ScoredAdapter("127.0.0.9", 100.0f, true)};
  EXPECT_EQ(kSignalNetWeak, c.UpdateNewWorkInfo(infos, 3000.0f));  // nothing bound yet
  SignalClientSioImpl t;
  t.set_bind_ip("10.0.0.1");
  // The limit itself is already weak: 3000 against 3000 fails, while 2999 below passes.
  EXPECT_EQ(kSignalNetWeak,
            t.get_current_network_stats({testing_util::ScoredAdapter("10.0.0.1", 3000.0f, true)}, 3000.0f));
  EXPECT_EQ(kSignalNetGood,
            t.get_current_network_stats(
                {testing_util::ScoredAdapter("10.0.0.2", 1.0f, true), testing_util::ScoredAdapter("10.0.0.1", 2999.0f, false)},
                3000.0f));
  EXPECT_EQ(kSignalNetWeak,
            t.get_current_network_stats({testing_util::ScoredAdapter("10.0.0.10", 1.0f, true)}, 3000.0f));
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace zrtc
