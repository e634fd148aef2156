// The receiver fed with RTP packets of ffmpeg-encoded streams (test/fixtures/video), on fake time: frames
// come out whole and in order whatever the network does to the packets, and what cannot be repaired ends
// in a key-frame request.
#include "video/rtp_video_stream_receiver.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "gtest/gtest.h"
#include "api/call/transport.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/pcm_dump.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSsrc = 0x1234;
constexpr uint8_t kH264Pt = 102;
constexpr uint8_t kVp8Pt = 96;
constexpr uint8_t kH265Pt = 104;

Bytes ReadFile(const std::string& name) {
  std::ifstream in(std::string(VIDEO_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Access units of the H.264 fixture: each as Annex B input and as the receiver must give it back.
struct Frame {
  Bytes input;
  Bytes expected;
  bool key = false;
};

std::vector<Frame> H264Frames() {
  const Bytes stream = ReadFile("h264_320x180.h264");
  std::vector<Frame> frames;
  bool previous_was_slice = true;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = nalu[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    if (frames.empty() ||
        (previous_was_slice && ((type >= 6 && type <= 9) || (slice && index.payload_size > 1 && (nalu[1] & 0x80))))) {
      frames.emplace_back();
    }
    Frame& frame = frames.back();
    frame.input.insert(frame.input.end(), stream.data() + index.start_offset, nalu + index.payload_size);
    frame.expected.insert(frame.expected.end(), {0, 0, 0, 1});
    frame.expected.insert(frame.expected.end(), nalu, nalu + index.payload_size);
    frame.key |= type == 5;
    previous_was_slice = slice;
  }
  return frames;
}

// Access units of an H.265 fixture (two slices per picture); the receiver gives each NAL unit behind a
// 4-byte start code.
std::vector<Frame> H265Frames(const std::string& name) {
  std::vector<Frame> frames;
  for (const h265_test::AccessUnit& unit : h265_test::SplitAccessUnits(ReadFile(name))) {
    frames.push_back({unit.annex_b, h265_test::AnnexB(unit.nalus), unit.irap});
  }
  return frames;
}

std::vector<Frame> Vp8Frames() {
  const Bytes file = ReadFile("vp8_320x180.ivf");
  std::vector<Frame> frames;
  for (size_t offset = 32; offset + 12 <= file.size();) {
    const size_t size = file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16);
    offset += 12;
    if (size > file.size() - offset) break;
    Frame frame;
    frame.input.assign(file.begin() + offset, file.begin() + offset + size);
    frame.expected = frame.input;
    frame.key = (frame.input[0] & 1) == 0;
    frames.push_back(frame);
    offset += size;
  }
  return frames;
}

// The RTP packets of a stream, frame after frame, 33 ms apart at the sender.
std::vector<RtpPacketReceived> Packetize(const std::vector<Frame>& frames, VideoCodecType codec, uint8_t pt,
                                         uint16_t first_seq, size_t max_payload) {
  std::vector<RtpPacketReceived> packets;
  uint16_t seq = first_seq;
  for (size_t f = 0; f < frames.size(); ++f) {
    RTPVideoHeader header;
    header.codec = codec;
    if (codec == kVideoCodecVP8) {
      auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
      vp8.pictureId = static_cast<int16_t>((0x7FFA + f) & 0x7FFF);  // Wraps during the stream.
    }
    RtpPacketizer::PayloadSizeLimits limits;
    limits.max_payload_len = static_cast<int>(max_payload);
    auto packetizer = RtpPacketizer::Create(codec, frames[f].input, limits, header, nullptr);
    RtpPacketToSend packet(nullptr);
    packet.SetPayloadType(pt);
    packet.SetSsrc(kSsrc);
    packet.SetTimestamp(static_cast<uint32_t>(1000 + f * 3000));
    while (true) {
      packet.SetSequenceNumber(seq);
      if (!packetizer->NextPacket(&packet)) break;
      ++seq;
      RtpPacketReceived received;
      EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
      packets.push_back(received);
    }
  }
  return packets;
}

class Sink : public video_coding::OnCompleteFrameCallback, public NackSender, public KeyFrameRequestSender {
 public:
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override {
    frames.emplace_back(frame->data(), frame->data() + frame->size());
    ids.push_back(frame->id);
    keys.push_back(frame->is_keyframe());
    sizes.emplace_back(frame->_encodedWidth, frame->_encodedHeight);
  }
  void SendNack(const std::vector<uint16_t>& seqs, bool) override { nacked.insert(seqs.begin(), seqs.end()); }
  void RequestKeyFrame() override { ++key_frame_requests; }

  std::vector<Bytes> frames;
  std::vector<int64_t> ids;
  std::vector<bool> keys;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::set<uint16_t> nacked;
  int key_frame_requests = 0;
};

class RtpVideoStreamReceiverTest : public ::testing::Test {
 protected:
  RtpVideoStreamReceiverTest() : clock_(1000000), statistics_(ReceiveStatistics::Create(&clock_)) {
    RtpVideoStreamReceiver::Config config;
    config.remote_ssrc = kSsrc;
    config.payload_types = {{kH264Pt, kVideoCodecH264}, {kVp8Pt, kVideoCodecVP8}};
    receiver_ = std::make_unique<RtpVideoStreamReceiver>(&clock_, config, statistics_.get(), &sink_, &sink_, &sink_);
  }

  void Deliver(RtpPacketReceived packet) {
    clock_.AdvanceTimeMilliseconds(5);
    packet.set_arrival_time_ms(clock_.TimeInMilliseconds());
    receiver_->OnRtpPacket(packet);
  }

  SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> statistics_;
  Sink sink_;
  std::unique_ptr<RtpVideoStreamReceiver> receiver_;
};

TEST_F(RtpVideoStreamReceiverTest, ReorderedAndDuplicatedPacketsGiveEveryFrameOnceAndByteExact) {
  const struct {
    const char* name;
    VideoCodecType codec;
    uint8_t pt;
    size_t mtu;
    int shuffle_window;  // Packets shuffled within windows of this size (1: in order).
    bool duplicate;
  } cases[] = {
      {"H.264 in order", kVideoCodecH264, kH264Pt, 1200, 1, false},
      {"H.264 shuffled, duplicated", kVideoCodecH264, kH264Pt, 1200, 7, true},
      {"H.264 small packets shuffled", kVideoCodecH264, kH264Pt, 200, 13, false},
      {"H.265 in order", kVideoCodecH265, kH265Pt, 1200, 1, false},
      {"H.265 shuffled, duplicated", kVideoCodecH265, kH265Pt, 1200, 7, true},
      {"H.265 small packets shuffled", kVideoCodecH265, kH265Pt, 150, 13, false},
      {"VP8 in order", kVideoCodecVP8, kVp8Pt, 1200, 1, false},
      {"VP8 shuffled, duplicated", kVideoCodecVP8, kVp8Pt, 300, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpVideoStreamReceiverTest::SetUp();
    Sink sink;
    RtpVideoStreamReceiver::Config config;
    config.remote_ssrc = kSsrc;
    config.payload_types = {{c.pt, c.codec}};
    RtpVideoStreamReceiver receiver(&clock_, config, nullptr, &sink, &sink, &sink);
    const std::vector<Frame> frames = c.codec == kVideoCodecH264   ? H264Frames()
                                      : c.codec == kVideoCodecH265 ? H265Frames("h265_main_ip.h265")
                                                                   : Vp8Frames();
    ASSERT_EQ(frames.size(), c.codec == kVideoCodecH265 ? 12u : 8u);
    std::vector<RtpPacketReceived> packets = Packetize(frames, c.codec, c.pt, 65500, c.mtu);  // Wraps.
    std::mt19937 random(11);
    // H.265 key pictures must see their parameter sets first (a reordered one is refused and asked for
    // again), so only the packets of its delta frames are shuffled.
    auto in_key_frame = [&](const RtpPacketReceived& packet) {
      return c.codec == kVideoCodecH265 && frames[(packet.Timestamp() - 1000) / 3000].key;
    };
    for (size_t i = 0; i < packets.size(); i += c.shuffle_window) {
      const auto begin = packets.begin() + i;
      const auto end = packets.begin() + std::min(packets.size(), i + c.shuffle_window);
      if (std::none_of(begin, end, in_key_frame)) std::shuffle(begin, end, random);
    }
    for (const RtpPacketReceived& packet : packets) {
      for (int copy = 0; copy < (c.duplicate ? 2 : 1); ++copy) {
        clock_.AdvanceTimeMilliseconds(3);
        receiver.OnRtpPacket(packet);
      }
    }
    ASSERT_EQ(sink.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(sink.frames[i], frames[i].expected) << i;
      EXPECT_EQ(sink.keys[i], frames[i].key) << i;
      // A decoder opened at the stream's size learns it from the key frame's parameter sets.
      if (c.codec == kVideoCodecH264) {
        const std::pair<uint32_t, uint32_t> size = frames[i].key ? std::make_pair(320u, 180u) : std::make_pair(0u, 0u);
        EXPECT_EQ(sink.sizes[i], size) << i;
      }
      if (i > 0) {
        EXPECT_GT(sink.ids[i], sink.ids[i - 1]);
      }
    }
    EXPECT_EQ(sink.key_frame_requests, 0);
  }
}

TEST_F(RtpVideoStreamReceiverTest, LostFragmentIsNackedThenGivenUpForAKeyFrame) {
  const std::vector<Frame> frames = H264Frames();
  std::vector<RtpPacketReceived> packets = Packetize(frames, kVideoCodecH264, kH264Pt, 100, 200);
  // Lose one packet in the middle of frame 1 (a delta frame of several packets).
  size_t frame_start = 0;
  while (packets[frame_start].Timestamp() != 1000 + 3000) ++frame_start;
  const uint16_t lost = packets[frame_start + 1].SequenceNumber();
  ASSERT_EQ(packets[frame_start + 1].Timestamp(), 4000u);
  for (const auto& packet : packets) {
    if (packet.SequenceNumber() == lost) continue;
    Deliver(packet);
  }
  EXPECT_EQ(sink_.nacked.count(lost), 1u);
  // Frame 0, then nothing until the next key frame (frame 4): frames 1 to 3 are lost with the fragment.
  ASSERT_EQ(sink_.frames.size(), 5u);
  EXPECT_EQ(sink_.frames[0], frames[0].expected);
  EXPECT_TRUE(sink_.keys[1]);
  EXPECT_EQ(sink_.frames[1], frames[4].expected);
  EXPECT_EQ(sink_.key_frame_requests, 0);

  // A stream that stalls: packets of frames that cannot complete keep coming; a key frame is asked for.
  RtpVideoStreamReceiverTest::SetUp();
  Sink sink;
  RtpVideoStreamReceiver::Config config;
  config.remote_ssrc = kSsrc;
  config.payload_types = {{kH264Pt, kVideoCodecH264}};
  RtpVideoStreamReceiver receiver(&clock_, config, nullptr, &sink, &sink, &sink);
  std::vector<RtpPacketReceived> first_three = Packetize({frames[0], frames[1], frames[2], frames[3]},
                                                         kVideoCodecH264, kH264Pt, 500, 200);
  const uint16_t lost_delta = first_three[frame_start + 1].SequenceNumber();
  int delivered_after_loss = 0;
  for (int round = 0; round < 30; ++round) {
    for (auto packet : first_three) {
      if (packet.SequenceNumber() == lost_delta) continue;
      if (round > 0 && packet.Timestamp() == 1000) continue;
      // Each round sends the same delta frames again with new numbers and times, as a live stream would.
      packet.SetSequenceNumber(static_cast<uint16_t>(packet.SequenceNumber() + round * first_three.size()));
      packet.SetTimestamp(packet.Timestamp() + round * 12000);
      clock_.AdvanceTimeMilliseconds(10);
      receiver.OnRtpPacket(packet);
      ++delivered_after_loss;
      receiver.Process();
    }
  }
  EXPECT_EQ(sink.frames.size(), 1u);
  // About 3 s of stall, one request per second.
  EXPECT_GE(sink.key_frame_requests, 2);
  EXPECT_LE(sink.key_frame_requests, 4);
  EXPECT_GT(delivered_after_loss, 0);
}

// The parameter sets of the first H.265 picture never arrive (lost before the first packet the receiver
// saw, so no NACK can bring them): its slices are refused with a key-frame request, and frames start again
// at the next IRAP picture, which brings its own.
TEST_F(RtpVideoStreamReceiverTest, H265PictureWithoutItsParameterSetsAsksForAKeyFrame) {
  RtpVideoStreamReceiver::Config config;
  config.remote_ssrc = kSsrc;
  config.payload_types = {{kH265Pt, kVideoCodecH265}};
  Sink sink;
  RtpVideoStreamReceiver receiver(&clock_, config, nullptr, &sink, &sink, &sink);
  const std::vector<Frame> frames = H265Frames("h265_main_ip.h265");
  std::vector<RtpPacketReceived> packets = Packetize(frames, kVideoCodecH265, kH265Pt, 300, 1200);
  // AUD, VPS, SPS and PPS lead the first access unit.
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t type = H265::ParseNaluType(packets[i].payload()[0]);
    ASSERT_TRUE(type == H265::kAud || type == H265::kVps || type == H265::kSps || type == H265::kPps) << i;
  }
  for (size_t i = 4; i < packets.size(); ++i) {
    clock_.AdvanceTimeMilliseconds(3);
    receiver.OnRtpPacket(packets[i]);
  }
  // Both slices of the IDR picture were refused; the P frames behind it cannot be decoded without it.
  EXPECT_EQ(sink.key_frame_requests, 2);
  ASSERT_EQ(sink.frames.size(), 8u);
  EXPECT_TRUE(sink.keys[0]);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sink.frames[i], frames[4 + i].expected) << i;
  EXPECT_TRUE(sink.nacked.empty());
}

// The PPS of the first picture is lost on the way, its slices arrive: they are refused, a key frame is asked
// for, and they stay missing for NACK, so the retransmissions bring the PPS and the slices back and the
// picture decodes after all.
TEST_F(RtpVideoStreamReceiverTest, H265SlicesRefusedForALostPpsAreAskedForAgain) {
  RtpVideoStreamReceiver::Config config;
  config.remote_ssrc = kSsrc;
  config.payload_types = {{kH265Pt, kVideoCodecH265}};
  Sink sink;
  RtpVideoStreamReceiver receiver(&clock_, config, nullptr, &sink, &sink, &sink);
  const std::vector<Frame> frames = H265Frames("h265_main_ip.h265");
  std::vector<RtpPacketReceived> packets = Packetize(frames, kVideoCodecH265, kH265Pt, 300, 1200);
  const size_t pps = 3;
  ASSERT_EQ(H265::ParseNaluType(packets[pps].payload()[0]), H265::kPps);
  std::vector<uint16_t> refused;
  for (size_t i = pps + 1; packets[i].Timestamp() == packets[0].Timestamp(); ++i) refused.push_back(packets[i].SequenceNumber());
  ASSERT_EQ(refused.size(), 2u);
  // Frame 0 and frame 1 arrive without the PPS.
  size_t next = 0;
  for (; packets[next].Timestamp() != packets[0].Timestamp() + 2 * 3000; ++next) {
    if (next == pps) continue;
    clock_.AdvanceTimeMilliseconds(3);
    receiver.OnRtpPacket(packets[next]);
  }
  EXPECT_EQ(sink.key_frame_requests, 2);
  EXPECT_TRUE(sink.frames.empty());
  EXPECT_EQ(sink.nacked.count(packets[pps].SequenceNumber()), 1u);
  for (uint16_t seq : refused) EXPECT_EQ(sink.nacked.count(seq), 1u) << seq;
  // The retransmissions, a round trip later; then the rest of the stream.
  for (size_t i = pps; i < pps + 1 + refused.size(); ++i) {
    RtpPacketReceived again = packets[i];
    again.set_recovered(true);
    receiver.OnRtpPacket(again);
  }
  for (; next < packets.size(); ++next) receiver.OnRtpPacket(packets[next]);
  ASSERT_EQ(sink.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sink.frames[i], frames[i].expected) << i;
}

TEST_F(RtpVideoStreamReceiverTest, BadPacketsAreCountedAndDropped) {
  const std::vector<Frame> frames = Vp8Frames();
  std::vector<RtpPacketReceived> packets = Packetize({frames[0]}, kVideoCodecVP8, kVp8Pt, 10, 1200);
  // Unknown payload type.
  RtpPacketToSend other(nullptr);
  other.SetPayloadType(99);
  other.SetSsrc(kSsrc);
  other.SetSequenceNumber(1);
  other.AllocatePayload(3)[0] = 0x10;
  RtpPacketReceived unknown;
  ASSERT_TRUE(unknown.Parse(other.data(), other.size()));
  Deliver(unknown);
  // Another SSRC is not ours.
  other.SetPayloadType(kVp8Pt);
  other.SetSsrc(kSsrc + 1);
  RtpPacketReceived foreign;
  ASSERT_TRUE(foreign.Parse(other.data(), other.size()));
  Deliver(foreign);
  // A VP8 payload whose descriptor is cut short: dropped, and the decoder will need a key frame.
  other.SetSsrc(kSsrc);
  other.SetSequenceNumber(9);
  uint8_t* payload = other.AllocatePayload(1);
  payload[0] = 0x90;
  RtpPacketReceived truncated;
  ASSERT_TRUE(truncated.Parse(other.data(), other.size()));
  Deliver(truncated);
  for (const auto& packet : packets) Deliver(packet);

  const RtpVideoStreamReceiver::Counters counters = receiver_->GetCounters();
  EXPECT_EQ(counters.packets_received, 2 + packets.size());
  EXPECT_EQ(counters.packets_dropped_unknown_payload, 1u);
  EXPECT_EQ(counters.packets_dropped_parse_error, 1u);
  EXPECT_EQ(counters.keyframe_requests, 1u);
  EXPECT_EQ(sink_.key_frame_requests, 1);
  ASSERT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0], frames[0].expected);
  // The statistics saw our packets only.
  ASSERT_NE(statistics_->GetStatistician(kSsrc), nullptr);
  EXPECT_EQ(statistics_->GetStatistician(kSsrc + 1), nullptr);
}

