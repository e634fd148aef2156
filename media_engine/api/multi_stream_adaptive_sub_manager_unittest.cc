// The adaptive subscription manager over stand-in streams and controllers, on fake time with real worker and
// signaling threads: registration and order, activation, the engine's strategies and decisions, recovery after
// the re-upgrade interval, the performance walk, the room's notifications, the observer's thread and basis,
// thread checks and what happens once the manager is gone.
#include "api/multi_stream_adaptive_sub_manager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/test/fake_mas_streams.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace multi_stream_adaptive_sub_manager_unittest {

using FakeVideoStream = test::FakeMasVideoStream;
using FakeAudioStream = test::FakeMasAudioStream;
using FakeController = test::FakeReceiveSideCongestionController;

struct Heard {
  std::string what;  // "layer", "mute", "unmute"
  std::string stream_id;
  int sub_model = 0;
  int layer = 0;
  int temporal = 0;
  bool flag = false;
  bool on_signaling = false;
};

class RecordingObserver : public MultiStreamAdaptiveSubObserver {
 public:
  explicit RecordingObserver(rtc::Thread* signaling) : signaling_(signaling) {}
  void OnMASPreferLayerChange(const std::string& id, int sub_model, int layer, int temporal, bool perf) override {
    Add({"layer", id, sub_model, layer, temporal, perf, signaling_->IsCurrent()});
  }
  void OnMASMuteVideoStream(const std::string& id, bool perf) override {
    Add({"mute", id, 0, 0, 0, perf, signaling_->IsCurrent()});
  }
  void OnMASUnmuteVideoStream(const std::string& id) override {
    Add({"unmute", id, 0, 0, 0, false, signaling_->IsCurrent()});
  }
  std::vector<Heard> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(heard_);
  }

 private:
  void Add(Heard h) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back(std::move(h));
  }
  rtc::Thread* const signaling_;
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

// The configuration's own defaults (the SDK registry's), which the tuning object would read.
std::map<std::string, std::string> Defaults() {
  return {{"mas_mode", "1"},
          {"enable_mas_fast_degration", "true"},
          {"downgrade_capability", "3"},
          {"ssbwe_effective_threshold", "2000"},
          {"ssbwe_rtt_threshold", "2000"},
          {"mas_monitor_interval", "500"},
          {"mas_bwe_overusing_threshold", "2"},
          {"mas_downgrade_min_interval", "300"},
          {"mas_upgrade_min_interval", "2500"},
          {"mas_min_valid_ssbwe_bps", "300000"},
          {"mas_min_reupgrade_interval_ms", "6500"},
          {"mas_max_reupgrade_interval_ms", "60000"},
          {"mas_reupgrade_growth_factor", "2.0"},
          {"mas_audio_block_threshold", "0.5"},
          {"mas_audio_expand_threshold", "15.0"},
          {"mas_screen_block_threshold", "20.0"},
          {"mas_final_bwe_scale", "1.0"},
          {"mas_recv_base_bwe_scale", "0.7"},
          {"mas_screen_bitrate_profile", "500000"},
          {"mas_active_recover_confidence_threshold", "8"},
          {"mas_active_recover_rtt_threshold", "500"},
          {"mas_active_recover_loss_threshold", "45.0"},
          {"video_max_down_layer", "-1"},
          {"mas_spatial_bitrate_profile", "100000, 200000, 550000, 1100000"},
          {"mas_valid_layers", "0,1,3"},
          {"enable_perf_based_mas", "false"},
          {"perf_based_mas_activate_level", "7"},
          {"perf_based_mas_layers_profile",
           "7:3,2,0,2,1,3,0,0,0,0|8:2,2,0,1,0,2,0,0,0,0|9:1,2,0,1,0,1,0,1,0,0|10:0,1,0,1,0,1,1,1,1,0"}};
}

MultiStreamInfo Info(const std::string& id, int32_t type, uint32_t peer = 1, int32_t priority = 3,
                     int32_t indication = 3) {
  MultiStreamInfo info;
  info.peer_id = peer;
  info.peer_priority = priority;
  info.downgrade_indication = indication;
  info.stream_id = id;
  info.sub_model = 1;
  info.multi_stream_type = type;
  return info;
}

