// The run time's side of the programs' library calls: each goes to the controller
// the calling program runs on, the way a DOS library goes to DOS and the BIOS.
#include "qx9/runtime/dos.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "qx9/os/bus_task.h"
#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"

namespace {

// The wrappers below reach the controller, heap and vectors through here, so a call made outside a
// running program throws instead of following a null pointer.
qx9::ProgramTask& task() {
  qx9::ProgramTask* current = qx9::ProgramTask::current();
  if (current == nullptr) throw std::logic_error("run-time call outside any program");
  return *current;
}

// Registers that REGS has no place for, and the flags, keep the values a new CpuState gives them.
// With segregs null, so do DS and ES.
qx9::CpuState load(const REGS& in, const SREGS* segregs) {
  qx9::CpuState cpu;
  // REGS is a union, so bytes set through h arrive as part of the word: AH 0x4C and AL 0x01 make
  // AX 0x4C01.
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
  // The masked bit itself, not a bool: test it for zero or nonzero.
  out.x.cflag = cpu.flags & qx9::CpuState::kCarryFlag;
  if (segregs != nullptr) {
    segregs->ds = cpu.ds;
    segregs->es = cpu.es;
  }
}

// Host bytes lent to DOS for one call, in a segment of their own.
class Lent {
 public:
  // The mapping lasts as long as the object, so a Lent must stay in scope until the interrupt has
  // returned. It is not copyable, because a second destructor would unmap the same selector again.
  Lent(const void* bytes, std::size_t length, qx9::Access access, const char* label)
      : segments_(task().controller().segments()),
        selector_(segments_.map(const_cast<void*>(bytes), std::max<std::size_t>(length, 1), access, label)) {}
  ~Lent() { segments_.unmap(selector_); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  std::uint16_t segment() const { return selector_; }

 private:
  // Declared before selector_, whose initialiser uses it.
  qx9::SegmentTable& segments_;
  std::uint16_t selector_;
};

// DOS takes the count in CX, a 16-bit register, so longer transfers are split into calls of this
// size.
constexpr std::size_t kMaxDosCount = 0xFFFF;

// DOS function `function` with the registers `regs` and DS and ES at `data`; 0 or
// its error code.
unsigned dos_call(std::uint8_t function, REGS& regs, std::uint16_t data = 0) {
  SREGS segregs{};
  // Both segment registers get the same value, and callers leave the offset register at 0, so a
  // lent buffer is addressed as data:0000. AH is set here, while AL and the other registers stay
  // as the caller loaded them.
  segregs.ds = segregs.es = data;
  regs.h.ah = function;
  // The same REGS serves as input and output: int86x has copied the input before it stores the
  // result.
  int86x(qx9::kDosInterrupt, &regs, &regs, &segregs);
  return regs.x.cflag != 0 ? regs.x.ax : 0;
}

// Writes host bytes to the console through DOS.
void write_console(const char* bytes, std::size_t length) {
  // Text of 70000 bytes goes out as 65535 and then 4465. Empty text makes no DOS call at all,
  // unlike transfer_call().
  for (std::size_t done = 0; done < length;) {
    const std::size_t chunk = std::min(length - done, kMaxDosCount);
    const Lent text(bytes + done, chunk, qx9::Access::kRead, "console text");
    REGS regs{};
    // Handle 1 is standard output.
    regs.x.bx = 1;
    regs.x.cx = static_cast<std::uint16_t>(chunk);
    dos_call(0x40, regs, text.segment());
    done += chunk;
  }
}

// A handle from 3Ch or 3Dh for the name.
unsigned open_call(std::uint8_t function, const char* path, std::uint16_t al_or_cx, int* handle) {
  // The length includes the terminating NUL, by which DOS finds the end of the name.
  const Lent name(path, std::strlen(path) + 1, qx9::Access::kRead, "DOS file name");
  REGS regs{};
  // Open (3Dh) takes its access mode in AL, create (3Ch) its file attributes in CX.
  if (function == 0x3D) {
    regs.h.al = static_cast<std::uint8_t>(al_or_cx);
  } else {
    regs.x.cx = al_or_cx;
  }
  const unsigned error = dos_call(function, regs, name.segment());
  // On an error AX holds the error code, so the caller's handle is left untouched.
  if (error == 0) *handle = regs.x.ax;
  return error;
}

// 3Fh or 40h, as many times as the count needs (once for none: a write of none
// sets the file's size); stops at a short transfer.
unsigned transfer_call(std::uint8_t function, int handle, const void* buffer, unsigned count, unsigned* moved) {
  *moved = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  do {
    // For a count of 70000 the chunks are 65535 and 4465 bytes; for 0 the single chunk is 0.
    const std::size_t chunk = std::min<std::size_t>(count - *moved, kMaxDosCount);
    // Access is seen from DOS's side: a read from the file writes into the buffer.
    const Lent lent(bytes + *moved, chunk, function == 0x3F ? qx9::Access::kWrite : qx9::Access::kRead,
                    function == 0x3F ? "DOS read buffer" : "DOS write buffer");
    REGS regs{};
    regs.x.bx = static_cast<std::uint16_t>(handle);
    regs.x.cx = static_cast<std::uint16_t>(chunk);
    // An error in a later chunk leaves *moved at the bytes of the chunks before it.
    if (const unsigned error = dos_call(function, regs, lent.segment())) return error;
    *moved += regs.x.ax;
    // Fewer bytes than asked for means end of file on a read or a full disk on a write, so another
    // call would gain nothing. It still counts as success, and the caller compares *moved with its
    // count.
    if (regs.x.ax < chunk) break;
  } while (*moved < count);
  return 0;
}

// 4Eh or 4Fh with `found` as the DTA for the call; the program's DTA stays.
unsigned find_call(std::uint8_t function, const char* path, unsigned attrib, find_t* found) {
  REGS regs{};
  SREGS segregs{};
  // Function 2Fh returns the current DTA in ES:BX. It needs ES back, which dos_call() does not
  // pass on, hence the direct int86x.
  regs.h.ah = 0x2F;
  int86x(qx9::kDosInterrupt, &regs, &regs, &segregs);
  // Saved now, because regs is cleared for the next call.
  const std::uint16_t old_segment = segregs.es, old_offset = regs.x.bx;
  const Lent area(found, sizeof *found, qx9::Access::kWrite, "find_t");
  regs = {};
  // Function 1Ah takes the new DTA in DS:DX; DX is 0 after the reset, so it starts at the first
  // byte of `found`.
  dos_call(0x1A, regs, area.segment());
  regs = {};
  unsigned error = 0;
  if (path != nullptr) {
    const Lent name(path, std::strlen(path) + 1, qx9::Access::kRead, "DOS file name");
    regs.x.cx = static_cast<std::uint16_t>(attrib);
    error = dos_call(function, regs, name.segment());
  } else {
    // Find next takes no name: it resumes from the search state that find first left in the
    // reserved bytes of `found`. The caller must therefore pass that same record back unchanged.
    error = dos_call(function, regs);
  }
  // Runs after a failed search too. The old DTA goes back before `area` is unmapped, or DOS would
  // be left with a DTA in a segment that is gone.
  regs = {};
  regs.x.dx = old_offset;
  dos_call(0x1A, regs, old_segment);
  return error;
}

// A port access is where a stop asked for ends the routine that makes it.
qx9::ProgramTask& stopping_at_port() {
  qx9::ProgramTask& caller = task();
  caller.stop_point();
  return caller;
}

}  // namespace

qx9::CodeTable& program_code_table() { return task().controller().code(); }

// Copies the registers into a CpuState, lets the vector's routine change it, and copies it back,
// so `in` and `out` may be the same object.
int int86x(int intno, const REGS* in, REGS* out, SREGS* segregs) {
  qx9::CpuState cpu = load(*in, segregs);
  task().controller().vectors().raise(intno, cpu);
  store(cpu, *out, segregs);
  return cpu.ax;
}

// The segment registers go in as 0 and what comes back in them is dropped; an interrupt that takes
// or returns a far address needs int86x.
int int86(int intno, const REGS* in, REGS* out) {
  SREGS segregs{};
  return int86x(intno, in, out, &segregs);
}

std::size_t _fstrlen(FarPtr<const char> text) { return std::strlen(text.c_str()); }

// The length is taken before anything moves and memmove allows overlap, so the two strings may
// share memory. The destination is requested for the whole length, NUL included, before the first
// byte is written.
FarPtr<char> _fstrcpy(FarPtr<char> destination, FarPtr<const char> source) {
  const char* from = source.c_str();
  const std::size_t bytes = std::strlen(from) + 1;
  std::memmove(destination.host(bytes, "_fstrcpy destination"), from, bytes);
  return destination;
}

FarPtr<char> _fstrcat(FarPtr<char> destination, FarPtr<const char> source) {
  // Copying starts on the destination's NUL: appending "CD" to "AB" writes 3 bytes from offset 2.
  _fstrcpy(destination + static_cast<std::ptrdiff_t>(_fstrlen(destination)), source);
  return destination;
}

int _fstrcmp(FarPtr<const char> left, FarPtr<const char> right) { return std::strcmp(left.c_str(), right.c_str()); }

FarPtr<void> farmalloc(unsigned long bytes) { return task().heap().allocate(bytes); }

void farfree(FarPtr<void> block) { task().heap().free(block); }

std::uint8_t inportb(std::uint16_t port) {
  qx9::ProgramTask& program = stopping_at_port();
  return program.controller().bus().in8(port, bus_task(program));
}

std::uint16_t inport(std::uint16_t port) {
  qx9::ProgramTask& program = stopping_at_port();
  return program.controller().bus().in16(port, bus_task(program));
}

void outportb(std::uint16_t port, std::uint8_t value) {
  qx9::ProgramTask& program = stopping_at_port();
  program.controller().bus().out8(port, value, bus_task(program));
}

int cprintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  // The measuring pass uses up `arguments`, so the second pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // A formatting error gives a negative length: nothing is printed then, and the negative value is
  // returned.
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with NUL.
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
  // Joined first, so that text and line end reach DOS in one write (up to 65535 bytes) and other
  // output cannot fall between them.
  std::string line = text;
  line += "\r\n";
  write_console(line.data(), line.size());
}

