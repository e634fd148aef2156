// The room's reports to the engine, turned into calls of the application's handler. Each event carries a
// connection made of copies of the room's current ids, and copies of its texts; all of them live until the
// handler's call returns. Reports run synchronously on the thread that raised them.
#include <string>

#include "ZEngine/rtc_stats_json.h"
#include "ZEngine/zrtc_engine_imp.h"
#include "ZEngine/zrtc_engine_text.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

// Reads the ids at the moment of the call, so a report shows what the room holds then, not what it
// held at join. A null room gives default texts, which reach the handler as two empty ids.
ConnectionTexts connectionOf(IRtcRoom* room) {
  if (!room) return ConnectionTexts();
  return ConnectionTexts(room->getRoomId(), room->getUserId());
}

}  // namespace

// Does two independent jobs: it reattaches the room audio observer to the playout side, then tells
// the application. The first comes before the handler check, so the observer is attached even when
// the event itself is dropped.
void ZRtcEngineImp::onJoinRoomSuccess(IRtcRoom* room, int elapsed) {
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::onJoinRoomSuccess [ROOM] elapsed=" << elapsed;
  // The factory, and with it the playout observer, may have been rebuilt for this join.
  if (IRtcRoomAudioFrameObserver* observer = roomAudioFrameObserver_.load()) {
    // Without a context there is no playout observer to attach to, and this step is skipped
    // without a warning.
    if (context_) {
      IRtcContextWrapper* wrapper = context_->getWrapper();
      // A missing wrapper is folded into a null playout, so both cases end in the one warning
      // below.
      zrtc::ohos::AudioFrameObserver* playout = wrapper ? wrapper->getAudioFrameObserver() : nullptr;
      if (playout)
        playout->SetRoomAudioFrameObserver(observer);
      else
        RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onJoinRoomSuccess ADM observer is null";
    }
  }
  // A null room drops this event, while many of the reports below still go out with empty ids.
  if (!eventHandler_ || !room) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onJoinRoomSuccess [ROOM] eventHandler or room is null";
    return;
  }
  // A named local, so the id texts that the connection refers to stay alive for the whole of the
  // handler's call.
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onJoinRoomSuccess(conn.connection(), elapsed);
}

// Tests the handler but not the room: losing the connection is reported even for a null room, with
// empty ids.
void ZRtcEngineImp::onConnectionLost(IRtcRoom* room) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onConnectionLost(conn.connection());
}

void ZRtcEngineImp::onConnectionStateChanged(IRtcRoom* room, ConnectionStateType state,
                                             ConnectionChangedReasonType reason) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onConnectionStateChanged(conn.connection(), state, reason);
}

void ZRtcEngineImp::onUserJoined(IRtcRoom* room, const std::string& userId, const std::string& nickName, int elapsed) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  // The arguments are references that may point into the room's own records. The copies stay valid
  // even if the handler's call leads the room to change or drop those records.
  const std::string user = userId, nick = nickName;
  eventHandler_->onUserJoined(conn.connection(), user.c_str(), nick.c_str(), elapsed);
}

void ZRtcEngineImp::onUserOffline(IRtcRoom* room, const std::string& userId) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  eventHandler_->onUserOffline(conn.connection(), user.c_str());
}

// The room must still hold its ids when it raises this, because they are read here; a room that
// cleared them first would be reported as leaving with empty ids.
void ZRtcEngineImp::onLeaveRoom(IRtcRoom* room) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onLeaveRoom(conn.connection());
}

void ZRtcEngineImp::onSEIMessageReceived(IRtcRoom* room, const std::string& userId, const std::string& message) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  // The handler gets C strings without a length, so a message with a zero byte inside appears to
  // end at that byte.
  const std::string user = userId, text = message;
  eventHandler_->onSEIMessageReceived(conn.connection(), user.c_str(), text.c_str());
}

// Takes the same arguments as onCustomMessage but ends in a different handler operation; keep the
// two apart when changing either. The data text is passed on unparsed.
void ZRtcEngineImp::onCustomRoomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                                        const std::string& eventName, const std::string& data) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId, nick = nickName, event = eventName, body = data;
  eventHandler_->onCustomRoomMessage(conn.connection(), user.c_str(), nick.c_str(), event.c_str(), body.c_str());
}

void ZRtcEngineImp::onCustomMessage(IRtcRoom* room, const std::string& userId, const std::string& nickName,
                                    const std::string& eventName, const std::string& data) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId, nick = nickName, event = eventName, body = data;
  eventHandler_->onCustomMessage(conn.connection(), user.c_str(), nick.c_str(), event.c_str(), body.c_str());
}

