// The run time the programs are built with: what a DOS C compiler's library gives a
// real-mode program, under its usual names. It is the only part of the simulated
// controller a program includes.
//
// Far addresses are FarPtr<T> (4 bytes, checked on every access). For their own
// buffers the programs keep using the standard library (snprintf, strcpy, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qx9/machine/code_table.h"
#include "qx9/machine/cpu_state.h"
#include "qx9/machine/far_ptr.h"

using qx9::FarPtr;
using qx9::far_cast;
using FarCode = qx9::FarCode;
// The registers a register-style (interrupt) routine is entered with.
using CPU = qx9::CpuState;

// What builds the programs, for their start lines and pages.
#define TOOL_CHAIN_WORD "g++"
#define TOOL_CHAIN_NAME "GNU g++ " __VERSION__

// ---- registers and software interrupts ------------------------------------------

struct WORDREGS {
  std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
  std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
  WORDREGS x;
  BYTEREGS h;
};
struct SREGS {
  std::uint16_t es, cs, ss, ds;
};

// Raises interrupt `intno` with the registers of `in` and `segregs`; the result
// registers go to `out` and `segregs`. Returns AX.
int int86x(int intno, const REGS* in, REGS* out, SREGS* segregs);
int int86(int intno, const REGS* in, REGS* out);

// ---- far addresses ---------------------------------------------------------------

template <class T, std::size_t N>
FarPtr<T> MK_FP(T (&array)[N]) {
  return qx9::far_address_of(array);
}
template <class T>
  requires(!std::is_array_v<T>)
FarPtr<T> MK_FP(T& object) {
  return qx9::far_address_of(object);
}
inline FarPtr<void> MK_FP(std::uint16_t segment, std::uint16_t offset) { return FarPtr<void>(segment, offset); }
template <class T>
std::uint16_t FP_SEG(FarPtr<T> address) {
  return address.segment();
}
template <class T>
std::uint16_t FP_OFF(FarPtr<T> address) {
  return address.offset();
}

// The far code address of a CGI function or an interrupt routine in `table`.
template <class Record>
FarCode code_address(qx9::CodeTable& table, void (*routine)(FarPtr<Record>), const char* name) {
  return table.add_stack_routine(reinterpret_cast<const void*>(routine), name,
                                 [routine](FarPtr<void> argument) { routine(far_cast<Record>(argument)); });
}
inline FarCode code_address(qx9::CodeTable& table, void (*routine)(CPU&), const char* name) {
  return table.add_interrupt_routine(reinterpret_cast<const void*>(routine), name, routine);
}
// The code table of the controller the calling program runs on.
qx9::CodeTable& program_code_table();
#define FP_CODE(routine) code_address(program_code_table(), routine, #routine)

// ---- far strings -----------------------------------------------------------------

std::size_t _fstrlen(FarPtr<const char> text);
FarPtr<char> _fstrcpy(FarPtr<char> destination, FarPtr<const char> source);
FarPtr<char> _fstrcat(FarPtr<char> destination, FarPtr<const char> source);
int _fstrcmp(FarPtr<const char> left, FarPtr<const char> right);

// ---- far heap --------------------------------------------------------------------

FarPtr<void> farmalloc(unsigned long bytes);
void farfree(FarPtr<void> block);

// ---- port I/O --------------------------------------------------------------------

std::uint8_t inportb(std::uint16_t port);
std::uint16_t inport(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// ---- console and program end -----------------------------------------------------

// Console output as it is written: no line-end translation.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* text);
// The text and CR LF, as one line.
void cputline(const char* text);

// Ends the program with the exit value (DOS function 0x4C).
[[noreturn]] void dos_exit(int exit_value);
// Runs the registered exit procedure once, then ends the program.
[[noreturn]] void halt(int exit_value);
void set_exit_procedure(void (*procedure)());

// ---- files, searches and the clock ----------------------------------------------
// Through DOS (interrupt 0x21) on the controller's drive, as for a 16-bit program.
// Each returns 0, or the DOS error code (2 file not found, 4 too many open files,
// 5 access denied, 6 invalid handle, 18 no more files, ...). Counts are DOS's, at
// most 65535 bytes a call.

inline constexpr unsigned _A_NORMAL = 0x00, _A_RDONLY = 0x01, _A_HIDDEN = 0x02, _A_SYSTEM = 0x04;
inline constexpr unsigned _A_VOLID = 0x08, _A_SUBDIR = 0x10, _A_ARCH = 0x20;

// Byte for byte the disk transfer area find first and next fill.
#pragma pack(push, 1)
struct find_t {
  char reserved[21];  // the search, for _dos_findnext
  char attrib;
  std::uint16_t wr_time;  // hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t wr_date;  // (year - 1980) << 9 | month << 5 | day
  std::uint32_t size;
  char name[13];
};
#pragma pack(pop)
static_assert(sizeof(find_t) == 43);

struct dosdate_t {
  unsigned char day, month;
  unsigned short year;
  unsigned char dayofweek;  // 0 = Sunday
};
struct dostime_t {
  unsigned char hour, minute, second, hsecond;
};

// `mode` 0 read, 1 write, 2 both (O_RDONLY, O_WRONLY, O_RDWR).
unsigned _dos_open(const char* path, unsigned mode, int* handle);
unsigned _dos_creat(const char* path, unsigned attrib, int* handle);
unsigned _dos_read(int handle, void* buffer, unsigned count, unsigned* read);
unsigned _dos_write(int handle, const void* buffer, unsigned count, unsigned* written);
unsigned _dos_close(int handle);
unsigned _dos_findfirst(const char* path, unsigned attrib, find_t* found);
unsigned _dos_findnext(find_t* found);
void _dos_getdate(dosdate_t* date);
void _dos_gettime(dostime_t* time);

// ---- interrupt vectors and the interrupt flag -------------------------------------

FarCode getvect(int intno);
void setvect(int intno, FarCode routine);
// The vector as the run time found it at the program's start.
FarCode startup_vector(int intno);
void disable();
void enable();
