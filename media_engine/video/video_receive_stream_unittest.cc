// The receive stream fed with RTP packets of the VP8 fixture, on fake time, with a decoder that can be told
// to refuse a frame: frames come out in order; a refused frame stops decoding until a key frame, and a PLI
// leaves through the RTCP transport. Unusable configurations are refused.
#include "video/video_receive_stream.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "api/test/holding_frame_transformer.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/call.h"
#include "call/fec_receive_stream.h"
#include "call/render_cache_budget.h"
#include "gtest/gtest.h"
#include "modules/congestion_controller/receive_side_send_side_bwe.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"
#include "modules/rtp_rtcp/source/rtcp_user_module.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"
#include "test/peer_skip.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace video_receive_stream_unittest {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSsrc = 0xABC;
constexpr uint32_t kRtxSsrc = 0xDEF;
constexpr uint8_t kPt = 96;
constexpr uint8_t kRtxPt = 97;

std::vector<Bytes> Vp8Frames() {
  return test::ReadIvfFrames(test::ReadFile(std::string(VIDEO_FIXTURE_DIR) + "/vp8_320x180.ivf"));
}

// Decodes nothing: outputs a gray frame per input, or refuses the inputs whose timestamps it is given. With
// `late` set it hands each picture out only during the next Decode, as a hardware decoder hands pictures out
// after Decode has returned.
class FakeDecoder : public VideoDecoder {
 public:
  // A set-up holds `*held` until Release, whether or not it succeeds (as a platform codec does); a set-up
  // fails while `*init_fails` is set.
  FakeDecoder(std::set<uint32_t>* refuse, std::vector<uint32_t>* decoded, const bool* late, const bool* init_fails,
              int* held)
      : refuse_(refuse), decoded_(decoded), late_(late), init_fails_(init_fails), held_setups_(held) {}
  int32_t InitDecode(const VideoCodec*, int32_t) override {
    ++*held_setups_;
    return *init_fails_ ? WEBRTC_VIDEO_CODEC_ERROR : WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    if (refuse_->count(image.Timestamp())) return WEBRTC_VIDEO_CODEC_ERROR;
    decoded_->push_back(image.Timestamp());
    VideoFrame frame(I420Buffer::Create(320, 180), image.Timestamp(), 0, kVideoRotation_0);
    if (!*late_) {
      callback_->Decoded(frame);
      return WEBRTC_VIDEO_CODEC_OK;
    }
    if (held_) callback_->Decoded(*held_);
    held_ = frame;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    *held_setups_ = 0;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  const char* ImplementationName() const override { return "fake"; }

 private:
  std::set<uint32_t>* const refuse_;
  std::vector<uint32_t>* const decoded_;
  const bool* const late_;
  const bool* const init_fails_;
  int* const held_setups_;
  std::optional<VideoFrame> held_;
  DecodedImageCallback* callback_ = nullptr;
};

class FakeDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("VP8")}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    return std::make_unique<FakeDecoder>(&refuse, &decoded, &late, &init_fails, &held_setups);
  }
  std::set<uint32_t> refuse;
  std::vector<uint32_t> decoded;
  bool late = false;
  bool init_fails = false;
  int held_setups = 0;
};

// The RTP time stamps of each rendered picture and of the packets it carries.
class PacketInfoRenderer : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::vector<uint32_t> packets;
    for (const RtpPacketInfo& info : frame.packet_infos()) packets.push_back(info.rtp_timestamp());
    rendered.emplace_back(frame.timestamp(), packets);
  }
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> rendered;
};

// Counts the PLIs among the RTCP the stream sends (payload-specific feedback, format 1).
class RtcpCounter : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    for (size_t offset = 0; offset + 4 <= length;) {
      if (packet[offset + 1] == 206 && (packet[offset] & 0x1F) == 1) ++plis;
      offset += 4 * (1 + ((packet[offset + 2] << 8) | packet[offset + 3]));
    }
    return true;
  }
  int plis = 0;
};

// Keeps the RTCP application packets the stream sends, with the clock time they left.
class AppRecorder : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    rtcp::CommonHeader header;
    for (const uint8_t* p = packet; p < packet + length; p = header.NextPacket()) {
      if (!header.Parse(p, packet + length - p)) break;
      rtcp::App app;
      if (header.type() == rtcp::App::kPacketType && app.Parse(header)) {
        std::lock_guard<std::mutex> lock(mutex_);
        apps_.emplace_back(Clock::GetRealTimeClock()->TimeInMilliseconds(), app);
      }
    }
    return true;
  }
  // What was sent since the last call, oldest first.
  std::vector<std::pair<int64_t, rtcp::App>> TakeTimedApps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(apps_, {});
  }
  std::vector<rtcp::App> TakeApps() {
    std::vector<rtcp::App> apps;
    for (auto& [at, app] : TakeTimedApps()) apps.push_back(std::move(app));
    return apps;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int64_t, rtcp::App>> apps_;
};

class VideoReceiveStreamTest : public ::testing::Test {
 protected:
  // Frames are decoded as soon as they are complete: no floor under the jitter delay.
  VideoReceiveStreamTest() : VideoReceiveStreamTest({{"video_jitbuf_base_delay", "0"}}) {}
  explicit VideoReceiveStreamTest(std::map<std::string, std::string> tuning)
      : tuning_(std::move(tuning)), call_(Call::Create(Call::Config())), frames_(Vp8Frames()) {
    fake_clock_.AdvanceTimeMs(100000);
  }

  test::ScopedTuning tuning_;

  VideoReceiveStream::Config DefaultConfig() {
    VideoReceiveStream::Config config;
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = 0x99;
    config.decoders.push_back({kPt, SdpVideoFormat("VP8")});
    config.rtcp_send_transport = &rtcp_;
    config.decoder_factory = &factory_;
    config.use_call_process_thread = false;
    return config;
  }

  // Sends fixture frame `index` as picture `picture_id` with RTP timestamp `timestamp`, then lets 33 ms pass.
  // With `rtx_every` > 0, every rtx_every-th media packet of the test is lost and arrives at once as a
  // retransmission on kRtxSsrc through the call (the stream needs the RTX configuration).
  void SendFrame(VideoReceiveStream* stream, size_t index, int picture_id, uint32_t timestamp,
                 std::vector<uint32_t> csrcs = {}, int rtx_every = 0,
                 std::optional<PtpTimeStampValue> ptp = std::nullopt) {
    RTPVideoHeader header;
    header.codec = kVideoCodecVP8;
    header.video_type_header.emplace<RTPVideoHeaderVP8>().pictureId = static_cast<int16_t>(picture_id);
    RtpPacketizer::PayloadSizeLimits limits;
    limits.max_payload_len = 500;
    auto packetizer = RtpPacketizer::Create(kVideoCodecVP8, frames_[index], limits, header, nullptr);
    RtpPacketToSend packet(nullptr);
    packet.SetPayloadType(kPt);
    packet.SetSsrc(kSsrc);
    packet.SetCsrcs(csrcs);
    packet.SetTimestamp(timestamp);
    while (true) {
      packet.SetSequenceNumber(seq_);
      if (!packetizer->NextPacket(&packet)) break;
      ++seq_;
      if (rtx_every > 0 && ++media_packets_ % rtx_every == 0) {
        SendRtx(packet);
        continue;
      }
      RtpPacketReceived received;
      ASSERT_TRUE(received.Parse(packet.data(), packet.size()));
      received.set_arrival_time_ms(Clock::GetRealTimeClock()->TimeInMilliseconds());
      if (ptp) received.set_ptp_time_stamp(*ptp);
      stream->OnRtpPacket(received);
    }
    for (int i = 0; i < 11; ++i) {
      fake_clock_.AdvanceTimeMs(3);
      stream->Process();
    }
  }

  // The media packet's retransmission: its sequence number in front of its payload (RFC 4588).
  void SendRtx(const RtpPacketToSend& media) {
    RtpPacketToSend rtx(nullptr);
    rtx.SetPayloadType(kRtxPt);
    rtx.SetSsrc(kRtxSsrc);
    rtx.SetSequenceNumber(rtx_seq_++);
    rtx.SetTimestamp(media.Timestamp());
    rtx.SetMarker(media.Marker());
    const rtc::ArrayView<const uint8_t> payload = media.payload();
    uint8_t* out = rtx.AllocatePayload(payload.size() + 2);
    out[0] = static_cast<uint8_t>(media.SequenceNumber() >> 8);
    out[1] = static_cast<uint8_t>(media.SequenceNumber());
    memcpy(out + 2, payload.data(), payload.size());
    const int64_t now_ms = Clock::GetRealTimeClock()->TimeInMilliseconds();
    rtx_sent_.push_back({now_ms, rtx.size()});
    call_->Receiver()->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(rtx.data(), rtx.size()), now_ms * 1000);
  }

  // The RTX bits sent in the last second.
  uint32_t RtxBitsInLastSecond() const {
    const int64_t now_ms = Clock::GetRealTimeClock()->TimeInMilliseconds();
    uint32_t bytes = 0;
    for (const auto& [time_ms, size] : rtx_sent_) bytes += time_ms > now_ms - 1000 ? static_cast<uint32_t>(size) : 0;
    return bytes * 8;
  }

  rtc::ScopedFakeClock fake_clock_;
  std::unique_ptr<Call> call_;
  FakeDecoderFactory factory_;
  RtcpCounter rtcp_;
  std::vector<Bytes> frames_;
  uint16_t seq_ = 65500;  // Wraps during the test.
  uint16_t rtx_seq_ = 100;
  int media_packets_ = 0;
  std::vector<std::pair<int64_t, size_t>> rtx_sent_;  // (time, bytes)
};

