#include "qx9/os/kept_until_exit.h"

#include <mutex>
#include <vector>

namespace qx9 {

void keep_shared_until_exit(std::shared_ptr<void> object) {
  static std::mutex mutex;
  // Never destroyed: the process's end must not run destructors under a thread
  // that still uses what they destroy.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(object));
}

}  // namespace qx9
