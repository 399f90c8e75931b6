// The segment table of a controller: what a 16-bit segment number stands for on
// the host, for the native programs.
//
// Far addresses cannot hold host pointers, so the controller works like protected
// mode: each selector maps one host block of at most 64 KiB, with its access rights.
//   0x0000              never mapped, so 0:0 is null
//   0x0001 - 0x0FFF     the programs' static objects (static_segments.h)
//   0x1000 - 0xEFFF     this controller's: heap blocks, request frames, the
//                       server's settings, console texts
//   0xF000 - 0xFFFF     code, never data (code_table.h)
// A lookup is one atomic load. Mapping and unmapping take selectors from a pool of
// the calling thread's, so a request's frame costs no lock and no allocation; freed
// selectors go to the back of that pool, so a stale far address keeps faulting for
// as long as possible instead of reaching a new block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qx9/machine/memory.h"
#include "qx9/machine/segment_slot.h"
#include "qx9/machine/static_segments.h"

namespace qx9 {

class SegmentTable : public Memory {
 public:
  static constexpr std::uint16_t kFirstSelector = StaticSegments::kEnd;
  static constexpr std::uint16_t kFirstCodeSelector = 0xF000;
  static constexpr std::size_t kSelectors = kFirstCodeSelector - kFirstSelector;

  SegmentTable();
  ~SegmentTable() override;
  SegmentTable(const SegmentTable&) = delete;
  SegmentTable& operator=(const SegmentTable&) = delete;

  // Maps a block; `label` (static text) names it in fault messages. Throws when
  // full or too big.
  std::uint16_t map(void* base, std::size_t size, Access rights, const char* label);
  void unmap(std::uint16_t selector);
  std::size_t mapped_count() const { return mapped_.load(std::memory_order_relaxed); }

  // Host address of offset..offset+length-1 for the access; throws
  // GeneralProtectionFault naming `what` when the segment does not allow it.
  // Static selectors resolve without a table; others need `table`.
  static void* resolve(const SegmentTable* table, FarAddress address, std::size_t length, Access access,
                       const char* what) {
    const SegmentSlot slot = table_slot(table, address.segment);
    if (slot.base != 0 && std::size_t{address.offset} + length <= slot.size &&
        (access == Access::kRead || slot.writable))
      return reinterpret_cast<void*>(slot.base + address.offset);
    fault(table, address, length, access, what);
  }
  static std::string_view resolve_text(const SegmentTable* table, FarAddress address, const char* what);

  // The table whose program runs on this thread (null outside any).
  static SegmentTable* current() { return current_; }
  class Scope {
   public:
    explicit Scope(SegmentTable* table) : previous_(current_) { current_ = table; }
    ~Scope() { current_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SegmentTable* previous_;
  };

  // Memory
  std::byte* bytes(FarAddress address, std::size_t length, Access access, const char* what) override;
  std::string_view text(FarAddress address, const char* what) override;
  std::size_t writable_bytes(FarAddress address) override;
  FarAddress lend(void* host, std::size_t size, Access access, const char* label) override;
  void give_back(FarAddress address) override;
  // A request's blocks at once: the count of mapped segments, which every server
  // thread shares, moves once for all of them.
  void lend_all(std::span<const Lending> blocks, std::span<FarAddress> into) override;
  void give_back_all(std::span<const FarAddress> addresses) override;
  FarAddress show(const void* host, std::size_t size, const char* label) override;

 private:
  struct FreeSelectors;
  class ThreadPool;

  static SegmentSlot table_slot(const SegmentTable* table, std::uint16_t selector) {
    if (selector < kFirstSelector) return StaticSegments::slot(selector);
    if (table == nullptr || selector >= kFirstCodeSelector) return {};
    return SegmentSlot::unpack(table->slots_[selector - kFirstSelector].load(std::memory_order_acquire));
  }
  static ThreadPool& thread_pool();
  // map() and unmap() without the count of mapped segments.
  std::uint16_t map_uncounted(ThreadPool& pool, void* base, std::size_t size, Access rights, const char* label);
  bool unmap_uncounted(ThreadPool& pool, std::uint16_t selector);
  // Of a mapped selector: a static one, or one of `table`'s.
  static const char* label(const SegmentTable* table, std::uint16_t selector);
  [[noreturn]] static void fault(const SegmentTable* table, FarAddress address, std::size_t length, Access access,
                                 const char* what);

  static thread_local SegmentTable* current_;

  const std::uint64_t id_;
  std::array<std::atomic<std::uint64_t>, kSelectors> slots_{};
  std::array<std::atomic<const char*>, kSelectors> labels_{};
  std::atomic<std::size_t> mapped_{0};
  std::shared_ptr<FreeSelectors> free_;
  std::mutex shown_mutex_;
  std::vector<std::pair<const void*, std::uint16_t>> shown_;
};

}  // namespace qx9
