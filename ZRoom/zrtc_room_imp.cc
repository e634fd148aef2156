// The room object as a whole: construction, the join and leave state machine, the join document, the join
// answer, the timer with the join time-out, and the events that pass straight through to the engine.
#include "ZRoom/zrtc_room_imp.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "ZContext/i_rtc_context.h"
#include "ZContext/zrtc_room_context_imp.h"
#include "ZRoom/zrtc_local_user_imp.h"
#include "ZRoom/zrtc_remote_user_imp.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/ohos/device_info.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
using zrtc::client::room::dumpJson;
using zrtc::client::room::parseOutside;

// A join with no answer after this long has failed.
constexpr int64_t kJoinTimeoutNs = 15 * rtc::kNumNanosecsPerSec;

// The camera settings a room starts with, before the application chooses its own. The frame rate
// equals its maximum, and the minimum bitrate lies below the maximum.
VideoEncoderConfiguration DefaultRoomCameraConfig() {
  VideoEncoderConfiguration config;
  config.sourceType = kVideoSourceCamera;
  config.captureResolution = 4;
  config.resolution = 3;
  config.frameRate = 25;
  config.maxFrameRate = 25;
  config.maxBitrate = 1400000;
  config.minBitrate = 1000000;
  return config;
}

// Returns a copy, so the result stays valid after either argument is gone.
std::string OrFallback(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

}  // namespace

// Must run on the thread that will own the room: that thread is stored for later hops and also
// given to the context created here when the caller passes none. The capture manager getter is
// only copied into that context, because the body still needs it for the local user.
ZRtcRoomImp::ZRtcRoomImp(IRtcContext* context, std::shared_ptr<IRtcRoomContext> roomContext,
                         VideoCaptureManagerGetter captureManager)
    : ownerThread_(rtc::Thread::Current()),
      rtcContext_(context),
      roomContext_(roomContext ? std::move(roomContext)
                               : std::make_shared<ZRtcRoomContextImp>(context, rtc::Thread::Current(), nullptr,
                                                                      captureManager)),
      videoEncoderConfig_(DefaultRoomCameraConfig()) {
  roomContext_->setObserver(this);
  // Both ids are still empty here; joinRoom hands the real ones over through setRoomIds. This is
  // the last use of the getter, so it can be moved.
  localUser_ = std::make_unique<ZRtcLocalUserImp>(roomContext_, roomId_, userId_, std::move(captureManager));
  localUser_->setObserver(this);
}

// Tears the room down without leaving it: no leave request is sent and no onLeaveRoom is raised,
// so a caller who wants either calls leaveRoom first. Observers are detached before their objects
// go, and the context is detached last because the users still hold it.
ZRtcRoomImp::~ZRtcRoomImp() {
  // Nothing the users report while they go reaches the engine, and no media thread reaches this object.
  for (auto& [id, user] : remoteUsersMap_) user->setObserver(nullptr);
  remoteUsersMap_.clear();
  localUser_->setObserver(nullptr);
  localUser_.reset();
  roomContext_->setObserver(nullptr);
  connectedRooms_.clear();
}

// Returns a copy made under the lock, so a caller on another thread never reads a string while
// setIds is changing it.
std::string ZRtcRoomImp::getRoomId() {
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return roomId_;
}

std::string ZRtcRoomImp::getUserId() {
  std::lock_guard<std::mutex> lock(ids_mutex_);
  return userId_;
}

// Both ids change under one lock. The getters lock separately, though, so two calls in a row may
// fall on either side of a change.
void ZRtcRoomImp::setIds(const std::string& roomId, const std::string& userId) {
  std::lock_guard<std::mutex> lock(ids_mutex_);
  roomId_ = roomId;
  userId_ = userId;
}

// ---- Join and leave

