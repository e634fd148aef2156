// The room timer on fake time (which ticks collect statistics, when temperatures are read, how the period
// follows the room thread's load) and the statistics queries: the record readers over statistics documents
// and the queries of a room client without transports. The queries over a real call are in test/room/.
#include "client/room/room_client_stats_ops.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "client/room/room_clent_stats.h"
#include "client/room/room_client_test_util.h"
#include "client/signal/sdk_settings.h"
#include "client/signal/signal_test_util.h"
#include "pc/rtp_sender.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_event_monitor.h"

namespace zrtc {
namespace client {
namespace room {
namespace room_client_stats_ops_unittest {
namespace {

using json = nlohmann::json;

// ---- Record readers

TEST(StatsRecordReaders, RemoteStreamRecordByElementType) {
  // The second candidate pair has no round trip time and must not clear the first one's. The codec
  // entry and the entry without a type carry members with familiar names that must not be picked
  // up.
  const json stats = json::parse(R"([
    {"type": "candidate-pair", "currentRoundTripTime": 0.012},
    {"type": "candidate-pair"},
    {"type": "inbound-rtp", "kind": "video", "mediaBitrate": 812345, "fractionLost": 0.25},
    {"type": "track", "kind": "video", "frameWidth": 640, "frameHeight": 360, "framerateDecoded": 29.7,
     "jitterBufferDelay": 1.5, "jitterBufferEmittedCount": 30},
    {"type": "codec", "mediaBitrate": 1},
    {"kind": "video", "frameWidth": 1}
  ])");
  ZRTCRemoteStreamStats record;
  ASSERT_TRUE(internal::FillRemoteStreamStats(stats, &record));
  EXPECT_DOUBLE_EQ(record.currentRoundTripTime, 0.012);
  EXPECT_EQ(record.mediaBitrate, 812345);
  EXPECT_FLOAT_EQ(record.fractionLost, 0.25f);
  EXPECT_EQ(record.frameWidth, 640);
  EXPECT_EQ(record.frameHeight, 360);
  EXPECT_EQ(record.framerateDecoded, 29);  // truncated
  // 1.5 s spread over 30 emitted frames is 0.05 s, or 50 ms.
  EXPECT_FLOAT_EQ(record.jitterBufferDelay, 50.0f);
}

TEST(StatsRecordReaders, AudioRemoteRecordKeepsVideoFieldsAtZero) {
  // The audio entry does carry a bitrate, which is what makes the expected 0 below meaningful: the
  // reader takes bitrates from video entries alone.
  const json stats = json::parse(R"([
    {"type": "inbound-rtp", "kind": "audio", "mediaBitrate": 32000, "fractionLost": 0.5},
    {"type": "track", "kind": "audio", "jitterBufferDelay": 2.0, "jitterBufferEmittedCount": 100},
    {"type": "candidate-pair", "currentRoundTripTime": 0.004}
  ])");
  ZRTCRemoteStreamStats record;
  ASSERT_TRUE(internal::FillRemoteStreamStats(stats, &record));
  EXPECT_EQ(record.frameWidth, 0);
  EXPECT_EQ(record.frameHeight, 0);
  EXPECT_EQ(record.mediaBitrate, 0);
  EXPECT_EQ(record.framerateDecoded, 0);
  EXPECT_FLOAT_EQ(record.fractionLost, 0.5f);
  // 2.0 s over 100 emitted frames is 20 ms, so the jitter figure is calculated for audio as well.
  EXPECT_FLOAT_EQ(record.jitterBufferDelay, 20.0f);
  EXPECT_DOUBLE_EQ(record.currentRoundTripTime, 0.004);
}

TEST(StatsRecordReaders, OddMembersNeverThrowNorDivideByZero) {
  // The cases pass through one fresh record each, so an expected 0 means that the field was either
  // left alone or cleared.
  struct Case {
    const char* stats;
    float jitterBufferDelay;
    int32_t width;
  } cases[] = {
      // No frame emitted yet: the field keeps its value.
      {R"([{"type":"track","kind":"video","frameWidth":2,"frameHeight":2,"jitterBufferDelay":1,"jitterBufferEmittedCount":0}])",
       0, 2},
      // Texts where numbers belong are ignored.
      {R"([{"type":"track","kind":"video","frameWidth":"640","frameHeight":360,"jitterBufferDelay":"x"}])", 0, 0},
      // A width that does not fit saturates.
      {R"([{"type":"track","kind":"video","frameWidth":1e30,"frameHeight":1}])", 0, INT32_MAX},
      {R"([{"type":"track","kind":"video","frameWidth":-5000000000,"frameHeight":1}])", 0, INT32_MIN},
      // A track without both sizes clears them.
      {R"([{"type":"track","kind":"video","frameWidth":640}])", 0, 0},
      {R"([17, null, "track", {"type": 3}])", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stats);
    ZRTCRemoteStreamStats record;
    ASSERT_TRUE(internal::FillRemoteStreamStats(json::parse(c.stats), &record));
    EXPECT_FLOAT_EQ(record.jitterBufferDelay, c.jitterBufferDelay);
    EXPECT_EQ(record.frameWidth, c.width);
  }
  // A preset value shows that a rejected document leaves the record untouched. An empty object is
  // refused just like null: the reader accepts arrays alone, though AppendStatsElements also takes
  // objects.
  ZRTCRemoteStreamStats untouched;
  untouched.mediaBitrate = 7;
  EXPECT_FALSE(internal::FillRemoteStreamStats(json(), &untouched));
  EXPECT_FALSE(internal::FillRemoteStreamStats(json::object(), &untouched));
  EXPECT_EQ(untouched.mediaBitrate, 7);
}

TEST(StatsRecordReaders, LocalStreamRecordAndItsStopAtAnUntypedElement) {
  // The audio source's 99 comes after the video source's 30, so a reader that ignored the kind
  // would end up with 99.
  const json full = json::parse(R"([
    {"type": "track", "kind": "video", "frameWidth": 1280, "frameHeight": 720},
    {"type": "media-source", "kind": "video", "framesPerSecond": 30},
    {"type": "media-source", "kind": "audio", "framesPerSecond": 99},
    {"type": "outbound-rtp", "kind": "video", "mediaBitrate": 1500000, "fractionLost": 0.125},
    {"type": "candidate-pair", "availableOutgoingBitrate": 2000000.5, "currentRoundTripTime": 0.02}
  ])");
  ZRTCLocalStreamStats record;
  ASSERT_TRUE(internal::FillLocalStreamStats(full, &record));
  EXPECT_EQ(record.frameWidth, 1280);
  EXPECT_EQ(record.frameHeight, 720);
  EXPECT_EQ(record.framesPerSecond, 30);
  EXPECT_EQ(record.mediaBitrate, 1500000);
  EXPECT_FLOAT_EQ(record.fractionLost, 0.125f);
  EXPECT_DOUBLE_EQ(record.availableOutgoingBitrate, 2000000.5);
  EXPECT_DOUBLE_EQ(record.currentRoundTripTime, 0.02);
  // No element type writes this field, so it must still hold its initial value.
  EXPECT_EQ(record.reserved, 0);

