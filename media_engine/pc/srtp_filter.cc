/*
 * Turns SDES a=crypto attributes into SRTP keys and runs the offer/answer exchange that selects
 * them. Attribute text passes through ParseCryptoAttribute, which checks form only, and later
 * through ParseSdesKeyParams, which maps the suite and decodes the key. Local entries for offers
 * and answers both come from CreateCryptoParams. SrtpFilter stores the open offer and, once an
 * answer from the other side matches it, decodes both entries and sets the suites and keys of the
 * two directions together.
 */
#include "pc/srtp_filter.h"

#include <algorithm>
#include <cstring>

#include "pc/srtp_session.h"
#include "rtc_base/base64.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace cricket {

namespace {

constexpr char kInline[] = "inline:";
// A tag is at most nine digits; longer ones would not fit an int.
constexpr size_t kMaxTagDigits = 9;
// Longest key-params we read: the longest key is 44 bytes (60 base64 characters), plus lifetime and MKI.
constexpr size_t kMaxKeyParamsLen = 256;

bool Fail(std::string* error, const std::string& reason) {
  RTC_LOG(LS_WARNING) << "Bad SDES crypto: " << reason;
  if (error) *error = reason;
  return false;
}

// An empty string is no number, and neither is one with a sign, so a tag of "-1" is refused.
bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

// Printable, no white space: what RFC 4568 allows in suite names, key params and session params.
bool IsVisible(const std::string& s) {
  // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
  // under the first test, as positive ones under the second.
  for (char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Runs of spaces and tabs count as one separator and yield no empty fields: "1  X\tY" gives "1",
// "X" and "Y".
std::vector<std::string> SplitOnSpaces(const std::string& s) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

// "2^n" with n at most 64, or a decimal number.
bool IsLifetime(const std::string& s) {
  if (s.size() > 2 && s[0] == '2' && s[1] == '^') {
    std::string exponent = s.substr(2);
    // The order matters: digits and length are checked first, so std::stoi neither throws nor
    // overflows. "2^31" passes, "2^99" fails on its value and "2^x" on its digits.
    return IsDigits(exponent) && exponent.size() <= 2 && std::stoi(exponent) <= 64;
  }
  return IsDigits(s) && s.size() <= 20;
}

int SuiteOf(const std::string& name) {
  return rtc::SrtpCryptoSuiteFromName(name);
}

}  // namespace

// Works on a copy and writes `params` only after the last check, so a refused line leaves it as it
// was.
bool ParseCryptoAttribute(const std::string& value, CryptoParams* params, std::string* error) {
  std::string text = value;
  static const char kPrefix[] = "a=crypto:";
  if (text.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0) text = text.substr(sizeof(kPrefix) - 1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  std::vector<std::string> fields = SplitOnSpaces(text);
  if (fields.size() < 3) return Fail(error, "a=crypto needs a tag, a suite and key params");
  // The length limit is what lets the std::stoi below fit an int: 999999999 is the largest tag.
  if (!IsDigits(fields[0]) || fields[0].size() > kMaxTagDigits)
    return Fail(error, "a=crypto tag is not a number of at most nine digits");
  if (!IsVisible(fields[1])) return Fail(error, "a=crypto suite has invalid characters");
  if (fields[2].size() > kMaxKeyParamsLen) return Fail(error, "a=crypto key params are too long");
  if (!IsVisible(fields[2])) return Fail(error, "a=crypto key params have invalid characters");
  std::string session_params;
  for (size_t i = 3; i < fields.size(); ++i) {
    if (!IsVisible(fields[i])) return Fail(error, "a=crypto session params have invalid characters");
    if (!session_params.empty()) session_params += ' ';
    session_params += fields[i];
  }
  params->tag = std::stoi(fields[0]);
  params->cipher_suite = fields[1];
  params->key_params = fields[2];
  params->session_params = session_params;
  return true;
}

std::string SerializeCryptoAttribute(const CryptoParams& params) {
  std::string out = std::to_string(params.tag) + " " + params.cipher_suite + " " + params.key_params;
  if (!params.session_params.empty()) out += " " + params.session_params;
  return out;
}

// `suite` is written only on success. `key` is left alone by the refusals ahead of the decoding
// and cleared by those after it.
bool ParseSdesKeyParams(const CryptoParams& params, int* suite, rtc::ZeroOnFreeBuffer<uint8_t>* key,
                        std::string* error) {
  int id = SuiteOf(params.cipher_suite);
  if (id == rtc::kSrtpInvalidCryptoSuite || !IsSrtpCryptoSuiteSupported(id))
    return Fail(error, "unsupported crypto suite " + params.cipher_suite.substr(0, 64));
  const std::string& kp = params.key_params;
  if (kp.find(';') != std::string::npos) return Fail(error, "more than one key is not supported");
  if (kp.compare(0, sizeof(kInline) - 1, kInline) != 0) return Fail(error, "key method is not inline");
  std::string info = kp.substr(sizeof(kInline) - 1);
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each '|' and keeps empty pieces, so "KEY|" gives a key and an empty lifetime, which
  // is refused below.
  for (;;) {
    size_t bar = info.find('|', start);
    parts.push_back(info.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string base64 = parts[0];
  // Zero the copies of the key text when leaving.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe_info{info}, wipe_base64{base64};
  if (parts.size() > 3) return Fail(error, "too many key-info fields");
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].find(':') != std::string::npos) return Fail(error, "MKI is not supported");
    // Only the first field after the key may be a lifetime, so "KEY|2^20|2^20" is refused for its
    // third part although that part is well formed.
    if (i == 2 || !IsLifetime(parts[i])) return Fail(error, "bad key lifetime");
  }
  std::vector<uint8_t> decoded;
  // Strict parsing refuses characters outside the base64 alphabet, DO_PAD_ANY makes the '='
  // padding optional, and DO_TERM_BUFFER demands that the whole text is used.
  bool ok = rtc::Base64::DecodeFromArray(
      base64.data(), base64.size(),
      rtc::Base64::DO_PARSE_STRICT | rtc::Base64::DO_PAD_ANY | rtc::Base64::DO_TERM_BUFFER, &decoded, nullptr);
  // The AES_CM_128 suites need 16 + 14 = 30 bytes, AEAD_AES_128_GCM 16 + 12 = 28 and
  // AEAD_AES_256_GCM 32 + 12 = 44.
  int key_len = 0, salt_len = 0;
  rtc::GetSrtpKeyAndSaltLengths(id, &key_len, &salt_len);
  size_t want = static_cast<size_t>(key_len + salt_len);
  size_t got = decoded.size();
  key->SetData(decoded.data(), decoded.size());
  std::fill(decoded.begin(), decoded.end(), 0);
  // The decoded bytes are already in `key` at this point, so both refusals below have to clear it.
  if (!ok) {
    key->Clear();
    return Fail(error, "key is not base64");
  }
  if (got != want) {
    key->Clear();
    return Fail(error, "key of " + std::to_string(got) + " bytes for " + params.cipher_suite + ", which needs " +
                           std::to_string(want));
  }
  *suite = id;
  return true;
}

std::vector<std::string> GetSupportedSdesCryptoSuiteNames(const webrtc::CryptoOptions& options) {
  std::vector<std::string> names;
  if (options.srtp.enable_gcm_crypto_suites) {
    names.push_back(rtc::CS_AEAD_AES_256_GCM);
    names.push_back(rtc::CS_AEAD_AES_128_GCM);
  }
  if (options.srtp.enable_aes128_sha1_32_crypto_cipher) names.push_back(rtc::CS_AES_CM_128_HMAC_SHA1_32);
  names.push_back(rtc::CS_AES_CM_128_HMAC_SHA1_80);
  return names;
}

// `params` is written only once the random key exists, so a failure leaves it as it was. The tag
// is the caller's choice: a position in an offer, the offered tag in an answer.
bool CreateCryptoParams(int tag, const std::string& cipher_suite, CryptoParams* params) {
  int id = SuiteOf(cipher_suite);
  int key_len = 0, salt_len = 0;
  if (!IsSrtpCryptoSuiteSupported(id) || !rtc::GetSrtpKeyAndSaltLengths(id, &key_len, &salt_len)) {
    RTC_LOG(LS_WARNING) << "CreateCryptoParams: unsupported suite " << cipher_suite;
    return false;
  }
  std::string raw;
  if (!rtc::CreateRandomData(static_cast<size_t>(key_len + salt_len), &raw)) {
    RTC_LOG(LS_ERROR) << "CreateCryptoParams: no random key";
    return false;
  }
  std::string encoded;
  rtc::Base64::EncodeFromArray(raw.data(), raw.size(), &encoded);
  std::fill(raw.begin(), raw.end(), '\0');
  params->tag = tag;
  params->cipher_suite = cipher_suite;
  params->key_params = kInline + encoded;
  params->session_params.clear();
  std::fill(encoded.begin(), encoded.end(), '\0');
  return true;
}

std::vector<CryptoParams> CreateSdesOfferCryptos(const std::vector<std::string>& suites) {
  std::vector<CryptoParams> out;
  for (const std::string& suite : suites) {
    CryptoParams params;
    // Tags follow the entries made, not the suites asked for, so a skipped suite leaves no gap:
    // {"NULL", "AES_CM_128_HMAC_SHA1_80"} gives one entry with tag 1.
    if (CreateCryptoParams(static_cast<int>(out.size()) + 1, suite, &params)) out.push_back(params);
  }
  return out;
}

// The order of the offer decides, not that of `supported_suites`. An entry that does not fit is
// passed over and does not fail the whole offer.
bool SelectSdesAnswerCrypto(const std::vector<CryptoParams>& offered,
                            const std::vector<std::string>& supported_suites, CryptoParams* answer) {
  for (const CryptoParams& entry : offered) {
    bool supported = false;
    for (const std::string& s : supported_suites) supported = supported || s == entry.cipher_suite;
    if (!supported) continue;
    int suite = 0;
    rtc::ZeroOnFreeBuffer<uint8_t> key;
    // The decoded key is not used here; the call only keeps us from answering an entry that
    // ApplyAnswer would later refuse.
    if (!ParseSdesKeyParams(entry, &suite, &key)) continue;
    if (CreateCryptoParams(entry.tag, entry.cipher_suite, answer)) return true;
  }
  RTC_LOG(LS_WARNING) << "SelectSdesAnswerCrypto: none of " << offered.size() << " offered entries fits";
  return false;
}

SrtpFilter::SrtpFilter() = default;
SrtpFilter::~SrtpFilter() = default;

bool SrtpFilter::SetOffer(const std::vector<CryptoParams>& offer_params, ContentSource source) {
  // The same side may replace its own open offer, even after a provisional answer. An offer from
  // the other side closes the exchange and is not kept either, so a new offer has to follow. Keys
  // in use stay.
  if (state_ != State::kIdle && source != offer_source_) {
    RTC_LOG(LS_WARNING) << "SrtpFilter: an offer from " << (source == CS_LOCAL ? "us" : "the peer")
                        << " while the other side's offer is open";
    state_ = State::kIdle;
    offer_params_.clear();
    return false;
  }
  offer_params_ = offer_params;
  offer_source_ = source;
  state_ = State::kOffered;
  return true;
}

bool SrtpFilter::SetProvisionalAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source) {
  return ApplyAnswer(answer_params, source, false);
}

bool SrtpFilter::SetAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source) {
  return ApplyAnswer(answer_params, source, true);
}

