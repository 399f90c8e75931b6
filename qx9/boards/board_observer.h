// Who watches the boards: each board tells its observers of every change as it
// makes it, on the thread that made it (a program's, through the port bus, or a
// back door's), while it holds its own lock. So one board's changes arrive in the
// order it made them, and changes made through the bus in bus-time order.
//
// An observer must return quickly and must not call back into a board: the bus
// waits for it. Whatever takes time (formatting, I/O) belongs on its own thread.
#pragma once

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

class BoardObserver {
 public:
  virtual void changed(const BoardChange& change) = 0;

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

 private:
  std::vector<BoardObserver*> observers_;
};

}  // namespace qx9
