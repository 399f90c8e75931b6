// The boards wired to the controller's port bus: the ZENTA board (latches at
// 0x100-0x101, LCD at 0x102-0x103) and the EVK7 kit (port 0x600, chip select 0x40).
#pragma once

#include "qx9/boards/board_observer.h"
#include "qx9/boards/evk7_port.h"
#include "qx9/boards/hd44780.h"
#include "qx9/boards/zenta_latches.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class Boards {
 public:
  // Claims every board's ports; the boards must outlive the bus's use of them.
  void attach(PortBus& bus) {
    latches_.attach(bus);
    lcd_.attach(bus);
    evk7_.attach(bus);
  }

  // Every board's changes to `observer`, each board's state as it is now first.
  void observe(BoardObserver& observer) {
    latches_.observe(observer);
    lcd_.observe(observer);
    evk7_.observe(observer);
  }
  // Once this returns, the observer is told nothing more.
  void forget(const BoardObserver& observer) {
    latches_.forget(observer);
    lcd_.forget(observer);
    evk7_.forget(observer);
  }

  // A burst of changes ended (see BoardObserver::burst_ended); told to every
  // observer of all the boards.
  void burst_ended() { lcd_.end_burst(); }

  Hd44780& lcd() { return lcd_; }
  Evk7Port& evk7() { return evk7_; }
  ZentaLatches& latches() { return latches_; }
  const Hd44780& lcd() const { return lcd_; }
  const Evk7Port& evk7() const { return evk7_; }
  const ZentaLatches& latches() const { return latches_; }

 private:
  Hd44780 lcd_;
  Evk7Port evk7_;
  ZentaLatches latches_;
};

}  // namespace qx9