class MasManagerTest : public ::testing::Test {
 protected:
  MasManagerTest() : worker_(rtc::Thread::Create()), signaling_(rtc::Thread::Create()), observer_(signaling_.get()) {
    clock_.AdvanceTimeMs(100000);
    worker_->Start();
    signaling_->Start();
  }
  ~MasManagerTest() override {
    OnWorker([&] { manager_ = nullptr; });
    worker_->Stop();
    signaling_->Stop();
  }

  void Make(std::map<std::string, std::string> overrides = {}) {
    std::map<std::string, std::string> values = Defaults();
    for (auto& [key, value] : overrides) values[key] = value;
    tuning_.reset();
    tuning_ = std::make_unique<test::ScopedTuning>(values);
    OnWorker([&] {
      manager_ = CreateMultiStreamAdaptiveSubManager(worker_.get(), signaling_.get());
      manager_->SetObserver(&observer_);
    });
  }
  MultiStreamAdaptiveSubManager* m() { return static_cast<MultiStreamAdaptiveSubManager*>(manager_.get()); }

  template <typename F>
  void OnWorker(F&& f) {
    worker_->Invoke<void>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // Streams registered and named, as the call and the room would.
  void AddVideo(FakeVideoStream* s, const std::string& id, int32_t type, bool rtl = true,
                ReceiveSideCongestionController* controller = nullptr) {
    OnWorker([&] {
      manager_->OnAddVideoReceiveStream(s, controller);
      manager_->OnVideoSsrc2StreamIdNotify(s->remote_ssrc(), Info(id, type), rtl);
    });
  }
  // Posted notifications have run.
  std::vector<Heard> Flush() {
    // Posted, not invoked: a blocking call may overtake what is queued.
    for (rtc::Thread* thread : {worker_.get(), signaling_.get()}) {
      rtc::Event done;
      thread->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
      done.Wait(rtc::Event::kForever);
    }
    return observer_.Take();
  }
  // `passes` ticks of the manager.
  void Ticks(int passes) {
    for (int i = 0; i < passes; ++i) clock_.AdvanceTimeMs(500);
  }
  MasStrategy Strategy() {
    return worker_->Invoke<MasStrategy>(RTC_FROM_HERE, [&] { return m()->strategy(); });
  }
  MASDecisionBasis Basis(uint32_t ssrc) {
    return worker_->Invoke<MASDecisionBasis>(RTC_FROM_HERE, [&] { return m()->BasisForTesting(ssrc).value(); });
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> signaling_;
  RecordingObserver observer_;
  std::unique_ptr<test::ScopedTuning> tuning_;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> manager_;
};

TEST(MasVideoReceiveStreamTest, StateCodeCombinesTheFlags) {
  struct Case {
    bool managed, unsubscribed, downgraded, degraded;
    int code;
  } cases[] = {
      {false, true, true, true, 0}, {true, false, false, false, 1}, {true, false, true, false, 2},
      {true, true, false, false, 3}, {true, false, true, true, 4},  {true, true, false, true, 5},
      {true, true, true, false, 3},  // unsubscribed wins over a lower layer
      {true, false, false, true, 1},
  };
  for (const Case& c : cases) {
    FakeVideoStream s(1);
    s.SetMasManaged(c.managed);
    s.SetMasUnsubscribed(c.unsubscribed);
    s.SetMasLayerDowngraded(c.downgraded);
    s.SetMasDegraded(c.degraded);
    EXPECT_EQ(s.GetMasState(), c.code) << c.managed << c.unsubscribed << c.downgraded << c.degraded;
  }
}

TEST_F(MasManagerTest, StreamsAreOrderedCamerasFirstThenByViewPeerPriorityAndIndication) {
  Make();
  FakeVideoStream a(1), b(2), c(3), screen(4), twin(3);
  screen.MakeScreen();
  OnWorker([&] {
    for (FakeVideoStream* s : {&a, &b, &c, &screen}) manager_->OnAddVideoReceiveStream(s, nullptr);
    manager_->OnVideoSsrc2StreamIdNotify(1, Info("a", 13, 1, 3), false);  // view priority 3
    manager_->OnVideoSsrc2StreamIdNotify(2, Info("b", 11, 1, 3), false);  // view priority 1
    manager_->OnVideoSsrc2StreamIdNotify(3, Info("c", 13, 1, 2), false);  // 3, but a lower peer priority
    manager_->OnVideoSsrc2StreamIdNotify(4, Info("s", 10, 1, 0), false);  // a screen share sorts last
  });
  OnWorker([&] { EXPECT_EQ(m()->OrderForTesting(), (std::vector<uint32_t>{2, 3, 1, 4})); });
  // The room raises a's priority view: it moves; an unknown id changes nothing.
  OnWorker([&] {
    manager_->OnUpdateViewPriority("b", 5);
    manager_->OnUpdateViewPriority("nobody", 0);
    EXPECT_EQ(m()->OrderForTesting(), (std::vector<uint32_t>{3, 1, 2, 4}));
  });
  // A second stream with c's ssrc takes its place; removing the old one then finds nothing of it.
  OnWorker([&] {
    manager_->OnAddVideoReceiveStream(&twin, nullptr);
    EXPECT_EQ(m()->OrderForTesting().size(), 4u);
    EXPECT_EQ(m()->BasisForTesting(3)->stream, &twin);
    EXPECT_EQ(m()->BasisForTesting(3)->stream_id_, "null") << "a new basis";
    manager_->OnRemoveVideoReceiveStream(&twin);
    for (FakeVideoStream* s : {&a, &b, &screen}) manager_->OnRemoveVideoReceiveStream(s);
    EXPECT_TRUE(m()->OrderForTesting().empty());
  });
}

TEST_F(MasManagerTest, ActivationFollowsTheStreamsThatTakePart) {
  struct Case {
    const char* mode;
    bool rtl;
    bool active;
  } cases[] = {{"1", false, false}, {"1", true, true}, {"2", false, true}};
  for (const Case& c : cases) {
    Make({{"mas_mode", c.mode}});
    FakeVideoStream s(7);
    AddVideo(&s, "v", 13, c.rtl);
    OnWorker([&] {
      EXPECT_EQ(m()->active(), c.active) << c.mode << c.rtl;
      EXPECT_EQ(s.GetMasState(), c.active ? 1 : 0);
      manager_->OnRemoveVideoReceiveStream(&s);
      EXPECT_FALSE(m()->active()) << "the last adaptive stream went";
      manager_ = nullptr;
    });
    Flush();
  }
}

// Damaged audio and a lasting overuse: two passes hold, the third backs off and the lowest-priority stream that
// can be degraded is unsubscribed (fast degradation), the observer hearing it on the signaling thread.
TEST_F(MasManagerTest, DamagedAudioAndOveruseBackOffOnTheThirdPass) {
  Make();
  FakeAudioStream audio(100);
  audio.Damage(true);
  FakeVideoStream low(1, 500000), mid(2, 500000), high(3, 500000);
  OnWorker([&] { manager_->OnAddAudioReceiveStream(&audio, nullptr); });
  AddVideo(&low, "low", 13);
  AddVideo(&mid, "mid", 13);
  AddVideo(&high, "high", 13);
  OnWorker([&] {
    manager_->OnUpdateViewPriority("mid", 4);
    manager_->OnUpdateViewPriority("high", 5);
  });
  Flush();
  // No controller: the estimate is 80 kbit/s against 0.7 of the 1.5 Mbit/s received; every pass overuses.
  EXPECT_EQ(Strategy(), MasStrategy::kHold);
  Ticks(1);
  EXPECT_EQ(Strategy(), MasStrategy::kHold);
  EXPECT_TRUE(Flush().empty());
  Ticks(1);
  EXPECT_EQ(Strategy(), MasStrategy::kBackoff);
  std::vector<Heard> heard = Flush();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].what, "layer");
  EXPECT_EQ(heard[0].stream_id, "low");
  EXPECT_EQ(heard[0].layer, 10) << "down to the lowest layer the user's layer allows";
  EXPECT_EQ(heard[0].temporal, 3);
  EXPECT_FALSE(heard[0].flag);
  EXPECT_EQ(heard[1].what, "mute");
  EXPECT_EQ(heard[1].stream_id, "low");
  EXPECT_FALSE(heard[1].flag);
  EXPECT_TRUE(heard[0].on_signaling && heard[1].on_signaling);
  EXPECT_EQ(low.GetMasState(), 3);
  EXPECT_EQ(mid.GetMasState(), 1);
  // Without a controller the estimate stays at 80 kbit/s against 0.7 of what arrives: while the audio is damaged
  // the overuse goes on and each pass takes the next stream, in priority order.
  low.SetBitrate(0);
  std::vector<std::string> muted;
  for (int i = 0; i < 4; ++i) {
    Ticks(1);
    for (const auto& h : Flush()) {
      if (h.what == "mute") muted.push_back(h.stream_id);
    }
    if (muted.size() == 1) mid.SetBitrate(0);
  }
  EXPECT_EQ(muted, (std::vector<std::string>{"mid", "high"}));
  // With everything muted the audio alone fits: the engine holds.
  EXPECT_EQ(Strategy(), MasStrategy::kHold);
  for (FakeVideoStream* s : {&low, &mid, &high}) OnWorker([&] { manager_->OnRemoveVideoReceiveStream(s); });
}

