// Producer records over real producer and data-producer objects whose transport side records every call:
// what release and close close, what they log, and what stays readable afterwards.
#include "client/stream/stream_producer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/stream/stream_test_util.h"

namespace zrtc {
namespace client {
namespace stream {
namespace {

using testing_util::HandleRecorder;
using testing_util::LogCapture;
using Events = std::vector<std::string>;

// The text is matched without folding case or trimming blanks, which is why "Audio" and "audio "
// (with a trailing blank) are in the table next to the empty text.
TEST(StreamProducerInfoTest, KindOfMediaIsAudioOnlyForTheExactText) {
  const std::pair<const char*, StreamType::Type> cases[] = {
      {"audio", StreamType::kAudio}, {"Audio", StreamType::kVideo}, {"audio ", StreamType::kVideo},
      {"video", StreamType::kVideo}, {"", StreamType::kVideo},
  };
  for (const auto& c : cases) EXPECT_EQ(StreamProducerInfo::KindOfMedia(c.first), c.second) << c.first;
}

// release() per kind and handle: which object is closed, which error line is written, and that the
// handle record and its object are gone while the ids stay.
TEST(StreamProducerInfoTest, ReleaseClosesTheHandleOfItsKind) {
  // The two "Empty" values build a handle record whose object pointer is still null, while kNone
  // passes no record at all. Release has to cope with both.
  enum Handle { kNone, kMediaEmpty, kMedia, kDataEmpty, kData };
  struct Case {
    const char* name;
    StreamType::Type kind;
    Handle handle;
    Events events;
    bool errorLine;
  };
  const Case cases[] = {
      {"audio", StreamType::kAudio, kMedia, {"close p1", "destroyed p1"}, false},
      {"video", StreamType::kVideo, kMedia, {"close p1", "destroyed p1"}, false},
      {"video, handle not stored yet", StreamType::kVideo, kMediaEmpty, {}, false},
      {"data", StreamType::kData, kData, {"close d1", "destroyed d1"}, false},
      {"data, handle not stored yet", StreamType::kData, kDataEmpty, {}, false},
      // The wrong close is never made: a media handle under a data record is only destroyed.
      {"data record with a media handle", StreamType::kData, kMedia, {"destroyed p1"}, false},
      {"undefined kind", StreamType::kUndefined, kMedia, {"destroyed p1"}, true},
      {"no handle record", StreamType::kAudio, kNone, {}, false},
  };
  // Each round builds a fresh recorder and record, so events of one case cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the record so that it is destroyed after it: the producer objects get the
    // recorder as their listener and report to it while they are being destroyed.
    HandleRecorder rec;
    std::unique_ptr<ProducerWrapper> wrapper;
    if (c.handle == kMediaEmpty) wrapper = std::make_unique<ProducerWrapper>("s1");
    if (c.handle == kMedia) wrapper = rec.producerWrapper("p1", "s1");
    // A data handle travels through the base class pointer. ProducerWrapper's virtual destructor
    // makes sure the data producer in it is destroyed as well.
    if (c.handle == kDataEmpty) wrapper = std::make_unique<DataProducerWrapper>("s1", "chat");
    if (c.handle == kData) wrapper = rec.dataProducerWrapper("d1", "chat");
    // Two ids are in play: "srv-p1" is the producer id kept by the record itself, while "p1" or
    // "d1" is the id of the object inside the handle and the one the events show.
    StreamProducerInfo info(c.kind, "42", "s1", std::move(wrapper), "srv-p1", false);
    LogCapture logs;
    info.release();
    // The order counts too: the close has to be reported before the destruction.
    EXPECT_EQ(rec.take(), c.events);
    // Compared in every case, so a case that expects no error fails if the line turns up.
    EXPECT_EQ(logs.contains("releaseProducer kind undefine but producer is not null"), c.errorLine);
    if (c.errorLine) {
      EXPECT_EQ(logs.severityOf("releaseProducer kind undefine"), rtc::LS_ERROR);
    }
    EXPECT_TRUE(logs.contains("releaseProducer start"));
    EXPECT_TRUE(logs.contains("releaseProducer end"));
    EXPECT_EQ(info.producerWrapper_, nullptr);
    EXPECT_FALSE(info.hasProducer());
    EXPECT_EQ(info.getProducerId(), "srv-p1");
    EXPECT_EQ(info.streamId, "s1");
    EXPECT_EQ(info.peerId, "42");
  }
}

// The first release drops the handle record, so the second finds nothing to close or destroy and
// leaves only its start and end lines.
TEST(StreamProducerInfoTest, ReleaseTwiceOnlyTracesTheSecondTime) {
  HandleRecorder rec;
  StreamProducerInfo info(StreamType::kAudio, "42", "s1", rec.producerWrapper("p1"), "srv-p1", false);
  info.release();
  // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
  // its comma into two macro arguments.
  EXPECT_EQ(rec.take(), (Events{"close p1", "destroyed p1"}));
  // Capturing starts after the first release, whose own lines would otherwise be mixed with those
  // of the second.
  LogCapture logs;
  info.release();
  EXPECT_TRUE(rec.take().empty());
  EXPECT_TRUE(logs.contains("releaseProducer start"));
  EXPECT_TRUE(logs.contains("releaseProducer end"));
  EXPECT_FALSE(logs.contains("close producer"));
}

// Close and release differ in what they leave behind: close ends the object but keeps it and its
// record, label included, and release drops both.
TEST(StreamProducerInfoTest, CloseKeepsTheHandleRecordForALaterRelease) {
  HandleRecorder rec;
  StreamProducerInfo info(StreamType::kData, "42", "s1", rec.dataProducerWrapper("d1", "chat"), "srv-d1", false);
  info.close();
  EXPECT_EQ(rec.take(), (Events{"close d1"}));
  // The channel's own counter shows that the close went through the data producer down to its data
  // channel.
  EXPECT_EQ(rec.channels[0]->closeCalls, 1);
  ASSERT_NE(info.producerWrapper_, nullptr);
  EXPECT_TRUE(info.hasProducer());
  EXPECT_EQ(info.label(), "chat");
  // The object is closed already; release only destroys it.
  info.release();
  EXPECT_EQ(rec.take(), (Events{"destroyed d1"}));
  EXPECT_EQ(rec.channels[0]->closeCalls, 1);
}

// The error line begins with the name of the operation, so the same situation reads
// "closeProducer" here and "releaseProducer" after a release.
TEST(StreamProducerInfoTest, CloseOfAnUndefinedKindLogsItsOwnText) {
  HandleRecorder rec;
  StreamProducerInfo info(StreamType::kUndefined, "42", "s1", rec.producerWrapper("p1"), "srv-p1", false);
  LogCapture logs;
  info.close();
  EXPECT_TRUE(logs.contains("closeProducer kind undefine but producer is not null"));
  // Nothing is closed for an undefined kind, and nothing is destroyed yet either, because close
  // leaves the object in its record until `info` goes out of scope.
  EXPECT_TRUE(rec.take().empty());
}

// Each record lacks one thing: the first the id, the second the handle record, the third only the
// object inside the handle record, which does not count.
TEST(StreamProducerInfoTest, HasProducerNeedsTheIdAndTheHandleRecord) {
  HandleRecorder rec;
  StreamProducerInfo noId(StreamType::kVideo, "42", "s1", rec.producerWrapper("p1"), "", false);
  EXPECT_FALSE(noId.hasProducer());
  StreamProducerInfo noHandle(StreamType::kVideo, "42", "s2", nullptr, "srv", false);
  EXPECT_FALSE(noHandle.hasProducer());
  // The handle inside is not looked at.
  StreamProducerInfo emptyHandle(StreamType::kVideo, "42", "s3", std::make_unique<ProducerWrapper>("s3"), "srv",
                                 true);
  EXPECT_TRUE(emptyHandle.hasProducer());
  EXPECT_TRUE(emptyHandle.isScreen);
  EXPECT_EQ(emptyHandle.getState(), PublishState::kInitial);
  EXPECT_FALSE(emptyHandle.isNeed);
  // The state is stored as given, without a check against the current one: 3 goes in and 3 comes
  // out.
  emptyHandle.setState(static_cast<PublishState>(3));
  EXPECT_EQ(static_cast<int32_t>(emptyHandle.getState()), 3);
}

// The inner blocks end the record's life while the recorder is still there to be asked.
TEST(StreamProducerInfoTest, DestroyingARecordClosesItsOpenHandle) {
  HandleRecorder rec;
  {
    StreamProducerInfo info(StreamType::kVideo, "42", "s1", rec.producerWrapper("p1"), "srv-p1", false);
  }
  EXPECT_EQ(rec.take(), (Events{"close p1", "destroyed p1"}));
  {
    StreamProducerInfo info(StreamType::kVideo, "42", "s1", rec.producerWrapper("p2"), "srv-p2", false);
    // Closed by hand first, so the destructor must not close again: the list holds a single "close
    // p2" before the destruction.
    info.close();
  }
  EXPECT_EQ(rec.take(), (Events{"close p2", "destroyed p2"}));
}

// The label lives in the data handle record, not in the stream record, so it is lost on release
// although the ids stay.
TEST(StreamProducerInfoTest, LabelComesFromADataHandleRecordOnly) {
  HandleRecorder rec;
  StreamProducerInfo media(StreamType::kVideo, "42", "s1", rec.producerWrapper("p1"), "srv", false);
  EXPECT_EQ(media.dataWrapper(), nullptr);
  EXPECT_EQ(media.label(), "");
  StreamProducerInfo data(StreamType::kData, "42", "s2", rec.dataProducerWrapper("d1", "files"), "srv", false);
  ASSERT_NE(data.dataWrapper(), nullptr);
  EXPECT_EQ(data.label(), "files");
  data.release();
  EXPECT_EQ(data.label(), "");
}

}  // namespace
}  // namespace stream
}  // namespace client
}  // namespace zrtc
