/*
 * Opens the web root below a drive descriptor held from construction to destruction, then the
 * file's folder below that, then the file, and reads it whole into the response body. Each step
 * works on the descriptor the step before it gave. A path that cannot be served returns false with
 * the response untouched; a file that refuses to be opened or read becomes a 403.
 */
#include "qx9/gateway/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "qx9/dos/drive_names.h"
#include "qx9/dos/drive_paths.h"
#include "qx9/gateway/content_types.h"

namespace fs = std::filesystem;

namespace qx9 {
namespace {

const char kForbiddenText[] = "403 Forbidden\n";

// Not blocking on a FIFO.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK;

enum class FileRead { kServed, kNone, kForbidden };

// A regular file of at most kMaxStaticFileBytes, read straight into the body.
FileRead read_file(int fd, HttpResponse& response) {
  struct stat status {};
  // Type and size are taken from the open descriptor, not from a name, so they describe the very
  // file that is read below. This comes before the body is allocated, so kNone leaves the response
  // as it was.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > kMaxStaticFileBytes) {
    return FileRead::kNone;
  }
  const std::span<char> content = response.allocate_body(static_cast<std::size_t>(status.st_size));
  // A read may return less than asked, so it goes on from done. A file that grows meanwhile is cut
  // at the size fstat gave.
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileRead::kForbidden;
    if (got == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(got);
  }
  response.shrink_body(done);
  return FileRead::kServed;
}

}  // namespace

StaticFiles::StaticFiles(fs::path drive) {
  drive_fd_ = ::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (drive_fd_ < 0) throw std::runtime_error("drive " + drive.string() + " is not a directory");
}

StaticFiles::~StaticFiles() { ::close(drive_fd_); }

bool StaticFiles::serve(std::string_view url_path, std::string_view root_directory, std::string_view main_page,
                        HttpResponse& response) const {
  if (url_path.empty() || url_path.front() != '/') return false;
  const auto root_name = parse_drive_name(root_directory);
  if (!root_name) return false;
  const std::string_view name = url_path == "/" ? main_page : url_path.substr(1);
  // Directories are not served.
  const auto file_name = parse_drive_name(name);
  if (!file_name || file_name->is_directory || file_name->components.empty()) return false;
  // For "/img/logo.gif" the folder keeps "img", and "logo.gif" is opened below it.
  DriveName folder = *file_name;
  folder.components.pop_back();
  const Descriptor root = open_directory(drive_fd_, root_name->components);
  const Descriptor directory = root.valid() ? open_directory(root.get(), folder.components) : Descriptor();
  if (!directory.valid()) return false;
  const Descriptor file = open_below(directory.get(), file_name->components.back(), kFileFlags);
  FileRead read = FileRead::kNone;
  if (file.valid()) {
    read = read_file(file.get(), response);
  } else if (errno == EACCES || errno == EPERM) {
    read = FileRead::kForbidden;
  }
  switch (read) {
    case FileRead::kServed:
      response.status = 200;
      response.content_type = content_type_for(name);
      return true;
    case FileRead::kForbidden:
      response.status = 403;
      response.content_type = "text/plain";
      response.body = kForbiddenText;
      return true;
    case FileRead::kNone:
      return false;
  }
  return false;
}

}  // namespace qx9
