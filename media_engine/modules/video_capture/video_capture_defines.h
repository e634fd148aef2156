// What a capture device can deliver and what a capturer asks of it.
#ifndef MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
#define MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_

#include <cstdint>

namespace webrtc {

// The packed RGB, packed YUV, planar and compressed formats share one list.
enum class VideoType {
  kUnknown,
  kI420,
  kIYUV,
  kRGB24,
  kBGR24,
  kARGB,
  kABGR,
  kRGB565,
  kYUY2,
  kYV12,
  kUYVY,
  kMJPEG,
  kNV21,
  kNV12,
  kBGRA,
};

// Defaults describe no usable mode: 0 × 0 at 0 fps with an unknown format.
struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  VideoType videoType = VideoType::kUnknown;
  bool interlaced = false;

  // Exact comparison with no tolerance: 640 × 480 at 30 fps differs from the same size at 29. A
  // field added to the struct must be added here too.
  bool operator==(const VideoCaptureCapability& other) const {
    return width == other.width && height == other.height && maxFPS == other.maxFPS &&
           videoType == other.videoType && interlaced == other.interlaced;
  }
  bool operator!=(const VideoCaptureCapability& other) const { return !(*this == other); }
};

}  // namespace webrtc

#endif  // MODULES_VIDEO_CAPTURE_VIDEO_CAPTURE_DEFINES_H_