  // The outbound entry is valid but stands behind an element without a type, where reading stops.
  // Its bitrate and loss must therefore stay 0, while the track ahead of it is kept.
  const json stopped = json::parse(R"([
    {"type": "track", "kind": "video", "frameWidth": 320, "frameHeight": 180},
    {"id": "no type"},
    {"type": "outbound-rtp", "mediaBitrate": 1500000, "fractionLost": 0.125}
  ])");
  ZRTCLocalStreamStats partial;
  ASSERT_TRUE(internal::FillLocalStreamStats(stopped, &partial));
  EXPECT_EQ(partial.frameWidth, 320);
  EXPECT_EQ(partial.mediaBitrate, 0);
  EXPECT_FLOAT_EQ(partial.fractionLost, 0);
}

TEST(StatsRecordReaders, NetStatsTakeTheLastCandidateOfEachSide) {
  // The last two local candidates have a numeric ip and none at all, so the one before them must
  // survive. The remote candidate in this document must not reach the record, as the remote
  // address is taken from the receive side.
  const json send = json::parse(R"([
    {"type": "local-candidate", "ip": "10.0.0.1"}, {"type": "remote-candidate", "ip": "9.9.9.9"},
    {"type": "local-candidate", "ip": "127.0.0.1"}, {"type": "local-candidate", "ip": 5},
    {"type": "local-candidate"}])");
  const json recv = json::parse(R"([{"type": "remote-candidate", "ip": "127.0.0.2"}, {"type": "local-candidate", "ip": "x"}])");
  ZRTCNetStats net;
  internal::FillNetStats(send, recv, &net);
  EXPECT_EQ(net.localIp, "127.0.0.1");
  EXPECT_EQ(net.remoteIp, "127.0.0.2");
  // A side without a match keeps what the record held.
  internal::FillNetStats(json(), json::array(), &net);
  EXPECT_EQ(net.localIp, "127.0.0.1");
  EXPECT_EQ(net.remoteIp, "127.0.0.2");
}

