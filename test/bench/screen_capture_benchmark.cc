// The screen road's per-frame costs, each beside its anchor: a 1920x1080 buffer-mode picture from the platform's
// data callback through the screen capturer to its sink, beside libyuv's ABGRToI420 of the same rows alone; and
// a 10 ms frame of played-back audio pushed into the screen-capture audio source and read back at 16 kHz, beside
// PushResampler doing the 48 to 16 kHz step alone. The capturer is not started: it paces nothing (frame rate 0)
// and no stand-in thread delivers pictures beside the benchmark's own.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <cstring>
#include <vector>

#include "anchor_ratio.h"
#include "api/audio/audio_frame.h"
#include "api/video/i420_buffer.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/video_capture/ohos/screen_capturer_ohos.h"
#include "rtc_base/logging.h"
#include "sdk/ohos/ohos_external_audio_source.h"
#include "testing/camera_testing.h"
#include "testing/screen_capture_testing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4 + 64;  // the platform pads its rows

// The stand-in screen's picture in padded rows, as the platform hands it out.
void FillPicture(ohos_stub::ScreenVideoBuffer* picture) {
  std::vector<uint8_t> rgba;
  ohos_stub::RenderCameraPicture(7, kWidth, kHeight, &rgba);
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(picture->rows() + static_cast<size_t>(y) * kStride, rgba.data() + static_cast<size_t>(y) * kWidth * 4,
                static_cast<size_t>(kWidth) * 4);
}

// The capturer's callback handing each frame to a sink that reads a pixel of it, as a track source would take it.
class SinkCallback : public webrtc::ScreenCallback, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnCaptureData(const webrtc::VideoFrame& frame, int, int) override { OnFrame(frame); }
  void OnCaptureError(int) override {}
  void OnCaptureStateChanged(webrtc::CaptureState) override {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.video_frame_buffer()->GetI420()->DataY()[0]);
    ++frames;
  }
  int64_t frames = 0;
};

void BM_BufferFrameToSink(benchmark::State& state) {
  ohos_stub::ScreenVideoBuffer picture(kWidth, kHeight, kStride);
  FillPicture(&picture);
  webrtc::ScreenCapturerOhos capturer(/*buffer_mode=*/true, /*auto_rotation=*/false);
  SinkCallback sink;
  capturer.SetCallback(&sink);
  for (auto _ : state)
    webrtc::ScreenCapturerOhos::OnBufferAvailable(nullptr, picture.buffer(), OH_SCREEN_CAPTURE_BUFFERTYPE_VIDEO, 0,
                                                  &capturer);
  capturer.SetCallback(nullptr);
  if (sink.frames != state.iterations()) state.SkipWithError("a picture did not reach the sink");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferFrameToSink)->Unit(benchmark::kMicrosecond);

void BM_LibyuvABGRToI420(benchmark::State& state) {
  ohos_stub::ScreenVideoBuffer picture(kWidth, kHeight, kStride);
  FillPicture(&picture);
  for (auto _ : state) {
    rtc::scoped_refptr<webrtc::I420Buffer> i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    libyuv::ABGRToI420(picture.rows(), kStride, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                       i420->StrideU(), i420->MutableDataV(), i420->StrideV(), kWidth, kHeight);
    benchmark::DoNotOptimize(i420->DataY()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvABGRToI420)->Unit(benchmark::kMicrosecond);

constexpr size_t kInputSamples = 480;   // 10 ms at 48 kHz, mono
constexpr size_t kOutputSamples = 160;  // 10 ms at 16 kHz

std::vector<int16_t> Tone() {
  std::vector<int16_t> samples(kInputSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 16000 - 8000);
  return samples;
}

void BM_AudioSourcePushAndPull(benchmark::State& state) {
  const std::vector<int16_t> input = Tone();
  ohoswebrtc::OHOSExternalAudioSourceImpl source;
  // Past the prefill, so every read hands a frame out.
  for (size_t i = 0; i < ohoswebrtc::OHOSExternalAudioSourceImpl::kPrefillFrames; ++i)
    source.PushAudio(input.data(), kInputSamples, 1, 48000, 0);
  webrtc::AudioFrame out;
  int64_t missed = 0;
  for (auto _ : state) {
    source.PushAudio(input.data(), kInputSamples, 1, 48000, 0);
    if (source.GetAudioFrameWithInfo(16000, &out) != webrtc::AudioMixer::Source::AudioFrameInfo::kNormal) ++missed;
    benchmark::DoNotOptimize(out.data()[0]);
  }
  if (missed != 0 || out.samples_per_channel_ != kOutputSamples) state.SkipWithError("a read gave no 16 kHz frame");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioSourcePushAndPull);

void BM_PushResampler48To16(benchmark::State& state) {
  const std::vector<int16_t> input = Tone();
  std::vector<int16_t> out(kOutputSamples);
  webrtc::PushResampler<int16_t> resampler;
  resampler.InitializeIfNeeded(48000, 16000, 1);
  for (auto _ : state) {
    resampler.Resample(input.data(), input.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushResampler48To16);

}  // namespace

int main(int argc, char** argv) {
  // Unpaced, the capturer logs every picture at the info level; nothing here reads the lines.
  rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
  return anchor_ratio::RunWithRatios(
      argc, argv,
      {{"BM_BufferFrameToSink", "BM_LibyuvABGRToI420", "items_per_second"},
       {"BM_AudioSourcePushAndPull", "BM_PushResampler48To16", "items_per_second"}});
}
