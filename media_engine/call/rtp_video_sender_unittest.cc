// Encoded images through the RTP video sender and a real RTP/RTCP module: the packets carry the codec's
// payload format (read back with the depacketizers, byte-exact) and the payload header state.
#include "call/rtp_video_sender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/test/holding_frame_transformer.h"
#include "api/video/encoded_image.h"
#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "call/peer_network_feedback.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/event.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/task_queue.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// VP8 frames of the IVF fixture.
std::vector<Bytes> Vp8Frames() { return test::ReadIvfFrames(ReadFile("vp8_320x180.ivf")); }

class CapturingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    RtpPacketReceived parsed;
    if (!parsed.Parse(packet, length)) return false;
    packets.push_back(parsed);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::vector<RtpPacketReceived> packets;
};

class RtpVideoSenderTest : public ::testing::Test {
 protected:
  RtpVideoSenderTest() : clock_(123456000) {
    RtpRtcp::Configuration config;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.local_media_ssrc = 0x5555;
    module_ = RtpRtcp::Create(config);
    module_->SetSendingStatus(true);
    module_->SetSendingMediaStatus(true);
  }

  EncodedImage Image(const Bytes& data, uint32_t timestamp, bool key) {
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
    image.SetTimestamp(timestamp);
    image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    image._encodedWidth = 320;
    image._encodedHeight = 180;
    image.capture_time_ms_ = clock_.TimeInMilliseconds();
    return image;
  }

  // Frame data and headers of the packets of one RTP timestamp, in order.
  Bytes Reassemble(VideoCodecType codec, uint32_t rtp_timestamp, std::vector<RTPVideoHeader>* headers) {
    auto depacketizer = RtpDepacketizer::Create(codec);
    Bytes data;
    for (const RtpPacketReceived& packet : transport_.packets) {
      if (packet.Timestamp() != rtp_timestamp) continue;
      RtpDepacketizer::ParsedPayload parsed;
      EXPECT_TRUE(depacketizer->Parse(&parsed, packet.payload().data(), packet.payload_size()));
      data.insert(data.end(), parsed.payload, parsed.payload + parsed.payload_length);
      if (headers) headers->push_back(parsed.video);
    }
    return data;
  }

  SimulatedClock clock_;
  CapturingTransport transport_;
  std::unique_ptr<RtpRtcp> module_;
};

TEST_F(RtpVideoSenderTest, Vp8FramesArriveWholeWithRunningPictureIds) {
  RtpVideoSender::Config config;
  config.payload_type = 96;
  config.codec_type = kVideoCodecVP8;
  RtpVideoSender sender(&clock_, module_.get(), config);
  sender.SetActive(true);
  module_->SetMaxRtpPacketSize(400);  // Several packets for the key frame.
  const std::vector<Bytes> frames = Vp8Frames();
  ASSERT_GE(frames.size(), 5u);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8 = CodecSpecificInfoVP8{false, kNoTemporalIdx, false, kNoKeyIdx, false};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sender.OnEncodedImage(Image(frames[i], 3000 * i, i == 0), &info, nullptr).error,
              EncodedImageCallback::Result::OK);
    clock_.AdvanceTimeMilliseconds(33);
  }
  for (size_t i = 0; i < 5; ++i) {
    std::vector<RTPVideoHeader> headers;
    const uint32_t rtp_timestamp = module_->StartTimestamp() + 3000 * i;
    EXPECT_EQ(Reassemble(kVideoCodecVP8, rtp_timestamp, &headers), frames[i]) << "frame " << i;
    ASSERT_FALSE(headers.empty());
    for (const RTPVideoHeader& header : headers) {
      EXPECT_EQ(std::get<RTPVideoHeaderVP8>(header.video_type_header).pictureId, static_cast<int16_t>(i));
    }
  }
  // Exactly one marker per frame, on its last packet; the packets are within the size.
  int markers = 0;
  for (const RtpPacketReceived& packet : transport_.packets) {
    markers += packet.Marker();
    EXPECT_LE(packet.size(), 400u);
    EXPECT_EQ(packet.PayloadType(), 96);
  }
  EXPECT_EQ(markers, 5);
  EXPECT_GT(std::count_if(transport_.packets.begin(), transport_.packets.end(),
                          [&](const RtpPacketReceived& p) { return p.Timestamp() == module_->StartTimestamp(); }),
            1);
  EXPECT_EQ(sender.GetStats().frames_sent, 5u);
}

TEST_F(RtpVideoSenderTest, H264AccessUnitUsesNalPacketizationAtSeveralSizes) {
  const Bytes stream = ReadFile("h264_320x180.h264");
  // The first access unit: everything before the second slice with first_mb 0 (SPS, PPS, SEI, IDR).
  Bytes access_unit;
  Bytes expected;
  int slices = 0;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = nalu[0] & 0x1F;
    if ((type == 1 || type == 5) && ++slices > 1) break;
    access_unit.insert(access_unit.end(), stream.data() + index.start_offset, nalu + index.payload_size);
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), nalu, nalu + index.payload_size);
  }
  ASSERT_FALSE(access_unit.empty());
  for (size_t max_packet : {200u, 700u, 1500u}) {
    SCOPED_TRACE(max_packet);
    transport_.packets.clear();
    RtpVideoSender::Config config;
    config.payload_type = 102;
    config.codec_type = kVideoCodecH264;
    RtpVideoSender sender(&clock_, module_.get(), config);
    sender.SetActive(true);
    module_->SetMaxRtpPacketSize(max_packet);
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    const uint32_t timestamp = static_cast<uint32_t>(90 * max_packet);
    ASSERT_EQ(sender.OnEncodedImage(Image(access_unit, timestamp, true), &info, nullptr).error,
              EncodedImageCallback::Result::OK);
    std::vector<RTPVideoHeader> headers;
    EXPECT_EQ(Reassemble(kVideoCodecH264, module_->StartTimestamp() + timestamp, &headers), expected);
    for (const RtpPacketReceived& packet : transport_.packets) EXPECT_LE(packet.size(), max_packet);
    // Small packets fragment (FU-A); large ones aggregate the parameter sets (STAP-A).
    bool fua = false;
    bool stap = false;
    for (const RTPVideoHeader& header : headers) {
      const auto& h264 = std::get<RTPVideoHeaderH264>(header.video_type_header);
      fua |= h264.packetization_type == kH264FuA;
      stap |= h264.packetization_type == kH264StapA;
    }
    if (max_packet == 200u) {
      EXPECT_TRUE(fua);
    }
    if (max_packet == 1500u) {
      EXPECT_TRUE(stap);
    }
  }
}

