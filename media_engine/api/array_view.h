// rtc::ArrayView<T>: a non-owning view of a contiguous array (pointer + size), the engine's way to pass
// "some elements" without copying. ArrayView<T, N> has its size fixed at compile time and stores only
// the pointer. A view never outlives the storage it points at; it does not own it.
#ifndef API_ARRAY_VIEW_H_
#define API_ARRAY_VIEW_H_

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "rtc_base/checks.h"

namespace rtc {

constexpr std::ptrdiff_t kArrayViewVarSize = -4711;

namespace array_view_internal {

// Storage of the pointer (and, for variable size, the size).
template <typename T, std::ptrdiff_t Size>
class ArrayViewBase {
  static_assert(Size > 0, "ArrayView size must be variable or non-negative");

 public:
  constexpr ArrayViewBase(T* data, size_t size) : data_(data) { (void)size; }
  static constexpr size_t size() { return Size; }
  static constexpr bool empty() { return false; }
  constexpr T* data() const { return data_; }

 protected:
  static constexpr bool fixed_size() { return true; }

 private:
  T* data_;
};

// A fixed view of zero elements needs no storage at all.
template <typename T>
class ArrayViewBase<T, 0> {
 public:
  explicit constexpr ArrayViewBase(T*, size_t) {}
  static constexpr size_t size() { return 0; }
  static constexpr bool empty() { return true; }
  constexpr T* data() const { return nullptr; }

 protected:
  static constexpr bool fixed_size() { return true; }
};

template <typename T>
class ArrayViewBase<T, kArrayViewVarSize> {
 public:
  constexpr ArrayViewBase(T* data, size_t size) : data_(size == 0 ? nullptr : data), size_(size) {}
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr T* data() const { return data_; }

 protected:
  static constexpr bool fixed_size() { return false; }

 private:
  T* data_;
  size_t size_;
};

// A view of const elements reads the container through a const reference, so a copy-on-write container
// is not made to detach just to be read.
template <typename T, typename C>
auto ContainerData(C& c) {
  if constexpr (std::is_const_v<T>)
    return static_cast<const C&>(c).data();
  else
    return c.data();
}

// Containers with data() and size() (std::vector, std::string, std::array, rtc::Buffer, ...).
template <typename C, typename T, typename = void>
struct HasDataAndSizeOf : std::false_type {};
template <typename C, typename T>
struct HasDataAndSizeOf<
    C, T,
    std::void_t<decltype(std::declval<C&>().size()),
                std::enable_if_t<std::is_convertible_v<
                    decltype(ContainerData<T>(std::declval<C&>())), T*>>>>
    : std::true_type {};

}  // namespace array_view_internal

template <typename T, std::ptrdiff_t Size = kArrayViewVarSize>
class ArrayView final : public array_view_internal::ArrayViewBase<T, Size> {
 public:
  using value_type = T;
  using const_iterator = const T*;

  // A fixed-size view checks that the given size matches.
  constexpr ArrayView(T* data, size_t size) : array_view_internal::ArrayViewBase<T, Size>(data, size) {
    RTC_DCHECK(Size == kArrayViewVarSize || static_cast<std::ptrdiff_t>(size) == Size);
    RTC_DCHECK_EQ(size == 0 ? nullptr : data, this->data());
  }

  // An empty view.
  constexpr ArrayView() : ArrayView(static_cast<T*>(nullptr), 0) {}
  ArrayView(std::nullptr_t) : ArrayView() {}  // NOLINT(runtime/explicit)
  ArrayView(std::nullptr_t, size_t size) : ArrayView(static_cast<T*>(nullptr), size) {
    static_assert(Size == 0 || Size == kArrayViewVarSize, "");
    RTC_DCHECK_EQ(0, size);
  }

  // A C array: its size is part of its type, so it fits both kinds of view.
  template <typename U, size_t N,
            typename std::enable_if_t<Size == static_cast<std::ptrdiff_t>(N) ||
                                          Size == kArrayViewVarSize,
                                      int> = 0>
  constexpr ArrayView(U (&array)[N]) : ArrayView(array, N) {}  // NOLINT(runtime/explicit)

  // Another fixed view of the same size, or any fixed view into a variable one.
  template <typename U, std::ptrdiff_t M,
            typename std::enable_if_t<(M == Size || Size == kArrayViewVarSize) &&
                                          std::is_convertible_v<U*, T*>,
                                      int> = 0>
  ArrayView(const ArrayView<U, M>& other)  // NOLINT(runtime/explicit)
      : ArrayView(other.data(), other.size()) {}

  // A container into a variable-size view. (A fixed view of a container has to be made explicitly from
  // data() and size(), since only then can the size be checked.)
  template <typename C,
            typename std::enable_if_t<
                Size == kArrayViewVarSize &&
                    !std::is_same_v<std::remove_cv_t<std::remove_reference_t<C>>, ArrayView> &&
                    array_view_internal::HasDataAndSizeOf<C, T>::value,
                int> = 0>
  ArrayView(C&& container)  // NOLINT(runtime/explicit)
      : ArrayView(array_view_internal::ContainerData<T>(container), container.size()) {}

  T& operator[](size_t idx) const {
    RTC_DCHECK_LT(idx, this->size());
    RTC_DCHECK(this->data());
    return this->data()[idx];
  }
  T* begin() const { return this->data(); }
  T* end() const { return this->data() + this->size(); }
  const T* cbegin() const { return this->data(); }
  const T* cend() const { return this->data() + this->size(); }
  std::reverse_iterator<T*> rbegin() const { return std::make_reverse_iterator(end()); }
  std::reverse_iterator<T*> rend() const { return std::make_reverse_iterator(begin()); }

  // The part from `offset` with at most `size` elements; clipped to what the view has, empty past
  // the end.
  ArrayView<T> subview(size_t offset, size_t size) const {
    if (offset >= this->size())
      return ArrayView<T>();
    return ArrayView<T>(this->data() + offset, std::min(size, this->size() - offset));
  }
  ArrayView<T> subview(size_t offset) const { return subview(offset, this->size()); }
};

// Two views are equal when they view the very same elements (same pointer and size), not when the
// elements compare equal.
template <typename T, std::ptrdiff_t Size1, std::ptrdiff_t Size2>
bool operator==(const ArrayView<T, Size1>& a, const ArrayView<T, Size2>& b) {
  return a.data() == b.data() && a.size() == b.size();
}
template <typename T, std::ptrdiff_t Size1, std::ptrdiff_t Size2>
bool operator!=(const ArrayView<T, Size1>& a, const ArrayView<T, Size2>& b) {
  return !(a == b);
}

template <typename T>
inline ArrayView<T> MakeArrayView(T* data, size_t size) {
  return ArrayView<T>(data, size);
}

}  // namespace rtc

#endif  // API_ARRAY_VIEW_H_
