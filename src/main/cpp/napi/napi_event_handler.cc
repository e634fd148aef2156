/*
 * Carries the engine's events to the JavaScript handler object. Each forwarded callback logs a
 * line, packs its arguments into JsArg values and passes them to QueueEvent, which wraps them with
 * a copy of the connection's ids and queues them on the context's thread-safe function. Later
 * execute builds the JavaScript values and calls the handler's method of the same name.
 * setEventHandler has to succeed first, since it stores the handler reference, creates that
 * function and registers the native handler with the engine. Some callbacks end at the log or do
 * nothing.
 */
#include "src/main/cpp/napi/napi_event_handler.h"

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace {

// Writes at error level whatever the event, so ordinary events such as a successful join appear
// there as well.
#define EVENT_LOG(...) zrtc_log_print(kLogError, kLogTag, __VA_ARGS__)

// For events whose arguments after the connection are all numbers; enum values convert to int32_t
// on the way in, and the order given is the order the handler receives.
std::vector<JsArg> Ints(std::initializer_list<int32_t> values) {
  std::vector<JsArg> args;
  for (int32_t v : values) args.push_back(JsArg::Int(v));
  return args;
}

}  // namespace

// Needs the environment, so it runs from execute and not when the event is packed. A kind outside
// the three cases becomes undefined.
napi_value JsArg::ToJs(napi_env env) const {
  switch (kind) {
    case kString: return StringValue(env, text);
    case kInt32: return Int32Value(env, number);
    case kBool: return BoolValue(env, number != 0);
  }
  return Undefined(env);
}

// The ids are copied into strings because execute runs after the engine's callback may have
// returned, when its pointers need no longer be valid. A null id becomes an empty string, while a
// null connection leaves the connection argument out altogether.
EventCallbackData::EventCallbackData(const char* method, const ZRtcEngine::RtcConnection* connection,
                                     std::vector<JsArg> args)
    : method_(method), withConnection_(connection != nullptr), args_(std::move(args)) {
  if (connection) {
    userId_ = connection->userId ? connection->userId : "";
    roomId_ = connection->roomId ? connection->roomId : "";
  }
}

// Builds the argument list with the connection object first, when there is one, and then the
// packed values in order. onUserJoined, for instance, reaches JavaScript with three arguments:
// {userId, roomId}, the remote user's id and elapsed.
void EventCallbackData::execute(napi_env env) {
  std::vector<napi_value> argv;
  if (withConnection_) {
    napi_value conn = nullptr;
    napi_create_object(env, &conn);
    napi_set_named_property(env, conn, "userId", StringValue(env, userId_));
    napi_set_named_property(env, conn, "roomId", StringValue(env, roomId_));
    argv.push_back(conn);
  }
  for (const JsArg& arg : args_) argv.push_back(arg.ToJs(env));
  BindingContext* context = CurrentContext();
  // The handler is read now and not when the event was queued, so an event still waiting when the
  // handler is replaced goes to the new one. With no handler stored the event is dropped.
  if (!context || !context->handlerRef) return;
  napi_value handler = nullptr;
  if (napi_get_reference_value(env, context->handlerRef, &handler) != napi_ok || !handler) return;
  // The method is looked up by name on the handler object, so the string given to QueueEvent must
  // match the JavaScript method's name exactly.
  CallMethodIfFunction(env, handler, method_, argv.size(), argv.data());
}

// Packs the event before looking for the context, so without a context the data must be deleted
// here. Otherwise the pointer goes to the slot's Queue and is not touched here again.
void QueueEvent(const char* method, const ZRtcEngine::RtcConnection* connection, std::vector<JsArg> args) {
  auto* data = new EventCallbackData(method, connection, std::move(args));
  BindingContext* context = CurrentContext();
  if (!context) {
    delete data;
    return;
  }
  context->eventTsfn.Queue(data);
}

using ZRtcEngine::RtcConnection;

// The handler gets the connection and elapsed; the ids in the log line come straight from the
// engine and may be null, hence OrNull.
void RtcEngineEventHandler::onJoinRoomSuccess(const RtcConnection& c, int elapsed) {
  EVENT_LOG("onJoinRoomSuccess: userId=%s roomId=%s elapsed=%d", OrNull(c.userId), OrNull(c.roomId), elapsed);
  QueueEvent("onJoinRoomSuccess", &c, Ints({elapsed}));
}

