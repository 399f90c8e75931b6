/*
 * Asks the system for its CPU and open-file limits, with a fallback when a call fails, and derives
 * a connection count from a file limit.
 */
#include "qx9/http/capacity.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace qx9 {
namespace {

constexpr std::size_t kReservedFiles = 256;

}  // namespace

unsigned affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

unsigned connection_capacity(std::size_t open_files) {
  // 1024 files leave 768 connections. At 512 or fewer, half are kept instead, so 400 give 200 and
  // the reserve cannot use up everything.
  const std::size_t usable = open_files > 2 * kReservedFiles ? open_files - kReservedFiles : open_files / 2;
  return static_cast<unsigned>(std::clamp<std::size_t>(usable, 1, 1u << 20));
}

}  // namespace qx9
