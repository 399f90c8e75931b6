// The DOS services where the controller answers on purpose otherwise than the
// recorded DOS, and the bad input a program may give them, served for a task
// that is never started, in its program's memory, on a drive of the test's own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx9/cpu/dos_program_file.h"
#include "qx9/machine/protection_fault.h"
#include "tests/cpu/cpu_test_files.h"
#include "tests/cpu/dos_services_fixture.h"

namespace qx9 {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Serves single DOS and BIOS calls for a program that is not running and checks what comes back. A
// test loads AX, BX, CX and DX with registers(), lets put() lay a name or text in the program's
// data segment and give its offset, and hands the registers to dos() or bios(). The answer is read
// from the returned registers and flags, and the effects from memory(), console_, said_ and the
// files of drive_. Within a test the calls share one handle table, current directory, console
// input, clock and last error, so their order matters. Names put at the same offset overwrite each
// other.
class DosServicesTest : public DosServicesFixture {};

// The table tells two refusals apart: error 2 when the last name of the path is missing or
// unusable, error 3 when the way to it is, or when the path leaves the drive. Error 5 is for
// something that exists but may not be used that way, such as a device or a directory.
TEST_F(DosServicesTest, NamesThatLeadNowhereOrOutsideTheDriveAreRefused) {
  struct Case {
    const char* what;
    std::uint16_t function;
    std::string name;
    std::string answer;
  };
  // The one "ok" shows that ".." as such is allowed: SUB\.. comes back to the root, while
  // SUB\..\.. goes one step above it and gets error 3. AUX.TXT is refused like AUX, since DOS
  // takes a device name for the device whatever its extension. In 3D05 the access mode is the low
  // byte, and the modes end at 2.
  const Case cases[] = {
      {"create with a wildcard", 0x3C00, "*.TXT", "error 2"},
      {"create with '?'", 0x3C00, "A?.TXT", "error 2"},
      {"make a directory with a wildcard", 0x3900, "NEW*", "error 2"},
      {"a wildcard in a directory", 0x3D00, "S*B\\HELLO.TXT", "error 3"},
      {"a 200-byte name", 0x3D00, std::string(200, 'A'), "error 3"},
      {"a 200-byte name to create", 0x3C00, std::string(200, 'A'), "error 3"},
      {"'..' above the root", 0x3D00, "..\\HELLO.TXT", "error 3"},
      {"'..' above the root, deep", 0x3D00, "SUB\\..\\..\\HELLO.TXT", "error 3"},
      {"'..' inside the drive", 0x3D00, "SUB\\..\\HELLO.TXT", "ok"},
      {"a host path", 0x3D00, "/etc/passwd", "error 3"},
      {"a host path with the drive", 0x3D00, "C:\\..\\etc\\passwd", "error 3"},
      {"another drive", 0x3D00, "D:\\HELLO.TXT", "error 3"},
      {"a link to a file outside", 0x3D00, "LINK.TXT", "error 2"},
      {"a link to a directory outside", 0x3D00, "LINKDIR\\SECRET.TXT", "error 3"},
      {"change into a link", 0x3B00, "LINKDIR", "error 3"},
      {"delete a link", 0x4100, "LINK.TXT", "error 2"},
      {"a FIFO", 0x3D00, "FIFO", "error 2"},
      {"a host name that is no 8.3 name, cut", 0x3D00, "LongHostName.txt", "error 2"},
      {"the printer", 0x3D00, "PRN", "error 5"},
      {"a device with an extension", 0x3C00, "AUX.TXT", "error 5"},
      {"delete a device", 0x4100, "NUL", "error 5"},
      {"a directory", 0x3D00, "SUB", "error 5"},
      {"create over a directory", 0x3C00, "SUB", "error 5"},
      {"open with access 5", 0x3D05, "HELLO.TXT", "error 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuState done = dos(registers(c.function, 0, 0, put(0, c.name)));
    EXPECT_EQ(answer(done), c.answer);
    // With carry clear, AX of an open is a handle and not an error code; it is closed so that no
    // case leaves the table fuller for the next one.
    if (!(done.flags & kCarry) && c.function == 0x3D00) dos(registers(0x3E00, done.ax));
  }
  // The answers alone do not prove that nothing happened. The file behind the link must keep its
  // text, the link itself must survive the refused delete, and no host file may have been made
  // with a literal '*' in its name.
  EXPECT_EQ(file_text(drive_.outside() / "SECRET.TXT"), "secret\r\n");
  EXPECT_TRUE(fs::is_symlink(drive_.root() / "LINK.TXT"));
  EXPECT_FALSE(fs::exists(drive_.root() / "*.TXT"));
  EXPECT_TRUE(said_.lines().empty());
}

TEST_F(DosServicesTest, FindListsOnlyFilesAndDirectoriesWithDosNames) {
  // The search writes its record to the transfer area set here, at offset 0100h of the data
  // segment. The name found starts 30 bytes into that record and ends with a zero byte, which the
  // loop relies on.
  dos(registers(0x1A00, 0, 0, 0x0100));
  std::vector<std::string> names;
  // Attribute 10h in CX asks for directories besides plain files, without which SUB would not be
  // listed. The loop ends at the first answer with carry set.
  for (CpuState found = dos(registers(0x4E00, 0, 0x10, put(0, "*.*")));
       !(found.flags & kCarry); found = dos(registers(0x4F00)))
    names.emplace_back(reinterpret_cast<const char*>(memory().at(kDataLinear + 0x100 + 30)));
  // Error 18 is "no more files": the search ended because the list did, and not through another
  // failure that also sets carry. The links, the FIFO and the long host name that the drive holds
  // have to be absent from the list.
  EXPECT_EQ(dos(registers(0x5900)).ax, 18);
  EXPECT_EQ(names, (std::vector<std::string>{"HELLO.TXT", "SUB"}));
}

TEST_F(DosServicesTest, AReadOnlyFileIsNeitherWrittenNorDeleted) {
  EXPECT_EQ(answer(dos(registers(0x4301, 0, 1, put(0, "HELLO.TXT")))), "ok");
  const CpuState attributes = dos(registers(0x4300, 0, 0, put(0, "HELLO.TXT")));
  // Read-only is 01h and archive is 20h. The program set just 01h, yet reads 21h, and after
  // setting 0 it reads 20h: the archive bit is reported for a file whatever was set here.
  EXPECT_EQ(attributes.cx, 0x21);
  EXPECT_EQ(answer(dos(registers(0x3D01, 0, 0, put(0, "HELLO.TXT")))), "error 5");
  EXPECT_EQ(answer(dos(registers(0x3C00, 0, 0, put(0, "HELLO.TXT")))), "error 5");
  EXPECT_EQ(answer(dos(registers(0x4100, 0, 0, put(0, "HELLO.TXT")))), "error 5");
  EXPECT_EQ(answer(dos(registers(0x4301, 0, 0, put(0, "HELLO.TXT")))), "ok");
  EXPECT_EQ(dos(registers(0x4300, 0, 0, put(0, "HELLO.TXT"))).cx, 0x20);
  EXPECT_EQ(dos(registers(0x4300, 0, 0, put(0, "SUB"))).cx, 0x10);
  // Bit 10h marks a directory, which a program cannot turn a file into.
  EXPECT_EQ(answer(dos(registers(0x4301, 0, 0x10, put(0, "HELLO.TXT")))), "error 5");
  // Create empties a file that exists, so the text still being there shows that the refused create
  // stopped before it cut the file.
  EXPECT_EQ(file_text(drive_.root() / "HELLO.TXT"), "Hello\r\n");
}

TEST_F(DosServicesTest, SeekTo4GiBLeavesNothingToReadAndNothingWritten) {
  const std::uint16_t handle = open("HELLO.TXT", 2);
  // The offset is CX:DX, so FFFF:FFFF is 4294967295, the largest position 32 bits can hold. The
  // new position comes back in DX:AX.
  const CpuState far = dos(registers(0x4200, handle, 0xFFFF, 0xFFFF));
  EXPECT_EQ(answer(far), "ok");
  EXPECT_EQ(far.dx, 0xFFFF);
  EXPECT_EQ(far.ax, 0xFFFF);
  EXPECT_EQ(dos(registers(0x3F00, handle, 16, 0x100)).ax, 0);
  // There is no room for even one byte at this position. The answer is a success with a count of
  // 0, the way DOS reports a full disk, so a program has to compare AX with the count it asked
  // for.
  const CpuState written = dos(registers(0x4000, handle, 16, 0x100));
  EXPECT_EQ(answer(written), "ok");
  EXPECT_EQ(written.ax, 0) << "no file grows past 4 GiB less one";
  // Origin 3 is none.
  EXPECT_EQ(answer(dos(registers(0x4203, handle))), "error 1");
  dos(registers(0x3E00, handle));
  // "Hello" with CR and LF is 7 bytes: neither the far seek nor the write after it made the file
  // longer.
  EXPECT_EQ(fs::file_size(drive_.root() / "HELLO.TXT"), 7u);
}

TEST_F(DosServicesTest, ABufferRunningPastItsSegmentIsAFaultAndNothingIsRead) {
  const std::uint16_t handle = open("HELLO.TXT");
  // FFF0h + 20h is 10010h, 10h bytes past the end of a 64 KiB segment. The file has just 7 bytes,
  // which would fit, but the whole count the program gave is what is checked.
  EXPECT_THROW(dos(registers(0x3F00, handle, 0x20, 0xFFF0)), GeneralProtectionFault);
  // Seeking by 0 from the current place asks for the position without moving it. It is still 0, so
  // the fault came before a byte was taken from the file.
  const CpuState position = dos(registers(0x4201, handle));
  EXPECT_EQ(position.ax, 0);
  EXPECT_THROW(dos(registers(0x4000, 1, 0x20, 0xFFF0)), GeneralProtectionFault);
  dos(registers(0x3E00, handle));
}

TEST_F(DosServicesTest, AFileAnotherProgramHasOpenIsNeitherDeletedNorRenamed) {
  const std::unique_ptr<ProgramTask> other = unstarted_task("other.com");
  // Both the name and the call belong to the other task: DS:DX is looked up in the memory of the
  // task the call is served for, so the name has to be put there.
  const CpuState opened = dos(registers(0x3D00, 0, 0, put(0, "HELLO.TXT", other.get())), other.get());
  ASSERT_EQ(answer(opened), "ok");
  EXPECT_EQ(answer(dos(registers(0x4100, 0, 0, put(0, "HELLO.TXT")))), "error 5");
  CpuState rename = registers(0x5600, 0, 0, put(0, "HELLO.TXT"));
  // Rename takes two names at once, the new one at ES:DI, so it goes to 40h where it does not
  // overwrite the old name at 0.
  rename.di = put(0x40, "BYE.TXT");
  EXPECT_EQ(answer(dos(rename)), "error 5");
  // Opening it too is allowed, as DOS allows it without sharing modes.
  const std::uint16_t mine = open("HELLO.TXT", 2);
  dos(registers(0x3E00, mine));
  // Handle numbers count within one task, so this one has to be closed for the task that opened
  // it. The rename below succeeds once neither task holds the file.
  dos(registers(0x3E00, opened.ax), other.get());
  EXPECT_EQ(answer(dos(rename)), "ok");
  EXPECT_TRUE(fs::exists(drive_.root() / "BYE.TXT"));
}

// As a native program's CGI function and its main routine may: each its own file,
// at the same time, through the one handle table.
TEST_F(DosServicesTest, TwoThreadsOfOneProgramCallDosOneCallAtATime) {
  // The name serves as the text written too. Each thread has its own offset, 100h or 200h, so they
  // share the handle table but no bytes of memory. An ASSERT that fails in here returns from the
  // lambda, ending that thread's rounds and not the test.
  const auto writer = [this](std::uint16_t place, const std::string& name) {
    put(place, name);
    // Many short rounds give the two threads the chance to meet inside create, write and close.
    // Create empties the file again, so the last round leaves one copy of the name.
    for (int round = 0; round < 200; ++round) {
      const CpuState created = dos(registers(0x3C00, 0, 0, place));
      ASSERT_EQ(answer(created), "ok");
      CpuState write = registers(0x4000, created.ax, static_cast<std::uint16_t>(name.size()), place);
      ASSERT_EQ(dos(write).ax, name.size());
      ASSERT_EQ(answer(dos(registers(0x3E00, created.ax))), "ok");
    }
  };
  std::thread other(writer, 0x200, "OTHER.TXT");
  writer(0x100, "MINE.TXT");
  other.join();
  EXPECT_EQ(file_text(drive_.root() / "MINE.TXT"), "MINE.TXT");
  EXPECT_EQ(file_text(drive_.root() / "OTHER.TXT"), "OTHER.TXT");
  // No file was still open: a handle lost or given to both threads would show here or in the
  // answers above.
  EXPECT_EQ(task_->dos().handles.close_all(), 0u);
}

TEST_F(DosServicesTest, TheHandleTableHoldsTwentyAndDuplicatesOntoAnyOfThem) {
  std::vector<std::uint16_t> handles;
  // Handles 0 to 4 are the standard ones, so fifteen opens take 5 to 19 and fill the table of
  // twenty.
  for (int i = 0; i < 15; ++i) handles.push_back(open("HELLO.TXT"));
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(answer(dos(registers(0x3D00, 0, 0, put(0, "HELLO.TXT")))), "error 4");
  EXPECT_EQ(answer(dos(registers(0x4500, 5))), "error 4");
  // Function 59h explains the last failure, here the duplicate that found no free slot. BX 0104h
  // is class 1, out of resources, in BH and advice 4, end after cleaning up, in BL.
  const CpuState error = dos(registers(0x5900));
  EXPECT_EQ(error.ax, 4);
  EXPECT_EQ(error.bx, 0x0104);
  // A standard handle closed is free for the next file.
  dos(registers(0x3E00, 3));
  EXPECT_EQ(open("HELLO.TXT"), 3);
  // Handles end at 19, so 20 is no place to duplicate onto, although 3 is a good source.
  EXPECT_EQ(answer(dos(registers(0x4600, 3, 20))), "error 6");
  // Fifteen files at 5 to 19 and the one at 3 make 16. The standard handles still open are not
  // counted.
  EXPECT_EQ(task_->dos().handles.close_all(), 16u);
}

TEST_F(DosServicesTest, DirectoriesAboveTheRootAndTheCurrentOneAreRefused) {
  EXPECT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "SUB")))), "ok");
  // From SUB the first ".." reaches the root and the second would pass it. The change is refused
  // as a whole, and not carried out as far as it goes: the current directory is still SUB below.
  EXPECT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "..\\..")))), "error 3");
  EXPECT_EQ(answer(dos(registers(0x3A00, 0, 0, put(0, "\\SUB")))), "error 16");
  const CpuState current = dos(registers(0x4700, 0, 0, 0));
  EXPECT_EQ(answer(current), "ok");
  // The path comes without a drive letter and without a leading backslash, so in the root it would
  // be empty.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory().at(kDataLinear))), "SUB");
  // Drives count from 1 here, with 0 for the current one, so 5 is E.
  EXPECT_EQ(answer(dos(registers(0x4700, 0, 0, 5))), "error 15");
  const CpuState error = dos(registers(0x5900));
  EXPECT_EQ(error.ax, 15);
  // Class 8, not found, is in BH and advice 3, ask the user again, in BL. CH, checked next, is 2
  // for a block device.
  EXPECT_EQ(error.bx, 0x0803);
  EXPECT_EQ(error.cx >> 8, 2);
  // The directory has to be left first: the same removal got error 16 while SUB was the current
  // one.
  EXPECT_EQ(answer(dos(registers(0x3B00, 0, 0, put(0, "\\")))), "ok");
  EXPECT_EQ(answer(dos(registers(0x3A00, 0, 0, put(0, "SUB")))), "ok");
}

