/*
 * Keeps the receive streams of a room in priority order, with a shared decision basis for each
 * video stream, and runs the periodic pass that adapts them. Streams and congestion controllers
 * are registered first; the room's notifications then find a stream by its SSRC and update its
 * identity, layers and pause state. The first real-time stream, or mode 2, activates the manager,
 * and from then on a self-renewing tick calls ProcessMas until no such stream is left. State is
 * touched on the worker thread, and results reach the observer as tasks on the signaling thread
 * through a slot guarded by a mutex.
 */
#include "api/multi_stream_adaptive_sub_manager.h"

#include <algorithm>
#include <sstream>
#include <tuple>
#include <utility>

#include "modules/congestion_controller/receive_side_congestion_controller.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/zrtc_global_config.h"
#include "video/mas_config.h"

namespace webrtc {
namespace {

// Identifies the tick among this handler's messages, so that clearing it leaves other handlers'
// messages alone. PerfLevelHandler also posts with id 0 but is a separate handler.
constexpr uint32_t kTickMessage = 0;
// A screen share's view priority: above every camera's.
constexpr int32_t kScreenViewPriority = 9;

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Level changes come from the performance monitor's thread and are applied on the worker thread. As a handler
// of its own it loses its queued messages when the manager goes.
class MultiStreamAdaptiveSubManager::PerfLevelHandler : public rtc::MessageHandler {
 public:
  explicit PerfLevelHandler(MultiStreamAdaptiveSubManager* manager) : manager_(manager) {}
  void OnMessage(rtc::Message* msg) override {
    // Takes ownership of the data allocated in onPerfLevelChanged, which is then freed when this
    // returns.
    std::unique_ptr<rtc::TypedMessageData<int>> level(static_cast<rtc::TypedMessageData<int>*>(msg->pdata));
    manager_->ApplyPerfLevel(level->data());
  }

