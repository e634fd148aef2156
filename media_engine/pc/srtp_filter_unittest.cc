/*
 * Tests the SDES code from attribute text to protected media. Tables of cases cover reading and
 * refusing a=crypto lines and key params, further tests the suite lists and created entries, and
 * the SrtpFilterTest fixture drives the offer/answer exchange in both roles. Keys come from
 * test::TestKey with a length and a seed, so a test can name the key it expects in each direction.
 * The last test connects two filters and passes a packet through two SRTP sessions keyed from
 * them.
 */
#include "pc/srtp_filter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_session.h"
#include "pc/srtp_test_util.h"
#include "rtc_base/base64.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {
namespace {

// Key params for a known key; KeyBytes with the same length and seed gives the raw bytes that
// parsing has to return. The prefix is 7 characters long, which the substr(7) calls below rely on.
std::string Inline(size_t key_len, uint8_t seed = 1) {
  std::vector<uint8_t> key = test::TestKey(key_len, seed);
  std::string b64;
  rtc::Base64::EncodeFromArray(key.data(), key.size(), &b64);
  return "inline:" + b64;
}

std::vector<uint8_t> KeyBytes(size_t key_len, uint8_t seed = 1) {
  return test::TestKey(key_len, seed);
}

std::vector<uint8_t> ToVector(rtc::ArrayView<const uint8_t> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

// Each line is parsed, compared field by field, then serialized and parsed again. The third case
// separates its fields by two spaces and a tab, and its short key passes because only the form is
// checked at this stage.
TEST(CryptoAttributeTest, ParsesWellFormedLines) {
  struct {
    std::string line;
    int tag;
    std::string suite, key_params, session_params;
  } cases[] = {
      {"1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32", 1,
       "AES_CM_128_HMAC_SHA1_80", "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32", ""},
      {"a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj KDR=1 UNENCRYPTED_SRTCP\r\n",
       2, "AES_CM_128_HMAC_SHA1_32", "inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj", "KDR=1 UNENCRYPTED_SRTCP"},
      {"123456789  AEAD_AES_128_GCM\tinline:abc", 123456789, "AEAD_AES_128_GCM", "inline:abc", ""},
  };
  for (const auto& c : cases) {
    CryptoParams p;
    std::string error;
    ASSERT_TRUE(ParseCryptoAttribute(c.line, &p, &error)) << c.line << ": " << error;
    EXPECT_EQ(c.tag, p.tag);
    EXPECT_EQ(c.suite, p.cipher_suite);
    EXPECT_EQ(c.key_params, p.key_params);
    EXPECT_EQ(c.session_params, p.session_params);
    CryptoParams again;
    ASSERT_TRUE(ParseCryptoAttribute(SerializeCryptoAttribute(p), &again));
    EXPECT_EQ(p, again);
  }
  EXPECT_EQ("1 AES_CM_128_HMAC_SHA1_80 inline:x", SerializeCryptoAttribute({1, "AES_CM_128_HMAC_SHA1_80", "inline:x", ""}));
}

// The lines fail for different reasons: too few fields, a tag that is no plain number, ten tag
// digits where nine are allowed, and bytes outside printable ASCII in the suite, the key params
// and the session params.
TEST(CryptoAttributeTest, RefusesMalformedLines) {
  const char* lines[] = {
      "",
      "1",
      "1 AES_CM_128_HMAC_SHA1_80",
      "x AES_CM_128_HMAC_SHA1_80 inline:abc",
      "-1 AES_CM_128_HMAC_SHA1_80 inline:abc",
      "1234567890 AES_CM_128_HMAC_SHA1_80 inline:abc",
      "1 AES_CM_\x01 inline:abc",
      "1 AES_CM_128_HMAC_SHA1_80 inline:\xC3\xA9",
      "1 AES_CM_128_HMAC_SHA1_80 inline:abc KDR=\x7F",
  };
  for (const char* line : lines) {
    CryptoParams p;
    std::string error;
    EXPECT_FALSE(ParseCryptoAttribute(line, &p, &error)) << line;
    EXPECT_FALSE(error.empty());
  }
  CryptoParams p;
  // 7 + 300 = 307 characters, above the limit of 256 for key params. The call also covers the
  // default of no `error` string.
  EXPECT_FALSE(ParseCryptoAttribute("1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(300, 'A'), &p));
}

// The lengths are key plus salt: 16 + 14 = 30, 16 + 12 = 28 and 32 + 12 = 44. In base64 they take
// 40, 40 and 60 characters, the last two with '=' padding, so padded and unpadded keys are both
// read. The suffixes cover no lifetime, a power of two and a decimal number.
TEST(SdesKeyParamsTest, ReadsKeysOfEachSuite) {
  struct {
    const char* suite;
    size_t len;
    int id;
    std::string suffix;
  } cases[] = {
      {"AES_CM_128_HMAC_SHA1_80", 30, rtc::kSrtpAes128CmSha1_80, ""},
      {"AES_CM_128_HMAC_SHA1_32", 30, rtc::kSrtpAes128CmSha1_32, "|2^31"},
      {"AEAD_AES_128_GCM", 28, rtc::kSrtpAeadAes128Gcm, "|1048576"},
      {"AEAD_AES_256_GCM", 44, rtc::kSrtpAeadAes256Gcm, ""},
  };
  for (const auto& c : cases) {
    CryptoParams p(1, c.suite, Inline(c.len) + c.suffix, "");
    int suite = 0;
    rtc::ZeroOnFreeBuffer<uint8_t> key;
    std::string error;
    ASSERT_TRUE(ParseSdesKeyParams(p, &suite, &key, &error)) << c.suite << ": " << error;
    EXPECT_EQ(c.id, suite);
    EXPECT_EQ(KeyBytes(c.len), ToVector(key));
  }
}

// `reason` is a fragment the error must contain, which shows that the intended check refused the
// entry and not an earlier one.
TEST(SdesKeyParamsTest, RefusesBadKeysWithoutQuotingThem) {
  const std::string good = Inline(30);
  struct {
    std::string suite, key_params, reason;
  } cases[] = {
      {"AES_CM_128_HMAC_SHA1_80", "inline:!!!!WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVu", "base64"},
      {"AES_CM_128_HMAC_SHA1_80", Inline(29), "29 bytes"},
      {"AES_CM_128_HMAC_SHA1_80", Inline(31), "31 bytes"},
      {"AEAD_AES_128_GCM", good, "30 bytes"},
      {"AES_CM_256_HMAC_SHA1_80", good, "unsupported"},
      {"F8_128_HMAC_SHA1_80", good, "unsupported"},
      {"AEAD_SM4_128_GCM", Inline(28), "unsupported"},
      {"", good, "unsupported"},
      {"AES_CM_128_HMAC_SHA1_80", "uri:" + good.substr(7), "inline"},
      {"AES_CM_128_HMAC_SHA1_80", good + ";" + good, "more than one"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|1:4", "MKI"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|2^20|1:4", "MKI"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|2^x", "lifetime"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|2^99", "lifetime"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|", "lifetime"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|2^20|2^20", "lifetime"},
      {"AES_CM_128_HMAC_SHA1_80", good + "|1|2|3", "too many"},
      {"AES_CM_128_HMAC_SHA1_80", "inline:", "0 bytes"},
  };
  for (const auto& c : cases) {
    CryptoParams p(1, c.suite, c.key_params, "");
    int suite = 0;
    rtc::ZeroOnFreeBuffer<uint8_t> key;
    std::string error;
    EXPECT_FALSE(ParseSdesKeyParams(p, &suite, &key, &error)) << c.key_params;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    EXPECT_EQ(std::string::npos, error.find(good.substr(7, 16))) << error;
    // Wrong lengths are noticed only after decoding, so this also checks that the decoded bytes
    // are cleared again.
    EXPECT_TRUE(key.empty());
  }
}

// Default options are expected to have GCM on and the 32-bit tag suite off. The lists are compared
// in order because the order is the preference.
TEST(SdesSuitesTest, FollowTheCryptoOptions) {
  webrtc::CryptoOptions gcm;
  webrtc::CryptoOptions all;
  all.srtp.enable_aes128_sha1_32_crypto_cipher = true;
  EXPECT_EQ((std::vector<std::string>{"AEAD_AES_256_GCM", "AEAD_AES_128_GCM", "AES_CM_128_HMAC_SHA1_80"}),
            GetSupportedSdesCryptoSuiteNames(gcm));
  EXPECT_EQ((std::vector<std::string>{"AES_CM_128_HMAC_SHA1_80"}),
            GetSupportedSdesCryptoSuiteNames(webrtc::CryptoOptions::NoGcm()));
  EXPECT_EQ((std::vector<std::string>{"AEAD_AES_256_GCM", "AEAD_AES_128_GCM", "AES_CM_128_HMAC_SHA1_32",
                                      "AES_CM_128_HMAC_SHA1_80"}),
            GetSupportedSdesCryptoSuiteNames(all));
}

TEST(SdesSuitesTest, CreatesFreshKeysOfTheRightLength) {
  std::vector<CryptoParams> offer = CreateSdesOfferCryptos(
      {"AEAD_AES_256_GCM", "AEAD_AES_128_GCM", "AES_CM_128_HMAC_SHA1_32", "AES_CM_128_HMAC_SHA1_80"});
  ASSERT_EQ(4u, offer.size());
  const size_t lengths[] = {44, 28, 30, 30};
  for (size_t i = 0; i < offer.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i) + 1, offer[i].tag);
    int suite = 0;
    rtc::ZeroOnFreeBuffer<uint8_t> key;
    ASSERT_TRUE(ParseSdesKeyParams(offer[i], &suite, &key));
    EXPECT_EQ(lengths[i], key.size());
  }
  // Both entries have keys of 30 bytes, and key params hold no tag, so only the random key can
  // make them differ.
  EXPECT_NE(offer[2].key_params, offer[3].key_params);
  CryptoParams p;
  EXPECT_FALSE(CreateCryptoParams(1, "AEAD_SM4_128_GCM", &p));
  EXPECT_FALSE(CreateCryptoParams(1, "NULL", &p));
  EXPECT_EQ(1u, CreateSdesOfferCryptos({"NULL", "AES_CM_128_HMAC_SHA1_80"}).size());
}

// Entry 1 has a suite the answerer does not list and entry 2 a listed suite with an unreadable
// key, so entry 3 is taken. AES_CM_128_HMAC_SHA1_80 stands first in the supported list, yet the
// order of the offer decides.
TEST(SdesSuitesTest, AnswerTakesTheFirstUsableOfferedEntry) {
  std::vector<CryptoParams> offered = {
      {1, "AEAD_AES_256_GCM", Inline(44), ""},
      {2, "AES_CM_128_HMAC_SHA1_80", "inline:broken", ""},
      {3, "AES_CM_128_HMAC_SHA1_32", Inline(30), ""},
      {4, "AES_CM_128_HMAC_SHA1_80", Inline(30), ""},
  };
  CryptoParams answer;
  ASSERT_TRUE(SelectSdesAnswerCrypto(offered, {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"}, &answer));
  EXPECT_EQ(3, answer.tag);
  EXPECT_EQ("AES_CM_128_HMAC_SHA1_32", answer.cipher_suite);
  EXPECT_NE(offered[2].key_params, answer.key_params);
  EXPECT_FALSE(SelectSdesAnswerCrypto(offered, {"AEAD_AES_128_GCM"}, &answer));
  EXPECT_FALSE(SelectSdesAnswerCrypto({}, {"AES_CM_128_HMAC_SHA1_80"}, &answer));
}

// Seeds tell the keys apart: 1 and 2 belong to the offered entries, 3 to the answer, which picks
// tag 2. Checks for seed 2 or 3 therefore show whose key went into which direction.
class SrtpFilterTest : public ::testing::Test {
 protected:
  const std::vector<CryptoParams> offer_ = {
      {1, "AES_CM_128_HMAC_SHA1_80", Inline(30, 1), ""},
      {2, "AES_CM_128_HMAC_SHA1_32", Inline(30, 2), ""},
  };
  const std::vector<CryptoParams> answer_ = {{2, "AES_CM_128_HMAC_SHA1_32", Inline(30, 3), ""}};
  SrtpFilter filter_;
};

// The offer alone activates nothing. After the answer, the send key is that of the offered entry
// with the answered tag, seed 2, and not that of the first entry.
TEST_F(SrtpFilterTest, OffererSendsWithItsOwnKey) {
  EXPECT_FALSE(filter_.IsActive());
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_LOCAL));
  EXPECT_FALSE(filter_.IsActive());
  ASSERT_TRUE(filter_.SetAnswer(answer_, CS_REMOTE));
  ASSERT_TRUE(filter_.IsActive());
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_32, filter_.send_crypto_suite());
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_32, filter_.recv_crypto_suite());
  EXPECT_EQ(KeyBytes(30, 2), ToVector(filter_.send_key()));
  EXPECT_EQ(KeyBytes(30, 3), ToVector(filter_.recv_key()));
}

TEST_F(SrtpFilterTest, AnswererSendsWithItsOwnKey) {
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_REMOTE));
  ASSERT_TRUE(filter_.SetAnswer(answer_, CS_LOCAL));
  EXPECT_EQ(KeyBytes(30, 3), ToVector(filter_.send_key()));
  EXPECT_EQ(KeyBytes(30, 2), ToVector(filter_.recv_key()));
}

