/*
 * Carries one remote participant's video and audio from an announced stream id to a drawn picture
 * and delivered sound. Publish documents bring the ids and the mute calls bring the application's
 * wish; a subscription starts when an id and the wish to receive meet. The arriving track confirms
 * it: video is bound to the canvas view, and audio comes in through this object as the track's
 * sink. A timer tick fails a subscription that got no track in time. States, wishes and canvas
 * have no lock, so these calls must not overlap, while mutex_ covers the callbacks made on media
 * threads.
 */
#include "ZRoom/zrtc_remote_user_imp.h"

#include <atomic>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/video/video_frame.h"
#include "client/room/room_client_json.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace ZRtcEngine {
namespace {

using zrtc::client::room::arrayMember;
using zrtc::client::room::textMember;

// A subscription with no track after this long has failed.
constexpr int64_t kSubscribeTimeoutNs = 10 * rtc::kNumNanosecsPerSec;

const char* StreamName(bool video) { return video ? "video" : "audio"; }

}  // namespace

// Reports the first frame a video track delivers, on the thread that delivers it.
class ZRtcRemoteUserImp::FirstFrameSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit FirstFrameSink(std::function<void(int, int)> report) : report_(std::move(report)) {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    // The exchange returns the old value, so only the first frame gets through, even if two
    // threads deliver at once. A first frame of 640x360 reports 640 and 360; the next finds true
    // and is dropped. The flag is not reset: each new track gets a new sink.
    if (!reported_.exchange(true)) report_(frame.width(), frame.height());
  }

 private:
  const std::function<void(int, int)> report_;
  std::atomic<bool> reported_{false};
};

ZRtcRemoteUserImp::ZRtcRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                                     const std::string& userId, const std::string& peerId)
    : roomContext_(std::move(roomContext)), userId_(userId), peerId_(peerId), roomId_(roomId) {
  RTC_LOG(LS_INFO) << "ZRtcRemoteUserImp::ZRtcRemoteUserImp userId=" << userId_ << ", peerId=" << peerId_;
}

// The order matters: unsubscribing and freeing the view need the stream id, the canvas and the
// room context, and the last reports need the observer, so those are given up afterwards.
ZRtcRemoteUserImp::~ZRtcRemoteUserImp() {
  RTC_LOG(LS_INFO) << "ZRtcRemoteUserImp::~ZRtcRemoteUserImp userId=" << userId_;
  muteRemoteVideoStream(true);
  // The user's streams go with it; a user who published nothing has nothing to report.
  if (!video_.streamId.empty() && observer_) observer_->onUserMuteVideo(userId_, true);
  video_.streamId.clear();
  if (!audio_.streamId.empty() && observer_) observer_->onUserMuteAudio(userId_, true);
  audio_.streamId.clear();
  // The tracks may outlive this object, and both sinks lead back to it, so they have to be removed
  // before it is gone.
  detachVideoTrack();
  detachAudioTrack();
  setObserver(nullptr);
  roomContext_.reset();
}

