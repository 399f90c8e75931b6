#include "qx9/dos/dos_call_log.h"

#include <algorithm>

namespace qx9 {
namespace {

// A reader that fell behind goes on from the newest half of the ring, not from its
// oldest call, which the writers are about to take the place of.
constexpr std::uint64_t kKeptWhenBehind = DosCallLog::kCapacity / 2;

}  // namespace

void DosCallLog::note(TracedCall call, const std::string& program) {
  std::lock_guard lock(mutex_);
  if (!noting_.load(std::memory_order_relaxed)) return;
  if (last_named_ >= names_.size() || names_[last_named_] != program) {
    const auto known = std::find(names_.begin(), names_.end(), program);
    last_named_ = static_cast<std::uint32_t>(known - names_.begin());
    if (known == names_.end()) names_.push_back(program);
  }
  call.program = last_named_;
  ring_->append(call);
  if (reader_waits_) bell_.notify_one();
}

void DosCallLog::start() {
  std::lock_guard lock(mutex_);
  if (!ring_) ring_ = std::make_unique<EventRing<TracedCall>>(kCapacity);
  next_ = ring_->head();
  noting_.store(true, std::memory_order_release);
}

void DosCallLog::stop() {
  std::lock_guard lock(mutex_);
  noting_.store(false, std::memory_order_release);
}

void DosCallLog::wake() {
  std::lock_guard lock(mutex_);
  bell_.notify_all();
}

void DosCallLog::read(Reader& reader) {
  if (!ring_) return;
  const std::uint64_t head = ring_->head();
  std::uint64_t next = next_.load();
  while (next < head) {
    if (head - next > ring_->capacity()) {
      reader.missed(head - kKeptWhenBehind - next);
      next = head - kKeptWhenBehind;
    }
    if (const std::optional<TracedCall> call = ring_->read(next)) {
      reader.call(*call, name_of(call->program));
      ++next;
      continue;
    }
    // Taken over while this read went on: the reader is that far behind now.
    const std::uint64_t now = ring_->head();
    reader.missed(now - kKeptWhenBehind - next);
    next = now - kKeptWhenBehind;
  }
  next_ = next;
}

const std::string& DosCallLog::name_of(std::uint32_t program) {
  if (program >= reader_names_.size()) {
    std::lock_guard lock(mutex_);
    reader_names_ = names_;
  }
  return reader_names_[program];
}

}  // namespace qx9
