// The layer over the platform's stream builder and renderer for the player.
#ifndef MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_WRAPPER_H_
#define MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_WRAPPER_H_

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_device/ohos/audio_common.h"
#include "ohaudio/native_audiorenderer.h"
#include "ohaudio/native_audiostreambuilder.h"

namespace rtc {
class Thread;
}

namespace webrtc {

class OHAudioPlayerObserverInterface {
 public:
  virtual int32_t OnDataCallback(void* audio_data, int32_t length) = 0;
  virtual int32_t OnErrorCallback(int32_t error) = 0;
  virtual int32_t OnDeviceChange() = 0;
  virtual ~OHAudioPlayerObserverInterface() = default;
};

class OHAudioPlayerWrapper {
 public:
  static constexpr int32_t kDirectionOutput = 1;

  OHAudioPlayerWrapper(const AudioParameters& audio_parameters, int32_t direction,
                       OHAudioPlayerObserverInterface* observer);
  ~OHAudioPlayerWrapper();

  bool Init();
  bool Start();
  bool Stop();
  // Releases a renderer that was created but is not running.
  void Release();
  double EstimateLatencyMillis() const;
  int32_t xrun_count() const { return 0; }
  uint32_t device_id() const { return output_route_; }
  bool IncreaseBufferSize();
  // Selects the output route: 1 (earpiece) and 2 (speaker) as given, anything else the default 1000.
  int32_t SetPlayoutDevice(uint16_t index);
  uint32_t output_route() const { return output_route_; }
  const AudioParameters& audio_parameters() const { return audio_parameters_; }
  OH_AudioRenderer* renderer() const { return renderer_; }

 private:
  static int32_t OnWriteData(OH_AudioRenderer* renderer, void* user_data, void* buffer, int32_t length);
  static int32_t OnError(OH_AudioRenderer* renderer, void* user_data, OH_AudioStream_Result error);
  static void OnOutputDeviceChange(OH_AudioRenderer* renderer, void* user_data,
                                   OH_AudioStream_DeviceChangeReason reason);

  void SetStreamConfiguration(OH_AudioStreamBuilder* builder);
  bool OpenStream(OH_AudioStreamBuilder* builder);
  bool VerifyStreamConfiguration();
  // Rate, channels, format and latency mode as the platform granted them.
  GrantedStreamFormat Granted() const;
  void CloseStream();
  void LogStreamState();

  uint32_t output_route_ = 0;
  rtc::Thread* const construction_thread_;
  const AudioParameters audio_parameters_;
  const int32_t direction_;
  OHAudioPlayerObserverInterface* const observer_;
  OH_AudioRenderer* renderer_ = nullptr;
};

}  // namespace webrtc

#endif  // MODULES_AUDIO_DEVICE_OHOS_OH_AUDIO_PLAYER_WRAPPER_H_
