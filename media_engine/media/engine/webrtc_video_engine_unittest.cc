/*
 * Tests the WebRTC video engine at two levels. Plain tests hand codec lists, header extensions,
 * stream parameters and encodings to free functions and compare the returned values. Fixture tests
 * put two channels on two linked calls, push a generated picture pattern from one to the other,
 * and judge the outcome by the frames a counting sink receives, by statistics and by captured log
 * lines. The camera has its own thread, so shared counters are atomic and most waits are polling
 * loops with a deadline. Many expectations match log text word for word, so rewording a log line
 * in the engine breaks them.
 */
#include "media/engine/webrtc_video_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/call/transport.h"
#include "api/frame_transformer_interface.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "media/base/video_broadcaster.h"
#include "media/engine/media_channel_pair_fixture.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/channel.h"
#include "pc/rtp_transport.h"
#include "pc/test/recording_packet_transport.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"

namespace cricket {
namespace {

// The feedback flag adds NACK and NACK PLI together or leaves both out, which is why the mapping
// test can check both flags against one expected value. Pass false for a codec whose receiver
// should not ask for retransmissions.
VideoCodec Codec(int pt, const std::string& name, CodecParameterMap params = {}, bool feedback = true) {
  VideoCodec c(pt, name);
  c.params = std::move(params);
  if (feedback) {
    c.AddFeedbackParam(FeedbackParam(kRtcpFbParamNack));
    c.AddFeedbackParam(FeedbackParam(kRtcpFbParamNack, kRtcpFbNackParamPli));
  }
  return c;
}

TEST(MapVideoCodecsTest, KeepsRunnableCodecsInOrderWithTheirRtx) {
  // Twelve entries go in and three come out. VP9 falls away together with its RTX 99, H.264 100
  // for its High profile, 104 for packetization mode 2, and red, ulpfec and red's RTX are not
  // codecs to run by themselves.
  const std::vector<VideoCodec> offered = {
      Codec(98, "VP9"),
      VideoCodec::CreateRtxCodec(99, 98),
      Codec(100, "H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}),  // High
      Codec(102, "H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}),
      VideoCodec::CreateRtxCodec(103, 102),
      Codec(104, "H264", {{"profile-level-id", "42001f"}, {"packetization-mode", "2"}}),
      Codec(106, "H264", {{"profile-level-id", "42001f"}}),
      Codec(96, "vp8", {}, false),
      VideoCodec::CreateRtxCodec(97, 96),
      Codec(116, "red"),
      Codec(117, "ulpfec"),
      VideoCodec::CreateRtxCodec(118, 116),
  };
  const std::vector<VideoCodecSettings> got = MapVideoCodecs(offered);
  struct Want {
    int pt;
    int rtx;
    bool nack;
    const char* mode;  // H.264 packetization mode handed to the codec; null for VP8.
  };
  // The order is that of the offer, not of the payload types: 102, 106, then 96. An rtx of -1
  // means that no RTX entry names the codec. Entry 106 leaves out its packetization mode, which
  // has to come out as "0", and the lower-case "vp8" must still be recognised and reported under
  // kVp8CodecName.
  const Want want[] = {{102, 103, true, "1"}, {106, -1, true, "0"}, {96, 97, false, nullptr}};
  // Has to stop the test on a mismatch, because the loop below indexes want by the position in
  // got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].codec.id, want[i].pt);
    EXPECT_EQ(got[i].rtx_payload_type, want[i].rtx);
    EXPECT_EQ(got[i].nack, want[i].nack);
    EXPECT_EQ(got[i].pli, want[i].nack);
    if (want[i].mode) {
      EXPECT_EQ(got[i].format.name, kH264CodecName);
      EXPECT_EQ(got[i].format.parameters.at(kH264FmtpPacketizationMode), want[i].mode);
    } else {
      EXPECT_EQ(got[i].format.name, kVp8CodecName);
    }
  }
}

TEST(MapVideoCodecsTest, RtxWithoutKnownCodecOrAptIsIgnored) {
  // Two ways for RTX to be useless: 97 carries no associated payload type, and 99 points at 42,
  // which is not in the list. Neither makes an entry of its own, and 97 must not be paired with
  // VP8 just because it stands next to it.
  VideoCodec bad_rtx(97, kRtxCodecName);  // no apt
  EXPECT_TRUE(MapVideoCodecs({bad_rtx, VideoCodec::CreateRtxCodec(99, 42)}).empty());
  const auto got = MapVideoCodecs({Codec(96, "VP8"), bad_rtx});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rtx_payload_type, -1);
}

TEST(FilterVideoExtensionsTest, KeepsOnlyWhatTheStreamsHandleWithOneByteIds) {
  // Two of the ten entries are dropped: the unknown URN and the second abs-send-time entry. Its id
  // 15 lies outside the 1 to 14 a one-byte header can carry, and ids 1 and 14 in the same list
  // test both ends of that range. The rest keep their order.
  const std::vector<webrtc::RtpExtension> in = {
      {webrtc::RtpExtension::kAbsSendTimeUri, 2},      {webrtc::RtpExtension::kTransportSequenceNumberUri, 3},
      {webrtc::RtpExtension::kMidUri, 4},              {webrtc::RtpExtension::kTimestampOffsetUri, 14},
      {webrtc::RtpExtension::kVideoRotationUri, 13},   {webrtc::RtpExtension::kAbsSendTimeUri, 15},
      {"urn:example:unknown", 5},
      {webrtc::RtpExtension::kPtpTimeStampUri, 1},     {webrtc::RtpExtension::kVideoLayerIndicatorUri, 6},
      {webrtc::RtpExtension::kFecInfoUri, 7},
  };
  const std::vector<webrtc::RtpExtension> want = {{webrtc::RtpExtension::kAbsSendTimeUri, 2},
                                                  {webrtc::RtpExtension::kTransportSequenceNumberUri, 3},
                                                  {webrtc::RtpExtension::kMidUri, 4},
                                                  {webrtc::RtpExtension::kTimestampOffsetUri, 14},
                                                  {webrtc::RtpExtension::kVideoRotationUri, 13},
                                                  {webrtc::RtpExtension::kPtpTimeStampUri, 1},
                                                  {webrtc::RtpExtension::kVideoLayerIndicatorUri, 6},
                                                  {webrtc::RtpExtension::kFecInfoUri, 7}};
  EXPECT_EQ(FilterVideoExtensions(in), want);
}

TEST(VideoSendLayersTest, LayersFromSimGroupsFidGroupsAndRids) {
  // Without a SIM group the stream is one layer on its first SSRC. SSRC 11 is listed but makes no
  // layer, and the FID group gives 10 its RTX SSRC 20.
  StreamParams single;
  single.ssrcs = {10, 11};
  single.AddFidSsrc(10, 20);
  EXPECT_EQ(VideoSendLayers(single), (std::vector<VideoSendLayer>{{10, 20, ""}}));

  // With a SIM group each SSRC in it becomes a layer. SSRC 2 has no FID group, so its RTX SSRC is
  // 0, and the gap must not shift 103 away from SSRC 3.
  StreamParams simulcast;
  simulcast.ssrcs = {1, 2, 3};
  simulcast.ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, {1, 2, 3}));
  simulcast.AddFidSsrc(1, 101);
  simulcast.AddFidSsrc(3, 103);
  EXPECT_EQ(VideoSendLayers(simulcast), (std::vector<VideoSendLayer>{{1, 101, ""}, {2, 0, ""}, {3, 103, ""}}));
  // Rids name the layers in order, only when there is one per layer.
  simulcast.set_rids({RidDescription("q", RidDirection::kSend), RidDescription("h", RidDirection::kSend),
                      RidDescription("f", RidDirection::kSend)});
  EXPECT_EQ(VideoSendLayers(simulcast), (std::vector<VideoSendLayer>{{1, 101, "q"}, {2, 0, "h"}, {3, 103, "f"}}));
  // One rid for three layers is a mismatch, so even the first layer stays unnamed instead of
  // taking "q".
  simulcast.set_rids({RidDescription("q", RidDirection::kSend)});
  EXPECT_EQ(VideoSendLayers(simulcast)[0].rid, "");

