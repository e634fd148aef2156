/*
 * Drains OpenSSL's per-thread error queue into the log and copies a memory BIO's bytes into a
 * string.
 */
#include "rtc_base/openssl_utility.h"

#include <openssl/err.h>

#include "rtc_base/logging.h"

namespace rtc {
namespace openssl {

void LogSSLErrors(const std::string& prefix) {
  char error_buf[200];
  unsigned long err;  // NOLINT
  while ((err = ERR_get_error()) != 0) {
    ERR_error_string_n(err, error_buf, sizeof(error_buf));
    RTC_LOG(LS_ERROR) << prefix << ": " << error_buf;
  }
}

std::string MemoryBioContents(BIO* bio) {
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied before it is freed.
  long len = BIO_get_mem_data(bio, &data);  // NOLINT
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

}  // namespace openssl
}  // namespace rtc
