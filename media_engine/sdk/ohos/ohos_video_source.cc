/*
 * Holds one reference to a track source proxy and serves two paths from it. State and screencast
 * queries and track creation use the proxy itself, while captured frames go round it to the
 * adapter inside.
 */
#include "sdk/ohos/ohos_video_source.h"

#include <utility>

#include "pc/video_track_source_proxy.h"
#include "rtc_base/logging.h"
#include "sdk/ohos/ohos_video_source_adapter.h"

namespace ohoswebrtc {

namespace {

// Null comes back for a null source, for one that is not a proxy, and for a proxy around another
// kind of source. The pointer is borrowed and lives only as long as the proxy is held.
OHOSVideoTrackSourceAdapter* AdapterOf(webrtc::VideoTrackSourceInterface* source) {
  auto* proxy = dynamic_cast<webrtc::VideoTrackSourceProxy*>(source);
  return proxy ? dynamic_cast<OHOSVideoTrackSourceAdapter*>(proxy->internal()) : nullptr;
}

}  // namespace

OHOSVideoSource::OHOSVideoSource(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> proxy)
    : source_(std::move(proxy)) {
  RTC_LOG(LS_INFO) << "OHOSVideoSource" << ": Ctor";
}

OHOSVideoSource::OHOSVideoSource(rtc::Thread* signaling_thread, rtc::Thread* worker_thread, bool is_screencast)
    : source_(webrtc::VideoTrackSourceProxy::Create(signaling_thread, worker_thread,
                                                    OHOSVideoTrackSourceAdapter::Create(is_screencast))) {}

OHOSVideoSource::~OHOSVideoSource() {
  RTC_LOG(LS_INFO) << "~OHOSVideoSource" << ": Dtor";
  source_ = nullptr;
}

webrtc::MediaSourceInterface::SourceState OHOSVideoSource::state() const {
  // Without a source the state reads as ended, so callers need no null check.
  return source_ ? source_->state() : webrtc::MediaSourceInterface::kEnded;
}

void OHOSVideoSource::OnCapturedFrame(const webrtc::VideoFrame& frame) {
  if (OHOSVideoTrackSourceAdapter* adapter = AdapterOf(source_.get())) adapter->OnCapturedFrame(frame);
}

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> OHOSVideoSource::GetSource() {
  return source_;
}

bool OHOSVideoSource::is_screencast() const {
  return source_ && source_->is_screencast();
}

}  // namespace ohoswebrtc
