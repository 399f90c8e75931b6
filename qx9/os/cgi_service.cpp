#include "qx9/os/cgi_service.h"

#include <algorithm>
#include <string_view>

#include "qx9/machine/diagnostics.h"
#include "qx9/machine/protection_fault.h"
#include "qx9/os/form_items.h"
#include "qx9/os/program_task.h"

namespace qx9 {

struct CgiService::Installed {
  ProgramTask* owner;
  std::string path;
  std::int16_t method;
  const CodeEntry* routine;
  unsigned calls_in_progress = 0;
};

namespace {

auto which_ptr(const std::function<bool(const CgiService::Installed&)>& which) {
  return [&which](const std::shared_ptr<CgiService::Installed>& installed) { return which(*installed); };
}

void answer(CpuState& cpu, bool success) { cpu.dx = success ? CGI_SUCCESS : CGI_ERROR; }

void refuse(CpuState& cpu, const std::string& why) {
  diagnostic(why);
  answer(cpu, false);
}

}  // namespace

void CgiService::handle(CpuState& cpu, ProgramTask& caller) {
  try {
    switch (cpu.ah()) {
      case CGI_INSTALL: return install(cpu, caller, CallingForm::kStackStyle);
      case CGI_INSTALL_REGISTER_STYLE: return install(cpu, caller, CallingForm::kInterruptStyle);
      case CGI_DELETE: return remove(cpu, caller);
      case CGI_SET_MAIN_PAGE: return set_setting(cpu, ServerSettings::Name::kMainPage);
      case CGI_SET_ROOT_DIR: return set_setting(cpu, ServerSettings::Name::kRootDirectory);
      case CGI_GET_ROOT_DIR: return get_setting(cpu, ServerSettings::Name::kRootDirectory);
      case CGI_GET_MAIN_PAGE: return get_setting(cpu, ServerSettings::Name::kMainPage);
      case CGI_GET_FORM_ITEM: return get_form_item(cpu);
      case CGI_GET_NEXT_ITEM: return get_next_item(cpu);
      default: refuse(cpu, caller.name() + ": CGI service has no function " + std::to_string(cpu.ah()));
    }
  } catch (const GeneralProtectionFault& fault) {
    // The service checks what it is given: a bad address is the caller's error.
    refuse(cpu, caller.name() + ": CGI service function " + std::to_string(cpu.ah()) + " refused: " +
                    fault.what());
  }
}

void CgiService::install(CpuState& cpu, ProgramTask& caller, CallingForm form) {
  const CGI_Entry entry = *FarPtr<const CGI_Entry>(cpu.dx, cpu.si).host(1, "CGI entry");
  const std::string path = entry.PathPtr.c_str("CGI entry path");
  const std::string refused = caller.name() + ": install of \"" + path + "\" refused: ";
  if (path.empty() || path.size() > kMaxPathBytes)
    return refuse(cpu, refused + "a path has 1 to " + std::to_string(kMaxPathBytes) + " characters");
  if (entry.method != CGI_METHOD_GET && entry.method != CGI_METHOD_POST)
    return refuse(cpu, refused + "unknown method " + std::to_string(entry.method));
  const CodeEntry* routine = CodeTable::instance().find(entry.CgiFuncPtr);
  if (routine == nullptr)
    return refuse(cpu, refused + format_far_address(entry.CgiFuncPtr.segment(), entry.CgiFuncPtr.offset()) +
                           " is not the address of a function");
  if (routine->form != form)
    return refuse(cpu, refused + routine->name + " is " + calling_form_name(routine->form) +
                           ", this install function takes " + calling_form_name(form) + " functions");
  std::lock_guard lock(mutex_);
  const bool taken = std::any_of(entries_.begin(), entries_.end(), [&](const auto& installed) {
    return installed->path == path && installed->method == entry.method;
  });
  if (taken) return refuse(cpu, refused + "already installed for this method");
  if (entries_.size() >= kMaxEntries)
    return refuse(cpu, refused + "the table is full (" + std::to_string(kMaxEntries) + " entries)");
  entries_.push_back(std::make_shared<Installed>(Installed{&caller, path, entry.method, routine}));
  answer(cpu, true);
}

std::vector<std::shared_ptr<CgiService::Installed>> CgiService::take_out(
    std::unique_lock<std::mutex>& lock, const std::function<bool(const Installed&)>& which) {
  std::vector<std::shared_ptr<Installed>> taken;
  for (const auto& installed : entries_) {
    if (which(*installed)) taken.push_back(installed);
  }
  // Out of the table first, so no new call finds them; then wait for the calls
  // already under way to return and their pages to be copied out.
  std::erase_if(entries_, which_ptr(which));
  for (const auto& installed : taken) {
    idle_.wait(lock, [&] { return installed->calls_in_progress == 0; });
  }
  return taken;
}

void CgiService::remove(CpuState& cpu, ProgramTask& caller) {
  const std::string path = FarPtr<const char>(cpu.dx, cpu.si).c_str("CGI path");
  const std::string refused = caller.name() + ": removal of \"" + path + "\" refused: ";
  // A call of the entry may be in progress on the server's side; only the main
  // routine can wait for it without waiting for itself.
  if (!caller.on_main_thread()) return refuse(cpu, refused + "called from a CGI function");
  std::unique_lock lock(mutex_);
  const auto taken =
      take_out(lock, [&](const Installed& installed) { return installed.owner == &caller && installed.path == path; });
  lock.unlock();
  if (taken.empty()) return refuse(cpu, refused + "not installed by this program");
  answer(cpu, true);
}

std::vector<std::string> CgiService::remove_all_of(const ProgramTask& program) {
  std::unique_lock lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& installed : take_out(lock, [&](const Installed& installed) { return installed.owner == &program; }))
    paths.push_back(installed->path);
  return paths;
}

