/*
 * Allocates I420 pictures and fills them by copying, rotating, scaling or pasting. Each buffer is
 * one block holding the Y, U and V planes in that order, so the size computed here must agree with
 * the plane offsets derived in the header. The factories validate dimensions and strides before
 * any allocation and return null on failure, so a buffer handed out has memory for all three
 * planes. Plane arguments then go to libyuv, whose non-zero results become null or false.
 */
#include "api/video/i420_buffer.h"

#include <cstdlib>
#include <cstring>

#include "libyuv.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace {

// Encoders read whole SIMD words; rows start on this boundary.
constexpr size_t kBufferAlignment = 64;

// Gatekeeper for the allocating factory. The upper bound caps a luma plane at 65536 * 16384 = 2^30
// bytes, so the int products in DataU() and DataV() do not overflow.
bool ValidStrides(int width, int height, int stride_y, int stride_u, int stride_v) {
  if (!I420Buffer::ValidDimensions(width, height)) return false;
  // Rounds up so that an odd last column still has a chroma sample: width 5 needs 3.
  const int chroma_width = (width + 1) / 2;
  if (stride_y < width || stride_u < chroma_width || stride_v < chroma_width) return false;
  // Strides are bounded too, so the allocation stays well inside int range arithmetic.
  return stride_y <= 4 * I420Buffer::kMaxDimension && stride_u <= 4 * I420Buffer::kMaxDimension &&
         stride_v <= 4 * I420Buffer::kMaxDimension;
}

// Widens to size_t before multiplying, as the three planes together can exceed int. For 5x3 with
// strides 5, 3 and 3 this is 15 + 6 * 2 = 27 bytes.
size_t AllocationSize(int height, int stride_y, int stride_u, int stride_v) {
  const size_t chroma_height = (static_cast<size_t>(height) + 1) / 2;
  return static_cast<size_t>(stride_y) * height + (static_cast<size_t>(stride_u) + stride_v) * chroma_height;
}

}  // namespace

// The area limit matters besides the side limit: 16384x4096 is exactly at it and passes, while
// 16384x16384 fails.
bool I420Buffer::ValidDimensions(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
         static_cast<int64_t>(width) * height <= kMaxPixels;
}

void I420Buffer::FreeDeleter::operator()(uint8_t* p) const {
  // Memory from aligned_alloc must go back through free, not delete.
  std::free(p);
}

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width), height_(height), stride_y_(stride_y), stride_u_(stride_u), stride_v_(stride_v) {
  size_t size = AllocationSize(height, stride_y, stride_u, stride_v);
  // aligned_alloc wants a size that is a multiple of the alignment, so 27 bytes become 64.
  size = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, size)));
}

I420Buffer::~I420Buffer() = default;

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  // Tightly packed planes: the luma stride is the width and the chroma strides are half of it,
  // rounded up.
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u,
                                                  int stride_v) {
  if (!ValidStrides(width, height, stride_y, stride_u, stride_v)) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer(
      new rtc::RefCountedObject<I420Buffer>(width, height, stride_y, stride_u, stride_v));
  // The constructor cannot report a failed allocation, so it is detected here and the empty object
  // is dropped.
  if (!buffer->data_) return nullptr;
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& source) {
  // The copy gets packed strides whatever the source has, so do not assume that strides carry
  // over.
  return Copy(source.width(), source.height(), source.DataY(), source.StrideY(), source.DataU(),
              source.StrideU(), source.DataV(), source.StrideV());
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* data_y, int stride_y,
                                                const uint8_t* data_u, int stride_u, const uint8_t* data_v,
                                                int stride_v) {
  // Also turns away sources without chroma, such as EncodedVideoI420Buffer, whose DataU() and
  // DataV() are null.
  if (!data_y || !data_u || !data_v) return nullptr;
  rtc::scoped_refptr<I420Buffer> buffer = Create(width, height);
  if (!buffer) return nullptr;
  if (libyuv::I420Copy(data_y, stride_y, data_u, stride_u, data_v, stride_v, buffer->MutableDataY(),
                       buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                       buffer->StrideV(), width, height) != 0)
    return nullptr;
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Rotate(const I420BufferInterface& source, VideoRotation rotation) {
  int rotated_width = source.width();
  int rotated_height = source.height();
  // A quarter turn exchanges the sides, so 640x480 needs a 480x640 destination.
  if (rotation == kVideoRotation_90 || rotation == kVideoRotation_270) std::swap(rotated_width, rotated_height);
  rtc::scoped_refptr<I420Buffer> buffer = Create(rotated_width, rotated_height);
  if (!buffer) return nullptr;
  // libyuv takes the source's width and height here, not the rotated ones. The cast relies on
  // VideoRotation having the same numeric values as libyuv's RotationMode.
  if (libyuv::I420Rotate(source.DataY(), source.StrideY(), source.DataU(), source.StrideU(), source.DataV(),
                         source.StrideV(), buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                         buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), source.width(),
                         source.height(), static_cast<libyuv::RotationMode>(rotation)) != 0)
    return nullptr;
  return buffer;
}

