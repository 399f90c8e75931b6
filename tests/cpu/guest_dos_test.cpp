/*
 * Calls the DOS functions directly with registers filled in by hand, and checks what comes back in
 * registers, guest memory, console text and diagnostics. The fixture stacks a controller, a task
 * that never runs, that task's memory, an arena and the DOS layer, so no guest instruction is
 * executed. State lasts within one test: later calls see the vectors, blocks and handles that
 * earlier ones left. The end of a program is observed as a thrown exception.
 */
#include "qx9/cpu/guest_dos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx9/cpu/cpu_executable.h"
#include "qx9/cpu/guest_vectors.h"
#include "qx9/machine/protection_fault.h"
#include "qx9/os/controller.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9 {

// GoogleTest finds this overload by argument-dependent lookup, so it stands in qx9 and not in the
// unnamed namespace below. Without it a failed comparison would not show the registers by name.
void PrintTo(const CpuState& cpu, std::ostream* out) {
  *out << fmt::format("AX={:04X} BX={:04X} CX={:04X} DX={:04X} SI={:04X} DI={:04X} BP={:04X} DS={:04X} ES={:04X} "
                      "flags={:04X}",
                      cpu.ax, cpu.bx, cpu.cx, cpu.dx, cpu.si, cpu.di, cpu.bp, cpu.ds, cpu.es, cpu.flags);
}

namespace {

constexpr std::uint16_t kPsp = 0x2000;
constexpr std::uint16_t kCarry = CpuState::kCarryFlag;
constexpr std::uint16_t kZero = 0x0040;
// Bit 1 of the 8086 flags register reads as one, hence the 0x0002 beside the interrupt flag.
constexpr std::uint16_t kFlags = CpuState::kInterruptFlag | 0x0002;

// SI, DI, BP and ES keep CpuState's defaults. As whole states are compared, an expected value
// built here also demands that a call leaves those four alone.
CpuState registers(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                   std::uint16_t ds = 0, std::uint16_t flags = kFlags) {
  CpuState cpu;
  cpu.ax = ax;
  cpu.bx = bx;
  cpu.cx = cx;
  cpu.dx = dx;
  cpu.ds = ds;
  cpu.flags = flags;
  return cpu;
}

// The functions served for a task that is never started, in its program's memory.
class GuestDosTest : public ::testing::Test {
 protected:
  GuestDosTest() { install_os_vectors(memory_); }

  // Works on a copy, so a test can still compare or reuse the registers it passed in.
  CpuState serve(CpuState cpu) {
    dos_.serve(cpu, *task_);
    return cpu;
  }

  // The program is a single near return, there only because a task needs an executable. Its output
  // callback appends to console_, which must therefore outlive the task.
  std::unique_ptr<ProgramTask> unstarted_task() {
    const std::byte ret{0xC3};
    return std::make_unique<ProgramTask>(controller_, std::make_unique<CpuExecutable>("prog.com", std::span(&ret, 1)),
                                         std::vector<std::string>{},
                                         [this](std::string_view bytes) { console_ += bytes; });
  }

