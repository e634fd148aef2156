/*
 * Turns outgoing RTP and RTCP into protected packets in the caller's buffer, and opens incoming
 * ones before handing them to the RtpTransport base class. Both key setters go through
 * MakeSessions, filling one session pair for RTP and another for RTCP that has keys of its own;
 * which pair serves RTCP is decided again for every packet. Activity depends on the RTP pair
 * alone, so SetRtpParams must succeed before RTCP can pass, even if SetRtcpParams already has.
 * Packets that fail to protect or unprotect go no further.
 */
#include "pc/srtp_transport.h"

#include "p2p/base/packet_transport_internal.h"
#include "pc/crypto_transport.h"
#include "rtc_base/logging.h"

namespace webrtc {

SrtpTransport::SrtpTransport(bool rtcp_mux_enabled) : RtpTransport(rtcp_mux_enabled) {}

SrtpTransport::~SrtpTransport() = default;

// Builds both sessions in locals and moves them into `out` once both keys are accepted, so a
// refused key leaves the previous pair in use.
bool SrtpTransport::MakeSessions(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                                 const std::vector<int>& send_extension_ids, int recv_crypto_suite,
                                 const uint8_t* recv_key, int recv_key_len,
                                 const std::vector<int>& recv_extension_ids, Sessions* out) {
  // Checked before the casts below: a length of -1 would turn into the largest size_t.
  if (send_key_len < 0 || recv_key_len < 0) return false;
  auto send = std::make_unique<cricket::SrtpSession>();
  auto recv = std::make_unique<cricket::SrtpSession>();
  if (!send->SetSend(send_crypto_suite, send_key, static_cast<size_t>(send_key_len), send_extension_ids) ||
      !recv->SetRecv(recv_crypto_suite, recv_key, static_cast<size_t>(recv_key_len), recv_extension_ids)) {
    return false;
  }
  out->send = std::move(send);
  out->recv = std::move(recv);
  return true;
}

bool SrtpTransport::SetRtpParams(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                                 const std::vector<int>& send_extension_ids, int recv_crypto_suite,
                                 const uint8_t* recv_key, int recv_key_len,
                                 const std::vector<int>& recv_extension_ids) {
  if (!MakeSessions(send_crypto_suite, send_key, send_key_len, send_extension_ids, recv_crypto_suite, recv_key,
                    recv_key_len, recv_extension_ids, &rtp_)) {
    RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " refused RTP keys for suites "
                        << send_crypto_suite << "/" << recv_crypto_suite;
    return false;
  }
  RTC_LOG(LS_INFO) << "SrtpTransport: " << transport_name() << " RTP keys set, suites " << send_crypto_suite
                   << "/" << recv_crypto_suite;
  return true;
}

bool SrtpTransport::SetRtcpParams(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                                  const std::vector<int>& send_extension_ids, int recv_crypto_suite,
                                  const uint8_t* recv_key, int recv_key_len,
                                  const std::vector<int>& recv_extension_ids) {
  if (!MakeSessions(send_crypto_suite, send_key, send_key_len, send_extension_ids, recv_crypto_suite, recv_key,
                    recv_key_len, recv_extension_ids, &rtcp_)) {
    RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " refused RTCP keys for suites "
                        << send_crypto_suite << "/" << recv_crypto_suite;
    return false;
  }
  return true;
}

// Both pairs must go. A leftover rtcp_ would be preferred over the next RTP keys for RTCP without
// mux.
void SrtpTransport::ResetParams() {
  rtp_ = Sessions();
  rtcp_ = Sessions();
  RTC_LOG(LS_INFO) << "SrtpTransport: " << transport_name() << " keys dropped";
}

bool SrtpTransport::IsSrtpActive() const {
  return rtp_.send && rtp_.recv;
}

bool SrtpTransport::GetSrtpOverhead(int* srtp_overhead) const {
  if (!IsSrtpActive() || !srtp_overhead) return false;
  *srtp_overhead = rtp_.send->GetSrtpOverhead();
  return true;
}

// The caller's buffer is the working space: after success it holds the protected packet, so
// sending the same buffer again would protect it twice.
bool SrtpTransport::SendRtpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                                  int flags) {
  if (!packet) return false;
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " has no keys; RTP packet not sent";
    return false;
  }
  size_t len = packet->size();
  // The trailer is written behind the payload in place, so room is made first. With a 10-byte tag,
  // 172 bytes need a capacity of 182; the size stays 172 until SetSize below.
  size_t room = len + static_cast<size_t>(rtp_.send->GetSrtpOverhead());
  packet->EnsureCapacity(room);
  int out = 0;
  if (!rtp_.send->ProtectRtp(packet->MutableData(), static_cast<int>(len), static_cast<int>(packet->capacity()),
                             &out)) {
    return false;
  }
  packet->SetSize(static_cast<size_t>(out));
  return SendPacket(false, packet, options, flags | rtc::PF_SRTP_BYPASS);
}

bool SrtpTransport::SendRtcpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                                   int flags) {
  if (!packet) return false;
  if (!IsSrtpActive()) {
    RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " has no keys; RTCP packet not sent";
    return false;
  }
  Sessions& sessions = RtcpSessions();
  size_t len = packet->size();
  // SRTCP has its own overhead because it appends an index word besides the tag: with a 10-byte
  // tag, a 28-byte report grows to 28 + 4 + 10 = 42 bytes.
  packet->EnsureCapacity(len + static_cast<size_t>(sessions.send->GetSrtcpOverhead()));
  int out = 0;
  if (!sessions.send->ProtectRtcp(packet->MutableData(), static_cast<int>(len),
                                  static_cast<int>(packet->capacity()), &out)) {
    return false;
  }
  packet->SetSize(static_cast<size_t>(out));
  return SendPacket(true, packet, options, flags | rtc::PF_SRTP_BYPASS);
}

void SrtpTransport::OnRtpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  // The data channel's datagrams share the transport; the crypto transport beside this one takes them.
  if (cricket::IsCryptoTransportPacket(packet.cdata<uint8_t>(), packet.size())) return;
  if (!IsSrtpActive()) {
    // The old count is tested and the new one logged: the 1st drop logs "1 so far", the next line
    // comes at the 101st. RTP and RTCP share the counter.
    if (dropped_inactive_++ % 100 == 0)
      RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " dropped RTP before keys, "
                          << dropped_inactive_ << " so far";
    return;
  }
  int out = 0;
  if (!rtp_.recv->UnprotectRtp(packet.MutableData(), static_cast<int>(packet.size()), &out)) return;
  packet.SetSize(static_cast<size_t>(out));
  RtpTransport::OnRtpPacketReceived(std::move(packet), packet_time_us);
}

void SrtpTransport::OnRtcpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  if (!IsSrtpActive()) {
    if (dropped_inactive_++ % 100 == 0)
      RTC_LOG(LS_WARNING) << "SrtpTransport: " << transport_name() << " dropped RTCP before keys, "
                          << dropped_inactive_ << " so far";
    return;
  }
  int out = 0;
  // `recv` cannot be null here: the transport is active, and MakeSessions fills both halves of a
  // pair or neither.
  if (!RtcpSessions().recv->UnprotectRtcp(packet.MutableData(), static_cast<int>(packet.size()), &out)) return;
  packet.SetSize(static_cast<size_t>(out));
  RtpTransport::OnRtcpPacketReceived(std::move(packet), packet_time_us);
}

}  // namespace webrtc