void ZRtcEngineImp::onAudioStreamPublishStateChanged(IRtcRoom* room, StreamPublishState oldState,
                                                     StreamPublishState newState, int elapsed) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onAudioStreamPublishStateChanged(conn.connection(), oldState, newState, elapsed);
}

// Passes the source type on exactly as the room gives it. The key frame and bitrate reports
// differ: they look the type up by stream id and reduce it to camera or screen.
void ZRtcEngineImp::onVideoStreamPublishStateChanged(IRtcRoom* room, VideoSourceType sourceType,
                                                     StreamPublishState oldState, StreamPublishState newState,
                                                     int elapsed) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onVideoStreamPublishStateChanged(conn.connection(), sourceType, oldState, newState, elapsed);
}

void ZRtcEngineImp::onConnectOtherRoom(IRtcRoom* room, const std::string& userId, int code,
                                       const std::string& message) {
  // The null checks come before connectionOf, so a report without a room is logged and dropped
  // rather than sent with empty ids. The code goes through unchanged in the normal case.
  if (!eventHandler_ || !room) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onConnectOtherRoom [ROOM] eventHandler or room is null";
    return;
  }
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId, text = message;
  eventHandler_->onConnectOtherRoom(conn.connection(), user.c_str(), code, text.c_str());
}

void ZRtcEngineImp::onDisconnectOtherRoom(IRtcRoom* room, const std::string& userId, int code,
                                          const std::string& message) {
  if (!eventHandler_ || !room) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onDisconnectOtherRoom [ROOM] eventHandler or room is null";
    return;
  }
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId, text = message;
  eventHandler_->onDisconnectOtherRoom(conn.connection(), user.c_str(), code, text.c_str());
}

void ZRtcEngineImp::onError(IRtcRoom* room, int code, const std::string& message) {
  // Logged ahead of the checks, so an error that cannot be delivered to a handler still leaves its
  // code and text in the log.
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::onError [NETWORK] err=" << code << ", msg=" << message;
  if (!eventHandler_ || !room) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onError [NETWORK] eventHandler or room is null";
    return;
  }
  const ConnectionTexts conn = connectionOf(room);
  const std::string text = message;
  eventHandler_->onError(conn.connection(), code, text.c_str());
}

void ZRtcEngineImp::onWarning(IRtcRoom* room, int code, const std::string& message) {
  // Logged first for the same reason as in onError, but at warning level.
  RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onWarning [NETWORK] warn=" << code << ", msg=" << message;
  if (!eventHandler_ || !room) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onWarning [NETWORK] eventHandler or room is null";
    return;
  }
  const ConnectionTexts conn = connectionOf(room);
  const std::string text = message;
  eventHandler_->onWarning(conn.connection(), code, text.c_str());
}

void ZRtcEngineImp::onVideoSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                                 StreamSubscribeState oldState, StreamSubscribeState newState,
                                                 int elapsed) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  // The room's report has no source type, so the camera is filled in to satisfy the handler's
  // signature; the value says nothing about what the remote user actually sends.
  eventHandler_->onVideoSubscribeStateChanged(conn.connection(), user.c_str(), kVideoSourceCamera, oldState, newState,
                                              elapsed);
}

void ZRtcEngineImp::onAudioSubscribeStateChanged(IRtcRoom* room, const std::string& userId,
                                                 StreamSubscribeState oldState, StreamSubscribeState newState,
                                                 int elapsed) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  eventHandler_->onAudioSubscribeStateChanged(conn.connection(), user.c_str(), oldState, newState, elapsed);
}

void ZRtcEngineImp::onUserMuteAudio(IRtcRoom* room, const std::string& userId, bool muted) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  eventHandler_->onUserMuteAudio(conn.connection(), user.c_str(), muted);
}

void ZRtcEngineImp::onUserMuteVideo(IRtcRoom* room, const std::string& userId, bool muted) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  // As with the subscribe state, the camera is a fixed value here, not something the room
  // reported.
  eventHandler_->onUserMuteVideo(conn.connection(), user.c_str(), kVideoSourceCamera, muted);
}

