/*
 * Checks the built rule table without parsing or writing any SDP line. One test walks every rule
 * for structural consistency, one covers hasValue, one feeds sample objects to the formatters and
 * compares the returned placeholder strings, and the last pins the size and order of the attribute
 * list. They all read the shared rulesMap and change nothing, so they can run in any order.
 */
#include "sdpcodec/grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace sdpcodec {
namespace grammar {
namespace {

using nlohmann::json;

// Returns the first rule whose key or arrayKey matches, so for a shared key such as "direction"
// the later rules are out of reach. The reference points into the static table and stays valid; an
// unknown name throws and fails the calling test.
const Rule& AttributeRule(const std::string& arrayOrKey) {
  for (const Rule& rule : rulesMap.at('a')) {
    if (rule.key == arrayOrKey || rule.arrayKey == arrayOrKey) return rule;
  }
  throw std::runtime_error("no rule for " + arrayOrKey);
}

TEST(SdpGrammarTest, EveryRuleHasExactlyOneFormatAndTypesForItsFields) {
  for (const auto& [letter, rules] : rulesMap) {
    for (const Rule& rule : rules) {
      SCOPED_TRACE(std::string(1, letter) + " " + rule.key + rule.arrayKey);
      // Both sides are equal when a rule has both a format and a formatter, or neither, so
      // inequality means exactly one is set.
      EXPECT_NE(rule.format.empty(), !rule.formatter) << "exactly one of format and formatter";
      // Only having both is an error; the media rule legitimately has neither.
      EXPECT_FALSE(!rule.key.empty() && !rule.arrayKey.empty());
      // A rule without field names still carries one type letter, for its single captured value.
      EXPECT_EQ(rule.fieldTypes.size(), rule.fields.empty() ? 1u : rule.fields.size());
      if (letter != 'a') {
        EXPECT_TRUE(rule.prefix.empty());
      }
    }
  }
  EXPECT_EQ(rulesMap.count('k'), 0u);
  EXPECT_EQ(rulesMap.count('x'), 0u);
}

// Covers the edges the formatters depend on: zero and negative numbers count as present, while an
// empty string, true, null and containers do not. The last two cases pass something that is not an
// object at all.
TEST(SdpGrammarTest, HasValue) {
  struct Case {
    json object;
    bool expected;
  };
  const Case cases[] = {
      {json{{"ttl", 0}}, true},
      {json{{"ttl", -3}}, true},
      {json{{"ttl", 1.5}}, true},
      {json{{"ttl", 7u}}, true},
      {json{{"ttl", "x"}}, true},
      {json{{"ttl", ""}}, false},
      {json{{"ttl", true}}, false},
      {json{{"ttl", nullptr}}, false},
      {json{{"ttl", json::object()}}, false},
      {json{{"ttl", json::array({1})}}, false},
      {json{{"other", 1}}, false},
      {json::array({1}), false},
      {json("ttl"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasValue(c.object, "ttl"), c.expected) << c.object.dump();
}

// The objects are deliberately partial, since a formatter looks only at optional members: a lone
// rate of 8000 is enough to select "rtpmap:%d %s/%s". Comparing whole strings also pins where each
// %v stands.
TEST(SdpGrammarTest, Formatters) {
  struct Case {
    const char* letter;
    std::string rule;
    json object;
    std::string format;
  };
  const Case cases[] = {
      {"c", "connection", json{{"version", 4}, {"ip", "1.2.3.4"}}, "IN IP%d %s"},
      {"c", "connection", json{{"version", 4}, {"ip", "1.2.3.4"}, {"ttl", 0}}, "IN IP%d %s/%d"},
      {"m", "", json{{"type", "audio"}}, "%s %d%v %s %s"},
      {"m", "", json{{"numPorts", 2}}, "%s %d/%d %s %s"},
      {"a", "rtp", json{{"payload", 1}, {"codec", "x"}}, "rtpmap:%d %s"},
      {"a", "rtp", json{{"rate", 8000}}, "rtpmap:%d %s/%s"},
      {"a", "rtp", json{{"rate", 8000}, {"encoding", "2"}}, "rtpmap:%d %s/%s/%s"},
      {"a", "rtcpFb", json{{"subtype", "pli"}}, "rtcp-fb:%s %s %s"},
      {"a", "rtcpFb", json::object(), "rtcp-fb:%s %s"},
      {"a", "ext", json{{"value", 1}, {"uri", "u"}}, "extmap:%d%v%v %s"},
      {"a", "ext", json{{"direction", "sendonly"}, {"encrypt-uri", "e"}, {"config", "c"}},
       "extmap:%d/%s %s %s %s"},
      {"a", "crypto", json{{"sessionConfig", "KDR=1"}}, "crypto:%d %s %s %s"},
      {"a", "crypto", json::object(), "crypto:%d %s %s"},
      {"a", "candidates",
       json{{"raddr", "a"}, {"tcptype", "b"}, {"generation", 0}, {"network-id", 1}, {"network-cost", 5}},
       "candidate:%s %d %s %d %s %d typ %s raddr %s rport %d tcptype %s generation %d network-id %d "
       "network-cost %d"},
      {"a", "candidates", json{{"tcptype", "active"}}, "candidate:%s %d %s %d %s %d typ %s%v%v tcptype %s%v%v%v"},
      {"a", "ssrcs", json{{"value", "x"}}, "ssrc:%d"},
      {"a", "ssrcs", json{{"attribute", "cname"}}, "ssrc:%d %s"},
      {"a", "ssrcs", json{{"attribute", "cname"}, {"value", "x"}}, "ssrc:%d %s:%s"},
      {"a", "rtcp", json{{"address", "0.0.0.0"}}, "rtcp:%d %s IP%d %s"},
      {"a", "rtcp", json::object(), "rtcp:%d"},
      {"a", "sctpmap", json{{"maxMessageSize", 1}}, "sctpmap:%s %s %s"},
      {"a", "sctpmap", json::object(), "sctpmap:%s %s"},
      {"a", "rids", json{{"params", "p"}}, "rid:%s %s %s"},
      {"a", "rids", json::object(), "rid:%s %s"},
      {"a", "imageattrs", json{{"dir2", "recv"}}, "imageattr:%s %s %s %s %s"},
      {"a", "imageattrs", json::object(), "imageattr:%s %s %s"},
      {"a", "simulcast", json{{"dir2", "recv"}}, "simulcast:%s %s %s %s"},
      {"a", "simulcast", json::object(), "simulcast:%s %s"},
  };
  for (const Case& c : cases) {
    // For letters other than 'a' the rule name is not used for the lookup; the first rule of that
    // letter is taken.
    const Rule& rule = c.letter[0] == 'a' ? AttributeRule(c.rule) : rulesMap.at(c.letter[0]).front();
    // Calling an empty std::function would throw, so a rule without a formatter stops the test
    // here.
    ASSERT_TRUE(rule.formatter) << c.rule;
    EXPECT_EQ(rule.formatter(c.object), c.format) << c.letter << " " << c.rule << " " << c.object.dump();
  }
}

TEST(SdpGrammarTest, PrefixesAndSharedKeys) {
  const auto& a = rulesMap.at('a');
  // Adding or removing an attribute rule means updating this count. It is an ASSERT because
  // front() and back() below need a list that is not empty.
  ASSERT_EQ(a.size(), 44u);
  EXPECT_EQ(a.front().prefix, "rtpmap");
  EXPECT_TRUE(a.back().prefix.empty());
  EXPECT_EQ(a.back().arrayKey, "invalid");
  int directions = 0, simulcasts = 0;
  for (const Rule& rule : a) {
    // Each comparison adds 1 when true, which counts the rules sharing a key or a prefix.
    directions += rule.key == "direction";
    simulcasts += rule.prefix == "simulcast";
  }
  EXPECT_EQ(directions, 4);
  EXPECT_EQ(simulcasts, 2);
}

}  // namespace
}  // namespace grammar
}  // namespace sdpcodec
