// Debian's gdb with scripts/qx9-gdb.py on programs built as a user builds them:
// the SDK's CGI example with its symbols and C lines from bcc's map and
// listings, gdb16 with nasm's map through the symbols tool's add-symbol-file
// line; the call stack, breakpoints on an interrupt, far addresses.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/cpu/debugged_run.h"
#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

const std::string kFormPage = QX9_SDK_PROGRAMS "/formpage.com";

// gdb's output with this checkout's folders named SDK and PROGRAMS.
std::string with_folders_named(std::string text) {
  for (const auto& [folder, name] : {std::pair<std::string, std::string>{QX9_SDK_SOURCE, "SDK"},
                                     std::pair<std::string, std::string>{QX9_CPU_PROGRAMS, "PROGRAMS"}}) {
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), name);
  }
  return text;
}

// What the script says attaching to a program that waits before its first
// instruction, and loading its symbols.
std::string attached(const std::string& first_jump, const std::string& map) {
  return "The target architecture is set to \"i8086\".\n"
         "CS:IP 1404:0100  SS:SP 1404:FFFE  flags 0202\n"
         "=> 0x14140:\tjmp    " + first_jump + "\n"
         "0x00014140 in ?? ()\n"
         "symbols of " + map + " at CS 1404\n";
}

// The user's road: the handler broken on by name while a request waits, its
// call stack, steps by C line, finished back into the SDK's dispatch, and the
// request answered once gdb lets go.
TEST(GdbSymbols, AnSdkHandlerIsBrokenOnByNameSteppedByCLineAndFinishedBackToItsCaller) {
  DebuggedRun run("", kFormPage);
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(
      "symbols16 " QX9_SDK_PROGRAMS "/formpage.map\n"
      "break sign_func\n"
      "continue\n"
      "bt\n"
      "next\n"
      "next\n"
      "info symbol $pc\n"
      "finish\n"
      "bt\n"
      "detach\n",
      QX9_GDB_SCRIPT);
  EXPECT_EQ(run.qx9().console("Installing guestbook\r\n"), "\r\nInstalling guestbook\r\n");
  const std::string body = "Name=Ann&Message=hi";
  std::future<HttpReply> page =
      std::async(std::launch::async, [&] { return http_request(run.qx9().url() + "guestbook", &body); });
  EXPECT_EQ(gdb->wait(), 0) << gdb->err();
  EXPECT_EQ(with_folders_named(gdb->out()),
            attached("0x14d14", "formpage.map") +
            "Breakpoint 1 at 0x141d0: file SDK/examples/formpage.c, line 38.\n"
            "CS:IP 1404:0190  SS:SP 156A:0F58  flags 0213\n"
            "=> 0x141d0 <sign_func+8>:\tmov    bx,0xba\n"
            "\n"
            "Breakpoint 1, sign_func () at SDK/examples/formpage.c:38\n"
            "38\t  strcpy(Page, PageHead);\n"
            "#0  sign_func () at SDK/examples/formpage.c:38\n"
            "#1  0x000144e6 in qx9_dispatch () at SDK/lib/cgi.c:22\n"
            "#2  0x00014552 in qx9_register_entry ()\n"
            "CS:IP 1404:019E  SS:SP 156A:0F58  flags 0202\n"
            "=> 0x141de <sign_func+22>:\tpush   WORD PTR [bp+0x6]\n"
            "39\t  position = cgi_arguments(CgiRequest);\n"
            "CS:IP 1404:01B2  SS:SP 156A:0F58  flags 0202\n"
            "=> 0x141f2 <sign_func+42>:\tpush   WORD PTR [bp+0x6]\n"
            "40\t  if (cgi_arguments_length(CgiRequest) != 0) {\n"
            "sign_func + 42 in section .text\n"
            "CS:IP 1404:04A6  SS:SP 156A:0F64  flags 0206\n"
            "=> 0x144e6 <qx9_dispatch+26>:\tadd    sp,0x6\n"
            "0x000144e6 in qx9_dispatch () at SDK/lib/cgi.c:22\n"
            "22\tvoid qx9_dispatch(int slot, rpCgiPtr request) { handlers[slot](request); }\n"
            "#0  0x000144e6 in qx9_dispatch () at SDK/lib/cgi.c:22\n"
            "#1  0x00014552 in qx9_register_entry ()\n"
            "[Inferior 1 (Remote target) detached]\n");
  const HttpReply reply = page.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<HTML><BODY><H1>Signed</H1><P>Name: Ann</P><P>Message: hi</P></BODY></HTML>");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
}

