// A bounded ring of events numbered from 0, written by one writer at a time (the
// holder of the machine lock) and read by any number of readers at their own pace
// without a lock. Past its capacity the newest event takes the oldest's place; a
// reader copies an event out and learns whether it was overwritten meanwhile, as
// each slot carries the number of the event in it (a sequence lock per slot).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace qx9 {

template <class Event>
class EventRing {
  static_assert(std::is_trivially_copyable_v<Event> && std::is_default_constructible_v<Event>);
  static constexpr std::size_t kWords = (sizeof(Event) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  static constexpr std::size_t kSlotWords = kWords + 1;  // the number, then the event
  static constexpr std::uint64_t kBeingWritten = ~std::uint64_t{0};

 public:
  // `capacity` is a power of two. The room is taken at once but left untouched,
  // so a ring costs memory only as far as it has been filled.
  explicit EventRing(std::size_t capacity)
      : capacity_(capacity), words_(std::make_unique_for_overwrite<std::uint64_t[]>(capacity * kSlotWords)) {
    if (!std::has_single_bit(capacity)) throw std::invalid_argument("an event ring's capacity is a power of two");
  }

  std::size_t capacity() const { return capacity_; }
  // The number the next event gets: how many were ever appended.
  std::uint64_t head() const { return head_.load(std::memory_order_acquire); }

  // The writer's, one at a time.
  void append(const Event& event) {
    const std::uint64_t number = head_.load(std::memory_order_relaxed);
    std::uint64_t* slot = slot_of(number);
    std::array<std::uint64_t, kWords> words{};
    std::memcpy(words.data(), &event, sizeof event);
    // A reader that sees any word of this event sees the slot marked before it.
    std::atomic_ref<std::uint64_t>(slot[0]).store(kBeingWritten, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kWords; ++i)
      std::atomic_ref<std::uint64_t>(slot[i + 1]).store(words[i], std::memory_order_release);
    std::atomic_ref<std::uint64_t>(slot[0]).store(number, std::memory_order_release);
    head_.store(number + 1, std::memory_order_release);
  }

  // Event `number`, if it is still there; `number` is below head().
  std::optional<Event> read(std::uint64_t number) const {
    std::uint64_t* slot = slot_of(number);
    if (std::atomic_ref<std::uint64_t>(slot[0]).load(std::memory_order_acquire) != number) return std::nullopt;
    std::array<std::uint64_t, kWords> words;
    for (std::size_t i = 0; i < kWords; ++i)
      words[i] = std::atomic_ref<std::uint64_t>(slot[i + 1]).load(std::memory_order_acquire);
    if (std::atomic_ref<std::uint64_t>(slot[0]).load(std::memory_order_relaxed) != number) return std::nullopt;
    Event event;
    std::memcpy(static_cast<void*>(&event), words.data(), sizeof event);  // trivially copyable
    return event;
  }

 private:
  std::uint64_t* slot_of(std::uint64_t number) const {
    return &words_[(number & (capacity_ - 1)) * kSlotWords];
  }

  const std::size_t capacity_;
  const std::unique_ptr<std::uint64_t[]> words_;
  std::atomic<std::uint64_t> head_{0};
};

}  // namespace qx9
