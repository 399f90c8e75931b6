/*
 * Keeps two names in fixed buffers, with one mutex over writes and reads so that no reader gets a
 * half-written name.
 */
#include "qx9/os/server_settings.h"

#include <cstring>

#include "qx9/dos/drive_names.h"

static_assert(qx9::ServerSettings::kMaxNameBytes == 64, "the refusal names the limit");

namespace qx9 {

const char* ServerSettings::set(Name name, std::string_view value) {
  const auto parsed = parse_drive_name(value);
  // 64 characters and the NUL just fill the 65-byte buffer, so the length must be checked before
  // the copy below.
  if (value.size() > kMaxNameBytes || !parsed || parsed->components.empty())
    return "a name inside the drive has 1 to 64 characters, without \"..\", \".\" or a drive letter";
  std::lock_guard lock(mutex_);
  if (name == Name::kMainPage ? main_page_fixed_ : root_directory_fixed_) return "this setting is fixed";
  char* copy = name == Name::kMainPage ? main_page_ : root_directory_;
  std::memcpy(copy, value.data(), value.size());
  // A shorter name leaves old bytes behind the NUL: "a.htm" over "index.htm" keeps "htm" there,
  // and copy() hands them on.
  copy[value.size()] = '\0';
  return nullptr;
}

void ServerSettings::refuse_changes(Name name) {
  std::lock_guard lock(mutex_);
  (name == Name::kMainPage ? main_page_fixed_ : root_directory_fixed_) = true;
}

std::string ServerSettings::get(Name name) const {
  std::lock_guard lock(mutex_);
  return name == Name::kMainPage ? main_page_ : root_directory_;
}

void ServerSettings::copy(Name name, Copy& into) const {
  std::lock_guard lock(mutex_);
  std::memcpy(into.data(), name == Name::kMainPage ? main_page_ : root_directory_, into.size());
}

}  // namespace qx9