 private:
  // Not owned. The manager holds this handler as a member, so the pointer does not outlive it.
  MultiStreamAdaptiveSubManager* const manager_;
};

rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMultiStreamAdaptiveSubManager(rtc::Thread* worker_thread,
                                                                                       rtc::Thread* signaling_thread) {
  return rtc::scoped_refptr<MultiStreamAdaptiveSubInterface>(
      new rtc::RefCountedObject<MultiStreamAdaptiveSubManager>(worker_thread, signaling_thread));
}

// Compares field by field, which puts any camera before any screen share: a camera of view
// priority 3 sorts ahead of a screen of priority 1. The address comes last and only breaks ties,
// so that two streams with equal priorities both keep an entry. The key is a snapshot, and a
// changed priority has no effect on the order until Reinsert is called.
bool MultiStreamAdaptiveSubManager::StreamKey::operator<(const StreamKey& o) const {
  return std::tie(screen, view_priority, peer_priority, downgrade_indication, address) <
         std::tie(o.screen, o.view_priority, o.peer_priority, o.downgrade_indication, o.address);
}

// The loss window, the spacing and the oscillation guard are built from settings_, so settings_
// has to be declared before them in the class. The handler must exist before the monitor is told
// about this object, because a level change is posted to it.
MultiStreamAdaptiveSubManager::MultiStreamAdaptiveSubManager(rtc::Thread* worker_thread,
                                                             rtc::Thread* signaling_thread)
    : worker_thread_(worker_thread),
      signaling_thread_(signaling_thread),
      settings_(MasSettings::FromConfig(*ZRtcGlobalConfig::Instance())),
      perf_level_handler_(std::make_unique<PerfLevelHandler>(this)),
      loss_window_(settings_.monitor_interval_ms),
      spacing_(settings_.upgrade_min_interval_ms, settings_.downgrade_min_interval_ms),
      oscillation_(settings_.min_reupgrade_interval_ms, settings_.max_reupgrade_interval_ms,
                   settings_.reupgrade_growth_factor) {
  RTC_CHECK(worker_thread_);
  // Invoke blocks until the worker thread has run the check, so construction goes on only once
  // that thread is processing messages.
  worker_thread_->Invoke<void>(RTC_FROM_HERE, [this] { RTC_CHECK(worker_thread_->IsCurrent()) << "worker_thread->IsCurrent()"; });
  // Registered last: the monitor tells a new processor its level at once.
  rtc::ZRtcPerfMonitor::Instance()->addProcessor(this);
}

// Leaves the monitor before any member is destroyed. Taking the mutex then waits for an observer
// call in progress, and tasks still queued find a null observer. They hold their own reference to
// the slot, so reading it after the manager is gone is valid.
MultiStreamAdaptiveSubManager::~MultiStreamAdaptiveSubManager() {
  rtc::ZRtcPerfMonitor::Instance()->removeProcessor(this);
  std::lock_guard<std::mutex> lock(observer_slot_->mutex);
  observer_slot_->observer = nullptr;
}

void MultiStreamAdaptiveSubManager::CheckWorkerThread() const {
  RTC_CHECK(worker_thread_->IsCurrent()) << "worker_thread_->IsCurrent()";
}

// Copies the ordering fields as they are now. Code that changes one of them on a stream must
// follow with Reinsert.
MultiStreamAdaptiveSubManager::StreamKey MultiStreamAdaptiveSubManager::KeyOf(MasVideoReceiveStream* stream) {
  return {stream->is_screen(), stream->mas_view_priority_, stream->mas_peer_priority_,
          stream->mas_downgrade_indication_, reinterpret_cast<uintptr_t>(stream), stream};
}

MultiStreamAdaptiveSubManager::VideoMap::iterator MultiStreamAdaptiveSubManager::FindBySsrc(uint32_t ssrc) {
  return std::find_if(mas_video_prio_map_.begin(), mas_video_prio_map_.end(),
                      [ssrc](const auto& entry) { return entry.first.stream->remote_ssrc() == ssrc; });
}

// Searches linearly by pointer. A lookup with KeyOf could miss the entry, because the stream's
// fields may have changed since its key was made.
MultiStreamAdaptiveSubManager::VideoMap::iterator MultiStreamAdaptiveSubManager::FindByStream(
    const MasVideoReceiveStream* stream) {
  return std::find_if(mas_video_prio_map_.begin(), mas_video_prio_map_.end(),
                      [stream](const auto& entry) { return entry.first.stream == stream; });
}

// Map keys cannot be changed in place, so the entry is removed and added under a fresh key. The
// basis object itself is only handed over, and references to it stay valid. The iterator passed in
// does not, and callers must use the returned one.
MultiStreamAdaptiveSubManager::VideoMap::iterator MultiStreamAdaptiveSubManager::Reinsert(VideoMap::iterator it) {
  MasVideoReceiveStream* stream = it->first.stream;
  std::shared_ptr<MASDecisionBasis> basis = std::move(it->second);
  mas_video_prio_map_.erase(it);
  return mas_video_prio_map_.emplace(KeyOf(stream), std::move(basis)).first;
}

// A stream can turn into a screen share, or stop being one, after it was registered. This finds
// entries whose stored flag no longer matches the stream and moves them.
void MultiStreamAdaptiveSubManager::ReorderScreens() {
  for (auto it = mas_video_prio_map_.begin(); it != mas_video_prio_map_.end();) {
    if (it->first.screen == it->first.stream->is_screen()) {
      ++it;
      continue;
    }
    // Taken before Reinsert, which erases the entry and invalidates its iterator.
    auto next = std::next(it);
    Reinsert(it);
    // The entry moved toward the end; walking on from where it was visits it again, harmlessly.
    it = next;
  }
}

bool MultiStreamAdaptiveSubManager::AnyRtlStream() const {
  return std::any_of(mas_video_prio_map_.begin(), mas_video_prio_map_.end(),
                     [](const auto& entry) { return entry.second && entry.second->is_rtl_mode_; });
}

// ---- Registration

void MultiStreamAdaptiveSubManager::AddReceiveSideCongestionController(ReceiveSideCongestionController* controller) {
  CheckWorkerThread();
  if (!controller) {
    RTC_LOG(LS_ERROR) << "[MAS] tried adding nullptr to receive_side_cc_set_, size now :" << receive_side_cc_set_.size();
    return;
  }
  // Holding a controller once matters, as GetFinalBandwidthEstimate adds up the receive-side
  // estimates and would count a duplicate twice.
  if (!receive_side_cc_set_.insert(controller).second) {
    RTC_LOG(LS_ERROR) << "[MAS] tried adding duplicate receive_side_cc to receive_side_cc_set_, size now :"
                      << receive_side_cc_set_.size();
    return;
  }
  RTC_LOG(LS_INFO) << "[MAS] Add receive_side_cc, receive_side_cc_set_ size now :" << receive_side_cc_set_.size();
}

void MultiStreamAdaptiveSubManager::RemoveReceiveSideCongestionController(
    ReceiveSideCongestionController* controller) {
  CheckWorkerThread();
  if (!controller) {
    RTC_LOG(LS_ERROR) << "[MAS] tried removing nullptr to receive_side_cc_set_, size now :"
                      << receive_side_cc_set_.size();
    return;
  }
  if (receive_side_cc_set_.erase(controller) == 0) {
    RTC_LOG(LS_ERROR) << "[MAS] tried removing non-existing receive_side_cc to receive_side_cc_set_, size now :"
                      << receive_side_cc_set_.size();
    return;
  }
  // Streams that named it as their loss source read no loss from now on.
  for (auto& entry : audio_streams_) {
    if (entry.second == controller) entry.second = nullptr;
  }
  for (auto& entry : mas_video_prio_map_) {
    if (entry.second->loss_source == controller) entry.second->loss_source = nullptr;
  }
  RTC_LOG(LS_INFO) << "[MAS] Remove receive_side_cc, receive_side_cc_set_ size now :" << receive_side_cc_set_.size();
}

void MultiStreamAdaptiveSubManager::OnAddAudioReceiveStream(MasAudioReceiveStream* stream,
                                                            ReceiveSideCongestionController* controller) {
  CheckWorkerThread();
  if (!stream) return;
  // A stream that is already registered keeps its first controller, because emplace does not
  // overwrite an entry.
  audio_streams_.emplace(stream, controller);
  RTC_LOG(LS_INFO) << "[MAS] Add AudioStream:" << stream << ", ssrc: " << stream->remote_ssrc()
                   << ", MultiStreamAdaptiveSubManager:" << this;
}

void MultiStreamAdaptiveSubManager::OnRemoveAudioReceiveStream(MasAudioReceiveStream* stream) {
  CheckWorkerThread();
  if (!stream) return;
  if (audio_streams_.erase(stream) == 0) RTC_LOG(LS_ERROR) << "[MAS] Failed remove Audio stream:" << stream;
}

void MultiStreamAdaptiveSubManager::OnAudioReceiveStreamDestroyed(MasAudioReceiveStream* stream) {
  CheckWorkerThread();
  // A stream that was removed in the ordinary way before its destruction is expected here, so a
  // missing entry is not logged as an error. The stream must still be readable, since its SSRC is
  // logged.
  if (!stream || audio_streams_.erase(stream) == 0) return;
  RTC_LOG(LS_WARNING) << "[MAS] AudioStream Destroy: " << stream << ", ssrc: " << stream->remote_ssrc();
}

void MultiStreamAdaptiveSubManager::OnAddVideoReceiveStream(MasVideoReceiveStream* stream,
                                                            ReceiveSideCongestionController* controller) {
  CheckWorkerThread();
  if (!stream) return;
  stream->SetMasManaged(active_);
  // Builds a fresh basis, so a stream that takes over an SSRC inherits no layers or mute flags
  // from its predecessor.
  auto make_basis = [&] {
    auto basis = std::make_shared<MASDecisionBasis>();
    basis->stream = stream;
    basis->loss_source = controller;
    return basis;
  };
  const uint32_t ssrc = stream->remote_ssrc();
  // Three cases follow: another stream holds this SSRC and is replaced, the stream is new and is
  // added, or it is already present and nothing changes. Since notifications look streams up by
  // SSRC, two entries with the same one would make the result ambiguous.
  auto same_ssrc = FindBySsrc(ssrc);
  if (same_ssrc != mas_video_prio_map_.end() && same_ssrc->first.stream != stream) {
    RTC_LOG(LS_ERROR) << "[MAS] OnAddVideoReceiveStream | add on duplicate ssrc stream, ssrc: " << ssrc
                      << ", force update: " << same_ssrc->first.stream
                      << ", is screen: " << Bool(same_ssrc->first.stream->is_screen());
    // The basis is shared and may outlive its entry, so its raw stream pointer is cleared before
    // the entry goes. Code that receives a basis tests the pointer for this reason.
    same_ssrc->second->stream = nullptr;
    mas_video_prio_map_.erase(same_ssrc);
    mas_video_prio_map_.emplace(KeyOf(stream), make_basis());
  } else if (FindByStream(stream) == mas_video_prio_map_.end()) {
    mas_video_prio_map_.emplace(KeyOf(stream), make_basis());
    RTC_LOG(LS_INFO) << "[MAS] Add VideoStream:" << stream << ", ssrc: " << ssrc
                     << ", MultiStreamAdaptiveSubManager:" << this
                     << ", current video stream size: " << mas_video_prio_map_.size();
  } else {
    RTC_LOG(LS_ERROR) << "[MAS] duplicate stream " << stream << ", ssrc: " << ssrc << " in mas_video_prio_map_";
  }
}

void MultiStreamAdaptiveSubManager::OnRemoveVideoReceiveStream(MasVideoReceiveStream* stream) {
  CheckWorkerThread();
  if (!stream) return;
  const uint32_t ssrc = stream->remote_ssrc();
  auto it = FindByStream(stream);
  if (it != mas_video_prio_map_.end()) {
    it->second->stream = nullptr;
    mas_video_prio_map_.erase(it);
    RTC_LOG(LS_INFO) << "[MAS] Remove video stream:" << stream << " ssrc: " << ssrc
                     << ", current video stream size: " << mas_video_prio_map_.size();
  } else {
    // The pointer is unknown, but an entry with the same SSRC is taken to be the one meant and is
    // removed in its place.
    auto same_ssrc = FindBySsrc(ssrc);
    if (same_ssrc != mas_video_prio_map_.end()) {
      RTC_LOG(LS_ERROR) << "[MAS] OnRemoveVideoReceiveStream | erase on uninited stream with ssrc: " << ssrc
                        << ", force erase: " << same_ssrc->first.stream
                        << ", is screen: " << Bool(same_ssrc->first.stream->is_screen());
      same_ssrc->second->stream = nullptr;
      mas_video_prio_map_.erase(same_ssrc);
      return;
    }
    RTC_LOG(LS_ERROR) << "[MAS] Failed remove stream:" << stream << " ssrc: " << ssrc
                      << ", current video stream size: " << mas_video_prio_map_.size();
  }
  source_bitrates_.Erase(ssrc);
  // Checked after the entry is erased, so the departing stream no longer counts as real-time. When
  // the last one leaves, the remaining streams are handed back to their users' layers.
  if (active_ && !AnyRtlStream()) Deactivate();
}

void MultiStreamAdaptiveSubManager::SetObserver(MultiStreamAdaptiveSubObserver* observer) {
  CheckWorkerThread();
  // There are two copies on purpose. observer_ is read by Notify on the worker thread to skip
  // pointless posts, while the slot's copy is read under the mutex on the signaling thread. Taking
  // the mutex makes this call wait for a callback that is still running.
  observer_ = observer;
  std::lock_guard<std::mutex> lock(observer_slot_->mutex);
  observer_slot_->observer = observer;
}

// ---- The room's notifications

void MultiStreamAdaptiveSubManager::TakeIdentity(const MultiStreamInfo& info, MASDecisionBasis* basis) {
  // Copies who the stream belongs to and leaves its layers alone, because the callers differ
  // there: one resets the whole set and the other only the user's preference.
  basis->peer_id_ = info.peer_id;
  basis->peer_priority = info.peer_priority;
  basis->downgrade_indication = info.downgrade_indication;
  basis->stream_id_ = info.stream_id;
  basis->sub_model_ = info.sub_model;
  basis->multi_stream_type_ = info.multi_stream_type;
}

// Ties a registered SSRC to the room's stream id and sets its starting state. The stream must have
// been added before, otherwise the notification is dropped with an error. It may also switch the
// manager on or off, depending on whether a real-time stream is now present.
void MultiStreamAdaptiveSubManager::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) {
  CheckWorkerThread();
  auto it = FindBySsrc(ssrc);
  if (it == mas_video_prio_map_.end()) {
    RTC_LOG(LS_ERROR) << "[MAS] OnVideoSsrc2StreamIdNotify | notified on uninited stream with ssrc: " << ssrc
                      << ", isRTL: " << Bool(is_rtl);
    return;
  }
  MASDecisionBasis& basis = *it->second;
  MasVideoReceiveStream* stream = it->first.stream;
  TakeIdentity(info, &basis);
  const int32_t layer = MasSdkStreamTypeToLayer(info.multi_stream_type);
  // The current layer and the bandwidth, manager and user preferences start out equal, so the
  // stream counts as idealized until a decision lowers it or the user changes it.
  basis.current_layer = layer;
  basis.bwe_prefer.spatial = layer;
  basis.mas_prefer.spatial = layer;
  basis.user_prefer.spatial = layer;
  // In mode 2 a notified stream is treated as real-time whatever the caller says.
  basis.is_rtl_mode_ = is_rtl || settings_.mode == 2;
  stream->mas_peer_priority_ = info.peer_priority;
  stream->mas_downgrade_indication_ = info.downgrade_indication;
  stream->mas_view_priority_ = stream->is_screen() ? kScreenViewPriority : layer;
  // The peer priority, the indication and the view priority have just changed, and the map's order
  // must follow before ViewTypeOf reads its ends. The basis reference stays valid across the move.
  it = Reinsert(it);
  basis.view_type = static_cast<int32_t>(ViewTypeOf(basis));
  if ((is_rtl || settings_.mode == 2) && !active_) {
    Activate();
  } else if (active_ && !AnyRtlStream()) {
    Deactivate();
  }
  RTC_LOG(LS_INFO) << "[MAS] OnVideoSsrc2StreamIdNotify | notified sucess, basis: " << DumpBasis(basis, false);
  if (state_ == MasStrategy::kInactive) return;
  // A screen share muted for bandwidth means the link is already short, so the newly notified
  // stream starts unsubscribed too. One such share is enough, hence the break.
  for (const auto& entry : mas_video_prio_map_) {
    if (!entry.first.stream->is_screen() || !entry.second->bwe_muted_) continue;
    RTC_LOG(LS_INFO) << "Mute new stream with ssrc: " << ssrc
                     << " since shared screen with ssrc: " << entry.first.stream->remote_ssrc()
                     << " is still on muted";
    // The notified entry is still where Reinsert put it: the basis is shared.
    OperateMasDecision(MasDecision::kUnsubscribe, basis, false);
    break;
  }
}

void MultiStreamAdaptiveSubManager::OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) {
  CheckWorkerThread();
  auto it = FindBySsrc(ssrc);
  if (it == mas_video_prio_map_.end()) {
    RTC_LOG(LS_ERROR) << "[MAS] User prefer layer changed on uninited stream with ssrc: " << ssrc;
    return;
  }
  if (!it->second) {
    RTC_LOG(LS_ERROR) << "[MAS] User prefer layer changed on non-basis stream with ssrc: " << ssrc;
    return;
  }
  // Reinsert moves the shared pointer out of the map entry, so a reference of our own keeps the
  // basis alive while it is used below.
  std::shared_ptr<MASDecisionBasis> held = it->second;
  MASDecisionBasis& basis = *held;
  MasVideoReceiveStream* stream = it->first.stream;
  TakeIdentity(info, &basis);
  const int32_t previous = basis.user_prefer.spatial;
  basis.user_prefer.spatial = MasSdkStreamTypeToLayer(info.multi_stream_type);
  stream->mas_view_priority_ = stream->is_screen() ? kScreenViewPriority : basis.user_prefer.spatial;
  Reinsert(it);
  basis.view_type = static_cast<int32_t>(ViewTypeOf(basis));
  RTC_LOG(LS_INFO) << "[MAS] OnUserPreferredLayersChanged | ssrc: " << ssrc << ", previous user_prefer_layer: " << previous
                   << ", new user_prefer_layer: " << basis.user_prefer.spatial
                   << ", mas_prefer_layer: " << basis.mas_prefer.spatial << ", current_layer: " << basis.current_layer
                   << ", current_strategy: " << MasStrategyName(static_cast<int>(state_))
                   << ", local_cap: " << MasPeerPriorityName(settings_.downgrade_capability);
  // A request for the same or a higher layer, or a change on a muted stream, must be weighed
  // against bandwidth, so a full pass runs at once. With mas_prefer at 2, a new preference of 3
  // goes this way. A preference of 1 falls through to kBackUp, which applies it directly because
  // it asks for less.
  if (active_ && state_ != MasStrategy::kInactive &&
      (basis.user_prefer.spatial >= basis.mas_prefer.spatial || basis.mas_muted_)) {
    // The pending tick is dropped and a new one posted after the pass. Otherwise two chains of
    // ticks would run side by side.
    worker_thread_->Clear(this, kTickMessage);
    ProcessMas();
    PostTick(RTC_FROM_HERE);
    return;
  }
  OperateMasDecision(MasDecision::kBackUp, basis, false);
}