  EXPECT_TRUE(VideoSendLayers(StreamParams()).empty());
}

TEST(VideoEncoderConfigForTest, EncodingsBecomeConfiguredLayers) {
  // Two encodings for three streams: the first fills in nearly everything, the second switches its
  // layer off, and the third layer is left without an encoding to see the defaults.
  std::vector<webrtc::RtpEncodingParameters> encodings(2);
  encodings[0].scale_resolution_down_by = 2.0;
  encodings[0].max_bitrate_bps = 300000;
  encodings[0].min_bitrate_bps = 50000;
  encodings[0].max_framerate = 15.0;
  encodings[0].num_temporal_layers = 2;
  encodings[0].bitrate_priority = 2.0;
  encodings[1].active = false;
  encodings[1].max_framerate = 0.5;  // below one frame a second: no limit
  encodings[1].scale_resolution_down_by = 1.0;
  const webrtc::VideoEncoderConfig config = VideoEncoderConfigFor(webrtc::kVideoCodecH264, 3, encodings);
  EXPECT_EQ(config.codec_type, webrtc::kVideoCodecH264);
  ASSERT_EQ(config.number_of_streams, 3u);
  ASSERT_EQ(config.simulcast_layers.size(), 3u);
  const webrtc::VideoStream& low = config.simulcast_layers[0];
  EXPECT_TRUE(low.active);
  EXPECT_EQ(low.scale_resolution_down_by, 2.0);
  EXPECT_EQ(low.max_bitrate_bps, 300000);
  EXPECT_EQ(low.min_bitrate_bps, 50000);
  EXPECT_EQ(low.max_framerate, 15);
  EXPECT_EQ(low.num_temporal_layers, 2u);
  // The priority ends up on the config as a whole, not on a layer. Here it is the 2.0 of the first
  // encoding.
  EXPECT_EQ(config.bitrate_priority, 2.0);
  const webrtc::VideoStream& off = config.simulcast_layers[1];
  EXPECT_FALSE(off.active);
  // In the layer fields -1 stands for "not set". The rate of 0.5 would otherwise turn into a limit
  // of zero frames when cut to a whole number.
  EXPECT_EQ(off.max_framerate, -1);
  EXPECT_EQ(off.scale_resolution_down_by, 1.0);
  EXPECT_EQ(off.max_bitrate_bps, -1);
  // A layer without an encoding takes the defaults.
  EXPECT_TRUE(config.simulcast_layers[2].active);
  EXPECT_EQ(config.simulcast_layers[2].scale_resolution_down_by, -1.0);
  // A request for zero streams still gives a config with one, so the result can be used without a
  // check for none.
  EXPECT_EQ(VideoEncoderConfigFor(webrtc::kVideoCodecVP8, 0, {}).number_of_streams, 1u);
}

TEST(VideoEncoderConfigForTest, ATargetResolutionBecomesTheLayersRequestedSize) {
  std::vector<webrtc::RtpEncodingParameters> encodings(2);
  encodings[0].target_resolution = webrtc::Resolution{640, 360};
  // A size with one side zero is treated as absent, so the optional stays empty instead of holding
  // 0x360.
  encodings[1].target_resolution = webrtc::Resolution{0, 360};  // no picture: not a request
  const webrtc::VideoEncoderConfig config = VideoEncoderConfigFor(webrtc::kVideoCodecH264, 2, encodings);
  ASSERT_TRUE(config.simulcast_layers[0].requested_resolution);
  EXPECT_EQ(*config.simulcast_layers[0].requested_resolution, (webrtc::Resolution{640, 360}));
  EXPECT_FALSE(config.simulcast_layers[1].requested_resolution);
}

class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    // The width is stored before the counter goes up. A thread that has seen the new count
    // therefore reads the width of that frame or of a later one, not the initial zero.
    width = frame.width();
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
};

