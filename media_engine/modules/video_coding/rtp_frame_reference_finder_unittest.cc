#include "modules/video_coding/rtp_frame_reference_finder.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace video_coding {
namespace rtp_frame_reference_finder_unittest {
namespace {

struct Completed {
  int64_t id;
  std::vector<int64_t> references;
  bool operator==(const Completed& o) const { return id == o.id && references == o.references; }
};

std::ostream& operator<<(std::ostream& os, const Completed& c) {
  os << c.id << "[";
  for (int64_t r : c.references) os << r << " ";
  return os << "]";
}

class Collector : public OnCompleteFrameCallback {
 public:
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    Completed c{frame->id, {}};
    for (size_t i = 0; i < frame->num_references; ++i) c.references.push_back(frame->references[i]);
    frames.push_back(c);
  }
  std::vector<Completed> TakeFrames() { return std::move(frames); }
  std::vector<Completed> frames;
};

std::unique_ptr<RtpFrameObject> H264Frame(uint16_t first, uint16_t last, bool key) {
  RTPVideoHeader header;
  header.codec = kVideoCodecH264;
  header.frame_type = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  header.video_type_header.emplace<RTPVideoHeaderH264>();
  return std::make_unique<RtpFrameObject>(first, last, true, 0, 0, 0, 0, -1, header);
}

std::unique_ptr<RtpFrameObject> Vp8Frame(uint16_t seq, bool key, int16_t picture_id, uint8_t tid = kNoTemporalIdx,
                                         int16_t tl0 = kNoTl0PicIdx, bool sync = false) {
  RTPVideoHeader header;
  header.codec = kVideoCodecVP8;
  header.frame_type = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
  auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.pictureId = picture_id;
  vp8.temporalIdx = tid;
  vp8.tl0PicIdx = tl0;
  vp8.layerSync = sync;
  return std::make_unique<RtpFrameObject>(seq, seq, true, 0, 0, 0, 0, -1, header);
}

using Frames = std::vector<Completed>;

TEST(RtpFrameReferenceFinderTest, H264FramesReferTheirPredecessorAndWaitForGaps) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector);
  finder.ManageFrame(H264Frame(1, 2, true));
  finder.ManageFrame(H264Frame(3, 3, false));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{2, {}}, {3, {2}}}));
  // 4..5 are still missing: the frame at 6 waits, then both go out in order.
  finder.ManageFrame(H264Frame(6, 7, false));
  EXPECT_TRUE(collector.TakeFrames().empty());
  finder.ManageFrame(H264Frame(4, 5, false));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{5, {3}}, {7, {5}}}));
  // Padding at 8 and 9 closes the gap before 10.
  finder.ManageFrame(H264Frame(10, 10, false));
  finder.PaddingReceived(9);
  EXPECT_TRUE(collector.TakeFrames().empty());
  finder.PaddingReceived(8);
  EXPECT_EQ(collector.TakeFrames(), (Frames{{10, {7}}}));
}

TEST(RtpFrameReferenceFinderTest, H264DeltaFramesBeforeTheFirstKeyFrame) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector);
  finder.ManageFrame(H264Frame(20, 20, false));  // Stashed: there is no group yet.
  finder.ManageFrame(H264Frame(21, 22, true));
  finder.ManageFrame(H264Frame(23, 23, false));
  // The early delta frame belongs to no group and is dropped when retried.
  EXPECT_EQ(collector.TakeFrames(), (Frames{{22, {}}, {23, {22}}}));
}

