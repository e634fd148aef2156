// Factory of the GoogCC network controller.
#ifndef API_TRANSPORT_GOOG_CC_FACTORY_H_
#define API_TRANSPORT_GOOG_CC_FACTORY_H_

#include <memory>

#include "api/transport/network_control.h"

namespace webrtc {

class GoogCcNetworkControllerFactory : public NetworkControllerFactoryInterface {
 public:
  GoogCcNetworkControllerFactory() = default;
  // The caller owns the returned controller. config carries only the initial limits; later changes
  // go through the controller's own methods, such as OnTargetRateConstraints.
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
  TimeDelta GetProcessInterval() const override;
};

}  // namespace webrtc

#endif  // API_TRANSPORT_GOOG_CC_FACTORY_H_
