/*
 * Carries out a program's plan from start-up to exit value. run_resident fills and installs the
 * entries one by one, stays in serve until the pass limit is reached, then removes them in the
 * same order. The plan's InstallCall picks both the service call and the test for failure, and its
 * style picks how lines are printed and how a failure ends. A failure on either side first removes
 * the entries still installed, then leaves through fail, without reaching normal_end.
 */
#include "cgi/resident_program.h"

#include <atomic>
#include <string>

#include "cgi/CGIAPI.h"

std::int16_t cgi_service_call(std::uint8_t function, FarPtr<const void> address) {
  REGS regs{};
  SREGS segregs{};
  regs.h.ah = function;
  regs.x.dx = FP_SEG(address);
  regs.x.si = FP_OFF(address);
  int86x(CGI_SERVICE_INT, &regs, &regs, &segregs);
  return static_cast<std::int16_t>(regs.x.dx);
}

namespace {

constexpr std::uint16_t kWaitLength = 1000;

// The same DX can mean different things: 1 is a failure for kRegisterStyle but a success for the
// other two, which fail only on -1. Removal is judged by the same rule as installation.
bool failed(InstallCall call, std::int16_t dx) { return call == InstallCall::kRegisterStyle ? dx != 0 : dx == -1; }

bool install(InstallCall call, FarPtr<CGI_Entry> entry) {
  switch (call) {
    case InstallCall::kBinding: return !failed(call, static_cast<std::int16_t>(CGI_Install(entry)));
    case InstallCall::kRegisterBlock: return !failed(call, cgi_service_call(CGI_INSTALL, entry));
    case InstallCall::kRegisterStyle: return !failed(call, cgi_service_call(CGI_INSTALL_REGISTER_STYLE, entry));
  }
  return false;
}

bool remove(InstallCall call, FarPtr<const char> path) {
  if (call == InstallCall::kBinding) return !failed(call, static_cast<std::int16_t>(CGI_Delete(path)));
  return !failed(call, cgi_service_call(CGI_DELETE, path));
}

void task_wait() {
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  regs.x.bx = kWaitLength;
  int86(TASK_SERVICE_INT, &regs, &regs);
}

void print_line(ConsoleStyle style, const std::string& text) {
  if (style == ConsoleStyle::kFramed) {
    cprintf("\r\n%s\r\n", text.c_str());
  } else {
    cputline(text.c_str());
  }
}

// An entry must not outlive its program: whatever is still installed when the
// program gives up is taken out quietly before it ends.
void remove_quietly(const ResidentProgram& program, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) remove(program.install, program.entries[i].path);
}

// Prints the failure line and ends: the line output halts with 1, the framed
// style ends with `exit_value`.
int fail(const ResidentProgram& program, const std::string& line, int exit_value) {
  print_line(program.style, line);
  if (program.style == ConsoleStyle::kLineOutput) halt(1);
  return exit_value;
}

void serve(const ResidentProgram& program) {
  if (program.pass_limit == ResidentProgram::kEndless) {
    for (;;) task_wait();
  }
  // A CGI function may read the counter on the server's task meanwhile: each
  // write is one whole store, as the single instruction on the chip is.
  std::visit(
      [&](auto* counter) {
        std::atomic_ref pass(*counter);
        pass.store(0, std::memory_order_relaxed);
        // A limit of 120 gives 120 waits and leaves the counter at 120. The counter must be
        // non-null here, and its type must be able to hold the limit: a 16-bit counter wraps at
        // 65536 and would never reach a larger one.
        while (pass.load(std::memory_order_relaxed) < program.pass_limit) {
          // Counted before the wait, so a reader during the first wait sees 1, not 0.
          pass.fetch_add(1, std::memory_order_relaxed);
          task_wait();
        }
      },
      program.counter);
}

}  // namespace

int run_resident(const ResidentProgram& program) {
  program.start();
  const bool framed = program.style == ConsoleStyle::kFramed;
  for (std::size_t i = 0; i < program.entries.size(); ++i) {
    const ResidentEntry& plan = program.entries[i];
    // The service is handed only the entry's address, so path, method and function have to be in
    // place before the install call.
    plan.entry->PathPtr = plan.path;
    plan.entry->method = plan.method;
    plan.entry->CgiFuncPtr = plan.function;
    if (!install(program.install, plan.entry)) {
      // Entry i itself was not installed, so only those before it are taken out; a failure at the
      // first entry removes nothing.
      remove_quietly(program, 0, i);
      const std::string path = plan.path.c_str();
      return fail(program,
                  framed ? "Installing CGI function " + path + " failed --> exit program"
                         : "Installing CGI function " + path + " failed --> exit Program",
                  program.install_failure_exit_value);
    }
  }
  serve(program);
  for (std::size_t i = 0; i < program.entries.size(); ++i) {
    const std::string path = program.entries[i].path.c_str();
    if (!remove(program.install, program.entries[i].path)) {
      // Entries before i are already gone and i has just failed, so the clean-up starts after it:
      // with three entries and a failure at index 1, only index 2 is still removed.
      remove_quietly(program, i + 1, program.entries.size());
      return fail(program, "Removing " + path + " failed", 0);
    }
    if (program.report_removed) print_line(program.style, path + " removed");
  }
  print_line(program.style, "Exit program");
  if (program.normal_end != nullptr) program.normal_end();
  return 0;
}