TEST_F(RtpVideoStreamReceiverTest, DecodedFramesClearOlderState) {
  const std::vector<Frame> frames = Vp8Frames();
  std::vector<RtpPacketReceived> packets = Packetize(frames, kVideoCodecVP8, kVp8Pt, 40000, 1200);
  for (const auto& packet : packets) Deliver(packet);
  ASSERT_EQ(sink_.frames.size(), 8u);
  receiver_->FrameDecoded(sink_.ids[7]);
  // A late copy of an old packet after the clear brings nothing back.
  Deliver(packets[0]);
  EXPECT_EQ(sink_.frames.size(), 8u);
}

// Our recent-quality report leaves alone through the stream's module, under its SSRC; without a module none.
TEST_F(RtpVideoStreamReceiverTest, RecentQualityReportLeavesAloneThroughTheModule) {
  struct QualityReportTransport : Transport {
    bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
    bool SendRtcp(const uint8_t* data, size_t length) override {
      sent.emplace_back(data, data + length);
      return true;
    }
    std::vector<std::vector<uint8_t>> sent;
  } transport;
  RtpRtcp::Configuration module_config;
  module_config.receiver_only = true;
  module_config.clock = &clock_;
  module_config.outgoing_transport = &transport;
  module_config.local_media_ssrc = 0x0A0B0C0D;
  std::unique_ptr<RtpRtcp> module = RtpRtcp::Create(module_config);
  module->SetRTCPStatus(RtcpMode::kCompound);

  RtpVideoStreamReceiver::Config config;
  config.remote_ssrc = kSsrc;
  config.payload_types = {{kVp8Pt, kVideoCodecVP8}};
  config.rtcp_module = module.get();
  RtpVideoStreamReceiver receiver(&clock_, config, nullptr, &sink_, &sink_, &sink_);
  // 12 % of the last second blocked.
  receiver.SendRecentRtpQualityStats(uint64_t{12} << 48 | 0x01020304);
  ASSERT_EQ(transport.sent.size(), 1u);
  const std::vector<uint8_t> expected = {0x93, 204, 0, 4, 0x0A, 0x0B, 0x0C, 0x0D, 'z', 'r', 't', 'c',
                                         1, 2, 3, 4, 0, 0, 0, 12};
  EXPECT_EQ(transport.sent[0], expected);

  config.rtcp_module = nullptr;
  RtpVideoStreamReceiver alone(&clock_, config, nullptr, &sink_, &sink_, &sink_);
  alone.SendRecentRtpQualityStats(uint64_t{12} << 48 | 0x01020304);
  EXPECT_EQ(transport.sent.size(), 1u);
}