void I420Buffer::InitializeData() {
  // Based on strides, not widths, so the padding at the end of each row is cleared too.
  size_t size = AllocationSize(height_, stride_y_, stride_u_, stride_v_);
  std::memset(data_.get(), 0, size);
}

void I420Buffer::SetBlack(I420Buffer* buffer) {
  if (!buffer) return;
  // Black is luma 0 with both chroma planes at the neutral 128; zeroed chroma would show as green.
  libyuv::I420Rect(buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                   buffer->MutableDataV(), buffer->StrideV(), 0, 0, buffer->width(), buffer->height(), 0, 128,
                   128);
}

bool I420Buffer::CropAndScaleFrom(const I420BufferInterface& source, int offset_x, int offset_y, int crop_width,
                                  int crop_height) {
  // Subtracts the offset from the source size instead of adding it to the crop size, which could
  // overflow int for large arguments.
  if (offset_x < 0 || offset_y < 0 || crop_width <= 0 || crop_height <= 0 ||
      crop_width > source.width() - offset_x || crop_height > source.height() - offset_y)
    return false;
  // Chroma is subsampled: keep the window on even luma positions.
  const int uv_offset_x = offset_x / 2;
  const int uv_offset_y = offset_y / 2;
  // Rounds an odd offset down by one, so the window moves left or up and stays inside the source:
  // offset 5 becomes chroma 2 and luma 4.
  offset_x = uv_offset_x * 2;
  offset_y = uv_offset_y * 2;
  const uint8_t* y_plane = source.DataY() + source.StrideY() * offset_y + offset_x;
  const uint8_t* u_plane = source.DataU() + source.StrideU() * uv_offset_y + uv_offset_x;
  const uint8_t* v_plane = source.DataV() + source.StrideV() * uv_offset_y + uv_offset_x;
  // Scales to this buffer's full size, so differing proportions stretch the picture; the box
  // filter averages source pixels when shrinking.
  return libyuv::I420Scale(y_plane, source.StrideY(), u_plane, source.StrideU(), v_plane, source.StrideV(),
                           crop_width, crop_height, MutableDataY(), StrideY(), MutableDataU(), StrideU(),
                           MutableDataV(), StrideV(), width(), height(), libyuv::kFilterBox) == 0;
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& source) {
  const int64_t src_w = source.width();
  const int64_t src_h = source.height();
  int crop_width = source.width();
  int crop_height = source.height();
  // Keep the destination's aspect ratio.
  if (src_w * height() > src_h * width()) {
    // The source is wider than the target shape, so the full height is kept. For 1920x1080 into
    // 640x480 the crop is 1080 * 640 / 480 = 1440 wide, starting at x = 240.
    crop_width = static_cast<int>(src_h * width() / height());
  } else {
    crop_height = static_cast<int>(src_w * height() / width());
  }
  // Integer division can reach 0 for extreme shapes, and the windowed overload refuses an empty
  // crop.
  if (crop_width < 1) crop_width = 1;
  if (crop_height < 1) crop_height = 1;
  CropAndScaleFrom(source, (source.width() - crop_width) / 2, (source.height() - crop_height) / 2, crop_width,
                   crop_height);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& source) {
  // No aspect ratio is kept here, unlike in the centre-crop overload.
  CropAndScaleFrom(source, 0, 0, source.width(), source.height());
}

bool I420Buffer::PasteFrom(const I420BufferInterface& picture, int offset_x, int offset_y) {
  // Odd offsets are refused, not rounded, because the picture's chroma samples would fall between
  // those of this buffer.
  if (offset_x < 0 || offset_y < 0 || offset_x % 2 != 0 || offset_y % 2 != 0 ||
      picture.width() > width() - offset_x || picture.height() > height() - offset_y)
    return false;
  libyuv::CopyPlane(picture.DataY(), picture.StrideY(), MutableDataY() + StrideY() * offset_y + offset_x,
                    StrideY(), picture.width(), picture.height());
  // Chroma planes have half the resolution, so luma offset (16, 8) lands at chroma (8, 4).
  const int cx = offset_x / 2;
  const int cy = offset_y / 2;
  libyuv::CopyPlane(picture.DataU(), picture.StrideU(), MutableDataU() + StrideU() * cy + cx, StrideU(),
                    picture.ChromaWidth(), picture.ChromaHeight());
  libyuv::CopyPlane(picture.DataV(), picture.StrideV(), MutableDataV() + StrideV() * cy + cx, StrideV(),
                    picture.ChromaWidth(), picture.ChromaHeight());
  return true;
}

}  // namespace webrtc
