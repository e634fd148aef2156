// The stand-in image receivers: each owns a surface; NV21 pictures the camera flushes into it are handed out
// as images, and the receiver's callback runs on the flushing (camera) thread.
#include <map>
#include <memory>
#include <mutex>

#include "multimedia/image_framework/image/image_receiver_native.h"
#include "src/buffer_queue.h"
#include "src/image_receiver_internal.h"
#include "testing/image_receiver_testing.h"

// Turns the buffers flushed into a surface into images that a client reads, and lets tests alter
// what those images report. Options pass their size to a receiver, which holds a queue and stays
// registered under its surface id until it is released. Reading takes the newest buffer into an
// image that shares the pixels and is released separately. Shape, pending failures, receivers and
// the last image read sit in one record under a mutex that Fails takes itself, so callers must not
// hold it when they ask.
struct OH_ImageReceiverOptions {
  Image_Size size{0, 0};
  int32_t capacity = 8;
};

struct OH_ImageReceiverNative {
  std::shared_ptr<ohos_stub::BufferQueue> queue;
  Image_Size size{0, 0};
};

struct OH_ImageNative {
  // Shared with the queue's buffer, so an image can still be read after its receiver has been
  // released.
  std::shared_ptr<ohos_stub::PixelBuffer> pixels;
  OH_NativeBuffer buffer;
  // The height and size told to the client, which the configured shape can make differ from those
  // of the pixels.
  int32_t reported_height = 0;
  size_t reported_size = 0;
};

