// The room registry over recorded handles: which records each operation chooses, the release-then-action
// order, the counting and mode rules, the state and limiter rules, and reads from a second thread.
#include "client/room/room_manager.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/common/wall_clock.h"
#include "client/config/config_test_util.h"
#include "client/stream/stream_test_util.h"

namespace zrtc {
namespace client {
namespace room {
namespace {

using stream::ConsumerWrapper;
using stream::ProducerWrapper;
using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;
using stream::StreamType;
using stream::SubscribeState;
using testing_util::HandleRecorder;
using testing_util::LogCapture;
using Events = std::vector<std::string>;

// Fixture that fills the registry with records whose handles report into `rec` by name, so a test
// can compare the exact sequence of closes and destructions. The registry owns each record from
// the add call on; the raw pointers the helpers return are good only until that record is removed
// or released.
class RoomManagerTest : public ::testing::Test {
 protected:
  // A media producer record whose handle is named `handle` ("" for a record without a handle record).
  StreamProducerInfo* AddProducer(StreamType::Type kind, const std::string& streamId, const std::string& producerId,
                                  const std::string& handle) {
    // With an empty name the record gets a null wrapper. It may still carry a producer id, which
    // lets tests tell "no id yet" from "no handle record".
    auto* info = new StreamProducerInfo(kind, "42", streamId, handle.empty() ? nullptr : rec.producerWrapper(handle),
                                        producerId, false);
    manager.addProducer(info);
    return info;
  }
  StreamProducerInfo* AddDataProducer(const std::string& streamId, const std::string& producerId,
                                      const std::string& handle, const std::string& label) {
    // The label travels in the data wrapper, not in the record's constructor arguments, so a data
    // record without a wrapper has no label to match.
    auto* info = new StreamProducerInfo(StreamType::kData, "42", streamId, rec.dataProducerWrapper(handle, label),
                                        producerId, false);
    manager.addProducer(info);
    return info;
  }
  // A consumer record; an empty consumer id leaves it without a consumer as far as the registry is concerned.
  StreamConsumerInfo* AddConsumer(StreamType::Type kind, const std::string& streamId, const std::string& consumerId,
                                  const std::string& peerId = "7",
                                  SubscribeState state = SubscribeState::kSubscribed) {
    // The handle name is derived from the stream id: stream "a1" shows up as "close h-a1" and
    // "destroyed h-a1". Data records need the other wrapper because they hold a data consumer.
    auto wrapper = kind == StreamType::kData ? rec.dataConsumerWrapper("h-" + streamId)
                                             : rec.consumerWrapper("h-" + streamId);
    auto* info = new StreamConsumerInfo(streamId, std::move(wrapper));
    // Everything is filled in before addConsumer hands the record over; from then on a read from
    // another thread could meet it.
    info->kind = kind;
    info->peerId = peerId;
    info->setConsumerId(consumerId);
    info->setState(state);
    manager.addConsumer(info);
    return info;
  }
  // Lists the stream ids in the order of the walk. Excluding kAll excludes nothing, because no
  // record here has that kind, so records without a producer are listed too.
  std::vector<std::string> ProducerStreams() {
    std::vector<std::string> out;
    manager.forEachProducerUnType(StreamType::kAll, [&](StreamProducerInfo* p) { out.push_back(p->streamId); });
    return out;
  }
  std::vector<std::string> ConsumerStreams() {
    std::vector<std::string> out;
    manager.forEachConsumerUnType(StreamType::kAll, [&](StreamConsumerInfo* c) { out.push_back(c->streamId); });
    return out;
  }

