// RTP and RTCP over one or two packet transports (one with rtcp-mux), in the clear. SRTP transports derive
// from it and encrypt on the way out and decrypt on the way in. Network-thread only.
#ifndef PC_RTP_TRANSPORT_H_
#define PC_RTP_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/sigslot.h"

namespace webrtc {

enum class RtpPacketType { kRtp, kRtcp, kUnknown };

// RTP or RTCP by the header (version 2; with rtcp-mux the second byte of RTCP, its packet type, lies in
// 192..223, where RTP payload types 64..95 with the marker would be), or unknown for anything else: STUN,
// DTLS, packets shorter than a header.
RtpPacketType InferRtpPacketType(const uint8_t* data, size_t len);

class RtpTransport : public sigslot::has_slots<> {
 public:
  explicit RtpTransport(bool rtcp_mux_enabled);
  ~RtpTransport() override;
  RtpTransport(const RtpTransport&) = delete;
  RtpTransport& operator=(const RtpTransport&) = delete;

  bool rtcp_mux_enabled() const { return rtcp_mux_enabled_; }
  // With rtcp-mux, RTCP goes over the RTP transport and the RTCP transport is no longer needed.
  virtual void SetRtcpMuxEnabled(bool enable);

  // The name of the RTP packet transport, empty without one.
  const std::string& transport_name() const;
  rtc::PacketTransportInternal* rtp_packet_transport() const { return rtp_packet_transport_; }
  rtc::PacketTransportInternal* rtcp_packet_transport() const { return rtcp_packet_transport_; }
  // Not owned; must outlive this object or be replaced first. Null detaches.
  void SetRtpPacketTransport(rtc::PacketTransportInternal* rtp);
  void SetRtcpPacketTransport(rtc::PacketTransportInternal* rtcp);

  // Both transports that are needed can take packets.
  bool IsReadyToSend() const { return ready_to_send_; }
  bool IsWritable(bool rtcp) const;
  virtual bool IsSrtpActive() const { return false; }

  // The packet may be changed in place (encrypted). True when the packet transport took all of it.
  virtual bool SendRtpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags);
  virtual bool SendRtcpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags);

  sigslot::signal1<bool> SignalReadyToSend;
  sigslot::signal1<bool> SignalWritableState;
  // (packet, arrival time in microseconds of the engine clock, -1 when unknown). Listeners may keep a copy.
  sigslot::signal2<rtc::CopyOnWriteBuffer*, int64_t> SignalRtpPacketReceived;
  sigslot::signal2<rtc::CopyOnWriteBuffer*, int64_t> SignalRtcpPacketReceived;
  sigslot::signal1<std::optional<rtc::NetworkRoute>> SignalNetworkRouteChanged;
  sigslot::signal1<const rtc::SentPacket&> SignalSentPacket;

 protected:
  // After the demux; the base class signals them as they are.
  virtual void OnRtpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us);
  virtual void OnRtcpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us);
  // Whether a datagram with these packet flags is media for this transport.
  virtual bool AcceptsPacket(int /*flags*/) const { return true; }
  // Hook for derived transports when a packet transport changes writability.
  virtual void OnWritableState(rtc::PacketTransportInternal* transport);

  bool SendPacket(bool rtcp, rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags);

 private:
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t len,
                    const int64_t& packet_time_us, int flags);
  void OnReadyToSend(rtc::PacketTransportInternal* transport);
  void OnWritableStateSlot(rtc::PacketTransportInternal* transport);
  void OnNetworkRouteChanged(std::optional<rtc::NetworkRoute> route);
  void OnSentPacket(rtc::PacketTransportInternal* transport, const rtc::SentPacket& sent);
  void SetTransport(rtc::PacketTransportInternal* transport, bool rtcp);
  void UpdateStates();

  bool rtcp_mux_enabled_;
  rtc::PacketTransportInternal* rtp_packet_transport_ = nullptr;
  rtc::PacketTransportInternal* rtcp_packet_transport_ = nullptr;
  bool rtp_ready_ = false;
  bool rtcp_ready_ = false;
  bool ready_to_send_ = false;
  bool writable_ = false;
};

}  // namespace webrtc

#endif  // PC_RTP_TRANSPORT_H_
