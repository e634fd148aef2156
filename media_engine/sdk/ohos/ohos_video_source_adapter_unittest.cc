/*
 * Feeds made-up frames to the adapter, directly or through OHOSVideoSource, and checks what a
 * recording sink receives. Delivery is synchronous on the calling thread, so a test can look at
 * the sink right after OnCapturedFrame. A fake clock replaces the engine time wherever timestamps
 * matter, which makes the translated stamps repeatable. Each sink is registered before the frames
 * are sent.
 */
#include "sdk/ohos/ohos_video_source_adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "pc/video_track_source_proxy.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "sdk/ohos/ohos_video_source.h"

namespace ohoswebrtc {
namespace {

// Keeps a copy of each frame. Copies of a VideoFrame share the pixel buffer, so comparing buffer
// pointers later still shows whether the adapter passed the original on.
class Sink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
  std::vector<webrtc::VideoFrame> frames;
};

rtc::scoped_refptr<webrtc::I420Buffer> Marked(int width, int height) {
  rtc::scoped_refptr<webrtc::I420Buffer> b = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::SetBlack(b.get());
  b->MutableDataY()[0] = 200;
  return b;
}

// The RTP timestamp and NTP time are set to non-zero values so that a test can tell when they were
// not copied to the output.
webrtc::VideoFrame Captured(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer, webrtc::VideoRotation rotation,
                            int64_t time_us) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_rotation(rotation)
      .set_timestamp_us(time_us)
      .set_timestamp_rtp(1234)
      .set_ntp_time_ms(99)
      .build();
}

TEST(OHOSVideoTrackSourceAdapterTest, FlagsOfCameraAndScreen) {
  rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> camera = OHOSVideoTrackSourceAdapter::Create(false);
  rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> screen = OHOSVideoTrackSourceAdapter::Create(true);
  EXPECT_FALSE(camera->is_screencast());
  EXPECT_TRUE(screen->is_screencast());
  for (auto* a : {camera.get(), screen.get()}) {
    EXPECT_EQ(webrtc::MediaSourceInterface::kLive, a->state());
    EXPECT_FALSE(a->remote());
    EXPECT_EQ(std::optional<bool>(false), a->needs_denoising());
    EXPECT_FALSE(a->SupportsEncodedOutput());
  }
}

TEST(OHOSVideoTrackSourceAdapterTest, RotationTable) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(1000);
  // Sizes are those delivered for a 64 x 32 input. A quarter turn swaps them to 32 x 64; a half
  // turn keeps them but still needs a new buffer.
  struct Case {
    bool sink_wants_upright;
    webrtc::VideoRotation rotation;
    webrtc::VideoRotation delivered_rotation;
    int width, height;
    bool same_buffer;
  } cases[] = {
      {true, webrtc::kVideoRotation_90, webrtc::kVideoRotation_0, 32, 64, false},
      {false, webrtc::kVideoRotation_90, webrtc::kVideoRotation_90, 64, 32, true},
      {true, webrtc::kVideoRotation_0, webrtc::kVideoRotation_0, 64, 32, true},
      {true, webrtc::kVideoRotation_180, webrtc::kVideoRotation_0, 64, 32, false},
  };
  for (const Case& c : cases) {
    rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> adapter = OHOSVideoTrackSourceAdapter::Create(false);
    Sink sink;
    rtc::VideoSinkWants wants;
    // This wish is what makes apply_rotation() true in the adapter once the sink is added.
    wants.rotation_applied = c.sink_wants_upright;
    adapter->AddOrUpdateSink(&sink, wants);
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = Marked(64, 32);
    adapter->OnCapturedFrame(Captured(buffer, c.rotation, 5000));
    ASSERT_EQ(1u, sink.frames.size());
    const webrtc::VideoFrame& out = sink.frames[0];
    EXPECT_EQ(c.delivered_rotation, out.rotation());
    EXPECT_EQ(c.width, out.width());
    EXPECT_EQ(c.height, out.height());
    EXPECT_EQ(c.same_buffer, out.video_frame_buffer().get() == buffer.get());
    // Nothing else of the incoming frame is carried over.
    EXPECT_EQ(0u, out.timestamp());
    EXPECT_EQ(0, out.ntp_time_ms());
    // The adapter keeps a plain pointer to the sink, which is destroyed first at the end of this
    // round.
    adapter->RemoveSink(&sink);
  }
}

