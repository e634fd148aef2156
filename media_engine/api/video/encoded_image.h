// An encoded video frame as the encoder hands it on: the bytes (shared, reference-counted) and the facts the
// packetizer and the receiver need (size, time stamps, frame type, rotation, QP).
#ifndef API_VIDEO_ENCODED_IMAGE_H_
#define API_VIDEO_ENCODED_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_rotation.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// The bytes of an encoded frame. Shared between copies of an EncodedImage.
class EncodedImageBufferInterface : public rtc::RefCountInterface {
 public:
  virtual const uint8_t* data() const = 0;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

// A heap buffer of a fixed size (Realloc changes it, keeping the leading bytes).
class EncodedImageBuffer : public EncodedImageBufferInterface {
 public:
  static rtc::scoped_refptr<EncodedImageBuffer> Create() { return Create(0); }
  // `size` zero-filled bytes.
  static rtc::scoped_refptr<EncodedImageBuffer> Create(size_t size);
  // A copy of `size` bytes at `data` (null `data` only with size 0).
  static rtc::scoped_refptr<EncodedImageBuffer> Create(const uint8_t* data, size_t size);

  const uint8_t* data() const override { return buffer_; }
  uint8_t* data() override { return buffer_; }
  size_t size() const override { return size_; }
  void Realloc(size_t size);

 protected:
  explicit EncodedImageBuffer(size_t size);
  EncodedImageBuffer(const uint8_t* data, size_t size);
  ~EncodedImageBuffer() override;

 private:
  size_t size_;
  uint8_t* buffer_;
};

class EncodedImage {
 public:
  EncodedImage();
  EncodedImage(EncodedImage&&);
  EncodedImage(const EncodedImage&);
  EncodedImage& operator=(EncodedImage&&);
  EncodedImage& operator=(const EncodedImage&);
  virtual ~EncodedImage();

  // RTP time stamp (90 kHz).
  void SetTimestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }
  uint32_t Timestamp() const { return timestamp_rtp_; }

  std::optional<int> SpatialIndex() const { return spatial_index_; }
  void SetSpatialIndex(std::optional<int> spatial_index) { spatial_index_ = spatial_index; }

  // The encoded bytes. size() may be below the buffer's size (the encoder wrote less than it reserved).
  size_t size() const { return size_; }
  void set_size(size_t new_size);
  size_t capacity() const { return encoded_data_ ? encoded_data_->size() : 0; }

  // Takes the buffer and uses all of it.
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data) {
    encoded_data_ = std::move(encoded_data);
    size_ = capacity();
  }
  void ClearEncodedData() {
    encoded_data_ = nullptr;
    size_ = 0;
  }
  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const { return encoded_data_; }

  const uint8_t* data() const { return encoded_data_ ? encoded_data_->data() : nullptr; }
  // Writable bytes; null without a buffer.
  uint8_t* data() { return encoded_data_ ? encoded_data_->data() : nullptr; }

  // As the sender or the transport described it; null when unknown.
  const webrtc::ColorSpace* ColorSpace() const { return color_space_ ? &*color_space_ : nullptr; }
  void SetColorSpace(const std::optional<webrtc::ColorSpace>& color_space) { color_space_ = color_space; }

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  // NTP time of capture, ms (-1 unknown).
  int64_t ntp_time_ms_ = -1;
  // Local capture time, ms.
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  // Quantizer of the frame, -1 when the encoder did not tell.
  int qp_ = -1;

 private:
  rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data_;
  size_t size_ = 0;
  uint32_t timestamp_rtp_ = 0;
  std::optional<int> spatial_index_;
  std::optional<webrtc::ColorSpace> color_space_;
};

}  // namespace webrtc

#endif  // API_VIDEO_ENCODED_IMAGE_H_
