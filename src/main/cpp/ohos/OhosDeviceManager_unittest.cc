/*
 * Exercises the device manager's life cycle: the factory with its three threads, the custom-audio
 * mode, and the camera and screen frame sources with their tracks. Plain tests build a manager of
 * their own and count threads, while the fixtures hold one as a member and run it over the
 * ohos_stub camera, display and screen capture, reading the stub's counters after a call. Camera
 * pictures come on a fake clock, so a test binds its sink, settles, and only then advances the
 * clock and counts; the screen test waits in real time. Stub state lies outside the managers, so
 * the fixtures reset it around the tests.
 */
#include "src/main/cpp/ohos/OhosDeviceManager.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/clock_sleep.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/network_constants.h"
#include "testing/camera_testing.h"
#include "testing/display_testing.h"
#include "testing/screen_capture_testing.h"

namespace zrtc {
namespace ohos {
namespace {

// Threads of this process whose name begins with one of the factory's thread names (the kernel keeps 15
// characters of a name).
int FactoryThreadsRunning() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  // The -1 makes a check for 0 or 3 fail, where a count of 0 would pass as "no threads left".
  if (!tasks) return -1;
  while (dirent* entry = ::readdir(tasks)) {
    // Skips "." and ".."; the other entries are thread ids.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    // A thread that ends after readdir listed it leaves the stream unopened and the name empty, so
    // it counts for nothing.
    std::string name;
    std::getline(comm, name);
    // "signaling_thread" has 16 characters and so is matched by its first 15; the other two names
    // fit whole. The count covers the whole process, so a factory that another manager still holds
    // would add its threads to it.
    for (const char* prefix : {"network_thread", "worker_thread", "signaling_threa"})
      if (name.rfind(prefix, 0) == 0) ++count;
  }
  ::closedir(tasks);
  return count;
}

// Keeps a copy of each frame's fields, but the data pointer still refers to the caller's buffer,
// so the samples must outlive any reading through it.
class RecordingRoomObserver : public ZRtcEngine::IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const ZRtcEngine::AudioFrame& frame) override { frames.push_back(frame); }
  std::vector<ZRtcEngine::AudioFrame> frames;
};

// Reuse is shown twice: by the same factory address and by a thread count that stays at 3 after
// the second call.
TEST(OhosDeviceManagerTest, FactoryIsBuiltOnceAndReusedUntilReleased) {
  OhosDeviceManager manager;
  auto first = manager.GetPeerConnectionFactory();
  ASSERT_TRUE(first);
  EXPECT_EQ(3, FactoryThreadsRunning());
  EXPECT_EQ(first.get(), manager.GetPeerConnectionFactory().get());
  EXPECT_EQ(3, FactoryThreadsRunning()) << "the second call makes no threads";
  EXPECT_TRUE(manager.GetAudioDeviceModule());
  EXPECT_TRUE(first->GetAudioProcessing()) << "the howling controller's module";
  // The test lets go of its own reference first, so the manager's release drops the last one and
  // the factory does not outlive the threads it runs on.
  first = nullptr;
  manager.ReleasePeerConnectionFactory();
  EXPECT_EQ(0, FactoryThreadsRunning());
}