std::string ZRtcRoomImp::buildJoinDocument(const JoinRoomParams& params) {
  // The user id doubles as the nickname, and the room id travels under the key userRoomId. The
  // three fields added below are left out when empty rather than sent as empty strings.
  json auth = {{"token", params.token},
               {"userId", params.userId},
               {"nickName", params.userId},
               {"userRoomId", params.roomId},
               {"roomTemplate", params.roomTemplate},
               {"controlVersion", 1}};
  if (!params.appId.empty()) auth["appId"] = params.appId;
  if (!params.nonce.empty()) auth["nonce"] = params.nonce;
  if (!params.timestamp.empty()) auth["timestamp"] = params.timestamp;
  std::string deviceId, model, type, os;
  // With no context or no device info the four strings stay empty, and the fallbacks below fill
  // every device field.
  if (IDeviceInfo* info = rtcContext_ ? rtcContext_->getDeviceInfo() : nullptr) {
    deviceId = info->getDeviceId();
    model = info->getDeviceModel();
    type = info->getDeviceType();
    os = info->getOSVersion();
  }
  // The fallback id contains the user id, so users without a device id still differ: "bob" gives
  // "native_device_bob". The model serves as both name and mode, each with its own fallback.
  json device = {{"deviceId", deviceId.empty() ? "native_device_" + params.userId : deviceId},
                 {"deviceName", OrFallback(model, "Native Device")},
                 {"deviceType", OrFallback(type, "NATIVE_Type")},
                 {"deviceMode", OrFallback(model, "NATIVE_Model")},
                 {"osVersion", OrFallback(os, "1.0.0")}};
  json appData = {{"publishEncodedVideo", params.publishEncodedVideo},
                  {"enableCustomAudioCapture", params.enableCustomAudioCapture}};
  // These keys appear only when they are set, so a missing key stands for false or for no address.
  // The two flags above are sent either way.
  if (params.usedLive) appData["usedLive"] = true;
  if (params.isBroadcaster) appData["isBroadcaster"] = true;
  if (!params.pushLiveUrl.empty()) appData["pushLiveUrl"] = params.pushLiveUrl;
  return dumpJson({{"authInfo", auth}, {"deviceInfo", device}, {"appData", appData}});
}

// Starts a join and returns before it is answered: 0 means only that the request went out. The
// outcome comes later through onJoinRoomSuccess, onRoomError or the time-out in onTimerTick. Bad
// parameters are refused before any state changes.
int ZRtcRoomImp::joinRoom(const JoinRoomParams& params) {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::joinRoom [ROOM] roomId=" << params.roomId << ", userId=" << params.userId;
  if (params.token.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::joinRoom [ROOM] Invalid token";
    return -1;
  }
  if (params.userId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::joinRoom [ROOM] Invalid userId";
    return -1;
  }
  if (params.roomId.empty()) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::joinRoom [ROOM] Invalid roomId";
    return -1;
  }
  // Set before the state check, so even a refused join replaces an earlier leave request, and
  // onJoinRoomSuccess then treats a pending answer as wanted.
  lastRequest_ = RequestJoin;
  if (roomState_ == RoomJoining || roomState_ == RoomJoined) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::joinRoom [ROOM] Room state is joining or joined, current state: " << roomState_;
    return -1;
  }
  // A join the service may still hold (one that timed out and was never answered) goes before the new one.
  if (contextJoined_) leaveAbandonedJoin();
  // State and ids are in place before the context is called, because the report handlers act on
  // roomState_ and would ignore an answer that came in any other state.
  roomState_ = RoomJoining;
  setIds(params.roomId, params.userId);
  localUser_->setRoomIds(params.roomId, params.userId);
  linkLost_ = false;
  statsTicks_ = 0;
  const int ret = roomContext_->joinRoom(buildJoinDocument(params));
  if (ret != 0) {
    // Undoes the steps above. No event is raised, since the caller gets the code directly, and
    // contextJoined_ stays false because there is nothing to leave.
    roomState_ = RoomUnJoined;
    setIds(std::string(), std::string());
    localUser_->setRoomIds(std::string(), std::string());
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::joinRoom [ROOM] Failed to call joinRoom, result: " << ret;
    return ret;
  }
  // Tracks what the service may hold, apart from what the application was told. A join that times
  // out sets roomState_ back to RoomUnJoined but keeps this flag, and that is how the next join or
  // leave knows there is something to clean up.
  contextJoined_ = true;
  // Taken after the call, so time spent inside it does not count towards the 15 seconds.
  joinStartTime_ = rtc::TimeNanos();
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::joinRoom [ROOM] joinRoom call successful, waiting for onJoinRoomSuccess callback. "
                      "RoomId: "
                   << params.roomId << ", userId: " << params.userId;
  return 0;
}

