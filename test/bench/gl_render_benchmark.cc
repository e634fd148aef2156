// GL paths on llvmpipe beside libyuv on the CPU: a 1280x720 OES texture frame to I420 (three draws and one
// read-back on the converter thread) against libyuv's ABGRToI420 of the same pixels, and one 1280x720 I420 frame
// rendered into a view (three plane uploads, draw, swap; the stand-in's swap reads the surface back) against
// libyuv's I420ToABGR of it. The GL work runs on other threads (the converter's, llvmpipe's): times are wall time.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <testing/xcomponent_testing.h>

#include <cstdio>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_render/ohos/base_video_render.h"
#include "anchor_ratio.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

rtc::scoped_refptr<webrtc::I420Buffer> I420Of(const std::vector<uint8_t>& rgba) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
  libyuv::ABGRToI420(rgba.data(), kWidth * 4, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                     buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), kWidth, kHeight);
  return buffer;
}

void BM_OesToI420(benchmark::State& state) {
  webrtc::gl_test::CurrentContext context;
  webrtc::gl_test::OesTexture texture(webrtc::gl_test::RampsRgba(kWidth, kHeight), kWidth, kHeight);
  if (!context.ok() || !texture.ok()) {
    state.SkipWithError("EGL on Mesa is needed");
    return;
  }
  webrtc::TextureInfo info;
  info.textureId = texture.id();
  rtc::scoped_refptr<webrtc::OhosVideoBuffer> buffer = webrtc::OhosVideoBuffer::Create(kWidth, kHeight, info);
  for (auto _ : state) benchmark::DoNotOptimize(buffer->ToI420());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OesToI420)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvABGRToI420(benchmark::State& state) {
  const std::vector<uint8_t> rgba = webrtc::gl_test::RampsRgba(kWidth, kHeight);
  rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(kWidth, kHeight);
  for (auto _ : state) {
    libyuv::ABGRToI420(rgba.data(), kWidth * 4, out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                       out->StrideU(), out->MutableDataV(), out->StrideV(), kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvABGRToI420)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderI420(benchmark::State& state) {
  OH_NativeXComponent* component = ohos_stub::CreateXComponent("bench-view", kWidth, kHeight);
  webrtc::BaseVideoRender render;
  if (!render.Init(ohos_stub::XComponentWindow(component), nullptr, kWidth, kHeight)) {
    state.SkipWithError("EGL on Mesa is needed");
    ohos_stub::DestroyXComponent(component);
    return;
  }
  const webrtc::VideoFrame frame =
      webrtc::VideoFrame::Builder().set_video_frame_buffer(I420Of(webrtc::gl_test::RampsRgba(kWidth, kHeight))).build();
  for (auto _ : state) render.OnFrame(frame);
  state.SetItemsProcessed(state.iterations());
  render.Release();
  ohos_stub::DestroyXComponent(component);
}
BENCHMARK(BM_RenderI420)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvI420ToABGR(benchmark::State& state) {
  rtc::scoped_refptr<webrtc::I420Buffer> i420 = I420Of(webrtc::gl_test::RampsRgba(kWidth, kHeight));
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    libyuv::I420ToABGR(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                       i420->StrideV(), rgba.data(), kWidth * 4, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvI420ToABGR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
