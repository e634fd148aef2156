/*
 * Checks that the proxy moves calls to the right thread, using real signaling and worker threads
 * and a source that notes which one it was called on. The test thread is neither of them, so a
 * call that was not moved leaves its flag false. Destruction of the inner source is covered too,
 * by letting the proxy hold the only reference.
 */
#include "pc/video_track_source_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "pc/video_track.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace webrtc {
namespace {

// Records on which thread each call ran.
class ThreadCheckingSource : public VideoTrackSource {
 public:
  ThreadCheckingSource(rtc::Thread* signaling, rtc::Thread* worker)
      : VideoTrackSource(false, false), signaling_(signaling), worker_(worker) {}
  // Written to a static, because the object is gone by the time the test looks.
  ~ThreadCheckingSource() override { destroyed_on_signaling = signaling_->IsCurrent(); }

  SourceState state() const override {
    state_on_signaling = signaling_->IsCurrent();
    return kLive;
  }
  bool is_screencast() const override {
    screencast_on_signaling = signaling_->IsCurrent();
    // Differs from the false given to the base constructor, so a true result shows that the call
    // reached this override.
    return true;
  }
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) override {
    sink_on_worker = worker_->IsCurrent();
    VideoTrackSource::AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    remove_on_worker = worker_->IsCurrent();
    VideoTrackSource::RemoveSink(sink);
  }

  static std::atomic<bool> destroyed_on_signaling;
  // Mutable because the const getters record into it, and atomic because it is written on another
  // thread than the one that reads it.
  mutable std::atomic<bool> state_on_signaling{false};
  mutable std::atomic<bool> screencast_on_signaling{false};
  std::atomic<bool> sink_on_worker{false};
  std::atomic<bool> remove_on_worker{false};

 private:
  rtc::Thread* signaling_;
  rtc::Thread* worker_;
};
std::atomic<bool> ThreadCheckingSource::destroyed_on_signaling{false};

class NullSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override {}
};

TEST(VideoTrackSourceProxyTest, CallsRunOnTheirThreads) {
  std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  signaling->Start();
  worker->Start();
  // Static, so an earlier run in the same process could have left it true.
  ThreadCheckingSource::destroyed_on_signaling = false;
  {
    rtc::scoped_refptr<ThreadCheckingSource> inner(
        new rtc::RefCountedObject<ThreadCheckingSource>(signaling.get(), worker.get()));
    // Used only while the proxy keeps the source alive, for its flags and the identity test.
    ThreadCheckingSource* raw = inner.get();
    rtc::scoped_refptr<VideoTrackSourceInterface> proxy =
        VideoTrackSourceProxy::Create(signaling.get(), worker.get(), inner);
    // Without this the test thread would drop the last reference itself, and the destructor would
    // run there.
    inner = nullptr;
    EXPECT_EQ(MediaSourceInterface::kLive, proxy->state());
    EXPECT_TRUE(proxy->is_screencast());
    NullSink sink;
    proxy->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    proxy->RemoveSink(&sink);
    EXPECT_TRUE(raw->state_on_signaling);
    EXPECT_TRUE(raw->screencast_on_signaling);
    EXPECT_TRUE(raw->sink_on_worker);
    EXPECT_TRUE(raw->remove_on_worker);
    EXPECT_EQ(raw, static_cast<VideoTrackSourceProxy*>(proxy.get())->internal());
  }
  // The last reference went with the proxy, released on the signaling thread.
  EXPECT_TRUE(ThreadCheckingSource::destroyed_on_signaling);
  EXPECT_FALSE(VideoTrackSourceProxy::Create(signaling.get(), worker.get(), nullptr));
  signaling->Stop();
  worker->Stop();
}

}  // namespace
}  // namespace webrtc