// An empty list still passes the connection, so the handler is called with that one argument.
void RtcEngineEventHandler::onLeaveRoom(const RtcConnection& c) {
  EVENT_LOG("onLeaveRoom");
  QueueEvent("onLeaveRoom", &c, {});
}

// The nickname is not forwarded: a handler that needs it will not find it among the arguments.
void RtcEngineEventHandler::onUserJoined(const RtcConnection& c, const char* userId, const char* /*nickName*/,
                                         int elapsed) {
  EVENT_LOG("onUserJoined: remoteUid=%s elapsed=%d", OrNull(userId), elapsed);
  QueueEvent("onUserJoined", &c, {JsArg::Text(userId), JsArg::Int(elapsed)});
}

void RtcEngineEventHandler::onUserOffline(const RtcConnection& c, const char* userId) {
  EVENT_LOG("onUserOffline: remoteUid=%s", OrNull(userId));
  QueueEvent("onUserOffline", &c, {JsArg::Text(userId)});
}

// The old state comes before the new one in the arguments, and elapsed is forwarded though the log
// line leaves it out.
void RtcEngineEventHandler::onAudioStreamPublishStateChanged(const RtcConnection& c,
                                                             ZRtcEngine::StreamPublishState oldState,
                                                             ZRtcEngine::StreamPublishState newState, int elapsed) {
  EVENT_LOG("onAudioStreamPublishStateChanged: oldState=%d newState=%d", oldState, newState);
  QueueEvent("onAudioStreamPublishStateChanged", &c, Ints({oldState, newState, elapsed}));
}

// Differs from the audio event by the source type, which sits right after the connection and moves
// the two states one place back.
void RtcEngineEventHandler::onVideoStreamPublishStateChanged(const RtcConnection& c,
                                                             ZRtcEngine::VideoSourceType sourceType,
                                                             ZRtcEngine::StreamPublishState oldState,
                                                             ZRtcEngine::StreamPublishState newState, int elapsed) {
  EVENT_LOG("onVideoStreamPublishStateChanged: sourceType=%d oldState=%d newState=%d", sourceType, oldState,
            newState);
  QueueEvent("onVideoStreamPublishStateChanged", &c, Ints({sourceType, oldState, newState, elapsed}));
}

// The mute state goes as a flag, so JavaScript sees true or false and not 1 or 0 as in the log.
void RtcEngineEventHandler::onUserMuteAudio(const RtcConnection& c, const char* userId, bool muted) {
  EVENT_LOG("onUserMuteAudio: remoteUid=%s muted=%d", OrNull(userId), muted);
  QueueEvent("onUserMuteAudio", &c, {JsArg::Text(userId), JsArg::Flag(muted)});
}

void RtcEngineEventHandler::onUserMuteVideo(const RtcConnection& c, const char* userId,
                                            ZRtcEngine::VideoSourceType sourceType, bool muted) {
  EVENT_LOG("onUserMuteVideo: remoteUid=%s sourceType=%d muted=%d", OrNull(userId), sourceType, muted);
  QueueEvent("onUserMuteVideo", &c, {JsArg::Text(userId), JsArg::Int(sourceType), JsArg::Flag(muted)});
}

// Unlike the publish events this one concerns a remote user, whose id precedes the states. Text
// and numbers are mixed, so the list is written out instead of going through Ints.
void RtcEngineEventHandler::onAudioSubscribeStateChanged(const RtcConnection& c, const char* userId,
                                                         ZRtcEngine::StreamSubscribeState oldState,
                                                         ZRtcEngine::StreamSubscribeState newState, int elapsed) {
  EVENT_LOG("onAudioSubscribeStateChanged: oldState=%d newState=%d", oldState, newState);
  QueueEvent("onAudioSubscribeStateChanged", &c,
             {JsArg::Text(userId), JsArg::Int(oldState), JsArg::Int(newState), JsArg::Int(elapsed)});
}

// The handler receives six arguments: connection, user id, source type, old state, new state and
// elapsed.
void RtcEngineEventHandler::onVideoSubscribeStateChanged(const RtcConnection& c, const char* userId,
                                                         ZRtcEngine::VideoSourceType sourceType,
                                                         ZRtcEngine::StreamSubscribeState oldState,
                                                         ZRtcEngine::StreamSubscribeState newState, int elapsed) {
  EVENT_LOG("onVideoSubscribeStateChanged: uid=%s sourceType=%d oldState=%d newState=%d", OrNull(userId), sourceType,
            oldState, newState);
  QueueEvent("onVideoSubscribeStateChanged", &c,
             {JsArg::Text(userId), JsArg::Int(sourceType), JsArg::Int(oldState), JsArg::Int(newState),
              JsArg::Int(elapsed)});
}