// The same overuse without damaged audio: the engine only holds.
TEST_F(MasManagerTest, OveruseWithoutDamageOnlyHolds) {
  Make();
  FakeAudioStream audio(100);
  FakeVideoStream a(1, 500000), b(2, 500000);
  OnWorker([&] { manager_->OnAddAudioReceiveStream(&audio, nullptr); });
  AddVideo(&a, "a", 13);
  AddVideo(&b, "b", 13);
  OnWorker([&] { manager_->OnUserPreferredLayersChanged(1, Info("a", 13)); });
  Ticks(6);
  EXPECT_TRUE(Flush().size() <= 1u) << "at most the user's own change";
  // Every stream is on its layer: nothing to recover either.
  EXPECT_EQ(Strategy(), MasStrategy::kInactive);
  for (FakeVideoStream* s : {&a, &b}) OnWorker([&] { manager_->OnRemoveVideoReceiveStream(s); });
}

// After a mute the stream comes back once the damage is gone and the bandwidth allows, but not before the
// re-upgrade interval has passed since the degrade; then it climbs the valid layers one step at a time.
TEST_F(MasManagerTest, AMutedStreamIsResubscribedAfterTheReupgradeIntervalAndClimbsBack) {
  Make();
  FakeAudioStream audio(100);
  audio.Damage(true);
  FakeController controller;
  FakeVideoStream low(1, 500000), high(2, 500000);
  OnWorker([&] {
    manager_->AddReceiveSideCongestionController(&controller);
    manager_->OnAddAudioReceiveStream(&audio, &controller);
  });
  AddVideo(&low, "low", 13, true, &controller);
  AddVideo(&high, "high", 13, true, &controller);
  OnWorker([&] { manager_->OnUpdateViewPriority("high", 5); });
  Ticks(2);
  const int64_t degraded_at = rtc::TimeMillis();
  ASSERT_EQ(Flush().size(), 2u);
  low.SetBitrate(0);
  // The limit goes: healthy audio and a send-side estimate with room for the stream.
  audio.Damage(false);
  controller.send_side = 3000000;
  std::vector<Heard> heard;
  while (heard.empty() && rtc::TimeMillis() < degraded_at + 10000) {
    Ticks(1);
    heard = Flush();
    if (heard.empty()) EXPECT_EQ(Strategy(), MasStrategy::kRecover);
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].what, "unmute");
  EXPECT_EQ(heard[0].stream_id, "low");
  EXPECT_GE(rtc::TimeMillis(), degraded_at + 6500);
  EXPECT_LE(rtc::TimeMillis(), degraded_at + 7000);
  EXPECT_EQ(low.GetMasState(), 2) << "back, still below the user's layer";
  low.SetBitrate(150000);
  // Then a valid layer at a time, each after the upgrade spacing: 0 -> 1 -> 3.
  std::vector<int> layers;
  for (int i = 0; i < 24 && layers.size() < 2; ++i) {
    Ticks(1);
    for (const auto& h : Flush()) layers.push_back(h.layer);
  }
  EXPECT_EQ(layers, (std::vector<int>{11, 13}));
  Ticks(1);
  EXPECT_EQ(Strategy(), MasStrategy::kInactive) << "everything is on its layer";
  EXPECT_EQ(low.GetMasState(), 1);
  for (FakeVideoStream* s : {&low, &high}) OnWorker([&] { manager_->OnRemoveVideoReceiveStream(s); });
  OnWorker([&] { manager_->RemoveReceiveSideCongestionController(&controller); });
}

