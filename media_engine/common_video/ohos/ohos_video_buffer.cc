/*
 * Creates reference-counted texture buffers and turns them into I420 pixels through the converter
 * that the context manager shares.
 */
#include "common_video/ohos/ohos_video_buffer.h"

#include <algorithm>

#include "api/video/i420_buffer.h"
#include "common_video/ohos/ohos_egl_context_manager.h"
#include "common_video/ohos/yuv_converter.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

// Compares by longer and shorter side, so 2304x4096 passes like 4096x2304, while 2560x2560 fails
// on its shorter side.
bool IsSupportedGlFrameSize(int width, int height) {
  return width > 0 && height > 0 && std::max(width, height) <= kMaxGlFrameLongSide &&
         std::min(width, height) <= kMaxGlFrameShortSide;
}

rtc::scoped_refptr<OhosVideoBuffer> OhosVideoBuffer::Create(int width, int height, const TextureInfo& info) {
  return rtc::scoped_refptr<OhosVideoBuffer>(new rtc::RefCountedObject<OhosVideoBuffer>(width, height, info));
}

rtc::scoped_refptr<I420BufferInterface> OhosVideoBuffer::ToI420() {
  std::shared_ptr<YuvConverter> converter = OhosEGLContextManager::Instance().GetYuvConverter();
  if (!converter) return nullptr;
  rtc::scoped_refptr<I420Buffer> i420 = converter->Convert(this);
  // A failed conversion stays null through this change of pointer type.
  return rtc::scoped_refptr<I420BufferInterface>(i420.get());
}

}  // namespace webrtc
