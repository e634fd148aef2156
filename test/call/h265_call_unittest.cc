// H.265 between two calls over a simulated link in fake time: a libx265 I/P fixture (looped, with RTP
// timestamps that keep growing) goes through RTPSenderVideo and the pacer on one call and into a video
// receive stream with the H.265 decoder on the other. Every decoded picture must be the one ffmpeg decodes
// from the fixture (framemd5), on a clean link and under 5 % loss repaired by NACK over RTX. A first
// picture whose parameter sets never arrive brings a key-frame request; the fixture sender cannot make a key
// frame, so pictures resume at its next IRAP picture.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "call/call.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/utility/include/process_thread.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/call/video_call_fixture.h"
#include "test/h265/h265_peer_support.h"
#include "test/peer_skip.h"
#include "test/support/ffmpeg_peer.h"
#include "video/video_receive_stream.h"

namespace webrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x2650;
constexpr uint32_t kRtxSsrc = 0x2651;
constexpr uint32_t kReceiverSsrc = 0x2652;
constexpr int kPayloadType = 104;
constexpr int kRtxPayloadType = 105;
constexpr int kTransportCcId = 5;
constexpr uint32_t kFrameTicks = 3000;
constexpr int kFrameIntervalMs = 33;
const char kFixture[] = "h265_main_gop12.h265";

class IntraRequests : public RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t) override { ++count; }
  std::atomic<int> count{0};
};

class H265CallTest : public ::testing::Test {
 protected:
  H265CallTest() : renderer_(clock_) { fake_clock_.AdvanceTimeMs(100000); }

  void SetUp() override {
    if (!H265Decoder::IsSupported()) GTEST_SKIP() << "libavcodec has no HEVC decoder";
    if (!brisvel_test::FfmpegAvailable()) SKIP_WITHOUT_PEER("ffmpeg is not installed");
    expected_ = brisvel_test::FfmpegFrameMd5s(brisvel_test::H265FixturePath(kFixture));
    units_ = h265_test::SplitAccessUnits(brisvel_test::ReadH265Fixture(kFixture));
    ASSERT_EQ(expected_.size(), units_.size());
  }

  void SetUpCalls(int loss_percent) {
    SimulatedNetwork::Config forward;
    forward.loss_percent = loss_percent;
    forward.queue_delay_ms = 30;
    forward.link_capacity_kbps = 4000;
    SimulatedNetwork::Config backward;
    backward.queue_delay_ms = 30;
    calls_ = std::make_unique<test::CallPair>(clock_, forward, backward);

    RtpTransportControllerSendInterface* transport = calls_->sender_call->GetTransportControllerSend();
    RtpRtcp::Configuration config;
    config.clock = clock_;
    config.outgoing_transport = calls_->send_transport.get();
    config.paced_sender = transport->packet_sender();
    config.transport_feedback_callback = transport->transport_feedback_observer();
    config.bandwidth_callback = transport->GetBandwidthObserver();
    config.intra_frame_callback = &intra_requests_;
    config.local_media_ssrc = kMediaSsrc;
    config.rtx_send_ssrc = kRtxSsrc;
    sender_ = RtpRtcp::Create(config);
    sender_->SetRTCPStatus(RtcpMode::kCompound);
    sender_->SetRemoteSSRC(kReceiverSsrc);
    sender_->SetStorePacketsStatus(true, 600);
    // Padding goes on RTX too: padding on the media SSRC that the link drops leaves a gap no NACK can fill.
    sender_->SetRtxSendStatus(kRtxRetransmitted | kRtxRedundantPayloads);
    sender_->SetRtxSendPayloadType(kRtxPayloadType, kPayloadType);
    sender_->RegisterSendPayloadFrequency(kPayloadType, 90000);
    ASSERT_TRUE(sender_->RegisterRtpHeaderExtension(RtpExtension::kTransportSequenceNumberUri, kTransportCcId));
    sender_->SetSendingStatus(true);
    sender_->SetSendingMediaStatus(true);
    calls_->sender_call->GetModuleProcessThread()->RegisterModule(sender_.get(), RTC_FROM_HERE);
    Call::SendStreamConfig send_stream_config;
    send_stream_config.rtp_rtcp = sender_.get();
    send_stream_ = calls_->sender_call->CreateSendStream(send_stream_config);
    ASSERT_NE(send_stream_, nullptr);
    RTPSenderVideo::Config video_config;
    video_config.clock = clock_;
    video_config.rtp_sender = static_cast<ModuleRtpRtcpImpl*>(sender_.get())->RtpSender();
    sender_video_ = std::make_unique<RTPSenderVideo>(video_config);

    VideoReceiveStream::Config receive_config;
    receive_config.rtp.remote_ssrc = kMediaSsrc;
    receive_config.rtp.local_ssrc = kReceiverSsrc;
    receive_config.rtp.rtx_ssrc = kRtxSsrc;
    receive_config.rtp.rtx_payload_types[kRtxPayloadType] = kPayloadType;
    receive_config.rtp.transport_cc = true;
    receive_config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, kTransportCcId);
    receive_config.decoders.push_back({kPayloadType, SupportedH265Codecs()[0]});
    receive_config.rtcp_send_transport = calls_->to_sender.get();
    receive_config.decoder_factory = decoder_factory_.get();
    receive_config.renderer = &renderer_;
    receive_config.use_call_process_thread = false;  // Driven below, in step with the fake clock.
    receive_stream_ = VideoReceiveStream::Create(calls_->receiver_call.get(), clock_, receive_config);
    ASSERT_NE(receive_stream_, nullptr);

