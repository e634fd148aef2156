// The interface of a network (congestion) controller and of its factory. A controller is used from one
// sequence; each operation returns what it decided.
#ifndef API_TRANSPORT_NETWORK_CONTROL_H_
#define API_TRANSPORT_NETWORK_CONTROL_H_

#include <memory>

#include "api/transport/network_types.h"
#include "rtc_base/network_constants.h"

namespace webrtc {

class TargetTransferRateObserver {
 public:
  virtual ~TargetTransferRateObserver() = default;
  // Called with a new target transfer rate.
  virtual void OnTargetTransferRate(TargetTransferRate) = 0;
  // Called with the start rate before the first estimate exists.
  virtual void OnStartRateUpdate(DataRate) {}
};

struct NetworkControllerConfig {
  // The initial constraints; the starting rate seeds the estimate.
  TargetRateConstraints constraints;
  // Stream configuration at creation; updated later through OnStreamsConfig.
  StreamsConfig stream_based_config;
};

class NetworkControllerInterface {
 public:
  virtual ~NetworkControllerInterface() = default;

  virtual NetworkControlUpdate OnNetworkAvailability(NetworkAvailability) = 0;
  virtual NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange) = 0;
  // The adapter type of the selected path.
  virtual NetworkControlUpdate OnAdapterType(rtc::AdapterType) = 0;
  virtual NetworkControlUpdate OnProcessInterval(ProcessInterval) = 0;
  virtual NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport) = 0;
  virtual NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate) = 0;
  virtual NetworkControlUpdate OnSentPacket(SentPacket) = 0;
  virtual NetworkControlUpdate OnReceivedPacket(ReceivedPacket) = 0;
  virtual NetworkControlUpdate OnStreamsConfig(StreamsConfig) = 0;
  virtual NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints) = 0;
  virtual NetworkControlUpdate OnTransportLossReport(TransportLossReport) = 0;
  virtual NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback) = 0;
  // A paused stream's ask for recurring probes (bitrate 0 withdraws it).
  virtual NetworkControlUpdate AddStreamProbe(StreamProbeRequest) = 0;
};

class NetworkControllerFactoryInterface {
 public:
  virtual ~NetworkControllerFactoryInterface() = default;
  virtual std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) = 0;
  // How often OnProcessInterval should be called.
  virtual TimeDelta GetProcessInterval() const = 0;
};

}  // namespace webrtc

#endif  // API_TRANSPORT_NETWORK_CONTROL_H_