TEST_F(VideoReceiveStreamTest, RefusedFrameStopsDecodingUntilAKeyFrameAndAsksForOne) {
  ASSERT_GE(frames_.size(), 8u);
  ASSERT_EQ(frames_[0][0] & 1, 0);  // The fixture starts with a key frame.
  // The renderer counts frames as they are decoded.
  VideoReceiveStream::Config config = DefaultConfig();
  config.enable_prerenderer_smoothing = false;
  std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // Frame 2 is a delta frame; the fixture's next key frame is 4.
  ASSERT_NE(frames_[2][0] & 1, 0);
  ASSERT_EQ(frames_[4][0] & 1, 0);
  factory_.refuse.insert(2 * 3000);
  for (int i = 0; i < 4; ++i) SendFrame(stream.get(), i, i, i * 3000);
  EXPECT_EQ(factory_.decoded, (std::vector<uint32_t>{0, 3000}));
  VideoReceiveStream::Stats stats = stream->GetStats();
  EXPECT_EQ(stats.decode_errors, 1u);
  EXPECT_GE(stats.key_frame_requests_sent, 1u);
  EXPECT_GE(rtcp_.plis, 1);

  // The next key frame: decoding resumes with it and the deltas after it.
  SendFrame(stream.get(), 4, 4, 4 * 3000);
  SendFrame(stream.get(), 5, 5, 5 * 3000);
  EXPECT_EQ(factory_.decoded, (std::vector<uint32_t>{0, 3000, 12000, 15000}));
  stats = stream->GetStats();
  EXPECT_EQ(stats.frames_decoded, 4u);
  EXPECT_EQ(stats.key_frames_decoded, 2u);
  EXPECT_EQ(stats.frames_rendered, 4u);
  EXPECT_EQ(stats.width, 320);
  EXPECT_GT(stats.bitrate_bps, 0u);
}

// A picture handed out after Decode has returned (a hardware decoder's) carries its own frame's packets, not
// those of the frame being decoded then; a refused frame's packets go with it.
// A decoder that cannot be set up is tried again with later frames, each attempt released first: a platform
// decoder per received frame must not pile up. Once it can be set up, frames decode.
TEST_F(VideoReceiveStreamTest, RefusedDecoderSetUpIsReleasedBeforeTheNextAttempt) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  factory_.init_fails = true;
  for (int i = 0; i < 4; ++i) {
    SendFrame(stream.get(), 0, i, i * 3000);
    EXPECT_EQ(0, factory_.held_setups) << i;
  }
  EXPECT_TRUE(factory_.decoded.empty());
  EXPECT_GE(stream->GetStats().decode_errors, 2u);
  factory_.init_fails = false;
  SendFrame(stream.get(), 0, 4, 4 * 3000);
  EXPECT_EQ(factory_.decoded, (std::vector<uint32_t>{4 * 3000}));
  EXPECT_EQ(1, factory_.held_setups);
  // The statistics name the decoder that took the frame.
  EXPECT_EQ("fake", stream->GetStats().decoder_implementation);
}

TEST_F(VideoReceiveStreamTest, PicturesHandedOutLaterCarryTheirOwnFramesPackets) {
  factory_.late = true;
  factory_.refuse.insert(3 * 3000);
  PacketInfoRenderer renderer;
  VideoReceiveStream::Config config = DefaultConfig();
  config.renderer = &renderer;
  config.enable_prerenderer_smoothing = false;
  std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  for (int i = 0; i < 6; ++i) SendFrame(stream.get(), i, i, i * 3000);
  // Frame 3 is refused, so decoding waits for the fixture's next key frame (4).
  ASSERT_EQ(factory_.decoded, (std::vector<uint32_t>{0, 3000, 6000, 12000, 15000}));
  ASSERT_EQ(renderer.rendered.size(), 4u);
  for (const auto& [timestamp, packets] : renderer.rendered) {
    SCOPED_TRACE(timestamp);
    ASSERT_FALSE(packets.empty());
    for (uint32_t packet : packets) EXPECT_EQ(packet, timestamp);
  }
}

// A room's media server names the publishing peer in the first CSRC; the statistics report the latest one.
TEST_F(VideoReceiveStreamTest, TheFirstCsrcNamesThePublishingPeer) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  SendFrame(stream.get(), 0, 0, 0);
  EXPECT_EQ(stream->GetStats().remote_peer_id, 0u);
  SendFrame(stream.get(), 1, 1, 3000, {1001u, 7u});
  EXPECT_EQ(stream->GetStats().remote_peer_id, 1001u);
  SendFrame(stream.get(), 2, 2, 6000);
  EXPECT_EQ(stream->GetStats().remote_peer_id, 1001u) << "a packet without CSRCs names nobody new";
}

// An FEC receive stream that answers a set bitrate.
template <typename Base>
class FixedRateFecStream : public Base {
 public:
  explicit FixedRateFecStream(uint32_t bps) : bps_(bps) {}
  int GetReceivedBitrateBps() const override { return static_cast<int>(bps_); }
  const FecReceiveStreamConfig& GetConfig() const override { return config_; }
  uint32_t GetBitrate(int64_t, bool) const override { return bps_; }
  // Its mean is half its largest second, to show which one is read.
  uint32_t GetRecentBitrate(int, bool max) const override { return max ? bps_ : bps_ / 2; }
  RtpRtcp* rtp_rtcp() override { return nullptr; }
  void OnRtpPacket(const RtpPacketReceived&) override {}

 private:
  const uint32_t bps_;
  FecReceiveStreamConfig config_;
};

// (FEC + RTX) / media, capped at 6: first with no retransmissions, then with every fourth media packet
// repaired by RTX.
TEST_F(VideoReceiveStreamTest, RedundancyRatioComesFromTheStoredFecStreamAndRtx) {
  VideoReceiveStream::Config config = DefaultConfig();
  config.rtp.rtx_ssrc = kRtxSsrc;
  config.rtp.rtx_payload_types[kRtxPt] = kPt;
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  VideoReceiveStream::Stats stats = stream->GetStats();
  EXPECT_EQ(stats.fec_bitrate_bps, 0u);
  EXPECT_FLOAT_EQ(stats.fec_rtx_redundancy_ratio, 6) << "no media yet";

  auto check_table = [&](uint32_t rtx) {
    const uint32_t media = stream->GetStats().bitrate_bps;
    ASSERT_GT(media, 0u);
    FixedRateFecStream<RSfecReceiveStream> rs(media / 4);
    FixedRateFecStream<RQfecReceiveStream> rq(media / 2);
    FixedRateFecStream<RSfecReceiveStream> flood(media * 100);
    auto share = [&](uint32_t fec) { return std::min(static_cast<float>(fec + rtx) / media, 6.0f); };
    struct Case {
      const RSfecReceiveStream* rs;
      const RQfecReceiveStream* rq;
      uint32_t fec_bps;
    } cases[] = {
        {nullptr, nullptr, 0},
        {&rs, nullptr, media / 4},
        {&rs, &rq, media / 2},  // the RQ-FEC stream when both exist
        {nullptr, &rq, media / 2},
        {&flood, nullptr, media * 100},  // capped
    };
    for (const Case& c : cases) {
      stream->SetRSfecReceiveStream(c.rs);
      stream->SetRQfecReceiveStream(c.rq);
      stats = stream->GetStats();
      ASSERT_EQ(stats.bitrate_bps, media) << "the media rate moved under the test";
      EXPECT_EQ(stats.rtx_bitrate_bps, rtx);
      EXPECT_EQ(stats.fec_bitrate_bps, c.fec_bps);
      EXPECT_FLOAT_EQ(stats.fec_rtx_redundancy_ratio, share(c.fec_bps)) << c.fec_bps << " + " << rtx;
    }
    stream->SetRSfecReceiveStream(nullptr);
    stream->SetRQfecReceiveStream(nullptr);
  };

  for (int i = 0; i < 3; ++i) SendFrame(stream.get(), static_cast<size_t>(i), i, 3000u * i);
  check_table(0);
  ASSERT_FALSE(HasFatalFailure());

  // A second and a half of frames with retransmissions: the RTX rate is the last second's RTX bytes.
  for (int i = 3; i < 48; ++i) SendFrame(stream.get(), static_cast<size_t>(i) % frames_.size(), i, 3000u * i, {}, 4);
  ASSERT_GT(RtxBitsInLastSecond(), 0u);
  EXPECT_EQ(stream->GetStats().rtx_packets_received, rtx_sent_.size());
  check_table(RtxBitsInLastSecond());
}

TEST_F(VideoReceiveStreamTest, NoKeyFrameAtAllIsAskedForRepeatedly) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // Deltas only (the stream joined late): nothing is decoded, and a key frame is asked for again at
  // intervals, not once per packet.
  ASSERT_GE(frames_.size(), 8u);
  const int deltas[] = {1, 2, 3, 5, 6, 7};
  for (int i = 1; i < 31; ++i) SendFrame(stream.get(), deltas[i % 6], i, i * 3000);
  EXPECT_TRUE(factory_.decoded.empty());
  const uint64_t requests = stream->GetStats().key_frame_requests_sent;
  EXPECT_GE(requests, 2u);
  EXPECT_LE(requests, 10u);
}

TEST_F(VideoReceiveStreamTest, UnusableConfigurationsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(VideoReceiveStream::Config*);
  };
  const Case cases[] = {
      {"no transport", [](VideoReceiveStream::Config* c) { c->rtcp_send_transport = nullptr; }},
      {"no factory", [](VideoReceiveStream::Config* c) { c->decoder_factory = nullptr; }},
      {"no decoders", [](VideoReceiveStream::Config* c) { c->decoders.clear(); }},
      {"unknown codec", [](VideoReceiveStream::Config* c) { c->decoders[0].format = SdpVideoFormat("AV2"); }},
      {"payload type out of range", [](VideoReceiveStream::Config* c) { c->decoders[0].payload_type = 200; }},
      {"SSRC 0", [](VideoReceiveStream::Config* c) { c->rtp.remote_ssrc = 0; }},
      {"RTX on the media SSRC", [](VideoReceiveStream::Config* c) { c->rtp.rtx_ssrc = kSsrc; }},
  };
  for (const Case& c : cases) {
    VideoReceiveStream::Config config = DefaultConfig();
    c.edit(&config);
    EXPECT_EQ(VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config), nullptr) << c.name;
  }
  // The SSRC is taken while a stream holds it, and free again after it is gone.
  auto first = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig()), nullptr);
  first.reset();
  EXPECT_NE(VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig()), nullptr);
}

