// Between the stand-in camera and the stand-in image receivers: whether a surface belongs to a receiver and
// the row stride its images get.
#ifndef PLATFORM_OHOS_SRC_IMAGE_RECEIVER_INTERNAL_H
#define PLATFORM_OHOS_SRC_IMAGE_RECEIVER_INTERNAL_H

#include <cstdint>
#include <vector>

namespace ohos_stub {

// True for a receiver's surface; `stride` is what its images of `width` get.
bool ReceiverSurfaceStride(uint64_t surface_id, int32_t width, int32_t* stride);
// RGBA (tightly packed) to NV21 rows `stride` bytes apart; even sizes.
void RgbaToNv21(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, int32_t stride,
                std::vector<uint8_t>* nv21);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_SRC_IMAGE_RECEIVER_INTERNAL_H
