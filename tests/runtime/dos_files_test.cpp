// The run time's file, search and clock calls, on a drive of the test's own: a
// native program gets the same DOS as a 16-bit one.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/dos/dos_call_lines.h"
#include "qx9/os/controller.h"
#include "qx9/runtime/dos.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9 {
namespace {

namespace fs = std::filesystem;

// Prints the result of each step as it goes, so the console text becomes the record that the tests
// compare line by line. The steps build on each other: the file created first is opened again by
// another path, then found by the search, and opened once more just before the end. The return
// value 3 is what run_files expects from the join.
int files_main(int, char*[]) {
  int handle = -1;
  unsigned count = 0;
  // The handle comes out as 5 because a DOS program starts with handles 0 to 4 taken by its
  // standard devices.
  unsigned error = _dos_creat("NEW.TXT", _A_NORMAL, &handle);
  cprintf("creat %u handle %d\r\n", error, handle);
  error = _dos_write(handle, "native bytes", 12, &count);
  cprintf("write %u count %u\r\n", error, count);
  error = _dos_close(handle);
  // The second close runs while the arguments are worked out, before anything is printed, so the
  // trace has both closes ahead of this line's write. It gives 6, invalid handle, while error
  // still holds the 0 of the first close.
  cprintf("close %u, again %u\r\n", error, _dos_close(handle));
  char buffer[32] = {};
  // Lower case and a detour through the subfolder must still lead to the NEW.TXT made above.
  error = _dos_open("sub\\..\\new.txt", 0, &handle);
  cprintf("open %u\r\n", error);
  // Asking for 31 of the 32 bytes leaves the last zero of the buffer in place, so the text is
  // terminated for %s however much is read.
  error = _dos_read(handle, buffer, sizeof buffer - 1, &count);
  cprintf("read %u count %u: %s\r\n", error, count, buffer);
  _dos_close(handle);
  cprintf("open missing %u\r\n", _dos_open("NOSUCH.TXT", 0, &handle));
  cprintf("open above the root %u\r\n", _dos_open("..\\NEW.TXT", 0, &handle));
  // Asking for _A_SUBDIR adds folders to the ordinary files, so SUB is listed with attribute 10
  // beside the files with 20. The loop ends on the first error, which is 18, no more files, once
  // all three entries are told.
  find_t found;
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
  // This handle is still open at the return, which brings the one diagnostic line that the
  // untraced test expects.
  _dos_open("NEW.TXT", 0, &handle);
  return 3;
}

// What a run of files_main on a drive of its own shows: its console and what the
// simulator said, with the trace of calls when it is asked for.
struct FilesRun {
  std::string console;
  std::vector<std::string> said;
};

// Builds a fresh drive, runs files_main on it to its end and gathers what it showed. The flag is
// part of the folder's name, 0 or 1, so the traced and the untraced run don't share a drive.
FilesRun run_files(bool traced) {
  const fs::path drive = fs::temp_directory_path() / ("qx9-runtime-files-" + std::to_string(traced));
  fs::remove_all(drive);
  fs::create_directories(drive / "SUB");
  // The temporary stream closes at the end of the statement, so the 7 bytes are on disk before the
  // controller starts; the search prints that size.
  std::ofstream(drive / "README.TXT") << "read me";
  testing::CapturedDiagnostics said;
  FilesRun run;
  std::mutex console_mutex;
  {
    // The controller lives in a block of its own, so it is gone before the diagnostics are read.
    // The collector is declared outside because the controller holds its sink.
    Controller controller(drive, std::make_unique<TickClock>(), said.sink());
    std::tm evening{};
    // tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025. The 31st is a
    // Friday, printed as day 5.
    evening.tm_year = 2025 - 1900;
    evening.tm_mon = 0;
    evening.tm_mday = 31;
    evening.tm_hour = 18;
    evening.tm_min = 5;
    evening.tm_sec = 9;
    evening.tm_isdst = -1;
    // mktime reads the fields as local time, and whole seconds give the hundredths .00. The clock
    // is frozen before the program starts, so the printed time doesn't depend on when the test
    // runs.
    controller.dos().clock().freeze_host_at(std::chrono::system_clock::from_time_t(std::mktime(&evening)));
    std::optional<DosCallLines> lines;
    // Set up before the start, so that the trace has the program's very first call.
    if (traced) lines.emplace(controller.dos().call_log(), controller.diagnostics());
    ProgramTask& task = controller.start("files", files_main, {}, [&](std::string_view bytes) {
      std::lock_guard lock(console_mutex);
      run.console += bytes;
    });
    EXPECT_EQ(task.join(), 3);
  }
  run.said = said.lines();
  fs::remove_all(drive);
  return run;
}

TEST(RuntimeFiles, ANativeProgramOpensReadsFindsAndTellsTheTimeThroughDos) {
  const FilesRun run = run_files(false);
  EXPECT_EQ(run.console,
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
  EXPECT_EQ(run.said, std::vector<std::string>{"qx9: files: 1 file handle(s) still open at program end; closed"});
}

// The native run time's int86x reaches the DOS the 16-bit programs call, and its
// trace alike.
TEST(RuntimeFiles, ANativeProgramsDosCallsAreTracedAsA16BitProgramsAre) {
  const FilesRun run = run_files(true);
  std::string calls;
  // Keeps the trace lines only; the one about the open handle starts with "qx9: files: " and drops
  // out.
  for (const std::string& line : run.said) {
    if (line.starts_with("qx9: dos: ")) calls += line + "\n";
  }
  // The raw string begins with the line break after its parenthesis, hence the one put before
  // calls. Its \r\n are plain characters, as the trace spells out control bytes: "creat 0 handle
  // 5" and its two line-end bytes make count 18.
  EXPECT_EQ("\n" + calls, R"(
qx9: dos: files: 3Ch create "NEW.TXT" attr 00h -> handle 5
qx9: dos: files: 40h write handle 1 count 18 "creat 0 handle 5\r\n" -> 18 bytes
qx9: dos: files: 40h write handle 5 count 12 "native bytes" -> 12 bytes
qx9: dos: files: 40h write handle 1 count 18 "write 0 count 12\r\n" -> 18 bytes
qx9: dos: files: 3Eh close handle 5 -> ok
qx9: dos: files: 3Eh close handle 5 -> error 6 (invalid handle)
qx9: dos: files: 40h write handle 1 count 18 "close 0, again 6\r\n" -> 18 bytes
qx9: dos: files: 3Dh open "sub\..\new.txt" mode 00h -> handle 5
qx9: dos: files: 40h write handle 1 count 8 "open 0\r\n" -> 8 bytes
qx9: dos: files: 3Fh read handle 5 count 31 -> 12 bytes "native bytes"
qx9: dos: files: 40h write handle 1 count 31 "read 0 count 12: native bytes\r\n" -> 31 bytes
qx9: dos: files: 3Eh close handle 5 -> ok
qx9: dos: files: 3Dh open "NOSUCH.TXT" mode 00h -> error 2 (file not found)
qx9: dos: files: 40h write handle 1 count 16 "open missing 2\r\n" -> 16 bytes
qx9: dos: files: 3Dh open "..\NEW.TXT" mode 00h -> error 3 (path not found)
qx9: dos: files: 40h write handle 1 count 23 "open above the root 3\r\n" -> 23 bytes
qx9: dos: files: 2Fh get transfer area -> 0000:0000
qx9: dos: files: 1Ah set transfer area 100D:0000 -> ok
qx9: dos: files: 4Eh find first "*.*" attr 10h -> "NEW.TXT"
qx9: dos: files: 1Ah set transfer area 0000:0000 -> ok
qx9: dos: files: 40h write handle 1 count 21 "found NEW.TXT 20 12\r\n" -> 21 bytes
qx9: dos: files: 2Fh get transfer area -> 0000:0000
qx9: dos: files: 1Ah set transfer area 1010:0000 -> ok
qx9: dos: files: 4Fh find next -> "README.TXT"
qx9: dos: files: 1Ah set transfer area 0000:0000 -> ok
qx9: dos: files: 40h write handle 1 count 23 "found README.TXT 20 7\r\n" -> 23 bytes
qx9: dos: files: 2Fh get transfer area -> 0000:0000
qx9: dos: files: 1Ah set transfer area 1012:0000 -> ok
qx9: dos: files: 4Fh find next -> "SUB"
qx9: dos: files: 1Ah set transfer area 0000:0000 -> ok
qx9: dos: files: 40h write handle 1 count 16 "found SUB 10 0\r\n" -> 16 bytes
qx9: dos: files: 2Fh get transfer area -> 0000:0000
qx9: dos: files: 1Ah set transfer area 1014:0000 -> ok
qx9: dos: files: 4Fh find next -> error 18 (no more files)
qx9: dos: files: 1Ah set transfer area 0000:0000 -> ok
qx9: dos: files: 40h write handle 1 count 9 "then 18\r\n" -> 9 bytes
qx9: dos: files: 2Ah get date -> 2025-01-31 (Friday)
qx9: dos: files: 2Ch get time -> 18:05:09.00
qx9: dos: files: 40h write handle 1 count 30 "2025-01-31 day 5 18:05:09.00\r\n" -> 30 bytes
qx9: dos: files: 3Dh open "NEW.TXT" mode 00h -> handle 5
)");
}

}  // namespace
}  // namespace qx9