void ZRtcRemoteUserImp::setObserver(IRtcRemoteUserObserver* observer) {
  // The media callbacks hold this mutex while they call the observer, so once this returns none of
  // them is still inside the old one. For the same reason an observer must not call this from
  // onFirstRemoteVideoFrame or onRemoteAudioFrame: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

// An empty callback switches this delivery off, since OnData tests it before the call. It works
// beside the observer and does not replace it.
void ZRtcRemoteUserImp::registerAudioFrameObserver(RemoteAudioFrameCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  audioFrameObserver_ = std::move(callback);
}

bool ZRtcRemoteUserImp::isValidRoomContext() const {
  if (roomContext_) return true;
  RTC_LOG(LS_ERROR) << "ZRtcRemoteUserImp [SUBSCRIBE] Room context is null for userId: " << userId_;
  return false;
}

// ---- States

void ZRtcRemoteUserImp::updateState(bool video, StreamSubscribeState state) {
  Subscription& s = video ? video_ : audio_;
  // Setting the same state again is silent, so callers need not check first and the observer sees
  // real changes only.
  if (s.state == state) return;
  const StreamSubscribeState old = s.state;
  // Stored before the report, so an observer that comes back into this object finds the new state.
  s.state = state;
  if (!observer_) return;
  if (video)
    observer_->onVideoSubscribeStateChanged(userId_, old, state, 0);
  else
    observer_->onAudioSubscribeStateChanged(userId_, old, state, 0);
}

void ZRtcRemoteUserImp::updateVideoState(StreamSubscribeState state) { updateState(true, state); }
void ZRtcRemoteUserImp::updateAudioState(StreamSubscribeState state) { updateState(false, state); }

// The parameter has the same name as the method and hides it, hence the explicit this.
int ZRtcRemoteUserImp::muteRemoteVideoStream(bool mute) { return this->mute(true, mute); }
int ZRtcRemoteUserImp::muteRemoteAudioStream(bool mute) { return this->mute(false, mute); }

// Records the wish first and then does what is possible now. A return of 0 may therefore mean that
// the request is only kept, for a track or a stream id still to come.
int ZRtcRemoteUserImp::mute(bool video, bool muted) {
  if (!isValidRoomContext()) return -1;
  Subscription& s = video ? video_ : audio_;
  s.wish = muted ? kWishStop : kWishReceive;
  // A subscription under way settles first; its track finds the wish.
  if (s.state == kStreamSubscribing) return 0;
  // Without an id there is nothing to name in a call. The wish stays, and applyWish subscribes
  // when an id arrives and the wish is to receive.
  if (s.streamId.empty()) {
    RTC_LOG(LS_WARNING) << "ZRtcRemoteUserImp::mute [SUBSCRIBE] " << (video ? "Video" : "Audio")
                        << " stream ID is empty for userId: " << userId_;
    return 0;
  }
  if (muted) {
    // Nothing to end when nothing was subscribed.
    if (s.state == kStreamUnsubscribed || s.state == kStreamSubscribeIdle) return 0;
    if (video) stopRenderVideoStream();
    // The state becomes unsubscribed whatever this returns; the result only goes back to the
    // caller.
    const int ret = roomContext_->unSubscribeStream(s.streamId);
    updateState(video, kStreamUnsubscribed);
    return ret;
  }
  if (s.state == kStreamSubscribed) return 0;
  const int ret =
      video ? roomContext_->subscribeVideoStream(s.streamId, 0, 1) : roomContext_->subscribeAudioStream(s.streamId);
  // Set even when the call above failed: with no track to follow, the timer tick ends the attempt
  // after ten seconds.
  updateState(video, kStreamSubscribing);
  s.startNs = rtc::TimeNanos();
  return ret;
}

// Called after a stream id was set, to catch up on a wish to receive that came before it. A
// subscription that is under way or running is left alone, so the same id announced twice does not
// subscribe twice.
void ZRtcRemoteUserImp::applyWish(bool video) {
  const Subscription& s = video ? video_ : audio_;
  if (s.wish == kWishReceive && !s.streamId.empty() && s.state != kStreamSubscribing && s.state != kStreamSubscribed)
    mute(video, false);
}

void ZRtcRemoteUserImp::onTimerTick() {
  const int64_t now = rtc::TimeNanos();
  for (bool video : {true, false}) {
    Subscription& s = video ? video_ : audio_;
    // The limit itself counts as expired: a subscription begun at 5 s is still waiting at 14.9 s
    // and fails on a tick at 15 s.
    if (s.state != kStreamSubscribing || now - s.startNs < kSubscribeTimeoutNs) continue;
    RTC_LOG(LS_WARNING) << "ZRtcRemoteUserImp::onTimerTick [SUBSCRIBE] Subscribe " << StreamName(video)
                        << " stream timeout, no success callback received within 10 seconds, userId=" << userId_;
    // Makes the failure final until the application asks again. Otherwise the next announced id
    // would subscribe by itself; a video track that turns up late is now unsubscribed and not
    // drawn.
    s.wish = kWishStop;
    updateState(video, kStreamUnsubscribed);
    RTC_LOG(LS_ERROR) << "ZRtcRemoteUserImp::onTimerTick [SUBSCRIBE] Subscribe " << StreamName(video)
                      << " stream failed due to timeout";
  }
}

// ---- Stream ids

void ZRtcRemoteUserImp::setVideoStreamId(const std::string& streamId) {
  // An empty id means that the video has ended. This must run while the old id is still stored,
  // because mute needs it to unsubscribe. It also leaves the wish at stop, so a later id waits for
  // the application to ask.
  if (streamId.empty()) muteRemoteVideoStream(true);
  video_.streamId = streamId;
  // Reported before the wish is applied, so the observer hears that there is video before it hears
  // of a subscription to it.
  if (observer_) observer_->onUserMuteVideo(userId_, streamId.empty());
  applyWish(true);
}

void ZRtcRemoteUserImp::setAudioStreamId(const std::string& streamId) {
  audio_.streamId = streamId;
  if (observer_) observer_->onUserMuteAudio(userId_, streamId.empty());
  applyWish(false);
}

// Applies the entries one after another, so the reports come in the order of the document. Without
// a streamInfos array nothing changes, and a malformed or unknown entry is passed over without
// losing the rest.
void ZRtcRemoteUserImp::handleRemoteUserPublishSuccess(const nlohmann::json& document) {
  const nlohmann::json* infos = arrayMember(document, "streamInfos");
  if (!infos) {
    RTC_LOG(LS_WARNING) << "ZRtcRemoteUserImp::handleRemoteUserPublishSuccess [SUBSCRIBE] No streamInfos found in "
                           "remote user publish success info for userId: "
                        << userId_;
    return;
  }
  for (const nlohmann::json& info : *infos) {
    if (!info.is_object()) continue;
    const std::string kind = textMember(info, "kind");
    const std::string streamId = textMember(info, "streamId");
    if (kind == "audio") {
      setAudioStreamId(streamId);
    } else if (kind == "video") {
      setVideoStreamId(streamId);
    } else {
      RTC_LOG(LS_WARNING) << "ZRtcRemoteUserImp::handleRemoteUserPublishSuccess [SUBSCRIBE] Unknown stream kind: "
                          << kind << " for userId: " << userId_;
    }
  }
}

// ---- Tracks

void ZRtcRemoteUserImp::detachVideoTrack() {
  // The cast holds because setVideoTrack stores tracks of the video kind only. The track knows the
  // sink by a bare pointer, so it is removed before the reset below destroys it.
  if (videoTrack_ && firstFrameSink_)
    static_cast<webrtc::VideoTrackInterface*>(videoTrack_.get())->RemoveSink(firstFrameSink_.get());
  firstFrameSink_.reset();
  videoTrack_ = nullptr;
}

void ZRtcRemoteUserImp::detachAudioTrack() {
  if (audioTrack_) static_cast<webrtc::AudioTrackInterface*>(audioTrack_.get())->RemoveSink(this);
  audioTrack_ = nullptr;
}

void ZRtcRemoteUserImp::reportFirstFrame(int width, int height) {
  // Runs on the thread that delivers the frame, so the observer is read and called under the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_) observer_->onFirstRemoteVideoFrame(userId_, width, height);
}

void ZRtcRemoteUserImp::setVideoTrack(webrtc::MediaStreamTrackInterface* track) {
  // A track of the wrong kind is refused before anything changes, so the current track and its
  // picture stay.
  if (track && track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] setVideoTrack: not a video track, userId=" << userId_;
    return;
  }
  // The same track again keeps its sink, and so does not report a first frame twice; the wish and
  // the rendering below are still looked at.
  if (track != videoTrack_.get()) {
    detachVideoTrack();
    videoTrack_ = track;
    if (track) {
      firstFrameSink_ = std::make_unique<FirstFrameSink>([this](int width, int height) { reportFirstFrame(width, height); });
      static_cast<webrtc::VideoTrackInterface*>(track)->AddOrUpdateSink(firstFrameSink_.get(), rtc::VideoSinkWants());
    }
  }
  // A closed consumer leaves nothing to show; it is not a subscription.
  if (!track) return;
  if (video_.wish == kWishStop) {
    RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] setVideoTrack: uiVideoState is UnSubscribed, muting video instead of "
                           "render, userId="
                        << userId_ << ", canvas.view=" << canvas_.viewText();
    // Needed before the mute: while the state is subscribing, mute only notes the wish and
    // returns. Counted as subscribed, the stream is really unsubscribed, and the observer sees
    // both steps.
    updateVideoState(kStreamSubscribed);
    muteRemoteVideoStream(true);
    return;
  }
  // A missing view is no failure of the subscription: the track is kept, and setupRemoteVideo
  // draws it once a view is given.
  if (!canvas_.hasView())
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] setVideoTrack: canvas.view is NULL when track arrives, userId="
                      << userId_ << ", track=" << track << ", uiVideoState=" << video_.wish
                      << ", videoStreamId=" << video_.streamId;
  // Binds the view before the state is reported, so an observer told of the subscription finds the
  // rendering already requested.
  startRenderVideoStream();
  updateVideoState(kStreamSubscribed);
}

