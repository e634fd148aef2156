// 720p frames per second through the hardware H.264 codecs over the AVCodec stand-in, next to the software
// codecs in the same run: OhosVideoEncoder from I420 and from OES texture frames against H264EncoderImpl
// (openh264, which the stand-in encodes with too), and OhosVideoDecoder with every texture frame read back
// through ToI420 against H264DecoderImpl (libavcodec, which the stand-in decodes with). The stand-in's cost
// over the software codec is the platform's threads, the buffer copies and the GL work of surface mode.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/gl_test_support.h"
#include "common_video/ohos/ohos_video_buffer.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "testing/avcodec_testing.h"
#include "testing/camera_testing.h"
#include "anchor_ratio.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kFrames = 90;
constexpr int kKbps = 2500;
// Distinct camera pictures, shown in turn.
constexpr int kPictures = 8;
// Frames the hardware decoder may hold before the feeder waits: the stand-in's codec thread also renders and
// hands out each picture (the read-back included), and offers an input buffer again only between its jobs,
// so a feeder far ahead finds none of its 8 free within the 100 ms the decoder waits.
constexpr size_t kDecoderInFlight = 4;

const std::vector<std::vector<uint8_t>>& Pictures() {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> out(kPictures);
    for (int i = 0; i < kPictures; ++i) ohos_stub::RenderCameraPicture(i, kWidth, kHeight, &out[i]);
    return out;
  }();
  return pictures;
}

const std::vector<webrtc::VideoFrame>& I420Frames() {
  static const std::vector<webrtc::VideoFrame> frames = [] {
    std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> buffers;
    for (const std::vector<uint8_t>& rgba : Pictures()) {
      rtc::scoped_refptr<webrtc::I420Buffer> i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
      libyuv::ABGRToI420(rgba.data(), kWidth * 4, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                         i420->StrideU(), i420->MutableDataV(), i420->StrideV(), kWidth, kHeight);
      buffers.push_back(i420);
    }
    std::vector<webrtc::VideoFrame> out;
    for (int i = 0; i < kFrames; ++i) {
      out.push_back(webrtc::VideoFrame::Builder()
                        .set_video_frame_buffer(buffers[i % kPictures])
                        .set_timestamp_rtp(3000 * (i + 1))
                        .set_timestamp_us(33333 * (i + 1))
                        .build());
    }
    return out;
  }();
  return frames;
}

// Counts what a codec hands out, on whichever thread it hands it.
class Outputs : public webrtc::EncodedImageCallback, public webrtc::DecodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RTPFragmentationHeader*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      if (keep_) {
        images_.push_back(image);
        images_.back().SetEncodedData(webrtc::EncodedImageBuffer::Create(image.data(), image.size()));
      }
    }
    cv_.notify_all();
    return Result(Result::OK);
  }
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    // A consumer that wants pixels: texture frames are read back here, before the next picture replaces them.
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    benchmark::DoNotOptimize(i420.get());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
    return 0;
  }
  void Decoded(webrtc::VideoFrame& frame, std::optional<int32_t>, std::optional<uint8_t>) override { Decoded(frame); }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
  }
  void Keep() { keep_ = true; }
  std::vector<webrtc::EncodedImage> images() {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool keep_ = false;
  std::vector<webrtc::EncodedImage> images_;
};

webrtc::VideoCodec Settings() {
  return webrtc::test::CodecSettings(webrtc::kVideoCodecH264, kWidth, kHeight, kKbps, kFps);
}

void SetFps(benchmark::State& state) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

// The stand-in device with hardware codecs.
struct Device {
  Device() { ohos_stub::AVCodecResetWithHardware(); }
  ~Device() { ohos_stub::AVCodecReset(); }
};

// Set up and warmed up (the hardware encoder picks its input mode on the first frame) before the clock
// runs; each iteration then encodes the 90 frames and waits for all of them.
void RunEncoder(benchmark::State& state, webrtc::VideoEncoder* encoder, const std::vector<webrtc::VideoFrame>& frames) {
  webrtc::VideoCodec settings = Settings();
  Outputs outputs;
  encoder->RegisterEncodeCompleteCallback(&outputs);
  if (encoder->InitEncode(&settings, webrtc::test::EncoderSettings()) != WEBRTC_VIDEO_CODEC_OK) {
    state.SkipWithError("no encoder");
    return;
  }
  encoder->SetRates(webrtc::test::Rates(kKbps, kFps));
  // A frame that finds no input buffer free is offered again.
  auto encode = [&](const webrtc::VideoFrame& frame) {
    while (encoder->Encode(frame, nullptr) == WEBRTC_VIDEO_CODEC_NO_OUTPUT) std::this_thread::yield();
  };
  encode(frames[0]);
  int expected = 1;
  if (!outputs.WaitFor(expected)) state.SkipWithError("no output");
  for (auto _ : state) {
    for (const webrtc::VideoFrame& frame : frames) encode(frame);
    expected += static_cast<int>(frames.size());
    if (!outputs.WaitFor(expected)) state.SkipWithError("frames missing");
  }
  encoder->Release();
  SetFps(state);
}

