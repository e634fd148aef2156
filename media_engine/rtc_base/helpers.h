// Random values for ids, ICE credentials, UUIDs and the like.
//
// Every Create* function draws from OpenSSL's RAND_bytes, a cryptographically secure generator, so the
// values are fit for credentials and unguessable ids. Contract on generator failure (OpenSSL could not
// seed itself; not expected on a working system):
//   - functions that return bool report it with false and leave no partial output;
//   - functions that return the value itself abort the process through RTC_CHECK, because returning a
//     predictable value where an unguessable one was promised would be a silent security fault.
//
// InitRandom and NonSecretRandom64 are a separate, seedable generator for non-secret uses only (test
// reproducibility, jitter, sampling). Nothing in this file that makes ids or credentials uses it, and
// seeding it never changes what the Create* functions return.
#ifndef RTC_BASE_HELPERS_H_
#define RTC_BASE_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtc {

// Seeds the non-secret generator. Always succeeds (returns true).
bool InitRandom(int seed);
bool InitRandom(const char* seed, size_t len);

// The next value of the non-secret generator (deterministic after InitRandom; otherwise seeded from
// the secure generator on first use). Thread-safe. Never use it for anything an attacker must not guess.
uint64_t NonSecretRandom64();

// `length` characters from the 64-character table [A-Za-z0-9+/] (6 bits each; fit for ICE ufrag/pwd).
std::string CreateRandomString(size_t length);  // aborts on generator failure
bool CreateRandomString(size_t length, std::string* str);
// Characters drawn uniformly (without modulo bias) from `table`, which must hold 1 to 256 characters;
// false for any other table or on generator failure.
bool CreateRandomString(size_t length, const std::string& table, std::string* str);
// `length` random bytes.
bool CreateRandomData(size_t length, std::string* data);

// A version-4 UUID (RFC 4122), lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". Aborts on failure.
std::string CreateRandomUuid();

// Aborts on generator failure.
uint32_t CreateRandomId();
uint64_t CreateRandomId64();
uint32_t CreateRandomNonZeroId();
// Uniform in [0, 1) with 53 bits of precision.
double CreateRandomDouble();

}  // namespace rtc

#endif  // RTC_BASE_HELPERS_H_
