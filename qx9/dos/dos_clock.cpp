/*
 * Shows the host's time moved by a stored offset, as local calendar fields. Setting the date or
 * time changes those fields, turns them back into a host time and keeps the difference as the new
 * offset. The public methods that touch the offset or the frozen time hold the mutex; host_now and
 * local_now take no lock and rely on their caller for it.
 */
#include "qx9/dos/dos_clock.h"

#include <ctime>

namespace qx9 {
namespace {

using HostClock = DosClock::HostClock;

std::tm local_time(HostClock::time_point at) {
  const std::time_t seconds = HostClock::to_time_t(at);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  return parts;
}

// Cuts off rather than rounds: 237 ms past the second gives 23.
int hundredths_of(HostClock::time_point at) {
  const auto since_second = at.time_since_epoch() % std::chrono::seconds(1);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count() / 10);
}

DosDateTime broken_down(HostClock::time_point at) {
  const std::tm parts = local_time(at);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec,  hundredths_of(at)};
}

// The host time that shows `wanted` in local time.
HostClock::time_point from_local(const DosDateTime& wanted) {
  std::tm parts{};
  parts.tm_year = wanted.year - 1900;
  parts.tm_mon = wanted.month - 1;
  parts.tm_mday = wanted.day;
  parts.tm_hour = wanted.hour;
  parts.tm_min = wanted.minute;
  parts.tm_sec = wanted.second;
  // Negative lets mktime work out whether summer time applies on the wanted date, which may differ
  // from today.
  parts.tm_isdst = -1;
  return HostClock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(wanted.hundredths * 10);
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

HostClock::time_point DosClock::host_now() const { return frozen_ ? *frozen_ : HostClock::now(); }

HostClock::time_point DosClock::local_now() const { return host_now() + offset_; }

HostClock::time_point DosClock::time_point() const {
  std::lock_guard lock(mutex_);
  return local_now();
}

DosDateTime DosClock::now() const {
  std::lock_guard lock(mutex_);
  return broken_down(local_now());
}

template <class Change>
void DosClock::change(Change change) {
  std::lock_guard lock(mutex_);
  // Read once, so that the fields and the new offset are measured from the same moment.
  const HostClock::time_point now = host_now();
  DosDateTime wanted = broken_down(now + offset_);
  change(wanted);
  offset_ = from_local(wanted) - now;
}

bool DosClock::set_date(int year, int month, int day) {
  // The month is checked before days_in_month, which uses it as an index.
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return false;
  change([&](DosDateTime& wanted) {
    wanted.year = year;
    wanted.month = month;
    wanted.day = day;
  });
  return true;
}

bool DosClock::set_time(int hour, int minute, int second, int hundredths) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0 ||
      hundredths > 99)
    return false;
  change([&](DosDateTime& wanted) {
    wanted.hour = hour;
    wanted.minute = minute;
    wanted.second = second;
    wanted.hundredths = hundredths;
  });
  return true;
}

// Takes no lock itself, since now() does. The product needs 64 bits: noon is 4320000 hundredths,
// which gives 786520 ticks.
std::uint32_t DosClock::ticks_since_midnight() const {
  const DosDateTime time = now();
  const auto centiseconds =
      static_cast<std::uint64_t>(((time.hour * 60 + time.minute) * 60 + time.second) * 100 + time.hundredths);
  return static_cast<std::uint32_t>(centiseconds * 1193180 / 65536 / 100);
}

void DosClock::freeze_host_at(HostClock::time_point host) {
  std::lock_guard lock(mutex_);
  frozen_ = host;
}

}  // namespace qx9
