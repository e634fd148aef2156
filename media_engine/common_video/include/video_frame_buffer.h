// Frame buffers over pixels that someone else owns (a decoder's picture): the planes are read in place and
// `no_longer_used` runs when the last frame holding the buffer lets go.
#ifndef COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
#define COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_

#include <cstdint>
#include <functional>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"

namespace webrtc {

rtc::scoped_refptr<I420BufferInterface> WrapI420Buffer(int width, int height, const uint8_t* y_plane, int y_stride,
                                                       const uint8_t* u_plane, int u_stride, const uint8_t* v_plane,
                                                       int v_stride, std::function<void()> no_longer_used);

}  // namespace webrtc

#endif  // COMMON_VIDEO_INCLUDE_VIDEO_FRAME_BUFFER_H_