// A degrade soon after an upgrade is an oscillation: the interval doubles.
TEST_F(MasManagerTest, ADegradeSoonAfterAnUpgradeGrowsTheReupgradeInterval) {
  Make();
  FakeAudioStream audio(100);
  audio.Damage(true);
  FakeController controller;
  FakeVideoStream s(1, 500000);
  OnWorker([&] {
    manager_->AddReceiveSideCongestionController(&controller);
    manager_->OnAddAudioReceiveStream(&audio, &controller);
  });
  AddVideo(&s, "s", 13, true, &controller);
  Ticks(2);
  ASSERT_EQ(Flush().size(), 2u);
  s.SetBitrate(0);
  audio.Damage(false);
  controller.send_side = 3000000;
  // Resubscribed, then one layer up.
  std::vector<std::string> heard;
  for (int i = 0; i < 40 && heard.size() < 2; ++i) {
    Ticks(1);
    for (const auto& h : Flush()) heard.push_back(h.what);
  }
  ASSERT_EQ(heard, (std::vector<std::string>{"unmute", "layer"}));
  auto interval = [&] { return worker_->Invoke<int64_t>(RTC_FROM_HERE, [&] { return m()->reupgrade_interval_ms(); }); };
  EXPECT_EQ(interval(), 6500);
  // The damage comes back at once: three passes of overuse, then the degrade.
  s.SetBitrate(2000000);
  audio.Damage(true);
  controller.send_side = 0;
  Ticks(3);
  ASSERT_FALSE(Flush().empty());
  EXPECT_EQ(interval(), 13000);
  OnWorker([&] {
    manager_->OnRemoveVideoReceiveStream(&s);
    manager_->RemoveReceiveSideCongestionController(&controller);
  });
}

