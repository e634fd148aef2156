/*
 * Tests binding, rebinding and releasing through ZRtcContextWrapperImpl with the real render
 * manager and device manager. A renderer that counts frames is registered under a surface name;
 * tests bind a track or source to that name, push frames into the source's sink and read the
 * counter to see whether the connection exists. The managers are shared by the process, so the
 * fixture disposes of its renderer and the factory tests end with a release.
 */
#include "system_wrappers/ohos/zrtc_context_wrapper_impl.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/audio_options.h"
#include "api/video/i420_buffer.h"
#include "modules/video_render/ohos/video_render_manager.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"
#include "src/main/cpp/ohos/OhosDeviceManager.h"

namespace ZRtcEngine {
namespace {

// The counter is atomic, so frames may arrive on a thread other than the one reading it.
class CountingRenderer : public webrtc::VideoRenderInterface {
 public:
  void OnFrame(const webrtc::VideoFrame&) override { ++frames; }
  void Release() override {}
  std::atomic<int> frames{0};
};

webrtc::VideoFrame BlackFrame() {
  auto buffer = webrtc::I420Buffer::Create(16, 16);
  // A new buffer has undefined pixels; filling it makes the frame well defined, though only its
  // arrival counts.
  webrtc::I420Buffer::SetBlack(buffer.get());
  return webrtc::VideoFrame::builder().set_video_frame_buffer(buffer).build();
}

// The wrapper finds the renderer by name through the manager, so registration has to come before a
// bind.
class WrapperRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webrtc::VideoRenderManagerImpl::GetInstance()->RegisterRenderForTesting(surface_, renderer_);
  }
  void TearDown() override { webrtc::VideoRenderManagerImpl::GetInstance()->DisposeRender(surface_); }

  // Also hands back the source, because frames are pushed in there and not through the track.
  rtc::scoped_refptr<webrtc::VideoTrack> NewTrack(const char* id,
                                                  rtc::scoped_refptr<webrtc::VideoTrackSource>* source) {
    *source = webrtc::VideoTrackSource::Create(false, false);
    return webrtc::VideoTrack::Create(id, *source);
  }

  std::string surface_ = "xcomponent-1";
  std::shared_ptr<CountingRenderer> renderer_ = std::make_shared<CountingRenderer>();
  ZRtcContextWrapperImpl wrapper_;
};

TEST_F(WrapperRenderTest, BindsASurfaceToOneTrackAtATime) {
  rtc::scoped_refptr<webrtc::VideoTrackSource> first_source, second_source;
  auto first = NewTrack("v1", &first_source);
  auto second = NewTrack("v2", &second_source);
  // Gives a writable, null-terminated pointer to the name, which is the form of view the wrapper
  // expects.
  char* view = &surface_[0];
  ASSERT_EQ(0, wrapper_.renderVideoStream(first.get(), view, "{}"));
  first_source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(1, renderer_->frames.load());

  ASSERT_EQ(0, wrapper_.renderVideoStream(second.get(), view, "{}"));
  // The old source still has a sink to call, but its track no longer passes frames to the
  // renderer, so the count stays at 1.
  first_source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(1, renderer_->frames.load()) << "the first track was detached";
  second_source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(2, renderer_->frames.load());
  EXPECT_EQ(1u, wrapper_.renderCount());

  EXPECT_EQ(0, wrapper_.renderVideoStream(second.get(), view, "stop"));
  second_source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(2, renderer_->frames.load());
  EXPECT_EQ(0u, wrapper_.renderCount());
}

