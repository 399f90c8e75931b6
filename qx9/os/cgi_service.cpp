/*
 * Interrupt calls enter through handle(), which picks a helper by AH; helpers read their arguments
 * from the caller's memory and answer in registers. On the server side begin_call() finds an entry
 * and raises the count in its slot's state word; the Call it returns takes the program, invokes
 * the function and drops the count when destroyed. An install fills a free slot and publishes it
 * by storing the state last. A removal clears the installed bit, then waits until end_call() has
 * brought the count to zero, so owner and function stay unchanged while a Call uses them.
 */
#include "qx9/os/cgi_service.h"

#include <algorithm>

#include "qx9/machine/protection_fault.h"
#include "qx9/os/cgi_records.h"
#include "qx9/os/form_items.h"
#include "qx9/os/program_task.h"

namespace qx9 {
namespace {

void answer(CpuState& cpu, bool success) { cpu.dx = success ? CGI_SUCCESS : CGI_ERROR; }

// A state of 0x0000000380000002 reads as generation 3, installed, two calls in progress.
std::uint64_t generation(std::uint64_t state) { return state >> 32; }

}  // namespace

void CgiService::refuse(CpuState& cpu, const std::string& why) {
  diagnostics_.guest_error("{}", why);
  answer(cpu, false);
}

void CgiService::handle(CpuState& cpu, ProgramTask& caller) {
  try {
    switch (cpu.ah()) {
      case CGI_INSTALL: return install(cpu, caller, CallingForm::kStackStyle);
      case CGI_INSTALL_REGISTER_STYLE: return install(cpu, caller, CallingForm::kInterruptStyle);
      case CGI_DELETE: return remove(cpu, caller);
      case CGI_SET_MAIN_PAGE: return set_setting(cpu, caller, ServerSettings::Name::kMainPage);
      case CGI_SET_ROOT_DIR: return set_setting(cpu, caller, ServerSettings::Name::kRootDirectory);
      case CGI_GET_ROOT_DIR: return get_setting(cpu, caller, ServerSettings::Name::kRootDirectory);
      case CGI_GET_MAIN_PAGE: return get_setting(cpu, caller, ServerSettings::Name::kMainPage);
      case CGI_GET_FORM_ITEM: return get_form_item(cpu, caller);
      case CGI_GET_NEXT_ITEM: return get_next_item(cpu, caller);
      default: refuse(cpu, fmt::format("{}: CGI service has no function {}", caller.name(), cpu.ah()));
    }
  } catch (const GeneralProtectionFault& fault) {
    // The service checks what it is given: a bad address is the caller's error.
    refuse(cpu, fmt::format("{}: CGI service function {} refused: {}", caller.name(), cpu.ah(), fault.what()));
  }
}

// The characters are read relaxed: their order comes from the acquire load of the state that
// callers make first. In begin_call() a slot refilled during the comparison is caught afterwards
// by its generation.
bool CgiService::path_is(const Slot& slot, std::string_view path) {
  // The slot pads its path with NULs: a path with one in it would match a shorter one.
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (slot.path[i].load(std::memory_order_relaxed) != path[i]) return false;
  }
  // Without this a path would match any longer one it begins: "tab" agrees with the first three
  // characters of "table", but slot.path[3] is 'l', not NUL. The array has one byte more than
  // kMaxPathBytes, so the index is valid for a path of full length too.
  return slot.path[path.size()].load(std::memory_order_relaxed) == '\0';
}

std::string CgiService::path_of(const Slot& slot) {
  std::string path;
  for (const auto& c : slot.path) {
    const char got = c.load(std::memory_order_relaxed);
    if (got == '\0') break;
    path += got;
  }
  return path;
}

