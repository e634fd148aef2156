// The delay-based detector's verdict on the path.
#ifndef API_NETWORK_STATE_PREDICTOR_H_
#define API_NETWORK_STATE_PREDICTOR_H_

namespace webrtc {

enum class BandwidthUsage {
  kBwNormal = 0,
  kBwUnderusing = 1,
  kBwOverusing = 2,
  kLast
};

}  // namespace webrtc

#endif  // API_NETWORK_STATE_PREDICTOR_H_
