// The run time's file, search and clock calls, on a drive of the test's own: a
// native program gets the same DOS as a 16-bit one.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "qx9/os/controller.h"
#include "qx9/runtime/dos.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9 {
namespace {

namespace fs = std::filesystem;

// Prints the result of each call, so the test's comparison of the console text checks them all.
// The order matters: later steps open, find and leave open the file written first.
int files_main(int, char*[]) {
  int handle = -1;
  unsigned count = 0;
  // The first free handle is 5, as DOS gives 0 to 4 to the standard devices.
  unsigned error = _dos_creat("NEW.TXT", _A_NORMAL, &handle);
  cprintf("creat %u handle %d\r\n", error, handle);
  error = _dos_write(handle, "native bytes", 12, &count);
  cprintf("write %u count %u\r\n", error, count);
  error = _dos_close(handle);
  // The second close must fail with 6, the DOS error for an invalid handle.
  cprintf("close %u, again %u\r\n", error, _dos_close(handle));
  char buffer[32] = {};
  // Goes into the subdirectory and back out, in lower case, and must still reach NEW.TXT in the
  // root.
  error = _dos_open("sub\\..\\new.txt", 0, &handle);
  cprintf("open %u\r\n", error);
  // Asks for one byte less than the zeroed buffer holds, so the text printed next is always
  // terminated.
  error = _dos_read(handle, buffer, sizeof buffer - 1, &count);
  cprintf("read %u count %u: %s\r\n", error, count, buffer);
  _dos_close(handle);
  // Error 2 is a file not found; the path that climbs above the root gives 3, path not found.
  cprintf("open missing %u\r\n", _dos_open("NOSUCH.TXT", 0, &handle));
  cprintf("open above the root %u\r\n", _dos_open("..\\NEW.TXT", 0, &handle));
  find_t found;
  // The attribute adds directories to the ordinary files, so SUB is listed too, with attribute 10
  // hex. The loop ends on error 18, no more files.
  for (error = _dos_findfirst("*.*", _A_SUBDIR, &found); error == 0; error = _dos_findnext(&found))
    cprintf("found %s %02X %lu\r\n", found.name, static_cast<unsigned>(found.attrib),
            static_cast<unsigned long>(found.size));
  cprintf("then %u\r\n", error);
  dosdate_t date;
  _dos_getdate(&date);
  dostime_t time;
  _dos_gettime(&time);
  cprintf("%04u-%02u-%02u day %u %02u:%02u:%02u.%02u\r\n", date.year, date.month, date.day, date.dayofweek, time.hour,
          time.minute, time.second, time.hsecond);
  // Left open on purpose: the end of the program must close it and report one handle.
  _dos_open("NEW.TXT", 0, &handle);
  return 3;
}

TEST(RuntimeFiles, ANativeProgramOpensReadsFindsAndTellsTheTimeThroughDos) {
  const fs::path drive = fs::temp_directory_path() / "qx9-runtime-files";
  // Clears what an interrupted earlier run may have left, which would show up in the search
  // results.
  fs::remove_all(drive);
  fs::create_directories(drive / "SUB");
  std::ofstream(drive / "README.TXT") << "read me";
  testing::CapturedDiagnostics said;
  std::string console;
  std::mutex console_mutex;
  {
    // The controller lives in an inner block, so it is gone before the console text and
    // diagnostics are compared and the drive is deleted.
    Controller controller(drive, std::make_unique<TickClock>(), said.sink());
    std::tm evening{};
    evening.tm_year = 2025 - 1900;
    evening.tm_mon = 0;
    evening.tm_mday = 31;
    evening.tm_hour = 18;
    evening.tm_min = 5;
    evening.tm_sec = 9;
    // Lets mktime work out daylight saving for this local time, so the program reads back 18:05:09
    // in any time zone.
    evening.tm_isdst = -1;
    // Frozen before the start, so that the printed time, down to its hundredths, is the same in
    // every run. 31 January 2025 is a Friday, day 5 counted from Sunday.
    controller.dos().clock().freeze_host_at(std::chrono::system_clock::from_time_t(std::mktime(&evening)));
    ProgramTask& task = controller.start("files", files_main, {}, [&](std::string_view bytes) {
      std::lock_guard lock(console_mutex);
      console += bytes;
    });
    EXPECT_EQ(task.join(), 3);
  }
  EXPECT_EQ(console,
            "creat 0 handle 5\r\n"
            "write 0 count 12\r\n"
            "close 0, again 6\r\n"
            "open 0\r\n"
            "read 0 count 12: native bytes\r\n"
            "open missing 2\r\n"
            "open above the root 3\r\n"
            "found NEW.TXT 20 12\r\n"
            "found README.TXT 20 7\r\n"
            "found SUB 10 0\r\n"
            "then 18\r\n"
            "2025-01-31 day 5 18:05:09.00\r\n");
  EXPECT_EQ(said.lines(),
            std::vector<std::string>{"qx9: files: 1 file handle(s) still open at program end; closed"});
  fs::remove_all(drive);
}

}  // namespace
}  // namespace qx9
