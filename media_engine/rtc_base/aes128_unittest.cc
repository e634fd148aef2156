/*
 * Checks the AES-128 context's block, CBC and CTR operations against fixed vectors, against
 * OpenSSL's EVP interface, and against output rebuilt block by block with EncryptBlock. Buffers
 * are ciphered in place, so the tests compare with a constant or keep a copy of the plaintext.
 * Ciphering moves the context's chain, so a test that goes back over the same data calls SetIv
 * first or uses a second context. The last test changes the process-wide dump key and restores the
 * built-in one at its end.
 */
#include "rtc_base/aes128.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace rtc {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  // The bound i + 1 < size drops an odd last digit instead of reading a half pair; stoi in base 16
  // takes upper and lower case alike.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const char kSp800Key[] = "2b7e151628aed2a6abf7158809cf4f3c";
// 128 hex digits, so 64 bytes or four whole blocks; tests that need a shorter message resize the
// decoded copy.
const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(Aes128Test, BlockVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    Aes128Context ctx;
    std::vector<uint8_t> key = Hex(c.key), iv(16, 0), block = Hex(c.plain);
    ctx.Init(key.data(), iv.data());
    ctx.EncryptBlock(block.data());
    EXPECT_EQ(Hex(c.cipher), block) << c.key;
    // The block calls are const and do not move the chain, so the round trip needs no SetIv in
    // between.
    ctx.DecryptBlock(block.data());
    EXPECT_EQ(Hex(c.plain), block) << c.key;
  }
}

TEST(Aes128Test, CbcVectorEncryptsAndDecrypts) {
  const std::vector<uint8_t> expected = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  std::vector<uint8_t> key = Hex(kSp800Key), iv = Hex("009e604a6e419cd6a010ed980eea3d8a");
  std::vector<uint8_t> data = Hex(kSp800Plain);
  Aes128Context ctx;
  ctx.Init(key.data(), iv.data());
  ctx.CbcEncrypt(data.data(), data.size());
  EXPECT_EQ(expected, data);
  // After whole blocks the chain is the last ciphertext block, here bytes 48 to 63 of 64.
  EXPECT_EQ(0, std::memcmp(ctx.chain, expected.data() + 48, 16));
  // Encryption left the chain on the last ciphertext block; without going back to the IV the first
  // block would decrypt wrongly.
  ctx.SetIv(iv.data());
  ctx.CbcDecrypt(data.data(), data.size());
  EXPECT_EQ(Hex(kSp800Plain), data);
}

TEST(Aes128Test, CtrVector) {
  const std::vector<uint8_t> expected = Hex(
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  // The last byte is already ff, so the second block's counter ends in ff00 instead of feff and
  // the vector covers a carry.
  std::vector<uint8_t> key = Hex(kSp800Key), counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::vector<uint8_t> data = Hex(kSp800Plain);
  Aes128Context ctx;
  ctx.Init(key.data(), counter.data());
  ctx.CtrCrypt(data.data(), data.size());
  EXPECT_EQ(expected, data);
  // CTR XORs the same key stream both ways, so rewinding the counter and calling CtrCrypt again
  // restores the plaintext.
  ctx.SetIv(counter.data());
  ctx.CtrCrypt(data.data(), data.size());
  EXPECT_EQ(Hex(kSp800Plain), data);
}

TEST(Aes128Test, CbcCallsChainLikeOneCall) {
  std::vector<uint8_t> key = Hex(kSp800Key), iv(16, 7);
  std::vector<uint8_t> one = Hex(kSp800Plain), two = one;
  one.resize(32);
  two.resize(32);
  Aes128Context a, b;
  a.Init(key.data(), iv.data());
  b.Init(key.data(), iv.data());
  a.CbcEncrypt(one.data(), 32);
  // Two calls of one block each must give what one call of two blocks gives, as the second call
  // picks up the chain the first one left.
  b.CbcEncrypt(two.data(), 16);
  b.CbcEncrypt(two.data() + 16, 16);
  EXPECT_EQ(one, two);
  EXPECT_EQ(0, std::memcmp(a.chain, b.chain, 16));
}

// Against OpenSSL's AES-128-CBC without padding, on whole blocks of random data.
TEST(Aes128Test, MatchesOpenSslCbc) {
  // A fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (size_t blocks : {1u, 2u, 17u, 256u}) {
    std::vector<uint8_t> key(16), iv(16), plain(blocks * 16);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    // EVP_EncryptUpdate may in general write up to one block more than its input, hence the 16
    // spare bytes; the resize to len below cuts them off before the comparison.
    std::vector<uint8_t> ours = plain, theirs(plain.size() + 16);
    Aes128Context ctx;
    ctx.Init(key.data(), iv.data());
    ctx.CbcEncrypt(ours.data(), ours.size());
    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()));
    // With padding off and whole blocks as input, EncryptUpdate delivers the full ciphertext, so
    // no final call is needed to flush a last block.
    EVP_CIPHER_CTX_set_padding(evp, 0);
    int len = 0;
    ASSERT_EQ(1, EVP_EncryptUpdate(evp, theirs.data(), &len, plain.data(), static_cast<int>(plain.size())));
    EVP_CIPHER_CTX_free(evp);
    theirs.resize(len);
    EXPECT_EQ(theirs, ours) << blocks;
  }
}

