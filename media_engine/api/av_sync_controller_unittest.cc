#include "api/av_sync_controller.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/task_utils/to_queued_task.h"
#include "test/log_capture.h"

namespace webrtc {
namespace {

class FakeSyncable : public Syncable {
 public:
  uint32_t id() const override { return 0; }
  std::optional<Info> GetInfo() const override { return std::nullopt; }
  bool GetPlayoutRtpTimestamp(uint32_t*, int64_t*) const override { return false; }
  void SetMinimumPlayoutDelay(int) override {}
};

class FakeAudio : public AVSyncAudioStream {
 public:
  explicit FakeAudio(uint32_t ssrc) : ssrc_(ssrc) {}
  Syncable* syncable() override { return &syncable_; }
  uint32_t remote_ssrc() const override { return ssrc_; }
  bool IsPeerIdFresh() const override { return fresh; }
  void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) override {
    if (hold) hold->wait();
    resets.push_back(delay_ms);
  }

  FakeSyncable syncable_;
  const uint32_t ssrc_;
  bool fresh = true;
  std::shared_future<void>* hold = nullptr;
  std::vector<int> resets;
};

class FakeVideo : public AVSyncVideoStream {
 public:
  explicit FakeVideo(uint32_t ssrc, bool need_sync = true) : ssrc_(ssrc), need_sync_(need_sync) {}
  bool is_need_sync() const override { return need_sync_; }
  uint32_t remote_ssrc() const override { return ssrc_; }
  bool IsPeerIdFresh() const override { return fresh; }
  void SetSync(Syncable* audio) override {
    following = audio;
    ++set_sync_calls;
  }
  bool GetAVSyncStats(AVSyncStatsInfo* info) override {
    if (!following) return false;
    info->av_sync_diff_ms = static_cast<int32_t>(ssrc_);
    return true;
  }

  const uint32_t ssrc_;
  const bool need_sync_;
  bool fresh = true;
  Syncable* following = nullptr;
  int set_sync_calls = 0;
};

class AVSyncControllerTest : public ::testing::Test {
 protected:
  // The audio pairing runs on the process thread; a task behind it shows it ran.
  void Flush() {
    std::promise<void> done;
    controller_->GetProcessThread()->PostTask(ToQueuedTask([&done] { done.set_value(); }));
    done.get_future().wait();
  }

