/*
 * Builds strings, ids, UUIDs and doubles from bytes drawn by SecureBytes, and keeps one
 * process-wide seedable engine apart from them. The string and data functions fill a local buffer
 * and swap it into the caller's output only once it is complete. The engine and its seeded flag
 * are shared between threads and are touched only under the generator's own lock.
 */
#include "rtc_base/helpers.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <random>

#include "rtc_base/checks.h"

namespace rtc {

namespace {

const char kDefaultTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool SecureBytes(void* buf, size_t len) {
  // RAND_bytes takes an int length; draw larger requests in chunks.
  uint8_t* p = static_cast<uint8_t*>(buf);
  // A length of zero draws nothing and succeeds.
  while (len > 0) {
    const int chunk = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
    if (RAND_bytes(p, chunk) != 1)
      return false;
    p += chunk;
    len -= chunk;
  }
  return true;
}

// The bytes are written straight over the value, so T must be a type for which any bit pattern is
// valid, such as the unsigned integers used here.
template <typename T>
T SecureValueOrDie() {
  T value;
  RTC_CHECK(SecureBytes(&value, sizeof(value))) << "secure random generator failed";
  return value;
}

// The non-secret generator and its lock.
struct NonSecretGenerator {
  std::mutex mutex;
  std::mt19937_64 engine;
  bool seeded = false;
};

// Never deleted, so code that runs during process exit can still use it.
NonSecretGenerator& NonSecret() {
  static NonSecretGenerator* g = new NonSecretGenerator();
  return *g;
}

}  // namespace

bool InitRandom(int seed) {
  NonSecretGenerator& g = NonSecret();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Going through uint32_t stops a negative seed from being sign-extended: -1 seeds with
  // 4294967295.
  g.engine.seed(static_cast<uint64_t>(static_cast<uint32_t>(seed)));
  g.seeded = true;
  return true;
}

bool InitRandom(const char* seed, size_t len) {
  std::seed_seq::result_type words[16] = {0};
  // Folds a seed of any length into 16 words: characters 0 and 16 both land in word 0, the earlier
  // one multiplied by 131 first. A null or empty seed leaves the words at zero, which still seeds
  // the engine.
  for (size_t i = 0; seed && i < len; ++i)
    words[i % 16] = words[i % 16] * 131 + static_cast<uint8_t>(seed[i]);
  std::seed_seq seq(std::begin(words), std::end(words));
  NonSecretGenerator& g = NonSecret();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.engine.seed(seq);
  g.seeded = true;
  return true;
}

uint64_t NonSecretRandom64() {
  NonSecretGenerator& g = NonSecret();
  std::lock_guard<std::mutex> lock(g.mutex);
  // Checked under the lock, so two threads making the first call cannot both seed the engine.
  if (!g.seeded) {
    g.engine.seed(SecureValueOrDie<uint64_t>());
    g.seeded = true;
  }
  return g.engine();
}

bool CreateRandomString(size_t length, const std::string& table, std::string* str) {
  if (!str)
    return false;
  // Cleared before the checks, so a rejected table also leaves the output empty.
  str->clear();
  if (table.empty() || table.size() > 256)
    return false;
  // Rejection sampling: accept a byte only below the largest multiple of the table size, so every
  // character is equally likely.
  const unsigned table_size = static_cast<unsigned>(table.size());
  // A table of 10 gives 256 - 6 = 250, so bytes 250 to 255 are dropped; kept, they would favour
  // the first six characters. A table of 64 divides 256 evenly and drops nothing.
  const unsigned limit = 256 - (256 % table_size);
  std::string out;
  out.reserve(length);
  uint8_t bytes[64];
  while (out.size() < length) {
    if (!SecureBytes(bytes, sizeof(bytes)))
      return false;
    // The size test stops the output at the exact length; what is left of the 64 bytes is
    // discarded.
    for (uint8_t b : bytes) {
      if (b < limit && out.size() < length)
        out.push_back(table[b % table_size]);
    }
  }
  std::memset(bytes, 0, sizeof(bytes));
  str->swap(out);
  return true;
}

bool CreateRandomString(size_t length, std::string* str) {
  return CreateRandomString(length, kDefaultTable, str);
}

std::string CreateRandomString(size_t length) {
  std::string str;
  RTC_CHECK(CreateRandomString(length, &str)) << "secure random generator failed";
  return str;
}

bool CreateRandomData(size_t length, std::string* data) {
  if (!data)
    return false;
  std::string out(length, '\0');
  if (length > 0 && !SecureBytes(&out[0], length)) {
    data->clear();
    return false;
  }
  data->swap(out);
  return true;
}

std::string CreateRandomUuid() {
  uint8_t b[16];
  RTC_CHECK(SecureBytes(b, sizeof(b))) << "secure random generator failed";
  // Only the high digit is fixed: 0xab becomes 0x4b. In the next step 0xff becomes 0xbf, so that
  // digit is one of 8, 9, a or b.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 dashes
    // make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

uint32_t CreateRandomId() { return SecureValueOrDie<uint32_t>(); }

uint64_t CreateRandomId64() { return SecureValueOrDie<uint64_t>(); }

uint32_t CreateRandomNonZeroId() {
  uint32_t id;
  do {
    id = CreateRandomId();
  } while (id == 0);
  return id;
}

double CreateRandomDouble() {
  // The shift keeps 53 bits, as many as a double holds exactly, so the largest result is (2^53 -
  // 1) / 2^53, still below 1.
  return static_cast<double>(CreateRandomId64() >> 11) * (1.0 / 9007199254740992.0);  // / 2^53
}

}  // namespace rtc