TEST(StatsRecordReaders, AppendStatsElementsByShape) {
  // The shapes in turn: array onto array, the values of an object, a bare number, a null target
  // that becomes an array, and an object target that is left as it was.
  struct Case {
    json into;
    json document;
    json expected;
  } cases[] = {
      {json::array({1}), json::array({2, 3}), json::array({1, 2, 3})},
      {json::array(), json::parse(R"({"a": {"type": "x"}, "b": 4})"), json::parse(R"([{"type": "x"}, 4])")},
      {json::array(), 5, json::array({5})},
      {json(), json::array({1}), json::array({1})},
      {json::object(), json::array({1}), json::object()},
  };
  // Taken by non-const reference because the function changes its target in place.
  for (Case& c : cases) {
    internal::AppendStatsElements(c.into, c.document);
    EXPECT_EQ(c.into, c.expected) << c.document.dump();
  }
}

TEST(StatsRecordReaders, CpuFrequencyRatioText) {
  // The rows after the first two all give an empty text: a zero base, a missing side, text that is
  // no number, a negative value and a NaN. 2400 against 2000 is 400 / 2000 = 0.2.
  struct Case {
    const char* cur;
    const char* base;
    const char* expected;
  } cases[] = {
      {"1800", "2000", "-0.100000"}, {"2400", "2000", "0.200000"}, {"1800", "0", ""},
      {"", "2000", ""},              {"1800", "", ""},             {"abc", "2000", ""},
      {"-5", "2000", ""},            {"1800", "nan", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(internal::CpuFreqRatioText(c.cur, c.base), c.expected) << c.cur << " / " << c.base;
}

TEST(StatsRecordReaders, SysStatsFromBaseInformation) {
  std::map<std::string, std::string> values = {{"cpuUtilization", "35.5"}, {"memMB", ""}, {"cpuCoreCount", "abc"}};
  // Looking up a key that is not in the map inserts an empty text, so a missing figure reads the
  // same as an empty one.
  auto reader = [&values](const std::string& key) { return values[key]; };
  // Comparing the dumped text also fixes the number types: the core count prints as an integer,
  // and an unreadable memory size as 0.0.
  EXPECT_EQ(internal::SysStats(reader).dump(), R"({"cpuCoreCount":0,"cpuUtilization":35.5,"memMB":0.0})");
  values = {{"cpuUtilization", "x1"}, {"memMB", "512.25"}, {"cpuCoreCount", "8"}};
  EXPECT_EQ(internal::SysStats(reader).dump(), R"({"cpuCoreCount":8,"cpuUtilization":0.0,"memMB":512.25})");
  // Too large for 32 bits, so the core count falls back to 0 and is not clamped to the maximum.
  values = {{"cpuCoreCount", "99999999999"}};
  EXPECT_EQ(internal::SysStats(reader)["cpuCoreCount"], 0);
}

// ---- The timer on fake time

// Base information the platform would give, answered only on the report thread's collections.
class BaseInfo {
 public:
  // The callback is global and captures this object, so the destructor has to take it away again.
  // The lock is needed because the test thread sets values while a collection on another thread
  // may be reading them.
  BaseInfo() {
    signal::setGetSDKBaseInfoCallback([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = values_.find(key);
      // An unknown key gives an empty text, so the fields a test does not set are seen by the
      // client as not available.
      return it == values_.end() ? std::string() : it->second;
    });
  }
  ~BaseInfo() { signal::setGetSDKBaseInfoCallback(nullptr); }
  void set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

class RoomTimerTest : public ::testing::Test {
 protected:
  // The client goes first, while everything its threads call into still exists. The mutex, the
  // condition variable and the recorded collections are declared after client_ and would be
  // destroyed before it if this were left to the fixture's destructor.
  void TearDown() override {
    client_.reset();
    // The settings outlive the fixture, so they are emptied here to keep one test's periods out of
    // the next.
    testing_util::setConfigItems(json::object());
  }

  // A room client whose collections end in recorded "perfStat" reports (one per collection), each marked
  // with the number of the tick that made it.
  void make(json settings, bool online, bool joined) {
    // Every expectation on collection ticks rests on this setting: with it, a collection ends in
    // one perfStat report, and that report is what gets counted.
    settings["enable_perf_stat"] = "true";
    testing_util::setConfigItems(settings);
    base_.set("cpuUtilization", "12.5");
    base_.set("cpuTemperature", "41");
    base_.set("cpuCurFreq", "1800");
    base_.set("cpuBaseFreq", "2000");
    {
      // A test may call this several times, so the tick numbers start from 0 for each new client.
      std::lock_guard<std::mutex> lock(mutex_);
      ticksRun_ = 0;
      collections_.clear();
    }
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
    RoomClient::StatsTestHooks hooks;
    // Asked once in every tick, after the tick re-armed: it counts them.
    hooks.reportEnabled = [this] {
      {
        // The lock is released before the notification, so the woken test thread can take it at
        // once.
        std::lock_guard<std::mutex> lock(mutex_);
        ++ticksRun_;
      }
      ticked_.notify_all();
      return reportEnabled_.load();
    };
    hooks.roomThreadDispatchMs = [this] { return dispatchMs_.load(); };
    hooks.wallSeconds = [this] { return wallSeconds_.load(); };
    client_->setStatsTestHooksForTesting(hooks);
    RoomClentStats::Outlets outlets;
    // The tick has already counted itself through the hook above by the time it collects, so
    // ticksRun_ is the number of the tick that made this report.
    outlets.report = [this](const std::string& event, const UserInfo&, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event == "perfStat") collections_.push_back({ticksRun_, items});
    };
    client_->setStatsReporterForTesting(std::make_unique<RoomClentStats>(outlets));
    setOnline(online);
    if (joined) client_->statsJoinedForTesting();
    // The join is posted to the client's thread. It has to be done before the timer starts, or the
    // first tick might be counted ahead of it and then lost when the join sets the count.
    client_->flushForTesting();
    // The first tick runs at once; later ones each 1000 ms.
    client_->startTimerForTesting();
    ASSERT_TRUE(waitTicks(1));
  }
  void setOnline(bool online) {
    client_->roomManagerForTesting()->setRoomState(online ? RoomState::kOnline : RoomState::kOffline);
  }
  // The ticks run on their own threads at their own pace; the clock moves only once the last one started.
  bool waitTicks(int n) {
    // The limit of 20 seconds is real time: the condition variable does not follow the fake clock.
    // It ends a stuck test and plays no part in the tick timing.
    std::unique_lock<std::mutex> lock(mutex_);
    return ticked_.wait_for(lock, std::chrono::seconds(20), [&] { return ticksRun_ >= n; });
  }
  int ticksRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticksRun_;
  }
  // Runs ticks up to number `last`, and lets it finish: a tick is over once the next one started.
  void tickTo(int last) {
    // Goes one tick further than asked. From tick 1, tickTo(5) moves the clock five times and
    // returns once tick 6 has begun, which means that tick 5 has finished on the same report
    // thread.
    for (int next = ticksRun() + 1; next <= last + 1; ++next) {
      clock_.AdvanceTimeMs(1000);
      ASSERT_TRUE(waitTicks(next)) << "tick " << next;
    }
    // Tick last + 1 may still be running when this returns, so the lists below leave out whatever
    // it has recorded.
    last_ = last;
  }
  std::vector<int> collectionTicks() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ticks;
    for (const auto& c : collections_)
      if (c.first <= last_) ticks.push_back(c.first);
    return ticks;
  }
  // Item 6 of a perfStat report holds the CPU temperature. It equals the "41" set in make() when
  // the collection read the temperatures; other collections leave it out.
  std::vector<int> temperatureTicks() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ticks;
    for (const auto& c : collections_)
      if (c.first <= last_ && c.second.size() > 6 && c.second[6] == "41") ticks.push_back(c.first);
    return ticks;
  }
  std::vector<std::string> lastItems() {
    std::lock_guard<std::mutex> lock(mutex_);
    return collections_.empty() ? std::vector<std::string>() : collections_.back().second;
  }

  // Declared first, so it is in place before a client exists and is destroyed after the rest of
  // the fixture.
  rtc::ScopedFakeClock clock_;
  BaseInfo base_;
  testing_util::SignalScript script_;
  testing_util::RecordingListener listener_;
  std::shared_ptr<RoomClient> client_;
  // These are read by the hooks on the client's threads while the test changes them, hence the
  // atomics.
  std::atomic<bool> reportEnabled_{true};
  std::atomic<int64_t> dispatchMs_{0};
  std::atomic<int64_t> wallSeconds_{1000000};
  std::mutex mutex_;
  std::condition_variable ticked_;
  int ticksRun_ = 0;
  int last_ = 0;
  std::vector<std::pair<int, std::vector<std::string>>> collections_;
};

