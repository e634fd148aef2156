/*
 * Pins down the text helpers at their edges: empty input, empty delimiters, trailing separators,
 * unreadable numbers and versions of unequal length. The case tables run each row through one
 * helper and print its input on failure, so the failing row can be told apart. The tests share no
 * state.
 */
#include "client/signal/string_utils.h"

#include <gtest/gtest.h>

namespace {

using namespace zrtc::client::signal;

TEST(StringUtils, Split) {
  EXPECT_EQ(splitString("a.b.", "."), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(splitString("a..b", "."), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitString("a-b.c", ".-"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitString("", ".").empty());
  EXPECT_EQ(splitString("abc", ""), (std::vector<std::string>{"abc"}));
  // The element already present shows that pieces are appended, and that the calls returning 0
  // leave the vector alone.
  std::vector<std::string> parts{"keep"};
  EXPECT_EQ(string_split_vector(parts, "1..2.", "."), 2);
  EXPECT_EQ(parts, (std::vector<std::string>{"keep", "1", "2"}));
  EXPECT_EQ(string_split_vector(parts, "", "."), 0);
  EXPECT_EQ(string_split_vector(parts, "a|b", ""), 0);
  EXPECT_EQ(parts.size(), 3u);
}

TEST(StringUtils, SplitPeerIdAndReplaceString) {
  // A trailing dot counts as an empty fourth part, so r.p7.v. gives p7, while r.p7.v has three
  // parts and gives the empty text.
  struct Case {
    const char *id, *peer;
  } cases[] = {{"r.p7.v.1", "p7"}, {"r.p7.v.1.x", "p7"}, {"r.p7.v", ""}, {"r..v.1", ""}, {"...", "" },
               {"r.p7.v.", "p7"}, {"", ""},          {"r", ""}};
  for (const auto& c : cases) EXPECT_EQ(splitPeerId(c.id), c.peer) << c.id;
  EXPECT_EQ(ReplaceString("a b.c:d"), "a-b-c-d");
  EXPECT_EQ(ReplaceString("x--y\t"), "x--y\t");
  EXPECT_EQ(ReplaceString(""), "");
}

TEST(StringUtils, Subreplace) {
  // The search restarts from the beginning after each replacement: aab becomes ab, which matches
  // again and becomes b.
  EXPECT_EQ(subreplace("aab", "ab", "b"), "b");
  EXPECT_EQ(subreplace("v2.5.1-SNAPSHOT", "-SNAPSHOT", ""), "v2.5.1");
  EXPECT_EQ(subreplace("x,y,z", ",", ";"), "x;y;z");
  EXPECT_EQ(subreplace("", "a", "b"), "");
  // Arguments that could never finish return the text unchanged.
  EXPECT_EQ(subreplace("aaa", "", "b"), "aaa");
  EXPECT_EQ(subreplace("aaa", "a", "aa"), "aaa");
}

TEST(StringUtils, CompareIntvalue) {
  // Leading blanks, a plus sign and trailing letters are accepted; x and 2147483648, one above the
  // 32-bit maximum, both read as 0.
  struct Case {
    const char *a, *b;
    int r;
  } cases[] = {{"12", "9", 1},  {"x", "0", 0},          {"-3", "x", -1},        {" 5", "+5", 0},
               {"7ab", "7", 0}, {"2147483648", "0", 0}, {"-2147483648", "0", -1}};
  for (const auto& c : cases) EXPECT_EQ(compare_intvalue(c.a, c.b), c.r) << c.a << " " << c.b;
}

TEST(StringUtils, CompareVersion) {
  // 3-beta.1 is read as 3 and 1, the same as 3.1, so these differing texts fall through to 1.
  struct Case {
    const char *a, *b;
    int r;
  } cases[] = {{"2.5.1", "2.5.1", 0}, {"1.10", "1.9", 1},        {"1.2.3.4", "1.2.3.5", -1},
               {"1.2.3.5", "1.2.3.4", 1}, {"1.2", "1.2.0", 1},   {"1.2.0", "1.2", 1},
               {"2.5.1", "2.5.0", 1},  {"2.5.1", "2.6", -1},     {"3-beta.1", "3.1", 0 + 1},
               {"1..2", "1.2", 1},     {"9.0", "2.5.1", 1},      {"", "0", 1}};
  for (const auto& c : cases) EXPECT_EQ(compare_version(c.a, c.b), c.r) << c.a << " vs " << c.b;
}

TEST(StringUtils, CurrentTime) {
  int64_t ms = getCurrentTimeMS();
  int64_t later = std::stoll(getCurrentTime());
  EXPECT_GE(later, ms);
  EXPECT_LT(later - ms, 5000);
}

}  // namespace