void ZRtcRemoteUserImp::setAudioTrack(webrtc::MediaStreamTrackInterface* track) {
  if (track && track->kind() != webrtc::MediaStreamTrackInterface::kAudioKind) {
    RTC_LOG(LS_ERROR) << "ZRtcRemoteUserImp::setAudioTrack [AUDIO] not an audio track, userId=" << userId_;
    return;
  }
  if (track != audioTrack_.get()) {
    detachAudioTrack();
    audioTrack_ = track;
    if (track) static_cast<webrtc::AudioTrackInterface*>(track)->AddSink(this);
  }
  if (!track) return;
  // Comes before the check of the wish for the same reason as with video: mute does not act on a
  // subscription still under way. The id is tested as well, since there is no unsubscribing
  // without one.
  updateAudioState(kStreamSubscribed);
  if (audio_.wish == kWishStop && !audio_.streamId.empty()) muteRemoteAudioStream(true);
}

void ZRtcRemoteUserImp::OnData(const void* audioData, int /*bitsPerSample*/, int sampleRate, size_t numberOfChannels,
                               size_t numberOfFrames) {
  AudioFrame frame;
  frame.codecType = 0;
  // Points into the caller's buffer without a copy, so a receiver that wants the samples after the
  // callback has to copy them.
  frame.data = audioData;
  frame.samples = numberOfFrames;
  frame.channels = numberOfChannels;
  frame.sampleRate = sampleRate;
  // Counts two bytes for each sample, that is 16-bit audio: 480 samples in 2 channels make 1920
  // bytes. The cast comes first so that the product is computed in 64 bits.
  frame.dataSize = static_cast<uint64_t>(numberOfChannels) * numberOfFrames * 2;
  // Held through both callbacks, so a slow receiver delays the audio thread and anyone who wants
  // to change the observer.
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_) observer_->onRemoteAudioFrame(userId_, frame);
  if (audioFrameObserver_) audioFrameObserver_(userId_, frame);
}