// A breakpoint by file and line in the main routine, `next` through its
// service loop (its test, which bcc writes after the body, is the while's
// line), and `nexti` over a CALL stopping after it.
TEST(GdbSymbols, ABreakpointByFileAndLineAndStepsOverCallsByLineAndByInstruction) {
  DebuggedRun run("", kFormPage);
  EXPECT_EQ(with_folders_named(run.gdb("symbols16 " QX9_SDK_PROGRAMS "/formpage.map\n"
                                       "break formpage.c:58\n"
                                       "continue\n"
                                       "next\n"
                                       "nexti\n"
                                       "nexti\n"
                                       "nexti\n"
                                       "next\n"
                                       "kill\n",
                                       QX9_GDB_SCRIPT)),
            attached("0x14d14", "formpage.map") +
            "Breakpoint 1 at 0x142d3: file SDK/examples/formpage.c, line 58.\n"
            "CS:IP 1404:0293  SS:SP 156A:FFF0  flags 0202\n"
            "=> 0x142d3 <main+89>:\tmov    bx,0x278\n"
            "\n"
            "Breakpoint 1, main () at SDK/examples/formpage.c:58\n"
            "58\t    ++MainLoopCounter;\n"
            "CS:IP 1404:0299  SS:SP 156A:FFF0  flags 0202\n"
            "=> 0x142d9 <main+95>:\tmov    ax,0x3e8\n"
            "59\t    task_wait(1000);\n"
            "CS:IP 1404:029C  SS:SP 156A:FFF0  flags 0202\n"
            "=> 0x142dc <main+98>:\tpush   ax\n"
            "0x000142dc\t59\t    task_wait(1000);\n"
            "CS:IP 1404:029D  SS:SP 156A:FFEE  flags 0202\n"
            "=> 0x142dd <main+99>:\tcall   0x14a00 <task_wait>\n"
            "0x000142dd\t59\t    task_wait(1000);\n"
            "CS:IP 1404:02A0  SS:SP 156A:FFEE  flags 0202\n"
            "=> 0x142e0 <main+102>:\tinc    sp\n"
            "0x000142e0\t59\t    task_wait(1000);\n"
            "CS:IP 1404:02A2  SS:SP 156A:FFF0  flags 0296\n"
            "=> 0x142e2 <main+104>:\tmov    ax,0x12c\n"
            "57\t  while (MainLoopCounter < 300) {\n"
            "Kill the program being debugged? (y or n) [answered Y; input not from terminal]\n"
            "[Inferior 1 (Remote target) killed]\n");
  EXPECT_EQ(run.qx9().wait(), 130);
}

// The symbols tool as a command: it writes the ELF beside nasm's map and
// prints the line that loads it. gdb16's labels then name where it stops; an
// INT with a given AH is broken on alone; a far address is followed.
TEST(GdbSymbols, TheToolsLineLoadsANasmMapsLabelsForBreakpointsOnAnInterruptAndFarAddresses) {
  Subprocess tool({QX9_PYTHON, QX9_SYMBOLS_TOOL, QX9_CPU_PROGRAMS "/gdb16.map"});
  EXPECT_EQ(tool.wait(), 0) << tool.err();
  EXPECT_EQ(with_folders_named(tool.out()), "add-symbol-file PROGRAMS/gdb16.elf -o $cs*16\n");
  DebuggedRun run("serve");
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(tool.out() +
                                                        "break-int 0xac\n"
                                                        "continue\n"
                                                        "info symbol $pc\n"
                                                        "delete\n"
                                                        "break page\n"
                                                        "continue\n"
                                                        "far16 $far(*(unsigned long *)($ss * 16 + $sp + 6)) + 3\n"
                                                        "p/x $linear($ss, $sp - 0x10)\n"
                                                        "detach\n",
                                                        QX9_GDB_SCRIPT);
  EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  const HttpReply reply = http_request(run.qx9().url() + "gdb16");
  EXPECT_EQ(reply.body, "<HTML><BODY>from gdb16</BODY></HTML>");
  EXPECT_EQ(gdb->wait(), 0) << gdb->err();
  EXPECT_EQ(with_folders_named(gdb->out()),
            "The target architecture is set to \"i8086\".\n"
            "CS:IP 1404:0100  SS:SP 1404:FFFE  flags 0202\n"
            "=> 0x14140:\tjmp    0x141d0\n"
            "0x00014140 in ?? ()\n"
            "add symbol table from file \"PROGRAMS/gdb16.elf\" with all sections offset by 0x14040\n"
            "1 breakpoints on INT ACh\n"
            "CS:IP 1404:01C3  SS:SP 1404:FFFE  flags 0246\n"
            "=> 0x14203 <serve+29>:\tint    0xac\n"
            "\n"
            "Breakpoint 1, 0x00014203 in serve ()\n"
            "serve + 29 in section .text\n"
            "Breakpoint 2 at 0x14146\n"
            "CS:IP 1404:0106  SS:SP 0300:0FF6  flags 0202\n"
            "=> 0x14146 <page+3>:\tles    bx,DWORD PTR [bp+0x6]\n"
            "\n"
            "Breakpoint 2, 0x00014146 in page ()\n"
            "0400:0000 (linear 0x04000) \"/gdb16\"\n"
            "$1 = 0x3fe6\n"
            "[Inferior 1 (Remote target) detached]\n");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
}

TEST(GdbSymbols, BreakIntWithAnAhStopsOnlyWhereThatFunctionIsAsked) {
  DebuggedRun run;
  EXPECT_EQ(run.gdb("symbols16 " QX9_CPU_PROGRAMS "/gdb16.map\n"
                    "break-int 0x21 9\n"
                    "continue\n"
                    "p/x $ah\n"
                    "bt\n"
                    "continue\n",
                    QX9_GDB_SCRIPT),
            attached("0x141d0", "gdb16.map") +
            "6 breakpoints on INT 21h if $ah == 9\n"
            "CS:IP 1404:0151  SS:SP 1404:FFFE  flags 0286\n"
            "=> 0x14191 <plain+17>:\tint    0x21\n"
            "\n"
            "Breakpoint 3, 0x00014191 in plain ()\n"
            "$1 = 0x9\n"
            "#0  0x00014191 in plain ()\n"
            "[Inferior 1 (Remote target) exited with code 05]\n");
  EXPECT_EQ(run.qx9().wait(), 5);
  EXPECT_EQ(run.qx9().console(), "A\r\n") << "the INT 21h with AH 2 passed";
}

}  // namespace
}  // namespace qx9::testing
