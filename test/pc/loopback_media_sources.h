// Real-time sources for the loopback peer-connection suites and tools: the pattern camera (30 fps by default)
// and a microphone feeding a tone into the application-fed audio device, 10 ms
// every 10 ms on an absolute schedule. Each runs on its own thread from construction to destruction.
#ifndef TEST_PC_LOOPBACK_MEDIA_SOURCES_H_
#define TEST_PC_LOOPBACK_MEDIA_SOURCES_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/test/pattern_camera.h"
#include "pc/video_track.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"

namespace webrtc {
namespace test {

class ToneMicrophone {
 public:
  ToneMicrophone(ios_adm::CustomAudioDeviceModule* adm, double tone_hz, int rate, size_t channels = 1)
      : adm_(adm), tone_hz_(tone_hz), rate_(rate), channels_(channels) {
    thread_ = std::thread([this] {
      const size_t block_samples = static_cast<size_t>(rate_ / 100);
      auto next = std::chrono::steady_clock::now();
      for (size_t frame = 0; running_.load(); frame += block_samples) {
        std::vector<int16_t> block = brisvel_test::MakeTone(tone_hz_, rate_, block_samples, channels_, 8000.0, frame);
        adm_->sendAudioCustomData(block.data(), block_samples, channels_, rate_);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~ToneMicrophone() {
    running_ = false;
    thread_.join();
  }

 private:
  ios_adm::CustomAudioDeviceModule* const adm_;
  const double tone_hz_;
  const int rate_;
  const size_t channels_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace test
}  // namespace webrtc

#endif  // TEST_PC_LOOPBACK_MEDIA_SOURCES_H_