TEST_F(RoomTimerTest, CollectionAndTemperatureTicks) {
  // The dispatch time stays at 0 in these cases, so the period remains the configured one
  // throughout. In the fifth case temperatures are read every 12 / 6 = 2 collections, which gives
  // ticks 12 and 24.
  struct Case {
    const char* name;
    json settings;
    bool joined;
    int ticks;
    std::vector<int> collections;
    std::vector<int> temperatures;
  } cases[] = {
      // The first collection 5 ticks after the join, then every 15; temperatures every 4th (60 / 15).
      {"defaults after a join", json::object(), true, 65, {5, 20, 35, 50, 65}, {50}},
      {"defaults without a join", json::object(), false, 45, {15, 30, 45}, {}},
      // A period of 1 is raised to 2; a join cannot make the count negative.
      {"period 1", {{"interval_getStats", "1"}}, true, 9, {2, 4, 6, 8}, {}},
      // 10 / 15 is 0: every collection reads them.
      {"temperatures every collection", {{"interval_getTemperature", "10"}}, true, 20, {5, 20}, {5, 20}},
      {"short normal period", {{"interval_getStats", "6"}, {"interval_getTemperature", "12"}}, false, 24,
       {6, 12, 18, 24}, {12, 24}},
      {"json documents", {{"get_stats_with_json", "true"}}, true, 20, {5, 20}, {}},
  };
  // On the room client's own thread (the default) and on a report thread of its own.
  for (const char* shared : {"true", "false"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", report_on_room_client_thread " << shared);
      // A copy, because the report thread setting is added to it and the case is used again in the
      // second round.
      json settings = c.settings;
      settings["report_on_room_client_thread"] = shared;
      make(settings, /*online=*/true, c.joined);
      tickTo(c.ticks);
      EXPECT_EQ(collectionTicks(), c.collections);
      EXPECT_EQ(temperatureTicks(), c.temperatures);
      // The old client must be gone before make() resets the counters; its ticks would otherwise
      // be counted as the new client's.
      client_.reset();
    }
  }
}

