/*
 * Checks single members first, then whole statistics objects built from them. A table of defined
 * members pins the text and JSON form of each member type, and a second table pins string
 * escaping; a real JSON parser confirms that the output can be read back. The object tests cover
 * JSON layout, lookup by name, member order, copying and equality. The last test pins the names
 * and exact types that readers depend on, so renaming a member or changing its type must be
 * matched there.
 */
#include "api/stats/rtc_stats.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

// One defined member of each type, with its expected text and JSON forms.
struct MemberCase {
  // Shown by SCOPED_TRACE when a check fails, since all the members share the name "m".
  const char* what;
  std::unique_ptr<RTCStatsMemberInterface> member;
  RTCStatsMemberInterface::Type type;
  // Expected result of ValueToString, which neither quotes nor escapes.
  std::string text;
  std::string json;
};

// Filled by push_back because a case owns its member through a unique_ptr and so cannot be copied
// out of an initializer list.
std::vector<MemberCase> MemberCases() {
  std::vector<MemberCase> cases;
  // Takes ownership of the raw `member` pointer, so callers pass a fresh `new` expression.
  auto add = [&cases](const char* what, RTCStatsMemberInterface* member, RTCStatsMemberInterface::Type type,
                      std::string text, std::string json) {
    cases.push_back({what, std::unique_ptr<RTCStatsMemberInterface>(member), type, text, json});
  };
  using M = RTCStatsMemberInterface;
  add("bool", new RTCStatsMember<bool>("m", true), M::kBool, "true", "true");
  add("bool false", new RTCStatsMember<bool>("m", false), M::kBool, "false", "false");
  add("int32 min", new RTCStatsMember<int32_t>("m", std::numeric_limits<int32_t>::min()), M::kInt32,
      "-2147483648", "-2147483648");
  // The largest unsigned value would come out as -1 if it were formatted through a signed 32-bit
  // type.
  add("uint32 max", new RTCStatsMember<uint32_t>("m", 4294967295u), M::kUint32, "4294967295", "4294967295");
  add("int64 min", new RTCStatsMember<int64_t>("m", std::numeric_limits<int64_t>::min()), M::kInt64,
      "-9223372036854775808", "-9223372036854775808");
  // Exact in JSON, beyond what a double holds.
  add("uint64 max", new RTCStatsMember<uint64_t>("m", std::numeric_limits<uint64_t>::max()), M::kUint64,
      "18446744073709551615", "18446744073709551615");
  add("double", new RTCStatsMember<double>("m", 0.1), M::kDouble, "0.1", "0.1");
  // "%.6g" keeps six significant digits, so 1234567.891 becomes 1.23457e+06 as text, while the
  // JSON form keeps all the digits needed to read the same double back.
  add("double six digits", new RTCStatsMember<double>("m", 1234567.891), M::kDouble, "1.23457e+06",
      "1234567.891");
  // An integral double prints without a decimal point in both forms, so the output alone does not
  // tell it from an integer.
  add("double integral", new RTCStatsMember<double>("m", 42.0), M::kDouble, "42", "42");
  // Below 0.0001 "%.6g" switches to an exponent: 0.000012345678 is rounded to 1.23457e-05.
  add("double small", new RTCStatsMember<double>("m", 0.000012345678), M::kDouble, "1.23457e-05",
      "1.2345678e-05");
  // JSON has no notation for NaN, so a defined member can also give "null"; only is_defined()
  // tells this from a member without a value.
  add("double nan", new RTCStatsMember<double>("m", std::nan("")), M::kDouble, "nan", "null");
  add("double inf", new RTCStatsMember<double>("m", std::numeric_limits<double>::infinity()), M::kDouble,
      "inf", "null");
  add("string", new RTCStatsMember<std::string>("m", "a\"b\\c"), M::kString, "a\"b\\c", "\"a\\\"b\\\\c\"");
  add("empty string", new RTCStatsMember<std::string>("m", ""), M::kString, "", "\"\"");
  add("bools", new RTCStatsMember<std::vector<bool>>("m", {true, false}), M::kSequenceBool, "[true,false]",
      "[true,false]");
  add("int32s", new RTCStatsMember<std::vector<int32_t>>("m", {-1, 2}), M::kSequenceInt32, "[-1,2]", "[-1,2]");
  // An empty sequence is still a value: the member is defined and prints "[]", not "undefined".
  add("uint32s", new RTCStatsMember<std::vector<uint32_t>>("m", {}), M::kSequenceUint32, "[]", "[]");
  add("int64s", new RTCStatsMember<std::vector<int64_t>>("m", {-5}), M::kSequenceInt64, "[-5]", "[-5]");
  // Elements follow the same exactness rule as single integers, so the largest uint64_t survives
  // inside an array.
  add("uint64s", new RTCStatsMember<std::vector<uint64_t>>("m", {1, 18446744073709551615u}),
      M::kSequenceUint64, "[1,18446744073709551615]", "[1,18446744073709551615]");
  add("doubles", new RTCStatsMember<std::vector<double>>("m", {0.5, 2.0}), M::kSequenceDouble, "[0.5,2]",
      "[0.5,2]");
  // The text form joins the elements unquoted, so an element holding a comma or bracket would be
  // ambiguous; the JSON form quotes and escapes each one.
  add("strings", new RTCStatsMember<std::vector<std::string>>("m", {"a", "b\"c"}), M::kSequenceString,
      "[a,b\"c]", "[\"a\",\"b\\\"c\"]");
  // Given as b, a but printed as a, b, because std::map iterates in key order.
  add("map uint64", new RTCStatsMember<std::map<std::string, uint64_t>>("m", {{"b", 2}, {"a", 1}}),
      M::kMapStringUint64, "{a:1,b:2}", "{\"a\":1,\"b\":2}");
  // Keys need escaping as well as values: the key x" appears as "x\"" in the JSON form and
  // unchanged in the text form.
  add("map double", new RTCStatsMember<std::map<std::string, double>>("m", {{"cpu", 0.25}, {"x\"", 1.0}}),
      M::kMapStringDouble, "{cpu:0.25,x\":1}", "{\"cpu\":0.25,\"x\\\"\":1}");
  return cases;
}

