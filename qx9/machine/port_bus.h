// The x86 I/O port bus of the controller, and the machine's one lock.
//
// Devices claim port ranges; a program reaches them only through in/out
// instructions (qx9/runtime), tests and the board view through the devices' own
// back doors. Each access advances the bus clock by 1 us, which is the only time
// the devices know: behaviour is deterministic.
//
// One lock holds the machine, as a device simulator holds one: an access takes it
// for the whole of itself (the decode, the device, the tap's note of it), and each
// back door takes the same lock for its call, so whoever holds it sees the devices
// between two accesses, and stamps a change with a bus time that never runs back.
// The devices keep no locks of their own. Nothing slow runs under it: whoever
// wants more of an access than the tap notes reads the tap, on a thread of its own.
//
// A range can sit behind a chip select of the chip's peripheral chip-select unit.
// Until the hardware setup call enables that chip select, the range is not decoded:
// reads see the open bus (0xFF), writes are lost, and the first such access prints
// one diagnostic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qx9/machine/diagnostics.h"
#include "qx9/machine/machine_lock.h"

namespace qx9 {

using BusTime = std::uint64_t;  // microseconds since the controller started

// Who made an access: an id the run time gives each program task, opaque to the
// bus and the boards; kNoTask for tests and back doors.
using BusTask = std::uintptr_t;
inline constexpr BusTask kNoTask = 0;

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Byte-wide accesses at `now`, under the machine lock.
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

// "in8", "in16", "out8"
const char* access_name(PortAccessKind kind);

// Where the bus notes its accesses (the boards' event tap).
class AccessTap {
 public:
  // Each access once its device has answered, under the machine lock.
  virtual void accessed(const PortAccess& access, BusTask task) = 0;
  // Called once the machine lock is let go, when wake_due_ was set while it was
  // held: a reader waits for what came meanwhile.
  virtual void wake_readers() = 0;

 protected:
  ~AccessTap() = default;
  // Set under the lock; whoever lets it go next wakes the readers.
  std::atomic<bool> wake_due_{false};

 private:
  friend class PortBus;
};

class PortBus {
 public:
  // What the bus and its devices say goes to `diagnostics`, which must outlive it.
  explicit PortBus(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  static constexpr std::uint8_t kOpenBus = 0xFF;
  static constexpr std::uint16_t kNoChipSelect = 0;

  // Told of each access on the accessing thread before the bus takes it, outside
  // the machine lock: where programs that take turns (qx9/os/turns.h) may switch.
  class AccessHook {
   public:
    virtual void before_access() = 0;

   protected:
    ~AccessHook() = default;
  };
  // Before any access; the hook must outlive the bus.
  void set_access_hook(AccessHook* hook) { access_hook_ = hook; }

  // Claims ports first..last; chip_select != kNoChipSelect gates the range.
  void attach(std::uint16_t first, std::uint16_t last, PortDevice& device,
              std::uint16_t chip_select = kNoChipSelect);
  // Every access from now on is noted there; the tap must outlive the bus's use.
  void attach_tap(AccessTap& tap);
  // The hardware setup call: enables the chip selects named by the mask.
  void enable_chip_selects(std::uint16_t mask);

  std::uint8_t in8(std::uint16_t port, BusTask task = kNoTask);
  // An 8-bit device drives only the low data lines: the high byte is open bus.
  std::uint16_t in16(std::uint16_t port, BusTask task = kNoTask);
  void out8(std::uint16_t port, std::uint8_t value, BusTask task = kNoTask);

  BusTime now() const { return now_.load(std::memory_order_relaxed); }
  // Lets time pass without bus traffic (tests, task waits).
  void advance(BusTime microseconds);
  // Lets time pass up to `time`; a bus already past it stays where it is, so
  // programs waiting side by side share one time line.
  void advance_to(BusTime time);

  // The machine lock, held for a back door's whole call. A guard of no bus holds
  // nothing: a device on no bus is reached by its one caller alone.
  class Lock {
   public:
    explicit Lock(const PortBus* bus);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // The bus time under the lock: the time stamp of a back door's change.
    BusTime now() const { return bus_ ? bus_->now() : 0; }

   private:
    const PortBus* bus_;
  };
  // The task whose access is under way; kNoTask in a back door. Under the lock.
  BusTask accessing_task() const { return task_; }
  // What the bus or a device says under the lock, said once it is let go: no
  // one waits on stderr while holding the machine.
  template <class... Args>
  void say(DiagnosticTier tier, fmt::format_string<Args...> format, Args&&... args) const {
    if (diagnostics_.enabled(tier)) held_lines_.push_back({tier, fmt::format(format, std::forward<Args>(args)...)});
  }

  Diagnostics& diagnostics() const { return diagnostics_; }

 private:
  struct Range {
    std::uint16_t first, last;
    PortDevice* device;
    std::uint16_t chip_select;
    bool warned;
  };
  std::uint16_t access(PortAccessKind kind, std::uint16_t port, std::uint8_t written, BusTask task);
  Range* decode(std::uint16_t port, const char* what);  // null: nothing answers

  Diagnostics& diagnostics_;
  AccessHook* access_hook_ = nullptr;
  mutable MachineLock lock_;
  std::vector<Range> ranges_;
  // For each port, 1 + the index of the range that claims it; 0 for none.
  std::vector<std::uint8_t> range_of_port_ = std::vector<std::uint8_t>(1 << 16);
  std::vector<std::uint16_t> warned_unclaimed_;
  std::uint16_t enabled_chip_selects_ = 0;
  // Written under the lock only; read without it by whoever wants a recent time.
  std::atomic<BusTime> now_{0};
  BusTask task_ = kNoTask;
  struct HeldLine {
    DiagnosticTier tier;
    std::string text;
  };
  mutable std::vector<HeldLine> held_lines_;
  AccessTap* tap_ = nullptr;
};

}  // namespace qx9
