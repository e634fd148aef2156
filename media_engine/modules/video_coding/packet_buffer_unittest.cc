#include "modules/video_coding/packet_buffer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace video_coding {
namespace {

enum class Kind { kVp8Delta, kVp8Key, kH264Slice, kH264Idr, kH264SpsPpsIdr, kH264Sps };

std::unique_ptr<PacketBuffer::Packet> MakePacket(uint16_t seq, uint32_t ts, bool first, bool last, Kind kind) {
  auto packet = std::make_unique<PacketBuffer::Packet>();
  packet->seq_num = seq;
  packet->timestamp = ts;
  packet->marker_bit = last;
  packet->video_header.is_first_packet_in_frame = first;
  const uint8_t payload[] = {static_cast<uint8_t>(seq & 0xFF)};
  packet->video_payload.SetData(payload, 1);
  if (kind == Kind::kVp8Delta || kind == Kind::kVp8Key) {
    packet->video_header.codec = kVideoCodecVP8;
    packet->video_header.frame_type =
        kind == Kind::kVp8Key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    packet->video_header.video_type_header.emplace<RTPVideoHeaderVP8>();
  } else {
    packet->video_header.codec = kVideoCodecH264;
    auto& h264 = packet->video_header.video_type_header.emplace<RTPVideoHeaderH264>();
    auto add = [&h264](uint8_t type) { h264.nalus[h264.nalus_length++].type = type; };
    switch (kind) {
      case Kind::kH264Slice: add(1); break;
      case Kind::kH264Idr: add(5); break;
      case Kind::kH264SpsPpsIdr: add(7); add(8); add(5); break;
      case Kind::kH264Sps: add(7); add(8); break;
      default: break;
    }
  }
  return packet;
}

// The frames of one insert result, as lists of sequence numbers (each frame ends with its last packet).
std::vector<std::vector<uint16_t>> Frames(const PacketBuffer::InsertResult& result) {
  std::vector<std::vector<uint16_t>> frames(1);
  for (const auto& packet : result.packets) {
    frames.back().push_back(packet->seq_num);
    if (packet->is_last_packet_in_frame()) frames.emplace_back();
  }
  frames.pop_back();
  return frames;
}

using SeqList = std::vector<uint16_t>;

TEST(PacketBufferTest, ThreePacketFrameInEveryOrderWithDuplicatesComesOutOnce) {
  std::vector<int> order = {0, 1, 2};
  do {
    for (uint16_t base : {uint16_t{100}, uint16_t{65534}}) {  // The second wraps inside the frame.
      SCOPED_TRACE(base);
      PacketBuffer buffer(16, 64);
      std::vector<std::vector<uint16_t>> seen;
      for (int i : order) {
        for (int copy = 0; copy < 2; ++copy) {
          const uint16_t seq = static_cast<uint16_t>(base + i);
          auto result = buffer.InsertPacket(MakePacket(seq, 1000, i == 0, i == 2, Kind::kVp8Key));
          for (auto& frame : Frames(result)) seen.push_back(frame);
        }
      }
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], (SeqList{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}));
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PacketBufferTest, MissingFragmentHoldsItsFrameOnlyVp8) {
  PacketBuffer buffer(16, 64);
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(10, 1, true, false, Kind::kVp8Key)).packets.empty());
  // 11 is lost; 12 ends the frame.
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(12, 1, false, true, Kind::kVp8Key)).packets.empty());
  // The next frame starts with its own first packet and comes out at once.
  auto next = buffer.InsertPacket(MakePacket(13, 2, true, true, Kind::kVp8Delta));
  EXPECT_EQ(Frames(next), (std::vector<SeqList>{{13}}));
  // The retransmission completes the first.
  auto late = buffer.InsertPacket(MakePacket(11, 1, false, false, Kind::kVp8Key));
  EXPECT_EQ(Frames(late), (std::vector<SeqList>{{10, 11, 12}}));
}

TEST(PacketBufferTest, H264FramesStartWhereTheTimestampChanges) {
  struct Case {
    const char* name;
    bool force_sps_pps_idr;
    Kind first_kind;    // Kind of the frame behind the gap.
    bool expect_frame;  // Whether it comes out before the gap is filled.
  } cases[] = {
      {"delta behind a gap waits", false, Kind::kH264Slice, false},
      {"IDR behind a gap is a key frame", false, Kind::kH264Idr, true},
      {"IDR without SPS/PPS waits when they are required", true, Kind::kH264Idr, false},
      {"SPS, PPS and IDR behind a gap", true, Kind::kH264SpsPpsIdr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBuffer buffer(16, 64);
    if (c.force_sps_pps_idr) buffer.ForceSpsPpsIdrIsH264Keyframe();
    // Frame 1: 5 (ts 1000, not received), frame 2: 6..7 (ts 2000).
    EXPECT_TRUE(buffer.InsertPacket(MakePacket(6, 2000, true, false, c.first_kind)).packets.empty());
    auto result = buffer.InsertPacket(MakePacket(7, 2000, false, true, Kind::kH264Slice));
    if (c.expect_frame) {
      ASSERT_EQ(Frames(result), (std::vector<SeqList>{{6, 7}}));
      EXPECT_EQ(result.packets[0]->video_header.frame_type, VideoFrameType::kVideoFrameKey);
    } else {
      EXPECT_TRUE(result.packets.empty());
      // The previous frame's last packet closes the gap: both frames come out, in order.
      auto filled = buffer.InsertPacket(MakePacket(5, 1000, true, true, Kind::kH264SpsPpsIdr));
      EXPECT_EQ(Frames(filled), (std::vector<SeqList>{{5}, {6, 7}}));
      EXPECT_EQ(filled.packets[0]->video_header.frame_type, VideoFrameType::kVideoFrameKey);
      const bool key = c.first_kind == Kind::kH264SpsPpsIdr || (c.first_kind == Kind::kH264Idr && !c.force_sps_pps_idr);
      EXPECT_EQ(filled.packets[1]->video_header.frame_type,
                key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta);
    }
  }
}

TEST(PacketBufferTest, H264FrameAfterAHandedOutFrameAndAfterPadding) {
  PacketBuffer buffer(16, 64);
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(1, 100, true, true, Kind::kH264SpsPpsIdr))),
            (std::vector<SeqList>{{1}}));
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(2, 200, true, true, Kind::kH264Slice))),
            (std::vector<SeqList>{{2}}));
  // 3 is padding, still to come; the delta frame at 4 waits for it.
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(4, 300, true, true, Kind::kH264Slice)).packets.empty());
  EXPECT_EQ(Frames(buffer.InsertPadding(3)), (std::vector<SeqList>{{4}}));
}

