/*
 * Relays engine events to the handler the application has set. Each method loads appHandler_ once
 * and, if it is not null, calls the method of the same name with the same arguments, on the thread
 * that raised the event. Without a handler the event is dropped, not queued for a later one.
 * Nothing is copied here, so the texts, arrays and references a handler receives are the caller's
 * own. Errors and warnings are also written to the log.
 */
#include "ZEngine/zrtc_engine_event_handler_imp.h"

#include "rtc_base/logging.h"

namespace ZRtcEngine {

void ZRtcEngineEventHandlerImp::onJoinRoomSuccess(const RtcConnection& connection, int elapsed) {
  // The check and the call use the same loaded pointer, so setting the handler to null in between
  // cannot lead to a call through null. The load does not extend the handler's life: it must exist
  // until a call already under way has returned. The same pattern holds in every method below.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onJoinRoomSuccess(connection, elapsed);
}

void ZRtcEngineEventHandlerImp::onLeaveRoom(const RtcConnection& connection) {
  // The connection is passed by reference, so a handler that wants its ids later has to copy them.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onLeaveRoom(connection);
}

void ZRtcEngineEventHandlerImp::onUserJoined(const RtcConnection& connection, const char* userId, const char* nickName,
                                             int elapsed) {
  // Both texts go on as they came, null included.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onUserJoined(connection, userId, nickName, elapsed);
}

void ZRtcEngineEventHandlerImp::onUserOffline(const RtcConnection& connection, const char* userId) {
  // No list of users is kept here, so an offline event is relayed whether or not a join was seen
  // before.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onUserOffline(connection, userId);
}

void ZRtcEngineEventHandlerImp::onAudioStreamPublishStateChanged(const RtcConnection& connection,
                                                                 StreamPublishState oldState,
                                                                 StreamPublishState newState, int elapsed) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onAudioStreamPublishStateChanged(connection, oldState, newState, elapsed);
}

void ZRtcEngineEventHandlerImp::onVideoStreamPublishStateChanged(const RtcConnection& connection,
                                                                 VideoSourceType sourceType,
                                                                 StreamPublishState oldState,
                                                                 StreamPublishState newState, int elapsed) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onVideoStreamPublishStateChanged(connection, sourceType, oldState, newState, elapsed);
}

void ZRtcEngineEventHandlerImp::onUserMuteAudio(const RtcConnection& connection, const char* userId, bool muted) {
  // Relayed even if the value equals the last one, since no mute state is remembered here.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onUserMuteAudio(connection, userId, muted);
}

void ZRtcEngineEventHandlerImp::onUserMuteVideo(const RtcConnection& connection, const char* userId,
                                                VideoSourceType sourceType, bool muted) {
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onUserMuteVideo(connection, userId, sourceType, muted);
}

void ZRtcEngineEventHandlerImp::onAudioSubscribeStateChanged(const RtcConnection& connection, const char* userId,
                                                             StreamSubscribeState oldState,
                                                             StreamSubscribeState newState, int elapsed) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onAudioSubscribeStateChanged(connection, userId, oldState, newState, elapsed);
}

void ZRtcEngineEventHandlerImp::onVideoSubscribeStateChanged(const RtcConnection& connection, const char* userId,
                                                             VideoSourceType sourceType, StreamSubscribeState oldState,
                                                             StreamSubscribeState newState, int elapsed) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onVideoSubscribeStateChanged(connection, userId, sourceType, oldState, newState, elapsed);
}

void ZRtcEngineEventHandlerImp::onAudioVolumeIndication(const RtcConnection& connection,
                                                        const AudioVolumeInfo* speakers, unsigned int speakerCount,
                                                        int totalVolume) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onAudioVolumeIndication(connection, speakers, speakerCount, totalVolume);
}

// The source type comes before the user id here and in onKeyFrameRequested, but after it in the
// mute and subscribe events. Width, height and rotation are plain ints, so only their order tells
// them apart.
void ZRtcEngineEventHandlerImp::onVideoSizeChanged(const RtcConnection& connection, VideoSourceType sourceType,
                                                   const char* userId, int width, int height, int rotation) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onVideoSizeChanged(connection, sourceType, userId, width, height, rotation);
}

void ZRtcEngineEventHandlerImp::onKeyFrameRequested(const RtcConnection& connection, VideoSourceType sourceType,
                                                    const char* userId) {
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onKeyFrameRequested(connection, sourceType, userId);
}

