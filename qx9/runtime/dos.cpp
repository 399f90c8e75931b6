// The run time's side of the programs' library calls: each goes to the controller
// the calling program runs on, the way a DOS library goes to DOS and the BIOS.
#include "qx9/runtime/dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"

namespace {

qx9::ProgramTask& task() {
  qx9::ProgramTask* current = qx9::ProgramTask::current();
  if (current == nullptr) throw std::logic_error("run-time call outside any program");
  return *current;
}

qx9::CpuState load(const REGS& in, const SREGS* segregs) {
  qx9::CpuState cpu;
  cpu.ax = in.x.ax;
  cpu.bx = in.x.bx;
  cpu.cx = in.x.cx;
  cpu.dx = in.x.dx;
  cpu.si = in.x.si;
  cpu.di = in.x.di;
  if (segregs != nullptr) {
    cpu.ds = segregs->ds;
    cpu.es = segregs->es;
  }
  return cpu;
}

void store(const qx9::CpuState& cpu, REGS& out, SREGS* segregs) {
  out.x.ax = cpu.ax;
  out.x.bx = cpu.bx;
  out.x.cx = cpu.cx;
  out.x.dx = cpu.dx;
  out.x.si = cpu.si;
  out.x.di = cpu.di;
  out.x.flags = cpu.flags;
  out.x.cflag = cpu.flags & qx9::CpuState::kCarryFlag;
  if (segregs != nullptr) {
    segregs->ds = cpu.ds;
    segregs->es = cpu.es;
  }
}

// Writes host bytes to the console through DOS, from a segment of their own.
void write_console(const char* bytes, std::size_t length) {
  if (length == 0) return;
  qx9::SegmentTable& segments = task().controller().segments();
  for (std::size_t done = 0; done < length;) {
    const std::size_t chunk = std::min(length - done, std::size_t{0xFFFF});
    const std::uint16_t selector =
        segments.map(const_cast<char*>(bytes + done), chunk, qx9::Access::kRead, "console text");
    REGS regs{};
    SREGS segregs{};
    regs.h.ah = 0x40;
    regs.x.bx = 1;
    regs.x.cx = static_cast<std::uint16_t>(chunk);
    regs.x.dx = 0;
    segregs.ds = selector;
    try {
      int86x(qx9::kDosInterrupt, &regs, &regs, &segregs);
    } catch (...) {
      segments.unmap(selector);
      throw;
    }
    segments.unmap(selector);
    done += chunk;
  }
}

}  // namespace

qx9::CodeTable& program_code_table() { return task().controller().code(); }

int int86x(int intno, const REGS* in, REGS* out, SREGS* segregs) {
  qx9::CpuState cpu = load(*in, segregs);
  task().controller().vectors().raise(intno, cpu);
  store(cpu, *out, segregs);
  return cpu.ax;
}

int int86(int intno, const REGS* in, REGS* out) {
  SREGS segregs{};
  return int86x(intno, in, out, &segregs);
}

std::size_t _fstrlen(FarPtr<const char> text) { return std::strlen(text.c_str()); }

FarPtr<char> _fstrcpy(FarPtr<char> destination, FarPtr<const char> source) {
  const char* from = source.c_str();
  const std::size_t bytes = std::strlen(from) + 1;
  std::memmove(destination.host(bytes, "_fstrcpy destination"), from, bytes);
  return destination;
}

FarPtr<char> _fstrcat(FarPtr<char> destination, FarPtr<const char> source) {
  _fstrcpy(destination + static_cast<std::ptrdiff_t>(_fstrlen(destination)), source);
  return destination;
}

int _fstrcmp(FarPtr<const char> left, FarPtr<const char> right) { return std::strcmp(left.c_str(), right.c_str()); }

FarPtr<void> farmalloc(unsigned long bytes) { return task().heap().allocate(bytes); }

void farfree(FarPtr<void> block) { task().heap().free(block); }

std::uint8_t inportb(std::uint16_t port) { return task().controller().bus().in8(port); }

std::uint16_t inport(std::uint16_t port) { return task().controller().bus().in16(port); }

void outportb(std::uint16_t port, std::uint8_t value) { task().controller().bus().out8(port, value); }

int cprintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  write_console(text.data(), text.size());
  return length;
}

int cputs(const char* text) {
  write_console(text, std::strlen(text));
  return 0;
}

void cputline(const char* text) {
  std::string line = text;
  line += "\r\n";
  write_console(line.data(), line.size());
}

void dos_exit(int exit_value) {
  REGS regs{};
  regs.h.ah = 0x4C;
  regs.h.al = static_cast<std::uint8_t>(exit_value);
  int86(qx9::kDosInterrupt, &regs, &regs);
  throw std::logic_error("DOS returned from program end");
}

void halt(int exit_value) {
  std::function<void()> procedure = std::exchange(task().exit_procedure(), nullptr);
  // The exit value is in AL while the exit procedure runs: one that ends the
  // program through DOS itself, without loading a value, ends it with this one.
  if (procedure) {
    try {
      procedure();
    } catch (const qx9::ProgramEnded&) {
      throw qx9::ProgramEnded{exit_value & 0xFF};
    }
  }
  dos_exit(exit_value);
}

void set_exit_procedure(void (*procedure)()) { task().exit_procedure() = procedure; }

FarCode getvect(int intno) { return task().controller().vectors().get(intno); }

void setvect(int intno, FarCode routine) { task().controller().vectors().set(intno, routine); }

FarCode startup_vector(int intno) { return task().startup_vectors()[static_cast<std::size_t>(intno & 0xFF)]; }

void disable() { task().set_interrupts_enabled(false); }

void enable() { task().set_interrupts_enabled(true); }
