/*
 * Runs TLS or DTLS over a wrapped stream and authenticates the peer by a certificate digest that
 * the application supplies. StartSSL(), or the stream's later open event, leads to BeginSSL(),
 * which builds context, SSL object and BIO; ContinueSSL() then repeats on stream events and DTLS
 * timeouts until the handshake ends. OpenSSL reaches the stream through the BIO callbacks, which
 * have the adapter screen incoming datagrams. state_ steers reading, writing and event handling,
 * and Cleanup() releases the OpenSSL objects. Settings used by SetupSSLContext() must be in place
 * before the handshake begins.
 */
#include "rtc_base/openssl_stream_adapter.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/srtp.h>
#include <openssl/x509.h>

#include <string.h>

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/openssl_digest.h"
#include "rtc_base/openssl_utility.h"
#include "rtc_base/thread.h"

namespace rtc {

namespace {

// Datagram size the handshake is fragmented to; fits every path ICE uses.
constexpr int kDtlsMtu = 1200;
// Sixty seconds, the ceiling for the doubling in DtlsTimerCallback().
constexpr unsigned int kMaxDtlsTimeoutUs = 60 * 1000 * 1000;

// ECDHE with AEAD or AES-CBC-SHA, ECDSA first (our default key).
const char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

struct AcceptableCipher {
  int id;
  const char* name;
  KeyType key_type;
};
// Lists the suites of kCipherList by id and standard name. The two lists must change together, or
// IsAcceptableCipher() would disagree with what can be negotiated.
const AcceptableCipher kAcceptableCiphers[] = {
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", KT_ECDSA},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", KT_ECDSA},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", KT_ECDSA},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", KT_ECDSA},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", KT_ECDSA},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", KT_RSA},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", KT_RSA},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", KT_RSA},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", KT_RSA},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", KT_RSA},
};

// OpenSSL's names of the DTLS-SRTP profiles.
const char* SrtpProfileName(int crypto_suite) {
  switch (crypto_suite) {
    case kSrtpAes128CmSha1_80:
      return "SRTP_AES128_CM_SHA1_80";
    case kSrtpAes128CmSha1_32:
      return "SRTP_AES128_CM_SHA1_32";
    case kSrtpAeadAes128Gcm:
      return "SRTP_AEAD_AES_128_GCM";
    case kSrtpAeadAes256Gcm:
      return "SRTP_AEAD_AES_256_GCM";
    default:
      // Null doubles as the test for an unsupported suite.
      return nullptr;
  }
}

// A BIO that reads and writes the wrapped stream, one datagram per call in DTLS mode.
struct StreamBio {
  // Neither pointer is owned: stream_destroy() deletes this struct and leaves both targets alone.
  StreamInterface* stream;
  OpenSSLStreamAdapter* adapter;
  bool eof;
};

// Returns the bytes written or -1. On a blocked stream the retry flag makes SSL_get_error() report
// a wait; without it the block would look like a fatal error.
int stream_write(BIO* b, const char* in, int inl) {
  auto* sb = static_cast<StreamBio*>(BIO_get_data(b));
  // A flag left from an earlier call would make a hard failure look retryable.
  BIO_clear_retry_flags(b);
  if (!sb || inl < 0) return -1;
  size_t written = 0;
  int error = 0;
  StreamResult result = sb->stream->Write(in, static_cast<size_t>(inl), &written, &error);
  if (result == SR_SUCCESS) return static_cast<int>(written);
  if (result == SR_BLOCK) BIO_set_retry_write(b);
  return -1;
}

// Gives the byte count, 0 at end of stream, or -1, with the retry flag set if the stream is merely
// blocked.
int stream_read(BIO* b, char* out, int outl) {
  auto* sb = static_cast<StreamBio*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!sb || !out || outl <= 0) return -1;
  for (;;) {
    size_t read = 0;
    int error = 0;
    StreamResult result = sb->stream->Read(out, static_cast<size_t>(outl), &read, &error);
    if (result == SR_SUCCESS) {
      // A malformed datagram is dropped here; the next one (if any) is read in its place.
      if (!sb->adapter->AcceptIncomingDatagram(reinterpret_cast<uint8_t*>(out), read)) continue;
      return static_cast<int>(read);
    }
    if (result == SR_EOS) {
      sb->eof = true;
      return 0;
    }
    if (result == SR_BLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

int stream_puts(BIO* b, const char* str) { return stream_write(b, str, static_cast<int>(strlen(str))); }

long stream_ctrl(BIO* b, int cmd, long /*num*/, void* /*ptr*/) {  // NOLINT
  auto* sb = static_cast<StreamBio*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_RESET:
      return 0;
    case BIO_CTRL_EOF:
      return sb && sb->eof ? 1 : 0;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    // Nothing is buffered here, so a flush has succeeded already. OpenSSL flushes during the
    // handshake and would take 0 as a failure.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kDtlsMtu;
    default:
      return 0;
  }
}

// Runs when the last reference on the BIO goes, normally from SSL_free().
int stream_destroy(BIO* b) {
  delete static_cast<StreamBio*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  BIO_set_init(b, 0);
  return 1;
}

BIO_METHOD* StreamBioMethod() {
  // Built on first use and shared by later BIOs; C++ runs this initialisation once even with
  // concurrent callers.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream");
    BIO_meth_set_write(m, stream_write);
    BIO_meth_set_read(m, stream_read);
    BIO_meth_set_puts(m, stream_puts);
    BIO_meth_set_ctrl(m, stream_ctrl);
    BIO_meth_set_destroy(m, stream_destroy);
    return m;
  }();
  return method;
}