TEST_F(DosServicesTest, InputAtItsEndReadsAsTheEndOfFileMark) {
  give_input("x");
  // Function 0B looks without taking: AL is FFh for a waiting byte, and the 'x' is still there for
  // the read that follows. After that read the input is at its end for the whole table.
  EXPECT_EQ(dos(registers(0x0B00)).ax, 0x0BFF);
  EXPECT_EQ(dos(registers(0x0100)).ax, 0x0178);
  struct Case {
    const char* what;
    CpuState in;
    std::uint16_t ax, zero;
  };
  // The reads that return a character have no way to say "none", so they give 1Ah, Ctrl-Z.
  // Function 06 tells it by the zero flag and 3F by a count of 0. AH keeps the function number, as
  // in 011Ah for function 01.
  const Case cases[] = {
      {"01", registers(0x0100), 0x011A, 0},
      {"07", registers(0x0700), 0x071A, 0},
      {"08", registers(0x0800), 0x081A, 0},
      {"0B: nothing waits", registers(0x0B00), 0x0B00, 0},
      {"06 FF: nothing waits", registers(0x0600, 0, 0, 0xFF), 0x0600, kZero},
      {"0C then 08", registers(0x0C08), 0x0C1A, 0},
      {"3F on handle 0", registers(0x3F00, 0, 10, 0x100), 0x0000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CpuState out = dos(c.in);
    EXPECT_EQ(out.ax, c.ax);
    EXPECT_EQ(out.flags & kZero, c.zero);
    EXPECT_EQ(out.flags & kCarry, 0);
  }
  EXPECT_EQ(console_, "");
}

TEST_F(DosServicesTest, ALineKeepsWhatFitsEchoesItAndEndsAtTheEndOfInput) {
  give_input("abcdefg\rxy\bz");
  // The first byte of the buffer is its room, with the closing CR included: 5 leaves space for
  // four characters. It stays as it is, so the second call uses it again.
  memory().at(kDataLinear)[0] = std::byte{5};
  dos(registers(0x0A00, 0, 0, 0));
  // The count byte says 4 and leaves out the CR. The literal is split because a to d are hex
  // digits, which would otherwise be read as part of \x04.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory().at(kDataLinear + 1)), 6), "\x04" "abcd\r");
  dos(registers(0x0A00, 0, 0, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory().at(kDataLinear + 1)), 4), "\x02" "xz\r");
  // 'e', 'f' and 'g' do not fit, and each rings the bell instead of being echoed. The backspace is
  // echoed as back, blank, back, to wipe out the 'y'. The second line has no CR in the input, so
  // its end stands for one.
  EXPECT_EQ(console_, "abcd\a\a\a\rxy\b \bz\r");
}