TEST_F(RoomTimerTest, OfflineTicksCountAndTheFirstOnlineTickCollectsAtOnce) {
  make(json::object(), /*online=*/false, /*joined=*/false);
  // Ticks 1 to 21 run offline (the last lets tick 20 finish).
  tickTo(20);
  EXPECT_TRUE(collectionTicks().empty());
  // Tick 21 has already read the online state by now, since a tick does so before it asks the hook
  // that counts it. Tick 22 is thus the first to see the room online.
  setOnline(true);
  tickTo(22);
  // The count stands at 22, past the period of 15, so there is no wait. It is then reset, and the
  // next collection follows 15 ticks later, at 37.
  EXPECT_EQ(collectionTicks(), (std::vector<int>{22}));
  tickTo(37);
  EXPECT_EQ(collectionTicks(), (std::vector<int>{22, 37}));
}

TEST_F(RoomTimerTest, NoCollectionWhileEventReportingIsOff) {
  // Set before make(), because the first tick already runs in there.
  reportEnabled_ = false;
  make(json::object(), /*online=*/true, /*joined=*/true);
  // Ticks 1 to 31 run without reporting.
  tickTo(30);
  EXPECT_TRUE(collectionTicks().empty());
  // They do not count: the join's count goes on from where it stood.
  reportEnabled_ = true;
  tickTo(36);
  // The join left the count at 10. Ticks 32 to 36 bring it to 15, and the collection comes on tick
  // 36.
  EXPECT_EQ(collectionTicks(), (std::vector<int>{36}));
}