// Each case gets its own filter, because a refused answer drops the offer. The 20-byte key passes
// the match on tag and suite and fails only when it is read; the empty answer fails because the
// offer had entries.
TEST_F(SrtpFilterTest, RefusesAnswersThatDoNotFitTheOffer) {
  struct {
    const char* what;
    std::vector<CryptoParams> answer;
  } cases[] = {
      {"unknown tag", {{7, "AES_CM_128_HMAC_SHA1_32", Inline(30, 3), ""}}},
      {"suite differs from the tag's", {{2, "AES_CM_128_HMAC_SHA1_80", Inline(30, 3), ""}}},
      {"two entries", {answer_[0], {1, "AES_CM_128_HMAC_SHA1_80", Inline(30, 3), ""}}},
      {"bad key", {{2, "AES_CM_128_HMAC_SHA1_32", Inline(20, 3), ""}}},
      {"no crypto", {}},
  };
  for (const auto& c : cases) {
    SrtpFilter filter;
    ASSERT_TRUE(filter.SetOffer(offer_, CS_LOCAL));
    EXPECT_FALSE(filter.SetAnswer(c.answer, CS_REMOTE)) << c.what;
    EXPECT_FALSE(filter.IsActive()) << c.what;
    // The failed exchange is over: a late answer finds no offer.
    EXPECT_FALSE(filter.SetAnswer(answer_, CS_REMOTE)) << c.what;
  }
  // An offered entry with a broken key cannot be chosen either.
  SrtpFilter filter;
  // SetOffer keeps entries without reading their keys, so the broken one comes to light only when
  // an answer picks it.
  ASSERT_TRUE(filter.SetOffer({{2, "AES_CM_128_HMAC_SHA1_32", "inline:%%%", ""}}, CS_REMOTE));
  EXPECT_FALSE(filter.SetAnswer(answer_, CS_LOCAL));
}

