// SSLStreamAdapter over OpenSSL 3. The handshake runs as the wrapped stream signals readiness; the DTLS
// retransmission timer is a delayed message on the owning rtc::Thread.
#ifndef RTC_BASE_OPENSSL_STREAM_ADAPTER_H_
#define RTC_BASE_OPENSSL_STREAM_ADAPTER_H_

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc_base/buffer.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/openssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtc {

class Thread;

class OpenSSLStreamAdapter final : public SSLStreamAdapter, public MessageHandler {
 public:
  explicit OpenSSLStreamAdapter(std::unique_ptr<StreamInterface> stream);
  ~OpenSSLStreamAdapter() override;

  void SetIdentity(std::unique_ptr<SSLIdentity> identity) override;
  SSLIdentity* GetIdentityForTesting() const override;
  void SetServerRole(SSLRole role = SSL_SERVER) override;
  void SetMode(SSLMode mode) override;
  void SetMaxProtocolVersion(SSLProtocolVersion version) override;
  void SetInitialRetransmissionTimeout(int timeout_ms) override;
  int StartSSL() override;

  bool SetPeerCertificateDigest(const std::string& digest_alg, const unsigned char* digest_val, size_t digest_len,
                                SSLPeerCertificateDigestError* error = nullptr) override;
  std::unique_ptr<SSLCertChain> GetPeerSSLCertChain() const override;

  StreamResult Read(void* data, size_t data_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  StreamState GetState() const override;

  bool GetSslCipherSuite(int* cipher) override;
  int GetSslVersion() const override;
  bool ExportKeyingMaterial(const std::string& label, const uint8_t* context, size_t context_len,
                            bool use_context, uint8_t* result, size_t result_len) override;
  bool SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites) override;
  bool GetDtlsSrtpCryptoSuite(int* crypto_suite) override;
  bool IsTlsConnected() override;

  static bool IsBoringSsl();
  static bool IsAcceptableCipher(int cipher, KeyType key_type);
  static bool IsAcceptableCipher(const std::string& cipher, KeyType key_type);
  static std::string SslCipherSuiteToName(int cipher_suite);
  // Whether OpenSSL can negotiate this DTLS-SRTP suite (a named suite may still be unknown to it).
  static bool IsDtlsSrtpCryptoSuiteSupported(int crypto_suite);

  // Datagrams the DTLS layer dropped before OpenSSL saw them (not a DTLS record, or a truncated one).
  int dropped_datagrams_for_testing() const { return dropped_datagrams_; }

  // Called by the stream BIO with each datagram read; false when it is to be dropped.
  bool AcceptIncomingDatagram(const uint8_t* data, size_t len);

 protected:
  void OnEvent(StreamInterface* stream, int events, int err) override;

 private:
  enum SSLState {
    SSL_NONE,        // StartSSL not called: the adapter passes data through.
    SSL_WAIT,        // StartSSL called, waiting for the wrapped stream to open.
    SSL_CONNECTING,  // Handshaking.
    SSL_CONNECTED,   // Handshake done (the peer may still await verification).
    SSL_ERROR,
    SSL_CLOSED
  };
  enum { MSG_TIMEOUT = 1 };

  int BeginSSL();
  int ContinueSSL();
  // Moves to SSL_ERROR, frees the SSL objects and, with `signal`, emits SE_CLOSE carrying `err`.
  void Error(const char* context, int err, bool signal);
  void Cleanup();
  void OnMessage(Message* msg) override;
  SSL_CTX* SetupSSLContext();
  bool VerifyPeerCertificate();
  bool waiting_to_verify_peer_certificate() const {
    return client_auth_or_client() && !peer_certificate_verified_;
  }
  bool client_auth_or_client() const { return GetClientAuthEnabled() || role_ == SSL_CLIENT; }
  bool has_peer_certificate_digest() const { return !peer_certificate_digest_algorithm_.empty(); }
  void SetTimeout(int delay_ms);
  // Reads and discards what is left of a record longer than the caller's buffer.
  void FlushInput(unsigned int left);
  // What a Read (`reading`) or Write of `data_len` bytes returns before SSL is reached: it blocks until the
  // handshake and peer verification are done, fails after an error, and moves nothing for zero bytes. A
  // closed stream reads as SR_EOS and fails writes. nullopt when the call goes on to SSL.
  std::optional<StreamResult> IoResultBeforeSSL(bool reading, size_t data_len, size_t* moved, int* error) const;
  // Reports a failed SSL_read/SSL_write through Error() and returns SR_ERROR with its code in `error`.
  StreamResult IoFailed(const char* context, int ssl_error, int* error);

  static int SSLVerifyCallback(X509_STORE_CTX* store, void* arg);
  static unsigned int DtlsTimerCallback(SSL* ssl, unsigned int previous_us);

  Thread* const owner_;
  SSLState state_ = SSL_NONE;
  SSLRole role_ = SSL_CLIENT;
  int ssl_error_code_ = 0;
  bool ssl_write_needs_read_ = false;
  bool ssl_read_needs_write_ = false;
  bool timer_pending_ = false;

  SSL* ssl_ = nullptr;
  SSL_CTX* ssl_ctx_ = nullptr;

  std::unique_ptr<OpenSSLIdentity> identity_;
  std::unique_ptr<SSLCertChain> peer_cert_chain_;
  bool peer_certificate_verified_ = false;
  Buffer peer_certificate_digest_value_;
  std::string peer_certificate_digest_algorithm_;

  std::string srtp_ciphers_;
  SSLMode ssl_mode_ = SSL_MODE_TLS;
  SSLProtocolVersion ssl_max_version_ = SSL_PROTOCOL_DTLS_12;
  int dtls_handshake_timeout_ms_ = 1000;
  int dropped_datagrams_ = 0;
  // Once the handshake is done: the least body a record of a protected epoch can have under the cipher.
  size_t min_protected_body_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_OPENSSL_STREAM_ADAPTER_H_
