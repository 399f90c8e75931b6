// Waiting in a test for what another thread does, without a sleep and with a
// bound: a condition that never comes fails the test with what was awaited, in
// place of a hang until ctest's timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace qx9::testing {

inline constexpr std::chrono::seconds kAwaitBound{10};

template <typename Condition>
bool await_that(Condition&& condition, std::string_view what) {
  const auto bound = std::chrono::steady_clock::now() + kAwaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > bound) {
      ADD_FAILURE() << "waited " << kAwaitBound.count() << " s in vain until " << what;
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qx9::testing