// With the performance profile and the level going from 6 to 8, each pass degrades the next camera stream over
// its level-8 cap (equal views: 0/2), one per downgrade spacing, stepping its bandwidth layer down too.
TEST_F(MasManagerTest, ARisingPerformanceLevelWalksTheStreamsLowestPriorityFirst) {
  Make({{"enable_perf_based_mas", "true"}});
  FakeVideoStream a(1, 300000), b(2, 300000), c(3, 300000);
  AddVideo(&a, "a", 13);
  AddVideo(&b, "b", 13);
  AddVideo(&c, "c", 13);
  Flush();
  const std::vector<uint32_t> order = worker_->Invoke<std::vector<uint32_t>>(RTC_FROM_HERE, [&] {
    return m()->OrderForTesting();
  });
  m()->onPerfLevelChanged(rtc::ZRtcPerfProcessor::Level(6));
  m()->onPerfLevelChanged(rtc::ZRtcPerfProcessor::Level(8));
  std::vector<std::string> degraded;
  for (int i = 0; i < 3; ++i) {
    Ticks(1);
    for (const auto& h : Flush()) {
      EXPECT_EQ(h.what, "layer");
      EXPECT_EQ(h.layer, 10);
      EXPECT_EQ(h.temporal, 2);
      EXPECT_TRUE(h.flag) << "limited by the device";
      degraded.push_back(h.stream_id);
    }
  }
  const std::map<uint32_t, std::string> names = {{1, "a"}, {2, "b"}, {3, "c"}};
  EXPECT_EQ(degraded, (std::vector<std::string>{names.at(order[0]), names.at(order[1]), names.at(order[2])}));
  const MASDecisionBasis basis = Basis(order[0]);
  EXPECT_EQ(basis.bwe_prefer.spatial, 1) << "one valid layer below 3";
  EXPECT_EQ(basis.mas_prefer, (MasLayerPair{0, 2}));
  EXPECT_EQ(a.GetMasState(), 4);
  // A level beyond the profile reads its last entry, which mutes equal views.
  m()->onPerfLevelChanged(rtc::ZRtcPerfProcessor::Level(15));
  Ticks(1);
  std::vector<Heard> heard = Flush();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().what, "mute");
  EXPECT_TRUE(heard.back().flag);
  for (FakeVideoStream* s : {&a, &b, &c}) OnWorker([&] { manager_->OnRemoveVideoReceiveStream(s); });
}

