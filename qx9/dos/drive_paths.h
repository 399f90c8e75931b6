// Race-free resolution of names below the controller's drive directory: each
// component is looked up case-insensitively, as on the chip's FAT drive, and
// opened below the one before it without following a link, so what is opened is
// what was found, even while someone swaps links on the drive, and nothing
// outside the drive is ever reached.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx9 {

class FolderNames;

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// `name` with its letters in lower case: two names match when these agree.
std::string folded_case(std::string_view name);

// Each entry of `directory`, "." and ".." among them, from a listing of its own;
// false when it cannot be listed.
bool for_each_entry(int directory, const std::function<void(std::string_view)>& each);

// The entry of `directory` named `name` exactly, else the first in byte order that
// differs only in case; empty if none.
std::string find_ignoring_case(int directory, std::string_view name);

// One component below `directory`, opened without following a link (errno ENOENT
// when there is none); found by `names` when given (the same answer, looked up).
Descriptor open_below(int directory, std::string_view name, int flags, FolderNames* names = nullptr);

// The directory `components` below `base`, each component opened in turn; invalid
// when one is missing or no directory.
template <class Component>
Descriptor open_directory(int base, const std::vector<Component>& components, FolderNames* names = nullptr);

}  // namespace qx9
