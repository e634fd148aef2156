// Reading the frames the application pushes: the checks that keep every read inside the bytes it handed over.
#ifndef ZENGINE_EXTERNAL_FRAMES_H_
#define ZENGINE_EXTERNAL_FRAMES_H_

#include <cstdint>

#include "ZEngine/rtc_engine_defines.h"
#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

namespace ZRtcEngine {

// A copy of a raw I420 frame, each plane located by its own stride (a stride of 0 or less: the packed plane
// width; chroma planes are half the picture, rounded up). Null for a bad size, a stride narrower than its
// plane, or data that ends before the last row read; `required` (when given) gets the bytes the layout needs.
rtc::scoped_refptr<webrtc::I420Buffer> CopyApplicationI420(const VideoFrame& frame, int64_t* required);

// The most channels a pushed PCM frame, or a frame to mix, may have.
constexpr uint64_t kMaxExternalAudioChannels = 8;

// A PCM frame of 1 to 8 channels whose samples × channels × 2 bytes fit in its data size.
bool PcmFrameFits(const AudioFrame& frame);

}  // namespace ZRtcEngine

#endif  // ZENGINE_EXTERNAL_FRAMES_H_
