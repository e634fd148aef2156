// rtc::BufferT<T>: an owning, growable array of trivially copyable elements (rtc::Buffer holds bytes).
// Unlike std::vector it never value-initialises on growth and has SetData/AppendData helpers that take
// any element type of the same size (char, int8_t, uint8_t), so it fits packet code. Set ZeroOnFree
// to wipe the storage before it is released (for key material).
#ifndef RTC_BASE_BUFFER_H_
#define RTC_BASE_BUFFER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "api/array_view.h"
#include "rtc_base/checks.h"

namespace rtc {

namespace internal {

// U can stand in for T in a buffer of T: same size, both trivially copyable.
template <typename T, typename U>
struct BufferCompat {
  static constexpr bool value = !std::is_volatile_v<U> && std::is_trivially_copyable_v<T> &&
                                std::is_trivially_copyable_v<std::remove_const_t<U>> &&
                                sizeof(T) == sizeof(U);
};

template <typename C, typename = void>
struct HasDataAndSize : std::false_type {};
template <typename C>
struct HasDataAndSize<C, std::void_t<decltype(std::declval<const C&>().data()),
                                     decltype(std::declval<const C&>().size())>>
    : std::true_type {};

}  // namespace internal

template <typename T, bool ZeroOnFree = false>
class BufferT {
  static_assert(std::is_trivially_copyable_v<T>, "T must be trivially copyable");
  static_assert(!std::is_const_v<T>, "T may not be const");

 public:
  using value_type = T;
  using const_iterator = const T*;

  BufferT() : size_(0), capacity_(0), data_(nullptr) {}

  BufferT(const BufferT&) = delete;
  BufferT& operator=(const BufferT&) = delete;

  BufferT(BufferT&& buf) noexcept
      : size_(buf.size()), capacity_(buf.capacity()), data_(std::move(buf.data_)) {
    buf.OnMovedFrom();
  }

  // `size` elements, left uninitialised.
  explicit BufferT(size_t size) : BufferT(size, size) {}

  BufferT(size_t size, size_t capacity)
      : size_(size), capacity_(std::max(size, capacity)), data_(AllocateStorage(capacity_)) {}

  template <typename U, typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  BufferT(const U* data, size_t size) : BufferT(data, size, size) {}

  template <typename U, typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  BufferT(const U* data, size_t size, size_t capacity) : BufferT(size, capacity) {
    static_assert(sizeof(T) == sizeof(U), "");
    if (size > 0)
      std::memcpy(data_.get(), data, size * sizeof(U));
  }

  template <typename U, size_t N,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  BufferT(U (&array)[N]) : BufferT(array, N) {}  // NOLINT(runtime/explicit)

  ~BufferT() { MaybeZeroCompleteBuffer(); }

  template <typename U = T,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  const U* data() const {
    return reinterpret_cast<const U*>(data_.get());
  }

