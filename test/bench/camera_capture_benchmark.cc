// The camera road's per-frame costs: the frame source's fan-out to four sinks while another thread rebinds them,
// beside a plain loop over the same sinks; and the image-receiver conversion at 1280x720 beside libyuv alone.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "modules/video_capture/ohos/video_capture_ohos.h"
#include "rtc_base/ref_counted_object.h"
#include "src/main/cpp/ohos/njs_camera_capture.h"
#include "anchor_ratio.h"

namespace {

// Adds up frame widths and does nothing else, so the timings reflect the cost of delivery.
// DoNotOptimize keeps the compiler from dropping the addition.
class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { benchmark::DoNotOptimize(frames_ += frame.width()); }

 private:
  int64_t frames_ = 0;
};

// Both sink benchmarks build this frame once before their loops, so its allocation is not timed.
webrtc::VideoFrame SmallFrame() {
  return webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::I420Buffer::Create(16, 16)).build();
}

void BM_FanOutWhileRebinding(benchmark::State& state) {
  ohosrtc::NJSCameraCapture capture(1280, 720, 30, "");
  ohosrtc::NJSCameraCapture::SinkList sinks;
  for (int i = 0; i < 4; ++i) sinks.push_back(std::make_shared<CountingSink>());
  capture.SetSinks(sinks);
  std::atomic<bool> stop{false};
  // The thread holds capture, sinks and stop by reference, so it must be joined before they go out
  // of scope. It sets the same list each time, which keeps the binding busy without changing the
  // set of sinks.
  std::thread rebinder([&] {
    while (!stop) {
      capture.SetSinks(sinks);
      std::this_thread::yield();
    }
  });
  const webrtc::VideoFrame frame = SmallFrame();
  for (auto _ : state) capture.OnFrame(frame);
  stop = true;
  rebinder.join();
}
BENCHMARK(BM_FanOutWhileRebinding);

void BM_PlainLoopOverFourSinks(benchmark::State& state) {
  std::vector<std::shared_ptr<CountingSink>> sinks;
  for (int i = 0; i < 4; ++i) sinks.push_back(std::make_shared<CountingSink>());
  const webrtc::VideoFrame frame = SmallFrame();
  for (auto _ : state)
    for (const auto& sink : sinks) sink->OnFrame(frame);
}
BENCHMARK(BM_PlainLoopOverFourSinks);

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Rows are 64 bytes longer than the 1280 visible pixels, so the conversion has to step over
// padding.
constexpr int kStride = 1344;

void BM_DeliverNV21Buffer(benchmark::State& state) {
  rtc::scoped_refptr<webrtc::videocapturemodule::VideoCaptureOhos> module(
      new rtc::RefCountedObject<webrtc::videocapturemodule::VideoCaptureOhos>(
          webrtc::videocapturemodule::kCaptureModeBuffer, false));
  CountingSink sink;
  module->RegisterCaptureDataCallback(&sink);
  // 1344 * 720 = 967,680 bytes of luma plus half as much interleaved chroma make 1,451,520.
  std::vector<uint8_t> nv21(kStride * kHeight * 3 / 2, 100);
  for (auto _ : state) module->DeliverNV21Buffer(nv21.data(), kWidth, kHeight, kStride, nv21.size());
  // The sink is declared after the module and so is destroyed first; it has to be deregistered
  // before that.
  module->DeRegisterCaptureDataCallback();
}
BENCHMARK(BM_DeliverNV21Buffer);

void BM_LibyuvNV21ToI420(benchmark::State& state) {
  std::vector<uint8_t> nv21(kStride * kHeight * 3 / 2, 100);
  for (auto _ : state) {
    // The output is allocated inside the loop, so the measured time covers allocation as well as
    // conversion.
    rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(kWidth, kHeight);
    // The VU plane starts right after the luma rows and has the same stride, since 640 pairs fill
    // 1280 bytes.
    libyuv::NV21ToI420(nv21.data(), kStride, nv21.data() + kStride * kHeight, kStride, out->MutableDataY(),
                       out->StrideY(), out->MutableDataU(), out->StrideU(), out->MutableDataV(), out->StrideV(),
                       kWidth, kHeight);
    benchmark::DoNotOptimize(out->DataY());
  }
}
BENCHMARK(BM_LibyuvNV21ToI420);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
