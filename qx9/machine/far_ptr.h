// FarPtr<T>: a real-mode far address, 4 bytes, offset word then segment word.
//
// It stores bytes, not a host pointer, so it sits in the byte-packed records at any
// offset and reads the same on both sides of an interrupt. Every dereference goes
// through the segment table and faults when the segment does not cover the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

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
  // T* converts to const T* and to void*: so does a far address.
  template <class U>
    requires(!std::is_same_v<U, T> &&
             (std::is_same_v<T, const U> || std::is_void_v<T> ||
              (std::is_same_v<T, const void> && !std::is_void_v<U>)))
  FarPtr(FarPtr<U> other) : FarPtr(other.segment(), other.offset()) {}

  std::uint16_t offset() const { return static_cast<std::uint16_t>(bytes_[0] | bytes_[1] << 8); }
  std::uint16_t segment() const { return static_cast<std::uint16_t>(bytes_[2] | bytes_[3] << 8); }
  bool is_null() const { return segment() == 0 && offset() == 0; }
  explicit operator bool() const { return !is_null(); }
  bool operator==(const FarPtr&) const = default;

  // Checked host address of `count` objects from here on.
  template <class U = T>
    requires(!std::is_void_v<U>)
  U* host(std::size_t count = 1, const char* what = "access") const {
    return static_cast<U*>(SegmentTable::instance().resolve(segment(), offset(), sizeof(U) * count, what));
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

  // The NUL-terminated text here; faults unless its NUL lies inside the segment.
  const char* c_str(const char* what = "text") const
    requires(sizeof(T) == 1 && !std::is_void_v<T>)
  {
    return SegmentTable::instance().resolve_text(segment(), offset(), what);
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

// The far address of a static object or array of the program's; the object gets
// its own segment on first use, so a far access past its end faults.
template <class T, std::size_t N>
FarPtr<T> far_address_of(T (&array)[N], const char* label = "static array") {
  using Bare = std::remove_const_t<T>;
  return FarPtr<T>(SegmentTable::instance().map_static(const_cast<Bare*>(array), sizeof(T) * N, label), 0);
}
template <class T>
  requires(!std::is_array_v<T>)
FarPtr<T> far_address_of(T& object, const char* label = "static object") {
  using Bare = std::remove_const_t<T>;
  return FarPtr<T>(SegmentTable::instance().map_static(const_cast<Bare*>(&object), sizeof(T), label), 0);
}

}  // namespace qx9