// Returns a borrowed pointer into the map's basis, valid as long as the entry stays registered, or
// null after logging under the caller's name.
MASDecisionBasis* MultiStreamAdaptiveSubManager::NotifiedBasis(uint32_t ssrc, const char* operation) {
  auto it = FindBySsrc(ssrc);
  if (it != mas_video_prio_map_.end()) return it->second.get();
  RTC_LOG(LS_ERROR) << "[MAS] " << operation << " | notified on uninited stream with ssrc: " << ssrc;
  return nullptr;
}

void MultiStreamAdaptiveSubManager::OnUserPauseRemoteStream(uint32_t ssrc) {
  CheckWorkerThread();
  MASDecisionBasis* basis = NotifiedBasis(ssrc, "OnUserPauseRemoteStream");
  if (!basis) return;
  // Only flags are set and the observer is not told, since the pause came from the user.
  // user_paused_ keeps the upgrade walk away from the stream, and mas_muted_ takes it out of the
  // bandwidth demand.
  basis->user_paused_ = true;
  basis->bwe_muted_ = true;
  basis->mas_muted_ = true;
}

void MultiStreamAdaptiveSubManager::OnUserResumeRemoteStream(uint32_t ssrc) {
  CheckWorkerThread();
  MASDecisionBasis* basis = NotifiedBasis(ssrc, "OnUserResumeRemoteStream");
  if (!basis) return;
  // Still muted by the manager: it resubscribes the stream when the bandwidth allows.
  basis->user_paused_ = false;
  // mas_muted_ stays set, and that is what leads DecideUpgrade into its resubscribe branch, where
  // the bandwidth reason is worked out again.
  basis->bwe_muted_ = false;
}