// A screen share is degraded only while audio plays damaged; without audio its round trip and loss drive the
// recovery confidence.
TEST_F(MasManagerTest, AScreenShareIsSparedUnlessTheAudioIsDamaged) {
  Make({{"downgrade_capability", "1"}});
  FakeController controller;
  FakeVideoStream screen(9, 900000);
  screen.MakeScreen();
  screen.block_ratio = 30;  // damaged share
  OnWorker([&] {
    manager_->AddReceiveSideCongestionController(&controller);
    manager_->OnAddVideoReceiveStream(&screen, &controller);
    manager_->OnVideoSsrc2StreamIdNotify(9, Info("screen", 13, 1, 1, 1), true);
  });
  Ticks(4);
  EXPECT_EQ(Strategy(), MasStrategy::kBackoff);
  EXPECT_TRUE(Flush().empty()) << "no audio: the share stays";
  FakeAudioStream audio(100);
  audio.Damage(true);
  OnWorker([&] { manager_->OnAddAudioReceiveStream(&audio, &controller); });
  Ticks(1);
  std::vector<Heard> heard = Flush();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().what, "mute");
  EXPECT_EQ(heard.back().stream_id, "screen");
  OnWorker([&] {
    manager_->OnAudioReceiveStreamDestroyed(&audio);
    manager_->OnRemoveVideoReceiveStream(&screen);
    manager_->RemoveReceiveSideCongestionController(&controller);
  });
}

// Audio with a short round trip and no loss, pass after pass: once more than 8 passes were confident the engine
// recovers actively; a pass without round-trip samples starts the count again.
TEST_F(MasManagerTest, ConfidentAudioLeadsToActiveRecovery) {
  Make();
  FakeAudioStream audio(100);
  audio.rtt = {100 * 3, 3};
  FakeController controller;
  FakeVideoStream s(1, 500000);
  OnWorker([&] {
    manager_->AddReceiveSideCongestionController(&controller);
    manager_->OnAddAudioReceiveStream(&audio, &controller);
  });
  AddVideo(&s, "s", 13, true, &controller);  // pass 1
  OnWorker([&] { manager_->OnUserPauseRemoteStream(1); });  // something below the user's layer
  std::vector<MasStrategy> seen;
  for (int i = 0; i < 9; ++i) {
    Ticks(1);
    seen.push_back(Strategy());
  }
  const std::vector<MasStrategy> expected = {
      MasStrategy::kRecover,       MasStrategy::kRecover,       MasStrategy::kRecover,
      MasStrategy::kRecover,       MasStrategy::kRecover,       MasStrategy::kRecover,
      MasStrategy::kRecover,       MasStrategy::kActiveRecover, MasStrategy::kActiveRecover};
  EXPECT_EQ(seen, expected);
  audio.rtt = {};
  Ticks(1);
  EXPECT_EQ(Strategy(), MasStrategy::kRecover);
  EXPECT_TRUE(Flush().empty()) << "the user's pause holds";
  OnWorker([&] {
    manager_->OnRemoveVideoReceiveStream(&s);
    manager_->RemoveReceiveSideCongestionController(&controller);
  });
}