std::size_t CgiService::installed_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void CgiService::set_setting(CpuState& cpu, ServerSettings::Name name) {
  const std::string value = FarPtr<const char>(cpu.dx, cpu.si).c_str("setting");
  if (const char* why = settings_.set(name, value)) return refuse(cpu, "setting \"" + value + "\" refused: " + why);
  answer(cpu, true);
}

void CgiService::get_setting(CpuState& cpu, ServerSettings::Name name) {
  cpu.es = settings_.selector(name);
  cpu.di = 0;
}

void CgiService::get_form_item(CpuState& cpu) {
  const std::string_view text = FarPtr<const char>(cpu.bx, cpu.si).c_str("form item position");
  const FormItem item = *FarPtr<const FormItem>(cpu.es, cpu.di).host(1, "form item");
  // No sizes come with the call: the segment table knows each block's end.
  auto room = [](FarPtr<char> buffer, const char* what) {
    const std::size_t bytes = SegmentTable::instance().bytes_from(buffer.segment(), buffer.offset());
    return std::pair{buffer.host(std::max<std::size_t>(bytes, 1), what), bytes};
  };
  const auto [name, name_room] = room(item.NamePtr, "form item name buffer");
  const auto [value, value_room] = room(item.ValuePtr, "form item value buffer");
  const RawFormItem raw = split_form_item(text);
  decode_form_text(raw.name, name, name_room);
  decode_form_text(raw.value, value, value_room);
  answer(cpu, true);
}

void CgiService::get_next_item(CpuState& cpu) {
  const std::string_view text = FarPtr<const char>(cpu.bx, cpu.si).c_str("form item position");
  const std::size_t next = next_form_item(text);
  if (next == std::string_view::npos) {
    cpu.es = cpu.di = 0;
    return answer(cpu, false);
  }
  cpu.es = cpu.bx;
  cpu.di = static_cast<std::uint16_t>(cpu.si + next);
  answer(cpu, true);
}

CgiService::Call::Call(CgiService& service, std::shared_ptr<Installed> entry)
    : service_(service), entry_(std::move(entry)), program_lock_(entry_->owner->call_lock()) {}

CgiService::Call::~Call() {
  program_lock_.unlock();
  std::lock_guard lock(service_.mutex_);
  --entry_->calls_in_progress;
  service_.idle_.notify_all();
}

ProgramTask& CgiService::Call::program() const { return *entry_->owner; }
const CodeEntry& CgiService::Call::routine() const { return *entry_->routine; }
const std::string& CgiService::Call::name() const { return entry_->routine->name; }

std::unique_ptr<CgiService::Call> CgiService::begin_call(const std::string& path, std::int16_t method) {
  std::shared_ptr<Installed> entry;
  {
    std::lock_guard lock(mutex_);
    for (const auto& installed : entries_) {
      if (installed->path == path && installed->method == method) {
        entry = installed;
        ++entry->calls_in_progress;
        break;
      }
    }
  }
  if (!entry) return nullptr;
  return std::make_unique<Call>(*this, std::move(entry));
}

}  // namespace qx9
