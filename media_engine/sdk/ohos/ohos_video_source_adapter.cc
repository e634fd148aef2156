/*
 * Turns each captured frame into a new one with an aligned timestamp and hands it to the base
 * class, which delivers it to the sinks. The base class also does the turning, so this code only
 * makes sure that the pixels are in a form it can turn.
 */
#include "sdk/ohos/ohos_video_source_adapter.h"

#include "media/base/video_common.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace ohoswebrtc {

namespace {
// Buffers handed on keep even sizes (chroma subsampling of the platform buffers).
constexpr int kRequiredAlignment = 2;
}  // namespace

rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> OHOSVideoTrackSourceAdapter::Create(bool is_screencast) {
  return new rtc::RefCountedObject<OHOSVideoTrackSourceAdapter>(is_screencast);
}

OHOSVideoTrackSourceAdapter::OHOSVideoTrackSourceAdapter() : OHOSVideoTrackSourceAdapter(false) {}

OHOSVideoTrackSourceAdapter::OHOSVideoTrackSourceAdapter(bool is_screencast)
    : rtc::AdaptedVideoTrackSource(kRequiredAlignment), is_screencast_(is_screencast) {}

OHOSVideoTrackSourceAdapter::~OHOSVideoTrackSourceAdapter() {
  RTC_LOG(LS_INFO) << "~OHOSVideoTrackSourceAdapter" << ": Dtor";
}

void OHOSVideoTrackSourceAdapter::OnCapturedFrame(const webrtc::VideoFrame& frame) {
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (!buffer) return;
  int64_t translated_us;
  {
    // The aligner carries state from frame to frame, so calls must not overlap. The lock ends
    // before the slower conversion and delivery.
    std::lock_guard<std::mutex> lock(aligner_mutex_);
    translated_us = timestamp_aligner_.TranslateTimestamp(frame.timestamp_us(), rtc::TimeMicros());
  }
  // The base class rotates I420 buffers only; another buffer type would reach the sink unturned.
  // Frames that need no turning keep their original buffer.
  if (apply_rotation() && frame.rotation() != webrtc::kVideoRotation_0) {
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer->ToI420();
    if (!i420) {
      RTC_LOG(LS_WARNING) << "OHOSVideoTrackSourceAdapter: no I420 view of a turned frame; dropped";
      return;
    }
    buffer = i420;
  }
  OnFrame(webrtc::VideoFrame::Builder()
              .set_video_frame_buffer(buffer)
              .set_rotation(frame.rotation())
              .set_timestamp_us(translated_us)
              .build());
}

void OHOSVideoTrackSourceAdapter::RequestOutputFormat(int32_t width, int32_t height, int32_t fps) {
  // 100 000 ns (10 000 fps) stands for "no rate cap".
  const int64_t interval_ns = fps > 0 ? 1000000000 / fps : 100000;
  // The interval is whole nanoseconds per frame: 15 fps gives 66666666. Zero and negative rates
  // both take the uncapped value.
  video_adapter()->OnOutputFormatRequest(cricket::VideoFormat(width, height, interval_ns, 0));
}

}  // namespace ohoswebrtc
