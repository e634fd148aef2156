// The track source the local user publishes: capturers deliver frames into its sink face, and it broadcasts
// them to the track's sinks (turned upright for sinks that ask). It keeps no per-frame state, so frames may
// arrive on any thread.
#ifndef ZMEDIA_VIDEO_Z_VIDEO_TRACK_SOURCE_H_
#define ZMEDIA_VIDEO_Z_VIDEO_TRACK_SOURCE_H_

#include <mutex>
#include <optional>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "media/base/adapted_video_track_source.h"

namespace ZRtcEngine {

class ZVideoTrackSource : public rtc::AdaptedVideoTrackSource, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  static rtc::scoped_refptr<ZVideoTrackSource> Create(bool is_screencast);

  SourceState state() const override;
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  std::optional<bool> needs_denoising() const override { return std::nullopt; }

  // Keeps the buffer, rotation and capture time; the rest of the frame's fields are dropped.
  void OnFrame(const webrtc::VideoFrame& frame) override;

 protected:
  explicit ZVideoTrackSource(bool is_screencast);
  ~ZVideoTrackSource() override = default;

 private:
  const bool is_screencast_;
  mutable std::mutex mutex_;
  SourceState state_ = kInitializing;
};

}  // namespace ZRtcEngine

#endif  // ZMEDIA_VIDEO_Z_VIDEO_TRACK_SOURCE_H_