// Two channels on two calls, one sending a pattern to the other: the negotiated parameters decide
// whether pictures come through.
class VideoChannelPairTest : public MediaChannelPairTest<WebRtcVideoChannel> {
 protected:
  // In decimal this is 4660, the form in which the log lines below show it. Tests use kSsrc + 7,
  // that is 4667, as an SSRC that has no stream.
  static constexpr uint32_t kSsrc = 0x1234;
  static constexpr uint32_t kRtxSsrc = 0x1235;

  void SetUp() override {
    webrtc::Call::Config config;
    // With the minimum, start and maximum all at 2 Mbps the bandwidth estimate has no room to
    // move, so the picture tests do not depend on how fast it ramps up.
    config.bitrate_config.min_bitrate_bps = config.bitrate_config.start_bitrate_bps =
        config.bitrate_config.max_bitrate_bps = 2000000;
    for (auto* call : {&send_call_, &recv_call_}) {
      call->reset(webrtc::Call::Create(config));
      (*call)->SignalChannelNetworkState(webrtc::MediaType::VIDEO, webrtc::kNetworkUp);
    }
    // The calls must exist before they are linked, and each channel is then built on its own call
    // with the transport that leads to the other side.
    LinkCalls(send_call_.get(), recv_call_.get());
    sender_ = MakeChannel(send_call_.get(), &to_receiver_);
    receiver_ = MakeChannel(recv_call_.get(), &to_sender_);
    // Both sides use this one description, so the receiver expects exactly the media and RTX SSRCs
    // that the sender uses.
    sp_.ssrcs = {kSsrc};
    sp_.AddFidSsrc(kSsrc, kRtxSsrc);
    sp_.cname = "pair";
  }
  void TearDown() override {
    // The camera thread reads running_ and writes to source_, both members of this fixture, so it
    // must be joined before they go away. TearDown also runs after a failed ASSERT, which covers
    // tests that end early with the camera still on; destroying a thread that is still joinable
    // would terminate the program.
    StopCamera();
    Unlink();
  }

  std::unique_ptr<WebRtcVideoChannel> MakeChannel(webrtc::Call* call, webrtc::Transport* transport) {
    WebRtcVideoChannel::Config config;
    config.call = call;
    config.clock = webrtc::Clock::GetRealTimeClock();
    // The channel gets plain pointers to the factories. The fixture keeps ownership, so a channel
    // must not use them after the fixture has let them go.
    config.encoder_factory = encoder_factory_.get();
    config.decoder_factory = decoder_factory_.get();
    auto channel = std::make_unique<WebRtcVideoChannel>(config);
    channel->SetInterface(transport);
    return channel;
  }