class CountingObserver : public ReceiveStreamObserver {
 public:
  void OnFirstPacketReceived() override { ++first_packets; }
  void OnFirstFrameDecoded() override { ++first_frames; }
  int first_packets = 0;
  int first_frames = 0;
};

TEST_F(VideoReceiveStreamTest, AssembledFramesPassTheTransformerBeforeDecoding) {
  CountingObserver observer;
  VideoReceiveStream::Config config = DefaultConfig();
  config.observer = &observer;
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  rtc::scoped_refptr<test::HoldingFrameTransformer> transformer(
      new rtc::RefCountedObject<test::HoldingFrameTransformer>());
  stream->SetDepacketizerToDecoderFrameTransformer(transformer);
  ASSERT_EQ(transformer->sinks.count(kSsrc), 1u);
  for (int i = 0; i < 3; ++i) SendFrame(stream.get(), i, i, i * 3000);
  EXPECT_TRUE(factory_.decoded.empty());
  EXPECT_EQ(transformer->held.size(), 3u);
  EXPECT_EQ(observer.first_packets, 1);
  EXPECT_EQ(observer.first_frames, 0);
  transformer->HandBackAll();
  SendFrame(stream.get(), 3, 3, 3 * 3000);  // Lets the stream decode; this frame is held too.
  EXPECT_EQ(factory_.decoded, (std::vector<uint32_t>{0, 3000, 6000}));
  // Without the transformer frames go straight to the decoder.
  stream->SetDepacketizerToDecoderFrameTransformer(nullptr);
  EXPECT_TRUE(transformer->sinks.empty());
  transformer->held.clear();
  SendFrame(stream.get(), 4, 4, 4 * 3000);
  EXPECT_EQ(factory_.decoded.back(), 12000u);
  EXPECT_EQ(observer.first_packets, 1);
  EXPECT_EQ(observer.first_frames, 1);
  // The stream unregisters when it goes.
  stream->SetDepacketizerToDecoderFrameTransformer(transformer);
  stream.reset();
  EXPECT_TRUE(transformer->sinks.empty());
}

// The access units of the H.264 fixture: 0 and 4 are key frames (SPS, PPS, an encoder SEI, IDR slices), the
// others delta frames.
std::vector<Bytes> H264Frames() {
  const Bytes stream = test::ReadFile(std::string(VIDEO_FIXTURE_DIR) + "/h264_320x180.h264");
  std::vector<Bytes> frames;
  for (const EncodedImage& unit : test::SplitAnnexB(stream))
    frames.emplace_back(unit.data(), unit.data() + unit.size());
  return frames;
}

// `frame` with an SEI unit of ours (user data unregistered, the messages' identifier) carrying `message` in
// front of it.
Bytes WithSei(const Bytes& frame, const std::string& message) {
  static const uint8_t kIdentifier[16] = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C,
                                          0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};
  Bytes out = {0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(message.size() + 16)};
  out.insert(out.end(), std::begin(kIdentifier), std::end(kIdentifier));
  out.insert(out.end(), message.begin(), message.end());
  out.push_back(0x80);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

class SeiObserver : public ReceiveStreamObserver {
 public:
  void OnSeiMessage(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

// A message rides in the frame it was put into, and the receiver hands it on whether or not that frame is
// ever decoded: a frame the frame buffer drops while a key frame is awaited takes nothing with it. A frame
// assembled twice from repeated packets tells its message once.
TEST_F(VideoReceiveStreamTest, SeiArrivesOnceWhetherOrNotItsFrameIsDecoded) {
  const std::vector<Bytes> frames = H264Frames();
  ASSERT_EQ(frames.size(), 8u);
  constexpr uint8_t kH264Pt = 102;
  struct Case {
    const char* name;
    std::set<size_t> refused;  // Frames the decoder refuses.
    int copies;                // Each packet of the message's frame arrives this often.
    std::vector<uint32_t> decoded;
  };
  // The message rides in delta frame 2; key frame 4 ends every wait.
  const Case cases[] = {
      {"decoded", {}, 1, {0, 3000, 6000, 9000, 12000}},
      {"dropped while a key frame is awaited", {1}, 1, {0, 12000}},
      {"refused itself", {2}, 1, {0, 3000, 12000}},
      {"its packets twice", {}, 2, {0, 3000, 6000, 9000, 12000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.refuse.clear();
    factory_.decoded.clear();
    for (size_t f : c.refused) factory_.refuse.insert(static_cast<uint32_t>(f * 3000));
    SeiObserver observer;
    VideoReceiveStream::Config config = DefaultConfig();
    config.decoders = {{kH264Pt, SdpVideoFormat("H264")}};
    config.observer = &observer;
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    stream->Start();
    for (size_t f = 0; f < 5; ++f) {
      const Bytes payload = f == 2 ? WithSei(frames[f], "scene 1") : frames[f];
      RTPVideoHeader header;
      header.codec = kVideoCodecH264;
      RtpPacketizer::PayloadSizeLimits limits;
      limits.max_payload_len = 500;
      auto packetizer = RtpPacketizer::Create(kVideoCodecH264, payload, limits, header, nullptr);
      ASSERT_NE(packetizer, nullptr);
      RtpPacketToSend packet(nullptr);
      packet.SetPayloadType(kH264Pt);
      packet.SetSsrc(kSsrc);
      packet.SetTimestamp(static_cast<uint32_t>(f * 3000));
      std::vector<RtpPacketReceived> sent;
      while (true) {
        packet.SetSequenceNumber(seq_);
        if (!packetizer->NextPacket(&packet)) break;
        ++seq_;
        RtpPacketReceived received;
        ASSERT_TRUE(received.Parse(packet.data(), packet.size()));
        received.set_arrival_time_ms(Clock::GetRealTimeClock()->TimeInMilliseconds());
        sent.push_back(received);
      }
      for (int copy = 0; copy < (f == 2 ? c.copies : 1); ++copy) {
        for (const RtpPacketReceived& p : sent) stream->OnRtpPacket(p);
        for (int i = 0; i < 11; ++i) {
          fake_clock_.AdvanceTimeMs(3);
          stream->Process();
        }
      }
    }
    EXPECT_EQ(factory_.decoded, c.decoded);
    EXPECT_EQ(observer.messages, std::vector<std::string>{"scene 1"});
    stream->Stop();
  }
}

// What arrives on the retransmission SSRC counts in the stream's packets as the sender counts it: a restored
// retransmission once, a padding-only probe (which restores nothing) too; what is not of the stream, not.
TEST_F(VideoReceiveStreamTest, RetransmissionStreamPacketsCountInTheStreamsPackets) {
  constexpr uint32_t kRtxSsrc = 0xABD;
  constexpr uint8_t kRtxPt = 97;
  VideoReceiveStream::Config config = DefaultConfig();
  config.rtp.rtx_ssrc = kRtxSsrc;
  config.rtp.rtx_payload_types[kRtxPt] = kPt;
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  for (int i = 0; i < 2; ++i) SendFrame(stream.get(), static_cast<size_t>(i), i, 3000u * i);
  struct Case {
    const char* name;
    uint8_t payload_type;
    size_t payload;  // bytes after the header: 0 is padding only, 2 and up begin with the original sequence number
    uint64_t packets;
    uint64_t restored;
  } cases[] = {
      {"padding-only probe", kRtxPt, 0, 1, 0},
      {"retransmission", kRtxPt, 40, 1, 1},
      {"probe of a payload type without retransmission", kPt, 0, 0, 0},
      {"one byte: no original sequence number", kRtxPt, 1, 0, 0},
  };
  uint16_t rtx_seq = 100;
  for (const Case& c : cases) {
    const VideoReceiveStream::Stats before = stream->GetStats();
    RtpPacketToSend packet(nullptr);
    packet.SetPayloadType(c.payload_type);
    packet.SetSsrc(kRtxSsrc);
    packet.SetSequenceNumber(rtx_seq++);
    packet.SetTimestamp(3000);
    if (c.payload == 0) {
      ASSERT_TRUE(packet.SetPadding(200)) << c.name;
    } else {
      uint8_t* payload = packet.AllocatePayload(c.payload);
      ASSERT_NE(payload, nullptr) << c.name;
      memset(payload, 0x10, c.payload);
      if (c.payload >= 2) ByteWriter<uint16_t>::WriteBigEndian(payload, static_cast<uint16_t>(seq_ - 1));
    }
    call_->Receiver()->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(packet.data(), packet.size()), -1);
    const VideoReceiveStream::Stats after = stream->GetStats();
    EXPECT_EQ(after.packets_received - before.packets_received, c.packets) << c.name;
    EXPECT_EQ(after.rtx_packets_received - before.rtx_packets_received, c.restored) << c.name;
    if (c.payload == 0 && c.packets == 1) {
      EXPECT_EQ(after.header_and_padding_bytes_received - before.header_and_padding_bytes_received,
                packet.headers_size() + 200)
          << c.name;
      EXPECT_EQ(after.payload_bytes_received, before.payload_bytes_received) << c.name;
    }
  }
}

// The media server's send-side estimate, arriving as RTCP for the stream we receive, is kept by the call.
TEST_F(VideoReceiveStreamTest, TheServersSendSideEstimateIsKeptByTheCall) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  rtcp::SendSideBweFeedback feedback;
  feedback.SetSenderSsrc(kSsrc);
  rtcp::SendSideBweFeedback::SendSideBwe content;
  content.sendside_bwe = 1200000;
  content.sequence = 4;
  feedback.SetContent(content);
  rtc::Buffer bytes = feedback.Build();
  call_->Receiver()->DeliverPacket(MediaType::VIDEO, rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), -1);
  std::optional<ReceiveSideSendSideBwe::Report> latest = call_->GetReceiveSideSendSideBwe()->Latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->sendside_bwe_bps, 1200000u);
  EXPECT_EQ(latest->sequence, 4);
}

