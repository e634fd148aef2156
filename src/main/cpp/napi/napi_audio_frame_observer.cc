/*
 * Carries PCM frames from the engine's audio threads to JavaScript observers and turns JavaScript
 * frame objects into engine frames. On the way out, a native observer checks its flag, sizes and
 * copies the PCM and queues an object; its execute() later runs on the JavaScript thread, looks up
 * the observer reference and calls the method. Both observers share one thread-safe function and
 * one registration routine, which must run after the context has an engine, otherwise it does
 * nothing. On the way in, JSObjectToAudioFrame validates sizes and fills a frame without copying
 * the samples.
 */
#include "src/main/cpp/napi/napi_audio_frame_observer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "src/main/cpp/logstore/zrtc_log_print.h"
#include "src/main/cpp/napi/binding_context.h"
#include "src/main/cpp/napi/napi_methods.h"
#include "src/main/cpp/napi/napi_util.h"

namespace brisvel_napi {
namespace {

#define AUDIO_LOG(...) zrtc_log_print(kLogError, kLogTag, __VA_ARGS__)

// The bytes of a 16-bit PCM frame the engine hands over, bounded by what it says it carries; 0 when there
// is nothing to copy.
size_t PcmBytes(const ZRtcEngine::AudioFrame& frame) {
  // Besides rejecting empty frames, the zero test on channels protects the division below.
  if (!frame.data || frame.samples == 0 || frame.channels == 0) return 0;
  // Dividing the limit rather than multiplying the inputs catches an overflow before it can wrap
  // the product to a small size.
  if (frame.samples > std::numeric_limits<size_t>::max() / 2 / frame.channels) return 0;
  const size_t bytes = static_cast<size_t>(frame.samples * frame.channels * 2);
  // A dataSize of 0 is taken as not stated and skips this bound. For 480 samples in 2 channels the
  // product is 1920 bytes: with dataSize 4096 just 1920 are copied, with dataSize 1000 the frame
  // is dropped.
  if (frame.dataSize != 0 && bytes > frame.dataSize) return 0;
  return bytes;
}

std::vector<uint8_t> CopyPcm(const ZRtcEngine::AudioFrame& frame, size_t bytes) {
  const uint8_t* begin = static_cast<const uint8_t*>(frame.data);
  return std::vector<uint8_t>(begin, begin + bytes);
}

// One user's frame waiting for the JavaScript thread. It keeps its own copy of the PCM and the
// frame's numbers, not the engine's pointer, because execute() runs after the audio callback may
// have returned.
class RemoteAudioFrameData : public CallbackDataBase {
 public:
  RemoteAudioFrameData(std::string userId, std::vector<uint8_t> pcm, const ZRtcEngine::AudioFrame& frame)
      : userId_(std::move(userId)),
        pcm_(std::move(pcm)),
        samples_(frame.samples),
        channels_(frame.channels),
        sampleRate_(frame.sampleRate) {}

  void execute(napi_env env) override {
    BindingContext* context = CurrentContext();
    // The observer may have been removed or replaced while this frame was queued. The reference is
    // read now, so the frame goes to whichever observer is current, or is dropped if there is
    // none.
    if (!context || !context->audioObserverRef) return;
    napi_value observer = nullptr;
    if (napi_get_reference_value(env, context->audioObserverRef, &observer) != napi_ok || !observer) return;
    napi_value argv[2] = {StringValue(env, userId_), AudioFrameToJsObject(env, pcm_, samples_, channels_, sampleRate_)};
    CallMethodIfFunction(env, observer, "onRemoteAudioFrame", 2, argv);
  }

 private:
  std::string userId_;
  std::vector<uint8_t> pcm_;
  uint64_t samples_;
  uint64_t channels_;
  int32_t sampleRate_;
};

// The counterpart for the room's mix: it has no user id, uses the room observer's own reference
// and passes the frame as the sole argument.
class RoomAudioFrameData : public CallbackDataBase {
 public:
  RoomAudioFrameData(std::vector<uint8_t> pcm, const ZRtcEngine::AudioFrame& frame)
      : pcm_(std::move(pcm)), samples_(frame.samples), channels_(frame.channels), sampleRate_(frame.sampleRate) {}

  void execute(napi_env env) override {
    BindingContext* context = CurrentContext();
    if (!context || !context->roomAudioObserverRef) return;
    napi_value observer = nullptr;
    if (napi_get_reference_value(env, context->roomAudioObserverRef, &observer) != napi_ok || !observer) return;
    napi_value frame = AudioFrameToJsObject(env, pcm_, samples_, channels_, sampleRate_);
    CallMethodIfFunction(env, observer, "onRoomAudioFrame", 1, &frame);
  }

