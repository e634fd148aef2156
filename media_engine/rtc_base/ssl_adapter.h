// Process-wide start and stop of the TLS/DTLS library the engine uses.
#ifndef RTC_BASE_SSL_ADAPTER_H_
#define RTC_BASE_SSL_ADAPTER_H_

namespace rtc {

// Safe to call more than once and from several threads. False when the library cannot be initialised.
bool InitializeSSL();
// The library frees its state itself at process exit; this only marks it as no longer initialised by us.
bool CleanupSSL();

}  // namespace rtc

#endif  // RTC_BASE_SSL_ADAPTER_H_
