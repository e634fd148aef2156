// rtc::CopyOnWriteBuffer: a byte buffer whose copies share one reference-counted storage until one of
// them is modified; the modifying copy then takes a private copy first. Passing packets between threads
// and queues therefore costs a reference count, not a memcpy. Slice() shares a part of the storage.
//
// Reads through the const accessors never copy. Anything that can write (MutableData(), the non-const
// data(), SetData, AppendData, SetSize, EnsureCapacity, Clear) first makes the storage private.
#ifndef RTC_BASE_COPY_ON_WRITE_BUFFER_H_
#define RTC_BASE_COPY_ON_WRITE_BUFFER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "api/scoped_refptr.h"
#include "rtc_base/buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace rtc {

class CopyOnWriteBuffer {
 public:
  CopyOnWriteBuffer();
  CopyOnWriteBuffer(const CopyOnWriteBuffer& buf);
  CopyOnWriteBuffer(CopyOnWriteBuffer&& buf) noexcept;
  explicit CopyOnWriteBuffer(const std::string& s);
  explicit CopyOnWriteBuffer(size_t size);
  CopyOnWriteBuffer(size_t size, size_t capacity);

  template <typename T, typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  CopyOnWriteBuffer(const T* data, size_t size) : CopyOnWriteBuffer(data, size, size) {}

  template <typename T, typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  CopyOnWriteBuffer(const T* data, size_t size, size_t capacity) : CopyOnWriteBuffer(size, capacity) {
    if (buffer_ && size > 0)
      std::memcpy(buffer_->data(), data, size);
  }

  template <typename T, size_t N,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  CopyOnWriteBuffer(const T (&array)[N])  // NOLINT(runtime/explicit)
      : CopyOnWriteBuffer(array, N) {}

  ~CopyOnWriteBuffer();

  // Read-only access; never copies.
  template <typename T = uint8_t,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  const T* cdata() const {
    return buffer_ ? buffer_->data<T>() + offset_ : nullptr;
  }
  template <typename T = uint8_t,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  const T* data() const {
    return cdata<T>();
  }

  // Writable access: makes the storage private first.
  template <typename T = uint8_t,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  T* MutableData() {
    if (!buffer_)
      return nullptr;
    UnshareAndEnsureCapacity(capacity());
    return buffer_->data<T>() + offset_;
  }
  template <typename T = uint8_t,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  T* data() {
    return MutableData<T>();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return buffer_ ? buffer_->capacity() - offset_ : 0; }

  CopyOnWriteBuffer& operator=(const CopyOnWriteBuffer& buf);
  CopyOnWriteBuffer& operator=(CopyOnWriteBuffer&& buf) noexcept;

  bool operator==(const CopyOnWriteBuffer& buf) const;
  bool operator!=(const CopyOnWriteBuffer& buf) const { return !(*this == buf); }

  uint8_t operator[](size_t index) const {
    RTC_DCHECK_LT(index, size());
    return cdata()[index];
  }

  template <typename T, typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  void SetData(const T* data, size_t size) {
    SetBytes(reinterpret_cast<const uint8_t*>(data), size);
  }
  template <typename T, size_t N,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  void SetData(const T (&array)[N]) {
    SetData(array, N);
  }
  void SetData(const CopyOnWriteBuffer& buf) { *this = buf; }  // shares, no copy

  template <typename T, typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  void AppendData(const T* data, size_t size) {
    AppendBytes(reinterpret_cast<const uint8_t*>(data), size);
  }
  template <typename T, size_t N,
            typename std::enable_if_t<internal::BufferCompat<uint8_t, T>::value, int> = 0>
  void AppendData(const T (&array)[N]) {
    AppendData(array, N);
  }
  void AppendData(const CopyOnWriteBuffer& buf) { AppendBytes(buf.cdata(), buf.size()); }

  // New bytes are uninitialised; shrinking keeps the storage.
  void SetSize(size_t size);
  // Never shrinks.
  void EnsureCapacity(size_t capacity);
  void Clear();

  // A buffer sharing `length` bytes from `offset` of this one (clipped to what exists). Writing to either
  // side afterwards detaches it.
  CopyOnWriteBuffer Slice(size_t offset, size_t length) const;

  friend void swap(CopyOnWriteBuffer& a, CopyOnWriteBuffer& b) {
    a.buffer_.swap(b.buffer_);
    std::swap(a.offset_, b.offset_);
    std::swap(a.size_, b.size_);
  }

  // True when this copy shares storage with `other` (for tests and diagnostics).
  bool SharesStorageWith(const CopyOnWriteBuffer& other) const {
    return buffer_ != nullptr && buffer_ == other.buffer_;
  }

 private:
  void SetBytes(const uint8_t* data, size_t size);
  void AppendBytes(const uint8_t* data, size_t size);
  // Makes the storage private (copying the visible bytes to offset 0) with room for `capacity` bytes.
  void UnshareAndEnsureCapacity(size_t capacity);
  bool IsUnique() const { return buffer_ && buffer_->HasOneRef(); }

  scoped_refptr<RefCountedObject<Buffer>> buffer_;
  size_t offset_;
  size_t size_;
};

}  // namespace rtc

#endif  // RTC_BASE_COPY_ON_WRITE_BUFFER_H_
