// The adaptive subscription's surface: how the room describes a received stream, the observer through which
// the subscription asks the room to change a stream's layer or to stop and restart it, what it reads and marks
// of the received streams, and the manager's interface as the call and the factory see it.
#ifndef API_MULTI_STREAM_ADAPTIVE_SUB_H_
#define API_MULTI_STREAM_ADAPTIVE_SUB_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_base/ref_count.h"

namespace webrtc {

class ReceiveSideCongestionController;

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

// A spatial layer (0..3) with a temporal layer count (1..3).
struct MasLayerPair {
  int32_t spatial = 3;
  int32_t temporal = 3;
  bool operator==(const MasLayerPair& o) const { return spatial == o.spatial && temporal == o.temporal; }
};

// How the room describes a received video stream.
struct MultiStreamInfo {
  uint32_t peer_id = 0;
  // MasPeerPriority values.
  int32_t peer_priority = 0;
  int32_t downgrade_indication = 0;
  std::string stream_id;
  // Handed back to the observer unchanged.
  int32_t sub_model = 0;
  // The SDK stream type the user subscribed (0, 1, 10..13), which gives the user's layer.
  int32_t multi_stream_type = 0;
};

// The room's side. Called on the signaling thread; layers are SDK layer types 10 to 13 (the spatial layer plus
// 10).
class MultiStreamAdaptiveSubObserver {
 public:
  virtual ~MultiStreamAdaptiveSubObserver() = default;
  virtual void OnMASPreferLayerChange(const std::string& stream_id, int sub_model, int multi_stream_type,
                                      int temporal_layer_index, bool perf_limited) = 0;
  virtual void OnMASMuteVideoStream(const std::string& stream_id, bool perf_muted) = 0;
  virtual void OnMASUnmuteVideoStream(const std::string& stream_id) = 0;
};

// ssrc -> spatial layer -> temporal layer -> bit/s, as the media server reports its senders' layers.
using MultiStreamSourceBitrates = std::unordered_map<uint32_t, std::vector<std::vector<uint32_t>>>;

class MultiStreamSourceBrObserver {
 public:
  virtual ~MultiStreamSourceBrObserver() = default;
  // `fraction_loss` 0..255 and `rtt_ms` as the server measured them toward us.
  virtual void OnMultiStreamSourceBrUpdate(int fraction_loss, int rtt_ms, MultiStreamSourceBitrates bitrates) = 0;
};

// What the adaptive subscription reads and marks of a received video stream. The flags are written by the
// manager on the worker thread and may be read on any thread; the ordering values belong to the manager.
class MasVideoReceiveStream {
 public:
  virtual uint32_t remote_ssrc() const = 0;
  // Received media, retransmission and FEC over the last `window_ms` (whole seconds; 0 below one), the largest
  // second's rate or their mean; `red_ratio` gets (retransmission + FEC) / media, at most 6 (6 without media).
  virtual uint32_t GetRecentReceivedBitrate(int window_ms, float* red_ratio, bool max) const = 0;
  // Percent of the rendering time spent blocked; none before anything rendered.
  virtual std::optional<float> GetRecentBlockRatio(bool reset) = 0;
  virtual int64_t GetRtt() const = 0;

  // Screen content; set once, never cleared.
  bool is_screen() const { return screen_.load(std::memory_order_relaxed); }
  // 0 not managed, 1 managed, 2 layer downgraded, 3 unsubscribed, 4 and 5 the same two for device performance.
  int GetMasState() const;
  void SetMasManaged(bool managed) { mas_managed_.store(managed, std::memory_order_relaxed); }
  void SetMasUnsubscribed(bool unsubscribed) { mas_unsubscribed_.store(unsubscribed, std::memory_order_relaxed); }
  void SetMasLayerDowngraded(bool downgraded) { mas_layer_downgraded_.store(downgraded, std::memory_order_relaxed); }
  void SetMasDegraded(bool degraded) { mas_degraded_.store(degraded, std::memory_order_relaxed); }
  bool mas_unsubscribed() const { return mas_unsubscribed_.load(std::memory_order_relaxed); }

  // The manager's ordering keys after the screen flag (worker thread, manager only).
  int32_t mas_view_priority_ = 0;
  int32_t mas_peer_priority_ = 3;
  int32_t mas_downgrade_indication_ = 3;

 protected:
  virtual ~MasVideoReceiveStream() = default;
  void MarkScreen() { screen_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> screen_{false};
  std::atomic<bool> mas_managed_{false};
  std::atomic<bool> mas_unsubscribed_{false};
  std::atomic<bool> mas_layer_downgraded_{false};
  std::atomic<bool> mas_degraded_{false};
};

// What the adaptive subscription reads of a received audio stream, to judge the audio's health.
class MasAudioReceiveStream {
 public:
  // The decoder's rates over its latest second, fractions of the played samples.
  struct DecoderRates {
    float expand_rate = 0;
    float speech_expand_rate = 0;
    float preemptive_expand_rate = 0;
    float accelerate_rate = 0;
  };
  struct RttSamples {
    int64_t sum_ms = 0;
    uint64_t count = 0;
  };

