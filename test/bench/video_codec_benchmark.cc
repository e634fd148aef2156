// 720p encode and decode frame rates of our software codecs (openh264 and libavcodec for H.264, libvpx for
// VP8), next to ffmpeg doing the same work in the same run (libx264 for the H.264 encode, as ffmpeg has no
// openh264 encoder here; libvpx for VP8; ffmpeg's own decoders on our streams). Every side runs
// single-threaded. ffmpeg's times include its start-up. The hardware H.264 codecs are measured, with their
// platform set up, in hardware_h264_benchmark. A side that produced fewer frames than it was given reports an
// error, which fails the run, instead of a rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "anchor_ratio.h"

namespace {

using webrtc::test::EncodedCollector;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
// At 30 fps this is three seconds of video. It is also the count both of our codecs are checked
// against, so a codec may drop nothing.
constexpr int kFrames = 90;
constexpr int kKbps = 2500;

// Generated on the first call and kept until exit. Callers reach it before their timed loop, so
// making the pattern is not charged to a codec.
const std::vector<webrtc::VideoFrame>& Frames() {
  static const std::vector<webrtc::VideoFrame> frames = webrtc::test::PatternFrames(kWidth, kHeight, kFrames, kFps);
  return frames;
}

// Every type other than VP8 falls through to H.264.
std::unique_ptr<webrtc::VideoEncoder> MakeEncoder(webrtc::VideoCodecType type) {
  if (type == webrtc::kVideoCodecVP8) return webrtc::VP8Encoder::Create();
  cricket::VideoCodec sdp(cricket::kH264CodecName);
  sdp.SetParam(cricket::kH264FmtpPacketizationMode, "1");
  return webrtc::H264Encoder::CreateSoftware(sdp);
}

std::unique_ptr<webrtc::VideoDecoder> MakeDecoder(webrtc::VideoCodecType type) {
  if (type == webrtc::kVideoCodecVP8) return webrtc::VP8Decoder::Create();
  return webrtc::H264Decoder::CreateSoftware();
}

// Every frame through a new encoder; what it made, or nothing when it could not be set up.
std::vector<webrtc::EncodedImage> EncodeAll(webrtc::VideoCodecType type) {
  std::unique_ptr<webrtc::VideoEncoder> encoder = MakeEncoder(type);
  webrtc::VideoCodec settings = webrtc::test::CodecSettings(type, kWidth, kHeight, kKbps, kFps);
  EncodedCollector sink;
  if (encoder->InitEncode(&settings, webrtc::test::EncoderSettings()) != WEBRTC_VIDEO_CODEC_OK) return {};
  // Images reach the caller only through this callback, so it has to be registered before the
  // first Encode.
  encoder->RegisterEncodeCompleteCallback(&sink);
  encoder->SetRates(webrtc::test::Rates(kKbps, kFps));
  // A frame that yields no image is not reported here; it leaves the returned vector short, which
  // the callers detect by its size.
  for (const auto& f : Frames()) encoder->Encode(f, nullptr);
  std::vector<webrtc::EncodedImage> out;
  for (auto& f : sink.frames) out.push_back(f.image);
  return out;
}

// The first call encodes both streams, whichever type is asked for, and later calls share them. A
// failed encode is cached too, as an empty or short vector, so callers compare the size with
// kFrames before using it.
const std::vector<webrtc::EncodedImage>& Encoded(webrtc::VideoCodecType type) {
  static const std::vector<webrtc::EncodedImage> h264 = EncodeAll(webrtc::kVideoCodecH264);
  static const std::vector<webrtc::EncodedImage> vp8 = EncodeAll(webrtc::kVideoCodecVP8);
  return type == webrtc::kVideoCodecVP8 ? vp8 : h264;
}

webrtc::VideoCodecType TypeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecVP8;
}

void BM_OurEncode(benchmark::State& state) {
  const webrtc::VideoCodecType type = TypeOf(state);
  // Fills the frame cache, so the first iteration does not pay for it.
  Frames();
  for (auto _ : state) {
    // Each iteration creates and initialises a new encoder inside the timed region, the
    // counterpart of ffmpeg's start-up.
    const std::vector<webrtc::EncodedImage> images = EncodeAll(type);
    if (images.size() != static_cast<size_t>(kFrames)) {
      state.SkipWithError(("encoded " + std::to_string(images.size()) + " of " + std::to_string(kFrames)).c_str());
      return;
    }
  }
  // kIsRate divides by the elapsed time: 3 iterations of 90 frames in 1.5 s give 270 / 1.5 = 180
  // fps.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

// Counts pictures and drops them, so the decode time includes no copy or output.
class NullDecoded : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame&) override {
    ++count;
    return 0;
  }
  // A plain int read right after the last Decode, so it relies on the decoder calling back before
  // Decode returns.
  int count = 0;
};

