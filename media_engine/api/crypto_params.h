// One SDES crypto attribute (RFC 4568): a=crypto:<tag> <crypto-suite> <key-params> [<session-params>].
// `key_params` holds the key: never log it.
#ifndef API_CRYPTO_PARAMS_H_
#define API_CRYPTO_PARAMS_H_

#include <string>

namespace cricket {

struct CryptoParams {
  CryptoParams() = default;
  CryptoParams(int tag, const std::string& cipher_suite, const std::string& key_params,
               const std::string& session_params)
      : tag(tag), cipher_suite(cipher_suite), key_params(key_params), session_params(session_params) {}

  bool Matches(const CryptoParams& other) const {
    return tag == other.tag && cipher_suite == other.cipher_suite;
  }
  bool operator==(const CryptoParams& other) const {
    return Matches(other) && key_params == other.key_params && session_params == other.session_params;
  }
  bool operator!=(const CryptoParams& other) const { return !(*this == other); }

  int tag = 0;
  std::string cipher_suite;
  // "inline:<base64 key||salt>[|lifetime][|MKI:length]".
  std::string key_params;
  std::string session_params;
};

}  // namespace cricket

#endif  // API_CRYPTO_PARAMS_H_