BIO* BIO_new_stream(StreamInterface* stream, OpenSSLStreamAdapter* adapter) {
  BIO* b = BIO_new(StreamBioMethod());
  if (!b) return nullptr;
  BIO_set_data(b, new StreamBio{stream, adapter, false});
  // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
  BIO_set_init(b, 1);
  return b;
}

// DTLS record header: type, version (2), epoch (2), sequence (6), length (2).
constexpr size_t kDtlsRecordHeaderLen = 13;

// The least body of a record the cipher protects: AEAD nonce and tag, or a CBC IV and one block. OpenSSL
// takes a shorter record of the current epoch as fatal (with nothing queued) where DTLS should drop it.
size_t MinProtectedBody(const SSL_CIPHER* cipher) {
  // A result of 0 turns the length check off, as for a cipher whose record layout is not handled
  // here.
  if (!cipher) return 0;
  const int nid = SSL_CIPHER_get_cipher_nid(cipher);
  // These records carry no explicit nonce, so only the 16-byte tag counts. Tested first because
  // the mode switch below would yield 0 for this cipher.
  if (nid == NID_chacha20_poly1305) return 16;
  const EVP_CIPHER* evp = EVP_get_cipherbynid(nid);
  if (!evp) return 0;
  switch (EVP_CIPHER_get_mode(evp)) {
    case EVP_CIPH_GCM_MODE:
      // An explicit nonce of 8 bytes and a tag of 16: a body of 23 bytes is refused, 24 passes.
      return 8 + 16;
    case EVP_CIPH_CBC_MODE:
      // For AES, with its 16-byte block, this gives 32.
      return 2 * static_cast<size_t>(EVP_CIPHER_get_block_size(evp));
    default:
      return 0;
  }
}

// `min_protected_body` applies to records of an epoch above 0 (0 before the handshake is done).
bool IsWellFormedDtlsDatagram(const uint8_t* data, size_t len, size_t min_protected_body) {
  // Needed for empty input above all, which would skip the loop and pass.
  if (len < kDtlsRecordHeaderLen) return false;
  size_t offset = 0;
  // Records may be packed together and must end exactly at the last byte. In a 40-byte datagram of
  // epoch 0, a first body of 14 moves offset to 27 and leaves 13, enough for an empty record; a
  // first body of 15 leaves 12, and the datagram is refused.
  while (offset < len) {
    if (len - offset < kDtlsRecordHeaderLen) return false;
    const uint8_t* rec = data + offset;
    // change_cipher_spec, alert, handshake, application_data, heartbeat.
    if (rec[0] < 20 || rec[0] > 24) return false;
    // FE FF stands for DTLS 1.0 and FE FD for DTLS 1.2.
    if (rec[1] != 0xFE || (rec[2] != 0xFF && rec[2] != 0xFD)) return false;
    // Big-endian: bytes 0x01 0x2C give 300.
    size_t body = static_cast<size_t>(rec[11]) << 8 | rec[12];
    // The header check above keeps this subtraction from wrapping around.
    if (body > len - offset - kDtlsRecordHeaderLen) return false;
    const bool protected_epoch = rec[3] != 0 || rec[4] != 0;
    if (protected_epoch && body < min_protected_body) return false;
    offset += kDtlsRecordHeaderLen + body;
  }
  return true;
}

}  // namespace

// The constructing thread becomes the owner to which SetTimeout() posts retransmission timeouts.
OpenSSLStreamAdapter::OpenSSLStreamAdapter(std::unique_ptr<StreamInterface> stream)
    : SSLStreamAdapter(std::move(stream)), owner_(Thread::Current()) {
  if (!owner_) RTC_LOG(LS_WARNING) << "OpenSSLStreamAdapter made off an rtc::Thread: DTLS will not retransmit";
}

OpenSSLStreamAdapter::~OpenSSLStreamAdapter() { Cleanup(); }