void MultiStreamAdaptiveSubManager::OnUpdateViewPriority(const std::string& stream_id, int priority) {
  CheckWorkerThread();
  // The id is known only after OnVideoSsrc2StreamIdNotify has stored it, so a stream that is
  // merely registered is not found here.
  auto it = std::find_if(mas_video_prio_map_.begin(), mas_video_prio_map_.end(),
                         [&](const auto& entry) { return entry.second->stream_id_ == stream_id; });
  if (it == mas_video_prio_map_.end()) {
    RTC_LOG(LS_ERROR) << "[MAS] Stream Id not found: " << stream_id;
    return;
  }
  // An unchanged priority would give the same key, so the entry is not rebuilt.
  if (it->first.stream->mas_view_priority_ == priority) return;
  it->first.stream->mas_view_priority_ = priority;
  Reinsert(it);
}

void MultiStreamAdaptiveSubManager::OnMultiStreamSourceBrUpdate(int fraction_loss, int rtt_ms,
                                                                MultiStreamSourceBitrates bitrates) {
  CheckWorkerThread();
  const int64_t now = rtc::TimeMillis();
  for (auto& [ssrc, table] : bitrates) {
    auto it = FindBySsrc(ssrc);
    const bool registered = it != mas_video_prio_map_.end();
    // The store is told whether the SSRC is registered, and it gets the table even if no stream is
    // known yet. The table is moved from and must not be read afterwards.
    source_bitrates_.Store(ssrc, std::move(table), registered);
    if (!registered) {
      RTC_LOG(LS_ERROR) << "[MAS] OnMultiStreamSourceBrUpdate | ssrc: " << ssrc << " not registed !";
      continue;
    }
    MASDecisionBasis& basis = *it->second;
    // EstimateLayerBitrate compares this time with the present to decide whether the report is
    // still fresh.
    basis.last_sendside_bwe_feedback_ts_ = now;
    // Both values are clamped before they are narrowed. A round trip time of 70000 ms is stored as
    // 65535, where a plain cast to 16 bits would leave 4464 and make a very slow link look faster.
    basis.send_side_tcc_fraction_loss_ = static_cast<uint8_t>(std::clamp(fraction_loss, 0, 255));
    basis.send_side_tcc_rtt_ms_ = static_cast<uint16_t>(std::clamp(rtt_ms, 0, 0xFFFF));
  }
}