// The checks and both key parses come before any key, suite or active_ is changed, so a refusal
// touches only the state and the stored offer.
bool SrtpFilter::ApplyAnswer(const std::vector<CryptoParams>& answer_params, ContentSource source,
                             bool final_answer) {
  // A refusal ends the exchange even for a provisional answer: the next answer needs a new offer.
  auto fail = [this](const char* reason) {
    RTC_LOG(LS_WARNING) << "SrtpFilter: " << reason;
    state_ = State::kIdle;
    offer_params_.clear();
    return false;
  };
  if (state_ == State::kIdle) return fail("an answer without an open offer");
  if (source == offer_source_) return fail("an answer from the side that made the offer");

  if (answer_params.empty()) {
    if (!final_answer) return true;  // keys may come with the final answer
    if (!offer_params_.empty()) return fail("the answer refused the offered SRTP crypto");
    // Neither side wants SDES keys.
    Deactivate();
    state_ = State::kIdle;
    offer_params_.clear();
    return true;
  }
  if (answer_params.size() != 1) return fail("the answer carries more than one crypto entry");
  const CryptoParams& answer = answer_params[0];
  const CryptoParams* offered = nullptr;
  for (const CryptoParams& entry : offer_params_) {
    // `offered` points into offer_params_, so that vector must not change until the offered key
    // has been parsed.
    if (entry.Matches(answer)) offered = &entry;
  }
  if (!offered) return fail("the answer's crypto tag and suite match no offered entry");

  int offer_suite = 0, answer_suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> offer_key, answer_key;
  if (!ParseSdesKeyParams(*offered, &offer_suite, &offer_key)) return fail("the offered key does not read");
  if (!ParseSdesKeyParams(answer, &answer_suite, &answer_key)) return fail("the answered key does not read");

  bool we_offered = offer_source_ == CS_LOCAL;
  // An entry carries the key its writer sends with. As offerer we send with the offered key and
  // receive with the answered one; as answerer it is the other way round.
  send_key_ = std::move(we_offered ? offer_key : answer_key);
  recv_key_ = std::move(we_offered ? answer_key : offer_key);
  send_crypto_suite_ = offer_suite;
  recv_crypto_suite_ = answer_suite;
  active_ = true;
  if (final_answer) {
    state_ = State::kIdle;
    offer_params_.clear();
  } else {
    // The offer stays stored, so a later answer can pick another entry and replace these keys.
    state_ = State::kProvisional;
  }
  RTC_LOG(LS_INFO) << "SrtpFilter: " << (final_answer ? "answer" : "provisional answer") << " with "
                   << answer.cipher_suite << ", tag " << answer.tag << ", keys of " << send_key_.size() << "/"
                   << recv_key_.size() << " bytes";
  return true;
}

void SrtpFilter::Deactivate() {
  active_ = false;
  send_crypto_suite_.reset();
  recv_crypto_suite_.reset();
  send_key_.Clear();
  recv_key_.Clear();
}

}  // namespace cricket