// What the adaptive subscription reads of the stream: media (from whole seconds), RTX and FEC with their share.
TEST_F(VideoReceiveStreamTest, RecentReceivedBitrateSplitsMediaRetransmissionAndFec) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // Four seconds of the first frame, 30 a second.
  for (int i = 0; i < 121; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
  float red_ratio = -1;
  const uint32_t media_max = stream->GetRecentReceivedBitrate(3000, &red_ratio, true);
  EXPECT_FLOAT_EQ(red_ratio, 0);
  const uint32_t media_avg = stream->GetRecentReceivedBitrate(3000, &red_ratio, false);
  ASSERT_GT(media_avg, 0u);
  EXPECT_GE(media_max, media_avg);
  // Under a second: no media, so the ratio is the cap.
  EXPECT_EQ(stream->GetRecentReceivedBitrate(500, &red_ratio, true), 0u);
  EXPECT_FLOAT_EQ(red_ratio, 6);

  FixedRateFecStream<RSfecReceiveStream> rs(20000);
  FixedRateFecStream<RQfecReceiveStream> rq(40000);
  FixedRateFecStream<RSfecReceiveStream> flood(media_max * 10);
  struct Case {
    const char* name;
    const RSfecReceiveStream* rs;
    const RQfecReceiveStream* rq;
    bool max;
    uint32_t fec_bps;
    float ratio;  // negative: fec / media
  } cases[] = {
      {"RS-FEC alone", &rs, nullptr, true, 20000, -1},
      {"RQ-FEC wins over RS-FEC", &rs, &rq, true, 40000, -1},
      {"FEC is its largest second when the mean is asked for", nullptr, &rq, false, 40000, -1},
      {"a flood is capped", &flood, nullptr, true, media_max * 10, 6},
  };
  for (const Case& c : cases) {
    stream->SetRSfecReceiveStream(c.rs);
    stream->SetRQfecReceiveStream(c.rq);
    const uint32_t media = c.max ? media_max : media_avg;
    EXPECT_EQ(stream->GetRecentReceivedBitrate(3000, &red_ratio, c.max), media + c.fec_bps) << c.name;
    EXPECT_FLOAT_EQ(red_ratio, c.ratio < 0 ? static_cast<float>(c.fec_bps) / media : c.ratio) << c.name;
  }
  stream->SetRSfecReceiveStream(nullptr);
  stream->SetRQfecReceiveStream(nullptr);
}

TEST_F(VideoReceiveStreamTest, RecentBlockRatioFromRenderingGapsOverTheQualityThreshold) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  EXPECT_FALSE(stream->GetRecentBlockRatio(false)) << "nothing rendered";
  for (int i = 0; i < 30; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
  EXPECT_EQ(stream->GetRecentBlockRatio(false), 0.0f) << "smooth";
  // 500 ms without frames stays under the 600 ms threshold; 1000 ms is a block.
  fake_clock_.AdvanceTimeMs(500);
  for (int i = 30; i < 60; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
  EXPECT_EQ(stream->GetRecentBlockRatio(false), 0.0f);
  fake_clock_.AdvanceTimeMs(1000);
  for (int i = 60; i < 90; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
  std::optional<float> ratio = stream->GetRecentBlockRatio(true);
  ASSERT_TRUE(ratio);
  EXPECT_GT(*ratio, 20.0f);
  EXPECT_LT(*ratio, 50.0f);
  EXPECT_FALSE(stream->GetRecentBlockRatio(false)) << "a reset starts a new collection";
}

// A gap in rendering while the consumer is paused counts (nearly) nothing; the same gap unpaused is a block.
TEST_F(VideoReceiveStreamTest, RenderingGapsWhilePausedAreNoBlocks) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    stream->Start();
    for (int i = 0; i < 30; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
    if (paused) stream->ConsumerPauseOrResume(true);
    fake_clock_.AdvanceTimeMs(1000);
    if (paused) stream->ConsumerPauseOrResume(false);
    for (int i = 30; i < 60; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
    const std::optional<float> ratio = stream->GetRecentBlockRatio(true);
    ASSERT_TRUE(ratio);
    if (paused) {
      EXPECT_LT(*ratio, 5.0f) << "only the frame interval after the resume may count";
    } else {
      EXPECT_GT(*ratio, 20.0f);
    }
  }
}

// Keeps the user requests (RTCP 221: type, sequence, entries) among the RTCP the stream sends.
class UserRequestRecorder : public Transport {
 public:
  struct Request {
    uint8_t type;
    uint16_t sequence;
    uint32_t media_ssrc;
    uint16_t layer;  // set_layer only
  };
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    for (size_t offset = 0; offset + 4 <= length;) {
      const size_t size = 4 * (1 + ((packet[offset + 2] << 8) | packet[offset + 3]));
      if (packet[offset + 1] == 221 && size >= 16 && offset + size <= length) {
        const uint8_t* p = packet + offset + 4;
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({p[0], ByteReader<uint16_t>::ReadBigEndian(p + 2), ByteReader<uint32_t>::ReadBigEndian(p + 4),
                             p[0] == 3 ? ByteReader<uint16_t>::ReadBigEndian(p + 8) : uint16_t{0}});
      }
      offset += size;
    }
    return true;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// The layer request leaves at once as a set_layer naming the stream; the server's acknowledgement, arriving
// as RTCP on the stream, ends its repeats; an unacknowledged one is repeated with its number.
TEST_F(VideoReceiveStreamTest, LayerRequestsAreNumberedAndRepeatedUntilAcknowledged) {
  UserRequestRecorder transport;
  VideoReceiveStream::Config config = DefaultConfig();
  config.rtcp_send_transport = &transport;
  std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  auto pass = [&] {
    fake_clock_.AdvanceTimeMs(1000);
    stream->rtcp_user_module()->Process();
  };
  stream->ChangeLayer(2);
  stream->ChangeLayer(0);
  std::vector<UserRequestRecorder::Request> sent = transport.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].type, 3);
    EXPECT_EQ(sent[i].sequence, i);
    EXPECT_EQ(sent[i].media_ssrc, kSsrc);
  }
  EXPECT_EQ(sent[0].layer, 2);
  EXPECT_EQ(sent[1].layer, 0);

  stream->OnRtcpPacket(rtcp::UserRequestAck(9, 1).Build());
  pass();
  pass();
  sent = transport.requests();
  ASSERT_EQ(sent.size(), 4u) << "only the unacknowledged request is repeated";
  EXPECT_EQ(sent[2].sequence, 0);
  EXPECT_EQ(sent[2].layer, 2);
  EXPECT_EQ(sent[3].sequence, 0);
  stream->OnRtcpPacket(rtcp::UserRequestAck(10, 0).Build());
  pass();
  EXPECT_EQ(transport.requests().size(), 4u);
  EXPECT_EQ(stream->rtcp_user_module()->pending(), 0u);
}

// The media server's clock after one exchange: ours (the fake clock) runs 500 ms ahead of it.
struct ServerClock {
  ServerClock() {
    ptp.OnMessage(rtc::PtpTimer::kSyncAndFollowUp, 1000);
    ptp.OnMessage(rtc::PtpTimer::kDelayResponse, 1200);
    exchanged = true;
  }
  static int64_t Now() { return Clock::GetRealTimeClock()->TimeInMilliseconds(); }
  // The server's clock `ago_ms` back, as the stamp carries it.
  static uint32_t Stamp(int64_t ago_ms) { return static_cast<uint32_t>(Now() - 500 - ago_ms); }
  bool exchanged = false;
  rtc::PtpTimer ptp{[this] { return exchanged ? Now() : int64_t{1600}; }, [this] { return exchanged ? Now() : int64_t{1600}; }};
};

PtpTimeStampValue Stamp(uint32_t ptp_time, std::vector<uint8_t> elapsed) {
  PtpTimeStampValue value;
  value.ptp_time = ptp_time;
  for (size_t i = 0; i < elapsed.size() && i < 8; ++i) value.elapsed[i] = elapsed[i];
  return value;
}