// Both finders: the base one and the one for groups that outlast the wrap.
class BothFindersTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<RtpFrameReferenceFinder> MakeFinder(OnCompleteFrameCallback* callback) {
    if (GetParam()) return std::make_unique<RtpFrameReferenceFinderWraper>(callback);
    return std::make_unique<RtpFrameReferenceFinder>(callback);
  }
};
INSTANTIATE_TEST_SUITE_P(RtpFrameReferenceFinder, BothFindersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wraper" : "Base"; });

TEST_P(BothFindersTest, H264GroupLongerThanHalfTheSequenceSpace) {
  Collector collector;
  std::unique_ptr<RtpFrameReferenceFinder> owned = MakeFinder(&collector);
  RtpFrameReferenceFinder& finder = *owned;
  finder.ManageFrame(H264Frame(100, 100, true));
  // 40000 single-packet delta frames: the numbers wrap, the group still holds.
  uint16_t seq = 101;
  for (int i = 0; i < 40000; ++i, ++seq) finder.ManageFrame(H264Frame(seq, seq, false));
  Frames frames = collector.TakeFrames();
  ASSERT_EQ(frames.size(), 40001u);
  EXPECT_EQ(frames.back().id, 100 + 40000);
  EXPECT_EQ(frames.back().references, (std::vector<int64_t>{100 + 39999}));
}

TEST_P(BothFindersTest, KeepsOnlyTheNewestGroups) {
  Collector collector;
  std::unique_ptr<RtpFrameReferenceFinder> owned = MakeFinder(&collector);
  RtpFrameReferenceFinder& finder = *owned;
  // 21 groups of a key frame each, ten sequence numbers apart; then a delta frame of the first group.
  for (int g = 0; g <= static_cast<int>(RtpFrameReferenceFinder::kMaxGopsTracked); ++g) {
    const uint16_t seq = static_cast<uint16_t>(1000 + g * 10);
    finder.ManageFrame(H264Frame(seq, seq, true));
  }
  EXPECT_EQ(collector.TakeFrames().size(), 21u);
  // The key frame that made 21 groups trimmed the table in the same call: the first group is gone.
  finder.ManageFrame(H264Frame(1001, 1001, false));
  EXPECT_TRUE(collector.TakeFrames().empty());
  // The second group is still known.
  finder.ManageFrame(H264Frame(1011, 1011, false));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{1011, {1010}}}));
}

// A key frame at 60000, then a run of `dropped` frames from before it (no group of pictures precedes them),
// then a frame of the group: the run is reported once when it held more than ten frames.
TEST(RtpFrameReferenceFinderTest, RunsOfFramesWithoutAGroupOverTenAreReported) {
  struct Case {
    int dropped;
    bool wraper;
    int events;
  };
  for (const Case& c : {Case{10, false, 0}, Case{11, false, 1}, Case{30, false, 1}, Case{11, true, 0}}) {
    SCOPED_TRACE(testing::Message() << c.dropped << (c.wraper ? " wraper" : " base"));
    std::vector<std::vector<std::string>> events;
    setGlobalEventReportCallback([&](const std::string& type, int32_t code, std::vector<std::string>& args) {
      EXPECT_EQ(type, "rtcEvent");
      EXPECT_EQ(code, 0);
      events.push_back(args);
    });
    Collector collector;
    std::unique_ptr<RtpFrameReferenceFinder> finder =
        c.wraper ? std::make_unique<RtpFrameReferenceFinderWraper>(&collector)
                 : std::make_unique<RtpFrameReferenceFinder>(&collector);
    finder->ManageFrame(H264Frame(60000, 60000, true));
    // Two-packet frames from 59000 on; the last one ends before the key frame.
    for (int i = 0; i < c.dropped; ++i) {
      const uint16_t first = static_cast<uint16_t>(59000 + 3 * i);
      finder->ManageFrame(H264Frame(first, static_cast<uint16_t>(first + 1), false));
    }
    EXPECT_EQ(finder->frames_dropped_without_gop(), c.dropped);
    finder->ManageFrame(H264Frame(60001, 60001, false));
    // A second, short run starts counting from nothing again.
    for (int i = 0; i < 5; ++i) finder->ManageFrame(H264Frame(static_cast<uint16_t>(59500 + i), 59500 + i, false));
    finder->ManageFrame(H264Frame(60002, 60002, false));
    setGlobalEventReportCallback(nullptr);
    ASSERT_EQ(static_cast<int>(events.size()), c.events);
    EXPECT_EQ(collector.TakeFrames(), (Frames{{60000, {}}, {60001, {60000}}, {60002, {60001}}}));
    if (c.events == 0) continue;
    const std::string last = std::to_string(59000 + 3 * (c.dropped - 1) + 1);
    EXPECT_EQ(events[0], (std::vector<std::string>{"100012",
                                                   "Drop Pacekt:" + std::to_string(c.dropped) + " Frame:" +
                                                       std::to_string(c.dropped) + " Drop Seq:59000-" + last,
                                                   "", "1004"}));
  }
}

// A group that goes on for more than 10000 numbers past its key frame is moved to the newest one, the older
// groups forgotten: a frame of the older group no longer finds one.
TEST(RtpFrameReferenceFinderTest, WraperKeepsOneGroupAfterAJumpOfMoreThan10000) {
  Collector collector;
  RtpFrameReferenceFinderWraper finder(&collector);
  finder.ManageFrame(H264Frame(100, 100, true));
  finder.ManageFrame(H264Frame(200, 200, true));
  uint16_t seq = 201;
  for (; seq <= 200 + 10000; ++seq) finder.ManageFrame(H264Frame(seq, seq, false));
  EXPECT_EQ(collector.TakeFrames().size(), 2u + 10000u);
  finder.ManageFrame(H264Frame(101, 101, false));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{101, {100}}})) << "still within 10000 of its group";
  finder.ManageFrame(H264Frame(seq, seq, false));  // 10001 past the key frame at 200.
  EXPECT_EQ(collector.TakeFrames(), (Frames{{seq, {seq - 1}}}));
  finder.ManageFrame(H264Frame(102, 102, false));
  EXPECT_TRUE(collector.TakeFrames().empty()) << "the group at 100 is gone";
  ++seq;
  finder.ManageFrame(H264Frame(seq, seq, false));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{seq, {seq - 1}}}));
}

