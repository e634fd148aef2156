// Video: local and remote views, video mutes, the encoder configuration, the camera and the screen.
#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_engine_args.h"
#include "src/main/cpp/napi/napi_event_handler.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_packed_args.h"
#include "src/main/cpp/napi/napi_platform_capture.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace methods {
namespace {

#define VIDEO_LOG(...) zrtc_log_print(kLogInfo, kLogTag, __VA_ARGS__)

// A missing argument or one that is not a number selects source 0. The number is not checked
// against the enum.
ZRtcEngine::VideoSourceType SourceOf(napi_env env, napi_value value) {
  return static_cast<ZRtcEngine::VideoSourceType>(Int32Of(env, value));
}

}  // namespace

// Answers -1 without an engine, before any argument is converted; the other methods here that
// fetch the engine themselves do the same. Otherwise the answer is the engine's own result.
napi_value setupLocalVideo(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  // Kept in a local so that the canvas and its view text live until the engine call has returned.
  VideoCanvasArg canvas(env, args.argv[0]);
  VIDEO_LOG("setupLocalVideo: xcomponentId=%s, sourceType=%d, renderMode=%d", canvas.view().c_str(),
            canvas.get().sourceType, canvas.get().renderMode);
  return Int32Value(env, engine->setupLocalVideo(canvas.get()));
}

napi_value startPreview(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  // The lambda holds `env` and `args` by reference, so it may run only within this call. The
  // source is converted when the lambda runs.
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) { return e->startPreview(SourceOf(env, args.argv[0])); });
}

napi_value stopPreview(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) { return e->stopPreview(SourceOf(env, args.argv[0])); });
}

// Muting first stops the capture behind the source and then tells the engine; unmuting only tells
// the engine and restarts no capture here. The answer is that of the final engine call, so a
// failed camera stop shows in the log alone.
napi_value muteLocalVideoStream(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool mute = BoolOf(env, args.argv[0]);
  const ZRtcEngine::VideoSourceType source = SourceOf(env, args.argv[1]);
  if (mute) {
    // A custom source takes the camera's path, so muting it calls stopCameraCapture as well. A
    // source that is neither of these nor a screen stops nothing and is only muted in the engine.
    if (source == ZRtcEngine::kVideoSourceCamera || source == ZRtcEngine::kVideoSourceCustom) {
      VIDEO_LOG("muteLocalVideoStream: stop camera capture, sourceType=%d", source);
      const int ret = engine->stopCameraCapture();
      VIDEO_LOG("muteLocalVideoStream: stopCameraCapture result=%d", ret);
    } else if (ZRtcEngine::IsScreenSource(source)) {
      VIDEO_LOG("muteLocalVideoStream: stop screen capture, sourceType=%d", source);
      // Only the platform capture is stopped here; the engine's own stopScreenCapture is called by
      // the method of that name, not by a mute.
      CurrentPlatformCapture()->StopScreenCapture();
      // Queued after the stop, with reason 0 for a stop that was asked for. A start that failed
      // reports 3 instead, so a listener can tell the two apart.
      QueueEvent("onScreenCaptureStopped", nullptr, {JsArg::Int(0)});
      VIDEO_LOG("muteLocalVideoStream: posted onScreenCaptureStopped(reason=0) to JS (user stop)");
    }
  }
  // The connection is converted for mute and unmute alike and held in a local, since conn.get() is
  // used in the engine call below.
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  return Int32Value(env, engine->muteLocalVideoStream(mute, source, conn.get()));
}

// The engine copies the view of the canvas, so the text this call made is all it needs.
napi_value setupRemoteVideo(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  VideoCanvasArg canvas(env, args.argv[0]);
  // At most 2047 bytes of the id are kept. The local owns the text whose pointer the engine call
  // receives.
  const std::string userId = StringOf(env, args.argv[1], kShortText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  VIDEO_LOG("setupRemoteVideo: userId=%s, view=%s", userId.c_str(), canvas.view().c_str());
  return Int32Value(env, engine->setupRemoteVideo(canvas.get(), userId.c_str(), conn.get()));
}

// Arguments by position: the mute flag, the user id, the source and the connection. A flag that is
// not a boolean reads as false, so a call with 1 in its place unmutes.
napi_value muteRemoteVideoStream(napi_env env, napi_callback_info info) {
  CallArgs<4> args = ReadArgs<4>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool mute = BoolOf(env, args.argv[0]);
  const std::string userId = StringOf(env, args.argv[1], kShortText);
  const ZRtcEngine::VideoSourceType source = SourceOf(env, args.argv[2]);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[3]);
  return Int32Value(env, engine->muteRemoteVideoStream(mute, userId.c_str(), source, conn.get()));
}