TEST(RTCStatsMemberTest, ValueFormsOfEveryType) {
  for (const MemberCase& c : MemberCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.member->is_defined());
    EXPECT_EQ(c.type, c.member->type());
    EXPECT_EQ(c.text, c.member->ValueToString());
    EXPECT_EQ(c.json, c.member->ValueToJson());
    // Every JSON form parses.
    nlohmann::json parsed;
    // The parser throws on malformed input, and it accepts a bare number, string or null as a
    // complete document.
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(c.member->ValueToJson()));
  }
}

TEST(RTCStatsMemberTest, UndefinedAndReset) {
  RTCStatsMember<uint64_t> member("bytesSent");
  EXPECT_FALSE(member.is_defined());
  EXPECT_EQ("undefined", member.ValueToString());
  EXPECT_EQ("null", member.ValueToJson());
  // The fallback is only returned, not stored, so the member is still undefined after this call.
  EXPECT_EQ(7u, member.ValueOrDefault(7));
  member = 5;
  EXPECT_TRUE(member.is_defined());
  EXPECT_EQ(5u, *member);
  member.reset();
  EXPECT_FALSE(member.is_defined());

  // Assigning another member takes its value and definedness but keeps the name.
  RTCStatsMember<uint64_t> other("other", 9);
  // Uses the member's own copy assignment; a default one would also copy the name pointer and turn
  // "bytesSent" into "other".
  member = other;
  EXPECT_STREQ("bytesSent", member.name());
  EXPECT_EQ(9u, *member);
  // Assigning an undefined member clears the 9 held so far, so assignment can remove a value as
  // well as set one.
  member = RTCStatsMember<uint64_t>("undefined");
  EXPECT_FALSE(member.is_defined());
}

TEST(RTCStatsMemberTest, SequenceAndStringFlagsAndStandardisation) {
  RTCStatsMember<std::vector<std::string>> ids("trackIds");
  RTCStatsMember<std::string> label("label");
  RTCNonStandardStatsMember<uint64_t> own("transportSendBps");
  EXPECT_TRUE(ids.is_sequence());
  // The flags describe the member's own type, not its elements, so a vector of strings is a
  // sequence and not a string.
  EXPECT_FALSE(ids.is_string());
  EXPECT_TRUE(label.is_string());
  EXPECT_FALSE(label.is_sequence());
  EXPECT_TRUE(label.is_standardized());
  EXPECT_FALSE(own.is_standardized());
  // Works through the using declaration in the non-standard class; without it, that class's own
  // assignment operator would hide the ones taking a plain value.
  own = 3;
  EXPECT_EQ("3", own.ValueToString());
}