// ---- Performance level

void MultiStreamAdaptiveSubManager::onPerfLevelChanged(Level level) {
  // The message data passes to the handler, which frees it. Nothing else is touched here, because
  // the call arrives on the monitor's thread.
  worker_thread_->Post(RTC_FROM_HERE, perf_level_handler_.get(), 0,
                       new rtc::TypedMessageData<int>(static_cast<int>(level)));
}

void MultiStreamAdaptiveSubManager::ApplyPerfLevel(int level) {
  // The pair of levels tells ProcessMas the direction. Going from 3 to 5 keeps 3 as the previous
  // level, and its tightening walk stays enabled on later passes. A repeated notification of 5
  // makes the two equal and ends it.
  prev_perf_level_ = curr_perf_level_;
  // The profile has levels 0 to 10; anything else reads the nearest.
  curr_perf_level_ = ClampMasPerfLevel(level);
  RTC_LOG(LS_INFO) << "[MAS_PERF] | " << prev_perf_level_ << " --> " << curr_perf_level_;
}

// ---- Activation and the tick

void MultiStreamAdaptiveSubManager::Activate() {
  if (active_) return;
  RTC_LOG(LS_INFO) << "[MAS] MAS activate!";
  // Must be set before ProcessMas, which returns at once while the manager is inactive.
  active_ = true;
  for (auto& entry : mas_video_prio_map_) entry.first.stream->SetMasManaged(true);
  ProcessMas();
  PostTick(RTC_FROM_HERE);
}

