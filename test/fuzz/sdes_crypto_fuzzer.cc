// The a=crypto parser and SDES key reading on arbitrary text, then the offer/answer filter with whatever
// parsed: nothing may crash, a parsed line must survive a write/read round trip, and a key that reads must
// have its suite's length and key an SRTP session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/srtp_filter.h"
#include "pc/srtp_session.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  cricket::CryptoParams params;
  std::string error;
  if (!cricket::ParseCryptoAttribute(text, &params, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  cricket::CryptoParams again;
  if (!cricket::ParseCryptoAttribute(cricket::SerializeCryptoAttribute(params), &again) || again != params) abort();

  int suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> key;
  if (cricket::ParseSdesKeyParams(params, &suite, &key)) {
    int key_len = 0, salt_len = 0;
    if (!rtc::GetSrtpKeyAndSaltLengths(suite, &key_len, &salt_len) ||
        key.size() != static_cast<size_t>(key_len + salt_len))
      abort();
    cricket::SrtpSession session;
    if (!session.SetRecv(suite, key.data(), key.size(), {})) abort();
  }

  // The line as a remote offer, answered by us, and as a remote answer to an offer of itself.
  cricket::SrtpFilter answerer;
  answerer.SetOffer({params}, cricket::CS_REMOTE);
  cricket::CryptoParams answer;
  if (cricket::SelectSdesAnswerCrypto({params}, {params.cipher_suite}, &answer)) {
    if (!answerer.SetAnswer({answer}, cricket::CS_LOCAL) || !answerer.IsActive()) abort();
  }
  cricket::SrtpFilter offerer;
  offerer.SetOffer({params}, cricket::CS_LOCAL);
  offerer.SetAnswer({params}, cricket::CS_REMOTE);
  return 0;
}