// One PTP-stamped frame per case: its delay is the sum of the stages (encode, pacing, each server that set
// its byte, jitter buffer, decode) unless the shared clock says more, then that, at most 5000 ms; a clock
// not yet synchronised, or a sender ahead of it, leaves the sum.
TEST_F(VideoReceiveStreamTest, EndToEndDelayOfStampedFrames) {
  ServerClock server;
  rtc::PtpTimer unsynchronised([] { return int64_t{1}; }, [] { return int64_t{1}; });
  struct Case {
    const char* name;
    bool synchronised;
    int64_t sent_ago_ms;
    std::vector<uint8_t> elapsed;
    int64_t min_e2e, max_e2e;  // Decoding may land a few Process() steps (3 ms each) after arrival.
  };
  const Case cases[] = {
      {"measured wins", true, 1000, {10, 5, 3, 0xFF, 4}, 1000, 1033},
      {"sum wins", true, 2, {100, 50, 30, 0xFF, 40}, 220, 253},
      {"capped", true, 7000, {10, 5}, 5000, 5000},
      {"sender ahead of the clock", true, -3000, {10, 5, 3, 0xFF, 4}, 22, 55},
      {"not synchronised", false, 7000, {200, 200, 200, 200, 200, 200, 200, 200}, 1600, 1633},
  };
  uint32_t timestamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoReceiveStream::Config config = DefaultConfig();
    config.ptp_timer = c.synchronised ? &server.ptp : &unsynchronised;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    stream->Start();
    EXPECT_FALSE(stream->GetE2EDelay());
    SendFrame(stream.get(), 0, 0, timestamp += 3000, {}, 0, Stamp(ServerClock::Stamp(c.sent_ago_ms), c.elapsed));
    const std::optional<E2EDelayInfo> peek = stream->GetE2EDelay();
    ASSERT_TRUE(peek);
    const std::optional<E2EDelayInfo> e2e = stream->GetStats().e2e_delay;
    ASSERT_TRUE(e2e);
    EXPECT_EQ(e2e->e2e, peek->e2e) << "peeking leaves the samples";
    EXPECT_GE(e2e->e2e, c.min_e2e);
    EXPECT_LE(e2e->e2e, c.max_e2e);
    std::vector<int64_t> servers;
    for (size_t i = 2; i < c.elapsed.size(); ++i) {
      if (c.elapsed[i] != 0xFF) servers.push_back(c.elapsed[i]);
    }
    EXPECT_EQ(e2e->server, servers);
    EXPECT_EQ(e2e->encode_elapsed, c.elapsed[0]);
    EXPECT_EQ(e2e->pacing_elapsed, c.elapsed[1]);
    EXPECT_GE(e2e->jitter_buffer_elapsed, 0);
    EXPECT_LE(e2e->jitter_buffer_elapsed, 33);
    EXPECT_EQ(e2e->decode_elapsed, 0) << "the fake decoder takes no time";
    EXPECT_FALSE(stream->GetStats().e2e_delay) << "taken by the first statistics call";
  }
}

// Averages cover the last 3 s of samples, however long nobody asked (older samples go); without a new
// sample for 3 s there is none.
TEST_F(VideoReceiveStreamTest, EndToEndSamplesOlderThanThreeSecondsGo) {
  test::LogCapture log(rtc::LS_INFO);
  rtc::PtpTimer unsynchronised([] { return int64_t{1}; }, [] { return int64_t{1}; });
  VideoReceiveStream::Config config = DefaultConfig();
  config.ptp_timer = &unsynchronised;
  std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // About 33 ms a frame: 6 s with an encode stage of 200 ms, then 4 s of 20 ms.
  size_t index = 0;
  int picture_id = 0;
  uint32_t timestamp = 0;
  auto send = [&](uint8_t encode_ms, int64_t for_ms) {
    const int64_t until = ServerClock::Now() + for_ms;
    while (ServerClock::Now() < until) {
      SendFrame(stream.get(), index, picture_id++, timestamp += 3000, {}, 0, Stamp(0, {encode_ms, 0}));
      index = (index + 1) % frames_.size();  // The fixture restarts at its key frame.
    }
  };
  send(200, 6000);
  send(20, 4000);
  std::optional<E2EDelayInfo> e2e = stream->GetStats().e2e_delay;
  ASSERT_TRUE(e2e);
  EXPECT_EQ(e2e->encode_elapsed, 20);
  EXPECT_EQ(log.Count("[PTPTimeStamp] Video Recv E2E:"), 1u);
  send(20, 500);
  fake_clock_.AdvanceTimeMs(3001);
  EXPECT_FALSE(stream->GetE2EDelay());
  EXPECT_FALSE(stream->GetStats().e2e_delay);
  EXPECT_EQ(log.Count("[PTPTimeStamp] Video Recv E2E:"), 1u);
}

// The media SSRC's loss and jitter are sampled once a second; each statistics call takes the averages
// (with or without the report's flag), a snapshot takes nothing, and neither do the samples of a stopped
// stream grow.
TEST_F(VideoReceiveStreamTest, LossAndJitterAveragesAreSampledEverySecondAndTakenByEachStatisticsCall) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  // A packet missing after every frame: about a fifth of them lost.
  uint32_t timestamp = 0;
  for (int i = 0; i < 70; ++i) {
    SendFrame(stream.get(), i % frames_.size(), i, timestamp += 3000);
    ++seq_;
  }
  const VideoReceiveStream::Stats snapshot = stream->GetStatsSnapshot();
  EXPECT_GT(snapshot.loss_avg, 5.0f);
  EXPECT_LT(snapshot.loss_avg, 50.0f);
  EXPECT_GE(snapshot.jitter_avg_ms, 0);
  EXPECT_EQ(stream->GetStatsSnapshot().loss_avg, snapshot.loss_avg) << "a snapshot takes nothing";
  const VideoReceiveStream::Stats taken = stream->GetStats();
  EXPECT_EQ(taken.loss_avg, snapshot.loss_avg);
  EXPECT_EQ(taken.jitter_avg_ms, snapshot.jitter_avg_ms);
  EXPECT_EQ(stream->GetStats().loss_avg, 0.0f) << "no sample since the last call";
  // The next second brings the next sample.
  SendFrame(stream.get(), 0, 70, timestamp += 3000);
  for (int i = 0; i < 100; ++i) {
    fake_clock_.AdvanceTimeMs(10);
    stream->Process();
  }
  EXPECT_GT(stream->GetStats(true).loss_avg, 0.0f);
  stream->Stop();
  fake_clock_.AdvanceTimeMs(3000);
  stream->Process();
  EXPECT_EQ(stream->GetStats().loss_avg, 0.0f) << "a stopped stream samples nothing";
}

// With enable_debug_qoe_trace, the stream's "[Media]" trace every 3 s on the thread that made it: the
// statistics text of a snapshot, which leaves the end-to-end average to the next statistics call.
TEST_F(VideoReceiveStreamTest, QoETraceLogsASnapshotThatTakesNothing) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"enable_debug_qoe_trace", on ? "true" : "false"}});
    test::LogCapture log(rtc::LS_INFO);
    std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
    worker->Start();
    rtc::PtpTimer unsynchronised([] { return int64_t{1}; }, [] { return int64_t{1}; });
    VideoReceiveStream::Config config = DefaultConfig();
    config.ptp_timer = &unsynchronised;
    std::unique_ptr<VideoReceiveStream> stream = worker->Invoke<std::unique_ptr<VideoReceiveStream>>(
        RTC_FROM_HERE, [&] { return VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config); });
    ASSERT_NE(stream, nullptr);
    stream->Start();
    const int64_t made_ms = rtc::TimeMillis();
    SendFrame(stream.get(), 0, 0, 3000, {1234}, 0, Stamp(0, {7, 2}));
    fake_clock_.AdvanceTimeMs(2999 - (rtc::TimeMillis() - made_ms));
    EXPECT_EQ(log.Count("[Media] Trace: VideoReceive Stats:"), 0u);
    fake_clock_.AdvanceTimeMs(1);
    const std::vector<std::string> traces = log.Matching("[Media] Trace: VideoReceive Stats:");
    ASSERT_EQ(traces.size(), on ? 1u : 0u);
    if (on) {
      EXPECT_NE(traces[0].find("peer_id: 1234"), std::string::npos) << traces[0];
      EXPECT_NE(traces[0].find("e2e: "), std::string::npos) << traces[0];
      EXPECT_EQ(traces[0].find("e2e: null"), std::string::npos) << traces[0];
    }
    // The trace took nothing: the average is still there for the statistics (the sample is under 3 s old).
    const std::optional<E2EDelayInfo> e2e = stream->GetStats().e2e_delay;
    ASSERT_TRUE(e2e);
    EXPECT_EQ(e2e->encode_elapsed, 7);
    worker->Invoke<void>(RTC_FROM_HERE, [&] { stream.reset(); });
    worker->Stop();
  }
}

// "netStats" events of a started stream receiving from a peer, first about 2 s after the start, then every
// 2 s at most as often as the interval key allows (kept within 2..10 s); none while the key is off.
TEST_F(VideoReceiveStreamTest, NetworkStatsEventsFollowTheIntervalKey) {
  struct Case {
    const char* enabled;
    const char* interval;
    std::vector<int64_t> at_s;
  };
  const Case cases[] = {
      {"true", "2000", {2, 4, 6, 8}},
      {"true", "1000", {2, 4, 6, 8}},
      {"true", "5000", {2, 8}},
      {"true", "30000", {2}},
      {"false", "2000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"},
                               {"enable_video_report_network_stats", c.enabled},
                               {"video_report_network_stats_interval_ms", c.interval}});
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    stream->SetStreamId("cam-7");
    std::vector<std::pair<int64_t, std::vector<std::string>>> events;
    const int64_t start_ms = ServerClock::Now();
    setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
      EXPECT_EQ(code, 0);
      if (type == "netStats") events.push_back({ServerClock::Now() - start_ms, args});
    });
    stream->Start();
    size_t index = 0;
    for (int picture_id = 0; ServerClock::Now() - start_ms < 9000; ++picture_id) {
      SendFrame(stream.get(), index, picture_id, picture_id * 3000u, {4242u});
      index = (index + 1) % frames_.size();
    }
    setGlobalEventReportCallback(nullptr);
    std::vector<int64_t> seconds;
    for (const auto& e : events) seconds.push_back((e.first + 500) / 1000);
    EXPECT_EQ(seconds, c.at_s);
    if (events.empty()) continue;
    const std::vector<std::string>& first = events[0].second;
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[0], "cam-7");
    EXPECT_EQ(first[1], "4242");
    EXPECT_EQ(first[2], "video");
    const int span = std::stoi(first[3]);
    const int count = std::stoi(first[4]);
    EXPECT_GE(count, 5);
    EXPECT_GE(span, count) << "every packet arrived once";
    // The frames' packets leave together every 33 ms while their timestamps step by 33.3 ms: the spread of
    // their delays stays within a frame interval.
    for (int i : {5, 6, 7}) {
      EXPECT_GE(std::stoi(first[i]), 0) << i;
      EXPECT_LE(std::stoi(first[i]), 34) << i;
    }
    EXPECT_EQ(first[8], "0.000000");
    EXPECT_EQ(first[9], "0.000000");
    EXPECT_EQ(first[10], "0.000000");
  }
}