void MultiStreamAdaptiveSubManager::Deactivate() {
  RTC_LOG(LS_INFO) << "[MAS] MAS deactivate!";
  // Cancels the pending tick. This matters because the calls below still operate on streams, and
  // no pass should follow them.
  worker_thread_->Clear(this, kTickMessage);
  // Each stream goes back to its user's layer, resubscribed if the manager had muted it.
  std::vector<std::shared_ptr<MASDecisionBasis>> bases;
  // The bases are collected first, so the restore loop does not depend on map iterators and each
  // basis is kept alive by its own reference.
  for (auto& entry : mas_video_prio_map_) bases.push_back(entry.second);
  // Forced, because the spacing between decisions would otherwise refuse some of these
  // back-to-back calls and leave streams degraded with no later pass to restore them.
  for (auto& basis : bases) OperateMasDecision(MasDecision::kBackUp, *basis, true);
  for (auto& entry : mas_video_prio_map_) entry.first.stream->SetMasManaged(false);
  active_ = false;
  // OnVideoSsrc2StreamIdNotify and OnUserPreferredLayersChanged read this state as well as
  // active_, so the two are reset together.
  state_ = MasStrategy::kInactive;
}

void MultiStreamAdaptiveSubManager::PostTick(const rtc::Location& from) {
  // Posts a single delayed message. The tick repeats only because whoever handles it posts the
  // next one.
  worker_thread_->PostDelayed(from, static_cast<int>(settings_.monitor_interval_ms), this, kTickMessage);
}