// Everything about the entry is checked before the lock is taken, so a refused entry leaves the
// table as it was.
void CgiService::install(CpuState& cpu, ProgramTask& caller, CallingForm form) {
  Memory& memory = caller.memory();
  const auto entry = memory.read<CGI_Entry>({cpu.dx, cpu.si}, "CGI entry");
  const std::string_view path = memory.text(entry.PathPtr.address(), "CGI entry path");
  const std::string refused = fmt::format("{}: install of \"{}\" refused: ", caller.name(), printable(path));
  if (path.empty() || path.size() > kMaxPathBytes)
    return refuse(cpu, fmt::format("{}a path has 1 to {} characters", refused, kMaxPathBytes));
  if (entry.method != CGI_METHOD_GET && entry.method != CGI_METHOD_POST)
    return refuse(cpu, fmt::format("{}unknown method {}", refused, std::int16_t{entry.method}));
  auto found = caller.executable().find_function(entry.CgiFuncPtr.address(), form);
  if (const std::string* why = std::get_if<std::string>(&found)) return refuse(cpu, refused + *why);

  // Held from the search to the final store, so two installs cannot pick the same free slot or
  // both add the same path and method.
  std::lock_guard lock(table_mutex_);
  Slot* free = nullptr;
  // The scan goes on after a free slot is found, because a duplicate may sit further along.
  for (Slot& slot : slots_) {
    const std::uint64_t state = slot.state.load(std::memory_order_acquire);
    if ((state & kInstalled) && slot.method.load(std::memory_order_relaxed) == entry.method && path_is(slot, path))
      return refuse(cpu, refused + "already installed for this method");
    // A slot taken out of the table but still counting calls is not free: those calls still use
    // its owner and function.
    if (free == nullptr && (state & (kInstalled | kCallsMask)) == 0) free = &slot;
  }
  if (free == nullptr) return refuse(cpu, fmt::format("{}the table is full ({} entries)", refused, kMaxEntries));
  // Writes the whole array, so nothing of a longer earlier path stays behind the new one.
  for (std::size_t i = 0; i < free->path.size(); ++i)
    free->path[i].store(i < path.size() ? path[i] : '\0', std::memory_order_relaxed);
  free->method.store(entry.method, std::memory_order_relaxed);
  free->owner = &caller;
  free->function = std::move(std::get<CgiFunction>(found));
  const std::uint64_t next = generation(free->state.load(std::memory_order_relaxed)) + 1;
  // The release store publishes the fields written above to whoever loads the state with acquire.
  // With generation 2 before, the word becomes 0x0000000380000000: generation 3, installed, no
  // calls.
  free->state.store(next << 32 | kInstalled, std::memory_order_release);
  answer(cpu, true);
}

std::vector<std::string> CgiService::take_out(ProgramTask& waiter, const std::vector<std::size_t>& slots,
                                              bool stoppable) {
  std::vector<std::string> paths;
  std::vector<std::uint64_t> generations;
  for (std::size_t i : slots) {
    // Out of the table first, so no new call finds it.
    const std::uint64_t state = slots_[i].state.fetch_and(~kInstalled, std::memory_order_acq_rel);
    // The state is the one from before the bit was cleared, so a slot that an earlier removal had
    // already taken out is waited for but not reported again.
    if (state & kInstalled) paths.push_back(path_of(slots_[i]));
    generations.push_back(generation(state));
  }
  // Then wait for the calls already under way to return and their pages to be
  // copied out; the last one wakes the waiter.
  waiter.block(
      [&] {
        for (std::size_t k = 0; k < slots.size(); ++k) {
          const std::uint64_t state = slots_[slots[k]].state.load(std::memory_order_acquire);
          // A changed generation means the slot was reused, which needs its count to have reached
          // zero first; calls counted there now belong to the new entry and are not waited for.
          if (generation(state) == generations[k] && (state & kCallsMask) != 0) return false;
        }
        return true;
      },
      std::nullopt, stoppable);
  return paths;
}

