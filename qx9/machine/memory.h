// What a program's far addresses reach: the operating system's services read and
// write a program's memory only through this, so they are written once for the
// native programs (segments of host memory, segment_table.h) and for the 16-bit
// ones (a megabyte of guest memory on a CPU core).
//
// Every access names what it is for; one that its block does not cover, or a write
// into memory the program may only read, is a general protection fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "qx9/machine/far_address.h"

namespace qx9 {

enum class Access : std::uint8_t { kRead, kWrite };

class Memory {
 public:
  virtual ~Memory() = default;

  // Host bytes of `length` bytes at `address`, for `access`. Throws
  // GeneralProtectionFault naming `what` when the block does not cover them or
  // does not allow the access.
  virtual std::byte* bytes(FarAddress address, std::size_t length, Access access, const char* what) = 0;
  // The NUL-terminated text at `address`, without its NUL, which must lie inside
  // the block.
  virtual std::string_view text(FarAddress address, const char* what) = 0;
  // How many bytes from `address` on may be written: up to the end of its block,
  // 0 where nothing may be written. What a buffer's size is when a call gives none.
  virtual std::size_t writable_bytes(FarAddress address) = 0;

  // Host bytes the operating system lends the program for one call (a request's
  // record and texts): reachable at the address returned until given back. Throws
  // std::runtime_error when no room is left.
  virtual FarAddress lend(void* host, std::size_t size, Access access, const char* label) = 0;
  // Gives back what lend() returned, last lent first.
  virtual void give_back(FarAddress address) = 0;
  // lend() of each block in turn, their addresses into `into`; all or none: when
  // one cannot be lent, what was lent is given back and the error passes on.
  struct Lending {
    void* host;
    std::size_t size;
    Access access;
    const char* label;
  };
  virtual void lend_all(std::span<const Lending> blocks, std::span<FarAddress> into);
  // give_back() of each, last first.
  virtual void give_back_all(std::span<const FarAddress> addresses);
  // An object of the operating system's shown to the program read-only, as it is
  // at each call, at an address that stays the same for the same object (the
  // server's copy of a setting).
  virtual FarAddress show(const void* host, std::size_t size, const char* label) = 0;

  template <class T>
    requires std::is_trivially_copyable_v<T>
  T read(FarAddress address, const char* what) {
    T value;
    std::memcpy(&value, bytes(address, sizeof value, Access::kRead, what), sizeof value);
    return value;
  }
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void write(FarAddress address, const T& value, const char* what) {
    std::memcpy(bytes(address, sizeof value, Access::kWrite, what), &value, sizeof value);
  }
};

}  // namespace qx9
