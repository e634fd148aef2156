/*
 * Keys an SrtpTransport from a DTLS handshake. Setting a transport, changing mux and each DTLS
 * state signal lead to MaybeSetupDtlsSrtp, which waits until the needed handshakes are done,
 * exports the material, splits it by role and hands the keys to the base class. Losing the
 * connection, swapping a transport or changing the encrypted extension ids drops active keys
 * first. rtcp_keyed_ must be cleared with each such reset, since it alone records that RTCP has
 * its own keys.
 */
#include "pc/dtls_srtp_transport.h"

#include <cstring>

#include "pc/srtp_session.h"
#include "rtc_base/logging.h"

namespace webrtc {

// A 16-byte key with a 14-byte salt gives 2 * (16 + 14) = 60 bytes; a 32-byte key with a 12-byte
// salt gives 88.
size_t DtlsSrtpKeyingMaterialLength(int crypto_suite) {
  int key_len = 0, salt_len = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(crypto_suite, &key_len, &salt_len)) return 0;
  return 2 * static_cast<size_t>(key_len + salt_len);
}

bool SplitDtlsSrtpKeyingMaterial(int crypto_suite, rtc::SSLRole role, rtc::ArrayView<const uint8_t> material,
                                 rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                                 rtc::ZeroOnFreeBuffer<uint8_t>* recv_key) {
  int key_len = 0, salt_len = 0;
  // The exact length is checked before any pointer arithmetic, so the offsets below stay inside
  // the material; on refusal both outputs are left untouched.
  if (!rtc::GetSrtpKeyAndSaltLengths(crypto_suite, &key_len, &salt_len) ||
      material.size() != DtlsSrtpKeyingMaterialLength(crypto_suite) || !send_key || !recv_key) {
    return false;
  }
  const uint8_t* p = material.data();
  // With a 16-byte key and a 14-byte salt the parts start at 0, 16, 32 and 46, and the last ends
  // at 60.
  const uint8_t* client_key = p;
  const uint8_t* server_key = p + key_len;
  const uint8_t* client_salt = p + 2 * key_len;
  const uint8_t* server_salt = p + 2 * key_len + salt_len;
  auto assemble = [&](const uint8_t* key, const uint8_t* salt, rtc::ZeroOnFreeBuffer<uint8_t>* out) {
    // Emptied first because a caller may reuse a buffer; appending to an earlier key would give
    // one of the wrong length.
    out->SetSize(0);
    out->AppendData(key, static_cast<size_t>(key_len));
    out->AppendData(salt, static_cast<size_t>(salt_len));
  };
  // One side's send key is the other side's receive key, so the two calls mirror each other.
  bool client = role == rtc::SSL_CLIENT;
  assemble(client ? client_key : server_key, client ? client_salt : server_salt, send_key);
  assemble(client ? server_key : client_key, client ? server_salt : client_salt, recv_key);
  return true;
}

DtlsSrtpTransport::DtlsSrtpTransport(bool rtcp_mux_enabled) : SrtpTransport(rtcp_mux_enabled) {
  // Started here, before any key exists, so that libsrtp's start-up overlaps the handshake instead
  // of delaying the first keying.
  cricket::SrtpSession::PrepareLibSrtp();
}

// The slots disconnect themselves (has_slots), so nothing here touches the DTLS transports.
DtlsSrtpTransport::~DtlsSrtpTransport() = default;

