// Decides, frame by frame, whether a frame goes on and to what size it is cropped and scaled, from the
// requested output format and the sinks' pixel and frame-rate caps.
#ifndef MEDIA_BASE_VIDEO_ADAPTER_H_
#define MEDIA_BASE_VIDEO_ADAPTER_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "api/video/video_source_interface.h"
#include "media/base/video_common.h"

namespace cricket {

// Thread safe: requests and frames may come from different threads.
class VideoAdapter {
 public:
  VideoAdapter();
  // Output width and height are multiples of `source_resolution_alignment` (at least 1).
  explicit VideoAdapter(int source_resolution_alignment);
  virtual ~VideoAdapter();

  VideoAdapter(const VideoAdapter&) = delete;
  VideoAdapter& operator=(const VideoAdapter&) = delete;

  // False: drop the frame. Else the frame is centre-cropped to cropped_width × cropped_height, then scaled to
  // out_width × out_height. `in_timestamp_ns` drives the frame-rate cap.
  bool AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns, int* cropped_width,
                            int* cropped_height, int* out_width, int* out_height);

  // The application's format: target aspect ratio and area from its size, the frame rate from its interval.
  // Nothing: no request. A 0×0 size drops every frame.
  void OnOutputFormatRequest(const std::optional<VideoFormat>& format);
  // Same with the limits given one by one; the aspect ratio counts either way round (landscape or portrait).
  void OnOutputFormatRequest(const std::optional<std::pair<int, int>>& target_aspect_ratio,
                             const std::optional<int>& max_pixel_count, const std::optional<int>& max_fps);

  // The merged wants of the source's sinks.
  void OnSinkWants(const rtc::VideoSinkWants& sink_wants);

  // Caps from the encoder's adaptation.
  void OnResolutionFramerateRequest(const std::optional<int>& target_pixel_count, int max_pixel_count,
                                    int max_framerate_fps);

  // Frame rate currently let through, fps (the lowest cap).
  int GetTargetFramerate() const;

 private:
  bool KeepFrame(int64_t in_timestamp_ns);

  const int source_resolution_alignment_;
  int resolution_alignment_;

  int frames_in_ = 0;
  int frames_out_ = 0;
  int frames_scaled_ = 0;
  int adaption_changes_ = 0;
  int previous_width_ = 0;
  int previous_height_ = 0;
  // Next time a frame is due, for the rate cap.
  std::optional<int64_t> next_frame_timestamp_ns_;

  std::optional<std::pair<int, int>> target_landscape_aspect_ratio_;
  std::optional<int> max_landscape_pixel_count_;
  std::optional<std::pair<int, int>> target_portrait_aspect_ratio_;
  std::optional<int> max_portrait_pixel_count_;
  std::optional<int> max_fps_;
  int resolution_request_target_pixel_count_;
  int resolution_request_max_pixel_count_;
  int max_framerate_request_;

  mutable std::mutex mutex_;
};

}  // namespace cricket

#endif  // MEDIA_BASE_VIDEO_ADAPTER_H_
