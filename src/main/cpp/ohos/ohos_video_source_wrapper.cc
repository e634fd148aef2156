/*
 * Passes each frame on in the caller's thread without queueing, and holds a counted reference to
 * the source for the wrapper's whole life.
 */
#include "src/main/cpp/ohos/ohos_video_source_wrapper.h"

#include <utility>

namespace ohosrtc {

OHOSVideoSourceWrapper::OHOSVideoSourceWrapper(rtc::scoped_refptr<ohoswebrtc::OHOSVideoSourceInterface> source)
    : source_(std::move(source)) {}

OHOSVideoSourceWrapper::~OHOSVideoSourceWrapper() { source_ = nullptr; }

void OHOSVideoSourceWrapper::OnFrame(const webrtc::VideoFrame& frame) {
  if (source_) source_->OnCapturedFrame(frame);
}

}  // namespace ohosrtc
