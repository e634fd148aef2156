// Frames per second through the simulcast encoder adapter with two streams (360p + 720p) of our software H.264
// (openh264) and VP8 encoders, next to the adapter passing one 720p stream through. Single-threaded encoders.
// A run whose streams did not each encode every frame reports an error instead of a rate.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media/engine/simulcast_encoder_adapter.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "anchor_ratio.h"
#include "software_h264.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
// At 30 frames per second this is 3 s of video per iteration.
constexpr int kFrames = 90;

const std::vector<webrtc::VideoFrame>& Frames() {
  static const std::vector<webrtc::VideoFrame> frames = webrtc::test::PatternFrames(kWidth, kHeight, kFrames, kFps);
  return frames;
}

webrtc::VideoCodecType TypeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecVP8;
}

// Prefers the entry the factory itself lists, since that carries the format's parameters. Only
// when no listed name matches does it fall back to a bare name without parameters.
webrtc::SdpVideoFormat FormatOf(webrtc::VideoEncoderFactory& factory, webrtc::VideoCodecType type) {
  const char* name = type == webrtc::kVideoCodecVP8 ? "VP8" : "H264";
  for (const webrtc::SdpVideoFormat& f : factory.GetSupportedFormats())
    if (f.name == name) return f;
  return webrtc::SdpVideoFormat(name);
}

webrtc::VideoCodec Codec(webrtc::VideoCodecType type, int streams) {
  webrtc::VideoCodec codec = webrtc::test::CodecSettings(type, kWidth, kHeight, 2500, kFps);
  // A single stream keeps the plain settings, with 2500 kbit/s as its limit and no simulcast
  // entries.
  if (streams < 2) return codec;
  codec.numberOfSimulcastStreams = 2;
  // Lowest resolution first, with rates in kbit/s. The order must match the stream indices used
  // for the bitrate allocation in EncodeStreams.
  const struct {
    int width, height;
    unsigned int min, target, max;
  } layers[] = {{640, 360, 150, 700, 900}, {1280, 720, 600, 1800, 2500}};
  for (int i = 0; i < 2; ++i) {
    webrtc::SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<unsigned short>(layers[i].width);
    s.height = static_cast<unsigned short>(layers[i].height);
    s.minBitrate = layers[i].min;
    s.targetBitrate = layers[i].target;
    s.maxBitrate = layers[i].max;
    s.maxFramerate = kFps;
    s.qpMax = codec.qpMax;
    s.active = true;
  }
  // The lower stream at its target plus the upper one at its maximum, 3200 kbit/s in all, so the
  // total leaves the upper stream room to reach its own limit.
  codec.maxBitrate = 700 + 2500;
  return codec;
}

void EncodeStreams(benchmark::State& state, int streams) {
  software_h264::UseSoftwareH264();
  const webrtc::VideoCodecType type = TypeOf(state);
  std::unique_ptr<webrtc::VideoEncoderFactory> factory = webrtc::CreateBuiltinVideoEncoderFactory();
  // Builds the pictures before timing starts; otherwise the first iteration would also pay for
  // drawing all 90 of them.
  Frames();
  size_t images = 0;
  for (auto _ : state) {
    // Each iteration starts with a new adapter, so creating and initialising the encoders is part
    // of the measured time, spread over 90 frames.
    webrtc::SimulcastEncoderAdapter adapter(factory.get(), FormatOf(*factory, type));
    webrtc::VideoCodec codec = Codec(type, streams);
    webrtc::test::EncodedCollector sink;
    if (adapter.InitEncode(&codec, webrtc::test::EncoderSettings()) != 0) {
      state.SkipWithError("InitEncode failed");
      return;
    }
    adapter.RegisterEncodeCompleteCallback(&sink);
    webrtc::VideoBitrateAllocation allocation;
    if (streams < 2) {
      allocation.SetBitrate(0, 0, 2500000);
    } else {
      // These are bit/s and equal the per-stream targets of 700 and 1800 kbit/s. Together they
      // make 2500000, the same total the single stream gets, so both cases spend equal bitrate.
      allocation.SetBitrate(0, 0, 700000);
      allocation.SetBitrate(1, 0, 1800000);
    }
    adapter.SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, kFps));
    for (const auto& f : Frames()) adapter.Encode(f, nullptr);
    // Two streams must deliver 2 * 90 = 180 images and one stream 90. The check follows the last
    // Encode directly, so it counts only what the encoders have handed over by then. A dropped
    // frame fails the run, as it would make the encoder look faster than it is.
    if (sink.frames.size() != static_cast<size_t>(streams * kFrames)) {
      state.SkipWithError(("encoded " + std::to_string(sink.frames.size()) + " images of " +
                           std::to_string(streams * kFrames)).c_str());
      return;
    }
    images += sink.frames.size();
  }
  // Counts input pictures, not encoded images: three iterations make 270 whether one or two
  // streams come out. The two benchmarks can thus be compared directly.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["images"] = static_cast<double>(images) / state.iterations();
}

void BM_TwoStreams360pAnd720p(benchmark::State& state) {
  EncodeStreams(state, 2);
}

void BM_OneStream720p(benchmark::State& state) {
  EncodeStreams(state, 1);
}

}  // namespace

// Argument 0: H.264, 1: VP8.
BENCHMARK(BM_TwoStreams360pAnd720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Real time makes the fps counter a wall-clock rate. The fixed three iterations bound the run,
// since each one encodes the whole clip.
BENCHMARK(BM_OneStream720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BRISVEL_BENCHMARK_MAIN()
