// A first-in, first-out queue in one block that only grows, so a queue that is
// filled and emptied again and again allocates nothing once it is big enough
// (a deque gives its blocks back and takes new ones as it goes).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qx9 {

template <typename T>
class RingQueue {
 public:
  bool empty() const { return size_ == 0; }
  void push_back(T value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(value);
    ++size_;
  }
  T pop_front() {
    T value = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return value;
  }

 private:
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace qx9
