// What a program that cannot be stopped still uses (its controller, the server
// whose thread runs its call) is kept for the rest of the process and never
// destroyed under it, so the process can still end normally. Kept reachable from
// here, so no leak checker counts it.
#pragma once

#include <memory>

namespace qx9 {

void keep_shared_until_exit(std::shared_ptr<void> object);

template <typename T>
void keep_until_exit(std::unique_ptr<T> object) {
  keep_shared_until_exit(std::shared_ptr<T>(std::move(object)));
}

}  // namespace qx9
