// Who watches the boards: each board tells its observers of every change as it
// makes it, on the thread that made it (a program's, through the port bus, or a
// back door's), while it holds its own lock. So one board's changes arrive in the
// order it made them, and changes made through the bus in bus-time order.
//
// An observer must return quickly and must not call back into a board: the bus
// waits for it. Whatever takes time (formatting, I/O) belongs on its own thread.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "qx9/boards/board_states.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

// A board's whole state after a change, and the bus time of the access (or the
// back-door call) that made it.
struct BoardChange {
  BusTime time = 0;
  std::variant<LatchesState, LcdState, Evk7State> state;
  bool operator==(const BoardChange&) const = default;
};

// One access of a program to the LCD module as its lines carry it: RS (the data
// register), R/W, and the byte on DB7-DB0, written or answered.
struct LcdBusCycle {
  BusTime time = 0;
  bool data_register = false;
  bool read = false;
  std::uint8_t data = 0;
  bool operator==(const LcdBusCycle&) const = default;
};

class BoardObserver {
 public:
  virtual void changed(const BoardChange& change) = 0;
  // Every LCD bus cycle, also those that change nothing (a status read), for
  // whoever draws the module's lines.
  virtual void lcd_cycle(const LcdBusCycle&) {}
  // The call that made a burst of changes returned: a program's CGI call, or its
  // main routine reached a service call. A viewer that says a state once per burst
  // says it now.
  virtual void burst_ended(BusTime) {}

 protected:
  ~BoardObserver() = default;
};

// The bus time a board gives a change made through its back door, or the state
// it tells a new observer. Read before the board takes its own lock: the bus holds
// its lock while it calls into a board.
class BackDoorClock {
 public:
  void attach(const PortBus& bus) { bus_ = &bus; }
  BusTime now() const { return bus_ ? bus_->now() : 0; }

 private:
  const PortBus* bus_ = nullptr;
};

// A board's observers; guarded by the lock of the board that owns it.
class BoardObservers {
 public:
  void add(BoardObserver& observer) { observers_.push_back(&observer); }
  void remove(const BoardObserver& observer) { std::erase(observers_, &observer); }
  void tell(const BoardChange& change) const {
    for (BoardObserver* observer : observers_) observer->changed(change);
  }
  void tell_cycle(const LcdBusCycle& cycle) const {
    for (BoardObserver* observer : observers_) observer->lcd_cycle(cycle);
  }
  void tell_burst_ended(BusTime time) const {
    for (BoardObserver* observer : observers_) observer->burst_ended(time);
  }

 private:
  std::vector<BoardObserver*> observers_;
};

}  // namespace qx9
