/*
 * Carries out DOS file and directory operations inside one host directory, held open as a
 * descriptor. Operations on a named entry go through find, which yields the open parent directory
 * and the entry's host name and status; the operation then acts relative to that descriptor and
 * answers with a DosError. Creating, truncating and deleting also adjust the space account. A
 * count of opens for each device and inode, under the mutex, makes remove and rename refuse a file
 * that is in use.
 */
#include "qx9/dos/dos_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace qx9 {
namespace {

constexpr mode_t kWritable = S_IWUSR;

// The owner's write bit alone decides; group and other bits are ignored.
bool is_read_only(const struct stat& status) { return (status.st_mode & kWritable) == 0; }

// A directory never shows as read-only. A plain file always has archive set, so mode 0444 gives
// archive and read-only.
std::uint8_t attributes_of(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return dos_attribute::kDirectory;
  return static_cast<std::uint8_t>(dos_attribute::kArchive | (is_read_only(status) ? dos_attribute::kReadOnly : 0));
}

// Callers pass a status taken without following links, so a symbolic link is hidden, as are
// devices, pipes and sockets.
bool is_visible(const struct stat& status) { return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode); }

// Any host error without a case of its own becomes access denied.
DosError error_of(int error) {
  switch (error) {
    case ENOENT: return DosError::kFileNotFound;
    case ENOTDIR: return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE: return DosError::kTooManyOpenFiles;
    case EEXIST: return DosError::kFileExists;
    default: return DosError::kAccessDenied;
  }
}

Descriptor open_root(const std::filesystem::path& root) {
  Descriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("drive " + root.string() + " is not a directory");
  return fd;
}

}  // namespace

// What a DOS name leads to. The status may be used only when the host name is not empty, as it can
// also have been filled by an entry that is then hidden.
struct DosDrive::Found {
  Descriptor directory;
  std::string host;  // empty when there is no such entry
  struct stat status {};
};

// The space account is built from the root's descriptor, so the root must be initialised first;
// member declaration order decides that, not this list.
DosDrive::DosDrive(const std::filesystem::path& root, const DosClock& clock)
    : root_(open_root(root)), space_(root_.get(), DriveSpace::kDefaultBytes), clock_(clock) {}

// Only a parent directory that cannot be opened is an error. A missing entry, or a name without a
// last part, comes back with an empty host name, and each caller decides what that means.
std::variant<DosDrive::Found, DosError> DosDrive::find(const DosName& name) {
  Found found;
  found.directory = open_directory(root_.get(), name.directory, &names_);
  if (!found.directory.valid()) return DosError::kPathNotFound;
  if (name.last.empty()) return found;
  std::string host = names_.find(found.directory.get(), name.last);
  if (!host.empty() && ::fstatat(found.directory.get(), host.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) == 0 &&
      is_visible(found.status))
    found.host = std::move(host);
  return found;
}