// The rtpdump of dump_video_rtp records another participant: only with the key and the local media dump
// setting the server cannot push; either alone writes nothing.
TEST_F(RtpVideoStreamReceiverTest, RtpDumpNeedsTheKeyAndTheLocalSetting) {
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  const std::vector<RtpPacketReceived> packets = Packetize(Vp8Frames(), kVideoCodecVP8, kVp8Pt, 100, 1200);
  for (const auto& [key, local] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(testing::Message() << key << " " << local);
    test::ScopedTuning tuning({{"dump_video_rtp", key ? "true" : "false"}});
    rtc::SetLocalMediaDumpsAllowed(local);
    {
      RtpVideoStreamReceiver::Config config;
      config.remote_ssrc = kSsrc;
      config.payload_types = {{kVp8Pt, kVideoCodecVP8}};
      RtpVideoStreamReceiver receiver(&clock_, config, statistics_.get(), &sink_, &sink_, &sink_);
      for (RtpPacketReceived packet : packets) {
        packet.set_arrival_time_ms(clock_.TimeInMilliseconds());
        receiver.OnRtpPacket(packet);
      }
    }  // the writer drains and closes its file
    rtc::SetLocalMediaDumpsAllowed(false);
    EXPECT_EQ(dumps.Files("-video.rtp").size(), key && local ? 1u : 0u);
  }
}

