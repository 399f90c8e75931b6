// The controller's date and time as DOS and the BIOS give them: the host's local
// time plus an offset of this controller's own, which DOS's set date and set time
// move (never the host's clock). Separate from the task-wait ticks.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qx9 {

struct DosDateTime {
  int year, month, day, weekday;  // weekday 0 = Sunday
  int hour, minute, second, hundredths;
};

class DosClock {
 public:
  using HostClock = std::chrono::system_clock;

  DosDateTime now() const;
  // The same moment as a host time, whose local time is what now() says: what
  // files written now are dated with.
  HostClock::time_point time_point() const;
  // Whether the date or time is one DOS takes (1980-2099; 0-23, 0-59, 0-59, 0-99);
  // false leaves the clock as it was.
  bool set_date(int year, int month, int day);
  bool set_time(int hour, int minute, int second, int hundredths);
  // BIOS ticks since midnight, 1193180 / 65536 a second.
  std::uint32_t ticks_since_midnight() const;

  // Back door for tests: the host's clock stands still at `host` from now on.
  void freeze_host_at(HostClock::time_point host);

 private:
  HostClock::time_point host_now() const;
  HostClock::time_point local_now() const;
  // The clock moved so that it shows what `change` makes of its time now.
  template <class Change>
  void change(Change change);

  mutable std::mutex mutex_;
  HostClock::duration offset_{0};
  std::optional<HostClock::time_point> frozen_;
};

}  // namespace qx9
