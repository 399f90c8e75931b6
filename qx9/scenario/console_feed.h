// A program's console input in a scenario: the texts its console-input steps give,
// read as DOS reads a redirected standard input (byte by byte, no echo). Only a
// step ends it: a program that reads past what was given waits for the next, and
// while it waits it holds virtual time no more than a task wait does.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>

#include "qx9/dos/console_input.h"

namespace qx9 {
class ProgramTask;
class VirtualClock;
}

namespace qx9::scenario {

class ConsoleFeed : public ConsoleInput {
 public:
  explicit ConsoleFeed(VirtualClock& clock) : clock_(clock) {}

  // Once this returns, the program reading it counts as running until it has
  // taken the text and waits again. After `ends`, a read past the text finds the end.
  void give(std::string_view text, bool ends);

 protected:
  Poll poll(std::uint8_t& byte, std::chrono::milliseconds wait) override;

 private:
  VirtualClock& clock_;
  std::mutex mutex_;
  std::condition_variable given_;
  std::deque<std::uint8_t> bytes_;
  bool ended_ = false;
  ProgramTask* reader_ = nullptr;  // the task waiting in poll(), if one is
};

}  // namespace qx9::scenario
