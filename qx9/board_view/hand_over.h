// Items handed from the threads that make them (a program's, inside a port access)
// to the one thread that works on them. Putting never waits for the taker: past
// the capacity the oldest items are dropped, and the taker learns how many. A
// taker that comes at its own pace (once a frame) asks not to be woken by puts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

namespace qx9 {

enum class WakeTaker { kOnPut, kNever };

template <class Item>
class HandOver {
 public:
  explicit HandOver(std::size_t capacity, WakeTaker wake = WakeTaker::kOnPut) : capacity_(capacity), wake_(wake) {}

  void put(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() == capacity_) {
        items_.pop_front();
        ++dropped_;
      }
      items_.push_back(std::move(item));
    }
    if (wake_ == WakeTaker::kOnPut) ready_.notify_one();
  }

  struct Taken {
    std::vector<Item> items;
    std::size_t dropped = 0;
    bool closed = false;  // and nothing more will come
  };
  // Everything put so far, once there is something or the hand-over is closed.
  Taken take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    return take_locked();
  }
  // The same, or nothing once the deadline passes.
  Taken take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return closed_ || !items_.empty(); });
    return take_locked();
  }
  // Everything put by the deadline, or by the close if it comes first: for a
  // taker that comes at its own pace.
  Taken take_at(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return closed_; });
    return take_locked();
  }
  // Everything put so far, at once.
  Taken take_now() {
    std::unique_lock lock(mutex_);
    return take_locked();
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

  // What is put before still gets taken.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

 private:
  Taken take_locked() {
    Taken taken{{std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end())}, dropped_,
                closed_};
    items_.clear();
    dropped_ = 0;
    return taken;
  }

  const std::size_t capacity_;
  const WakeTaker wake_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace qx9
