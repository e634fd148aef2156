#include "rtc_base/ssl_adapter.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "rtc_base/logging.h"

namespace rtc {

bool InitializeSSL() {
  // OpenSSL 1.1+ keeps its own once-only guard; repeated calls are cheap.
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    RTC_LOG(LS_ERROR) << "InitializeSSL failed";
    return false;
  }
  return true;
}

bool CleanupSSL() {
  // OPENSSL_cleanup() would make every later use in this process fail, and the library already releases its
  // state at exit; there is nothing safe to undo here.
  return true;
}

}  // namespace rtc
