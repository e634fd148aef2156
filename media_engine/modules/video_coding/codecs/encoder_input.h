// What every software encoder does with a frame before its library sees it: frame types, the paused state,
// the I420 view, and scaling to the configured size (a frame of another size is scaled, not reconfigured).
#ifndef MODULES_VIDEO_CODING_CODECS_ENCODER_INPUT_H_
#define MODULES_VIDEO_CODING_CODECS_ENCODER_INPUT_H_

#include <cstdint>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace webrtc {

// WEBRTC_VIDEO_CODEC_OK with `*i420` set to the picture at width × height, or the status to return: no buffer,
// an empty frame type, paused (the drop is reported to `callback`), no I420 view, no memory. A key-frame request
// in the first frame type sets `*key_frame_pending`. `*scaled` is the encoder's reusable scaling buffer.
inline int32_t PrepareEncoderInput(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types,
                                   bool paused, EncodedImageCallback* callback, int width, int height,
                                   rtc::scoped_refptr<I420Buffer>* scaled, bool* key_frame_pending,
                                   rtc::scoped_refptr<I420BufferInterface>* i420) {
  rtc::scoped_refptr<VideoFrameBuffer> input = frame.video_frame_buffer();
  if (!input) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (frame_types && !frame_types->empty()) {
    if ((*frame_types)[0] == VideoFrameType::kEmptyFrame) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
    if ((*frame_types)[0] == VideoFrameType::kVideoFrameKey) *key_frame_pending = true;
  }
  if (paused) {
    callback->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByMediaOptimizations);
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  *i420 = input->ToI420();
  if (!*i420) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  if ((*i420)->width() != width || (*i420)->height() != height) {
    if (!*scaled) *scaled = I420Buffer::Create(width, height);
    if (!*scaled) return WEBRTC_VIDEO_CODEC_MEMORY;
    (*scaled)->ScaleFrom(**i420);
    *i420 = *scaled;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc

#endif  // MODULES_VIDEO_CODING_CODECS_ENCODER_INPUT_H_
