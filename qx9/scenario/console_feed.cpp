/*
 * Passes the bytes that steps give to a reading program through one queue, with mutex_ guarding
 * the queue, the end flag and the wait reported to the clock.
 */
#include "qx9/scenario/console_feed.h"

#include "qx9/os/program_task.h"
#include "qx9/os/virtual_clock.h"

namespace qx9::scenario {

void ConsoleFeed::give(std::string_view text, bool ends) {
  {
    std::lock_guard lock(mutex_);
    if (reader_ != nullptr) clock_.input_wait_ended(*reader_);
    reader_ = nullptr;
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    ended_ = ended_ || ends;
  }
  given_.notify_all();
}

ConsoleInput::Poll ConsoleFeed::poll(std::uint8_t& byte, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (bytes_.empty() && ended_) return Poll::kEnd;
  if (bytes_.empty()) {
    // The clock sees the wait under this lock, so a give() that comes between ends it.
    ProgramTask* task = ProgramTask::current();
    // reader_ stays set when a poll times out, so repeated polls count as one wait, begun once and
    // ended by the next give().
    if (wait.count() > 0 && task != nullptr && reader_ == nullptr) {
      reader_ = task;
      clock_.input_wait_began(*task);
    }
    given_.wait_for(lock, wait, [this] { return !bytes_.empty() || ended_; });
    if (bytes_.empty()) return ended_ ? Poll::kEnd : Poll::kNothingYet;
  }
  byte = bytes_.front();
  bytes_.pop_front();
  return Poll::kByte;
}

}  // namespace qx9::scenario
