// Base of track sources fed by a capturer: adapts each frame (drop, crop, scale) through a VideoAdapter that
// follows its sinks' wants, turns it upright when a sink asks and broadcasts it.
#ifndef MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_
#define MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_

#include <cstdint>
#include <mutex>
#include <optional>

#include "api/media_stream_interface.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "media/base/video_adapter.h"
#include "media/base/video_broadcaster.h"
#include "pc/media_stream_track.h"

namespace rtc {

class AdaptedVideoTrackSource : public webrtc::Notifier<webrtc::VideoTrackSourceInterface> {
 public:
  AdaptedVideoTrackSource();
  ~AdaptedVideoTrackSource() override;

  bool GetStats(Stats* stats) override;
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink, const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;

 protected:
  // Output width and height are multiples of `required_alignment`.
  explicit AdaptedVideoTrackSource(int required_alignment);

  // Delivers a frame already adapted by the subclass: an I420 frame with a rotation is turned upright when a
  // sink wants that.
  void OnFrame(const webrtc::VideoFrame& frame);

  // Asks the adapter what to do with a width × height frame captured at `time_us`. False: drop it (counted
  // and the sinks told of the discard). Else the crop window and the output size.
  bool AdaptFrame(int width, int height, int64_t time_us, int* out_width, int* out_height, int* crop_width,
                  int* crop_height, int* crop_x, int* crop_y);

  // A sink wants rotation applied.
  bool apply_rotation();

  cricket::VideoAdapter* video_adapter() { return &video_adapter_; }

 private:
  void OnSinkWantsChanged(const rtc::VideoSinkWants& wants);

  cricket::VideoAdapter video_adapter_;

  std::mutex stats_mutex_;
  std::optional<Stats> stats_;

  VideoBroadcaster broadcaster_;
};

}  // namespace rtc

#endif  // MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_