// The cast is unchecked: the identity must be an OpenSSLIdentity or null. It takes effect when
// SetupSSLContext() installs it.
void OpenSSLStreamAdapter::SetIdentity(std::unique_ptr<SSLIdentity> identity) {
  identity_.reset(static_cast<OpenSSLIdentity*>(identity.release()));
}

SSLIdentity* OpenSSLStreamAdapter::GetIdentityForTesting() const { return identity_.get(); }

void OpenSSLStreamAdapter::SetServerRole(SSLRole role) { role_ = role; }

void OpenSSLStreamAdapter::SetMode(SSLMode mode) { ssl_mode_ = mode; }

void OpenSSLStreamAdapter::SetMaxProtocolVersion(SSLProtocolVersion version) { ssl_max_version_ = version; }

void OpenSSLStreamAdapter::SetInitialRetransmissionTimeout(int timeout_ms) {
  // Becomes the first timeout in DtlsTimerCallback(); zero and negative values are raised to 1 ms.
  dtls_handshake_timeout_ms_ = std::max(1, timeout_ms);
}

// May be called before or after the peer's certificate arrives. Before, the digest is stored for
// SSLVerifyCallback(); after, it is checked here, and a mismatch ends the session.
bool OpenSSLStreamAdapter::SetPeerCertificateDigest(const std::string& digest_alg,
                                                    const unsigned char* digest_val, size_t digest_len,
                                                    SSLPeerCertificateDigestError* error) {
  if (error) *error = SSLPeerCertificateDigestError::NONE;
  size_t expected_len = 0;
  if (!OpenSSLDigest::GetDigestSize(digest_alg, &expected_len)) {
    RTC_LOG(LS_WARNING) << "Unknown digest algorithm: " << digest_alg;
    if (error) *error = SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM;
    return false;
  }
  // A SHA-256 digest must have 32 bytes, for example.
  if (expected_len != digest_len || !digest_val) {
    RTC_LOG(LS_WARNING) << "Peer digest of " << digest_len << " bytes for " << digest_alg;
    if (error) *error = SSLPeerCertificateDigestError::INVALID_LENGTH;
    return false;
  }
  // Sampled before the check below, which can end the waiting.
  const bool was_waiting = state_ == SSL_CONNECTED && waiting_to_verify_peer_certificate();
  peer_certificate_digest_value_.SetData(digest_val, digest_len);
  peer_certificate_digest_algorithm_ = digest_alg;
  if (!peer_cert_chain_) {
    // Checked when the handshake brings the certificate.
    return true;
  }
  if (!VerifyPeerCertificate()) {
    // Raises no close event, since the caller learns of the failure from the return value.
    Error("SetPeerCertificateDigest", -1, false);
    if (error) *error = SSLPeerCertificateDigestError::VERIFICATION_FAILED;
    return false;
  }
  // Delivers the open event that ContinueSSL() held back. If nothing was waiting, it has either
  // been sent already or will follow when the handshake completes.
  if (was_waiting) StreamAdapterInterface::OnEvent(stream(), SE_OPEN | SE_READ | SE_WRITE, 0);
  return true;
}

std::unique_ptr<SSLCertChain> OpenSSLStreamAdapter::GetPeerSSLCertChain() const {
  // Cleanup() does not reset the chain, so it stays available after the session has closed.
  return peer_cert_chain_ ? peer_cert_chain_->Clone() : nullptr;
}

bool OpenSSLStreamAdapter::GetSslCipherSuite(int* cipher_suite) {
  if (state_ != SSL_CONNECTED || !ssl_) return false;
  const SSL_CIPHER* current = SSL_get_current_cipher(ssl_);
  if (!current) return false;
  *cipher_suite = static_cast<int>(SSL_CIPHER_get_protocol_id(current));
  return true;
}

int OpenSSLStreamAdapter::GetSslVersion() const {
  if (state_ != SSL_CONNECTED || !ssl_) return -1;
  switch (SSL_version(ssl_)) {
    case DTLS1_VERSION:
      return SSL_PROTOCOL_DTLS_10;
    case DTLS1_2_VERSION:
      return SSL_PROTOCOL_DTLS_12;
    case TLS1_VERSION:
      return SSL_PROTOCOL_TLS_10;
    case TLS1_1_VERSION:
      return SSL_PROTOCOL_TLS_11;
    case TLS1_2_VERSION:
      return SSL_PROTOCOL_TLS_12;
    default:
      return -1;
  }
}