TEST_F(SrtpFilterTest, RefusesAnswersOutOfTurn) {
  EXPECT_FALSE(filter_.SetAnswer(answer_, CS_REMOTE));
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_LOCAL));
  EXPECT_FALSE(filter_.SetAnswer(answer_, CS_LOCAL));
  // The refused answer above dropped the first offer, so a new one is needed before the other
  // side's offer can clash with it.
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_LOCAL));
  EXPECT_FALSE(filter_.SetOffer(offer_, CS_REMOTE)) << "glare";
  EXPECT_FALSE(filter_.IsActive());
}

TEST_F(SrtpFilterTest, NoCryptoOnEitherSideStaysInactive) {
  ASSERT_TRUE(filter_.SetOffer({}, CS_LOCAL));
  EXPECT_TRUE(filter_.SetAnswer({}, CS_REMOTE));
  EXPECT_FALSE(filter_.IsActive());
  EXPECT_FALSE(filter_.send_crypto_suite().has_value());
}

// The empty provisional answer changes nothing and keeps the offer open. The second one sets keys
// for tag 2, and the final answer then picks tag 1 from the same offer, so suites and keys are
// replaced: seed 1 to send, seed 9 to receive.
TEST_F(SrtpFilterTest, ProvisionalThenFinalAnswer) {
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_LOCAL));
  EXPECT_TRUE(filter_.SetProvisionalAnswer({}, CS_REMOTE));
  EXPECT_FALSE(filter_.IsActive());
  ASSERT_TRUE(filter_.SetProvisionalAnswer(answer_, CS_REMOTE));
  EXPECT_TRUE(filter_.IsActive());
  EXPECT_EQ(KeyBytes(30, 3), ToVector(filter_.recv_key()));
  std::vector<CryptoParams> final_answer = {{1, "AES_CM_128_HMAC_SHA1_80", Inline(30, 9), ""}};
  ASSERT_TRUE(filter_.SetAnswer(final_answer, CS_REMOTE));
  EXPECT_EQ(rtc::kSrtpAes128CmSha1_80, filter_.send_crypto_suite());
  EXPECT_EQ(KeyBytes(30, 1), ToVector(filter_.send_key()));
  EXPECT_EQ(KeyBytes(30, 9), ToVector(filter_.recv_key()));
}