// Parses the JSON after the handler check, so no parsing is spent on stats that nobody will
// receive. A null room is accepted and gives empty ids.
void ZRtcEngineImp::onSDKStatsReceived(IRtcRoom* room, const std::string& json) {
  if (!eventHandler_) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onSDKStatsReceived [NETWORK] eventHandler is null";
    return;
  }
  const ConnectionTexts conn = connectionOf(room);
  // This method owns the parsed result and has to pass it to FreeRtcStats; an early return added
  // between here and that call would skip the release.
  RtcStats stats = parseStatsFromJSON(json);
  eventHandler_->onRtcStats(conn.connection(), stats);
  // Must stay after the handler's call, which reads the same object by reference.
  FreeRtcStats(&stats);
}

void ZRtcEngineImp::onRemoteAudioFrame(IRtcRoom* /*room*/, const std::string& userId, const AudioFrame& frame) {
  // One load serves both the test and the call, so unregistering in between cannot turn the
  // pointer null. The frame goes on by reference without a copy, and the path does not depend on
  // eventHandler_.
  if (IRtcAudioFrameObserver* observer = audioFrameObserver_.load()) observer->onRemoteAudioFrame(userId, frame);
}

void ZRtcEngineImp::onKeyFrameRequested(IRtcRoom* room, const std::string& streamId) {
  if (!eventHandler_) return;
  // The camera is the fallback: it stays when the room is null or the lookup returns false.
  VideoSourceType source = kVideoSourceCamera;
  // Reduces the stored type to two values. A custom screen source is reported as screen and a
  // custom source as camera, so the handler does not see the finer types.
  if (room && room->getLocalStreamSourceType(streamId, &source))
    source = IsScreenSource(source) ? kVideoSourceScreen : kVideoSourceCamera;
  const ConnectionTexts conn = connectionOf(room);
  eventHandler_->onKeyFrameRequested(conn.connection(), source, "");
}

void ZRtcEngineImp::onTargetBitrateUpdated(IRtcRoom* room, const std::string& streamId, unsigned int bitrateBps) {
  if (!eventHandler_) return;
  VideoSourceType source = kVideoSourceCamera;
  // Same lookup and fallback as in onKeyFrameRequested; keep both in step, or one stream could be
  // reported under two source types.
  if (room && room->getLocalStreamSourceType(streamId, &source))
    source = IsScreenSource(source) ? kVideoSourceScreen : kVideoSourceCamera;
  const ConnectionTexts conn = connectionOf(room);
  // Integer division drops the remainder: 1234567 becomes 1234, and 999 becomes 0. Dividing before
  // the cast also keeps the largest unsigned value, 4294967295, within int as 4294967.
  eventHandler_->onTargetBitrateUpdated(conn.connection(), source, static_cast<int>(bitrateBps / 1000));
}

void ZRtcEngineImp::onFirstRemoteVideoFrame(IRtcRoom* room, const std::string& userId, int width, int height) {
  if (!eventHandler_) return;
  const ConnectionTexts conn = connectionOf(room);
  const std::string user = userId;
  // The room supplies neither source type nor elapsed time, so the camera and 0 are fixed values
  // here.
  eventHandler_->onFirstRemoteVideoFrameReceived(conn.connection(), user.c_str(), kVideoSourceCamera, width, height, 0);
}

// A missing context does not stop the parsing; the parser then receives null in place of the
// device info.
RtcStats ZRtcEngineImp::parseStatsFromJSON(const std::string& json) {
  return ParseRtcStatsJson(json, context_ ? context_->getDeviceInfo() : nullptr);
}

// Raised from the rendering side with bare texts and no room. The first text serves as user id and
// the third as room id, while the second is ignored.
void ZRtcEngineImp::onFirstVideoFrameReceived(const std::string& text1, const std::string& /*text2*/,
                                              const std::string& text3, float width, float height) {
  if (!eventHandler_) {
    RTC_LOG(LS_WARNING) << "ZRtcEngineImp::onFirstVideoFrameReceived [RENDER][NETWORK] eventHandler is null";
    return;
  }
  // The user of text1 fills both the connection and the event's own user: texts "u5" and "room-9"
  // give room-9, u5 and then u5 again.
  const ConnectionTexts conn(text3, text1);
  const std::string user = text1;
  // The casts cut toward zero, so 640.9 by 360.2 is reported as 640 by 360.
  eventHandler_->onFirstRemoteVideoFrameReceived(conn.connection(), user.c_str(), kVideoSourceCamera,
                                                 static_cast<int>(width), static_cast<int>(height), 0);
  RTC_LOG(LS_INFO) << "ZRtcEngineImp::onFirstVideoFrameReceived [RENDER][NETWORK] callback forwarded";
}

}  // namespace ZRtcEngine