  void StartCamera() {
    camera_ = std::thread([this] {
      // The index drives both the picture and its RTP time. Each frame adds 3000 ticks, which is
      // 1/30 s on the 90 kHz video clock and close to the 33 ms sleep, and the pattern is given a
      // new position each time so that successive frames differ.
      int i = 0;
      while (running_.load()) {
        webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                       .set_video_frame_buffer(webrtc::test::MovingPattern(320, 180, i))
                                       .set_timestamp_rtp(3000u * i)
                                       .build();
        // The capture time comes from the same real-time clock that MakeChannel gives the
        // channels, so both are on one time base.
        frame.set_timestamp_us(webrtc::Clock::GetRealTimeClock()->TimeInMicroseconds());
        source_.OnFrame(frame);
        ++i;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  // One VP8 stream (with RTX) from the sender to the receiver's sink, the camera running.
  void StartVp8Pair() {
    // Codecs are set before the streams are added, and the source and sink come last because they
    // are attached to existing streams by SSRC. A failing ASSERT here leaves just this helper; a
    // caller that must not go on has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    const std::vector<VideoCodec> codecs = {Codec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96)};
    ASSERT_TRUE(sender_->SetSendParameters({codecs, {}}));
    ASSERT_TRUE(receiver_->SetRecvParameters({codecs, {}}));
    ASSERT_TRUE(sender_->AddSendStream(sp_));
    ASSERT_TRUE(receiver_->AddRecvStream(sp_));
    ASSERT_TRUE(sender_->SetVideoSend(kSsrc, &source_));
    ASSERT_TRUE(receiver_->SetSink(kSsrc, &sink_));
    StartCamera();
    sender_->SetSend(true);
    receiver_->SetReceive(true);
  }
  void StopCamera() {
    // The flag is not set back to true, so a camera started after this would end at once. The
    // joinable check lets TearDown call this in tests that had no camera.
    running_ = false;
    if (camera_.joinable()) camera_.join();
  }
  // Waits up to `ms` for `count` rendered frames.
  bool WaitFrames(int count, int ms) {
    // Looks every 20 ms, so 10000 ms allows 500 rounds. The time is the sum of the sleeps, and the
    // real wait can be longer on a busy machine.
    for (int waited = 0; waited < ms; waited += 20) {
      if (sink_.frames.load() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Looks once more, since the last frame may have arrived during the final sleep. The count
    // runs from the last time the test set sink_.frames to zero.
    return sink_.frames.load() >= count;
  }

  std::unique_ptr<webrtc::VideoEncoderFactory> encoder_factory_ = webrtc::CreateBuiltinVideoEncoderFactory();
  std::unique_ptr<webrtc::VideoDecoderFactory> decoder_factory_ = webrtc::CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<webrtc::Call> send_call_;
  std::unique_ptr<webrtc::Call> recv_call_;
  rtc::VideoBroadcaster source_;
  CountingSink sink_;
  std::thread camera_;
  std::atomic<bool> running_{true};
};

TEST_F(VideoChannelPairTest, PicturesFlowForEachCodecAndStopWithSend) {
  const VideoCodec h264 = Codec(102, "H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"},
                                              {"level-asymmetry-allowed", "1"}});
  // Both codecs run over the same pair of streams, so the second round also tests a codec change
  // on streams that already exist. The RTX payload type is the codec's plus one: 97 for VP8 and
  // 103 for H.264.
  for (const VideoCodec& codec : {Codec(96, "VP8"), h264}) {
    SCOPED_TRACE(codec.name);
    const std::vector<VideoCodec> codecs = {codec, VideoCodec::CreateRtxCodec(codec.id + 1, codec.id)};
    ASSERT_TRUE(sender_->SetSendParameters({codecs, {}}));
    ASSERT_TRUE(receiver_->SetRecvParameters({codecs, {}}));
    // True in the first round alone. Adding the same SSRC again would be refused, and starting the
    // camera twice would assign to a thread that is still joinable, which terminates the program.
    if (sender_->send_ssrcs().empty()) {
      ASSERT_TRUE(sender_->AddSendStream(sp_));
      ASSERT_TRUE(receiver_->AddRecvStream(sp_));
      EXPECT_FALSE(sender_->AddSendStream(sp_));  // one stream per SSRC
      ASSERT_TRUE(sender_->SetVideoSend(kSsrc, &source_));
      ASSERT_TRUE(receiver_->SetSink(kSsrc, &sink_));
      EXPECT_FALSE(receiver_->SetSink(kSsrc + 7, &sink_));
      StartCamera();
    }
    sender_->SetSend(true);
    receiver_->SetReceive(true);
    // Counts from zero in each round. The previous round ended with its pipeline drained, so the
    // ten frames awaited here were sent with the codec of this round.
    sink_.frames = 0;
    EXPECT_TRUE(WaitFrames(10, 10000)) << sink_.frames.load();
    EXPECT_EQ(sink_.width.load(), 320);
    EXPECT_EQ(sender_->send_codec()->codec.id, codec.id);
    const auto stats = receiver_->GetReceiveStats(kSsrc);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->decode_errors, 0u);

    // Not sending: what was in flight comes out (a hardware codec's pipeline holds several frames, longer on a
    // loaded machine), then nothing more arrives.
    sender_->SetSend(false);
    // Starts at a value the counter cannot have, so at least one 300 ms pause takes place. With
    // counts of 14, 16 and 16 the loop stores 14, then 16, and stops when it finds 16 again. It
    // gives up after 30 rounds, about 9 seconds, and the assertion after it then fails if frames
    // are still coming.
    int drained = -1;
    for (int i = 0; i < 30 && sink_.frames.load() != drained; ++i) {
      drained = sink_.frames.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(sink_.frames.load(), drained) << "pictures kept coming after sending stopped";
    const int before = sink_.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sink_.frames.load(), before);
  }
}

// The consumer's switches reach the receive stream by SSRC: a layer request crosses to the sending call as
// RTCP; an SSRC without a receive stream only logs its error line.
TEST_F(VideoChannelPairTest, ConsumerSwitchesReachTheReceiveStreamBySsrc) {
  ASSERT_NO_FATAL_FAILURE(StartVp8Pair());
  // A few rendered frames show that the receive stream is live before its switches are used.
  ASSERT_TRUE(WaitFrames(5, 10000));

  // The capture starts after the setup, so the exact counts below cover just the calls made from
  // here on.
  webrtc::test::LogCapture log(rtc::LS_INFO);
  receiver_->ChangeLayer(kSsrc, 2);
  receiver_->ConsumerPauseOrResume(kSsrc, true);
  receiver_->ConsumerPauseOrResume(kSsrc, true);
  receiver_->SetConsumerIsScreen(kSsrc);
  EXPECT_TRUE(receiver_->RequestKeyFrame(kSsrc));
  EXPECT_EQ(log.Count("Consumer ChangeLayer Remote SSrc:4660 layer 2"), 1u);
  EXPECT_EQ(log.Count("Change Consumer layer 2 seq 0"), 1u);
  // This line comes from the sending call, which hears of the request over the linked transport,
  // so it can appear later than the receiver's own lines and is polled for up to 2 seconds.
  for (int waited = 0; waited < 2000 && log.Count("User request set_layer (3) ignored") == 0; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(log.Count("User request set_layer (3) ignored"), 1u) << "the sending call got the request";
  // The second pause changes nothing but is still logged, as a step from Pause to Pause. Both
  // calls therefore count in the line that follows these two.
  EXPECT_EQ(log.Count("Consumer Stat Change Remote SSrc:4660 Resume -> Pause"), 1u);
  EXPECT_EQ(log.Count("Consumer Stat Change Remote SSrc:4660 Pause -> Pause"), 1u);
  EXPECT_EQ(log.Count("VideoConsumerPauseOrResume 1 SSRC:4660"), 2u);
  EXPECT_EQ(log.Count("RequestKeyFrame: 4660"), 1u);

  const uint32_t unknown = kSsrc + 7;
  receiver_->ChangeLayer(unknown, 1);
  receiver_->ConsumerPauseOrResume(unknown, false);
  receiver_->SetConsumerIsScreen(unknown);
  EXPECT_FALSE(receiver_->RequestKeyFrame(unknown));
  for (const char* operation : {"ChangeLayer", "ConsumerPauseOrResume", "SetConsumerIsScreen", "RequestKeyFrame"}) {
    EXPECT_EQ(log.Count(std::string("[Error] ") + operation + " can`t find ssrc:4667 stream"), 1u) << operation;
  }
  // Layer 1 was requested for the unknown SSRC alone, so this line would mean that the request had
  // reached the real stream.
  EXPECT_EQ(log.Count("Change Consumer layer 1"), 0u);
}

// A section's transport becoming ready to send reaches its receive stream, which still waits for its first
// key frame: a PLI leaves on that transport at once.
TEST_F(VideoChannelPairTest, TransportReadyToSendSendsTheWaitingStreamsKeyFrameRequest) {
  // The RTP transport belongs to the network thread, so each access to it and to the recorded
  // packets goes through Invoke, which blocks until the task has run there. That also makes it
  // fine for the lambdas to capture locals by reference.
  std::unique_ptr<rtc::Thread> network = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  network->Start();
  worker->Start();
  test::RecordingPacketTransport packets;
  webrtc::RtpTransport rtp(true);
  network->Invoke<void>(RTC_FROM_HERE, [&] { rtp.SetRtpPacketTransport(&packets); });
  auto count_plis = [&] {
    return network->Invoke<int>(RTC_FROM_HERE, [&] {
      int plis = 0;
      for (const std::vector<uint8_t>& p : packets.sent) {
        // Walks the RTCP blocks packed into one packet. Bytes 2 and 3 hold a block's length in
        // 32-bit words minus one: a PLI of 12 bytes says 2, and 4 * (1 + 2) steps over it. The
        // loop condition keeps the four header bytes within the packet.
        for (size_t at = 0; at + 4 <= p.size(); at += 4 * (1 + ((p[at + 2] << 8) | p[at + 3]))) {
          // Payload type 206 is payload-specific feedback, and format 1, in the low five bits of
          // the first byte, is a PLI.
          if (p[at + 1] == 206 && (p[at] & 0x1F) == 1) ++plis;
        }
      }
      return plis;
    });
  };
  {
    // The inner scope destroys the channel while both threads still run and before the packet
    // transport is detached from the RTP transport.
    VideoChannel channel(worker.get(), network.get(), "1", MakeChannel(recv_call_.get(), &to_sender_));
    const std::vector<VideoCodec> codecs = {Codec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96)};
    // The stream is set up and receiving before the transport becomes writable. Nothing is sending
    // in this test, so it is still without a key frame when the ready signal arrives.
    ASSERT_TRUE(channel.media_channel()->SetRecvParameters({codecs, {}}));
    ASSERT_TRUE(channel.media_channel()->AddRecvStream(sp_));
    channel.media_channel()->SetReceive(true);
    channel.SetRtpTransport(&rtp);
    webrtc::test::LogCapture log(rtc::LS_INFO);
    // Invoke returns after the transport has changed state, so the log line is checked right away,
    // while the PLI needs the wait below.
    network->Invoke<void>(RTC_FROM_HERE, [&] { packets.SetWritable(true); });
    EXPECT_EQ(log.Count("Transport ready while waiting for a key frame"), 1u);
    // The request crosses to the network thread as a task of its own.
    for (int waited = 0; waited < 2000 && count_plis() == 0; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count_plis(), 1);
  }
  // Has to come before Stop, because Invoke needs a running thread to carry out its task.
  network->Invoke<void>(RTC_FROM_HERE, [&] { rtp.SetRtpPacketTransport(nullptr); });
  network->Stop();
  worker->Stop();
}

TEST_F(VideoChannelPairTest, NoRunnableCodecIsRefusedAndKeepsTheOldOne) {
  ASSERT_TRUE(sender_->SetSendParameters({{Codec(96, "VP8")}, {}}));
  EXPECT_FALSE(sender_->SetSendParameters({{Codec(98, "VP9")}, {}}));
  // An RTX entry by itself is nothing to decode, so a list with no other codec is refused just
  // like one with VP9 alone.
  EXPECT_FALSE(receiver_->SetRecvParameters({{VideoCodec::CreateRtxCodec(97, 96)}, {}}));
  EXPECT_EQ(sender_->send_codec()->codec.id, 96);
}


// Hands every frame straight back to the sink of its SSRC, counting what it passed and what found no sink.
class PassThroughTransformer : public rtc::RefCountedObject<webrtc::FrameTransformerInterface> {
 public:
  void TransformFrame(std::unique_ptr<webrtc::video_coding::EncodedFrame> frame, uint32_t ssrc) override {
    // The lock is held just long enough to copy the reference. Calling the sink outside it lets
    // the sink's code register or unregister without deadlocking on this mutex, and the copy keeps
    // the sink alive if it is unregistered in the meantime.
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = sinks_.find(ssrc);
      if (it == sinks_.end()) {
        // The frame is dropped here and its loss shows in this counter, which the rebuild test
        // expects to stay at zero.
        ++unsunk;
        return;
      }
      sink = it->second;
    }
    ++passed;
    sink->OnTransformedFrame(std::move(frame));
  }
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                            uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second registration for the same SSRC replaces the first, so a rebuilt stream takes over
    // the place of the old one.
    sinks_[ssrc] = callback;
  }
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(ssrc);
  }
  bool HasSink(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.count(ssrc) > 0;
  }
  std::atomic<int> passed{0};
  std::atomic<int> unsunk{0};