// An unchanged pointer keeps its signal connection and its keys. A null pointer detaches that
// component and clears its packet transport.
void DtlsSrtpTransport::SetDtlsTransports(DtlsSrtpKeySource* rtp_dtls_transport,
                                          DtlsSrtpKeySource* rtcp_dtls_transport) {
  bool changed = false;
  if (rtp_dtls_transport != rtp_dtls_transport_) {
    if (rtp_dtls_transport_) rtp_dtls_transport_->SignalDtlsStateChanged.disconnect(this);
    rtp_dtls_transport_ = rtp_dtls_transport;
    if (rtp_dtls_transport_)
      rtp_dtls_transport_->SignalDtlsStateChanged.connect(this, &DtlsSrtpTransport::OnDtlsState);
    changed = true;
  }
  if (rtcp_dtls_transport != rtcp_dtls_transport_) {
    if (rtcp_dtls_transport_) rtcp_dtls_transport_->SignalDtlsStateChanged.disconnect(this);
    rtcp_dtls_transport_ = rtcp_dtls_transport;
    if (rtcp_dtls_transport_)
      rtcp_dtls_transport_->SignalDtlsStateChanged.connect(this, &DtlsSrtpTransport::OnDtlsState);
    changed = true;
  }
  if (changed && IsSrtpActive()) {
    ResetParams();
    // Left true, this would make need_rtcp false after the reset, and RTCP would not be keyed from
    // the new transport.
    rtcp_keyed_ = false;
  }
  SetRtpPacketTransport(rtp_dtls_transport_ ? rtp_dtls_transport_->packet_transport() : nullptr);
  SetRtcpPacketTransport(rtcp_dtls_transport_ ? rtcp_dtls_transport_->packet_transport() : nullptr);
  // A transport that is already connected may emit no further state change, so keying is tried
  // here as well.
  MaybeSetupDtlsSrtp();
}

void DtlsSrtpTransport::SetRtcpMuxEnabled(bool enable) {
  SrtpTransport::SetRtcpMuxEnabled(enable);
  // With mux on, RTCP shares the RTP transport, so the separate one is let go. Turning mux off
  // later does not bring it back; SetDtlsTransports has to supply it again.
  if (enable && rtcp_dtls_transport_) {
    rtcp_dtls_transport_->SignalDtlsStateChanged.disconnect(this);
    rtcp_dtls_transport_ = nullptr;
    SetRtcpPacketTransport(nullptr);
  }
  // IsDtlsConnected no longer waits for an RTCP handshake once mux is on, so keying may be
  // possible right now.
  MaybeSetupDtlsSrtp();
}

void DtlsSrtpTransport::UpdateSendEncryptedHeaderExtensionIds(const std::vector<int>& send_extension_ids) {
  // The comparison includes order: {1, 2} after {2, 1} counts as a change and rekeys an active
  // transport.
  if (send_extension_ids == send_extension_ids_) return;
  send_extension_ids_ = send_extension_ids;
  if (IsSrtpActive()) {
    ResetParams();
    rtcp_keyed_ = false;
    MaybeSetupDtlsSrtp();
  }
}

void DtlsSrtpTransport::UpdateRecvEncryptedHeaderExtensionIds(const std::vector<int>& recv_extension_ids) {
  if (recv_extension_ids == recv_extension_ids_) return;
  recv_extension_ids_ = recv_extension_ids;
  // The reset is not limited to receiving: both directions are keyed again, from a fresh export.
  if (IsSrtpActive()) {
    ResetParams();
    rtcp_keyed_ = false;
    MaybeSetupDtlsSrtp();
  }
}

bool DtlsSrtpTransport::AcceptsPacket(int flags) const {
  // Tests for DTLS in use, not for a finished handshake, so packets without the bypass flag are
  // refused during the handshake too.
  if (rtp_dtls_transport_ && rtp_dtls_transport_->IsDtlsActive()) return (flags & rtc::PF_SRTP_BYPASS) != 0;
  return true;
}

bool DtlsSrtpTransport::IsDtlsConnected() const {
  if (!rtp_dtls_transport_ || !rtp_dtls_transport_->IsDtlsConnected()) return false;
  // A separate RTCP transport counts only while mux is off; if none is set, the RTP handshake
  // alone is enough.
  return rtcp_mux_enabled() || !rtcp_dtls_transport_ || rtcp_dtls_transport_->IsDtlsConnected();
}