// Whatever stamps the frame source gives: never later than the engine clock, at least 1 ms apart.
TEST(OHOSVideoTrackSourceAdapterTest, TranslatedTimestamps) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(50000);
  rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> adapter = OHOSVideoTrackSourceAdapter::Create(true);
  Sink sink;
  adapter->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  // Capture stamps on an unrelated clock: steady, then repeated, then jumping back and far ahead.
  const int64_t stamps_us[] = {7000000, 7033000, 7066000, 7066000, 7066000, 1000, 999999999999, 7100000, 0, 0};
  std::vector<int64_t> now_us;
  for (int64_t stamp : stamps_us) {
    // The engine clock moves 33 ms per frame, which leaves room for the 1 ms spacing however the
    // capture stamps jump.
    clock.AdvanceTimeUs(33000);
    // The fake clock stands still during the call, so this is the same time the adapter uses as
    // its upper limit.
    now_us.push_back(rtc::TimeMicros());
    adapter->OnCapturedFrame(Captured(Marked(16, 16), webrtc::kVideoRotation_0, stamp));
  }
  ASSERT_EQ(std::size(stamps_us), sink.frames.size());
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    EXPECT_LE(sink.frames[i].timestamp_us(), now_us[i]) << i;
    if (i > 0) {
      EXPECT_GE(sink.frames[i].timestamp_us() - sink.frames[i - 1].timestamp_us(), 1000) << i;
    }
  }
}

// Makes the protected video_adapter() reachable, so the test can ask it directly which frames it
// would keep.
class InspectableAdapter : public OHOSVideoTrackSourceAdapter {
 public:
  using OHOSVideoTrackSourceAdapter::video_adapter;
};

TEST(OHOSVideoTrackSourceAdapterTest, RequestOutputFormatReachesTheAdapter) {
  struct Case {
    int fps;
    int expected_kept_of_30;
  } cases[] = {{0, 30}, {15, 15}, {30, 30}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<InspectableAdapter> adapter(new rtc::RefCountedObject<InspectableAdapter>());
    adapter->RequestOutputFormat(640, 360, c.fps);
    int kept = 0;
    int out_w = 0, out_h = 0, crop_w = 0, crop_h = 0;
    // Thirty frames spread over one second. Each call adds 1 when the frame is kept, so a 15 fps
    // request should keep about every second one. The long long factor matters, as 29 * 1000000000
    // does not fit in 32 bits. Input and output are both 16:9, so the requested 640 x 360 is
    // reached exactly.
    for (int i = 0; i < 30; ++i)
      kept += adapter->video_adapter()->AdaptFrameResolution(1280, 720, i * 1000000000LL / 30, &crop_w, &crop_h,
                                                             &out_w, &out_h);
    EXPECT_NEAR(c.expected_kept_of_30, kept, 1) << c.fps;
    EXPECT_EQ(640, out_w);
    EXPECT_EQ(360, out_h);
  }
}

TEST(OHOSVideoSourceTest, FramesGoStraightToTheAdapterAndTheProxyIsShared) {
  rtc::ScopedFakeClock clock;
  clock.SetTimeMs(10);
  // The proxy runs calls such as AddOrUpdateSink on these threads and waits for them, so both must
  // be running before it is used.
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  signaling->Start();
  worker->Start();
  rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> adapter = OHOSVideoTrackSourceAdapter::Create(true);
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> proxy =
      webrtc::VideoTrackSourceProxy::Create(signaling.get(), worker.get(), adapter);
  rtc::scoped_refptr<OHOSVideoSource> source(new rtc::RefCountedObject<OHOSVideoSource>(proxy));
  EXPECT_EQ(webrtc::MediaSourceInterface::kLive, source->state());
  EXPECT_TRUE(source->is_screencast());
  EXPECT_EQ(proxy.get(), source->GetSource().get());

  Sink sink;
  source->GetSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  // Runs on the test's own thread instead of the worker, so the frame is in the sink when the call
  // returns.
  source->OnCapturedFrame(Captured(Marked(32, 16), webrtc::kVideoRotation_0, 1));
  ASSERT_EQ(1u, sink.frames.size());
  source->GetSource()->RemoveSink(&sink);

  // A source built from the threads alone makes its own camera adapter.
  rtc::scoped_refptr<OHOSVideoSource> own(new rtc::RefCountedObject<OHOSVideoSource>(signaling.get(), worker.get(), false));
  EXPECT_FALSE(own->is_screencast());
  // A source over something that is not a proxy of an adapter ignores frames instead of misusing it.
  rtc::scoped_refptr<OHOSVideoSource> odd(new rtc::RefCountedObject<OHOSVideoSource>(adapter));
  // The source was given the bare adapter, so the cast to a proxy fails and AdapterOf returns
  // null.
  odd->OnCapturedFrame(Captured(Marked(32, 16), webrtc::kVideoRotation_0, 2));
  EXPECT_EQ(1u, sink.frames.size());
  // The references go before the threads stop, because a proxy releases its inner source on the
  // signaling thread and would otherwise wait on a stopped one.
  source = nullptr;
  own = nullptr;
  odd = nullptr;
  proxy = nullptr;
  signaling->Stop();
  worker->Stop();
}

}  // namespace
}  // namespace ohoswebrtc
