/*
 * Publishes the local user's camera, screen and audio, and draws the local preview. The mute calls
 * become publish or unpublish, which keep a wish and a state for each kind. A publish is only a
 * request: its stream id arrives later through handleLocalUserPublishSuccess, and onTimerTick ends
 * a request that gets no answer. A stop asked for before the id is known stays as a wish and is
 * carried out when the success arrives. The preview draws its canvases from the video track, or
 * from the capture source until there is a track. The methods take no lock, so calls must not
 * overlap.
 */
#include "ZRoom/zrtc_local_user_imp.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "client/room/room_client_json.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace ZRtcEngine {
namespace {

using zrtc::client::room::arrayMember;
using zrtc::client::room::textMember;

// A publish with no success after this long has failed.
constexpr int64_t kPublishTimeoutNs = 10 * rtc::kNumNanosecsPerSec;

// The kind indexes the table directly, so its values must run from 0 to 2 in this order.
const char* KindName(int kind) {
  static const char* const kNames[] = {"Video", "Screen", "Audio"};
  return kNames[kind];
}

VideoEncoderConfiguration DefaultCameraConfig() {
  VideoEncoderConfiguration config;
  config.sourceType = kVideoSourceCamera;
  config.frameRate = 20;
  config.maxFrameRate = 20;
  return config;
}

// A capture started for a publish: the encoder's capture size, frame rate and bitrate.
CapturerConfiguration CaptureConfigOf(const VideoEncoderConfiguration& encoder) {
  CapturerConfiguration config;
  config.resolution = encoder.captureResolution;
  config.frameRate = encoder.frameRate;
  // The capture is given the encoder's upper bitrate.
  config.bitrate = encoder.maxBitrate;
  return config;
}

VideoEncoderConfiguration DefaultScreenConfig() {
  VideoEncoderConfiguration config;
  config.sourceType = kVideoSourceScreen;
  config.frameRate = 15;
  config.maxFrameRate = 15;
  return config;
}

}  // namespace

ZRtcLocalUserImp::ZRtcLocalUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                                   const std::string& userId, VideoCaptureManagerGetter captureManager)
    : roomContext_(std::move(roomContext)),
      captureManager_(std::move(captureManager)),
      videoEncoderConfig_(DefaultCameraConfig()),
      screenEncoderConfig_(DefaultScreenConfig()),
      roomId_(roomId),
      userId_(userId) {}

ZRtcLocalUserImp::~ZRtcLocalUserImp() {
  // Must come first: it still needs the room context to stop streams and clear views, and the
  // observer to report the last state changes.
  clearRoomResource();
  observer_ = nullptr;
  roomContext_.reset();
}

// Affects render documents made from now on; canvases already being drawn are not drawn again.
void ZRtcLocalUserImp::setRoomIds(const std::string& roomId, const std::string& userId) {
  roomId_ = roomId;
  userId_ = userId;
}

ZRtcLocalUserImp::Publication& ZRtcLocalUserImp::publication(Kind kind) {
  return kind == kVideo ? video_ : kind == kScreen ? screen_ : audio_;
}

void ZRtcLocalUserImp::setState(Kind kind, StreamPublishState state) {
  Publication& p = publication(kind);
  // The old state is saved and the new one stored before the observer is called, so an observer
  // that calls back into this object meets the new state.
  const StreamPublishState old = p.state;
  p.state = state;
  // Without an observer the state still changes, only unreported.
  if (!observer_) return;
  switch (kind) {
    case kVideo: observer_->onVideoPushStateChanged(videoSourceType_, old, state, 0); break;
    case kScreen: observer_->onScreenPushStateChanged(old, state, 0); break;
    case kAudio: observer_->onAudioPushStateChanged(old, state, 0); break;
  }
}

int ZRtcLocalUserImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  return mute ? unpublish(kVideo, sourceType) : publish(kVideo, sourceType);
}

int ZRtcLocalUserImp::muteLocalScreenStream(bool mute, VideoSourceType sourceType) {
  return mute ? unpublish(kScreen, sourceType) : publish(kScreen, sourceType);
}

int ZRtcLocalUserImp::muteLocalAudioStream(bool mute) {
  // Audio has no video source; the camera value just fills the parameter and is not used for this
  // kind.
  return mute ? unpublish(kAudio, kVideoSourceCamera) : publish(kAudio, kVideoSourceCamera);
}