// A partial last block keeps its length, touches nothing beyond the buffer and decrypts back.
TEST(Aes128Test, PartialBlockKeepsLengthAndRoundTrips) {
  std::vector<uint8_t> key = Hex(kSp800Key), iv(16, 1);
  // The lengths cover empty input, a lone tail, one whole block with a tail of 1 or 15 bytes, and
  // a long run: 882 is 55 blocks and 2 bytes.
  for (size_t len : {0u, 1u, 15u, 17u, 31u, 882u}) {
    // The 8 extra bytes lie behind the length passed to the cipher and show any write past it.
    std::vector<uint8_t> plain(len + 8, 0x5a), data = plain;
    Aes128Context enc, dec;
    enc.Init(key.data(), iv.data());
    dec.Init(key.data(), iv.data());
    enc.CbcEncrypt(data.data(), len);
    for (size_t i = len; i < data.size(); ++i) EXPECT_EQ(0x5a, data[i]) << "guard byte " << i;
    // Comparing zero bytes reports equality, so the check that the data changed would fail for an
    // empty buffer.
    if (len) {
      EXPECT_NE(0, std::memcmp(plain.data(), data.data(), len));
    }
    dec.CbcDecrypt(data.data(), len);
    // The comparison includes the guard bytes, so it also shows that decryption stayed inside the
    // buffer.
    EXPECT_EQ(plain, data) << len;
    // Both sides end on the same chain, so a stream with partial blocks keeps going.
    EXPECT_EQ(0, std::memcmp(enc.chain, dec.chain, 16));
  }
}

TEST(Aes128Test, TwoPartialTailsDoNotShareAMask) {
  std::vector<uint8_t> key = Hex(kSp800Key), iv(16, 2);
  Aes128Context ctx;
  ctx.Init(key.data(), iv.data());
  // Zero plaintext makes each output the mask itself: first the start of E(K, iv), then the start
  // of E(K, E(K, iv)).
  uint8_t a[5] = {}, b[5] = {};
  ctx.CbcEncrypt(a, 5);
  ctx.CbcEncrypt(b, 5);
  EXPECT_NE(0, std::memcmp(a, b, 5));
}

// The partial-block rule against the block cipher itself: the tail is masked with E(K, chain), which becomes
// the chain.
TEST(Aes128Test, PartialTailIsMaskedWithTheEncipheredChain) {
  std::vector<uint8_t> key = Hex(kSp800Key), iv = Hex("009e604a6e419cd6a010ed980eea3d8a");
  std::vector<uint8_t> plain = Hex(kSp800Plain);
  // 37 bytes make two whole blocks and a tail of 5 bytes.
  plain.resize(37);
  Aes128Context block;
  block.Init(key.data(), iv.data());
  std::vector<uint8_t> expected = plain;
  uint8_t chain[16];
  std::memcpy(chain, iv.data(), 16);
  // Plain CBC by hand for offsets 0 and 16; at 32 a whole block would end at 48, past 37, so the
  // loop leaves the tail alone.
  for (size_t off = 0; off + 16 <= expected.size(); off += 16) {
    for (size_t i = 0; i < 16; ++i) expected[off + i] ^= chain[i];
    block.EncryptBlock(&expected[off]);
    std::memcpy(chain, &expected[off], 16);
  }
  // Enciphering the second ciphertext block in place yields both the mask for bytes 32 to 36 and
  // the chain expected at the end.
  block.EncryptBlock(chain);
  for (size_t i = 32; i < expected.size(); ++i) expected[i] ^= chain[i - 32];

  Aes128Context ctx;
  ctx.Init(key.data(), iv.data());
  std::vector<uint8_t> data = plain;
  ctx.CbcEncrypt(data.data(), data.size());
  ctx.CbcEncrypt(data.data(), 0);  // Changes nothing, the chain included.
  EXPECT_EQ(expected, data);
  EXPECT_EQ(0, std::memcmp(ctx.chain, chain, 16));
}

