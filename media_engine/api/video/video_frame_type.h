// Kind of an encoded video frame.
#ifndef API_VIDEO_VIDEO_FRAME_TYPE_H_
#define API_VIDEO_VIDEO_FRAME_TYPE_H_

namespace webrtc {

enum class VideoFrameType {
  kEmptyFrame = 0,
  // Decodable on its own (H.264: carries an IDR slice).
  kVideoFrameKey = 3,
  // Needs earlier frames.
  kVideoFrameDelta = 4,
};

}  // namespace webrtc

#endif  // API_VIDEO_VIDEO_FRAME_TYPE_H_
