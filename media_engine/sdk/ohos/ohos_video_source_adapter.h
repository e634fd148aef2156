// The track source behind the platform's camera and screen sources: frames are re-stamped on the engine
// clock, turned upright when a sink asks, and broadcast. Frames are neither cropped, scaled nor dropped here.
#ifndef SDK_OHOS_OHOS_VIDEO_SOURCE_ADAPTER_H_
#define SDK_OHOS_OHOS_VIDEO_SOURCE_ADAPTER_H_

#include <cstdint>
#include <mutex>
#include <optional>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "media/base/adapted_video_track_source.h"
#include "rtc_base/timestamp_aligner.h"

namespace ohoswebrtc {

class OHOSVideoTrackSourceAdapter : public rtc::AdaptedVideoTrackSource {
 public:
  static rtc::scoped_refptr<OHOSVideoTrackSourceAdapter> Create(bool is_screencast);

  // Runs on the caller's (frame source's) thread.
  void OnCapturedFrame(const webrtc::VideoFrame& frame);
  // Output of width × height at `fps` (0: no rate cap) from the adapter; nothing in the system calls it.
  void RequestOutputFormat(int32_t width, int32_t height, int32_t fps);

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  std::optional<bool> needs_denoising() const override { return false; }

 protected:
  OHOSVideoTrackSourceAdapter();
  explicit OHOSVideoTrackSourceAdapter(bool is_screencast);
  ~OHOSVideoTrackSourceAdapter() override;

 private:
  const bool is_screencast_;
  // Frames may come from more than one thread over the source's life (camera switches).
  std::mutex aligner_mutex_;
  rtc::TimestampAligner timestamp_aligner_;
};

}  // namespace ohoswebrtc

#endif  // SDK_OHOS_OHOS_VIDEO_SOURCE_ADAPTER_H_
