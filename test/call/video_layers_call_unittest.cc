// A sender's three simulcast layers, end to end in fake time: the sender's video channel on one call, the
// encodings set through an RtpSender as an application sets them, a simulated link, and a receiving video
// channel with a receive stream per layer on another call. The call's estimate (transport-wide feedback)
// drives the layers: all three arrive at their sizes on a wide link, the top one pauses when the link
// narrows to 600 kbit/s and comes back when it widens; a layer the application switches off stops on its
// SSRCs within a second.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "call/call.h"
#include "call/packet_receiver.h"
#include "call/simulated_network.h"
#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/base/video_broadcaster.h"
#include "media/engine/webrtc_video_engine.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/rtp_sender.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/unique_id_generator.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"

namespace webrtc {
namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr int kFps = 15;
constexpr int kWideKbps = 4000;
// Less than the lower layers' targets and the top one's minimum (150 + 350 + 350 kbit/s).
constexpr int kNarrowKbps = 600;
constexpr int kMidId = 4;
constexpr int kRidId = 10;
constexpr int kRepairedRidId = 11;
const char* const kRids[] = {"q", "h", "f"};
const int kWidths[] = {kWidth / 4, kWidth / 2, kWidth};

// Between the link and the receiving call: when each SSRC's packets last arrived, and the rids they named.
class PacketTap : public PacketReceiver {
 public:
  PacketTap(Clock* clock, PacketReceiver* next) : clock_(clock), next_(next) {
    extensions_.Register<RtpStreamId>(kRidId);
    extensions_.Register<RepairedRtpStreamId>(kRepairedRidId);
    extensions_.Register<RtpMid>(kMidId);
  }
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet, int64_t time_us) override {
    RtpPacketReceived parsed(&extensions_);
    if (parsed.Parse(packet)) {
      std::lock_guard<std::mutex> lock(mutex_);
      Seen& seen = seen_[parsed.Ssrc()];
      seen.last_ms = clock_->TimeInMilliseconds();
      ++seen.packets;
      if (auto rid = parsed.GetExtension<RtpStreamId>()) seen.rids.insert(*rid);
      if (auto rrid = parsed.GetExtension<RepairedRtpStreamId>()) seen.repaired_rids.insert(*rrid);
      if (auto mid = parsed.GetExtension<RtpMid>()) seen.mids.insert(*mid);
    }
    return next_->DeliverPacket(media_type, std::move(packet), time_us);
  }
  struct Seen {
    int64_t last_ms = -1;
    int packets = 0;
    std::set<std::string> rids;
    std::set<std::string> repaired_rids;
    std::set<std::string> mids;
  };
  Seen Of(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[ssrc];
  }

 private:
  Clock* const clock_;
  PacketReceiver* const next_;
  RtpHeaderExtensionMap extensions_;
  std::mutex mutex_;
  std::map<uint32_t, Seen> seen_;
};

class VideoLayersCallTest : public ::testing::Test {
 protected:
  VideoLayersCallTest() {
    fake_clock_.AdvanceTimeMs(100000);
    for (int i = 0; i < 3; ++i) renderers_.push_back(std::make_unique<test::Renderer>(clock_));
  }

  void SetUp() override {
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 20;
    calls_ = std::make_unique<test::CallPair>(clock_, Link(kWideKbps), backward);
    tap_ = std::make_unique<PacketTap>(clock_, calls_->gate.get());
    calls_->to_receiver->SetReceiver(tap_.get());

    cricket::VideoCodec vp8(96, cricket::kVp8CodecName);
    for (const cricket::FeedbackParam& fb :
         {cricket::FeedbackParam(cricket::kRtcpFbParamNack),
          cricket::FeedbackParam(cricket::kRtcpFbParamNack, cricket::kRtcpFbNackParamPli),
          cricket::FeedbackParam(cricket::kRtcpFbParamTransportCc)}) {
      vp8.AddFeedbackParam(fb);
    }
    const cricket::VideoSendParameters params{
        {vp8, cricket::VideoCodec::CreateRtxCodec(97, 96)},
        {{RtpExtension::kTransportSequenceNumberUri, 3}, {RtpExtension::kMidUri, kMidId},
         {RtpExtension::kRidUri, kRidId}, {RtpExtension::kRepairedRidUri, kRepairedRidId}}};

    // The layers: a SIM group of three SSRCs with their RTX SSRCs, named by rid.
    rtc::UniqueRandomIdGenerator ssrcs;
    cricket::StreamParams sp;
    sp.GenerateSsrcs(3, true, false, &ssrcs);
    sp.cname = "layers";
    sp.set_rids({cricket::RidDescription("q", cricket::RidDirection::kSend),
                 cricket::RidDescription("h", cricket::RidDirection::kSend),
                 cricket::RidDescription("f", cricket::RidDirection::kSend)});
    layers_ = cricket::VideoSendLayers(sp);
    ASSERT_EQ(layers_.size(), 3u);

    sender_ = MakeChannel(calls_->sender_call.get(), calls_->send_transport.get());
    ASSERT_TRUE(sender_->SetSendParameters(params));
    ASSERT_TRUE(sender_->AddSendStream(sp));
    ASSERT_TRUE(sender_->SetVideoSend(layers_[0].ssrc, &source_));

    // The application's side: one encoding per layer, a quarter, half and the whole picture.
    std::vector<RtpEncodingParameters> encodings(3);
    for (int i = 0; i < 3; ++i) {
      encodings[i].rid = kRids[i];
      encodings[i].scale_resolution_down_by = 4.0 / (1 << i);
    }
    rtp_sender_ = RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "cam", nullptr, {"s"}, encodings);
    rtp_sender_->SetNegotiated("0", {layers_[0].ssrc, layers_[1].ssrc, layers_[2].ssrc}, "layers");
    cricket::WebRtcVideoChannel* channel = sender_.get();
    const uint32_t first_ssrc = layers_[0].ssrc;
    rtp_sender_->SetParametersHandler(
        [channel, first_ssrc](const RtpParameters& p) { channel->SetRtpSendParameters(first_ssrc, p); });