// Can be called repeatedly: it returns early when nothing is left to key, and otherwise sets up
// just the missing part.
void DtlsSrtpTransport::MaybeSetupDtlsSrtp() {
  if (!IsDtlsConnected()) return;
  bool need_rtcp = !rtcp_mux_enabled() && rtcp_dtls_transport_ && !rtcp_keyed_;
  if (IsSrtpActive() && !need_rtcp) return;
  if (!IsSrtpActive() && !SetupRtp(rtp_dtls_transport_)) {
    SignalDtlsSrtpSetupFailure();
    return;
  }
  if (need_rtcp) {
    if (!SetupRtcp(rtcp_dtls_transport_)) {
      SignalDtlsSrtpSetupFailure();
      return;
    }
    // Set only after success, so a failed RTCP setup is tried again on the next call.
    rtcp_keyed_ = true;
  }
}

bool DtlsSrtpTransport::SetupRtp(DtlsSrtpKeySource* source) {
  int suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key, recv_key;
  if (!ExtractParams(source, &suite, &send_key, &recv_key)) return false;
  return SetRtpParams(suite, send_key.data(), static_cast<int>(send_key.size()), send_extension_ids_, suite,
                      recv_key.data(), static_cast<int>(recv_key.size()), recv_extension_ids_);
}

bool DtlsSrtpTransport::SetupRtcp(DtlsSrtpKeySource* source) {
  int suite = 0;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key, recv_key;
  if (!ExtractParams(source, &suite, &send_key, &recv_key)) return false;
  // The id lists are empty because RTCP packets carry no RTP header extensions.
  return SetRtcpParams(suite, send_key.data(), static_cast<int>(send_key.size()), {}, suite, recv_key.data(),
                       static_cast<int>(recv_key.size()), {});
}

bool DtlsSrtpTransport::ExtractParams(DtlsSrtpKeySource* source, int* crypto_suite,
                                      rtc::ZeroOnFreeBuffer<uint8_t>* send_key,
                                      rtc::ZeroOnFreeBuffer<uint8_t>* recv_key) {
  int suite = rtc::kSrtpInvalidCryptoSuite;
  if (!source->GetSrtpCryptoSuite(&suite)) {
    RTC_LOG(LS_WARNING) << "DtlsSrtpTransport: " << transport_name() << " DTLS negotiated no SRTP profile";
    return false;
  }
  if (!cricket::IsSrtpCryptoSuiteSupported(suite)) {
    RTC_LOG(LS_WARNING) << "DtlsSrtpTransport: " << transport_name() << " SRTP profile " << suite << " ("
                        << rtc::SrtpCryptoSuiteToName(suite) << ") cannot be run";
    return false;
  }
  // Uninitialised until GetDtlsRole succeeds, so it must not be read before that check.
  rtc::SSLRole role;
  if (!source->GetDtlsRole(&role)) {
    RTC_LOG(LS_WARNING) << "DtlsSrtpTransport: " << transport_name() << " DTLS role unknown";
    return false;
  }
  size_t len = DtlsSrtpKeyingMaterialLength(suite);
  // Holds both sides' secrets; this buffer type wipes them on every return path below.
  rtc::ZeroOnFreeBuffer<uint8_t> material(len);
  if (!source->ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, material.data(), len)) {
    RTC_LOG(LS_WARNING) << "DtlsSrtpTransport: " << transport_name() << " DTLS key export failed";
    return false;
  }
  if (!SplitDtlsSrtpKeyingMaterial(suite, role, material, send_key, recv_key)) return false;
  *crypto_suite = suite;
  // Logs the suite, role and length, but never key bytes.
  RTC_LOG(LS_INFO) << "DtlsSrtpTransport: " << transport_name() << " keyed with "
                   << rtc::SrtpCryptoSuiteToName(suite) << " as DTLS " << (role == rtc::SSL_CLIENT ? "client" : "server")
                   << " (" << len << " bytes of material)";
  return true;
}

// The source is ignored because the state is worked out again from both transports. Without mux,
// losing either one therefore drops the keys of both.
void DtlsSrtpTransport::OnDtlsState(DtlsSrtpKeySource* /*source*/) {
  if (!IsDtlsConnected()) {
    if (IsSrtpActive()) {
      ResetParams();
      rtcp_keyed_ = false;
    }
    return;
  }
  MaybeSetupDtlsSrtp();
}

}  // namespace webrtc