// Derives bytes from the session's secrets with the TLS exporter, so both ends get equal output
// for equal label, context and length. An empty context differs from none, which is why
// `use_context` is separate.
bool OpenSSLStreamAdapter::ExportKeyingMaterial(const std::string& label, const uint8_t* context,
                                                size_t context_len, bool use_context, uint8_t* result,
                                                size_t result_len) {
  if (state_ != SSL_CONNECTED || !ssl_ || !result) return false;
  if (SSL_export_keying_material(ssl_, result, result_len, label.c_str(), label.size(), context, context_len,
                                 use_context ? 1 : 0) != 1) {
    openssl::LogSSLErrors("ExportKeyingMaterial");
    return false;
  }
  return true;
}

bool OpenSSLStreamAdapter::IsDtlsSrtpCryptoSuiteSupported(int crypto_suite) {
  return SrtpProfileName(crypto_suite) != nullptr;
}

bool OpenSSLStreamAdapter::SetDtlsSrtpCryptoSuites(const std::vector<int>& crypto_suites) {
  // The list is read when the context is built, so a later change would have no effect.
  if (state_ != SSL_NONE) return false;
  std::string profiles;
  for (int suite : crypto_suites) {
    const char* name = SrtpProfileName(suite);
    if (!name) {
      RTC_LOG(LS_ERROR) << "Unknown DTLS-SRTP crypto suite " << suite;
      return false;
    }
    // OpenSSL expects names joined by colons, as in SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM.
    // An empty vector leaves the string empty, and SRTP is then not negotiated.
    if (!profiles.empty()) profiles += ":";
    profiles += name;
  }
  srtp_ciphers_ = profiles;
  return true;
}

bool OpenSSLStreamAdapter::GetDtlsSrtpCryptoSuite(int* crypto_suite) {
  if (state_ != SSL_CONNECTED || !ssl_) return false;
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
  if (!profile) return false;
  *crypto_suite = static_cast<int>(profile->id);
  return true;
}

// Already true while the peer's digest is awaited, when GetState() still reports SS_OPENING.
bool OpenSSLStreamAdapter::IsTlsConnected() { return state_ == SSL_CONNECTED; }

// Starts the handshake at once, or parks in SSL_WAIT until OnEvent() sees the stream open. A
// result of 0 therefore does not mean that the handshake is complete.
int OpenSSLStreamAdapter::StartSSL() {
  if (state_ != SSL_NONE) {
    // Started already, or closed.
    return -1;
  }
  if (role_ == SSL_SERVER && !identity_) {
    RTC_LOG(LS_ERROR) << "StartSSL: a server needs an identity";
    return -1;
  }
  if (StreamAdapterInterface::GetState() != SS_OPEN) {
    state_ = SSL_WAIT;
    return 0;
  }
  // Set before BeginSSL(), which can already advance the state to SSL_CONNECTED.
  state_ = SSL_CONNECTING;
  if (int err = BeginSSL()) {
    Error("BeginSSL", err, false);
    return err;
  }
  return 0;
}

StreamResult OpenSSLStreamAdapter::Write(const void* data, size_t data_len, size_t* written, int* error) {
  // Until StartSSL() is called the adapter is transparent and data passes unencrypted.
  if (state_ == SSL_NONE) return StreamAdapterInterface::Write(data, data_len, written, error);
  if (auto result = IoResultBeforeSSL(false, data_len, written, error)) return *result;
  ssl_write_needs_read_ = false;
  // SSL_write() takes an int, so larger lengths are capped at 1 << 30; the caller continues from
  // *written.
  const int code = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(data_len, 1 << 30)));
  const int ssl_error = SSL_get_error(ssl_, code);
  switch (ssl_error) {
    case SSL_ERROR_NONE:
      if (written) *written = static_cast<size_t>(code);
      return SR_SUCCESS;
    case SSL_ERROR_WANT_READ:
      // Makes OnEvent() raise SE_WRITE on the next SE_READ, so that the caller knows to retry.
      ssl_write_needs_read_ = true;
      return SR_BLOCK;
    case SSL_ERROR_WANT_WRITE:
      return SR_BLOCK;
    default:
      return IoFailed("SSL_write", ssl_error, error);
  }
}

