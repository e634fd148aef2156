// A frame size in pixels, as a request (an encoder scales to fit it, keeping the aspect ratio) or a result.
#ifndef API_VIDEO_RESOLUTION_H_
#define API_VIDEO_RESOLUTION_H_

namespace webrtc {

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution& other) const { return width == other.width && height == other.height; }
  bool operator!=(const Resolution& other) const { return !(*this == other); }
};

}  // namespace webrtc

#endif  // API_VIDEO_RESOLUTION_H_
