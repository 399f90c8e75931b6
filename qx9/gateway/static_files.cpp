#include "qx9/gateway/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "qx9/gateway/content_types.h"
#include "qx9/http/ascii.h"
#include "qx9/os/drive_names.h"

namespace fs = std::filesystem;

namespace qx9 {
namespace {

// The exact name if it exists, else the first that differs only in case.
std::optional<fs::path> find_ignoring_case(const fs::path& directory, std::string_view name) {
  std::error_code error;
  fs::path exact = directory / name;
  if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error) return exact;
  std::optional<fs::path> found;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
    const std::string candidate = entry->path().filename().string();
    if (equal_ignoring_case(candidate, name) && (!found || candidate < found->filename().string())) {
      found = entry->path();
    }
  }
  return found;
}

// `name` below the canonical `base`, resolved to its canonical path, only if that
// stays below `base`: a symbolic link may point anywhere.
std::optional<fs::path> resolve_within(const fs::path& base, const DriveName& name) {
  fs::path path = base;
  for (std::string_view part : name.components) {
    auto next = find_ignoring_case(path, part);
    if (!next) return std::nullopt;
    path = std::move(*next);
  }
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  if (std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end()).first != base.end()) {
    return std::nullopt;
  }
  return resolved;
}

// False unless a regular file of at most kMaxStaticFileBytes, read straight into
// the response's body.
bool read_file(const fs::path& path, HttpResponse& response) {
  // Not following a link swapped in since the path was resolved; not blocking on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
    throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw std::runtime_error("cannot stat " + path.string() + ": " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > kMaxStaticFileBytes) {
    return false;
  }
  const std::span<char> content = response.allocate_body(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    if (got == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(got);
  }
  response.body = response.body.substr(0, done);
  return true;
}

}  // namespace

StaticFiles::StaticFiles(fs::path drive) {
  std::error_code error;
  drive_ = fs::canonical(drive, error);
  if (error || !fs::is_directory(drive_)) {
    throw std::runtime_error("drive " + drive.string() + " is not a directory");
  }
}

bool StaticFiles::serve(std::string_view url_path, std::string_view root_directory, std::string_view main_page,
                        HttpResponse& response) const {
  if (url_path.empty() || url_path.front() != '/') return false;
  const auto root_name = parse_drive_name(root_directory);
  const auto root = root_name ? resolve_within(drive_, *root_name) : std::nullopt;
  if (!root) return false;
  const std::string_view name = url_path == "/" ? main_page : url_path.substr(1);
  // Directories are not served.
  const auto file_name = parse_drive_name(name);
  if (!file_name || file_name->is_directory) return false;
  const auto file = resolve_within(*root, *file_name);
  if (!file || !read_file(*file, response)) return false;
  response.status = 200;
  response.content_type = content_type_for(name);
  return true;
}

}  // namespace qx9
