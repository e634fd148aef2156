// The adaptive subscription manager of one peer-connection factory: it keeps the received video streams in
// priority order with a decision basis each, the audio streams and the calls' receive-side congestion
// controllers, follows the room's preferences and the device's performance level, and on every tick lets its
// decision engine change at most one stream's layer or subscription, telling the room's observer on the
// signaling thread. All its state lives on the worker thread.
#ifndef API_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_
#define API_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "api/multi_stream_adaptive_sub.h"
#include "api/scoped_refptr.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/zrtc_perf_monitor.h"
#include "video/mas_engine_rules.h"
#include "video/mas_settings.h"
#include "video/mas_source_bitrates.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace webrtc {

// Made on `worker_thread`, which the manager's state belongs to; the observer is called on `signaling_thread`
// (none: no notification). Its settings are copied from the tuning configuration now.
rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMultiStreamAdaptiveSubManager(rtc::Thread* worker_thread,
                                                                                       rtc::Thread* signaling_thread);

class MultiStreamAdaptiveSubManager : public MultiStreamAdaptiveSubInterface,
                                      public rtc::MessageHandler,
                                      public rtc::ZRtcPerfProcessor {
 public:
  MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread, rtc::Thread* signaling_thread);
  ~MultiStreamAdaptiveSubManager() override;

  // MultiStreamAdaptiveSubInterface.
  void AddReceiveSideCongestionController(ReceiveSideCongestionController* controller) override;
  void RemoveReceiveSideCongestionController(ReceiveSideCongestionController* controller) override;
  void OnAddAudioReceiveStream(MasAudioReceiveStream* stream, ReceiveSideCongestionController* controller) override;
  void OnAddVideoReceiveStream(MasVideoReceiveStream* stream, ReceiveSideCongestionController* controller) override;
  void OnRemoveAudioReceiveStream(MasAudioReceiveStream* stream) override;
  void OnRemoveVideoReceiveStream(MasVideoReceiveStream* stream) override;
  void OnAudioReceiveStreamDestroyed(MasAudioReceiveStream* stream) override;
  void SetObserver(MultiStreamAdaptiveSubObserver* observer) override;
  void OnUpdateViewPriority(const std::string& stream_id, int priority) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) override;
  void OnUserPauseRemoteStream(uint32_t ssrc) override;
  void OnUserResumeRemoteStream(uint32_t ssrc) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) override;
  void OnMultiStreamSourceBrUpdate(int fraction_loss, int rtt_ms, MultiStreamSourceBitrates bitrates) override;

  // rtc::ZRtcPerfProcessor, on any thread: the level goes to the worker thread.
  int getProcessorType() override { return kMAS; }
  void onPerfLevelChanged(Level level) override;

  // The tick (message 0).
  void OnMessage(rtc::Message* msg) override;

  // One line describing `basis`; with `with_stats`, also the stream's block ratio, bitrate and red ratio.
  std::string DumpBasis(const MASDecisionBasis& basis, bool with_stats) const;

  // Worker thread; for tests.
  bool active() const { return active_; }
  MasStrategy strategy() const { return state_; }
  int64_t reupgrade_interval_ms() const { return oscillation_.interval_ms(); }
  std::optional<MASDecisionBasis> BasisForTesting(uint32_t ssrc) const;
  // The registered video streams' ssrcs, lowest priority first.
  std::vector<uint32_t> OrderForTesting() const;
  size_t source_bitrate_rows() const { return source_bitrates_.size(); }
  size_t controllers_for_testing() const { return receive_side_cc_set_.size(); }
  size_t audio_streams_for_testing() const { return audio_streams_.size(); }

 private:
  // The map's order: camera streams before screen shares, then by view priority, peer priority, downgrade
  // indication and address. The values are taken when an entry goes in, so a stream that changes under its
  // entry cannot break the order; the manager takes the entry out and puts it in again.
  struct StreamKey {
    bool screen = false;
    int32_t view_priority = 0;
    int32_t peer_priority = 0;
    int32_t downgrade_indication = 0;
    uintptr_t address = 0;
    MasVideoReceiveStream* stream = nullptr;
    bool operator<(const StreamKey& o) const;
  };
  using VideoMap = std::map<StreamKey, std::shared_ptr<MASDecisionBasis>>;
  // The observer as the signaling thread's tasks read it; the manager empties it when it goes.
  struct ObserverSlot {
    std::mutex mutex;
    MultiStreamAdaptiveSubObserver* observer = nullptr;
  };
  class PerfLevelHandler;

  static StreamKey KeyOf(MasVideoReceiveStream* stream);
  VideoMap::iterator FindBySsrc(uint32_t ssrc);
  VideoMap::iterator FindByStream(const MasVideoReceiveStream* stream);
  // Takes the entry out and puts it in again under the stream's current values.
  VideoMap::iterator Reinsert(VideoMap::iterator it);
  // Entries whose stream became a screen share since they went in move to their place.
  void ReorderScreens();
  void CheckWorkerThread() const;
  // The basis of `ssrc`; none (logged as `operation`'s) for an ssrc no stream has.
  MASDecisionBasis* NotifiedBasis(uint32_t ssrc, const char* operation);
  static void TakeIdentity(const MultiStreamInfo& info, MASDecisionBasis* basis);
  bool AnyRtlStream() const;
  void Activate();
  void Deactivate();
  void PostTick(const rtc::Location& from);
  void ApplyPerfLevel(int level);
  // Posts `call` with a copy of `basis` to the signaling thread, when there is an observer.
  template <typename Call>
  void Notify(const char* location, const MASDecisionBasis& basis, Call call);

  // The decision engine (multi_stream_adaptive_sub_engine.cc).
  void ProcessMas();
  std::pair<MASDecisionBasis*, MasDecision> FindCandidateStream(MasCandidateWalk walk, int64_t now_ms,
                                                                uint32_t available_bps);
  MasDecision DecideDowngrade(MASDecisionBasis& basis, int64_t now_ms);
  MasDecision DecideUpgrade(MASDecisionBasis& basis, int64_t now_ms, uint32_t budget_bps);
  bool CanUnsubscribe(const MASDecisionBasis& basis) const;
  bool CanDowngradeLayer(const MASDecisionBasis& basis) const;
  void UpdatePreferLayers(MASDecisionBasis& basis, MasDecision decision);
  bool PerfProfileInForce() const;
  MasViewType ViewTypeOf(const MASDecisionBasis& basis) const;
  MasLayerPair GetPerfPreferLayer(MASDecisionBasis& basis);
  bool IsPerfMuted(MASDecisionBasis& basis);
  uint32_t SourceBitrateEstimate(const MASDecisionBasis& basis) const;
  uint32_t EstimateLayerBitrate(const MASDecisionBasis& basis, int64_t now_ms, int32_t layer, int32_t temporal);
  uint32_t GetFinalBandwidthEstimate() const;
  // A transport-wide loss read under the five-second window rule, at most 80 %; 0 without a controller.
  float WindowedLoss(ReceiveSideCongestionController* controller);
  void OperateMasDecision(MasDecision decision, MASDecisionBasis& basis, bool forced);
  // Carrying a decision out.
  void ChangePreferLayer(MASDecisionBasis& basis);
  void AdaptiveSubVideoStream(MASDecisionBasis& basis, MasDecision decision);

  rtc::Thread* const worker_thread_;
  rtc::Thread* const signaling_thread_;
  const MasSettings settings_;
  const std::shared_ptr<ObserverSlot> observer_slot_ = std::make_shared<ObserverSlot>();
  std::unique_ptr<PerfLevelHandler> perf_level_handler_;

  VideoMap mas_video_prio_map_;
  std::map<MasAudioReceiveStream*, ReceiveSideCongestionController*> audio_streams_;
  std::set<ReceiveSideCongestionController*> receive_side_cc_set_;
  MasSourceBitrates source_bitrates_;
  MultiStreamAdaptiveSubObserver* observer_ = nullptr;
  bool active_ = false;

  // The decision engine's state.
  MasStrategy state_ = MasStrategy::kInactive;
  uint16_t overusing_continuous_trigge_cnt_ = 0;
  uint32_t active_recovery_confidence_cnt_ = 0;
  int64_t active_audio_stream_cnt_ = 0;
  int64_t damaged_audio_stream_cnt_ = 0;
  MasLossWindow loss_window_;
  MasDecisionSpacing spacing_;
  MasOscillationTracker oscillation_;
  int32_t curr_perf_level_ = 1;
  int32_t prev_perf_level_ = 1;
};

}  // namespace webrtc

#endif  // API_MULTI_STREAM_ADAPTIVE_SUB_MANAGER_H_
