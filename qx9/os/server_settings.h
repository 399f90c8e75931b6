// The web server's settings that programs may change: main page and root directory
// (a directory of the controller's drive). The server keeps its own copies, in
// segments of its own, so a program can read them back through a far address.
#pragma once

#include <filesystem>
#include <cstdint>
#include <mutex>
#include <string>

namespace qx9 {

class ServerSettings {
 public:
  static constexpr std::size_t kMaxNameBytes = 64;
  enum class Name { kMainPage, kRootDirectory };

  explicit ServerSettings(std::filesystem::path drive);
  ~ServerSettings();
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  const std::filesystem::path& drive() const { return drive_; }
  // Null when set; otherwise why not, and nothing changes: a name that is empty,
  // too long or leaves the drive (absolute, "..", backslashes), or a setting that
  // refuse_changes fixed.
  const char* set(Name name, const std::string& value);
  std::string get(Name name) const;
  // Back door for tests: from now on `set` turns every change of this name down,
  // as a server whose setting is fixed would, so a program's failure path can run.
  void refuse_changes(Name name);
  // The far address of the server's copy: segment:offset.
  std::uint16_t selector(Name name) const;

 private:
  std::filesystem::path drive_;
  mutable std::mutex mutex_;
  char main_page_[kMaxNameBytes + 1] = "index.htm";
  char root_directory_[kMaxNameBytes + 1] = "web";
  bool main_page_fixed_ = false, root_directory_fixed_ = false;
  std::uint16_t main_page_selector_, root_directory_selector_;
};

// A name inside the drive: relative, no "." or ".." parts, no backslash or colon.
bool is_plain_relative_name(const std::string& name);

}  // namespace qx9
