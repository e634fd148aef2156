// Audio, mixing and the media the application pushes.
#include <algorithm>
#include <memory>
#include <vector>

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_audio_frame_observer.h"
#include "src/main/cpp/napi/napi_engine_args.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_packed_args.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace methods {
namespace {

// mixExternalAudioData and mixShareAudioData: PCM only, to the engine's mixer of the same name.
using MixOperation = void (ZRtcEngine::IRtcEngine::*)(const ZRtcEngine::AudioFrame&, const ZRtcEngine::RtcConnection&);
napi_value MixAudio(napi_env env, napi_callback_info info, MixOperation mix) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Undefined(env);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[0]);
  ZRtcEngine::AudioFrame frame;
  if (JSObjectToAudioFrame(env, args.argv[1], frame, false)) (engine->*mix)(frame, conn.get());
  return Undefined(env);
}

// The bytes the engine reads for a planar I420 frame: each plane where its own stride puts it (a stride
// below 1 means the plane's width), every row as wide as its plane. Width and height are positive.
uint64_t I420BytesNeeded(const ZRtcEngine::VideoFrame& frame) {
  const uint64_t width = static_cast<uint64_t>(frame.width), height = static_cast<uint64_t>(frame.height);
  const uint64_t chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  const uint64_t stride_y = frame.strideY > 0 ? static_cast<uint64_t>(frame.strideY) : width;
  const uint64_t stride_u = frame.strideU > 0 ? static_cast<uint64_t>(frame.strideU) : chroma_width;
  const uint64_t stride_v = frame.strideV > 0 ? static_cast<uint64_t>(frame.strideV) : chroma_width;
  const uint64_t offset_u = stride_y * height;
  const uint64_t offset_v = offset_u + stride_u * chroma_height;
  return std::max({stride_y * (height - 1) + width, offset_u + stride_u * (chroma_height - 1) + chroma_width,
                   offset_v + stride_v * (chroma_height - 1) + chroma_width});
}

// Fills `frame` from the application's video-frame object; its data points into the object's buffer.
bool JSObjectToVideoFrame(napi_env env, napi_value object, ZRtcEngine::VideoFrame& frame) {
  void* data = nullptr;
  size_t byteLength = 0;
  if (!GetFrameDataBuffer(env, object, data, byteLength) || !data || byteLength == 0) {
    zrtc_log_print(kLogError, kLogTag, "JSObjectToVideoFrame: invalid frame data");
    return false;
  }
  const int32_t width = GetInt32Property(env, object, "width");
  const int32_t height = GetInt32Property(env, object, "height");
  if (width <= 0 || height <= 0) {
    zrtc_log_print(kLogError, kLogTag, "JSObjectToVideoFrame: invalid size %dx%d", width, height);
    return false;
  }
  const int32_t dataSize = GetInt32Property(env, object, "dataSize");
  int64_t timestampNs = 0;
  if (IsObjectLike(env, object)) {
    napi_value ts = nullptr;
    if (napi_get_named_property(env, object, "timestampNs", &ts) == napi_ok) timestampNs = Int64Of(env, ts);
  }
  frame.type = GetInt32Property(env, object, "type");
  frame.data = data;
  frame.dataSize = dataSize > 0 && static_cast<size_t>(dataSize) <= byteLength ? dataSize
                                                                               : static_cast<int64_t>(byteLength);
  frame.width = width;
  frame.height = height;
  frame.strideY = GetInt32Property(env, object, "strideY");
  frame.strideU = GetInt32Property(env, object, "strideU");
  frame.strideV = GetInt32Property(env, object, "strideV");
  frame.timestampNs = timestampNs;
  const int32_t rotation = GetInt32Property(env, object, "rotation");
  frame.rotation = rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
  if (frame.type == 0) {
    const uint64_t needed = I420BytesNeeded(frame);
    if (needed > static_cast<uint64_t>(frame.dataSize)) {
      zrtc_log_print(kLogError, kLogTag,
                     "JSObjectToVideoFrame: I420 %dx%d with strides %d/%d/%d needs %llu bytes, dataSize=%lld", width,
                     height, frame.strideY, frame.strideU, frame.strideV, static_cast<unsigned long long>(needed),
                     static_cast<long long>(frame.dataSize));
      return false;
    }
  }
  return true;
}

}  // namespace

napi_value muteLocalAudioStream(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool mute = BoolOf(env, args.argv[0]);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[1]);
  return Int32Value(env, engine->muteLocalAudioStream(mute, conn.get()));
}

napi_value muteRemoteAudioStream(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  const bool mute = BoolOf(env, args.argv[0]);
  const std::string userId = StringOf(env, args.argv[1], kShortText);
  RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[2]);
  return Int32Value(env, engine->muteRemoteAudioStream(mute, userId.c_str(), conn.get()));
}

napi_value muteAllRemoteAudioStreams(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value subscribeMillionAudio(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[0]);
    return e->subscribeMillionAudio(conn.get());
  });
}

napi_value unSubscribeMillionAudio(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    RtcConnectionArg conn = JsObjectToRtcConnection(env, args.argv[0]);
    return e->unSubscribeMillionAudio(conn.get());
  });
}

napi_value enableAudioVolumeIndication(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    return e->enableAudioVolumeIndication(Int32Of(env, args.argv[0]), Int32Of(env, args.argv[1]),
                                          BoolOf(env, args.argv[2]));
  });
}

napi_value enableInEarMonitoring(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) { return e->enableInEarMonitoring(BoolOf(env, args.argv[0])); });
}