TEST_F(RoomTimerTest, TheBaseInformationOfACollection) {
  // An interval of 10 is shorter than the period of 15, so the first collection already reads the
  // temperatures and item 6 is filled.
  make({{"interval_getTemperature", "10"}}, /*online=*/true, /*joined=*/true);
  dispatchMs_ = 42;
  tickTo(5);
  const std::vector<std::string> items = lastItems();
  // The number of items is checked first: the tests pick items by position, and an added or
  // removed item would shift them.
  ASSERT_EQ(items.size(), 25u);
  EXPECT_EQ(items[2], "12.5");       // cpuUtilization
  EXPECT_EQ(items[5], "42");         // the room thread's dispatch time
  EXPECT_EQ(items[6], "41");         // cpuTemperature
  EXPECT_EQ(items[9], "-0.100000");  // (1800 - 2000) / 2000
}

TEST_F(RoomTimerTest, ThePeriodFollowsTheRoomThreadAfterAnAction) {
  // The rows stand on both sides of each limit: 100 against 101 ms, 59 against 60 seconds, and a
  // slow thread without any action.
  struct Case {
    int64_t dispatchMs;
    bool action;
    int64_t secondsSinceAction;
    int64_t period;
    int captureInterval;
  } cases[] = {
      {100, true, 0, 15, 10000}, {101, true, 0, 5, 5000},   {150, false, 0, 15, 10000},
      {101, true, 59, 5, 5000},  {101, true, 60, 15, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dispatchMs << " ms, action " << c.action << ", " << c.secondsSinceAction
                                    << " s");
    wallSeconds_ = 1000000;
    dispatchMs_ = c.dispatchMs;
    // The first collection comes on tick 5 in every case, and it is the one that chooses the
    // period.
    make({{"report_on_room_client_thread", "false"}}, /*online=*/true, /*joined=*/true);
    if (c.action) client_->monitorActionOccur();
    // The action is recorded by a posted task that reads the wall clock. It must have run before
    // the clock is moved on the next line, or the action would look newer than the case says.
    client_->flushForTesting();
    wallSeconds_ = 1000000 + c.secondsSinceAction;
    tickTo(5);
    ASSERT_EQ(collectionTicks(), (std::vector<int>{5}));
    EXPECT_EQ(client_->statsPeriodForTesting(), c.period);
    EXPECT_EQ(ZRtcGlobalEventMonitor::Instance()->GetEventCaptureInterval(), c.captureInterval);
    // The chosen period spaces the next collection.
    tickTo(5 + static_cast<int>(c.period));
    // Dispatch time and action age stay as they were, so the spacing between the two collections
    // shows the period in use: ticks 5 and 10 for the short one, 5 and 20 for the normal one.
    EXPECT_EQ(collectionTicks(), (std::vector<int>{5, 5 + static_cast<int>(c.period)}));
    client_.reset();
  }
}