    receiver_ = MakeChannel(calls_->receiver_call.get(), calls_->to_sender.get());
    ASSERT_TRUE(receiver_->SetRecvParameters(params));
    for (int i = 0; i < 3; ++i) {
      cricket::StreamParams layer;
      layer.ssrcs = {layers_[i].ssrc};
      layer.AddFidSsrc(layers_[i].ssrc, layers_[i].rtx_ssrc);
      layer.cname = "layers";
      ASSERT_TRUE(receiver_->AddRecvStream(layer));
      ASSERT_TRUE(receiver_->SetSink(layers_[i].ssrc, renderers_[i].get()));
    }
    calls_->NetworkUp();
    receiver_->SetReceive(true);
    sender_->SetSend(true);
  }

  void TearDown() override {
    rtp_sender_->SetParametersHandler(nullptr);
    sender_.reset();
    receiver_.reset();
    calls_->to_receiver->SetReceiver(nullptr);
    calls_.reset();
  }

  std::unique_ptr<cricket::WebRtcVideoChannel> MakeChannel(Call* call, Transport* transport) {
    cricket::WebRtcVideoChannel::Config config;
    config.call = call;
    config.clock = clock_;
    config.encoder_factory = encoder_factory_.get();
    config.decoder_factory = decoder_factory_.get();
    config.mid = "0";
    auto channel = std::make_unique<cricket::WebRtcVideoChannel>(config);
    channel->SetInterface(transport);
    return channel;
  }

  static SimulatedNetwork::Config Link(int kbps) {
    SimulatedNetwork::Config link;
    link.queue_delay_ms = 20;
    link.link_capacity_kbps = kbps;
    return link;
  }

  // `ms` of pattern frames at kFps, the links running every 2 ms.
  void Run(int64_t ms) {
    const int64_t end = clock_->TimeInMilliseconds() + ms;
    while (clock_->TimeInMilliseconds() < end) {
      if (clock_->TimeInMilliseconds() >= next_frame_ms_) {
        VideoFrame frame = test::PatternFrame(kWidth, kHeight, frame_index_++, kFps);
        frame.set_timestamp_us(clock_->TimeInMicroseconds());
        source_.OnFrame(frame);
        next_frame_ms_ = clock_->TimeInMilliseconds() + 1000 / kFps;
      }
      fake_clock_.AdvanceTimeMs(2);
      calls_->Process();
    }
  }

  // Runs until `done` holds or `ms` passed; the time it took (ms), or -1.
  template <typename Pred>
  int64_t RunUntil(int64_t ms, Pred done) {
    const int64_t start = clock_->TimeInMilliseconds();
    while (clock_->TimeInMilliseconds() - start < ms) {
      if (done()) return clock_->TimeInMilliseconds() - start;
      Run(100);
    }
    return done() ? clock_->TimeInMilliseconds() - start : -1;
  }

  VideoSendStream::SubstreamStats Substream(int layer) {
    return sender_->GetSendStats(layers_[0].ssrc)->substreams[layers_[layer].ssrc];
  }

  // Every layer's media and retransmissions were silent for the last `ms`.
  bool Silent(int layer, int64_t ms) {
    const int64_t now = clock_->TimeInMilliseconds();
    for (uint32_t ssrc : {layers_[layer].ssrc, layers_[layer].rtx_ssrc}) {
      const int64_t last = tap_->Of(ssrc).last_ms;
      if (last >= 0 && now - last < ms) return false;
    }
    return true;
  }

  void SetLinkKbps(int kbps) { calls_->forward_link->SetConfig(Link(kbps)); }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  std::unique_ptr<VideoEncoderFactory> encoder_factory_ = CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<test::CallPair> calls_;
  std::unique_ptr<PacketTap> tap_;
  std::vector<std::unique_ptr<test::Renderer>> renderers_;
  std::vector<cricket::VideoSendLayer> layers_;
  std::unique_ptr<cricket::WebRtcVideoChannel> sender_;
  std::unique_ptr<cricket::WebRtcVideoChannel> receiver_;
  rtc::scoped_refptr<RtpSender> rtp_sender_;
  rtc::VideoBroadcaster source_;
  int frame_index_ = 0;
  int64_t next_frame_ms_ = 0;
};

