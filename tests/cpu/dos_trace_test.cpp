// The trace of calls (--trace-dos) of 16-bit programs: single calls as the DOS
// services serve them, with names, bytes and answers at their edges; the
// corpus's programs and the BIOS program whole; a call a stop leaves unanswered;
// and the log's bound when nobody reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "qx9/cpu/dos_program_file.h"
#include "qx9/dos/dos_call_lines.h"
#include "qx9/machine/protection_fault.h"
#include "tests/cpu/dos_corpus.h"
#include "tests/cpu/dos_services_fixture.h"

namespace qx9::testing {
namespace {

namespace fs = std::filesystem;

// The trace's lines among what the simulator said, without those of the console
// output calls when `output` is false.
std::vector<std::string> call_lines(const std::vector<std::string>& said, bool output = true) {
  std::vector<std::string> lines;
  for (const std::string& line : said) {
    // The simulator's other messages, such as a notice that a program waits for a key, start
    // otherwise and are left out.
    if (!line.starts_with("qx9: dos: ") && !line.starts_with("qx9: bios: ")) continue;
    // The ": " in front ties the match to the place right after the program's name. Characters
    // printed through the BIOS are not matched and stay in the list in either case.
    const bool console_output = line.find(": 02h write char ") != std::string::npos ||
                                line.find(": 09h write text ") != std::string::npos;
    if (output || !console_output) lines.push_back(line);
  }
  return lines;
}

// Each line gets its newline, the last one too, so the text can be compared with a recorded file
// as a whole.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Adds the trace to the fixture of the DOS services: calls served through dos() or bios() land in
// the controller's call log, and lines_ turns them into text among the captured diagnostics when
// say_now() is called.
class DosTraceTest : public DosServicesFixture {
 protected:
  // The lines the call of `cpu` made, whether it returned or not.
  std::vector<std::string> traced(CpuState cpu) {
    // Earlier lines stay in said_, so the place where this call's lines begin has to be remembered
    // first.
    const std::size_t before = said_.lines().size();
    // A call may leave dos() by an exception, such as a fault. It is swallowed here because the
    // line of such a call is wanted as well.
    try {
      dos(cpu);
    } catch (...) {
    }
    // The log has to be written out before the lines are copied, or this call's line could be
    // missing.
    lines_.say_now();
    const std::vector<std::string> said = said_.lines();
    return call_lines({said.begin() + static_cast<std::ptrdiff_t>(before), said.end()});
  }

