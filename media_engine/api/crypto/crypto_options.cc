/*
 * Turns the media-encryption switches into an ordered list of DTLS-SRTP profile ids and logs the
 * switches on the way. An options object starts from the header's defaults and may then be altered
 * field by field. The list is built afresh on each call, so a changed switch shows up only in
 * lists requested afterwards.
 */
#include "api/crypto/crypto_options.h"

#include <sstream>

#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace webrtc {

CryptoOptions::CryptoOptions() {
  // The member defaults are already set when this body runs, so the line shows them before any
  // change by the caller. Copying uses the defaulted copy operations and logs nothing.
  RTC_LOG(LS_INFO) << "[GM_DEBUG] CryptoOptions::CryptoOptions() "
                   << "enable_gcm_crypto_suites=" << srtp.enable_gcm_crypto_suites
                   << " enable_aes128_sha1_32=" << srtp.enable_aes128_sha1_32_crypto_cipher
                   << " enable_encrypted_rtp_header=" << srtp.enable_encrypted_rtp_header_extensions
                   << " enable_gm_security=" << srtp.enable_gm_security;
}

CryptoOptions CryptoOptions::NoGcm() {
  // This construction logs a line of its own with GCM still on; the line below then reports it as
  // 0.
  CryptoOptions options;
  options.srtp.enable_gcm_crypto_suites = false;
  RTC_LOG(LS_INFO) << "[GM_DEBUG] CryptoOptions::NoGcm() "
                   << "enable_gcm_crypto_suites=" << 0
                   << " enable_gm_security=" << options.srtp.enable_gm_security;
  return options;
}

std::vector<int> CryptoOptions::GetSupportedDtlsSrtpCryptoSuites() const {
  RTC_LOG(LS_INFO) << "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() "
                   << "enable_gcm=" << srtp.enable_gcm_crypto_suites
                   << " enable_aes128_sha1_32=" << srtp.enable_aes128_sha1_32_crypto_cipher
                   << " enable_gm_security=" << srtp.enable_gm_security;
  std::vector<int> suites;
  if (srtp.enable_gcm_crypto_suites) {
    suites.push_back(rtc::kSrtpAeadAes256Gcm);
    suites.push_back(rtc::kSrtpAeadAes128Gcm);
  }
  if (srtp.enable_aes128_sha1_32_crypto_cipher) suites.push_back(rtc::kSrtpAes128CmSha1_32);
  // Added without a condition, so the list is never empty, even with every switch off.
  suites.push_back(rtc::kSrtpAes128CmSha1_80);
  if (srtp.enable_gm_security) suites.push_back(rtc::kSrtpAeadSm4128Gcm);

  std::ostringstream ids;
  for (size_t i = 0; i < suites.size(); ++i) ids << (i ? "," : "") << suites[i];
  RTC_LOG(LS_INFO) << "[GM_DEBUG] GetSupportedDtlsSrtpCryptoSuites() result: [" << ids.str() << "]";
  return suites;
}

bool CryptoOptions::operator==(const CryptoOptions& other) const {
  // The fields are listed by hand: a new option has to be added here, or objects that differ only
  // in it compare equal.
  return srtp.enable_gcm_crypto_suites == other.srtp.enable_gcm_crypto_suites &&
         srtp.enable_aes128_sha1_32_crypto_cipher == other.srtp.enable_aes128_sha1_32_crypto_cipher &&
         srtp.enable_encrypted_rtp_header_extensions == other.srtp.enable_encrypted_rtp_header_extensions &&
         srtp.enable_gm_security == other.srtp.enable_gm_security &&
         sframe.require_frame_encryption == other.sframe.require_frame_encryption;
}

}  // namespace webrtc