TEST_F(VideoLayersCallTest, LayersFollowTheEstimateAndTheApplicationsSwitches) {
  // A wide link: the estimate climbs from its start until all three layers send, each at its size, its
  // packets named by their layer's rid (repairs by the repaired-rid) and the section's mid.
  ASSERT_GE(RunUntil(15000, [&] { return renderers_[2]->Count() > static_cast<size_t>(kFps); }), 0)
      << "estimate " << calls_->TargetBps();
  Run(1000);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<test::Renderer::Rendered> frames = renderers_[i]->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().buffer->width(), kWidths[i]);
    EXPECT_EQ(frames.back().buffer->height(), kWidths[i] * kHeight / kWidth);
    const PacketTap::Seen media = tap_->Of(layers_[i].ssrc);
    EXPECT_EQ(media.rids, std::set<std::string>{kRids[i]});
    EXPECT_TRUE(media.repaired_rids.empty());
    EXPECT_EQ(media.mids, std::set<std::string>{"0"});
    const PacketTap::Seen repairs = tap_->Of(layers_[i].rtx_ssrc);
    EXPECT_TRUE(repairs.rids.empty());
    if (repairs.packets > 0) EXPECT_EQ(repairs.repaired_rids, std::set<std::string>{kRids[i]});
  }

  // 600 kbit/s: within 5 s the estimate has come down and the top layer is paused; the others go on.
  SetLinkKbps(kNarrowKbps);
  const int64_t paused_after = RunUntil(5000, [&] { return Substream(2).target_bitrate_bps == 0; });
  EXPECT_GE(paused_after, 0) << "estimate " << calls_->TargetBps();
  // Once the link's queue drained, nothing more of the top layer (no media, no repairs) while the others go
  // on, at an estimate the link carries.
  Run(2000);
  const size_t top_frames = renderers_[2]->Count();
  const size_t low_frames = renderers_[0]->Count();
  Run(2000);
  EXPECT_TRUE(Silent(2, 1500));
  EXPECT_EQ(renderers_[2]->Count(), top_frames);
  EXPECT_GT(renderers_[0]->Count(), low_frames + kFps);
  EXPECT_GT(Substream(1).target_bitrate_bps, 0u);
  EXPECT_LE(calls_->TargetBps(), kNarrowKbps * 1000);

  // The link recovers: the estimate grows past what the top layer needs with its margin, and it comes back.
  SetLinkKbps(kWideKbps);
  const uint64_t top_keys = Substream(2).key_frames_encoded;
  const size_t top_before = renderers_[2]->Count();
  EXPECT_GE(RunUntil(20000, [&] { return renderers_[2]->Count() > top_before + kFps; }), 0)
      << "estimate " << calls_->TargetBps();
  EXPECT_GT(Substream(2).key_frames_encoded, top_keys);
  EXPECT_EQ(renderers_[2]->Frames().back().buffer->width(), kWidth);

  // The application switches the middle layer off: within a second its SSRCs fall silent, the others not.
  RtpParameters p = rtp_sender_->GetParameters();
  p.encodings[1].active = false;
  ASSERT_TRUE(rtp_sender_->SetParameters(p).ok());
  Run(1000);
  const int64_t off_ms = clock_->TimeInMilliseconds();
  Run(2000);
  EXPECT_LT(tap_->Of(layers_[1].ssrc).last_ms, off_ms);
  EXPECT_LT(tap_->Of(layers_[1].rtx_ssrc).last_ms, off_ms);
  EXPECT_TRUE(Silent(1, 2000));
  EXPECT_FALSE(Silent(0, 200));
  EXPECT_FALSE(Silent(2, 200));
}

}  // namespace
}  // namespace webrtc