napi_value muteAllRemoteVideoStreams(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const std::string text = StringOf(env, args.argv[1], kShortText);
  // The engine's result is not passed on: with an engine the answer is 0 whatever this call did. A
  // second argument that is missing or not a string reaches the engine as "".
  engine->muteAllRemoteVideoStreams(BoolOf(env, args.argv[0]), text.c_str());
  return Int32Value(env, 0);
}

// Answers -1 both without an engine and when the packed argument cannot be read; in either case
// the engine's configuration is not touched.
napi_value setVideoEncoderConfiguration(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  brisvel::commons::PVideoEncoderConfiguration packed;
  if (!ReadPackedArg(env, args.argv[0], "setVideoEncoderConfiguration", packed)) return Int32Value(env, -1);
  // The packed message and the engine's structure are separate types, so each field is copied by
  // hand. A field added to both must be added here too, or the engine will not see what the caller
  // sent.
  ZRtcEngine::VideoEncoderConfiguration config;
  config.sourceType = static_cast<ZRtcEngine::VideoSourceType>(packed.sourceType);
  config.captureResolution = packed.captureResolution;
  config.resolution = packed.resolution;
  config.orientation = packed.orientation;
  config.frameRate = packed.frameRate;
  config.maxFrameRate = packed.maxFrameRate;
  // Copied without conversion, so the caller must send bits per second, as the engine counts: 1600
  // kbit/s has to arrive as 1600000, not 1600.
  config.maxBitrate = packed.maxBitrate;
  config.minBitrate = packed.minBitrate;
  config.multiStream = packed.multiStream;
  config.codecType = packed.codecType;
  return Int32Value(env, engine->setVideoEncoderConfiguration(config));
}

// The source comes first, then two numbers passed on unchecked; each reads as 0 when it is missing
// or not a number.
napi_value setLocalRenderMode(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->setLocalRenderMode(SourceOf(env, args.argv[0]), Int32Of(env, args.argv[1]), Int32Of(env, args.argv[2]));
  });
}

napi_value setLocalRenderTargetFps(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->setLocalRenderTargetFps(SourceOf(env, args.argv[0]), Int32Of(env, args.argv[1]));
  });
}

// Takes a source and a number but no user id or connection, unlike setRemoteRenderMode, so a call
// cannot single out one remote user.
napi_value setRemoteRenderTargetFps(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->setRemoteRenderTargetFps(SourceOf(env, args.argv[0]), Int32Of(env, args.argv[1]));
  });
}

// The connection is the fifth argument, behind the user id, the source and two numbers, which is
// also the engine's order.
napi_value setRemoteRenderMode(napi_env env, napi_callback_info info) {
  CallArgs<5> args = ReadArgs<5>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  // Must be a named local: the engine gets only a pointer to this text.
  const std::string userId = StringOf(env, args.argv[0], kShortText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[4]);
  return Int32Value(env, engine->setRemoteRenderMode(userId.c_str(), SourceOf(env, args.argv[1]),
                                                     Int32Of(env, args.argv[2]), Int32Of(env, args.argv[3]),
                                                     conn.get()));
}

// The packed configuration is decoded before the engine is asked for anything, so an unreadable
// one answers -1 and starts no camera.
napi_value startCameraCapture(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  brisvel::commons::PCapturerConfiguration packed;
  if (!ReadPackedArg(env, args.argv[0], "startCameraCapture", packed)) return Int32Value(env, -1);
  // Resolution, frame rate, bitrate and camera position are copied as they came, with no range
  // check or default here; refusing bad values is left to the engine, whose result is returned.
  ZRtcEngine::CapturerConfiguration config;
  config.resolution = packed.resolution;
  config.frameRate = packed.frameRate;
  config.bitrate = packed.bitrate;
  config.cameraPosition = packed.cameraPosition;
  const int result = engine->startCameraCapture(config);
  VIDEO_LOG("startCameraCapture: resolution=%d, frameRate=%d, result=%d", config.resolution, config.frameRate, result);
  return Int32Value(env, result);
}

napi_value stopCameraCapture(napi_env env, napi_callback_info /*info*/) {
  return WithEngine(env, [](ZRtcEngine::IRtcEngine* e) { return e->stopCameraCapture(); });
}

// The direction comes from the engine's present state, not from a flag kept here, so the two
// cannot drift apart. With the front camera active, isFront is true, the target is "back" and the
// engine is called with false.
napi_value switchCamera(napi_env env, napi_callback_info /*info*/) {
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool isFront = engine->isFrontCamera();
  // Chosen before the switch, so both log lines name the same camera even though the engine's
  // state may change between them.
  const char* target = isFront ? "back" : "front";
  VIDEO_LOG("switchCamera: current isFront=%d, will switch to %s", isFront, target);
  const int result = engine->switchCamera(!isFront);
  VIDEO_LOG("switchCamera: switched to %s camera, result=%d", target, result);
  return Int32Value(env, result);
}