// As Ctrl-C ends `qx9 run` while the program waits for a key.
TEST_F(DosServicesTest, AProgramWaitingForInputThatNeverComesStopsWhenAsked) {
  // A pipe whose writing end stays open and unused neither gives a byte nor ends. If that end were
  // closed early, the program would see the end of its input and there would be no wait to stop.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  controller_.dos().set_console_input(ConsoleInput::from_descriptor(ends[0]));
  std::mutex mutex;
  std::condition_variable written;
  std::string console;
  ProgramTask& task = controller_.start(read_dos_program(testing::program_path("dosinput.com")), {},
                                        [&](std::string_view bytes) {
                                          // Output arrives on another thread than the test's, so
                                          // the text is changed and compared under the lock.
                                          std::lock_guard lock(mutex);
                                          console += bytes;
                                          written.notify_all();
                                        });
  {
    // It says that no input waits, then waits for a byte.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(10), [&] { return console == "0000 \r\n"; }))
        << console;
  }
  task.request_stop();
  // join() comes back with the exit value for a stopped program, although the read it was waiting
  // in never got a byte. The pipe is closed after that, when nobody reads it any more.
  EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  ::close(ends[0]);
  ::close(ends[1]);
}

// `qx9 run` at a terminal: the terminal echoes what is typed and turns Enter into LF.
TEST_F(DosServicesTest, AtATerminalALineEndsWithItsLfAndIsEchoedOnlyByTheTerminal) {
  at_a_terminal();
  type("typed\r");
  memory().at(kDataLinear)[0] = std::byte{20};
  dos(registers(0x0A00, 0, 0, 0));
  // The Enter typed arrives as an LF, but the program finds the CR that DOS promises at the end of
  // a line.
  EXPECT_EQ(line_read(), "typed\r");
  // An echo from the controller would show each character twice, next to the terminal's own.
  EXPECT_EQ(console_, "");
}