void CgiService::remove(CpuState& cpu, ProgramTask& caller) {
  const std::string_view path = caller.memory().text({cpu.dx, cpu.si}, "CGI path");
  const std::string refused = fmt::format("{}: removal of \"{}\" refused: ", caller.name(), printable(path));
  // A call of the entry may be in progress on the server's side; only the main
  // routine can wait for it without waiting for itself.
  if (ProgramTask::current_role() == ProgramTask::Role::kCgiCall)
    return refuse(cpu, refused + "called from a CGI function");
  std::vector<std::size_t> taken;
  {
    // The lock ends with this block, so other programs can install and remove while this one waits
    // in take_out().
    std::lock_guard lock(table_mutex_);
    // No method comes with the call, so a path installed for both GET and POST is removed for
    // both.
    for (std::size_t i = 0; i < kMaxEntries; ++i) {
      const Slot& slot = slots_[i];
      if ((slot.state.load(std::memory_order_acquire) & kInstalled) && slot.owner == &caller && path_is(slot, path))
        taken.push_back(i);
    }
  }
  if (taken.empty()) return refuse(cpu, refused + "not installed by this program");
  take_out(caller, taken, true);
  answer(cpu, true);
}

std::vector<std::string> CgiService::remove_all_of(ProgramTask& program) {
  // Also what a removal stopped from outside left waiting for its calls.
  std::vector<std::size_t> taken;
  {
    std::lock_guard lock(table_mutex_);
    for (std::size_t i = 0; i < kMaxEntries; ++i) {
      const Slot& slot = slots_[i];
      if (slot.owner == &program && (slot.state.load(std::memory_order_acquire) & (kInstalled | kCallsMask)) != 0)
        taken.push_back(i);
    }
  }
  // Unlike the wait in remove(), this one is not stoppable.
  return take_out(program, taken, false);
}

// Takes no lock, so the count may be out of date by the time it is returned.
std::size_t CgiService::installed_count() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) {
    return (slot.state.load(std::memory_order_relaxed) & kInstalled) != 0;
  }));
}

void CgiService::set_setting(CpuState& cpu, ProgramTask& caller, ServerSettings::Name name) {
  const std::string_view value = caller.memory().text({cpu.dx, cpu.si}, "setting");
  // A null result means the setting was accepted; otherwise it is the reason for the refusal.
  if (const char* why = settings_.set(name, value))
    return refuse(cpu, fmt::format("{}: setting \"{}\" refused: {}", caller.name(), printable(value), why));
  answer(cpu, true);
}

void CgiService::get_setting(CpuState& cpu, ProgramTask& caller, ServerSettings::Name name) {
  // The caller's own copy: another program may change the setting while this one
  // reads it.
  ServerSettings::Copy& shown = caller.shown_setting(name);
  settings_.copy(name, shown);
  const FarAddress copy = caller.memory().show(shown.data(), shown.size(),
                                               name == ServerSettings::Name::kMainPage ? "the server's main page"
                                                                                       : "the server's root directory");
  cpu.es = copy.segment;
  cpu.di = copy.offset;
}

// BX:SI points at the item's text and ES:DI at a FormItem holding the addresses of the two buffers
// to fill.
void CgiService::get_form_item(CpuState& cpu, ProgramTask& caller) {
  Memory& memory = caller.memory();
  const std::string_view text = memory.text({cpu.bx, cpu.si}, "form item position");
  const auto item = memory.read<FormItem>({cpu.es, cpu.di}, "form item");
  // No sizes come with the call: the memory knows where each block ends.
  struct Buffer {
    char* bytes;
    std::size_t room;
  };
  auto buffer = [&](FarAddress address, const char* what) -> std::optional<Buffer> {
    // The room runs from the address to the end of what may be written there; zero makes the whole
    // call a refusal.
    const std::size_t room = memory.writable_bytes(address);
    if (room == 0) return std::nullopt;
    return Buffer{reinterpret_cast<char*>(memory.bytes(address, room, Access::kWrite, what)), room};
  };
  // Both buffers are looked up before either is written, so a bad value buffer leaves the name
  // buffer untouched.
  const auto name = buffer(item.NamePtr.address(), "form item name buffer");
  const auto value = buffer(item.ValuePtr.address(), "form item value buffer");
  if (!name || !value) {
    const FarAddress bad = !name ? item.NamePtr.address() : item.ValuePtr.address();
    return refuse(cpu, fmt::format("{}: CGI service function {} refused: the form item's {} buffer at {} cannot be "
                                   "written",
                                   caller.name(), cpu.ah(), !name ? "name" : "value", bad));
  }
  const RawFormItem raw = split_form_item(text);
  decode_form_text(raw.name, name->bytes, name->room);
  decode_form_text(raw.value, value->bytes, value->room);
  answer(cpu, true);
}

