// RtpVideoSender::OnEncodedImage for a 6 kB VP8 delta frame (about six packets) on the top stream of two,
// with the layer indication worked out for every frame and written into every packet, as a ratio to the
// same sender with the indication switched off.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "anchor_ratio.h"
#include "api/rtp_parameters.h"
#include "api/call/transport.h"
#include "api/video/encoded_image.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "system_wrappers/include/clock.h"

namespace {

// Drops the bytes and reports success, so the sender never meets a transport failure and no
// network cost enters the measurement.
class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override {
    ++packets;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  int64_t packets = 0;
};

// The indication takes two steps that must agree: the configuration flag and the registration of
// the header extension under id 7. Both follow the same argument, so the plain variant has
// neither.
std::unique_ptr<webrtc::RtpRtcp> Module(webrtc::Clock* clock, webrtc::Transport* transport, uint32_t ssrc,
                                        bool indication) {
  webrtc::RtpRtcp::Configuration config;
  config.clock = clock;
  config.outgoing_transport = transport;
  config.local_media_ssrc = ssrc;
  config.enable_video_layer_indicator_extension = indication;
  std::unique_ptr<webrtc::RtpRtcp> module = webrtc::RtpRtcp::Create(config);
  module->SetSendingStatus(true);
  module->SetSendingMediaStatus(true);
  // Packets are not kept for retransmission, so the cost of filling a history stays out of the
  // comparison.
  module->SetStorePacketsStatus(false, 0);
  if (indication) module->RegisterRtpHeaderExtension(webrtc::VideoLayerIndicatorExtension::kUri, 7);
  return module;
}

void SendFrames(benchmark::State& state, bool indication) {
  // Declared first, so the setting is in place before the modules and the sender are built and is
  // released only after they are destroyed.
  rtc::ScopedTuningForTesting tuning({{"enable_video_layer_indicator_extension", indication ? "true" : "false"}});
  webrtc::SimulatedClock clock(123456000);
  CountingTransport transport;
  // The lower stream gets its own transport, so the packet count reported at the end covers the
  // upper stream alone.
  CountingTransport low_transport;
  std::unique_ptr<webrtc::RtpRtcp> low = Module(&clock, &low_transport, 0x4444, indication);
  std::unique_ptr<webrtc::RtpRtcp> module = Module(&clock, &transport, 0x5555, indication);
  webrtc::RtpVideoSender::Config sender_config;
  sender_config.payload_type = 96;
  sender_config.codec_type = webrtc::kVideoCodecVP8;
  // The order of the list is the stream order: index 1 is the module that the images marked with
  // spatial index 1 are meant for. The sender gets raw pointers, so the modules are declared
  // before it and outlive it.
  webrtc::RtpVideoSender sender(&clock, std::vector<webrtc::RtpRtcp*>{low.get(), module.get()}, sender_config);
  sender.SetActive(true);
  std::vector<webrtc::SimulcastStream> layers(2);
  // Stream limits are in kbit/s, while the allocation below is in bit/s. The upper stream's
  // 1300000 therefore lies between its target of 1200 and its maximum of 1500.
  layers[0].maxBitrate = 300, layers[0].targetBitrate = 200, layers[0].minBitrate = 50;
  layers[1].maxBitrate = 1500, layers[1].targetBitrate = 1200, layers[1].minBitrate = 300;
  sender.SetSimulcastStreams(layers);
  webrtc::VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 200000);
  allocation.SetBitrate(1, 0, 1300000);
  sender.OnBitrateAllocationUpdated(allocation);

  const std::vector<uint8_t> payload(6000, 0x5a);
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecVP8;
  info.codecSpecific.VP8 = webrtc::CodecSpecificInfoVP8{false, webrtc::kNoTemporalIdx, false, webrtc::kNoKeyIdx, false};
  uint32_t timestamp = 0;
  for (auto _ : state) {
    // The image and its copy of the payload are made anew inside the timed loop. Both variants pay
    // this equally, which pulls their ratio somewhat towards 1.
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(payload.data(), payload.size()));
    // Adds 3000 ticks of the 90 kHz clock, about 33.3 ms, close to the 33 ms step of the simulated
    // clock. The first frame carries 3000, not 0.
    image.SetTimestamp(timestamp += 3000);
    image._frameType = webrtc::VideoFrameType::kVideoFrameDelta;
    image.SetSpatialIndex(1);
    image._encodedWidth = 640;
    image._encodedHeight = 360;
    image.capture_time_ms_ = clock.TimeInMilliseconds();
    benchmark::DoNotOptimize(sender.OnEncodedImage(image, &info, nullptr));
    clock.AdvanceTimeMilliseconds(33);
  }
  // One item is one frame. This call is what produces the items_per_second figure that main
  // compares, so it must stay in both variants.
  state.SetItemsProcessed(state.iterations());
  // The work is real only if the packets went out.
  state.counters["packets_per_frame"] = static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
}

void BM_OnEncodedImage_LayerIndication(benchmark::State& state) { SendFrames(state, true); }
void BM_OnEncodedImage_Plain(benchmark::State& state) { SendFrames(state, false); }

}  // namespace

BENCHMARK(BM_OnEncodedImage_LayerIndication);
BENCHMARK(BM_OnEncodedImage_Plain);

int main(int argc, char** argv) {
  // The entries refer to benchmarks by name, so renaming a function means changing its string here
  // too.
  return anchor_ratio::RunWithRatios(
      argc, argv, {{"BM_OnEncodedImage_LayerIndication", "BM_OnEncodedImage_Plain", "items_per_second"}});
}