// CTR calls of any length: each starts on a fresh key-stream block, the counter carries across bytes.
TEST(Aes128Test, CtrPartialCallsStartOnTheNextCounter) {
  std::vector<uint8_t> key = Hex(kSp800Key), counter = Hex("000000000000000000000000fffffffe");
  Aes128Context ctx, block;
  ctx.Init(key.data(), counter.data());
  block.Init(key.data(), counter.data());
  // With zero input the output is the bare key stream, which can be compared directly with
  // enciphered counter blocks.
  std::vector<uint8_t> data(5 + 16 + 40, 0);
  ctx.CtrCrypt(data.data(), 5);
  ctx.CtrCrypt(data.data() + 5, 16);
  ctx.CtrCrypt(data.data() + 21, 40);
  std::vector<uint8_t> expected;
  std::vector<uint8_t> ctr = counter;
  // Rebuilds one CtrCrypt call: it enciphers a copy of the counter for each started block, keeps
  // only the bytes still needed, and steps the counter even after a partial block.
  auto stream = [&](size_t n) {
    for (size_t off = 0; off < n; off += 16) {
      uint8_t b[16];
      std::memcpy(b, ctr.data(), 16);
      block.EncryptBlock(b);
      expected.insert(expected.end(), b, b + std::min<size_t>(16, n - off));
      // Adds one from the last byte and moves left only while a byte wraps to 0, which is the
      // big-endian carry.
      for (int i = 15; i >= 0 && ++ctr[i] == 0; --i) {
      }
    }
  };
  stream(5);
  stream(16);
  stream(40);
  EXPECT_EQ(expected, data);
  EXPECT_EQ(ctr, std::vector<uint8_t>(ctx.chain, ctx.chain + 16));
  // The calls use 1, 1 and 3 blocks, so the counter advances by 5: fffffffe becomes 00000003 with
  // a carry into the next higher 32 bits.
  EXPECT_EQ(Hex("00000000000000000000000100000003"), ctr);
}

TEST(DumpCipherKeyTest, DefaultIsBuiltInAndSettable) {
  DumpCipherKey builtin = GetDumpCipherKey();
  // Comparing 16 bytes leaves out the literal's terminating zero.
  EXPECT_EQ(0, std::memcmp(builtin.key, "brisvel-dump-key", 16));
  EXPECT_EQ(0, std::memcmp(builtin.iv, "brisvel-dump-iv0", 16));
  // Too few digits, a non-hex digit and null pointers must each be refused; the check after them
  // shows that the key stayed as it was.
  EXPECT_FALSE(SetDumpCipherKeyHex("00", "009e604a6e419cd6a010ed980eea3d8a"));
  EXPECT_FALSE(SetDumpCipherKeyHex("zz0102030405060708090a0b0c0d0e0f", "009e604a6e419cd6a010ed980eea3d8a"));
  EXPECT_FALSE(SetDumpCipherKeyHex(nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(GetDumpCipherKey().key, builtin.key, 16));
  ASSERT_TRUE(SetDumpCipherKeyHex("2B7E151628AED2A6ABF7158809CF4F3C", "009e604a6e419cd6a010ed980eea3d8a"));
  DumpCipherKey set = GetDumpCipherKey();
  EXPECT_EQ(Hex(kSp800Key), std::vector<uint8_t>(set.key, set.key + 16));
  // The setting belongs to the process, so leaving the test key in place would carry over into
  // later tests.
  ResetDumpCipherKey();
  EXPECT_EQ(0, std::memcmp(GetDumpCipherKey().iv, builtin.iv, 16));
}

}  // namespace
}  // namespace rtc
