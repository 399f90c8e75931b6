/*
 * Keeps a running count of the clusters in use on the drive. set_size chooses the cluster size and
 * walks the whole drive once; after that grow, resized, add_directory and remove_directory adjust
 * the count without looking at the files, so it stays right only if callers report each change
 * with the sizes counted before.
 */
#include "qx9/dos/drive_space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "qx9/dos/drive_paths.h"

namespace qx9 {
namespace {

constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kMaxSectorsPerCluster = 64;
constexpr std::uint64_t kMaxClusters = 0xFFFF;

// Doubles the cluster until the count fits. 64 MiB makes 131072 clusters of one sector and 65536
// of two, still one too many, so it gets four sectors, 2048 bytes.
std::uint64_t cluster_bytes_for(std::uint64_t drive_bytes) {
  std::uint64_t sectors = 1;
  while (sectors < kMaxSectorsPerCluster && drive_bytes / (sectors * kSectorBytes) > kMaxClusters) sectors *= 2;
  return sectors * kSectorBytes;
}

// The clusters of everything below `root`: each file's, one for each directory.
// Links are not followed, so nothing outside the drive is counted.
std::uint64_t clusters_below(int root, std::uint64_t cluster_bytes) {
  std::uint64_t clusters = 0;
  // Folders still to be read wait here as open descriptors, in place of recursion; each is closed
  // when its turn ends.
  std::vector<Descriptor> pending;
  pending.emplace_back(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (!pending.empty()) {
    Descriptor folder = std::move(pending.back());
    pending.pop_back();
    if (!folder.valid()) continue;
    const int listing = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (entries == nullptr) {
      if (listing >= 0) ::close(listing);
      continue;
    }
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      struct stat status {};
      if (name == "." || name == ".." || ::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      if (S_ISREG(status.st_mode)) {
        // Rounded up: with 2048-byte clusters a file of 2049 bytes takes two, and an empty one
        // takes none.
        clusters += (static_cast<std::uint64_t>(status.st_size) + cluster_bytes - 1) / cluster_bytes;
      } else if (S_ISDIR(status.st_mode)) {
        // Counted before it is opened, so a folder that cannot be read still takes its cluster.
        ++clusters;
        pending.emplace_back(::openat(folder.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
    }
    ::closedir(entries);
  }
  return clusters;
}

}  // namespace

DriveSpace::DriveSpace(int root, std::uint64_t bytes) : root_(root) { set_size(bytes); }

void DriveSpace::set_size(std::uint64_t bytes) {
  const std::uint64_t cluster_bytes = cluster_bytes_for(bytes);
  const std::uint64_t used = clusters_below(root_, cluster_bytes);
  std::lock_guard lock(mutex_);
  cluster_bytes_ = cluster_bytes;
  total_clusters_ = std::min(bytes / cluster_bytes, kMaxClusters);
  used_clusters_ = used;
}

std::uint64_t DriveSpace::free_clusters() {
  // A drive set smaller than what it holds has more used than total; the difference would wrap
  // around.
  const std::uint64_t left = total_clusters_ > used_clusters_ ? total_clusters_ - used_clusters_ : 0;
  struct statvfs host {};
  if (::fstatvfs(root_, &host) != 0) return 0;
  return std::min(left, std::uint64_t{host.f_bavail} * host.f_frsize / cluster_bytes_);
}

std::uint64_t DriveSpace::grow(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return to;
  std::lock_guard lock(mutex_);
  // Only new clusters count. At 2048 bytes each, growing from 3000 to 10000 needs 5 - 2 = 3; with
  // one left the answer is (2 + 1) * 2048 = 6144. Growing from 100 to 2000 needs none, so it works
  // on a full drive.
  const std::uint64_t needed = clusters_for(to) - clusters_for(from);
  const std::uint64_t taken = std::min(needed, free_clusters());
  used_clusters_ += taken;
  return taken == needed ? to : (clusters_for(from) + taken) * cluster_bytes_;
}

void DriveSpace::resized(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t before = clusters_for(from), after = clusters_for(to);
  std::lock_guard lock(mutex_);
  // Shrinking takes off at most what is counted, so the unsigned count stops at zero.
  used_clusters_ = after >= before ? used_clusters_ + (after - before) : used_clusters_ - std::min(used_clusters_, before - after);
}

bool DriveSpace::add_directory() {
  std::lock_guard lock(mutex_);
  if (free_clusters() == 0) return false;
  ++used_clusters_;
  return true;
}

void DriveSpace::remove_directory() {
  std::lock_guard lock(mutex_);
  if (used_clusters_ > 0) --used_clusters_;
}

DosFreeSpace DriveSpace::free_space() {
  std::lock_guard lock(mutex_);
  // The casts lose nothing: total_clusters_ is held to 0xFFFF, the free clusters never exceed it,
  // and a cluster has at most 64 sectors.
  return {static_cast<std::uint16_t>(cluster_bytes_ / kSectorBytes), static_cast<std::uint16_t>(free_clusters()),
          static_cast<std::uint16_t>(kSectorBytes), static_cast<std::uint16_t>(total_clusters_)};
}

}  // namespace qx9