 private:
  std::mutex mutex_;
  std::map<uint32_t, rtc::scoped_refptr<webrtc::TransformedFrameCallback>> sinks_;
};

// A transformer installed on a sender stays between its encoder and its packetizer when the stream is rebuilt
// (here by a codec change): the new stream registers its sink again before its first frame, so no frame (nor
// a message a frame would carry) falls out of the transformer for want of one.
TEST_F(VideoChannelPairTest, AFrameTransformerStaysOnASendStreamThatIsRebuilt) {
  StartVp8Pair();
  rtc::scoped_refptr<PassThroughTransformer> transformer(new PassThroughTransformer());
  // The transformer goes onto a stream that is already running, and its sink must be registered by
  // the time this call returns.
  ASSERT_TRUE(sender_->SetEncoderToPacketizerFrameTransformer(kSsrc, transformer));
  EXPECT_TRUE(transformer->HasSink(kSsrc));
  sink_.frames = 0;
  EXPECT_TRUE(WaitFrames(10, 10000)) << sink_.frames.load();
  EXPECT_GT(transformer->passed.load(), 0);

  const VideoCodec h264 = Codec(102, "H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"},
                                              {"level-asymmetry-allowed", "1"}});
  const std::vector<VideoCodec> codecs = {h264, VideoCodec::CreateRtxCodec(103, 102)};
  // The receiver learns payload type 102 before the sender switches to it, so the first H.264
  // packets find a decoder set up for them.
  ASSERT_TRUE(receiver_->SetRecvParameters({codecs, {}}));
  ASSERT_TRUE(sender_->SetSendParameters({codecs, {}}));
  ASSERT_EQ(sender_->send_codec()->codec.id, 102);
  EXPECT_TRUE(transformer->HasSink(kSsrc));
  // Taken after the rebuild, so the frames counted from here show that the new stream uses the
  // transformer too. If it went round it, pictures would still arrive but this counter would stand
  // still.
  const int before = transformer->passed.load();
  sink_.frames = 0;
  EXPECT_TRUE(WaitFrames(10, 10000)) << sink_.frames.load();
  EXPECT_GE(transformer->passed.load(), before + 10);
  EXPECT_EQ(transformer->unsunk.load(), 0);

  // Passing null removes the transformer, and the stream has to take its sink back out as well.
  ASSERT_TRUE(sender_->SetEncoderToPacketizerFrameTransformer(kSsrc, nullptr));
  EXPECT_FALSE(transformer->HasSink(kSsrc));
}

