/*
 * Hands out a new libvpx-backed VP8 encoder or decoder per call, owned by the caller and seen
 * through the codec interface.
 */
#include "modules/video_coding/codecs/vp8/include/vp8.h"

#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"

namespace webrtc {

std::unique_ptr<VideoEncoder> VP8Encoder::Create() {
  return std::make_unique<LibvpxVp8Encoder>();
}

std::unique_ptr<VideoDecoder> VP8Decoder::Create() {
  return std::make_unique<LibvpxVp8Decoder>();
}

}  // namespace webrtc