// The packet-delay window of the last 2 s: none until packets have come for 2 s and at least 5 of them in
// the window; restored packets are left out.
TEST_F(RtpVideoStreamReceiverTest, NetworkStatsOnceTheWindowIsCovered) {
  RtpPacketReceived packet;
  packet.SetPayloadType(kVp8Pt);
  packet.SetSsrc(kSsrc);
  uint16_t seq = 65530;  // Wraps.
  auto send = [&](int count, bool recovered) {
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMilliseconds(100);
      packet.SetSequenceNumber(seq++);
      packet.SetTimestamp(static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90));
      packet.set_arrival_time_ms(clock_.TimeInMilliseconds());
      packet.set_recovered(recovered);
      receiver_->OnRtpPacket(packet);
    }
  };
  send(19, false);  // 1.9 s
  EXPECT_FALSE(receiver_->GetRecentNetworkStats(2000));
  send(2, false);
  std::optional<NetworkJitterStats> stats = receiver_->GetRecentNetworkStats(2000);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->packet_count, 20u);
  EXPECT_EQ(stats->sequence_span, 20u);
  EXPECT_EQ(stats->jitter100, 0u) << "every packet arrived on its media time";
  send(30, true);  // 3 s of restored packets only
  EXPECT_FALSE(receiver_->GetRecentNetworkStats(2000)) << "restored packets say nothing of the network";
}