// A file from a Linux host, where DOS would read the whole input as one line.
TEST_F(DosServicesTest, InInputWithoutCrAnLfEndsALineUntilACrComes) {
  // "one" ends at its LF because no CR has been seen yet. "two" ends at its CR, and from then on
  // an LF is an ordinary byte: the third line starts with the LF left behind the CR and runs to
  // the end of the input, which adds the closing CR.
  give_input("one\ntwo\r\nthree\n");
  const auto read_line = [this] {
    // A room of 20 is more than the longest line here needs, so none of them is cut.
    memory().at(kDataLinear)[0] = std::byte{20};
    dos(registers(0x0A00, 0, 0, 0));
    return line_read();
  };
  EXPECT_EQ(read_line(), "one\r");
  EXPECT_EQ(read_line(), "two\r") << "a CR ends it before its LF";
  EXPECT_EQ(read_line(), "\nthree\n\r") << "once a CR came, an LF is a byte of the line, as DOS reads it";
  EXPECT_EQ(console_, "one\rtwo\r\nthree\n\r");
}

TEST_F(DosServicesTest, TheKeyboardOfTheBiosGetsATerminalsKeys) {
  at_a_terminal();
  type("qr\r");
  // The key status does not wait, so the typed keys must have arrived before it is asked.
  await_input();
  const CpuState status = bios(0x16, registers(0x0100));
  EXPECT_EQ(status.ax, 'q');
  EXPECT_EQ(status.flags & kZero, 0);
  // The status call left the 'q' in place, so the read gets the same key. The DOS read after it
  // gets the 'r': both services take from one stream.
  EXPECT_EQ(bios(0x16, registers(0x0000)).ax, 'q');
  EXPECT_EQ(dos(registers(0x0800)).ax, 0x0800 | 'r');
}

