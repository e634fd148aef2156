// SDES keying ("direct SRTP"): the a=crypto attribute, its key parameters, the offer/answer exchange that
// picks one suite and a key per direction, and the local entries an offer or answer carries.
#ifndef PC_SRTP_FILTER_H_
#define PC_SRTP_FILTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/array_view.h"
#include "api/crypto/crypto_options.h"
#include "api/crypto_params.h"
#include "rtc_base/buffer.h"

namespace cricket {

// Who wrote a description: this side or the remote one.
enum ContentSource { CS_LOCAL, CS_REMOTE };

// Reads the value of an a=crypto attribute ("1 AES_CM_128_HMAC_SHA1_80 inline:..."; a leading "a=crypto:"
// is accepted). Checks the form of every field but not the key itself (see ParseSdesKeyParams). False with a
// reason in `error` (which never quotes the key) and a log.
bool ParseCryptoAttribute(const std::string& value, CryptoParams* params, std::string* error = nullptr);
// The attribute value, without "a=crypto:".
std::string SerializeCryptoAttribute(const CryptoParams& params);

// The master key and salt of `params`: a known suite this engine can run, one "inline:" key whose base64
// decodes to exactly the suite's key plus salt length, an optional lifetime, no MKI. On success `suite` gets
// the suite id. False with a reason (key length only) and a log.
bool ParseSdesKeyParams(const CryptoParams& params, int* suite, rtc::ZeroOnFreeBuffer<uint8_t>* key,
                        std::string* error = nullptr);

// SDES suite names in preference order: AEAD_AES_256_GCM and AEAD_AES_128_GCM when GCM is on,
// AES_CM_128_HMAC_SHA1_32 when allowed, then AES_CM_128_HMAC_SHA1_80.
std::vector<std::string> GetSupportedSdesCryptoSuiteNames(const webrtc::CryptoOptions& options);

// A fresh entry with a random key of the suite's length. False for a suite this engine cannot run or when
// the random generator fails.
bool CreateCryptoParams(int tag, const std::string& cipher_suite, CryptoParams* params);
// The entries of a local offer: one per suite, tags 1, 2, ...
std::vector<CryptoParams> CreateSdesOfferCryptos(const std::vector<std::string>& suites);
// The entry of a local answer: the first offered entry whose suite is in `supported_suites` and whose key
// reads, answered with the same tag and suite and a fresh key. False when none fits.
bool SelectSdesAnswerCrypto(const std::vector<CryptoParams>& offered,
                            const std::vector<std::string>& supported_suites, CryptoParams* answer);

// The SDES exchange of one transport. An offer (local or remote) is kept until its answer; the answer must
// carry exactly one entry matching an offered tag and suite. The offerer's entry gives the offerer's send key,
// the answerer's entry the answerer's send key. A provisional answer sets keys and keeps the offer open; the
// final answer closes it. A failed step logs the reason, drops the open offer and keeps the keys in use.
class SrtpFilter {
 public:
  SrtpFilter();
  ~SrtpFilter();
  SrtpFilter(const SrtpFilter&) = delete;
  SrtpFilter& operator=(const SrtpFilter&) = delete;

  // Keys are negotiated and in use.
  bool IsActive() const { return active_; }

  bool SetOffer(const std::vector<CryptoParams>& offer_params, ContentSource source);
  bool SetProvisionalAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source);
  bool SetAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source);

  // Set while active.
  std::optional<int> send_crypto_suite() const { return send_crypto_suite_; }
  std::optional<int> recv_crypto_suite() const { return recv_crypto_suite_; }
  rtc::ArrayView<const uint8_t> send_key() const { return send_key_; }
  rtc::ArrayView<const uint8_t> recv_key() const { return recv_key_; }

 private:
  enum class State { kIdle, kOffered, kProvisional };
  bool ApplyAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source, bool final_answer);
  void Deactivate();

  State state_ = State::kIdle;
  ContentSource offer_source_ = CS_LOCAL;
  std::vector<CryptoParams> offer_params_;
  bool active_ = false;
  std::optional<int> send_crypto_suite_;
  std::optional<int> recv_crypto_suite_;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key_;
  rtc::ZeroOnFreeBuffer<uint8_t> recv_key_;
};

}  // namespace cricket

#endif  // PC_SRTP_FILTER_H_