TEST_F(MasManagerTest, UserLayerChangesBackUpAtOnceWhileTheEngineIsIdle) {
  Make();
  FakeVideoStream s(1, 100000);
  AddVideo(&s, "s", 13, /*rtl=*/false);  // not adaptive: the manager stays inactive
  OnWorker([&] { manager_->OnUserPreferredLayersChanged(1, Info("s", 11)); });
  std::vector<Heard> heard = Flush();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].layer, 11);
  EXPECT_FALSE(heard[0].flag);
  // Unknown types map to layer 3 (logged); unknown streams are dropped.
  OnWorker([&] {
    manager_->OnUserPreferredLayersChanged(1, Info("s", 5));
    manager_->OnUserPreferredLayersChanged(99, Info("x", 10));
  });
  heard = Flush();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].layer, 13);
  // Each notification carries the basis of its decision's time, however late the signaling thread runs it.
  rtc::Event gate;
  signaling_->PostTask(RTC_FROM_HERE, [&] { gate.Wait(rtc::Event::kForever); });
  OnWorker([&] {
    manager_->OnUserPreferredLayersChanged(1, Info("s", 10));
    manager_->OnUserPreferredLayersChanged(1, Info("s", 12));
  });
  gate.Set();
  heard = Flush();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].layer, 10);
  EXPECT_EQ(heard[1].layer, 12);
  OnWorker([&] { manager_->OnRemoveVideoReceiveStream(&s); });
}

TEST_F(MasManagerTest, APausedAndResumedStreamStaysMutedUntilTheEngineResubscribesIt) {
  Make();
  FakeController controller;
  controller.send_side = 5000000;
  FakeVideoStream s(1, 0);
  OnWorker([&] { manager_->AddReceiveSideCongestionController(&controller); });
  AddVideo(&s, "s", 13, true, &controller);
  OnWorker([&] {
    manager_->OnUserPauseRemoteStream(1);
    manager_->OnUserResumeRemoteStream(1);
    manager_->OnUserPauseRemoteStream(42);  // unknown: logged
  });
  MASDecisionBasis basis = Basis(1);
  EXPECT_TRUE(basis.mas_muted_);
  EXPECT_FALSE(basis.user_paused_);
  EXPECT_FALSE(basis.bwe_muted_);
  Ticks(1);
  std::vector<Heard> heard = Flush();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].what, "unmute");
  EXPECT_FALSE(Basis(1).mas_muted_);
  OnWorker([&] {
    manager_->OnRemoveVideoReceiveStream(&s);
    manager_->RemoveReceiveSideCongestionController(&controller);
  });
}

// Reports of the senders' layers: an unknown ssrc's row is kept (at most 16 of them), a registered stream's row
// feeds its layer estimate and goes with it; loss 255 and more layers than the table has read nothing amiss.
TEST_F(MasManagerTest, SourceBitrateReportsAreBoundedAndGoWithTheirStream) {
  Make();
  FakeVideoStream s(1, 0);
  AddVideo(&s, "s", 13);
  OnWorker([&] {
    for (uint32_t ssrc = 1000; ssrc < 1040; ++ssrc) manager_->OnMultiStreamSourceBrUpdate(0, 10, {{ssrc, {{1}}}});
    EXPECT_EQ(m()->source_bitrate_rows(), MasSourceBitrates::kMaxUnregisteredRows);
    MultiStreamSourceBitrates report;
    report[1] = {{80000}, {150000}, {300000}, {600000}, {900000}, {1200000}};
    manager_->OnMultiStreamSourceBrUpdate(255, 5000, report);
    EXPECT_EQ(m()->BasisForTesting(1)->send_side_tcc_fraction_loss_, 255);
    EXPECT_EQ(m()->BasisForTesting(1)->send_side_tcc_rtt_ms_, 5000);
    EXPECT_EQ(m()->source_bitrate_rows(), MasSourceBitrates::kMaxUnregisteredRows + 1);
    manager_->OnRemoveVideoReceiveStream(&s);
    EXPECT_EQ(m()->source_bitrate_rows(), MasSourceBitrates::kMaxUnregisteredRows);
  });
}