// The call's receive loss goes to the video stream started last, which sends it on in its next RTCP
// (application sub-type 11, the value little-endian); a stopping stream hands the slot back only when it
// holds it.
TEST_F(VideoReceiveStreamTest, TheStreamStartedLastCarriesTheCallsReceiveLoss) {
  // The sub-type 11 values each stream sent since the last look.
  struct LossRecorder : AppRecorder {
    std::vector<uint32_t> Take() {
      std::vector<uint32_t> values;
      for (const rtcp::App& app : TakeApps())
        if (app.sub_type() == 11 && app.data_size() == 4) values.push_back(ByteReader<uint32_t>::ReadLittleEndian(app.data()));
      return values;
    }
  };
  LossRecorder first_transport, second_transport;
  VideoReceiveStream::Config first_config = DefaultConfig();
  first_config.rtcp_send_transport = &first_transport;
  VideoReceiveStream::Config second_config = DefaultConfig();
  second_config.rtp.remote_ssrc = kSsrc + 1;
  second_config.rtcp_send_transport = &second_transport;
  std::unique_ptr<VideoReceiveStream> first = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), first_config);
  std::unique_ptr<VideoReceiveStream> second =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), second_config);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto report = [&](uint32_t value) {
    call_->OnTransportRecvLoss(value);
    first->rtp_rtcp()->SendRTCP(kRtcpReport);
    second->rtp_rtcp()->SendRTCP(kRtcpReport);
  };
  report(0x11);
  EXPECT_TRUE(first_transport.Take().empty()) << "nobody started: nobody hears it";
  EXPECT_TRUE(second_transport.Take().empty());
  first->Start();
  report(0x22);
  EXPECT_EQ(first_transport.Take(), std::vector<uint32_t>{0x22});
  second->Start();
  report(0x01020304);
  EXPECT_TRUE(first_transport.Take().empty());
  EXPECT_EQ(second_transport.Take(), std::vector<uint32_t>{0x01020304});
  first->Stop();
  report(0x44);
  EXPECT_EQ(second_transport.Take(), std::vector<uint32_t>{0x44}) << "the first stream's stop leaves the second's";
  second->Stop();
  report(0x55);
  EXPECT_TRUE(first_transport.Take().empty());
  EXPECT_TRUE(second_transport.Take().empty());
  second->Start();
  second.reset();
  call_->OnTransportRecvLoss(0x66);  // The destroyed stream's receiver is not called.
}

// With enable_recent_video_quality_feedback, the recent block ratio goes to the sender once a second as
// application packet 19 naming the stream; never before anything was rendered, never with the key off.
TEST_F(VideoReceiveStreamTest, RecentQualityGoesToTheSenderOnceASecond) {
  for (const char* enabled : {"true", "false"}) {
    SCOPED_TRACE(enabled);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"enable_recent_video_quality_feedback", enabled}});
    AppRecorder transport;
    VideoReceiveStream::Config config = DefaultConfig();
    config.rtcp_send_transport = &transport;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    const int64_t start_ms = ServerClock::Now();
    stream->Start();
    // Nothing rendered for the first 1.5 s.
    while (ServerClock::Now() - start_ms < 1500) {
      fake_clock_.AdvanceTimeMs(10);
      stream->Process();
    }
    size_t index = 0;
    for (int picture_id = 0; ServerClock::Now() - start_ms < 5500; ++picture_id) {
      SendFrame(stream.get(), index, picture_id, picture_id * 3000u);
      index = (index + 1) % frames_.size();
    }
    std::vector<std::pair<int64_t, uint64_t>> sent;  // (when, word)
    for (const auto& [at, app] : transport.TakeTimedApps()) {
      rtcp::RemoteRecentRtpQualityStats report;
      if (report.Parse(app)) sent.emplace_back(at, report.value());
    }
    if (std::string(enabled) == "false") {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    std::vector<int64_t> seconds;
    for (const auto& [at, word] : sent) {
      seconds.push_back((at - start_ms + 500) / 1000);
      EXPECT_EQ(word & 0xFFFFFFFF, kSsrc);
      EXPECT_EQ(word >> 48, 0u) << "frames every 33 ms never block";
    }
    EXPECT_EQ(seconds, (std::vector<int64_t>{2, 3, 4, 5}));
  }
}

// The H.264 dump records another participant's video: only with dump_h264_stream and the local setting the
// server cannot push. Its file is enciphered as the other dumps are and deciphers to the stream as it
// arrived, which ffprobe decodes.
TEST_F(VideoReceiveStreamTest, FrameDumpNeedsTheLocalSettingAndDeciphersToTheStream) {
  if (!dump_test::HaveBinary("ffprobe")) SKIP_WITHOUT_PEER("ffprobe is not installed");
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  const std::string files_dir = dumps.scratch().File("data/storage/el2/base/files");
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/h264_320x180.h264", std::ios::binary);
  const Bytes fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<EncodedImage> units = test::SplitAnnexB(fixture);
  ASSERT_EQ(units.size(), 8u);
  struct Case {
    const char* key;
    bool local;
    bool dumped;
  };
  for (const Case& c : {Case{"true", false, false}, Case{"false", true, false}, Case{"true", true, true}}) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.local);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"dump_h264_stream", c.key}});
    rtc::SetLocalMediaDumpsAllowed(c.local);
    VideoReceiveStream::Config config = DefaultConfig();
    config.decoders = {{kPt, SdpVideoFormat("H264")}};
    {
      std::unique_ptr<VideoReceiveStream> stream =
          VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
      ASSERT_NE(stream, nullptr);
      for (size_t i = 0; i < units.size(); ++i) {
        auto frame = std::make_unique<video_coding::EncodedFrame>();
        frame->SetEncodedData(EncodedImageBuffer::Create(units[i].data(), units[i].size()));
        frame->SetCodecType(kVideoCodecH264);
        frame->id = static_cast<int64_t>(i);
        stream->OnCompleteFrame(std::move(frame));
      }
    }
    rtc::SetLocalMediaDumpsAllowed(false);
    std::vector<std::string> found;
    if (DIR* d = opendir(files_dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(std::to_string(kSsrc) + "-", 0) == 0) found.push_back(files_dir + "/" + name);
      }
      closedir(d);
    }
    if (!c.dumped) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(".h264"), std::string::npos) << found[0];
    const Bytes enciphered = dump_test::ReadFile(found[0]);
    EXPECT_NE(enciphered, fixture) << "never written in clear";
    const Bytes deciphered = dump_test::Decipher(enciphered);
    EXPECT_EQ(deciphered, fixture);
    EXPECT_EQ(dump_test::ProbeH264(dumps.scratch(), deciphered), "h264,320,180,8");
  }
}

// Records the first-frame milestones it is told, by name.
class MilestoneRecorder : public cricket::VideoFirstFrameReceivedCallback {
 public:
  void OnVideoFirstPacketReceived(void*, uint32_t ssrc, int64_t) override { Add("packet", ssrc); }
  void OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t) override { Add("key packet", ssrc); }
  void OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t) override { Add("key frame", ssrc); }
  void OnVideoFirstFramePreDecode(void*, int64_t) override { Add("pre-decode", 0); }
  void OnVideoFirstFrameDecoded(void*, int64_t) override { Add("decoded", 0); }
  std::vector<std::pair<std::string, uint32_t>> calls;

 private:
  void Add(const char* name, uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.emplace_back(name, ssrc);
  }
  std::mutex mutex_;
};

// Each milestone once per stream, in the order the media gets going, with its event; nothing at all with
// support_first_frame_callback off. The first rendered frame also logs its size change.
TEST_F(VideoReceiveStreamTest, FirstFrameMilestonesOnceEachWhileSwitchedOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"support_first_frame_callback", on ? "true" : "false"}});
    test::LogCapture log(rtc::LS_INFO);
    MilestoneRecorder recorder;
    VideoReceiveStream::Config config = DefaultConfig();
    config.first_frame_observer = &recorder;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    std::vector<std::vector<std::string>> events;
    setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcEvent" && args.size() > 2 && args[2] == "FirstFrame") events.push_back(args);
    });
    stream->Start();
    for (int picture_id = 0; picture_id < 6; ++picture_id) {
      SendFrame(stream.get(), static_cast<size_t>(picture_id), picture_id, 9000u + picture_id * 3000u);
    }
    stream->Stop();
    setGlobalEventReportCallback(nullptr);
    if (!on) {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(recorder.calls.empty());
      continue;
    }
    const int i420 = static_cast<int>(VideoFrameBuffer::Type::kI420);
    const std::vector<std::vector<std::string>> expected_events = {
        {"300011", std::to_string(kSsrc), "FirstFrame", "1004"},
        {"300012", "", "FirstFrame", "1004"},
        {"300013", "320|180", "FirstFrame", "1004"},
        {"300014", "320|180|" + std::to_string(i420), "FirstFrame", "1004"}};
    EXPECT_EQ(events, expected_events);
    const std::vector<std::pair<std::string, uint32_t>> expected_calls = {
        {"packet", kSsrc}, {"key packet", kSsrc}, {"key frame", kSsrc}, {"pre-decode", 0}, {"decoded", 0}};
    EXPECT_EQ(recorder.calls, expected_calls);
    // The first rendered frame is a change from no size at all; the same size again logs nothing.
    EXPECT_EQ(log.Count("[VideoFrame] SSRC:" + std::to_string(kSsrc) + " PeerID:0 VideoFrame Size Change : 0 x 0 -> 320 x 180"),
              1u);
    EXPECT_EQ(log.Count("VideoFrame Size Change"), 1u);
  }
}


