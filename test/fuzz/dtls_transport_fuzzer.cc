// Packets from the network into a DtlsTransport: whatever arrives on ICE, in any state, is dropped, buffered or
// fed to DTLS, and never crashes.
// Input: byte 0 picks the setup (bit 0: server, bit 1: no local certificate, bit 2: ICE writable from the start,
// bit 3: a genuine ClientHello first, bit 4: ICE turns writable half-way); the rest is a run of packets, each
// prefixed by a 2-byte big-endian length.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "p2p/base/dtls_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_fingerprint.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "test/dtls/linked_fake_ice_transport.h"

namespace {

struct Globals {
  Globals() {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("fuzz", rtc::KT_ECDSA));
    peer_certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("peer", rtc::KT_ECDSA));
    peer_fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*peer_certificate);
    // A real ClientHello from a client whose certificate the fuzzed side expects.
    cricket::LinkedFakeIceTransport ice("hello", 1, &thread);
    cricket::DtlsTransport client(&ice);
    client.SetLocalCertificate(peer_certificate);
    client.SetDtlsRole(rtc::SSL_CLIENT);
    std::unique_ptr<rtc::SSLFingerprint> fp = rtc::SSLFingerprint::CreateFromCertificate(*certificate);
    client.SetRemoteFingerprint(fp->algorithm, fp->digest.cdata(), fp->digest.size());
    ice.SetWritable(true);
    if (!ice.sent.empty()) client_hello = ice.sent.front();
  }
  rtc::AutoThread thread;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  rtc::scoped_refptr<rtc::RTCCertificate> peer_certificate;
  std::unique_ptr<rtc::SSLFingerprint> peer_fingerprint;
  std::string client_hello;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Globals* globals = new Globals();
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  cricket::LinkedFakeIceTransport ice("fuzz", 1, &globals->thread);
  cricket::DtlsTransport dtls(&ice);
  if (!(setup & 2)) dtls.SetLocalCertificate(globals->certificate);
  dtls.SetDtlsRole((setup & 1) ? rtc::SSL_SERVER : rtc::SSL_CLIENT);
  const rtc::SSLFingerprint& fp = *globals->peer_fingerprint;
  dtls.SetRemoteFingerprint(fp.algorithm, fp.digest.cdata(), fp.digest.size());
  if (setup & 4) ice.SetWritable(true);
  auto deliver = [&](const char* p, size_t n) { ice.SignalReadPacket(&ice, p, n, 0, 0); };
  if ((setup & 8) && !globals->client_hello.empty()) {
    deliver(globals->client_hello.data(), globals->client_hello.size());
  }
  size_t pos = 1;
  size_t count = 0;
  while (pos + 2 <= size) {
    size_t len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    len = std::min(len, size - pos);
    deliver(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
    if ((setup & 16) && ++count == 2) ice.SetWritable(true);
    // Sending in whatever state it reached must fail cleanly or go out.
    dtls.SendPacket("x", 1, rtc::PacketOptions(), 0);
  }
  globals->thread.ProcessMessages(0);
  return 0;
}