  virtual uint32_t remote_ssrc() const = 0;
  // A packet arrived in the last 5000 ms.
  virtual bool IsReceiving() const = 0;
  // Media, FEC and retransmission over the last `window_ms`, as for video.
  virtual uint32_t GetRecentReceivedBitrate(int window_ms, bool max) const = 0;
  // Percent of the played time that stalled since the last reset; 0 before anything played.
  virtual float GetRecentBlockRatio(bool reset) = 0;
  // The once-per-second round-trip samples since the last statistics report.
  virtual RttSamples GetRttSamples() = 0;
  virtual DecoderRates GetDecoderRates() = 0;

 protected:
  virtual ~MasAudioReceiveStream() = default;
};

// The manager's state for one registered video stream. Copies travel to the signaling thread with each
// notification, so the observer sees the values of the decision's time.
struct MASDecisionBasis {
  uint32_t peer_id_ = 0;
  int32_t peer_priority = 0;
  int32_t downgrade_indication = 3;
  std::string stream_id_ = "null";
  int32_t sub_model_ = -1;
  int32_t multi_stream_type_ = -1;
  // Not owned; cleared when the stream goes.
  MasVideoReceiveStream* stream = nullptr;
  ReceiveSideCongestionController* loss_source = nullptr;
  int32_t view_type = static_cast<int32_t>(MasViewType::kMainView);
  // The spatial layer last handed to the observer.
  int32_t current_layer = 1;
  MasLayerPair bwe_prefer{1, 3};
  MasLayerPair perf_prefer{3, 3};
  MasLayerPair mas_prefer{1, 3};
  MasLayerPair user_prefer{1, 3};
  bool user_paused_ = false;
  bool bwe_muted_ = false;
  bool perf_muted_ = false;
  bool mas_muted_ = false;
  bool is_rtl_mode_ = false;
  int64_t last_mas_operated_ts_ = 0;
  int64_t last_sendside_bwe_feedback_ts_ = 0;
  uint8_t send_side_tcc_fraction_loss_ = 0;
  uint16_t send_side_tcc_rtt_ms_ = 0;
};

// One per peer-connection factory. Every operation runs on the worker thread (a call elsewhere is a fatal
// check failure); the observer hears the decisions on the signaling thread.
class MultiStreamAdaptiveSubInterface : public rtc::RefCountInterface, public MultiStreamSourceBrObserver {
 public:
  virtual void AddReceiveSideCongestionController(ReceiveSideCongestionController* controller) = 0;
  virtual void RemoveReceiveSideCongestionController(ReceiveSideCongestionController* controller) = 0;
  virtual void OnAddAudioReceiveStream(MasAudioReceiveStream* stream, ReceiveSideCongestionController* controller) = 0;
  virtual void OnAddVideoReceiveStream(MasVideoReceiveStream* stream, ReceiveSideCongestionController* controller) = 0;
  virtual void OnRemoveAudioReceiveStream(MasAudioReceiveStream* stream) = 0;
  virtual void OnRemoveVideoReceiveStream(MasVideoReceiveStream* stream) = 0;
  virtual void OnAudioReceiveStreamDestroyed(MasAudioReceiveStream* stream) = 0;
  // Not owned; null stops the notifications.
  virtual void SetObserver(MultiStreamAdaptiveSubObserver* observer) = 0;
  virtual void OnUpdateViewPriority(const std::string& stream_id, int priority) = 0;
  virtual void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) = 0;
  virtual void OnUserPauseRemoteStream(uint32_t ssrc) = 0;
  virtual void OnUserResumeRemoteStream(uint32_t ssrc) = 0;
  // `is_rtl`: the stream takes part in adaptive subscription (it arrives on a transport of its own).
  virtual void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) = 0;

 protected:
  ~MultiStreamAdaptiveSubInterface() override = default;
};

inline int MasVideoReceiveStream::GetMasState() const {
  if (!mas_managed_.load(std::memory_order_relaxed)) return 0;
  const bool degraded = mas_degraded_.load(std::memory_order_relaxed);
  if (mas_unsubscribed_.load(std::memory_order_relaxed)) return degraded ? 5 : 3;
  if (mas_layer_downgraded_.load(std::memory_order_relaxed)) return degraded ? 4 : 2;
  return 1;
}

}  // namespace webrtc

#endif  // API_MULTI_STREAM_ADAPTIVE_SUB_H_