void MultiStreamAdaptiveSubManager::OnMessage(rtc::Message* msg) {
  if (msg->message_id != kTickMessage) return;
  // Removes any other tick already queued, so that one handled message leads to exactly one
  // successor.
  worker_thread_->Clear(this, kTickMessage);
  if (!active_) return;
  ProcessMas();
  PostTick(RTC_FROM_HERE);
}

// ---- Carrying a decision out

template <typename Call>
void MultiStreamAdaptiveSubManager::Notify(const char* location, const MASDecisionBasis& basis, Call call) {
  // Runs on the worker thread and saves a post when nobody listens. The task checks the slot
  // again, as the observer may be gone by the time it runs.
  if (!observer_ || !signaling_thread_) return;
  // The basis is copied into the task, so the signaling thread never reads state that the worker
  // thread is changing. The copy still carries the raw stream pointer, which must not be used
  // there, as the stream may have been removed meanwhile.
  signaling_thread_->PostTask(RTC_FROM_HERE_WITH_FUNCTION(location),
                              [slot = observer_slot_, copy = basis, call = std::move(call)] {
                                // Held while the observer runs, so one that is taken away is never called after.
                                std::lock_guard<std::mutex> lock(slot->mutex);
                                if (slot->observer) call(slot->observer, copy);
                              });
}

void MultiStreamAdaptiveSubManager::ChangePreferLayer(MASDecisionBasis& basis) {
  // Set as soon as the layer is requested, without waiting for media to switch.
  // EstimateLayerBitrate scales the measured source from this layer.
  basis.current_layer = basis.mas_prefer.spatial;
  Notify("ChangePreferLayer", basis, [](MultiStreamAdaptiveSubObserver* observer, const MASDecisionBasis& b) {
    // True when the profile is the binding limit, with a tie going to the profile. With the user
    // at 3, bandwidth at 2 and the profile at 1 it is true. With bandwidth at 1 and the profile at
    // 2 it is false.
    const bool perf_limited = b.mas_prefer.spatial < b.user_prefer.spatial && b.perf_prefer.spatial <= b.bwe_prefer.spatial;
    observer->OnMASPreferLayerChange(b.stream_id_, b.sub_model_, MasLayerToSdkLayerType(b.mas_prefer.spatial),
                                     b.mas_prefer.temporal, perf_limited);
  });
  if (basis.stream) basis.stream->SetMasLayerDowngraded(basis.mas_prefer.spatial < basis.user_prefer.spatial);
  RTC_LOG(LS_VERBOSE) << "[MAS][callback] ChangePreferLayer: " << DumpBasis(basis, false);
}

// Sets the mute flags, tells the observer and then marks the stream itself. OperateMasDecision
// calls it for kUnsubscribe and kResubscribe, and also within kBackUp. A decision of another kind
// leaves before anything is changed.
void MultiStreamAdaptiveSubManager::AdaptiveSubVideoStream(MASDecisionBasis& basis, MasDecision decision) {
  RTC_LOG(LS_INFO) << "[MAS][callback] AdaptiveSubVideoStream: " << MasDecisionName(static_cast<int>(decision))
                   << DumpBasis(basis, false);
  if (decision == MasDecision::kUnsubscribe) {
    basis.mas_muted_ = true;
    // Under fast degradation the layers are lowered along with the mute, so a later resubscription
    // starts from the bottom. With the user at 3, a maximum of 2 layers down and a lowest layer of
    // 0, the floor is 1. The layer change is posted before the mute, and the observer gets them in
    // that order.
    if (settings_.fast_degradation) {
      const int32_t floor =
          std::max(settings_.valid_layers.lowest, basis.user_prefer.spatial - settings_.video_max_down_layer);
      basis.bwe_prefer.spatial = floor;
      basis.mas_prefer = {floor, 3};
      if (PerfProfileInForce()) {
        basis.perf_prefer = GetPerfPreferLayer(basis);
        if (basis.perf_prefer.spatial < floor) basis.mas_prefer = basis.perf_prefer;
      }
      ChangePreferLayer(basis);
    }
    Notify("AdaptiveSubVideoStream", basis, [](MultiStreamAdaptiveSubObserver* observer, const MASDecisionBasis& b) {
      observer->OnMASMuteVideoStream(b.stream_id_, b.perf_muted_);
    });
  } else if (decision == MasDecision::kResubscribe) {
    // The reasons are cleared together with the mute itself. One left behind would let the
    // performance walk in ProcessMas unsubscribe the stream again.
    basis.mas_muted_ = false;
    basis.bwe_muted_ = false;
    basis.perf_muted_ = false;
    Notify("AdaptiveSubVideoStream", basis, [](MultiStreamAdaptiveSubObserver* observer, const MASDecisionBasis& b) {
      observer->OnMASUnmuteVideoStream(b.stream_id_);
    });
  } else {
    return;
  }
  if (basis.stream) basis.stream->SetMasUnsubscribed(basis.mas_muted_);
}