void ZRtcEngineEventHandlerImp::onTargetBitrateUpdated(const RtcConnection& connection, VideoSourceType sourceType,
                                                       int bitrateKbps) {
  // There is no rate limit or comparison with the previous value: each update becomes one call to
  // the handler.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onTargetBitrateUpdated(connection, sourceType, bitrateKbps);
}

void ZRtcEngineEventHandlerImp::onConnectOtherRoom(const RtcConnection& connection, const char* userId, int code,
                                                   const char* message) {
  // The code is not interpreted here, so success and failure take the same path and the handler
  // has to tell them apart.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onConnectOtherRoom(connection, userId, code, message);
}

void ZRtcEngineEventHandlerImp::onDisconnectOtherRoom(const RtcConnection& connection, const char* userId, int code,
                                                      const char* message) {
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onDisconnectOtherRoom(connection, userId, code, message);
}

// This and onLogMessage carry no connection, so the handler cannot tell from a parameter which
// room they concern.
void ZRtcEngineEventHandlerImp::onEventReportCallback(const char* text) {
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onEventReportCallback(text);
}

void ZRtcEngineEventHandlerImp::onLogMessage(const char* message, int level, const std::string& tag) {
  // Only relayed: unlike onError, it writes nothing to the log itself.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onLogMessage(message, level, tag);
}

void ZRtcEngineEventHandlerImp::onSEIMessageReceived(const RtcConnection& connection, const char* userId,
                                                     const char* message) {
  // The message travels as a char pointer without a length, so a handler that reads it as a C
  // string stops at the first zero byte.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onSEIMessageReceived(connection, userId, message);
}

void ZRtcEngineEventHandlerImp::onCustomRoomMessage(const RtcConnection& connection, const char* userId,
                                                    const char* nickName, const char* eventName, const char* data) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onCustomRoomMessage(connection, userId, nickName, eventName, data);
}

void ZRtcEngineEventHandlerImp::onCustomMessage(const RtcConnection& connection, const char* userId,
                                                const char* nickName, const char* eventName, const char* data) {
  // Same argument order as onCustomRoomMessage; only the method called tells the handler which
  // kind of message it is.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onCustomMessage(connection, userId, nickName, eventName, data);
}

void ZRtcEngineEventHandlerImp::onFirstRemoteVideoFrameReceived(const RtcConnection& connection, const char* userId,
                                                                VideoSourceType sourceType, int width, int height,
                                                                int elapsed) {
  if (IRtcEngineEventHandler* h = appHandler_.load())
    h->onFirstRemoteVideoFrameReceived(connection, userId, sourceType, width, height, elapsed);
}

void ZRtcEngineEventHandlerImp::onError(const RtcConnection& connection, int code, const char* message) {
  // Logged before the handler is loaded, so an error leaves a trace even when no handler is set. A
  // null message becomes empty text in the log only, and the handler still gets the null: code 7
  // without a message logs "err=7, msg=".
  RTC_LOG(LS_ERROR) << "Engine error: err=" << code << ", msg=" << (message ? message : "");
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onError(connection, code, message);
}

void ZRtcEngineEventHandlerImp::onWarning(const RtcConnection& connection, int code, const char* message) {
  // Same order and null handling as onError, at warning level.
  RTC_LOG(LS_WARNING) << "Engine warning: warn=" << code << ", msg=" << (message ? message : "");
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onWarning(connection, code, message);
}

void ZRtcEngineEventHandlerImp::onNetworkTypeChanged(const RtcConnection& connection, NetworkType type) {
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onNetworkTypeChanged(connection, type);
}

void ZRtcEngineEventHandlerImp::onConnectionLost(const RtcConnection& connection) {
  // Independent of onConnectionStateChanged: neither event triggers the other here, so a handler
  // sees both only if the caller raises both.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onConnectionLost(connection);
}

void ZRtcEngineEventHandlerImp::onConnectionStateChanged(const RtcConnection& connection, ConnectionStateType state,
                                                         ConnectionChangedReasonType reason) {
  // The new state goes first, then its reason; the previous state is not part of the event.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onConnectionStateChanged(connection, state, reason);
}

void ZRtcEngineEventHandlerImp::onRtcStats(const RtcConnection& connection, const RtcStats& stats) {
  // The statistics are passed by reference without a copy, so a handler that keeps them must copy
  // what it needs, including entries reached through pointers.
  if (IRtcEngineEventHandler* h = appHandler_.load()) h->onRtcStats(connection, stats);
}

}  // namespace ZRtcEngine