// How long the stream waits for a decodable frame before it asks for a key frame: the key-frame wait
// while one is needed, the frame wait after one was decoded, and for a camera stream in smooth-render mode
// the smooth-render wait either way.
TEST_F(VideoReceiveStreamTest, FrameWaitBeforeAKeyFrameRequestFollowsTheTuningKeys) {
  struct Case {
    const char* name;
    bool smooth;
    bool screen;
    bool decode_first;
    int64_t wait_ms;
  };
  const Case cases[] = {
      {"key frame needed", false, false, false, 150},
      {"after a decoded frame", false, false, true, 700},
      {"smooth camera, key frame needed", true, false, false, 400},
      {"smooth camera, after a decoded frame", true, false, true, 400},
      {"smooth screen, key frame needed", true, true, false, 150},
      {"smooth screen, after a decoded frame", true, true, true, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"},
                               {"max_wait_for_keyframe_ms", "150"},
                               {"max_wait_for_frame_ms", "700"},
                               {"vcm_max_wait_for_frame_ms", "400"},
                               {"enable_vcm_smooth_render_time", c.smooth ? "true" : "false"}});
    test::LogCapture log(rtc::LS_WARNING);
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    if (c.screen) stream->SetIsScreen();
    stream->Start();
    if (c.decode_first) {
      SendFrame(stream.get(), 0, 0, 3000);
      ASSERT_EQ(factory_.decoded.size(), 1u);
      factory_.decoded.clear();
    }
    const uint64_t requests = stream->GetStats().key_frame_requests_sent;
    int64_t waited_ms = 0;
    while (stream->GetStats().key_frame_requests_sent == requests && waited_ms < 5000) {
      fake_clock_.AdvanceTimeMs(1);
      ++waited_ms;
      stream->Process();
    }
    // The last frame's Process() steps came up to 33 ms before.
    EXPECT_LE(waited_ms, c.wait_ms);
    EXPECT_GE(waited_ms, c.wait_ms - 33);
    EXPECT_EQ(log.Count("No decodable frame in " + std::to_string(c.wait_ms) + " ms, requesting keyframe."), 1u);
  }
}

// The transport coming up reaches a stream that waits for a key frame as one request at once, not at the end
// of its wait; a stream that decodes, or one not started, asks for nothing.
TEST_F(VideoReceiveStreamTest, TransportReadyAsksAtOnceOnlyWhileAKeyFrameIsAwaited) {
  struct Case {
    const char* name;
    bool start;
    bool decode_first;
    int requests;
  };
  const Case cases[] = {
      {"waiting for the first key frame", true, false, 1},
      {"after a decoded frame", true, true, 0},
      {"not started", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"max_wait_for_keyframe_ms", "150"},
                               {"enable_vcm_smooth_render_time", "false"}});
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    factory_.decoded.clear();
    if (c.start) stream->Start();
    if (c.decode_first) {
      SendFrame(stream.get(), 0, 0, 3000);
      ASSERT_EQ(factory_.decoded.size(), 1u);
    }
    fake_clock_.AdvanceTimeMs(100);
    const uint64_t requests = stream->GetStats().key_frame_requests_sent;
    const int plis = rtcp_.plis;
    stream->OnTransportReady();
    EXPECT_EQ(stream->GetStats().key_frame_requests_sent - requests, static_cast<uint64_t>(c.requests));
    EXPECT_EQ(rtcp_.plis - plis, c.requests);
    if (c.requests == 0) continue;
    // The wait for a key frame starts over from that request.
    fake_clock_.AdvanceTimeMs(100);
    stream->Process();
    EXPECT_EQ(stream->GetStats().key_frame_requests_sent - requests, 1u);
    fake_clock_.AdvanceTimeMs(60);
    stream->Process();
    EXPECT_EQ(stream->GetStats().key_frame_requests_sent - requests, 2u);
  }
}

// The timing's minimum playout delay is the larger of the application's base minimum (0..3000 ms only)
// and AV sync's; in extreme-speed mode none ever reaches it and the render delay is 0.
TEST_F(VideoReceiveStreamTest, PlayoutDelaysAndExtremeSpeedMode) {
  struct Case {
    const char* name;
    bool extreme;
    int base_ms;
    int sync_ms;
    int min_playout_ms;
  };
  const Case cases[] = {
      {"base wins", false, 300, 100, 300},
      {"AV sync wins", false, 0, 450, 450},
      {"base at its limit", false, 3000, 0, 3000},
      {"extreme speed", true, 300, 450, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"video_receive_extreme_speed", c.extreme ? "true" : "false"}});
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    const int default_render_ms = stream->GetStats().render_delay_ms;
    EXPECT_TRUE(stream->SetBaseMinimumPlayoutDelayMs(c.base_ms));
    static_cast<Syncable*>(stream.get())->SetMinimumPlayoutDelay(c.sync_ms);
    const VideoReceiveStream::Stats stats = stream->GetStats();
    EXPECT_EQ(stats.min_playout_delay_ms, c.min_playout_ms);
    EXPECT_EQ(stream->GetBaseMinimumPlayoutDelayMs(), c.base_ms);
    if (c.extreme) {
      EXPECT_EQ(stats.render_delay_ms, 0);
    } else {
      EXPECT_GT(default_render_ms, 0);
    }
    // Out of range: refused, the base stays.
    for (int refused : {3001, -1, -2000}) {
      EXPECT_FALSE(stream->SetBaseMinimumPlayoutDelayMs(refused)) << refused;
      EXPECT_EQ(stream->GetBaseMinimumPlayoutDelayMs(), c.base_ms);
    }
    EXPECT_EQ(stream->GetStats().min_playout_delay_ms, c.min_playout_ms);
  }
}

// A packet missing between two frames is NACKed, paused or not; only an unsubscribed stream asks for
// nothing (its packets are not forwarded then).
TEST_F(VideoReceiveStreamTest, NoNacksWhileUnsubscribed) {
  struct Case {
    const char* name;
    bool paused;
    bool unsubscribed;
    bool nacked;
  };
  const Case cases[] = {
      {"plain", false, false, true},
      {"paused", true, false, true},
      {"unsubscribed", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    stream->Start();
    stream->ConsumerPauseOrResume(c.paused);
    stream->SetMasUnsubscribed(c.unsubscribed);
    SendFrame(stream.get(), 0, 0, 3000);
    seq_ += 1;  // Lost on the way.
    SendFrame(stream.get(), 1, 1, 6000);
    for (int i = 0; i < 100; ++i) {
      fake_clock_.AdvanceTimeMs(10);
      stream->Process();
    }
    const VideoReceiveStream::Stats stats = stream->GetStats();
    EXPECT_EQ(stats.nack_requests_sent > 0, c.nacked);
    EXPECT_EQ(stats.nack_packets_sent > 0, c.nacked);
    seq_ += 100;  // The next case's stream starts afresh.
  }
}

// A screen stream logs its switch once it is told; its flag holds for good.
TEST_F(VideoReceiveStreamTest, ScreenContentIsLoggedAndKept) {
  test::LogCapture log(rtc::LS_INFO);
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->is_screen());
  stream->SetIsScreen();
  EXPECT_TRUE(stream->is_screen());
  EXPECT_EQ(log.Count("Set Video Recevice Stream Is Screen  " + std::to_string(kSsrc)), 1u);
}

// The report's block figures: a 400 ms gap is a block over the report threshold (when it is set) but not
// over the adaptive subscription's 600 ms; each report starts new collections, a plain statistics call
// takes none.
TEST_F(VideoReceiveStreamTest, ReportBlockFiguresAreTakenByEachReport) {
  for (const char* threshold : {"0", "200"}) {
    SCOPED_TRACE(threshold);
    test::ScopedTuning tuning({{"video_jitbuf_base_delay", "0"}, {"video_block_report_threshold", threshold}});
    std::unique_ptr<VideoReceiveStream> stream =
        VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
    ASSERT_NE(stream, nullptr);
    stream->Start();
    for (int i = 0; i < 30; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
    fake_clock_.AdvanceTimeMs(400);
    for (int i = 30; i < 40; ++i) SendFrame(stream.get(), 0, i, 3000u * i);
    const VideoReceiveStream::Stats plain = stream->GetStats();
    EXPECT_EQ(plain.render_duration_ms, 0u);
    const VideoReceiveStream::Stats report = stream->GetStats(true);
    EXPECT_GT(report.render_duration_ms, 1000u);
    EXPECT_EQ(report.block_count, 0);
    EXPECT_EQ(report.block_duration_ms, 0u);
    if (std::string(threshold) == "0") {
      EXPECT_EQ(report.render_duration_ex_ms, 0u);
      EXPECT_EQ(report.block_count_ex, 0);
      EXPECT_EQ(report.block_report_threshold_ms, 0);
    } else {
      EXPECT_GT(report.render_duration_ex_ms, 1000u);
      EXPECT_EQ(report.block_count_ex, 1);
      EXPECT_GE(report.block_duration_ex_ms, 400u);
      EXPECT_EQ(report.block_report_threshold_ms, 200);
    }
    EXPECT_LE(report.receive_to_render_ms, 33);
    const VideoReceiveStream::Stats next = stream->GetStats(true);
    EXPECT_EQ(next.block_count_ex, 0);
    EXPECT_EQ(next.block_duration_ex_ms, 0u);
  }
}

// The adaptive subscription writes its flags and the screen flag on the worker thread while statistics and
// the packet path read them elsewhere (atomics: the thread sanitizer finds no race here).
TEST_F(VideoReceiveStreamTest, SubscriptionFlagsAreReadWhileWritten) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      stream->SetMasManaged(true);
      stream->SetMasUnsubscribed(i % 2 == 0);
      stream->SetMasLayerDowngraded(i % 3 == 0);
      stream->SetMasDegraded(i % 5 == 0);
      if (i == 1000) stream->SetIsScreen();
    }
    stream->SetMasUnsubscribed(true);
    stream->SetMasDegraded(true);
    done = true;
  });
  std::set<int> seen;
  while (!done.load()) {
    seen.insert(stream->GetMasState());
    seen.insert(stream->GetStats().mas_state);
    float ratio = 0;
    stream->GetRecentReceivedBitrate(3000, &ratio, true);
  }
  writer.join();
  for (int state : seen) EXPECT_TRUE(state >= 0 && state <= 5) << state;
  EXPECT_EQ(stream->GetMasState(), 5);
  EXPECT_EQ(stream->GetStats().mas_state, 5);
  EXPECT_TRUE(stream->is_screen());
}


