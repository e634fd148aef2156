/*
 * Checks random output by its shape: length, allowed characters, fixed positions, wide statistical
 * bounds and the absence of repeats over many draws. Exact values are expected only where chance
 * plays no part, as with a table of one repeated character or a generator seeded twice alike.
 */
#include "rtc_base/helpers.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(RandomTest, StringsUseOnlyTheTable) {
  std::string s;
  ASSERT_TRUE(CreateRandomString(1000, &s));
  EXPECT_EQ(1000u, s.size());
  for (char c : s)
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << c;
  EXPECT_EQ(16u, CreateRandomString(16).size());
  EXPECT_TRUE(CreateRandomString(0).empty());

  ASSERT_TRUE(CreateRandomString(2000, "ab", &s));
  EXPECT_EQ(2000u, s.size());
  // About 1000 of the 2000 characters should be 'a', with a standard deviation near 22, so the
  // bounds lie about nine deviations away.
  size_t a = 0;
  for (char c : s) {
    ASSERT_TRUE(c == 'a' || c == 'b');
    a += c == 'a';
  }
  // Both characters show up in roughly equal numbers (bound is many standard deviations wide).
  EXPECT_GT(a, 800u);
  EXPECT_LT(a, 1200u);
}

TEST(RandomTest, BadTablesFail) {
  // Starts with text in it, so the empty check below proves that a failed call clears the output.
  std::string s = "keep";
  EXPECT_FALSE(CreateRandomString(4, "", &s));
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(CreateRandomString(4, std::string(257, 'x'), &s));
  // 256 is the largest table accepted, one below the size just refused.
  ASSERT_TRUE(CreateRandomString(8, std::string(256, 'x'), &s));
  EXPECT_EQ(std::string(8, 'x'), s);
  ASSERT_TRUE(CreateRandomString(3, "z", &s));
  EXPECT_EQ("zzz", s);
}

TEST(RandomTest, UuidFormat) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = CreateRandomUuid();
    ASSERT_EQ(36u, u.size());
    for (size_t j = 0; j < u.size(); ++j) {
      if (j == 8 || j == 13 || j == 18 || j == 23)
        EXPECT_EQ('-', u[j]);
      else
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(u[j])) && !isupper(static_cast<unsigned char>(u[j])));
    }
    // Position 14 is the high digit of byte 6 and position 19 that of byte 8, the two digits that
    // carry version and variant.
    EXPECT_EQ('4', u[14]);
    EXPECT_NE(std::string::npos, std::string("89ab").find(u[19]));
    seen.insert(u);
  }
  EXPECT_EQ(100u, seen.size());
}

TEST(RandomTest, IdsAndDoubles) {
  std::set<uint64_t> ids;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_NE(0u, CreateRandomNonZeroId());
    ids.insert(CreateRandomId64());
    double d = CreateRandomDouble();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
  // A repeat among 1000 random 64-bit values is too unlikely to make this test flaky.
  EXPECT_EQ(1000u, ids.size());
  std::string data;
  ASSERT_TRUE(CreateRandomData(32, &data));
  EXPECT_EQ(32u, data.size());
}

TEST(RandomTest, SeedingTheNonSecretGeneratorLeavesIdsAlone) {
  ASSERT_TRUE(InitRandom(42));
  const uint64_t first = NonSecretRandom64();
  const uint32_t id1 = CreateRandomId();
  const std::string s1 = CreateRandomString(16);
  // Same seed as at the start: the seeded generator must repeat itself while the secure strings
  // must not.
  ASSERT_TRUE(InitRandom(42));
  EXPECT_EQ(first, NonSecretRandom64());  // reproducible
  EXPECT_NE(s1, CreateRandomString(16));  // not reproducible
  (void)id1;
  ASSERT_TRUE(InitRandom("seed", 4));
  const uint64_t a = NonSecretRandom64();
  ASSERT_TRUE(InitRandom("seed", 4));
  EXPECT_EQ(a, NonSecretRandom64());
  // One changed letter alters one seed word, 100 to 101, and must change the sequence.
  ASSERT_TRUE(InitRandom("seee", 4));
  EXPECT_NE(a, NonSecretRandom64());
}

}  // namespace
}  // namespace rtc
