// The ZENTA board's two 8-bit output latches.
//
// Ports   0x100 latch 0, 0x101 latch 1. Write: the byte is latched onto the outputs.
//         Read: nothing drives the data bus, so the open bus 0xFF.
//
// Modelled: the latched bytes and how often each latch was written.
// Not modelled: what the outputs drive. Power-on: both latches 0 (undefined on the
// board; a known value keeps tests deterministic).
//
// The tap hears of each write that changes a bit; one that latches the same
// byte again changes nothing they could see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qx9/boards/board_states.h"
#include "qx9/boards/machine_tap.h"
#include "qx9/machine/port_bus.h"

namespace qx9 {

class ZentaLatches : public PortDevice {
 public:
  static constexpr std::uint16_t kFirstPort = 0x100;
  static constexpr std::size_t kLatchCount = LatchesState::kLatchCount;

  // Claims 0x100-0x101, without a chip select; tells its changes to `tap` when
  // given.
  void attach(PortBus& bus, MachineTap* tap = nullptr);

  std::uint8_t read(std::uint16_t port, BusTime now) override;
  void write(std::uint16_t port, std::uint8_t value, BusTime now) override;

  // Back door, under the machine lock, by latch number (port - 0x100); other numbers throw std::out_of_range.
  std::uint8_t latch(std::size_t index) const;
  std::size_t write_count(std::size_t index) const;

 private:
  friend class Boards;  // reads the state under the lock it holds
  const PortBus* bus_ = nullptr;
  MachineTap* tap_ = nullptr;
  LatchesState state_;
  std::array<std::size_t, kLatchCount> writes_{};
};

}  // namespace qx9
