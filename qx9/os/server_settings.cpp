#include "qx9/os/server_settings.h"

#include <cstring>

static_assert(qx9::ServerSettings::kMaxNameBytes == 64, "the refusal names the limit");

#include "qx9/machine/segment_table.h"

namespace qx9 {

ServerSettings::ServerSettings(std::filesystem::path drive)
    : drive_(std::move(drive)),
      main_page_selector_(SegmentTable::instance().map(main_page_, sizeof main_page_, "the server's main page")),
      root_directory_selector_(
          SegmentTable::instance().map(root_directory_, sizeof root_directory_, "the server's root directory")) {}

ServerSettings::~ServerSettings() {
  SegmentTable::instance().unmap(main_page_selector_);
  SegmentTable::instance().unmap(root_directory_selector_);
}

bool is_plain_relative_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find_first_of("\\:") != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

const char* ServerSettings::set(Name name, const std::string& value) {
  if (value.size() > kMaxNameBytes || !is_plain_relative_name(value))
    return "a name inside the drive has 1 to 64 characters, without \"..\", \"\\\" or a leading \"/\"";
  std::lock_guard lock(mutex_);
  if (name == Name::kMainPage ? main_page_fixed_ : root_directory_fixed_) return "this setting is fixed";
  char* copy = name == Name::kMainPage ? main_page_ : root_directory_;
  std::memcpy(copy, value.c_str(), value.size() + 1);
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

std::uint16_t ServerSettings::selector(Name name) const {
  return name == Name::kMainPage ? main_page_selector_ : root_directory_selector_;
}

}  // namespace qx9
