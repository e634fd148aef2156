/*
 * Passes PCM pushed by the application to the audio device and gives fixed answers to the other
 * audio operations. The device is looked up through the context and its wrapper on every push, so
 * nothing is cached when it changes. Notifications about mute, interruptions, devices and routes
 * are only logged, with enum values turned into names. The one piece of state is the context
 * pointer, which this class does not own.
 */
#include "ZEngine/zrtc_audio_engine_imp.h"

#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

const char* DeviceTypeName(TonaroEngine::DeviceType type) {
  switch (type) {
    case TonaroEngine::kMicrophone: return "Microphone";
    case TonaroEngine::kSpeaker: return "Speaker";
    case TonaroEngine::kShareAudio: return "ShareAudio";
  }
  // Reached by a value outside the enum, such as one cast from an integer.
  return "Unknown";
}

// "Unknown" has two sources: kRouteUnknown itself and any number that is not an enumerator.
const char* RouteName(TonaroEngine::TonaroAudioRoute route) {
  switch (route) {
    case TonaroEngine::kRouteDefault: return "Default";
    case TonaroEngine::kRouteUnknown: return "Unknown";
    case TonaroEngine::kRouteHeadset: return "Headset";
    case TonaroEngine::kRouteEarpiece: return "Earpiece";
    case TonaroEngine::kRouteSpeakerphone: return "Speakerphone";
    case TonaroEngine::kRouteBluetooth: return "Bluetooth";
    case TonaroEngine::kRouteUsb: return "USB";
  }
  return "Unknown";
}

// Gives the log lines something printable when a name, guid or message is null.
const char* OrNull(const char* text) { return text ? text : "null"; }

}  // namespace

// Only stores the pointer. Null is accepted and makes later pushes end at the missing-device
// check; otherwise the context must outlive this object.
ZRtcAudioEngineImp::ZRtcAudioEngineImp(IRtcContext* context) : rtcContext_(context) {}

// Succeeds without looking at the context, so true does not mean that an audio device exists.
bool ZRtcAudioEngineImp::initialize(void* /*platformContext*/) {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::initialize return";
  return true;
}

int ZRtcAudioEngineImp::setAudioCaptureVolume(int /*channel*/, int /*volume*/) { return 0; }

void ZRtcAudioEngineImp::enableInEarMonitor(bool, bool, bool, bool) {}

// Returns 0 without reading the data, so even a null pointer with zero sizes is accepted.
int ZRtcAudioEngineImp::pushBGMData(const void*, size_t, size_t, uint32_t) { return 0; }

int ZRtcAudioEngineImp::pushShareAudioData(const void*, size_t, size_t, uint32_t) { return 0; }

void ZRtcAudioEngineImp::pushExternalAudioFrame(const void* data, size_t samples, size_t channels,
                                                uint32_t sampleRate) {
  // One missing value drops the whole frame. The sample count is per channel: 480 samples in 2
  // channels are 960 values, or 10 ms at 48000 Hz.
  if (!data || samples == 0 || channels == 0 || sampleRate == 0) {
    RTC_LOG(LS_WARNING) << "Invalid audio frame parameters";
    return;
  }
  IRtcContextWrapper* wrapper = rtcContext_ ? rtcContext_->getWrapper() : nullptr;
  // A missing context gives a null wrapper and a missing wrapper gives a null device, so the one
  // check below covers all three. The counted reference keeps the device alive until the push
  // returns.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = wrapper ? wrapper->getAudioDeviceModule() : nullptr;
  if (!adm) {
    RTC_LOG(LS_ERROR) << "AudioDeviceModule is null";
    return;
  }
  adm->sendAudioCustomData(data, samples, channels, sampleRate);
}

int32_t ZRtcAudioEngineImp::OnPlayoutDelay(uint16_t* delayMs) const {
  // Null is the only failure; otherwise the reported delay is 0.
  if (!delayMs) return -1;
  *delayMs = 0;
  return 0;
}

void ZRtcAudioEngineImp::OnMuteStateChanged(TonaroEngine::DeviceType type, bool muted) {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::OnMuteStateChanged: device_type=" << DeviceTypeName(type)
                   << ", is_muted=" << (muted ? "true" : "false");
}

void ZRtcAudioEngineImp::OnInterruptionBegin() {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::OnInterruptionBegin: audio interruption started";
}

void ZRtcAudioEngineImp::OnInterruptionEnd() {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::OnInterruptionEnd: audio interruption ended";
}

void ZRtcAudioEngineImp::OnDeviceChanged(TonaroEngine::DeviceType type, const char* name, const char* guid,
                                         bool isAdded) {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::OnDeviceChanged: device_type=" << DeviceTypeName(type)
                   << ", name=" << OrNull(name) << ", guid=" << OrNull(guid)
                   << ", is_added=" << (isAdded ? "true" : "false");
}

void ZRtcAudioEngineImp::OnAudioRouteChanged(TonaroEngine::TonaroAudioRoute route, int reason) {
  RTC_LOG(LS_INFO) << "ZRtcAudioEngineImp::OnAudioRouteChanged: route=" << RouteName(route) << ", reason=" << reason;
}

// Not part of either audio interface. It ends in the log and does not reach the application's
// event handler.
void ZRtcAudioEngineImp::OnError(int code, const char* message) {
  RTC_LOG(LS_ERROR) << "ZRtcAudioEngineImp::OnError called, errorCode=" << code << ", message=" << OrNull(message);
}

}  // namespace ZRtcEngine
