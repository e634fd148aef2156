// An engine context and platform wrapper for tests of the pieces that sit on them: the wrapper hands out an
// audio device that records what it is given, real tracks, and records what it renders; device facts are
// optional.
#ifndef ZENGINE_TESTING_FAKE_CONTEXT_H_
#define ZENGINE_TESTING_FAKE_CONTEXT_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZContext/i_rtc_context.h"
#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/audio_options.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/ohos/device_info.h"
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

// Records what it is asked to render and the media options it is given; its tracks are real engine tracks
// (kept until the factory is released), its factory is none.
class FakeWrapper : public IRtcContextWrapper {
 public:
  bool initialize() override { return true; }
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++factories;
    return nullptr;
  }
  int renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view, const std::string& json) override {
    return render("stream", track ? track->id() : "null", view, json);
  }
  int renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view, const std::string& json) override {
    return render("source", source ? "source" : "null", view, json);
  }
  void setFirstVideoFrameCallback(const FirstVideoFrameCallback&) override {}
  rtc::scoped_refptr<webrtc::AudioDeviceModule> getAudioDeviceModule() override { return adm; }
  void cleanSendBuffer(float seconds) override { cleaned.push_back(seconds); }
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> getCustomAudioDeviceModule() override { return nullptr; }
  zrtc::ohos::AudioFrameObserver* getAudioFrameObserver() override { return nullptr; }
  void setPlatformContext(std::shared_ptr<zrtc::PlatformContext>) override {}
  void setPublishEncodedVideo(bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex);
    options.push_back(std::string("publishEncodedVideo ") + (enabled ? "1" : "0"));
  }
  void setEnableCustomAudioCapture(bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex);
    options.push_back(std::string("enableCustomAudioCapture ") + (enabled ? "1" : "0"));
  }
  webrtc::VideoTrackInterface* createVideoTrack(const std::string& id, webrtc::VideoTrackSourceInterface* source) override {
    rtc::scoped_refptr<webrtc::VideoTrack> track = webrtc::VideoTrack::Create(id, source);
    std::lock_guard<std::mutex> lock(mutex);
    tracks.push_back(track);
    return track.get();
  }
  rtc::scoped_refptr<webrtc::AudioSourceInterface> createAudioSource() override {
    return webrtc::LocalAudioSource::Create(cricket::AudioOptions());
  }
  webrtc::AudioTrackInterface* createAudioTrack(const std::string& id, webrtc::AudioSourceInterface* source) override {
    rtc::scoped_refptr<webrtc::AudioTrack> track = webrtc::AudioTrack::Create(id, source);
    std::lock_guard<std::mutex> lock(mutex);
    tracks.push_back(track);
    return track.get();
  }
  void releasePeerConnectionFactory() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++releases;
    tracks.clear();
  }

  std::vector<std::string> renders() {
    std::lock_guard<std::mutex> lock(mutex);
    return renderCalls;
  }

  rtc::scoped_refptr<RecordingAudioDevice> adm = new rtc::RefCountedObject<RecordingAudioDevice>();
  std::vector<float> cleaned;
  std::mutex mutex;
  // "stream|source <track id, "source" or "null"> <view> <document>".
  std::vector<std::string> renderCalls;
  std::vector<std::string> options;
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>> tracks;
  int factories = 0;
  int releases = 0;

 private:
  int render(const char* what, const std::string& target, void* view, const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex);
    renderCalls.push_back(std::string(what) + " " + target + " " + (view ? static_cast<const char*>(view) : "null") +
                          " " + json);
    return 0;
  }
};

// Fixed device facts, or none when the texts are empty.
class FakeDeviceInfo : public IDeviceInfo {
 public:
  std::string getDeviceType() override { return type; }
  std::string getSdkVersion() override { return "9.9.9"; }
  std::string getDeviceId() override { return id; }
  void setDeviceId(const std::string& value) override { id = value; }
  std::string getDeviceModel() override { return model; }
  std::string getOSVersion() override { return os; }
  std::string getLogDir() override { return std::string(); }
  int getAppCpuUsage() override { return appCpu; }
  int getSystemCpuUsage() override { return systemCpu; }

  std::string type, id, model, os;
  int appCpu = 0;
  int systemCpu = 0;
};

class FakeConfigManage : public IRtcConfigManage {
 public:
  bool initialize() override { return true; }
  void reloadDocuments() override {}
  std::string getConfigString(const std::string&) override { return std::string(); }
  long getConfigLong(const std::string& key, long defaultValue) override {
    return key == "event_report_enable" && event_report_enable ? *event_report_enable : defaultValue;
  }
  std::optional<long> event_report_enable;
};

class FakeContext : public IRtcContext {
 public:
  bool initialize(void*) override { return true; }
  IDeviceInfo* getDeviceInfo() override { return device_info; }
  IRtcLogManage* getLogManage() override { return nullptr; }
  IRtcConfigManage* getConfigManage() override { return &config; }
  IRtcContextWrapper* getWrapper() override { return wrapper.get(); }
  IRtcAudioEngine* getAudioEngine() override { return audio_engine; }

  FakeConfigManage config;
  std::unique_ptr<FakeWrapper> wrapper = std::make_unique<FakeWrapper>();
  IRtcAudioEngine* audio_engine = nullptr;
  IDeviceInfo* device_info = nullptr;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZENGINE_TESTING_FAKE_CONTEXT_H_
