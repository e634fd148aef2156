/*
 * Pins the token format with fixed expected values, then checks that each input affects the token,
 * that its form stays constant and that invalid UTF-8 is accepted.
 */
#include "src/main/cpp/token_utils.h"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::MatchesRegex;

// Expected tokens computed independently (HMAC-SHA-256 of the sorted compact JSON, Base64 twice).
TEST(TokenUtilsTest, KnownTokens) {
  // The quote in the room id makes this case depend on JSON escaping as well as on key order.
  EXPECT_EQ("d3pmUGxlcnhibENmZGVKSVNKdWJvajhwcmN2dUN1Y1o0K3FCRElwTHNmST0_",
            TokenUtils::generateToken("app1", "appkey", "room\"9", "user7", "secret", 1700000000123));
  EXPECT_EQ("cTJ1M1huQjJSUHdUdXZENHJhT3k1Y1hwZFBwNGFkeEVQZHNkbnZydng1bz0_",
            TokenUtils::generateToken("", "", "", "", "", 0));
}

// Each later entry differs from the first in one argument, so a set smaller than the list means an
// input was ignored.
TEST(TokenUtilsTest, EveryInputChangesTheTokenAndEveryTokenHasTheSameForm) {
  const std::vector<std::string> tokens = {
      TokenUtils::generateToken("a", "k", "r", "u", "s", 1),  TokenUtils::generateToken("b", "k", "r", "u", "s", 1),
      TokenUtils::generateToken("a", "l", "r", "u", "s", 1),  TokenUtils::generateToken("a", "k", "q", "u", "s", 1),
      TokenUtils::generateToken("a", "k", "r", "v", "s", 1),  TokenUtils::generateToken("a", "k", "r", "u", "t", 1),
      TokenUtils::generateToken("a", "k", "r", "u", "s", 2),  TokenUtils::generateToken("a", "k", "r\"", "u", "s", 1),
      TokenUtils::generateToken("a", "k", "r", "u", "s", -1),
  };
  EXPECT_EQ(tokens.size(), std::set<std::string>(tokens.begin(), tokens.end()).size());
  // The 59 characters are Base64 with "*" for "+" and "-" for "/"; the final "_" is the single
  // padding "=" of the outer encoding.
  for (const std::string& token : tokens) EXPECT_THAT(token, MatchesRegex("[A-Za-z0-9*-]{59}_"));
  EXPECT_EQ(tokens[0], TokenUtils::generateToken("a", "k", "r", "u", "s", 1));
}

TEST(TokenUtilsTest, TextsThatAreNotUtf8StillGiveAToken) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so this reaches the replacing error handler of
  // the JSON dump.
  EXPECT_THAT(TokenUtils::generateToken("\xff\xfe", "k", "r", "u", "s", 1), MatchesRegex("[A-Za-z0-9*-]{59}_"));
}

}  // namespace