  template <typename U = T,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  U* data() {
    return reinterpret_cast<U*>(data_.get());
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  BufferT& operator=(BufferT&& buf) noexcept {
    if (this == &buf)
      return *this;
    MaybeZeroCompleteBuffer();
    size_ = buf.size_;
    capacity_ = buf.capacity_;
    data_ = std::move(buf.data_);
    buf.OnMovedFrom();
    return *this;
  }

  bool operator==(const BufferT& buf) const {
    if (size_ != buf.size_)
      return false;
    if (std::is_integral_v<T>)
      return size_ == 0 || std::memcmp(data_.get(), buf.data_.get(), size_ * sizeof(T)) == 0;
    for (size_t i = 0; i < size_; ++i) {
      if (!(data_[i] == buf.data_[i]))
        return false;
    }
    return true;
  }
  bool operator!=(const BufferT& buf) const { return !(*this == buf); }

  T& operator[](size_t index) {
    RTC_DCHECK_LT(index, size_);
    return data()[index];
  }
  T operator[](size_t index) const {
    RTC_DCHECK_LT(index, size_);
    return data()[index];
  }

  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T* cbegin() const { return data(); }
  const T* cend() const { return data() + size(); }

  // Replaces the contents with a copy of `size` elements from `data`. Keeps the storage when it is
  // big enough.
  template <typename U, typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  void SetData(const U* data, size_t size) {
    const size_t old_size = size_;
    size_ = 0;
    AppendData(data, size);
    if (ZeroOnFree && size_ < old_size)
      ZeroTrailingData(old_size - size_);
  }

  template <typename U, size_t N,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  void SetData(const U (&array)[N]) {
    SetData(array, N);
  }

  template <typename W, typename std::enable_if_t<internal::HasDataAndSize<W>::value, int> = 0>
  void SetData(const W& w) {
    SetData(w.data(), w.size());
  }

  // Lets `setter` write at most `max_elements` elements into the buffer; it gets a view of the
  // storage and returns how many it wrote. Returns that count.
  template <typename U = T, typename F,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  size_t SetData(size_t max_elements, F&& setter) {
    const size_t old_size = size_;
    size_ = 0;
    const size_t written = AppendData<U>(max_elements, std::forward<F>(setter));
    if (ZeroOnFree && size_ < old_size)
      ZeroTrailingData(old_size - size_);
    return written;
  }

  template <typename U, typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  void AppendData(const U* data, size_t size) {
    if (size == 0)
      return;
    RTC_CHECK(data != nullptr);
    const size_t new_size = size_ + size;
    // The source may lie inside our own storage, which growing would free: remember where.
    const T* src = reinterpret_cast<const T*>(data);
    const bool inside = data_ && src >= data_.get() && src < data_.get() + capacity_;
    const size_t src_offset = inside ? static_cast<size_t>(src - data_.get()) : 0;
    EnsureCapacityWithHeadroom(new_size, true);
    if (inside)
      src = data_.get() + src_offset;
    std::memmove(data_.get() + size_, src, size * sizeof(T));
    size_ = new_size;
  }

  template <typename U, size_t N,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  void AppendData(const U (&array)[N]) {
    AppendData(array, N);
  }

  template <typename W, typename std::enable_if_t<internal::HasDataAndSize<W>::value, int> = 0>
  void AppendData(const W& w) {
    AppendData(w.data(), w.size());
  }

  template <typename U, typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  void AppendData(const U& item) {
    AppendData(&item, 1);
  }

  template <typename U = T, typename F,
            typename std::enable_if_t<internal::BufferCompat<T, U>::value, int> = 0>
  size_t AppendData(size_t max_elements, F&& setter) {
    const size_t old_size = size_;
    SetSize(old_size + max_elements);
    U* base_ptr = data<U>() + old_size;
    size_t written = std::forward<F>(setter)(rtc::ArrayView<U>(base_ptr, max_elements));
    RTC_CHECK_LE(written, max_elements);
    size_ = old_size + written;
    return written;
  }

  // Grows or shrinks the element count; new elements are uninitialised. Shrinking keeps the storage.
  void SetSize(size_t size) {
    const size_t old_size = size_;
    EnsureCapacityWithHeadroom(size, true);
    size_ = size;
    if (ZeroOnFree && size_ < old_size)
      ZeroTrailingData(old_size - size_);
  }

  // Makes room for `capacity` elements without changing the contents; never shrinks.
  void EnsureCapacity(size_t capacity) { EnsureCapacityWithHeadroom(capacity, false); }

  // Drops the contents but keeps the storage.
  void Clear() {
    MaybeZeroCompleteBuffer();
    size_ = 0;
  }

  friend void swap(BufferT& a, BufferT& b) {
    using std::swap;
    swap(a.size_, b.size_);
    swap(a.capacity_, b.capacity_);
    swap(a.data_, b.data_);
  }

 private:
  static std::unique_ptr<T[]> AllocateStorage(size_t capacity) {
    // new T[n] of a trivial type leaves the elements uninitialised, which is what we want.
    return capacity == 0 ? nullptr : std::unique_ptr<T[]>(new T[capacity]);
  }

  void EnsureCapacityWithHeadroom(size_t capacity, bool extra_headroom) {
    if (capacity <= capacity_)
      return;
    // Growing by at least half keeps repeated appends amortised linear.
    const size_t new_capacity = extra_headroom ? std::max(capacity, capacity_ + capacity_ / 2) : capacity;
    std::unique_ptr<T[]> new_data = AllocateStorage(new_capacity);
    if (size_ > 0)
      std::memcpy(new_data.get(), data_.get(), size_ * sizeof(T));
    MaybeZeroCompleteBuffer();
    data_ = std::move(new_data);
    capacity_ = new_capacity;
  }

  void MaybeZeroCompleteBuffer() {
    if (ZeroOnFree && capacity_ > 0 && data_) {
      ExplicitZero(data_.get(), capacity_);
    }
  }

  void ZeroTrailingData(size_t count) {
    RTC_DCHECK_LE(count, capacity_ - size_);
    ExplicitZero(data_.get() + size_, count);
  }

  static void ExplicitZero(T* p, size_t count) {
    // A volatile store loop so the compiler cannot drop the wipe as a dead store.
    volatile unsigned char* b = reinterpret_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < count * sizeof(T); ++i)
      b[i] = 0;
  }

  void OnMovedFrom() {
    size_ = 0;
    capacity_ = 0;
  }

  size_t size_;
  size_t capacity_;
  std::unique_ptr<T[]> data_;
};

using Buffer = BufferT<uint8_t>;

template <typename T>
using ZeroOnFreeBuffer = BufferT<T, true>;

}  // namespace rtc

#endif  // RTC_BASE_BUFFER_H_
