/*
 * Checks application frames against the byte count they declare before their samples are read:
 * video is measured and copied plane by plane, audio only gets a yes or no.
 */
#include "ZEngine/external_frames.h"

#include <limits>

namespace ZRtcEngine {

rtc::scoped_refptr<webrtc::I420Buffer> CopyApplicationI420(const VideoFrame& frame, int64_t* required) {
  if (required) *required = 0;
  if (!webrtc::I420Buffer::ValidDimensions(frame.width, frame.height)) return nullptr;
  const int64_t width = frame.width, height = frame.height;
  const int64_t chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  const int64_t stride_y = frame.strideY > 0 ? frame.strideY : width;
  const int64_t stride_u = frame.strideU > 0 ? frame.strideU : chroma_width;
  const int64_t stride_v = frame.strideV > 0 ? frame.strideV : chroma_width;
  const int64_t offset_u = stride_y * height;
  const int64_t offset_v = offset_u + stride_u * chroma_height;
  // The last row needs its width, not its whole stride: 4x4 with strides 8, 4, 4 needs 32 + 8 + 4
  // + 2 = 46 bytes. The sums are 64-bit so that large strides do not overflow an int.
  const int64_t needed = offset_v + stride_v * (chroma_height - 1) + chroma_width;
  // Set before the data checks, so a caller can report the size even for a rejected frame.
  if (required) *required = needed;
  if (!frame.data || frame.dataSize < needed) return nullptr;
  if (stride_y < width || stride_u < chroma_width || stride_v < chroma_width) return nullptr;
  const uint8_t* data = static_cast<const uint8_t*>(frame.data);
  return webrtc::I420Buffer::Copy(frame.width, frame.height, data, static_cast<int>(stride_y), data + offset_u,
                                  static_cast<int>(stride_u), data + offset_v, static_cast<int>(stride_v));
}

bool PcmFrameFits(const AudioFrame& frame) {
  if (!frame.data || frame.samples == 0 || frame.channels == 0 || frame.channels > kMaxExternalAudioChannels) return false;
  // Dividing first keeps the product below from wrapping around and passing as a small size.
  if (frame.samples > std::numeric_limits<uint64_t>::max() / (frame.channels * 2)) return false;
  return frame.samples * frame.channels * 2 <= frame.dataSize;
}

}  // namespace ZRtcEngine