void ZRtcRoomImp::leaveAbandonedJoin() {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::leaveAbandonedJoin [ROOM] leaving the service's room of an abandoned join";
  // Cleared before the call and not restored on failure, so an abandoned join gets one attempt and
  // cannot block a new join. leaveRoom differs: it clears the flag only after success.
  contextJoined_ = false;
  const int ret = roomContext_->leaveRoom();
  if (ret != 0) RTC_LOG(LS_ERROR) << "ZRtcRoomImp::leaveAbandonedJoin [ROOM] failed, result: " << ret;
}

// Cleans up while the service's room is still held, then leaves it, and raises onLeaveRoom only if
// that worked.
int ZRtcRoomImp::leaveRoom() {
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::leaveRoom started";
  lastRequest_ = RequestLeave;
  if (roomState_ == RoomUnJoined) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::leaveRoom [ROOM] Room is already in UnJoined state";
    // A join that failed or timed out still holds the link and the factory until they are left.
    if (contextJoined_) leaveAbandonedJoin();
    // The caller gets -1 even when an abandoned join was just left, and no onLeaveRoom follows,
    // because the application was never in the room.
    return -1;
  }
  try {
    stopPublishMixStream();
    // The loop runs over a copy, so a change to connectedRooms_ during disconnectOtherRoom cannot
    // invalidate the iteration.
    const std::vector<ConnectRoomParams> rooms = connectedRooms_;
    for (const ConnectRoomParams& room : rooms) {
      // Caught for each room, so one that fails does not keep the others connected.
      try {
        disconnectOtherRoom(room);
      } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "ZRtcRoomImp::leaveRoom [ROOM] Failed to disconnect room userRoomId=" << room.roomId
                          << ", userId=" << room.userId << ": " << e.what();
      }
    }
    connectedRooms_.clear();
    localUser_->clearRoomResource();
    // Leaving raises no user-offline event.
    remoteUsersMap_.clear();
  } catch (const std::exception& e) {
    // Only logged: a failed cleanup must not stop the leave itself.
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::leaveRoom [ROOM] Exception during resource cleanup: " << e.what();
  }
  const int ret = roomContext_->leaveRoom();
  // The state, the ids and contextJoined_ are kept, so leaveRoom can be called again, although the
  // users and connected rooms are already gone. lastRequest_ stays RequestLeave, so a join answer
  // that arrives now triggers another leave.
  if (ret != 0) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::leaveRoom failed, result: " << ret;
    return ret;
  }
  contextJoined_ = false;
  roomState_ = RoomUnJoined;
  // The engine reads both ids while it handles the event.
  raise([this](IRtcRoomObserver* o) { o->onLeaveRoom(this); });
  setIds(std::string(), std::string());
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::leaveRoom completed successfully";
  return 0;
}

void ZRtcRoomImp::onJoinRoomSuccess(const std::string& info) {
  // For example, a join times out at 15 s, which sets RoomUnJoined and RequestLeave while
  // contextJoined_ stays true. If the answer comes at 16 s, the service's room is left quietly.
  // The other branch serves a leave that failed while the join was pending.
  if (lastRequest_ == RequestLeave) {
    // The application left, or the join timed out: the service's room must not keep a participant nobody
    // follows. A leave that already ran left it; the room then is as the leave made it.
    if (roomState_ == RoomUnJoined && contextJoined_)
      leaveAbandonedJoin();
    else if (roomState_ != RoomUnJoined)
      leaveRoom();
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onJoinRoomSuccess [ROOM] Ignoring onJoinRoomSuccess callback as user has "
                           "already requested to leave the room.";
    return;
  }
  // Also stops a repeated answer from adding the users and raising the event a second time.
  if (roomState_ != RoomJoining) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onJoinRoomSuccess [ROOM] Received onJoinRoomSuccess but room state is not "
                           "Joining, current state: "
                        << roomState_;
    return;
  }
  roomState_ = RoomJoined;
  RTC_LOG(LS_INFO) << "ZRtcRoomImp::onJoinRoomSuccess [ROOM] Room joined successfully, roomId=" << getRoomId()
                   << ", userId=" << getUserId();
  // An unreadable document does not undo the join: the error is logged, no present users are
  // added, and the application still gets onJoinRoomSuccess.
  const json doc = parseOutside(info);
  if (doc.is_null())
    RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onJoinRoomSuccess [ROOM] Failed to parse join room success info JSON";
  else
    handleRemoteUsersFromInfo(doc);
  // After the users already present, so the application learns of the join after their onUserJoined.
  raise([this](IRtcRoomObserver* o) { o->onJoinRoomSuccess(this, 0); });
}

