// Outside input of the DTLS layer: SDP fingerprint text, PEM certificates and DTLS datagrams from the network.
// Input: byte 0 picks the role (even: our server, odd: our client); the rest is a run of datagrams, each
// prefixed by a 2-byte big-endian length. The whole input is also tried as fingerprint text and PEM.
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"

namespace {

class QueueStream : public rtc::StreamInterface {
 public:
  rtc::StreamState GetState() const override { return rtc::SS_OPEN; }
  rtc::StreamResult Read(void* buffer, size_t len, size_t* read, int*) override {
    if (inbox.empty()) return rtc::SR_BLOCK;
    size_t n = std::min(len, inbox.front().size());
    memcpy(buffer, inbox.front().data(), n);
    inbox.pop_front();
    if (read) *read = n;
    return rtc::SR_SUCCESS;
  }
  rtc::StreamResult Write(const void*, size_t len, size_t* written, int*) override {
    if (written) *written = len;
    return rtc::SR_SUCCESS;
  }
  void Close() override {}
  void Push(const uint8_t* data, size_t len) {
    inbox.emplace_back(reinterpret_cast<const char*>(data), len);
    SignalEvent(this, rtc::SE_READ, 0);
  }
  std::deque<std::string> inbox;
};

struct Globals {
  Globals() {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    identity = rtc::SSLIdentity::Create("fuzz", rtc::KT_ECDSA);
  }
  rtc::AutoThread thread;
  std::unique_ptr<rtc::SSLIdentity> identity;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Globals* globals = new Globals();
  const std::string text(reinterpret_cast<const char*>(data), size);
  rtc::SSLFingerprint::CreateUniqueFromRfc4572(rtc::DIGEST_SHA_256, text);
  rtc::SSLFingerprint::CreateUniqueFromRfc4572(rtc::DIGEST_SHA_1, text);
  rtc::SSLCertificate::FromPEMString(text);
  if (size < 1) return 0;

  auto* stream = new QueueStream();
  std::unique_ptr<rtc::SSLStreamAdapter> ssl = rtc::SSLStreamAdapter::Create(std::unique_ptr<QueueStream>(stream));
  ssl->SetMode(rtc::SSL_MODE_DTLS);
  ssl->SetServerRole((data[0] & 1) ? rtc::SSL_CLIENT : rtc::SSL_SERVER);
  ssl->SetIdentity(globals->identity->Clone());
  ssl->SetDtlsSrtpCryptoSuites({rtc::kSrtpAeadAes128Gcm, rtc::kSrtpAes128CmSha1_80});
  const uint8_t digest[32] = {};
  ssl->SetPeerCertificateDigest(rtc::DIGEST_SHA_256, digest, sizeof(digest));
  if (ssl->StartSSL() != 0) return 0;
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    len = std::min(len, size - pos);
    stream->Push(data + pos, len);
    pos += len;
    char buf[2048];
    size_t n = 0;
    while (ssl->Read(buf, sizeof(buf), &n, nullptr) == rtc::SR_SUCCESS) {
    }
  }
  return 0;
}
