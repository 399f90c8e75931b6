// The segment table: what a 16-bit segment number stands for on the host.
//
// Far addresses cannot hold host pointers, so the controller works like protected
// mode: each selector maps one host block of at most 64 KiB. Selector 0 is never
// mapped, so 0:0 is null. Lookups sit on every far access: they are one atomic
// load of a word holding both base and size; mapping and unmapping take a lock.
//
// Freed selectors are reused oldest first, so a stale far address keeps faulting
// for as long as possible instead of reaching a new block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qx9 {

class SegmentTable {
 public:
  static constexpr std::size_t kMaxSegmentBytes = 0x10000;
  // Selectors at and above this one name code, never data (see code_table.h).
  static constexpr std::uint16_t kFirstCodeSelector = 0xF000;

  static SegmentTable& instance();

  // Maps a block; `label` names it in fault messages. Throws when full or too big.
  std::uint16_t map(void* base, std::size_t size, std::string label);
  // The selector of a static object, mapped on first use and kept for good.
  std::uint16_t map_static(void* base, std::size_t size, const char* label);
  void unmap(std::uint16_t selector);

  // Host address of offset..offset+length-1 in the segment; throws
  // GeneralProtectionFault naming `what` when the segment does not cover it.
  void* resolve(std::uint16_t selector, std::uint16_t offset, std::size_t length,
                const char* what) const;
  // The bytes from offset to the segment's end (0 when unmapped or past it).
  std::size_t bytes_from(std::uint16_t selector, std::uint16_t offset) const;
  // The NUL-terminated text at the address; its NUL must lie inside the segment.
  const char* resolve_text(std::uint16_t selector, std::uint16_t offset, const char* what) const;

  std::string label(std::uint16_t selector) const;
  std::size_t mapped_count() const;

 private:
  SegmentTable();
  // A slot packs the host base (user-space addresses fit 47 bits) above the size
  // (up to 0x10000, 17 bits); 0 is unmapped.
  static constexpr unsigned kSizeBits = 17;
  std::pair<std::uintptr_t, std::uint32_t> read_slot(std::uint16_t selector) const;
  void write_slot(std::uint16_t selector, std::uintptr_t base, std::uint32_t size);
  [[noreturn]] void fault(std::uint16_t selector, std::uint16_t offset, const std::string& what) const;

  std::array<std::atomic<std::uint64_t>, kFirstCodeSelector> slots_{};
  mutable std::mutex mutex_;
  std::deque<std::uint16_t> free_;
  std::map<std::pair<const void*, std::size_t>, std::uint16_t> statics_;
  std::map<std::uint16_t, std::string> labels_;
};

}  // namespace qx9
