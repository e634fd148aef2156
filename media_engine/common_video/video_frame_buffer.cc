/*
 * Presents I420 planes that live in someone else's memory as a reference-counted frame buffer,
 * without copying a pixel. The wrapper keeps only pointers, strides and a callback; the callback
 * tells the owner that the last reference is gone and the memory may be reused.
 */
#include "common_video/include/video_frame_buffer.h"

#include <utility>

#include "rtc_base/ref_counted_object.h"

namespace webrtc {

namespace {

class WrappedI420Buffer : public I420BufferInterface {
 public:
  WrappedI420Buffer(int width, int height, const uint8_t* y_plane, int y_stride, const uint8_t* u_plane,
                    int u_stride, const uint8_t* v_plane, int v_stride, std::function<void()> no_longer_used)
      : width_(width),
        height_(height),
        y_plane_(y_plane),
        u_plane_(u_plane),
        v_plane_(v_plane),
        y_stride_(y_stride),
        u_stride_(u_stride),
        v_stride_(v_stride),
        no_longer_used_(std::move(no_longer_used)) {}

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return y_plane_; }
  const uint8_t* DataU() const override { return u_plane_; }
  const uint8_t* DataV() const override { return v_plane_; }
  int StrideY() const override { return y_stride_; }
  int StrideU() const override { return u_stride_; }
  int StrideV() const override { return v_stride_; }

 protected:
  // Runs on whichever thread drops the last reference, so the callback must be fit to be called
  // there. An empty function is skipped, for planes whose owner needs no notice.
  ~WrappedI420Buffer() override {
    if (no_longer_used_) no_longer_used_();
  }

 private:
  const int width_;
  const int height_;
  // Not owned: the memory has to stay valid and in place until no_longer_used_ is called.
  const uint8_t* const y_plane_;
  const uint8_t* const u_plane_;
  const uint8_t* const v_plane_;
  const int y_stride_;
  const int u_stride_;
  const int v_stride_;
  std::function<void()> no_longer_used_;
};

}  // namespace

rtc::scoped_refptr<I420BufferInterface> WrapI420Buffer(int width, int height, const uint8_t* y_plane, int y_stride,
                                                       const uint8_t* u_plane, int u_stride, const uint8_t* v_plane,
                                                       int v_stride, std::function<void()> no_longer_used) {
  return rtc::scoped_refptr<I420BufferInterface>(new rtc::RefCountedObject<WrappedI420Buffer>(
      width, height, y_plane, y_stride, u_plane, u_stride, v_plane, v_stride, std::move(no_longer_used)));
}

}  // namespace webrtc