unsigned _dos_open(const char* path, unsigned mode, int* handle) {
  return open_call(0x3D, path, static_cast<std::uint16_t>(mode), handle);
}

unsigned _dos_creat(const char* path, unsigned attrib, int* handle) {
  return open_call(0x3C, path, static_cast<std::uint16_t>(attrib), handle);
}

unsigned _dos_read(int handle, void* buffer, unsigned count, unsigned* read) {
  return transfer_call(0x3F, handle, buffer, count, read);
}

unsigned _dos_write(int handle, const void* buffer, unsigned count, unsigned* written) {
  return transfer_call(0x40, handle, buffer, count, written);
}

unsigned _dos_close(int handle) {
  REGS regs{};
  regs.x.bx = static_cast<std::uint16_t>(handle);
  return dos_call(0x3E, regs);
}

unsigned _dos_findfirst(const char* path, unsigned attrib, find_t* found) {
  return find_call(0x4E, path, attrib, found);
}

unsigned _dos_findnext(find_t* found) { return find_call(0x4F, nullptr, 0, found); }

void _dos_getdate(dosdate_t* date) {
  REGS regs{};
  dos_call(0x2A, regs);
  *date = {regs.h.dl, regs.h.dh, regs.x.cx, regs.h.al};
}

void _dos_gettime(dostime_t* time) {
  REGS regs{};
  dos_call(0x2C, regs);
  *time = {regs.h.ch, regs.h.cl, regs.h.dh, regs.h.dl};
}