// Ends at the log: volumes are not queued, so a JavaScript handler method of this name is not
// called from here.
void RtcEngineEventHandler::onAudioVolumeIndication(const RtcConnection& /*c*/,
                                                    const ZRtcEngine::AudioVolumeInfo* /*speakers*/,
                                                    unsigned int speakerCount, int totalVolume) {
  EVENT_LOG("onAudioVolumeIndication: speakerNumber=%u totalVolume=%d", speakerCount, totalVolume);
}

// Logged only, like the volume indication; the new size does not reach the JavaScript handler
// through this callback.
void RtcEngineEventHandler::onVideoSizeChanged(const RtcConnection& /*c*/, ZRtcEngine::VideoSourceType /*sourceType*/,
                                               const char* userId, int width, int height, int rotation) {
  EVENT_LOG("onVideoSizeChanged: uid=%s size=%dx%d rotation=%d", OrNull(userId), width, height, rotation);
}

void RtcEngineEventHandler::onKeyFrameRequested(const RtcConnection& /*c*/, ZRtcEngine::VideoSourceType /*sourceType*/,
                                                const char* /*userId*/) {}

void RtcEngineEventHandler::onTargetBitrateUpdated(const RtcConnection& /*c*/,
                                                   ZRtcEngine::VideoSourceType /*sourceType*/, int /*bitrateKbps*/) {}

// Both the code and the message are forwarded whatever the code is, so telling success from
// failure is left to the handler.
void RtcEngineEventHandler::onConnectOtherRoom(const RtcConnection& c, const char* userId, int code,
                                               const char* message) {
  EVENT_LOG("onConnectOtherRoom: userId=%s err=%d msg=%s", OrNull(userId), code, OrNull(message));
  QueueEvent("onConnectOtherRoom", &c, {JsArg::Text(userId), JsArg::Int(code), JsArg::Text(message)});
}

void RtcEngineEventHandler::onDisconnectOtherRoom(const RtcConnection& c, const char* userId, int code,
                                                  const char* message) {
  EVENT_LOG("onDisconnectOtherRoom: userId=%s err=%d msg=%s", OrNull(userId), code, OrNull(message));
  QueueEvent("onDisconnectOtherRoom", &c, {JsArg::Text(userId), JsArg::Int(code), JsArg::Text(message)});
}

void RtcEngineEventHandler::onEventReportCallback(const char* text) {
  EVENT_LOG("onEventReportCallback: info=%s", OrNull(text));
}

void RtcEngineEventHandler::onLogMessage(const char* /*message*/, int /*level*/, const std::string& /*tag*/) {}

// The message itself is the users' text: it is never logged.
void RtcEngineEventHandler::onSEIMessageReceived(const RtcConnection& c, const char* userId, const char* message) {
  EVENT_LOG("onSEIMessageReceived: remoteUid=%s", OrNull(userId));
  QueueEvent("onSEIMessageReceived", &c, {JsArg::Text(userId), JsArg::Text(message)});
}

// The nickname and the data go to the handler but stay out of the log line, which names just the
// sender and the event. Null texts are logged as empty.
void RtcEngineEventHandler::onCustomRoomMessage(const RtcConnection& c, const char* userId, const char* nickName,
                                                const char* eventName, const char* data) {
  EVENT_LOG("onCustomRoomMessage: userId=%s eventName=%s", userId ? userId : "", eventName ? eventName : "");
  QueueEvent("onCustomRoomMessage", &c,
             {JsArg::Text(userId), JsArg::Text(nickName), JsArg::Text(eventName), JsArg::Text(data)});
}

// Same arguments and order as onCustomRoomMessage; only the method name tells the handler which of
// the two arrived.
void RtcEngineEventHandler::onCustomMessage(const RtcConnection& c, const char* userId, const char* nickName,
                                            const char* eventName, const char* data) {
  EVENT_LOG("onCustomMessage: userId=%s eventName=%s", userId ? userId : "", eventName ? eventName : "");
  QueueEvent("onCustomMessage", &c,
             {JsArg::Text(userId), JsArg::Text(nickName), JsArg::Text(eventName), JsArg::Text(data)});
}