    calls_->NetworkUp();
    receive_stream_->Start();
    first_timestamp_ = sender_->StartTimestamp() + 1000;
  }

  void TearDown() override {
    if (!calls_) return;
    calls_->sender_call->GetModuleProcessThread()->DeRegisterModule(sender_.get());
    receive_stream_.reset();
    calls_->sender_call->DestroySendStream(send_stream_);
    sender_video_.reset();
    sender_.reset();
    calls_.reset();
  }

  // Sends the fixture `loops` times at 30 frames per second, then lets the link drain.
  void Run(int loops) {
    const int64_t start = clock_->TimeInMilliseconds();
    int64_t next_frame_ms = start;
    const int total = loops * static_cast<int>(units_.size());
    int sent = 0;
    while (clock_->TimeInMilliseconds() < start + total * kFrameIntervalMs + 1500) {
      const int64_t now = clock_->TimeInMilliseconds();
      if (sent < total && now >= next_frame_ms) {
        const h265_test::AccessUnit& unit = units_[sent % units_.size()];
        const uint32_t timestamp = first_timestamp_ + sent * kFrameTicks;
        RTPVideoHeader header;
        header.frame_type = unit.irap ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
        header.codec = kVideoCodecH265;
        header.video_type_header.emplace<RTPVideoHeaderH265>();
        ASSERT_TRUE(sender_->OnSendingRtpFrame(timestamp, now, kPayloadType, unit.irap));
        ASSERT_TRUE(sender_video_->SendVideo(kPayloadType, kVideoCodecH265, timestamp, now, unit.annex_b, header,
                                             sender_->ExpectedRetransmissionTimeMs()));
        ++sent;
        next_frame_ms += kFrameIntervalMs;
      }
      fake_clock_.AdvanceTimeMs(2);
      calls_->Process();
      receive_stream_->Process();
    }
  }

  // Frame numbers of the rendered pictures; each must be the picture ffmpeg decodes for that frame.
  std::vector<int> CheckRenderedPictures() {
    std::vector<int> numbers;
    for (const test::Renderer::Rendered& rendered : renderer_.Frames()) {
      const int number = static_cast<int>((rendered.rtp_timestamp - first_timestamp_) / kFrameTicks);
      numbers.push_back(number);
      EXPECT_EQ(brisvel_test::FrameMd5(*rendered.buffer), expected_[number % expected_.size()]) << number;
      EXPECT_EQ(rendered.buffer->width(), 172);
    }
    return numbers;
  }

  rtc::ScopedFakeClock fake_clock_;
  Clock* const clock_ = Clock::GetRealTimeClock();
  std::unique_ptr<VideoDecoderFactory> decoder_factory_ = CreateBuiltinVideoDecoderFactory();
  std::vector<std::string> expected_;
  std::vector<h265_test::AccessUnit> units_;
  std::unique_ptr<test::CallPair> calls_;
  IntraRequests intra_requests_;
  std::unique_ptr<RtpRtcp> sender_;
  Call::SendStream* send_stream_ = nullptr;
  std::unique_ptr<RTPSenderVideo> sender_video_;
  test::Renderer renderer_;
  std::unique_ptr<VideoReceiveStream> receive_stream_;
  uint32_t first_timestamp_ = 0;
};

