// Stand-ins of a device's media for tests that run real calls: a counter of the frames a remote track
// renders, a camera that puts a moving pattern into a video source at 30 fps, a microphone that records a tone into the application-fed audio device every
// 10 ms, and the device's playout, kept for the last second and analysed for its dominant frequency. Each
// runs its own thread; the playout observer is called on the device's playout thread.
#ifndef TEST_SUPPORT_MEDIA_SOURCES_H_
#define TEST_SUPPORT_MEDIA_SOURCES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/video_track.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/pc/loopback_media_sources.h"

namespace brisvel_test {

constexpr int kAudioRate = 48000;
// The application-fed device records and plays one channel.
constexpr size_t kAudioChannels = 1;

// Counts what a remote video track renders, with the size of the last frame.
class FrameCounter : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    width_ = frame.width();
    height_ = frame.height();
  }
  nlohmann::json ToJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"frames", frames_}, {"width", width_}, {"height", height_}};
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The shared pattern camera at 640x360.
class PatternCamera : public webrtc::test::PatternCamera {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;
  explicit PatternCamera(webrtc::VideoTrackSource* source) : webrtc::test::PatternCamera(source, kWidth, kHeight) {}
};

// What the device plays out, the last second of it.
class Playout : public webrtc::RemoteAudioDataObserver {
 public:
  void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                            uint64_t channels, uint32_t sample_rate) override {
    if (bytes_per_sample != 2 * channels || channels == 0 || sample_rate != kAudioRate) return;
    const int16_t* samples = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    // The first channel only.
    for (uint64_t i = 0; i < samples_per_channel; ++i) played_.push_back(samples[i * channels]);
    blocks_ += 1;
    if (played_.size() > size_t{kAudioRate})
      played_.erase(played_.begin(), played_.end() - static_cast<std::ptrdiff_t>(kAudioRate));
  }
  // {"blocks"} and, once half a second was played, {"peakHz", "purityDb", "rms"}.
  nlohmann::json ToJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json j = {{"blocks", blocks_}};
    if (played_.size() >= size_t{kAudioRate / 2}) {
      const Spectrum s = Analyse(played_, 1, 0, kAudioRate);
      j["peakHz"] = s.peak_hz;
      j["purityDb"] = s.purity_db;
      j["rms"] = s.rms;
    }
    return j;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> played_;
  int blocks_ = 0;
};

// The shared tone microphone at the device's rate and channel count.
class ToneMicrophone : public webrtc::test::ToneMicrophone {
 public:
  ToneMicrophone(webrtc::ios_adm::CustomAudioDeviceModule* adm, double tone_hz)
      : webrtc::test::ToneMicrophone(adm, tone_hz, kAudioRate, kAudioChannels) {}
};

}  // namespace brisvel_test

#endif  // TEST_SUPPORT_MEDIA_SOURCES_H_