StreamResult OpenSSLStreamAdapter::Read(void* data, size_t data_len, size_t* read, int* error) {
  if (state_ == SSL_NONE) return StreamAdapterInterface::Read(data, data_len, read, error);
  if (auto result = IoResultBeforeSSL(true, data_len, read, error)) return *result;
  ssl_read_needs_write_ = false;
  const int code = SSL_read(ssl_, data, static_cast<int>(std::min<size_t>(data_len, 1 << 30)));
  const int ssl_error = SSL_get_error(ssl_, code);
  switch (ssl_error) {
    case SSL_ERROR_NONE:
      if (read) *read = static_cast<size_t>(code);
      if (ssl_mode_ == SSL_MODE_DTLS) {
        // A datagram is read whole or not at all: the caller's buffer was too small for this one.
        unsigned int pending = static_cast<unsigned int>(SSL_pending(ssl_));
        // Reading a 1000-byte record into a 600-byte buffer leaves 400 bytes pending. They are
        // discarded so that the next Read() starts at a new record.
        if (pending) {
          RTC_LOG(LS_WARNING) << "Short DTLS read: " << pending << " bytes of the record dropped";
          FlushInput(pending);
          if (error) *error = SSE_MSG_TRUNC;
          return SR_ERROR;
        }
      }
      return SR_SUCCESS;
    case SSL_ERROR_WANT_READ:
      return SR_BLOCK;
    case SSL_ERROR_WANT_WRITE:
      // The mirror case: the next SE_WRITE is reported to the caller as SE_READ.
      ssl_read_needs_write_ = true;
      return SR_BLOCK;
    case SSL_ERROR_ZERO_RETURN:
      RTC_LOG(LS_INFO) << "Peer closed the SSL stream";
      // Moves to SSL_CLOSED, so later reads give SR_EOS and later writes SR_ERROR.
      Cleanup();
      return SR_EOS;
    default:
      return IoFailed("SSL_read", ssl_error, error);
  }
}

// Settles calls that must not reach OpenSSL; nullopt tells Read() or Write() to go on.
std::optional<StreamResult> OpenSSLStreamAdapter::IoResultBeforeSSL(bool reading, size_t data_len, size_t* moved,
                                                                    int* error) const {
  switch (state_) {
    case SSL_WAIT:
    case SSL_CONNECTING:
      return SR_BLOCK;
    case SSL_CONNECTED:
      // Holds application data back in both directions until the peer's digest has been checked.
      if (waiting_to_verify_peer_certificate()) return SR_BLOCK;
      break;
    case SSL_CLOSED:
      if (reading) return SR_EOS;
      [[fallthrough]];
    case SSL_NONE:
    case SSL_ERROR:
    default:
      if (error) *error = ssl_error_code_;
      return SR_ERROR;
  }
  // SSL_write() is not meant to be called with length 0, so empty transfers are answered here.
  if (data_len == 0) {
    if (moved) *moved = 0;
    return SR_SUCCESS;
  }
  return std::nullopt;
}

StreamResult OpenSSLStreamAdapter::IoFailed(const char* context, int ssl_error, int* error) {
  // Frees ssl_ by way of Cleanup(), so callers must return without using it again.
  Error(context, ssl_error ? ssl_error : -1, false);
  if (error) *error = ssl_error_code_;
  return SR_ERROR;
}

// Discards up to 2048 bytes a round: 5000 go as 2048, 2048 and 904.
void OpenSSLStreamAdapter::FlushInput(unsigned int left) {
  unsigned char buf[2048];
  while (left && ssl_) {
    const int toread = static_cast<int>(std::min<unsigned int>(sizeof(buf), left));
    const int code = SSL_read(ssl_, buf, toread);
    const int ssl_error = SSL_get_error(ssl_, code);
    if (ssl_error != SSL_ERROR_NONE) {
      Error("SSL_read", ssl_error ? ssl_error : -1, false);
      return;
    }
    left -= static_cast<unsigned int>(code);
  }
}

void OpenSSLStreamAdapter::Close() {
  // Comes before the stream is closed because Cleanup() may still send a close alert through it.
  Cleanup();
  StreamAdapterInterface::Close();
}

StreamState OpenSSLStreamAdapter::GetState() const {
  switch (state_) {
    case SSL_NONE:
      return StreamAdapterInterface::GetState();
    case SSL_WAIT:
    case SSL_CONNECTING:
      return SS_OPENING;
    case SSL_CONNECTED:
      return waiting_to_verify_peer_certificate() ? SS_OPENING : SS_OPEN;
    default:
      return SS_CLOSED;
  }
}