// The receiver's label follows the FEC receive streams it has, RS-FEC first.
TEST(VideoFecLabelTest, ReceiverLabelByTheStreamsPresent) {
  struct Case {
    bool rsfec, rqfec, flexfec;
    const char* label;
  };
  // The rows take away the strongest scheme one at a time, giving the order rsfec, rqfec, flexfec,
  // nofec. The last row has RS-FEC alone.
  const Case cases[] = {
      {true, true, true, "rsfec"},    {false, true, true, "rqfec"}, {false, false, true, "flexfec"},
      {false, false, false, "nofec"}, {true, false, false, "rsfec"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(VideoReceiverFecLabel(c.rsfec, c.rqfec, c.flexfec), c.label) << c.rsfec << c.rqfec << c.flexfec;
  }
}

// The sender's label takes the first usable block (a payload type and one FEC SSRC per protected SSRC);
// a usable RQ-FEC block wins while enable_video_rqfec is on.
TEST(VideoFecLabelTest, SenderLabelByTheUsableBlocks) {
  using Fec = webrtc::VideoSendStream::Config::Rtp::Fec;
  const Fec none;
  // The values are the payload type, the FEC SSRCs and the SSRCs they protect. This is the one
  // usable block; each block below breaks one condition: two FEC SSRCs for one protected, a
  // payload type of -1, or no SSRCs at all.
  const Fec one{100, {0x10}, {0x1}};
  const Fec two_for_one{100, {0x10, 0x11}, {0x1}};
  const Fec no_payload_type{-1, {0x10}, {0x1}};
  const Fec no_ssrc{100, {}, {}};
  struct Case {
    const char* name;
    Fec rsfec, rqfec;
    bool flexfec, rqfec_switch;
    const char* label;
  };
  // The switch changes the order of preference and does not permit or forbid RQ-FEC: with it off,
  // RQ-FEC still gets the label when the RS-FEC block is unusable, and with it on, RS-FEC does
  // when the RQ-FEC block is. FlexFEC comes after both.
  const Case cases[] = {
      {"RS-FEC", one, none, false, false, "rsfec"},
      {"both, switch off", one, one, true, false, "rsfec"},
      {"both, switch on", one, one, false, true, "rqfec"},
      {"two RS-FEC SSRCs for one media SSRC", two_for_one, none, false, false, "nofec"},
      {"RS-FEC without payload type", no_payload_type, one, false, false, "rqfec"},
      {"RS-FEC without SSRC, FlexFEC", no_ssrc, none, true, false, "flexfec"},
      {"switch on without a usable RQ-FEC", one, two_for_one, false, true, "rsfec"},
      {"nothing", none, none, false, true, "nofec"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(VideoSenderFecLabel(c.rsfec, c.rqfec, c.flexfec, c.rqfec_switch), c.label) << c.name;
  }
}

// Each statistics call logs the receive stream's block figures and whether its consumer is paused; while
// paused the blocks count as none. The channel's statistics take the stream's interval figures.
TEST_F(VideoChannelPairTest, ReceiverStatisticsLogTheBlockFiguresAndThePause) {
  ASSERT_NO_FATAL_FAILURE(StartVp8Pair());
  ASSERT_TRUE(WaitFrames(10, 10000));

  webrtc::test::LogCapture log(rtc::LS_INFO);
  VideoMediaInfo info;
  receiver_->GetStats(&info);
  ASSERT_EQ(info.receivers.size(), 1u);
  const VideoReceiverInfo& resumed = info.receivers[0];
  EXPECT_EQ(resumed.extra.fec_type, "nofec");
  // The field is optional, so this asks for a reported zero; a missing value would fail.
  EXPECT_EQ(resumed.extra.media_fec_bitrate_bps, 0u);
  // The stream's frames pass its render queue, whose figures come along.
  ASSERT_TRUE(resumed.extra.smooth_render_fps);
  EXPECT_GT(*resumed.extra.smooth_render_fps, 0);
  EXPECT_TRUE(resumed.extra.smooth_render_cost_ms);
  EXPECT_TRUE(resumed.extra.smooth_render_drop_frames);
  ASSERT_TRUE(resumed.inbound_extra.render_duration_ms);
  EXPECT_GT(*resumed.inbound_extra.render_duration_ms, 0u);
  EXPECT_EQ(log.Count("[Stat] Video BlockRatio:"), 1u);
  EXPECT_EQ(log.Count(" SSRC:4660 Consumer Resume"), 1u);
  ASSERT_EQ(info.senders.size(), 0u);

  VideoMediaInfo sent;
  sender_->GetStats(&sent);
  ASSERT_FALSE(sent.senders.empty());
  EXPECT_EQ(sent.senders[0].extra.fec_type, "nofec");

  receiver_->ConsumerPauseOrResume(kSsrc, true);
  // Gives the stream time to gather figures while its consumer is paused, before they are read
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  VideoMediaInfo paused;
  receiver_->GetStats(&paused);
  ASSERT_EQ(paused.receivers.size(), 1u);
  EXPECT_EQ(paused.receivers[0].inbound_extra.block_ratio, 0.0);
  EXPECT_EQ(paused.receivers[0].inbound_extra.block_render_duration_ms, 0u);
  // The same capture runs through the whole test, so the count adds up: one line for each GetStats
  // call so far.
  EXPECT_EQ(log.Count("[Stat] Video BlockRatio:"), 2u);
  EXPECT_EQ(log.Count(" SSRC:4660 Consumer Pause"), 1u);

  // With the log switch, the recovery record and the stream's statistics follow, with their averages.
  EXPECT_EQ(log.Count("[QOE] Video Recv PeerId:"), 0u);
  VideoMediaInfo logged;
  receiver_->GetStats(&logged, /*log=*/true);
  ASSERT_EQ(logged.receivers.size(), 1u);
  EXPECT_EQ(log.Count("[QOE] Video Recv PeerId:0 Ssrc:4660 Expected:"), 1u);
  EXPECT_EQ(log.Count("frames_decoded: "), 1u);
  EXPECT_TRUE(logged.receivers[0].extra.jitter_avg_ms);
  EXPECT_TRUE(logged.receivers[0].extra.loss_avg);
}


VideoCodec FecCodec(int pt, const char* name, int apt) {
  VideoCodec c(pt, name);
  // A negative apt leaves the parameter out altogether, which makes the entry a fallback for
  // codecs that no FEC entry names.
  if (apt >= 0) c.SetParam(kCodecParamAssociatedPayloadType, apt);
  return c;
}

// Each codec takes the RS-FEC and RQ-FEC payload types whose apt names it, else one without an apt.
TEST(MapVideoCodecsTest, FecPayloadTypesByTheirApt) {
  // VP8 at 96 finds no RS-FEC entry naming it, since 110 names 102, and falls back to 111; RQ-FEC
  // 112 names it directly. H.264 at 102 takes 110 over the fallback. For RQ-FEC it gets -1,
  // because 112 belongs to 96, 113 names 77, which is not in the list, and there is no entry
  // without an apt.
  const std::vector<VideoCodecSettings> got =
      MapVideoCodecs({Codec(96, "VP8"), Codec(102, "H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}),
                      FecCodec(110, "rs-fec", 102), FecCodec(111, "rs-fec", -1), FecCodec(112, "rq-fec", 96),
                      FecCodec(113, "rq-fec", 77)});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rsfec_payload_type, 111);
  EXPECT_EQ(got[0].rqfec_payload_type, 112);
  EXPECT_EQ(got[1].rsfec_payload_type, 110);
  EXPECT_EQ(got[1].rqfec_payload_type, -1);
  EXPECT_EQ(VideoCodecSettingsText(got),
            "{" + got[0].codec.ToString() + " rtx:-1 rsfec:111 rqfec:112 flexfec:-1, " + got[1].codec.ToString() +
                " rtx:-1 rsfec:110 rqfec:-1 flexfec:-1}");
  EXPECT_EQ(VideoCodecSettingsText({}), "{}");
}

// A receive stream gets an RS-FEC and an RQ-FEC receive stream when the codecs have the payload type and
// its FEC-RS / FEC-RQ group names the FEC SSRC; the receiver's label follows, RS-FEC first. An incomplete
// configuration logs why there is none.
TEST_F(VideoChannelPairTest, FecReceiveStreamsFromTheCodecsAndTheSsrcGroups) {
  struct Case {
    const char* name;
    bool rs_codec, rs_group, rq_codec, rq_group;
    const char* label;
    size_t rs_incomplete, rq_incomplete;
  };
  // The last two numbers are how many "not Complete" lines one AddRecvStream call writes for each
  // scheme. A half configuration counts like none at all: a payload type without a group and a
  // group without a payload type both log once and leave the label at "nofec".
  const Case cases[] = {
      {"RS-FEC", true, true, false, false, "rsfec", 0, 1},
      {"RQ-FEC", false, false, true, true, "rqfec", 1, 0},
      {"both", true, true, true, true, "rsfec", 0, 0},
      {"payload type without group", true, false, false, false, "nofec", 1, 1},
      {"group without payload type", false, true, false, false, "nofec", 1, 1},
  };
  // Each case raises this by one, giving 0x7001 to 0x7005, and the FEC SSRCs lie 100 and 200 above
  // it, so no SSRC is shared between cases.
  uint32_t ssrc = 0x7000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case starts the counts at zero. They are read before the stream is
    // added a second time, which would write its lines again.
    webrtc::test::LogCapture log(rtc::LS_INFO);
    std::vector<VideoCodec> codecs = {Codec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96)};
    if (c.rs_codec) codecs.push_back(FecCodec(100, "rs-fec", 96));
    if (c.rq_codec) codecs.push_back(FecCodec(101, "rq-fec", 96));
    ASSERT_TRUE(receiver_->SetRecvParameters({codecs, {}}));
    StreamParams sp;
    sp.ssrcs = {++ssrc};
    sp.cname = "fec";
    if (c.rs_group) {
      sp.ssrcs.push_back(ssrc + 100);
      sp.ssrc_groups.emplace_back("FEC-RS", std::vector<uint32_t>{ssrc, ssrc + 100});
    }
    if (c.rq_group) {
      sp.ssrcs.push_back(ssrc + 200);
      sp.ssrc_groups.emplace_back("FEC-RQ", std::vector<uint32_t>{ssrc, ssrc + 200});
    }
    ASSERT_TRUE(receiver_->AddRecvStream(sp));
    VideoMediaInfo info;
    receiver_->GetStats(&info);
    auto it = std::find_if(info.receivers.begin(), info.receivers.end(),
                           [&](const VideoReceiverInfo& r) { return r.ssrc() == ssrc; });
    ASSERT_NE(it, info.receivers.end());
    EXPECT_EQ(it->extra.fec_type, c.label);
    EXPECT_EQ(log.Count("[RSFEC] MaybeRecreateWebRtcRSfecStream But rsfec_config_ is not Complete Pt:"), c.rs_incomplete);
    EXPECT_EQ(log.Count("[rqfec] MaybeRecreateWebRtcRQfecStream But rqfec_config_ is not Complete Pt:"), c.rq_incomplete);
    // Gone with the stream; the FEC SSRCs are free again.
    EXPECT_TRUE(receiver_->RemoveRecvStream(ssrc));
    // Adding the identical stream again succeeds only if the removal released its media SSRC and
    // its FEC SSRCs.
    ASSERT_TRUE(receiver_->AddRecvStream(sp));
    EXPECT_TRUE(receiver_->RemoveRecvStream(ssrc));
  }
}

