/*
 * Checks each byte helper of the HTTP client alone, then the chain of them, without needing a
 * server. Fixed inputs with known results pin down the Base64 rules and the IV derivation, while
 * round trips cover AES and gzip. One test hands the finished body to the openssl and gunzip
 * commands, so an error made alike in both directions of our code would still show. The last test
 * stops requests before they are sent and tells the causes apart by the message in the body.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/config/config_test_util.h"

namespace BVLPAVO {
namespace {

using Bytes = BVLPavoHttpClient::Bytes;
using zrtc::testing_util::runCommand;
using zrtc::testing_util::shellQuote;
using zrtc::testing_util::TempDir;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Writes two lowercase digits per byte, high half first, so 0x1F gives "1f"; the openssl command
// line takes its key and IV in this form.
std::string hexOf(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(BVLPavoBase64Test, DecodeCases) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", false, ""},
      {"abc", false, ""},          // not a multiple of 4
      {"=abc", false, ""},         // "=" in the first position
      {"ab=c", false, ""},         // "=" followed by data
      {"a===", false, ""},         // "=" before the last two positions
      {"ab*d", false, ""},         // outside the alphabet
      {"aGk=", true, "hi"},
      {"aGk", false, ""},
      {"aGVsbG8=", true, "hello"},
      {"aGVsbG8h", true, "hello!"},
      {"aGl=", true, "hi"},        // unused bits not zero: still read
      {"aGVs\nbG8=", false, ""},   // no line breaks
  };
  for (const Case& c : cases) {
    Bytes got = BVLPavoHttpClient::base64Decode(c.text);
    // The decoder has no separate error flag, so an empty result is what marks a refusal.
    EXPECT_EQ(!got.empty(), c.ok) << c.text;
    EXPECT_EQ(textOf(got), c.bytes) << c.text;
  }
}

// One, two and three input bytes cover the three endings: two "=", one "=" and none.
TEST(BVLPavoBase64Test, EncodePadsAndRoundTrips) {
  EXPECT_EQ(BVLPavoHttpClient::base64Encode({}), "");
  EXPECT_EQ(BVLPavoHttpClient::base64Encode(bytesOf("h")), "aA==");
  EXPECT_EQ(BVLPavoHttpClient::base64Encode(bytesOf("hi")), "aGk=");
  EXPECT_EQ(BVLPavoHttpClient::base64Encode(bytesOf("hi!")), "aGkh");
  Bytes all;
  // Runs through each byte value once, zero included, so a helper that treated the data as a C
  // string would fail.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(BVLPavoHttpClient::base64Decode(BVLPavoHttpClient::base64Encode(all)), all);
}

TEST(BVLPavoCipherTest, IvRule) {
  // Mixes positive and negative signed bytes. At index 5, 0xC0 is -64, and shifted by 5 it is -2,
  // or 0xFE; at index 4, 0x40 shifted by 4 is 0x04.
  Bytes key = {0x12, 0x80, 0xFF, 0x7F, 0x40, 0xC0, 0x01, 0x7F, 0x80, 0x00, 0xFF, 0x81, 0x01, 0x90, 0x7E, 0xAA};
  // Byte i is the signed key byte shifted right by i with sign fill.
  Bytes want = {0x12, 0xC0, 0xFF, 0x0F, 0x04, 0xFE, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(hexOf(BVLPavoHttpClient::getCBCIvSpec(key)), hexOf(want));
  // Longer keys shift by i mod 32.
  Bytes longKey(34, 0x40);
  Bytes longIv = BVLPavoHttpClient::getCBCIvSpec(longKey);
  ASSERT_EQ(longIv.size(), 34u);
  // Index 32 shifts by 0 and leaves the byte as it was; index 33 shifts by 1 and halves 0x40 to
  // 0x20.
  EXPECT_EQ(longIv[32], 0x40);
  EXPECT_EQ(longIv[33], 0x20);
}

TEST(BVLPavoCipherTest, AesSizesRoundTripAndRefusals) {
  const Bytes key = bytesOf("0123456789abcdef");
  const Bytes iv = BVLPavoHttpClient::getCBCIvSpec(key);
  // The lengths lie on both sides of the 16-byte block boundary, where padding changes the size.
  for (size_t n : {1u, 15u, 16u, 17u, 100u}) {
    Bytes plain(n, 'x');
    Bytes cipher = BVLPavoHttpClient::aesEncrypt(plain, key, iv);
    // Padding is added even to whole blocks: 15 bytes give 16, but 16 bytes give 32.
    EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1)) << n;
    EXPECT_EQ(BVLPavoHttpClient::aesDecrypt(cipher, key, iv), plain) << n;
  }
  EXPECT_TRUE(BVLPavoHttpClient::aesEncrypt({}, key, iv).empty());
  EXPECT_TRUE(BVLPavoHttpClient::aesEncrypt(bytesOf("x"), bytesOf("short"), iv).empty());
  EXPECT_TRUE(BVLPavoHttpClient::aesEncrypt(bytesOf("x"), key, bytesOf("short")).empty());
  // Another key fails the padding check.
  Bytes cipher = BVLPavoHttpClient::aesEncrypt(bytesOf("payload"), key, iv);
  const Bytes other = bytesOf("fedcba9876543210");
  EXPECT_TRUE(BVLPavoHttpClient::aesDecrypt(cipher, other, BVLPavoHttpClient::getCBCIvSpec(other)).empty());
}

TEST(BVLPavoCompressionTest, GzipRoundTripAndRefusals) {
  std::string big;
  // Each number adds at least two characters, so the text exceeds 10000 bytes and unpacking needs
  // many rounds of the 1024-byte chunk.
  for (int i = 0; i < 5000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  Bytes packed = BVLPavoHttpClient::gzipCompress(bytesOf(big));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x1F);
  EXPECT_EQ(packed[1], 0x8B);
  EXPECT_EQ(textOf(BVLPavoHttpClient::gzipDecompress(packed)), big);
  EXPECT_TRUE(BVLPavoHttpClient::gzipCompress({}).empty());
  // Two bytes are just long enough to reach the signature test, which then refuses them.
  EXPECT_TRUE(BVLPavoHttpClient::gzipDecompress(bytesOf("{}")).empty());
  Bytes broken = packed;
  broken.resize(broken.size() / 2);
  // The plain gzip header takes 10 bytes, so index 12 lies in the compressed data: the signature
  // still passes and inflate has to find the damage.
  broken[12] ^= 0x55;
  EXPECT_TRUE(BVLPavoHttpClient::gzipDecompress(broken).empty());
}

// The body format read back by the standard tools, independently of our decoder.
TEST(BVLPavoCompressionTest, OpensslAndGunzipReadTheBody) {
  const std::string json = R"({"k":"v\"w","n":[1,2,3],"s":")" + std::string(3000, 'z') + "\"}";
  const Bytes key = bytesOf("k3y-0f-16-bytes!");
  const Bytes iv = BVLPavoHttpClient::getCBCIvSpec(key);
  const std::string body =
      BVLPavoHttpClient::base64Encode(BVLPavoHttpClient::aesEncrypt(BVLPavoHttpClient::gzipCompress(bytesOf(json)), key, iv));
  TempDir dir;
  dir.write("body.b64", body);
  int status = -1;
  // The tools undo the steps in reverse order. -A is needed because the Base64 text is one long
  // line without breaks.
  const std::string out = runCommand("openssl base64 -d -A -in " + shellQuote(dir.file("body.b64")) +
                                         " | openssl enc -d -aes-128-cbc -K " + hexOf(key) + " -iv " + hexOf(iv) +
                                         " | gunzip",
                                     &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, json);
}

TEST(BVLPavoTransportTest, RefusesBadSecretsAndEmptyBodiesBeforeSending) {
  // An unroutable origin: any attempt to send would give status 0 with an empty body instead.
  const std::string origin = "https://127.0.0.1:9";
  // The last two secrets are well-formed Base64 of 15 and 17 bytes, one below and one above the
  // length required.
  for (const char* secret : {"", "not base64!", "MDRtNpL8Amp8MAKrU0Ti", "MDIhHmT4Odw8BPNtA4PpAtq="}) {
    HttpResponse r = BVLPavoHttpClient::executeEncryptedRequest(origin, "/ios", {}, "{}", secret);
    EXPECT_EQ(r.statusCode, 0) << secret;
    EXPECT_EQ(r.body, "Invalid secret key") << secret;
    EXPECT_FALSE(r.success);
  }
  // This secret decodes to 16 bytes, so the request gets past the key check and is stopped by
  // aesEncrypt, which refuses empty input.
  HttpResponse empty =
      BVLPavoHttpClient::executeEncryptedRequest(origin, "/ios", {}, "", "MDRtNpL8Amp8MAKrU0TiZg==");
  EXPECT_EQ(empty.body, "AES encryption failed");
  EXPECT_FALSE(empty.success);
}

}  // namespace
}  // namespace BVLPAVO