TEST_F(DosServicesTest, RedirectedInputNeverReachesTheKeyboardOfTheBios) {
  give_input("qr");
  // Zero flag set means no key. Both the plain status and the extended one, 11h, say so, although
  // two bytes of input wait for DOS.
  EXPECT_EQ(bios(0x16, registers(0x0100)).flags & kZero, kZero);
  EXPECT_EQ(bios(0x16, registers(0x1100)).flags & kZero, kZero);
  EXPECT_EQ(dos(registers(0x0800)).ax, 0x0800 | 'q') << "the input is still all there for DOS";
}

TEST_F(DosServicesTest, TheClockIsTheControllersOwnAndSetOnlyForIt) {
  // Noon on 24 December 2026 in local time, with mktime() left to find out about summer time. The
  // 250 ms added below make the hundredths and the ticks worth checking.
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 24;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const auto host = std::chrono::system_clock::from_time_t(std::mktime(&noon)) + std::chrono::milliseconds(250);
  controller_.dos().clock().freeze_host_at(host);
  const CpuState date = dos(registers(0x2A00));
  EXPECT_EQ(date.cx, 2026);
  // DOS packs plain binary numbers: 0Ch is month 12 in DH and 18h is day 24 in DL. The time
  // likewise has hour 0Ch in CH, and DL 19h is 25 hundredths.
  EXPECT_EQ(date.dx, 0x0C18);
  EXPECT_EQ(date.ax & 0xFF, 4) << "a Thursday";
  const CpuState time = dos(registers(0x2C00));
  EXPECT_EQ(time.cx, 0x0C00);
  EXPECT_EQ(time.dx, 0x0019);
  // The BIOS counts 1573040 ticks a day, so noon is 786520, and a quarter of a second adds 4.55,
  // cut to 4. The high word is in CX. Asking twice is harmless since the clock stands still.
  EXPECT_EQ(bios(0x1A, registers(0x0000)).dx | bios(0x1A, registers(0x0000)).cx << 16, 786524u);
  const CpuState clock_time = bios(0x1A, registers(0x0200));
  // The BIOS clock answers in BCD, where the hex digits read as decimal: 1200h is 12:00, 2026h the
  // year and 1224h the 24th of the 12th.
  EXPECT_EQ(clock_time.cx, 0x1200);
  EXPECT_EQ(clock_time.dx, 0x0000);
  const CpuState clock_date = bios(0x1A, registers(0x0400));
  EXPECT_EQ(clock_date.cx, 0x2026);
  EXPECT_EQ(clock_date.dx, 0x1224);

  // 0102h is 2 January, and below 0817h with 2A00h is 08:23:42. AL is 0 when the value is taken
  // and FFh when it is refused.
  EXPECT_EQ(dos(registers(0x2B00, 0, 2030, 0x0102)).ax & 0xFF, 0);
  EXPECT_EQ(dos(registers(0x2D00, 0, 0x0817, 0x2A00)).ax & 0xFF, 0);
  EXPECT_EQ(dos(registers(0x2A00)).cx, 2030);
  EXPECT_EQ(dos(registers(0x2A00)).dx, 0x0102);
  EXPECT_EQ(dos(registers(0x2C00)).cx, 0x0817);
  EXPECT_EQ(dos(registers(0x2B00, 0, 2030, 0x021E)).ax & 0xFF, 0xFF) << "30 February";
  EXPECT_EQ(dos(registers(0x2D00, 0, 0x1800)).ax & 0xFF, 0xFF) << "24:00";
  // DOS dates start in 1980, so the year before is refused. The date read next shows that none of
  // the refused values changed the clock.
  EXPECT_EQ(dos(registers(0x2B00, 0, 1979, 0x0101)).ax & 0xFF, 0xFF);
  EXPECT_EQ(dos(registers(0x2A00)).cx, 2030);

  // A file written now is dated by this clock, one dated by its program keeps that.
  const CpuState created = dos(registers(0x3C00, 0, 0, put(0, "NEW.TXT")));
  dos(registers(0x4000, created.ax, 3, 0));
  dos(registers(0x3E00, created.ax));
  const std::uint16_t written = open("NEW.TXT");
  const CpuState stamp = dos(registers(0x5700, written));
  // A file date holds the years since 1980 in the bits from 9, the month from bit 5 and the day
  // below. The time holds seconds in steps of two, so 42 is stored as 21.
  EXPECT_EQ(stamp.dx, (2030 - 1980) << 9 | 1 << 5 | 2);
  EXPECT_EQ(stamp.cx, 8 << 11 | 23 << 5 | 21);
  dos(registers(0x3E00, written));
  const std::uint16_t dated = open("NEW.TXT", 2);
  dos(registers(0x4000, dated, 3, 0));
  // 5A21h is 1 January 2025 and 6000h is 12:00. The date is set after the write and before the
  // close, so neither may put the clock's time over it.
  dos(registers(0x5701, dated, 0x6000, 0x5A21));
  dos(registers(0x3E00, dated));
  EXPECT_EQ(dos(registers(0x5700, open("NEW.TXT"))).dx, 0x5A21);

  // A second controller with the same host time still reads 2026: the date set above belongs to
  // the first controller's clock alone.
  Controller other(drive_.root(), std::make_unique<TickClock>(), said_.sink());
  other.dos().clock().freeze_host_at(host);
  EXPECT_EQ(other.dos().clock().now().year, 2026);
}

