// The names of the drive's folders by their case-folded form, so a name that is not
// there in the case asked for is looked up, not searched for in a listing of its
// folder: a program making 10,000 files in one folder would otherwise list it
// 10,000 times. Each folder is listed once, when first asked about, and kept
// exact by the kernel's notices (inotify) of every entry made, removed or renamed
// in it since, from this process or any other, read before each look-up. A drive
// holds one inotify instance and at most kMaxFolders watches. Where notices cannot
// be had (no inotify, the kernel's bounds on instances or watches reached, a file
// system whose changes may come from elsewhere) that look-up lists the folder, as
// find_ignoring_case does, and the next one asks again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/dos/drive_paths.h"

namespace qx9 {

class FolderNames {
 public:
  FolderNames() = default;
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  // What find_ignoring_case(directory, name) answers: the entry named `name`
  // exactly, else the first in byte order that differs only in case; empty if none.
  std::string find(int directory, std::string_view name);

  // Folders indexed at once; the one used longest ago makes room for another.
  static constexpr std::size_t kMaxFolders = 64;

 private:
  struct Folder {
    Descriptor handle;  // to look at a name a notice names
    std::map<std::string, std::vector<std::string>> names;  // folded -> in byte order
    std::uint64_t used = 0;
  };

  bool watching();
  Folder* folder_of(int directory);
  void read_notices();
  void changed(Folder& folder, const std::string& name);
  void forget(int watch);

  std::mutex mutex_;
  Descriptor notices_;
  std::map<int, Folder> folders_;  // by watch descriptor
  std::uint64_t uses_ = 0;
};

}  // namespace qx9