// The statistics take the largest jitter95 of the windows computed since they last asked, and start again
// from 0; a window too short to give one leaves the largest alone.
TEST_F(RtpVideoStreamReceiverTest, LargestJitter95SinceTheLastRead) {
  RtpPacketReceived packet;
  packet.SetPayloadType(kVp8Pt);
  packet.SetSsrc(kSsrc);
  uint16_t seq = 100;
  // Packets 100 ms apart in media time; each `late`-th arrives `late_ms` late.
  auto send = [&](int count, int late, int64_t late_ms) {
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMilliseconds(100);
      packet.SetSequenceNumber(seq++);
      packet.SetTimestamp(static_cast<uint32_t>(clock_.TimeInMilliseconds() * 90));
      const bool delayed = late > 0 && i % late == 0;
      packet.set_arrival_time_ms(clock_.TimeInMilliseconds() + (delayed ? late_ms : 0));
      receiver_->OnRtpPacket(packet);
    }
  };
  EXPECT_EQ(receiver_->TakeLargestJitter95(), 0u);
  send(25, 2, 80);
  std::optional<NetworkJitterStats> jittery = receiver_->GetRecentNetworkStats(2000);
  ASSERT_TRUE(jittery);
  ASSERT_GT(jittery->jitter95, 0u);
  send(25, 0, 0);
  std::optional<NetworkJitterStats> calm = receiver_->GetRecentNetworkStats(2000);
  ASSERT_TRUE(calm);
  EXPECT_LT(calm->jitter95, jittery->jitter95);
  EXPECT_EQ(receiver_->TakeLargestJitter95(), jittery->jitter95);
  EXPECT_EQ(receiver_->TakeLargestJitter95(), 0u) << "taken";
  EXPECT_TRUE(receiver_->GetRecentNetworkStats(2000));
  EXPECT_EQ(receiver_->TakeLargestJitter95(), calm->jitter95);
}


