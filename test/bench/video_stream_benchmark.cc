// 720p frames per second through the stream pipelines: encode + packetize (VideoStreamEncoder into the RTP
// video sender and a module that hands packets to a counting transport) and depacketize + decode (the RTP
// packets of 90 frames into a receive stream that assembles, buffers and decodes them). The codec-only rates
// and ffmpeg's for the same work are in video_codec_benchmark. A 720p camera sent as three VP8 simulcast
// layers (the default stream factory, the simulcast adapter's three encoders, one module per layer) next to
// ffmpeg's libvpx encoding the same three sizes at the same rates from the same frames, in one run: every
// encoder single-threaded, ffmpeg's times with its start-up and its scaling, as ours with our scaling.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "call/rtp_video_sender.h"
#include "media/engine/encoder_stream_factory.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "video/video_receive_stream.h"
#include "video/video_stream_encoder.h"
#include "anchor_ratio.h"
#include "software_h264.h"

namespace {

using namespace webrtc;  // NOLINT(build/namespaces): benchmark file.

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kFrames = 90;
constexpr int kKbps = 2500;
constexpr uint32_t kSsrc = 0x4242;
constexpr int kLayers = 3;
constexpr int kMaxQp = 56;
constexpr uint32_t kSimulcastFirstSsrc = 0x5150;

class CollectingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    RtpPacketReceived parsed;
    if (keep && parsed.Parse(packet, length)) packets.push_back(parsed);
    ++count;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  bool keep = false;
  size_t count = 0;
  std::vector<RtpPacketReceived> packets;
};

SdpVideoFormat FormatOf(VideoCodecType type) {
  return type == kVideoCodecVP8 ? SdpVideoFormat("VP8") : CreateH264Format("42e01f", "1");
}

// The software codecs' factories (the hardware codecs have a benchmark of their own).
std::unique_ptr<VideoEncoderFactory> SoftwareEncoders() {
  software_h264::UseSoftwareH264();
  return CreateBuiltinVideoEncoderFactory();
}

// One send pipeline without a pacer: each frame is encoded, packetized and sent at once.
struct SendPipeline {
  explicit SendPipeline(VideoCodecType type, CollectingTransport* transport)
      : clock(1000000000), factory(SoftwareEncoders()), encoder(&clock, factory.get()) {
    RtpRtcp::Configuration config;
    config.clock = &clock;
    config.outgoing_transport = transport;
    config.local_media_ssrc = kSsrc;
    module = RtpRtcp::Create(config);
    module->SetSendingStatus(true);
    module->SetSendingMediaStatus(true);
    RtpVideoSender::Config sender_config;
    sender_config.codec_type = type;
    sender = std::make_unique<RtpVideoSender>(&clock, module.get(), sender_config);
    sender->SetActive(true);
    VideoCodec codec = test::CodecSettings(type, kWidth, kHeight, kKbps, kFps);
    encoder.ConfigureEncoder(FormatOf(type), codec, 1100);
    encoder.SetFrameDropperEnabled(false);
    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(kKbps), 0, 50);
    encoder.SetSink(sender.get());
  }
  void Send(VideoFrame frame) {
    frame.set_timestamp_us(clock.TimeInMicroseconds());
    encoder.OnFrame(frame);
    encoder.WaitForQueuedTasks();
    clock.AdvanceTimeMicroseconds(1000000 / kFps);
  }
  SimulatedClock clock;
  std::unique_ptr<VideoEncoderFactory> factory;
  std::unique_ptr<RtpRtcp> module;
  std::unique_ptr<RtpVideoSender> sender;
  VideoStreamEncoder encoder;
};

const std::vector<VideoFrame>& Frames() {
  static const std::vector<VideoFrame> frames = test::PatternFrames(kWidth, kHeight, kFrames, kFps);
  return frames;
}

VideoCodecType TypeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? kVideoCodecVP8 : kVideoCodecH264;
}

