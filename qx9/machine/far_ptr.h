// FarPtr<T>: a native program's far address, 4 bytes, offset word then segment word.
//
// It stores bytes, not a host pointer, so it sits in the byte-packed records at any
// offset and reads the same on both sides of an interrupt. Every dereference goes
// through the segment table of the program running on this thread and faults when
// the segment does not cover the object, or when it is written through (a FarPtr to
// a non-const T) while the segment is read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qx9/machine/far_address.h"
#include "qx9/machine/segment_table.h"

namespace qx9 {

template <class T>
class FarPtr {
 public:
  FarPtr() = default;
  FarPtr(std::nullptr_t) {}
  FarPtr(std::uint16_t segment, std::uint16_t offset)
      : bytes_{static_cast<unsigned char>(offset), static_cast<unsigned char>(offset >> 8),
               static_cast<unsigned char>(segment), static_cast<unsigned char>(segment >> 8)} {}
  explicit FarPtr(FarAddress address) : FarPtr(address.segment, address.offset) {}
  // T* converts to const T* and to void*: so does a far address.
  template <class U>
    requires(!std::is_same_v<U, T> &&
             (std::is_same_v<T, const U> || std::is_void_v<T> ||
              (std::is_same_v<T, const void> && !std::is_void_v<U>)))
  FarPtr(FarPtr<U> other) : FarPtr(other.segment(), other.offset()) {}

  std::uint16_t offset() const { return static_cast<std::uint16_t>(bytes_[0] | bytes_[1] << 8); }
  std::uint16_t segment() const { return static_cast<std::uint16_t>(bytes_[2] | bytes_[3] << 8); }
  FarAddress address() const { return {segment(), offset()}; }
  bool is_null() const { return segment() == 0 && offset() == 0; }
  explicit operator bool() const { return !is_null(); }
  bool operator==(const FarPtr&) const = default;

  // Checked host address of `count` objects from here on.
  template <class U = T>
    requires(!std::is_void_v<U>)
  U* host(std::size_t count = 1, const char* what = "access") const {
    constexpr Access access = std::is_const_v<U> ? Access::kRead : Access::kWrite;
    return static_cast<U*>(SegmentTable::resolve(SegmentTable::current(), address(), sizeof(U) * count, access, what));
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U* operator->() const {
    return host();
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U& operator*() const {
    return *host();
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U& operator[](std::ptrdiff_t index) const {
    return *(*this + index).host();
  }

  // The NUL-terminated text here, read only; faults unless its NUL lies inside the
  // segment.
  template <class U = T>
    requires(!std::is_void_v<U> && sizeof(U) == 1)
  const char* c_str(const char* what = "text") const {
    return SegmentTable::resolve_text(SegmentTable::current(), address(), what).data();
  }

  // Offset arithmetic only, wrapping at 64 KiB as in real mode.
  template <class U = T>
    requires(!std::is_void_v<U>)
  FarPtr operator+(std::ptrdiff_t count) const {
    return FarPtr(segment(), static_cast<std::uint16_t>(offset() + count * static_cast<std::ptrdiff_t>(sizeof(U))));
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  std::ptrdiff_t operator-(FarPtr other) const {
    return (static_cast<std::ptrdiff_t>(offset()) - other.offset()) / static_cast<std::ptrdiff_t>(sizeof(U));
  }

 private:
  unsigned char bytes_[4] = {0, 0, 0, 0};
};

static_assert(sizeof(FarPtr<char>) == 4 && alignof(FarPtr<char>) == 1);
static_assert(std::is_trivially_copyable_v<FarPtr<char>>);

// Explicit cast between far address types, as a C cast of a far pointer.
template <class To, class From>
FarPtr<To> far_cast(FarPtr<From> from) {
  return FarPtr<To>(from.segment(), from.offset());
}

// The far address of a static object or array of the program's: its own segment,
// read-only for a const object or a string literal, so a far access past its end
// or a write into a constant faults.
template <class T, std::size_t N>
FarPtr<T> far_address_of(T (&array)[N], const char* label = "static array") {
  return FarPtr<T>(StaticSegments::selector_of(array, sizeof(T) * N, !std::is_const_v<T>, label), 0);
}
template <class T>
  requires(!std::is_array_v<T>)
FarPtr<T> far_address_of(T& object, const char* label = "static object") {
  return FarPtr<T>(StaticSegments::selector_of(&object, sizeof(T), !std::is_const_v<T>, label), 0);
}

}  // namespace qx9
