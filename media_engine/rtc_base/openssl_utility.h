// Small helpers shared by the OpenSSL-backed classes.
#ifndef RTC_BASE_OPENSSL_UTILITY_H_
#define RTC_BASE_OPENSSL_UTILITY_H_

#include <openssl/bio.h>

#include <string>

namespace rtc {
namespace openssl {

// Logs and clears OpenSSL's error queue for this thread, each entry prefixed by `prefix`.
void LogSSLErrors(const std::string& prefix);

// What a memory BIO holds, as a string.
std::string MemoryBioContents(BIO* bio);

// Lets `write` (returning 1 on success, as OpenSSL's PEM writers do) fill a fresh memory BIO and returns
// the text; empty when the BIO cannot be made or `write` fails.
template <typename WriteFn>
std::string WriteToPEMString(WriteFn write) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string result;
  if (bio && write(bio) == 1) result = MemoryBioContents(bio);
  BIO_free(bio);
  return result;
}

// Lets `read` parse `pem` from a memory BIO and returns what it gives; nullptr for empty text or when the
// BIO cannot be made.
template <typename ReadFn>
auto ReadFromPEMString(const std::string& pem, ReadFn read) -> decltype(read(nullptr)) {
  if (pem.empty()) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  auto result = read(bio);
  BIO_free(bio);
  return result;
}

}  // namespace openssl
}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_UTILITY_H_
