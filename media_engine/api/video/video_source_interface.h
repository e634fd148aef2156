// Hands frames to sinks, each of which states what it wants (rotation applied, size and rate caps).
#ifndef API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
#define API_VIDEO_VIDEO_SOURCE_INTERFACE_H_

#include <limits>
#include <optional>

#include "api/video/video_sink_interface.h"

namespace rtc {

struct VideoSinkWants {
  VideoSinkWants();
  VideoSinkWants(const VideoSinkWants&);
  VideoSinkWants& operator=(const VideoSinkWants&);
  ~VideoSinkWants();

  // The sink wants frames upright: the source turns them and sets rotation 0.
  bool rotation_applied = false;
  // The sink wants black frames of the same size (a muted track).
  bool black_frames = false;
  // Largest area, in pixels, the sink wants.
  int max_pixel_count = std::numeric_limits<int>::max();
  // Area the sink would like, when the source can choose (at most max_pixel_count).
  std::optional<int> target_pixel_count;
  int max_framerate_fps = std::numeric_limits<int>::max();
  // Output width and height are multiples of this.
  int resolution_alignment = 1;
};

template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;

  // Adds the sink, or replaces its wants when already added.
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink, const VideoSinkWants& wants) = 0;
  // The sink gets no frame once this returns.
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;
};

}  // namespace rtc

#endif  // API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