struct EscapeCase {
  const char* what;
  // A std::string rather than a char pointer, so that an input can contain a NUL byte.
  std::string input;
  // The complete expected output, including the surrounding quotes.
  std::string quoted;
  std::string parsed;  // what a JSON reader gets back
};

TEST(RTCStatsMemberTest, JsonQuoteEscapesAndKeepsOutputValid) {
  // The control and NUL inputs pass an explicit length of 3, since a plain literal would end at
  // the NUL. Invalid UTF-8 gives one U+FFFD (bytes EF BF BD) for each bad byte, not for each
  // sequence: the truncated E4 BD gives two, the overlong C0 AF two and the surrogate ED A0 80
  // three. The valid three-byte and four-byte characters pass through unescaped.
  const EscapeCase cases[] = {
      {"plain", "chat", "\"chat\"", "chat"},
      {"quote and backslash", "a\"b\\", "\"a\\\"b\\\\\"", "a\"b\\"},
      {"newline tab", "a\nb\tc\r", "\"a\\nb\\tc\\r\"", "a\nb\tc\r"},
      {"control", std::string("x\x01y", 3), "\"x\\u0001y\"", std::string("x\x01y", 3)},
      {"nul", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"utf8 kept", "\xE4\xBD\xA0\xF0\x9F\x98\x80", "\"\xE4\xBD\xA0\xF0\x9F\x98\x80\"",
       "\xE4\xBD\xA0\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\"", "a\xEF\xBF\xBDz"},
      {"truncated sequence", "ab\xE4\xBD", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string quoted = rtc_stats_internal::JsonQuote(c.input);
    EXPECT_EQ(c.quoted, quoted);
    nlohmann::json parsed;
    // An assertion rather than an expectation, because the next line reads the parsed value.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(quoted));
    // For valid input this equals the input; for invalid input it holds the replacement
    // characters, so the original bytes cannot be recovered.
    EXPECT_EQ(c.parsed, parsed.get<std::string>());
  }
}

TEST(RTCStatsTest, ToJsonLeavesOutUndefinedMembersAndKeepsOrder) {
  RTCDataChannelStats stats("D1", 1234);
  stats.label = "chat \"room\"";
  stats.data_channel_identifier = 3;
  stats.state = RTCDataChannelState::kOpen;
  stats.bytes_sent = 10;
  // The keys are the members' names, such as "dataChannelIdentifier", not the C++ field names. The
  // number 3 stands unquoted, while the state is written as a quoted text.
  EXPECT_EQ(
      "{\"type\":\"data-channel\",\"id\":\"D1\",\"timestamp\":1234,\"label\":\"chat \\\"room\\\"\","
      "\"dataChannelIdentifier\":3,\"state\":\"open\",\"bytesSent\":10}",
      stats.ToJson());
  const nlohmann::json json = nlohmann::json::parse(stats.ToJson());
  // Checks that the key is absent altogether, which a reader can tell apart from a key present
  // with a null value.
  EXPECT_FALSE(json.contains("protocol"));
  EXPECT_FALSE(json.contains("messagesSent"));
}

// A statistics class with a member of its own named "timestamp".
class TimestampMemberStats final : public RTCStats {
 public:
  // The macro ends in a public section, so the constructor and field below are public, and it
  // needs the semicolon here to finish its last declaration.
  WEBRTC_RTCSTATS_DECL();
  // The quoted "timestamp" is the name that ToJson and GetMember see; the field's own C++ name
  // plays no part in lookups.
  TimestampMemberStats(const std::string& id, int64_t timestamp_us) : RTCStats(id, timestamp_us), timestamp("timestamp") {}
  RTCNonStandardStatsMember<int64_t> timestamp;
};
// Defines the type text, copy(), type() and the member list. A field left out of this list would
// still exist, but Members(), lookup, JSON and comparison would miss it.
WEBRTC_RTCSTATS_IMPL(TimestampMemberStats, RTCStats, "timestamped", &timestamp)

TEST(RTCStatsTest, MemberNamedTimestampReplacesObjectTimestamp) {
  TimestampMemberStats stats("AV1", 5000);
  // The member has no value yet, so the object timestamp is the one written.
  EXPECT_NE(std::string::npos, stats.ToJson().find("\"timestamp\":5000"));
  stats.timestamp = int64_t{77};
  const std::string json = stats.ToJson();
  // The id "AV1" contains no digits that could match, so finding 5000 would mean the object
  // timestamp was still being written.
  EXPECT_EQ(std::string::npos, json.find("5000"));
  EXPECT_EQ(77, nlohmann::json::parse(json)["timestamp"].get<int64_t>());
  // Exactly one "timestamp" key.
  EXPECT_EQ(json.find("\"timestamp\""), json.rfind("\"timestamp\""));
}

TEST(RTCStatsTest, MemberLookupByNameAndExactType) {
  RTCTransportStats stats("T01", 0);
  // The field is transport_send_bps, but every lookup below uses the member name
  // "transportSendBps".
  stats.transport_send_bps = uint64_t{1000};
  stats.dtls_state = RTCDtlsTransportState::kConnected;

  const RTCStatsMemberInterface* member = stats.GetMember("transportSendBps");
  // Stops the test here on null, since the following lines dereference the pointer.
  ASSERT_NE(nullptr, member);
  EXPECT_EQ(RTCStatsMemberInterface::kUint64, member->type());
  EXPECT_EQ("1000", member->ValueToString());
  // Declared but undefined reads as absent, like a key missing from the JSON form.
  EXPECT_EQ(nullptr, stats.GetMember("transportRecvBps"));
  EXPECT_EQ(nullptr, stats.GetMember("noSuchMember"));

  uint64_t value = 0;
  EXPECT_TRUE(stats.GetMemberValue("transportSendBps", &value));
  EXPECT_EQ(1000u, value);
  // The 1000 would fit in 32 bits, yet the read is refused because the types must match exactly;
  // the 11 shows that a refused read leaves the output alone.
  uint32_t wrong_type = 11;
  EXPECT_FALSE(stats.GetMemberValue("transportSendBps", &wrong_type));
  EXPECT_EQ(11u, wrong_type);
  std::string state;
  // The state is stored as a std::string member, so it is read as text.
  EXPECT_TRUE(stats.GetMemberValue("dtlsState", &state));
  EXPECT_EQ("connected", state);
}

TEST(RTCStatsTest, MembersListBaseClassesFirst) {
  RTCInboundRTPStreamStats stats("IT01A1", 0);
  const auto members = stats.Members();
  // No member has been given a value, so this also shows that Members() includes undefined ones;
  // the assertion protects the indexing below.
  ASSERT_GE(members.size(), 3u);
  EXPECT_STREQ("ssrc", members[0]->name());
  EXPECT_STREQ("kind", members[1]->name());
  // Pins the last entry of the most derived class, so appending a member to that class's list
  // changes the name expected here.
  EXPECT_STREQ("lastPacketReceivedToNowMs", members.back()->name());
  // Names are unique within an object, so the JSON form never repeats a key.
  std::map<std::string, int> seen;
  // operator[] starts a new name at 0, so its first sighting counts 1; a repeated name would count
  // 2 and fail with the name printed.
  for (const auto* m : members) EXPECT_EQ(1, ++seen[m->name()]) << m->name();
}

TEST(RTCStatsTest, CopyIsIndependentAndEqual) {
  RTCOutboundRTPStreamStats stats("OT01V5", 10);
  stats.ssrc = 5u;
  stats.kind = "video";
  stats.bytes_sent = uint64_t{100};
  stats.fec_type = "flexfec";
  std::unique_ptr<RTCStats> copy = stats.copy();
  // Id and timestamp are checked separately because operator== does not compare them.
  EXPECT_EQ("OT01V5", copy->id());
  EXPECT_EQ(10, copy->timestamp_us());
  EXPECT_STREQ("outbound-rtp", copy->type());
  EXPECT_TRUE(stats == *copy);
  // The JSON text carries type, id and timestamp as well, so it compares more than the equality
  // check above.
  EXPECT_EQ(stats.ToJson(), copy->ToJson());

  stats.bytes_sent = uint64_t{200};
  EXPECT_FALSE(stats == *copy);
  // Still 100 after the original moved on to 200, so the copy has its own values. The cast is
  // needed because copy() returns a base class pointer.
  EXPECT_EQ(100u, *copy->cast_to<RTCOutboundRTPStreamStats>().bytes_sent);

  // Has the same id and timestamp as `stats`, so it is the concrete type that must make the two
  // unequal.
  RTCInboundRTPStreamStats other_type("OT01V5", 10);
  EXPECT_FALSE(stats == other_type);
}

TEST(RTCStatsTest, CandidateSubtypesShareMembers) {
  RTCLocalIceCandidateStats local("I1", 0);
  RTCRemoteIceCandidateStats remote("I2", 0);
  EXPECT_STREQ("local-candidate", local.type());
  EXPECT_STREQ("remote-candidate", remote.type());
  // The star requires a defined member, so this also shows that construction alone gives is_remote
  // a value.
  EXPECT_FALSE(*local.is_remote);
  EXPECT_TRUE(*remote.is_remote);
  local.ip = "127.0.0.1";
  std::unique_ptr<RTCStats> copy = local.copy();
  // copy() is defined for each concrete class, so a copy made through the base pointer keeps the
  // local type and does not fall back to a shared parent.
  EXPECT_STREQ("local-candidate", copy->type());
  EXPECT_EQ("\"127.0.0.1\"", copy->GetMember("ip")->ValueToJson());
}

// Readers look members up by name and read them as an exact type; a renamed member or a changed type
// silently turns a figure into 0 for them.
TEST(RTCStatsObjectsTest, MembersReadByNameHaveTheirTypes) {
  using M = RTCStatsMemberInterface;
  // These objects get no member values here, which is why the loop below searches Members();
  // GetMember would return null for an undefined member.
  RTCTransportStats transport("t", 0);
  RTCOutboundRTPStreamStats outbound("o", 0);
  RTCInboundRTPStreamStats inbound("i", 0);
  RTCMediaStreamTrackStats track("k", 0, "audio");
  RTCAudioSourceStats audio_source("a", 0);
  RTCVideoSourceStats video_source("v", 0);
  RTCAVSyncStats avsync("s", 0);
  RTCIceCandidatePairStats pair("p", 0);
  RTCLocalIceCandidateStats candidate("c", 0);
  // Names must be spelled exactly as declared, including irregular ones such as "fec_type" and
  // "netWorkAvgFps". The type belongs to the pair of object and name: "framesPerSecond" is a
  // double on the outbound stream but a uint32_t on the video source.
  const struct {
    const RTCStats* stats;
    const char* name;
    M::Type type;
  } kCases[] = {
      {&transport, "transportSendBps", M::kUint64},
      {&transport, "transportRecvBps", M::kUint64},
      {&transport, "packetsSent", M::kUint64},
      {&transport, "discardedPacketsSent", M::kUint64},
      {&transport, "totalSentBitrate", M::kUint64},
      {&transport, "paddingBitrate", M::kUint64},
      {&transport, "transportEstimateBandwidth", M::kUint64},
      {&transport, "bytesReceived", M::kUint64},
      {&transport, "bytesSent", M::kUint64},
      {&transport, "transportSendExpected", M::kUint64},
      {&transport, "transportRecvExpected", M::kUint64},
      {&transport, "transportSendLoss", M::kUint32},
      {&transport, "transportRecvLoss", M::kUint32},
      {&transport, "transportCcLoss", M::kDouble},
      {&transport, "transportCcRtt", M::kDouble},
      {&transport, "transportDelayBandwidth", M::kUint64},
      {&transport, "transportLossBandwidth", M::kUint64},
      {&transport, "roundTripTime", M::kDouble},
      {&avsync, "peerId", M::kUint32},
      {&avsync, "audioSsrc", M::kUint32},
      {&avsync, "videoSsrc", M::kUint32},
      {&avsync, "audioTimeStamp", M::kInt64},
      {&avsync, "videoTimeStamp", M::kInt64},
      {&avsync, "avSyncDifference", M::kInt32},
      {&avsync, "avExtraAudioDelayMs", M::kInt32},
      {&avsync, "avExtraVideoDelayMs", M::kInt32},
      {&outbound, "remotePeerId", M::kUint32},
      {&outbound, "ssrc", M::kUint32},
      {&outbound, "trackId", M::kString},
      {&outbound, "mediaSourceId", M::kString},
      {&outbound, "mediaType", M::kString},
      {&outbound, "kind", M::kString},
      {&outbound, "videoFrameWidth", M::kUint32},
      {&outbound, "videoFrameHeight", M::kUint32},
      {&outbound, "encodeUsage", M::kUint32},
      {&outbound, "encodeElapsed", M::kInt32},
      {&outbound, "framesPerSecond", M::kDouble},
      {&outbound, "mediaAvgBitrateBps", M::kUint64},
      {&outbound, "mediaBitrate", M::kUint64},
      {&outbound, "targetMediaBitrate", M::kUint64},
      {&outbound, "fec_type", M::kString},
      {&outbound, "blockInfo", M::kString},
      {&inbound, "remotePeerId", M::kUint32},
      {&inbound, "lastPacketReceivedToNowMs", M::kDouble},
      {&inbound, "fractionLost", M::kDouble},
      {&inbound, "blockRatio", M::kDouble},
      {&inbound, "jitterBufferDelayMs", M::kUint32},
      {&inbound, "blockRenderDurationMs", M::kUint64},
      {&inbound, "frameWidth", M::kUint32},
      {&inbound, "frameHeight", M::kUint32},
      {&inbound, "renderAvgFps", M::kInt32},
      {&inbound, "decodeAvgFps", M::kInt32},
      {&inbound, "netWorkAvgFps", M::kInt32},
      {&inbound, "lossAvg", M::kDouble},
      {&inbound, "roundTripTime", M::kDouble},
      {&track, "frameWidth", M::kUint32},
      {&track, "frameHeight", M::kUint32},
      {&track, "framerateRendered", M::kInt32},
      {&track, "framerateDecoded", M::kInt32},
      {&track, "jitterBufferDelay", M::kDouble},
      {&track, "jitterBufferEmittedCount", M::kUint64},
      {&track, "totalFreezesDuration", M::kDouble},
      {&track, "inBandFecReceivedNb", M::kUint64},
      {&track, "inBandFecDiscardedNb", M::kUint64},
      {&track, "dredReceivedNb", M::kUint64},
      {&track, "dredDiscardedNb", M::kUint64},
      {&track, "neteqVersion", M::kUint64},
      {&track, "inBandFecDecodeRate", M::kDouble},
      {&track, "inBandFecDiscardRate", M::kDouble},
      {&track, "dredDecodeRate", M::kDouble},
      {&track, "dredDiscardRate", M::kDouble},
      {&track, "audioLevel", M::kDouble},
      {&track, "residualEchoLikelihood", M::kDouble},
      {&track, "residualEchoLikelihoodRecentMax", M::kDouble},
      {&track, "dlnoise_process_ms", M::kDouble},
      {&track, "dlnoise_process_ms_max", M::kDouble},
      {&track, "dlnoise_overpro_rate", M::kDouble},
      {&track, "apm_process_ms", M::kDouble},
      {&track, "ana_encode_speed", M::kDouble},
      {&track, "packetLossRate", M::kDouble},
      {&track, "expandRate", M::kDouble},
      {&track, "speechExpandRate", M::kDouble},
      {&track, "preemptiveRate", M::kDouble},
      {&track, "accelerateRate", M::kDouble},
      {&track, "echoDelayMS", M::kInt32},
      {&track, "dlnoise_process_enabled", M::kInt32},
      {&track, "aec_process_mode", M::kInt32},
      {&track, "captureAudioLevel", M::kInt32},
      {&track, "currentBufferSizeMs", M::kUint32},
      {&track, "preferredBufferSizeMs", M::kUint32},
      {&track, "jitterPeaksFound", M::kUint32},
      {&track, "dlnoise_model_ver", M::kString},
      {&audio_source, "audioLevel", M::kDouble},
      {&video_source, "framesPerSecond", M::kUint32},
      {&video_source, "width", M::kUint32},
      {&video_source, "height", M::kUint32},
      {&pair, "currentRoundTripTime", M::kDouble},
      {&pair, "availableOutgoingBitrate", M::kDouble},
      {&candidate, "ip", M::kString},
  };
  for (const auto& c : kCases) {
    // Labels a failure with type text and name, for example "outbound-rtp.fec_type".
    SCOPED_TRACE(std::string(c.stats->type()) + "." + c.name);
    const RTCStatsMemberInterface* found = nullptr;
    for (const RTCStatsMemberInterface* member : c.stats->Members()) {
      // Converting to std::string compares the characters; comparing the two char pointers would
      // compare addresses.
      if (std::string(member->name()) == c.name) found = member;
    }
    // A missing name ends the whole test, so later rows go unchecked until it is resolved, whereas
    // a wrong type below is reported and the loop goes on.
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(c.type, found->type());
  }
}

}  // namespace
}  // namespace webrtc
