// A requested capture format: size, frame interval and pixel format.
#ifndef MEDIA_BASE_VIDEO_COMMON_H_
#define MEDIA_BASE_VIDEO_COMMON_H_

#include <cstdint>
#include <string>

namespace cricket {

// Any pixel format.
constexpr uint32_t FOURCC_ANY = 0xFFFFFFFF;

struct VideoFormat {
  static constexpr int64_t kMinimumInterval = 1000000000 / 10000;  // 10 000 fps

  VideoFormat() = default;
  VideoFormat(int w, int h, int64_t interval_ns, uint32_t cc)
      : width(w), height(h), interval(interval_ns), fourcc(cc) {}

  static int64_t FpsToInterval(int fps) { return fps ? 1000000000 / fps : kMinimumInterval; }
  static int IntervalToFps(int64_t interval) { return interval ? static_cast<int>(1000000000 / interval) : 0; }

  int framerate() const { return IntervalToFps(interval); }
  bool IsSize0x0() const { return width == 0 && height == 0; }
  std::string ToString() const;

  int width = 0;
  int height = 0;
  // Nanoseconds between frames.
  int64_t interval = 0;
  uint32_t fourcc = 0;
};

}  // namespace cricket

#endif  // MEDIA_BASE_VIDEO_COMMON_H_