TEST_F(DosServicesTest, TheBiosConsoleEquipmentAndMemory) {
  for (const char c : std::string("ab\r\nc")) bios(0x10, registers(static_cast<std::uint16_t>(0x0E00 | c)));
  EXPECT_EQ(console_, "ab\r\nc");
  const CpuState cursor = bios(0x10, registers(0x0300));
  EXPECT_EQ(cursor.dx, 0x0101);
  EXPECT_EQ(cursor.cx, 0x0607);
  // 50h in AH is 80 columns, and AL 03h is the text mode. The 20h in the equipment word below says
  // the same: a colour display with 80 columns.
  EXPECT_EQ(bios(0x10, registers(0x0F00)).ax, 0x5003);
  EXPECT_EQ(bios(0x11, registers(0)).ax, 0x0020);
  EXPECT_EQ(bios(0x12, registers(0)).ax, 640);
  // Asked twice, reported once: a message comes with the first call of a missing function, so a
  // program that repeats it does not fill the diagnostics.
  bios(0x10, registers(0x0600));
  bios(0x10, registers(0x0600));
  bios(0x1A, registers(0x0100));
  bios(0x13, registers(0x0000));
  EXPECT_EQ(said_.lines(), (std::vector<std::string>{"qx9: prog.com: BIOS interrupt 0x10 function 0x06 is not provided",
                                                     "qx9: prog.com: BIOS interrupt 0x1A function 0x01 is not provided",
                                                     "qx9: prog.com: BIOS interrupt 0x13 is not provided; it "
                                                     "returns at once"}));
}

