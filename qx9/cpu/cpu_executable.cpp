/*
 * Runs a DOS program on a CpuEngine and plays its operating system: the image is loaded into guest
 * memory, run in slices, and the interrupts that stop the core are served. run_main sets up
 * memory, core and optional debugger in that order, then enters run_main_routine, which loops
 * until an exception ends it. CGI functions run on the same core through call_function, with the
 * main routine's processor state put aside meanwhile. Both loops hand interrupts to
 * serve_interrupt, which picks an OS service or the program's own handler. The arena's block list
 * decides which pages may hold running code.
 */
#include "qx9/cpu/cpu_executable.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "qx9/cpu/calling_forms.h"
#include "qx9/cpu/cpu_fault.h"
#include "qx9/cpu/dos_loader.h"
#include "qx9/cpu/program_segment_prefix.h"
#include "qx9/os/bus_task.h"
#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"

namespace qx9 {
namespace {

// run() caps the sum of this and the instructions already run, so the largest value cannot wrap
// into a small limit.
constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kInt = 0xCD;

// Rounds down: linear 12345h gives paragraph 1234h, and the offset within the paragraph is lost.
std::uint16_t paragraph_of(std::uint32_t linear) { return static_cast<std::uint16_t>(linear / guest::kParagraphBytes); }

// "C:\HELLO.COM", as DOS names the program in its environment.
std::string dos_path(const std::string& name) {
  std::string path = "C:\\";
  // toupper is undefined for a negative char, hence the cast through unsigned char.
  for (const char c : name) path += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return path;
}

}  // namespace

CpuExecutable::CpuExecutable(std::string name, std::span<const std::byte> file)
    : name_(std::move(name)),
      image_(read_dos_image(file)),
      arena_(memory_, paragraph_of(guest::kArenaStart), paragraph_of(guest::kArenaEnd)) {}

CpuExecutable::~CpuExecutable() = default;

// Control leaves only by an exception: ProgramEnded, TaskStopped or a fault.
int CpuExecutable::run_main(ProgramTask& task, const std::string& command_tail) {
  install_os_vectors(memory_);
  const LoadedProgram loaded = [&] {
    try {
      return load_dos_program(memory_, arena_, image_, dos_path(name_), command_tail);
    } catch (const BadExecutable& bad) {
      // The text is kept in the object before the exception goes on.
      load_failure_ = bad.what();
      throw;
    }
  }();
  if (loaded.tail_cut)
    task.controller().diagnostics().guest_error("{}: command tail cut to {} characters, all a PSP holds", name_,
                                                ProgramSegmentPrefix::kMaxTailBytes);
  psp_ = loaded.psp;
  dos_.emplace(memory_, arena_, psp_);
  task.dos().transfer_area = {psp_, ProgramSegmentPrefix::kDefaultTransferArea};
  core_ = std::make_unique<CpuEngine>(memory_, task.controller().bus(), bus_task(task));
  // Set only once the core is complete: where_now and main_routine_now take a null pointer to mean
  // that there is nothing to report yet.
  watched_core_ = core_.get();
  core_->set_registers(loaded.start);
  // Needs both psp_, to tell the program's own blocks, and core_, which holds the rights.
  update_code_rights();
  if (gdb_link_) {
    // The link must get its stop condition before it is moved into the debugger, since it is not
    // used from here afterwards.
    gdb_link_->abandon_when([&task] { return task.stop_requested(); });
    debugger_ = std::make_unique<CpuDebugger>(std::move(gdb_link_), *core_, memory_);
    if (deadline_hold_) debugger_->hold_deadlines_with([this, &task](bool held) { deadline_hold_(&task, held); });
  }
  // run_main_routine does not return, so what follows runs only with a debugger.
  if (!debugger_) run_main_routine(task);
  // The debugger is told how the program ended.
  try {
    run_main_routine(task);
  } catch (const ProgramEnded& ended) {
    debugger_->exited(ended.exit_value);
    throw;
  } catch (const TaskStopped&) {
    debugger_->exited(ProgramTask::kStoppedExitValue);
    throw;
  } catch (...) {
    debugger_->exited(ProgramTask::kFaultExitValue);
    throw;
  }
}

void CpuExecutable::run_main_routine(ProgramTask& task) {
  if (debugger_) {
    debugger_->start();
    after_debugger();
  }
  // The main routine runs in slices: between two, the calls queued meanwhile run,
  // whatever it does, as the chip's web server calls a function at any moment,
  // and under qx9 test another program may take its turn.
  std::uint64_t slice_began = 0;
  // run() asks this before its first instruction too. A wanted turn therefore counts only once the
  // slice has executed something, or the program could give way again and again without moving on.
  // The other conditions end a slice even before it begins.
  const std::function<bool()> end_of_slice = [&] {
    return task.stop_requested() || task.calls_queued() || (debugger_ && debugger_->stop_requested()) ||
           (core_->executed() != slice_began && task.turn_wanted());
  };
  for (;;) {
    task.offer_turn();
    // Read anew for each slice, as CGI calls run on the same core and raise the same count.
    slice_began = core_->executed();
    const CpuEngine::Stop stop = core_->run(std::nullopt, kNoBudget, end_of_slice);
    // Whatever ended the run (an interrupt of a loop that raises one after the
    // other, say), a stop asked for meanwhile ends the program here.
    task.check_stop();
    // debug_stop comes first because a stop request may be the debugger's own, which it must
    // answer. In either case CS:IP stands at the next instruction to run, so the loop simply goes
    // on from there.
    if (debug_stop(stop) || stop.reason == CpuEngine::Stop::Reason::kStopRequested) {
      task.run_queued_calls();
      continue;
    }
    // With no return address and no budget given, and the debugger's stops dealt with above, a
    // stop that is not an interrupt is a fault, and its fault fields are filled in.
    if (stop.reason != CpuEngine::Stop::Reason::kInterrupt) fail(stop.fault_kind, stop.fault_at, stop.fault);
    task.run_queued_calls();
    serve_interrupt(task, stop.interrupt);
    // A single step over an INT ends here and not in run(), once the registers hold the service's
    // answer or the entry of the program's handler.
    if (debugger_) {
      debugger_->interrupt_served();
      after_debugger();
    }
  }
}

// True when the debugger has dealt with the stop and the caller should run the core again. False
// leaves the stop to the caller, as with a stop request that the debugger did not make.
bool CpuExecutable::debug_stop(const CpuEngine::Stop& stop) {
  if (!debugger_) return false;
  switch (stop.reason) {
    case CpuEngine::Stop::Reason::kBreakpoint:
    case CpuEngine::Stop::Reason::kStepped:
    case CpuEngine::Stop::Reason::kWatchpoint: break;
    case CpuEngine::Stop::Reason::kStopRequested:
      if (!debugger_->take_stop_request()) return false;
      break;
    default: return false;
  }
  debugger_->stopped(stop);
  after_debugger();
  return true;
}

// Never returns: callers rely on it to throw, some of them without a break or return after it. The
// debugger hears of the fault first, while the registers still show it, and a kill or stop given
// there replaces the fault's exception. A runaway is thrown as a failure of the CGI call, the
// other kinds as a CpuFault.
void CpuExecutable::fail(FaultKind kind, FarAddress at, const std::string& what) {
  if (debugger_) {
    debugger_->fault(kind, at);
    after_debugger();
  }
  if (kind == FaultKind::kRunaway) throw CgiCallFault(what);
  throw CpuFault(what);
}

// A kill from the debugger ends the program as a stop from outside does, and a
// stop from outside, which may have come while the debugger held the program,
// ends it now; a call in progress fails first.
void CpuExecutable::after_debugger() {
  ProgramTask& task = *ProgramTask::current();
  if (debugger_->killed()) {
    task.request_stop();
    if (ProgramTask::current_role() == ProgramTask::Role::kCgiCall) throw CgiCallFault("killed by the debugger");
  }
  task.check_stop();
}

// Gives the function, or the text of the refusal. Only blocks owned by this program's PSP count,
// and the end is exclusive: a block of 10h paragraphs at segment 2000h takes 20000h to 200FFh. The
// comparison is linear, so any segment and offset pair for such a byte will do, and the pair is
// kept as given.
std::variant<CgiFunction, std::string> CpuExecutable::find_function(FarAddress address, CallingForm form) {
  const std::uint32_t at = guest::linear(address);
  for (const DosArena::Block& block : arena_.blocks()) {
    const std::uint32_t first = std::uint32_t{block.segment} * guest::kParagraphBytes;
    const std::uint32_t end = first + std::uint32_t{block.paragraphs} * guest::kParagraphBytes;
    if (block.owner == psp_ && at >= first && at < end)
      return CgiFunction{address, form, fmt::format("{} function at {}", calling_form_name(form), address), nullptr};
  }
  return fmt::format("{} is not inside the program's memory", address);
}

void CpuExecutable::call_function(ProgramTask& task, const CgiFunction& function, FarAddress record) {
  // There is one place for the state, so calls must not nest. Both ways out below take it back;
  // memory the function wrote stays written.
  core_->put_aside();
  const std::function<bool()> stop_asked = [this, &task] {
    return task.stop_requested() || (debugger_ && debugger_->stop_requested());
  };
  // A step under way in the main routine must not stop inside the call; whether there was one is
  // handed back to resume_step afterwards.
  const bool main_stepping = debugger_ && debugger_->pause_step();
  try {
    const GuestRegisters entered = enter_call(memory_, function.form, function.address, record, guest::kServerStackTop);
    core_->set_registers(entered);
    const std::uint64_t start = core_->executed();
    std::uint64_t interrupts = 0;
    for (;;) {
      // Each interrupt costs a fixed number of instructions on top of those the core ran, so a
      // function that does little but call the OS runs out of budget too.
      const std::uint64_t spent = core_->executed() - start + interrupts * kInterruptInstructions;
      // A spent budget skips the run, as the unsigned subtraction would wrap. The empty Stop has
      // the reason kInterrupt, so the test of `spent` must come before any look at the reason.
      const CpuEngine::Stop stop =
          spent < kCallBudget ? core_->run(return_stub(), kCallBudget - spent, stop_asked) : CpuEngine::Stop{};
      if (spent >= kCallBudget || stop.reason == CpuEngine::Stop::Reason::kBudgetSpent)
        fail(FaultKind::kRunaway, core_->last_instruction(),
             fmt::format("did not return within {} instructions; stopped at {}", kCallBudget,
                         core_->last_instruction()));
      if (stop.reason == CpuEngine::Stop::Reason::kReturned) {
        // Reaching the return stub is not enough: the registers are checked against those at
        // entry, as the calling form demands, before the call counts as done.
        check_return(function.form, entered, guest::kServerStackTop, core_->registers());
        break;
      }
      // A stop asked for from outside throws here, so the requests that get past it are the
      // debugger's.
      task.check_stop();
      if (debug_stop(stop) || stop.reason == CpuEngine::Stop::Reason::kStopRequested) continue;
      if (stop.reason != CpuEngine::Stop::Reason::kInterrupt) fail(stop.fault_kind, stop.fault_at, stop.fault);
      ++interrupts;
      serve_interrupt(task, stop.interrupt);
      if (debugger_) {
        debugger_->interrupt_served();
        after_debugger();
      }
    }
  } catch (...) {
    core_->take_back();
    if (debugger_) debugger_->resume_step(main_stepping);
    throw;
  }
  core_->take_back();
  if (debugger_) debugger_->resume_step(main_stepping);
}

// Reads only the core's atomic address, not its registers. In segment 2000h, linear 20123h gives
// 2000:0123; an address outside the segment's 64 KB is given as linear.
std::string CpuExecutable::where_now(const CgiFunction& function) const {
  const CpuEngine* core = watched_core_.load();
  if (core == nullptr) return {};
  const std::uint32_t at = core->last_linear();
  const std::uint32_t base = std::uint32_t{function.address.segment} * guest::kParagraphBytes;
  if (at < base || at - base > 0xFFFF) return fmt::format("linear {}", Hex{at, 5});
  return fmt::format("{}", FarAddress{function.address.segment, static_cast<std::uint16_t>(at - base)});
}

std::string CpuExecutable::main_routine_now() const {
  const CpuEngine* core = watched_core_.load();
  if (core == nullptr) return {};
  // Zero means no interrupt yet. INT 21h with AH=4Ch is kept as 4C21h together with the
  // kInterruptNoted mark. The place and the interrupt are read separately, so they can be from
  // slightly different moments.
  const std::uint32_t last = last_interrupt_.load(std::memory_order_relaxed);
  if (last == 0) return core->where_now();
  return fmt::format("{} after INT {:02X}h (AH={:02X}h)", core->where_now(), last & 0xFF, last >> 8 & 0xFF);
}

void CpuExecutable::serve_interrupt(ProgramTask& task, int number) {
  const GuestRegisters registers = core_->registers();
  // Interrupts of a CGI call are left out, or they would be reported as the main routine's.
  if (ProgramTask::current_role() == ProgramTask::Role::kMainRoutine)
    last_interrupt_.store(kInterruptNoted | std::uint32_t{registers.cpu.ah()} << 8 | static_cast<std::uint32_t>(number),
                          std::memory_order_relaxed);
  // Harmless after an INT instruction of one of these numbers.
  if (number < CpuEngine::kFirstSoftwareInterrupt) core_->forget_exception();
  const OsRoutine routine = os_routine(number);
  const FarAddress vector = read_vector(memory_, number);
  // The OS serves an interrupt whose vector still points to its entry stub. A program that put its
  // own handler there gets it through deliver, but when that handler goes on to the OS's stub,
  // CS:IP shows it and the OS serves the call; looking at the vector alone would send it back to
  // the handler for ever.
  if (routine != OsRoutine::kNone && (vector == entry_stub(number) || stub_interrupt(registers.code()) == number))
    return serve_os(task, routine, registers, number);
  if (vector.is_null())
    fail(FaultKind::kNoHandler, raised_at(registers, number),
         describe_fault(memory_, fmt::format("interrupt {} without a handler", Hex{static_cast<unsigned>(number), 2}),
                        raised_at(registers, number)));
  deliver(vector, registers);
}

// Services work on a copy of the registers, which reaches the core only at the end. The cases that
// return instead of breaking leave the core's registers as they were.
void CpuExecutable::serve_os(ProgramTask& task, OsRoutine routine, GuestRegisters registers, int number) {
  CpuState& cpu = registers.cpu;
  switch (routine) {
    case OsRoutine::kEndProgram: GuestDos::end_program(cpu, task); break;
    case OsRoutine::kDos:
      dos_->serve(cpu, task);
      // A DOS call may have allocated, resized or freed memory, which changes the pages code may
      // run in.
      if (arena_.generation() != arena_seen_) update_code_rights();
      break;
    case OsRoutine::kCgiService: cgi_service(cpu, task); break;
    case OsRoutine::kTaskService: task_service(cpu, task); break;
    case OsRoutine::kHardwareSetup: hardware_service(cpu, task); break;
    case OsRoutine::kBios: bios_.serve(number, cpu, task); break;
    case OsRoutine::kUnservedBios: bios_.serve(number, cpu, task); return;
    case OsRoutine::kDivideError:
      fail(FaultKind::kDivideError, raised_at(registers, number),
           describe_fault(memory_, "divide error without a handler", raised_at(registers, number)));
    case OsRoutine::kQuiet:
    case OsRoutine::kNone: return;
  }
  core_->set_registers(registers);
}

// As the processor enters an interrupt in real mode.
void CpuExecutable::deliver(FarAddress handler, GuestRegisters registers) {
  constexpr std::uint16_t kTrapFlag = 0x0100;
  const std::uint16_t words[] = {registers.cpu.flags, registers.cs, registers.ip};
  // With SP at 0100h, the flags go to 00FEh, CS to 00FCh and IP to 00FAh, the order IRET takes
  // them back in. SP wraps within 16 bits.
  for (const std::uint16_t word : words) {
    registers.sp = static_cast<std::uint16_t>(registers.sp - 2);
    std::memcpy(memory_.bytes(registers.stack(), 2, Access::kWrite, "interrupt stack"), &word, 2);
  }
  // Cleared after the push, so the saved flags keep the old bits and IRET restores them.
  registers.cpu.flags &= static_cast<std::uint16_t>(~(CpuState::kInterruptFlag | kTrapFlag));
  registers.cs = handler.segment;
  registers.ip = handler.offset;
  core_->set_registers(registers);
}

// The address to name in a report. After an INT, IP is past its two bytes: one at 1000:0100 leaves
// IP at 0102h, so the bytes just before are compared with CDh and the number. Otherwise CS:IP
// itself is taken, as an exception leaves it at the instruction.
FarAddress CpuExecutable::raised_at(const GuestRegisters& registers, int number) {
  const FarAddress instruction{registers.cs, static_cast<std::uint16_t>(registers.ip - 2)};
  const std::byte* bytes = memory_.at(guest::linear(instruction));
  const bool by_int = bytes[0] == std::byte{kInt} && bytes[1] == static_cast<std::byte>(number);
  return by_int ? instruction : registers.code();
}

// Must run again whenever the arena's blocks change. Blocks have to lie within the arena, as their
// pages index `code` directly.
void CpuExecutable::update_code_rights() {
  constexpr std::uint32_t kFirstPage = guest::kArenaStart / guest::kPageBytes;
  std::vector<bool> code((guest::kArenaEnd - guest::kArenaStart) / guest::kPageBytes, false);
  for (const DosArena::Block& block : arena_.blocks()) {
    if (block.owner != psp_) continue;
    const std::uint32_t first = std::uint32_t{block.segment} * guest::kParagraphBytes;
    const std::uint32_t end = first + std::uint32_t{block.paragraphs} * guest::kParagraphBytes;
    // The first page is rounded down and the last one up, so a page the program owns only in part
    // is allowed as a whole.
    for (std::uint32_t page = first / guest::kPageBytes; page * guest::kPageBytes < end; ++page)
      code[page - kFirstPage] = true;
  }
  // Neighbouring pages with equal rights go to the core in one call: flags 0, 1, 1, 0 make three
  // calls. The inner loop passes at least `page` itself, so the outer one always advances.
  for (std::size_t page = 0; page < code.size();) {
    std::size_t last = page;
    while (last < code.size() && code[last] == code[page]) ++last;
    core_->allow_code(static_cast<std::uint32_t>(kFirstPage + page) * guest::kPageBytes,
                      static_cast<std::uint32_t>(kFirstPage + last) * guest::kPageBytes, code[page]);
    page = last;
  }
  // serve_os compares this with the arena's generation to skip the work when nothing has changed.
  arena_seen_ = arena_.generation();
}

}  // namespace qx9