int ZRtcLocalUserImp::publish(Kind kind, VideoSourceType sourceType) {
  Publication& p = publication(kind);
  // Set before any early return, so that a new publish cancels a stop still waiting. Publish,
  // mute, publish in quick succession: the mute leaves kWishStop, the second publish sets
  // kWishPublish and returns 0 below, and onPublished then keeps the stream.
  p.wish = kWishPublish;
  // The published screen source has no other feed: unless the application runs the screen capture itself,
  // the publish runs it, also again after a stop asked for while the publish was under way.
  if (kind == kScreen) ensureScreenCapture();
  // A request under way or a live stream is not requested a second time.
  if (p.state == kStreamPublishing || p.state == kStreamPublished) return 0;
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::publish [PUBLISH] Invalid room context for local user: " << userId_;
    return -1;
  }
  int ret = 0;
  switch (kind) {
    case kVideo:
      videoSourceType_ = sourceType;
      // The feed is started before the request. A failure to start is only logged, and the publish
      // goes on.
      ensureCapture(sourceType);
      ret = roomContext_->startPublishVideoStream(0, videoEncoderConfig_, this);
      break;
    case kScreen:
      screenEncoderConfig_.sourceType = sourceType;
      ret = roomContext_->startPublishVideoStream(1, screenEncoderConfig_, this);
      break;
    case kAudio: ret = roomContext_->startPublishAudioStream(); break;
  }
  RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::publish [PUBLISH] " << KindName(kind) << " stream publishing, ret=" << ret;
  // The clock and the state are set whatever ret is, so a request that returned an error also
  // stays in kStreamPublishing until a success report, or until the timeout turns it into
  // kStreamUnpublished.
  p.startNs = rtc::TimeNanos();
  setState(kind, kStreamPublishing);
  return ret;
}

int ZRtcLocalUserImp::unpublish(Kind kind, VideoSourceType sourceType) {
  Publication& p = publication(kind);
  // Done before the early returns, so the capture ends even when no stream has been published yet.
  // It has no effect on a capture the application started.
  if (kind == kScreen) stopScreenCapture();
  p.wish = kWishStop;
  // The camera is also left alone before its first publish; the screen and audio only once unpublished.
  if (p.state == kStreamUnpublished || (kind == kVideo && p.state == kStreamPublishIdle)) return 0;
  if (kind == kVideo) videoSourceType_ = sourceType;
  // Reached while a publish is under way, and also for a screen or audio stream that was never
  // published. The state stays as it is and -1 is returned, but the wish is already stored for
  // onPublished.
  if (p.streamId.empty()) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::unpublish [PUBLISH] " << KindName(kind)
                        << " stream id is empty, unpublished once its publish succeeds";
    return -1;
  }
  if (!roomContext_) return -1;
  const int ret = roomContext_->stopPushStream(p.streamId);
  // The stream is gone: a later mute must not name it again.
  p.streamId.clear();
  // The state changes even if the stop returned an error; the caller learns of that through ret.
  setState(kind, kStreamUnpublished);
  return ret;
}

void ZRtcLocalUserImp::handleLocalUserPublishSuccess(const nlohmann::json& document) {
  const nlohmann::json* infos = arrayMember(document, "streamInfos");
  if (!infos) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::handleLocalUserPublishSuccess [PUBLISH] No streamInfos found in local "
                           "user publish success info";
    return;
  }
  // Every entry counts, also after one of them was unpublished at once.
  for (const nlohmann::json& info : *infos) {
    // Entries that are not objects are skipped, so one malformed entry does not stop the rest.
    if (!info.is_object()) continue;
    const std::string kind = textMember(info, "kind");
    const std::string streamId = textMember(info, "streamId");
    // The fourth of at least five dot-separated pieces tells the screen from other video.
    // "a.b.c.3.e" has "3" there and counts as the screen; "v2" is a single piece, leaves
    // deviceType empty and counts as the camera.
    const std::vector<std::string> pieces = ZRtcUtil::splitString(streamId, ".");
    const std::string deviceType = pieces.size() >= 5 ? pieces[3] : std::string();
    if (kind == "audio") {
      onPublished(kAudio, streamId);
    } else if (kind == "video") {
      onPublished(deviceType == "3" ? kScreen : kVideo, streamId);
    } else {
      RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::handleLocalUserPublishSuccess [PUBLISH] Unknown stream kind: " << kind;
    }
  }
}