// ---- The basis dump

std::string MultiStreamAdaptiveSubManager::DumpBasis(const MASDecisionBasis& b, bool with_stats) const {
  const int64_t now = rtc::TimeMillis();
  auto pair = [](const MasLayerPair& p) { return std::to_string(p.spatial) + "/" + std::to_string(p.temporal); };
  std::ostringstream out;
  // A basis whose stream is gone is still printed, with 0 or a default in place of the live
  // values. The loss fraction is converted to int because a uint8_t would be written as a
  // character.
  out << "[MAS_BASIS]  ssrc: " << (b.stream ? b.stream->remote_ssrc() : 0)
      << ", view_type: " << MasViewTypeName(b.view_type) << ", stream_mas_manage: " << (b.stream ? b.stream->GetMasState() : 0)
      << ", user_prefer: [" << pair(b.user_prefer) << "]"
      << ", mas_prefer:  [" << pair(b.mas_prefer) << "]"
      << ", perf_prefer: [" << pair(b.perf_prefer) << "]"
      << ", bwe_prefer:  [" << pair(b.bwe_prefer) << "]"
      << ", mas_muted_: " << Bool(b.mas_muted_) << ", bwe_muted_: " << Bool(b.bwe_muted_)
      << ", perf_muted_: " << Bool(b.perf_muted_)
      << ", peer_priority: " << MasPeerPriorityName(b.stream ? b.stream->mas_peer_priority_ : -1)
      << ", view_priority: " << (b.stream ? b.stream->mas_view_priority_ : 0)
      << ", is_screen: " << Bool(b.stream && b.stream->is_screen()) << ", is_rtl_mode_: " << Bool(b.is_rtl_mode_)
      << ", since_last_mas_operation: " << now - b.last_mas_operated_ts_ << " ms"
      << ", last_mas_operated_ts_: " << b.last_mas_operated_ts_
      << ", since_last_sendside_bwe_feedback: " << now - b.last_sendside_bwe_feedback_ts_ << " ms"
      << ", send_side_tcc_fraction_loss_: " << int{b.send_side_tcc_fraction_loss_}
      << ", send_side_tcc_rtt_ms_: " << b.send_side_tcc_rtt_ms_;
  if (with_stats && b.stream) {
    float red_ratio = 0;
    // Read in a statement of its own, so that red_ratio has been filled in before it is printed.
    const uint32_t receiving = b.stream->GetRecentReceivedBitrate(3000, &red_ratio, false);
    out << ", block_ratio: " << b.stream->GetRecentBlockRatio(false).value_or(0) << ", receiving_bitrate: " << receiving
        << ", red_ratio: " << red_ratio << " | ";
  }
  out << ", peer_id_: " << b.peer_id_ << ", peer_priority: " << b.peer_priority
      << ", downgrade_indication: " << b.downgrade_indication << ", stream_id_ : " << b.stream_id_
      << ", sub_model_: " << b.sub_model_ << ", multi_stream_type_: " << b.multi_stream_type_ << "\n";
  return out.str();
}

// ---- Tests

std::optional<MASDecisionBasis> MultiStreamAdaptiveSubManager::BasisForTesting(uint32_t ssrc) const {
  // Returns a copy, so a test can inspect the basis without being affected by later passes.
  for (const auto& entry : mas_video_prio_map_) {
    if (entry.first.stream->remote_ssrc() == ssrc) return *entry.second;
  }
  return std::nullopt;
}

std::vector<uint32_t> MultiStreamAdaptiveSubManager::OrderForTesting() const {
  std::vector<uint32_t> order;
  // Lists the SSRCs in map order, which is the order of the degrade walk: lowest priority first
  // and screen shares at the end.
  for (const auto& entry : mas_video_prio_map_) order.push_back(entry.first.stream->remote_ssrc());
  return order;
}

}  // namespace webrtc