// The report's recovery record covers what came since the previous report, and a consumer's pause or resume
// starts it again: what the server held back meanwhile is no loss.
TEST_F(VideoReceiveStreamTest, RecoveryRecordRestartsAtEachReportAndPause) {
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->Start();
  const uint16_t start = seq_;
  SendFrame(stream.get(), 0, 0, 3000);
  SendFrame(stream.get(), 1, 1, 6000);
  const uint32_t sent = static_cast<uint16_t>(seq_ - start);
  FecRtxRecoverStats record = stream->GetStats(true).recover;
  EXPECT_EQ(record.expected, sent);
  EXPECT_FLOAT_EQ(record.rtp_loss_before_recover, 0.0f);
  EXPECT_EQ(stream->GetStats(true).recover.expected, 0u);

  SendFrame(stream.get(), 2, 2, 9000);
  stream->ConsumerPauseOrResume(true);
  seq_ += 50;  // Held back by the server while paused.
  stream->ConsumerPauseOrResume(false);
  const uint16_t resumed = seq_;
  SendFrame(stream.get(), 0, 3, 12000);
  record = stream->GetStats(true).recover;
  EXPECT_EQ(record.expected, static_cast<uint16_t>(seq_ - resumed));
  EXPECT_FLOAT_EQ(record.rtp_loss_before_recover, 0.0f);
}


class CountingNotifier : public VideoReceiveStream::FirstRenderNotifier {
 public:
  CountingNotifier(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~CountingNotifier() override { log_->push_back(name_ + " gone"); }
  void OnFirstRender(bool rendered) override { log_->push_back(name_ + (rendered ? " true" : " false")); }

 private:
  std::vector<std::string>* const log_;
  const std::string name_;
};

// The notifier installed when the first picture is rendered hears of it once; the one it replaced is
// destroyed untold, and one installed later hears nothing.
TEST_F(VideoReceiveStreamTest, FirstRenderNotifierIsToldOnce) {
  std::vector<std::string> log;
  std::unique_ptr<VideoReceiveStream> stream =
      VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), DefaultConfig());
  ASSERT_NE(stream, nullptr);
  stream->SetFirstRenderNotifier(std::make_unique<CountingNotifier>(&log, "a"));
  stream->SetFirstRenderNotifier(std::make_unique<CountingNotifier>(&log, "b"));
  stream->Start();
  for (int i = 0; i < 5; ++i) SendFrame(stream.get(), static_cast<size_t>(i), i, 3000u * (i + 1));
  stream->SetFirstRenderNotifier(std::make_unique<CountingNotifier>(&log, "c"));
  SendFrame(stream.get(), 5, 5, 18000);
  stream.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"a gone", "b true", "b gone", "c gone"}));
}

// When each frame reached the renderer, on which thread, and the render time it carried.
class TimedRenderer : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  struct Rendered {
    int64_t time_ms;
    int64_t render_time_ms;
    std::thread::id thread;
  };
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rendered_.push_back({Clock::GetRealTimeClock()->TimeInMilliseconds(), frame.render_time_ms(),
                         std::this_thread::get_id()});
  }
  std::vector<Rendered> rendered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rendered_;
  }

 private:
  std::mutex mutex_;
  std::vector<Rendered> rendered_;
};

// A call whose render cache budget has room for one stream, with the smart queue's defaults.
class VideoReceiveStreamRenderTest : public VideoReceiveStreamTest {
 protected:
  VideoReceiveStreamRenderTest()
      : VideoReceiveStreamTest({{"video_jitbuf_base_delay", "0"},
                                {"enable_smart_perception_render", "true"},
                                {"max_enable_spr_stream", "1"},
                                {"spr_max_cached_frames", "5"},
                                {"spr_block_threshold_ms", "200"},
                                {"spr_block_ratio_threshold", "5"},
                                {"video_fps_block_threshold", "5"}}) {}

  // `frames` frames 33 ms apart; every tenth frame comes `stall_ms` late (a sender or network stall).
  void Play(VideoReceiveStream* stream, int frames, int64_t stall_ms = 0) {
    for (int i = 0; i < frames; ++i, ++played_) {
      if (stall_ms > 0 && i % 10 == 9) {
        for (int64_t t = 0; t < stall_ms; t += 3) {
          fake_clock_.AdvanceTimeMs(3);
          stream->Process();
        }
      }
      SendFrame(stream, played_ % frames_.size(), played_, static_cast<uint32_t>(played_ * 3000));
    }
  }
  void Idle(VideoReceiveStream* stream, int64_t ms) {
    for (int64_t t = 0; t < ms; t += 3) {
      fake_clock_.AdvanceTimeMs(3);
      stream->Process();
    }
  }
  int played_ = 0;
};

// The render path by configuration and budget: the smart queue with the budget's cache size; the queue
// that releases frames by their render time once the budget is spent; the renderer straight from the
// decoder without prerender smoothing (which takes nothing from the budget).
TEST_F(VideoReceiveStreamRenderTest, RenderPathFollowsSmoothingAndTheCallsCacheBudget) {
  struct Case {
    const char* name;
    bool smoothing;
    bool budget_spent;
    int64_t cache;
  } const cases[] = {
      {"smart queue", true, false, 5},
      {"budget spent", true, true, 0},
      {"no smoothing", false, false, 0},
  };
  RenderCacheBudget* budget = call_->GetRenderCacheBudget();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VideoReceiveStream> holder;
    if (c.budget_spent) {
      VideoReceiveStream::Config other = DefaultConfig();
      other.rtp.remote_ssrc = kSsrc + 1;
      holder = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), other);
      ASSERT_NE(holder, nullptr);
      ASSERT_EQ(holder->max_cached_frames(), 5);
    }
    TimedRenderer renderer;
    VideoReceiveStream::Config config = DefaultConfig();
    config.renderer = &renderer;
    config.enable_prerenderer_smoothing = c.smoothing;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->max_cached_frames(), c.cache);
    EXPECT_EQ(budget->available(), c.smoothing ? 0 : 1);
    stream->Start();
    played_ = 0;  // A new stream starts at the fixture's key frame.
    Play(stream.get(), 30);
    Idle(stream.get(), 600);
    const std::vector<TimedRenderer::Rendered> rendered = renderer.rendered();
    const VideoReceiveStream::Stats stats = stream->GetStats();
    ASSERT_EQ(rendered.size(), 30u);
    EXPECT_EQ(stats.frames_rendered, 30u);
    for (const TimedRenderer::Rendered& frame : rendered) {
      EXPECT_EQ(frame.thread == std::this_thread::get_id(), !c.smoothing) << "rendered on the decoding thread";
      // The first-generation queue hands no frame out earlier than the render delay (10 ms) before its
      // render time.
      if (c.smoothing && c.cache == 0) EXPECT_GE(frame.time_ms, frame.render_time_ms - 10);
    }
    if (c.smoothing) {
      EXPECT_GT(stats.smooth_render_fps, 0);
    } else {
      EXPECT_EQ(stats.smooth_render_fps, 0);
    }
    EXPECT_EQ(stats.smooth_render_drop_frames, 0);
    stream.reset();
    holder.reset();
    EXPECT_EQ(budget->available(), 1) << "a stream gives its share back as it goes";
  }
}

// Stalls in rendering raise the smart queue's cache: frames then wait in it (its cost), which the
// synchroniser counts as video delay. Gaps while the consumer has paused the stream are no stalls, also when
// the pause came before the queue was made at Start.
TEST_F(VideoReceiveStreamRenderTest, RenderStallsMakeTheSmartQueueCacheFramesUnlessPaused) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    TimedRenderer renderer;
    VideoReceiveStream::Config config = DefaultConfig();
    config.renderer = &renderer;
    std::unique_ptr<VideoReceiveStream> stream = VideoReceiveStream::Create(call_.get(), Clock::GetRealTimeClock(), config);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->max_cached_frames(), 5);
    if (paused) stream->ConsumerPauseOrResume(true);
    stream->Start();
    played_ = 0;
    Play(stream.get(), 30);
    stream->GetStats();  // The start, before the rate is known, is not measured.
    Play(stream.get(), 120, /*stall_ms=*/300);
    const VideoReceiveStream::Stats stats = stream->GetStats();
    // With the cache at its target of up to 5 frames a frame waits a few frame intervals (33 ms); paused,
    // the target stays one frame, which leaves as the next comes.
    if (paused) {
      EXPECT_LE(stats.smooth_render_cost_ms, 10);
    } else {
      EXPECT_GE(stats.smooth_render_cost_ms, 66);
    }
    EXPECT_EQ(stats.smooth_render_drop_frames, 0);
    EXPECT_GE(renderer.rendered().size(), 145u) << "the cache holds its frames, it does not lose them";
  }
}

}  // namespace
}  // namespace video_receive_stream_unittest
}  // namespace webrtc
