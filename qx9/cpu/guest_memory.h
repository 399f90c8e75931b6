// A 16-bit program's megabyte: what its far addresses reach, for the operating
// system's services (memory.h) and for the CPU core, which runs on the same bytes.
//
// A far address is real segment:offset (guest_layout.h). An access that runs past
// the end of its segment or of memory, or a write into the block the OS keeps for
// itself, is a general protection fault. What the OS lends a program for a call is
// copied into that block and is reachable until given back: the record writable,
// the texts read-only; given back, it is cleared, so no later call reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qx9/cpu/guest_layout.h"
#include "qx9/machine/memory.h"

namespace qx9 {

class GuestMemory : public Memory {
 public:
  GuestMemory();
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // The whole megabyte, page-aligned, for the CPU core and the loader.
  std::byte* data() { return bytes_.get(); }
  std::byte* at(std::uint32_t linear) { return bytes_.get() + linear; }

  // Whether `size` bytes at `linear` lie inside what is lent writable now.
  bool lent_writable(std::uint32_t linear, std::size_t size) const;
  // Told of every write of the OS's into the program's own memory, before it is
  // made, on the thread that makes it (the CPU core's, so it forgets old code).
  using WriteObserver = std::function<void(std::uint32_t linear, std::size_t size)>;
  void observe_writes(WriteObserver observer) { write_observer_ = std::move(observer); }

  // Memory
  std::byte* bytes(FarAddress address, std::size_t length, Access access, const char* what) override;
  std::string_view text(FarAddress address, const char* what) override;
  std::size_t writable_bytes(FarAddress address) override;
  FarAddress lend(void* host, std::size_t size, Access access, const char* label) override;
  void give_back(FarAddress address) override;
  FarAddress show(const void* host, std::size_t size, const char* label) override;

 private:
  struct Lent {
    std::uint32_t linear;
    std::size_t size;
    void* host;
  };
  // Lent blocks of one area, last lent on top.
  struct LendStack {
    std::uint32_t start, end;
    std::vector<Lent> lent;
    std::uint32_t next() const;
  };
  struct Shown {
    const void* host;
    std::uint32_t linear;
  };

  struct DeleteAligned {
    void operator()(std::byte* bytes) const;
  };
  std::unique_ptr<std::byte[], DeleteAligned> bytes_;
  WriteObserver write_observer_;
  mutable std::mutex lend_mutex_;
  LendStack records_{guest::kOsRecords, guest::kOsTexts, {}};
  LendStack texts_{guest::kOsTexts, guest::kOsShown, {}};
  std::vector<Shown> shown_;
  std::uint32_t next_shown_ = guest::kOsShown;
};

}  // namespace qx9