TEST(OhosDeviceManagerTest, BuildsAndReleasesThreeTimesLeavingNoThread) {
  OhosDeviceManager manager;
  for (int round = 0; round < 3; ++round) {
    // Round 0 builds the plain factory, round 1 the one for encoded video and round 2 the
    // custom-audio one, so each kind must give its threads back. No factory exists at this point
    // in a round, so a changed option is only recorded.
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
  // The bare address serves for comparison only. With the reference dropped, the manager is the
  // sole owner when the options change and can take the factory down at once.
  webrtc::PeerConnectionFactoryInterface* first = factory.get();
  factory = nullptr;
  manager.SetMediaOptions(false, false);
  EXPECT_EQ(first, manager.GetPeerConnectionFactory().get());
  manager.SetMediaOptions(true, false);
  // Read before the next factory request, so the release must happen inside SetMediaOptions and
  // not be put off until the next build.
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

  // Only the second option changes, which is enough to release the plain factory; the next request
  // then builds one in custom-audio mode.
  manager.SetMediaOptions(false, true);
  ASSERT_TRUE(manager.GetPeerConnectionFactory());
  ASSERT_TRUE(manager.GetAudioFrameObserver());
  ASSERT_TRUE(manager.GetCustomAudioDeviceModule());
  // Both getters must give the same object: the application-fed device is the factory's audio
  // device, not a second one beside it.
  EXPECT_EQ(manager.GetCustomAudioDeviceModule().get(), manager.GetAudioDeviceModule().get());
  manager.ReleasePeerConnectionFactory();
  EXPECT_EQ(nullptr, manager.GetAudioFrameObserver());
  EXPECT_EQ(nullptr, manager.GetCustomAudioDeviceModule());
}

TEST(OhosDeviceManagerTest, LoopbackSettingReachesFactoriesBuiltAfterIt) {
  OhosDeviceManager manager;
  // The lambda builds a factory if there is none and drops its reference on return, so the
  // releases below leave no owner behind. The cast relies on the manager handing out the concrete
  // factory class and not a proxy.
  auto mask = [&manager] {
    auto factory = manager.GetPeerConnectionFactory();
    return static_cast<webrtc::PeerConnectionFactory*>(factory.get())->options().network_ignore_mask;
  };
  EXPECT_EQ(rtc::ADAPTER_TYPE_LOOPBACK, mask()) << "left out by default";
  manager.SetAllowLoopbackNetworks(true);
  EXPECT_EQ(rtc::ADAPTER_TYPE_LOOPBACK, mask()) << "the factory that exists keeps its networks";
  manager.ReleasePeerConnectionFactory();
  // A mask of 0 leaves out no adapter type, so loopback is gathered too. The setting made above
  // shows only now, because options are read when a factory is built.
  EXPECT_EQ(0, mask());
  manager.ReleasePeerConnectionFactory();
}

TEST(AudioFrameObserverTest, PlayoutBufferReachesTheRoomObserverAsPcm) {
  AudioFrameObserver observer;
  RecordingRoomObserver room;
  // 160 samples at 16000 Hz are 10 ms of sound. With 2 bytes a sample and one channel that makes
  // 160 x 2 x 1 = 320 bytes, the dataSize expected below.
  std::vector<int16_t> samples(160, 7);
  observer.OnPlaybackAudioFrame(samples.data(), 160, 2, 1, 16000);
  EXPECT_TRUE(room.frames.empty()) << "no room observer yet";
  observer.SetRoomAudioFrameObserver(&room);
  observer.OnPlaybackAudioFrame(samples.data(), 160, 2, 1, 16000);
  // A buffer without data must not reach the room observer: the frame count below stays at 1.
  observer.OnPlaybackAudioFrame(nullptr, 160, 2, 1, 16000);
  ASSERT_EQ(1u, room.frames.size());
  const ZRtcEngine::AudioFrame& frame = room.frames[0];
  EXPECT_EQ(0u, frame.codecType);
  // The same address comes out as went in, so the samples are handed on without a copy.
  EXPECT_EQ(samples.data(), frame.data);
  EXPECT_EQ(160u, frame.samples);
  EXPECT_EQ(1u, frame.channels);
  EXPECT_EQ(16000, frame.sampleRate);
  EXPECT_EQ(320u, frame.dataSize);
  // The observer keeps a bare pointer, and room, declared later, is destroyed first; clearing it
  // leaves no pointer to a dead object.
  observer.SetRoomAudioFrameObserver(nullptr);
}

// The manager's camera operations over the camera stand-in, frames on fake time.
class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Frames may arrive on another thread than the test's, so writes and reads share the lock.
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rotations_.push_back(frame.rotation());
    widths_.push_back(frame.width());
  }
  // Returns a copy, so a test can look at it while further frames are added.
  std::vector<webrtc::VideoRotation> rotations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rotations_;
  }
  std::vector<int> widths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return widths_;
  }

 private:
  std::mutex mutex_;
  std::vector<webrtc::VideoRotation> rotations_;
  std::vector<int> widths_;
};

// Gives each camera test a manager of its own over a freshly reset stub. TearDown makes the
// manager give up its camera before the stub is reset, so the reset does not pull the state from
// under a running session.
class DeviceManagerCameraTest : public ::testing::Test {
 protected:
  void SetUp() override { ohos_stub::CameraReset(); }
  void TearDown() override {
    manager_.destroyCapture();
    ohos_stub::CameraReset();
  }
  // An ASSERT in a void helper leaves only the helper: the failure is recorded, but the calling
  // test goes on.
  void Advance(int ms) { ASSERT_TRUE(ohos_stub::CameraAdvance(&clock_, ms)); }
  void Settle() { ASSERT_TRUE(ohos_stub::CameraSettle()); }

