// Media-encryption choices of a peer connection: which SRTP suites DTLS-SRTP offers and whether frame
// encryption is required.
#ifndef API_CRYPTO_CRYPTO_OPTIONS_H_
#define API_CRYPTO_CRYPTO_OPTIONS_H_

#include <vector>

namespace webrtc {

struct CryptoOptions {
  // Logs the defaults it sets.
  CryptoOptions();
  CryptoOptions(const CryptoOptions& other) = default;
  CryptoOptions& operator=(const CryptoOptions& other) = default;
  ~CryptoOptions() = default;

  // The defaults without the AES-GCM suites.
  static CryptoOptions NoGcm();

  // DTLS-SRTP profile ids to offer, most preferred first.
  std::vector<int> GetSupportedDtlsSrtpCryptoSuites() const;

  bool operator==(const CryptoOptions& other) const;
  bool operator!=(const CryptoOptions& other) const { return !(*this == other); }

  struct Srtp {
    // AEAD_AES_256_GCM and AEAD_AES_128_GCM, preferred over the AES-CM suites.
    bool enable_gcm_crypto_suites = true;
    // AES_CM_128_HMAC_SHA1_32: a short tag; only for peers that need it.
    bool enable_aes128_sha1_32_crypto_cipher = false;
    // Encrypted RTP header extensions (RFC 6904).
    bool enable_encrypted_rtp_header_extensions = false;
    // The SM4-GCM profile, offered after every AES suite.
    bool enable_gm_security = true;
  } srtp;

  struct SFrame {
    bool require_frame_encryption = false;
  } sframe;
};

}  // namespace webrtc

#endif  // API_CRYPTO_CRYPTO_OPTIONS_H_
