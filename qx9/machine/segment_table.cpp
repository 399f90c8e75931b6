/*
 * Maps host blocks to selectors and turns far addresses back into host pointers, or into a
 * GeneralProtectionFault. Free selectors start in a queue shared by the table's users; each thread
 * moves batches of them into its own ThreadPool. Mapping takes one from there and stores a packed
 * word in slots_, which lookups load without taking a mutex. Unmapping clears that word before the
 * selector becomes free again. The mapped_ count is kept apart from the slot changes, so a group
 * of blocks updates it once.
 */
#include "qx9/machine/segment_table.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "qx9/machine/protection_fault.h"

namespace qx9 {

thread_local SegmentTable* SegmentTable::current_ = nullptr;

// The selectors no thread holds, oldest first.
struct SegmentTable::FreeSelectors {
  std::mutex mutex;
  std::deque<std::uint16_t> queue;
};

// Each thread's own run of free selectors for the table it last mapped in: taken
// and given back in batches, so the shared queue's lock is rare.
class SegmentTable::ThreadPool {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kBatch = kCapacity / 4;

  ~ThreadPool() { release(); }

  // Takes from the head, where the selector freed longest ago in this pool sits. Returns 0, which
  // is never a selector of the table, when the shared queue has none to refill from either.
  std::uint16_t take(const SegmentTable& table) {
    switch_to(table);
    if (count_ == 0) refill();
    if (count_ == 0) return 0;
    const std::uint16_t selector = ring_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return selector;
  }

  void give(const SegmentTable& table, std::uint16_t selector) {
    if (table.id_ != owner_id_) {  // mapped by another thread's pool: straight back
      std::lock_guard lock(table.free_->mutex);
      table.free_->queue.push_back(selector);
      return;
    }
    // A full ring first hands its 256 oldest selectors to the shared queue, leaving 768. The newly
    // freed one then joins the tail, so this pool reuses it last.
    if (count_ == kCapacity) spill(kBatch);
    ring_[(head_ + count_) % kCapacity] = selector;
    ++count_;
  }

 private:
  void switch_to(const SegmentTable& table) {
    if (table.id_ == owner_id_) return;
    // Leftovers go back to the previous table's queue before the owner changes, because selectors
    // of two tables must never mix in one ring.
    release();
    owner_id_ = table.id_;
    owner_ = table.free_;
  }
  void refill() {
    // take() has just switched to a table that is in use, so its queue is alive and lock() needs
    // no null check here, unlike in spill().
    const auto free = owner_.lock();
    std::lock_guard lock(free->mutex);
    while (count_ < kBatch && !free->queue.empty()) {
      ring_[(head_ + count_) % kCapacity] = free->queue.front();
      free->queue.pop_front();
      ++count_;
    }
  }
  void spill(std::size_t how_many) {
    if (const auto free = owner_.lock()) {
      std::lock_guard lock(free->mutex);
      for (std::size_t i = 0; i < how_many && i < count_; ++i) free->queue.push_back(ring_[(head_ + i) % kCapacity]);
    }
    const std::size_t spilled = std::min(how_many, count_);
    head_ = (head_ + spilled) % kCapacity;
    count_ -= spilled;
  }
  // What a dead table left is dropped with it.
  void release() {
    spill(count_);
    owner_id_ = 0;
    owner_.reset();
  }

