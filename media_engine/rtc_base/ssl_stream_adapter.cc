#include "rtc_base/ssl_stream_adapter.h"

#include "rtc_base/openssl_stream_adapter.h"

namespace rtc {

const char CS_AES_CM_128_HMAC_SHA1_80[] = "AES_CM_128_HMAC_SHA1_80";
const char CS_AES_CM_128_HMAC_SHA1_32[] = "AES_CM_128_HMAC_SHA1_32";
const char CS_AEAD_AES_128_GCM[] = "AEAD_AES_128_GCM";
const char CS_AEAD_AES_256_GCM[] = "AEAD_AES_256_GCM";
const char CS_AEAD_SM4_128_GCM[] = "AEAD_SM4_128_GCM";
const char kDtlsSrtpExporterLabel[] = "EXTRACTOR-dtls_srtp";

namespace {
struct SrtpSuite {
  int id;
  const char* name;
  int key_length;
  int salt_length;
};
const SrtpSuite kSrtpSuites[] = {
    {kSrtpAes128CmSha1_80, CS_AES_CM_128_HMAC_SHA1_80, 16, 14},
    {kSrtpAes128CmSha1_32, CS_AES_CM_128_HMAC_SHA1_32, 16, 14},
    {kSrtpAeadAes128Gcm, CS_AEAD_AES_128_GCM, 16, 12},
    {kSrtpAeadAes256Gcm, CS_AEAD_AES_256_GCM, 32, 12},
    {kSrtpAeadSm4128Gcm, CS_AEAD_SM4_128_GCM, 16, 12},
};
const SrtpSuite* FindSuite(int id) {
  for (const auto& s : kSrtpSuites) {
    if (s.id == id) return &s;
  }
  return nullptr;
}
}  // namespace

std::string SrtpCryptoSuiteToName(int crypto_suite) {
  const SrtpSuite* s = FindSuite(crypto_suite);
  return s ? s->name : std::string();
}

int SrtpCryptoSuiteFromName(const std::string& crypto_suite) {
  for (const auto& s : kSrtpSuites) {
    if (crypto_suite == s.name) return s.id;
  }
  return kSrtpInvalidCryptoSuite;
}

bool GetSrtpKeyAndSaltLengths(int crypto_suite, int* key_length, int* salt_length) {
  const SrtpSuite* s = FindSuite(crypto_suite);
  if (!s) return false;
  *key_length = s->key_length;
  *salt_length = s->salt_length;
  return true;
}

bool IsGcmCryptoSuite(int crypto_suite) {
  return crypto_suite == kSrtpAeadAes128Gcm || crypto_suite == kSrtpAeadAes256Gcm ||
         crypto_suite == kSrtpAeadSm4128Gcm;
}

bool IsGcmCryptoSuiteName(const std::string& crypto_suite) {
  return crypto_suite == CS_AEAD_AES_128_GCM || crypto_suite == CS_AEAD_AES_256_GCM ||
         crypto_suite == CS_AEAD_SM4_128_GCM;
}

std::unique_ptr<SSLStreamAdapter> SSLStreamAdapter::Create(std::unique_ptr<StreamInterface> stream) {
  return std::make_unique<OpenSSLStreamAdapter>(std::move(stream));
}

SSLStreamAdapter::SSLStreamAdapter(std::unique_ptr<StreamInterface> stream)
    : StreamAdapterInterface(stream.release()) {}

SSLStreamAdapter::~SSLStreamAdapter() = default;

std::unique_ptr<SSLCertificate> SSLStreamAdapter::GetPeerSSLCertificate() const {
  std::unique_ptr<SSLCertChain> chain = GetPeerSSLCertChain();
  if (!chain || chain->GetSize() == 0) return nullptr;
  return chain->Get(0).Clone();
}

bool SSLStreamAdapter::IsAcceptableCipher(int cipher, KeyType key_type) {
  return OpenSSLStreamAdapter::IsAcceptableCipher(cipher, key_type);
}

bool SSLStreamAdapter::IsAcceptableCipher(const std::string& cipher, KeyType key_type) {
  return OpenSSLStreamAdapter::IsAcceptableCipher(cipher, key_type);
}

std::string SSLStreamAdapter::SslCipherSuiteToName(int cipher_suite) {
  return OpenSSLStreamAdapter::SslCipherSuiteToName(cipher_suite);
}

bool SSLStreamAdapter::IsBoringSsl() { return OpenSSLStreamAdapter::IsBoringSsl(); }

}  // namespace rtc