void BM_EncodeAndPacketize(benchmark::State& state) {
  CollectingTransport transport;
  SendPipeline pipeline(TypeOf(state), &transport);
  // Encoder set-up and the first key frame stay out of the measurement.
  pipeline.Send(Frames()[0]);
  transport.count = 0;
  size_t i = 1;
  for (auto _ : state) pipeline.Send(Frames()[i++ % Frames().size()]);
  if (transport.count == 0) state.SkipWithError("nothing was sent");
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["packets_per_frame"] = static_cast<double>(transport.count) / state.iterations();
}
// Wall time: the encoding runs on the encoder's queue, not on the thread the benchmark times.
BENCHMARK(BM_EncodeAndPacketize)->Arg(0)->Arg(1)->ArgNames({"h264"})->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<RtpPacketReceived>& Packets(VideoCodecType type) {
  static std::vector<RtpPacketReceived> cache[2];
  std::vector<RtpPacketReceived>& packets = cache[type == kVideoCodecVP8 ? 0 : 1];
  if (packets.empty()) {
    CollectingTransport transport;
    transport.keep = true;
    SendPipeline pipeline(type, &transport);
    for (const VideoFrame& frame : Frames()) pipeline.Send(frame);
    packets = transport.packets;
  }
  return packets;
}

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

void BM_DepacketizeAndDecode(benchmark::State& state) {
  const VideoCodecType type = TypeOf(state);
  const std::vector<RtpPacketReceived>& packets = Packets(type);
  std::unique_ptr<Call> call(Call::Create(Call::Config()));
  software_h264::UseSoftwareH264();
  std::unique_ptr<VideoDecoderFactory> factory = CreateBuiltinVideoDecoderFactory();
  NullTransport transport;
  uint64_t decoded = 0;
  for (auto _ : state) {
    SimulatedClock clock(1000000000);
    VideoReceiveStream::Config config;
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = kSsrc + 1;
    config.decoders.push_back({96, FormatOf(type)});
    config.rtcp_send_transport = &transport;
    config.decoder_factory = factory.get();
    config.use_call_process_thread = false;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call.get(), &clock, config);
    stream->Start();
    uint32_t last_timestamp = packets.front().Timestamp();
    for (const RtpPacketReceived& packet : packets) {
      if (packet.Timestamp() != last_timestamp) {
        clock.AdvanceTimeMilliseconds(1000 / kFps);
        stream->Process();
        last_timestamp = packet.Timestamp();
      }
      RtpPacketReceived copy = packet;
      copy.set_arrival_time_ms(clock.TimeInMilliseconds());
      stream->OnRtpPacket(copy);
    }
    for (int i = 0; i < 50; ++i) {
      clock.AdvanceTimeMilliseconds(10);
      stream->Process();
    }
    const uint64_t frames = stream->GetStats().frames_decoded;
    if (frames == 0) {
      state.SkipWithError("nothing was decoded");
      return;
    }
    decoded += frames;
  }
  state.SetItemsProcessed(static_cast<int64_t>(decoded));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.counters["decoded_per_run"] = static_cast<double>(decoded) / state.iterations();
}
BENCHMARK(BM_DepacketizeAndDecode)->Arg(0)->Arg(1)->ArgNames({"h264"})->Unit(benchmark::kMillisecond);

VideoEncoderConfig ThreeLayerConfig() {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.number_of_streams = kLayers;
  config.simulcast_layers.resize(kLayers);
  config.video_stream_factory =
      new rtc::RefCountedObject<cricket::EncoderStreamFactory>("VP8", kMaxQp, /*is_screenshare=*/false,
                                                              /*conference_mode=*/false);
  return config;
}

// The layers the default factory makes of a 720p camera: what both sides encode.
const std::vector<VideoStream>& Layers() {
  static const std::vector<VideoStream> layers = [] {
    VideoEncoderConfig config = ThreeLayerConfig();
    return config.video_stream_factory->CreateEncoderStreams(kWidth, kHeight, config);
  }();
  return layers;
}

// Enough for every layer at its maximum.
int TotalKbps() {
  int bps = 0;
  for (const VideoStream& layer : Layers()) bps += layer.max_bitrate_bps;
  return bps / 1000;
}

