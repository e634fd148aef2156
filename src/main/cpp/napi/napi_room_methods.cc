// Set-up, rooms, users and messages; and the two logging methods.
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_engine_args.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_packed_args.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace methods {

// The application's configuration text (the property "config"); an empty one changes nothing.
napi_value setSDKConfig(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  // Without an engine the methods with a numeric result answer -1 themselves, before they read any
  // further argument.
  if (!engine) return Int32Value(env, -1);
  const std::string config = GetStringProperty(env, args.argv[0], "config");
  if (config.empty()) return Int32Value(env, 0);
  return Int32Value(env, engine->setSDKConfig(config.c_str()));
}

napi_value getVersion(napi_env env, napi_callback_info /*info*/) {
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  // With no engine there is no version to ask for, and the caller still gets a string, only an
  // empty one.
  if (!engine) return StringValue(env, "");
  return CStringValue(env, engine->getVersion());
}

// One text for every code.
napi_value getErrorDescription(napi_env env, napi_callback_info /*info*/) {
  return StringValue(env, CurrentEngine() ? "Error description" : "");
}

// The score is a constant that depends only on whether there is an engine; no argument is read and
// the engine is not asked.
napi_value queryDeviceScore(napi_env env, napi_callback_info /*info*/) {
  return Int32Value(env, CurrentEngine() ? 100 : -1);
}

napi_value setEnv(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  // The result is undefined in either case, so JavaScript cannot see from it that the call was
  // skipped for want of an engine.
  if (ZRtcEngine::IRtcEngine* engine = CurrentEngine()) engine->setEnv(BoolOf(env, args.argv[0], true));
  return Undefined(env);
}

napi_value setDeviceId(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (ZRtcEngine::IRtcEngine* engine = CurrentEngine())
    engine->setDeviceId(StringOf(env, args.argv[0], kLongText).c_str());
  return Undefined(env);
}

napi_value joinRoom(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  BindingContext* context = CurrentContext();
  // The record is fetched here rather than just the engine, because a successful join is also
  // noted in it through SetRoomHeld.
  if (!context || !context->engine) return Int32Value(env, -1);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[0]);
  brisvel::commons::PRtcAuthInfo packedAuth;
  brisvel::commons::PRoomConfig packedRoom;
  brisvel::commons::PRoomMediaOptions packedMedia;
  // The buffers are read in argument order, and the first one refused ends the call, so the engine
  // never sees a join with only part of its settings. ReadPackedArg has by then logged which
  // method was refused and how large the buffer was.
  if (!ReadPackedArg(env, args.argv[1], "joinRoom", packedAuth) ||
      !ReadPackedArg(env, args.argv[2], "joinRoom", packedRoom) ||
      !ReadPackedArg(env, args.argv[3], "joinRoom", packedMedia))
    return Int32Value(env, -1);
  // The c_str() pointers taken here and for the room point into the packed records, so those
  // records must stay alive and unchanged until joinRoom has returned.
  ZRtcEngine::RtcAuthInfo auth;
  auth.appId = packedAuth.appId.c_str();
  auth.token = packedAuth.token.c_str();
  auth.nonce = packedAuth.nonce.c_str();
  auth.timestamp = packedAuth.timestamp.c_str();
  ZRtcEngine::RtcRoomConfigInfo room;
  room.pushLiveUrl = packedRoom.pushLiveUrl.c_str();
  room.roomTemplate = packedRoom.roomTemplate;
  room.usedLive = packedRoom.usedLive;
  room.isBroadcaster = packedRoom.isBroadcaster;
  ZRtcEngine::RoomMediaOptions media;
  // The order of this table is the order of the flags in the packed buffer: flags[0] is
  // autoSubscribeAudio, flags[3] is publishCamera and flags[5] is enableCustomAudioCapture.
  // Swapping two entries still compiles but gives each flag the other's value. A further flag
  // needs an entry here and a higher bound in the loop.
  bool* flags[] = {&media.autoSubscribeAudio, &media.autoSubscribeVideo, &media.publishMicrophone,
                   &media.publishCamera,      &media.publishEncodedVideo, &media.enableCustomAudioCapture};
  for (size_t i = 0; i < 6; ++i) *flags[i] = packedMedia.flags[i];
  const int result = context->engine->joinRoom(conn.get(), auth, room, media);
  // Only a result of 0 marks the room as held; after a failed join the mark stays as it was, so an
  // earlier successful join is not undone.
  if (result == 0) SetRoomHeld(context, true);
  return Int32Value(env, result);
}