void ZRtcLocalUserImp::onPublished(Kind kind, const std::string& streamId) {
  Publication& p = publication(kind);
  // Stored before the wish is looked at, because unpublish can only stop a stream whose id it
  // knows.
  p.streamId = streamId;
  RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::onPublished [PUBLISH] " << KindName(kind)
                   << " stream published successfully, streamId: " << streamId;
  if (p.wish == kWishStop) {
    // Unpublish asked for while the publish ran (or after it timed out): the stream goes at once, and the
    // application hears a change from published to unpublished.
    p.state = kStreamPublished;
    // With the id set and the state at kStreamPublished, this call passes the early returns of
    // unpublish and reaches stopPushStream. After a timeout the state would otherwise still be
    // kStreamUnpublished, and unpublish would return without stopping anything.
    if (kind == kAudio)
      muteLocalAudioStream(true);
    else if (kind == kScreen)
      muteLocalScreenStream(true, screenEncoderConfig_.sourceType);
    else
      muteLocalVideoStream(true, videoSourceType_);
    return;
  }
  // A repeated report for a live stream renews the id without raising a second event.
  if (p.state != kStreamPublished) setState(kind, kStreamPublished);
}

void ZRtcLocalUserImp::onTimerTick() {
  const int64_t now = rtc::TimeNanos();
  for (Kind kind : {kVideo, kAudio, kScreen}) {
    Publication& p = publication(kind);
    // The limit is checked only on ticks: a publish begun at 5 s is left alone by a tick at 14.9 s
    // and failed by the first one at 15 s or later.
    if (p.state != kStreamPublishing || now - p.startNs < kPublishTimeoutNs) continue;
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::onTimerTick [PUBLISH] " << KindName(kind) << " stream publish timeout";
    // Makes onPublished remove the stream if its success still arrives late. It is set before the
    // observer hears of the failure, so that a new publish started from that callback keeps its
    // own wish.
    p.wish = kWishStop;
    setState(kind, kStreamUnpublished);
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::onTimerTick [PUBLISH] " << KindName(kind)
                      << " stream publish failed due to timeout";
  }
}

void ZRtcLocalUserImp::ensureCapture(VideoSourceType sourceType) {
  // The manager is asked for at each use rather than kept, and may be null; the capture is then
  // left alone.
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  if (!manager) return;
  const CapturerConfiguration config = CaptureConfigOf(videoEncoderConfig_);
  int ret = 0;
  switch (sourceType) {
    case kVideoSourceCamera:
      // A capture that is already running keeps its own configuration.
      if (!manager->IsCameraCapturing()) ret = manager->StartCameraCapture(config);
      break;
    case kVideoSourceCustom:
    case kVideoSourceCustomSecond:
      if (!manager->IsCustomCapturing()) ret = manager->StartCustomCapture(config);
      break;
    case kVideoSourceScreen:
    case kVideoSourceCustomScreen: ret = manager->StartScreenCapture(config); break;
  }
  if (ret != 0)
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::ensureCapture [CAPTURE] sourceType=" << sourceType << " ret=" << ret;
}

void ZRtcLocalUserImp::ensureScreenCapture() {
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  // A running capture leaves startedScreenCapture_ as it was. If the application started it, the
  // flag stays false and stopScreenCapture will not touch it.
  if (!manager || manager->ScreenCapturer()->isRunning()) return;
  const int ret = manager->StartScreenCapture(CaptureConfigOf(screenEncoderConfig_));
  if (ret == 0)
    startedScreenCapture_ = true;
  else
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::ensureScreenCapture [CAPTURE] ret=" << ret;
}

void ZRtcLocalUserImp::stopScreenCapture() {
  if (!startedScreenCapture_) return;
  // Cleared before the stop and not restored if that fails, so a failed stop is not tried again by
  // a later unpublish.
  startedScreenCapture_ = false;
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  const int ret = manager ? manager->StopScreenCapture() : 0;
  if (ret != 0) RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::stopScreenCapture [CAPTURE] ret=" << ret;
}

int ZRtcLocalUserImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  // Kept even when there is no stream yet: the next publish sends it, and 0 is returned. If the
  // room context refuses it for a live stream, the new configuration is still the stored one.
  videoEncoderConfig_ = config;
  if (video_.streamId.empty()) return 0;
  if (!roomContext_) return -1;
  const int ret = roomContext_->setVideoEncoderConfiguration(config, video_.streamId);
  if (ret != 0)
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::setVideoEncoderConfiguration [VIDEO] Failed to set video encoder "
                         "configuration, result: "
                      << ret;
  return ret;
}