TEST_F(RtpVideoSenderTest, RefusedFramesAreReportedAndSendNothing) {
  RtpVideoSender::Config config;
  config.codec_type = kVideoCodecVP8;
  RtpVideoSender sender(&clock_, module_.get(), config);
  const Bytes frame = Vp8Frames()[0];
  CodecSpecificInfo vp8;
  vp8.codecType = kVideoCodecVP8;
  CodecSpecificInfo h264;
  h264.codecType = kVideoCodecH264;
  // Not active yet.
  EXPECT_EQ(sender.OnEncodedImage(Image(frame, 0, true), &vp8, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  sender.SetActive(true);
  // Empty image; another codec's image.
  EXPECT_EQ(sender.OnEncodedImage(EncodedImage(), &vp8, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  EXPECT_EQ(sender.OnEncodedImage(Image(frame, 0, true), &h264, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  // Media off at the module.
  module_->SetSendingMediaStatus(false);
  EXPECT_EQ(sender.OnEncodedImage(Image(frame, 0, true), &vp8, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_EQ(sender.GetStats().frames_failed, 4u);
  // A receive-only module: the sender refuses without crashing.
  RtpRtcp::Configuration receive_config;
  receive_config.clock = &clock_;
  receive_config.receiver_only = true;
  receive_config.outgoing_transport = &transport_;
  std::unique_ptr<RtpRtcp> receive_module = RtpRtcp::Create(receive_config);
  RtpVideoSender receive_only(&clock_, receive_module.get(), config);
  receive_only.SetActive(true);
  EXPECT_EQ(receive_only.OnEncodedImage(Image(frame, 0, true), &vp8, nullptr).error,
            EncodedImageCallback::Result::ERROR_SEND_FAILED);
  // Picture ids continue without a gap after the refusals.
  module_->SetSendingMediaStatus(true);
  ASSERT_EQ(sender.OnEncodedImage(Image(frame, 0, true), &vp8, nullptr).error, EncodedImageCallback::Result::OK);
  std::vector<RTPVideoHeader> headers;
  Reassemble(kVideoCodecVP8, module_->StartTimestamp(), &headers);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(std::get<RTPVideoHeaderVP8>(headers[0].video_type_header).pictureId, 0);
}

// Two simulcast streams: each image goes out on the module of its spatial index, with that stream's own
// picture ids; an index naming no stream is refused and sends nothing.
TEST_F(RtpVideoSenderTest, SimulcastImagesGoToTheirStreamsModule) {
  RtpRtcp::Configuration config_1;
  config_1.clock = &clock_;
  config_1.outgoing_transport = &transport_;
  config_1.local_media_ssrc = 0x6666;
  std::unique_ptr<RtpRtcp> module_1 = RtpRtcp::Create(config_1);
  module_1->SetSendingStatus(true);
  module_1->SetSendingMediaStatus(true);
  RtpVideoSender::Config config;
  config.codec_type = kVideoCodecVP8;
  RtpVideoSender sender(&clock_, std::vector<RtpRtcp*>{module_.get(), module_1.get()}, config);
  sender.SetActive(true);
  const std::vector<Bytes> frames = Vp8Frames();
  ASSERT_GE(frames.size(), 4u);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  // Stream 0 sends three frames, stream 1 one: picture ids run per stream.
  const struct {
    int spatial_index;
    uint32_t timestamp;
  } images[] = {{0, 0}, {1, 0}, {0, 3000}, {0, 6000}};
  for (size_t i = 0; i < 4; ++i) {
    EncodedImage image = Image(frames[i], images[i].timestamp, images[i].timestamp == 0);
    image.SetSpatialIndex(images[i].spatial_index);
    ASSERT_EQ(sender.OnEncodedImage(image, &info, nullptr).error, EncodedImageCallback::Result::OK) << i;
  }
  EncodedImage stray = Image(frames[0], 9000, true);
  stray.SetSpatialIndex(2);
  EXPECT_EQ(sender.OnEncodedImage(stray, &info, nullptr).error, EncodedImageCallback::Result::ERROR_SEND_FAILED);
  std::vector<int> picture_ids_0;
  std::vector<int> picture_ids_1;
  auto depacketizer = RtpDepacketizer::Create(kVideoCodecVP8);
  for (const RtpPacketReceived& packet : transport_.packets) {
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, packet.payload().data(), packet.payload_size()));
    if (!parsed.video.is_first_packet_in_frame) continue;
    const int id = std::get<RTPVideoHeaderVP8>(parsed.video.video_type_header).pictureId;
    ASSERT_TRUE(packet.Ssrc() == 0x5555 || packet.Ssrc() == 0x6666) << packet.Ssrc();
    (packet.Ssrc() == 0x5555 ? picture_ids_0 : picture_ids_1).push_back(id);
    if (packet.Ssrc() == 0x6666) {
      EXPECT_EQ(packet.Timestamp(), module_1->StartTimestamp());
    }
  }
  EXPECT_EQ(picture_ids_0, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(picture_ids_1, (std::vector<int>{0}));
  const RtpVideoSender::Stats stats = sender.GetStats();
  ASSERT_EQ(stats.streams.size(), 2u);
  EXPECT_EQ(stats.streams[0].frames_sent, 3u);
  EXPECT_EQ(stats.streams[1].frames_sent, 1u);
  EXPECT_EQ(stats.frames_sent, 4u);
  EXPECT_EQ(stats.frames_failed, 1u);
  // The allocation's spatial layers are the streams' shares.
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 300000);
  sender.OnBitrateAllocationUpdated(allocation);
  EXPECT_EQ(sender.GetStats().streams[0].allocated_bitrate_bps, 300000u);
  EXPECT_EQ(sender.GetStats().streams[1].allocated_bitrate_bps, 0u);
}

class RtpVideoSenderTransformerTest : public RtpVideoSenderTest {
 protected:
  // An active VP8 sender whose frames go through `transformer`.
  std::unique_ptr<RtpVideoSender> TransformedVp8Sender() {
    RtpVideoSender::Config config;
    config.codec_type = kVideoCodecVP8;
    auto sender = std::make_unique<RtpVideoSender>(&clock_, module_.get(), config);
    sender->SetActive(true);
    sender->SetFrameTransformer(transformer);
    return sender;
  }
  rtc::scoped_refptr<test::HoldingFrameTransformer> transformer{
      new rtc::RefCountedObject<test::HoldingFrameTransformer>()};
};

TEST_F(RtpVideoSenderTransformerTest, FramesPassBetweenEncoderAndPacketizer) {
  auto sender = TransformedVp8Sender();
  ASSERT_EQ(transformer->sinks.count(0x5555), 1u);
  const std::vector<Bytes> frames = Vp8Frames();
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  for (size_t i = 0; i < 3; ++i)
    ASSERT_EQ(sender->OnEncodedImage(Image(frames[i], 3000 * i, i == 0), &info, nullptr).error,
              EncodedImageCallback::Result::OK);
  // Nothing leaves before the transformer hands the frames back.
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_EQ(transformer->held.size(), 3u);
  transformer->HandBack(/*trailer=*/true);
  transformer->HandBack(/*trailer=*/true, /*replace=*/true);
  for (size_t i = 0; i < 2; ++i) {
    Bytes expected = frames[i];
    expected.insert(expected.end(), test::HoldingFrameTransformer::kTrailer, test::HoldingFrameTransformer::kTrailer + 3);
    std::vector<RTPVideoHeader> headers;
    EXPECT_EQ(Reassemble(kVideoCodecVP8, module_->StartTimestamp() + 3000 * i, &headers), expected) << i;
    ASSERT_FALSE(headers.empty());
    // A frame keeps the picture id it went in with; one the transformer made itself gets the next free one.
    EXPECT_EQ(std::get<RTPVideoHeaderVP8>(headers[0].video_type_header).pictureId, i == 0 ? 0 : 3) << i;
  }
  EXPECT_EQ(sender->GetStats().frames_sent, 2u);

  // Without the transformer frames go straight out again, and it hears of the stream no more.
  sender->SetFrameTransformer(nullptr);
  EXPECT_TRUE(transformer->sinks.empty());
  ASSERT_EQ(sender->OnEncodedImage(Image(frames[3], 9000, false), &info, nullptr).error,
            EncodedImageCallback::Result::OK);
  std::vector<RTPVideoHeader> headers;
  EXPECT_EQ(Reassemble(kVideoCodecVP8, module_->StartTimestamp() + 9000, &headers), frames[3]);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(std::get<RTPVideoHeaderVP8>(headers[0].video_type_header).pictureId, 4);
  EXPECT_EQ(transformer->held.size(), 1u);
}

TEST_F(RtpVideoSenderTransformerTest, AFrameComingBackAfterTheSenderWentIsDropped) {
  auto sender = TransformedVp8Sender();
  // The transformer keeps the sink it was given, as a queue on another thread would.
  rtc::scoped_refptr<TransformedFrameCallback> kept = transformer->sinks[0x5555];
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  ASSERT_EQ(sender->OnEncodedImage(Image(Vp8Frames()[0], 0, true), &info, nullptr).error,
            EncodedImageCallback::Result::OK);
  sender.reset();
  EXPECT_TRUE(transformer->sinks.empty());
  kept->OnTransformedFrame(std::move(transformer->held.front().first));
  EXPECT_TRUE(transport_.packets.empty());
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace rtp_video_sender_reliable_unittest {

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp.emplace_back(packet, packet + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> rtcp;
};

// The media server's per-consumer report reaches the transport controller's peer feedback through the
// stream's module; the first frame that leaves tells the server the profile the encoder applied first.
TEST(RtpVideoSenderReliableTest, ConsumerReportsReachThePeerFeedbackAndTheLayoutLeavesOnce) {
  SimulatedClock clock(123456000);
  NullTransport transport;
  RtpRtcp::Configuration config;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.local_media_ssrc = 0x5555;
  std::unique_ptr<RtpRtcp> module = RtpRtcp::Create(config);
  module->SetRTCPStatus(RtcpMode::kCompound);
  module->SetSendingStatus(true);
  module->SetSendingMediaStatus(true);

  PeerNetworkFeedback feedback(&clock);
  BitrateAllocatorObserver* const identity = reinterpret_cast<BitrateAllocatorObserver*>(0x10);
  RtpVideoSender::Config sender_config;
  sender_config.peer_network_feedback = &feedback;
  sender_config.bitrate_observer = identity;
  RtpVideoSender sender(&clock, module.get(), sender_config);
  sender.SetActive(true);
  // The first non-empty profile the encoder applies is the one told; an empty one and a later one are not.
  sender.OnVideoProfileApplied({});
  VideoStream applied;
  applied.width = 640;
  applied.height = 360;
  applied.max_framerate = 15;
  applied.min_bitrate_bps = 30000;
  applied.target_bitrate_bps = 500000;
  applied.max_bitrate_bps = 800000;
  sender.OnVideoProfileApplied({applied});
  VideoStream later = applied;
  later.width = 320;
  sender.OnVideoProfileApplied({later, later});

  // Reliable type 2 from the server, on the stream's SSRC: total 27, one consumer (peer 9, rtt 50).
  const std::vector<uint8_t> report = {0, 27, 1, 23, 0, 0, 0, 9, 0, 0x0C, 0x35, 0, 0, 50, 0, 7,
                                       0, 25, 1, 40, 0, 0, 1, 0, 2, 0, 3};
  rtcp::RTCPReliablePacket packet(0, rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo, report);
  packet.SetSenderSsrc(0x5555);
  rtc::Buffer bytes = packet.Build();
  module->IncomingRtcpPacket(bytes.data(), bytes.size());
  const std::vector<PeerFeedbackEntry> entries = feedback.GetConsumerInfos(identity);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(uint32_t{entries[0].info.peerId}, 9u);
  EXPECT_EQ(uint32_t{entries[0].info.bitrate}, 800000u);

  // Two frames: the layout (reliable type 3) is added once and goes out with the next pass.
  EncodedImage image;
  const std::vector<uint8_t> data(500, 7);
  image.SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
  image._frameType = VideoFrameType::kVideoFrameKey;
  image.capture_time_ms_ = clock.TimeInMilliseconds();
  CodecSpecificInfo info;
  info.codecType = kVideoCodecGeneric;
  for (uint32_t t : {0u, 3000u}) {
    image.SetTimestamp(t);
    ASSERT_EQ(sender.OnEncodedImage(image, &info, nullptr).error, EncodedImageCallback::Result::OK);
  }
  // It may ride on the key frame's report already; the pass sends it if not.
  static_cast<ModuleRtpRtcpImpl*>(module.get())->Process();
  std::set<uint32_t> layouts;
  for (const auto& datagram : transport.rtcp) {
    rtcp::CommonHeader header;
    for (const uint8_t* p = datagram.data(); p < datagram.data() + datagram.size(); p = header.NextPacket()) {
      ASSERT_TRUE(header.Parse(p, datagram.data() + datagram.size() - p));
      rtcp::App app;
      rtcp::RTCPReliablePacket reliable;
      if (header.type() == rtcp::App::kPacketType && app.Parse(header) && reliable.Parse(app) &&
          reliable.type() == rtcp::RTCPReliableType::kSimulcastStreams) {
        layouts.insert(reliable.sequence());
        // One stream: 640x360 at 15 fps, 30, 800 and 500 kbit/s.
        const std::vector<uint8_t> profile = {0, 1, 0x00, 0x0E, 0x02, 0x80, 0x01, 0x68, 0, 15, 0, 30, 0x03, 0x20,
                                              0x01, 0xF4};
        ASSERT_GE(reliable.payload().size(), profile.size());
        EXPECT_EQ(std::vector<uint8_t>(reliable.payload().begin(), reliable.payload().begin() + profile.size()), profile)
            << "padding may follow";
      }
    }
  }
  EXPECT_EQ(layouts, std::set<uint32_t>{0}) << "one layout, however often repeated";
}

// The RTP-state query names every stream's media, RTX and FEC SSRCs; an FEC sender built with a state kept
// for its SSRC goes on from it, the others start anew.
TEST(RtpVideoSenderRtpStateTest, EveryStreamAndFecSenderByItsSsrc) {
  SimulatedClock clock(123456000);
  NullTransport transport;
  auto module = [&](uint32_t ssrc, std::optional<uint32_t> rtx) {
    RtpRtcp::Configuration config;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    config.local_media_ssrc = ssrc;
    config.rtx_send_ssrc = rtx;
    return RtpRtcp::Create(config);
  };
  std::unique_ptr<RtpRtcp> first = module(0x1001, 0x2001);
  std::unique_ptr<RtpRtcp> second = module(0x1002, std::nullopt);
  RtpVideoSender::Config config;
  config.rsfec = {100, {0x3001, 0x3002}};
  config.rqfec = {101, {0x4001, 0x4002}};
  RtpState kept;
  kept.sequence_number = 4242;
  kept.start_timestamp = 777;
  config.rtp_states = {{0x3002, kept}, {0x9999, kept}};
  test::LogCapture log(rtc::LS_INFO);
  RtpVideoSender sender(&clock, {first.get(), second.get()}, config);
  EXPECT_EQ(log.Matching("[FEC] New RSfecSender pt:100 ssrc:12290 protect:4098").size(), 1u);
  EXPECT_EQ(log.Matching("rtp_state:restored").size(), 1u);
  EXPECT_EQ(log.Matching("rtp_state:new").size(), 3u);

  const std::map<uint32_t, RtpState> states = sender.GetRtpStates();
  std::set<uint32_t> ssrcs;
  for (const auto& [ssrc, state] : states) ssrcs.insert(ssrc);
  EXPECT_EQ(ssrcs, (std::set<uint32_t>{0x1001, 0x1002, 0x2001, 0x3001, 0x3002, 0x4001, 0x4002}));
  EXPECT_EQ(states.at(0x3002).sequence_number, 4242);
  EXPECT_EQ(states.at(0x3002).start_timestamp, 777u);
  EXPECT_EQ(states.at(0x3001).sequence_number, 0);
  EXPECT_EQ(states.at(0x1001).sequence_number, first->GetRtpState().sequence_number);
  EXPECT_EQ(states.at(0x2001).sequence_number, first->GetRtxState().sequence_number);
}

}  // namespace rtp_video_sender_reliable_unittest
}  // namespace webrtc

namespace webrtc {
namespace rtp_video_sender_layers_unittest {

constexpr int kIndicatorId = 7;
constexpr uint32_t kSsrcs[] = {0x1000, 0x2000, 0x3000};

class IndicationTransport : public Transport {
 public:
  IndicationTransport() { map_.Register<VideoLayerIndicatorExtension>(kIndicatorId); }
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    RtpPacketReceived parsed(&map_);
    if (!parsed.Parse(packet, length)) return false;
    packets.push_back(parsed);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp.emplace_back(packet, packet + length);
    return true;
  }
  // The words of the pacing reports sent since the last call.
  std::vector<uint64_t> TakePacingReports() {
    std::vector<uint64_t> words;
    for (const auto& datagram : rtcp) {
      rtcp::CommonHeader header;
      for (const uint8_t* p = datagram.data(); p < datagram.data() + datagram.size(); p = header.NextPacket()) {
        if (!header.Parse(p, datagram.data() + datagram.size() - p)) break;
        rtcp::App app;
        rtcp::RemoteVideoRtpPacingStats pacing;
        if (header.type() == rtcp::App::kPacketType && app.Parse(header) && pacing.Parse(app))
          words.push_back(pacing.value());
      }
    }
    rtcp.clear();
    return words;
  }
  std::vector<std::vector<uint8_t>> rtcp;
  // The indication of every packet of `ssrc` since the last call; nullopt for a packet without one.
  std::vector<std::optional<VideoLayerIndication>> TakeIndications(uint32_t ssrc) {
    std::vector<std::optional<VideoLayerIndication>> out;
    for (const RtpPacketReceived& packet : packets) {
      if (packet.Ssrc() != ssrc) continue;
      VideoLayerIndication indication;
      out.push_back(packet.GetExtension<VideoLayerIndicatorExtension>(&indication) ? std::optional(indication)
                                                                                   : std::nullopt);
    }
    packets.clear();
    return out;
  }
  std::vector<RtpPacketReceived> packets;

 private:
  RtpHeaderExtensionMap map_;
};

// The first stream's RTP module, sending into `transport`.
std::unique_ptr<RtpRtcp> FirstStreamModule(Clock* clock, Transport* transport) {
  RtpRtcp::Configuration config;
  config.clock = clock;
  config.outgoing_transport = transport;
  config.local_media_ssrc = kSsrcs[0];
  return RtpRtcp::Create(config);
}

class KeyFrameRequests : public RtpVideoSender::VideoSpatialLayerIndicatorCallback {
 public:
  void OnFastSPLayerSwitchingKeyFrameRequest(int layer, uint32_t ssrc) override { requests.emplace_back(layer, ssrc); }
  std::vector<std::pair<int, uint32_t>> requests;
};

// A sender over `streams` real modules that reserve and register the layer indicator, with the indicator
// switched on (or off) in the tuning.
class LayerSenderFixture {
 public:
  LayerSenderFixture(size_t streams, bool indicator_on, std::map<std::string, std::string> tuning = {})
      : tuning_([&] {
          tuning["enable_video_layer_indicator_extension"] = indicator_on ? "true" : "false";
          return tuning;
        }()),
        clock_(50000000) {
    std::vector<RtpRtcp*> raw;
    for (size_t i = 0; i < streams; ++i) {
      RtpRtcp::Configuration config;
      config.clock = &clock_;
      config.outgoing_transport = &transport_;
      config.local_media_ssrc = kSsrcs[i];
      config.enable_video_layer_indicator_extension = indicator_on;
      modules_.push_back(RtpRtcp::Create(config));
      modules_.back()->SetSendingStatus(true);
      modules_.back()->SetSendingMediaStatus(true);
      modules_.back()->RegisterRtpHeaderExtension(VideoLayerIndicatorExtension::kUri, kIndicatorId);
      raw.push_back(modules_.back().get());
    }
    RtpVideoSender::Config config;
    config.codec_type = kVideoCodecGeneric;
    sender_ = std::make_unique<RtpVideoSender>(&clock_, raw, config);
    sender_->SetActive(true);
    sender_->SetVideoSpatialLayerIndicatorCallback(&requests_);
  }

  // Layer limits in kbit/s: {max, target, min}.
  void SetLimits(const std::vector<std::array<unsigned, 3>>& limits) {
    std::vector<SimulcastStream> streams;
    for (const auto& l : limits) {
      SimulcastStream stream;
      stream.maxBitrate = l[0];
      stream.targetBitrate = l[1];
      stream.minBitrate = l[2];
      stream.active = true;
      streams.push_back(stream);
    }
    sender_->SetSimulcastStreams(streams);
  }
  void Allocate(const std::vector<uint32_t>& bps) {
    VideoBitrateAllocation allocation;
    for (size_t i = 0; i < bps.size(); ++i) allocation.SetBitrate(i, 0, bps[i]);
    sender_->OnBitrateAllocationUpdated(allocation);
  }
  // One small frame on stream `index`; the indication its packet carried.
  std::optional<VideoLayerIndication> SendFrame(int index) {
    EncodedImage image;
    const std::vector<uint8_t> data(200, 3);
    image.SetEncodedData(EncodedImageBuffer::Create(data.data(), data.size()));
    image.SetTimestamp(timestamp_ += 3000);
    image.SetSpatialIndex(index);
    image._frameType = VideoFrameType::kVideoFrameDelta;
    image.capture_time_ms_ = clock_.TimeInMilliseconds();
    CodecSpecificInfo info;
    info.codecType = kVideoCodecGeneric;
    EXPECT_EQ(sender_->OnEncodedImage(image, &info, nullptr).error, EncodedImageCallback::Result::OK);
    auto indications = transport_.TakeIndications(kSsrcs[index]);
    EXPECT_EQ(indications.size(), 1u);
    return indications.empty() ? std::nullopt : indications[0];
  }

  rtc::ScopedTuningForTesting tuning_;
  SimulatedClock clock_;
  IndicationTransport transport_;
  std::vector<std::unique_ptr<RtpRtcp>> modules_;
  KeyFrameRequests requests_;
  std::unique_ptr<RtpVideoSender> sender_;
  uint32_t timestamp_ = 0;
};

VideoLayerIndication Indication(uint8_t u, uint8_t s, uint8_t bs) { return VideoLayerIndication{u, s, bs, 3, 0}; }

// A layer's bitrate against its maximum 1000, target 800 and minimum 200 kbit/s with the margin 0.15.
TEST(RtpVideoSenderLayerTest, BitrateStateOfTheLayerAgainstItsLimits) {
  const struct {
    uint32_t bps;
    uint8_t bs;
  } cases[] = {{1000000, 3}, {1500000, 3}, {999999, 2}, {900000, 2}, {800000, 2}, {799999, 1},
               {500000, 1},  {230000, 1},  {229999, 0}, {220000, 0}, {1, 0}};
  for (const auto& c : cases) {
    LayerSenderFixture f(2, true, {{"video_critical_indication_factor", "0.15"}});
    f.SetLimits({{300, 200, 50}, {1000, 800, 200}});
    f.Allocate({100000, c.bps});
    EXPECT_EQ(f.SendFrame(1), Indication(1, 0, c.bs)) << c.bps;
    // The layer below is funded but not urgent.
    EXPECT_EQ(f.SendFrame(0), Indication(0, 0, 1)) << c.bps;
  }
}

// 0, 300 kbit/s, 0: layer 1 is urgent; funded for more than 3000 ms its next frame marks it stable and asks
// once for its key frame. Funding layer 2 moves the urgent layer, whose request follows once it is stable;
// taking layer 2's funding away returns to the stable layer 1 and asks at once.
TEST(RtpVideoSenderLayerTest, TheUrgentLayerAsksForAKeyFrameOnceStable) {
  LayerSenderFixture f(3, true);
  f.SetLimits({{300, 200, 50}, {800, 600, 150}, {2500, 2000, 500}});
  f.Allocate({0, 300000, 0});
  EXPECT_EQ(f.SendFrame(1), Indication(1, 0, 1));
  f.clock_.AdvanceTimeMilliseconds(3000);
  EXPECT_EQ(f.SendFrame(1), Indication(1, 0, 1)) << "3000 ms is not more than the reference";
  // The same funding again does not restart the count.
  f.Allocate({0, 300000, 0});
  EXPECT_TRUE(f.requests_.requests.empty());
  f.clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(f.SendFrame(1), Indication(1, 1, 1));
  EXPECT_EQ(f.SendFrame(1), Indication(1, 1, 1));
  EXPECT_EQ(f.requests_.requests, (std::vector<std::pair<int, uint32_t>>{{1, kSsrcs[1]}}));

  f.Allocate({0, 300000, 600000});
  EXPECT_EQ(f.SendFrame(1), Indication(0, 1, 1));
  EXPECT_EQ(f.SendFrame(2), Indication(1, 0, 1));
  f.clock_.AdvanceTimeMilliseconds(3001);
  EXPECT_EQ(f.requests_.requests.size(), 1u) << "no frame of layer 2 yet";
  EXPECT_EQ(f.SendFrame(2), Indication(1, 1, 1));
  EXPECT_EQ(f.requests_.requests,
            (std::vector<std::pair<int, uint32_t>>{{1, kSsrcs[1]}, {2, kSsrcs[2]}}));

  f.Allocate({0, 300000, 0});
  EXPECT_EQ(f.requests_.requests.back(), (std::pair<int, uint32_t>{1, kSsrcs[1]}));
  EXPECT_EQ(f.requests_.requests.size(), 3u);
  // Layer 2 unfunded is unstable again; funded again it starts over.
  f.Allocate({0, 300000, 600000});
  EXPECT_EQ(f.SendFrame(2), Indication(1, 0, 1));
  EXPECT_EQ(f.requests_.requests.size(), 3u);
}

// A single stream is indicated as the one (urgent) layer it is, and with the indicator off there is none at
// all; a stream without limits or allocation yet gets the all-zero one.
TEST(RtpVideoSenderLayerTest, IndicationWithTheSwitchOnForOneStreamOrSeveral) {
  {
    LayerSenderFixture single(1, true);
    single.SetLimits({{1000, 800, 200}});
    single.Allocate({900000});
    EXPECT_EQ(single.SendFrame(0), Indication(1, 0, 2));
    single.clock_.AdvanceTimeMilliseconds(3001);
    EXPECT_EQ(single.SendFrame(0), Indication(1, 1, 2)) << "funded long enough: stable";
    EXPECT_TRUE(single.requests_.requests.empty()) << "no other layer to switch from";
  }
  {
    LayerSenderFixture off(2, false);
    off.SetLimits({{300, 200, 50}, {1000, 800, 200}});
    off.Allocate({100000, 900000});
    EXPECT_EQ(off.SendFrame(1), std::nullopt);
  }
  {
    LayerSenderFixture unknown(2, true);
    EXPECT_EQ(unknown.SendFrame(1), VideoLayerIndication{}) << "no allocation yet";
    unknown.Allocate({100000, 900000});
    EXPECT_EQ(unknown.SendFrame(1), VideoLayerIndication{}) << "no limits";
    unknown.SetLimits({{300, 200, 50}});
    unknown.Allocate({100000, 900000});
    EXPECT_EQ(unknown.SendFrame(1), VideoLayerIndication{}) << "limits of one layer only";
    EXPECT_EQ(unknown.SendFrame(0), Indication(1, 0, 1)) << "layer 1 has no state, so 0 is the urgent one";
  }
  {
    // An inactive sender keeps the layer states it had.
    LayerSenderFixture inactive(2, true);
    inactive.SetLimits({{300, 200, 50}, {1000, 800, 200}});
    inactive.sender_->SetActive(false);
    inactive.Allocate({100000, 900000});
    inactive.sender_->SetActive(true);
    EXPECT_EQ(inactive.SendFrame(1), VideoLayerIndication{});
  }
}

class RecordingFecController : public FecController {
 public:
  void SetGain(int count) override { gains.push_back(count); }
  void OnNetWorkQuality(int64_t rtt_ms, uint8_t fraction_lost) override { reports.emplace_back(rtt_ms, fraction_lost); }
  void SetProtectionCallback(VCMProtectionCallback*) override {}
  void SetProtectionMethod(bool, bool) override {}
  void UpdateRedundancyRate(float rate) override { redundancies.push_back(rate); }
  void SetEncodingData(size_t, size_t, size_t, size_t) override {}
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int, uint8_t, std::vector<bool>, int64_t) override {
    return estimated_bitrate_bps;
  }
  void OnGetPadding() override {}
  void UpdateWithEncodedData(size_t, VideoFrameType) override {}
  bool UseLossVectorMask() override { return false; }
  std::vector<int> gains;
  std::vector<std::pair<int64_t, uint8_t>> reports;
  std::vector<float> redundancies;
};

// The redundancy allowed bounds the resends: video_max_rtx_limit x redundancy x target / 100 over the
// limiter's 500 ms window; 100 % and more, or no target yet, leave them unbounded.
TEST(RtpVideoSenderRedundancyTest, RetransmissionLimitFollowsTheRedundancy) {
  constexpr uint32_t kNoTarget = 0;
  constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();
  const struct {
    const char* multiplier;
    uint32_t target_bps;
    float redundancy;
    uint32_t limit_bps;
  } cases[] = {
      {"10", 1000000, 20.0f, 2000000}, {"10", 1000000, 100.0f, kUnlimited}, {"10", 1000000, 150.0f, kUnlimited},
      {"10", kNoTarget, 20.0f, kUnlimited}, {"10", 1000000, 10.0f, 1000000}, {"4", 800000, 50.0f, 1600000},
      {"10", 1000000, 0.0f, 0},        {"10", 1000000, -5.0f, 0},           {"10", 1000000, NAN, 0},
      // Beyond the range: no limit rather than a wrapped one.
      {"1000000", 4000000000u, 99.0f, kUnlimited},
  };
  for (const auto& c : cases) {
    rtc::ScopedTuningForTesting tuning({{"video_max_rtx_limit", c.multiplier}});
    SimulatedClock clock(1000000);
    IndicationTransport transport;
    std::unique_ptr<RtpRtcp> module = FirstStreamModule(&clock, &transport);
    RetransmissionRateLimiter limiter(&clock, 500);
    RecordingFecController fec;
    RtpVideoSender::Config config;
    config.retransmission_limiter = &limiter;
    config.fec_controller = &fec;
    RtpVideoSender sender(&clock, module.get(), config);
    if (c.target_bps != kNoTarget) sender.OnBitrateUpdated(c.target_bps, 0, 50, 30);
    sender.UpdateRedundancyRate(c.redundancy);
    ASSERT_EQ(fec.redundancies.size(), 1u);
    EXPECT_TRUE(std::isnan(c.redundancy) ? std::isnan(fec.redundancies[0]) : fec.redundancies[0] == c.redundancy);
    const int64_t budget_bytes = static_cast<int64_t>(c.limit_bps) * 500 / 8000;
    if (c.limit_bps == kUnlimited) {
      EXPECT_TRUE(limiter.TryUseRate(10000000)) << c.redundancy;  // Far beyond any limit above.
      continue;
    }
    if (budget_bytes > 0) EXPECT_TRUE(limiter.TryUseRate(static_cast<size_t>(budget_bytes))) << c.redundancy;
    EXPECT_FALSE(limiter.TryUseRate(1)) << c.redundancy << " at " << c.target_bps;
  }
}

// With enable_video_fec_optimize 2 or more the FEC controller hears each stream's reports in place of
// the RTP sender, and not after the sender went.
TEST(RtpVideoSenderRedundancyTest, FecOptimizeAttachesTheControllerToTheStreamsRtpSenders) {
  for (const char* level : {"1", "2"}) {
    rtc::ScopedTuningForTesting tuning({{"enable_video_fec_optimize", level}});
    SimulatedClock clock(1000000);
    IndicationTransport transport;
    std::unique_ptr<RtpRtcp> module = FirstStreamModule(&clock, &transport);
    RTPSender* rtp_sender = static_cast<ModuleRtpRtcpImpl*>(module.get())->RtpSender();
    RecordingFecController fec;
    RtpVideoSender::Config config;
    config.fec_controller = &fec;
    auto sender = std::make_unique<RtpVideoSender>(&clock, module.get(), config);
    rtp_sender->OnReceivedReportBlock(80, 25);
    const bool attached = std::string(level) == "2";
    EXPECT_EQ(fec.reports.size(), attached ? 1u : 0u) << level;
    EXPECT_EQ(rtp_sender->ActiveNackLevel(), 0);
    sender.reset();
    rtp_sender->OnReceivedReportBlock(80, 25);
    EXPECT_EQ(fec.reports.size(), attached ? 1u : 0u) << level;
  }
}

// A consumer report posted to the transport controller's queue names the send stream: run after the
// sender (and so the stream) went, it is dropped; run while it lives, it arrives.
TEST(RtpVideoSenderReliableTaskTest, AReportPostedBeforeTheSenderWentIsDropped) {
  std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  for (bool destroy_first : {false, true}) {
    rtc::TaskQueue queue(factory->CreateTaskQueue("Feedback", TaskQueueFactory::Priority::NORMAL));
    SimulatedClock clock(123456000);
    IndicationTransport transport;
    std::unique_ptr<RtpRtcp> module = FirstStreamModule(&clock, &transport);
    module->SetRTCPStatus(RtcpMode::kCompound);
    PeerNetworkFeedback feedback(&clock);
    BitrateAllocatorObserver* const identity = reinterpret_cast<BitrateAllocatorObserver*>(0x20);
    RtpVideoSender::Config config;
    config.peer_network_feedback = &feedback;
    config.feedback_queue = &queue;
    config.bitrate_observer = identity;
    auto sender = std::make_unique<RtpVideoSender>(&clock, module.get(), config);

    rtc::Event gate;
    queue.PostTask([&gate] { gate.Wait(rtc::Event::kForever); });
    const std::vector<uint8_t> report = {0, 27, 1, 23, 0, 0, 0, 9, 0, 0x0C, 0x35, 0, 0, 50, 0, 7,
                                         0, 25, 1, 40, 0, 0, 1, 0, 2, 0, 3};
    rtcp::RTCPReliablePacket packet(0, rtcp::RTCPReliableType::kRemoteConsumerNetWorkInfo, report);
    packet.SetSenderSsrc(kSsrcs[0]);
    rtc::Buffer bytes = packet.Build();
    module->IncomingRtcpPacket(bytes.data(), bytes.size());
    if (destroy_first) sender.reset();
    gate.Set();
    rtc::Event done;
    queue.PostTask([&done] { done.Set(); });
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_EQ(feedback.GetConsumerInfos(identity).size(), destroy_first ? 0u : 1u) << destroy_first;
    sender.reset();
    EXPECT_TRUE(feedback.GetConsumerInfos(identity).empty()) << "a stream at the same address inherits nothing";
  }
}

// Each RTCP packet lets a stream that sends video report its pacing delay once a second: not before
// SetPacingDelayMs named its SSRC (the time of the last report stays, so the next packet tries again), not
// for a stream sending nothing, and not with enable_video_pacing_stats_feedback off. The sent bitrate sums
// what the streams sent.
TEST(RtpVideoSenderPacingTest, PacingReportsOnceASecondWithTheDelayAndARunningId) {
  for (bool on : {true, false}) {
    LayerSenderFixture f(2, false, {{"enable_video_pacing_stats_feedback", on ? "true" : "false"}});
    for (auto& module : f.modules_) module->SetRTCPStatus(RtcpMode::kCompound);
    rtcp::ReceiverReport report;
    report.SetSenderSsrc(0x9999);
    const rtc::Buffer rr = report.Build();
    auto deliver = [&] { f.sender_->DeliverRtcp(rr.data(), rr.size()); };
    auto frame = [&] {
      f.SendFrame(0);
      f.clock_.AdvanceTimeMilliseconds(33);
    };
    frame();
    frame();
    f.transport_.rtcp.clear();
    deliver();
    EXPECT_TRUE(f.transport_.TakePacingReports().empty()) << "no SSRC named yet";
    f.sender_->SetPacingDelayMs(35);
    deliver();
    using rtcp::RemoteVideoRtpPacingStats;
    const std::vector<uint64_t> first = {RemoteVideoRtpPacingStats::MakeWord(kSsrcs[0], 35, 1)};
    EXPECT_EQ(f.transport_.TakePacingReports(), on ? first : std::vector<uint64_t>{}) << on;
    frame();
    deliver();
    EXPECT_TRUE(f.transport_.TakePacingReports().empty()) << "within the second";
    f.clock_.AdvanceTimeMilliseconds(1000);
    frame();
    f.sender_->SetPacingDelayMs(70);
    deliver();
    const std::vector<uint64_t> second = {RemoteVideoRtpPacingStats::MakeWord(kSsrcs[0], 70, 2)};
    EXPECT_EQ(f.transport_.TakePacingReports(), on ? second : std::vector<uint64_t>{}) << on;
    // What was sent counts media and more.
    uint32_t sent_bps = 0;
    f.sender_->GetSentBitrateBps(&sent_bps);
    EXPECT_GT(f.sender_->GetStats().video_bitrate_bps, 0u);
    EXPECT_GE(sent_bps, f.sender_->GetStats().video_bitrate_bps);
  }
}

}  // namespace rtp_video_sender_layers_unittest
}  // namespace webrtc
