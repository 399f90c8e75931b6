/*
 * Replaces the global operator new and delete so that the process's C++ allocations pass through
 * one counter. The throwing forms go through counted, which turns a null result into bad_alloc,
 * and the nothrow forms call counted_or_null directly. Memory comes from malloc or aligned_alloc,
 * so one plain free serves every form of delete.
 */
#include "bench/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace qx9::bench {
namespace {

// Constant-initialized, so allocations made by other files' static constructors before main are
// counted too.
std::atomic<std::uint64_t> allocations{0};

// Null when there is no room.
void* counted_or_null(std::size_t size, std::size_t alignment) noexcept {
  // Counted before the attempt, so a failed allocation adds one as well. Relaxed order is enough
  // because the total orders no other memory.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which counted would report as out of memory; operator new must give
  // a non-null pointer even for zero bytes.
  if (size == 0) size = 1;
  // An alignment of 0, passed by the forms without one, lands on malloc. For aligned_alloc the
  // size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
  return alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__
             ? std::malloc(size)
             : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* counted(std::size_t size, std::size_t alignment) {
  void* block = counted_or_null(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

std::uint64_t allocations_so_far() { return allocations.load(std::memory_order_relaxed); }

}  // namespace qx9::bench

// Every replaceable form, so that none is left to the library or to a sanitizer's
// run time, which would neither count it nor free what the others allocated.
using qx9::bench::counted;
using qx9::bench::counted_or_null;

void* operator new(std::size_t size) { return counted(size, 0); }
void* operator new[](std::size_t size) { return counted(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_or_null(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_or_null(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_or_null(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_or_null(size, static_cast<std::size_t>(alignment));
}

// Size and alignment arguments are ignored below, since free needs neither; a null block is a
// no-op.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