// Stands in for the send transport of a producer made by hand.
class NoTransport : public sfuclient::Producer::PrivateListener {
 public:
  void OnClose(sfuclient::Producer*) override {}
  void OnReplaceTrack(const sfuclient::Producer*, webrtc::MediaStreamTrackInterface*) override {}
  void OnSetMaxSpatialLayer(const sfuclient::Producer*, uint8_t) override {}
  // An empty array is a valid document without elements, so a producer built on this adds nothing
  // to the statistics.
  json OnGetStats(const sfuclient::Producer*) override { return json::array(); }
  void OnUpdateTemporalLayersNumber(const sfuclient::Producer*, int) override {}
};

TEST_F(RoomTimerTest, AnEncodingWithoutAnSsrcCostsNoCollection) {
  // Both collection modes read the SSRCs of the senders, one from JSON documents and one from
  // report objects, so both are tried.
  for (const char* withJson : {"false", "true"}) {
    SCOPED_TRACE(withJson);
    make({{"get_stats_with_json", withJson}}, /*online=*/true, /*joined=*/true);
    NoTransport transport;
    // One sender negotiated, one not yet: its encoding has no SSRC.
    auto negotiated = webrtc::RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v0", nullptr, {"s"}, {});
    negotiated->SetNegotiated("0", {1234}, "cname");
    auto pending = webrtc::RtpSender::Create(cricket::MEDIA_TYPE_VIDEO, "v1", nullptr, {"s"}, {});
    // Checks the premise of the test: without this, a sender that got an SSRC on creation would
    // let the test pass without covering the case.
    ASSERT_FALSE(pending->GetParameters().encodings.at(0).ssrc.has_value());
    int n = 0;
    for (webrtc::RtpSender* sender : {negotiated.get(), pending.get()}) {
      const std::string id = "p" + std::to_string(n++);
      auto wrapper = std::make_unique<stream::ProducerWrapper>("1001.42.2." + id);
      wrapper->producer = std::make_unique<sfuclient::Producer>(&transport, client_.get(), id, id, sender, nullptr,
                                                                json::object(), json::object());
      client_->roomManagerForTesting()->addProducer(new stream::StreamProducerInfo(
          stream::StreamType::kVideo, "42", "1001.42.2." + id, std::move(wrapper), id, false));
    }
    tickTo(20);
    // The perfStat report comes after the SSRCs have been read, so an exception on the missing one
    // would have ended the collection before it was recorded. Two collections show that both
    // cycles ran to their end.
    EXPECT_EQ(collectionTicks(), (std::vector<int>{5, 20}));
    // The producers point to the local transport and senders, so they are released, on the
    // client's own thread, while those still exist.
    client_->roomClientThreadForTesting()->Invoke<void>(RTC_FROM_HERE,
                                                       [this] { client_->roomManagerForTesting()->releaseRoom(); });
    client_.reset();
  }
}

