// The adaptive subscription's surface toward the room: how the room describes a received stream, and the
// observer through which the subscription asks the room to change a stream's layer or to stop and restart it.
#ifndef API_MULTI_STREAM_ADAPTIVE_SUB_H_
#define API_MULTI_STREAM_ADAPTIVE_SUB_H_

#include <cstdint>
#include <string>

namespace webrtc {

// What the adaptive subscription decided for a stream in one pass.
enum class MasDecision : int8_t {
  kIdealized = 0,
  kWait = 1,
  kNone = 2,
  kUnsubscribe = 3,
  kResubscribe = 4,
  kUpgradeLayer = 5,
  kDonwgradeLayer = 6,
  kBackUp = 7,
};

// Where a received stream is shown, which selects the performance profile's caps for it.
enum class MasViewType : int32_t { kEqualView = 0, kMainView = 1, kSideView = 2, kScreenView = 3 };

// A peer's priority, a stream's downgrade indication and the local capability share one scale: 4 or more allows
// nothing, 3 layer degradation only, 2 or less also unsubscribing a camera, 1 or less also a screen share.
enum class MasPeerPriority : int32_t {
  kUndefined = 0,
  kAllowAudioOnly = 1,
  kAllowVideoFullDegradation = 2,
  kAllowVideoDegradation = 3,
  kAllowNoneDegradation = 4,
};

// The decision engine's state.
enum class MasStrategy : uint8_t { kInactive = 0, kBackoff = 1, kRecover = 2, kActiveRecover = 3, kHold = 4 };

inline const char* MasDecisionName(int value) {
  static const char* const kNames[] = {"kIdealized",  "kWait",         "kNone",           "kUnsubscribe",
                                       "kResubscribe", "kUpgradeLayer", "kDonwgradeLayer", "kBackUp"};
  return value >= 0 && value < 8 ? kNames[value] : "Unknown";
}
inline const char* MasViewTypeName(int value) {
  static const char* const kNames[] = {"kEqualView", "kMainView", "kSideView", "kScreenView"};
  return value >= 0 && value < 4 ? kNames[value] : "Unknown";
}
inline const char* MasPeerPriorityName(int value) {
  static const char* const kNames[] = {"kUndefined", "kAllowAudioOnly", "kAllowVideoFullDegradation",
                                       "kAllowVideoDegradation", "kAllowNoneDegradation"};
  return value >= 0 && value < 5 ? kNames[value] : "Unknown";
}
inline const char* MasStrategyName(int value) {
  static const char* const kNames[] = {"INACTIVE", "BACKOFF", "RECOVER", "ACTIVE_RECOVER", "HOLD"};
  return value >= 0 && value < 5 ? kNames[value] : "Unknown";
}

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
