// Raw audio to and from JavaScript: the observers that carry each remote user's decoded PCM and the room's
// mixed playout PCM to the application's observer objects (on the observer function
// "ZRTCAudioFrameObserver"), and the reader of the application's audio-frame objects.
#ifndef SRC_MAIN_CPP_NAPI_NAPI_AUDIO_FRAME_OBSERVER_H_
#define SRC_MAIN_CPP_NAPI_NAPI_AUDIO_FRAME_OBSERVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ZEngine/i_rtc_engine_event_handler.h"
#include "napi/native_api.h"

namespace brisvel_napi {

// Called by the engine on its audio threads: copies the frame and queues it without blocking.
class NapiAudioFrameObserver : public ZRtcEngine::IRtcAudioFrameObserver {
 public:
  void onRemoteAudioFrame(const std::string& userId, const ZRtcEngine::AudioFrame& frame) override;
};

class NapiRoomAudioFrameObserver : public ZRtcEngine::IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const ZRtcEngine::AudioFrame& frame) override;
};

// The observer object's form of a frame: {data: ArrayBuffer, sampleRate, channel, timestamp: 0,
// sampleFormat: 0, samples}.
napi_value AudioFrameToJsObject(napi_env env, const std::vector<uint8_t>& pcm, uint64_t samples, uint64_t channels,
                                int32_t sampleRate);

// Fills `frame` from an application's frame object {data, codecType, dataSize, sampleRate, channel,
// samples}; `frame.data` points into the object's buffer. Opus (codec type 1) only when `allowOpus`. PCM
// must fit its bytes: samples x channels x 2 never exceeds them. Logs and returns false for a frame that
// cannot be sent.
bool JSObjectToAudioFrame(napi_env env, napi_value object, ZRtcEngine::AudioFrame& frame, bool allowOpus);

}  // namespace brisvel_napi

#endif  // SRC_MAIN_CPP_NAPI_NAPI_AUDIO_FRAME_OBSERVER_H_
