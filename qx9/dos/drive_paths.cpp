/*
 * Opens names below a directory descriptor, one component at a time and whatever their case.
 * open_directory calls open_below for each component, which gets the spelling on disk from the
 * FolderNames index, or from find_ignoring_case without one, and opens that entry relative to its
 * parent's descriptor.
 */
#include "qx9/dos/drive_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "qx9/dos/folder_names.h"

namespace qx9 {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::string folded_case(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  return folded;
}

bool for_each_entry(int directory, const std::function<void(std::string_view)>& each) {
  // Opened anew, not duplicated, as a duplicate would share its read position with the caller's
  // descriptor. Once fdopendir succeeds, closedir closes this one.
  const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return false;
  }
  while (const dirent* entry = ::readdir(entries)) each(entry->d_name);
  ::closedir(entries);
  return true;
}

std::string find_ignoring_case(int directory, std::string_view name) {
  struct stat status {};
  const std::string exact(name);
  if (::fstatat(directory, exact.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::string found;
  for_each_entry(directory, [&](std::string_view candidate) {
    // readdir promises no order, so the smallest match is kept: "web" finds "WEB" before "Web",
    // however they are listed.
    if (same_ignoring_case(candidate, name) && (found.empty() || candidate < found)) found = candidate;
  });
  return found;
}

Descriptor open_below(int directory, std::string_view name, int flags, FolderNames* names) {
  const std::string found = names != nullptr ? names->find(directory, name) : find_ignoring_case(directory, name);
  if (found.empty()) {
    errno = ENOENT;
    return Descriptor();
  }
  return Descriptor(::openat(directory, found.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

template <class Component>
Descriptor open_directory(int base, const std::vector<Component>& components, FolderNames* names) {
  // A duplicate, so that closing it leaves `base` open; with no components it is the answer.
  Descriptor directory(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (const Component& part : components) {
    // The assignment swaps, so the parent is closed with the temporary, after its child was opened
    // from it.
    directory = open_below(directory.get(), part, O_RDONLY | O_DIRECTORY, names);
    if (!directory.valid()) return directory;
  }
  return directory;
}

template Descriptor open_directory(int, const std::vector<std::string_view>&, FolderNames*);
template Descriptor open_directory(int, const std::vector<std::string>&, FolderNames*);

}  // namespace qx9