TEST_F(DosServicesTest, TheProgramsOwnFunctions) {
  // C is 2 here because this function counts drives from 0. Function 3305h below counts from 1 and
  // says 3 for the same drive.
  EXPECT_EQ(dos(registers(0x1900)).ax & 0xFF, 2);
  EXPECT_EQ(dos(registers(0x0E05, 0, 0, 0x0001)).ax & 0xFF, 3);
  EXPECT_EQ(dos(registers(0x4D00)).ax, 0);
  EXPECT_EQ(dos(registers(0x3300)).dx & 0xFF, 0);
  dos(registers(0x3301, 0, 0, 1));
  EXPECT_EQ(dos(registers(0x3300)).dx & 0xFF, 1);
  EXPECT_EQ(dos(registers(0x3305)).dx & 0xFF, 3);
  const CpuState space = dos(registers(0x3600, 0, 0, 0));
  // Sectors per cluster, bytes per sector and total clusters multiply to the drive's size. The
  // first factor is widened because the product may not fit an int.
  EXPECT_EQ(std::uint64_t{space.ax} * space.cx * space.dx, DriveSpace::kDefaultBytes);
  EXPECT_EQ(space.cx, 512);
  EXPECT_LE(space.bx, space.dx);
  EXPECT_EQ(dos(registers(0x3600, 0, 0, 1)).ax, 0xFFFF);
  const std::uint16_t console = open("CON", 2);
  // Bit 7 marks a device. For the file below it is clear, and the low bits hold its drive, 2 for
  // C.
  EXPECT_EQ(dos(registers(0x4400, console)).dx, 0x80D3);
  dos(registers(0x3E00, console));
  const std::uint16_t file = open("HELLO.TXT");
  EXPECT_EQ(dos(registers(0x4400, file)).dx, 0x0002);
  EXPECT_EQ(dos(registers(0x4406, file)).ax, 0x44FF) << "input to come";
  EXPECT_EQ(dos(registers(0x4407, file)).ax, 0x44FF);
  // The seek to the end takes away the input to come, so the same question changes from FFh to 00h
  // in AL.
  dos(registers(0x4202, file));
  EXPECT_EQ(dos(registers(0x4406, file)).ax, 0x4400) << "at the end";
  dos(registers(0x3E00, file));
  EXPECT_EQ(dos(registers(0x4406, 0)).ax, 0x4400) << "no console input";
  EXPECT_EQ(answer(dos(registers(0x4406, 12))), "error 6");
}

}  // namespace
}  // namespace qx9
