/*
 * Keeps a temporary copy of a drive folder, with extra files written into it, for as long as a
 * DriveCopy lives. The source is listed in full first, and an entry of the wrong kind or a total
 * over the limits throws before anything is copied. Folders are then created, files copied and the
 * given contents written, in that order, because each step relies on the one before.
 */
#include "qx9/scenario/drive_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx9::scenario {
namespace {

namespace fs = std::filesystem;

std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "neither a file nor a folder";
  }
}

// Compares whole path components, so /a/bc is not inside /a/b although the string begins alike.
// The root counts as inside itself. Both paths should be canonical, since ".." is not resolved
// here.
bool inside(const fs::path& path, const fs::path& root) {
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

// One object walks the whole tree, so the entry count and the byte total span all folders, not
// each one.
class Lister {
 public:
  explicit Lister(DriveListing& listing) : listing_(listing) {}

  void list(const fs::path& folder, const fs::path& inner) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) refuse(inner, "cannot be read (" + error.message() + ")");
    for (const fs::directory_entry& entry : entries) {
      const fs::path name = inner / entry.path().filename();
      if (++count_ > kMaxDriveEntries)
        throw DriveRefused("a drive has at most " + std::to_string(kMaxDriveEntries) + " entries");
      // symlink_status does not follow links. A link to a folder therefore reaches the symlink
      // branch and is refused, which also keeps the recursion from going round in a loop.
      const fs::file_status status = entry.symlink_status();
      if (fs::is_directory(status)) {
        listing_.folders.emplace(name, entry.path());
        list(entry.path(), name);
      } else if (fs::is_regular_file(status)) {
        add_file(name, entry.path());
      } else if (fs::is_symlink(status)) {
        // The resolved target is stored as the source, so the copy gets an ordinary file with the
        // target's contents.
        add_file(name, linked_file(name, entry.path()));
      } else {
        refuse(name, "is " + kind_of(status.type()));
      }
    }
  }

 private:
  [[noreturn]] static void refuse(const fs::path& name, const std::string& why) {
    throw DriveRefused("the drive's entry " + (name.empty() ? std::string(".") : name.string()) +
                       " cannot be copied: it " + why);
  }

  fs::path linked_file(const fs::path& name, const fs::path& link) const {
    std::error_code error;
    const fs::path target = fs::canonical(link, error);
    if (error) refuse(name, "is a link to nothing");
    if (!inside(target, listing_.root)) refuse(name, "is a link outside the drive");
    if (!fs::is_regular_file(target)) refuse(name, "is a link to something else than a file");
    return target;
  }

  void add_file(const fs::path& name, const fs::path& source) {
    std::error_code error;
    bytes_ += fs::file_size(source, error);
    // On failure file_size returns the largest uintmax_t value, which spoils the total, so the
    // error must be tested before the limit.
    if (error) refuse(name, "cannot be read (" + error.message() + ")");
    if (bytes_ > kMaxDriveBytes)
      throw DriveRefused("a drive holds at most " + std::to_string(kMaxDriveBytes / (1024 * 1024)) + " MB");
    listing_.files.emplace(name, source);
  }

  DriveListing& listing_;
  std::size_t count_ = 0;
  std::uintmax_t bytes_ = 0;
};

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void cannot_write(const fs::path& path) {
  throw std::runtime_error("cannot write " + path.string() + " into the drive's copy: " + std::strerror(errno));
}

// Each folder of `path` made or opened below `folder`, and the file written in the
// last, none of them through a link.
void write_below(const fs::path& folder, const fs::path& path, const std::string& contents) {
  auto at = std::make_unique<Descriptor>(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (at->get() < 0) cannot_write(path);
  // Stops before the last component: for a/b/c.txt it handles a and b. The path must not be empty,
  // as std::next would then step past the end.
  for (auto part = path.begin(); std::next(part) != path.end(); ++part) {
    if (::mkdirat(at->get(), part->c_str(), 0755) != 0 && errno != EEXIST) cannot_write(path);
    auto inner = std::make_unique<Descriptor>(
        ::openat(at->get(), part->c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (inner->get() < 0) cannot_write(path);
    // The outer folder is closed only here, after the inner one has been opened relative to it.
    at = std::move(inner);
  }
  const Descriptor file(::openat(at->get(), path.filename().c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) cannot_write(path);
  std::size_t written = 0;
  // write() may take fewer bytes than asked, so the loop goes on from the count reached. An
  // interrupted call is repeated, and a result of zero counts as failure rather than looping
  // forever.
  while (written < contents.size()) {
    const ssize_t wrote = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) cannot_write(path);
    written += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

DriveListing list_drive(const fs::path& root) {
  DriveListing listing;
  std::error_code error;
  // Link targets are compared with this root in canonical form, so the root has to be canonical
  // too.
  listing.root = fs::canonical(root, error);
  if (error || !fs::is_directory(listing.root)) throw DriveRefused("expected a folder for the drive at " + root.string());
  Lister(listing).list(listing.root, {});
  return listing;
}

// Returns an empty string when nothing stands in the way. For a/b/c it tests a and then a/b as
// files; an existing file at the path itself is allowed and gets overwritten.
std::string why_not_writable(const DriveListing& listing, const fs::path& path) {
  if (listing.folders.contains(path)) return path.string() + " is a folder in the drive; files: writes files";
  fs::path above;
  for (auto part = path.begin(); std::next(part) != path.end(); ++part) {
    above /= *part;
    if (listing.files.contains(above)) return above.string() + " is a file in the drive, not a folder";
  }
  return {};
}

DriveCopy::DriveCopy(const fs::path& from, const std::vector<std::pair<fs::path, std::string>>& files) {
  std::string name = (fs::temp_directory_path() / "qx9-scenario-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so name holds the real folder only after this
  // call.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder for the drive's copy");
  folder_ = name;
  // A destructor does not run for an object whose constructor throws, so the folder has to be
  // removed here.
  try {
    const DriveListing listing = list_drive(from);
    // create_directory makes one level only, so a parent has to come before its children in
    // listing.folders.
    for (const auto& [inner, source] : listing.folders) fs::create_directory(folder_ / inner);
    for (const auto& [inner, source] : listing.files) fs::copy_file(source, folder_ / inner);
    for (const auto& [path, contents] : files) write_below(folder_, path, contents);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    throw;
  }
}

DriveCopy::~DriveCopy() {
  // With an error code remove_all reports failure without throwing filesystem_error, which would
  // end the program if it left a destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace qx9::scenario
