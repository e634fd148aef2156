// Buffer mode of the camera module: the camera renders into an image receiver and each NV21 image is converted
// to I420 on the receiver's thread.
#include <multimedia/image_framework/image/image_receiver_native.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "libyuv/convert.h"
#include "modules/video_capture/ohos/image_receiver_registry.h"
#include "modules/video_capture/ohos/video_capture_ohos.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

// Turns the pictures a camera renders into an image receiver into I420 frames. A start builds a
// receiver and files the module in a shared registry under the receiver's surface id. The receive
// callback is static and gets just the receiver, so it asks for the same id again, finds the
// module in the registry and passes the receiver on. The module then reads the latest image, maps
// its memory, converts it and delivers a frame before unmapping. Teardown runs the other way
// round: registry entry, callback, receiver.
constexpr int32_t kReceiverCapacity = 8;
// Larger pictures than any camera makes are refused before their size is computed.
constexpr int64_t kMaxNv21Side = 16384;

}  // namespace

// The options object is needed just while the receiver is created, so each exit after its creation
// releases it, the successful one included. The receiver itself stays in image_receiver_ until
// ReleaseImageReceiver. On failure the method returns -1 with image_receiver_ null and
// receiver_surface_id_ 0, which lets a later start try again from nothing.
int32_t VideoCaptureOhos::GetImageReceiverSurfaceID(uint32_t width, uint32_t height) {
  // A receiver of an earlier start is not left calling back.
  ReleaseImageReceiver();
  OH_ImageReceiverOptions* options = nullptr;
  Image_ErrorCode ret = OH_ImageReceiverOptions_Create(&options);
  if (ret != IMAGE_SUCCESS || !options) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverOptions_Create failed with code: " << ret;
    return -1;
  }
  auto release_options = [&options] {
    const Image_ErrorCode code = OH_ImageReceiverOptions_Release(options);
    if (code != IMAGE_SUCCESS) RTC_LOG(LS_ERROR) << "OH_ImageReceiverOptions_Release failed with code: " << code;
    options = nullptr;
  };
  ret = OH_ImageReceiverOptions_SetSize(options, Image_Size{width, height});
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_INFO) << "OH_ImageReceiverOptions_SetSize failed with code: " << ret;
    release_options();
    return -1;
  }
  ret = OH_ImageReceiverOptions_SetCapacity(options, kReceiverCapacity);
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverOptions_SetCapacity failed with code: " << ret;
    release_options();
    return -1;
  }
  // Success with a null receiver counts as a failure too, and the member is nulled so that a later
  // ReleaseImageReceiver does not touch it.
  ret = OH_ImageReceiverNative_Create(options, &image_receiver_);
  if (ret != IMAGE_SUCCESS || !image_receiver_) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_Create failed with code: " << ret;
    image_receiver_ = nullptr;
    release_options();
    return -1;
  }
  // The callback is switched on before the registry knows the id. An image arriving in between
  // finds no entry in ImageReceiverCallback and is left there with a log line.
  ret = OH_ImageReceiverNative_On(image_receiver_, &VideoCaptureOhos::ImageReceiverCallback);
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_On failed with code: " << ret;
    release_options();
    // receiver_surface_id_ is still 0 here, so this skips the registry and just switches off and
    // releases the new receiver.
    ReleaseImageReceiver();
    return -1;
  }
  uint64_t id = 0;
  ret = OH_ImageReceiverNative_GetReceivingSurfaceId(image_receiver_, &id);
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_GetReceivingSurfaceId failed with code: " << ret;
    id = 0;
  }
  // 0 doubles as the mark for "not registered" in receiver_surface_id_, so a surface id of 0
  // cannot be used and fails the start.
  if (id == 0) {
    RTC_LOG(LS_ERROR) << "GetImageReceiverSurfaceID";
    release_options();
    ReleaseImageReceiver();
    return -1;
  }
  receiver_surface_id_ = id;
  ImageReceiverRegistry::Get().SetReceiverOnCb(id, this);
  release_options();
  return 0;
}

// May be called with nothing to release, as every start does first: a zero id skips the registry
// and a null receiver returns early. Platform errors are logged and the members cleared
// regardless, so the result is 0 in each case.
int32_t VideoCaptureOhos::ReleaseImageReceiver() {
  // Out of the registry first: that waits for a callback in flight, and no later one finds this module.
  if (receiver_surface_id_) ImageReceiverRegistry::Get().RemoveReceiverOnCb(receiver_surface_id_);
  receiver_surface_id_ = 0;
  if (!image_receiver_) return 0;
  Image_ErrorCode ret = OH_ImageReceiverNative_Off(image_receiver_);
  if (ret != IMAGE_SUCCESS) RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_Off failed with code: " << ret;
  ret = OH_ImageReceiverNative_Release(image_receiver_);
  if (ret != IMAGE_SUCCESS) RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_Release failed with code: " << ret;
  image_receiver_ = nullptr;
  return 0;
}

// Runs without a module pointer; the surface id is the link back to the module that filed itself
// under it.
void VideoCaptureOhos::ImageReceiverCallback(OH_ImageReceiverNative* receiver) {
  uint64_t id = 0;
  const Image_ErrorCode ret = OH_ImageReceiverNative_GetReceivingSurfaceId(receiver, &id);
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_GetReceivingSurfaceId failed with code: " << ret;
    return;
  }
  if (id == 0) return;
  ImageReceiverRegistry& registry = ImageReceiverRegistry::Get();
  // Held through the delivery: the module cannot leave the registry (and die) while it handles the image.
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.receivers.find(id);
  if (it == registry.receivers.end()) {
    RTC_LOG(LS_ERROR) << "GetReceiverOnCb not find key: " << id;
    return;
  }
  it->second->OnImageReceiveOn(receiver);
}

