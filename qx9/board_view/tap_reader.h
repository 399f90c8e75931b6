// A reader of the machine's events (qx9/boards/machine_tap.h) at its own pace: the
// one mechanism behind the board view's model, the stderr lines and the VCD.
//
// read() tells a sink every event since the last read, up to the moment it is
// called, so whoever asks after an action sees it. follow() calls a work (which
// reads) on a thread of the reader's own: at once, then, after each rest, as soon
// as an event comes, wake() is called or the idle look is due; a reader that found
// nothing new sleeps, and the first event after wakes it. A reader that fell
// behind by more than the tap holds is told how many events it missed and the
// boards' whole state to start again from.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "qx9/boards/boards.h"

namespace qx9 {

class TapSink {
 public:
  // The boards at `mark`, where the reading goes on from: first when the reader
  // starts (nothing missed), and again after it missed `missed` events.
  virtual void restart(const MachineMark& mark, std::uint64_t missed) = 0;
  virtual void event(const MachineEvent& event) = 0;
  // Every event up to `mark` has been told.
  virtual void caught_up(const MachineMark&) {}

 protected:
  ~TapSink() = default;
};

class TapReader {
 public:
  struct Pace {
    std::chrono::milliseconds rest;  // at least this between two works
    // With nothing new, a work this often all the same; zero: only when woken.
    std::chrono::milliseconds idle_look{0};
  };

  // Reads from what the boards have told so far on; they must outlive the reader.
  explicit TapReader(Boards& boards);
  ~TapReader() { stop(); }
  TapReader(const TapReader&) = delete;
  TapReader& operator=(const TapReader&) = delete;

  // Tells `sink` what came since the last read, up to now. One caller at a time:
  // the owner serialises its reads, its own thread's among them.
  void read(TapSink& sink);

  // Calls `work` on the reader's own thread at `pace`, until stop().
  void follow(Pace pace, std::function<void()> work);
  // The thread's next work comes after its rest even with no event.
  void wake();
  // Ends the thread after a last work; nothing once it has returned.
  void stop();

 private:
  void run(Pace pace, const std::function<void()>& work);

  Boards& boards_;
  MachineTap& tap_;
  std::optional<MachineMark> start_;  // told at the first read
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> woken_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qx9