// Translates events of the wrapped stream into those of the adapter. Traffic during the handshake
// drives ContinueSSL() and is not forwarded.
void OpenSSLStreamAdapter::OnEvent(StreamInterface* stream, int events, int err) {
  int events_to_signal = 0;
  int signal_error = 0;
  if (events & SE_OPEN) {
    if (state_ != SSL_WAIT) {
      events_to_signal |= SE_OPEN;
    } else {
      // The stream's open event is absorbed; the caller gets SE_OPEN from ContinueSSL() or
      // SetPeerCertificateDigest() instead.
      state_ = SSL_CONNECTING;
      if (int begin_err = BeginSSL()) {
        Error("BeginSSL", begin_err, true);
        return;
      }
    }
  }
  if (events & (SE_READ | SE_WRITE)) {
    if (state_ == SSL_NONE) {
      events_to_signal |= events & (SE_READ | SE_WRITE);
    } else if (state_ == SSL_CONNECTING) {
      if (ContinueSSL()) return;  // Error() has signalled.
    } else if (state_ == SSL_CONNECTED && !waiting_to_verify_peer_certificate()) {
      // With ssl_write_needs_read_ set, a lone SE_READ raises both SE_WRITE and SE_READ.
      if (((events & SE_READ) && ssl_write_needs_read_) || (events & SE_WRITE)) events_to_signal |= SE_WRITE;
      if (((events & SE_WRITE) && ssl_read_needs_write_) || (events & SE_READ)) events_to_signal |= SE_READ;
    }
  }
  if (events & SE_CLOSE) {
    RTC_LOG(LS_INFO) << "Wrapped stream closed (error " << err << ")";
    // Runs before the event is forwarded, so a handler asking GetState() sees SS_CLOSED.
    Cleanup();
    events_to_signal |= SE_CLOSE;
    signal_error = err;
  }
  if (events_to_signal) StreamAdapterInterface::OnEvent(stream, events_to_signal, signal_error);
}

// On failure the objects stored so far stay in ssl_ctx_ and ssl_; both callers then run Error(),
// whose Cleanup() frees them.
int OpenSSLStreamAdapter::BeginSSL() {
  ssl_ctx_ = SetupSSLContext();
  if (!ssl_ctx_) return -1;
  BIO* bio = BIO_new_stream(stream(), this);
  if (!bio) return -1;
  ssl_ = SSL_new(ssl_ctx_);
  if (!ssl_) {
    BIO_free(bio);
    openssl::LogSSLErrors("SSL_new");
    return -1;
  }
  // DtlsTimerCallback() finds the adapter through this pointer, so it must be set before the
  // handshake.
  SSL_set_app_data(ssl_, this);
  SSL_set_bio(ssl_, bio, bio);  // The SSL owns the BIO from here.
  if (ssl_mode_ == SSL_MODE_DTLS) {
    // Has OpenSSL use the size set next instead of querying the BIO for one.
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl_, kDtlsMtu);
    DTLS_set_timer_cb(ssl_, &OpenSSLStreamAdapter::DtlsTimerCallback);
  }
  // Lets SSL_write() accept part of the data, and lets a blocked write be retried from a different
  // address, which OpenSSL would otherwise reject.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  RTC_LOG(LS_INFO) << "Starting " << (ssl_mode_ == SSL_MODE_DTLS ? "DTLS" : "TLS") << " as "
                   << (role_ == SSL_CLIENT ? "client" : "server");
  return ContinueSSL();
}

// Advances the handshake as far as the available input allows. Returns 0 when it is done or must
// wait, otherwise an error code after the session has been torn down.
int OpenSSLStreamAdapter::ContinueSSL() {
  // The deadline may change in this step, so the old message is withdrawn and a new one posted
  // below if needed.
  if (owner_ && timer_pending_) {
    owner_->Clear(this, MSG_TIMEOUT);
    timer_pending_ = false;
  }
  const int code = role_ == SSL_CLIENT ? SSL_connect(ssl_) : SSL_accept(ssl_);
  const int ssl_error = SSL_get_error(ssl_, code);
  switch (ssl_error) {
    case SSL_ERROR_NONE:
      state_ = SSL_CONNECTED;
      // The cipher is known now, so AcceptIncomingDatagram() can start dropping protected records
      // too short for it.
      if (ssl_mode_ == SSL_MODE_DTLS) min_protected_body_ = MinProtectedBody(SSL_get_current_cipher(ssl_));
      RTC_LOG(LS_INFO) << "Handshake complete, " << SSL_get_version(ssl_) << " "
                       << SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_));
      if (!waiting_to_verify_peer_certificate()) {
        StreamAdapterInterface::OnEvent(stream(), SE_OPEN | SE_READ | SE_WRITE, 0);
      } else {
        RTC_LOG(LS_INFO) << "Handshake complete; waiting for the peer's certificate digest";
      }
      break;
    case SSL_ERROR_WANT_READ: {
      struct timeval timeout;
      if (ssl_mode_ == SSL_MODE_DTLS && DTLSv1_get_timeout(ssl_, &timeout)) {
        // Rounds up to whole milliseconds: 1500 us becomes 2 ms. Waking early would find OpenSSL's
        // timer still running.
        SetTimeout(static_cast<int>(timeout.tv_sec * 1000 + (timeout.tv_usec + 999) / 1000));
      }
      break;
    }
    case SSL_ERROR_WANT_WRITE:
      break;
    default:
      Error(role_ == SSL_CLIENT ? "SSL_connect" : "SSL_accept", ssl_error ? ssl_error : -1, true);
      return ssl_error ? ssl_error : -1;
  }
  return 0;
}