void BM_SoftwareEncode(benchmark::State& state) {
  webrtc::H264EncoderImpl encoder(webrtc::H264PacketizationMode::NonInterleaved);
  RunEncoder(state, &encoder, I420Frames());
}

void BM_HardwareEncodeI420(benchmark::State& state) {
  Device device;
  webrtc::OhosVideoEncoder encoder;
  RunEncoder(state, &encoder, I420Frames());
}

// Texture frames are drawn into the codec's input surface; the textures hold the same pictures.
void BM_HardwareEncodeTexture(benchmark::State& state) {
  Device device;
  webrtc::gl_test::CurrentContext context;
  if (!context.ok()) {
    state.SkipWithError("no EGL");
    return;
  }
  std::vector<std::unique_ptr<webrtc::gl_test::OesTexture>> textures;
  for (const std::vector<uint8_t>& rgba : Pictures())
    textures.push_back(std::make_unique<webrtc::gl_test::OesTexture>(rgba, kWidth, kHeight));
  std::vector<webrtc::VideoFrame> frames;
  for (int i = 0; i < kFrames; ++i) {
    webrtc::TextureInfo info;
    info.textureId = textures[i % kPictures]->id();
    info.type = webrtc::kOES;
    frames.push_back(webrtc::VideoFrame::Builder()
                         .set_video_frame_buffer(webrtc::OhosVideoBuffer::Create(kWidth, kHeight, info))
                         .set_timestamp_rtp(3000 * (i + 1))
                         .set_timestamp_us(33333 * (i + 1))
                         .build());
  }
  webrtc::OhosVideoEncoder encoder;
  RunEncoder(state, &encoder, frames);
}

// The stream both decoders take: openh264's, as a sender of ours makes it.
const std::vector<webrtc::EncodedImage>& Stream() {
  static const std::vector<webrtc::EncodedImage> stream = [] {
    webrtc::H264EncoderImpl encoder(webrtc::H264PacketizationMode::NonInterleaved);
    webrtc::VideoCodec settings = Settings();
    Outputs outputs;
    outputs.Keep();
    encoder.InitEncode(&settings, webrtc::test::EncoderSettings());
    encoder.RegisterEncodeCompleteCallback(&outputs);
    encoder.SetRates(webrtc::test::Rates(kKbps, kFps));
    for (const webrtc::VideoFrame& frame : I420Frames()) encoder.Encode(frame, nullptr);
    return outputs.images();
  }();
  return stream;
}

// Set up before the clock runs; each iteration decodes the stream and waits for every picture. `in_flight`
// bounds the frames pushed and not yet out (0: no bound).
void RunDecoder(benchmark::State& state, webrtc::VideoDecoder* decoder, size_t in_flight,
                const std::function<size_t()>& pending) {
  const std::vector<webrtc::EncodedImage>& stream = Stream();
  webrtc::VideoCodec settings = Settings();
  Outputs outputs;
  decoder->RegisterDecodeCompleteCallback(&outputs);
  if (decoder->InitDecode(&settings, 1) != WEBRTC_VIDEO_CODEC_OK) {
    state.SkipWithError("no decoder");
    return;
  }
  int expected = 0;
  for (auto _ : state) {
    for (const webrtc::EncodedImage& image : stream) {
      while (in_flight && pending() >= in_flight) std::this_thread::yield();
      if (decoder->Decode(image, false, 0) != WEBRTC_VIDEO_CODEC_OK) {
        state.SkipWithError("frame refused");
        return;
      }
    }
    expected += static_cast<int>(stream.size());
    if (!outputs.WaitFor(expected)) state.SkipWithError("frames missing");
  }
  decoder->Release();
  SetFps(state);
}

void BM_SoftwareDecode(benchmark::State& state) {
  webrtc::H264DecoderImpl decoder;
  RunDecoder(state, &decoder, 0, nullptr);
}

void BM_HardwareDecodeToI420(benchmark::State& state) {
  Device device;
  webrtc::OhosVideoDecoder decoder;
  RunDecoder(state, &decoder, kDecoderInFlight, [&] { return decoder.pending_frames(); });
}

BENCHMARK(BM_SoftwareEncode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HardwareEncodeI420)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HardwareEncodeTexture)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SoftwareDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HardwareDecodeToI420)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
