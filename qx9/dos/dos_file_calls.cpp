// The functions on files by handle: 3Ch create, 3Dh open, 3Eh close, 3Fh read,
// 40h write, 41h delete, 42h seek, 44h 00h, 01h, 06h and 07h device information
// and status, 45h and 46h
// duplicate, 56h rename, 57h date and time, 5Bh create new, 68h commit.
#include "qx9/dos/dos_call.h"
#include "qx9/dos/dos_system.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kCreate = 0x3C, kOpen = 0x3D, kClose = 0x3E, kRead = 0x3F, kWrite = 0x40, kDelete = 0x41;
constexpr std::uint8_t kSeek = 0x42, kDeviceControl = 0x44, kDuplicate = 0x45, kForceDuplicate = 0x46;
constexpr std::uint8_t kRename = 0x56, kFileStamp = 0x57, kCreateNew = 0x5B, kCommit = 0x68;
constexpr std::uint8_t kGetDeviceInformation = 0x00, kSetDeviceInformation = 0x01;
constexpr std::uint8_t kInputStatus = 0x06, kOutputStatus = 0x07;
constexpr std::uint8_t kReady = 0xFF, kNotReady = 0x00;
constexpr std::uint16_t kConsoleDeviceInformation = 0x80D3;
constexpr std::uint16_t kOtherDeviceInformation = 0x80C0;
// A file on drive C: (2).
constexpr std::uint16_t kFileInformation = 0x0002;
constexpr std::uint8_t kAccessBits = 0x07;

// Answers the call with the error if there is one; the caller must then return without answering
// again. On false nothing has been answered yet, and the caller still has to store its registers
// and call succeed().
template <class Value>
bool failed(const DosCall& call, const std::variant<Value, DosError>& result) {
  if (const DosError* error = std::get_if<DosError>(&result)) {
    call.fail(*error);
    return true;
  }
  return false;
}

// The name at DS:DX; nothing (and the error answered) when DOS cannot use it.
std::optional<DosName> name_at(const DosCall& call, FarAddress address) {
  // Names are parsed against the process's current directory. An empty result means the call is
  // already answered, so callers just return.
  auto parsed = parse_dos_name(call.name_at(address), call.process().current);
  if (failed(call, parsed)) return std::nullopt;
  return std::get<DosName>(parsed);
}

void give_handle(const DosCall& call, DosDrive::Opened opened) {
  if (failed(call, opened)) return;
  // The file is open before a handle is looked for. When the table is full, the last reference
  // goes with add()'s parameter, and the file is closed again before error 4 is answered.
  const auto handle = call.process().handles.add(std::move(std::get<std::shared_ptr<DosFile>>(opened)));
  if (failed(call, handle)) return;
  call.cpu.ax = std::get<std::uint16_t>(handle);
  call.succeed();
}

void open_or_create(const DosCall& call) {
  const std::optional<DosName> name = name_at(call, {call.cpu.ds, call.cpu.dx});
  if (!name) return;
  if (name->is_device) {
    // Only the console is a device a program may open here.
    if (name->last.substr(0, 3) != "CON") return call.fail(DosError::kAccessDenied);
    const auto handle = call.process().handles.add(StandardDevice::kConsole);
    if (failed(call, handle)) return;
    call.cpu.ax = std::get<std::uint16_t>(handle);
    return call.succeed();
  }
  DosDrive& drive = call.system().drive();
  switch (call.cpu.ah()) {
    // Only the low three bits of AL choose the access: AL = 42h asks for 2, both reading and
    // writing.
    case kOpen: return give_handle(call, drive.open(*name, call.cpu.al() & kAccessBits));
    case kCreate: return give_handle(call, drive.create(*name, static_cast<std::uint8_t>(call.cpu.cx), false));
    // Only kCreateNew gets here, as serve_file_call sends no other function. It differs from
    // kCreate in refusing a name that exists; both take the attributes from CL and ignore CH.
    default: return give_handle(call, drive.create(*name, static_cast<std::uint8_t>(call.cpu.cx), true));
  }
}