// Drives everything in the room that depends on time: the join time-out, the users' own time
// limits such as the one for subscribing, the context, and the request for statistics.
void ZRtcRoomImp::onTimerTick() {
  if (roomState_ == RoomJoining && rtc::TimeNanos() - joinStartTime_ >= kJoinTimeoutNs) {
    RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onTimerTick [ROOM] Join room timeout after 15 seconds";
    // Both fields change before the event, so an application that calls joinRoom from inside
    // onError is not refused. RequestLeave makes a late answer lead to a leave instead of a join.
    roomState_ = RoomUnJoined;
    lastRequest_ = RequestLeave;
    raise([this](IRtcRoomObserver* o) { o->onError(this, -111, "Join room timeout"); });
  }
  localUser_->onTimerTick();
  for (auto& [id, user] : remoteUsersMap_) user->onTimerTick();
  roomContext_->onTimerTick();
  // The counter moves only while joined, because the state is tested first. Statistics are
  // requested on every kStatsIntervalTicks-th such tick, and joinRoom starts the count afresh.
  if (roomState_ == RoomJoined && ++statsTicks_ >= kStatsIntervalTicks) {
    statsTicks_ = 0;
    roomContext_->getSDKStats();
  }
}

// ---- The signalling link

void ZRtcRoomImp::onLinkLost(int code, int type) {
  RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onLinkLost [NETWORK] code=" << code << ", type=" << type;
  // A lost link is reported once per join, since joinRoom resets the flag. Losses outside a join
  // or a joined room concern nobody.
  if (linkLost_ || (roomState_ != RoomJoining && roomState_ != RoomJoined)) return;
  linkLost_ = true;
  // Nothing joins again by itself: a dropped link needs the application to join again; a closed one ended
  // the session.
  ConnectionStateType state = kConnectionStateFailed;
  // A disconnect gives failed with rejoin needed, a close gives disconnected with interrupted, and
  // any other type keeps the defaults, failed with interrupted.
  ConnectionChangedReasonType reason = kConnectionChangedInterrupted;
  if (type == zrtc::client::signal::ZRTC_Event_Net_Disconnect) {
    reason = kConnectionChangedRejoinNeeded;
  } else if (type == zrtc::client::signal::ZRTC_Event_Net_Close) {
    state = kConnectionStateDisconnected;
  }
  // roomState_ is left alone: a joined room stays RoomJoined, and joinRoom answers -1 until
  // leaveRoom has run. A link lost during a join leaves the 15 second time-out running.
  raise([this](IRtcRoomObserver* o) { o->onConnectionLost(this); });
  raise([&](IRtcRoomObserver* o) { o->onConnectionStateChanged(this, state, reason); });
}

// ---- Reports that pass through

void ZRtcRoomImp::onRoomError(int code, const std::string& message) {
  RTC_LOG(LS_ERROR) << "ZRtcRoomImp::onRoomError error=" << code;
  // While joining, every error of the room client ends the join (it never retries): the application hears it
  // now rather than at the time-out. The service may still hold the join; a leave or the next join leaves it.
  if (roomState_ != RoomJoining || lastRequest_ != RequestJoin) return;
  RTC_LOG(LS_WARNING) << "ZRtcRoomImp::onRoomError [ROOM] the join failed: " << code << " " << message;
  // The same two settings as in the time-out, also made before the events, so a handler may join
  // again at once. contextJoined_ is untouched, which lets that join leave the old one first.
  roomState_ = RoomUnJoined;
  lastRequest_ = RequestLeave;
  raise([&](IRtcRoomObserver* o) { o->onError(this, code, message); });
  raise([this](IRtcRoomObserver* o) {
    o->onConnectionStateChanged(this, kConnectionStateFailed, kConnectionChangedJoinFailed);
  });
}