// ---- Rendering

int ZRtcRemoteUserImp::setupRemoteVideo(const VideoCanvas& canvas) {
  if (!isValidRoomContext()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] RemoteUserImp: invalid room context, userId=" << userId_;
    return -1;
  }
  OwnedCanvas target(canvas);
  // The canvas may come before the track. It is only kept then, and setVideoTrack starts the
  // drawing when the track arrives.
  if (!videoTrack_) {
    canvas_ = target;
    RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] RemoteUserImp: videoTrack is NULL when setupRemoteVideo called, "
                           "userId="
                        << userId_ << ", canvas.view=" << canvas_.viewText() << ", uiVideoState_=" << video_.wish;
    return 0;
  }
  if (!target.hasView()) {
    RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] RemoteUserImp: videoTrack exists but canvas.view is null, userId="
                        << userId_;
    // Has to run before the canvas is replaced, because it frees the view that canvas_ names at
    // that moment.
    stopRenderVideoStream();
    canvas_ = target;
    return 0;
  }
  // Moving the video to another view frees the one it was drawn into.
  if (canvas_.hasView() && !canvas_.sameView(target)) stopRenderVideoStream();
  // The same view given again also comes here without being freed first, so a change of render
  // mode alone takes effect through a new render call.
  canvas_ = target;
  startRenderVideoStream();
  return 0;
}

void ZRtcRemoteUserImp::startRenderVideoStream() {
  if (!isValidRoomContext()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: invalid room context, userId=" << userId_;
    return;
  }
  if (!videoTrack_) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: videoTrack is NULL, userId=" << userId_;
    return;
  }
  if (!canvas_.hasView()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: canvas.view is NULL, userId=" << userId_
                      << ", track=" << videoTrack_.get() << ", videoStreamId=" << video_.streamId;
    return;
  }
  const std::string doc = ZRtcUtil::renderDocument(roomId_, video_.streamId, userId_, canvas_.renderMode());
  // Needs a room context, a track and a view, all checked above. A failure is only logged, so the
  // canvas and the subscription state stay as they are.
  const int ret = roomContext_->renderVideoStream(videoTrack_.get(), canvas_.view(), doc);
  if (ret != 0)
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: renderVideoStream failed, ret=" << ret
                      << ", userId=" << userId_ << ", view=" << canvas_.viewText();
}

void ZRtcRemoteUserImp::stopRenderVideoStream() {
  if (!isValidRoomContext()) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] stopRender: invalid room context, userId=" << userId_;
    return;
  }
  // Nothing is bound without a view.
  if (!canvas_.hasView()) return;
  const std::string doc = ZRtcUtil::renderDocument(roomId_, video_.streamId, userId_, std::nullopt);
  // A null track releases the view, and the document carries no render mode as nothing is drawn.
  // Callers must not have changed the canvas or the stream id yet, since both are read here.
  const int ret = roomContext_->renderVideoStream(nullptr, canvas_.view(), doc);
  if (ret != 0)
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] stopRender: renderVideoStream failed, ret=" << ret
                      << ", userId=" << userId_;
}

}  // namespace ZRtcEngine
