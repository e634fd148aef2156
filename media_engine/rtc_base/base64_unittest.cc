/*
 * Checks the base64 encoder and decoder from both sides: known pairs and round trips that must
 * succeed, and malformed input that strict decoding must refuse. A table then combines the flags
 * one choice at a time, comparing the result, the output and the number of characters consumed.
 * Outputs are often preset to junk so that a decoder that fails to write them is caught.
 */
#include "rtc_base/base64.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.encoded, Base64::Encode(c.plain));
    // The old content must be replaced, not appended to, and 99 is longer than any input here.
    std::string out = "stale";
    size_t used = 99;
    ASSERT_TRUE(Base64::Decode(c.encoded, Base64::DO_STRICT, &out, &used)) << c.encoded;
    EXPECT_EQ(c.plain, out);
    EXPECT_EQ(c.encoded.size(), used);
    EXPECT_TRUE(Base64::IsBase64Encoded(c.encoded));
  }
}

TEST(Base64Test, BinaryRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // Steps of 7 change the remainder modulo 3 each time, so inputs with no, one and two pads take
  // turns. The lengths run from 0 to 252.
  for (size_t len = 0; len <= all.size(); len += 7) {
    // Takes the last `len` bytes, so high values, negative where char is signed, are covered from
    // the first non-empty round.
    const std::string plain = all.substr(256 - len);
    std::string encoded;
    Base64::EncodeFromArray(plain.data(), plain.size(), &encoded);
    // For 7 bytes: 9 / 3 * 4 = 12 characters.
    EXPECT_EQ((len + 2) / 3 * 4, encoded.size());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64::DecodeFromArray(encoded.data(), encoded.size(), Base64::DO_STRICT, &bytes, nullptr));
    EXPECT_EQ(plain, std::string(bytes.begin(), bytes.end()));
  }
}

TEST(Base64Test, StrictRejects) {
  const char* bad[] = {
      "Zg=",        // short padding
      "Zg",         // missing padding
      "Z===",       // padding after one character
      "Z",          // a dangling character
      "Zm9vY",      // dangling after a full group
      "====",       // padding only
      "=Zg=",       // leading padding
      "Zg=x",       // data inside the padding
      "Zg==Zg==",   // data after padding
      "Zm8=x",      // junk after padding
      "Zh==",       // non-zero unused bits
      "Zm9=",       // non-zero unused bits
      "Zm9v!",      // bad character
      "Zm 9v",      // white space
      "Zm9v\n",     // trailing newline
      "Zm9v-_",     // URL-safe alphabet is not this one
  };
  for (const char* s : bad) {
    std::string out = "stale";
    EXPECT_FALSE(Base64::Decode(s, Base64::DO_STRICT, &out, nullptr)) << s;
    // Several of these, such as "Zm9v!", decode some bytes before the error; none of them may show
    // up in the output.
    EXPECT_TRUE(out.empty()) << s;
    EXPECT_FALSE(Base64::IsBase64Encoded(s)) << s;
    // This overload has no status, so failure looks the same as decoding an empty string.
    EXPECT_EQ("", Base64::Decode(s, Base64::DO_STRICT));
  }
}

TEST(Base64Test, LenientModes) {
  struct Case {
    const char* in;
    int flags;
    bool ok;
    std::string want;
    // Characters consumed, checked for failures as well. " Zg== " uses 6 because skipped white
    // space counts, while "Zg!" stops at index 2 and fails for its missing padding.
    size_t used;
  } cases[] = {
      // White space is skipped, padding optional.
      {"Zm9v\r\nYmFy", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, true, "foobar", 10},
      {" Zg== ", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, true, "f", 6},
      {"Zg", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, true, "f", 2},
      {"Zg= =", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, true, "f", 5},
      {"Zm9v!", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, false, "", 4},
      {"Zg=", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, false, "", 3},
      // Anything is skipped.
      {"Zm9v*Ym-Fy", Base64::DO_LAX, true, "foobar", 10},
      // Stop at the first unacceptable character.
      {"Zm9v!rest", Base64::DO_PARSE_STRICT | Base64::DO_PAD_YES | Base64::DO_TERM_CHAR, true, "foo", 4},
      {"Zg==tail", Base64::DO_PARSE_STRICT | Base64::DO_PAD_YES | Base64::DO_TERM_CHAR, true, "f", 4},
      {"Zg!", Base64::DO_PARSE_STRICT | Base64::DO_PAD_YES | Base64::DO_TERM_CHAR, false, "", 2},
      // Padding forbidden.
      {"Zg", Base64::DO_PARSE_STRICT | Base64::DO_PAD_NO | Base64::DO_TERM_BUFFER, true, "f", 2},
      {"Zg==", Base64::DO_PARSE_STRICT | Base64::DO_PAD_NO | Base64::DO_TERM_BUFFER, false, "", 2},
      // Non-canonical trailing bits only with DO_TERM_ANY.
      {"Zh==", Base64::DO_PARSE_STRICT | Base64::DO_PAD_YES | Base64::DO_TERM_ANY, true, "f", 4},
      {"Zh==", Base64::DO_LAX, false, "", 4},
      // A dangling character never decodes.
      {"Zm9vY", Base64::DO_LAX, false, "", 5},
  };
  for (const Case& c : cases) {
    std::string out;
    // No case expects 99, so a count that was never written is noticed.
    size_t used = 99;
    EXPECT_EQ(c.ok, Base64::Decode(c.in, c.flags, &out, &used)) << c.in;
    EXPECT_EQ(c.want, out) << c.in;
    EXPECT_EQ(c.used, used) << c.in;
  }
}

TEST(Base64Test, CharClassAndNullInput) {
  for (char c : std::string("AZaz09+/"))
    EXPECT_TRUE(Base64::IsBase64Char(c));
  // The explicit length of 6 includes the final NUL in the loop.
  for (char c : std::string("=-_ \n\0", 6))
    EXPECT_FALSE(Base64::IsBase64Char(c));
  std::string out;
  // A null pointer counts as empty input whatever the length says, and empty input is valid even
  // under DO_STRICT.
  EXPECT_TRUE(Base64::DecodeFromArray(nullptr, 5, Base64::DO_STRICT, &out, nullptr));
  EXPECT_TRUE(out.empty());
  // Encoding null likewise gives an empty string and does not read the five bytes.
  Base64::EncodeFromArray(nullptr, 5, &out);
  EXPECT_TRUE(out.empty());
  std::vector<char> chars;
  // Goes through the vector<char> overload, which the other tests do not use.
  ASSERT_TRUE(Base64::Decode("Zm9v", Base64::DO_STRICT, &chars, nullptr));
  EXPECT_EQ(3u, chars.size());
}

}  // namespace
}  // namespace rtc