// The send path without a pacer: each frame is encoded on every layer, packetized and sent at once.
struct SimulcastSendPipeline {
  explicit SimulcastSendPipeline(CollectingTransport* transport)
      : clock(1000000000), factory(CreateBuiltinVideoEncoderFactory()), encoder(&clock, factory.get()) {
    std::vector<RtpRtcp*> raw_modules;
    for (int i = 0; i < kLayers; ++i) {
      RtpRtcp::Configuration config;
      config.clock = &clock;
      config.outgoing_transport = transport;
      config.local_media_ssrc = kSimulcastFirstSsrc + i;
      modules.push_back(RtpRtcp::Create(config));
      modules.back()->SetSendingStatus(true);
      modules.back()->SetSendingMediaStatus(true);
      raw_modules.push_back(modules.back().get());
    }
    RtpVideoSender::Config sender_config;
    sender_config.codec_type = kVideoCodecVP8;
    sender = std::make_unique<RtpVideoSender>(&clock, raw_modules, sender_config);
    sender->SetActive(true);
    encoder.ConfigureEncoder(SdpVideoFormat("VP8"), ThreeLayerConfig(), 1100);
    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(TotalKbps()), 0, 50);
    encoder.SetSink(sender.get());
  }
  void Send(VideoFrame frame) {
    frame.set_timestamp_us(clock.TimeInMicroseconds());
    encoder.OnFrame(frame);
    encoder.WaitForQueuedTasks();
    clock.AdvanceTimeMicroseconds(1000000 / kFps);
  }
  SimulatedClock clock;
  std::unique_ptr<VideoEncoderFactory> factory;
  std::vector<std::unique_ptr<RtpRtcp>> modules;
  std::unique_ptr<RtpVideoSender> sender;
  VideoStreamEncoder encoder;
};

void BM_OurThreeLayerVp8EncodeAndPacketize(benchmark::State& state) {
  CollectingTransport transport;
  SimulcastSendPipeline pipeline(&transport);
  // Encoder set-up and the first key frames stay out of the measurement.
  pipeline.Send(Frames()[0]);
  const VideoStreamEncoder::Stats before = pipeline.encoder.GetStats();
  transport.count = 0;
  size_t i = 1;
  for (auto _ : state) pipeline.Send(Frames()[i++ % Frames().size()]);
  const VideoStreamEncoder::Stats after = pipeline.encoder.GetStats();
  if (after.frames_encoded == before.frames_encoded || transport.count == 0) state.SkipWithError("nothing was sent");
  const double frames = static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  // Each input frame should come out once per layer.
  state.counters["layer_frames_per_frame"] = static_cast<double>(after.frames_encoded - before.frames_encoded) / frames;
  state.counters["packets_per_frame"] = static_cast<double>(transport.count) / frames;
}

test::TempDir& Dir() {
  static test::TempDir dir;
  return dir;
}

// One ffmpeg run: the 720p input split into the three sizes, each encoded by libvpx at its layer's target.
void BM_FfmpegThreeSizesVp8Encode(benchmark::State& state) {
  if (!test::FfmpegAvailable()) {
    state.SkipWithError("ffmpeg not installed");
    return;
  }
  const std::string raw = Dir().File("source.yuv");
  static const bool written = [&] {
    std::vector<rtc::scoped_refptr<I420Buffer>> buffers;
    for (const VideoFrame& f : Frames()) buffers.push_back(I420Buffer::Copy(*f.video_frame_buffer()->GetI420()));
    return test::WriteFile(raw, test::ToRawI420(buffers));
  }();
  if (!written) {
    state.SkipWithError("could not write the input");
    return;
  }
  std::string split = "[0:v]split=" + std::to_string(Layers().size());
  std::string scales;
  std::string outputs;
  for (size_t i = 0; i < Layers().size(); ++i) {
    const VideoStream& layer = Layers()[i];
    const std::string in = "[in" + std::to_string(i) + "]";
    const std::string out = "[out" + std::to_string(i) + "]";
    split += in;
    scales += ";" + in + "scale=" + std::to_string(layer.width) + ":" + std::to_string(layer.height) + out;
    outputs += " -map '" + out + "' -c:v libvpx -threads 1 -deadline realtime -cpu-used 6 -lag-in-frames 0 -b:v " +
               std::to_string(layer.target_bitrate_bps / 1000) + "k -f ivf /dev/null";
  }
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -filter_complex_threads 1 -f rawvideo "
                              "-pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " -r " + std::to_string(kFps) + " -i '" + raw + "' -filter_complex '" + split +
                              scales + "'" + outputs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = test::RunCommand(command);
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OurThreeLayerVp8EncodeAndPacketize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegThreeSizesVp8Encode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BRISVEL_BENCHMARK_MAIN()