TEST(RtpFrameReferenceFinderTest, TheTuningKeyChoosesTheFinder) {
  Collector collector;
  for (bool wraper : {false, true}) {
    test::ScopedTuning tuning({{"videoframe_finder_use_gop_seq_wrapper", wraper ? "true" : "false"}});
    std::unique_ptr<RtpFrameReferenceFinder> finder = CreateRtpFrameReferenceFinder(&collector, 0);
    EXPECT_EQ(dynamic_cast<RtpFrameReferenceFinderWraper*>(finder.get()) != nullptr, wraper);
  }
}

TEST(RtpFrameReferenceFinderTest, Vp8PictureIdsGapsAndKeyFrames) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector);
  finder.ManageFrame(Vp8Frame(1, false, 99));  // Before any key frame: waits.
  finder.ManageFrame(Vp8Frame(2, true, 100));
  finder.ManageFrame(Vp8Frame(3, false, 101));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{100, {}}, {101, {100}}}));
  // 102 is lost; 103 waits for it until a key frame makes it pointless.
  finder.ManageFrame(Vp8Frame(5, false, 103));
  EXPECT_TRUE(collector.TakeFrames().empty());
  finder.ManageFrame(Vp8Frame(6, true, 104));
  finder.ManageFrame(Vp8Frame(7, false, 105));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{104, {}}, {105, {104}}}));
  // The late 102 is older than the key frame: dropped.
  finder.ManageFrame(Vp8Frame(4, false, 102));
  EXPECT_TRUE(collector.TakeFrames().empty());
}

TEST(RtpFrameReferenceFinderTest, Vp8PictureIdWrapsAt15Bits) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector);
  finder.ManageFrame(Vp8Frame(1, true, 0x7FFE));
  finder.ManageFrame(Vp8Frame(2, false, 0x7FFF));
  finder.ManageFrame(Vp8Frame(3, false, 0));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{0x7FFE, {}}, {0x7FFF, {0x7FFE}}, {0x8000, {0x7FFF}}}));
}

TEST(RtpFrameReferenceFinderTest, Vp8TemporalLayers) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector);
  // Layers 0 2 1 2 0: the usual three-layer pattern, TL0PICIDX counting base frames.
  finder.ManageFrame(Vp8Frame(1, true, 10, 0, 200));
  finder.ManageFrame(Vp8Frame(2, false, 11, 2, 200, true));
  finder.ManageFrame(Vp8Frame(3, false, 12, 1, 200, true));
  finder.ManageFrame(Vp8Frame(4, false, 13, 2, 200, false));
  finder.ManageFrame(Vp8Frame(5, false, 14, 0, 201));
  EXPECT_EQ(collector.TakeFrames(),
            (Frames{{10, {}}, {11, {10}}, {12, {10}}, {13, {10, 12}}, {14, {10}}}));
  // A base frame whose predecessor on the base layer is missing waits for it.
  finder.ManageFrame(Vp8Frame(8, false, 17, 0, 203));
  EXPECT_TRUE(collector.TakeFrames().empty());
  finder.ManageFrame(Vp8Frame(6, false, 15, 2, 201, true));
  finder.ManageFrame(Vp8Frame(7, false, 16, 0, 202));
  EXPECT_EQ(collector.TakeFrames(), (Frames{{15, {14}}, {16, {14}}, {17, {16}}}));
}

TEST(RtpFrameReferenceFinderTest, OffsetShiftsIdsAndClearToDropsStashedFrames) {
  Collector collector;
  RtpFrameReferenceFinder finder(&collector, 65535);
  finder.ManageFrame(H264Frame(1, 1, true));
  finder.ManageFrame(H264Frame(5, 5, false));  // Waits for 2..4.
  EXPECT_EQ(collector.TakeFrames(), (Frames{{65536, {}}}));
  finder.ClearTo(5);
  finder.ManageFrame(H264Frame(2, 4, false));  // Older than the clear mark.
  EXPECT_TRUE(collector.TakeFrames().empty());
}

}  // namespace
}  // namespace rtp_frame_reference_finder_unittest
}  // namespace video_coding
}  // namespace webrtc