// Width and height follow the source type in the arguments; the log line omits the source type.
void RtcEngineEventHandler::onFirstRemoteVideoFrameReceived(const RtcConnection& c, const char* userId,
                                                            ZRtcEngine::VideoSourceType sourceType, int width,
                                                            int height, int elapsed) {
  EVENT_LOG("onFirstRemoteVideoFrameReceived: remoteUid=%s size=%dx%d elapsed=%d", OrNull(userId), width, height,
            elapsed);
  QueueEvent("onFirstRemoteVideoFrameReceived", &c,
             {JsArg::Text(userId), JsArg::Int(sourceType), JsArg::Int(width), JsArg::Int(height),
              JsArg::Int(elapsed)});
}

// The code precedes the message here, with no user id between the connection and the code, unlike
// onConnectOtherRoom.
void RtcEngineEventHandler::onError(const RtcConnection& c, int code, const char* message) {
  EVENT_LOG("onError: err=%d msg=%s", code, OrNull(message));
  QueueEvent("onError", &c, {JsArg::Int(code), JsArg::Text(message)});
}

void RtcEngineEventHandler::onWarning(const RtcConnection& c, int code, const char* message) {
  EVENT_LOG("onWarning: warn=%d msg=%s", code, OrNull(message));
  QueueEvent("onWarning", &c, {JsArg::Int(code), JsArg::Text(message)});
}

void RtcEngineEventHandler::onNetworkTypeChanged(const RtcConnection& /*c*/, ZRtcEngine::NetworkType type) {
  EVENT_LOG("onNetworkTypeChanged: type=%d", type);
}

void RtcEngineEventHandler::onConnectionLost(const RtcConnection& c) {
  EVENT_LOG("onConnectionLost");
  QueueEvent("onConnectionLost", &c, {});
}

// The handler gets the state first and the reason second, both as the engine's enum numbers.
void RtcEngineEventHandler::onConnectionStateChanged(const RtcConnection& c, ZRtcEngine::ConnectionStateType state,
                                                     ZRtcEngine::ConnectionChangedReasonType reason) {
  EVENT_LOG("onConnectionStateChanged: state=%d reason=%d", state, reason);
  QueueEvent("onConnectionStateChanged", &c, Ints({state, reason}));
}

// Statistics are dropped without a log line or an event.
void RtcEngineEventHandler::onRtcStats(const RtcConnection& /*c*/, const ZRtcEngine::RtcStats& /*stats*/) {}

namespace methods {

// Answers undefined on success and -1 on failure, so a caller should test for -1 and not for 0. It
// needs the engine from createEngine, and accepts an object or a function as the handler.
napi_value setEventHandler(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  BindingContext* context = CurrentContext();
  if (!context || !context->engine) return Int32Value(env, -1);
  const napi_valuetype type = TypeOf(env, args.argv[0]);
  if (type != napi_object && type != napi_function) {
    EVENT_LOG("setEventHandler: invalid eventHandler type=%d", type);
    return Int32Value(env, -1);
  }
  // The new handler is referenced before the old one is let go, so a failure keeps the old one working.
  napi_ref ref = nullptr;
  // The initial count of 1 makes the reference strong, so the handler is not collected while the
  // record holds it, even if JavaScript keeps no other reference.
  napi_status status = napi_create_reference(env, args.argv[0], 1, &ref);
  if (status != napi_ok) {
    EVENT_LOG("setEventHandler: napi_create_reference failed, status=%d", status);
    return Int32Value(env, -1);
  }
  if (context->handlerRef) napi_delete_reference(env, context->handlerRef);
  context->handlerRef = ref;
  // Events read the handler from the record when they run, so one function serves every handler.
  if (!context->eventTsfn.installed()) {
    if (!CreateCallbackFunction(env, "ZRTCCallback", &context->eventTsfn, &status)) {
      EVENT_LOG("Failed to create threadsafe function: %d", status);
      // Without the function no event could be delivered, so the reference just stored is given
      // back and the record returns to having no handler.
      napi_delete_reference(env, context->handlerRef);
      context->handlerRef = nullptr;
      return Int32Value(env, -1);
    }
    // A room may already be held when the function is first created. Referencing the function then
    // keeps the event loop alive for it.
    if (context->roomHeld) napi_ref_threadsafe_function(env, context->eventTsfn.get());
  }
  // The context owns this object and the engine gets a bare pointer, so one instance is made and
  // reused for later handlers. Registration comes last, when the reference and the function are
  // both in place for the first event.
  if (!context->eventHandler) context->eventHandler = std::make_unique<RtcEngineEventHandler>();
  context->engine->setEventHandler(context->eventHandler.get());
  return Undefined(env);
}

}  // namespace methods
}  // namespace brisvel_napi
