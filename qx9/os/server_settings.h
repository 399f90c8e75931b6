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
  // False, and nothing changes, for a name that is empty, too long, or leaves the
  // drive (absolute, "..", backslashes).
  bool set(Name name, const std::string& value);
  std::string get(Name name) const;
  // The far address of the server's copy: segment:offset.
  std::uint16_t selector(Name name) const;

 private:
  std::filesystem::path drive_;
  mutable std::mutex mutex_;
  char main_page_[kMaxNameBytes + 1] = "index.htm";
  char root_directory_[kMaxNameBytes + 1] = "web";
  std::uint16_t main_page_selector_, root_directory_selector_;
};

// A name inside the drive: relative, no "." or ".." parts, no backslash or colon.
bool is_plain_relative_name(const std::string& name);

}  // namespace qx9