 private:
  std::vector<uint8_t> pcm_;
  uint64_t samples_;
  uint64_t channels_;
  int32_t sampleRate_;
};

bool EnsureObserverTsfn(napi_env env) {
  BindingContext* context = CurrentContext();
  if (!context) return false;
  // Whichever observer registers first creates the function and the other reuses it. Once the
  // finaliser has emptied the slot, the next registration creates a new one.
  if (context->observerTsfn.installed()) return true;
  napi_status status = napi_ok;
  if (!CreateCallbackFunction(env, "ZRTCAudioFrameObserver", &context->observerTsfn, &status)) {
    AUDIO_LOG("EnsureObserverTsfn: napi_create_threadsafe_function failed: %d", status);
    return false;
  }
  return true;
}

// One registration method for both observers: they differ in their reference, flag, native observer and the
// engine's operation.
template <typename NativeObserver, typename Register>
napi_value RegisterObserver(napi_env env, napi_callback_info info, napi_ref BindingContext::*ref,
                            std::atomic<bool> BindingContext::*set, const char* name, Register engineRegister) {
  CallArgs<1> args = ReadArgs<1>(env, info);
  BindingContext* context = CurrentContext();
  if (!context || !context->engine) return Undefined(env);
  (context->*set) = false;
  // The flag is already down here, so audio threads stop queuing new frames while the old
  // reference is replaced. Deleting that reference lets JavaScript collect the previous observer.
  if (context->*ref) {
    napi_delete_reference(env, context->*ref);
    context->*ref = nullptr;
  }
  // An argument that is not object-like, such as null, unregisters: the engine gets a null
  // observer and the flag stays false.
  if (!IsObjectLike(env, args.argv[0])) {
    engineRegister(context->engine, nullptr);
    return Undefined(env);
  }
  // The new reference stays local until the thread-safe function exists. A failure on either step
  // therefore leaves the context with no reference and the flag down.
  napi_ref created = nullptr;
  if (napi_create_reference(env, args.argv[0], 1, &created) != napi_ok) {
    AUDIO_LOG("%s: napi_create_reference failed", name);
    return Undefined(env);
  }
  if (!EnsureObserverTsfn(env)) {
    napi_delete_reference(env, created);
    return Undefined(env);
  }
  context->*ref = created;
  (context->*set) = true;
  // Each template instantiation has its own static observer, made on first use and never deleted,
  // so the pointer given to the engine stays valid. Registering again passes the same pointer; the
  // JavaScript target changes through the context's reference.
  static NativeObserver* observer = new NativeObserver();
  engineRegister(context->engine, observer);
  return Undefined(env);
}

}  // namespace

void NapiAudioFrameObserver::onRemoteAudioFrame(const std::string& userId, const ZRtcEngine::AudioFrame& frame) {
  BindingContext* context = CurrentContext();
  // These tests come before the copy so that no PCM is duplicated when nobody is listening. Only
  // the atomic flag is consulted, since Node-API references belong to the JavaScript thread.
  if (!context || !context->audioObserverSet || !context->observerTsfn.installed()) return;
  const size_t bytes = PcmBytes(frame);
  if (bytes == 0) return;
  context->observerTsfn.Queue(new RemoteAudioFrameData(userId, CopyPcm(frame, bytes), frame));
}

void NapiRoomAudioFrameObserver::onRoomAudioFrame(const ZRtcEngine::AudioFrame& frame) {
  BindingContext* context = CurrentContext();
  if (!context || !context->roomAudioObserverSet || !context->observerTsfn.installed()) return;
  // A size of 0 means the frame is empty or its stated sizes do not agree, and nothing is queued.
  const size_t bytes = PcmBytes(frame);
  if (bytes == 0) return;
  context->observerTsfn.Queue(new RoomAudioFrameData(CopyPcm(frame, bytes), frame));
}

napi_value AudioFrameToJsObject(napi_env env, const std::vector<uint8_t>& pcm, uint64_t samples, uint64_t channels,
                                int32_t sampleRate) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  // The samples are copied again, this time into memory owned by the JavaScript engine, so the
  // observer may keep the buffer after the queued object is destroyed.
  if (napi_create_arraybuffer(env, pcm.size(), &bytes, &buffer) == napi_ok && bytes && !pcm.empty())
    std::memcpy(bytes, pcm.data(), pcm.size());
  napi_set_named_property(env, object, "data", buffer);
  napi_set_named_property(env, object, "sampleRate", Int32Value(env, sampleRate));
  napi_set_named_property(env, object, "channel", Int32Value(env, static_cast<int32_t>(channels)));
  napi_set_named_property(env, object, "timestamp", Int32Value(env, 0));
  napi_set_named_property(env, object, "sampleFormat", Int32Value(env, 0));
  napi_set_named_property(env, object, "samples", Int32Value(env, static_cast<int32_t>(samples)));
  return object;
}