  // Members are built in this order and destroyed in reverse, and each step leans on an earlier
  // one: the controller takes the sink of said_, the task takes the controller, memory_ refers
  // into the task, and the arena and dos_ use that memory. Reordering them would use objects not
  // yet built.
  std::string console_;
  testing::CapturedDiagnostics said_;
  Controller controller_{QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(), said_.sink()};
  std::unique_ptr<ProgramTask> task_ = unstarted_task();
  GuestMemory& memory_ = static_cast<GuestMemory&>(task_->memory());
  DosArena arena_{memory_, 0x1400, 0xA000};
  GuestDos dos_{memory_, arena_, kPsp};
};

TEST_F(GuestDosTest, ConsoleVectorAndVersionFunctions) {
  // The 22 bytes leave out the NUL and go on after the dollar sign, so a function 09 that missed
  // its terminator would show in the console text.
  std::memcpy(memory_.at(0x30010), "Hi there$ and not this", 22);
  write_vector(memory_, 0x61, {0xCAFE, 0x0042});
  struct Case {
    const char* name;
    CpuState in, out;
    std::string console;
  };
  // Function 09 leaves the dollar sign, 0x24, in AL, and 06 leaves the character written. The
  // handle 2 case enters with carry set to show that success clears it; handle 5 is not open, so
  // it gets error 6 with carry.
  const Case cases[] = {
      {"02 write character", registers(0x0200, 0, 0, 'A'), registers(0x0200, 0, 0, 'A'), "A"},
      {"06 write character", registers(0x0600, 0, 0, 'B'), registers(0x0642, 0, 0, 'B'), "B"},
      {"06 read: no key waits", registers(0x0677, 0, 0, 0x00FF), registers(0x0600, 0, 0, 0x00FF, 0, kFlags | kZero),
       ""},
      {"09 write to $", registers(0x0900, 0, 0, 0x0010, 0x3000), registers(0x0924, 0, 0, 0x0010, 0x3000), "Hi there"},
      {"25 set vector", registers(0x2560, 0, 0, 0x1234, 0x5678), registers(0x2560, 0, 0, 0x1234, 0x5678), ""},
      {"30 version", registers(0x3000, 0xFFFF, 0xFFFF), registers(0x0005), ""},
      {"40 write to handle 1", registers(0x4000, 1, 2, 0x0010, 0x3000), registers(0x0002, 1, 2, 0x0010, 0x3000), "Hi"},
      {"44 00 handle 2", registers(0x4400, 2, 0, 0, 0, kFlags | kCarry), registers(0x4400, 2, 0, 0x80D3), ""},
      {"44 00 handle 5", registers(0x4400, 5), registers(0x0006, 5, 0, 0, 0, kFlags | kCarry), ""},
      {"62 the PSP", registers(0x6200), registers(0x6200, kPsp), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.clear();
    EXPECT_EQ(serve(c.in), c.out);
    EXPECT_EQ(console_, c.console);
  }
  // Checks the vector set by the "25" case in the table: DS:DX was 5678:1234 and AL named vector
  // 0x60.
  EXPECT_EQ(read_vector(memory_, 0x60), (FarAddress{0x5678, 0x1234}));
  CpuState get = serve(registers(0x3561));
  EXPECT_EQ(get.es, 0xCAFE);
  EXPECT_EQ(get.bx, 0x0042);
  EXPECT_TRUE(said_.lines().empty());
}

TEST_F(GuestDosTest, ATextWithoutDollarInsideItsSegmentFaults) {
  // Fills all 64 KiB of segment 4000, so the search must stop at the segment's end instead of
  // wrapping or reading on.
  std::memset(memory_.at(0x40000), 'x', 0x10000);
  EXPECT_THROW(serve(registers(0x0900, 0, 0, 0, 0x4000)), GeneralProtectionFault);
}

TEST_F(GuestDosTest, MemoryCallsWorkTheArena) {
  const CpuState allocated = serve(registers(0x4800, 0x0100));
  EXPECT_EQ(allocated.flags & kCarry, 0);
  // The arena starts at paragraph 0x1400 with the block's one-paragraph header, so the memory
  // itself begins at 0x1401.
  EXPECT_EQ(allocated.ax, 0x1401);
  EXPECT_EQ(arena_.blocks().front().owner, kPsp);

  CpuState too_big = serve(registers(0x4800, 0xF000));
  // The arena spans 0xA000 - 0x1400 = 0x8C00 paragraphs. The first block takes 0x100 and its
  // header, leaving 0x8AFF; one more header leaves 0x8AFE.
  EXPECT_EQ(too_big, registers(0x0008, 0x8AFE, 0, 0, 0, kFlags | kCarry)) << "BX: the largest block";

  CpuState resize = registers(0x4A00, 0x0080);
  resize.es = allocated.ax;
  EXPECT_EQ(serve(resize).flags & kCarry, 0);
  EXPECT_EQ(arena_.blocks().front().paragraphs, 0x80);

  CpuState free = registers(0x4900);
  free.es = allocated.ax;
  EXPECT_EQ(serve(free).flags & kCarry, 0);
  EXPECT_EQ(arena_.blocks().front().owner, DosArena::kFreeOwner);
  // No block starts at this segment, so the call is refused with error 9.
  free.es = 0x1234;
  CpuState refused = serve(free);
  EXPECT_EQ(refused.ax, 9);
  EXPECT_EQ(refused.flags & kCarry, kCarry);
}

// As DOS refuses them: AL = 0 for a function older than handles, carry and AX = 1
// for the others.
TEST_F(GuestDosTest, AFunctionNotProvidedIsRefusedAsDosRefusesItAndSaidOnce) {
  // The second pass must get the same refusals but add no diagnostics; subfunctions are reported
  // separately, since 44 00 is served and 44 02 is not.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(serve(registers(0x0541)), registers(0x0500));
    EXPECT_EQ(serve(registers(0x4B00)), registers(0x0001, 0, 0, 0, 0, kFlags | kCarry));
    EXPECT_EQ(serve(registers(0x4402, 1)), registers(0x0001, 1, 0, 0, 0, kFlags | kCarry));
  }
  EXPECT_EQ(said_.lines(), (std::vector<std::string>{"qx9: prog.com: DOS function 0x05 is not provided",
                                                     "qx9: prog.com: DOS function 0x4B is not provided",
                                                     "qx9: prog.com: DOS function 0x44 subfunction 0x02 is not "
                                                     "provided"}));
}

TEST_F(GuestDosTest, ThePspsJobFileTableShowsTheHandles) {
  std::memcpy(memory_.at(0x30000), "WEB\\INDEX.HTM", 14);
  const CpuState opened = serve(registers(0x3D00, 0, 0, 0x0000, 0x3000));
  ASSERT_EQ(opened.flags & kCarry, 0);
  CpuState duplicated = registers(0x4600, opened.ax, 9);
  serve(duplicated);
  const std::byte* table = memory_.at(kPsp * 16u + 0x18);
  // The opened file lands in handle 5 and its duplicate in 9, and both hold the same entry, 3.
  // 0xFF marks a closed handle.
  const std::uint8_t expected[20] = {1, 1, 1, 0, 2, 3, 0xFF, 0xFF, 0xFF, 3, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(table, expected, sizeof expected), 0);
  serve(registers(0x3E00, opened.ax));
  serve(registers(0x3E00, 9));
  EXPECT_EQ(std::to_integer<int>(table[5]), 0xFF);
}

TEST_F(GuestDosTest, ProgramEndsWithItsValueAndInterrupt20WithNought) {
  try {
    serve(registers(0x4C2A));
    ADD_FAILURE() << "went on";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exit_value, 42);
  }
  try {
    // AL holds 0x34 here, yet the exit value must be 0: this way of ending ignores the registers.
    CpuState cpu = registers(0x1234);
    GuestDos::end_program(cpu, *task_);
    ADD_FAILURE() << "went on";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.exit_value, 0);
  }
}

}  // namespace
}  // namespace qx9