TEST_F(MasManagerTest, TheBasisDumpNamesEveryField) {
  Make();
  FakeVideoStream s(77, 0);
  AddVideo(&s, "1001.7.2.1.2", 11);
  clock_.AdvanceTimeMs(10);
  const MASDecisionBasis basis = Basis(77);
  const std::string dump = worker_->Invoke<std::string>(RTC_FROM_HERE, [&] { return m()->DumpBasis(basis, false); });
  EXPECT_EQ(dump,
            "[MAS_BASIS]  ssrc: 77, view_type: kMainView, stream_mas_manage: 1, user_prefer: [1/3], mas_prefer:  [1/3], "
            "perf_prefer: [3/3], bwe_prefer:  [1/3], mas_muted_: false, bwe_muted_: false, perf_muted_: false, "
            "peer_priority: kAllowVideoDegradation, view_priority: 1, is_screen: false, is_rtl_mode_: true, "
            "since_last_mas_operation: 100010 ms, last_mas_operated_ts_: 0, since_last_sendside_bwe_feedback: 100010 ms, "
            "send_side_tcc_fraction_loss_: 0, send_side_tcc_rtt_ms_: 0, peer_id_: 1, peer_priority: 3, "
            "downgrade_indication: 3, stream_id_ : 1001.7.2.1.2, sub_model_: 1, multi_stream_type_: 11\n");
  const std::string stats = worker_->Invoke<std::string>(RTC_FROM_HERE, [&] { return m()->DumpBasis(basis, true); });
  EXPECT_NE(stats.find(", block_ratio: 0, receiving_bitrate: 0, red_ratio: 0 | , peer_id_: 1"), std::string::npos)
      << stats;
  OnWorker([&] { manager_->OnRemoveVideoReceiveStream(&s); });
}

TEST_F(MasManagerTest, NothingReachesTheObserverOnceTheManagerIsGone) {
  Make();
  FakeVideoStream s(1, 0);
  AddVideo(&s, "s", 13, false);
  // Hold the signaling thread while a notification is queued for it, and the worker while a level change is.
  rtc::Event signaling_gate, worker_gate;
  signaling_->PostTask(RTC_FROM_HERE, [&] { signaling_gate.Wait(rtc::Event::kForever); });
  OnWorker([&] {
    manager_->OnUserPreferredLayersChanged(1, Info("s", 11));
    manager_->OnRemoveVideoReceiveStream(&s);
  });
  worker_->PostTask(RTC_FROM_HERE, [&] { worker_gate.Wait(rtc::Event::kForever); });
  m()->onPerfLevelChanged(rtc::ZRtcPerfProcessor::Level(9));
  manager_ = nullptr;  // the last reference, while both threads wait
  signaling_gate.Set();
  worker_gate.Set();
  EXPECT_TRUE(Flush().empty());
}

TEST_F(MasManagerTest, CallsOffTheWorkerThreadDie) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Make();
  FakeVideoStream s(1, 0);
  EXPECT_DEATH(manager_->OnAddVideoReceiveStream(&s, nullptr), "worker_thread_->IsCurrent()");
  EXPECT_DEATH(manager_->OnUserPauseRemoteStream(1), "worker_thread_->IsCurrent()");
  EXPECT_DEATH(manager_->SetObserver(nullptr), "worker_thread_->IsCurrent()");
  // The two the performance monitor calls are the exceptions.
  EXPECT_EQ(m()->getProcessorType(), 2);
  m()->onPerfLevelChanged(rtc::ZRtcPerfProcessor::Level(3));
}

}  // namespace multi_stream_adaptive_sub_manager_unittest
}  // namespace webrtc
