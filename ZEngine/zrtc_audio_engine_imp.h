// The engine context's audio engine. Its working operation feeds PCM the application pushes into the
// application-fed audio capture; capture volume, in-ear monitoring and the mixers have no effect on this
// platform. pushExternalAudioFrame runs on the application's thread; the audio device guards its buffer.
#ifndef ZENGINE_ZRTC_AUDIO_ENGINE_IMP_H_
#define ZENGINE_ZRTC_AUDIO_ENGINE_IMP_H_

#include "ZContext/i_rtc_context.h"
#include "ZEngine/tonaro_audio_interfaces.h"

namespace ZRtcEngine {

class ZRtcAudioEngineImp : public IRtcAudioEngine,
                           public webrtc::TonaroEngineInterface,
                           public TonaroEngine::TonaroAudioStateObserver {
 public:
  explicit ZRtcAudioEngineImp(IRtcContext* context);

  bool initialize(void* platformContext) override;
  int setAudioCaptureVolume(int channel, int volume) override;
  void enableInEarMonitor(bool enabled, bool a, bool b, bool c) override;
  int pushBGMData(const void* data, size_t samples, size_t channels, uint32_t sampleRate) override;
  int pushShareAudioData(const void* data, size_t samples, size_t channels, uint32_t sampleRate) override;
  // Hands the interleaved 16-bit samples, with their rate, to the factory's audio device, which converts them
  // to its recording format.
  void pushExternalAudioFrame(const void* data, size_t samples, size_t channels, uint32_t sampleRate) override;
  void clearBGMData() {}
  void clearShareAudioData() {}

  int32_t OnRegisterTransportCallback(webrtc::AudioTransport* /*transport*/) override { return 0; }
  int32_t OnGetCaptureAudioLevel() const override { return 0; }
  int32_t OnInitPlayout() override { return 0; }
  int32_t OnInitRecording() override { return 0; }
  bool OnRecordingIsInitialized() const override { return false; }
  int32_t OnStartPlayout() override { return 0; }
  int32_t OnStopPlayout() override { return 0; }
  bool OnPlaying() const override { return false; }
  int32_t OnStartRecording() override { return 0; }
  int32_t OnStopRecording() override { return 0; }
  bool OnRecording() const override { return false; }
  int32_t OnPlayoutDelay(uint16_t* delayMs) const override;
  bool OnBuiltInAECIsAvailable() const override { return false; }
  bool OnBuiltInAGCIsAvailable() const override { return false; }
  bool OnBuiltInNSIsAvailable() const override { return false; }
  int32_t OnEnableBuiltInAEC(bool /*enable*/) override { return 0; }
  int32_t OnEnableBuiltInAGC(bool /*enable*/) override { return 0; }
  int32_t OnEnableBuiltInNS(bool /*enable*/) override { return 0; }
  int32_t OnGetPlayoutUnderrunCount() const override { return 0; }

  void OnMuteStateChanged(TonaroEngine::DeviceType type, bool muted) override;
  void OnInterruptionBegin() override;
  void OnInterruptionEnd() override;
  void OnDeviceChanged(TonaroEngine::DeviceType type, const char* name, const char* guid, bool isAdded) override;
  void OnAudioRouteChanged(TonaroEngine::TonaroAudioRoute route, int reason) override;

  void OnError(int code, const char* message);

 private:
  IRtcContext* rtcContext_;
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_ZRTC_AUDIO_ENGINE_IMP_H_