  rtc::scoped_refptr<AVSyncController> controller_{new rtc::RefCountedObject<AVSyncController>(nullptr)};
};

TEST_F(AVSyncControllerTest, PairsTheVideosOfAPeerWithItsAudio) {
  FakeAudio audio(11);
  FakeVideo video(21);
  controller_->OnAddAudioReceiveStream(&audio);
  controller_->OnAddVideoReceiveStream(&video);
  // The video names its peer first: it plays unsynchronised until the peer's audio does.
  controller_->OnRecvRtpPacketFromPeer(&video, 7);
  EXPECT_EQ(video.set_sync_calls, 1);
  EXPECT_EQ(video.following, nullptr);
  test::LogCapture log;
  controller_->OnRecvRtpPacketFromPeer(&audio, 7);
  Flush();
  EXPECT_EQ(video.following, audio.syncable());
  EXPECT_EQ(audio.resets, std::vector<int>{0});
  EXPECT_EQ(log.Matching("[AVSync] Sync 7 success [").size(), 1u);
  // Peer 0 is no report.
  controller_->OnRecvRtpPacketFromPeer(&audio, 0);
  controller_->OnRecvRtpPacketFromPeer(&video, 0);
  Flush();
  EXPECT_EQ(audio.resets.size(), 1u);
}

TEST_F(AVSyncControllerTest, PairingFollowsAudioPeerChangesAndRemovals) {
  FakeAudio audio(11);
  FakeAudio other_audio(12);
  FakeVideo video7(21);
  FakeVideo video9(22);
  FakeVideo screen7(23, /*need_sync=*/false);
  for (FakeAudio* a : {&audio, &other_audio}) controller_->OnAddAudioReceiveStream(a);
  for (FakeVideo* v : {&video7, &video9, &screen7}) controller_->OnAddVideoReceiveStream(v);
  controller_->OnRecvRtpPacketFromPeer(&video7, 7);
  controller_->OnRecvRtpPacketFromPeer(&video9, 9);
  controller_->OnRecvRtpPacketFromPeer(&screen7, 7);
  controller_->OnRecvRtpPacketFromPeer(&audio, 7);
  Flush();
  ASSERT_EQ(video7.following, audio.syncable());
  EXPECT_EQ(screen7.set_sync_calls, 0);  // never paired

  // The audio moves to peer 9: peer 7's video is unpaired, the audio's delay reset, peer 9's video follows.
  test::LogCapture log;
  controller_->OnRecvRtpPacketFromPeer(&audio, 9);
  EXPECT_EQ(video7.following, nullptr);
  Flush();
  EXPECT_EQ(video9.following, audio.syncable());
  EXPECT_EQ(audio.resets, (std::vector<int>{0, 0}));
  EXPECT_EQ(log.Matching("[AVSync] Sync 7 clear old Peer Sync success ").size(), 2u);  // video7, screen7

  // A second audio of peer 9 later in map order is not the one used, whichever reports first.
  controller_->OnRecvRtpPacketFromPeer(&other_audio, 9);
  Flush();
  FakeAudio* first = &audio < &other_audio ? &audio : &other_audio;
  EXPECT_EQ(video9.following, first->syncable());

  // Removing the audio: the peer's video follows the peer's other audio, or none.
  controller_->OnRemoveAudioReceiveStream(first);
  FakeAudio* second = first == &audio ? &other_audio : &audio;
  EXPECT_EQ(video9.following, second->syncable());
  controller_->OnRemoveAudioReceiveStream(second);
  EXPECT_EQ(video9.following, nullptr);
  EXPECT_EQ(log.Matching("Remove Success stream:").size(), 2u);
  controller_->OnRemoveAudioReceiveStream(second);
  EXPECT_EQ(log.Matching("[AVSync] Remove Failed stream:").size(), 1u);
}

// A packet report can race with the stream's removal: a stream not registered (or no longer) stays out of the
// tables, gets no delay reset and pairs with no video.
TEST_F(AVSyncControllerTest, ReportsFromStreamsNotRegisteredAreIgnored) {
  FakeAudio audio(11);
  FakeVideo video(21);
  controller_->OnAddVideoReceiveStream(&video);
  controller_->OnRecvRtpPacketFromPeer(&video, 7);
  controller_->OnRecvRtpPacketFromPeer(&audio, 7);
  Flush();
  EXPECT_TRUE(audio.resets.empty());
  EXPECT_EQ(video.following, nullptr);
  controller_->OnAddAudioReceiveStream(&audio);
  controller_->OnRemoveAudioReceiveStream(&audio);
  controller_->OnRecvRtpPacketFromPeer(&audio, 7);
  Flush();
  EXPECT_TRUE(audio.resets.empty());
  EXPECT_EQ(video.following, nullptr);
  controller_->OnRemoveVideoReceiveStream(&video);
  const int calls = video.set_sync_calls;
  controller_->OnRecvRtpPacketFromPeer(&video, 7);
  EXPECT_EQ(video.set_sync_calls, calls);
  EXPECT_TRUE(controller_->GetAVSyncStats().empty());
}

TEST_F(AVSyncControllerTest, APeerChangeNeverWaitsForTheDelayReset) {
  FakeAudio audio(11);
  FakeVideo video(21);
  controller_->OnAddAudioReceiveStream(&audio);
  controller_->OnAddVideoReceiveStream(&video);
  controller_->OnRecvRtpPacketFromPeer(&video, 7);
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  audio.hold = &hold;
  // Returns at once although the reset is blocked; the pairing waits for the reset.
  controller_->OnRecvRtpPacketFromPeer(&audio, 7);
  controller_->OnRecvRtpPacketFromPeer(&video, 7);  // the packet paths keep going
  EXPECT_TRUE(audio.resets.empty());
  release.set_value();
  Flush();
  EXPECT_EQ(audio.resets, std::vector<int>{0});
  EXPECT_EQ(video.following, audio.syncable());
}

TEST_F(AVSyncControllerTest, StatisticsOnePerFreshPeerInPeerOrder) {
  FakeAudio audio7(11), audio9(12), audio5(13);
  FakeVideo video7(21), video9(22), video5(23), screen9(24, /*need_sync=*/false);
  for (FakeAudio* a : {&audio7, &audio9, &audio5}) controller_->OnAddAudioReceiveStream(a);
  for (FakeVideo* v : {&video7, &video9, &video5, &screen9}) controller_->OnAddVideoReceiveStream(v);
  controller_->OnRecvRtpPacketFromPeer(&audio7, 7);
  controller_->OnRecvRtpPacketFromPeer(&audio9, 9);
  controller_->OnRecvRtpPacketFromPeer(&audio5, 5);
  controller_->OnRecvRtpPacketFromPeer(&video7, 7);
  controller_->OnRecvRtpPacketFromPeer(&video9, 9);
  controller_->OnRecvRtpPacketFromPeer(&video5, 5);
  Flush();
  video5.fresh = false;  // no CSRC for 5 s: no record
  std::vector<AVSyncStatsInfo> records = controller_->GetAVSyncStats();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].peer_id, 7u);
  EXPECT_EQ(records[0].audio_ssrc, 11u);
  EXPECT_EQ(records[0].video_ssrc, 21u);
  EXPECT_EQ(records[1].peer_id, 9u);

  // An unsynchronised screen share that is last of peer 9 in map order is the one asked: no record.
  controller_->OnRecvRtpPacketFromPeer(&screen9, 9);
  records = controller_->GetAVSyncStats();
  const bool screen_last = &screen9 > &video9;
  EXPECT_EQ(records.size(), screen_last ? 1u : 2u);
}

}  // namespace
}  // namespace webrtc