TEST_F(RoomTimerTest, NoAudioLevelReportWithoutAudioStreams) {
  make(json::object(), /*online=*/true, /*joined=*/true);
  tickTo(3);
  // 15 is the type ZRTCGetAudioLevel gives its response. Without audio streams its list stays
  // null, so none may arrive.
  for (const auto& response : listener_.snapshot()) EXPECT_NE(response.type, 15);
}

// ---- Queries of a room client without transports

class StatsQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::setConfigItems(json::object());
    client_ = testing_util::MakeScriptedRoomClient(&script_, &listener_, nullptr);
  }
  // Turns an asynchronous query into a blocking one. The callback writes to locals of this
  // function, and the wait keeps them alive until it has signalled.
  std::string await(void (RoomClient::*query)(RoomClient::StatsCallback)) {
    rtc::Event done;
    std::string text;
    (client_.get()->*query)([&](const std::string& json) {
      text = json;
      done.Set();
    });
    EXPECT_TRUE(done.Wait(10000));
    return text;
  }

  BaseInfo base_;
  testing_util::SignalScript script_;
  testing_util::RecordingListener listener_;
  std::shared_ptr<RoomClient> client_;
};

TEST_F(StatsQueriesTest, EmptyDocumentsWithoutTransports) {
  EXPECT_EQ(await(&RoomClient::getRTCSDKStats), R"({"recv":[],"recv2":[],"send":[]})");
  base_.set("cpuUtilization", "35.5");
  base_.set("cpuCoreCount", "abc");
  // The synchronous query starts from null documents, hence null here where the asynchronous one
  // gives empty arrays. It also adds the system figures, in which the unreadable core count is 0.
  EXPECT_EQ(client_->getRTCSDKStatsSync(),
            R"({"recv":null,"send":null,"sys":{"cpuCoreCount":0,"cpuUtilization":35.5,"memMB":0.0}})");
  const json sdk = json::parse(await(&RoomClient::getSDKStats));
  EXPECT_TRUE(sdk.is_object());
  // The sections must be present even when there are no streams or transports to fill them.
  for (const char* key : {"cpu", "mem", "network", "audio", "video", "screen"}) EXPECT_TRUE(sdk.contains(key)) << key;
  // Without a callback the work runs and nothing is delivered.
  client_->getRTCSDKStats(nullptr);
  client_->flushForTesting();

  rtc::Thread* thread = client_->roomClientThreadForTesting();
  // The three queries below do no thread hop of their own, so the test brings them to the room
  // client's thread.
  thread->Invoke<void>(RTC_FROM_HERE, [&] {
    std::vector<ZRTCRemoteStreamStats> remote;
    std::vector<ZRTCLocalStreamStats> local;
    ZRTCNetStats net;
    // A preset text shows that a missing send transport leaves the field alone and does not empty
    // it.
    net.localIp = "kept";
    EXPECT_EQ(client_->getRemoteStreamsStats(&remote), 1);
    EXPECT_EQ(client_->getLocalStreamsStats(&local), 1);
    EXPECT_EQ(client_->getNetStats(&net), 1);
    EXPECT_TRUE(remote.empty());
    EXPECT_TRUE(local.empty());
    EXPECT_EQ(net.localIp, "kept");
    // A null target is accepted and gives the same 1, so the return value does not tell whether
    // anything was delivered.
    EXPECT_EQ(client_->getRemoteStreamsStats(nullptr), 1);
  });
}

}  // namespace
}  // namespace room_client_stats_ops_unittest
}  // namespace room
}  // namespace client
}  // namespace zrtc