// Goes straight to the platform capture without asking for an engine, and answers undefined, so
// the caller learns no result. onAppForeground is its counterpart.
napi_value onAppBackground(napi_env env, napi_callback_info /*info*/) {
  VIDEO_LOG("onAppBackground: pausing camera capture");
  CurrentPlatformCapture()->OnAppBackground();
  return Undefined(env);
}

napi_value onAppForeground(napi_env env, napi_callback_info /*info*/) {
  VIDEO_LOG("onAppForeground: resuming camera capture");
  CurrentPlatformCapture()->OnAppForeground();
  return Undefined(env);
}

napi_value setCameraDeviceOrientation(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->setCameraDeviceOrientation(Int32Of(env, args.argv[0]), Int32Of(env, args.argv[1]));
  });
}

// Configures the encoder for the screen, creates the platform's video source, registers for state
// changes and then starts the capture. The answer is only the encoder configuration's result: a 0
// does not mean that the capture runs. A failed platform start is told by the
// onScreenCaptureStopped event.
napi_value startScreenCapture(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  (void)ArrayBufferOf(env, args.argv[0]);
  // These fixed values are sent at every start, whatever setVideoEncoderConfiguration sent for the
  // screen before. A caller who wants others has to send them after the start.
  ZRtcEngine::VideoEncoderConfiguration screen;
  screen.sourceType = ZRtcEngine::kVideoSourceScreen;
  screen.captureResolution = 4;
  screen.resolution = 4;
  screen.orientation = 0;
  screen.frameRate = 10;
  screen.maxFrameRate = 10;
  // 1600 and 1000 kbit/s: the encoder configuration counts bits per second, and a screen held to 1.6 kbit/s
  // shrinks to a thumbnail and all but stops.
  screen.maxBitrate = 1600 * 1000;
  screen.minBitrate = 1000 * 1000;
  screen.multiStream = false;
  screen.codecType = 0;
  // A failure here does not end the method: the platform capture is still tried, and this result
  // is returned at the end.
  const int result = engine->setVideoEncoderConfiguration(screen);
  VIDEO_LOG("start screen capture");
  PlatformCapture* platform = CurrentPlatformCapture();
  // Without a source the method leaves early and queues no event, so JavaScript sees only the
  // configuration's result.
  if (!platform->CreateScreenVideoSource()) {
    VIDEO_LOG("startScreenCapture: no screen video source; screen capture is not available");
    return Int32Value(env, result);
  }
  if (platform->HasScreenCapture()) {
    // Registered before the start so that a state reported while the capture is starting already
    // finds its handler.
    platform->RegisterScreenCaptureStateCallback(&OnScreenCaptureStateChanged);
    if (!platform->StartScreenCapture()) {
      // A frame source that did not start is dropped: one made before the factory existed has no worker and
      // would fail every later start.
      platform->StopScreenCapture();
      // Reason 3 marks a capture that never started, against 0 for a requested stop. It is queued
      // only after the cleanup.
      QueueEvent("onScreenCaptureStopped", nullptr, {JsArg::Int(3)});
    }
  }
  return Int32Value(env, result);
}

// Stops what startScreenCapture started: the platform capture that raises the screen events (and, as a mute of
// the screen does, reports its stop) as well as the engine's screen.
napi_value stopScreenCapture(napi_env env, napi_callback_info /*info*/) {
  // The platform capture is stopped before the engine's screen, and the event is queued between
  // the two. The answer is the engine's result alone.
  return WithEngine(env, [](ZRtcEngine::IRtcEngine* e) {
    PlatformCapture* platform = CurrentPlatformCapture();
    // Where the platform has no screen capture, no event is queued and only the engine is told to
    // stop.
    if (platform->HasScreenCapture()) {
      VIDEO_LOG("stopScreenCapture: stop the platform screen capture");
      platform->StopScreenCapture();
      QueueEvent("onScreenCaptureStopped", nullptr, {JsArg::Int(0)});
    }
    return e->stopScreenCapture();
  });
}

// Both numbers go to the engine unchecked, and one that is missing or not a number becomes 0.
napi_value setScreenCaptureOrientation(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->setScreenCaptureOrientation(Int32Of(env, args.argv[0]), Int32Of(env, args.argv[1]));
  });
}

}  // namespace methods
}  // namespace brisvel_napi
