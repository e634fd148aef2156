/*
 * Implements copies that share one reference-counted Buffer until a write. Each object sees the
 * window of size_ bytes starting at offset_ in buffer_. Writers first test IsUnique(): a sole
 * owner changes the storage in place, while a sharer moves to fresh storage and resets offset_ to
 * 0. Copying and slicing only add a reference.
 */
#include "rtc_base/copy_on_write_buffer.h"

#include <algorithm>

namespace rtc {

CopyOnWriteBuffer::CopyOnWriteBuffer() : offset_(0), size_(0) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(const CopyOnWriteBuffer& buf)
    : buffer_(buf.buffer_), offset_(buf.offset_), size_(buf.size_) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(CopyOnWriteBuffer&& buf) noexcept
    : buffer_(std::move(buf.buffer_)), offset_(buf.offset_), size_(buf.size_) {
  // buffer_ is null after the move, so the window is reset too and the source reads as empty.
  buf.offset_ = 0;
  buf.size_ = 0;
}

CopyOnWriteBuffer::CopyOnWriteBuffer(const std::string& s) : CopyOnWriteBuffer(s.data(), s.size()) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(size_t size) : CopyOnWriteBuffer(size, size) {}

CopyOnWriteBuffer::CopyOnWriteBuffer(size_t size, size_t capacity) : offset_(0), size_(size) {
  if (size > 0 || capacity > 0)
    buffer_ = new RefCountedObject<Buffer>(size, capacity);
}

CopyOnWriteBuffer::~CopyOnWriteBuffer() = default;

CopyOnWriteBuffer& CopyOnWriteBuffer::operator=(const CopyOnWriteBuffer& buf) {
  if (&buf != this) {
    buffer_ = buf.buffer_;
    offset_ = buf.offset_;
    size_ = buf.size_;
  }
  return *this;
}

CopyOnWriteBuffer& CopyOnWriteBuffer::operator=(CopyOnWriteBuffer&& buf) noexcept {
  // Without this guard a self-move would zero its own window.
  if (&buf != this) {
    buffer_ = std::move(buf.buffer_);
    offset_ = buf.offset_;
    size_ = buf.size_;
    buf.offset_ = 0;
    buf.size_ = 0;
  }
  return *this;
}

bool CopyOnWriteBuffer::operator==(const CopyOnWriteBuffer& buf) const {
  if (size_ != buf.size_)
    return false;
  // Two empty buffers or two identical windows on one storage are equal without comparing bytes;
  // this also keeps null pointers away from memcmp.
  if (size_ == 0 || (buffer_ == buf.buffer_ && offset_ == buf.offset_))
    return true;
  return std::memcmp(cdata(), buf.cdata(), size_) == 0;
}

void CopyOnWriteBuffer::SetBytes(const uint8_t* data, size_t size) {
  if (!buffer_) {
    if (size > 0) {
      buffer_ = new RefCountedObject<Buffer>(data, size);
    }
  } else if (!IsUnique()) {
    // Others keep the old storage (so `data` may point into it safely); we take fresh storage.
    buffer_ = new RefCountedObject<Buffer>(data, size, std::max(size, capacity()));
  } else {
    buffer_->SetData(data, size);  // handles `data` inside our own storage
  }
  offset_ = 0;
  size_ = size;
}

void CopyOnWriteBuffer::AppendBytes(const uint8_t* data, size_t size) {
  if (size == 0)
    return;
  if (!buffer_) {
    buffer_ = new RefCountedObject<Buffer>(data, size);
    offset_ = 0;
    size_ = size;
    return;
  }
  if (!IsUnique()) {
    // The shared storage stays alive through its other owners while we copy from it.
    scoped_refptr<RefCountedObject<Buffer>> fresh(
        new RefCountedObject<Buffer>(cdata(), size_, size_ + size));
    fresh->AppendData(data, size);
    buffer_ = fresh;
    offset_ = 0;
  } else {
    // Drop anything a shrink left past our end, then let Buffer grow (it copes with self-appends).
    buffer_->SetSize(offset_ + size_);
    // With offset 2 and size 3 the storage was just cut to 5 bytes, so new data lands directly
    // behind the visible part.
    buffer_->AppendData(data, size);
  }
  size_ += size;
}

void CopyOnWriteBuffer::SetSize(size_t size) {
  if (!buffer_) {
    if (size > 0)
      buffer_ = new RefCountedObject<Buffer>(size);
    offset_ = 0;
    size_ = size;
    return;
  }
  if (!IsUnique()) {
    // Shrinking a shared 10-byte buffer to 4 copies only 4 bytes but keeps a capacity of at least
    // 10.
    scoped_refptr<RefCountedObject<Buffer>> fresh(
        new RefCountedObject<Buffer>(cdata(), std::min(size, size_), std::max(size, capacity())));
    fresh->SetSize(size);
    buffer_ = fresh;
    offset_ = 0;
  } else {
    buffer_->SetSize(offset_ + size);
  }
  size_ = size;
}

void CopyOnWriteBuffer::EnsureCapacity(size_t capacity) {
  if (!buffer_) {
    if (capacity > 0)
      buffer_ = new RefCountedObject<Buffer>(0, capacity);
    offset_ = 0;
    return;
  }
  // Enough room means an early return, and shared storage stays shared.
  if (capacity <= this->capacity())
    return;
  UnshareAndEnsureCapacity(capacity);
}

void CopyOnWriteBuffer::Clear() {
  if (!buffer_)
    return;
  if (IsUnique()) {
    buffer_->Clear();
  } else {
    // The other owners keep their bytes; this object gets empty storage with the same capacity.
    buffer_ = new RefCountedObject<Buffer>(0, capacity());
  }
  offset_ = 0;
  size_ = 0;
}

CopyOnWriteBuffer CopyOnWriteBuffer::Slice(size_t offset, size_t length) const {
  CopyOnWriteBuffer slice;
  if (offset >= size_ || length == 0)
    return slice;
  slice.buffer_ = buffer_;
  slice.offset_ = offset_ + offset;
  // Slice(8, 5) of 10 bytes yields 2. Subtracting, rather than adding offset and length, cannot
  // overflow because offset < size_ here.
  slice.size_ = std::min(length, size_ - offset);
  return slice;
}

void CopyOnWriteBuffer::UnshareAndEnsureCapacity(size_t capacity) {
  if (IsUnique()) {
    if (capacity > this->capacity())
      buffer_->EnsureCapacity(offset_ + capacity);
    return;
  }
  // The visible bytes are copied before the assignment drops the old reference.
  buffer_ = new RefCountedObject<Buffer>(cdata(), size_, std::max(capacity, size_));
  offset_ = 0;
}

}  // namespace rtc