  // Declared before the manager, so the fake clock is in place when the manager is built and is
  // removed only after the manager is gone.
  rtc::ScopedFakeClock clock_;
  OhosDeviceManager manager_;
};

// Runs each id through a whole start, one picture and stop, and tells the cameras apart by the
// picture's rotation. "Front" gets the back camera, so the comparison is exact and case matters.
TEST_F(DeviceManagerCameraTest, OnlyTheWordFrontPicksTheFrontCamera) {
  struct Case {
    const char* id;
    webrtc::VideoRotation want;  // front 270, back 90 (sensor orientations of the stand-in)
  } cases[] = {{"front", webrtc::kVideoRotation_270}, {"Front", webrtc::kVideoRotation_90},
               {"back", webrtc::kVideoRotation_90},   {"", webrtc::kVideoRotation_90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(manager_.startCameraCapture(c.id, 320, 240, 30));
    auto sink = std::make_shared<CountingSink>();
    manager_.CameraCapture()->BindSink(sink);
    Settle();
    // At 30 fps a picture is due about every 33.3 ms, so 35 ms gives exactly one; the second would
    // come near 67 ms.
    Advance(35);
    ASSERT_EQ(1u, sink->rotations().size());
    EXPECT_EQ(c.want, sink->rotations()[0]);
    EXPECT_TRUE(manager_.stopCameraCapture());
    // stopCameraCapture drops the frame source, unlike stopCapture, which keeps it for a later
    // start.
    EXPECT_FALSE(manager_.CameraCapture());
  }
  EXPECT_TRUE(manager_.stopCameraCapture()) << "nothing to stop";
}

TEST_F(DeviceManagerCameraTest, RestartKeepsTheFormatAndMissingCamerasRefuse) {
  ASSERT_TRUE(manager_.startCameraCapture("back", 320, 240, 30));
  // Leaves the frame source in place, so the next start runs that one again and its 1280x720 has
  // no effect.
  manager_.stopCapture();
  EXPECT_TRUE(manager_.startCameraCapture("back", 1280, 720, 30));
  EXPECT_EQ(320, manager_.CameraCapture()->width()) << "the existing source keeps its size";
  EXPECT_EQ(1, ohos_stub::CameraGetStats().running_sessions);

  ohos_stub::CameraSetDevices({ohos_stub::DefaultCameras()[0]});  // back only
  EXPECT_FALSE(manager_.startCameraCapture("front", 320, 240, 30));
  // The refusal must come before the running back camera is given up; otherwise a failed switch
  // would leave no picture at all.
  EXPECT_EQ(-1, manager_.switchCamera(true));
  EXPECT_TRUE(manager_.CameraCapture()) << "the running source is untouched";
  EXPECT_EQ(1, ohos_stub::CameraGetStats().running_sessions);
}

TEST_F(DeviceManagerCameraTest, SwitchMovesTheSinksInOrder) {
  // Without a frame source these two give false, whereas stopCameraCapture gives true when there
  // is nothing to stop.
  EXPECT_FALSE(manager_.startCapture()) << "no camera frame source";
  EXPECT_FALSE(manager_.stopCapture());
  // Without a source a switch makes and starts one.
  ASSERT_EQ(0, manager_.switchCamera(false));
  EXPECT_EQ(1, ohos_stub::CameraGetStats().running_sessions);
  auto first = std::make_shared<CountingSink>();
  auto second = std::make_shared<CountingSink>();
  manager_.CameraCapture()->BindSink(first);
  manager_.CameraCapture()->BindSink(second);
  // Asking for the camera already in use counts as done: 0, not an error.
  EXPECT_EQ(0, manager_.switchCamera(false)) << "already the back camera";
  ASSERT_EQ(0, manager_.switchCamera(true));
  // Taken from the frame source that the switch made; both sinks must have moved over, in the
  // order they were bound.
  const ohosrtc::NJSCameraCapture::SinkList sinks = manager_.CameraCapture()->Sinks();
  ASSERT_EQ(2u, sinks.size());
  EXPECT_EQ(first.get(), sinks.front().get());
  EXPECT_EQ(second.get(), sinks.back().get());
  Settle();
  Advance(35);
  ASSERT_EQ(1u, first->rotations().size());
  EXPECT_EQ(webrtc::kVideoRotation_270, first->rotations()[0]);
  EXPECT_EQ(1u, second->rotations().size());
  // A new camera that does not start leaves the camera off.
  ohos_stub::CameraFailNext(ohos_stub::CameraCall::kSessionStart);
  EXPECT_EQ(-1, manager_.switchCamera(false));
  // By the time the new camera fails to start, the old one has been given up, and it is not
  // brought back. A caller that gets -1 here has no frame source, unlike after the refusal for a
  // missing camera.
  EXPECT_FALSE(manager_.CameraCapture());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
}

TEST_F(DeviceManagerCameraTest, BackgroundPausesAndForegroundResumesWithTheSameSinks) {
  manager_.onAppBackground();  // nothing to pause
  ASSERT_TRUE(manager_.startCameraCapture("front", 320, 240, 30));
  auto sink = std::make_shared<CountingSink>();
  manager_.CameraCapture()->BindSink(sink);
  manager_.onAppBackground();
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
  manager_.onAppForeground();
  EXPECT_EQ(1, ohos_stub::CameraGetStats().running_sessions);
  Settle();
  Advance(35);
  // The sink was bound before the pause and not again since, so a picture here shows that pause
  // and resume keep the bindings.
  EXPECT_EQ(1u, sink->rotations().size());
  EXPECT_TRUE(manager_.stopCapture());
  EXPECT_TRUE(manager_.CameraCapture()) << "stopped, kept";
  // A stop empties the sink list, while going to the background does not; whoever restarts after
  // stopCapture has to bind again.
  EXPECT_TRUE(manager_.CameraCapture()->Sinks().empty());
  EXPECT_TRUE(manager_.startCapture());
  // The frame carries no buffer, and the test asks no more than that the call returns.
  manager_.pushExternalVideoFrame(3, webrtc::VideoFrame::Builder().build());
  // The factory's release drops the camera as well.
  manager_.ReleasePeerConnectionFactory();
  // No factory was ever built in this test, so the release must drop the camera even when there is
  // no factory to release.
  EXPECT_FALSE(manager_.CameraCapture());
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
}

// Frames that reach the camera source: a sink on the proxy that the source gives out for tracks.
class SourceSinkTest : public DeviceManagerCameraTest {
 protected:
  // The source holds a bare pointer to the sink. The reference kept in watched_ lets TearDown
  // detach the sink even when the manager has already dropped the source.
  void Watch(const rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource>& source) {
    source->GetSource()->AddOrUpdateSink(&sink_, rtc::VideoSinkWants());
    watched_ = source;
  }
  void TearDown() override {
    if (watched_) watched_->GetSource()->RemoveSink(&sink_);
    watched_ = nullptr;
    DeviceManagerCameraTest::TearDown();
  }
  // Pictures that reach the source over 330 ms of camera time: about 10 at 30 fps.
  int FramesOverTenIntervals() {
    // Counts from the present total, so pictures of an earlier phase do not matter. 330 ms at 33.3
    // ms a picture gives 9 or 10, within the tolerance of 1 that callers allow; a wrapper bound
    // twice would give about 20.
    const size_t before = sink_.widths().size();
    Settle();
    Advance(330);
    return static_cast<int>(sink_.widths().size() - before);
  }

  CountingSink sink_;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> watched_;
};

TEST_F(SourceSinkTest, WithoutAFactoryTheSourceIsMadeAndTheTracksAreNot) {
  EXPECT_FALSE(manager_.createVideoTrack("camera"));
  EXPECT_FALSE(manager_.createAudioTrack("microphone"));
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> source = manager_.createOHOSVideoSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(source.get(), manager_.createOHOSVideoSource().get());
  EXPECT_FALSE(source->is_screencast());
  EXPECT_EQ(webrtc::MediaSourceInterface::kLive, source->state());
  // A fresh camera source each time, never the kept one.
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> fresh = manager_.createVideoSource();
  ASSERT_TRUE(fresh);
  // The first source is still held here, so the second cannot be given the same address by chance.
  EXPECT_NE(fresh.get(), manager_.createVideoSource().get());
  EXPECT_NE(fresh.get(), source->GetSource().get());
  EXPECT_FALSE(fresh->is_screencast());
  EXPECT_FALSE(manager_.createCustomVideoSource());
  EXPECT_FALSE(manager_.createCustomVideoTrack("custom"));

  // The camera started later delivers into it, once per picture however often it is started.
  Watch(source);
  // The source existed before any camera did, so this start has to bind the remembered wrapper to
  // the new frame source.
  ASSERT_TRUE(manager_.startCameraCapture("back", 320, 240, 30));
  EXPECT_NEAR(10, FramesOverTenIntervals(), 1);
  ASSERT_TRUE(manager_.startCameraCapture("back", 320, 240, 30)) << "a restart of the running camera";
  ASSERT_TRUE(manager_.startCameraCapture("back", 320, 240, 30));
  // Repeated starts must not add the wrapper again, or each picture would be delivered more than
  // once.
  EXPECT_EQ(1u, manager_.CameraCapture()->Sinks().size());
  EXPECT_NEAR(10, FramesOverTenIntervals(), 1);
}

TEST_F(SourceSinkTest, TracksAreMadeOnceWithTheFactoryAndGoWithIt) {
  ASSERT_TRUE(manager_.GetPeerConnectionFactory());
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video = manager_.createVideoTrack("camera");
  ASSERT_TRUE(video);
  EXPECT_EQ("camera", video->id());
  EXPECT_EQ(webrtc::MediaStreamTrackInterface::kVideoKind, video->kind());
  EXPECT_EQ(video.get(), manager_.createVideoTrack("other").get()) << "the first track, whatever the label";
  // The track is fed by the proxy inside the kept camera source, so what the camera delivers there
  // also reaches the track.
  EXPECT_EQ(manager_.createOHOSVideoSource()->GetSource().get(), video->GetSource());
  rtc::scoped_refptr<webrtc::AudioTrackInterface> audio = manager_.createAudioTrack("microphone");
  ASSERT_TRUE(audio);
  EXPECT_EQ(webrtc::MediaStreamTrackInterface::kAudioKind, audio->kind());
  EXPECT_EQ(audio.get(), manager_.createAudioTrack("again").get());

  // The camera made by a switch gets the source's wrapper when it has no sinks of its own.
  Watch(manager_.createOHOSVideoSource());
  ASSERT_EQ(0, manager_.switchCamera(false));
  EXPECT_NEAR(10, FramesOverTenIntervals(), 1);
  // A stop unbinds it; a plain start binds nothing, a camera start binds it again.
  EXPECT_TRUE(manager_.stopCapture());
  EXPECT_TRUE(manager_.startCapture());
  // The camera runs, but with an empty sink list its pictures go nowhere; that separates
  // startCapture from the startCameraCapture that follows.
  EXPECT_EQ(0, FramesOverTenIntervals());
  ASSERT_TRUE(manager_.startCameraCapture("back", 320, 240, 30));
  EXPECT_NEAR(10, FramesOverTenIntervals(), 1);
  // A switch moves the wrapper with the other sinks.
  ASSERT_EQ(0, manager_.switchCamera(true));
  EXPECT_NEAR(10, FramesOverTenIntervals(), 1);
  EXPECT_EQ(webrtc::kVideoRotation_270, sink_.rotations().back()) << "the front camera's pictures";

  // Everything goes with the factory; the next requests make new ones.
  watched_->GetSource()->RemoveSink(&sink_);
  watched_ = nullptr;
  // The test drops its track references before the release, so that tracks and factory can go
  // together while the factory's threads still run.
  video = nullptr;
  audio = nullptr;
  manager_.ReleasePeerConnectionFactory();
  EXPECT_FALSE(manager_.CameraCapture());
  EXPECT_FALSE(manager_.createVideoTrack("camera")) << "no factory, and the old track is gone";
  EXPECT_FALSE(manager_.createAudioTrack("microphone"));
}

TEST(OHOSVideoSourceWrapperTest, WithoutASourceFramesAreDropped) {
  // Passes as long as neither the constructor nor OnFrame reaches through the null source.
  ohosrtc::OHOSVideoSourceWrapper wrapper(nullptr);
  wrapper.OnFrame(webrtc::VideoFrame::Builder().build());
}

// One thread releases in a tight loop while this one works the camera, so the frame source may
// vanish between any two calls. Results are therefore not checked in the loop; only the final
// state is certain.
TEST_F(DeviceManagerCameraTest, JsThreadCameraCallsAndTheFactoryReleaseShareOneGuard) {
  std::atomic<bool> done{false};
  std::thread sdk_thread([&] {
    while (!done) manager_.ReleasePeerConnectionFactory();
  });
  for (int i = 0; i < 8; ++i) {
    manager_.startCameraCapture(i % 2 ? "front" : "back", 320, 240, 30);
    // Start and switch are mixed by index: round 0 starts the back camera and switches to the
    // front, round 1 does the opposite, and round 3 asks for the front camera it already has.
    manager_.switchCamera(i % 3 == 0);
    manager_.onAppBackground();
    manager_.onAppForeground();
    manager_.stopCapture();
    manager_.startCapture();
  }
  done = true;
  sdk_thread.join();
  // The last startCapture may have left a camera running after the final release, so it is stopped
  // before sessions and inputs are counted.
  manager_.stopCameraCapture();
  EXPECT_EQ(0, ohos_stub::CameraGetStats().running_sessions);
  EXPECT_EQ(0, ohos_stub::CameraGetStats().open_inputs);
}

}  // namespace
}  // namespace ohos
}  // namespace zrtc

