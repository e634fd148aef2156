/*
 * Checks digests and HMACs against published answers and against OpenSSL's own HMAC(). Known
 * inputs go through the by-name overloads and through digest objects used for more than one pass,
 * so a Finish() that did not reset would be noticed. Unknown names must fail without touching the
 * output. The last test sweeps key lengths around both block sizes, where ComputeHmac() changes
 * how it treats the key.
 */
#include "rtc_base/message_digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

struct DigestCase {
  const char* alg;
  const char* abc_hex;  // Digest of "abc" (FIPS 180 / RFC 1321 vectors).
  // Raw bytes, half the length of abc_hex: 16 for the 32 characters of md5.
  size_t size;
};

const DigestCase kDigestCases[] = {
    {DIGEST_MD5, "900150983cd24fb0d6963f7d28e17f72", 16},
    {DIGEST_SHA_1, "a9993e364706816aba3e25717850c26c9cd0d89d", 20},
    {DIGEST_SHA_224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7", 28},
    {DIGEST_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 32},
    {DIGEST_SHA_384,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7", 48},
    {DIGEST_SHA_512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     64},
};

TEST(MessageDigestTest, KnownDigestsAndReuseAfterFinish) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE(c.alg);
    // One side is a std::string, so this compares text and not pointers.
    EXPECT_EQ(c.abc_hex, ComputeDigest(c.alg, "abc"));
    std::unique_ptr<MessageDigest> d = MessageDigestFactory::Create(c.alg);
    // An ASSERT stops the test here, before a null digest would be dereferenced.
    ASSERT_TRUE(d);
    EXPECT_EQ(c.size, d->Size());
    // Split updates and a second use of the same object give the same result.
    d->Update("a", 1);
    d->Update("bc", 2);
    unsigned char out[MessageDigest::kMaxSize];
    ASSERT_EQ(c.size, d->Finish(out, sizeof(out)));
    // `d` was finished just above, so this matches only if Finish() cleared the earlier "abc".
    EXPECT_EQ(c.abc_hex, ComputeDigest(d.get(), "abc"));
    std::string raw;
    ASSERT_TRUE(ComputeDigest(c.alg, "abc", &raw));
    // `out` still holds the result of the split updates; the explicit size keeps any zero bytes in
    // the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.size), raw);
    // Too small an output buffer writes nothing.
    EXPECT_EQ(0u, ComputeDigest(c.alg, "abc", 3, out, c.size - 1));
  }
}

TEST(MessageDigestTest, UnknownAlgorithm) {
  EXPECT_EQ(nullptr, MessageDigestFactory::Create("sha-3"));
  // Names are case-sensitive, and "sha256" below fails because its hyphen is missing.
  EXPECT_EQ(nullptr, MessageDigestFactory::Create("SHA-256"));
  EXPECT_EQ("", ComputeDigest("sha256", "abc"));
  EXPECT_EQ("", ComputeHmac("", "key", "abc"));
  // A preset value shows whether a failed call leaves the output alone or clears it.
  std::string out = "untouched";
  EXPECT_FALSE(ComputeHmac("md4", "k", "m", &out));
  EXPECT_EQ("untouched", out);
  EXPECT_TRUE(IsFips180DigestAlgorithm(DIGEST_SHA_256));
  // The factory does support md5, but it is not one of the SHA names this function accepts.
  EXPECT_FALSE(IsFips180DigestAlgorithm(DIGEST_MD5));
}

// RFC 4231 test cases 1, 2 and 6 (the last has a key longer than the block) and RFC 2202 for md5/sha-1.
struct HmacCase {
  const char* alg;
  // A std::string carries its own length, so keys can be raw bytes such as 20 times 0x0b.
  std::string key;
  std::string data;
  const char* mac_hex;
};

TEST(MessageDigestTest, HmacKnownAnswers) {
  const std::string k20(20, '\x0b');
  // 131 exceeds both block sizes, 64 and 128, so SHA-256 and SHA-512 both have to hash this key
  // first.
  const std::string k131(131, '\xaa');
  const std::string d6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  const HmacCase cases[] = {
      {DIGEST_MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {DIGEST_SHA_1, k20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {DIGEST_SHA_224, k20, "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {DIGEST_SHA_256, k20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {DIGEST_SHA_256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {DIGEST_SHA_256, k131, d6, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {DIGEST_SHA_384, k20, "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {DIGEST_SHA_512, k20, "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
       "02e696c203a126854"},
      {DIGEST_SHA_512, k131, d6,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0ae"
       "c8b915a985d786598"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alg) + " key length " + std::to_string(c.key.size()));
    EXPECT_EQ(c.mac_hex, ComputeHmac(c.alg, c.key, c.data));
    std::unique_ptr<MessageDigest> d = MessageDigestFactory::Create(c.alg);
    // A digest made by the caller must give the same MAC as the by-name call.
    EXPECT_EQ(c.mac_hex, ComputeHmac(d.get(), c.key, c.data));
  }
}

TEST(MessageDigestTest, HmacMatchesOpenSslForEveryKeyLengthAroundTheBlock) {
  const std::string data = "appid&functionId&t";
  for (const char* alg : {DIGEST_MD5, DIGEST_SHA_1, DIGEST_SHA_256, DIGEST_SHA_384, DIGEST_SHA_512}) {
    const EVP_MD* md = nullptr;
    std::string name(alg);
    // The final branch takes whatever name is left, so an algorithm added to the list needs its
    // own condition here or it would be compared with SHA-512.
    md = name == DIGEST_MD5 ? EVP_md5() : name == DIGEST_SHA_1 ? EVP_sha1() : name == DIGEST_SHA_256 ? EVP_sha256()
       : name == DIGEST_SHA_384 ? EVP_sha384() : EVP_sha512();
    // 63 to 65 surround the 64-byte block and 127 to 129 the 128-byte one. SHA-256 copies a
    // 64-byte key and hashes a 65-byte one; SHA-512 still copies at 128 and hashes at 129.
    for (size_t key_len : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
      SCOPED_TRACE(name + " key " + std::to_string(key_len));
      std::string key(key_len, 'k');
      unsigned char expect[EVP_MAX_MD_SIZE];
      unsigned int expect_len = 0;
      HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), expect, &expect_len);
      std::string got;
      ASSERT_TRUE(ComputeHmac(alg, key, data, &got));
      // Comparing whole strings checks the MAC length along with its bytes.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(expect), expect_len), got);
    }
  }
}

}  // namespace
}  // namespace rtc
