#include "src/main/cpp/ohos/OhosDeviceManager.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/network_constants.h"

namespace zrtc {
namespace ohos {
namespace {

// Threads of this process whose name begins with one of the factory's thread names (the kernel keeps 15
// characters of a name).
int FactoryThreadsRunning() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    for (const char* prefix : {"network_thread", "worker_thread", "signaling_threa"})
      if (name.rfind(prefix, 0) == 0) ++count;
  }
  ::closedir(tasks);
  return count;
}

class RecordingRoomObserver : public ZRtcEngine::IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const ZRtcEngine::AudioFrame& frame) override { frames.push_back(frame); }
  std::vector<ZRtcEngine::AudioFrame> frames;
};

TEST(OhosDeviceManagerTest, FactoryIsBuiltOnceAndReusedUntilReleased) {
  OhosDeviceManager manager;
  auto first = manager.GetPeerConnectionFactory();
  ASSERT_TRUE(first);
  EXPECT_EQ(3, FactoryThreadsRunning());
  EXPECT_EQ(first.get(), manager.GetPeerConnectionFactory().get());
  EXPECT_EQ(3, FactoryThreadsRunning()) << "the second call makes no threads";
  EXPECT_TRUE(manager.GetAudioDeviceModule());
  first = nullptr;
  manager.ReleasePeerConnectionFactory();
  EXPECT_EQ(0, FactoryThreadsRunning());
}

TEST(OhosDeviceManagerTest, BuildsAndReleasesThreeTimesLeavingNoThread) {
  OhosDeviceManager manager;
  for (int round = 0; round < 3; ++round) {
    manager.SetMediaOptions(round == 1, round == 2);
    ASSERT_TRUE(manager.GetPeerConnectionFactory()) << round;
    EXPECT_EQ(3, FactoryThreadsRunning()) << round;
    manager.ReleasePeerConnectionFactory();
    EXPECT_EQ(0, FactoryThreadsRunning()) << round;
  }
}

TEST(OhosDeviceManagerTest, ChangedOptionsReleaseTheFactoryAndUnchangedOnesKeepIt) {
  OhosDeviceManager manager;
  manager.SetMediaOptions(false, false);
  auto factory = manager.GetPeerConnectionFactory();
  webrtc::PeerConnectionFactoryInterface* first = factory.get();
  factory = nullptr;
  manager.SetMediaOptions(false, false);
  EXPECT_EQ(first, manager.GetPeerConnectionFactory().get());
  manager.SetMediaOptions(true, false);
  EXPECT_EQ(0, FactoryThreadsRunning()) << "released at once";
  EXPECT_TRUE(manager.GetPeerConnectionFactory());
  manager.ReleasePeerConnectionFactory();
}

TEST(OhosDeviceManagerTest, CustomAudioModeHasThePlayoutObserverAndTheApplicationFedDevice) {
  OhosDeviceManager manager;
  manager.SetMediaOptions(false, false);
  ASSERT_TRUE(manager.GetPeerConnectionFactory());
  EXPECT_EQ(nullptr, manager.GetAudioFrameObserver());
  EXPECT_EQ(nullptr, manager.GetCustomAudioDeviceModule());

  manager.SetMediaOptions(false, true);
  ASSERT_TRUE(manager.GetPeerConnectionFactory());
  ASSERT_TRUE(manager.GetAudioFrameObserver());
  ASSERT_TRUE(manager.GetCustomAudioDeviceModule());
  EXPECT_EQ(manager.GetCustomAudioDeviceModule().get(), manager.GetAudioDeviceModule().get());
  manager.ReleasePeerConnectionFactory();
  EXPECT_EQ(nullptr, manager.GetAudioFrameObserver());
  EXPECT_EQ(nullptr, manager.GetCustomAudioDeviceModule());
}

TEST(OhosDeviceManagerTest, LoopbackSettingReachesFactoriesBuiltAfterIt) {
  OhosDeviceManager manager;
  auto mask = [&manager] {
    auto factory = manager.GetPeerConnectionFactory();
    return static_cast<webrtc::PeerConnectionFactory*>(factory.get())->options().network_ignore_mask;
  };
  EXPECT_EQ(rtc::ADAPTER_TYPE_LOOPBACK, mask()) << "left out by default";
  manager.SetAllowLoopbackNetworks(true);
  EXPECT_EQ(rtc::ADAPTER_TYPE_LOOPBACK, mask()) << "the factory that exists keeps its networks";
  manager.ReleasePeerConnectionFactory();
  EXPECT_EQ(0, mask());
  manager.ReleasePeerConnectionFactory();
}

TEST(AudioFrameObserverTest, PlayoutBufferReachesTheRoomObserverAsPcm) {
  AudioFrameObserver observer;
  RecordingRoomObserver room;
  std::vector<int16_t> samples(160, 7);
  observer.OnPlaybackAudioFrame(samples.data(), 160, 2, 1, 16000);
  EXPECT_TRUE(room.frames.empty()) << "no room observer yet";
  observer.SetRoomAudioFrameObserver(&room);
  observer.OnPlaybackAudioFrame(samples.data(), 160, 2, 1, 16000);
  observer.OnPlaybackAudioFrame(nullptr, 160, 2, 1, 16000);
  ASSERT_EQ(1u, room.frames.size());
  const ZRtcEngine::AudioFrame& frame = room.frames[0];
  EXPECT_EQ(0u, frame.codecType);
  EXPECT_EQ(samples.data(), frame.data);
  EXPECT_EQ(160u, frame.samples);
  EXPECT_EQ(1u, frame.channels);
  EXPECT_EQ(16000, frame.sampleRate);
  EXPECT_EQ(320u, frame.dataSize);
  observer.SetRoomAudioFrameObserver(nullptr);
}

}  // namespace
}  // namespace ohos
}  // namespace zrtc
