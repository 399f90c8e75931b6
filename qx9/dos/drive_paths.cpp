#include "qx9/dos/drive_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace qx9 {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::string find_ignoring_case(int directory, std::string_view name) {
  struct stat status {};
  const std::string exact(name);
  if (::fstatat(directory, exact.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return {};
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return {};
  }
  std::string found;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view candidate = entry->d_name;
    if (same_ignoring_case(candidate, name) && (found.empty() || candidate < found)) found = candidate;
  }
  ::closedir(entries);
  return found;
}

Descriptor open_below(int directory, std::string_view name, int flags) {
  const std::string found = find_ignoring_case(directory, name);
  if (found.empty()) {
    errno = ENOENT;
    return Descriptor();
  }
  return Descriptor(::openat(directory, found.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

template <class Component>
Descriptor open_directory(int base, const std::vector<Component>& components) {
  Descriptor directory(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (const Component& part : components) {
    directory = open_below(directory.get(), part, O_RDONLY | O_DIRECTORY);
    if (!directory.valid()) return directory;
  }
  return directory;
}

template Descriptor open_directory(int, const std::vector<std::string_view>&);
template Descriptor open_directory(int, const std::vector<std::string>&);

}  // namespace qx9