void BM_OurDecode(benchmark::State& state) {
  const webrtc::VideoCodecType type = TypeOf(state);
  const std::vector<webrtc::EncodedImage>& stream = Encoded(type);
  if (stream.size() != static_cast<size_t>(kFrames)) {
    state.SkipWithError("no stream to decode");
    return;
  }
  for (auto _ : state) {
    // The stream restarts from its first image in each iteration, so the decoder starts without
    // references from the previous pass.
    std::unique_ptr<webrtc::VideoDecoder> decoder = MakeDecoder(type);
    webrtc::VideoCodec settings = webrtc::test::CodecSettings(type, kWidth, kHeight, kKbps, kFps);
    NullDecoded sink;
    // The 1 is the number of cores, which keeps the decoder single-threaded.
    decoder->InitDecode(&settings, 1);
    decoder->RegisterDecodeCompleteCallback(&sink);
    for (const auto& image : stream) decoder->Decode(image, false, 0);
    if (sink.count != static_cast<int>(stream.size())) {
      state.SkipWithError(("decoded " + std::to_string(sink.count) + " of " + std::to_string(stream.size())).c_str());
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(stream.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// ffmpeg runs as a child process; the wall time of each run is the iteration time.
void RunTimed(benchmark::State& state, const std::string& command, int frames) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = webrtc::test::RunCommand(command);
    auto end = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
}

// Shared by both ffmpeg benchmarks and kept until exit, so source.yuv written for argument 0 is
// still there for argument 1.
webrtc::test::TempDir& Dir() {
  static webrtc::test::TempDir dir;
  return dir;
}

void BM_FfmpegEncode(benchmark::State& state) {
  if (!webrtc::test::FfmpegAvailable()) {
    state.SkipWithError("ffmpeg not installed");
    return;
  }
  const std::string raw = Dir().File("source.yuv");
  // The static initialiser writes the file only on the first call. A 720p I420 frame takes 1280 *
  // 720 * 1.5 = 1,382,400 bytes, so 90 frames come to about 124 MB.
  static bool written = [&] {
    std::vector<rtc::scoped_refptr<webrtc::I420Buffer>> buffers;
    for (const auto& f : Frames()) buffers.push_back(webrtc::I420Buffer::Copy(*f.video_frame_buffer()->GetI420()));
    return webrtc::test::WriteFile(raw, webrtc::test::ToRawI420(buffers));
  }();
  (void)written;
  // Raw video has no header, so the size and rate written here must match kWidth, kHeight and
  // kFps. After -i, -threads applies to the encoder.
  const std::string input = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 30 -i '" +
                            raw + "' -threads 1 -b:v " + std::to_string(kKbps) + "k ";
  // Both variants turn off lookahead, as a live call would. /dev/null has no extension to choose a
  // format from, hence the explicit -f.
  const std::string command =
      TypeOf(state) == webrtc::kVideoCodecH264
          ? input + "-c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -f h264 /dev/null"
          : input + "-c:v libvpx -deadline realtime -cpu-used 6 -lag-in-frames 0 -f ivf /dev/null";
  RunTimed(state, command, kFrames);
}

void BM_FfmpegDecode(benchmark::State& state) {
  if (!webrtc::test::FfmpegAvailable()) {
    state.SkipWithError("ffmpeg not installed");
    return;
  }
  const webrtc::VideoCodecType type = TypeOf(state);
  const std::vector<webrtc::EncodedImage>& stream = Encoded(type);
  if (stream.size() != static_cast<size_t>(kFrames)) {
    state.SkipWithError("no stream to decode");
    return;
  }
  std::string file;
  if (type == webrtc::kVideoCodecH264) {
    file = Dir().File("ours.h264");
    std::vector<uint8_t> bytes;
    // H.264 images can be joined end to end because start codes mark their units. VP8 frames have
    // no such marks, so the other branch uses IVF, which stores each frame's length.
    for (const auto& image : stream) bytes.insert(bytes.end(), image.data(), image.data() + image.size());
    webrtc::test::WriteFile(file, bytes);
  } else {
    file = Dir().File("ours.ivf");
    webrtc::test::WriteFile(file, webrtc::test::WriteIvf(stream, kWidth, kHeight, kFps));
  }
  // Here -threads stands before -i, so it applies to the decoder. The null output discards the
  // pictures, as NullDecoded does.
  RunTimed(state, "ffmpeg -hide_banner -loglevel error -threads 1 -i '" + file + "' -f null -",
           static_cast<int>(stream.size()));
}

// Argument 0: H.264, 1: VP8.
BENCHMARK(BM_OurEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
// Wall time keeps our rates comparable with ffmpeg's, whose work runs in a child process and would
// not show in this process's CPU time.
BENCHMARK(BM_OurDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
