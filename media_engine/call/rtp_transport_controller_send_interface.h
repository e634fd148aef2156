// The send side of a call's transport: pacer, congestion controller and what the send streams use of them.
#ifndef CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
#define CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/transport/bitrate_settings.h"
#include "api/units/timestamp.h"

namespace rtc {
struct SentPacket;
class TaskQueue;
}  // namespace rtc

namespace webrtc {

class RtcpBandwidthObserver;
class RtpPacketToSend;
class TargetTransferRateObserver;
namespace rtcp {
class TransportFeedback;
}  // namespace rtcp

// Where a send stream's packets go once sequenced: the pacer.
class RtpPacketSender {
 public:
  virtual ~RtpPacketSender() = default;
  virtual void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) = 0;
};

class RtpTransportControllerSendInterface {
 public:
  virtual ~RtpTransportControllerSendInterface() = default;

  // The controller's task queue: network-controller work runs there.
  virtual rtc::TaskQueue* GetWorkerQueue() = 0;
  virtual RtpPacketSender* packet_sender() = 0;

  // Target-rate updates (one observer, typically the bitrate allocator).
  virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;
  // What the send streams add up to.
  virtual void SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                             int max_total_bitrate_bps) = 0;

  virtual void OnNetworkAvailability(bool network_available) = 0;
  // Receiver estimates (REMB) and report blocks, from the RTCP receivers.
  virtual RtcpBandwidthObserver* GetBandwidthObserver() = 0;
  // Transport-wide feedback from the RTCP receivers.
  virtual void OnTransportFeedback(const rtcp::TransportFeedback& feedback) = 0;
  // A packet left the socket (transport-wide sequence number in packet_id).
  virtual void OnSentPacket(const rtc::SentPacket& sent_packet) = 0;

  virtual int64_t GetPacerQueuingDelayMs() const = 0;
  virtual std::optional<Timestamp> GetFirstPacketTime() const = 0;

  virtual void SetSdpBitrateParameters(const BitrateConstraints& constraints) = 0;
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
  virtual void OnTransportOverheadChanged(size_t transport_overhead_per_packet) = 0;
  virtual void AccountForAudioPacketsInPacedSender(bool account_for_audio) = 0;
  virtual void IncludeOverheadInPacedSender() = 0;
};

}  // namespace webrtc

#endif  // CALL_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
