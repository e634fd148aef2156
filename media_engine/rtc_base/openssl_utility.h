// Small helpers shared by the OpenSSL-backed classes.
#ifndef RTC_BASE_OPENSSL_UTILITY_H_
#define RTC_BASE_OPENSSL_UTILITY_H_

#include <string>

namespace rtc {
namespace openssl {

// Logs and clears OpenSSL's error queue for this thread, each entry prefixed by `prefix`.
void LogSSLErrors(const std::string& prefix);

}  // namespace openssl
}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_UTILITY_H_