  HandleRecorder rec;  // outlives the registry: the records report into it when they go
  RoomManager manager;
};

TEST_F(RoomManagerTest, RemoveByIdTakesTheFirstMatchReleasesThenRunsTheAction) {
  for (bool byStreamId : {true, false}) {
    SCOPED_TRACE(byStreamId ? "by stream id" : "by producer id");
    // The first pass leaves the h2 record behind. It is released and its events are dropped here,
    // so the second pass starts from an empty registry and an empty event list.
    manager.releaseRoom();
    rec.take();
    // Both records share both ids, so only the handle name shows which one was taken: h1 was added
    // first and must go, h2 must stay.
    AddProducer(StreamType::kAudio, "s1", "p1", "h1");
    AddProducer(StreamType::kAudio, "s1", "p1", "h2");
    Events seen;
    // Taking the events inside the action captures what happened before it ran. The record itself
    // is still alive at that point: its handle is gone, but its stream id and producer id can
    // still be read, which is what an action relies on.
    auto action = [&](StreamProducerInfo* p) {
      seen = rec.take();
      EXPECT_FALSE(p->hasProducer());
      EXPECT_EQ(p->getProducerId(), "p1");
      seen.push_back("action " + p->streamId);
    };
    if (byStreamId)
      manager.removeProducerByStreamId("s1", action);
    else
      manager.removeProducerByProducerId("p1", action);
    EXPECT_EQ(seen, (Events{"close h1", "destroyed h1", "action s1"}));
    ASSERT_EQ(manager.producerSize(StreamType::kAll), 1u);
    StreamProducerInfo* left = manager.containProducerByStreamId("s1", nullptr);
    ASSERT_NE(left, nullptr);
    // The survivor must still hold its wrapper; a removal that went on past the first match would
    // have released h2 as well.
    EXPECT_NE(left->producerWrapper_, nullptr);
  }
}

TEST_F(RoomManagerTest, RemovingARecordWithoutAProducerDestroysItWithoutTheAction) {
  AddProducer(StreamType::kVideo, "s1", "", "h1");  // no producer id yet
  AddProducer(StreamType::kVideo, "s2", "p2", "");  // no handle record
  int actions = 0;
  // The record is found by its stream id although it has no producer id. The action depends on a
  // held producer, which takes both an id and a handle record; s1 lacks the first and p2's record
  // the second, so neither removal runs it.
  manager.removeProducerByStreamId("s1", [&](StreamProducerInfo*) { ++actions; });
  manager.removeProducerByProducerId("p2", [&](StreamProducerInfo*) { ++actions; });
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(manager.producerSize(StreamType::kAll), 0u);
  // Destroying still closes the handle that was there.
  EXPECT_EQ(rec.take(), (Events{"close h1", "destroyed h1"}));
  // Nothing found: nothing happens.
  manager.removeProducerByStreamId("none", [&](StreamProducerInfo*) { ++actions; });
  EXPECT_EQ(actions, 0);
}

// Removing label "a" also sweeps out d-pending, whose label is "c", because it is a data record
// with no producer id yet. The action runs for the matching record alone, and the video record
// without an id stays because the sweep covers only data records.
TEST_F(RoomManagerTest, RemoveByLabelTakesTheLabelAndDataRecordsWithoutAProducer) {
  AddDataProducer("d-a", "p-a", "ha", "a");
  AddDataProducer("d-b", "p-b", "hb", "b");
  AddDataProducer("d-pending", "", "hc", "c");
  AddProducer(StreamType::kVideo, "v", "", "hv");
  rec.take();
  std::vector<std::string> actions;
  manager.removeProducerByLabel("a", [&](StreamProducerInfo* p) { actions.push_back(p->streamId); });
  EXPECT_EQ(actions, (std::vector<std::string>{"d-a"}));
  EXPECT_EQ(ProducerStreams(), (std::vector<std::string>{"d-b", "v"}));
  EXPECT_EQ(rec.take(), (Events{"close ha", "destroyed ha", "close hc", "destroyed hc"}));
}

// The kind passed to the UnType removals is the one to keep; records of the other kinds go, in the
// order they were added.
TEST_F(RoomManagerTest, RemoveUnTypeKeepsOnlyThatKind) {
  AddProducer(StreamType::kAudio, "a", "p1", "h1");
  AddDataProducer("d", "p2", "h2", "chat");
  AddProducer(StreamType::kVideo, "v", "p3", "h3");
  manager.removeProducerUnType(StreamType::kData);
  EXPECT_EQ(ProducerStreams(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(rec.take(), (Events{"close h1", "destroyed h1", "close h3", "destroyed h3"}));

  AddConsumer(StreamType::kAudio, "ca", "c1");
  AddConsumer(StreamType::kData, "cd", "c2");
  // This record has no consumer id, yet the removal takes it like the others and its handle is
  // still closed before it is destroyed.
  AddConsumer(StreamType::kStreamVideo, "cv", "");
  rec.take();
  manager.removeConsumerUnType(StreamType::kData);
  EXPECT_EQ(ConsumerStreams(), (std::vector<std::string>{"cd"}));
  EXPECT_EQ(rec.take(), (Events{"close h-ca", "destroyed h-ca", "close h-cv", "destroyed h-cv"}));
}

TEST_F(RoomManagerTest, ProducerLookupsWalksSizesAndCloses) {
  AddProducer(StreamType::kAudio, "a", "p1", "h1");
  AddProducer(StreamType::kVideo, "v1", "", "h2");
  AddProducer(StreamType::kVideo, "v2", "p3", "h3");
  AddDataProducer("d1", "p4", "h4", "chat");
  AddDataProducer("d2", "p5", "h5", "files");
  rec.take();

  int calls = 0;
  // The result is dereferenced directly, so this lookup has to hit. The callback runs on a hit and
  // not on a miss, hence one call after the two lookups.
  EXPECT_EQ(manager.containProducerByProducerId("p3", [&](StreamProducerInfo*) { ++calls; })->streamId, "v2");
  EXPECT_EQ(manager.containProducerByStreamId("none", [&](StreamProducerInfo*) { ++calls; }), nullptr);
  EXPECT_EQ(calls, 1);

  std::vector<std::string> seen;
  // Three walks append to one list: the video walk gives v1 and v2, the label walk gives d2, and
  // the walk that leaves out data gives a, v1 and v2. v1 is visited although it has no producer
  // id, so a walk's callback must not assume a producer.
  manager.forEachProducerByType(StreamType::kVideo, [&](StreamProducerInfo* p) { seen.push_back(p->streamId); });
  manager.forEachProducerByType(StreamType::kData, "files",
                                [&](StreamProducerInfo* p) { seen.push_back(p->streamId); });
  manager.forEachProducerUnType(StreamType::kData, [&](StreamProducerInfo* p) { seen.push_back(p->streamId); });
  EXPECT_EQ(seen, (std::vector<std::string>{"v1", "v2", "d2", "a", "v1", "v2"}));

  // kAll is the total, 1 audio + 2 video + 2 data = 5. kUndefined is matched like an ordinary kind
  // and is no wildcard, so it counts 0 here.
  const std::pair<StreamType::Type, uint32_t> sizes[] = {{StreamType::kAll, 5},   {StreamType::kVideo, 2},
                                                         {StreamType::kData, 2},  {StreamType::kAudio, 1},
                                                         {StreamType::kUndefined, 0}};
  for (const auto& s : sizes) EXPECT_EQ(manager.producerSize(s.first), s.second) << s.first;

  // The first video record has no producer id: the close goes to the next one, and only to it.
  manager.closeProducerByType(StreamType::kVideo);
  manager.closeProducer("d1");
  // v1 has no producer id, so this close does nothing; h2 is missing from the events below.
  manager.closeProducer("v1");
  EXPECT_EQ(rec.take(), (Events{"close h3", "close h4"}));
  // Closing leaves the records in place, so the size is still 5 after two handles were closed.
  EXPECT_EQ(manager.producerSize(StreamType::kAll), 5u);
}

// An empty label is a real value to match. d1 carries it in its wrapper, while d0 has no wrapper
// to read a label from and must be passed over, not dereferenced or treated as unlabelled.
TEST_F(RoomManagerTest, DataLabelWalkSkipsRecordsWithoutAHandleRecord) {
  manager.addProducer(new StreamProducerInfo(StreamType::kData, "42", "d0", nullptr, "p0", false));
  AddDataProducer("d1", "p1", "h1", "");
  std::vector<std::string> seen;
  manager.forEachProducerByType(StreamType::kData, "", [&](StreamProducerInfo* p) { seen.push_back(p->streamId); });
  EXPECT_EQ(seen, (std::vector<std::string>{"d1"}));
}

TEST_F(RoomManagerTest, ConsumerRemovalsAndCloses) {
  AddConsumer(StreamType::kAudio, "a1", "c1", "7");
  AddConsumer(StreamType::kVideo, "v1", "c2", "7", SubscribeState::kSubscribing);
  AddConsumer(StreamType::kVideo, "v2", "c3", "8");
  AddConsumer(StreamType::kData, "d1", "", "8");
  AddConsumer(StreamType::kData, "d2", "c5", "8");
  AddConsumer(StreamType::kData, "d3", "c6", "8");
  rec.take();

  // The first data record holds no consumer: only the second one is closed.
  manager.closeConsumerByType(StreamType::kData);
  // v2 has a consumer and is closed, while d1 has no consumer id and is left alone. The events
  // therefore hold h-d2 from the kind-wise close, then h-v2, and nothing for h-d3.
  manager.closeConsumer("v2");
  manager.closeConsumer("d1");
  EXPECT_EQ(rec.take(), (Events{"close h-d2", "close h-v2"}));

  std::vector<std::string> actions;
  // As with producers, the consumer is released before the action runs, while the record's own
  // fields stay readable.
  manager.removeConsumer("a1", [&](StreamConsumerInfo* c) {
    EXPECT_FALSE(c->hasConsumer());
    actions.push_back(c->streamId);
  });
  // The record is removed although it has no consumer, but the action is skipped, so `actions`
  // holds only a1.
  manager.removeConsumer("d1", [&](StreamConsumerInfo* c) { actions.push_back(c->streamId); });
  EXPECT_EQ(actions, (std::vector<std::string>{"a1"}));
  // A record destroyed with its handle still open closes it on the way.
  EXPECT_EQ(rec.take(), (Events{"close h-a1", "destroyed h-a1", "close h-d1", "destroyed h-d1"}));

  // The capture starts here so that the lines checked come from the removal by peer. The stream's
  // state is logged as its number, 1 for kSubscribing.
  LogCapture logs;
  manager.removeConsumerByPeerId("7");
  EXPECT_TRUE(logs.contains("removeConsumerByPeerId start 7"));
  EXPECT_TRUE(logs.contains("v1 stream states 1"));
  // a1 was removed earlier, so v1 is the last record of peer 7. Peer 8's records keep their order,
  // without the d1 removed above.
  EXPECT_EQ(ConsumerStreams(), (std::vector<std::string>{"v2", "d2", "d3"}));
  EXPECT_EQ(rec.take(), (Events{"close h-v1", "destroyed h-v1"}));
}

TEST_F(RoomManagerTest, ConsumerLookupsAndIdConversions) {
  AddConsumer(StreamType::kVideo, "v1", "c1");
  AddConsumer(StreamType::kUndefined, "u1", "");
  AddConsumer(StreamType::kStreamVideo, "sv1", "c3");
  EXPECT_EQ(manager.consumerId2StreamId("c3"), "sv1");
  // An id that is not found converts to an empty string, in both directions, so callers have to
  // check for it before using the result.
  EXPECT_EQ(manager.consumerId2StreamId("nope"), "");
  EXPECT_EQ(manager.streamId2ConsumerId("v1"), "c1");
  EXPECT_EQ(manager.streamId2ConsumerId("nope"), "");
  int calls = 0;
  EXPECT_EQ(manager.containConsumerByConsumerId("c1", [&](StreamConsumerInfo*) { ++calls; })->streamId, "v1");
  EXPECT_EQ(manager.containConsumerByStreamId("nope", [&](StreamConsumerInfo*) { ++calls; }), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(manager.consumerSize(StreamType::kAll), 3u);
  EXPECT_EQ(manager.consumerSize(StreamType::kUndefined), 1u);
  // kVideo and kStreamVideo are separate kinds: sv1 is not counted here, so the answer is 1 and
  // not 2.
  EXPECT_EQ(manager.consumerSize(StreamType::kVideo), 1u);
  std::vector<std::string> seen;
  manager.forEachConsumerByType(StreamType::kStreamVideo, [&](StreamConsumerInfo* c) { seen.push_back(c->streamId); });
  EXPECT_EQ(seen, (std::vector<std::string>{"sv1"}));
}

TEST_F(RoomManagerTest, VideoSubModeCountsSharedTransportVideoOnly) {
  struct Case {
    int32_t mode, limit;
    int videos, streamVideos;
    int32_t expected;
  };
  // With mode 1 and limit 2, one video stays at 1 and two videos give 2; one video plus five
  // stream videos still gives 1. A limit of -1 is never reached, even by nine videos, whereas a
  // limit of 0 is reached with no video at all. Modes 0 and 2 come back unchanged, mode 0 even
  // with three videos over a limit of 1.
  const Case cases[] = {
      {1, 2, 1, 0, 1}, {1, 2, 2, 0, 2}, {1, 2, 1, 5, 1}, {1, -1, 9, 0, 1},
      {2, -1, 0, 0, 2}, {0, 1, 3, 0, 0}, {1, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    // Drops the previous case's records, which would otherwise add to this case's count. Mode and
    // limit need no reset because the next call overwrites both.
    manager.releaseRoom();
    manager.setVideoSubMode(c.mode, c.limit);
    // All records share the consumer id "c"; adding does not require ids to be unique.
    for (int i = 0; i < c.videos; ++i) AddConsumer(StreamType::kVideo, "v" + std::to_string(i), "c");
    for (int i = 0; i < c.streamVideos; ++i) AddConsumer(StreamType::kStreamVideo, "s" + std::to_string(i), "c");
    AddConsumer(StreamType::kAudio, "a", "c");
    EXPECT_EQ(manager.videoSubMode(), c.expected)
        << c.mode << "/" << c.limit << " with " << c.videos << "+" << c.streamVideos;
  }
  // A registry whose mode was never set answers 1: the default mode is 1 and the default limit of
  // -1 switches the peer rule off.
  RoomManager fresh;
  EXPECT_EQ(fresh.videoSubMode(), 1);
}

TEST_F(RoomManagerTest, StatLineCountsVideoByState) {
  AddConsumer(StreamType::kAudio, "a", "c1");
  AddConsumer(StreamType::kVideo, "v1", "c2", "7", SubscribeState::kSubscribing);
  AddConsumer(StreamType::kStreamVideo, "v2", "c3", "7", SubscribeState::kSubscribed);
  AddConsumer(StreamType::kData, "d", "c4");
  LogCapture logs;
  manager.printRoomManageStatLog();
  // `consumers` counts all four records, but the other figures cover only the two video kinds
  // together: one subscribing plus one subscribed makes 2. The audio and data records are
  // subscribed too and must not raise vSubedCount.
  EXPECT_TRUE(logs.contains("[RemoteStat] consumers:4 videoCount:2 vUnSubCount:0 vSubingCount:1 vSubedCount:1"));
}

TEST_F(RoomManagerTest, MillionStreamsAreReleasedWithOrWithoutAConsumer) {
  // Million-audio records go in through their own add call and have their own walk and release,
  // apart from the ordinary consumers.
  auto add = [&](const std::string& streamId, const std::string& consumerId) {
    auto* info = new StreamConsumerInfo(streamId, rec.consumerWrapper("h-" + streamId));
    info->kind = StreamType::kAudio;
    info->setConsumerId(consumerId);
    manager.addMillionStream(info);
  };
  add("m1", "c1");
  add("m2", "");
  std::vector<std::string> seen;
  manager.forEachMillionStream([&](StreamConsumerInfo* c) { seen.push_back(c->streamId); });
  EXPECT_EQ(seen, (std::vector<std::string>{"m1", "m2"}));
  manager.releaseMillionStream();
  // m2 has no consumer id, yet its handle is closed before destruction just like that of m1. Each
  // record is finished before the next one is begun.
  EXPECT_EQ(rec.take(), (Events{"close h-m1", "destroyed h-m1", "close h-m2", "destroyed h-m2"}));
  seen.clear();
  manager.forEachMillionStream([&](StreamConsumerInfo* c) { seen.push_back(c->streamId); });
  EXPECT_TRUE(seen.empty());

  manager.setSubscribeMillionStream(true);
  manager.setMillionAudioPause(true);
  EXPECT_TRUE(manager.isSubscribeMillionStream());
  EXPECT_TRUE(manager.isMillionAudioPause());
}

TEST_F(RoomManagerTest, ReleaseRoomEmptiesEverythingInOrderAndGoesOffline) {
  AddProducer(StreamType::kAudio, "a", "p1", "hp");
  AddConsumer(StreamType::kVideo, "v", "c1");
  auto* million = new StreamConsumerInfo("m", rec.consumerWrapper("hm"));
  million->kind = StreamType::kAudio;
  // Handed over without a consumer id; the room release has to take it all the same.
  manager.addMillionStream(million);
  manager.setRoomState(RoomState::kOnline);
  rec.take();
  LogCapture logs;
  manager.releaseRoom();
  // The order is fixed: producers, then consumers, then million-audio records, with each handle
  // closed before it is destroyed.
  EXPECT_EQ(rec.take(), (Events{"close hp", "destroyed hp", "close h-v", "destroyed h-v", "close hm", "destroyed hm"}));
  EXPECT_FALSE(manager.isOnline());
  // releaseRoom goes offline without passing through setRoomState, so the state log line is
  // absent, and so are that call's side effects.
  EXPECT_FALSE(logs.contains("SetRoomState"));
  EXPECT_TRUE(logs.contains("release start"));
  EXPECT_TRUE(logs.contains("release end"));
  EXPECT_EQ(manager.producerSize(StreamType::kAll) + manager.consumerSize(StreamType::kAll), 0u);
}

TEST_F(RoomManagerTest, DestroyingTheRegistryReleasesWhatItStillHolds) {
  {
    // The inner scope destroys this registry while the fixture's recorder is still alive to take
    // the events. The destructor has to give the same producer-then-consumer order as an explicit
    // release.
    RoomManager other;
    other.addProducer(new StreamProducerInfo(StreamType::kVideo, "42", "v", rec.producerWrapper("hp"), "p", false));
    auto* c = new StreamConsumerInfo("a", rec.consumerWrapper("hc"));
    c->kind = StreamType::kAudio;
    other.addConsumer(c);
  }
  EXPECT_EQ(rec.take(), (Events{"close hp", "destroyed hp", "close hc", "destroyed hc"}));
}

TEST_F(RoomManagerTest, StatesAndTheirLogLines) {
  EXPECT_FALSE(manager.isOnline());
  EXPECT_FALSE(manager.isReconnecting());
  LogCapture logs;
  manager.setRoomState(RoomState::kOnline);
  manager.setReconnectState(ReconnectState::kNeedReconnect);
  EXPECT_TRUE(manager.isOnline());
  EXPECT_TRUE(manager.isReconnecting());
  EXPECT_EQ(manager.getReconnectState(), ReconnectState::kNeedReconnect);
  // States are logged as their enum numbers. kNeedReconnect is 2, so the reconnect line reads
  // "From 0 to 2".
  EXPECT_TRUE(logs.contains("RoomManager::SetRoomState From 0 to 1"));
  EXPECT_TRUE(logs.contains("RoomManager::setReconnectState From 0 to 2"));
  manager.setReconnectState(ReconnectState::kNone);
  EXPECT_FALSE(manager.isReconnecting());
}

// Replaces the process-wide wall clock for the lifetime of the object. The hook captures `this`,
// so the destructor must take it out again; a later clock read would otherwise touch a destroyed
// object.
class FakeWallClock {
 public:
  FakeWallClock() {
    // The value is held in seconds and served multiplied by 1000000, the finer unit the hook has
    // to return.
    common::setWallClockForTesting([this] { return seconds.load() * 1000000; });
  }
  ~FakeWallClock() { common::setWallClockForTesting(nullptr); }
  std::atomic<int64_t> seconds{1700000000};
};

TEST_F(RoomManagerTest, GoingOfflineResetsTheRejoinLimiterReleaseRoomDoesNot) {
  FakeWallClock clock;
  EXPECT_TRUE(manager.canJoinRoom());  // no limiter: never limited
  // One join is allowed per 60 seconds. The fake clock never advances in this test, so the window
  // cannot run out, and only a reset or a new limiter can make a refused join succeed again.
  manager.initRejoinRoomController(1, 60);
  // canJoinRoom is not a pure query: a true answer uses up one of the allowed joins. The first
  // call takes the only one, and the second is refused.
  EXPECT_TRUE(manager.canJoinRoom());
  EXPECT_FALSE(manager.canJoinRoom());
  manager.releaseRoom();
  EXPECT_FALSE(manager.canJoinRoom());
  // The room is already offline here, so the reset comes from the call itself and not from a
  // change of state.
  manager.setRoomState(RoomState::kOffline);
  EXPECT_TRUE(manager.canJoinRoom());
  // A new limiter replaces the old one with its own count.
  manager.initRejoinRoomController(2, 60);
  // The new limiter allows two joins and starts from zero, so the join granted just above does not
  // count against it: two pass and the third is refused.
  EXPECT_TRUE(manager.canJoinRoom());
  EXPECT_TRUE(manager.canJoinRoom());
  EXPECT_FALSE(manager.canJoinRoom());
}

// The statistics thread reads the state and the video mode while the room client's thread adds and removes
// consumers (the sanitizer build with threads reports any unguarded overlap).
TEST_F(RoomManagerTest, ReadsFromAnotherThreadWhileRecordsChange) {
  // Each round adds four video records, one more than the limit of 3, so the mode the reader asks
  // for depends on a list that keeps changing under it.
  manager.setVideoSubMode(1, 3);
  std::atomic<bool> done{false};
  std::atomic<int> modeTwo{0};
  std::thread reader([&] {
    while (!done.load()) {
      // How often the reader meets mode 2 is up to thread scheduling, so the test expects nothing
      // of this count; the overlapping reads are what matters.
      if (manager.videoSubMode() == 2) ++modeTwo;
      manager.isOnline();
    }
  });
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 4; ++i) {
      // The wrapper is empty, so these records hold no media handle and nothing is reported to the
      // recorder.
      auto* info = new StreamConsumerInfo("v" + std::to_string(i), std::make_unique<ConsumerWrapper>());
      info->kind = StreamType::kVideo;
      manager.addConsumer(info);
    }
    manager.setRoomState(round % 2 ? RoomState::kOnline : RoomState::kOffline);
    // A null action is allowed; the record is removed and destroyed without a call.
    for (int i = 0; i < 4; ++i) manager.removeConsumer("v" + std::to_string(i), nullptr);
  }
  // The flag must be set before the join, or the reader would loop forever and the join would
  // never return. Nothing between starting the thread and joining it may leave the test early,
  // because destroying a joinable std::thread terminates the process.
  done = true;
  reader.join();
  EXPECT_EQ(manager.consumerSize(StreamType::kAll), 0u);
}

// ---- SDK capabilities ----

TEST(SDKCapabilitiesTest, LocalDocument) {
  SDKCapabilities caps;
  // nlohmann::json keeps object keys sorted, so "cs" is printed before "v" and "3" before "5",
  // whatever order they were set in. That makes comparing the dumped text reliable.
  EXPECT_EQ(caps.getLocalCapabilities().dump(), R"({"cs":null,"v":"1"})");
  caps.enableLocalH264SvcSupported();
  EXPECT_EQ(caps.getLocalCapabilities().dump(), R"({"cs":{"5":[0]},"v":"1"})");
  caps.enableLocalH265DecSupported();
  // Enabling H.264 SVC a second time must not add a second 0 to its list; the document below still
  // shows "5":[0].
  caps.enableLocalH264SvcSupported();
  nlohmann::json doc = caps.getLocalCapabilities();
  EXPECT_EQ(doc.dump(), R"({"cs":{"3":[0],"5":[0]},"v":"1"})");
  EXPECT_TRUE(doc["cs"]["3"][0].is_number_unsigned());
  // What is enabled locally has no effect on the answers about the remote side.
  EXPECT_FALSE(caps.isRemoteH264SvcSupported());
  EXPECT_FALSE(caps.isRemoteH265DecSupported());
}

TEST(SDKCapabilitiesTest, RemoteMembersAreCheckedOneByOne) {
  // One "cs" value with the support it must lead to. An empty `log` means no particular line is
  // required; it does not assert that no error was logged.
  struct Case {
    const char* cs;
    bool svc, h265;
    const char* log;  // an error line the document must produce, or ""
  };
  // Keys follow std::stoi, which skips leading spaces, accepts a sign and stops at the first
  // non-digit, so " 5", "5ab" and "+3" are valid ids. The range check has to come before narrowing
  // to a byte: 261 - 256 and -251 + 256 are both 5. 18446744073709551616 is 2^64, too big for an
  // integer, so the parser makes it a floating-point number and it is dropped like 0.0. A bad
  // element costs only itself: [0.0, 0] still gives support through its 0.
  const Case cases[] = {
      {R"({"5":[1,0]})", true, false, ""},
      {R"({"5":[1]})", false, false, ""},
      {R"({"5":[]})", false, false, ""},
      {R"({"3":[0],"5":[255,0]})", true, true, ""},
      {R"({" 5":[0]})", true, false, ""},
      {R"({"5ab":[0]})", true, false, ""},
      {R"({"+3":[0]})", false, true, ""},
      // An id is one byte: 261 names nothing (it must not wrap to 5).
      {R"({"261":[0]})", false, false, "SDKCapabilities: Key in 'cs' object out of range: 261"},
      {R"({"-251":[0]})", false, false, "SDKCapabilities: Key in 'cs' object out of range: -251"},
      {R"({"99999999999":[0]})", false, false, "SDKCapabilities: Key in 'cs' object out of range: stoi"},
      {R"({"ab5":[0]})", false, false, "SDKCapabilities: Invalid key in 'cs' object: stoi"},
      {R"({"":[0]})", false, false, "SDKCapabilities: Invalid key in 'cs' object: stoi"},
      // A value is one byte too: 256 is not 0, -1 is not 255.
      {R"({"5":[256]})", false, false, "SDKCapabilities: Element in 'cs' array out of range: 256"},
      {R"({"5":[-1,1]})", false, false, "SDKCapabilities: Element in 'cs' array out of range: -1"},
      {R"({"5":[18446744073709551616]})", false, false, "SDKCapabilities: Element in 'cs' array is not an integer."},
      {R"({"5":[0.0]})", false, false, "SDKCapabilities: Element in 'cs' array is not an integer."},
      {R"({"5":[true,"0",null,[0],{}]})", false, false, "SDKCapabilities: Element in 'cs' array is not an integer."},
      {R"({"5":[0.0, 0]})", true, false, "SDKCapabilities: Element in 'cs' array is not an integer."},
      {R"({"5":0,"3":[0]})", false, true, "SDKCapabilities: Value in 'cs' object is not an array."},
      // "005" comes first in key order; the later "5" replaces its list.
      {R"({"005":[0],"5":[1]})", false, false, ""},
      {R"([])", false, false, ""},
      {R"(null)", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs);
    // A new object for each case, so support stored by one document cannot carry over to the next.
    SDKCapabilities caps;
    LogCapture logs;
    // The braces build an object, because each inner pair starts with a string.
    caps.setRemoteCapabilities({{"v", "1"}, {"cs", nlohmann::json::parse(c.cs)}});
    EXPECT_EQ(caps.isRemoteH264SvcSupported(), c.svc);
    EXPECT_EQ(caps.isRemoteH265DecSupported(), c.h265);
    // The version is stored even when members of "cs" are dropped, or when "cs" is not an object
    // at all.
    EXPECT_EQ(caps.remoteVersion(), "1");
    EXPECT_TRUE(logs.contains("SDKCapabilities setRemoteCapabilities: {"));
    if (*c.log) {
      EXPECT_TRUE(logs.contains(c.log));
      EXPECT_EQ(logs.severityOf(c.log), rtc::LS_ERROR);
    }
  }
}

TEST(SDKCapabilitiesTest, ABadVersionRejectsTheWholeDocument) {
  // The bad versions are a number, a missing member and null; the last two documents are not
  // objects at all and have to be rejected without throwing.
  const char* documents[] = {R"({"v":1,"cs":{}})", R"({"cs":{}})", R"({"v":null})", R"([{"v":"1"}])", R"("v")"};
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    SDKCapabilities caps;
    int calls = 0;
    caps.setRemoteH264SvcChangeCallback([&](bool) { ++calls; });
    // A good document first sets version "2" and SVC support and uses up one callback, so the
    // checks below can tell "left unchanged" from "never set".
    caps.setRemoteCapabilities(nlohmann::json::parse(R"({"v":"2","cs":{"5":[0]}})"));
    ASSERT_EQ(calls, 1);
    LogCapture logs;
    caps.setRemoteCapabilities(nlohmann::json::parse(text));
    EXPECT_TRUE(logs.contains("SDKCapabilities: 'v' field is missing or not a string in JSON."));
    // The first two bad documents carry an empty "cs", which would have withdrawn SVC had it been
    // applied. Support, version and call count all staying put shows that the version is checked
    // before anything is stored or reported.
    EXPECT_TRUE(caps.isRemoteH264SvcSupported());
    EXPECT_EQ(caps.remoteVersion(), "2");
    EXPECT_EQ(calls, 1);
  }
}

TEST(SDKCapabilitiesTest, CallbacksRunOncePerFlipSvcFirst) {
  SDKCapabilities caps;
  std::vector<std::string> calls;
  auto doc = [](const char* cs) { return nlohmann::json{{"v", "1"}, {"cs", nlohmann::json::parse(cs)}}; };
  // Before any callback is set nothing is reported, and nothing is remembered as reported.
  caps.setRemoteCapabilities(doc(R"({"3":[0],"5":[0]})"));
  // Setting a callback does not report the current support. The last reported value is still
  // false, so the next document counts as a flip even though it equals the one already stored.
  caps.setRemoteH264SvcChangeCallback([&](bool on) { calls.push_back(std::string("svc ") + (on ? "1" : "0")); });
  caps.setRemoteH265DecChangeCallback([&](bool on) { calls.push_back(std::string("h265 ") + (on ? "1" : "0")); });
  EXPECT_TRUE(calls.empty());
  LogCapture logs;
  caps.setRemoteCapabilities(doc(R"({"3":[0],"5":[0]})"));
  EXPECT_EQ(calls, (std::vector<std::string>{"svc 1", "h265 1"}));
  EXPECT_TRUE(logs.contains("SDKCapabilities remoteH264SvcCallback:1"));
  EXPECT_TRUE(logs.contains("SDKCapabilities remoteH265DecCallback:1"));
  // The lists and their order differ, but 0 is still present for both ids. Support is what gets
  // compared, not the document, so no callback runs.
  caps.setRemoteCapabilities(doc(R"({"5":[1,0],"3":[0]})"));
  EXPECT_EQ(calls.size(), 2u);
  // Only "5" is gone, so only the SVC callback runs; H.265 stays on and is not reported again.
  caps.setRemoteCapabilities(doc(R"({"3":[0]})"));
  EXPECT_EQ(calls, (std::vector<std::string>{"svc 1", "h265 1", "svc 0"}));
  // An update without "cs" withdraws everything.
  caps.setRemoteCapabilities({{"v", "1"}});
  // SVC was already off, so withdrawing everything adds just the H.265 call.
  EXPECT_EQ(calls, (std::vector<std::string>{"svc 1", "h265 1", "svc 0", "h265 0"}));
  EXPECT_FALSE(caps.isRemoteH265DecSupported());
}

TEST(SDKCapabilitiesTest, LogsTextThatIsNotUtf8WithoutThrowing) {
  SDKCapabilities caps;
  // The bytes ff fe are not valid UTF-8, and a default json dump() throws on such strings. Since
  // the received document is logged, the dump has to use a lenient error mode, or one odd member
  // would stop the update.
  nlohmann::json doc = {{"v", "1"}, {"cs", {{"5", {0}}}}, {"note", std::string("\xff\xfe", 2)}};
  caps.setRemoteCapabilities(doc);
  // The document is still applied in full; the unknown "note" member has no effect on support.
  EXPECT_TRUE(caps.isRemoteH264SvcSupported());
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace zrtc