namespace {

using ohos_stub::ImageCall;

struct ReceiverState {
  std::mutex mutex;
  ohos_stub::ReceiverImageShape shape;
  std::map<ImageCall, int> failures;
  // The pointers own nothing: the client owns each receiver, and Release removes the entry before
  // deleting the object.
  std::map<uint64_t, OH_ImageReceiverNative*> receivers;
  ohos_stub::ReceiverImage last;
};

ReceiverState& R() {
  static ReceiverState* state = new ReceiverState();
  return *state;
}

bool Fails(ImageCall call) {
  std::lock_guard<std::mutex> lock(R().mutex);
  auto it = R().failures.find(call);
  if (it == R().failures.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

}  // namespace

namespace ohos_stub {

// Tells whether the surface belongs to a live receiver, and if so gives the row length with the
// configured padding: width 640 with padding 64 yields 704. For other surfaces it returns false
// and leaves *stride untouched.
bool ReceiverSurfaceStride(uint64_t surface_id, int32_t width, int32_t* stride) {
  std::lock_guard<std::mutex> lock(R().mutex);
  if (!R().receivers.count(surface_id)) return false;
  *stride = width + R().shape.stride_padding;
  return true;
}

void RgbaToNv21(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, int32_t stride,
                std::vector<uint8_t>* nv21) {
  // A full plane of luma is followed by half as many bytes of chroma: stride 8 and height 4 give
  // 32 + 16 = 48 bytes. The zero fill also covers the padding at the end of each row. The stride
  // must be at least the width, or rows would overlap.
  nv21->assign(static_cast<size_t>(stride) * height * 3 / 2, 0);
  // The source rows are tightly packed at four bytes a pixel; the stride applies to the output
  // only.
  auto px = [&](int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The weights keep luma between 16 and 235, so the cast loses nothing: black gives (128 >>
      // 8) + 16 = 16, and white gives (56228 >> 8) + 16 = 235.
      const uint8_t* p = px(x, y);
      (*nv21)[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
    }
  uint8_t* vu = nv21->data() + static_cast<size_t>(stride) * height;
  // Each 2x2 block gets one chroma pair, taken from its top left pixel without averaging. With an
  // odd width or height, the last column or row adds no pair.
  for (int y = 0; y + 1 < height; y += 2)
    for (int x = 0; x + 1 < width; x += 2) {
      const uint8_t* p = px(x, y);
      // V comes before U, which is what sets NV21 apart from NV12. Pure red gives V = (28688 >> 8)
      // + 128 = 240 and U = (-9562 >> 8) + 128 = 90, as the shift rounds down to -38.
      vu[static_cast<size_t>(y / 2) * stride + x] = static_cast<uint8_t>(((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128);
      vu[static_cast<size_t>(y / 2) * stride + x + 1] = static_cast<uint8_t>(((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128);
    }
}

void ImageReceiverSetShape(const ReceiverImageShape& shape) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().shape = shape;
}

void ImageReceiverFailNext(ImageCall call, int times) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().failures[call] = times;
}

ReceiverImage LastReceiverImage() {
  std::lock_guard<std::mutex> lock(R().mutex);
  return R().last;
}

int LiveReceivers() {
  std::lock_guard<std::mutex> lock(R().mutex);
  return static_cast<int>(R().receivers.size());
}

void ImageReceiverReset() {
  std::lock_guard<std::mutex> lock(R().mutex);
  // Receivers stay registered, because their clients still own them; LiveReceivers counts them
  // after a reset too.
  R().shape = ReceiverImageShape();
  R().failures.clear();
  R().last = ReceiverImage();
}

}  // namespace ohos_stub

extern "C" {

Image_ErrorCode OH_ImageReceiverOptions_Create(OH_ImageReceiverOptions** options) {
  if (!options) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kOptionsCreate)) return IMAGE_ALLOC_FAILED;
  *options = new OH_ImageReceiverOptions();
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverOptions_SetSize(OH_ImageReceiverOptions* options, Image_Size size) {
  if (!options) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kOptionsSetSize)) return IMAGE_BAD_PARAMETER;
  options->size = size;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverOptions_SetCapacity(OH_ImageReceiverOptions* options, int32_t capacity) {
  if (!options || capacity <= 0) return IMAGE_BAD_PARAMETER;
  options->capacity = capacity;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverOptions_Release(OH_ImageReceiverOptions* options) {
  if (!options) return IMAGE_BAD_PARAMETER;
  delete options;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_Create(OH_ImageReceiverOptions* options, OH_ImageReceiverNative** receiver) {
  if (!options || !receiver) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kReceiverCreate)) return IMAGE_UNKNOWN_ERROR;
  auto* r = new OH_ImageReceiverNative();
  r->queue = ohos_stub::BufferQueue::Create();
  r->size = options->size;
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    // Registered by surface id so that ReceiverSurfaceStride can recognise the surface.
    R().receivers[r->queue->surface_id()] = r;
  }
  *receiver = r;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_GetReceivingSurfaceId(OH_ImageReceiverNative* receiver, uint64_t* surfaceId) {
  if (!receiver || !surfaceId) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kGetSurfaceId)) return IMAGE_UNKNOWN_ERROR;
  *surfaceId = receiver->queue->surface_id();
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_ReadLatestImage(OH_ImageReceiverNative* receiver, OH_ImageNative** image) {
  if (!receiver || !image) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kReadLatest)) return IMAGE_UNKNOWN_ERROR;
  std::shared_ptr<ohos_stub::PixelBuffer> newest = receiver->queue->AcquireNewest();
  // With no buffer to take, the call fails and *image keeps its former value.
  if (!newest) return IMAGE_UNKNOWN_ERROR;
  auto* out = new OH_ImageNative();
  out->pixels = newest;
  out->buffer.pixels = newest;
  out->buffer.borrowed = true;
  std::lock_guard<std::mutex> lock(R().mutex);
  out->reported_height = R().shape.negative_height ? -newest->height : newest->height;
  // Computed with a sign, so that a negative delta larger than the data ends as 0 below instead of
  // wrapping to a huge size: 1000 bytes with a delta of -1500 report 0.
  const long long size = static_cast<long long>(newest->data.size()) + R().shape.size_delta;
  out->reported_size = size > 0 ? static_cast<size_t>(size) : 0;
  R().last = {newest->width, newest->height, newest->stride, newest->data};
  *image = out;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_On(OH_ImageReceiverNative* receiver, OH_ImageReceiver_OnCallback callback) {
  if (!receiver || !callback) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kReceiverOn)) return IMAGE_UNKNOWN_ERROR;
  // The listener holds the bare receiver pointer, so it must be removed before the receiver is
  // deleted. Calling On again replaces the earlier callback.
  receiver->queue->SetListener([receiver, callback] { callback(receiver); });
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_Off(OH_ImageReceiverNative* receiver) {
  if (!receiver) return IMAGE_BAD_PARAMETER;
  receiver->queue->SetListener(nullptr);
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageReceiverNative_Release(OH_ImageReceiverNative* receiver) {
  if (!receiver) return IMAGE_BAD_PARAMETER;
  // The listener goes first because it refers to the receiver. The registration goes next, while
  // the queue can still be asked for its surface id, and the object is deleted last.
  receiver->queue->SetListener(nullptr);
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    R().receivers.erase(receiver->queue->surface_id());
  }
  delete receiver;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageNative_GetImageSize(OH_ImageNative* image, Image_Size* size) {
  if (!image || !size) return IMAGE_BAD_PARAMETER;
  size->width = static_cast<uint32_t>(image->pixels->width);
  // The platform's record is unsigned; a negative height arrives as its bit pattern.
  size->height = static_cast<uint32_t>(image->reported_height);
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageNative_GetComponentTypes(OH_ImageNative* image, uint32_t** types, size_t* typeSize) {
  if (!image || !typeSize) return IMAGE_BAD_PARAMETER;
  // Clients call twice: with null types to learn the count, then with an array whose capacity is
  // passed in *typeSize. The second call sets *typeSize to the number of entries written.
  if (!types) {
    *typeSize = 1;
    return IMAGE_SUCCESS;
  }
  if (!*types || *typeSize < 1) return IMAGE_BAD_PARAMETER;
  (*types)[0] = IMAGE_COMPONENT_FORMAT_YUV_420_SP;
  *typeSize = 1;
  return IMAGE_SUCCESS;
}

// The buffer handed out is a member of the image, so the pointer is valid only until
// OH_ImageNative_Release.
Image_ErrorCode OH_ImageNative_GetByteBuffer(OH_ImageNative* image, uint32_t componentType,
                                             OH_NativeBuffer** nativeBuffer) {
  if (!image || !nativeBuffer || componentType != IMAGE_COMPONENT_FORMAT_YUV_420_SP) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kGetByteBuffer)) return IMAGE_UNKNOWN_ERROR;
  *nativeBuffer = &image->buffer;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageNative_GetBufferSize(OH_ImageNative* image, uint32_t componentType, size_t* size) {
  if (!image || !size || componentType != IMAGE_COMPONENT_FORMAT_YUV_420_SP) return IMAGE_BAD_PARAMETER;
  *size = image->reported_size;
  return IMAGE_SUCCESS;
}

// Gives the true stride of the pixels, padding included. Clients must step from row to row by it
// rather than by the width.
Image_ErrorCode OH_ImageNative_GetRowStride(OH_ImageNative* image, uint32_t componentType, int32_t* rowStride) {
  if (!image || !rowStride || componentType != IMAGE_COMPONENT_FORMAT_YUV_420_SP) return IMAGE_BAD_PARAMETER;
  if (Fails(ImageCall::kGetRowStride)) return IMAGE_UNKNOWN_ERROR;
  *rowStride = image->pixels->stride;
  return IMAGE_SUCCESS;
}

Image_ErrorCode OH_ImageNative_Release(OH_ImageNative* image) {
  if (!image) return IMAGE_BAD_PARAMETER;
  // Drops this image's share of the pixels; they are freed once no other holder is left.
  delete image;
  return IMAGE_SUCCESS;
}

}  // extern "C"