// The answer is a far address in the same segment as the text: with SI = 0x0100 and the next item
// 9 bytes on, DI becomes 0x0109. When no item follows, ES:DI is 0:0 and DX is CGI_ERROR.
void CgiService::get_next_item(CpuState& cpu, ProgramTask& caller) {
  const std::string_view text = caller.memory().text({cpu.bx, cpu.si}, "form item position");
  const std::size_t next = next_form_item(text);
  if (next == std::string_view::npos) {
    cpu.es = cpu.di = 0;
    return answer(cpu, false);
  }
  cpu.es = cpu.bx;
  cpu.di = static_cast<std::uint16_t>(cpu.si + next);
  answer(cpu, true);
}

// Runs after begin_call() has raised the count, which keeps the slot from being refilled while
// owner and function are read.
CgiService::Call::Call(CgiService& service, std::size_t slot)
    : service_(&service), slot_(slot), program_(service.slots_[slot].owner), function_(&service.slots_[slot].function) {}

// Empties the source, so that the count is dropped and the program unlocked once, by the new
// holder.
CgiService::Call::Call(Call&& other) noexcept
    : service_(std::exchange(other.service_, nullptr)),
      slot_(other.slot_),
      program_(other.program_),
      function_(other.function_),
      program_taken_(std::exchange(other.program_taken_, false)) {}

CgiService::Call::~Call() {
  if (service_ == nullptr) return;
  // Unlocks while the entry is still held: once end_call() drops the count, a waiting removal may
  // finish.
  if (program_taken_) program_->call_lock().unlock();
  service_->end_call(slot_);
}

Memory& CgiService::Call::memory() const { return program_->memory(); }

bool CgiService::Call::try_take_program() {
  program_taken_ = program_->call_lock().try_lock_spinning();
  return program_taken_;
}

void CgiService::Call::take_program() {
  program_->call_lock().lock();
  program_taken_ = true;
}

void CgiService::Call::release_program() {
  // Clearing the flag here keeps the destructor from unlocking a second time.
  if (std::exchange(program_taken_, false)) program_->call_lock().unlock();
}

// The locals unwind in reverse, so call_ended() runs before the scope closes, also when the
// function throws. The role set by the scope is what remove() looks at to refuse a removal from
// inside a call.
void CgiService::Call::invoke(FarAddress record) const {
  const ProgramTask::Scope scope(*program_, ProgramTask::Role::kCgiCall);
  // Its start and end, however it ends, for the deadline's watch.
  struct InProgress {
    ProgramTask& program;
    ~InProgress() { program.call_ended(); }
  } in_progress{*program_};
  program_->call_began(*function_);
  program_->executable().call_function(*program_, *function_, record);
}

void CgiService::end_call(std::size_t slot) {
  // Read before the count drops, since the slot may be refilled for another program right after.
  ProgramTask* owner = slots_[slot].owner;
  // fetch_sub returns the old value, hence the second subtraction. Going from 1 to 0 with the
  // installed bit clear means the last call has ended and a removal may be waiting.
  const std::uint64_t state = slots_[slot].state.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Only a removal clears the installed bit, and it waits on the owner's thread.
  if (!(state & kInstalled) && (state & kCallsMask) == 0) owner->wake();
}

std::optional<CgiService::Call> CgiService::begin_call(std::string_view path, std::int16_t method) {
  for (std::size_t i = 0; i < kMaxEntries; ++i) {
    Slot& slot = slots_[i];
    std::uint64_t state = slot.state.load(std::memory_order_acquire);
    if (!(state & kInstalled) || slot.method.load(std::memory_order_relaxed) != method || !path_is(slot, path))
      continue;
    const std::uint64_t seen = generation(state);
    // A failed exchange reloads the state. If just the number of calls changed, it tries again; if
    // the entry was removed or the slot reused, the match above no longer holds and the search
    // moves on.
    while ((state & kInstalled) && generation(state) == seen) {
      if (slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        return Call(*this, i);
    }
  }
  return std::nullopt;
}

}  // namespace qx9
