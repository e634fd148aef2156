// 720p frames per second through the stream pipelines: encode + packetize (VideoStreamEncoder into the RTP
// video sender and a module that hands packets to a counting transport) and depacketize + decode (the RTP
// packets of 90 frames into a receive stream that assembles, buffers and decodes them). The codec-only rates
// and ffmpeg's for the same work are in video_codec_benchmark.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/call/transport.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "call/call.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "system_wrappers/include/clock.h"
#include "video/video_receive_stream.h"
#include "video/video_stream_encoder.h"

namespace {

using namespace webrtc;  // NOLINT(build/namespaces): benchmark file.

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kFrames = 90;
constexpr int kKbps = 2500;
constexpr uint32_t kSsrc = 0x4242;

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

// One send pipeline without a pacer: each frame is encoded, packetized and sent at once.
struct SendPipeline {
  explicit SendPipeline(VideoCodecType type, CollectingTransport* transport)
      : clock(1000000000), factory(CreateBuiltinVideoEncoderFactory()), encoder(&clock, factory.get()) {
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
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["packets_per_frame"] = static_cast<double>(transport.count) / state.iterations();
}
BENCHMARK(BM_EncodeAndPacketize)->Arg(0)->Arg(1)->ArgNames({"h264"})->Unit(benchmark::kMillisecond);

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
    decoded += stream->GetStats().frames_decoded;
  }
  state.SetItemsProcessed(static_cast<int64_t>(decoded));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.counters["decoded_per_run"] = static_cast<double>(decoded) / state.iterations();
}
BENCHMARK(BM_DepacketizeAndDecode)->Arg(0)->Arg(1)->ArgNames({"h264"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