TEST_F(H265CallTest, EveryPictureArrivesAsFfmpegDecodesIt) {
  SetUpCalls(0);
  Run(2);
  const std::vector<int> numbers = CheckRenderedPictures();
  ASSERT_EQ(numbers.size(), 2 * units_.size());
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  const VideoReceiveStream::Stats stats = receive_stream_->GetStats();
  EXPECT_EQ(stats.decode_errors, 0u);
  EXPECT_EQ(stats.key_frame_requests_sent, 0u);
  EXPECT_EQ(intra_requests_.count.load(), 0);
}

TEST_F(H265CallTest, LossesAreRepairedByNack) {
  SetUpCalls(5);
  // Pictures that arrived with a packet restored from RTX.
  std::set<uint32_t> repaired_timestamps;
  calls_->gate->drop_if = [&](const rtc::CopyOnWriteBuffer& packet) {
    RtpPacketReceived rtp;
    if (rtp.Parse(packet.cdata(), packet.size()) && rtp.Ssrc() == kRtxSsrc && rtp.payload_size() > 2) {
      repaired_timestamps.insert(rtp.Timestamp());
    }
    return false;
  };
  Run(3);
  const std::vector<int> numbers = CheckRenderedPictures();
  const VideoReceiveStream::Stats stats = receive_stream_->GetStats();
  EXPECT_GT(calls_->to_receiver->DroppedPackets(), 0u);
  EXPECT_GT(stats.nack_requests_sent, 0u);
  EXPECT_EQ(stats.decode_errors, 0u);
  int rendered_after_repair = 0;
  for (int number : numbers) rendered_after_repair += repaired_timestamps.count(first_timestamp_ + number * kFrameTicks);
  EXPECT_GT(rendered_after_repair, 0);
  // NACK repairs the losses, retransmissions lost on the way included. A picture is skipped only when its
  // repair would come after the next IRAP picture was decoded (the pictures of the last round trip or so
  // before one), or at the very end, where nothing behind a loss shows the gap.
  const int total = 3 * static_cast<int>(units_.size());
  const std::set<int> rendered(numbers.begin(), numbers.end());
  int missing = 0;
  for (int n = 0; n < total - 1; ++n) {
    if (rendered.count(n)) continue;
    ++missing;
    int next_irap = n + 1;
    while (!units_[next_irap % units_.size()].irap) ++next_irap;
    EXPECT_LE(next_irap - n, 3) << "picture " << n << " was not repaired in time";
  }
  EXPECT_LE(missing, 6);
}

TEST_F(H265CallTest, LostParameterSetsAskForAKeyFrameAndTheNextIrapPictureRecovers) {
  SetUpCalls(0);
  // The AUD, VPS, SPS and PPS of the first picture are lost before anything reached the receiver, so no
  // NACK can bring them back.
  calls_->gate->drop_if = [this](const rtc::CopyOnWriteBuffer& packet) {
    RtpPacketReceived rtp;
    if (!rtp.Parse(packet.cdata(), packet.size()) || rtp.Ssrc() != kMediaSsrc || rtp.payload_size() == 0 ||
        rtp.Timestamp() != first_timestamp_) {
      return false;
    }
    const uint8_t type = H265::ParseNaluType(rtp.payload()[0]);
    return type == H265::kAud || type == H265::kVps || type == H265::kSps || type == H265::kPps;
  };
  Run(1);
  EXPECT_GE(receive_stream_->GetStats().key_frame_requests_sent, 1u);
  EXPECT_GE(intra_requests_.count.load(), 1);
  const std::vector<int> numbers = CheckRenderedPictures();
  // The fixture's next IRAP picture is frame 12 (a CRA with its parameter sets in front).
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 12);
  EXPECT_TRUE(units_[12].irap);
  EXPECT_EQ(numbers.size(), units_.size() - 12);
}

}  // namespace
}  // namespace webrtc