// The decoder may finish a frame (and ClearTo it) before the next frame's packets arrive: an H.264 delta
// frame right behind the cleared frame still starts there, while one behind a real gap keeps waiting.
TEST(PacketBufferTest, H264DeltaFrameRightAfterAClearedFrameComesOut) {
  PacketBuffer buffer(16, 64);
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(10, 100, true, false, Kind::kH264SpsPpsIdr))), std::vector<SeqList>{});
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(11, 100, false, true, Kind::kH264Idr))),
            (std::vector<SeqList>{{10, 11}}));
  buffer.ClearTo(11);
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(13, 200, false, true, Kind::kH264Slice)).packets.empty());
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(12, 200, true, false, Kind::kH264Slice))),
            (std::vector<SeqList>{{12, 13}}));
  buffer.ClearTo(13);
  // 14 never arrives: the delta frame at 15 has no known start.
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(15, 300, true, true, Kind::kH264Slice)).packets.empty());
}

TEST(PacketBufferTest, WrapAroundAcrossManyFrames) {
  PacketBuffer buffer(16, 64);
  std::vector<SeqList> frames;
  uint16_t seq = 65500;
  for (uint32_t f = 0; f < 40; ++f) {
    // Two packets per frame, the second and first swapped.
    const uint16_t a = seq, b = static_cast<uint16_t>(seq + 1);
    seq = static_cast<uint16_t>(seq + 2);
    auto r1 = buffer.InsertPacket(MakePacket(b, f * 3000, false, true, Kind::kVp8Delta));
    auto r2 = buffer.InsertPacket(MakePacket(a, f * 3000, true, false, f == 0 ? Kind::kVp8Key : Kind::kVp8Delta));
    EXPECT_TRUE(r1.packets.empty());
    for (auto& frame : Frames(r2)) frames.push_back(frame);
    buffer.ClearTo(b);
  }
  ASSERT_EQ(frames.size(), 40u);
  for (size_t f = 0; f < frames.size(); ++f) {
    const uint16_t first = static_cast<uint16_t>(65500 + 2 * f);
    EXPECT_EQ(frames[f], (SeqList{first, static_cast<uint16_t>(first + 1)}));
  }
}

TEST(PacketBufferTest, GrowsToItsMaximumThenClears) {
  PacketBuffer buffer(16, 64);
  EXPECT_EQ(buffer.size(), 16u);
  EXPECT_FALSE(buffer.InsertPacket(MakePacket(0, 1, true, false, Kind::kVp8Key)).buffer_cleared);
  // 16 would take the place of 0: the buffer doubles.
  EXPECT_FALSE(buffer.InsertPacket(MakePacket(16, 1, false, false, Kind::kVp8Key)).buffer_cleared);
  EXPECT_EQ(buffer.size(), 32u);
  // 64 takes the place of 0 even at the maximum: everything goes.
  auto result = buffer.InsertPacket(MakePacket(64, 2, true, true, Kind::kVp8Key));
  EXPECT_TRUE(result.buffer_cleared);
  EXPECT_EQ(Frames(result), (std::vector<SeqList>{{64}}));
  // What was cleared does not come back to complete a frame.
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(1, 1, false, true, Kind::kVp8Key)).packets.empty());
}

TEST(PacketBufferTest, ClearToDropsOlderPacketsForGood) {
  PacketBuffer buffer(16, 64);
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(100, 1, true, false, Kind::kVp8Key)).packets.empty());
  buffer.ClearTo(101);
  // Both the cleared packet and a late one before the mark are ignored.
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(101, 1, false, true, Kind::kVp8Key)).packets.empty());
  EXPECT_TRUE(buffer.InsertPacket(MakePacket(99, 1, true, true, Kind::kVp8Key)).packets.empty());
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(102, 2, true, true, Kind::kVp8Key))),
            (std::vector<SeqList>{{102}}));
  // After Clear anything is welcome again.
  buffer.Clear();
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(50, 3, true, true, Kind::kVp8Key))), (std::vector<SeqList>{{50}}));
}

TEST(PacketBufferTest, OddSizesAreRoundedAndNullIgnored) {
  PacketBuffer buffer(0, 3);
  EXPECT_EQ(buffer.size(), 1u);
  EXPECT_TRUE(buffer.InsertPacket(nullptr).packets.empty());
  EXPECT_EQ(Frames(buffer.InsertPacket(MakePacket(7, 1, true, true, Kind::kVp8Key))), (std::vector<SeqList>{{7}}));
}

}  // namespace
}  // namespace video_coding
}  // namespace webrtc
