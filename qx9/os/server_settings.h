// The web server's settings that programs may change: main page and root directory
// (names on the controller's drive, drive_names.h). The server keeps its own
// copies, which a program reads back through a far address.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace qx9 {

class ServerSettings {
 public:
  static constexpr std::size_t kMaxNameBytes = 64;
  enum class Name { kMainPage, kRootDirectory };

  explicit ServerSettings(std::filesystem::path drive) : drive_(std::move(drive)) {}
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  const std::filesystem::path& drive() const { return drive_; }
  // Null when set; otherwise why not, and nothing changes: a name that is empty,
  // longer than kMaxNameBytes or no name inside the drive, or a setting that
  // refuse_changes fixed.
  const char* set(Name name, std::string_view value);
  std::string get(Name name) const;
  // Back door for tests: from now on `set` turns every change of this name down,
  // as a server whose setting is fixed would, so a program's failure path can run.
  void refuse_changes(Name name);
  // A copy of the setting as it is now, NUL-terminated, into `into`.
  using Copy = std::array<char, kMaxNameBytes + 1>;
  void copy(Name name, Copy& into) const;

 private:
  std::filesystem::path drive_;
  mutable std::mutex mutex_;
  char main_page_[kMaxNameBytes + 1] = "index.htm";
  char root_directory_[kMaxNameBytes + 1] = "web";
  bool main_page_fixed_ = false, root_directory_fixed_ = false;
};

}  // namespace qx9
