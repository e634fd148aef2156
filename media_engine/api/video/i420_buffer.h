// A heap I420 buffer: allocation, copies, rotation, scaling and cropping (libyuv does the pixel work).
#ifndef API_VIDEO_I420_BUFFER_H_
#define API_VIDEO_I420_BUFFER_H_

#include <cstdint>
#include <memory>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"

namespace webrtc {

class I420Buffer : public I420BufferInterface {
 public:
  // Largest side and area accepted. Larger sizes, non-positive sizes and strides below the plane widths
  // make the factories return null instead of allocating.
  static constexpr int kMaxDimension = 16384;
  static constexpr int64_t kMaxPixels = int64_t{8192} * 8192;
  static bool ValidDimensions(int width, int height);

  // Uninitialised pixels.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u, int stride_v);

  // Deep copies.
  static rtc::scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);
  static rtc::scoped_refptr<I420Buffer> Copy(int width, int height, const uint8_t* data_y, int stride_y,
                                             const uint8_t* data_u, int stride_u, const uint8_t* data_v,
                                             int stride_v);

  // A copy turned clockwise by `rotation` (90/270 swap width and height).
  static rtc::scoped_refptr<I420Buffer> Rotate(const I420BufferInterface& source, VideoRotation rotation);

  // Fills a buffer with black.
  static void SetBlack(I420Buffer* buffer);
  // Zeroes the whole allocation, padding included (encoders may read past the visible width).
  void InitializeData();

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override { return data_.get() + stride_y_ * height_; }
  const uint8_t* DataV() const override { return DataU() + stride_u_ * ((height_ + 1) / 2); }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }

  uint8_t* MutableDataY() { return data_.get(); }
  uint8_t* MutableDataU() { return data_.get() + stride_y_ * height_; }
  uint8_t* MutableDataV() { return MutableDataU() + stride_u_ * ((height_ + 1) / 2); }

  // Scales the crop_width × crop_height window at (offset_x, offset_y) of `source` into this buffer's size.
  // Returns false (buffer unchanged) when the window does not lie inside the source.
  bool CropAndScaleFrom(const I420BufferInterface& source, int offset_x, int offset_y, int crop_width,
                        int crop_height);
  // Centre crop to this buffer's aspect ratio, then scale.
  void CropAndScaleFrom(const I420BufferInterface& source);
  // Scales all of `source` into this buffer.
  void ScaleFrom(const I420BufferInterface& source);
  // Copies `picture` into this buffer with its top-left corner at (offset_x, offset_y) (even offsets); false
  // when it does not fit.
  bool PasteFrom(const I420BufferInterface& picture, int offset_x, int offset_y);

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
  ~I420Buffer() override;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  std::unique_ptr<uint8_t, FreeDeleter> data_;
};

}  // namespace webrtc

#endif  // API_VIDEO_I420_BUFFER_H_
