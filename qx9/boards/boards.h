// The boards wired to the controller's port bus: the ZENTA board (latches at
// 0x100-0x101, LCD at 0x102-0x103) and the EVK7 kit (port 0x600, chip select 0x40),
// with the tap that hears every access and change (machine_tap.h).
#pragma once

#include "qx9/boards/evk7_port.h"
#include "qx9/boards/hd44780.h"
#include "qx9/boards/machine_tap.h"
#include "qx9/boards/zenta_latches.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class Boards {
 public:
  // Claims every board's ports and taps the bus; the boards must outlive the
  // bus's use of them.
  void attach(PortBus& bus) {
    bus_ = &bus;
    tap_.attach(bus);
    latches_.attach(bus, &tap_);
    lcd_.attach(bus, &tap_);
    evk7_.attach(bus, &tap_);
  }

  // The task's burst of changes ended: its CGI call returned, or its main routine
  // reached a service call. The LCD's line is said once a burst.
  void burst_ended(BusTask task = kNoTask) { lcd_.end_burst(task); }

  // Every event so far in the tap, and the boards as the last of them left them.
  MachineMark mark() {
    const PortBus::Lock lock(bus_);
    return {tap_.publish(), lock.now(), latches_.state_, lcd_.state_, evk7_.state_};
  }

  MachineTap& tap() { return tap_; }
  Hd44780& lcd() { return lcd_; }
  Evk7Port& evk7() { return evk7_; }
  ZentaLatches& latches() { return latches_; }
  const Hd44780& lcd() const { return lcd_; }
  const Evk7Port& evk7() const { return evk7_; }
  const ZentaLatches& latches() const { return latches_; }

 private:
  const PortBus* bus_ = nullptr;
  MachineTap tap_;
  Hd44780 lcd_;
  Evk7Port evk7_;
  ZentaLatches latches_;
};

}  // namespace qx9
