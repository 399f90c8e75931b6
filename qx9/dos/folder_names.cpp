#include "qx9/dos/folder_names.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace qx9 {
namespace {

constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// File systems changed only through this kernel, so that its notices tell every
// change (a network file system's other clients would change it unseen).
bool notices_tell_all(int directory) {
  struct statfs status {};
  if (::fstatfs(directory, &status) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::string FolderNames::find(int directory, std::string_view name) {
  const std::string exact(name);
  struct stat status {};
  if (::fstatat(directory, exact.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::lock_guard lock(mutex_);
  const Folder* folder = watching() ? folder_of(directory) : nullptr;
  if (folder == nullptr) return find_ignoring_case(directory, name);
  const auto same = folder->names.find(folded_case(name));
  return same == folder->names.end() ? std::string() : same->second.front();
}

// Asked for again at each look-up until had: the kernel's bound on instances
// (fs.inotify.max_user_instances), shared by every process of the user, may let
// one go later, and a failed ask costs far less than the listing made instead.
bool FolderNames::watching() {
  if (!notices_.valid()) notices_ = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return notices_.valid();
}

// The folder `directory` is, up to date; nullptr when it cannot be kept so.
FolderNames::Folder* FolderNames::folder_of(int directory) {
  read_notices();
  const std::string path = "/proc/self/fd/" + std::to_string(directory);
  const int watch = ::inotify_add_watch(notices_.get(), path.c_str(), kChanges);
  if (watch < 0) return nullptr;
  if (!folders_.contains(watch)) {
    Folder folder;
    folder.handle = Descriptor(::openat(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Watched before it is listed: what changes meanwhile is in the notices.
    const bool listed = folder.handle.valid() && notices_tell_all(directory) &&
                        for_each_entry(directory, [&folder](std::string_view entry) {
                          if (!is_dot(entry)) folder.names[folded_case(entry)].emplace_back(entry);
                        });
    if (!listed) {
      ::inotify_rm_watch(notices_.get(), watch);
      return nullptr;
    }
    for (auto& [folded, names] : folder.names) std::sort(names.begin(), names.end());
    if (folders_.size() >= kMaxFolders) {
      const auto oldest = std::min_element(folders_.begin(), folders_.end(),
                                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      forget(oldest->first);
    }
    folders_.emplace(watch, std::move(folder));
    read_notices();
  }
  const auto known = folders_.find(watch);
  if (known == folders_.end()) return nullptr;  // gone with an overflow of notices
  known->second.used = ++uses_;
  return &known->second;
}

void FolderNames::read_notices() {
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(notices_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* notice = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += sizeof(inotify_event) + notice->len;
      if (notice->mask & IN_Q_OVERFLOW) {
        // Changes were missed: every folder is listed afresh when next asked about.
        while (!folders_.empty()) forget(folders_.begin()->first);
      } else if (notice->mask & IN_IGNORED) {
        folders_.erase(notice->wd);
      } else if (const auto folder = folders_.find(notice->wd); folder != folders_.end() && notice->len > 0) {
        changed(folder->second, notice->name);
      }
    }
  }
}

// A notice says `name` changed: it is what a look at it finds now, whichever
// notice came (a rename that swaps two names tells of each twice).
void FolderNames::changed(Folder& folder, const std::string& name) {
  if (is_dot(name)) return;
  struct stat status {};
  const bool there = ::fstatat(folder.handle.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  const std::string folded = folded_case(name);
  std::vector<std::string>& same = folder.names[folded];
  const auto at = std::lower_bound(same.begin(), same.end(), name);
  const bool known = at != same.end() && *at == name;
  if (there && !known) same.insert(at, name);
  if (!there && known) same.erase(at);
  if (same.empty()) folder.names.erase(folded);
}

void FolderNames::forget(int watch) {
  ::inotify_rm_watch(notices_.get(), watch);
  folders_.erase(watch);
}

}  // namespace qx9