int ZRtcLocalUserImp::setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) {
  // This also replaces the source type that sourceTypeOfStream and clearRoomResource use for the
  // screen.
  screenEncoderConfig_ = config;
  if (screen_.streamId.empty()) return 0;
  if (!roomContext_) return -1;
  const int ret = roomContext_->setVideoEncoderConfiguration(config, screen_.streamId);
  if (ret != 0)
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::setScreenEncoderConfiguration [VIDEO] Failed to set screen encoder "
                         "configuration, result: "
                      << ret;
  return ret;
}

int ZRtcLocalUserImp::pushEncodedVideoFrame(const VideoFrame& frame) {
  // Frames go out under the camera publication's id, which is empty until its publish succeeds.
  if (roomContext_) roomContext_->pushEncodedVideoFrame(video_.streamId, frame);
  return 0;
}

bool ZRtcLocalUserImp::sourceTypeOfStream(const std::string& streamId, VideoSourceType* sourceType) const {
  // An unpublished camera or screen has an empty id as well, so without this check an empty
  // argument would match it.
  if (streamId.empty()) return false;
  if (streamId == video_.streamId) {
    *sourceType = videoSourceType_;
    return true;
  }
  if (streamId == screen_.streamId) {
    *sourceType = screenEncoderConfig_.sourceType;
    return true;
  }
  return false;
}

// ---- Local preview

int ZRtcLocalUserImp::setupLocalVideo(const VideoCanvas& canvas) {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::setupLocalVideo [RENDER] Invalid room context for local user: " << userId_;
    return -1;
  }
  OwnedCanvas target(canvas);
  if (!target.hasView()) {
    RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::setupLocalVideo [RENDER] view is null, remove canvas for local user: "
                     << userId_;
    // A canvas without a view removes all canvases, not just one.
    stopRenderLocalVideoStream();
    return 0;
  }
  bool replaced = false;
  for (OwnedCanvas& existing : canvases_) {
    // A view appears once in the list: setting the same view again, for instance with another
    // render mode, replaces its entry.
    if (existing.sameView(target)) {
      existing = target;
      replaced = true;
    }
  }
  if (!replaced) canvases_.push_back(target);
  // With a track only the new canvas needs drawing, as the others are already attached.
  if (videoTrack_) {
    renderCanvas(target);
  } else {
    RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::setupLocalVideo [RENDER] video track not ready, start preview for local "
                        "user: "
                     << userId_;
    // Draws all canvases from the capture source. Its result is not passed on: without a source
    // the canvas stays in the list, to be drawn by a later startPreview, or by setVideoTrack while
    // the wish is to publish.
    startPreview(target.sourceType());
  }
  return 0;
}

int ZRtcLocalUserImp::startPreview(VideoSourceType sourceType) {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::startPreview [RENDER] invalid room context for local user: " << userId_;
    return -1;
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source = getVideoSourceBySourceType(sourceType);
  if (!source) {
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::startPreview [RENDER] failed to get video source, sourceType="
                      << sourceType;
    return -1;
  }
  previewSource_ = source;
  // Sends no publish by itself, but setVideoTrack starts rendering only while this wish is set.
  video_.wish = kWishPublish;
  if (hasCanvas())
    startRenderLocalVideoStream();
  else
    RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::startPreview [RENDER] canvas view not set yet, will render when "
                        "setupLocalVideo is called";
  return 0;
}

int ZRtcLocalUserImp::stopPreview(VideoSourceType /*sourceType*/) {
  // Comes before the track and source are dropped, since they decide which call clears the views.
  // It also empties the canvas list, so a later preview needs setupLocalVideo again.
  stopRenderLocalVideoStream();
  videoTrack_ = nullptr;
  previewSource_ = nullptr;
  // A camera publish still pending is unpublished when it succeeds.
  video_.wish = kWishStop;
  return 0;
}

void ZRtcLocalUserImp::setVideoTrack(webrtc::MediaStreamTrackInterface* track) {
  if (track == videoTrack_.get()) {
    RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::setVideoTrack [RENDER] track is the same as current, no action needed";
    return;
  }
  videoTrack_ = track;
  // A null track is only forgotten; the canvases stay in the list for the next one.
  if (!track) return;
  // From here on the track feeds the canvases, and starting the render again moves them over from
  // the preview source.
  previewSource_ = nullptr;
  if (hasCanvas() && video_.wish == kWishPublish) {
    RTC_LOG(LS_INFO) << "ZRtcLocalUserImp::setVideoTrack [RENDER] Video track and canvas view both available, "
                        "starting render for local user: "
                     << userId_;
    startRenderLocalVideoStream();
  }
}