// A change of the receive codecs logs both lists, and a change of a FEC payload type says which.
TEST_F(VideoChannelPairTest, ReceiveCodecChangesAreLoggedWithTheirFecPayloadTypes) {
  webrtc::test::LogCapture log(rtc::LS_INFO);
  // Counts as the first change, from the empty list to VP8. The next call adds RS-FEC and is the
  // second, and it alone moves the FEC payload type from -1 to 100.
  ASSERT_TRUE(receiver_->SetRecvParameters({{Codec(96, "VP8")}, {}}));
  ASSERT_TRUE(receiver_->SetRecvParameters({{Codec(96, "VP8"), FecCodec(100, "rs-fec", 96)}, {}}));
  EXPECT_EQ(log.Count("Changing recv codecs from {"), 2u);
  EXPECT_EQ(log.Count("Changing RSFEC payload type (recv) from -1 to 100"), 1u);
  EXPECT_EQ(log.Count("MaybeRecreateWebRtcRSfecStream (recv) because of SetRecvParameters"), 1u);
  EXPECT_EQ(log.Count("Changing RQFEC payload type"), 0u);
  ASSERT_TRUE(receiver_->SetRecvParameters({{Codec(96, "VP8"), FecCodec(100, "rs-fec", 96)}, {}}));
  EXPECT_EQ(log.Count("Changing recv codecs from {"), 2u) << "the same codecs again change nothing";
}