  // As a member of the derived class it is made after the fixture's controller_ and destroyed
  // before it, so the log and the diagnostics it is given outlive it.
  DosCallLines lines_{controller_.dos().call_log(), controller_.diagnostics()};
};

TEST_F(DosTraceTest, EachCallIsOneLineWithWhatItWasGivenAndWhatItAnswered) {
  struct Case {
    const char* what;
    std::string input;          // the program's console input
    std::string memory;         // at 3000:0000
    CpuState cpu;
    std::string line;
  };
  // 10 digits, 52 letters and 2 signs make exactly the 64 bytes after which a text is cut. The
  // 100-byte string starts with them, so the expected line is these 64 and then "...".
  const std::string sixty_four = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  const std::string hundred = sixty_four + sixty_four.substr(0, 36);
  // The quoted bytes test the escapes: a quote and a backslash get a backslash, CR and LF their
  // short forms, other unprintable bytes \x and two digits. A backslash in a file name stays
  // single. The case that opens HELLO.TXT leaves its handle open, so another successful open put
  // before it would change the handle 5 it expects.
  const Case cases[] = {
      {"a name as the program gave it", "", "SUB\\A\x01\"\xE9.TXT", registers(0x3D02),
       "3Dh open \"SUB\\A\\x01\\\"\\xe9.TXT\" mode 02h -> error 2 (file not found)"},
      {"a name found", "", "HELLO.TXT", registers(0x3D00), "3Dh open \"HELLO.TXT\" mode 00h -> handle 5"},
      {"bytes written, cut after 64", "", hundred, registers(0x4000, 1, 100),
       "40h write handle 1 count 100 \"" + sixty_four + "\"... -> 100 bytes"},
      {"nothing written", "", "", registers(0x4000, 1, 0), "40h write handle 1 count 0 \"\" -> 0 bytes"},
      {"bytes read from the console", "a\\b\"\r\n", "", registers(0x3F00, 0, 10),
       "3Fh read handle 0 count 10 -> 6 bytes \"a\\\\b\\\"\\r\\n\""},
      {"a line read", "hi\rrest", "\x0A", registers(0x0A00), "0Ah read line room 10 -> \"hi\""},
      {"a read after a flush", "x", "", registers(0x0C01), "0Ch flush input, then 01h read char with echo -> 'x'"},
      {"the end of input", "", "", registers(0x0800), "08h read char -> '\\x1a'"},
      {"no input waiting", "", "", registers(0x06FF, 0, 0, 0xFF), "06h direct read -> no char"},
      {"a function of handles not provided", "", "", registers(0x5C00),
       "5Ch -> not provided, error 1 (invalid function)"},
      {"an older function not provided", "", "", registers(0x0D00), "0Dh -> not provided, AL 00h"},
      {"a 16-bit program's own function, which native programs lack", "", "", registers(0x0900),
       "09h -> not provided, AL 00h"},
      {"the program's end", "", "", registers(0x4C03), "4Ch end program exit value 3"},
      {"a date DOS does not take", "", "", registers(0x2B00, 0, 1979, 0x0101),
       "2Bh set date 1979-01-01 -> invalid date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New input for each case, so that what one leaves unread, such as "rest" after the line "hi",
    // does not reach the next.
    give_input(c.input);
    // DX is 0 where a case does not set it, so names and buffers start here. The zero byte written
    // behind them ends the name and cuts off what a longer case left in memory.
    std::memcpy(memory().at(kDataLinear), c.memory.data(), c.memory.size());
    *memory().at(kDataLinear + static_cast<std::uint32_t>(c.memory.size())) = std::byte{0};
    EXPECT_EQ(traced(c.cpu), std::vector<std::string>{"qx9: dos: prog.com: " + c.line});
  }
}

TEST_F(DosTraceTest, ANameWithoutItsEndIsUnreadableAndTheCallAFault) {
  // The segment's 65536 bytes are filled without a zero, so a search for the end of the name runs
  // out of the segment.
  std::memset(memory().at(kDataLinear), 'A', 0x10000);
  // dos() is called directly because traced() would swallow the exception expected here. The line
  // must still be said, with the address in place of the name.
  EXPECT_THROW(dos(registers(0x3D00)), GeneralProtectionFault);
  lines_.say_now();
  EXPECT_EQ(call_lines(said_.lines()),
            std::vector<std::string>{"qx9: dos: prog.com: 3Dh open (unreadable at 3000:0000) mode 00h -> fault"});
}

TEST_F(DosTraceTest, BiosFunctionsNotProvidedSaySo) {
  // The function named in the line is AH: 0500h gives 05h. One say_now() after both calls writes
  // them in the order they were made.
  bios(0x16, registers(0x0500));
  bios(0x13, registers(0x0200));
  lines_.say_now();
  EXPECT_EQ(call_lines(said_.lines()),
            (std::vector<std::string>{"qx9: bios: prog.com: int 16h 05h -> not provided, returns at once",
                                      "qx9: bios: prog.com: int 13h 02h -> not provided, returns at once"}));
}

// A program of the corpus, or another of tests/cpu/programs, run to its end on a
// fresh copy of the corpus's drive, its clock standing at the recording's time.
std::vector<std::string> whole_trace(const std::string& file, const std::string& input, bool output = true,
                                     std::vector<std::string> arguments = {}) {
  // A copy for each program, since it may change files on its drive; the next run starts from the
  // same state.
  const fs::path drive = fresh_drive("trace-" + file);
  CapturedDiagnostics said;
  {
    // This block has to end before said is read: `lines` is destroyed first and then the
    // controller, and by then the last calls are said. No say_now() is needed for it.
    Controller controller(drive, std::make_unique<TickClock>(), said.sink());
    // Clock and input are set before the program starts, so dates, ticks and bytes read are the
    // same in each run and can be compared with a recording.
    controller.dos().clock().freeze_host_at(std::chrono::system_clock::from_time_t(recorded_time()));
    controller.dos().set_console_input(ConsoleInput::from_text(input));
    // Made before start(), so that the program's first call is traced too.
    const DosCallLines lines(controller.dos().call_log(), controller.diagnostics());
    controller.start(read_dos_program(program_path(file)), std::move(arguments), [](std::string_view) {}).join();
  }
  fs::remove_all(drive);
  return call_lines(said.lines(), output);
}

// Runs once for each corpus program that traced_whole() gives.
class CorpusTraceTest : public ::testing::TestWithParam<CorpusProgram> {};

// Each program's calls but those it prints with (02h and 09h), against
// tests/cpu/dos/expected/NAME.calls.
TEST_P(CorpusTraceTest, EveryCallOfTheProgramIsSaidInOrder) {
  const CorpusProgram& program = GetParam();
  const fs::path input = corpus_input(program);
  // A program without an input file runs on empty input, so a read finds the end at once and does
  // not wait.
  const std::string calls = joined(whole_trace(program.file, fs::exists(input) ? file_text(input) : "", false));
  EXPECT_EQ(calls, file_text(kCorpus / "expected" / (program.name + ".calls")));
}

// The corpus but doshandles, whose 31,000 calls are more than the log holds at
// once: a reader on a busy machine may miss some of them, as it is meant to.
std::vector<CorpusProgram> traced_whole() {
  std::vector<CorpusProgram> programs = corpus();
  // This takes it out of the local copy alone; corpus() still has it for its other users.
  std::erase_if(programs, [](const CorpusProgram& program) { return program.name == "doshandles"; });
  return programs;
}

// The program's name becomes the test's name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTraceTest, ::testing::ValuesIn(traced_whole()),
                         [](const ::testing::TestParamInfo<CorpusProgram>& test) { return test.param.name; });

TEST(BiosTrace, EveryBiosCallOfTheProgramIsSaidInOrder) {
  const std::string at = "qx9: bios: bios.com: int ";
  // The cursor stands at row 1, column 3 after "BIOS", a line end and "abc". 677827 ticks are
  // 10:20:30 at 1573040 ticks a day: 37230 seconds give 677827.3, cut. Interrupt 13h appears twice
  // because the trace has a line for each call, unlike the notice about missing functions, which
  // is not repeated. The last line is a DOS call and so does not start with `at`.
  EXPECT_EQ(whole_trace("bios.com", ""),
            (std::vector<std::string>{
                at + "10h 0Eh teletype 'B' -> ok",
                at + "10h 0Eh teletype 'I' -> ok",
                at + "10h 0Eh teletype 'O' -> ok",
                at + "10h 0Eh teletype 'S' -> ok",
                at + "10h 0Eh teletype '\\r' -> ok",
                at + "10h 0Eh teletype '\\n' -> ok",
                at + "10h 0Eh teletype 'a' -> ok",
                at + "10h 0Eh teletype 'b' -> ok",
                at + "10h 0Eh teletype 'c' -> ok",
                at + "10h 03h get cursor -> row 1 column 3",
                at + "10h 0Eh teletype '3' -> ok",
                at + "11h equipment -> 0020h",
                at + "16h 01h key status -> no key",
                at + "1Ah 00h get ticks -> 677827 ticks since midnight",
                at + "13h 00h -> not provided, returns at once",
                at + "13h 00h -> not provided, returns at once",
                at + "12h memory size -> 640 KiB",
                "qx9: dos: bios.com: 4Ch end program exit value 40",
            }));
}

TEST(StoppedTrace, ACallThatAStopLeavesUnansweredSaysSo) {
  CapturedDiagnostics said;
  {
    Controller controller(kCorpus / "drive", std::make_unique<TickClock>(), said.sink());
    const DosCallLines lines(controller.dos().call_log(), controller.diagnostics());
    ProgramTask& task =
        controller.start(read_dos_program(program_path("doskeys.com")), {"wait"}, [](std::string_view) {});
    // The stop must find the program inside its wait for a key. Asked for sooner, it could end the
    // program before that call was made, and the last line would be another.
    await_that(
        [&] {
          // A fresh copy each time, since the program's thread may add messages while this one
          // looks.
          const std::vector<std::string> so_far = said.lines();
          return std::find(so_far.begin(), so_far.end(),
                           "qx9: doskeys.com: waits for a key, which its redirected input never gives") != so_far.end();
        },
        "the wait is said");
    task.request_stop();
    // After the join the block ends, which destroys `lines` and then the controller, so the
    // unanswered call has been written by the time the lines are examined.
    EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
  }
  const std::vector<std::string> lines = call_lines(said.lines(), false);
  ASSERT_FALSE(lines.empty());
  // The call was noted when it was made, so it has its line although no key ever came; "stopped"
  // stands where the answer would.
  EXPECT_EQ(lines.back(), "qx9: bios: doskeys.com: int 16h 00h read key -> stopped");
}

// What a reader of the log is told.
class Told : public DosCallLog::Reader {
 public:
  void missed(std::uint64_t calls) override { said.push_back("missed " + std::to_string(calls)); }
  void call(const TracedCall& call, const std::string& program) override {
    // DX carries the number that numbered() gave the call, so the entry shows which call it was
    // and whether it kept its program's name.
    said.push_back(program + " " + std::to_string(call.before.dx));
  }
  std::vector<std::string> said;
};

TracedCall numbered(std::uint16_t number) {
  TracedCall call;
  call.before.dx = number;
  return call;
}

TEST(DosCallLog, AReaderThatFellBehindIsToldHowManyItMissedAndGoesOnFromTheNewestHalf) {
  DosCallLog log;
  log.start();
  constexpr std::size_t kNoted = 3 * DosCallLog::kCapacity;
  // Names alternate with the numbers, so a call told with its neighbour's program would be
  // noticed.
  for (std::size_t i = 0; i < kNoted; ++i)
    log.note(numbered(static_cast<std::uint16_t>(i)), i % 2 == 0 ? "even" : "odd");
  Told told;
  log.read(told);
  // With a capacity of 4, for example, calls 0 to 11 are noted, 10 are reported missed, and the
  // reader gets "even 10" and "odd 11".
  constexpr std::size_t kKept = DosCallLog::kCapacity / 2;
  ASSERT_EQ(told.said.size(), 1 + kKept);
  // The missed calls are told first, in one count. Together with those told they make up every
  // call noted.
  EXPECT_EQ(told.said[0], "missed " + std::to_string(kNoted - kKept));
  for (std::size_t i = 0; i < kKept; ++i) {
    const std::size_t number = kNoted - kKept + i;
    // DX has 16 bits, so the number is cut the same way numbered() was given it; the parity is not
    // changed by that.
    ASSERT_EQ(told.said[1 + i], (number % 2 == 0 ? "even " : "odd ") + std::to_string(number & 0xFFFF));
  }
  told.said.clear();
  log.read(told);
  EXPECT_EQ(told.said, std::vector<std::string>{}) << "each call is told once";
  log.stop();
  // The note after stop() has to be dropped without harm.
  log.note(numbered(1), "late");
  log.read(told);
  EXPECT_EQ(told.said, std::vector<std::string>{}) << "nothing is noted once the log is stopped";
}

}  // namespace
}  // namespace qx9::testing