// All checks come before the first write to the frame, so a rejected object leaves the caller's
// frame unchanged.
bool JSObjectToAudioFrame(napi_env env, napi_value object, ZRtcEngine::AudioFrame& frame, bool allowOpus) {
  void* data = nullptr;
  size_t byteLength = 0;
  if (!GetFrameDataBuffer(env, object, data, byteLength) || !data || byteLength == 0) {
    AUDIO_LOG("JSObjectToAudioFrame: invalid audio data");
    return false;
  }
  const int32_t codecType = GetInt32Property(env, object, "codecType");
  if (codecType != 0 && codecType != 1) {
    AUDIO_LOG("JSObjectToAudioFrame: invalid codecType=%d", codecType);
    return false;
  }
  if (codecType == 1 && !allowOpus) {
    AUDIO_LOG("JSObjectToAudioFrame: opus is only supported by pushExternalAudioFrame");
    return false;
  }
  AUDIO_LOG("JSObjectToAudioFrame: codecType=%d", codecType);
  const int32_t dataSize = GetInt32Property(env, object, "dataSize");
  if (dataSize < 0 || static_cast<size_t>(dataSize) > byteLength) {
    AUDIO_LOG("JSObjectToAudioFrame: invalid dataSize=%d, byteLength=%zu", dataSize, byteLength);
    return false;
  }
  // Opus is compressed, so its length cannot be derived from the sample count and must be given.
  if (codecType == 1 && dataSize == 0) {
    AUDIO_LOG("JSObjectToAudioFrame: opus dataSize is required");
    return false;
  }
  // For PCM, a dataSize of 0 means the whole buffer.
  const size_t bytes = dataSize > 0 ? static_cast<size_t>(dataSize) : byteLength;
  int32_t sampleRate = GetInt32Property(env, object, "sampleRate");
  int32_t channel = GetInt32Property(env, object, "channel");
  int32_t samples = GetInt32Property(env, object, "samples");
  if (codecType == 0) {
    // A channel count below 2, including zero and negatives, is treated as mono, which also keeps
    // the divisor below from being zero.
    if (channel < 2) channel = 1;
    // A missing count is worked out from the size: 1920 bytes in 2 channels give 1920 / (2 x 2) =
    // 480 samples. A single mono byte gives 0 and is refused.
    if (samples < 1) samples = static_cast<int32_t>(bytes / (static_cast<size_t>(channel) * 2));
    if (samples < 1) {
      AUDIO_LOG("JSObjectToAudioFrame: invalid samples, byteLength=%zu channel=%d", byteLength, channel);
      return false;
    }
    // The engine reads samples x channels x 2 bytes from the buffer.
    const uint64_t needed = static_cast<uint64_t>(samples) * static_cast<uint64_t>(channel) * 2;
    // This matters for a count the application supplied: 960 samples in 2 channels need 3840
    // bytes, so a 1920-byte buffer is refused. The 64-bit product cannot overflow from two 32-bit
    // inputs of this range.
    if (needed > bytes) {
      AUDIO_LOG("JSObjectToAudioFrame: samples=%d channel=%d need %llu bytes, dataSize=%zu", samples, channel,
                static_cast<unsigned long long>(needed), bytes);
      return false;
    }
  } else if (sampleRate < 1 || channel < 1 || samples < 1) {
    AUDIO_LOG("JSObjectToAudioFrame: invalid opus metadata, sampleRate=%d channel=%d samples=%d", sampleRate, channel,
              samples);
    return false;
  }
  frame.codecType = static_cast<uint32_t>(codecType);
  frame.data = data;
  frame.samples = static_cast<uint64_t>(samples);
  frame.channels = static_cast<uint64_t>(channel);
  frame.sampleRate = sampleRate;
  frame.dataSize = bytes;
  return true;
}

namespace methods {

// The member pointers tie the shared routine to this observer's reference and flag, and the lambda
// supplies the matching engine call.
napi_value registerAudioFrameObserver(napi_env env, napi_callback_info info) {
  return RegisterObserver<NapiAudioFrameObserver>(
      env, info, &BindingContext::audioObserverRef, &BindingContext::audioObserverSet, "registerAudioFrameObserver",
      [](ZRtcEngine::IRtcEngine* engine, NapiAudioFrameObserver* o) { engine->registerAudioFrameObserver(o); });
}

napi_value registerRoomAudioFrameObserver(napi_env env, napi_callback_info info) {
  return RegisterObserver<NapiRoomAudioFrameObserver>(
      env, info, &BindingContext::roomAudioObserverRef, &BindingContext::roomAudioObserverSet,
      "registerRoomAudioFrameObserver",
      [](ZRtcEngine::IRtcEngine* engine, NapiRoomAudioFrameObserver* o) { engine->registerRoomAudioFrameObserver(o); });
}

}  // namespace methods
}  // namespace brisvel_napi
