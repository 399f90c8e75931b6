// The program's megabyte as the CPU core sees it: the rights of each page, and the
// stores into the pages a program may write.
//
// Unicorn 2.0.1 takes every guest store into RAM on its slow path, where it looks
// for translated code on the page (about 0.25 us a store into a page with code,
// 0.04 us into one without). A store into a page the core sees read-only skips all
// that and comes to the write hook instead. So every page a program may write is
// read-only to the core, and its stores are made here, except onto the bytes of
// code the core has run (each block marks its bytes as the core enters it): such
// a store is not made, its page becomes plain writable RAM for good, and the
// store's instruction runs again there, where the library's own check keeps the
// code exact. The operating system's own writes that reach code (a DOS read into
// a routine) drop what the core translated from the old bytes.
//
// Unicorn 2.0.1 loses the read-only flag of a region that uc_mem_protect splits
// off a region mapped with uc_mem_map_ptr: every page's rights are applied anew,
// whole, after each change.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qx9/cpu/guest_memory.h"

struct uc_struct;

namespace qx9 {

// Throws std::runtime_error saying what failed when a call of the core did not
// succeed (`error`, a uc_err).
void check_core(int error, const char* what);

class CoreMemory {
 public:
  // Maps `memory` into `core`, the OS's block as guest_layout.h gives it.
  CoreMemory(uc_struct* core, GuestMemory& memory);

  // Whether code may run in the pages from `first` to `end` (linear, page-aligned).
  void allow_code(std::uint32_t first, std::uint32_t end, bool allowed);
  // The bytes of a block the core enters.
  void mark_code(std::uint32_t first, std::uint32_t size) {
    visit_marks(code_, first, size, [](std::uint64_t& word, std::uint64_t mask) {
      word |= mask;
      return false;
    });
  }

  enum class Store { kMade, kRunAgain, kRefused };
  // A store the core could not make itself (at most 8 bytes, inside one page):
  // made here, to run again once its page is plain RAM (run_again_writable()),
  // or refused (the OS's memory).
  Store store(std::uint32_t linear, std::size_t size, std::int64_t value) {
    const std::uint32_t page = linear / guest::kPageBytes;
    if (pages_[page].os) return store_into_os(linear, size, value);
    if (touches_code(linear, size)) {
      pending_page_ = page;
      return Store::kRunAgain;
    }
    std::memcpy(memory_.at(linear), &value, size);
    return Store::kMade;
  }
  // After kRunAgain: the page the store went to is plain writable RAM from now on.
  void run_again_writable();
  // The OS wrote these bytes: the core forgets the code it translated from them.
  void written(std::uint32_t first, std::size_t size);

 private:
  struct Page {
    bool os = false;     // the OS's block: nothing a program's store reaches
    bool code = false;   // code may run in it
    bool plain = false;  // writable to the core: stores onto code came here
  };
  static constexpr std::size_t kPages = guest::kMemoryBytes / guest::kPageBytes;

  // Calls `visit(word, mask)` for each word of `marks` the bytes from `first` on
  // fall in, with the bits of those bytes, a byte a bit, until it returns true.
  template <class Marks, class Visit>
  static void visit_marks(Marks& marks, std::uint32_t first, std::size_t size, Visit&& visit) {
    const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{first} + size, guest::kMemoryBytes));
    for (std::uint32_t byte = first; byte < end;) {
      const std::uint32_t word_end = std::min(end, (byte / 64 + 1) * 64);
      const std::uint32_t count = word_end - byte;
      const std::uint64_t mask = (count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1) << (byte % 64);
      if (visit(marks[byte / 64], mask)) return;
      byte = word_end;
    }
  }
  bool touches_code(std::uint32_t first, std::size_t size) const {
    bool touches = false;
    visit_marks(code_, first, size, [&touches](std::uint64_t word, std::uint64_t mask) {
      touches = (word & mask) != 0;
      return touches;
    });
    return touches;
  }
  Store store_into_os(std::uint32_t linear, std::size_t size, std::int64_t value);
  std::uint32_t rights(std::size_t page) const;
  void apply_rights();

  uc_struct* core_;
  GuestMemory& memory_;
  std::array<Page, kPages> pages_{};
  std::vector<std::uint64_t> code_ = std::vector<std::uint64_t>(guest::kMemoryBytes / 64, 0);
  std::uint32_t pending_page_ = 0;  // of the last kRunAgain
};

}  // namespace qx9