void OpenSSLStreamAdapter::SetTimeout(int delay_ms) {
  if (!owner_) return;
  owner_->PostDelayed(RTC_FROM_HERE, delay_ms, this, MSG_TIMEOUT);
  timer_pending_ = true;
}

void OpenSSLStreamAdapter::OnMessage(Message* msg) {
  if (msg->message_id != MSG_TIMEOUT) return;
  timer_pending_ = false;
  if (state_ != SSL_CONNECTING || !ssl_) return;
  // OpenSSL retransmits only when its own (wall-clock) timer expired; otherwise ContinueSSL re-arms ours for
  // the time left.
  if (DTLSv1_handle_timeout(ssl_) > 0) RTC_LOG(LS_INFO) << "DTLS retransmission timeout expired";
  ContinueSSL();
}

void OpenSSLStreamAdapter::Error(const char* context, int err, bool signal) {
  RTC_LOG(LS_WARNING) << "OpenSSLStreamAdapter::Error(" << context << ", " << err << ")";
  openssl::LogSSLErrors(context);
  // State and code must be set before Cleanup(), which would otherwise record an orderly close and
  // could send the peer a close alert.
  state_ = SSL_ERROR;
  ssl_error_code_ = err;
  Cleanup();
  if (signal) StreamAdapterInterface::OnEvent(stream(), SE_CLOSE, err);
}