// The send stream takes an FEC stream per layer from its FEC-RS group; its statistics say so.
TEST_F(VideoChannelPairTest, SendStreamFecLabelFromItsGroups) {
  const std::vector<VideoCodec> codecs = {Codec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 96),
                                          FecCodec(100, "rs-fec", 96)};
  ASSERT_TRUE(sender_->SetSendParameters({codecs, {}}));
  // The copy keeps the RTX group of the shared description. The FEC SSRC has to be added to the
  // SSRC list as well as named in the group.
  StreamParams sp = sp_;
  sp.ssrcs.push_back(kSsrc + 100);
  sp.ssrc_groups.emplace_back("FEC-RS", std::vector<uint32_t>{kSsrc, kSsrc + 100});
  ASSERT_TRUE(sender_->AddSendStream(sp));
  ASSERT_TRUE(sender_->SetVideoSend(kSsrc, &source_));
  StartCamera();
  sender_->SetSend(true);
  VideoMediaInfo info;
  // The sender's statistics may not be there at once, so this asks every 50 ms for up to 5 seconds
  // and stops at the first answer that has a sender.
  for (int i = 0; i < 100 && info.senders.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender_->GetStats(&info);
  }
  ASSERT_FALSE(info.senders.empty());
  EXPECT_EQ(info.senders[0].extra.fec_type, "rsfec");
}


// RS-FEC negotiated both ways on a link losing one packet in ten: the sender protects the stream once the
// receiver's reports show the loss, and the receiver's FEC stream gets the FEC packets (its bitrate reaches
// the receiver's figures).
TEST_F(VideoChannelPairTest, RsFecFlowsOnALossyLink) {
  // No retransmissions: the loss stays in the receiver's reports, and FEC is what repairs it. The FEC
  // packets carry their group in the fec-info extension.
  const std::vector<VideoCodec> codecs = {Codec(96, "VP8", {}, /*feedback=*/false), FecCodec(100, "rs-fec", 96)};
  const std::vector<webrtc::RtpExtension> extensions = {webrtc::RtpExtension(webrtc::RtpExtension::kFecInfoUri, 5)};
  ASSERT_TRUE(sender_->SetSendParameters({codecs, extensions}));
  ASSERT_TRUE(receiver_->SetRecvParameters({codecs, extensions}));
  StreamParams sp;
  sp.ssrcs = {kSsrc, kSsrc + 100};
  sp.cname = "pair";
  sp.ssrc_groups.emplace_back("FEC-RS", std::vector<uint32_t>{kSsrc, kSsrc + 100});
  ASSERT_TRUE(sender_->AddSendStream(sp));
  ASSERT_TRUE(receiver_->AddRecvStream(sp));
  ASSERT_TRUE(sender_->SetVideoSend(kSsrc, &source_));
  ASSERT_TRUE(receiver_->SetSink(kSsrc, &sink_));
  // Losses are set on the way to the receiver alone and before the camera starts, so the stream
  // meets them from its first packets, while the transport that carries the reports back is left
  // as it is.
  to_receiver_.drop_one_in = 10;
  StartCamera();
  sender_->SetSend(true);
  receiver_->SetReceive(true);
  ASSERT_TRUE(WaitFrames(1, 10000));
  uint64_t fec_bps = 0;
  std::string fec_type;
  // Protection begins only after reports of the loss have reached the sender, so the FEC bitrate
  // is zero at first. The loop ends at the first value above zero or after 150 rounds of 100 ms,
  // about 15 seconds.
  for (int i = 0; i < 150 && fec_bps == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    VideoMediaInfo info;
    receiver_->GetStats(&info);
    ASSERT_EQ(info.receivers.size(), 1u);
    fec_type = info.receivers[0].extra.fec_type.value_or("");
    fec_bps = std::max(fec_bps, info.receivers[0].extra.media_fec_bitrate_bps.value_or(0));
  }
  EXPECT_EQ(fec_type, "rsfec");
  EXPECT_GT(fec_bps, 0u);
}

}  // namespace
}  // namespace cricket
