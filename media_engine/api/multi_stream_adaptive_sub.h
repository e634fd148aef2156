// The adaptive subscription's surface toward the room: how the room describes a received stream, and the
// observer through which the subscription asks the room to change a stream's layer or to stop and restart it.
// The subscription itself is not in this engine yet; the factory's hooks accept everything and do nothing.
#ifndef API_MULTI_STREAM_ADAPTIVE_SUB_H_
#define API_MULTI_STREAM_ADAPTIVE_SUB_H_

#include <cstdint>
#include <string>

namespace webrtc {

struct MultiStreamInfo {
  uint32_t peer_id = 0;
  uint32_t peer_priority = 0;
  int32_t downgrade_indication = 0;
  std::string stream_id;
  // The subscription model the stream was asked with.
  int32_t sub_mode = 0;
  int32_t prefer_layer = 0;
};

// Called on an engine thread; layers are 10 to 13 (the spatial layer index plus 10).
class MultiStreamAdaptiveSubObserver {
 public:
  virtual ~MultiStreamAdaptiveSubObserver() = default;
  virtual void OnMASPreferLayerChange(std::string streamId, int subModel, int layer, int temporalLayerIndex,
                                      bool byPerf) = 0;
  virtual void OnMASMuteVideoStream(std::string streamId, bool byPerf) = 0;
  virtual void OnMASUnmuteVideoStream(std::string streamId) = 0;
};

}  // namespace webrtc

#endif  // API_MULTI_STREAM_ADAPTIVE_SUB_H_
