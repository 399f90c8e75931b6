// A scenario's drive: the folder it names is looked through when the scenario is
// read, and copied afresh for each run, so nothing a program or a `files:` entry
// writes reaches that folder. A drive holds files and folders; a symbolic link is
// copied as the file it points to when that is a file inside the drive, and any
// other link, or anything that is neither file nor folder (a FIFO, a socket, a
// device), is refused with its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qx9::scenario {

// Bounds of a drive, so a drive named by mistake (a home folder, "/") is refused
// quickly, not copied.
inline constexpr std::size_t kMaxDriveEntries = 10'000;
inline constexpr std::uintmax_t kMaxDriveBytes = 256 * 1024 * 1024;

// An entry that cannot be copied, or a drive past its bounds.
class DriveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DriveListing {
  std::filesystem::path root;  // as named, links resolved
  // Each entry's path inside the drive, and what to copy for it: the folder, or the
  // file (for a link, the file it points to).
  std::map<std::filesystem::path, std::filesystem::path> folders, files;
};

// Throws DriveRefused naming the entry.
DriveListing list_drive(const std::filesystem::path& root);

// Why writing `path` into a copy of `listing` cannot be done (a folder there, or a
// file where a folder would be); empty when it can.
std::string why_not_writable(const DriveListing& listing, const std::filesystem::path& path);

class DriveCopy {
 public:
  // Copies `from` into a fresh temporary folder and writes `files` into the copy,
  // each below the copy's own folder without following a link. Throws what went
  // wrong, the temporary folder removed.
  DriveCopy(const std::filesystem::path& from, const std::vector<std::pair<std::filesystem::path, std::string>>& files);
  ~DriveCopy();
  DriveCopy(const DriveCopy&) = delete;
  DriveCopy& operator=(const DriveCopy&) = delete;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace qx9::scenario
