// The x86 I/O port bus of the controller.
//
// Devices claim port ranges; a program reaches them only through in/out
// instructions (qx9/runtime), tests and the board view through the devices' own
// back doors. Every access is logged in a bounded ring and advances the bus clock by
// 1 us, which is the only time the devices know: behaviour is deterministic.
//
// A range can sit behind a chip select of the chip's peripheral chip-select unit.
// Until the hardware setup call enables that chip select, the range is not decoded:
// reads see the open bus (0xFF), writes are lost, and the first such access prints
// one diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/machine/diagnostics.h"

namespace qx9 {

using BusTime = std::uint64_t;  // microseconds since the controller started

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Byte-wide accesses at `now`; the bus serialises them.
  virtual std::uint8_t read(std::uint16_t port, BusTime now) = 0;
  virtual void write(std::uint16_t port, std::uint8_t value, BusTime now) = 0;
};

enum class PortAccessKind : std::uint8_t { kIn8, kIn16, kOut8 };

struct PortAccess {
  BusTime time;
  std::uint16_t port;
  std::uint16_t value;
  PortAccessKind kind;
  bool operator==(const PortAccess&) const = default;
};

class PortBus {
 public:
  // What the bus and its devices say goes to `diagnostics`, which must outlive it.
  // The log's room is taken at once: an access never allocates.
  explicit PortBus(Diagnostics& diagnostics) : diagnostics_(diagnostics) { ring_.reserve(kLogCapacity); }
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  static constexpr std::size_t kLogCapacity = 4096;
  static constexpr std::uint8_t kOpenBus = 0xFF;
  static constexpr std::uint16_t kNoChipSelect = 0;

  // Claims ports first..last; chip_select != kNoChipSelect gates the range.
  void attach(std::uint16_t first, std::uint16_t last, PortDevice& device,
              std::uint16_t chip_select = kNoChipSelect);
  // The hardware setup call: enables the chip selects named by the mask.
  void enable_chip_selects(std::uint16_t mask);

  std::uint8_t in8(std::uint16_t port);
  // An 8-bit device drives only the low data lines: the high byte is open bus.
  std::uint16_t in16(std::uint16_t port);
  void out8(std::uint16_t port, std::uint8_t value);

  BusTime now() const;
  // Lets time pass without bus traffic (tests, task waits).
  void advance(BusTime microseconds);
  // Lets time pass up to `time`; a bus already past it stays where it is, so
  // programs waiting side by side share one time line.
  void advance_to(BusTime time);

  // The logged accesses, oldest first (at most kLogCapacity).
  std::vector<PortAccess> log() const;
  void clear_log();

  Diagnostics& diagnostics() const { return diagnostics_; }

 private:
  struct Range {
    std::uint16_t first, last;
    PortDevice* device;
    std::uint16_t chip_select;
    bool warned;
  };
  Range* decode(std::uint16_t port, const char* what);  // null: nothing answers
  void record(PortAccessKind kind, std::uint16_t port, std::uint16_t value);

  Diagnostics& diagnostics_;
  mutable std::mutex mutex_;
  std::vector<Range> ranges_;
  std::vector<std::uint16_t> warned_unclaimed_;
  std::uint16_t enabled_chip_selects_ = 0;
  BusTime now_ = 0;
  std::vector<PortAccess> ring_;
  std::size_t ring_next_ = 0;
};

}  // namespace qx9