namespace zrtc {
namespace ohos {
namespace {

// The manager's screen over the screen-capture stand-in.
class DeviceManagerScreenTest : public ::testing::Test {
 protected:
  // The display is set to 1920x1080, the width that a captured picture must show further down.
  void SetUp() override {
    ohos_stub::ScreenCaptureReset();
    ohos_stub::DisplaySet({1920, 1080, 0, 1});
  }
  void TearDown() override {
    // Releasing the factory also drops the screen source and its capture, so the instance count
    // below shows whether any test left one behind.
    manager_.ReleasePeerConnectionFactory();
    ohos_stub::DisplaySet(ohos_stub::DisplayState());
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);
  }
  OhosDeviceManager manager_;
};

TEST_F(DeviceManagerScreenTest, WithoutAFactoryTheScreenSourceIsMadeButItsCaptureCannotStart) {
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> source = manager_.createOHOSScreenVideoSource();
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->is_screencast());
  EXPECT_EQ(source.get(), manager_.createOHOSScreenVideoSource().get());
  EXPECT_FALSE(manager_.createScreenVideoTrack("screen")) << "no factory";
  // Making the source also makes its frame source, so this is true before any start has been
  // tried.
  ASSERT_TRUE(manager_.hasScreenCapture());
  EXPECT_EQ(1u, manager_.ScreenCapture()->Sinks().size()) << "the source's wrapper";
  // The screen capture need not be running for this: the switch is refused from the making of the
  // screen source until the stop.
  EXPECT_EQ(-1, manager_.switchCamera(false)) << "no camera switch during screen capture";
  EXPECT_FALSE(manager_.startScreenCapture()) << "no worker before a factory exists";
  EXPECT_TRUE(manager_.stopScreenCapture());
  EXPECT_FALSE(manager_.hasScreenCapture());
  EXPECT_EQ(0, manager_.switchCamera(false)) << "the flag went with the stop";
  // The successful switch above made and started a camera, which has to go before the test
  // continues with the screen.
  manager_.destroyCapture();
  EXPECT_TRUE(manager_.stopScreenCapture()) << "nothing to stop";
  // Gives no source, yet has a side effect: it puts a new frame source in place, as the next
  // checks show.
  EXPECT_FALSE(manager_.createCustomScreenSource());
  EXPECT_TRUE(manager_.hasScreenCapture()) << "a new 1920x1080 frame source";
  EXPECT_EQ(1920, manager_.ScreenCapture()->width());
  EXPECT_FALSE(manager_.createCustomScreenTrack("custom"));
}

// A stop aimed at a capture that has been replaced leaves the new one alone.
TEST_F(DeviceManagerScreenTest, AStopOfAnEarlierCaptureLeavesTheCurrentOne) {
  // 0 stands for no capture, so a real id must differ from it.
  EXPECT_EQ(0u, manager_.screenCaptureId());
  ASSERT_TRUE(manager_.createOHOSScreenVideoSource());
  const uint64_t first = manager_.screenCaptureId();
  ASSERT_NE(0u, first);
  EXPECT_TRUE(manager_.stopScreenCaptureIf(first));
  EXPECT_FALSE(manager_.hasScreenCapture());
  ASSERT_TRUE(manager_.createOHOSScreenVideoSource());
  const uint64_t second = manager_.screenCaptureId();
  EXPECT_NE(first, second);
  // A late clean-up still holding the first id gets false and stops nothing; only the current id
  // ends the current capture.
  EXPECT_FALSE(manager_.stopScreenCaptureIf(first));
  EXPECT_TRUE(manager_.hasScreenCapture());
  EXPECT_TRUE(manager_.stopScreenCaptureIf(second));
  EXPECT_FALSE(manager_.hasScreenCapture());
}

// The mutex makes this type uncopyable, and std::function needs a copyable callable, so tests
// share it through a shared_ptr in a lambda. That also keeps it alive for as long as the callback
// is held.
class StateRecorder {
 public:
  void operator()(webrtc::CaptureState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> states_;
};

TEST_F(DeviceManagerScreenTest, WithAFactoryTheScreenRunsIntoTheSourceAndReportsItsStates) {
  ASSERT_TRUE(manager_.GetPeerConnectionFactory());
  rtc::scoped_refptr<webrtc::VideoTrackInterface> track = manager_.createScreenVideoTrack("screen");
  ASSERT_TRUE(track);
  EXPECT_EQ(track.get(), manager_.createScreenVideoTrack("again").get());
  CountingSink sink;
  rtc::scoped_refptr<ohoswebrtc::OHOSVideoSource> source = manager_.createOHOSScreenVideoSource();
  // Attached by bare pointer to a local object, so it must be removed before the test ends, also
  // because the source may deliver from another thread.
  source->GetSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  auto recorder = std::make_shared<StateRecorder>();
  // Has to come after the source is made, since without a frame source it gives false, and before
  // the start, so that no early state is missed.
  ASSERT_TRUE(manager_.registerScreenCaptureStateCallback([recorder](webrtc::CaptureState s) { (*recorder)(s); }));
  ASSERT_TRUE(manager_.startScreenCapture());
  // Up to 20 s: a loaded sanitizer run can stretch the capture's first pictures well past their frame interval.
  for (int i = 0; i < 2000 && sink.widths().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(sink.widths().size(), 3u);
  EXPECT_EQ(1920, sink.widths()[0]);
  ohos_stub::ScreenCaptureFireState(3);
  // The list holds webrtc::CaptureState values, not the number fired at the stub, so no 3 appears
  // in it. Comparing the whole vector also catches an extra or repeated state.
  EXPECT_EQ((std::vector<int>{2, 4}), recorder->states());
  source->GetSource()->RemoveSink(&sink);
  source = nullptr;
  track = nullptr;
  // The factory's release takes the screen with it.
  manager_.ReleasePeerConnectionFactory();
  EXPECT_FALSE(manager_.hasScreenCapture());
  EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().running);
}

// Each round rebuilds everything, because the release on the third thread takes the factory away.
// Whichever thread gets the lock first does the stopping, and the others must cope with finding
// nothing.
TEST_F(DeviceManagerScreenTest, StopFromThreeThreadsAtOnceStopsOnce) {
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(manager_.GetPeerConnectionFactory());
    // Making the track also makes the screen source and its frame source, which the start below
    // needs.
    ASSERT_TRUE(manager_.createScreenVideoTrack("screen"));
    ASSERT_TRUE(manager_.startScreenCapture());
    std::thread js([&] { manager_.stopScreenCapture(); });
    std::thread cleanup([&] { manager_.stopScreenCapture(); });
    std::thread sdk([&] { manager_.ReleasePeerConnectionFactory(); });
    js.join();
    cleanup.join();
    sdk.join();
    EXPECT_FALSE(manager_.hasScreenCapture());
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().running);
    EXPECT_EQ(0, ohos_stub::ScreenCaptureGetStats().instances);
  }
}

// Both threads spin on one flag so that their calls to Inst fall as close together as possible.
// The tests above build managers of their own and leave Inst untouched.
TEST(OhosDeviceManagerInstTest, TheFirstCallsFromTwoThreadsMakeOneManager) {
  OhosDeviceManager* from_js = nullptr;
  OhosDeviceManager* from_sdk = nullptr;
  std::atomic<bool> go{false};
  std::thread js([&] {
    while (!go) {
    }
    from_js = OhosDeviceManager::Inst();
  });
  std::thread sdk([&] {
    while (!go) {
    }
    from_sdk = OhosDeviceManager::Inst();
  });
  go = true;
  js.join();
  sdk.join();
  // The pointers are plain variables written by the two threads; they may be read here only
  // because both joins have finished.
  ASSERT_TRUE(from_js);
  EXPECT_EQ(from_js, from_sdk);
  EXPECT_EQ(from_js, OhosDeviceManager::Inst());
}

}  // namespace
}  // namespace ohos
}  // namespace zrtc
