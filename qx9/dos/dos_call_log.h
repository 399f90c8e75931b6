// The controller's log of its programs' DOS and BIOS calls, kept while someone
// reads it (dos_call_lines.h, for --trace-dos): a bounded ring of calls with
// sequence numbers (qx9/machine/event_ring.h), written by the programs' threads
// and read at the reader's own pace. A program that calls DOS in a tight loop is
// neither slowed to the reader's pace nor makes the log grow: the newest calls
// take the oldest's places, and a reader that fell behind is told how many it
// missed and goes on from the newest calls the ring still holds.
//
// It is its own ring rather than the machine's event tap: a DOS call is no board
// event, takes no machine lock, and a flood of them must not push the boards'
// events out of the tap the board view and the VCD read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/dos/traced_call.h"
#include "qx9/machine/event_ring.h"

namespace qx9 {

class DosCallLog {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 14;  // calls

  class Reader {
   public:
    virtual void missed(std::uint64_t calls) = 0;
    virtual void call(const TracedCall& call, const std::string& program) = 0;

   protected:
    ~Reader() = default;
  };

  DosCallLog() = default;
  DosCallLog(const DosCallLog&) = delete;
  DosCallLog& operator=(const DosCallLog&) = delete;

  // Whether calls are noted: between start() and stop().
  bool noting() const { return noting_.load(std::memory_order_acquire); }

  // The programs' threads': the call, made by the program named so.
  void note(TracedCall call, const std::string& program);

  // The reader's, one caller at a time. Calls are noted from start() on, and
  // read() tells each one noted since the last read, oldest first.
  void start();
  void stop();
  void read(Reader& reader);
  // Sleeps until a call is noted that read() has not told, or `done` holds (asked
  // again at each wake()), or `deadline` passes.
  template <class Done>
  void wait(std::chrono::steady_clock::time_point deadline, Done done) {
    std::unique_lock lock(mutex_);
    reader_waits_ = true;
    bell_.wait_until(lock, deadline, [&] { return done() || (ring_ && ring_->head() > next_); });
    reader_waits_ = false;
  }
  // Sleeps until `done` holds (asked again at each wake()) or `deadline` passes.
  template <class Done>
  void sleep(std::chrono::steady_clock::time_point deadline, Done done) {
    std::unique_lock lock(mutex_);
    bell_.wait_until(lock, deadline, done);
  }
  void wake();

 private:
  const std::string& name_of(std::uint32_t program);

  std::atomic<bool> noting_{false};
  std::mutex mutex_;
  std::condition_variable bell_;
  bool reader_waits_ = false;
  std::unique_ptr<EventRing<TracedCall>> ring_;  // made at the first start(), kept after
  std::vector<std::string> names_;               // the programs', by number
  std::uint32_t last_named_ = 0;
  // The reader's: the next call to tell, and the names it knows.
  std::atomic<std::uint64_t> next_{0};
  std::vector<std::string> reader_names_;
};

// Serves a call with `serve` (which answers false for a function not provided)
// and notes it in `log` as it ended, once `finish` has put in what it answered.
template <class Serve, class Finish>
void note_call(DosCallLog& log, const std::string& program, TracedCall call, Serve&& serve, Finish&& finish) {
  try {
    call.end = serve() ? CallEnd::kReturned : CallEnd::kRefused;
  } catch (const std::exception&) {
    call.end = CallEnd::kFaulted;
    log.note(call, program);
    throw;
  } catch (...) {  // the program's end or its stop, which are no errors
    call.end = CallEnd::kLeft;
    log.note(call, program);
    throw;
  }
  finish(call);
  log.note(call, program);
}

}  // namespace qx9
