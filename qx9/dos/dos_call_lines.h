// The programs' DOS and BIOS calls as the simulator's lines on stderr (tier
// kDosCalls), one for each call once it has returned, naming its program:
//
//   qx9: dos: dosfiles.com: 3Dh open "DATA.TXT" mode 00h -> handle 5
//   qx9: bios: poller.com: int 16h 01h key status -> no key
//
// While it lives the controller's DOS keeps its log of calls (dos_call_log.h),
// which it reads on a thread of its own as the board lines read the machine's
// tap: it says what came, then rests kPace before it looks again, so a slow stderr
// never holds up a program and a program calling DOS in a tight loop wakes it at
// most 1/kPace times a second. Calls that came faster than stderr took them are
// counted in one line in their place: "qx9: dos: 5120 calls came faster than stderr
// took them: not said".
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "qx9/dos/dos_call_log.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

class DosCallLines : private DosCallLog::Reader {
 public:
  // How long the writer rests after saying what came: a line is said at most this
  // late.
  static constexpr std::chrono::milliseconds kPace{5};

  // Says the calls noted in `log` from now on; both must outlive it.
  DosCallLines(DosCallLog& log, Diagnostics& diagnostics);
  // The log is no longer kept; every call noted in it before is said.
  ~DosCallLines();
  DosCallLines(const DosCallLines&) = delete;
  DosCallLines& operator=(const DosCallLines&) = delete;

  // Says at once every call noted so far, for one who reads the lines next.
  void say_now();

 private:
  void missed(std::uint64_t calls) override;
  void call(const TracedCall& call, const std::string& program) override;
  void run();

  DosCallLog& log_;
  Diagnostics& diagnostics_;
  std::mutex reading_;
  std::string line_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qx9