// Serves read and write alike: handle first, then the buffer, then the stream behind the handle.
// AX may come back smaller than CX without the carry, at the end of a file or on a full drive, and
// the program has to compare the two.
void transfer(const DosCall& call) {
  DosStream* stream = call.process().handles.find(call.cpu.bx);
  if (stream == nullptr) return call.fail(DosError::kInvalidHandle);
  const bool reading = call.cpu.ah() == kRead;
  const std::size_t count = call.cpu.cx;
  // The whole buffer must lie in its segment before a byte moves.
  std::byte* bytes = call.memory().bytes({call.cpu.ds, call.cpu.dx}, count, reading ? Access::kWrite : Access::kRead,
                                         reading ? "DOS read buffer" : "DOS write buffer");
  // Starts as the full count, which is the answer for writes to the console, the auxiliary device
  // and the printer. The other branches replace it with what was really moved.
  std::variant<std::size_t, DosError> done = count;
  if (const auto* file = std::get_if<std::shared_ptr<DosFile>>(stream)) {
    done = reading ? (*file)->read({bytes, count}) : (*file)->write({bytes, count});
  } else if (std::get<StandardDevice>(*stream) == StandardDevice::kConsole) {
    if (reading) {
      done = read_console(call, {bytes, count});
    } else {
      call.caller.write_console(std::string_view(reinterpret_cast<const char*>(bytes), count));
    }
  } else if (reading) {
    done = std::size_t{0};  // nothing comes from the auxiliary device or the printer
  }
  if (failed(call, done)) return;
  // Cannot overflow: the count came from CX, and no more than that is moved.
  call.cpu.ax = static_cast<std::uint16_t>(std::get<std::size_t>(done));
  call.succeed();
}

// Null has two meanings. For a handle that is not open the error is already answered; for a device
// nothing is, and the caller must look the handle up again to tell them apart and give its own
// answer.
DosFile* file_of(const DosCall& call) {
  DosStream* stream = call.process().handles.find(call.cpu.bx);
  if (stream == nullptr) {
    call.fail(DosError::kInvalidHandle);
    return nullptr;
  }
  auto* file = std::get_if<std::shared_ptr<DosFile>>(stream);
  if (file == nullptr) return nullptr;
  return file->get();
}

void seek(const DosCall& call) {
  DosStream* stream = call.process().handles.find(call.cpu.bx);
  if (stream == nullptr) return call.fail(DosError::kInvalidHandle);
  auto* file = std::get_if<std::shared_ptr<DosFile>>(stream);
  if (file == nullptr) {
    // A device has no position.
    call.cpu.ax = call.cpu.dx = 0;
    return call.succeed();
  }
  // CX:DX is one signed 32-bit number: FFFF:FFF0 is -16, which with AL = 2 lands 16 bytes before
  // the end. For AL = 0 DosFile::seek turns it back into an unsigned one.
  const auto offset = static_cast<std::int32_t>(std::uint32_t{call.cpu.cx} << 16 | call.cpu.dx);
  const auto position = (*file)->seek(call.cpu.al(), offset);
  if (failed(call, position)) return;
  // The new position goes back in DX:AX, high word first: 0x00012345 gives DX = 1 and AX = 2345h.
  call.cpu.dx = static_cast<std::uint16_t>(std::get<std::uint32_t>(position) >> 16);
  call.cpu.ax = static_cast<std::uint16_t>(std::get<std::uint32_t>(position));
  call.succeed();
}