napi_value leaveRoom(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  BindingContext* context = CurrentContext();
  if (!context || !context->engine) return Int32Value(env, -1);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[0]);
  // The result is stored instead of returned at once, so that a leave the engine reports as failed
  // still reaches SetRoomHeld below.
  const int result = context->engine->leaveRoom(conn.get());
  // The application is done with the room either way; the events of the leave still arrive while the
  // process runs for other reasons.
  SetRoomHeld(context, false);
  return Int32Value(env, result);
}

napi_value connectOtherRoom(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool isMutual = BoolOf(env, args.argv[0]);
  const std::string remoteUserId = StringOf(env, args.argv[1], kShortText);
  const std::string remoteRoomId = StringOf(env, args.argv[2], kShortText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[3]);
  // The two ids are named locals because the engine receives bare pointers into them, which must
  // last through the call.
  return Int32Value(env, engine->connectOtherRoom(isMutual, remoteUserId.c_str(), remoteRoomId.c_str(), conn.get()));
}

napi_value disconnectOtherRoom(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const std::string remoteUserId = StringOf(env, args.argv[0], kShortText);
  const std::string remoteRoomId = StringOf(env, args.argv[1], kShortText);
  // There is no isMutual argument here, so each position is one lower than in connectOtherRoom and
  // the connection is argument 2, not 3.
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  return Int32Value(env, engine->disconnectOtherRoom(remoteUserId.c_str(), remoteRoomId.c_str(), conn.get()));
}

// Neither the arguments nor the engine is used; the answer comes from BindingOnlyResult alone, as
// in registerLocalUserInfo, changeSubscribeVideoStream and setLogLevel.
napi_value getUserInfoByUserId(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value registerLocalUserInfo(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value setRemoteVideoSubscriptionOptions(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const std::string userId = StringOf(env, args.argv[0], kShortText);
  brisvel::commons::PVideoSubscriptionOptions packed;
  // An oversized buffer ends the call here, before the engine is asked, so the subscription
  // options it already has are not touched.
  if (!ReadPackedArg(env, args.argv[1], "setRemoteVideoSubscriptionOptions", packed)) return Int32Value(env, -1);
  ZRtcEngine::VideoSubscriptionOptions options;
  options.sourceType = packed.sourceType;
  options.maxWidth = packed.maxWidth;
  options.maxHeight = packed.maxHeight;
  options.maxBitrate = packed.maxBitrate;
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  return Int32Value(env, engine->setRemoteVideoSubscriptionOptions(userId.c_str(), options, conn.get()));
}

napi_value changeSubscribeVideoStream(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value sendSEIMsg(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  // Without an engine the result is undefined, while the two custom message methods return false.
  // Both count as false in a condition, but a strict comparison with false tells them apart.
  if (!engine) return Undefined(env);
  const std::string message = StringOf(env, args.argv[0], kShortText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[1]);
  return BoolValue(env, engine->sendSEIMsg(message.c_str(), conn.get()));
}

napi_value sendCustomRoomMessage(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return BoolValue(env, false);
  const std::string eventName = StringOf(env, args.argv[0], kShortText);
  const std::string message = StringOf(env, args.argv[1], kLongText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  return BoolValue(env, engine->sendCustomRoomMessage(eventName.c_str(), message.c_str(), conn.get()));
}

napi_value sendCustomMessage(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return BoolValue(env, false);
  // The recipient comes first, which moves the rest up by one compared with sendCustomRoomMessage:
  // event name 1, message 2, connection 3.
  const std::string remoteUserId = StringOf(env, args.argv[0], kShortText);
  const std::string eventName = StringOf(env, args.argv[1], kShortText);
  const std::string message = StringOf(env, args.argv[2], kLongText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[3]);
  return BoolValue(env,
                   engine->sendCustomMessage(remoteUserId.c_str(), eventName.c_str(), message.c_str(), conn.get()));
}

// The level is not applied: the engine's log level is its own setting.
napi_value setLogLevel(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value writeLog(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  // The engine is only checked for, not used: the text goes straight to zrtc_log_print.
  if (!CurrentEngine()) return Int32Value(env, -1);
  const int32_t level = Int32Of(env, args.argv[0]);
  const std::string message = StringOf(env, args.argv[1], kShortText);
  // The line is written at error level whatever level the caller gave, which appears only in the
  // text: level 2 with "x" gives "WriteLog: level=2 message=x". The message is passed as an
  // argument and not as the format, so percent signs in it are printed as they stand.
  zrtc_log_print(kLogError, kLogTag, "WriteLog: level=%d message=%s", level, message.c_str());
  return Int32Value(env, 0);
}

}  // namespace methods
}  // namespace brisvel_napi