napi_value enableLoopbackRecording(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  return WithEngine(env, [&](ZRtcEngine::IRtcEngine* e) {
    const std::string deviceName = StringOf(env, args.argv[1], kShortText);
    return e->enableLoopbackRecording(BoolOf(env, args.argv[0]), deviceName.c_str());
  });
}

napi_value adjustLoopbackSignalVolume(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  return WithEngine(env,
                    [&](ZRtcEngine::IRtcEngine* e) { return e->adjustLoopbackSignalVolume(Int32Of(env, args.argv[0])); });
}

napi_value getLoopbackRecordingVolume(napi_env env, napi_callback_info /*info*/) {
  return WithEngine(env, [](ZRtcEngine::IRtcEngine* e) { return e->getLoopbackRecordingVolume(); });
}

napi_value setAudioCaptureVolume(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  if (ZRtcEngine::IRtcEngine* engine = CurrentEngine())
    engine->setAudioCaptureVolume(Int32Of(env, args.argv[0]), Int32Of(env, args.argv[1]));
  return Undefined(env);
}

// The list itself is not read.
napi_value setSubscribeAudioBlocklist(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }
napi_value setSubscribeAudioAllowlist(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }
napi_value setSubscribeVideoBlocklist(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }
napi_value setSubscribeVideoAllowlist(napi_env env, napi_callback_info /*info*/) { return BindingOnlyResult(env); }

napi_value startPublishMixStream(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Int32Value(env, -1);
  brisvel::commons::PStreamEncoderParam packedParam;
  brisvel::commons::PStreamMixingConfig packedConfig;
  if (!ReadPackedArg(env, args.argv[0], "startPublishMixStream", packedParam) ||
      !ReadPackedArg(env, args.argv[1], "startPublishMixStream", packedConfig))
    return Int32Value(env, -1);
  ZRtcEngine::StreamEncoderParam param;
  param.pushLiveUrl = packedParam.pushLiveUrl.c_str();
  param.audioSampleRate = packedParam.audioSampleRate;
  param.audioBitrate = packedParam.audioBitrate;
  param.audioChannels = packedParam.audioChannels;
  param.videoBitrate = packedParam.videoBitrate;
  param.videoWidth = packedParam.videoWidth;
  param.videoHeight = packedParam.videoHeight;
  param.videoFrame = packedParam.videoFrame;
  param.videoGop = packedParam.videoGop;
  param.seiText = packedParam.seiText.c_str();
  std::vector<ZRtcEngine::VideoLayout> layouts;
  layouts.reserve(packedConfig.layouts.size());
  for (const brisvel::commons::PVideoLayout& p : packedConfig.layouts) {
    ZRtcEngine::VideoLayout layout;
    layout.userId = p.userId.c_str();
    layout.locationX = p.locationX;
    layout.locationY = p.locationY;
    layout.width = p.width;
    layout.height = p.height;
    layout.layer = p.layer;
    layout.audioMix = p.audioMix;
    layout.videoMix = p.videoMix;
    layout.backgroundColor = static_cast<uint32_t>(p.backgroundColor);
    layout.sourceType = static_cast<ZRtcEngine::VideoSourceType>(p.sourceType);
    layout.backgroundImg = p.backgroundImg.c_str();
    layout.renderMode = p.renderMode;
    layouts.push_back(layout);
  }
  ZRtcEngine::StreamMixingConfig config;
  config.backgroundColor = static_cast<uint32_t>(packedConfig.backgroundColor);
  config.backgroundImg = packedConfig.backgroundImg.c_str();
  config.layouts = layouts.empty() ? nullptr : layouts.data();
  config.layoutCount = static_cast<int32_t>(layouts.size());
  return Int32Value(env, engine->startPublishMixStream(&param, &config));
}

napi_value stopPublishMixStream(napi_env env, napi_callback_info /*info*/) {
  return WithEngine(env, [](ZRtcEngine::IRtcEngine* e) { return e->stopPublishMixStream(); });
}

napi_value mixExternalAudioData(napi_env env, napi_callback_info info) {
  return MixAudio(env, info, &ZRtcEngine::IRtcEngine::mixExternalAudioData);
}

napi_value mixShareAudioData(napi_env env, napi_callback_info info) {
  return MixAudio(env, info, &ZRtcEngine::IRtcEngine::mixShareAudioData);
}

// The buffer argument is not read: the engine gets no data and leaves its state alone.
napi_value externalVideoBuffer(napi_env env, napi_callback_info info) {
  CallArgs<3> args = ReadArgs<3>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Undefined(env);
  engine->externalVideoBuffer(Int32Of(env, args.argv[0]), nullptr, Int64Of(env, args.argv[2]),
                              ZRtcEngine::kVideoRotation0);
  return Undefined(env);
}

napi_value pushExternalAudioFrame(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Undefined(env);
  ZRtcEngine::AudioFrame frame;
  if (JSObjectToAudioFrame(env, args.argv[0], frame, true)) engine->pushExternalAudioFrame(frame);
  return Undefined(env);
}

napi_value cleanSendBuffer(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  if (ZRtcEngine::IRtcEngine* engine = CurrentEngine())
    engine->cleanSendBuffer(static_cast<float>(DoubleOf(env, args.argv[0])));
  return Undefined(env);
}

napi_value pushExternalVideoFrame(napi_env env, napi_callback_info info) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  ZRtcEngine::IRtcEngine* engine = CurrentEngine();
  if (!engine) return Undefined(env);
  ZRtcEngine::VideoFrame frame;
  if (JSObjectToVideoFrame(env, args.argv[0], frame)) engine->pushExternalVideoFrame(0, frame);
  return Undefined(env);
}

}  // namespace methods
}  // namespace brisvel_napi