// Returns 0 once the image is read, mapped and released again, even if DeliverNV21Buffer dropped
// the picture for its shape. Any failure on the way gives -1 and costs that one image.
int32_t VideoCaptureOhos::OnImageReceiveOn(OH_ImageReceiverNative* receiver) {
  OH_ImageNative* image = nullptr;
  Image_ErrorCode ret = OH_ImageReceiverNative_ReadLatestImage(receiver, &image);
  if (ret != IMAGE_SUCCESS || !image) {
    RTC_LOG(LS_ERROR) << "OH_ImageReceiverNative_ReadLatestImage failed with code: " << ret;
    return -1;
  }
  // From here on the image is owned by this method. The early returns below go through this
  // helper, which releases it.
  auto fail = [image](const char* what, Image_ErrorCode code) {
    RTC_LOG(LS_ERROR) << what << code;
    OH_ImageNative_Release(image);
    return -1;
  };
  Image_Size size{0, 0};
  ret = OH_ImageNative_GetImageSize(image, &size);
  if (ret != IMAGE_SUCCESS) return fail("OH_ImageNative_GetImageSize failed with code: ", ret);
  // Asked twice: with a null array the call gives the number of component types, then it fills an
  // array of that size. The first type is used for stride, buffer and size alike, so the three
  // describe the same component.
  size_t type_count = 0;
  ret = OH_ImageNative_GetComponentTypes(image, nullptr, &type_count);
  if (ret != IMAGE_SUCCESS || type_count == 0)
    return fail("OH_ImageNative_GetComponentTypes typeSize failed with code: ", ret);
  std::vector<uint32_t> types(type_count);
  uint32_t* types_data = types.data();
  ret = OH_ImageNative_GetComponentTypes(image, &types_data, &type_count);
  if (ret != IMAGE_SUCCESS || type_count == 0)
    return fail("OH_ImageNative_GetComponentTypes types failed with code: ", ret);
  int32_t row_stride = 0;
  ret = OH_ImageNative_GetRowStride(image, types[0], &row_stride);
  if (ret != IMAGE_SUCCESS) return fail("OH_ImageNative_GetRowStride failed with code: ", ret);
  OH_NativeBuffer* buffer = nullptr;
  ret = OH_ImageNative_GetByteBuffer(image, types[0], &buffer);
  if (ret != IMAGE_SUCCESS || !buffer) return fail("OH_ImageNative_GetByteBuffer failed with code: ", ret);
  size_t buffer_size = 0;
  ret = OH_ImageNative_GetBufferSize(image, types[0], &buffer_size);
  if (ret != IMAGE_SUCCESS) return fail("OH_ImageNative_GetBufferSize failed with code: ", ret);
  void* data = nullptr;
  const int32_t map = OH_NativeBuffer_Map(buffer, &data);
  if (map != 0 || !data) return fail("OH_NativeBuffer_Map failed with code: ", static_cast<Image_ErrorCode>(map));
  DeliverNV21Buffer(static_cast<const uint8_t*>(data), static_cast<int32_t>(size.width),
                    static_cast<int32_t>(size.height), row_stride, buffer_size);
  // Unmapping is possible as soon as delivery returns, because the conversion copied the pixels
  // into a buffer of the frame's own.
  OH_NativeBuffer_Unmap(buffer);
  ret = OH_ImageNative_Release(image);
  if (ret != IMAGE_SUCCESS) {
    RTC_LOG(LS_ERROR) << "OH_ImageNative_Release failed with code: " << ret;
    return -1;
  }
  return 0;
}

void VideoCaptureOhos::DeliverNV21Buffer(const uint8_t* data, int32_t width, int32_t height, int32_t stride,
                                         size_t size) {
  // Widened before the sign is dropped, since INT_MIN has no positive int32_t counterpart: it
  // becomes 2147483648 here and fails the side limit below. A height of -480 is read as 480 rows,
  // without flipping the picture.
  const int64_t h = std::llabs(static_cast<int64_t>(height));
  if (!data || width <= 0 || h == 0 || stride < width || h > kMaxNv21Side || stride > kMaxNv21Side) return;
  const int64_t luma = h * stride;
  // NV21 is a luma plane followed by interleaved chroma of half its size. For 640x480 with a
  // stride of 704, luma is 337920 bytes and the buffer must hold 506880; one byte less drops the
  // picture.
  if (static_cast<int64_t>(size) < luma + luma / 2) return;
  // The frame is as wide as the picture: the stride only steps rows.
  rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(width, static_cast<int>(h));
  libyuv::NV21ToI420(data, stride, data + luma, stride, i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                     i420->StrideU(), i420->MutableDataV(), i420->StrideV(), width, static_cast<int>(h));
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(i420)
                         .set_timestamp_rtp(0)
                         .set_timestamp_ms(rtc::TimeMillis())
                         .set_rotation(GetFrameRotation())
                         .build();
  DeliverCapturedFrame(frame);
}

}  // namespace videocapturemodule
}  // namespace webrtc