void dos_exit(int exit_value) {
  REGS regs{};
  regs.h.ah = 0x4C;
  // DOS keeps one byte of the exit value: 256 ends as 0, -1 as 255.
  regs.h.al = static_cast<std::uint8_t>(exit_value);
  int86(qx9::kDosInterrupt, &regs, &regs);
  // Function 4Ch leaves by an exception, so this line is reached only if the handler came back,
  // which [[noreturn]] does not allow.
  throw std::logic_error("DOS returned from program end");
}

void halt(int exit_value) {
  // The slot is emptied before the procedure runs, so a procedure that calls halt() itself goes
  // straight to dos_exit() instead of running again without end.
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

// There is one slot per program: a new procedure replaces the last, and a null pointer leaves none
// to run.
void set_exit_procedure(void (*procedure)()) { task().exit_procedure() = procedure; }

FarCode getvect(int intno) { return task().controller().vectors().get(intno); }

void setvect(int intno, FarCode routine) { task().controller().vectors().set(intno, routine); }

// The mask keeps the index within 0 to 255, so 0x121 reads entry 0x21.
FarCode startup_vector(int intno) { return task().startup_vectors()[static_cast<std::size_t>(intno & 0xFF)]; }

// Changes the flag of the calling program's task, not the host's interrupts.
void disable() { task().set_interrupts_enabled(false); }

void enable() { task().set_interrupts_enabled(true); }
