/*
 * Carries RTP and RTCP over one shared packet transport or two separate ones and shows its users a
 * single ready and a single writable state. Incoming datagrams are sorted by their first bytes and
 * signalled as RTP or RTCP; outgoing ones go to the transport that the mux setting selects. The
 * per-transport ready flags follow the transports' signals and blocked sends. UpdateStates()
 * combines them and signals only changes, so it has to run after each change to those flags, the
 * transports or the mux setting.
 */
#include "pc/rtp_transport.h"

#include <cerrno>

#include "rtc_base/logging.h"

namespace webrtc {

namespace {
// The fixed RTP header takes 12 bytes; the smallest RTCP packet accepted is a 4-byte header with
// one ssrc.
constexpr size_t kMinRtpLen = 12;
constexpr size_t kMinRtcpLen = 8;
// Static, because transport_name() returns a reference that must outlive the call.
const std::string& EmptyName() {
  static const std::string name;
  return name;
}
}  // namespace

// The top two bits must hold version 2, so a first byte of 0x80 passes. A second byte of 200 means
// RTCP; with 96 it is RTP, but only from 12 bytes on, so 10 bytes give kUnknown. RTP with the
// marker bit and payload type 64 to 95 also lands in 192 to 223 and reads as RTCP, so those types
// must not be used for media.
RtpPacketType InferRtpPacketType(const uint8_t* data, size_t len) {
  if (!data || len < kMinRtcpLen || (data[0] >> 6) != 2) return RtpPacketType::kUnknown;
  if (data[1] >= 192 && data[1] <= 223) return RtpPacketType::kRtcp;
  return len >= kMinRtpLen ? RtpPacketType::kRtp : RtpPacketType::kUnknown;
}

RtpTransport::RtpTransport(bool rtcp_mux_enabled) : rtcp_mux_enabled_(rtcp_mux_enabled) {}

// The slots disconnect themselves (has_slots); no signals are sent from a dying transport.
RtpTransport::~RtpTransport() = default;

const std::string& RtpTransport::transport_name() const {
  return rtp_packet_transport_ ? rtp_packet_transport_->transport_name() : EmptyName();
}

// Can signal from within the call: with RTP ready and RTCP not, turning mux on makes the whole
// transport ready.
void RtpTransport::SetRtcpMuxEnabled(bool enable) {
  rtcp_mux_enabled_ = enable;
  UpdateStates();
}

void RtpTransport::SetRtpPacketTransport(rtc::PacketTransportInternal* rtp) {
  SetTransport(rtp, false);
}

void RtpTransport::SetRtcpPacketTransport(rtc::PacketTransportInternal* rtcp) {
  SetTransport(rtcp, true);
}

void RtpTransport::SetTransport(rtc::PacketTransportInternal* transport, bool rtcp) {
  rtc::PacketTransportInternal*& slot = rtcp ? rtcp_packet_transport_ : rtp_packet_transport_;
  // Connecting the same transport again would deliver each of its signals twice.
  if (slot == transport) return;
  if (slot) {
    // The old transport is cut off before the slot is overwritten, as its pointer is lost after
    // that. Routes are followed for the RTP transport only.
    slot->SignalReadPacket.disconnect(this);
    slot->SignalReadyToSend.disconnect(this);
    slot->SignalWritableState.disconnect(this);
    slot->SignalSentPacket.disconnect(this);
    if (!rtcp) slot->SignalNetworkRouteChanged.disconnect(this);
    // The old route is gone with the old transport.
    if (!rtcp) SignalNetworkRouteChanged(std::nullopt);
  }
  slot = transport;
  if (transport) {
    transport->SignalReadPacket.connect(this, &RtpTransport::OnReadPacket);
    transport->SignalReadyToSend.connect(this, &RtpTransport::OnReadyToSend);
    transport->SignalWritableState.connect(this, &RtpTransport::OnWritableStateSlot);
    transport->SignalSentPacket.connect(this, &RtpTransport::OnSentPacket);
    if (!rtcp) {
      transport->SignalNetworkRouteChanged.connect(this, &RtpTransport::OnNetworkRouteChanged);
      // Reports the present route at once, since the transport's own signal only tells of later
      // changes.
      SignalNetworkRouteChanged(transport->network_route());
    }
  }
  (rtcp ? rtcp_ready_ : rtp_ready_) = transport && transport->writable();
  UpdateStates();
}

bool RtpTransport::IsWritable(bool rtcp) const {
  rtc::PacketTransportInternal* t =
      rtcp && !rtcp_mux_enabled_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  return t && t->writable();
}

// Readiness comes from the stored flags, writability from asking the transports now, so a blocked
// send can clear the first and leave the second. Each new value is stored before its signal, so a
// slot that calls back in finds the state up to date.
void RtpTransport::UpdateStates() {
  bool ready = rtp_ready_ && (rtcp_mux_enabled_ || rtcp_ready_);
  if (ready != ready_to_send_) {
    ready_to_send_ = ready;
    SignalReadyToSend(ready);
  }
  bool writable = IsWritable(false) && IsWritable(true);
  if (writable != writable_) {
    writable_ = writable;
    SignalWritableState(writable);
  }
}

bool RtpTransport::SendRtpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags) {
  return SendPacket(false, packet, options, flags);
}

