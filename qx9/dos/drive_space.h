// The room on the controller's drive, as its FAT counts it: in clusters, each
// file's size rounded up to whole clusters, a directory one cluster, the whole
// drive of the size it is given (--drive-size) and never more than the host has
// free. A file grows only as far as there are clusters for it, so a program fills
// the drive and no more of the host's disk; 36h answers what is counted here.
//
// The clusters are those a FAT16 drive of that size has: the smallest of 512
// bytes to 32 KiB that keep their number within what 36h's 16 bits count.
#pragma once

#include <cstdint>
#include <mutex>

namespace qx9 {

struct DosFreeSpace {
  std::uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
};

class DriveSpace {
 public:
  static constexpr std::uint64_t kDefaultBytes = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kMinBytes = std::uint64_t{64} << 10;
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{2} << 30;

  // A drive of `bytes` (within kMinBytes and kMaxBytes) whose directory `root`
  // (a descriptor that outlives it) holds what it holds now.
  DriveSpace(int root, std::uint64_t bytes);
  // The same drive at another size.
  void set_size(std::uint64_t bytes);

  // How far a file of `from` bytes may grow towards `to`: all the way when the
  // clusters are there, else to the end of the last one left. The clusters it
  // grows into are counted from now on.
  std::uint64_t grow(std::uint64_t from, std::uint64_t to);
  // A file that was counted at `from` bytes has `to` now.
  void resized(std::uint64_t from, std::uint64_t to);
  // A directory made takes a cluster: false when none is left.
  bool add_directory();
  void remove_directory();

  DosFreeSpace free_space();

 private:
  std::uint64_t clusters_for(std::uint64_t bytes) const { return (bytes + cluster_bytes_ - 1) / cluster_bytes_; }
  std::uint64_t free_clusters();  // with mutex_ held

  int root_;
  std::mutex mutex_;
  std::uint64_t cluster_bytes_ = 0;
  std::uint64_t total_clusters_ = 0;
  std::uint64_t used_clusters_ = 0;
};

}  // namespace qx9
