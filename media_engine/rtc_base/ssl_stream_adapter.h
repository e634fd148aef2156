// TLS/DTLS over a StreamInterface. For DTLS the wrapped stream is a packet stream (one Write per datagram)
// and the peer is authenticated only by the certificate digest from signalling, never by a CA.
#ifndef RTC_BASE_SSL_STREAM_ADAPTER_H_
#define RTC_BASE_SSL_STREAM_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/stream.h"

namespace rtc {

// DTLS-SRTP protection profiles (RFC 5764 section 4.1.2, RFC 7714 section 14.2). OpenSSL's srtp.h defines the
// same names as macros with the same values.
const int SRTP_INVALID_CRYPTO_SUITE = 0;
#ifndef SRTP_AES128_CM_SHA1_80
const int SRTP_AES128_CM_SHA1_80 = 0x0001;
#endif
#ifndef SRTP_AES128_CM_SHA1_32
const int SRTP_AES128_CM_SHA1_32 = 0x0002;
#endif
#ifndef SRTP_AEAD_AES_128_GCM
const int SRTP_AEAD_AES_128_GCM = 0x0007;
#endif
#ifndef SRTP_AEAD_AES_256_GCM
const int SRTP_AEAD_AES_256_GCM = 0x0008;
#endif
const int kSrtpInvalidCryptoSuite = SRTP_INVALID_CRYPTO_SUITE;
const int kSrtpAes128CmSha1_80 = SRTP_AES128_CM_SHA1_80;
const int kSrtpAes128CmSha1_32 = SRTP_AES128_CM_SHA1_32;
const int kSrtpAeadAes128Gcm = SRTP_AEAD_AES_128_GCM;
const int kSrtpAeadAes256Gcm = SRTP_AEAD_AES_256_GCM;
// SM4 in GCM mode (the national-cryptography profile); named, but neither OpenSSL nor libsrtp here speak it.
const int kSrtpAeadSm4128Gcm = 0x0009;
const int kSrtpCryptoSuiteMaxValue = 0xFFFF;

// Cipher-suite id when none is negotiated.
const int kTlsNullWithNullNull = 0;
const int kSslCipherSuiteMaxValue = 0xFFFF;

// SDES / SRTP names of the suites above.
extern const char CS_AES_CM_128_HMAC_SHA1_80[];
extern const char CS_AES_CM_128_HMAC_SHA1_32[];
extern const char CS_AEAD_AES_128_GCM[];
extern const char CS_AEAD_AES_256_GCM[];
extern const char CS_AEAD_SM4_128_GCM[];

// The RFC 5764 exporter label of DTLS-SRTP keys.
extern const char kDtlsSrtpExporterLabel[];

// Profile id <-> SRTP suite name; empty / kSrtpInvalidCryptoSuite when unknown.
std::string SrtpCryptoSuiteToName(int crypto_suite);
int SrtpCryptoSuiteFromName(const std::string& crypto_suite);
// Master key and salt lengths in bytes; false for an unknown suite.
bool GetSrtpKeyAndSaltLengths(int crypto_suite, int* key_length, int* salt_length);
bool IsGcmCryptoSuite(int crypto_suite);
bool IsGcmCryptoSuiteName(const std::string& crypto_suite);

enum SSLRole { SSL_CLIENT, SSL_SERVER };
enum SSLMode { SSL_MODE_TLS, SSL_MODE_DTLS };

enum SSLProtocolVersion {
  SSL_PROTOCOL_NOT_GIVEN = -1,
  SSL_PROTOCOL_TLS_10 = 0,
  SSL_PROTOCOL_TLS_11,
  SSL_PROTOCOL_TLS_12,
  SSL_PROTOCOL_DTLS_10 = SSL_PROTOCOL_TLS_11,
  SSL_PROTOCOL_DTLS_12 = SSL_PROTOCOL_TLS_12,
};

enum class SSLPeerCertificateDigestError { NONE, UNKNOWN_ALGORITHM, INVALID_LENGTH, VERIFICATION_FAILED };

// Read/Write errors of the adapter besides OpenSSL's own codes.
enum { SSE_MSG_TRUNC = 0xff0001 };

class SSLStreamAdapter : public StreamAdapterInterface {
 public:
  // Takes ownership of `stream`. Timers run on the rtc::Thread current at construction; use the adapter on
  // that thread only.
  static std::unique_ptr<SSLStreamAdapter> Create(std::unique_ptr<StreamInterface> stream);