bool RtpTransport::SendRtcpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                                  int flags) {
  return SendPacket(true, packet, options, flags);
}

bool RtpTransport::SendPacket(bool rtcp, rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options,
                              int flags) {
  rtc::PacketTransportInternal* transport =
      rtcp && !rtcp_mux_enabled_ ? rtcp_packet_transport_ : rtp_packet_transport_;
  if (!transport || !packet) return false;
  int sent = transport->SendPacket(packet->cdata<char>(), packet->size(), options, flags);
  // A partial send counts as a failure too.
  if (sent != static_cast<int>(packet->size())) {
    // Would-block is temporary: the flag is cleared until the transport reports ready or writable
    // again. The packet is not kept, so resending is up to the caller. Other errors are logged and
    // leave the state alone.
    if (transport->GetError() == EWOULDBLOCK) {
      RTC_LOG(LS_VERBOSE) << "RtpTransport: " << transport_name() << " would block";
      (rtcp && !rtcp_mux_enabled_ ? rtcp_ready_ : rtp_ready_) = false;
      UpdateStates();
    } else {
      RTC_LOG(LS_WARNING) << "RtpTransport: " << transport_name() << " failed to send "
                          << (rtcp ? "RTCP" : "RTP") << " packet of " << packet->size()
                          << " bytes, error " << transport->GetError();
    }
    return false;
  }
  return true;
}

void RtpTransport::OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                                const int64_t& packet_time_us, int flags) {
  if (!AcceptsPacket(flags)) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  RtpPacketType type = InferRtpPacketType(bytes, len);
  if (type == RtpPacketType::kUnknown) {
    RTC_LOG(LS_VERBOSE) << "RtpTransport: dropped a non-RTP datagram of " << len << " bytes";
    return;
  }
  // The RTCP component carries only RTCP.
  if (transport == rtcp_packet_transport_ && transport != rtp_packet_transport_) type = RtpPacketType::kRtcp;
  rtc::CopyOnWriteBuffer packet(bytes, len);
  if (type == RtpPacketType::kRtcp) {
    OnRtcpPacketReceived(std::move(packet), packet_time_us);
  } else {
    OnRtpPacketReceived(std::move(packet), packet_time_us);
  }
}

void RtpTransport::OnRtpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  // The slots get a pointer to this call's own buffer, so one that needs the packet later must
  // take a copy.
  SignalRtpPacketReceived(&packet, packet_time_us);
}

void RtpTransport::OnRtcpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) {
  SignalRtcpPacketReceived(&packet, packet_time_us);
}

// Two separate checks rather than an else, so a transport that sits in both slots updates both
// flags.
void RtpTransport::OnReadyToSend(rtc::PacketTransportInternal* transport) {
  if (transport == rtp_packet_transport_) rtp_ready_ = true;
  if (transport == rtcp_packet_transport_) rtcp_ready_ = true;
  UpdateStates();
}

void RtpTransport::OnWritableStateSlot(rtc::PacketTransportInternal* transport) {
  if (transport == rtp_packet_transport_) rtp_ready_ = transport->writable();
  if (transport == rtcp_packet_transport_) rtcp_ready_ = transport->writable();
  // Runs after the flags are refreshed and before UpdateStates() signals, so work done in this
  // hook comes ahead of what listeners do.
  OnWritableState(transport);
  UpdateStates();
}

void RtpTransport::OnWritableState(rtc::PacketTransportInternal* /*transport*/) {}

void RtpTransport::OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> route) {
  SignalNetworkRouteChanged(route);
}

void RtpTransport::OnSentPacket(rtc::PacketTransportInternal* /*transport*/, const rtc::SentPacket& sent) {
  SignalSentPacket(sent);
}

}  // namespace webrtc
