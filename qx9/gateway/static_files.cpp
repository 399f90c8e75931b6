#include "qx9/gateway/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx9/http/ascii.h"
#include "qx9/gateway/content_types.h"

namespace fs = std::filesystem;

namespace qx9 {
namespace {

bool is_fat_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
  });
}

// Nothing when any component is not a plain name, so nothing can climb out.
std::optional<std::vector<std::string_view>> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = name.find_first_of("/\\");
    const std::string_view part = name.substr(0, end);
    if (!is_fat_name(part)) return std::nullopt;
    parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    name.remove_prefix(end + 1);
  }
}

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
std::optional<fs::path> resolve_within(const fs::path& base, std::string_view name) {
  const auto parts = components(name);
  if (!parts) return std::nullopt;
  fs::path path = base;
  for (std::string_view part : *parts) {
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

std::string trimmed_of_separators(std::string_view name) {
  const std::size_t first = name.find_first_not_of("/\\");
  if (first == std::string_view::npos) return {};
  return std::string(name.substr(first, name.find_last_not_of("/\\") - first + 1));
}

// Nothing unless a regular file of at most kMaxStaticFileBytes.
std::optional<std::string> read_file(const fs::path& path) {
  // Not following a link swapped in since the path was resolved; not blocking on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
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
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    if (got == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

}  // namespace

StaticFiles::StaticFiles(fs::path drive) {
  std::error_code error;
  drive_ = fs::canonical(drive, error);
  if (error || !fs::is_directory(drive_)) {
    throw std::runtime_error("drive " + drive.string() + " is not a directory");
  }
}

std::optional<HttpResponse> StaticFiles::serve(std::string_view url_path, std::string_view root_directory,
                                               std::string_view main_page) const {
  if (url_path.empty() || url_path.front() != '/') return std::nullopt;
  const std::string root_name = trimmed_of_separators(root_directory);
  fs::path root = drive_;
  if (!root_name.empty()) {
    auto found = resolve_within(drive_, root_name);
    if (!found) return std::nullopt;
    root = std::move(*found);
  }
  const std::string_view name = url_path == "/" ? main_page : url_path.substr(1);
  const auto file = resolve_within(root, name);
  if (!file) return std::nullopt;
  auto content = read_file(*file);
  if (!content) return std::nullopt;
  return HttpResponse{200, std::string(content_type_for(name)), std::move(*content)};
}

}  // namespace qx9