  explicit SSLStreamAdapter(std::unique_ptr<StreamInterface> stream);
  ~SSLStreamAdapter() override;

  // Before StartSSL. Both roles need one: DTLS peers authenticate each other.
  virtual void SetIdentity(std::unique_ptr<SSLIdentity> identity) = 0;
  virtual SSLIdentity* GetIdentityForTesting() const = 0;

  // Client by default.
  virtual void SetServerRole(SSLRole role = SSL_SERVER) = 0;
  // TLS by default.
  virtual void SetMode(SSLMode mode) = 0;
  // DTLS 1.2 by default.
  virtual void SetMaxProtocolVersion(SSLProtocolVersion version) = 0;
  // First DTLS retransmission timeout; it doubles on each retransmission up to 60 s.
  virtual void SetInitialRetransmissionTimeout(int timeout_ms) = 0;

  // Starts the handshake now, or as soon as the wrapped stream opens. 0 on success (the handshake itself
  // reports through SignalEvent: SE_OPEN|SE_READ|SE_WRITE once connected and the peer verified, SE_CLOSE with
  // an error when it fails). Non-zero when it cannot start.
  virtual int StartSSL() = 0;

  // The expected digest of the peer's certificate. Before the handshake it makes the handshake refuse any
  // other certificate; after the peer's certificate arrived it checks it at once (a mismatch closes the
  // stream with an error). Returns false on a bad digest or a mismatch, with the reason in `error`.
  virtual bool SetPeerCertificateDigest(const std::string& digest_alg, const unsigned char* digest_val,
                                        size_t digest_len, SSLPeerCertificateDigestError* error = nullptr) = 0;
  // The peer's certificate once received (a copy); null before.
  virtual std::unique_ptr<SSLCertChain> GetPeerSSLCertChain() const = 0;
  std::unique_ptr<SSLCertificate> GetPeerSSLCertificate() const;

  // The negotiated TLS cipher suite id (IANA value); false when not connected.
  virtual bool GetSslCipherSuite(int* cipher_suite) = 0;
  // SSL_PROTOCOL_DTLS_12 etc.; -1 when not connected.
  virtual int GetSslVersion() const = 0;

  // RFC 5705 key export, e.g. label kDtlsSrtpExporterLabel without context. The output is secret: never log
  // it. False when not connected.
  virtual bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                                    bool use_context, uint8_t* result, size_t result_len) = 0;

  // DTLS-SRTP profiles to offer (client) or accept (server), in preference order; before StartSSL only. False
  // for an unknown suite or too late.
  virtual bool SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites) = 0;
  // The negotiated profile; false when none was negotiated or not connected.
  virtual bool GetDtlsSrtpCryptoSuite(int* crypto_suite) = 0;

  virtual bool IsTlsConnected() = 0;

  // Whether a negotiated cipher suite is one we accept for the given key type (ECDHE with AES-GCM,
  // ChaCha20-Poly1305 or AES-CBC-SHA, signed by that key type).
  static bool IsAcceptableCipher(int cipher, KeyType key_type);
  static bool IsAcceptableCipher(const std::string& cipher, KeyType key_type);
  // RFC name of a cipher suite id ("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"); empty when unknown.
  static std::string SslCipherSuiteToName(int cipher_suite);
  static bool IsBoringSsl();

  // Whether the server asks for (and requires) the client's certificate; on by default.
  bool GetClientAuthEnabled() const { return client_auth_enabled_; }
  void SetClientAuthEnabledForTesting(bool enabled) { client_auth_enabled_ = enabled; }

 private:
  bool client_auth_enabled_ = true;
};

}  // namespace rtc

#endif  // RTC_BASE_SSL_STREAM_ADAPTER_H_
