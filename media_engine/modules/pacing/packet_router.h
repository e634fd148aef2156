// Routes what the pacer releases to the RTP module that owns the packet's SSRC, stamping transport-wide
// sequence numbers on the way, and picks modules to send padding, REMB and transport feedback. Thread-safe.
#ifndef MODULES_PACING_PACKET_ROUTER_H_
#define MODULES_PACING_PACKET_ROUTER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "api/transport/network_types.h"
#include "modules/pacing/pacing_controller.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc {

class RtpRtcp;
namespace rtcp {
class RtcpPacket;
}  // namespace rtcp

class PacketRouter : public PacingController::PacketSender {
 public:
  PacketRouter();
  explicit PacketRouter(uint16_t start_transport_seq);
  PacketRouter(const PacketRouter&) = delete;
  PacketRouter& operator=(const PacketRouter&) = delete;
  ~PacketRouter() override;

  // A sending module (its media and RTX SSRCs are routed to it). `remb_candidate`: it may carry REMB.
  void AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate);
  void RemoveSendRtpModule(RtpRtcp* rtp_module);
  // A receive-only module, used for RTCP feedback when no sending module exists.
  void AddReceiveRtpModule(RtpRtcp* rtcp_sender, bool remb_candidate);
  void RemoveReceiveRtpModule(RtpRtcp* rtcp_sender);

  // PacingController::PacketSender. A packet for no registered SSRC is dropped (logged).
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo& cluster_info) override;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override;

  // The last transport-wide sequence number stamped.
  uint16_t CurrentTransportSequenceNumber() const;

  // Sends REMB through a candidate module (a sending one first); false when there is none.
  bool SendRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs);
  // Receive-side feedback (transport-wide feedback packets) through one module; false when there is none.
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets);

  // Packets dropped because no module owns their SSRC.
  int64_t dropped_packets() const;

 private:
  RtpRtcp* RtcpSenderLocked() const;

  mutable Mutex lock_;
  std::map<uint32_t, RtpRtcp*> send_modules_by_ssrc_;
  std::list<RtpRtcp*> send_modules_;
  std::vector<RtpRtcp*> receive_modules_;
  std::vector<RtpRtcp*> remb_candidates_;
  RtpRtcp* last_send_module_ = nullptr;
  uint64_t transport_seq_;
  int64_t dropped_packets_ = 0;
};

}  // namespace webrtc

#endif  // MODULES_PACING_PACKET_ROUTER_H_
