// Debian's gdb against `qx9 run --gdb` of gdb16.com, whose places sit at fixed
// offsets (tests/cpu/programs/gdb16.asm): breakpoints, steps, registers, a
// watchpoint, Ctrl-C, a CGI call stopped in the debugger, a fault, the exit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "tests/cpu/debugged_run.h"
#include "tests/e2e/launcher_process.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

// What gdb says attaching to serve mode and stopping in its function "gdb16".
const std::string kStoppedInPage =
    "0x00014140 in ?? ()\n"
    "Breakpoint 1 at 0x14143\n"
    "\n"
    "Breakpoint 1, 0x00014143 in ?? ()\n";

// A connection of our own to the stub, speaking the protocol by hand.
class RawClient {
 public:
  // A failed connect only records a test failure here, and construction goes on, so later sends
  // and receives fail on their own. SOCK_CLOEXEC keeps the descriptor out of programs started
  // meanwhile: a copy held there would keep the connection open after this object closes it.
  explicit RawClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  // The stub sees the connection end here, so a block around a RawClient decides when the stub is
  // let go.
  ~RawClient() { close(fd_); }
  void send_bytes(std::string_view bytes) {
    // MSG_NOSIGNAL makes a send to a stub that has already closed fail with an error the assertion
    // reports, where SIGPIPE would end the whole test process. The assertion leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Up to `count` bytes, or fewer at the end; "" once closed.
  std::string receive(std::size_t count) {
    // Bytes are taken one at a time so that nothing past `count` is consumed: what follows stays
    // in the socket for the next call.
    std::string got;
    while (got.size() < count) {
      pollfd ready{fd_, POLLIN, 0};
      // The bound is for each byte, not for the whole answer. The marker is appended to what has
      // come, so a comparison fails and shows how far the stub got; it also tells a silent open
      // connection from a closed one, which gives no marker.
      if (poll(&ready, 1, Subprocess::kReadBoundMs) != 1) return got + "<timeout>";
      char c;
      if (recv(fd_, &c, 1, 0) != 1) break;
      got += c;
    }
    return got;
  }

 private:
  int fd_;
};

TEST(GdbEndToEnd, ABreakpointStopsBeforeItsInstructionWithTheRegistersThere) {
  DebuggedRun run;
  // gdb works with linear addresses, so each place is CS * 16 + offset: 0x1404 * 16 = 0x14040, and
  // 0x14040 + 0x144 = 0x14184. The first stop, 0x14140, is offset 0x100, where the program is held
  // until gdb comes. EFLAGS 0x287 is 0x200 + 0x80 + 0x04 + 0x01 for IF, SF, PF and CF, plus bit 1,
  // which gdb does not name.
  EXPECT_EQ(run.gdb("break *($cs * 16 + 0x144)\n"
                    "continue\n"
                    "info registers\n"
                    "x/i $pc\n"
                    "continue\n"),
            "0x00014140 in ?? ()\n"
            "Breakpoint 1 at 0x14184\n"
            "\n"
            "Breakpoint 1, 0x00014184 in ?? ()\n"
            "eax            0x20d               525\n"
            "ecx            0x0                 0\n"
            "edx            0x41                65\n"
            "ebx            0x0                 0\n"
            "esp            0xfffe              0xfffe\n"
            "ebp            0x0                 0x0\n"
            "esi            0x82                130\n"
            "edi            0x0                 0\n"
            "eip            0x14184             0x14184\n"
            "eflags         0x287               [ CF PF SF IF ]\n"
            "cs             0x1404              5124\n"
            "ss             0x1404              5124\n"
            "ds             0x1404              5124\n"
            "es             0x1404              5124\n"
            "fs             0x0                 0\n"
            "gs             0x0                 0\n"
            "ax             0x20d               525\n"
            "cx             0x0                 0\n"
            "dx             0x41                65\n"
            "bx             0x0                 0\n"
            "sp             0xfffe              65534\n"
            "bp             0x0                 0\n"
            "si             0x82                130\n"
            "di             0x0                 0\n"
            "al             0xd                 13\n"
            "cl             0x0                 0\n"
            "dl             0x41                65\n"
            "bl             0x0                 0\n"
            "ah             0x2                 2\n"
            "ch             0x0                 0\n"
            "dh             0x0                 0\n"
            "bh             0x0                 0\n"
            "ip             0x144               324\n"
            "=> 0x14184:\tint    $0x21\n"
            "[Inferior 1 (Remote target) exited with code 05]\n");
  EXPECT_EQ(run.qx9().wait(), 5);
  // DL was 0x41 at the breakpoint, so the INT 21h that had not yet run there prints its "A" only
  // after the second continue.
  EXPECT_EQ(run.qx9().console(), "A\r\n");
}

// The script's commands, and real mode's registers as unsigned as they are: DX
// 80D3 and BP FFF4 print as such, SS:BP-6 is read where it is, DL is 211.
TEST(GdbEndToEnd, TheShippedScriptShowsCsIpAndTheNextInstructionAtEachStop) {
  DebuggedRun run;
  // BP - 6 is FFEE, and 0x14040 + 0xFFEE = 0x2402E, the word just set to 0x1234. Were BP taken as
  // signed it would be -12, and the address 0x1402E would show something else. The count given to
  // seg16 is in bytes: 0x12 gives two rows of eight and one of two. At each stop the script's
  // CS:IP line comes before gdb's own report of it.
  EXPECT_EQ(run.gdb("break16 $cs 0x144\n"
                    "continue\n"
                    "regs16\n"
                    "stack16\n"
                    "seg16 2 $ds 0x300\n"
                    "set $dx = 0x80d3\n"
                    "set $bp = 0xfff4\n"
                    "set *(short *)($ss * 16 + 0xffee) = 0x1234\n"
                    "regs16\n"
                    "x/xh $ss * 16 + $bp - 6\n"
                    "seg16 0x12 $ds 0x5c\n"
                    "display/c $dl\n"
                    "stepi\n"
                    "continue\n",
                    QX9_GDB_SCRIPT),
            "The target architecture is set to \"i8086\".\n"
            "CS:IP 1404:0100  SS:SP 1404:FFFE  flags 0202\n"
            "=> 0x14140:\tjmp    0x141d0\n"
            "0x00014140 in ?? ()\n"
            "Breakpoint 1 at 0x14184\n"
            "CS:IP 1404:0144  SS:SP 1404:FFFE  flags 0287\n"
            "=> 0x14184:\tint    0x21\n"
            "\n"
            "Breakpoint 1, 0x00014184 in ?? ()\n"
            "AX 020D  BX 0000  CX 0000  DX 0041\n"
            "SI 0082  DI 0000  BP 0000  SP FFFE\n"
            "CS 1404  DS 1404  ES 1404  SS 1404  IP 0144\n"
            "eflags         0x287               [ CF PF SF IF ]\n"
            "0x2403e:\t0x0000\t0x0000\t0x0000\t0x0000\t0x0000\t0x0000\t0x0000\t0x0000\n"
            "0x14340:\t0x00\t0x00\n"
            "AX 020D  BX 0000  CX 0000  DX 80D3\n"
            "SI 0082  DI 0000  BP FFF4  SP FFFE\n"
            "CS 1404  DS 1404  ES 1404  SS 1404  IP 0144\n"
            "eflags         0x287               [ CF PF SF IF ]\n"
            "0x2402e:\t0x1234\n"
            "0x1409c:\t0x00\t0x20\t0x20\t0x20\t0x20\t0x20\t0x20\t0x20\n"
            "0x140a4:\t0x20\t0x20\t0x20\t0x20\t0x00\t0x00\t0x00\t0x00\n"
            "0x140ac:\t0x00\t0x20\n"
            "CS:IP 1404:0146  SS:SP 1404:FFFE  flags 0286\n"
            "=> 0x14186:\tmov    WORD PTR ds:0x300,0x5\n"
            "0x00014186 in ?? ()\n"
            "1: /c $dl = 211 '\\323'\n"
            "[Inferior 1 (Remote target) exited with code 05]\n");
  EXPECT_EQ(run.qx9().wait(), 5);
  // The byte reaches the console unchanged, though it is above 0x7F.
  EXPECT_EQ(run.qx9().console(), "\xD3\r\n") << "DL as gdb set it";
}

TEST(GdbEndToEnd, AStepOverInt21hRunsTheServiceAndStopsAtTheNextInstruction) {
  DebuggedRun run;
  // The breakpoint is deleted first, so the stop after `stepi` can only come from the step itself.
  // INT 21h is two bytes long, so one step goes from offset 0x144 to 0x146, with no stop inside
  // the service. The printf takes CS * 16 off the linear address to get IP back.
  EXPECT_EQ(run.gdb("break *($cs * 16 + 0x144)\n"
                    "continue\n"
                    "delete\n"
                    "stepi\n"
                    "x/i $pc\n"
                    "printf \"CS:IP %04X:%04X\\n\", $cs, $pc - $cs * 16\n"
                    "continue\n"),
            "0x00014140 in ?? ()\n"
            "Breakpoint 1 at 0x14184\n"
            "\n"
            "Breakpoint 1, 0x00014184 in ?? ()\n"
            "0x00014186 in ?? ()\n"
            "=> 0x14186:\tmovw   $0x5,0x300\n"
            "CS:IP 1404:0146\n"
            "[Inferior 1 (Remote target) exited with code 05]\n");
  EXPECT_EQ(run.qx9().wait(), 5);
  EXPECT_EQ(run.qx9().console(), "A\r\n");
}

TEST(GdbEndToEnd, ARegisterWrittenAtABreakpointIsWhatTheProgramPrints) {
  DebuggedRun run;
  // Setting DX to 'Z' (0x5A) sets DL to 0x5A and DH to 0. Reading $dl back shows that gdb's view
  // of the half register follows the write, and the console below shows that the program's does.
  EXPECT_EQ(run.gdb("break *($cs * 16 + 0x144)\n"
                    "continue\n"
                    "set $dx = 'Z'\n"
                    "p/c $dl\n"
                    "continue\n"),
            "0x00014140 in ?? ()\n"
            "Breakpoint 1 at 0x14184\n"
            "\n"
            "Breakpoint 1, 0x00014184 in ?? ()\n"
            "$1 = 90 'Z'\n"
            "[Inferior 1 (Remote target) exited with code 05]\n");
  EXPECT_EQ(run.qx9().wait(), 5);
  EXPECT_EQ(run.qx9().console(), "Z\r\n");
}

TEST(GdbEndToEnd, AWriteWatchpointStopsAfterTheInstructionThatWroteTheVariable) {
  DebuggedRun run;
  // `-location` works out the address once, at the first stop: 0x14040 + 0x300 = 0x14340, so the
  // watch does not depend on DS later. The stop comes after the write, and the MOV is six bytes
  // long, hence $pc - 6 to show it: 0x1418C - 6 = 0x14186. gdb prints exit codes in octal, so 011
  // is the 9 it stored.
  EXPECT_EQ(run.gdb("watch -location *(short *)($ds * 16 + 0x300)\n"
                    "continue\n"
                    "x/2i $pc - 6\n"
                    "set *(short *)($ds * 16 + 0x300) = 9\n"
                    "delete\n"
                    "continue\n"),
            "0x00014140 in ?? ()\n"
            "Hardware watchpoint 1: -location *(short *)($ds * 16 + 0x300)\n"
            "\n"
            "Hardware watchpoint 1: -location *(short *)($ds * 16 + 0x300)\n"
            "\n"
            "Old value = 0\n"
            "New value = 5\n"
            "0x0001418c in ?? ()\n"
            "   0x14186:\tmovw   $0x5,0x300\n"
            "=> 0x1418c:\tmov    $0x336,%dx\n"
            "[Inferior 1 (Remote target) exited with code 011]\n");
  // The program takes its exit code from the watched word, so 9 in place of the usual 5 shows that
  // gdb's write reached the program's memory.
  EXPECT_EQ(run.qx9().wait(), 9) << "the value gdb wrote";
}

// Ctrl-C in gdb, once the program has printed, so gdb has let it run. The stub
// looks at its socket at the core's stop poll, at a block's start, and after each
// service call: a busy loop stops at its loop's start, after its print or later;
// a resident program after its print or after its next task wait.
TEST(GdbEndToEnd, CtrlCInGdbStopsTheProgramWhereverItRunsAndKillEndsIt) {
  struct Case {
    const char* word;
    const char* printed;
    std::set<std::string> stops;  // where it may stop, as gdb shows it
  };
  // Each entry is the stop address followed by what `x/i $pc - 2` prints. Each accepted stop is
  // just after a two-byte INT, so stepping back two shows that instruction: 0x141B7 - 2 = 0x141B5.
  const Case cases[] = {
      {"loop", "spinning\r\n", {"0x000141b7 in ?? ()\n   0x141b5:\tint    $0x21\n"}},
      {"serve",
       "gdb16: serving\r\n",
       {"0x000141fe in ?? ()\n   0x141fc:\tint    $0x21\n", "0x00014205 in ?? ()\n   0x14203:\tint    $0xac\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    DebuggedRun run(c.word);
    const std::unique_ptr<Subprocess> gdb = run.start_gdb(
        "continue\n"
        "x/i $pc - 2\n"
        "kill\n");
    EXPECT_EQ(run.qx9().console(c.printed), c.printed);
    gdb->signal(SIGINT);
    EXPECT_EQ(gdb->wait(), 0);
    // The whole of gdb's output is built for each accepted stop and compared exactly, so an extra
    // line fails as much as a wrong address does.
    std::set<std::string> outputs;
    for (const std::string& stop : c.stops)
      outputs.insert("0x00014140 in ?? ()\n\nProgram received signal SIGINT, Interrupt.\n" + stop +
                     "Kill the program being debugged? (y or n) [answered Y; input not from terminal]\n"
                     "[Inferior 1 (Remote target) killed]\n");
    EXPECT_TRUE(outputs.contains(gdb->out())) << gdb->out();
    // `kill` from gdb gives the launcher the same exit code as its own Ctrl-C, 130, which is 128 +
    // SIGINT.
    EXPECT_EQ(run.qx9().wait(), 130);
  }
}

TEST(GdbEndToEnd, TheStopByteStopsAProgramInALoopWhichRunsOnAfterADetachUntilTheNextClient) {
  DebuggedRun run("loop");
  RawClient client(run.stub_port());
  // A packet is $, the payload, # and the payload's byte sum modulo 256 in two hex digits: "?" is
  // 0x3F. The reply read is one "+" that acknowledges it and a 16-byte packet. T05 is SIGTRAP, the
  // stop at the program's start.
  client.send_bytes("$?#3f");
  EXPECT_EQ(client.receive(1 + 16), "+$T05thread:1;#d7");
  // The leading "+" acknowledges the stub's last packet. A continue gets only a "+" in return; its
  // stop reply comes when the program next stops.
  client.send_bytes("+$c#63");
  EXPECT_EQ(client.receive(1), "+");
  EXPECT_EQ(run.qx9().console("spinning\r\n"), "spinning\r\n");
  // The stop byte is sent bare, outside any packet, so no "+" comes back and exactly 16 bytes are
  // read. T02 is SIGINT.
  client.send_bytes("\x03");
  EXPECT_EQ(client.receive(16), "$T02thread:1;#d4");
  client.send_bytes("+$D#44");
  EXPECT_EQ(client.receive(7), "+$OK#9a");
  client.send_bytes("+");
  // An empty string comes only from a closed connection: had the stub kept it open in silence,
  // this would be "<timeout>".
  EXPECT_EQ(client.receive(1), "") << "let go";
  // Detached, it runs on; the next client to come stops it.
  RawClient next(run.stub_port());
  // This client finds a program that was running, so its first stop is reported as T02, where the
  // first client, finding it held at its start, got T05.
  next.send_bytes("$?#3f");
  EXPECT_EQ(next.receive(1 + 16), "+$T02thread:1;#d4");
  next.send_bytes("+$k#6b");
  // Two bytes are asked for though one is expected, so that a reply packet after the "+" would
  // show up, and so that the end of the connection is waited for.
  EXPECT_EQ(next.receive(2), "+") << "killed, and let go";
  EXPECT_EQ(run.qx9().wait(), 130);
}

TEST(GdbEndToEnd, ABreakpointInACgiFunctionHoldsTheRequestUntilGdbLetsGo) {
  // The FIFO is what holds gdb at the breakpoint: the shell's `read` blocks until the test writes
  // to it, so `detach` cannot run before the checks in between are done.
  DebuggedRun run("serve");
  const std::filesystem::path go = run.scratch("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(
      "break *($cs * 16 + 0x103)\n"
      "continue\n"
      "info registers cs eip ss esp\n"
      "shell read line < " + go.string() + "\n"
      "detach\n");
  EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  // The request needs a thread of its own, since it is not answered until gdb detaches, which this
  // thread brings about further down.
  std::future<HttpReply> page = std::async(std::launch::async, [&] { return http_request(run.qx9().url() + "gdb16"); });
  // "esp" is the last register asked for, and its line may arrive in pieces; the newline at the
  // end shows that it is complete.
  gdb->read_until([&] { return gdb->out().find("esp") != std::string::npos && gdb->out().ends_with("\n"); });
  // A wait of zero only asks whether the reply is there already.
  EXPECT_EQ(page.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "held while stopped";
  {
    RawClient second(run.stub_port());
    EXPECT_EQ(second.receive(1), "") << "a second client is closed at once";
  }
  let_go(go);
  EXPECT_EQ(gdb->wait(), 0);
  // The function runs on a stack of its own: SS is 0x300 here, where the main routine has 0x1404.
  EXPECT_EQ(gdb->out(),
            kStoppedInPage +
            "cs             0x1404              5124\n"
            "eip            0x14143             0x14143\n"
            "ss             0x300               768\n"
            "esp            0xff8               0xff8\n"
            "[Inferior 1 (Remote target) detached]\n");
  const HttpReply reply = page.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<HTML><BODY>from gdb16</BODY></HTML>");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
}

// Stopped time is not the program's: a request held at a breakpoint for twice
// the deadline is answered once gdb lets go, not 503. (The deadline leaves the
// call time enough to reach the breakpoint, however loaded the machine; then
// the page is waited for past twice the deadline, and must not come.)
TEST(GdbEndToEnd, TimeStoppedInTheDebuggerDoesNotCountAgainstTheDeadline) {
  constexpr std::chrono::milliseconds kDeadline{500};
  DebuggedRun run("serve", kGdb16, {"--deadline", std::to_string(kDeadline.count()) + "ms"});
  const std::filesystem::path go = run.scratch("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(
      "break *($cs * 16 + 0x103)\n"
      "continue\n"
      "shell read line < " + go.string() + "\n"
      "detach\n");
  EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  std::future<HttpReply> page = std::async(std::launch::async, [&] { return http_request(run.qx9().url() + "gdb16"); });
  // The shell opens the FIFO only after `continue` has returned, so a reader on it proves that the
  // breakpoint was hit. From here on the wait measures stopped time alone.
  const int writer = when_read(go);  // stopped at the breakpoint, and gdb waits
  EXPECT_EQ(page.wait_for(2 * kDeadline), std::future_status::timeout) << "no 503 at the deadline while stopped";
  // The write end already opened is handed over, so the release goes to the reader that was seen.
  let_go(go, writer);
  EXPECT_EQ(gdb->wait(), 0);
  const HttpReply reply = page.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<HTML><BODY>from gdb16</BODY></HTML>");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
  EXPECT_EQ(run.qx9().diagnostics(), "") << "no call said overdue";
}

TEST(GdbEndToEnd, AStepOutOfACgiFunctionGoesOnInTheMainRoutineAfterItsServiceCall) {
  DebuggedRun run("serve");
  // The breakpoint is deleted so that the steps alone decide where gdb stops. Ten steps lead from
  // 0x14143 to the far return at 0x1416C, which also drops four bytes of arguments; the next
  // `stepi` runs that return.
  const std::unique_ptr<Subprocess> gdb = run.start_gdb(
      "break *($cs * 16 + 0x103)\n"
      "continue\n"
      "delete\n"
      "stepi 10\n"
      "x/i $pc\n"
      "stepi\n"
      "x/i $pc - 2\n"
      "detach\n");
  EXPECT_EQ(run.qx9().console("serving\r\n"), "gdb16: serving\r\n");
  // The request can be made on this thread, because gdb's script runs through to `detach` without
  // waiting for the test.
  const HttpReply reply = http_request(run.qx9().url() + "gdb16");
  EXPECT_EQ(reply.body, "<HTML><BODY>from gdb16</BODY></HTML>");
  EXPECT_EQ(gdb->wait(), 0);
  // The step over RETF ends the call; the main routine's task wait then ends, and
  // the step with it, after its INT.
  EXPECT_EQ(gdb->out(),
            kStoppedInPage +
            "0x0001416c in ?? ()\n"
            "=> 0x1416c:\tlret   $0x4\n"
            "0x00014205 in ?? ()\n"
            "   0x14203:\tint    $0xac\n"
            "[Inferior 1 (Remote target) detached]\n");
  run.qx9().interrupt();
  EXPECT_EQ(run.qx9().wait(), 130);
}

TEST(GdbEndToEnd, AFaultStopsInTheDebuggerAndContinuingEndsTheProgramAsWithoutOne) {
  DebuggedRun run("fault");
  // 0x141C0 is 0x14040 + 0x180, the 1404:0180 of the diagnostic below, and the two bytes read are
  // the first of the eight it lists. Continuing does not skip the instruction: the program ends
  // there, with 0377 in octal, which is 255.
  EXPECT_EQ(run.gdb("continue\n"
                    "x/2xb $pc\n"
                    "continue\n"),
            "0x00014140 in ?? ()\n"
            "\n"
            "Program received signal SIGILL, Illegal instruction.\n"
            "0x000141c0 in ?? ()\n"
            "0x141c0:\t0x0f\t0xff\n"
            "[Inferior 1 (Remote target) exited with code 0377]\n");
  EXPECT_EQ(run.qx9().wait(), 255);
  EXPECT_EQ(run.qx9().diagnostics(), "qx9: gdb16.com: ended by invalid opcode at 1404:0180 (bytes 0F FF 90 90 90 90 90 90)\n");
}

TEST(GdbEndToEnd, CtrlCOfTheLauncherEndsAProgramThatWaitsForGdbOrIsStoppedInIt) {
  {
    // The block ends this run before the second one starts.
    DebuggedRun waiting;
    waiting.qx9().interrupt();
    EXPECT_EQ(waiting.qx9().wait(), 130) << "no gdb ever came";
  }
  DebuggedRun stopped;
  const std::filesystem::path go = stopped.scratch("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  // The last `continue` is there to run after the launcher has gone, so gdb's exit status is not
  // checked below, only what it printed up to the stop.
  const std::unique_ptr<Subprocess> gdb = stopped.start_gdb(
      "break *($cs * 16 + 0x144)\n"
      "continue\n"
      "shell read line < " + go.string() + "\n"
      "continue\n");
  // The whole stop line: gdb reads the registers to print it, and a stub gone
  // meanwhile makes gdb itself fail.
  gdb->read_until([&] { return gdb->out().find("Breakpoint 1, 0x00014184 in ?? ()\n") != std::string::npos; });
  // And until gdb waits in its `shell read`, done with the stop.
  const int writer = when_read(go);
  stopped.qx9().interrupt();
  // The launcher is waited for before gdb is released; in the other order gdb's `continue` could
  // still reach a live stub and let the program run on.
  EXPECT_EQ(stopped.qx9().wait(), 130);
  let_go(go, writer);
  gdb->wait();
  EXPECT_EQ(gdb->out(),
            "0x00014140 in ?? ()\n"
            "Breakpoint 1 at 0x14184\n"
            "\n"
            "Breakpoint 1, 0x00014184 in ?? ()\n");
}

TEST(GdbEndToEnd, BootHoldsOneProgramForGdbWhileTheOthersServe) {
  // Port 0 lets the kernel choose a free port for the stub, so the real address has to be read
  // from the line the launcher printed.
  LauncherProcess qx9({"boot", "--tick", "1ms", "--listen", "127.0.0.1:0", "--board", "off", "--gdb",
                       "gdb16.com@127.0.0.1:0", kGdb16, "reqecho"});
  const std::string prefix = "gdb stub for gdb16.com on ";
  const std::string& said = qx9.said_before();
  ASSERT_TRUE(said.starts_with(prefix) && said.ends_with("\n")) << said;
  // reqecho's page once reqecho has installed it (404 until then).
  HttpReply echo = http_request(qx9.url() + "example1");
  // Only a 404 is tried again, at most 1000 times; another status ends the loop at once and is
  // judged by the check below.
  for (int tries = 0; echo.status == 404 && tries < 1000; ++tries) echo = http_request(qx9.url() + "example1");
  EXPECT_EQ(echo.status, 200) << "served while gdb16 waits for gdb";
  const ScratchFolder files("qx9-gdb");
  const std::filesystem::path script = files / "script.gdb";
  // What follows the prefix in `said` still has its newline, so it ends the `target remote` line
  // and `continue` starts a new one. The temporary stream is closed at the end of the statement,
  // so the script is on disk before gdb opens it.
  std::ofstream(script) << "target remote " << said.substr(prefix.size()) << "continue\n";
  // `-nx` keeps gdb from reading init files, whose settings could change the output compared
  // below.
  Subprocess gdb({QX9_GDB, "-batch", "-nx", "-x", script.string()});
  EXPECT_EQ(gdb.wait(), 0);
  EXPECT_EQ(gdb.out(), "0x00014140 in ?? ()\n[Inferior 1 (Remote target) exited with code 05]\n");
  // With several programs on one console each line carries its program's name, so the lines of
  // gdb16.com are picked out before comparing.
  EXPECT_EQ(console_lines_of(qx9.console("gdb16.com | A"), "gdb16.com"), "A\r\n");
  qx9.interrupt();
  // Interrupting `boot` gives 0, not the 130 of a single run, and gdb16's own exit code 5 is not
  // passed on.
  EXPECT_EQ(qx9.wait(), 0);
}

}  // namespace
}  // namespace qx9::testing
