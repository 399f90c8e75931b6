/*
 * Checks the run time calls a program uses for console output, far strings and interrupt vectors.
 * Most tests run a lambda inside a simulated program. The one that writes into a constant runs a
 * whole main routine, since the fault must end the program and set its exit value.
 */
#include "qx9/runtime/dos.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qx9/machine/protection_fault.h"
#include "qx9/os/interrupt_vectors.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

class RuntimeTest : public testing::SimulatedController {};

TEST_F(RuntimeTest, ConsoleIsWrittenAsItIsWithoutLineEndTranslation) {
  within_program([] {
    cprintf("a\nb\r\n%d|%s", 42, "x");
    cputs("\n");
    cputline("line");
  });
  EXPECT_EQ(console(), "a\nb\r\n42|x\nline\r\n");
}

int constant_writer_main(int, char*[]) {
  cputs("before\r\n");
  // The cast removes const from the type but not the segment's write protection, so the copy
  // faults and "after" is never printed.
  _fstrcpy(far_cast<char>(MK_FP("literal")), MK_FP("x"));
  cputs("after\r\n");
  return 0;
}

TEST_F(RuntimeTest, AMainRoutineThatWritesIntoAConstantEndsWith255) {
  EXPECT_EQ(run_to_end("writer", constant_writer_main),
            (testing::WholeRun{ProgramTask::kFaultExitValue, 0, "before\r\n",
                               {fmt::format("qx9: writer: ended by general protection fault at {}: _fstrcpy "
                                            "destination: write to read-only static array",
                                            far_address_of("literal").address())}}));
}

TEST_F(RuntimeTest, FarStringsStayInsideTheirSegments) {
  within_program([] {
    static char buffer[8];
    const FarPtr<char> destination = MK_FP(buffer);
    _fstrcpy(destination, MK_FP("abc"));
    _fstrcat(destination, MK_FP("defg"));
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(_fstrlen(destination), 7u);
    EXPECT_EQ(_fstrcmp(destination, MK_FP("abcdefg")), 0);
    EXPECT_LT(_fstrcmp(MK_FP("abc"), MK_FP("abd")), 0);
    // Seven letters and the terminator already fill all 8 bytes, so one more letter would push the
    // terminator to offset 8.
    EXPECT_THROW(_fstrcat(destination, MK_FP("h")), GeneralProtectionFault) << "one byte past the buffer";
    EXPECT_STREQ(buffer, "abcdefg") << "a refused copy writes nothing";
  });
}

void Marker(CPU& cpu) { cpu.ax = 0x4242; }

TEST_F(RuntimeTest, InterruptsGoThroughTheVectorTable) {
  within_program([] {
    // The vector starts out empty, so raising the interrupt throws until a handler is set.
    EXPECT_EQ(getvect(0x60), FarCode());
    REGS regs{};
    EXPECT_THROW(int86(0x60, &regs, &regs), UnhandledInterrupt);
    setvect(0x60, FP_CODE(Marker));
    // The return value is AX as the handler left it.
    EXPECT_EQ(int86(0x60, &regs, &regs), 0x4242);
    // Setting a vector changes only the current table; the startup value stays empty.
    EXPECT_EQ(startup_vector(0x60), FarCode()) << "the vector as the program found it";
  });
}

}  // namespace
}  // namespace qx9
