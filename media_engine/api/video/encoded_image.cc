/*
 * Implements the heap buffer behind an EncodedImage and the check on the image's used size. The
 * buffer owns its malloc-family block from construction through Realloc to the destructor.
 */
#include "api/video/encoded_image.h"

#include <cstdlib>
#include <cstring>

#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {

// At least one byte is requested, because calloc(0) may return null and would then trip the check.
EncodedImageBuffer::EncodedImageBuffer(size_t size)
    : size_(size), buffer_(static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1))) {
  RTC_CHECK(buffer_);
}

EncodedImageBuffer::EncodedImageBuffer(const uint8_t* data, size_t size) : EncodedImageBuffer(size) {
  // Skipped for size 0, where `data` may be null and must not reach memcpy.
  if (size > 0)
    std::memcpy(buffer_, data, size);
}

EncodedImageBuffer::~EncodedImageBuffer() { std::free(buffer_); }

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(size_t size) {
  return new rtc::RefCountedObject<EncodedImageBuffer>(size);
}

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(const uint8_t* data, size_t size) {
  RTC_CHECK(data || size == 0);
  return new rtc::RefCountedObject<EncodedImageBuffer>(data, size);
}

void EncodedImageBuffer::Realloc(size_t size) {
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer_, size > 0 ? size : 1));
  RTC_CHECK(grown);
  // realloc leaves the added bytes indeterminate; growing from 3 to 6 clears bytes 3 to 5. This
  // must precede the update of size_.
  if (size > size_)
    std::memset(grown + size_, 0, size - size_);
  buffer_ = grown;
  size_ = size;
}

EncodedImage::EncodedImage() = default;
EncodedImage::EncodedImage(EncodedImage&&) = default;
// Copies share the byte buffer by reference count but carry their own size_.
EncodedImage::EncodedImage(const EncodedImage&) = default;
EncodedImage& EncodedImage::operator=(EncodedImage&&) = default;
EncodedImage& EncodedImage::operator=(const EncodedImage&) = default;
EncodedImage::~EncodedImage() = default;

void EncodedImage::set_size(size_t new_size) {
  // The bytes must be there: a size past the buffer would let readers run off its end.
  RTC_CHECK_LE(new_size, capacity());
  size_ = new_size;
}

}  // namespace webrtc
