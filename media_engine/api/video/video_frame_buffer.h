// Pixel storage behind a video frame. Buffers are reference counted and shared between frames; a native
// buffer (texture, hardware surface, pre-encoded payload) converts to I420 on demand.
#ifndef API_VIDEO_VIDEO_FRAME_BUFFER_H_
#define API_VIDEO_VIDEO_FRAME_BUFFER_H_

#include <cstdint>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

class I420BufferInterface;

class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  // kNative is 0: platform buffers compare their type against it.
  enum class Type {
    kNative = 0,
    kI420,
    kI420A,
    kI444,
    kI010,
  };

  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;

  // An I420 copy or view of the pixels. May return null when the conversion fails (lost texture, bad data).
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;

  // The buffer itself as I420 when it already is one (kI420, kI420A), else null. Native buffers that carry an
  // I420 view of their own may override it.
  virtual const I420BufferInterface* GetI420() const;

 protected:
  ~VideoFrameBuffer() override = default;
};

// Three planes of 8-bit samples.
class PlanarYuv8Buffer : public VideoFrameBuffer {
 public:
  virtual int ChromaWidth() const = 0;
  virtual int ChromaHeight() const = 0;

  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

 protected:
  ~PlanarYuv8Buffer() override = default;
};

// 4:2:0, chroma planes of ceil(width/2) × ceil(height/2).
class I420BufferInterface : public PlanarYuv8Buffer {
 public:
  Type type() const override { return Type::kI420; }
  int ChromaWidth() const final { return (width() + 1) / 2; }
  int ChromaHeight() const final { return (height() + 1) / 2; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;
  const I420BufferInterface* GetI420() const override { return this; }

 protected:
  ~I420BufferInterface() override = default;
};

// I420 with a full-size alpha plane.
class I420ABufferInterface : public I420BufferInterface {
 public:
  Type type() const final { return Type::kI420A; }
  virtual const uint8_t* DataA() const = 0;
  virtual int StrideA() const = 0;

 protected:
  ~I420ABufferInterface() override = default;
};

// A buffer that lives outside memory the engine can read directly (texture, hardware surface). ToI420
// reads it back.
class NativeBuffer : public VideoFrameBuffer {
 public:
  Type type() const final { return Type::kNative; }

 protected:
  ~NativeBuffer() override = default;
};

}  // namespace webrtc

#endif  // API_VIDEO_VIDEO_FRAME_BUFFER_H_
