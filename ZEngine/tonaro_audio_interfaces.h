// The audio-device callbacks and audio-state notifications of the media engine's Tonaro audio layer, which
// the engine's audio engine implements. Nothing registers it on this platform.
#ifndef ZENGINE_TONARO_AUDIO_INTERFACES_H_
#define ZENGINE_TONARO_AUDIO_INTERFACES_H_

#include <cstdint>

namespace webrtc {

// Declares two interfaces between an audio layer and the engine that serves it. Through the first,
// the layer asks for playout, recording, levels and built-in effects; through the second, it
// reports changes of devices, mute state, route and interruptions. Neither holds state, and the
// transport is passed only by pointer, so a forward declaration is enough.
class AudioTransport;

class TonaroEngineInterface {
 public:
  virtual int32_t OnRegisterTransportCallback(AudioTransport* transport) = 0;
  virtual int32_t OnGetCaptureAudioLevel() const = 0;
  virtual int32_t OnInitPlayout() = 0;
  virtual int32_t OnInitRecording() = 0;
  virtual bool OnRecordingIsInitialized() const = 0;
  virtual int32_t OnStartPlayout() = 0;
  virtual int32_t OnStopPlayout() = 0;
  virtual bool OnPlaying() const = 0;
  virtual int32_t OnStartRecording() = 0;
  virtual int32_t OnStopRecording() = 0;
  virtual bool OnRecording() const = 0;
  // The delay goes out through the pointer, which leaves the return value free for a status.
  virtual int32_t OnPlayoutDelay(uint16_t* delayMs) const = 0;
  virtual bool OnBuiltInAECIsAvailable() const = 0;
  virtual bool OnBuiltInAGCIsAvailable() const = 0;
  virtual bool OnBuiltInNSIsAvailable() const = 0;
  virtual int32_t OnEnableBuiltInAEC(bool enable) = 0;
  virtual int32_t OnEnableBuiltInAGC(bool enable) = 0;
  virtual int32_t OnEnableBuiltInNS(bool enable) = 0;
  virtual int32_t OnGetPlayoutUnderrunCount() const = 0;

 protected:
  // Protected and not virtual: code holding only this interface cannot delete the object, so its
  // lifetime stays with the owner of the concrete type.
  ~TonaroEngineInterface() = default;
};

}  // namespace webrtc

namespace TonaroEngine {

// 0 microphone, 1 speaker, 2 shared audio.
enum DeviceType : int32_t { kMicrophone = 0, kSpeaker = 1, kShareAudio = 2 };
enum TonaroAudioRoute : int32_t {
  // Negative, and so distinct from kRouteUnknown, which is 0.
  kRouteDefault = -1,
  kRouteUnknown = 0,
  kRouteHeadset = 1,
  kRouteEarpiece = 2,
  kRouteSpeakerphone = 3,
  kRouteBluetooth = 4,
  kRouteUsb = 5,
};

class TonaroAudioStateObserver {
 public:
  // Public and virtual, so an observer may be deleted through this type, unlike the interface
  // above.
  virtual ~TonaroAudioStateObserver() = default;
  // This and the next two notifications have empty bodies, so an observer may leave them out; the
  // remaining ones are pure and must be implemented.
  virtual void OnAudioLevelAndEnergyChanged(DeviceType /*type*/, int /*level*/, int /*energy*/) {}
  virtual void OnDefaultDeviceChanged(DeviceType /*type*/, const char* /*name*/, const char* /*guid*/) {}
  virtual void OnVolumeChanged(DeviceType /*type*/, int /*volume*/) {}
  virtual void OnMuteStateChanged(DeviceType type, bool muted) = 0;
  virtual void OnInterruptionBegin() = 0;
  virtual void OnInterruptionEnd() = 0;
  virtual void OnDeviceChanged(DeviceType type, const char* name, const char* guid, bool isAdded) = 0;
  virtual void OnAudioRouteChanged(TonaroAudioRoute route, int reason) = 0;
};

}  // namespace TonaroEngine

#endif  // ZENGINE_TONARO_AUDIO_INTERFACES_H_
