// Test hooks of the stand-in image receivers: the row stride camera images get, the height the platform
// reports (a negative one, as some devices do), a buffer cut short, failures of single calls, and the last image
// a receiver handed out.
#ifndef PLATFORM_OHOS_TESTING_IMAGE_RECEIVER_TESTING_H
#define PLATFORM_OHOS_TESTING_IMAGE_RECEIVER_TESTING_H

#include <cstdint>
#include <vector>

namespace ohos_stub {

struct ReceiverImageShape {
  int32_t stride_padding = 64;  // row stride = width + padding (704 for 640)
  bool negative_height = false;
  int32_t size_delta = 0;        // bytes added to (or, negative, cut from) the reported buffer size
};
void ImageReceiverSetShape(const ReceiverImageShape& shape);

enum class ImageCall { kOptionsCreate, kOptionsSetSize, kReceiverCreate, kReceiverOn, kGetSurfaceId, kReadLatest,
                       kGetRowStride, kGetByteBuffer };
void ImageReceiverFailNext(ImageCall call, int times = 1);

struct ReceiverImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> nv21;  // stride x height luma, then interleaved V/U rows of the same stride
};
// The last image read from any receiver since the reset.
ReceiverImage LastReceiverImage();
int LiveReceivers();
void ImageReceiverReset();

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_IMAGE_RECEIVER_TESTING_H