  std::uint64_t owner_id_ = 0;
  std::weak_ptr<FreeSelectors> owner_;
  std::array<std::uint16_t, kCapacity> ring_{};
  std::size_t head_ = 0, count_ = 0;
};

namespace {

std::uint64_t next_table_id() {
  // Starts at 1 because 0 marks a pool without an owner. Comparing ids instead of addresses keeps
  // a new table built where a dead one stood from being taken for it.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

SegmentTable::ThreadPool& SegmentTable::thread_pool() {
  thread_local ThreadPool pool;
  return pool;
}

SegmentTable::SegmentTable() : id_(next_table_id()), free_(std::make_shared<FreeSelectors>()) {
  // Queues 0x1000 to 0xEFFF in ascending order, 57344 selectors.
  for (std::size_t i = 0; i < kSelectors; ++i) free_->queue.push_back(static_cast<std::uint16_t>(kFirstSelector + i));
}

SegmentTable::~SegmentTable() = default;

FarAddress SegmentTable::show(const void* host, std::size_t size, const char* label) {
  // Held across both the search and map(), so two threads showing the same object cannot map it
  // twice. The host pointer alone is the key: a repeat call does not look at size or label.
  std::lock_guard lock(shown_mutex_);
  for (const auto& [object, selector] : shown_) {
    if (object == host) return {selector, 0};
  }
  // Mapped for the table's life; a read-only segment is never written through.
  const std::uint16_t selector = map(const_cast<void*>(host), size, Access::kRead, label);
  shown_.emplace_back(host, selector);
  return {selector, 0};
}

std::uint16_t SegmentTable::map_uncounted(ThreadPool& pool, void* base, std::size_t size, Access rights,
                                          const char* label) {
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  if (size == 0 || size > kMaxSegmentBytes)
    throw std::length_error(fmt::format("{}: {} bytes do not fit one segment", label, size));
  if (address == 0 || address > SegmentSlot::kMaxBase)
    throw std::invalid_argument(fmt::format("{}: host address beyond a segment's reach", label));
  // Taken only after the checks above, so a rejected block costs no selector.
  const std::uint16_t selector = pool.take(*this);
  if (selector == 0) throw std::runtime_error(fmt::format("{}: no free segment left", label));
  // The label goes in before the slot's release store, so a thread that acquires the new slot word
  // also sees its label.
  labels_[selector - kFirstSelector].store(label, std::memory_order_relaxed);
  slots_[selector - kFirstSelector].store(
      SegmentSlot{address, static_cast<std::uint32_t>(size), rights == Access::kWrite}.pack(),
      std::memory_order_release);
  return selector;
}

bool SegmentTable::unmap_uncounted(ThreadPool& pool, std::uint16_t selector) {
  // Null, static and code selectors have no entry in slots_, so they are turned away before
  // indexing.
  if (selector < kFirstSelector || selector >= kFirstCodeSelector) return false;
  // Only one caller can swap out the non-zero word, so two threads unmapping the same selector at
  // once put it in the free pool once.
  if (slots_[selector - kFirstSelector].exchange(0, std::memory_order_acq_rel) == 0) return false;
  pool.give(*this, selector);
  return true;
}

std::uint16_t SegmentTable::map(void* base, std::size_t size, Access rights, const char* label) {
  const std::uint16_t selector = map_uncounted(thread_pool(), base, size, rights, label);
  mapped_.fetch_add(1, std::memory_order_relaxed);
  return selector;
}

void SegmentTable::unmap(std::uint16_t selector) {
  if (unmap_uncounted(thread_pool(), selector)) mapped_.fetch_sub(1, std::memory_order_relaxed);
}

void SegmentTable::lend_all(std::span<const Lending> blocks, std::span<FarAddress> into) {
  ThreadPool& pool = thread_pool();
  std::size_t lent = 0;
  try {
    for (; lent < blocks.size(); ++lent)
      into[lent] = {map_uncounted(pool, blocks[lent].host, blocks[lent].size, blocks[lent].access, blocks[lent].label),
                    0};
  } catch (...) {
    // into[lent] was never filled, so the undo starts at lent - 1. Nothing has been added to
    // mapped_ yet, hence the uncounted form.
    for (std::size_t i = lent; i-- > 0;) unmap_uncounted(pool, into[i].segment);
    throw;
  }
  mapped_.fetch_add(blocks.size(), std::memory_order_relaxed);
}

void SegmentTable::give_back_all(std::span<const FarAddress> addresses) {
  ThreadPool& pool = thread_pool();
  std::size_t unmapped = 0;
  for (std::size_t i = addresses.size(); i-- > 0;) {
    if (unmap_uncounted(pool, addresses[i].segment)) ++unmapped;
  }
  // Null or already unmapped addresses are not counted, so mapped_ falls only by the slots
  // actually cleared.
  mapped_.fetch_sub(unmapped, std::memory_order_relaxed);
}

const char* SegmentTable::label(const SegmentTable* table, std::uint16_t selector) {
  if (selector < kFirstSelector) return StaticSegments::label(selector);
  return table->labels_[selector - kFirstSelector].load(std::memory_order_relaxed);
}

void SegmentTable::fault(const SegmentTable* table, FarAddress address, std::size_t length, Access,
                         const char* what) {
  const SegmentSlot slot = table_slot(table, address.segment);
  // This test must come before label(), which needs a table and an index inside labels_ for
  // non-static selectors. A null table or a code selector yields an empty slot and stops here.
  if (slot.base == 0) throw GeneralProtectionFault(address, fmt::format("{}: segment not mapped", what));
  const char* name = label(table, address.segment);
  // Adding as size_t keeps the sum from wrapping at 16 bits: offset 0xFFF0 plus length 0x20 is
  // 0x10010, past even a full 0x10000-byte segment. With mapping and size ruled out, the write
  // right is what remains.
  if (std::size_t{address.offset} + length > slot.size)
    throw GeneralProtectionFault(address, fmt::format("{}: past the end of {} ({} bytes)", what, name, slot.size));
  throw GeneralProtectionFault(address, fmt::format("{}: write to read-only {}", what, name));
}

std::string_view SegmentTable::resolve_text(const SegmentTable* table, FarAddress address, const char* what) {
  const SegmentSlot slot = table_slot(table, address.segment);
  if (slot.base == 0) throw GeneralProtectionFault(address, fmt::format("{}: segment not mapped", what));
  // The comparison guards the unsigned subtraction. In a 16-byte block, offset 12 leaves 4 bytes,
  // enough for three characters and a NUL; offset 16 or more leaves 0 and skips memchr.
  const std::size_t room = address.offset < slot.size ? slot.size - address.offset : 0;
  const char* text = reinterpret_cast<const char*>(slot.base + address.offset);
  const void* nul = room == 0 ? nullptr : std::memchr(text, 0, room);
  if (nul == nullptr) {
    throw GeneralProtectionFault(address,
                                 fmt::format("{}: text without NUL inside {}", what, label(table, address.segment)));
  }
  return {text, static_cast<std::size_t>(static_cast<const char*>(nul) - text)};
}

std::byte* SegmentTable::bytes(FarAddress address, std::size_t length, Access access, const char* what) {
  return static_cast<std::byte*>(resolve(this, address, length, access, what));
}

std::string_view SegmentTable::text(FarAddress address, const char* what) { return resolve_text(this, address, what); }

std::size_t SegmentTable::writable_bytes(FarAddress address) {
  const SegmentSlot slot = table_slot(this, address.segment);
  if (slot.base == 0 || !slot.writable || address.offset >= slot.size) return 0;
  return slot.size - address.offset;
}

FarAddress SegmentTable::lend(void* host, std::size_t size, Access access, const char* label) {
  return {map(host, size, access, label), 0};
}

void SegmentTable::give_back(FarAddress address) { unmap(address.segment); }

}  // namespace qx9
