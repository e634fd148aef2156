// Consumer records: over recorded handles (what release and close close and log), the constructor of a
// per-subscription record, and over real transports of the media transport client, where the record's
// consumer must go before the transport it points into.
#include "client/stream/stream_consumer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/config/config_test_util.h"
#include "client/stream/stream_test_util.h"
#include "client/stream/transport_test_util.h"

namespace zrtc {
namespace client {
namespace stream {
namespace {

using json = nlohmann::json;
using testing_util::HandleRecorder;
using testing_util::LogCapture;
using testing_util::SubscriptionOffer;
using Events = std::vector<std::string>;

TEST(StreamConsumerInfoTest, RecordFromAStreamIdStartsUndefined) {
  // Declared before the record, so it is destroyed after it and still exists when the record's
  // destructor releases the handle.
  HandleRecorder rec;
  StreamConsumerInfo info("u.r.cam.1", rec.consumerWrapper("c1"));
  EXPECT_EQ(info.kind, StreamType::kUndefined);
  EXPECT_EQ(info.peerId, "");
  EXPECT_EQ(info.streamId, "u.r.cam.1");
  EXPECT_FALSE(info.isNeed);
  EXPECT_EQ(info.getState(), SubscribeState::kUnsubscribed);
  EXPECT_EQ(info.transport, nullptr);
  EXPECT_EQ(info.getConsumerId(), "");
  EXPECT_EQ(info.tid, "");
  // The wrapper is there but the id is still empty; hasConsumer() needs both, and setting the id
  // below turns it true.
  EXPECT_FALSE(info.hasConsumer());
  info.setConsumerId("srv-c1");
  EXPECT_TRUE(info.hasConsumer());
}

TEST(StreamConsumerInfoTest, StreamTransportRecordTakesThePeerIdFromTheStreamId) {
  // The peer id is the second of at least four dot-separated parts. room.1234.camera and a..b.c
  // have only three, so both give an empty peer id.
  const std::pair<const char*, const char*> cases[] = {
      {"room.1234.camera.0", "1234"},
      {"room.1234.camera", ""},
      {"a..b.c", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The null transport is enough here because the constructor only stores it, and release checks
    // it before dropping it.
    StreamConsumerInfo info("tid-7", c.first, 2, 3, nullptr, std::make_unique<ConsumerWrapper>());
    EXPECT_EQ(info.peerId, c.second) << c.first;
    EXPECT_EQ(info.kind, StreamType::kStreamVideo);
    EXPECT_EQ(info.tid, "tid-7");
    EXPECT_EQ(info.subLayer, 2);
    EXPECT_EQ(info.preferLayer, 2);
    EXPECT_EQ(info.subMode, 3);
    EXPECT_EQ(info.getState(), SubscribeState::kUnsubscribed);
    EXPECT_FALSE(info.isNeed);
    EXPECT_EQ(info.getConsumerId(), "");
  }
}

// Runs release() over pairings of kind and handle. Close is expected only where the kind matches
// the object held, but an object that is held is destroyed in each case, closed or not.
TEST(StreamConsumerInfoTest, ReleaseClosesTheHandleOfItsKind) {
  // kNone leaves the wrapper null, while kEmpty gives a wrapper that holds neither a consumer nor
  // a data consumer.
  enum Handle { kNone, kEmpty, kMedia, kData };
  struct Case {
    const char* name;
    StreamType::Type kind;
    Handle handle;
    std::string consumerId;
    Events events;
    bool errorLine;
  };
  // In the row with a data record and a media handle, closeHandle() looks only at dataConsumer,
  // finds none and closes nothing; resetting the wrapper still destroys c1. The undefined rows
  // skip the close as well, and only the one with a consumer id logs the error.
  const Case cases[] = {
      {"audio", StreamType::kAudio, kMedia, "c", {"close c1", "destroyed c1"}, false},
      {"video", StreamType::kVideo, kMedia, "c", {"close c1", "destroyed c1"}, false},
      {"stream video", StreamType::kStreamVideo, kMedia, "c", {"close c1", "destroyed c1"}, false},
      {"data", StreamType::kData, kData, "c", {"close d1", "destroyed d1"}, false},
      {"data record, media handle", StreamType::kData, kMedia, "c", {"destroyed c1"}, false},
      {"video, consumer not made yet", StreamType::kVideo, kEmpty, "", {}, false},
      {"undefined with a consumer id", StreamType::kUndefined, kMedia, "c", {"destroyed c1"}, true},
      {"undefined without a consumer id", StreamType::kUndefined, kMedia, "", {"destroyed c1"}, false},
      {"no handle record", StreamType::kVideo, kNone, "c", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandleRecorder rec;
    std::unique_ptr<ConsumerWrapper> wrapper;
    if (c.handle == kEmpty) wrapper = std::make_unique<ConsumerWrapper>();
    if (c.handle == kMedia) wrapper = rec.consumerWrapper("c1");
    if (c.handle == kData) wrapper = rec.dataConsumerWrapper("d1");
    StreamConsumerInfo info("s1", std::move(wrapper));
    // This constructor leaves the kind undefined, so the case's kind has to be set before
    // release() chooses what to close.
    info.kind = c.kind;
    info.setConsumerId(c.consumerId);
    // Created after the setup and just before release(), so the lines checked below come from that
    // call.
    LogCapture logs;
    info.release();
    EXPECT_EQ(rec.take(), c.events);
    EXPECT_EQ(logs.contains("releaseConsumer kind undefine but consumer is not null"), c.errorLine);
    EXPECT_TRUE(logs.contains("releaseConsumer start"));
    EXPECT_TRUE(logs.contains("releaseConsumer end"));
    EXPECT_EQ(info.consumerWrapper_, nullptr);
    EXPECT_FALSE(info.hasConsumer());
    // The id outlives the handle, so a caller can still read which consumer the released record
    // stood for.
    EXPECT_EQ(info.getConsumerId(), c.consumerId);
  }
}

TEST(StreamConsumerInfoTest, CloseThenReleaseClosesOnceAndReleaseTwiceIsHarmless) {
  HandleRecorder rec;
  StreamConsumerInfo info("s1", rec.dataConsumerWrapper("d1"));
  info.kind = StreamType::kData;
  info.setConsumerId("srv-d1");
  info.close();
  // Only the close is recorded: the data consumer itself lives on in the wrapper until release().
  EXPECT_EQ(rec.take(), (Events{"close d1"}));
  EXPECT_TRUE(info.hasConsumer());
  info.release();
  EXPECT_EQ(rec.take(), (Events{"destroyed d1"}));
  // release() called Close() on the data consumer again, yet the channel below it was closed just
  // once.
  EXPECT_EQ(rec.channels[0]->closeCalls, 1);
  // The wrapper is null by now, so this call has nothing left to close or destroy.
  info.release();
  EXPECT_TRUE(rec.take().empty());
}

// The kind stays undefined throughout, so close() never reaches the consumer; the id alone decides
// whether the error line is logged.
TEST(StreamConsumerInfoTest, CloseOfAnUndefinedKindLogsOnlyWithAConsumerId) {
  HandleRecorder rec;
  StreamConsumerInfo info("s1", rec.consumerWrapper("c1"));
  {
    // The inner block ends this capture before the second one begins, so each sees the log lines
    // of one close() call.
    LogCapture logs;
    info.close();
    EXPECT_FALSE(logs.contains("closeConsumer kind undefine"));
  }
  info.setConsumerId("srv");
  LogCapture logs;
  info.close();
  EXPECT_TRUE(logs.contains("closeConsumer kind undefine but consumer is not null"));
  // Neither call closed c1, and it is not destroyed yet either, because close() keeps the wrapper.
  EXPECT_TRUE(rec.take().empty());
}

TEST(StreamConsumerInfoTest, SettersStoreLayersModeAndState) {
  // The two wrapper texts are stored as given; the record does not take its own peer id from them.
  StreamConsumerInfo info("s1", std::make_unique<ConsumerWrapper>("common", "s1"));
  info.setSubLayer(2);
  info.setPreferLayer(1);
  info.setSubMode(2);
  info.setState(SubscribeState::kSubscribing);
  EXPECT_EQ(info.subLayer, 2);
  EXPECT_EQ(info.preferLayer, 1);
  EXPECT_EQ(info.subMode, 2);
  EXPECT_EQ(info.getState(), SubscribeState::kSubscribing);
  EXPECT_EQ(info.consumerWrapper_->peerId, "common");
  EXPECT_EQ(info.consumerWrapper_->streamId, "s1");
}

// ---- Over the media transport client's real transports ----

class StreamConsumerTransportTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the device is already loaded when a test asks it for a stream
  // transport.
  void SetUp() override { device.Load(testing_util::RouterCaps(), &options, true); }

  // Its address is handed to the device and to the transports. Members are destroyed in reverse
  // order, so it outlasts the device.
  sfuclient::PeerConnection::Options options;
  sfuclient::Device device;
  testing_util::TransportRoom room;
};

// The record holds the last reference to its stream transport: releasing it must close and destroy the
// consumer (which tells the transport) before the transport goes.
TEST_F(StreamConsumerTransportTest, RecordDropsItsStreamTransportAfterTheConsumer) {
  std::shared_ptr<sfuclient::StreamTransport> transport = device.CreateStreamTransport("st1", &room, &options);
  ASSERT_TRUE(transport);
  auto wrapper = std::make_unique<ConsumerWrapper>();
  // The wrapper takes ownership of the consumer that Consume() returns; the transport keeps only a
  // plain pointer to it.
  wrapper->consumer.reset(
      transport->Consume(&room, "c1", "p1", "room.77.cam.1", "video", SubscriptionOffer(), json::object()));
  ASSERT_TRUE(wrapper->consumer);
  // Taken before the move below empties the local pointer. A weak pointer does not keep the
  // transport alive, so it can show when the last owner let go.
  std::weak_ptr<sfuclient::StreamTransport> watch = transport;
  auto info = std::make_unique<StreamConsumerInfo>("tid-1", "room.77.cam.1", 1, 2, std::move(transport),
                                                   std::move(wrapper));
  info->setConsumerId("c1");
  EXPECT_EQ(info->peerId, "77");
  info->release();
  // Expiry proves that the record was the last owner, so neither the device nor the consumer held
  // the transport any longer.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(info->transport, nullptr);
  // Closed through its transport, never told that the transport went first.
  EXPECT_TRUE(room.take().empty());
  // The destructor goes through the release steps again, this time with both the wrapper and the
  // transport already null.
  info.reset();
}

// Nobody calls release() here, so the destructor alone has to close and destroy the consumer
// before it drops the transport.
TEST_F(StreamConsumerTransportTest, DestroyingAnUnreleasedRecordAlsoKeepsTheOrder) {
  std::shared_ptr<sfuclient::StreamTransport> transport = device.CreateStreamTransport("st1", &room, &options);
  auto wrapper = std::make_unique<ConsumerWrapper>();
  wrapper->consumer.reset(
      transport->Consume(&room, "c1", "p1", "room.77.cam.1", "video", SubscriptionOffer(), json::object()));
  ASSERT_TRUE(wrapper->consumer);
  std::weak_ptr<sfuclient::StreamTransport> watch = transport;
  {
    // Both pointers are moved in, which leaves the record as owner; the end of this block destroys
    // it and starts the teardown.
    StreamConsumerInfo info("tid-1", "room.77.cam.1", 1, 2, std::move(transport), std::move(wrapper));
    info.setConsumerId("c1");
  }
  EXPECT_TRUE(watch.expired());
  // The room, which was passed to both the transport and the consumer, has recorded no event, just
  // as after an explicit release().
  EXPECT_TRUE(room.take().empty());
}

}  // namespace
}  // namespace stream
}  // namespace client
}  // namespace zrtc