// Volume reports end here; nothing is passed on to the engine.
void ZRtcRoomImp::onUserAudioVolumes(const std::string& /*info*/) {}

void ZRtcRoomImp::onSDKStatsReceived(const std::string& json) {
  raise([&](IRtcRoomObserver* o) { o->onSDKStatsReceived(this, json); });
}

void ZRtcRoomImp::onKeyFrameRequested(const std::string& streamId) {
  raise([&](IRtcRoomObserver* o) { o->onKeyFrameRequested(this, streamId); });
}

void ZRtcRoomImp::onTargetBitrateUpdated(const std::string& streamId, unsigned int bitrate) {
  raise([&](IRtcRoomObserver* o) { o->onTargetBitrateUpdated(this, streamId, bitrate); });
}

void ZRtcRoomImp::onVideoPushStateChanged(VideoSourceType sourceType, StreamPublishState oldState,
                                          StreamPublishState newState, int elapsed) {
  raise([&](IRtcRoomObserver* o) { o->onVideoStreamPublishStateChanged(this, sourceType, oldState, newState, elapsed); });
}

// The screen has its own report without a source type, so the type is filled in here and the
// engine receives camera and screen through one event.
void ZRtcRoomImp::onScreenPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) {
  raise([&](IRtcRoomObserver* o) {
    o->onVideoStreamPublishStateChanged(this, kVideoSourceScreen, oldState, newState, elapsed);
  });
}

void ZRtcRoomImp::onAudioPushStateChanged(StreamPublishState oldState, StreamPublishState newState, int elapsed) {
  raise([&](IRtcRoomObserver* o) { o->onAudioStreamPublishStateChanged(this, oldState, newState, elapsed); });
}

void ZRtcRoomImp::onVideoSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                               StreamSubscribeState newState, int elapsed) {
  raise([&](IRtcRoomObserver* o) { o->onVideoSubscribeStateChanged(this, userId, oldState, newState, elapsed); });
}

void ZRtcRoomImp::onAudioSubscribeStateChanged(const std::string& userId, StreamSubscribeState oldState,
                                               StreamSubscribeState newState, int elapsed) {
  raise([&](IRtcRoomObserver* o) { o->onAudioSubscribeStateChanged(this, userId, oldState, newState, elapsed); });
}

void ZRtcRoomImp::onUserMuteAudio(const std::string& userId, bool muted) {
  raise([&](IRtcRoomObserver* o) { o->onUserMuteAudio(this, userId, muted); });
}

void ZRtcRoomImp::onUserMuteVideo(const std::string& userId, bool muted) {
  raise([&](IRtcRoomObserver* o) { o->onUserMuteVideo(this, userId, muted); });
}

// Runs on the media engine's audio thread and calls the observer there, without a hop to the owner
// thread. A slow handler therefore holds up audio, and one that needs the frame later has to copy
// it.
void ZRtcRoomImp::onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) {
  raise([&](IRtcRoomObserver* o) { o->onRemoteAudioFrame(this, userId, frame); });
}

void ZRtcRoomImp::onFirstRemoteVideoFrame(const std::string& userId, int width, int height) {
  // The decoding thread: the event is raised on the room's own thread, where its ids live.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE, ownerThread_, [this, userId, width, height] {
    // The user may have left between the decoded frame and this call, and the application should
    // not hear of a user it knows to be gone. The lambda holds copies of its arguments, because
    // the caller's are gone by now.
    if (!remoteUsersMap_.count(userId)) return;
    raise([&](IRtcRoomObserver* o) { o->onFirstRemoteVideoFrame(this, userId, width, height); });
  });
}

void ZRtcRoomImp::sendEventReport(const std::string& name, int code, const std::vector<std::string>& args) {
  // A local copy goes to the context, so the caller's list stays as it was whatever the call does
  // with it.
  std::vector<std::string> items = args;
  roomContext_->sendEventReport(name, code, items);
}

bool ZRtcRoomImp::getLocalStreamSourceType(const std::string& streamId, VideoSourceType* sourceType) {
  return localUser_->sourceTypeOfStream(streamId, sourceType);
}

}  // namespace ZRtcEngine