TEST_F(WrapperRenderTest, RefusalsLeaveTheBindingAlone) {
  rtc::scoped_refptr<webrtc::VideoTrackSource> source;
  auto video = NewTrack("v1", &source);
  auto audio = webrtc::AudioTrack::Create("a1", webrtc::LocalAudioSource::Create(cricket::AudioOptions()));
  char* view = &surface_[0];
  std::string unknown = "no-such-surface";
  EXPECT_EQ(-2, wrapper_.renderVideoStream(video.get(), nullptr, "{}"));
  // A surface with no registered renderer is refused before any binding changes.
  EXPECT_EQ(-4, wrapper_.renderVideoStream(video.get(), &unknown[0], "{}"));
  ASSERT_EQ(0, wrapper_.renderVideoStream(video.get(), view, "{}"));
  // The audio track is refused while the video track is bound, and the count of 1 shows that the
  // old binding survived.
  EXPECT_EQ(-5, wrapper_.renderVideoStream(audio.get(), view, "{}"));
  EXPECT_EQ(1u, wrapper_.renderCount());
  EXPECT_EQ(0, wrapper_.renderVideoStream(nullptr, &unknown[0], "{}")) << "unbinding an unbound surface";
  EXPECT_EQ(-2, wrapper_.renderVideoSource(source.get(), nullptr, "{}"));
  EXPECT_EQ(-4, wrapper_.renderVideoSource(source.get(), &unknown[0], "{}"));
}

// Only the source matters here; the track made along with it is dropped at once.
TEST_F(WrapperRenderTest, SourcesBindLikeTracksAndReleaseUnbindsEverything) {
  rtc::scoped_refptr<webrtc::VideoTrackSource> source;
  NewTrack("v1", &source);
  char* view = &surface_[0];
  ASSERT_EQ(0, wrapper_.renderVideoSource(source.get(), view, "{}"));
  source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(1, renderer_->frames.load());
  wrapper_.releasePeerConnectionFactory();
  EXPECT_EQ(0u, wrapper_.renderCount());
  // The test still owns the source, so a frame can be pushed after the release. The count staying
  // at 1 shows that the sink was detached.
  source->sink()->OnFrame(BlackFrame());
  EXPECT_EQ(1, renderer_->frames.load());
}

TEST(ZRtcContextWrapperImplTest, TracksLiveUntilTheFactoryIsReleasedAndANewFactoryFollows) {
  ZRtcContextWrapperImpl wrapper;
  auto factory = wrapper.getPeerConnectionFactory();
  ASSERT_TRUE(factory);
  auto source = wrapper.createAudioSource();
  ASSERT_TRUE(source);
  EXPECT_TRUE(wrapper.createAudioTrack("a", source.get()));
  EXPECT_TRUE(wrapper.createVideoTrack("v", webrtc::VideoTrackSource::Create(false, false).get()));
  // One audio and one video track; the audio source is not counted because the wrapper does not
  // keep it.
  EXPECT_EQ(2u, wrapper.trackCount());
  // Gives up the test's own reference, so that it does not keep the old factory alive through the
  // release.
  factory = nullptr;
  wrapper.releasePeerConnectionFactory();
  EXPECT_EQ(0u, wrapper.trackCount());
  auto next = wrapper.getPeerConnectionFactory();
  EXPECT_TRUE(next);
  next = nullptr;
  wrapper.releasePeerConnectionFactory();
}

TEST(ZRtcContextWrapperImplTest, CustomAudioOptionGivesTheApplicationFedDeviceAndItsPlayoutObserver) {
  ZRtcContextWrapperImpl wrapper;
  // Set before the factory is requested, so that it is built around the application-fed device.
  wrapper.setEnableCustomAudioCapture(true);
  ASSERT_TRUE(wrapper.getPeerConnectionFactory());
  EXPECT_TRUE(wrapper.getCustomAudioDeviceModule());
  EXPECT_TRUE(wrapper.getAudioFrameObserver());
  wrapper.cleanSendBuffer(0.5f);  // reaches the application-fed device
  wrapper.setEnableCustomAudioCapture(false);
  EXPECT_FALSE(wrapper.getCustomAudioDeviceModule()) << "an option change releases the factory";
  EXPECT_FALSE(wrapper.getAudioFrameObserver());
  // Leaves the shared manager without a factory, with custom capture already off, for whichever
  // test runs next.
  wrapper.releasePeerConnectionFactory();
}

}  // namespace
}  // namespace ZRtcEngine
