/*
 * Keeps the core's page protections in step with three flags per page, and handles the stores that
 * those protections turn away. A change to the flags takes effect in the core through
 * apply_rights(). A store onto marked code takes two steps: store() notes the page and answers
 * kRunAgain, then run_again_writable() opens that page before the instruction is repeated.
 */
#include "qx9/cpu/core_memory.h"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

namespace qx9 {
namespace {



}  // namespace

void check_core(int error, const char* what) {
  if (error != UC_ERR_OK)
    throw std::runtime_error(fmt::format("CPU core: {}: {}", what, uc_strerror(static_cast<uc_err>(error))));
}

CoreMemory::CoreMemory(uc_struct* core, GuestMemory& memory) : core_(core), memory_(memory) {
  // The core works on the buffer of `memory` itself, not a copy, so that buffer must stay in place
  // while it is mapped.
  check_core(uc_mem_map_ptr(core_, 0, guest::kMemoryBytes, UC_PROT_READ, memory_.data()), "map memory");
  // Pages of the server's stack lie in this range but are left unmarked, so stores there take the
  // ordinary path.
  for (std::uint32_t page = guest::kOsStart / guest::kPageBytes; page < guest::kOsEnd / guest::kPageBytes; ++page)
    pages_[page].os = !guest::in_server_stack(page * guest::kPageBytes);
  pages_[guest::kOsCode / guest::kPageBytes].code = true;
  apply_rights();
}

void CoreMemory::allow_code(std::uint32_t first, std::uint32_t end, bool allowed) {
  bool changed = false;
  for (std::uint32_t page = first / guest::kPageBytes; page < end / guest::kPageBytes; ++page) {
    if (pages_[page].code == allowed) continue;
    pages_[page].code = allowed;
    changed = true;
    // No code runs there now: what ran before is no code to keep exact.
    if (!allowed) std::fill_n(code_.begin() + page * (guest::kPageBytes / 64), guest::kPageBytes / 64, 0);
  }
  if (changed) apply_rights();
}

CoreMemory::Store CoreMemory::store_into_os(std::uint32_t linear, std::size_t size, std::int64_t value) {
  // Inside the OS's block only a range lent as writable accepts a store.
  if (!memory_.lent_writable(linear, size)) return Store::kRefused;
  std::memcpy(memory_.at(linear), &value, size);
  return Store::kMade;
}

// Valid only after a kRunAgain, which set the pending page.
void CoreMemory::run_again_writable() {
  pages_[pending_page_].plain = true;
  apply_rights();
}

void CoreMemory::written(std::uint32_t first, std::size_t size) {
  if (size == 0 || !touches_code(first, size)) return;
  check_core(uc_ctl_remove_cache(core_, first, first + size), "forget translated code");
  // With the marks gone, later stores here are made directly until a block is entered again;
  // returning false carries the visit through every word.
  visit_marks(code_, first, size, [](std::uint64_t& word, std::uint64_t mask) {
    word &= ~mask;
    return false;
  });
}

std::uint32_t CoreMemory::rights(std::size_t page) const {
  const Page& of = pages_[page];
  // The OS flag outweighs `plain`, so an OS page never becomes writable to the core.
  return UC_PROT_READ | (of.code ? UC_PROT_EXEC : 0) | (of.plain && !of.os ? UC_PROT_WRITE : 0);
}

void CoreMemory::apply_rights() {
  for (std::size_t page = 0; page < kPages;) {
    std::size_t end = page + 1;
    while (end < kPages && rights(end) == rights(page)) ++end;
    // Neighbours with equal rights share one call: two read-only pages followed by an executable
    // one take two calls.
    check_core(uc_mem_protect(core_, page * guest::kPageBytes, (end - page) * guest::kPageBytes,
                              rights(page)),
               "protect");
    page = end;
  }
}

}  // namespace qx9
