/*
 * Checks text conversion by comparing outputs with tables of expected results, and covers hex
 * coding, splitting, joining, value-to-text, strict parsing, trimming and affixes. The tables run
 * the same input through related functions, so differences such as kept or dropped empty fields
 * show side by side. Output variables are often filled with a marker value first, which proves
 * whether a call replaced them or left them alone. The tests share no state.
 */
#include "rtc_base/string_encode.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/string_to_number.h"
#include "rtc_base/string_utils.h"

namespace rtc {
namespace {

using Fields = std::vector<std::string>;

TEST(HexTest, EncodeAndDecode) {
  // The explicit length is needed because the data starts with a zero byte; without it the string
  // would be built empty.
  const std::string bytes("\x00\x7f\x80\xff\x0a", 5);
  EXPECT_EQ("007f80ff0a", hex_encode(bytes));
  EXPECT_EQ("00:7f:80:ff:0a", hex_encode_with_delimiter(bytes.data(), bytes.size(), ':'));
  EXPECT_EQ("", hex_encode(""));
  char buf[8];
  ASSERT_EQ(5u, hex_decode(buf, sizeof(buf), "007F80ff0A"));
  EXPECT_EQ(bytes, std::string(buf, 5));
  ASSERT_EQ(5u, hex_decode_with_delimiter(buf, sizeof(buf), "00:7f:80:FF:0a", ':'));
  EXPECT_EQ(bytes, std::string(buf, 5));
  // A single byte pair has nothing to separate, so it is valid without a delimiter.
  ASSERT_EQ(1u, hex_decode_with_delimiter(buf, sizeof(buf), "ab", ':'));
}

TEST(HexTest, DecodeErrorsReturnZero) {
  struct Case {
    const char* in;
    // Zero selects plain hex_decode; other values go to the delimiter variant.
    char delimiter;
    // The size told to the decoder, not the real size of `buf`, which stays 8: "0011" needs two
    // bytes and is offered one.
    size_t buflen;
  } cases[] = {
      {"abc", 0, 8},         // odd length
      {"a", 0, 8},           // single digit
      {"zz", 0, 8},          // not hex
      {"0g", 0, 8},          // second digit bad
      {"0011", 0, 1},        // buffer too small
      {"00:11", 0, 8},       // delimiter where none expected
      {"00:1", ':', 8},      // odd with delimiter
      {"00-11", ':', 8},     // wrong delimiter
      {"0011:22", ':', 8},   // missing delimiter
      {":00:11", ':', 8},    // leading delimiter
      {"00:11:", ':', 8},    // trailing delimiter
      {"00::11", ':', 8},    // doubled delimiter
      {"00:11", ':', 1},     // buffer too small
  };
  for (const Case& c : cases) {
    char buf[8];
    EXPECT_EQ(0u, c.delimiter ? hex_decode_with_delimiter(buf, c.buflen, c.in, c.delimiter)
                              : hex_decode(buf, c.buflen, c.in))
        << c.in;
  }
  EXPECT_EQ(0u, hex_decode(nullptr, 0, "00"));
}

TEST(SplitTest, KeepsEmptyAndTrailingFields) {
  struct Case {
    std::string in;
    Fields want;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
      {"a,b,", {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish, which shows that split replaces the vector's contents instead of
    // appending.
    Fields f = {"stale"};
    EXPECT_EQ(c.want.size(), split(c.in, ',', &f)) << c.in;
    EXPECT_EQ(c.want, f) << c.in;
  }
}

TEST(TokenizeTest, DropsEmptyFields) {
  struct Case {
    std::string in;
    Fields want;
    // Keeping empties, n delimiters give n + 1 fields, so three spaces give four empty strings;
    // the empty source is the exception and gives none.
    Fields want_with_empty;
  } cases[] = {
      {"", {}, {}},
      {"   ", {}, {"", "", "", ""}},
      {"a", {"a"}, {"a"}},
      {" a  b ", {"a", "b"}, {"", "a", "", "b", ""}},
      {"candidate:1 1 udp", {"candidate:1", "1", "udp"}, {"candidate:1", "1", "udp"}},
  };
  for (const Case& c : cases) {
    Fields f = {"stale"};
    EXPECT_EQ(c.want.size(), tokenize(c.in, ' ', &f));
    EXPECT_EQ(c.want, f) << "[" << c.in << "]";
    EXPECT_EQ(c.want_with_empty.size(), tokenize_with_empty_tokens(c.in, ' ', &f));
    EXPECT_EQ(c.want_with_empty, f) << "[" << c.in << "]";
  }
  Fields acc = {"x"};
  // The return value counts the tokens just added, 2, not the vector's new size, 3.
  EXPECT_EQ(2u, tokenize_append("a b", ' ', &acc));
  EXPECT_EQ((Fields{"x", "a", "b"}), acc);
}

TEST(TokenizeTest, WithMarks) {
  struct Case {
    std::string in;
    Fields want;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"\"x y\"", {"x y"}},
      {"a \"\" b", {"a", "", "b"}},  // an empty quoted token is kept
      {"pre\"mid dle\"post next", {"premid dlepost", "next"}},
      {"a \"unterminated b", {"a", "unterminated b"}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    Fields f;
    EXPECT_EQ(c.want.size(), tokenize(c.in, ' ', '"', '"', &f));
    EXPECT_EQ(c.want, f) << c.in;
  }
  // Different opening and closing marks work like a pair of equal quotes.
  Fields f;
  tokenize("a (b c) d", ' ', '(', ')', &f);
  EXPECT_EQ((Fields{"a", "b c", "d"}), f);
}

TEST(TokenizeTest, First) {
  std::string token = "t", rest = "r";
  ASSERT_TRUE(tokenize_first("a b c", ' ', &token, &rest));
  EXPECT_EQ("a", token);
  EXPECT_EQ("b c", rest);
  // A delimiter at the very end still counts as found; only `rest` is empty.
  ASSERT_TRUE(tokenize_first("a ", ' ', &token, &rest));
  EXPECT_EQ("", rest);
  // Restores the marker so that the three failing calls below can be shown to leave `token`
  // untouched.
  token = "t";
  EXPECT_FALSE(tokenize_first("abc", ' ', &token, &rest));
  EXPECT_FALSE(tokenize_first(" abc", ' ', &token, &rest));
  EXPECT_FALSE(tokenize_first("", ' ', &token, &rest));
  EXPECT_EQ("t", token);
}

TEST(JoinTest, Joins) {
  EXPECT_EQ("", join({}, ','));
  EXPECT_EQ("a", join({"a"}, ','));
  EXPECT_EQ("a,,b", join({"a", "", "b"}, ','));
}

TEST(ToStringTest, Values) {
  EXPECT_EQ("true", ToString(true));
  EXPECT_EQ("false", ToString(false));
  EXPECT_EQ("-32768", ToString(static_cast<short>(-32768)));
  EXPECT_EQ("65535", ToString(static_cast<unsigned short>(65535)));
  EXPECT_EQ("-2147483648", ToString(std::numeric_limits<int>::min()));
  EXPECT_EQ("4294967295", ToString(std::numeric_limits<unsigned>::max()));
  EXPECT_EQ("-9223372036854775808", ToString(std::numeric_limits<long long>::min()));
  EXPECT_EQ("18446744073709551615", ToString(std::numeric_limits<unsigned long long>::max()));
  EXPECT_EQ("0.1", ToString(0.1));
  EXPECT_EQ("-1.5", ToString(-1.5));
  // Relies on the const char* overload; without it the literal would convert to const void* and
  // print an address.
  EXPECT_EQ("abc", ToString("abc"));
  EXPECT_EQ("abc", ToString(std::string("abc")));
  EXPECT_EQ("", ToString(static_cast<const char*>(nullptr)));
  EXPECT_EQ("1.5", ToString(1.5L));
  int anchor = 0;
  // Only the prefix is compared, since the address differs from run to run.
  EXPECT_EQ(0u, ToString(static_cast<const void*>(&anchor)).find("0x"));
}

TEST(FromStringTest, StrictParsing) {
  int i = 7;
  EXPECT_TRUE(FromString("-42", &i));
  EXPECT_EQ(-42, i);
  // Some entries begin with a valid number and fail on what follows: "0x10" parses as 0 and stops
  // at the x. "2147483648" is one above the largest int.
  const char* bad_ints[] = {"", " 1", "1 ", "+1", "1x", "0x10", "2147483648", "1.0", "--1", "-"};
  for (const char* s : bad_ints) {
    i = 7;
    EXPECT_FALSE(FromString(s, &i)) << s;
    EXPECT_EQ(7, i);
  }
  unsigned u;
  // std::from_chars accepts a minus sign only for signed types, so this fails instead of wrapping
  // to a large value.
  EXPECT_FALSE(FromString("-1", &u));
  EXPECT_TRUE(FromString("4294967295", &u));
  EXPECT_FALSE(FromString("4294967296", &u));
  uint8_t small;
  // uint8_t is parsed as a number, not as a character, and 256 is one above its maximum.
  EXPECT_FALSE(FromString("256", &small));
  double d;
  EXPECT_TRUE(FromString("2.5e3", &d));
  EXPECT_EQ(2500.0, d);
  // std::from_chars itself accepts "inf" and "nan"; the isfinite check in StringToNumber turns
  // them down.
  EXPECT_FALSE(FromString("inf", &d));
  EXPECT_FALSE(FromString("nan", &d));
  EXPECT_FALSE(FromString("1e999", &d));
  EXPECT_FALSE(FromString("1.5.", &d));
  bool b = false;
  EXPECT_TRUE(FromString("true", &b));
  EXPECT_TRUE(b);
  // bool has its own overload, because StringToNumber refuses that type at compile time.
  EXPECT_FALSE(FromString("1", &b));
  EXPECT_FALSE(FromString("True", &b));
  EXPECT_EQ(12, FromString<int>("12"));
  // The value-returning form gives 0 on failure, so the caller cannot tell this from a parsed "0".
  EXPECT_EQ(0, FromString<int>("twelve"));
}

TEST(StringToNumberTest, Bases) {
  EXPECT_EQ(255, StringToNumber<int>("ff", 16));
  EXPECT_EQ(5, StringToNumber<int>("101", 2));
  // Bases outside 2 to 36 are turned down before std::from_chars, which requires that range.
  EXPECT_FALSE(StringToNumber<int>("12", 1));
  EXPECT_FALSE(StringToNumber<int>("2", 2));
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), StringToNumber<int64_t>("-9223372036854775808"));
  EXPECT_FALSE(StringToNumber<int64_t>("9223372036854775808"));
}

TEST(StringUtilsTest, TrimCaseAndAffixes) {
  EXPECT_EQ("a b", string_trim(" \t a b\r\n"));
  EXPECT_EQ("", string_trim(" \t\r\n"));
  EXPECT_EQ("", string_trim(""));
  EXPECT_EQ("x", string_trim("x"));
  EXPECT_EQ("abc-\xc3\x84", ToLower("AbC-\xc3\x84"));  // non-ASCII bytes untouched
  EXPECT_EQ("ABC1", ToUpper("aBc1"));
  EXPECT_TRUE(starts_with("a=rtpmap", "a="));
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_FALSE(starts_with("a", "ab"));
  EXPECT_TRUE(ends_with("file.cc", ".cc"));
  // The length test must come first in ends_with: 2 - 3 would wrap around in size_t and give an
  // invalid start position.
  EXPECT_FALSE(ends_with("cc", ".cc"));
  EXPECT_TRUE(ends_with(std::string("x"), "x"));
}

}  // namespace
}  // namespace rtc
