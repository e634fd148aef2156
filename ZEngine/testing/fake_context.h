// An engine context and platform wrapper for tests of the pieces that sit on them: the wrapper hands out an
// audio device that records what it is given; everything else is empty.
#ifndef ZENGINE_TESTING_FAKE_CONTEXT_H_
#define ZENGINE_TESTING_FAKE_CONTEXT_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZContext/i_rtc_context.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace testing {

// Keeps every four-argument push.
class RecordingAudioDevice : public webrtc::ios_adm::CustomAudioDeviceModule {
 public:
  struct Push {
    size_t samples;
    size_t channels;
    uint32_t sample_rate;
    std::vector<int16_t> pcm;
  };
  void sendAudioCustomData(const void* data, size_t samples, size_t channels, uint32_t sample_rate) override {
    const int16_t* pcm = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex);
    pushes.push_back({samples, channels, sample_rate, std::vector<int16_t>(pcm, pcm + samples * channels)});
  }
  void sendAudioCustomData(void* data, size_t bytes) override {
    CustomAudioDeviceModule::sendAudioCustomData(data, bytes);
  }
  std::mutex mutex;
  std::vector<Push> pushes;
};

class FakeWrapper : public IRtcContextWrapper {
 public:
  bool initialize() override { return true; }
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override { return nullptr; }
  int renderVideoStream(webrtc::MediaStreamTrackInterface*, void*, const std::string&) override { return 0; }
  int renderVideoSource(webrtc::VideoTrackSourceInterface*, void*, const std::string&) override { return 0; }
  void setFirstVideoFrameCallback(const FirstVideoFrameCallback&) override {}
  rtc::scoped_refptr<webrtc::AudioDeviceModule> getAudioDeviceModule() override { return adm; }
  void cleanSendBuffer(float seconds) override { cleaned.push_back(seconds); }
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> getCustomAudioDeviceModule() override { return nullptr; }
  zrtc::ohos::AudioFrameObserver* getAudioFrameObserver() override { return nullptr; }
  void setPlatformContext(std::shared_ptr<zrtc::PlatformContext>) override {}
  void setPublishEncodedVideo(bool) override {}
  void setEnableCustomAudioCapture(bool) override {}
  webrtc::VideoTrackInterface* createVideoTrack(const std::string&, webrtc::VideoTrackSourceInterface*) override {
    return nullptr;
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> createAudioSource() override { return nullptr; }
  webrtc::AudioTrackInterface* createAudioTrack(const std::string&, webrtc::AudioSourceInterface*) override {
    return nullptr;
  }
  void releasePeerConnectionFactory() override {}

  rtc::scoped_refptr<RecordingAudioDevice> adm = new rtc::RefCountedObject<RecordingAudioDevice>();
  std::vector<float> cleaned;
};

class FakeConfigManage : public IRtcConfigManage {
 public:
  bool initialize() override { return true; }
  std::string getConfigString(const std::string&) override { return std::string(); }
  long getConfigLong(const std::string& key, long defaultValue) override {
    return key == "event_report_enable" && event_report_enable ? *event_report_enable : defaultValue;
  }
  std::optional<long> event_report_enable;
};

class FakeContext : public IRtcContext {
 public:
  bool initialize(void*) override { return true; }
  IDeviceInfo* getDeviceInfo() override { return nullptr; }
  IRtcLogManage* getLogManage() override { return nullptr; }
  IRtcConfigManage* getConfigManage() override { return &config; }
  IRtcContextWrapper* getWrapper() override { return wrapper.get(); }
  IRtcAudioEngine* getAudioEngine() override { return audio_engine; }

  FakeConfigManage config;
  std::unique_ptr<FakeWrapper> wrapper = std::make_unique<FakeWrapper>();
  IRtcAudioEngine* audio_engine = nullptr;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZENGINE_TESTING_FAKE_CONTEXT_H_