DosDrive::Opened DosDrive::open(const DosName& name, int access) {
  // Also keeps the index into the flag table below within range.
  if (access < 0 || access > 2) return DosError::kInvalidAccess;
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& file = std::get<Found>(found);
  if (file.host.empty()) return DosError::kFileNotFound;
  if (S_ISDIR(file.status.st_mode)) return DosError::kAccessDenied;
  if (access != DosFile::kReadOnly && is_read_only(file.status)) return DosError::kAccessDenied;
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  // The entry may have been replaced since find looked at it: a link is refused, and a pipe cannot
  // block the open.
  Descriptor fd(::openat(file.directory.get(), file.host.c_str(), kFlags[access] | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return error_of(errno);
  struct stat status {};
  // What was opened is what was looked at: a regular file.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return DosError::kAccessDenied;
  return std::make_shared<DosFile>(*this, std::move(fd), status.st_dev, status.st_ino, access);
}

// Makes a new file or, unless only_new is set, empties the one that is there. Either way the file
// is opened for reading and writing.
DosDrive::Opened DosDrive::create(const DosName& name, std::uint8_t attributes, bool only_new) {
  if (attributes & (dos_attribute::kDirectory | dos_attribute::kVolume)) return DosError::kAccessDenied;
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& file = std::get<Found>(found);
  if (name.last.empty()) return DosError::kPathNotFound;
  Descriptor fd;
  if (!file.host.empty()) {
    if (only_new) return DosError::kFileExists;
    if (!S_ISREG(file.status.st_mode) || is_read_only(file.status)) return DosError::kAccessDenied;
    fd = Descriptor(::openat(file.directory.get(), file.host.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  } else {
    // The mode counts for later opens only, so a file created read-only can still be written
    // through this descriptor.
    const mode_t mode = (attributes & dos_attribute::kReadOnly) ? 0444 : 0666;
    fd = Descriptor(
        ::openat(file.directory.get(), name.last.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  // Without only_new, EEXIST means that something find did not report holds the name. The caller
  // did not ask for a new file only, so it hears access denied.
  if (!fd.valid()) return errno == EEXIST && !only_new ? DosError::kAccessDenied : error_of(errno);
  // The old length is given back only once the truncating open has succeeded.
  if (!file.host.empty()) space_.resized(static_cast<std::uint64_t>(file.status.st_size), 0);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return DosError::kAccessDenied;
  return std::make_shared<DosFile>(*this, std::move(fd), status.st_dev, status.st_ino, 2, true);
}

DosError DosDrive::remove(const DosName& name) {
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& file = std::get<Found>(found);
  // A directory is no file to delete.
  if (file.host.empty() || S_ISDIR(file.status.st_mode)) return DosError::kFileNotFound;
  if (!S_ISREG(file.status.st_mode) || is_read_only(file.status)) return DosError::kAccessDenied;
  // The host would let an open file be unlinked, so the refusal has to be made here.
  if (held_open(file.status.st_dev, file.status.st_ino)) return DosError::kAccessDenied;
  if (::unlinkat(file.directory.get(), file.host.c_str(), 0) != 0) return error_of(errno);
  space_.resized(static_cast<std::uint64_t>(file.status.st_size), 0);
  return DosError::kNone;
}

// Renames files and directories alike, also between directories. A target that exists is refused,
// and so is renaming an entry to its own name.
DosError DosDrive::rename(const DosName& from, const DosName& to) {
  auto source = find(from);
  if (auto* error = std::get_if<DosError>(&source)) return *error;
  Found& old_entry = std::get<Found>(source);
  if (old_entry.host.empty()) return DosError::kFileNotFound;
  auto target = find(to);
  if (auto* error = std::get_if<DosError>(&target)) return *error;
  Found& new_entry = std::get<Found>(target);
  if (to.last.empty() || !new_entry.host.empty()) return DosError::kAccessDenied;
  if (held_open(old_entry.status.st_dev, old_entry.status.st_ino)) return DosError::kAccessDenied;
  // Never over an entry that appeared meanwhile.
  const int renamed = ::renameat2(old_entry.directory.get(), old_entry.host.c_str(), new_entry.directory.get(),
                                  to.last.c_str(), RENAME_NOREPLACE);
  return renamed == 0 ? DosError::kNone : DosError::kAccessDenied;
}

DosError DosDrive::make_directory(const DosName& name) {
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& entry = std::get<Found>(found);
  // The space is claimed last, after the other checks have passed, so a refusal by them leaves
  // nothing to give back. A failed mkdirat returns the claim below.
  if (name.last.empty() || !entry.host.empty() || !space_.add_directory()) return DosError::kAccessDenied;
  if (::mkdirat(entry.directory.get(), name.last.c_str(), 0777) == 0) return DosError::kNone;
  space_.remove_directory();
  return DosError::kAccessDenied;
}

DosError DosDrive::remove_directory(const DosName& name) {
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& entry = std::get<Found>(found);
  if (entry.host.empty() || !S_ISDIR(entry.status.st_mode)) return DosError::kPathNotFound;
  // The host itself refuses a directory that is not empty, which is answered as access denied.
  if (::unlinkat(entry.directory.get(), entry.host.c_str(), AT_REMOVEDIR) != 0) return DosError::kAccessDenied;
  space_.remove_directory();
  return DosError::kNone;
}

bool DosDrive::is_directory(const DosDirectory& directory) { return open_directory(root_.get(), directory, &names_).valid(); }

// A name without a last part, such as the root's, has no entry and so gives file not found.
std::variant<std::uint8_t, DosError> DosDrive::attributes(const DosName& name) {
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& entry = std::get<Found>(found);
  if (entry.host.empty()) return DosError::kFileNotFound;
  return attributes_of(entry.status);
}

DosError DosDrive::set_attributes(const DosName& name, std::uint8_t attributes) {
  if (attributes & (dos_attribute::kDirectory | dos_attribute::kVolume)) return DosError::kAccessDenied;
  auto found = find(name);
  if (auto* error = std::get_if<DosError>(&found)) return *error;
  Found& entry = std::get<Found>(found);
  if (entry.host.empty()) return DosError::kFileNotFound;
  if (!S_ISREG(entry.status.st_mode)) return DosError::kAccessDenied;
  // Hidden, system and archive have no place on the host: only read-only is kept.
  const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
  // Read-only clears all three write bits, but lifting it restores only the owner's: 0664 becomes
  // 0444, then 0644. The mask drops the file type from st_mode.
  const mode_t mode = (attributes & dos_attribute::kReadOnly) ? (entry.status.st_mode & ~writable) & 07777
                                                              : (entry.status.st_mode | S_IWUSR) & 07777;
  return ::fchmodat(entry.directory.get(), entry.host.c_str(), mode, 0) == 0 ? DosError::kNone
                                                                             : DosError::kAccessDenied;
}

// Gives the entries sorted by DOS name, or nothing when the directory cannot be opened for
// reading.
std::optional<std::vector<DosEntry>> DosDrive::list(const DosDirectory& directory) {
  Descriptor folder = open_directory(root_.get(), directory, &names_);
  if (!folder.valid()) return std::nullopt;
  // An open of its own: a duplicate would share the directory's read position.
  const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // by hand.
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return std::nullopt;
  }
  std::vector<DosEntry> found;
  while (const dirent* entry = ::readdir(entries)) {
    const std::optional<std::string> name = dos_form(entry->d_name);
    struct stat status {};
    // Skips names with no DOS form, and entries that vanished after readdir returned them.
    if (!name || ::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !is_visible(status))
      continue;
    // A host file may exceed what DOS can express, so the size is capped before it is narrowed to
    // 32 bits.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), kMaxDosFileBytes));
    found.push_back({*name, attributes_of(status), S_ISDIR(status.st_mode) ? 0 : size, dos_stamp(status.st_mtime)});
  }
  ::closedir(entries);
  // Sorting brings equal names together, which unique needs because it compares neighbours only.
  std::sort(found.begin(), found.end(), [](const DosEntry& a, const DosEntry& b) { return a.name < b.name; });
  // Two host names that differ only in case: DOS sees the first.
  found.erase(std::unique(found.begin(), found.end(), [](const DosEntry& a, const DosEntry& b) { return a.name == b.name; }),
              found.end());
  // The root has no dot entries. They are inserted after the sort so that they come first, both
  // with this directory's own time.
  if (!directory.empty()) {
    struct stat status {};
    ::fstat(folder.get(), &status);
    const DosStamp stamp = dos_stamp(status.st_mtime);
    found.insert(found.begin(), {{".", dos_attribute::kDirectory, 0, stamp}, {"..", dos_attribute::kDirectory, 0, stamp}});
  }
  return found;
}

// Compares device and inode, not names, so a file opened through another hard link counts too.
bool DosDrive::held_open(dev_t device, ino_t inode) {
  std::lock_guard lock(mutex_);
  return open_files_.contains({device, inode});
}

void DosDrive::opened(dev_t device, ino_t inode) {
  std::lock_guard lock(mutex_);
  // A first open starts from the zero that the map creates for a new key.
  ++open_files_[{device, inode}];
}

// The entry goes when its count reaches zero, because held_open asks only whether it exists. After
// two opens, one close leaves the file held and the second frees it.
void DosDrive::closed(dev_t device, ino_t inode) {
  std::lock_guard lock(mutex_);
  const auto entry = open_files_.find({device, inode});
  if (entry != open_files_.end() && --entry->second == 0) open_files_.erase(entry);
}

}  // namespace qx9