// The first exchange leaves seed 2 as send key and seed 3 as receive key. The renegotiation is
// then offered by the other side, and tag 5 matches none of its entries.
TEST_F(SrtpFilterTest, FailedRenegotiationKeepsTheKeysInUse) {
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_LOCAL));
  ASSERT_TRUE(filter_.SetAnswer(answer_, CS_REMOTE));
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_REMOTE));
  EXPECT_TRUE(filter_.IsActive());
  EXPECT_FALSE(filter_.SetAnswer({{5, "AES_CM_128_HMAC_SHA1_80", Inline(30, 4), ""}}, CS_LOCAL));
  EXPECT_TRUE(filter_.IsActive());
  EXPECT_EQ(KeyBytes(30, 2), ToVector(filter_.send_key()));
  // A good renegotiation swaps them.
  ASSERT_TRUE(filter_.SetOffer(offer_, CS_REMOTE));
  // The roles have changed: as answerer we send with seed 4 of our own entry and receive with seed
  // 1 of the offered tag 1.
  ASSERT_TRUE(filter_.SetAnswer({{1, "AES_CM_128_HMAC_SHA1_80", Inline(30, 4), ""}}, CS_LOCAL));
  EXPECT_EQ(KeyBytes(30, 4), ToVector(filter_.send_key()));
  EXPECT_EQ(KeyBytes(30, 1), ToVector(filter_.recv_key()));
  // Dropping crypto on both sides switches SDES off.
  ASSERT_TRUE(filter_.SetOffer({}, CS_LOCAL));
  ASSERT_TRUE(filter_.SetAnswer({}, CS_REMOTE));
  EXPECT_FALSE(filter_.IsActive());
  EXPECT_TRUE(filter_.send_key().empty());
}