void device_control(const DosCall& call) {
  // May be null. Each branch below tests it before use, because the answer depends on the
  // subfunction.
  DosStream* stream = call.process().handles.find(call.cpu.bx);
  if (call.cpu.al() == kGetDeviceInformation) {
    if (stream == nullptr) return call.fail(DosError::kInvalidHandle);
    if (std::holds_alternative<std::shared_ptr<DosFile>>(*stream)) {
      call.cpu.dx = kFileInformation;
    } else {
      call.cpu.dx = std::get<StandardDevice>(*stream) == StandardDevice::kConsole ? kConsoleDeviceInformation
                                                                                : kOtherDeviceInformation;
    }
    return call.succeed();
  }
  if (call.cpu.al() == kSetDeviceInformation && stream != nullptr && !std::holds_alternative<std::shared_ptr<DosFile>>(*stream))
    return call.succeed();  // raw or cooked: the stream reads alike
  if (call.cpu.al() == kInputStatus || call.cpu.al() == kOutputStatus) {
    if (stream == nullptr) return call.fail(DosError::kInvalidHandle);
    // Stays true for output status on any open handle, and for input from the auxiliary device and
    // the printer. Only a file at its end or a console with no input waiting is not ready.
    bool ready = true;
    if (call.cpu.al() == kInputStatus) {
      if (const auto* file = std::get_if<std::shared_ptr<DosFile>>(stream)) {
        ready = !(*file)->at_end();
      } else if (std::get<StandardDevice>(*stream) == StandardDevice::kConsole) {
        ready = call.process().input->peek().has_value();
      }
    }
    call.set_al(ready ? kReady : kNotReady);
    return call.succeed();
  }
  // The key holds the whole of AX, so each subfunction is reported on its own: AX = 4402h gives
  // 0x214402. The keys of refuse_dos_function are shifted by 8 instead of 16 and cannot collide
  // with these.
  call.caller.diagnostics().unimplemented_once(
      std::uint32_t{kDosInterrupt} << 16 | call.cpu.ax, "{}: DOS function 0x44 subfunction {} is not provided",
      call.caller.name(), Hex{call.cpu.al(), 2});
  call.fail(DosError::kInvalidFunction);
}

void file_stamp(const DosCall& call) {
  if (call.cpu.al() > 1) return call.fail(DosError::kInvalidFunction);
  DosFile* file = file_of(call);
  if (file == nullptr) {
    // A handle that is found here is a device, for which file_of answered nothing; a closed one
    // already has its error.
    if (call.process().handles.find(call.cpu.bx) != nullptr) call.fail(DosError::kInvalidHandle);
    return;
  }
  if (call.cpu.al() == 0) {
    const DosStamp stamp = file->stamp();
    call.cpu.cx = stamp.time;
    call.cpu.dx = stamp.date;
    return call.succeed();
  }
  // CX is the time and DX the date, in the order of DosStamp's fields and as the branch above
  // returns them.
  call.answer(file->set_stamp({call.cpu.cx, call.cpu.dx}));
}

void rename(const DosCall& call) {
  const std::optional<DosName> from = name_at(call, {call.cpu.ds, call.cpu.dx});
  if (!from) return;
  // The new name is at ES:DI, the old one at DS:DX. Both are resolved before the drive is touched,
  // so a bad second name changes nothing.
  const std::optional<DosName> to = name_at(call, {call.cpu.es, call.cpu.di});
  if (!to) return;
  if (from->is_device || to->is_device) return call.fail(DosError::kAccessDenied);
  call.answer(call.system().drive().rename(*from, *to));
}

}  // namespace

// True means the function belongs here and has its answer, be it success or an error. A case that
// returned false after failing would have its error replaced by the refusal in serve_dos_function.
bool serve_file_call(const DosCall& call) {
  CpuState& cpu = call.cpu;
  DosHandles& handles = call.process().handles;
  switch (cpu.ah()) {
    case kCreate:
    case kOpen:
    case kCreateNew: open_or_create(call); return true;
    // Empties this slot only. The file is closed and dated once the last duplicate has gone too.
    case kClose: call.answer(handles.close(cpu.bx)); return true;
    case kRead:
    case kWrite: transfer(call); return true;
    case kDelete: {
      const std::optional<DosName> name = name_at(call, {cpu.ds, cpu.dx});
      if (!name) return true;
      call.answer(name->is_device ? DosError::kAccessDenied : call.system().drive().remove(*name));
      return true;
    }
    case kSeek: seek(call); return true;
    case kDeviceControl: device_control(call); return true;
    case kDuplicate: {
      const auto handle = handles.duplicate(cpu.bx);
      if (failed(call, handle)) return true;
      cpu.ax = std::get<std::uint16_t>(handle);
      call.succeed();
      return true;
    }
    // BX is the handle copied and CX the one that becomes its duplicate; this is how a program
    // redirects its output.
    case kForceDuplicate: call.answer(handles.duplicate_onto(cpu.bx, cpu.cx)); return true;
    case kRename: rename(call); return true;
    case kFileStamp: file_stamp(call); return true;
    case kCommit: {
      DosFile* file = file_of(call);
      if (file != nullptr) {
        call.answer(file->commit());
      } else if (handles.find(cpu.bx) != nullptr) {
        call.succeed();
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace qx9