// The recovery record of a stretch of 100 packets, every tenth lost: retransmissions restore six of them
// (one more arrives for a packet that was there), FEC two; each report starts afresh, as does a reset.
TEST_F(RtpVideoStreamReceiverTest, RecoveryRecordOfLossAndRepair) {
  RtpPacketReceived packet;
  packet.SetPayloadType(kVp8Pt);
  packet.SetSsrc(kSsrc);
  auto deliver = [&](uint16_t seq, std::optional<int> recovery) {
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(seq * 3000u);
    packet.set_recovered(recovery.has_value());
    if (recovery) packet.set_recovery_type(*recovery);
    receiver_->OnRtpPacket(packet);
  };
  const uint16_t first = 65500;  // Wraps.
  for (uint16_t i = 0; i < 100; ++i)
    if (i % 10 != 5) deliver(static_cast<uint16_t>(first + i), std::nullopt);
  for (uint16_t i : {5, 15, 25, 35, 45, 55}) deliver(static_cast<uint16_t>(first + i), RtpPacketReceived::kRecoveredByRtx);
  deliver(static_cast<uint16_t>(first + 1), RtpPacketReceived::kRecoveredByRtx);  // Already there.
  for (uint16_t i : {65, 75}) deliver(static_cast<uint16_t>(first + i), RtpPacketReceived::kRecoveredByFec);
  const FecRtxRecoverStats peek = receiver_->GetRtpRecoveryStats(false);
  EXPECT_EQ(peek.expected, 100u);
  EXPECT_FLOAT_EQ(peek.rtp_loss_before_recover, 10.0f);
  EXPECT_FLOAT_EQ(peek.rtp_loss_after_recover, 2.0f);
  EXPECT_FLOAT_EQ(peek.rtx_recover_ratio, 0.6f);
  EXPECT_FLOAT_EQ(peek.fec_recover_ratio, 0.2f);
  EXPECT_FLOAT_EQ(peek.rtx_effective_ratio, 6.0f / 7.0f);
  EXPECT_FLOAT_EQ(peek.fec_effective_ratio, 1.0f);
  EXPECT_EQ(receiver_->GetRtpRecoveryStats(true).expected, 100u);
  EXPECT_EQ(receiver_->GetRtpRecoveryStats(false).expected, 0u) << "the report started a new history";
  deliver(static_cast<uint16_t>(first + 100), std::nullopt);
  deliver(static_cast<uint16_t>(first + 102), std::nullopt);
  EXPECT_EQ(receiver_->GetRtpRecoveryStats(false).expected, 3u);
  receiver_->ResetReceiveHistory();
  EXPECT_EQ(receiver_->GetRtpRecoveryStats(false).expected, 0u);
  EXPECT_FLOAT_EQ(receiver_->GetRtpRecoveryStats(false).rtp_loss_before_recover, 0.0f);
}

// However long nobody reads it, the history keeps only the newest sequence numbers.
TEST_F(RtpVideoStreamReceiverTest, ReceiveHistoryIsBounded) {
  RtpPacketReceived packet;
  packet.SetPayloadType(kVp8Pt);
  packet.SetSsrc(kSsrc);
  for (int i = 0; i < 3 * static_cast<int>(RtpVideoStreamReceiver::kMaxReceiveHistory); ++i) {
    packet.SetSequenceNumber(static_cast<uint16_t>(i));
    packet.SetTimestamp(static_cast<uint32_t>(i) * 3000u);
    receiver_->OnRtpPacket(packet);
  }
  const FecRtxRecoverStats stats = receiver_->GetRtpRecoveryStats(false);
  EXPECT_EQ(stats.expected, RtpVideoStreamReceiver::kMaxReceiveHistory);
  EXPECT_FLOAT_EQ(stats.rtp_loss_before_recover, 0.0f);
}

}  // namespace
}  // namespace webrtc
