// The send side of a call's transport: pacer, congestion controller and what the send streams use of them.
#ifndef CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
#define CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/transport/bitrate_settings.h"
#include "api/transport/network_types.h"
#include "rtc_base/network_constants.h"
#include "api/units/timestamp.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"

namespace rtc {
struct SentPacket;
class TaskQueue;
}  // namespace rtc

namespace webrtc {

class PeerNetworkFeedback;

class RtcpBandwidthObserver;
class TargetTransferRateObserver;
class TransportFeedbackObserver;

class RtpTransportControllerSendInterface {
 public:
  virtual ~RtpTransportControllerSendInterface() = default;

  // The controller's task queue: network-controller work runs there.
  virtual rtc::TaskQueue* GetWorkerQueue() = 0;
  // The network adapter type of the publishing path (rtc::AdapterType), for the network controller.
  virtual void OnAdapterType(int type) { (void)type; }
  // The pacer, for the RTP modules' Configuration::paced_sender.
  virtual RtpPacketSender* packet_sender() = 0;
  // For the RTP modules' Configuration::transport_feedback_callback: packets sent with a transport-wide
  // sequence number, and the feedback that reports them.
  virtual TransportFeedbackObserver* transport_feedback_observer() = 0;

  // Target-rate updates (one observer, typically the bitrate allocator).
  virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;
  // What the send streams add up to.
  virtual void SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                             int max_total_bitrate_bps) = 0;

  virtual void OnNetworkAvailability(bool network_available) = 0;
  // Receiver estimates (REMB) and report blocks, from the RTCP receivers.
  virtual RtcpBandwidthObserver* GetBandwidthObserver() = 0;
  // A packet left the socket (transport-wide sequence number in packet_id).
  virtual void OnSentPacket(const rtc::SentPacket& sent_packet) = 0;

  virtual int64_t GetPacerQueuingDelayMs() const = 0;
  virtual std::optional<Timestamp> GetFirstPacketTime() const = 0;

  virtual void SetSdpBitrateParameters(const BitrateConstraints& constraints) = 0;
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
  virtual void OnTransportOverheadChanged(size_t transport_overhead_per_packet) = 0;
  virtual void AccountForAudioPacketsInPacedSender(bool account_for_audio) = 0;
  virtual void IncludeOverheadInPacedSender() = 0;
  // The media server's per-consumer reports of the streams sent through this controller.
  virtual PeerNetworkFeedback* GetPeerNetworkFeedback() = 0;
  // Transport feedback's verdict on each reported packet since `*cursor` (true: lost), in report order, of the
  // packets that left with one of `media_ssrcs` (their own, not an RTX or FEC SSRC); `*cursor` moves past all
  // reported since. A reader that fell far behind gets those of the newest 10000 only.
  virtual std::vector<bool> LossMaskSince(uint64_t* /*cursor*/, const std::vector<uint32_t>& /*media_ssrcs*/) {
    return {};
  }
  // A paused stream's ask for recurring probes; dropped while no network controller exists.
  virtual void AddStreamProbe(const StreamProbeRequest& request) = 0;
};

}  // namespace webrtc

#endif  // CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