void ZRtcLocalUserImp::renderCanvas(const OwnedCanvas& canvas) {
  if (!roomContext_) return;
  if (!videoTrack_ && !previewSource_) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::renderCanvas [RENDER] Video track and preview source are null for "
                           "local user: "
                        << userId_;
    return;
  }
  if (!canvas.hasView()) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::renderCanvas [RENDER] Video canvas view is null for local user: "
                        << userId_;
    return;
  }
  // During a preview before publishing, the stream id in this document is still empty.
  const std::string doc = ZRtcUtil::renderDocument(roomId_, video_.streamId, userId_, canvas.renderMode());
  if (videoTrack_)
    roomContext_->renderVideoStream(videoTrack_.get(), canvas.view(), doc);
  else
    roomContext_->renderVideoSource(previewSource_.get(), canvas.view(), doc);
}

void ZRtcLocalUserImp::startRenderLocalVideoStream() {
  if (!roomContext_) return;
  if (!videoTrack_ && !previewSource_) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::startRenderLocalVideoStream [RENDER] Video track and preview source "
                           "are null for local user: "
                        << userId_;
    return;
  }
  if (!hasCanvas()) {
    RTC_LOG(LS_WARNING) << "ZRtcLocalUserImp::startRenderLocalVideoStream [RENDER] Video canvas list is empty for "
                           "local user: "
                        << userId_;
    return;
  }
  for (const OwnedCanvas& canvas : canvases_) renderCanvas(canvas);
}

void ZRtcLocalUserImp::stopRenderLocalVideoStream() {
  // Without a room context the canvases are kept, as no view could be cleared.
  if (!roomContext_ || !hasCanvas()) return;
  const std::string doc = ZRtcUtil::renderDocument(roomId_, video_.streamId, userId_, std::nullopt);
  for (const OwnedCanvas& canvas : canvases_) {
    if (!canvas.hasView()) continue;
    // Mirrors the choice in renderCanvas, so a view is cleared through the same call that attached
    // it: the source call only when there is a preview source and no track.
    if (!videoTrack_ && previewSource_)
      roomContext_->renderVideoSource(nullptr, canvas.view(), doc);
    else
      roomContext_->renderVideoStream(nullptr, canvas.view(), doc);
  }
  canvases_.clear();
}

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> ZRtcLocalUserImp::getVideoSourceBySourceType(
    VideoSourceType sourceType) {
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  if (!manager) {
    RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::getVideoSourceBySourceType [CAPTURE] captureMgr is null";
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
  switch (sourceType) {
    case kVideoSourceCamera:
    case kVideoSourceCustom:
    case kVideoSourceCustomSecond:
      // Camera and custom capture share this one source, which can be null when no capture has
      // been started.
      source = manager->VideoSource();
      if (!source)
        RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::getVideoSourceBySourceType [CAPTURE] video source is null, call "
                             "startCameraCapture or startCustomCapture first";
      return source;
    case kVideoSourceScreen:
    case kVideoSourceCustomScreen:
      source = manager->ScreenSource();
      if (!source)
        RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::getVideoSourceBySourceType [CAPTURE] screen source is null, call "
                             "startScreenCapture first";
      return source;
  }
  // Reached only by a value outside the enumerators handled above.
  RTC_LOG(LS_ERROR) << "ZRtcLocalUserImp::getVideoSourceBySourceType [CAPTURE] unsupported sourceType=" << sourceType;
  return nullptr;
}

void ZRtcLocalUserImp::clearRoomResource() {
  // Runs while the ids, the track and the preview source are still set, as the clearing documents
  // and the choice of call depend on them.
  stopRenderLocalVideoStream();
  // The reports name the sources the application published.
  muteLocalVideoStream(true, videoSourceType_);
  // The mutes need the stream ids, so they precede the reset below. A publish still under way
  // cannot be stopped here, but its wish stays kWishStop, and a late success is unpublished at
  // once.
  muteLocalScreenStream(true, screenEncoderConfig_.sourceType);
  muteLocalAudioStream(true);
  videoTrack_ = nullptr;
  previewSource_ = nullptr;
  canvases_.clear();
  for (Kind kind : {kVideo, kScreen, kAudio}) {
    Publication& p = publication(kind);
    p.streamId.clear();
    // Set directly, without telling the observer; the mutes above have already reported the
    // streams they stopped.
    p.state = kStreamPublishIdle;
  }
  // Cleared last, because the steps above still use the ids in documents and logs; setRoomIds
  // supplies new ones.
  roomId_.clear();
  userId_.clear();
}

}  // namespace ZRtcEngine