// Can run repeatedly: freed pointers are nulled and an SSL_ERROR state is kept along with its
// code.
void OpenSSLStreamAdapter::Cleanup() {
  if (state_ != SSL_ERROR) {
    state_ = SSL_CLOSED;
    ssl_error_code_ = 0;
  }
  if (ssl_) {
    // A clean close tells the peer; after an error OpenSSL has already sent its alert (if any).
    if (ssl_error_code_ == 0 && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    // Stale queue entries would make SSL_get_error() misjudge later calls on this thread, even for
    // another session.
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
  if (owner_ && timer_pending_) {
    // The message refers to this object and must not stay queued beyond its destruction.
    owner_->Clear(this, MSG_TIMEOUT);
    timer_pending_ = false;
  }
}

SSL_CTX* OpenSSLStreamAdapter::SetupSSLContext() {
  const bool dtls = ssl_mode_ == SSL_MODE_DTLS;
  SSL_CTX* ctx = SSL_CTX_new(dtls ? DTLS_method() : TLS_method());
  if (!ctx) {
    openssl::LogSSLErrors("SSL_CTX_new");
    return nullptr;
  }
  int max_version, min_version;
  if (dtls) {
    // Floor and ceiling are the same version, so there is no fallback; values other than 1.0
    // select DTLS 1.2.
    max_version = ssl_max_version_ == SSL_PROTOCOL_DTLS_10 ? DTLS1_VERSION : DTLS1_2_VERSION;
    min_version = max_version;
  } else {
    max_version = ssl_max_version_ == SSL_PROTOCOL_TLS_10   ? TLS1_VERSION
                  : ssl_max_version_ == SSL_PROTOCOL_TLS_11 ? TLS1_1_VERSION
                                                            : TLS1_2_VERSION;
    min_version = max_version;
  }
  SSL_CTX_set_min_proto_version(ctx, min_version);
  SSL_CTX_set_max_proto_version(ctx, max_version);

  if (identity_ && !identity_->ConfigureIdentity(ctx)) {
    SSL_CTX_free(ctx);
    return nullptr;
  }

  // The peer is checked against the signalled digest, never against a CA.
  int mode = SSL_VERIFY_PEER;
  // A client asks for verification regardless. A server does so only with client authentication
  // enabled, and then a client without a certificate fails the handshake.
  if (role_ == SSL_SERVER) {
    mode = GetClientAuthEnabled() ? (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE)
                                  : SSL_VERIFY_NONE;
  }
  SSL_CTX_set_verify(ctx, mode, nullptr);
  // Replaces OpenSSL's own chain validation, which would reject self-signed certificates.
  SSL_CTX_set_cert_verify_callback(ctx, &OpenSSLStreamAdapter::SSLVerifyCallback, this);

  if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
    openssl::LogSSLErrors("SSL_CTX_set_cipher_list");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Returns 0 on success, unlike the calls around it.
  if (!srtp_ciphers_.empty() && SSL_CTX_set_tlsext_use_srtp(ctx, srtp_ciphers_.c_str()) != 0) {
    openssl::LogSSLErrors("SSL_CTX_set_tlsext_use_srtp");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Hashes the certificate at position 0 with the algorithm of the stored digest and compares the
// results. Needs both certificate and digest; lacking either counts as failure.
bool OpenSSLStreamAdapter::VerifyPeerCertificate() {
  if (!has_peer_certificate_digest() || !peer_cert_chain_ || peer_cert_chain_->GetSize() == 0) {
    RTC_LOG(LS_WARNING) << "Missing digest or peer certificate";
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t digest_length = 0;
  if (!peer_cert_chain_->Get(0).ComputeDigest(peer_certificate_digest_algorithm_, digest, sizeof(digest),
                                              &digest_length)) {
    RTC_LOG(LS_WARNING) << "Failed to compute peer certificate digest";
    return false;
  }
  // Lengths are compared first, which keeps memcmp() within both buffers.
  if (digest_length != peer_certificate_digest_value_.size() ||
      memcmp(digest, peer_certificate_digest_value_.data(), digest_length) != 0) {
    RTC_LOG(LS_WARNING) << "Rejected peer certificate due to mismatched " << peer_certificate_digest_algorithm_
                        << " digest";
    peer_certificate_verified_ = false;
    return false;
  }
  RTC_LOG(LS_INFO) << "Accepted peer certificate";
  peer_certificate_verified_ = true;
  return true;
}

int OpenSSLStreamAdapter::SSLVerifyCallback(X509_STORE_CTX* store, void* arg) {
  auto* stream = static_cast<OpenSSLStreamAdapter*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (!cert) return 0;
  // The store only lends the certificate; OpenSSLCertificate takes its own reference to keep it
  // beyond this callback.
  stream->peer_cert_chain_ = std::make_unique<SSLCertChain>(std::make_unique<OpenSSLCertificate>(cert));
  // A newly presented certificate voids an earlier verdict.
  stream->peer_certificate_verified_ = false;
  if (!stream->has_peer_certificate_digest()) {
    RTC_LOG(LS_INFO) << "Waiting to verify the peer certificate until its digest is known";
    // Lets the handshake finish; IoResultBeforeSSL() then blocks data until
    // SetPeerCertificateDigest() has verified the peer.
    return 1;
  }
  if (!stream->VerifyPeerCertificate()) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

// Works in microseconds; a previous value of 0 asks for the first timeout. Starting from 50 ms
// gives 50000, 100000, 200000 and so on, while 40 s would double to 80 and is cut to 60.
unsigned int OpenSSLStreamAdapter::DtlsTimerCallback(SSL* ssl, unsigned int previous_us) {
  auto* stream = static_cast<OpenSSLStreamAdapter*>(SSL_get_app_data(ssl));
  if (previous_us == 0) return static_cast<unsigned int>(stream->dtls_handshake_timeout_ms_) * 1000u;
  return std::min(previous_us * 2, kMaxDtlsTimeoutUs);
}

bool OpenSSLStreamAdapter::AcceptIncomingDatagram(const uint8_t* data, size_t len) {
  // TLS input is a byte stream without datagram borders, so it passes unchecked.
  if (ssl_mode_ != SSL_MODE_DTLS) return true;
  if (IsWellFormedDtlsDatagram(data, len, min_protected_body_)) return true;
  ++dropped_datagrams_;
  RTC_LOG(LS_WARNING) << "Dropped a malformed DTLS datagram of " << len << " bytes";
  return false;
}

bool OpenSSLStreamAdapter::IsBoringSsl() { return false; }

bool OpenSSLStreamAdapter::IsAcceptableCipher(int cipher, KeyType key_type) {
  for (const auto& c : kAcceptableCiphers) {
    // The first id match settles it: 0xC02B with KT_RSA gives false.
    if (c.id == cipher) return c.key_type == key_type;
  }
  return false;
}

bool OpenSSLStreamAdapter::IsAcceptableCipher(const std::string& cipher, KeyType key_type) {
  for (const auto& c : kAcceptableCiphers) {
    // Expects the standard name; OpenSSL's form, such as ECDHE-RSA-AES128-GCM-SHA256, does not
    // match.
    if (cipher == c.name) return c.key_type == key_type;
  }
  return false;
}

std::string OpenSSLStreamAdapter::SslCipherSuiteToName(int cipher_suite) {
  if (cipher_suite <= 0 || cipher_suite > kSslCipherSuiteMaxValue) return std::string();
  // SSL_CIPHER_find() needs an SSL object, so a temporary one is made for the lookup.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  std::string name;
  if (ssl) {
    // High byte first: 0xC02B becomes 0xC0, 0x2B.
    const unsigned char id[2] = {static_cast<unsigned char>(cipher_suite >> 8),
                                 static_cast<unsigned char>(cipher_suite & 0xFF)};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, id);
    if (cipher) name = SSL_CIPHER_standard_name(cipher);
  }
  // Both calls accept null, which covers a failed creation above.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return name;
}

}  // namespace rtc
