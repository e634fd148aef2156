/*
 * Forwards the calls of a video track source to an inner source: sink changes on the worker
 * thread, the other calls on the signaling thread. The two helpers run the callable in place when
 * their thread is null or current, and otherwise block the caller in Invoke until it has run. The
 * destructor goes to the signaling thread in the same way before it drops the inner source.
 */
#include "pc/video_track_source_proxy.h"

#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

rtc::scoped_refptr<VideoTrackSourceInterface> VideoTrackSourceProxy::Create(
    rtc::Thread* signaling_thread, rtc::Thread* worker_thread, rtc::scoped_refptr<VideoTrackSourceInterface> source) {
  // Null in gives null out, since the forwarding methods use source_ without testing it.
  if (!source) return nullptr;
  return new rtc::RefCountedObject<VideoTrackSourceProxy>(signaling_thread, worker_thread, std::move(source));
}

VideoTrackSourceProxy::VideoTrackSourceProxy(rtc::Thread* signaling_thread, rtc::Thread* worker_thread,
                                             rtc::scoped_refptr<VideoTrackSourceInterface> source)
    : signaling_thread_(signaling_thread), worker_thread_(worker_thread), source_(std::move(source)) {}

VideoTrackSourceProxy::~VideoTrackSourceProxy() {
  // This may be the last reference, and the inner source's destructor then runs wherever it is
  // dropped. With a null or current thread the plain assignment below does the work.
  if (signaling_thread_ && !signaling_thread_->IsCurrent()) {
    signaling_thread_->Invoke<void>(RTC_FROM_HERE, [this] { source_ = nullptr; });
  }
  // When the thread no longer runs the call (stopped), the reference is dropped here instead.
  source_ = nullptr;
}

template <class R, class F>
R VideoTrackSourceProxy::OnSignaling(F&& f) const {
  if (!signaling_thread_ || signaling_thread_->IsCurrent()) return f();
  return signaling_thread_->Invoke<R>(RTC_FROM_HERE, std::forward<F>(f));
}

template <class R, class F>
R VideoTrackSourceProxy::OnWorker(F&& f) const {
  if (!worker_thread_ || worker_thread_->IsCurrent()) return f();
  return worker_thread_->Invoke<R>(RTC_FROM_HERE, std::forward<F>(f));
}

MediaSourceInterface::SourceState VideoTrackSourceProxy::state() const {
  return OnSignaling<SourceState>([this] { return source_->state(); });
}

bool VideoTrackSourceProxy::remote() const {
  return OnSignaling<bool>([this] { return source_->remote(); });
}

bool VideoTrackSourceProxy::is_screencast() const {
  return OnSignaling<bool>([this] { return source_->is_screencast(); });
}

std::optional<bool> VideoTrackSourceProxy::needs_denoising() const {
  return OnSignaling<std::optional<bool>>([this] { return source_->needs_denoising(); });
}

bool VideoTrackSourceProxy::GetStats(Stats* stats) {
  // The caller's raw pointer stays valid because the call returns only after the lambda has run.
  return OnSignaling<bool>([this, stats] { return source_->GetStats(stats); });
}

bool VideoTrackSourceProxy::SupportsEncodedOutput() const {
  return OnSignaling<bool>([this] { return source_->SupportsEncodedOutput(); });
}

void VideoTrackSourceProxy::GenerateKeyFrame() {
  OnSignaling<void>([this] { source_->GenerateKeyFrame(); });
}

void VideoTrackSourceProxy::RegisterObserver(ObserverInterface* observer) {
  OnSignaling<void>([this, observer] { source_->RegisterObserver(observer); });
}

void VideoTrackSourceProxy::UnregisterObserver(ObserverInterface* observer) {
  OnSignaling<void>([this, observer] { source_->UnregisterObserver(observer); });
}

void VideoTrackSourceProxy::AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                                            const rtc::VideoSinkWants& wants) {
  // Capturing wants by reference relies on the blocking call; with a posted task the reference
  // could outlive the caller's argument.
  OnWorker<void>([this, sink, &wants] { source_->AddOrUpdateSink(sink, wants); });
}

void VideoTrackSourceProxy::RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) {
  OnWorker<void>([this, sink] { source_->RemoveSink(sink); });
}

}  // namespace webrtc