// Both ends of an SDES exchange built from our own offer and answer, then media between them.
TEST(SdesNegotiationTest, KeysOfBothSidesFitTogether) {
  // Default options give three suites, so AES_CM_128_HMAC_SHA1_80 is offered with tag 3 and the
  // answer repeats that tag.
  webrtc::CryptoOptions options;
  std::vector<CryptoParams> offer = CreateSdesOfferCryptos(GetSupportedSdesCryptoSuiteNames(options));
  // The answerer only runs the 80-bit tag suite.
  CryptoParams answer;
  ASSERT_TRUE(SelectSdesAnswerCrypto(offer, {"AES_CM_128_HMAC_SHA1_80"}, &answer));
  SrtpFilter offerer, answerer;
  ASSERT_TRUE(offerer.SetOffer(offer, CS_LOCAL));
  ASSERT_TRUE(answerer.SetOffer(offer, CS_REMOTE));
  ASSERT_TRUE(answerer.SetAnswer({answer}, CS_LOCAL));
  ASSERT_TRUE(offerer.SetAnswer({answer}, CS_REMOTE));
  EXPECT_EQ(ToVector(offerer.send_key()), ToVector(answerer.recv_key()));
  EXPECT_EQ(ToVector(offerer.recv_key()), ToVector(answerer.send_key()));
  EXPECT_NE(ToVector(offerer.send_key()), ToVector(offerer.recv_key()));

  SrtpSession send, recv;
  // The key views point into the filters and own nothing, so the filters have to be alive during
  // these calls.
  ASSERT_TRUE(send.SetSend(*offerer.send_crypto_suite(), offerer.send_key().data(), offerer.send_key().size(), {}));
  ASSERT_TRUE(recv.SetRecv(*answerer.recv_crypto_suite(), answerer.recv_key().data(), answerer.recv_key().size(), {}));
  test::TestPacket p = test::MakeRtpPacket(1);
  int out = 0;
  ASSERT_TRUE(send.ProtectRtp(p.data(), p.len, p.room(), &out));
  // `out` goes in by value as the protected length, which is the packet plus a 10-byte tag, before
  // the same variable receives the plain length.
  EXPECT_TRUE(recv.UnprotectRtp(p.data(), out, &out));
}

}  // namespace
}  // namespace cricket
